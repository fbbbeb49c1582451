/*
 * Builds the disc information window's texts and the session list from the drive's queries.
 * ReadDiscSummary reads readiness, medium kind, sessions, space and status, then leaves the device
 * closing its handle after each command. SessionLines goes through ReadSessions, which takes each
 * complete session's extent from TrackExtent, appends any unfinished session, and can read labels
 * with VolumeLabel. ReadMultiSession checks kind, status and an unfinished session in turn before
 * it asks where the last session starts and where the next would go.
 */
#include "engine/device/DiscSummary.h"

#include <array>
#include <cmath>

#include "engine/device/VolumeDescriptors.h"
#include "engine/device/qnConst.h"
#include "engine/device/qnDrvLib.h"
#include "engine/runtime/Strings.h"
#include "platform/System.h"

namespace qnzb {

namespace {

// Text already at or beyond width comes back unchanged, so wider numbers are never cut.
std::string PadLeft(std::string text, size_t width, char fill) {
  if (text.size() < width)
    text.insert(0, width - text.size(), fill);
  return text;
}

// Overwritable media report themselves complete, yet every burn writes a
// new file system over them: they are never closed.
bool IsClosed(int16_t status, uint8_t kind) {
  const bool overwritable = kind == MediaDvdRam || kind == MediaDvdPlusRw || kind == MediaDvdRwRestricted;
  // Status 2 is DiscStatus's "closed"; -1, 0, 1 and 3 all count as not closed here.
  return status == 2 && !overwritable;
}

std::string StatusText(int16_t status, uint8_t kind) {
  if (status == -1)
    return "Disc Status unknown";
  return IsClosed(status, kind) ? "Disc Closed/Finalized" : "Disc is Open";
}

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
    text.pop_back();
  return text;
}

} // namespace

std::string VolumeLabel(TSCSIDevice& device, uint32_t Start) {
  std::string primary;
  alignas(4) std::array<uint8_t, 2048> sector{};
  // The second condition keeps Start + 16 + i from wrapping past FFFFFFFFh: with Start = FFFFFFF0h
  // it already fails at i = 0, and "" is returned.
  for (uint32_t i = 0; i < DescriptorScanSectors && Start <= 0xFFFFFFFFu - 16 - i; ++i) {
    // Cleared each pass so that a short transfer leaves zeros rather than the previous sector's
    // bytes.
    sector.fill(0);
    // A failed read or the set terminator ends the scan; a primary label found before then is
    // still returned.
    if (!device.Read10(Start + 16 + i, 1, sector) || IsVolumeDescriptor(sector.data(), 0xFF))
      break;
    // The volume identifier: bytes 40-71 of either descriptor.
    if (IsVolumeDescriptor(sector.data(), 2) && IsJolietDescriptor(sector.data())) {
      // Joliet stores the identifier as big-endian UCS-2: 32 bytes give 16 units, high byte first.
      std::u16string units;
      for (size_t k = 40; k < 72; k += 2)
        units += static_cast<char16_t>(sector[k] << 8 | sector[k + 1]);
      while (!units.empty() && (units.back() == u' ' || units.back() == u'\0'))
        units.pop_back();
      // A Joliet descriptor wins at once, even over a primary one found in an earlier sector.
      return platform::Utf16ToAnsi(units);
    }
    // Only the first primary descriptor's identifier is kept.
    if (IsVolumeDescriptor(sector.data(), 1) && primary.empty())
      primary = TrimRight(std::string(reinterpret_cast<const char*>(sector.data()) + 40, 32));
  }
  return primary;
}

std::vector<TSessionInfo> ReadSessions(TSCSIDevice& device, bool Labels) {
  std::vector<TSessionInfo> found;
  const uint16_t sessions = device.SessionCount();
  // Each session number is passed as a track number; when TrackExtent fails, the entry keeps 0 and
  // 0.
  for (uint32_t session = 1; session <= sessions; ++session) {
    TSessionInfo& info = found.emplace_back();
    info.Number = session;
    device.TrackExtent(session, info.Start, info.Sectors);
  }
  // What a burn that never ended left: shown for what it holds, not for the
  // room its open track reaches over.
  TSCSIDevice::TUnfinishedSession open;
  if (device.UnfinishedSession(open))
    found.push_back({open.Session, open.Start, open.Written, false, {}});
  if (Labels)
    for (TSessionInfo& info : found)
      if (info.Complete)
        info.Label = VolumeLabel(device, info.Start);
  return found;
}

