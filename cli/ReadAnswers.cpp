/*
 * Formats what the read commands share: one fixed-width row of the session table, the JSON objects
 * of sessions and directory entries, and ISO 8601 dates. Text read off the disc reaches the
 * terminal through Visible and JSON through JsonString, so neither prints its raw control bytes.
 */
#include "cli/ReadAnswers.h"

#include "cli/JsonWriter.h"
#include "engine/image/qnISOLib.h"
#include "engine/runtime/Strings.h"

namespace qnzb::cli {

namespace {

std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width)
    text.insert(0, width - text.size(), ' ');
  return text;
}

// A label read off the disc for the terminal: control characters as \xNN,
// so that what the disc holds does nothing to it.
std::string Visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Each control byte or DEL becomes four characters, so a tab in a label shows as \x09; other
    // bytes pass through unchanged.
    shown += b < 0x20 || b == 0x7F ? Format("\\x%02X", b) : std::string(1, c);
  }
  return shown;
}

} // namespace

std::string SessionTableLine(const TSessionInfo& session) {
  std::string number = std::to_string(session.Number);
  // Zero-pads the number to three digits: 7 becomes 007, while 1234 stays as it is.
  number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
  // PadLeft only widens, so a value longer than its column pushes the later columns right rather
  // than being cut.
  return "  " + number + "    " + PadLeft(std::to_string(session.Start), 8) + "  " +
         PadLeft(std::to_string(session.Sectors), 9) + "   " +
         PadLeft(std::to_string(SessionMegabytes(session.Sectors)), 4) + " MB  " +
         (session.Complete ? "complete  " : "incomplete") +
         (session.Label.empty() ? "" : "  " + Visible(session.Label));
}

void WriteSessionsJson(TJsonWriter& json, const std::vector<TSessionInfo>& sessions) {
  json.BeginArray();
  for (const TSessionInfo& session : sessions) {
    json.BeginObject()
        .Field("number", session.Number)
        .Field("start_sector", session.Start)
        .Field("size_sectors", session.Sectors)
        .Field("size_bytes", static_cast<uint64_t>(session.Sectors) * SectorBytes)
        .Field("complete", session.Complete)
        .Field("volume_label", session.Label)
        .EndObject();
  }
  json.EndArray();
}

void WriteEntryJson(TJsonWriter& json, const TFEntry& entry, const std::string& path) {
  json.BeginObject().Field("name", LocalName(entry)).Field("path", path);
  json.Field("type", entry.IsDirectory() ? "folder" : "file");
  if (!entry.IsDirectory()) {
    // A negative size counts as 0 bytes; sectors round up, so 2049 bytes give 2.
    const auto bytes = static_cast<uint64_t>(entry.IsoSize < 0 ? 0 : entry.IsoSize);
    json.Field("size_bytes", bytes).Field("size_sectors", (bytes + SectorBytes - 1) / SectorBytes);
    // An empty file may be recorded without data of its own.
    json.Key("start_sector");
    if (entry.Imported)
      json.Value(entry.IsoExtent);
    else
      json.Null();
  }
  json.Field("modified", IsoDateTime(entry.DateTime)).EndObject();
}

std::string IsoDateTime(TDateTime when) { return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss", when); }

} // namespace qnzb::cli
