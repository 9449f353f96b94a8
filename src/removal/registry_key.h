// One registry key, opened on demand and closed with the object.
#pragma once

#include <windows.h>

#include <string>

#include "agentlibs/os/advapi32_on_use.h"

namespace velmor {

class RegistryKey {
public:
  RegistryKey(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) {}

  const std::wstring& path() const { return path_; }

  // Opens the key with exactly the access asked for; the Windows error code.
  [[nodiscard]] LONG open(REGSAM access);

  // Reads a string value (REG_SZ, or REG_EXPAND_SZ as stored, unexpanded) into
  // buffer and terminates it. ERROR_FILE_NOT_FOUND when the key is not open,
  // ERROR_INVALID_DATA for any other value type, ERROR_MORE_DATA when the text
  // and its terminator do not fit bufferBytes; otherwise the read's own code.
  [[nodiscard]] LONG readString(const wchar_t* valueName, wchar_t* buffer, DWORD bufferBytes) const;

private:
  HKEY root_;
  std::wstring path_;
  advapi32::UniqueRegistryKey key_;
};

}  // namespace velmor
