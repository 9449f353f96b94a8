// The trace file of the framework ([Framework] TraceFile): one UTF-8 line per
// trace call, "yyyy-mm-dd hh:mm:ss.mmm LEVEL [tag] text", appended with a single
// write under the append lock (append_lock.h), so that lines of several
// processes are neither lost nor interleaved. Used by the
// framework itself (no tracer installed) and by the zqTrace component.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// "yyyy-mm-dd hh:mm:ss.mmm " (local time), the text with its line breaks made
// blanks (one event, one line: a caller cannot forge lines), then CR LF. Shared
// by the trace file and the loopback agent's log.
std::wstring StampedLine(std::wstring_view text);

// level: kTraceError or kTraceDetail (component_interfaces.h). tag may be empty.
// Nothing happens when no trace file is configured or it cannot be opened.
void AppendTraceLine(int level, std::wstring_view tag, std::wstring_view text);

// An error of the library's own: an ERROR line in the trace file and in the call
// log, whatever the trace level.
void ReportError(std::wstring_view text);

}  // namespace velmor
