#include "cli/JobProgress.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iterator>

#include "cli/CliContext.h"
#include "engine/device/qnDrvLib.h"
#include "engine/image/qnCDBC.h"
#include "engine/runtime/Clock.h"
#include "engine/runtime/Strings.h"
#include "engine/runtime/Thread.h"
#include "platform/System.h"

namespace qnzb::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;

// The engine's abort request is a lock-free atomic: setting it here lets the
// quick build and extraction, which run on this thread, see it at once.
extern "C" void OnInterrupt(int signal) {
  interrupted = signal;
  AbortRequested.store(true, std::memory_order_relaxed);
}

using THandler = void (*)(int);
#ifdef SIGHUP
constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int Signals[] = {SIGINT, SIGTERM};
#endif
THandler previous[std::size(Signals)] = {};

std::string Megabytes(int64_t bytes) { return Format("%.1f", static_cast<double>(bytes) / 1048576.0); }

std::string Duration(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  return s >= 3600 ? Format("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60) : Format("%lld:%02lld", s / 60, s % 60);
}

} // namespace

TInterruptAsAbort::TInterruptAsAbort() {
  static_assert(std::atomic<bool>::is_always_lock_free);
  interrupted = 0;
  for (size_t i = 0; i < std::size(Signals); ++i)
    previous[i] = std::signal(Signals[i], OnInterrupt);
}

TInterruptAsAbort::~TInterruptAsAbort() {
  for (size_t i = 0; i < std::size(Signals); ++i)
    std::signal(Signals[i], previous[i] == SIG_ERR ? SIG_DFL : previous[i]);
}

bool TInterruptAsAbort::Interrupted() { return interrupted != 0; }

int TInterruptAsAbort::InterruptedStatus(int status) { return interrupted != 0 ? 128 + interrupted : status; }

void TInterruptAsAbort::Forget() { interrupted = 0; }

double OneXBytesPerSecond(uint8_t mediaKind) { return IsDvdKind(mediaKind) ? 1385000.0 : 176400.0; }

std::string RateText(double bytesPerSecond, double oneX) {
  if (oneX <= 0)
    return Format("%.1f MB/s", bytesPerSecond / 1048576.0);
  return FormatFixed(bytesPerSecond / oneX, 1) + "X, " + FormatFixed(bytesPerSecond / 1000.0, 0, true) + " KB/s";
}

std::string DurationText(double seconds) { return Duration(seconds); }

namespace {

using TJobPhase = TQNZBurner::TJobPhase;

// The phase's name as the progress shows it; Idle is the time before the
// writing thread runs (the cache's pre-fill).
const char* PhaseName(TJobPhase phase) {
  switch (phase) {
    case TJobPhase::Idle:
    case TJobPhase::Preparing:
      return "preparing";
    case TJobPhase::Writing:
      return "writing";
    case TJobPhase::Flushing:
      return "flushing the drive's cache";
    case TJobPhase::Closing:
      return "closing the session";
    case TJobPhase::Verifying:
      return "verifying";
  }
  return "";
}

// Draws `line` over the terminal's current line: cut to the terminal's
// width (a line that wraps can't be drawn over), and blanks over what a
// longer line before it left (`width`, the length drawn last, is updated).
void DrawOver(std::string line, size_t& width, TCliContext& context) {
  if (const int columns = platform::StandardErrorColumns(); columns > 1 && line.size() >= static_cast<size_t>(columns))
    line.resize(static_cast<size_t>(columns) - 1);
  const size_t shown = line.size();
  if (shown < width)
    line.append(width - shown, ' ');
  width = shown;
  std::fputs(("\r" + line).c_str(), stderr);
  std::fflush(stderr);
  context.ProgressOnLine(true);
}

// Names, in their order, the phases of `entered` (bits 1 << phase) not in
// `named`; the phases named now.
uint8_t NamePhases(uint8_t entered, uint8_t named, TCliContext& context) {
  for (auto p = static_cast<unsigned>(TJobPhase::Preparing); p <= static_cast<unsigned>(TJobPhase::Verifying); ++p) {
    const auto bit = static_cast<uint8_t>(1u << p);
    if ((entered & bit) != 0 && (named & bit) == 0) {
      context.Notice(PhaseName(static_cast<TJobPhase>(p)));
      named |= bit;
    }
  }
  return named;
}

// The redrawn line of one phase.
class TPhaseLine {
public:
  TPhaseLine(TQNZBurner& burner, int64_t totalBytes, double oneX, TCliContext& context)
      : burner_(burner), total_(totalBytes), oneX_(oneX), context_(context) {}

