/*
 * Reads the calling thread's account name through advapi32's GetUserNameW, starting with a buffer
 * sized for the longest name.
 */
#include "agentlibs/os/account_name.h"

#include <windows.h>

#include <cwchar>

#include "agentlibs/os/advapi32_on_use.h"
#include "agentlibs/os/sized_read.h"

namespace velmor {

std::optional<std::wstring> TryGetAccountName() {
  constexpr std::size_t kLongestName = 256;  // UNLEN: one call for every name the system makes
  return ReadSized<std::wstring>(kLongestName + 1, [](wchar_t* buffer, std::size_t capacity) {
    DWORD size = static_cast<DWORD>(capacity);
    // The length is counted to the first terminator within capacity.
    if (advapi32::GetUserNameW(buffer, &size)) return SizedReadStep::Filled(wcsnlen(buffer, capacity));
    // Asks ReadSized to try again with the size the system reported.
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) return SizedReadStep::Needs(size);
    return SizedReadStep::Failed();
  });
}

}  // namespace velmor
