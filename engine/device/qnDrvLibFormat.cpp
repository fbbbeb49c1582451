// Formatting a rewritable DVD for random writes: FORMAT UNIT of a DVD+RW, a
// DVD-RW (to restricted overwrite) or a DVD-RAM, immediate, then a worker
// thread that watches the drive until it is ready again, publishing the
// progress the drive reports, and reports on the main thread as an erase
// does (OnEraseDone).

#include "engine/device/qnDrvLib.h"

#include <algorithm>
#include <array>

#include "engine/device/ScsiBytes.h"
#include "engine/device/ScsiSense.h"
#include "engine/device/qnConst.h"
#include "engine/runtime/Clock.h"
#include "engine/runtime/Strings.h"
#include "engine/runtime/Thread.h"

namespace qnzb {

namespace {

// FORMAT UNIT: format data present, format code 001b.
constexpr uint8_t FormatWithList = 0x11;
// Format options valid and immediate; DCRT (no certification) for a quick
// format of DVD-RAM.
constexpr uint8_t Immediate = 0x82;
constexpr uint8_t ImmediateNoCertification = 0xA2;
// MMC format types.
constexpr uint8_t FullFormat = 0x00;
constexpr uint8_t QuickDvdRwFormat = 0x15;  // restricted overwrite that grows as it is written
constexpr uint8_t DvdPlusRwFormat = 0x26;
// The watch gives up after three hours: no drive formats a DVD for longer.
constexpr uint32_t BudgetSeconds = 3 * 3600;
constexpr uint32_t PollMs = 1000;

// The blocks READ FORMAT CAPACITIES offers for `type` (its formattable
// descriptors follow the current/maximum one); 0 when it offers none.
uint32_t OfferedBlocks(TSCSIDevice& device, uint8_t type) {
  alignas(4) std::array<uint8_t, 248> list{};
  if (!device.ReadFormatCapacities(std::span<uint8_t>(list)))
    return 0;
  const std::span<const uint8_t> reply(list);
  const size_t end = std::min<size_t>(4 + list[3], list.size());
  for (size_t at = 12; at + 8 <= end; at += 8)
    if ((list[at + 4] >> 2) == type)
      return Be32At(reply, at);
  return 0;
}

// The parameter list of one format descriptor.
std::array<uint8_t, 12> FormatList(uint8_t flags, uint32_t blocks, uint8_t type, uint32_t parameter) {
  return {0x00,
          flags,
          0x00,
          0x08,
          static_cast<uint8_t>(blocks >> 24),
          static_cast<uint8_t>(blocks >> 16),
          static_cast<uint8_t>(blocks >> 8),
          static_cast<uint8_t>(blocks),
          static_cast<uint8_t>(type << 2 | (parameter >> 16 & 0x03)),
          static_cast<uint8_t>(parameter >> 8),
          static_cast<uint8_t>(parameter),
          0x00};
}

} // namespace

// Watches a running format. Frees itself when it ends.
class TFormatThread final : public TThread {
public:
  explicit TFormatThread(TSCSIDevice& device) : TThread(true), Device(device) { FreeOnTerminate = true; }

