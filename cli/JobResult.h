#pragma once
// The end of a job (burn, burn-iso, build-iso, erase, format): its summary
// line on the output stream, or with --json its answer as one JSON document
// (README.md, "JSON answers of the jobs").

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/image/qnCDBC.h"

namespace qnzb::cli {

class TCliContext;
class TJsonWriter;
struct TJobTimes;

struct TJobResult {
  std::string Command;
  int ExitStatus = 0;
  // What the job wrote: -1 for a job that writes no data (erase, format).
  int64_t Bytes = -1;
  double Seconds = 0;
  // Bytes per second while writing; 0 when unknown.
  double AverageBytesPerSecond = 0;
  // The drive buffer's lowest fill in percent during a burn; -1 when unknown.
  int32_t LowestBufferFill = -1;
  std::vector<TQNZBurner::TLeftOut> LeftOut;
  // The command's own members of the JSON answer, after the common ones.
  std::function<void(TJsonWriter&)> Extra;

  // Bytes, Seconds and the average from what the wait saw.
  void Take(const TJobTimes& times);
};

// With --json: the answer {"command", "ok", "exit_status", "error", "bytes"
// and "sectors" (a job that writes data), "seconds", again of a job that
// writes data "average_kb_per_second", "lowest_buffer_fill_percent" and
// "left_out", then Extra's members}, whatever the status. Otherwise `summary` as a result line when the job completed
// (status 0 or ExitLeftOut) and `summary` is not empty.
void ReportJob(TCliContext& context, const TJobResult& result, const std::string& summary);

} // namespace qnzb::cli