  void Draw(TJobPhase phase, double phaseSeconds) {
    std::string line = std::string(PhaseName(phase)) + ": ";
    if (phase == TJobPhase::Writing || phase == TJobPhase::Verifying) {
      const int64_t done = burner_.BytesWritten();
      const double rate = phaseSeconds > 0 ? static_cast<double>(done) / phaseSeconds : 0;
      line += Megabytes(done) + " of " + Megabytes(total_) + " MB (" +
              std::to_string(total_ > 0 ? done * 100 / total_ : 0) + "%), " + RateText(rate, oneX_);
      if (phase == TJobPhase::Writing) {
        line += Format(", cache %d%%", burner_.CacheFill());
        // Only a burn polls the drive's buffer.
        const uint32_t buffer = burner_.DeviceBufferSize;
        const uint32_t free = std::min(burner_.DeviceFreeBufferSize.load(), buffer);
        if (buffer > 0)
          line += Format(", drive %d%%", static_cast<int>(static_cast<uint64_t>(buffer - free) * 100 / buffer));
      }
      line += ", " + Duration(phaseSeconds);
      if (rate > 0 && total_ > done)
        line += ", " + Duration(static_cast<double>(total_ - done) / rate) + " left";
    } else {
      line += Duration(phaseSeconds);
    }
    DrawOver(line, width_, context_);
  }

  void End() {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    context_.ProgressOnLine(false);
    width_ = 0;
  }

private:
  TQNZBurner& burner_;
  const int64_t total_;
  const double oneX_;
  TCliContext& context_;
  size_t width_ = 0;
};

} // namespace

TJobTimes WaitForJob(TQNZBurner& burner, const bool& finished, int64_t totalBytes, double oneX,
                     TCliContext& context) {
  const bool draw = !context.Quiet && platform::StandardErrorIsTerminal();
  TSystemClock wall;
  const uint64_t start = wall.TickCount();
  uint64_t phaseStart = start, drawnAt = 0, writingStart = 0, writingEnd = 0;
  TPhaseLine line(burner, totalBytes, oneX, context);
  // Idle before the thread starts counts as preparing: one phase, one line.
  TJobPhase phase = TJobPhase::Preparing;
  bool drawn = false, abortSent = false;
  TJobTimes times;
  const auto seconds = [](uint64_t from, uint64_t to) { return static_cast<double>(to - from) / 1000.0; };
  // Bit 1 << phase of the phases named so far.
  uint8_t named = 0;
  const auto endPhase = [&](uint64_t tick) {
    if (phase == TJobPhase::Writing)
      times.BytesWritten = burner.BytesWritten();
    // The data is on the disc once the drive's cache is flushed.
    if (phase == TJobPhase::Writing || phase == TJobPhase::Flushing)
      writingEnd = tick;
    // The line of the phase that ended is drawn a last time: the writing
    // line shows what was sent in all.
    if (drawn) {
      line.Draw(phase, seconds(phaseStart, tick));
      line.End();
      drawn = false;
    }
  };
  if (!draw)
    named = NamePhases(1u << static_cast<unsigned>(TJobPhase::Preparing), named, context);
  while (!finished) {
    // Short waits: a signal does not end the wait, and Ctrl-C should stop
    // the job at once, not when the next progress line is due.
    TThread::CheckSynchronize(20);
    if (TInterruptAsAbort::Interrupted() && !abortSent) {
      burner.AbortWrite();
      abortSent = true;
    }
    if (finished)
      break;
    // Idle: the thread has not started yet, or has ended and is reporting.
    const TJobPhase now = burner.JobPhase() == TJobPhase::Idle ? phase : burner.JobPhase();
    const uint64_t tick = wall.TickCount();
    if (now != phase) {
      endPhase(tick);
      phase = now;
      phaseStart = tick;
      drawnAt = 0;
      if (phase == TJobPhase::Writing)
        writingStart = tick;
    }
    if (!draw)
      named = NamePhases(burner.JobPhasesEntered(), named, context);
    if (draw && tick - drawnAt >= 500) {
      drawnAt = tick;
      line.Draw(phase, seconds(phaseStart, tick));
      drawn = true;
    }
  }
  const uint64_t end = wall.TickCount();
  endPhase(end);
  if (!draw)
    NamePhases(burner.JobPhasesEntered(), named, context);
  times.Seconds = seconds(start, end);
  times.WritingSeconds = writingStart != 0 ? seconds(writingStart, writingEnd) : 0;
  return times;
}

