// qnzb-cli info, load, eject, ready and erase against a virtual recorder
// attached in-process to a drive letter.

#include <filesystem>
#include <memory>

#include "cli/CliContext.h"
#include "cli/CliFixture.h"
#include "cli/RawSession.h"
#include "cli/DeviceOptions.h"
#include "engine/device/DiscSummary.h"
#include "engine/image/qnCDBC.h"
#include "engine/runtime/Clock.h"
#include "platform/ScsiPassThrough.h"
#include "vdrive/Recorder.h"

namespace qnzb::test {
namespace {

// Each test gets a virtual recorder plugged in as drive E. While the fixture lives, QNZB_DRIVES is
// emptied and QNZB_VDRIVE points into the test's temp directory.
class DiscCommands : public CliTest {
protected:
  DiscCommands() {
    // The constructor body runs after the members are built, so recorder already exists when its
    // address goes into the drive table.
    platform::TSimulatedDrive drive;
    drive.Device = &recorder;
    drive.Address = platform::SCSI_ADDRESS{};
    EXPECT_TRUE(platform::AttachSimulatedDrive('E', drive));
  }
  // The destructor body runs before recorder is destroyed, so the drive table lets go of it while
  // it is still alive.
  ~DiscCommands() override { platform::DetachAllSimulatedDrives(); }

  void Insert(const char* medium) { recorder.Insert(*vdrive::ParseMediumName(medium)); }

  // A first session of `blocks` sectors written track at once, left open for more.
  void RecordSession(uint16_t blocks) { WriteRawSession(recorder, 0x01, 0xC4, 0, blocks, 0x42); }

