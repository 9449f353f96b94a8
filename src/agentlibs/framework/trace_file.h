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

// "error 5 (Access is denied.)"
std::wstring DescribeWindowsError(unsigned long error);
// A file or directory operation that failed, named with its path and the Windows
// error as an ERROR line (ReportError): "<what> <path> cannot be <action>: error
// 3 (The system cannot find the path specified.)".
void ReportFileFailure(std::wstring_view what, std::wstring_view path, std::wstring_view action, unsigned long error);
// The same with the calling thread's last error, taken first; returns status, so
// that a failure site reads "return FileFailure(4, L"record file", path, L"written");".
int FileFailure(int status, std::wstring_view what, std::wstring_view path, std::wstring_view action);
// A name that opened a device, pipe or mailslot where a disk file belongs
// ("<what> <path> is a device or pipe, not a disk file"); returns status.
int NotDiskFile(int status, std::wstring_view what, std::wstring_view path);
// The Windows error of a save of path that has just failed: the thread's last
// error, or ERROR_ACCESS_DENIED for a read-only file, which a save refuses
// before any system call can fail.
unsigned long FailedSaveError(const std::wstring& path);

}  // namespace velmor
