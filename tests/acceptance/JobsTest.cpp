// The jobs as people and scripts see them: the progress on a terminal and
// its phase lines elsewhere, the JSON answers (parsed with a JSON library,
// not with our own writer), burn --eject, and format on every rewritable DVD.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "AcceptanceSupport.h"
#include "BurnSupport.h"

namespace qnzb::acceptance {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint64_t MiB = 1024 * 1024;

// The pieces of what a terminal showed, split where the cursor went back to
// the start of the line or down to the next one.
std::vector<std::string> TerminalPieces(const std::string& shown) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : shown) {
    if (c == '\r' || c == '\n') {
      if (!piece.empty())
        pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty())
    pieces.push_back(piece);
  return pieces;
}

// Standard error's lines that name a phase, in order.
std::vector<std::string> PhaseLines(const std::string& err) {
  static const std::regex phase(R"(^(preparing|writing|flushing the drive's cache|closing the session|verifying)$)");
  std::vector<std::string> lines;
  for (const std::string& line : TerminalPieces(err))
    if (std::regex_match(line, phase))
      lines.push_back(line);
  return lines;
}

json Answer(const RunResult& r) {
  try {
    return json::parse(r.out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << "no JSON document on standard output (" << e.what() << "): " << r.Describe();
    return json::object();
  }
}

std::string Status(const BurnSandbox& sandbox) { return sandbox.Cli({"vdrive", "status"}).out; }

} // namespace

// On a terminal: one redrawn line per phase, in the order the burn goes
// through them, the writing line ending at 100 %, with the medium's X
// factor, and the summary on standard output.
TEST(Jobs, ProgressOnATerminalGoesThroughThePhasesToFullWriting) {
  const BurnSandbox sandbox("cd-r");
  const std::string source = sandbox.dir().mkdir("source");
  WriteTree(source, {{"large.bin", PositionPattern(8 * MiB, 7)}});
  // In real time the drive takes as long as a real one: lines get drawn.
  ASSERT_EQ(sandbox.Cli({"vdrive", "set", "real-time=1", "time.close=1500"}).exitCode, 0);
  RunOptions options;
  options.stderrTerminal = true;
  const RunResult r = sandbox.OnDrive({"burn", source}, options);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();

  std::vector<std::string> order;
  std::string lastWriting;
  const std::regex progress(R"(^(preparing|writing|flushing the drive's cache|closing the session|verifying): )");
  for (const std::string& piece : TerminalPieces(r.err)) {
    std::smatch m;
    if (!std::regex_search(piece, m, progress))
      continue;
    if (order.empty() || order.back() != m[1])
      order.push_back(m[1]);
    if (m[1] == "writing")
      lastWriting = piece;
  }
  // The flush of a CD may be over before a line is drawn.
  std::erase(order, "flushing the drive's cache");
  EXPECT_EQ(order, (std::vector<std::string>{"preparing", "writing", "closing the session", "verifying"})) << r.err;
  EXPECT_TRUE(std::regex_search(lastWriting, std::regex(R"(^writing: 8\.\d of 8\.\d MB \(100%\), \d+\.\dX, [\d,]+ KB/s)")))
      << lastWriting;
  EXPECT_TRUE(PhaseLines(r.err).empty()) << "phase lines on a terminal:\n" << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(>>> WRITE/BURNCD PROCESS DONE \(\d+ sectors of image, 8\.\d MB in \d+:\d\d, \d+\.\dX, [\d,]+ KB/s on average(, drive buffer at least \d+% full)?\)\n)")))
      << r.out;
}

