#include "agentlibs/os/uuid.h"

#include <windows.h>
#include <objbase.h>

#include "agentlibs/os/system_library.h"

namespace velmor {
namespace {

constexpr wchar_t kHexDigits[] = L"0123456789abcdef";
constexpr unsigned kBitsPerHexDigit = 4;

// ole32, with all it brings, is most of what loading velmor.dll would cost, and
// only records need it: loaded with the first identifier.
KeptEntryPoint<decltype(&CoCreateGuid)> gCreateGuid{L"ole32.dll", "CoCreateGuid"};

void AppendHex(std::wstring& out, unsigned long value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHexDigits[(value >> (i * kBitsPerHexDigit)) & 0xF];
}

}  // namespace

std::optional<std::wstring> GetUuid() {
  GUID id;
  // CoCreateGuid needs no COM initialisation of the calling thread.
  const auto createGuid = gCreateGuid.get();
  if (!createGuid || FAILED(createGuid(&id))) return std::nullopt;
  std::wstring text;
  text.reserve(kUuidTextChars);
  AppendHex(text, id.Data1, 8);
  text += L'-';
  AppendHex(text, id.Data2, 4);
  text += L'-';
  AppendHex(text, id.Data3, 4);
  text += L'-';
  AppendHex(text, id.Data4[0], 2);
  AppendHex(text, id.Data4[1], 2);
  text += L'-';
  for (int i = 2; i < 8; ++i) AppendHex(text, id.Data4[i], 2);
  return text;
}

}  // namespace velmor
