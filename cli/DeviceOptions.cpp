// Transport start-up and drive choice for the subcommands that use a drive.

#include "cli/DeviceOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "cli/CliContext.h"
#include "engine/device/Transport.h"
#include "engine/device/qnDrvLib.h"
#include "engine/device/qnSPTI.h"
#include "engine/image/qnCDBC.h"
#include "platform/Drives.h"

namespace qnzb::cli {

namespace {

// The letter of a device list line ("H:T:U,X: ..."); '\0' when it has none.
char LetterOfLine(const std::string& line) {
  // The letter is the character right after the first comma, and it counts only when a colon
  // follows it. "1:0:0,E: name" has its comma at 5 and ':' at 7, so it gives 'E'. The size check
  // keeps the read at comma + 2 inside the line.
  const size_t comma = line.find(',');
  return comma != std::string::npos && comma + 2 < line.size() && line[comma + 2] == ':' ? line[comma + 1] : '\0';
}

// Identical text matches without asking the file system. Otherwise equivalent compares what both
// paths reach, and an error, such as a missing path, fills ec and counts as different instead of
// throwing.
bool SameNode(const std::string& a, const std::string& b) {
  std::error_code ec;
  return a == b || std::filesystem::equivalent(a, b, ec);
}

} // namespace

void AddDeviceFlags(CLI::App& command, TDeviceFlags& flags) {
  command.add_flag("--virtual", flags.Virtual, "Use the virtual recorder even when a real drive exists");
  command
      .add_option("--drive", flags.Drive,
                  "The drive: line N of `qnzb-cli drives`, counted from 0 (default 0), or its device node (/dev/sr1)")
      ->type_name("N|NODE")
      ->check(CLI::Validator(
          [](const std::string& v) {
            const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
            // The validator accepts one to nine digits, which std::stoul in SelectChosenDevice
            // reads without overflow, or any text starting with "/", which is matched to a device
            // node later. An empty value fails.
            const bool number = !v.empty() && v.size() < 10 && std::all_of(v.begin(), v.end(), digit);
            if (number || v.starts_with("/"))
              return std::string();
            return "not a drive: \"" + v + "\" (give a line number of `qnzb-cli drives` or a device node)";
          },
          ""));
}

void AddSpeedOption(CLI::App& command, const char* name, std::string& text, const std::string& help) {
  command.add_option(name, text, help)
      ->type_name("SPEED")
      ->check(CLI::Validator(
          [](const std::string& v) {
            // Text that is not a speed gives nullopt and fails; 0 stands for Max and passes.
            const std::optional<double> multiple = SpeedMultipleFromText(v);
            // Below 1 KB/s even on DVD: it would go out as 0, the maximum.
            if (multiple && (*multiple == 0 || SpeedFromMultiple(*multiple, false) > 0))
              return std::string();
            return "not a speed: \"" + v + "\" (give a multiple of 1X such as 16X, 16, 8.0X, or Max)";
          },
          ""));
}

// Text that reads as no multiple becomes 0, the value that asks for the drive's maximum.
uint16_t SpeedOfText(const std::string& text, bool dvd) {
  return SpeedFromMultiple(SpeedMultipleFromText(text).value_or(0), dvd);
}

// The speed is set first and read back afterwards, so the notice reports what the drive took
// rather than what was asked. The medium kind decides whether CD or DVD multiples are used, for
// both the request and the texts.
void ApplyWriteSpeed(TSCSIDevice& device, const std::string& text, TCliContext& context) {
  const bool dvd = IsDvdKind(device.MediaKind());
  const double asked = SpeedMultipleFromText(text).value_or(0);
  device.SetWriteSpeed(SpeedFromMultiple(asked, dvd));
  // The drive decides: it takes the speed it can write that is nearest.
  const uint16_t accepted = device.CurrentWriteSpeed();
  const uint16_t fastest = device.MaxWriteSpeed();
  // The KB/s of 1X on each medium, used to turn the drive's KB/s figures into multiples.
  const double unit = dvd ? 1385.0 : 176.4;
  const std::string askedText = SpeedMultipleText(asked, dvd);
  // The texts are compared first so that a request printing the same as the fastest speed never
  // warns over rounding: 40X against 7056 KB/s, which is 40 × 176.4, gives no warning, while 48X
  // on the same drive does.
  if (asked > 0 && fastest > 0 && askedText != SpeedMultipleText(fastest / unit, dvd) &&
      asked > fastest / unit)
    context.Warning(askedText + " is faster than this drive writes; its fastest is " + SpeedText(fastest, dvd));
  if (accepted == 0) {
    context.Notice("write speed: " + (asked > 0 ? askedText : std::string("Max")) +
                   " asked for; the drive did not say which speed it took");
    return;
  }
  std::string line = "write speed: " + SpeedText(accepted, dvd);
  // The line names the drive's fastest speed, or the nearest one when the accepted speed prints
  // differently from the request; when both print the same, nothing is added.
  if (asked == 0)
    line += ", the drive's fastest";
  else if (askedText != SpeedMultipleText(accepted / unit, dvd))
    line += ", the drive's nearest to " + askedText;
  context.Notice(line);
}

// Closing on construction and on destruction brackets the command: a transport left open is closed
// before it starts, and the one it opens is closed on every return.
TTransportSession::TTransportSession() {
  CloseTransport();
}

TTransportSession::~TTransportSession() {
  CloseTransport();
}

bool StartDevices(TQNZBurner& burner, const TDeviceFlags& flags, TCliContext& context) {
  // The virtual recorder is the manager library: preferring it means trying
  // the library before the pass-through back end.
  const bool started = burner.InitializeTransport(!flags.Virtual, "");
  // A real drive the scan could not use must not pass unnoticed, least of
  // all when the virtual recorder answers in its place.
  for (const TSptiSkipped& skipped : SptiSkippedDrives())
    context.Warning(std::string("drive ") + skipped.Letter + ":" +
                    (skipped.Node.empty() ? "" : " (" + skipped.Node + ")") + " skipped: " + skipped.Reason);
  if (!started) {
    context.Error("no drive access: no CD/DVD drive found and the virtual recorder's library "
                  "(WNASPI32.DLL next to the program) could not be loaded");
    return false;
  }
  if (burner.DeviceList.empty()) {
    context.Error("no CD/DVD drive found");
    return false;
  }
  return true;
}

// The node, host and read-only flag are filled only for the pass-through transport, and only for a
// line whose letter the platform maps to a node. Otherwise only the letter, or '\0', is set.
TDriveDetails DriveDetails(const std::string& line) {
  TDriveDetails details;
  details.Letter = LetterOfLine(line);
  const TSptiDrive* drive =
      Transport().Name == SptiTransportName && details.Letter != '\0' ? SptiDriveOfLetter(details.Letter) : nullptr;
  const std::string node = details.Letter != '\0' ? platform::DriveDevicePath(details.Letter) : std::string();
  if (!drive || node.empty())
    return details;
  details.Node = node;
  if (drive->Addressed)
    details.Host = drive->Host;
  details.ReadOnly = drive->ReadOnly;
  return details;
}

std::string ShownDeviceLine(const std::string& line) {
  const TDriveDetails details = DriveDetails(line);
  if (details.Node.empty())
    return line;
  // For example, "1:0:0,E: name  /dev/sr1 (host 1, read-only)"; without a host or the read-only
  // flag the parentheses are left out.
  std::string shown = line + "  " + details.Node;
  std::string notes;
  if (details.Host)
    notes = "host " + std::to_string(*details.Host);
  if (details.ReadOnly)
    notes += (notes.empty() ? "" : ", ") + std::string("read-only");
  return notes.empty() ? shown : shown + " (" + notes + ")";
}

bool SelectChosenDevice(TQNZBurner& burner, const TDeviceFlags& flags, TCliContext& context) {
  const std::string chosen = flags.Drive.value_or("0");
  size_t line = burner.DeviceList.size();
  if (chosen.starts_with("/")) {
    // The loop stops at the first line whose node matches the chosen one; line stays
    // DeviceList.size() when none does.
    for (size_t i = 0; i < burner.DeviceList.size() && line == burner.DeviceList.size(); ++i) {
      const char letter = LetterOfLine(burner.DeviceList[i]);
      if (letter != '\0' && SameNode(platform::DriveDevicePath(letter), chosen))
        line = i;
    }
    if (line == burner.DeviceList.size()) {
      std::string why = "it is not in the device list (`qnzb-cli drives`)";
      for (const TSptiSkipped& skipped : SptiSkippedDrives())
        if (SameNode(skipped.Node, chosen))
          why = "it was skipped: " + skipped.Reason;
      context.Error("no drive on " + chosen + ": " + why);
      return false;
    }
  } else {
    // The validator has let through only one to nine digits here, so stoul cannot throw.
    line = static_cast<size_t>(std::stoul(chosen));
    if (line >= burner.DeviceList.size()) {
      context.Error("no drive " + chosen + ": the device list has " + std::to_string(burner.DeviceList.size()) +
                    " line(s), counted from 0");
      return false;
    }
  }
  burner.SelectDevice(burner.DeviceList[line]);
  // An empty SelectedId after SelectDevice means the component did not take the line.
  if (burner.SelectedId.empty()) {
    context.Error("drive " + std::to_string(line) + " can't be used: " + burner.DeviceList[line]);
    return false;
  }
  return true;
}

bool DriveIsFree(const TQNZBurner& burner, TCliContext& context) {
  if (!burner.Erasing)
    return true;
  context.Error("the drive is erasing: wait until the erase has ended, then try again");
  return false;
}

int RunOnDrive(TCliContext& context, const TDeviceFlags& flags, const std::function<int(TQNZBurner& burner)>& job) {
  // The session is declared before the component, so it is destroyed after it, and the transport
  // closes only once the component is gone.
  const TTransportSession session;
  TQNZBurner burner(nullptr);
  context.Attach(burner);
  if (!StartDevices(burner, flags, context) || !SelectChosenDevice(burner, flags, context))
    return ExitFailure;
  if (!DriveIsFree(burner, context))
    return ExitFailure;
  // Shared for the command; a burn or an erase makes it exclusive for its job.
  std::string why;
  // false asks for shared use of the drive; the reason for a refusal comes back in why.
  if (!burner.HoldDrive(false, why)) {
    context.Error(why);
    return ExitFailure;
  }
  return job(burner);
}

} // namespace qnzb::cli
