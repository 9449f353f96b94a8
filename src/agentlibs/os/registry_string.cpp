#include "agentlibs/os/registry_string.h"

#include <cstring>
#include <cwchar>

#include "agentlibs/os/advapi32_on_use.h"
#include "agentlibs/os/sized_read.h"

namespace velmor {
namespace {

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The characters a value of bytes takes with its terminator.
DWORD CharsWithTerminator(DWORD bytes) { return bytes / sizeof(wchar_t) + 1; }

}  // namespace

LONG ReadRegistryString(HKEY key, const wchar_t* valueName, wchar_t* buffer, DWORD capacity, DWORD* neededChars) {
  if (neededChars) *neededChars = capacity + 1;
  if (capacity == 0) return ERROR_MORE_DATA;
  // Ask for the type (and size) alone first: a number must not land in a text buffer.
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  LONG status = advapi32::RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes);
  if (status != ERROR_SUCCESS) return status;
  if (!IsStringType(type)) return ERROR_INVALID_DATA;
  if (neededChars && CharsWithTerminator(bytes) > capacity) *neededChars = CharsWithTerminator(bytes);

  constexpr DWORD kLargestCapacity = MAXDWORD / sizeof(wchar_t);
  DWORD size = (capacity < kLargestCapacity ? capacity : kLargestCapacity) * sizeof(wchar_t);
  status = advapi32::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (status == ERROR_MORE_DATA && neededChars) *neededChars = CharsWithTerminator(size);  // it grew meanwhile
  if (status != ERROR_SUCCESS) return status;
  // The value may have been replaced between the two reads.
  if (!IsStringType(type)) return ERROR_INVALID_DATA;

  // Registry strings may be stored without their terminator: terminate here,
  // and treat a text that fills the whole buffer unterminated as too long.
  const DWORD chars = size / sizeof(wchar_t);
  if (chars > 0 && buffer[chars - 1] == L'\0') return ERROR_SUCCESS;
  if (chars >= capacity) return ERROR_MORE_DATA;
  buffer[chars] = L'\0';
  return ERROR_SUCCESS;
}

std::optional<std::wstring> TryReadRegistryString(HKEY key, const wchar_t* valueName) {
  // Most values fit a path's length: one read after the type then.
  return ReadSized<std::wstring>(MAX_PATH, [&](wchar_t* buffer, std::size_t capacity) {
    DWORD needed = 0;
    const LONG status = ReadRegistryString(key, valueName, buffer, static_cast<DWORD>(capacity), &needed);
    if (status == ERROR_SUCCESS) return SizedReadStep::Filled(wcslen(buffer));
    if (status == ERROR_MORE_DATA) return SizedReadStep::Needs(needed);
    return SizedReadStep::Failed();
  });
}

std::optional<std::vector<std::string>> TryReadRegistryMultiString(HKEY key, const char* valueName) {
  // Two spare zero bytes after what is read: the last entry and the list end there
  // when the value lacks its terminators.
  constexpr std::size_t kSpare = 2;
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  if (advapi32::RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0) {
    return std::nullopt;
  }
  const std::optional<std::vector<char>> block =
      ReadSized<std::vector<char>>(bytes + kSpare, [&](char* buffer, std::size_t capacity) {
        DWORD size = static_cast<DWORD>(capacity - kSpare);
        const LONG status =
            advapi32::RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        if (status == ERROR_MORE_DATA) return SizedReadStep::Needs(size + kSpare);
        if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) return SizedReadStep::Failed();
        return SizedReadStep::Filled(size + kSpare);
      });
  if (!block) return std::nullopt;
  std::vector<std::string> entries;
  const char* end = block->data() + block->size() - kSpare;
  for (const char* entry = block->data(); entry < end && *entry; entry += std::strlen(entry) + 1) {
    entries.emplace_back(entry);
  }
  return entries;
}

}  // namespace velmor