  TSCSIDevice& Device;

protected:
  void Execute() override {
    bool withError = false;
    std::string failure;
    bool interrupted = false;
    alignas(4) std::array<uint8_t, 40> sense{};
    for (uint32_t elapsedMs = 0;; elapsedMs += PollMs) {
      Sleep(PollMs);
      // The drive stays on its own: the watch alone ends early.
      if (Device.formatWatchStop_) {
        withError = interrupted = true;
        failure = "the format was interrupted: the drive goes on formatting the disc by itself; it is ready "
                  "when `ready` says so";
        break;
      }
      sense.fill(0);
      const bool answered = Device.RequestSense(sense);
      if (!answered && Device.TransportFailed) {
        withError = true;
        failure = "the drive was lost while formatting: " + Device.LastErrorText;
        break;
      }
      DescriptorSenseToFixed(sense);
      // A refused REQUEST SENSE is no "ready": the drive is asked again.
      const bool busy = !answered || ((sense[2] & 0x0F) == 0x02 && sense[12] == AscNotReady);
      if (!busy)
        break;
      // Sense-key specific bytes: SKSV, then the progress in 1/65536.
      if (answered)
        Device.eraseProgress_ =
            (sense[15] & 0x80) != 0 ? static_cast<int32_t>(Be16At(sense, 16) * 100 / 65536) : -1;
      if (elapsedMs / 1000 >= BudgetSeconds) {
        withError = true;
        failure = Format(msgFormatTimedOut, elapsedMs / 1000);
        break;
      }
    }
    if (!withError)
      Device.eraseProgress_ = 100;
    Device.EndExclusiveHold();
    Device.ReturnToIdle();
    if (!failure.empty()) {
      Device.LastErrorText = failure;
      // The user who interrupted is told by the front end alone.
      if (!interrupted)
        Device.SendDebugMessage(StatusPrefix + failure, mtError);
    }
    Device.Erasing = false;
    Synchronize([this, withError] {
      Device.eraseThreadRunning_ = false;
      if (Device.OnEraseDone)
        Device.OnEraseDone(&Device, withError);
    });
  }
};

bool TSCSIDevice::StartFormat(bool full) {
  if (!HoldForJob())
    return false;
  TJobHold hold{*this};
  // The drive is given back before the reason is set: its release may send
  // a command, which would clear LastErrorText.
  const auto refuse = [&](const std::string& reason) {
    hold.Keep = true;
    EndExclusiveHold();
    LastErrorText = reason;
    return false;
  };
  TestUnitReady(5000);
  StartStopUnit(false);
  if (!TestUnitReady(5000) && !WaitUntilReady(30000, 5000))
    return refuse("the drive is not ready" + (LastErrorText.empty() ? std::string() : " (" + LastErrorText + ")") +
                  ": insert a DVD+RW, a DVD-RW or a DVD-RAM and try again");
  const uint8_t kind = MediaKind();
  CurrentMediaKind = kind;
  std::array<uint8_t, 12> list{};
  switch (kind) {
    case MediaDvdPlusRw:
      // One kind of format: the drive formats in the background.
      list = FormatList(Immediate, OfferedBlocks(*this, DvdPlusRwFormat), DvdPlusRwFormat, 0);
      break;
    case MediaDvdRw:
    case MediaDvdRwRestricted:
    case MediaDvdRwSequential: {
      const uint8_t type = full ? FullFormat : QuickDvdRwFormat;
      list = FormatList(Immediate, OfferedBlocks(*this, type), type, 16);
      break;
    }
    case MediaDvdRam: {
      uint32_t blocks = OfferedBlocks(*this, FullFormat);
      if (blocks == 0) {
        uint32_t length = 0;
        ReadFormatCapacities(blocks, length);
      }
      list = FormatList(full ? Immediate : ImmediateNoCertification, blocks, FullFormat, 2048);
      break;
    }
    default:
      return refuse((kind == MediaUnknown ? std::string("this medium") : "a " + MediaKindNames()[kind]) +
                    " can't be formatted: format takes a DVD+RW, a DVD-RW or a DVD-RAM (erase blanks a CD-RW)");
  }
  SendDebugMessage(std::string(StatusPrefix) + Format("STARTING %s FORMAT OF %s", full ? "FULL" : "QUICK",
                                                      MediaKindNames()[kind].c_str()),
                   mtProgress);
  if (!FormatUnit(FormatWithList, list)) {
    SendDebugMessage(">>> FORMAT COMMAND REFUSED [" + LastErrorText + "]", mtError);
    if (OnEraseDone)
      OnEraseDone(this, true);
    return false;
  }
  hold.Keep = true;
  auto* thread = new TFormatThread(*this);
  eraseProgress_ = -1;
  formatWatchStop_ = false;
  Erasing = true;
  eraseThreadRunning_ = true;
  thread->Start();
  return true;
}

} // namespace qnzb
