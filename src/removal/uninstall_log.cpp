#include "removal/uninstall_log.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "agentlibs/os/files.h"
#include "agentlibs/os/text_conversion.h"
#include "agentlibs/framework/trace_file.h"

namespace velmor {

void UninstallLog::open(const wchar_t* path) {
  stream_.reset();
  stream_ = OpenStream(path, L"w");
  // The removal goes on without its log; why there is none is named.
  if (!stream_ && path) (void)FileFailure(0, L"uninstall log", path, L"opened for writing");
}

void UninstallLog::write(std::wstring_view message) const {
  if (!stream_) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::wstring text(message);
  // The text-mode stream converts wide output through the C runtime's locale
  // and stops a message at the first character that locale lacks (a program
  // name in another script would lose the rest of its line). The message goes
  // out in the ANSI code page instead, such characters as '?', the rest intact.
  if (const NarrowString ansi = ToNarrowString(text.c_str(), kModeAnsi)) {
    fprintf(stream_.get(), "%2.2d:%2.2d:%2.2d: %s\n", now.wHour, now.wMinute, now.wSecond, ansi.get());
  } else {
    // %ls: a wide string whichever printf family the runtime maps fwprintf to.
    fwprintf(stream_.get(), L"%2.2d:%2.2d:%2.2d: %ls\n", now.wHour, now.wMinute, now.wSecond, text.c_str());
  }
  fflush(stream_.get());
}

}  // namespace velmor
