#pragma once
// Running a threaded job of the burner component from the command line: the
// wait loop that delivers the engine's calls to the main thread, Ctrl-C as
// the job's abort, and the progress line on a terminal.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qnzb {
class TQNZBurner;
}

namespace qnzb::cli {

class TCliContext;

// Ctrl-C (SIGINT), SIGTERM and SIGHUP ask the running job to stop (the
// engine's abort request) instead of ending the program at once, so that no
// half-written file is left behind; the command then ends with
// InterruptedStatus(). Installed for the lifetime of the object.
class TInterruptAsAbort {
public:
  TInterruptAsAbort();
  ~TInterruptAsAbort();
  TInterruptAsAbort(const TInterruptAsAbort&) = delete;
  TInterruptAsAbort& operator=(const TInterruptAsAbort&) = delete;
  // True once one of the signals arrived.
  [[nodiscard]] static bool Interrupted();
  // 128 + the signal's number once one arrived (the status a shell gives a
  // program the signal ended), else `status`.
  [[nodiscard]] static int InterruptedStatus(int status);
  // Forgets a signal of an earlier command run in this process.
  static void Forget();
};

// What the wait for a job saw, for the job's summary.
struct TJobTimes {
  double Seconds = 0;         // from the start of the wait to the job's report
  double WritingSeconds = 0;  // of which writing and the flush, until the data was on the disc
  int64_t BytesWritten = 0;   // bytes the writing phase sent
};

// Bytes per second of the medium's 1X: 176,400 on CD, 1,385,000 on DVD (the
// engine's own speed texts count KB of 1000 bytes).
[[nodiscard]] double OneXBytesPerSecond(uint8_t mediaKind);
// "12.3X, 2,170 KB/s" of a rate in bytes per second; "12.3 MB/s" when
// `oneX` is 0 (no medium, an image file).
[[nodiscard]] std::string RateText(double bytesPerSecond, double oneX);
// "1:05" or "1:02:03".
[[nodiscard]] std::string DurationText(double seconds);

// Waits until the job started on `burner` has reported (`finished` turns
// true in its OnWriteDone), passing Ctrl-C on as AbortWrite. On a terminal
// (standard error) and unless quiet, one progress line per phase, redrawn
// twice a second: the phase (preparing, writing, flushing the drive's
// cache, closing the session, verifying), MB written of `totalBytes` with
// the percent, the rate (as a multiple of `oneX`, bytes per second of the
// medium's 1X, and in KB/s; MB/s when `oneX` is 0), the cache's and the
// drive buffer's fill, the time taken and the time left; the writing line
// is drawn a last time as writing ends. Elsewhere, unless quiet, the name
// of each phase on a line of its own as it begins.
TJobTimes WaitForJob(TQNZBurner& burner, const bool& finished, int64_t totalBytes, double oneX,
                     TCliContext& context);

// Waits for an erase or a format that StartErase or StartFormat started,
// until `withError` is set (by the OnEraseDone handler), and returns the
// seconds it took. On a terminal and unless quiet, one line "PHASE: 45%,
// 0:12" redrawn twice a second (the time alone while the drive tells no
// percentage: EraseProgress below 0); elsewhere, unless quiet, the phase's
// name once. A signal calls `onInterrupt` once (the job's early end).
double WaitForDriveJob(TQNZBurner& burner, const std::optional<bool>& withError, const std::string& phase,
                       const std::function<void()>& onInterrupt, TCliContext& context);

// The progress of a job that runs on this thread and counts 2048-byte
// sectors (read-iso, verify-iso): a notice when it starts and one when it
// ends, and between them, on a terminal and unless quiet, one line redrawn
// at most twice a second (MB done of the total, percent, rate, time left).
class TSectorProgress {
public:
  TSectorProgress(TCliContext& context, const std::string& startNotice, uint32_t totalSectors);
  ~TSectorProgress();
  TSectorProgress(const TSectorProgress&) = delete;
  TSectorProgress& operator=(const TSectorProgress&) = delete;
  void Update(uint32_t doneSectors);
  // Ends the redrawn line, then the notice (none when empty).
  void Finish(const std::string& endNotice);

private:
  TCliContext& context_;
  const uint32_t total_;
  const bool draw_;
  uint64_t start_ = 0;
  uint64_t drawnAt_ = 0;
  bool drawn_ = false;
};

} // namespace qnzb::cli
