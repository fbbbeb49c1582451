/*
 * Routes each line a command writes to one of two streams under one lock. Results go to Out;
 * errors, warnings, notices and engine log lines go to Err, filtered by Verbose and Quiet
 * according to the line's type. Attach hooks a component's debug messages, and from one -v upward
 * its command traces, into the same routing, so lines from worker threads arrive whole.
 */
#include "cli/CliContext.h"

#include "cli/JsonWriter.h"

#include "engine/device/qnConst.h"
#include "engine/image/qnCDBC.h"

namespace qnzb::cli {

// Errors always pass. Progress and table lines need Verbose. Every other type, plain notices
// included, is dropped under Quiet.
void TCliContext::Log(const std::string& line, uint8_t mType) {
  switch (mType) {
    case mtError:
      break;
    case mtProgress:
    case mtTable:
      if (!Verbose)
        return;
      break;
    default:
      if (Quiet)
        return;
      break;
  }
  Line(Err, line);
}

void TCliContext::Error(const std::string& message) {
  LastError = message;
  Line(Err, std::string(ProgramName) + ": " + message);
}

void TCliContext::Warning(const std::string& message) {
  Line(Err, std::string(ProgramName) + ": warning: " + message);
}

void TCliContext::Notice(const std::string& line) { Log(line, mtPlain); }

void TCliContext::Result(const std::string& line) { Line(Out, line); }

// This takes the same lock as Line but adds no newline of its own and leaves a pending progress
// line as it is.
void TCliContext::ResultJson(const TJsonWriter& json) {
  const std::lock_guard lock(mutex_);
  Out << json.Text();
  Out.flush();
}

void TCliContext::Attach(TQNZBurner& burner) {
  burner.OnDebugMessage = [this](TObject*, const std::string& message, uint8_t mType) { Log(message, mType); };
  burner.DoDebug = Verbose;
  if (VerboseLevel > 0)
    burner.OnCommandTrace = [this](const TCommandTrace& trace) {
      // The device scan's probes of empty addresses are no drive's failure.
      if ((trace.Failed && !trace.NoDevice) || VerboseLevel > 1)
        Line(Err, CommandTraceText(trace));
    };
}

// A single mutex guards both streams. The exchange reads and clears the progress flag in one step,
// so only the first error-stream line after a drawn progress line gets the extra newline.
void TCliContext::Line(std::ostream& stream, const std::string& line) {
  const std::lock_guard lock(mutex_);
  // The progress line is left as it is, and redrawn below.
  if (&stream == &Err && progressOnLine_.exchange(false))
    stream << '\n';
  stream << line << '\n';
  stream.flush();
}

int LeftOutStatus(const TQNZBurner& burner, TCliContext& context) {
  if (burner.LeftOut.empty())
    return 0;
  context.Warning(burner.LeftOutSummary() + " (each is named above with NOT ADDED)");
  return ExitLeftOut;
}

} // namespace qnzb::cli
