// Container files for the tests: written with the Windows profile API, as an
// outside tool writes them, and checked the way the executing side checks them
// (the file's own bytes through the platform-free model, not the library's
// Windows code that wrote them).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace velmor::test {

// Encoding of a new container: ANSI (what WritePrivateProfileStringW makes of a
// new file) or UTF-16LE (a file that starts with its byte-order mark).
enum class FileKind { Ansi, Utf16 };

struct ContainerValue {
  const wchar_t* section;
  const wchar_t* key;
  std::wstring value;
};

// Adds values to the container; kind decides the encoding of a new file.
void WriteContainer(const std::wstring& path, FileKind kind, std::initializer_list<ContainerValue> values);

// A container with a password, three libraries (Type 1 without account, Type 2
// with account and password, Type 2 without either) and two jobs. Non-ASCII
// values only in UTF-16 files.
void WriteSampleContainer(const std::wstring& path, FileKind kind);

// A value as the Windows profile API reads it; "<absent>" when missing.
std::wstring ApiRead(const std::wstring& path, const wchar_t* section, const wchar_t* key);

// The plain text of a scrambled wide value (UTF-8 narrowed, widened back), or
// "<not scrambled>" when it cannot be unscrambled.
std::wstring Unscramble(const std::wstring& scrambled);

// The hash text of the file as stored, read the way the executing side reads it.
std::string HashTextOf(const std::wstring& path);
// The stored "Hash" unscrambles to the decimal container hash of the file's hash text.
::testing::AssertionResult HashVerifies(const std::wstring& path);

}  // namespace velmor::test
