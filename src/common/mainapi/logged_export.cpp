/*
 * Writes one log entry for an export call after its work: a JSON object with the export,
 * arguments, status, status name, causes and duration, or a text line. Any exception while
 * building or writing it is swallowed, so logging never changes the status the export returns.
 */
#include "common/mainapi/logged_export.h"

namespace velmor {

// Null unless a test program sets it.
std::atomic<ExportFault> gExportFault{nullptr};

void WriteCallLine(const std::wstring& path, CallLogFormat format, const CallText& call, int status, int64_t start,
                   const std::vector<std::u16string>* causes) noexcept {
  try {
    const bool timed = start != kNoClock;
    // An untimed call shows "duration":null in JSON and no " in … ms" in text.
    const double milliseconds = timed ? CallLogMilliseconds(start, CallLogClock()) : 0;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", milliseconds);
    if (format == CallLogFormat::Json) {
      std::string members = std::string("\"export\":\"") + call.exportName + "\",\"arguments\":" + call.arguments +
                            ",\"status\":" + std::to_string(status) + ",\"name\":\"" + StatusName(status) +
                            "\",\"cause\":[";
      // Null when the ERROR texts went out as their own lines; "cause" is then [].
      if (causes) {
        for (size_t i = 0; i < causes->size(); ++i) {
          if (i) members += ',';
          members += JsonString((*causes)[i]);
        }
      }
      members += std::string("],\"duration\":") + (timed ? duration : "null");
      AppendCallLogObject(path, members);
      return;
    }
    std::string line = std::string(call.exportName) + "(" + call.arguments + ") -> " + std::to_string(status) + " " +
                       StatusName(status);
    if (timed) line += std::string(" in ") + duration + " ms";
    AppendCallLogLine(path, line);
  } catch (...) {
  }
}

}  // namespace velmor
