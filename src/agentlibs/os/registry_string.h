// String values of the registry. A value may be stored without its terminator,
// or with text after one: the rule for both lives here, for the library and the
// agent's tools alike.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor {

// Reads the string value valueName (REG_SZ, or REG_EXPAND_SZ as stored,
// unexpanded) of an open key into buffer, terminated. Its type is asked for
// first: a value of another type never lands in the buffer.
// Preconditions: key is open with KEY_QUERY_VALUE; buffer holds capacity
// characters.
// Results: ERROR_SUCCESS with a terminated text in buffer (cut at the value's
// first terminator); ERROR_INVALID_DATA for a value of another type; ERROR_MORE_DATA
// when the text and its terminator do not fit capacity (an unterminated text
// that fills the whole buffer does not), *neededChars (when given) then being a
// larger capacity to try, one that fits the value as it was last seen; otherwise
// the system's error (ERROR_FILE_NOT_FOUND for a missing value).
[[nodiscard]] LONG ReadRegistryString(HKEY key, const wchar_t* valueName, wchar_t* buffer, DWORD capacity,
                                      DWORD* neededChars = nullptr);

// The same value whole, however long, as far as its first terminator. Results:
// nullopt for a missing value, a value of another type, or one that cannot be read.
std::optional<std::wstring> TryReadRegistryString(HKEY key, const wchar_t* valueName);

// The entries of the multi-string value valueName (REG_MULTI_SZ) of an open key,
// in the system's ANSI code page, up to the first empty one; the value may lack
// its terminators. Precondition: key is open with KEY_QUERY_VALUE. Results:
// nullopt for a missing or empty value, a value of another type, or one that
// cannot be read.
std::optional<std::vector<std::string>> TryReadRegistryMultiString(HKEY key, const char* valueName);

}  // namespace velmor
