#include "agentlibs/files.h"

#include <windows.h>
#include <direct.h>
#include <io.h>

#include <cwchar>

namespace velmor {

int zq_waccess(const wchar_t* path, int mode) {
  if (!path) return -1;
  return _waccess(path, mode) == 0 ? 0 : -1;
}

FILE* zq_wfopen(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) return nullptr;
  return _wfopen(path, mode);
}

int zq_wmkdir(const wchar_t* path, int) {
  if (!path) return -1;
  return _wmkdir(path) == 0 ? 0 : -1;
}

int zq_wremove(const wchar_t* path) {
  if (!path) return -1;
  return _wremove(path) == 0 ? 0 : -1;
}

bool PathExists(std::wstring_view path) {
  const std::wstring p(path);
  return zq_waccess(p.c_str(), 0) == 0;
}

bool MakeDirectoryIfMissing(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path, bool* missing) {
  if (missing) *missing = false;
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (missing) *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  // Read until a short read: a small file (the agent configuration is read at
  // every call) costs one read, without asking for its size first.
  constexpr size_t kChunk = 64 * 1024;
  constexpr size_t kLimit = 0x40000000;
  std::string bytes;
  for (;;) {
    const size_t done = bytes.size();
    if (done >= kLimit) return std::nullopt;
    bytes.resize(done + kChunk);
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(kChunk), &got, nullptr)) return std::nullopt;
    bytes.resize(done + got);
    if (got < kChunk) return bytes;
  }
}

bool ReplaceFileContents(const std::wstring& path, std::string_view bytes) {
  std::wstring directory = path;
  const size_t slash = directory.find_last_of(L"\\/");
  directory = slash == std::wstring::npos ? L"." : directory.substr(0, slash == 0 ? 1 : slash);
  wchar_t temp[MAX_PATH + 16];
  if (directory.size() >= MAX_PATH - 14 || !GetTempFileNameW(directory.c_str(), L"vlm", 0, temp)) return false;
  {
    UniqueFileHandle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      DeleteFileW(temp);
      return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD wrote = 0;
      if (!WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr) ||
          wrote == 0) {
        file.reset();
        DeleteFileW(temp);
        return false;
      }
      done += wrote;
    }
    FlushFileBuffers(file.get());
  }
  if (!MoveFileExW(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp);
    return false;
  }
  return true;
}

std::optional<std::wstring> BuildPath(std::wstring_view base, std::initializer_list<std::wstring_view> parts) {
  std::wstring path(base);
  for (std::wstring_view part : parts) path += part;
  if (path.size() + 1 > kPathBufferChars) return std::nullopt;
  return path;
}

}  // namespace velmor
