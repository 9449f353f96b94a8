/*
 * Decides whether the thread runs as the local system account. It looks up the account name the
 * system reports, turns the returned security identifier into its textual form and compares that
 * with S-1-5-18 without regard to case. SidText builds that text through the advapi32 wrappers,
 * and IsSystemAccount supplies fixed-size buffers for the lookup. Any failure along the way
 * answers false.
 */
#include "containers/account.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "agentlibs/os/account_name.h"
#include "agentlibs/os/advapi32_on_use.h"

namespace velmor {
namespace {

constexpr wchar_t kLocalSystemSid[] = L"S-1-5-18";
// A security identifier larger than this buffer makes the lookup fail, and the answer is then
// false.
constexpr DWORD kSidBufferBytes = 512;
constexpr DWORD kUserNameChars = 257;  // UNLEN + 1

// The standard textual form: "S-1-", the authority (decimal from its low four
// bytes when the first two are zero, else six hexadecimal bytes), then each
// sub-authority.
std::wstring SidText(PSID sid) {
  if (!advapi32::IsValidSid(sid)) return {};
  const SID_IDENTIFIER_AUTHORITY* authority = advapi32::GetSidIdentifierAuthority(sid);
  const UCHAR* count = advapi32::GetSidSubAuthorityCount(sid);
  if (!authority || !count) return {};
  wchar_t part[64];
  std::wstring text = L"S-1-";
  // Example: an authority of bytes 0,0,0,0,0,5 takes this branch and gives "5"; with one
  // sub-authority 18 the text becomes "S-1-5-18".
  if (authority->Value[0] == 0 && authority->Value[1] == 0) {
    const unsigned long value = (static_cast<unsigned long>(authority->Value[2]) << 24) |
                                (static_cast<unsigned long>(authority->Value[3]) << 16) |
                                (static_cast<unsigned long>(authority->Value[4]) << 8) | authority->Value[5];
    swprintf(part, 64, L"%lu", value);
  } else {
    swprintf(part, 64, L"0x%02hx%02hx%02hx%02hx%02hx%02hx", static_cast<unsigned short>(authority->Value[0]),
             static_cast<unsigned short>(authority->Value[1]), static_cast<unsigned short>(authority->Value[2]),
             static_cast<unsigned short>(authority->Value[3]), static_cast<unsigned short>(authority->Value[4]),
             static_cast<unsigned short>(authority->Value[5]));
  }
  text += part;
  for (UCHAR i = 0; i < *count; ++i) {
    const DWORD* subAuthority = advapi32::GetSidSubAuthority(sid, i);
    // An empty text never equals kLocalSystemSid, so a failed step answers false.
    if (!subAuthority) return {};
    swprintf(part, 64, L"-%lu", static_cast<unsigned long>(*subAuthority));
    text += part;
  }
  return text;
}

}  // namespace

bool IsSystemAccount() {
  const std::optional<std::wstring> user = TryGetAccountName();
  // A name the system cannot report, or one too long for the UNLEN-sized buffers, is not the
  // system account.
  if (!user || user->size() >= kUserNameChars) return false;
  BYTE sid[kSidBufferBytes];
  DWORD sidBytes = sizeof sid;
  wchar_t domain[kUserNameChars];
  DWORD domainChars = kUserNameChars;
  SID_NAME_USE use;
  // A null system name looks the account up on the local computer; the domain and use outputs are
  // required by the call but not read.
  if (!advapi32::LookupAccountNameW(nullptr, user->c_str(), sid, &sidBytes, domain, &domainChars, &use)) return false;
  return _wcsicmp(SidText(sid).c_str(), kLocalSystemSid) == 0;
}

}  // namespace velmor
