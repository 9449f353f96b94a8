/*
 * Builds and appends the framework's trace lines and its error reports. AppendTraceLine reads the
 * TraceFile path afresh on every call, puts the level and tag before the text, stamps it through
 * StampedLine and writes it as UTF-8 at the file's end under the append lock. ReportError sends
 * one text both there and to the call log. The file-failure helpers build "<what> <path> ..."
 * texts around DescribeWindowsError and swallow any exception from building them, so that
 * reporting a failure never throws out of the failing caller.
 */
#include "agentlibs/framework/trace_file.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/os/append_lock.h"
#include "agentlibs/framework/call_log.h"
#include "agentlibs/framework/component_interfaces.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/text/wide.h"

namespace velmor {

std::wstring StampedLine(std::wstring_view text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[32];
  // Four-digit year and fixed-width fields make 24 characters with the trailing blank, well inside
  // the 32-character buffer.
  swprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond, now.wMilliseconds);
  std::wstring line = stamp;
  // Each CR or LF becomes one blank, so "a\r\nb" becomes "a  b" with two blanks.
  for (wchar_t c : text) line += (c == L'\r' || c == L'\n') ? L' ' : c;
  line += L"\r\n";
  return line;
}

void AppendTraceLine(int level, std::wstring_view tag, std::wstring_view text) {
  // Read on every call, so a changed TraceFile applies from the next line on; an empty value
  // counts as no trace file.
  const std::optional<std::wstring> path = ReadAgentText(L"Framework", L"TraceFile");
  if (!path || path->empty()) return;

  // Any level other than kTraceError is written as DETAIL.
  std::wstring entry = level == kTraceError ? L"ERROR " : L"DETAIL ";
  if (!tag.empty()) {
    entry += L"[";
    entry += tag;
    entry += L"] ";
  }
  entry += text;
  const std::wstring line = StampedLine(entry);

  // The agent and its tools trace to the same file. An append-only handle alone
  // does not keep two writers off the same end of it everywhere (Wine), so the
  // end is found and the line written under the append lock, as the record file
  // and the call log do; without the lock the line is still written.
  UniqueFileHandle file(CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A file that cannot be opened drops the line without any report.
  if (!file) return;
  // Encoded before the lock is taken, so the lock spans only the seek and the write.
  const std::string bytes = Utf16ToUtf8(AsU16(line));
  (void)LockForAppend(file.get());  // released when the handle closes, right after the write
  LARGE_INTEGER end{};
  DWORD written = 0;
  // The end is taken under the lock rather than at open time, so a line another writer appended
  // meanwhile is not overwritten; if the seek fails nothing is written.
  if (SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) {
    (void)WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

void ReportError(std::wstring_view text) {
  AppendTraceLine(kTraceError, L"", text);
  CallLogError(text);
}

std::wstring DescribeWindowsError(unsigned long error) {
  wchar_t text[512];
  // Language 0 lets the system choose the message language; when it has no text for the code, "no
  // description" is used instead.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 512, nullptr);
  std::wstring description = n ? std::wstring(text, n) : L"no description";
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' || description.back() == L' ')) {
    description.pop_back();
  }
  return L"error " + std::to_wstring(error) + L" (" + description + L")";
}

void ReportFileFailure(std::wstring_view what, std::wstring_view path, std::wstring_view action, unsigned long error) {
  // Building the text can throw (allocation); the exception is swallowed so that a failed report
  // never replaces the failure being reported.
  try {
    ReportError(std::wstring(what) + L" " + std::wstring(path) + L" cannot be " + std::wstring(action) + L": " +
                DescribeWindowsError(error));
  } catch (...) {
  }
}

int FileFailure(int status, std::wstring_view what, std::wstring_view path, std::wstring_view action) {
  // Taken before anything in ReportFileFailure can change the thread's last error.
  const DWORD error = GetLastError();
  ReportFileFailure(what, path, action, error);
  return status;
}

int NotDiskFile(int status, std::wstring_view what, std::wstring_view path) {
  try {
    ReportError(std::wstring(what) + L" " + std::wstring(path) + L" is a device or pipe, not a disk file");
  } catch (...) {
  }
  return status;
}

unsigned long FailedSaveError(const std::wstring& path) {
  // Read before GetFileAttributesW, which may overwrite the last error; a path that does not exist
  // returns this saved value.
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A read-only attribute gives ERROR_ACCESS_DENIED whatever the last error was.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
  return error;
}

}  // namespace velmor
