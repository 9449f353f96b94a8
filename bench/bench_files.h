// Files by hand, the way the benchmarks' floors touch them: the fewest system
// calls that read a file whole or write it whole.
#pragma once

#include <windows.h>

#include <string>

namespace velmor::bench {

inline std::string ReadAll(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[64 * 1024];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  CloseHandle(file);
  return bytes;
}

// Replaces the file's content (or, with FILE_APPEND_DATA and OPEN_ALWAYS,
// appends to it).
inline bool WriteAll(const std::wstring& path, const std::string& bytes, DWORD access = GENERIC_WRITE,
                     DWORD disposition = CREATE_ALWAYS) {
  HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

}  // namespace velmor::bench