// Elsewhere: the name of each phase the medium goes through, once, in order;
// none when quiet.
TEST(Jobs, WithoutATerminalEachPhaseIsOneLine) {
  const std::vector<std::string> all = {"preparing", "writing", "flushing the drive's cache", "closing the session",
                                        "verifying"};
  const struct {
    const char* medium;
    std::vector<std::string> options;
    std::vector<std::string> phases;
  } rows[] = {
      {"cd-r", {}, all},
      {"dvd+rw", {}, all},
      // Overwritable without sessions: nothing to close.
      {"dvd-ram", {}, {"preparing", "writing", "flushing the drive's cache", "verifying"}},
      // Nothing recorded: nothing to close or read back.
      {"cd-r", {"--test-write"}, {"preparing", "writing", "flushing the drive's cache"}},
      {"cd-r", {"--quiet"}, {}},
  };
  for (const auto& row : rows) {
    const BurnSandbox sandbox(row.medium);
    const std::string source = sandbox.dir().mkdir("source");
    WriteTree(source, {{"a.bin", PositionPattern(MiB, 3)}});
    std::vector<std::string> args = {"burn", source};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const RunResult r = sandbox.OnDrive(args);
    ASSERT_EQ(r.exitCode, 0) << row.medium << " " << r.Describe();
    EXPECT_EQ(PhaseLines(r.err), row.phases) << row.medium << "\n" << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a redrawn line without a terminal:\n" << r.err;
  }
}

// The answers of a build, a burn with --eject and a refused burn-iso parse,
// and their sizes, left-out items, status and the tray tell the truth.
TEST(Jobs, JsonAnswersAndEjectOnlyAfterACompletedBurn) {
  const BurnSandbox sandbox("cd-r");
  const std::string source = sandbox.dir().mkdir("source");
  WriteTree(source, {{"a.bin", PositionPattern(MiB, 5)}});
  fs::create_symlink(source + "/nowhere", source + "/dangling");

  const std::string image = sandbox.dir().at("out.iso");
  const RunResult built = sandbox.Cli({"--json", "build-iso", image, source});
  EXPECT_EQ(built.exitCode, 3) << built.Describe();
  const json build = Answer(built);
  EXPECT_EQ(build.value("command", ""), "build-iso");
  EXPECT_EQ(build.value("ok", true), false);
  EXPECT_EQ(build.value("exit_status", -1), 3);
  EXPECT_EQ(build.value("bytes", uint64_t{0}), FileSize(image));
  EXPECT_EQ(build.value("sectors", uint64_t{0}), FileSize(image) / SectorSize);
  ASSERT_TRUE(build.contains("left_out") && build["left_out"].size() == 1) << built.out;
  EXPECT_EQ(build["left_out"][0].value("path", ""), source + "/dangling");
  EXPECT_FALSE(build["left_out"][0].value("reason", "").empty());

  fs::remove(source + "/dangling");
  const RunResult burnt = sandbox.OnDrive({"--json", "burn", "--eject", source});
  ASSERT_EQ(burnt.exitCode, 0) << burnt.Describe();
  const json burn = Answer(burnt);
  EXPECT_EQ(burn.value("command", ""), "burn");
  EXPECT_EQ(burn.value("ok", false), true);
  EXPECT_TRUE(burn["error"].is_null());
  EXPECT_EQ(burn.value("ejected", false), true);
  EXPECT_GE(burn.value("sectors", 0), 300);
  EXPECT_EQ(burn.value("bytes", 0), burn.value("sectors", 0) * 2048);
  EXPECT_GT(burn.value("average_kb_per_second", 0.0), 0.0);
  EXPECT_TRUE(burn["left_out"].empty());
  EXPECT_EQ(burnt.out.find(">>> WRITE/BURNCD"), std::string::npos) << "a summary line with --json";
  EXPECT_NE(Status(sandbox).find("tray: open"), std::string::npos) << Status(sandbox);

  // The disc now holds a session: an image, which goes from sector 0, is refused.
  ASSERT_EQ(sandbox.Cli({"load", "--virtual"}).exitCode, 0);
  const RunResult refused = sandbox.OnDrive({"--json", "burn-iso", "--eject", image});
  EXPECT_EQ(refused.exitCode, 1) << refused.Describe();
  const json failed = Answer(refused);
  EXPECT_EQ(failed.value("command", ""), "burn-iso");
  EXPECT_EQ(failed.value("ok", true), false);
  EXPECT_EQ(failed.value("exit_status", 0), 1);
  EXPECT_TRUE(failed["error"].is_string() && !failed["error"].get<std::string>().empty()) << refused.out;
  EXPECT_EQ(failed.value("ejected", true), false);
  EXPECT_NE(Status(sandbox).find("tray: closed"), std::string::npos) << Status(sandbox);
}

