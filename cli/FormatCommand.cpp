// format [--quick|--full]: formats the DVD+RW, DVD-RW (to restricted
// overwrite) or DVD-RAM in the chosen drive for random writes, and waits
// for the drive, showing the progress it reports.

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

#include "cli/CliContext.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/JobProgress.h"
#include "cli/JobResult.h"
#include "cli/JsonWriter.h"
#include "engine/device/qnConst.h"
#include "engine/image/qnCDBC.h"

namespace qnzb::cli {

namespace {

// Only Full is passed on: with neither flag, or with --quick, the format is quick, and the two
// flags exclude each other.
struct TFormatOptions {
  TDeviceFlags Device;
  bool Quick = false;
  bool Full = false;
};

// Starts the format, waits for the drive's done event, and fills medium and summary for the
// report. Returns 0 on success, or ExitFailure after an error line.
int FormatDisc(TQNZBurner& burner, bool full, TCliContext& context, TJobResult& result, std::string& medium,
               std::string& summary) {
  std::optional<bool> withError;
  // The format's end arrives through the erase-done event. withError stays empty until that event
  // fires, and WaitForDriveJob loops on it.
  burner.OnEraseDone = [&](TObject*, bool error) { withError = error; };
  // The drive can't be stopped midway: a signal ends the watch, and the
  // answer says the drive goes on by itself.
  TInterruptAsAbort interrupt;
  const bool started = burner.StartFormat(full);
  medium = MediaKindNames()[CurrentMediaKind];
  if (started)
    result.Seconds = WaitForDriveJob(burner, withError, "formatting", [&] { burner.StopFormatWatch(); }, context);
  // Cleared before returning, so the handler no longer refers to this function's local withError.
  burner.OnEraseDone = nullptr;
  // When the format did not start and no event fired, the start itself failed, and the engine's
  // text alone is the reason.
  if (!started && !withError) {
    context.Error(burner.LastErrorText);
    return ExitFailure;
  }
  // Reached only after the event has fired, so withError holds a value here.
  if (*withError) {
    context.Log(">>> FORMAT PROCESS DONE WITH ERROR", mtPlain);
    // After a signal, the engine's text is shown without the prefix.
    if (TInterruptAsAbort::Interrupted())
      context.Error(burner.LastErrorText);
    else
      context.Error((started ? "the format failed: " : "the drive refused to format: ") + burner.LastErrorText);
    return ExitFailure;
  }
  // DurationText rounds to whole seconds, so a quick format taking 64.6 s gives ">>> FORMAT
  // PROCESS DONE (medium name, quick, 1:05)".
  summary = ">>> FORMAT PROCESS DONE (" + medium + ", " + (full ? "full" : "quick") + ", " +
            DurationText(result.Seconds) + ")";
  return 0;
}

} // namespace

void AddFormatCommand(CLI::App& app, TCliContext& context) {
  auto options = std::make_shared<TFormatOptions>();
  CLI::App* command = app.add_subcommand(
      "format", "Format a DVD+RW, a DVD-RW (to restricted overwrite) or a DVD-RAM for writing: --quick "
                "(default) or --full");
  AddDeviceFlags(*command, options->Device);
  auto* quick = command->add_flag("--quick", options->Quick,
                                  "Quick format (default): a DVD-RW's formatted area grows as it is written, a "
                                  "DVD-RAM is not certified");
  command->add_flag("--full", options->Full, "Full format: the whole DVD-RW, a DVD-RAM with its certification "
                                             "(may take an hour); a DVD+RW has one kind of format")
      ->excludes(quick);
  command->callback([options, &context] {
    TJobResult result;
    result.Command = "format";
    std::string medium, summary;
    context.ExitCode = RunOnDrive(context, options->Device, [&](TQNZBurner& burner) {
      return FormatDisc(burner, options->Full, context, result, medium, summary);
    });
    result.ExitStatus = context.ExitCode;
    // Extra refers to the callback's local medium, so it may be called only while this callback
    // runs. summary stays empty unless FormatDisc succeeded.
    result.Extra = [&medium, full = options->Full](TJsonWriter& json) {
      json.Field("medium", medium).Field("mode", full ? "full" : "quick");
    };
    ReportJob(context, result, summary);
  });
}

} // namespace qnzb::cli
