/*
 * Gives the machine's DNS host name and the user of the active console session. SystemComputerName
 * lets ReadSized grow its buffer until GetComputerNameExW accepts it. GetInteractiveUser asks the
 * terminal-services library for the console session's user and domain. When there is no console
 * session or it yields no user name, it falls back to the calling thread's account name, with the
 * domain from an account lookup. Success is reported only when both texts fit the caller's
 * buffers.
 */
#include "agentlibs/os/computer_and_user.h"

#include <windows.h>
#include <wtsapi32.h>

#include <cwchar>
#include <string>

#include "agentlibs/os/account_name.h"
#include "agentlibs/os/advapi32_on_use.h"
#include "agentlibs/os/sized_read.h"
#include "agentlibs/os/system_library.h"

namespace velmor {
namespace {

constexpr DWORD kFirstNameBuffer = 256;
constexpr size_t kLongestUserName = 256;  // UNLEN

bool CopyInto(const std::wstring& text, wchar_t* buffer, size_t capacity) {
  // Room for the terminator is required: "abc" needs capacity 4; a buffer that is too small stays
  // untouched and the copy fails.
  if (!buffer || capacity == 0 || text.size() + 1 > capacity) return false;
  wmemcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

std::wstring SystemComputerName() {
  constexpr COMPUTER_NAME_FORMAT format = ComputerNameDnsHostname;
  // A name fits this buffer as a rule: one call then.
  const std::optional<std::wstring> name =
      ReadSized<std::wstring>(kFirstNameBuffer, [](wchar_t* buffer, std::size_t capacity) {
        DWORD size = static_cast<DWORD>(capacity);
        // On success size counts the characters without the terminator.
        if (GetComputerNameExW(format, buffer, &size)) return SizedReadStep::Filled(size);
        // On ERROR_MORE_DATA size is the needed count; a zero size is treated as failure so the
        // retry cannot stall.
        if (GetLastError() != ERROR_MORE_DATA || size == 0) return SizedReadStep::Failed();
        return SizedReadStep::Needs(size);
      });
  // An empty string when the name cannot be read.
  return name.value_or(std::wstring());
}

namespace {

// The session queries of the terminal-services library (not a known DLL: loaded
// from the system directory when a session is asked about).
class SessionQueries {
public:
  // Both pointers are looked up once, at construction; either is null when the library or the
  // export cannot be found.
  SessionQueries()
      : query_(library_.find<decltype(&WTSQuerySessionInformationW)>("WTSQuerySessionInformationW")),
        free_(library_.find<decltype(&WTSFreeMemory)>("WTSFreeMemory")) {}

  // The text the session gives for what; empty when it gives none.
  std::wstring text(DWORD session, WTS_INFO_CLASS what) const {
    if (!query_ || !free_) return {};
    LPWSTR text = nullptr;
    DWORD bytes = 0;
    // The system allocates the text; it is copied and then freed through WTSFreeMemory.
    if (!query_(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &bytes) || !text) return {};
    std::wstring result = text;
    free_(text);
    return result;
  }

private:
  SystemLibrary library_{L"wtsapi32.dll"};
  decltype(&WTSQuerySessionInformationW) query_;
  decltype(&WTSFreeMemory) free_;
};

}  // namespace

int GetInteractiveUser(wchar_t* domain, int domainBytes, wchar_t* user, int userBytes, unsigned long* sessionId) {
  // Byte counts become character counts rounded down (7 bytes give 3); zero or negative sizes give
  // 0, which refuses the call.
  const size_t domainChars = domainBytes > 0 ? static_cast<size_t>(domainBytes) / sizeof(wchar_t) : 0;
  const size_t userChars = userBytes > 0 ? static_cast<size_t>(userBytes) / sizeof(wchar_t) : 0;
  if (!domain || !user || domainChars == 0 || userChars == 0) return 0;

  // 0xFFFFFFFF means no session is attached to the console; the session queries are then skipped.
  const DWORD session = WTSGetActiveConsoleSessionId();
  std::wstring userName;
  std::wstring domainName;
  if (session != 0xFFFFFFFF) {
    const SessionQueries sessions;
    userName = sessions.text(session, WTSUserName);
    domainName = sessions.text(session, WTSDomainName);
  }
  if (userName.empty()) {
    const std::optional<std::wstring> name = TryGetAccountName();
    // Names longer than 256 characters are refused.
    if (!name || name->size() > kLongestUserName) return 0;
    userName = *name;
    // The session's domain is dropped so that user and domain both describe the thread's own
    // account.
    domainName.clear();
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    wchar_t domainBuffer[256];
    DWORD domainSize = 256;
    SID_NAME_USE use;
    // A failed lookup, or a domain longer than the 256-character buffer, leaves the domain empty
    // and still succeeds.
    if (advapi32::LookupAccountNameW(nullptr, userName.c_str(), sid, &sidSize, domainBuffer, &domainSize, &use)) {
      domainName = domainBuffer;
    }
  }
  // The user is copied first, so when only the domain does not fit, the user buffer is already
  // written although 0 is returned.
  if (!CopyInto(userName, user, userChars) || !CopyInto(domainName, domain, domainChars)) return 0;
  // Optional; after the fallback it still receives the console session value, possibly 0xFFFFFFFF.
  if (sessionId) *sessionId = session;
  return 1;
}

}  // namespace velmor
