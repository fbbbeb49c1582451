#pragma once
// What the disc information window shows about the loaded medium: its kind,
// size, used and free space with the disc's status, and one line per
// session. Both front ends read it through here, so they show the same
// texts.

#include <cstdint>
#include <string>
#include <vector>

namespace qnzb {

class TSCSIDevice;

struct TDiscSummary {
  // False when the drive did not become ready or gave no disc information:
  // Sessions then holds the one line "     Error getting session information".
  bool Valid = false;
  std::string Medium;     // "CD-R", "DVD+RW", ...
  std::string DiscSize;   // "702.87 MB"
  std::string UsedSpace;  // "23.10 MB,  Sessions : 2"
  std::string FreeSpace;  // "679.77 MB, Disc is Open"
  std::vector<std::string> Sessions;  // SessionLine of each session
  uint16_t SessionCount = 0;  // complete sessions
  int16_t Status = -1;  // DiscStatus
  // The same as numbers: blocks of 2048 bytes, and whether FreeSpace says
  // "Disc Closed/Finalized".
  uint32_t DiscSectors = 0;
  uint32_t UsedSectors = 0;
  uint32_t FreeSectors = 0;
  bool Closed = false;
};

// Reads the summary from the selected drive; afterwards the pass-through
// handle is closed after each command (the medium may be changed next).
[[nodiscard]] TDiscSummary ReadDiscSummary(TSCSIDevice& device);

// One session of the disc as the session list shows it.
struct TSessionInfo {
  uint32_t Number = 0;
  uint32_t Start = 0;    // its first sector
  // A complete session: its track's size; an unfinished one: the sectors
  // written into it so far.
  uint32_t Sectors = 0;
  bool Complete = true;  // false: a burn that never ended left it open
  std::string Label;     // its file system's volume label (Joliet's when present); "" without one
};

// The sessions of the disc in the drive, one per complete session, then one
// for a last session left unfinished. Labels: read each session's label too
// (a few sectors per session).
[[nodiscard]] std::vector<TSessionInfo> ReadSessions(TSCSIDevice& device, bool Labels);

// The volume label of the file system whose descriptors start at sector
// Start + 16: the Joliet descriptor's when there is one, else the primary
// descriptor's, without trailing spaces; "" when neither is readable.
[[nodiscard]] std::string VolumeLabel(TSCSIDevice& device, uint32_t Start);

// Where the last session starts and where the next one would be written: the
// pair a multi-session image builder takes (`-C START,NEXT`).
struct TMultiSession {
  uint32_t LastStart = 0;
  uint32_t Next = 0;
};
// "" when the disc takes another session and Found holds the pair; else why
// not (a blank, closed or overwritable disc, one left unfinished).
[[nodiscard]] std::string ReadMultiSession(TSCSIDevice& device, TMultiSession& Found);

// After the line of a session a burn left unfinished.
inline constexpr const char* UnfinishedMark = " (incomplete)";

// The session lines of the disc in the drive, one per complete session, then
// one for a last session left unfinished, marked UnfinishedMark.
[[nodiscard]] std::vector<std::string> SessionLines(TSCSIDevice& device);

// "  001        0     2 MB": the session number (3 digits, zero-padded), its
// start block (8 wide) and its size in MB (sectors / 512, halves to even,
// 4 wide). Wider numbers are not cut.
[[nodiscard]] std::string SessionLine(uint32_t number, uint32_t start, uint32_t sectors);
// The MB of SessionLine: sectors / 512, halves to even.
[[nodiscard]] uint64_t SessionMegabytes(uint32_t sectors);
// Blocks of 2048 bytes as "#,##0.00 MB".
[[nodiscard]] std::string BlocksAsMegabytes(uint32_t blocks);
// The header above the session lines.
inline constexpr const char* SessionHeader = " Number     Start     Size";

} // namespace qnzb
