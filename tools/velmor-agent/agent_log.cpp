/*
 * Formats each event as a stamped UTF-8 line, prints it to standard output and, when a path is
 * set, appends it to the log file. Bracketed escapes CR and LF, so a logged value can never split
 * one line into two.
 */
#include "agent_log.h"

#include <windows.h>

#include <cstdio>

#include "agentlibs/os/handles.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/text/wide.h"

namespace velmor::agent {

std::wstring Bracketed(const std::wstring& text) {
  // A caller's line break would otherwise start a log line of its own.
  std::wstring shown = L"[";
  for (wchar_t c : text) {
    if (c == L'\r') {
      shown += L"\\r";
    } else if (c == L'\n') {
      shown += L"\\n";
    } else {
      shown += c;
    }
  }
  return shown + L"]";
}

void AgentLog::Line(const std::wstring& text) {
  const std::wstring line = StampedLine(text);
  const std::string bytes = Utf16ToUtf8(AsU16(line));

  // Stamping and encoding happen before the lock. The lock keeps lines from concurrent threads
  // whole and in the same order on standard output and in the file.
  const SrwExclusive hold(lock_);
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
  if (path_.empty()) return;
  UniqueFileHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  (void)WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace velmor::agent
