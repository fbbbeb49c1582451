// msinfo: where the disc's last session starts and where the next one would
// be written, as "START,NEXT" (two sector numbers): the pair a multi-session
// image builder takes, `genisoimage -C START,NEXT -M PREVIOUS`.

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "cli/CliContext.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/JsonWriter.h"
#include "engine/device/DiscSummary.h"
#include "engine/image/qnCDBC.h"

namespace qnzb::cli {

namespace {

int ShowMsinfo(TQNZBurner& burner, TCliContext& context) {
  TMultiSession found;
  const std::string why = ReadMultiSession(burner, found);
  if (!why.empty()) {
    context.Error("no multi-session information: " + why);
    return ExitFailure;
  }
  if (context.Json) {
    TJsonWriter json;
    json.BeginObject().Field("last_session_start", found.LastStart).Field("next_writable_address", found.Next);
    context.ResultJson(json.EndObject());
  } else {
    context.Result(std::to_string(found.LastStart) + "," + std::to_string(found.Next));
  }
  return 0;
}

} // namespace

void AddMsinfoCommand(CLI::App& app, TCliContext& context) {
  auto flags = std::make_shared<TDeviceFlags>();
  CLI::App* command = app.add_subcommand(
      "msinfo", "Print START,NEXT: the last session's start and the next writable address (genisoimage -C)");
  AddDeviceFlags(*command, *flags);
  command->callback([flags, &context] {
    context.ExitCode = RunOnDrive(context, *flags, [&](TQNZBurner& burner) { return ShowMsinfo(burner, context); });
  });
}

} // namespace qnzb::cli
