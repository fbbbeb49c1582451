// info, load, eject, ready: what the disc information window and the tray
// buttons of the main window do, on the chosen drive.

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "cli/CliContext.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/JsonWriter.h"
#include "cli/ReadAnswers.h"
#include "engine/device/DiscSummary.h"
#include "engine/image/qnCDBC.h"

namespace qnzb::cli {

namespace {

// Reads the disc summary once and prints it either as one JSON object or as labelled text lines.
// Returns 0 on success. When the summary is not valid it returns ExitFailure, giving the engine's
// last error as the reason, or "the drive is not ready" when there is none.
int ShowInfo(TQNZBurner& burner, TCliContext& context) {
  const TDiscSummary summary = ReadDiscSummary(burner);
  if (!summary.Valid) {
    context.Error("no disc information: " +
                  (burner.LastErrorText.empty() ? std::string("the drive is not ready") : burner.LastErrorText));
    return ExitFailure;
  }
  if (context.Json) {
    // "blank", "open", "closed" or "other", as READ DISC INFORMATION says.
    static constexpr const char* Statuses[] = {"blank", "open", "closed", "other"};
    TJsonWriter json;
    json.BeginObject().Field("medium", summary.Medium);
    json.Key("status");
    // Status values outside 0 to 3 have no name in Statuses, so they come out as JSON null instead
    // of indexing past the array.
    if (summary.Status >= 0 && summary.Status <= 3)
      json.Value(Statuses[summary.Status]);
    else
      json.Null();
    json.Field("closed", summary.Closed);
    // Each of the three sizes gives two fields, key plus "_sectors" and key plus "_bytes". The
    // cast makes the product 64-bit, so used = 1000 gives used_sectors 1000 and used_bytes 1000 ×
    // SectorBytes, computed in 64 bits.
    for (const auto& [key, sectors] : {std::pair{"disc_size", summary.DiscSectors},
                                       std::pair{"used", summary.UsedSectors}, std::pair{"free", summary.FreeSectors}})
      json.Field(std::string(key) + "_sectors", sectors)
          .Field(std::string(key) + "_bytes", static_cast<uint64_t>(sectors) * SectorBytes);
    json.Field("session_count", summary.SessionCount).Key("sessions");
    WriteSessionsJson(json, ReadSessions(burner, true));
    context.ResultJson(json.EndObject());
    return 0;
  }
  context.Result("Medium      : " + summary.Medium);
  context.Result("Disc Size   : " + summary.DiscSize);
  context.Result("Used Space  : " + summary.UsedSpace);
  context.Result("Free Space  : " + summary.FreeSpace);
  context.Result(SessionHeader);
  for (const std::string& line : summary.Sessions)
    context.Result(line);
  return 0;
}

// A tray button: the engine logs the outcome line; the exit status follows it.
using TTrayOperation = bool (TSCSIDevice::*)();

void AddTrayCommand(CLI::App& app, TCliContext& context, const char* name, const char* help,
                    TTrayOperation operation) {
  // Each tray command owns its own flags. The callback holds the shared pointer, which keeps the
  // flags alive as long as the command, as AddDeviceFlags requires.
  auto flags = std::make_shared<TDeviceFlags>();
  CLI::App* command = app.add_subcommand(name, help);
  AddDeviceFlags(*command, *flags);
  command->callback([flags, &context, operation] {
    context.ExitCode = RunOnDrive(context, *flags, [&](TQNZBurner& burner) {
      // The member pointer is called on the burner as its TSCSIDevice base, and true becomes exit
      // status 0.
      if ((burner.*operation)())
        return 0;
      // The engine's line says that it failed; this says why.
      if (!burner.LastErrorText.empty())
        context.Error(burner.LastErrorText);
      return ExitFailure;
    });
  });
}

} // namespace

void AddDiscCommands(CLI::App& app, TCliContext& context) {
  // info and ready each get a separate flags object, so a --drive given to one subcommand is
  // stored apart from every other subcommand's.
  auto flags = std::make_shared<TDeviceFlags>();
  CLI::App* info = app.add_subcommand(
      "info", "Show the loaded medium: its kind, size, used and free space, status, and its sessions");
  AddDeviceFlags(*info, *flags);
  // context is captured by reference, so it must outlive the app whose callbacks use it.
  info->callback([flags, &context] {
    context.ExitCode = RunOnDrive(context, *flags, [&](TQNZBurner& burner) { return ShowInfo(burner, context); });
  });
  AddTrayCommand(app, context, "load", "Close the tray and load the medium", &TSCSIDevice::LoadMedium);
  AddTrayCommand(app, context, "eject", "Flush the drive's cache, unlock the tray and eject the medium",
                 &TSCSIDevice::EjectMedium);
  auto readyFlags = std::make_shared<TDeviceFlags>();
  CLI::App* ready = app.add_subcommand("ready", "Tell whether the drive is ready: \"ready\" (status 0) or "
                                                "\"not ready\" and why (status 1)");
  AddDeviceFlags(*ready, *readyFlags);
  ready->callback([readyFlags, &context] {
    // The status is 0 when ready and ExitFailure otherwise. The reason is appended after "not
    // ready: " only when the engine left one.
    context.ExitCode = RunOnDrive(context, *readyFlags, [&](TQNZBurner& burner) {
      // The answer is the result, shown also when quiet.
      if (burner.CheckReady()) {
        context.Result("ready");
        return 0;
      }
      context.Result("not ready" + (burner.LastErrorText.empty() ? std::string() : ": " + burner.LastErrorText));
      return ExitFailure;
    });
  });
}

} // namespace qnzb::cli
