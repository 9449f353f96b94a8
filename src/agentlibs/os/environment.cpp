#include "agentlibs/os/environment.h"

#include <windows.h>

#include "agentlibs/os/sized_read.h"

namespace velmor {

std::optional<std::wstring> TryGetEnvironmentVariable(const wchar_t* name) {
  // Most values fit a path's length: one call then.
  return ReadSized<std::wstring>(MAX_PATH, [name](wchar_t* buffer, std::size_t capacity) {
    // Both an empty value and a failure answer 0; only a failure sets an error.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(capacity));
    if (n == 0) return GetLastError() == ERROR_SUCCESS ? SizedReadStep::Filled(0) : SizedReadStep::Failed();
    if (n < capacity) return SizedReadStep::Filled(n);
    return SizedReadStep::Needs(n);  // the length with its terminator
  });
}

}  // namespace velmor
