/*
 * Fills a job's result from what its wait measured and reports it: a summary line, or with --json
 * one object written through TJsonWriter. A job that never calls Take keeps Bytes at -1, which
 * drops every member that only a data-writing job has.
 */
#include "cli/JobResult.h"

#include "cli/CliContext.h"
#include "cli/JobProgress.h"
#include "cli/JsonWriter.h"

namespace qnzb::cli {

void TJobResult::Take(const TJobTimes& times) {
  Bytes = times.BytesWritten;
  Seconds = times.Seconds;
  // The rate covers the writing phase only; no writing time gives 0 instead of a division by zero.
  // 700,000,000 bytes in 350 s give 2,000,000 bytes/s.
  AverageBytesPerSecond =
      times.WritingSeconds > 0 ? static_cast<double>(times.BytesWritten) / times.WritingSeconds : 0;
}

void ReportJob(TCliContext& context, const TJobResult& result, const std::string& summary) {
  // A signal that stopped the job shows in the status, as the shell sees it.
  const int status = result.ExitStatus == 0 ? 0 : TInterruptAsAbort::InterruptedStatus(result.ExitStatus);
  // ExitLeftOut still counts as completed: the summary prints and "error" is null, though "ok" is
  // false.
  const bool completed = status == 0 || status == ExitLeftOut;
  if (!context.Json) {
    if (completed && !summary.empty())
      context.Result(summary);
    return;
  }
  TJsonWriter json;
  json.BeginObject().Field("command", result.Command).Field("ok", status == 0).Field("exit_status", status);
  json.Key("error");
  if (completed)
    json.Null();
  else
    json.Value(context.LastError.empty() ? std::string("the job failed: the log on standard error says why")
                                         : context.LastError);
  if (result.Bytes >= 0)
    json.Field("bytes", result.Bytes).Field("sectors", (result.Bytes + 2047) / 2048);
  json.Field("seconds", result.Seconds);
  // What only a job that writes data has.
  if (result.Bytes >= 0) {
    json.Field("average_kb_per_second", result.AverageBytesPerSecond / 1000.0);
    json.Key("lowest_buffer_fill_percent");
    if (result.LowestBufferFill >= 0)
      json.Value(result.LowestBufferFill);
    else
      json.Null();
    json.Key("left_out").BeginArray();
    for (const TQNZBurner::TLeftOut& item : result.LeftOut)
      json.BeginObject().Field("path", item.Path).Field("reason", item.Reason).EndObject();
    json.EndArray();
  }
  if (result.Extra)
    result.Extra(json);
  json.EndObject();
  context.ResultJson(json);
}

} // namespace qnzb::cli