// format on each rewritable DVD, both ways: the disc is formatted as asked
// and takes a burn afterwards; a write-once medium is refused.
TEST(Jobs, FormatEachRewritableDvdThenBurn) {
  const struct {
    const char* medium;
    const char* mode;
    const char* status;  // in `vdrive status` afterwards
  } rows[] = {
      {"dvd+rw", "--quick", "disc: formatted, 2295104 blocks formatted"},
      {"dvd+rw", "--full", "disc: formatted, 2295104 blocks formatted"},
      {"dvd-rw", "--quick", "disc: formatted, growing"},
      {"dvd-rw", "--full", "disc: formatted, 2295104 blocks formatted"},
      {"dvd-ram", "--quick", "disc: formatted"},
      {"dvd-ram", "--full", "disc: formatted"},
  };
  for (const auto& row : rows) {
    const std::string tag = std::string(row.medium) + " " + row.mode;
    const BurnSandbox sandbox(row.medium);
    const RunResult r = sandbox.OnDrive({"--json", "format", row.mode});
    ASSERT_EQ(r.exitCode, 0) << tag << " " << r.Describe();
    const json answer = Answer(r);
    EXPECT_EQ(answer.value("ok", false), true) << tag;
    EXPECT_EQ(answer.value("mode", ""), std::string(row.mode).substr(2)) << tag;
    const std::string status = Status(sandbox);
    EXPECT_NE(status.find(row.status), std::string::npos) << tag << "\n" << status;
    EXPECT_NE(status.find(std::string(row.medium) == "dvd-rw" ? "DVD-RW (restricted overwrite)" : ""),
              std::string::npos)
        << tag << "\n" << status;

    const std::string source = sandbox.dir().mkdir("source");
    WriteTree(source, {{"a.txt", "after the format"}});
    const RunResult burnt = sandbox.OnDrive({"burn", source});
    EXPECT_EQ(burnt.exitCode, 0) << tag << " " << burnt.Describe();
  }
  for (const char* medium : {"cd-r", "dvd-r"}) {
    const BurnSandbox sandbox(medium);
    const RunResult r = sandbox.OnDrive({"format"});
    EXPECT_EQ(r.exitCode, 1) << medium << " " << r.Describe();
    EXPECT_NE(r.err.find("can't be formatted: format takes a DVD+RW, a DVD-RW or a DVD-RAM"), std::string::npos)
        << r.Describe();
    EXPECT_NE(Status(sandbox).find("blank"), std::string::npos) << medium;
  }
}

// Ctrl-C while the drive formats: the watch ends at once and says the drive
// goes on by itself; the status is the signal's.
TEST(Jobs, InterruptedFormatSaysTheDriveGoesOn) {
  const BurnSandbox sandbox("dvd-rw");
  ASSERT_EQ(sandbox.Cli({"vdrive", "set", "real-time=1", "time.full-format=60000"}).exitCode, 0);
  bool interrupted = false;
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = RunInterrupted(
      sandbox, {"format", "--full", "--virtual"},
      [&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(3); }, std::chrono::seconds(30),
      interrupted);
  ASSERT_TRUE(interrupted) << r.Describe();
  EXPECT_EQ(r.exitCode, 130) << r.Describe();
  EXPECT_NE(r.err.find("the drive goes on formatting the disc by itself"), std::string::npos) << r.Describe();
}

} // namespace qnzb::acceptance