  TScopedEnv drives_{"QNZB_DRIVES", std::string()};
  TScopedEnv vdrive_{"QNZB_VDRIVE", tmp.at("vdrive")};
  vdrive::Recorder recorder;
};

TEST_F(DiscCommands, InfoShowsTheMediumAndItsSessions) {
  Insert("cd-r");
  // 1024 blocks × 2048 bytes is the 2 MB in the session line. Used Space runs to the next writable
  // address, past the first session's lead-out and the next lead-in, so it is larger. Disc Size is
  // 359999 ATIP blocks × 2048 / 1048576 = 703.12 MB.
  RecordSession(1024);
  const TCliRun run = Run({"info"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Medium      : CD-R\n"
            "Disc Size   : 703.12 MB\n"
            "Used Space  : 24.27 MB,  Sessions : 1\n"
            "Free Space  : 678.56 MB, Disc is Open\n"
            " Number     Start     Size\n"
            "  001           0      2 MB\n");

  Insert("none");
  // The engine's ready wait passes on a virtual clock.
  const TScopedVirtualClock clock;
  // With no disc the command fails, writes nothing to out, and the error carries the drive's sense
  // text.
  const TCliRun empty = Run({"info"});
  EXPECT_EQ(empty.status, cli::ExitFailure);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("qnzb-cli: no disc information: NOT READY (MEDIUM NOT PRESENT"), std::string::npos)
      << empty.err;
}

// Overwritable discs take more sessions whatever their disc status says.
TEST_F(DiscCommands, InfoCallsOverwritableDiscsOpen) {
  for (const char* medium : {"dvd-ram", "dvd+rw-formatted"}) {
    SCOPED_TRACE(medium);
    Insert(medium);
    const TCliRun run = Run({"info"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Disc is Open\n"), std::string::npos) << run.out;
  }
}

// -v traces the commands the drive failed, with their sense; -vv every one.
TEST_F(DiscCommands, VerboseTracesCommandsWithTheirSense) {
  Insert("none");
  const TScopedVirtualClock clock;
  // The failed TEST UNIT READY line shows the CDB bytes, the SCSI and host status, and the sense
  // key, ASC and ASCQ with their text. The INQUIRY line stands for a command that succeeded.
  const std::string failed = "command TEST UNIT READY 00 00 00 00 00 00: failed, status 02h host 00h, "
                             "sense key 2h ASC 3Ah ASCQ 01h: NOT READY (MEDIUM NOT PRESENT";
  const std::string good = "command INQUIRY 12 00 00 00 80 00, 128 bytes in: good, 36 moved";
  const struct {
    std::vector<std::string> args;
    bool failedShown, goodShown;
  } levels[] = {{{"info"}, false, false}, {{"-v", "info"}, true, false}, {{"-vv", "info"}, true, true}};
  for (const auto& level : levels) {
    SCOPED_TRACE(level.args.front());
    const TCliRun run = Run(level.args);
    EXPECT_EQ(run.status, cli::ExitFailure);
    EXPECT_EQ(run.err.find(failed) != std::string::npos, level.failedShown) << run.err;
    EXPECT_EQ(run.err.find(good) != std::string::npos, level.goodShown) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(DiscCommands, TrayCommands) {
  Insert("dvd+r");
  // Order matters. A loaded disc is ready, eject opens the tray so ready then fails, and load must
  // close it before the last ready passes.
  TCliRun run = Run({"ready"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find(">>> DRIVE IS READY\n"), std::string::npos) << run.err;
  run = Run({"eject"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find(">>> EJECT MEDIUM COMMAND DONE.\n"), std::string::npos) << run.err;
  run = Run({"ready"});
  EXPECT_EQ(run.status, cli::ExitFailure);
  EXPECT_NE(run.err.find(">>> DRIVE IS NOT READY \n"), std::string::npos) << run.err;
  run = Run({"load", "--quiet"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Run({"ready"}).status, 0);
}

// A DVD-ROM drive that has no READ TRACK INFORMATION, with a closed disc: the
// disc's size is what it holds, and the drive offers no write speed.
TEST_F(DiscCommands, AReadOnlyDriveWithAClosedDisc) {
  // The burn runs on the default, writable drive. Only afterwards is the drive made read-only and
  // stripped of READ TRACK INFORMATION, so the same closed disc is read through the fallback.
  const TScopedVirtualClock clock;
  Insert("dvd+r");
  tmp.write("src/a.txt", std::string(5000, 'a'));
  ASSERT_EQ(Run({"burn", "--close-disc", tmp.at("src")}).status, 0);
  vdrive::DriveConfig config;
  config.Drive.ReadOnly = true;
  config.Drive.ReadTrackInformation = false;
  recorder.SetConfig(config);

  // RecordedEnd is the block count the disc holds. Disc Size therefore equals Used Space, nothing
  // is free, and the one session spans blocks 0 to that end.
  const uint32_t recorded = recorder.State().Medium.RecordedEnd();
  const TCliRun info = Run({"info"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, "Medium      : DVD-ROM\n"
                      "Disc Size   : " + BlocksAsMegabytes(recorded) + "\n"
                      "Used Space  : " + BlocksAsMegabytes(recorded) + ",  Sessions : 1\n"
                      "Free Space  : 0.00 MB, Disc Closed/Finalized\n"
                      " Number     Start     Size\n" +
                      SessionLine(1, 0, recorded) + "\n");
  const TCliRun caps = Run({"caps"});
  ASSERT_EQ(caps.status, 0) << caps.err;
  EXPECT_NE(caps.out.find("Capabilities: ReadCDR ReadCDRW ReadDVD ReadDVDR ReadDVDRW ReadDVDRAM ReadDVDPR "
                          "ReadDVDPRW\nMax Write Speed : none\nMax Read Speed  : 22160 KB/s\n"
                          "Write Speeds: none (the drive writes no medium)\n"),
            std::string::npos)
      << caps.out;
}

TEST_F(DiscCommands, EraseChecksTheDiscFirst) {
  Insert("cd-r");
  // A CD-R is refused and is still a CD-R afterwards.
  TCliRun run = Run({"erase", "--quick"});
  EXPECT_EQ(run.status, cli::ExitFailure);
  EXPECT_NE(run.err.find("qnzb-cli: Disc is not Erasable\n"), std::string::npos) << run.err;
  EXPECT_EQ(recorder.State().Medium.Kind(), vdrive::MediumKind::CdR);
  // The answer of a refused job names its status and why.
  run = Run({"--json", "erase", "--quick"});
  EXPECT_EQ(run.status, cli::ExitFailure);
  // With --json the answer goes to out even for a refused job. It names the command, the exit
  // status, the error and the erase mode asked for.
  for (const char* member : {"\"command\": \"erase\"", "\"ok\": false", "\"exit_status\": 1",
                             "\"error\": \"Disc is not Erasable\"", "\"mode\": \"quick\""})
    EXPECT_NE(run.out.find(member), std::string::npos) << member << "\n" << run.out;

  // An erase needs exactly one of --quick and --complete; giving neither or both is a usage error.
  EXPECT_EQ(Run({"erase"}).status, cli::ExitUsage);
  EXPECT_EQ(Run({"erase", "--quick", "--complete"}).status, cli::ExitUsage);

  Insert("cd-rw");
  RecordSession(300);
  // A CD-RW holding a 300-block session is blanked at the requested 16X, and info afterwards
  // counts no session.
  run = Run({"erase", "--quick", "--speed", "16X"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, ">>> ERASE PROCESS DONE\n");
  const TCliRun info = Run({"info"});
  EXPECT_NE(info.out.find("Sessions : 0"), std::string::npos) << info.out;
}

#if !defined(_WIN32)
// A drive on a device node (a file standing in for /dev/sr0, its SG_IO
// requests answered by the recorder) and a mount table of the test's own.
class MountedDisc : public CliTest {
protected:
  MountedDisc() {
    // An empty file stands in for the device node, and dev/cdrom is a relative link to it, so both
    // names can be tested.
    tmp.write("dev/sr0", "");
    std::filesystem::create_symlink("sr0", tmp.at("dev/cdrom"));
    // Every SG_IO request, on whatever descriptor, goes to the recorder. The hook returns 0 each
    // time and puts the drive's answer in Status, SenseWritten and Residual.
    platform::SetSgIoHook([this](int, platform::TSgIoRequest& r) {
      using TDirection = platform::TSgIoRequest::TDirection;
      const ScsiDirection direction = r.Direction == TDirection::FromDevice ? ScsiDirection::In
                                      : r.Direction == TDirection::ToDevice ? ScsiDirection::Out
                                                                            : ScsiDirection::None;
      const ScsiOutcome outcome = recorder.Execute(std::span<const uint8_t>(r.Cdb, r.CdbLength),
                                                   std::span<uint8_t>(static_cast<uint8_t*>(r.Data), r.DataLength),
                                                   direction, std::span<uint8_t>(r.Sense, r.SenseCapacity));
      r.Status = outcome.Status;
      r.SenseWritten = outcome.SenseLength;
      // Residual is what was asked for minus what moved: a 128-byte INQUIRY that moves 36 bytes
      // leaves 92.
      r.Residual = static_cast<int32_t>(r.DataLength - outcome.Transferred);
      return 0;
    });
  }
  // Clears the hook so nothing calls into this fixture's recorder once it is gone.
  ~MountedDisc() override { platform::SetSgIoHook(nullptr); }

  TScopedEnv mounts_{"QNZB_MOUNTS", tmp.at("mounts")};
  TScopedEnv vdrive_{"QNZB_VDRIVE", tmp.at("vdrive")};
  vdrive::Recorder recorder;
};

TEST_F(MountedDisc, EjectRefusesADiscTheSystemHasMounted) {
  const struct {
    const char* What;
    std::string Node;   // the drive's device node
    std::string Table;  // the mount table
    const char* MountedAt;  // nullptr: not mounted
  } rows[] = {
      {"the node", "dev/sr0", tmp.at("dev/sr0") + " /media/disc iso9660 ro 0 0\n", "/media/disc"},
      {"the node through its link", "dev/cdrom", tmp.at("dev/sr0") + " /media/disc iso9660 ro 0 0\n", "/media/disc"},
      {"mounted through the link", "dev/sr0",
       "proc /proc proc rw 0 0\n" + tmp.at("dev/cdrom") + " /media/My\\040Disc udf ro 0 0\n", "/media/My Disc"},
      {"another device mounted", "dev/sr0", "/dev/sda1 / ext4 rw 0 0\n", nullptr},
  };
  // The rows cover the node mounted under its own name, the drive named through the link, and a
  // mount table that names the link, with a space written as \040. A last row has only an
  // unrelated device mounted.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.What);
    // Each row names drive E by a different path; the scoped variable is restored when the
    // iteration ends.
    const TScopedEnv drives("QNZB_DRIVES", "E=" + tmp.at(row.Node));
    tmp.write("mounts", row.Table);
    // Inserting each time closes the tray again, since a row that passes leaves it open.
    recorder.Insert(*vdrive::ParseMediumName("dvd+r"));
    const TCliRun run = Run({"eject"});
    if (row.MountedAt) {
      EXPECT_EQ(run.status, cli::ExitFailure);
      EXPECT_NE(run.err.find(std::string("qnzb-cli: the disc is mounted at ") + row.MountedAt +
                             ": unmount it first\n"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(recorder.State().TrayOpen);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(recorder.State().TrayOpen);
    }
  }
}
#endif

TEST_F(DiscCommands, NothingIsSentWhileTheDriveErases) {
  std::ostringstream out, err;
  cli::TCliContext context(out, err);
  TQNZBurner burner(nullptr);
  // DriveIsFree is false while Erasing is set, and it writes the explanation to err. The expected
  // err holds that message once, from the second call.
  EXPECT_TRUE(cli::DriveIsFree(burner, context));
  burner.Erasing = true;
  EXPECT_FALSE(cli::DriveIsFree(burner, context));
  burner.Erasing = false;
  EXPECT_EQ(err.str(), "qnzb-cli: the drive is erasing: wait until the erase has ended, then try again\n");
}

} // namespace
} // namespace qnzb::test