double WaitForDriveJob(TQNZBurner& burner, const std::optional<bool>& withError, const std::string& phase,
                       const std::function<void()>& onInterrupt, TCliContext& context) {
  const bool draw = !context.Quiet && platform::StandardErrorIsTerminal();
  if (!draw)
    context.Notice(phase);
  TSystemClock wall;
  const uint64_t start = wall.TickCount();
  uint64_t drawnAt = 0;
  bool interruptSent = false, drawn = false, counted = false;
  size_t width = 0;
  const auto drawLine = [&](int32_t percent, uint64_t tick) {
    DrawOver(phase + ": " + (percent >= 0 ? std::to_string(percent) + "%, " : std::string()) +
                 Duration(static_cast<double>(tick - start) / 1000.0),
             width, context);
    drawn = true;
  };
  while (!withError) {
    TThread::CheckSynchronize(20);
    if (TInterruptAsAbort::Interrupted() && !interruptSent && onInterrupt) {
      onInterrupt();
      interruptSent = true;
    }
    const uint64_t tick = wall.TickCount();
    if (withError || !draw || tick - drawnAt < 500)
      continue;
    drawnAt = tick;
    const int32_t percent = burner.EraseProgress();
    counted = counted || percent >= 0;
    drawLine(percent, tick);
  }
  // A job that completed ends its line at 100 % (once the drive counted).
  if (drawn && !*withError)
    drawLine(counted ? 100 : -1, wall.TickCount());
  if (drawn) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    context.ProgressOnLine(false);
  }
  return static_cast<double>(wall.TickCount() - start) / 1000.0;
}

namespace {

uint64_t Ticks() {
  TSystemClock wall;
  return wall.TickCount();
}

} // namespace

TSectorProgress::TSectorProgress(TCliContext& context, const std::string& startNotice, uint32_t totalSectors)
    : context_(context), total_(totalSectors), draw_(!context.Quiet && platform::StandardErrorIsTerminal()),
      start_(Ticks()) {
  context_.Notice(startNotice);
}

TSectorProgress::~TSectorProgress() { Finish(std::string()); }

void TSectorProgress::Update(uint32_t doneSectors) {
  const uint64_t now = Ticks();
  if (!draw_ || now - drawnAt_ < 500)
    return;
  drawnAt_ = now;
  const int64_t done = int64_t{doneSectors} * 2048, total = int64_t{total_} * 2048;
  const double elapsed = static_cast<double>(now - start_) / 1000.0;
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  const std::string left =
      rate > 0 && total > done ? Duration(static_cast<double>(total - done) / rate) + " left" : "";
  std::fprintf(stderr, "\r%s of %s MB (%d%%), %.1f MB/s, %s   ", Megabytes(done).c_str(),
               Megabytes(total).c_str(), total > 0 ? static_cast<int>(done * 100 / total) : 0, rate / 1048576.0,
               left.c_str());
  std::fflush(stderr);
  context_.ProgressOnLine(true);
  drawn_ = true;
}

void TSectorProgress::Finish(const std::string& endNotice) {
  if (drawn_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    context_.ProgressOnLine(false);
    drawn_ = false;
  }
  if (!endNotice.empty())
    context_.Notice(endNotice);
}

} // namespace qnzb::cli
