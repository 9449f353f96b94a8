// The advapi32 entry points the agent libraries use (file permissions, account
// names, the registry), with their Windows signatures and results, reached in
// advapi32 at the first call that needs one (agentlibs/os/system_library.h). Not
// imported: advapi32 and what it brings would be loaded with velmor.dll by every
// host, most of whose calls (progress, messages, signals, records) never need it.
// When advapi32 cannot be loaded each call fails as the system call may fail:
// FALSE or null with ERROR_PROC_NOT_FOUND as the last error, or that code as
// the registry calls' result.
#pragma once

#include <windows.h>

#include "agentlibs/os/handles.h"

namespace velmor::advapi32 {

BOOL GetFileSecurityW(LPCWSTR file, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor, DWORD bytes,
                      LPDWORD needed);
BOOL SetFileSecurityW(LPCWSTR file, SECURITY_INFORMATION given, PSECURITY_DESCRIPTOR descriptor);

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* made,
                                                          PULONG bytes);

BOOL GetUserNameW(LPWSTR buffer, LPDWORD chars);
BOOL LookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidBytes, LPWSTR domain,
                        LPDWORD domainChars, PSID_NAME_USE use);
BOOL IsValidSid(PSID sid);
PSID_IDENTIFIER_AUTHORITY GetSidIdentifierAuthority(PSID sid);
PUCHAR GetSidSubAuthorityCount(PSID sid);
PDWORD GetSidSubAuthority(PSID sid, DWORD index);

LONG RegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key);
LONG RegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key);
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD bytes);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD bytes);
LONG RegCloseKey(HKEY key);

// A key opened with the calls above, closed the same way.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { advapi32::RegCloseKey(h); }
};
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;

}  // namespace velmor::advapi32
