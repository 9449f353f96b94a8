/*
 * Forwards each advapi32 call the agent libraries make to its entry point in advapi32.dll, found
 * by name when first needed. One KeptEntryPoint object per function lives at namespace scope; Call
 * and CallRegistry ask it for the function pointer and, when it is null, return the failure the
 * Windows function itself would give. The BOOL and pointer calls then set ERROR_PROC_NOT_FOUND as
 * the last error, while the registry calls return that code. Each pointer type comes from the
 * Windows declaration through decltype, so a wrapper whose arguments do not match the system
 * signature fails to compile.
 */
#include "agentlibs/os/advapi32_on_use.h"

#include <sddl.h>

#include "agentlibs/os/system_library.h"

namespace velmor::advapi32 {
namespace {

// The one library name shared by every entry point below.
constexpr wchar_t kAdvapi32[] = L"advapi32.dll";

template <class Function>
using Entry = KeptEntryPoint<Function>;

// decltype of the ::-qualified declaration ties each pointer to the SDK signature, calling
// convention included.
Entry<decltype(&::GetFileSecurityW)> gGetFileSecurityW{kAdvapi32, "GetFileSecurityW"};
Entry<decltype(&::SetFileSecurityW)> gSetFileSecurityW{kAdvapi32, "SetFileSecurityW"};
// The variable name is shortened; the export looked up is the full W name.
Entry<decltype(&::ConvertStringSecurityDescriptorToSecurityDescriptorW)> gConvertStringSecurityDescriptor{
    kAdvapi32, "ConvertStringSecurityDescriptorToSecurityDescriptorW"};
Entry<decltype(&::GetUserNameW)> gGetUserNameW{kAdvapi32, "GetUserNameW"};
Entry<decltype(&::LookupAccountNameW)> gLookupAccountNameW{kAdvapi32, "LookupAccountNameW"};
Entry<decltype(&::IsValidSid)> gIsValidSid{kAdvapi32, "IsValidSid"};
Entry<decltype(&::GetSidIdentifierAuthority)> gGetSidIdentifierAuthority{kAdvapi32, "GetSidIdentifierAuthority"};
Entry<decltype(&::GetSidSubAuthorityCount)> gGetSidSubAuthorityCount{kAdvapi32, "GetSidSubAuthorityCount"};
Entry<decltype(&::GetSidSubAuthority)> gGetSidSubAuthority{kAdvapi32, "GetSidSubAuthority"};
Entry<decltype(&::RegOpenKeyExA)> gRegOpenKeyExA{kAdvapi32, "RegOpenKeyExA"};
Entry<decltype(&::RegOpenKeyExW)> gRegOpenKeyExW{kAdvapi32, "RegOpenKeyExW"};
Entry<decltype(&::RegQueryValueExA)> gRegQueryValueExA{kAdvapi32, "RegQueryValueExA"};
Entry<decltype(&::RegQueryValueExW)> gRegQueryValueExW{kAdvapi32, "RegQueryValueExW"};
Entry<decltype(&::RegCloseKey)> gRegCloseKey{kAdvapi32, "RegCloseKey"};

// The entry point's result, or `failed` with ERROR_PROC_NOT_FOUND as the last
// error when advapi32 cannot be had.
template <class Function, class Result, class... Args>
Result Call(Entry<Function>& entry, Result failed, Args... args) {
  // get() is null when the library or the export cannot be found; the arguments are passed on as
  // given, all of them pointers or scalars.
  if (const Function function = entry.get()) return function(args...);
  // Set so that a caller reading GetLastError after FALSE or null finds a cause, as it would after
  // a failing system call.
  SetLastError(ERROR_PROC_NOT_FOUND);
  return failed;
}

// The same for the registry, whose calls return their error code.
template <class Function, class... Args>
LONG CallRegistry(Entry<Function>& entry, Args... args) {
  // The registry functions report through their result and not through the last error, so no
  // SetLastError here.
  if (const Function function = entry.get()) return function(args...);
  return ERROR_PROC_NOT_FOUND;
}

}  // namespace

BOOL GetFileSecurityW(LPCWSTR file, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor, DWORD bytes,
                      LPDWORD needed) {
  return Call(gGetFileSecurityW, FALSE, file, requested, descriptor, bytes, needed);
}
BOOL SetFileSecurityW(LPCWSTR file, SECURITY_INFORMATION given, PSECURITY_DESCRIPTOR descriptor) {
  return Call(gSetFileSecurityW, FALSE, file, given, descriptor);
}
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* made,
                                                          PULONG bytes) {
  return Call(gConvertStringSecurityDescriptor, FALSE, text, revision, made, bytes);
}
BOOL GetUserNameW(LPWSTR buffer, LPDWORD chars) { return Call(gGetUserNameW, FALSE, buffer, chars); }
BOOL LookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidBytes, LPWSTR domain,
                        LPDWORD domainChars, PSID_NAME_USE use) {
  return Call(gLookupAccountNameW, FALSE, system, account, sid, sidBytes, domain, domainChars, use);
}
BOOL IsValidSid(PSID sid) { return Call(gIsValidSid, FALSE, sid); }
PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID sid) {
  // The value-initialised pointer makes null the failure result here and in the two SID accessors
  // below.
  return Call(gGetSidIdentifierAuthority, PSID_IDENTIFIER_AUTHORITY{}, sid);
}
PUCHAR GetSidSubAuthorityCount(PSID sid) { return Call(gGetSidSubAuthorityCount, PUCHAR{}, sid); }
PDWORD GetSidSubAuthority(PSID sid, DWORD index) { return Call(gGetSidSubAuthority, PDWORD{}, sid, index); }

LONG RegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key) {
  return CallRegistry(gRegOpenKeyExA, root, path, options, access, key);
}
LONG RegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
  return CallRegistry(gRegOpenKeyExW, root, path, options, access, key);
}
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD bytes) {
  return CallRegistry(gRegQueryValueExA, key, name, reserved, type, data, bytes);
}
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD bytes) {
  return CallRegistry(gRegQueryValueExW, key, name, reserved, type, data, bytes);
}
// Without advapi32 this returns ERROR_PROC_NOT_FOUND; UniqueRegistryKey's Close ignores the
// result.
LONG RegCloseKey(HKEY key) { return CallRegistry(gRegCloseKey, key); }

}  // namespace velmor::advapi32