std::string ReadMultiSession(TSCSIDevice& device, TMultiSession& Found) {
  // Reset first so that every early return leaves both fields 0.
  Found = {};
  const uint8_t kind = device.MediaKind();
  // Checked before the status, because these media report themselves complete.
  if (kind == MediaDvdRam || kind == MediaDvdPlusRw || kind == MediaDvdRwRestricted)
    return "the " + MediaKindNames()[kind] +
           " keeps no sessions: every burn writes one file system over the whole disc";
  const int16_t status = device.DiscStatus();
  if (status == -1)
    return "no disc information" + (device.LastErrorText.empty() ? std::string() : ": " + device.LastErrorText);
  if (status == 0)
    return "the disc is blank: there is no session to continue (burn a first session)";
  if (status == 2)
    return "the disc is closed: it takes no more sessions";
  TSCSIDevice::TUnfinishedSession open;
  // An open disc with an unfinished last session is refused before its sessions are looked at.
  if (device.UnfinishedSession(open))
    return "session " + std::to_string(open.Session) +
           " was left unfinished by a burn that did not end: the next burn closes it";
  const uint16_t sessions = device.SessionCount();
  uint32_t size = 0;
  if (sessions == 0 || !device.TrackExtent(sessions, Found.LastStart, size))
    return "the drive does not tell where the last session starts";
  // The invisible track after the last session: its next writable address
  // (byte 7, bit 0 says it is valid) is where a burn appends.
  if (!device.ReadTrackInformation(sessions + 1u) || (device.TrackInfo[7] & 0x01) == 0)
    return "the drive does not tell the next writable address";
  // Taken from TrackInfo as that READ TRACK INFORMATION reply filled it.
  Found.Next = device.TrackNextWritable();
  return {};
}

uint64_t SessionMegabytes(uint32_t sectors) {
  // nearbyint rounds halves to the even neighbour in the default mode.
  return static_cast<uint64_t>(std::nearbyint(sectors / 512.0));
}

std::string SessionLine(uint32_t number, uint32_t start, uint32_t sectors) {
  const uint64_t megabytes = SessionMegabytes(sectors);
  // Session 12 at block 12345 with 300000 sectors (585.9 MB) gives "  012       12345    586 MB".
  return "  " + PadLeft(std::to_string(number), 3, '0') + "    " + PadLeft(std::to_string(start), 8, ' ') + "   " +
         PadLeft(std::to_string(megabytes), 4, ' ') + " MB";
}

std::string BlocksAsMegabytes(uint32_t blocks) {
  // 2048 / 1048576 is 1/512: 1024 blocks show as 2.00 MB.
  return FormatFixed(blocks * 2048.0 / 1048576.0, 2, true) + " MB";
}

std::vector<std::string> SessionLines(TSCSIDevice& device) {
  std::vector<std::string> lines;
  // Labels are not read, so listing the sessions costs no descriptor reads.
  for (const TSessionInfo& info : ReadSessions(device, false))
    lines.push_back(SessionLine(info.Number, info.Start, info.Sectors) + (info.Complete ? "" : UnfinishedMark));
  return lines;
}

TDiscSummary ReadDiscSummary(TSCSIDevice& device) {
  TDiscSummary summary;
  TSCSIDevice::TDisc disc;
  device.GetDiscInfo(disc);
  // Either a missing medium or a unit not ready within 5000 ms gives the one error line;
  // close-after-command is still set.
  if (!disc.MediumPresent || !device.TestUnitReady(5000)) {
    summary.Sessions.push_back("     Error getting session information");
    device.SetCloseAfterCommand(true);
    return summary;
  }
  summary.Valid = true;
  const uint8_t kind = device.MediaKind();
  summary.Sessions = SessionLines(device);
  summary.SessionCount = device.SessionCount();
  const uint32_t free = device.FreeSpace();
  summary.Status = device.DiscStatus();
  summary.FreeSectors = free;
  summary.Closed = IsClosed(summary.Status, kind);
  summary.FreeSpace = BlocksAsMegabytes(free) + ", " + StatusText(summary.Status, kind);
  device.GetDiscInfo(disc);
  // A kind outside the name table shows as the name of kind 0.
  summary.Medium = MediaKindNames()[kind < MediaKindNames().size() ? kind : 0];
  const uint32_t used = device.UsedSpace();
  const uint32_t size = device.DiscSize();
  summary.DiscSectors = size;
  summary.UsedSectors = used;
  summary.DiscSize = BlocksAsMegabytes(size);
  summary.UsedSpace = BlocksAsMegabytes(used) + ",  Sessions : " + std::to_string(summary.SessionCount);
  device.SetCloseAfterCommand(true);
  return summary;
}

} // namespace qnzb
