// drives: the device list, one line per CD/DVD drive as the main window's
// drive list shows it ("H:T:U,X: " + vendor, product and revision), with the
// device node and SCSI host of a real drive; the drives the scan skipped are
// named with the reason on the error stream.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliContext.h"
#include "cli/Commands.h"
#include "cli/DeviceOptions.h"
#include "cli/JsonWriter.h"
#include "engine/image/qnCDBC.h"

namespace qnzb::cli {

namespace {

// {"drives": [...]}: per line its index (what --drive takes), the line as
// the list shows it, and the details ShownDeviceLine adds.
void WriteDrivesJson(TCliContext& context, const std::vector<std::pair<size_t, std::string>>& lines) {
  TJsonWriter json;
  json.BeginObject().Key("drives").BeginArray();
  for (const auto& [index, line] : lines) {
    const TDriveDetails details = DriveDetails(line);
    json.BeginObject().Field("index", static_cast<uint64_t>(index)).Field("id", line);
    json.Key("letter");
    if (details.Letter != '\0')
      json.Value(std::string(1, details.Letter));
    else
      json.Null();
    json.Key("node");
    if (details.Node.empty())
      json.Null();
    else
      json.Value(details.Node);
    json.Key("host");
    if (details.Host)
      json.Value(*details.Host);
    else
      json.Null();
    json.Field("read_only", details.ReadOnly).EndObject();
  }
  context.ResultJson(json.EndArray().EndObject());
}

int RunDrives(TCliContext& context, const TDeviceFlags& flags) {
  const TTransportSession session;
  TQNZBurner burner(nullptr);
  context.Attach(burner);
  if (!StartDevices(burner, flags, context))
    return ExitFailure;
  // With --drive only the chosen line, once the drive took the selection.
  if (flags.Drive) {
    if (!SelectChosenDevice(burner, flags, context))
      return ExitFailure;
    if (context.Json) {
      const auto at = std::find(burner.DeviceList.begin(), burner.DeviceList.end(), burner.SelectedId);
      WriteDrivesJson(context, {{static_cast<size_t>(at - burner.DeviceList.begin()), burner.SelectedId}});
    } else {
      context.Result(ShownDeviceLine(burner.SelectedId));
    }
    return 0;
  }
  if (context.Json) {
    std::vector<std::pair<size_t, std::string>> lines;
    for (size_t i = 0; i < burner.DeviceList.size(); ++i)
      lines.emplace_back(i, burner.DeviceList[i]);
    WriteDrivesJson(context, lines);
    return 0;
  }
  for (const std::string& line : burner.DeviceList)
    context.Result(ShownDeviceLine(line));
  return 0;
}

} // namespace

void AddDrivesCommand(CLI::App& app, TCliContext& context) {
  auto flags = std::make_shared<TDeviceFlags>();
  CLI::App* command =
      app.add_subcommand("drives", "List the CD/DVD drives (with --drive N or NODE: check and show that one)");
  AddDeviceFlags(*command, *flags);
  command->callback([flags, &context] { context.ExitCode = RunDrives(context, *flags); });
}

} // namespace qnzb::cli
