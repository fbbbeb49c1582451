#pragma once
// Pieces of the answers of the read commands (info, sessions, ls) that more
// than one of them writes: the session table of `sessions`, and the JSON
// objects of a session and of a directory entry (the layout README.md
// describes under "JSON answers").

#include <string>
#include <vector>

#include "engine/device/DiscSummary.h"
#include "engine/runtime/DateTime.h"

namespace qnzb {
struct TFEntry;
}

namespace qnzb::cli {

class TJsonWriter;

inline constexpr uint32_t SectorBytes = 2048;

// The header of the table `sessions` prints; its number and start columns
// are those of SessionHeader.
inline constexpr const char* SessionTableHeader = " Number     Start    Sectors      Size  State       Label";
// "  001           0       1024      2 MB  complete    LABEL":
// SessionLine's number and start, the size in sectors and in MB, "complete" or
// "incomplete", and the volume label (control characters as \xNN).
[[nodiscard]] std::string SessionTableLine(const TSessionInfo& session);

// An array of session objects.
void WriteSessionsJson(TJsonWriter& json, const std::vector<TSessionInfo>& sessions);
// The object of one entry read back from a session; `path` is its path below
// the folder listed.
void WriteEntryJson(TJsonWriter& json, const TFEntry& entry, const std::string& path);

// A date-time as ISO 8601 local time without a zone: "2026-12-11T13:05:00".
[[nodiscard]] std::string IsoDateTime(TDateTime when);

} // namespace qnzb::cli
