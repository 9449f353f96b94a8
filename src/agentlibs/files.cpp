#include "agentlibs/files.h"

#include <windows.h>
#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "agentlibs/advapi32_on_use.h"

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

bool IsFullPath(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const bool driveRooted = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && separator(path[2]);
  const bool unc = path.size() >= 3 && separator(path[0]) && separator(path[1]);
  return driveRooted || unc;
}

bool PathExists(std::wstring_view path) {
  const std::wstring p(path);
  return zq_waccess(p.c_str(), 0) == 0;
}

bool MakeDirectoryIfMissing(const std::wstring& path) {
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool IsDiskFile(HANDLE file) { return GetFileType(file) == FILE_TYPE_DISK; }

UniqueStdioFile OpenDiskStream(const wchar_t* path, const wchar_t* mode) {
  UniqueStdioFile stream = OpenStream(path, mode);
  if (stream && !IsDiskFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream.get()))))) {
    stream.reset();
    errno = EACCES;
  }
  return stream;
}

std::optional<std::string> ReadWholeFile(const std::wstring& path, bool* missing, bool* notDiskFile) {
  if (missing) *missing = false;
  if (notDiskFile) *notDiskFile = false;
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (missing) *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  if (!IsDiskFile(file.get())) {
    if (notDiskFile) *notDiskFile = true;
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

namespace {

// The directory that holds path, where its temporary twin is made: "C:\dir\" for
// "C:\dir\x.ini", and "C:\" for "C:\x.ini" (plain "C:" would be the drive's
// current directory, on another volume or nowhere at all).
std::wstring DirectoryOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);  // "C:x.ini" lies in that directory
  return L".";
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr) || wrote == 0) {
      return false;
    }
    done += wrote;
  }
  return true;
}

// The file's own permissions go with it: the temporary file was made with those
// of its directory.
void CopyPermissions(const std::wstring& from, const wchar_t* to) {
  constexpr SECURITY_INFORMATION kPermissions = DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  (void)advapi32::GetFileSecurityW(from.c_str(), kPermissions, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<BYTE> descriptor(needed);
  if (!advapi32::GetFileSecurityW(from.c_str(), kPermissions, descriptor.data(), needed, &needed)) return;
  (void)advapi32::SetFileSecurityW(to, kPermissions, descriptor.data());
}

// Another reader may hold the file for the moment of its read, which keeps its
// name from being replaced: the replacement is tried again for a short while.
constexpr int kReplaceAttempts = 50;
constexpr DWORD kReplaceRetryMs = 20;

bool IsMomentary(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

}  // namespace

bool ReplaceFileContents(const std::wstring& path, std::string_view bytes) {
  // A read-only file is not replaced: that is what read-only asks for.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  const std::wstring directory = DirectoryOf(path);
  wchar_t temp[MAX_PATH + 16];
  if (directory.size() >= MAX_PATH - 14 || !GetTempFileNameW(directory.c_str(), L"vlm", 0, temp)) return false;
  {
    UniqueFileHandle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !WriteAll(file.get(), bytes)) {
      file.reset();
      DeleteFileW(temp);
      return false;
    }
    FlushFileBuffers(file.get());
  }
  // The finished file takes the old one's place in one rename, so a reader sees the
  // old or the new file, never none. ReplaceFileW would keep the attributes and
  // permissions itself, but not every implementation replaces in one step (Wine's
  // leaves the name without a file for a moment); so they are put on the new file first.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    constexpr DWORD kKeptAttributes =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if ((attributes & kKeptAttributes) != 0) (void)SetFileAttributesW(temp, attributes & kKeptAttributes);
    CopyPermissions(path, temp);
  }
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (attempt == kReplaceAttempts || !IsMomentary(GetLastError())) break;
    Sleep(kReplaceRetryMs);
  }
  DeleteFileW(temp);
  return false;
}

std::optional<std::wstring> BuildPath(std::wstring_view base, std::initializer_list<std::wstring_view> parts) {
  std::wstring path(base);
  for (std::wstring_view part : parts) path += part;
  if (path.size() + 1 > kPathBufferChars) return std::nullopt;
  return path;
}

}  // namespace velmor
