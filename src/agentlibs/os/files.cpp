#include "agentlibs/os/files.h"

#include <windows.h>
#include <sddl.h>
#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <vector>

#include "agentlibs/os/advapi32_on_use.h"
#include "agentlibs/os/atomic_replace.h"
#include "agentlibs/os/sized_read.h"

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

UniqueStdioFile OpenDiskStream(const wchar_t* path, const wchar_t* mode, bool* notDiskFile) {
  if (notDiskFile) *notDiskFile = false;
  UniqueStdioFile stream = OpenStream(path, mode);
  if (stream && !IsDiskFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream.get()))))) {
    stream.reset();
    errno = EACCES;
    if (notDiskFile) *notDiskFile = true;
  }
  return stream;
}

bool ReadFilePieces(const std::wstring& path, const std::function<void(unsigned long long)>& expect,
                    const std::function<void(std::string_view)>& consume, bool* missing, bool* notDiskFile) {
  if (missing) *missing = false;
  if (notDiskFile) *notDiskFile = false;
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (missing) *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (!IsDiskFile(file.get())) {
    if (notDiskFile) *notDiskFile = true;
    return false;
  }
  // Read until a short read: a small file (the agent configuration is read at
  // every call) costs one read, without asking for its size first. A bigger
  // one is announced by its size, then read in larger pieces.
  constexpr size_t kFirstPiece = 64 * 1024;
  constexpr size_t kPiece = 1024 * 1024;
  constexpr unsigned long long kLimit = 0x40000000;
  std::string buffer(kFirstPiece, '\0');
  unsigned long long done = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
    const bool full = got == buffer.size();
    if (full && done == 0) {
      LARGE_INTEGER size{};
      if (GetFileSizeEx(file.get(), &size)) expect(static_cast<unsigned long long>(size.QuadPart));
    }
    done += got;
    if (done >= kLimit) return false;
    consume(std::string_view(buffer.data(), got));
    if (!full) return true;
    if (buffer.size() < kPiece) buffer.assign(kPiece, '\0');
  }
}

std::optional<std::string> ReadWholeFile(const std::wstring& path, bool* missing, bool* notDiskFile) {
  std::string bytes;
  const auto expect = [&](unsigned long long size) {
    if (size <= bytes.max_size()) bytes.reserve(static_cast<size_t>(size));
  };
  if (!ReadFilePieces(path, expect, [&](std::string_view piece) { bytes.append(piece); }, missing, notDiskFile)) {
    return std::nullopt;
  }
  return bytes;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The directory that holds path, where its temporary twin is made: "C:\dir\" for
// "C:\dir\x.ini", and "C:\" for "C:\x.ini" (plain "C:" would be the drive's
// current directory, on another volume or nowhere at all).
std::wstring DirectoryOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);  // "C:x.ini" lies in that directory
  return L".";
}

// name inside directory as DirectoryOf gives it (or as a caller names it).
std::wstring InDirectory(const std::wstring& directory, std::wstring_view name) {
  std::wstring path = directory;
  if (!path.empty() && path.back() != L'\\' && path.back() != L'/' && path.back() != L':') path += L'\\';
  path += name;
  return path;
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

bool WriteAll(HANDLE file, const FileContents& contents) {
  return contents([file](std::string_view piece) { return WriteAll(file, piece); });
}

// The file's own permissions go with it: the temporary file was made with those
// of its directory.
void CopyPermissions(const std::wstring& from, const wchar_t* to) {
  constexpr SECURITY_INFORMATION kPermissions = DACL_SECURITY_INFORMATION;
  std::optional<std::vector<BYTE>> descriptor =
      ReadSized<std::vector<BYTE>>(0, [&](BYTE* buffer, std::size_t capacity) {
        DWORD needed = 0;
        if (advapi32::GetFileSecurityW(from.c_str(), kPermissions, buffer, static_cast<DWORD>(capacity), &needed)) {
          return SizedReadStep::Filled(capacity);
        }
        return needed > capacity ? SizedReadStep::Needs(needed) : SizedReadStep::Failed();
      });
  if (!descriptor || descriptor->empty()) return;
  (void)advapi32::SetFileSecurityW(to, kPermissions, descriptor->data());
}

// Another reader may hold the file for the moment of its read, which keeps its
// name from being replaced: the replacement is tried again for a short while.
constexpr int kReplaceAttempts = 50;
constexpr DWORD kReplaceRetryMs = 20;

bool IsMomentary(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// A holder without delete sharing that keeps the rename from happening this
// many times is taken as one that will not let go soon: the file is then written
// in place.
constexpr int kHeldAttempts = 3;

// "\dir\x.ini" of an open file or directory as the system resolves it, without
// its volume (asking for the drive letter too costs a round to the mount manager
// under Wine); empty when the file system cannot say.
std::wstring ResolvedPathOf(HANDLE file) {
  const std::optional<std::vector<BYTE>> buffer = ReadSized<std::vector<BYTE>>(
      sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t), [file](BYTE* buffer, std::size_t capacity) {
        if (GetFileInformationByHandleEx(file, FileNameInfo, buffer, static_cast<DWORD>(capacity))) {
          return SizedReadStep::Filled(capacity);
        }
        const auto* partial = reinterpret_cast<const FILE_NAME_INFO*>(buffer);
        const DWORD needed = sizeof(FILE_NAME_INFO) + partial->FileNameLength;
        if (GetLastError() != ERROR_MORE_DATA || needed <= capacity) return SizedReadStep::Failed();
        return SizedReadStep::Needs(needed);
      });
  if (!buffer) return {};
  const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer->data());
  return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Where a link is followed even when asked not to (Wine, whose links are those
// of the host), a link shows as a file whose resolved path is not that of its
// directory joined with its name. (A link to the same path on another drive is
// not told apart: the volume costs a round to the mount manager under Wine.)
bool ResolvesElsewhere(HANDLE file, const std::wstring& path) {
  const std::wstring resolved = ResolvedPathOf(file);
  if (resolved.empty()) return false;
  // The usual case in one comparison: the full path as given, less its drive.
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  if (n > 2 && n < MAX_PATH && full[1] == L':' && SameTextIgnoringCase(resolved, std::wstring(full + 2, n - 2))) {
    return false;
  }
  // Otherwise (another spelling, a linked directory on the way) the directory's
  // own resolved path decides.
  UniqueFileHandle directory(CreateFileW(DirectoryOf(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory) return false;
  const std::wstring directoryPath = ResolvedPathOf(directory.get());
  if (directoryPath.empty()) return false;
  const size_t slash = path.find_last_of(L"\\/:");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return !SameTextIgnoringCase(resolved, InDirectory(directoryPath, name));
}

// A rename over the file would leave its other hard links with the old contents,
// or put a plain file where a link (a reparse point) was. Asking for its
// attributes alone takes no part in sharing: no reader of the moment is kept out.
bool IsLinkedFile(const std::wstring& path) {
  UniqueFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return false;
  FILE_STANDARD_INFO standard;
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) ||
      !GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return false;
  }
  return standard.NumberOfLinks > 1 || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
         ResolvesElsewhere(file.get(), path);
}

// Another process holds the file open without delete sharing: asking to delete
// is refused exactly when a rename over the file is.
bool IsHeldWithoutDeleteSharing(const std::wstring& path) {
  UniqueFileHandle file(CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !file && GetLastError() == ERROR_SHARING_VIOLATION;
}

// As the platform's profile writer saves: the file opened, written from its
// start, cut to the new length and flushed. Its identity, links, attributes and
// permissions stay; a reader at that moment may see part of the new contents.
bool WriteInPlace(const std::wstring& path, const FileContents& contents) {
  UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !WriteAll(file.get(), contents) || !SetEndOfFile(file.get())) return false;
  FlushFileBuffers(file.get());
  return true;
}

// Temporary files left by a killed save are taken away once this old: far longer
// than any save takes, and they are held while a save runs anyway.
constexpr ULONGLONG kLeftoverAge100ns = 5ULL * 60 * 10'000'000;

ULONGLONG Ticks(const FILETIME& time) { return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

bool IsOldLeftover(const FILETIME& lastWrite, const FILETIME& now) {
  return Ticks(now) > Ticks(lastWrite) && Ticks(now) - Ticks(lastWrite) > kLeftoverAge100ns;
}

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

// <prefix><1 to 4 hex digits>.tmp, in any case.
bool IsTemporaryName(std::wstring_view name, std::wstring_view prefix) {
  constexpr std::wstring_view kExtension = L".tmp";
  if (name.size() < prefix.size() + 1 + kExtension.size() || name.size() > prefix.size() + 4 + kExtension.size()) {
    return false;
  }
  const std::wstring_view digits = name.substr(prefix.size(), name.size() - prefix.size() - kExtension.size());
  const std::wstring head(name.substr(0, prefix.size())), tail(name.substr(name.size() - kExtension.size()));
  for (wchar_t c : digits) {
    if (!IsHexDigit(c)) return false;
  }
  return SameTextIgnoringCase(head, std::wstring(prefix)) && SameTextIgnoringCase(tail, std::wstring(kExtension));
}

// Removes path if no process holds it (an open without sharing is refused while
// any handle is open) and it is still old: the name may have been taken afresh.
void RemoveIfUnheldAndOld(const std::wstring& path, const FILETIME& now) {
  UniqueFileHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) || !IsOldLeftover(info.ftLastWriteTime, now)) return;
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
}

}  // namespace

void RemoveLeftoverTemporaryFiles(const std::wstring& directory, std::wstring_view prefix) {
  const std::wstring pattern = InDirectory(directory, std::wstring(prefix) + L"*.tmp");
  WIN32_FIND_DATAW found;
  UniqueFindHandle search(
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsTemporaryName(found.cFileName, prefix) ||
        !IsOldLeftover(found.ftLastWriteTime, now)) {
      continue;
    }
    RemoveIfUnheldAndOld(InDirectory(directory, found.cFileName), now);
  } while (FindNextFileW(search.get(), &found));
}

bool ReplaceFileContents(const std::wstring& path, std::string_view bytes) {
  return ReplaceFileContents(path, [bytes](const std::function<bool(std::string_view)>& write) { return write(bytes); });
}

bool ReplaceFileContents(const std::wstring& path, const FileContents& contents) {
  // A read-only file is not replaced: that is what read-only asks for.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  const std::wstring directory = DirectoryOf(path);
  RemoveLeftoverTemporaryFiles(directory, kSaveTemporaryPrefix);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && IsLinkedFile(path)) return WriteInPlace(path, contents);
  std::optional<ReplacementFile> replacement = ReplacementFile::Create(directory, kSaveTemporaryPrefix);
  if (!replacement) return false;
  // Contents made as they are written may run out of memory: the owner removes the
  // temporary file as the exception passes.
  if (!WriteAll(replacement->handle(), contents)) {
    replacement->Discard();
    return false;
  }
  FlushFileBuffers(replacement->handle());
  // The finished file takes the old one's place in one rename, so a reader sees the
  // old or the new file, never none. ReplaceFileW would keep the attributes and
  // permissions itself, but not every implementation replaces in one step (Wine's
  // leaves the name without a file for a moment); so they are put on the new file first.
  if (exists) {
    constexpr DWORD kKeptAttributes =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const wchar_t* temp = replacement->path().c_str();
    if ((attributes & kKeptAttributes) != 0) (void)SetFileAttributesW(temp, attributes & kKeptAttributes);
    CopyPermissions(path, temp);
  }
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1;; ++attempt) {
    if (replacement->PlaceOver(path)) return true;
    error = GetLastError();
    if (attempt == kReplaceAttempts || !IsMomentary(error)) break;
    // A tool that holds the file open while the library works on it (an ordering
    // tool on its container) allows no rename for as long as it holds it.
    if (exists && attempt >= kHeldAttempts && IsHeldWithoutDeleteSharing(path)) break;
    Sleep(kReplaceRetryMs);
  }
  replacement->Discard();
  // Saved as the profile writer would, where no rename could be made.
  return exists && IsMomentary(error) && WriteInPlace(path, contents);
}

namespace {

struct LocalMemoryTraits {  // blocks the system allocates with LocalAlloc
  using Handle = void*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { LocalFree(h); }
};

// Everyone may wait for and release the lock; only the system and administrators
// may do more with it. Asked for with these rights alone, it opens for any account
// whichever account made it (a service's and a user's calls meet in it).
constexpr wchar_t kUpdateLockPermissions[] = L"D:(A;;0x00100001;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr DWORD kUpdateLockRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// "velmor-update-<hash>" of the file's name joined to the resolved path of its
// directory, in upper case: one name for the spellings of a path that resolve
// alike; nullopt when the directory cannot be opened.
std::optional<std::wstring> UpdateLockName(const std::wstring& path) {
  UniqueFileHandle directory(CreateFileW(DirectoryOf(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory) return std::nullopt;
  const size_t slash = path.find_last_of(L"\\/:");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const std::wstring resolved = ResolvedPathOf(directory.get());
  // Where the file system cannot say, the path as given names the file.
  std::wstring key = resolved.empty() ? path : InDirectory(resolved, name);
  // Names differ from the file's only in case: one lock. The invariant upper case is
  // kernel32's, so velmor.dll does not bring user32 into every host for it.
  (void)LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, key.data(), static_cast<int>(key.size()), key.data(),
                     static_cast<int>(key.size()));
  // A path may be longer than a kernel object's name: its FNV-1a hash stands for it.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (wchar_t c : key) hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3ULL;
  wchar_t lockName[40];
  swprintf(lockName, 40, L"velmor-update-%016llX", static_cast<unsigned long long>(hash));
  return std::wstring(lockName);
}

UniqueKernelObject OpenUpdateMutex(const std::wstring& name) {
  UniqueHandle<LocalMemoryTraits> descriptor;
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  PSECURITY_DESCRIPTOR made = nullptr;
  if (advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(kUpdateLockPermissions, SDDL_REVISION_1, &made, nullptr)) {
    descriptor.reset(made);
    security.lpSecurityDescriptor = made;
  }
  // All sessions (a service's and the logged-on user's) share the global name;
  // where it may not be made, the session's own still serves that session.
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    UniqueKernelObject mutex(CreateMutexExW(&security, (space + name).c_str(), 0, kUpdateLockRights));
    if (mutex) return mutex;
  }
  return UniqueKernelObject();
}

}  // namespace

FileUpdateLock::FileUpdateLock(const std::wstring& path) {
  const std::optional<std::wstring> name = UpdateLockName(path);
  if (!name) {
    ok_ = true;  // no directory: nothing to keep whole
    return;
  }
  mutex_ = OpenUpdateMutex(*name);
  if (!mutex_) return;
  const DWORD waited = WaitForSingleObject(mutex_.get(), kFileUpdateLockWaitMs);
  owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  ok_ = owned_;
}

FileUpdateLock::~FileUpdateLock() {
  if (owned_) ReleaseMutex(mutex_.get());
}

std::optional<std::wstring> BuildPath(std::wstring_view base, std::initializer_list<std::wstring_view> parts) {
  std::wstring path(base);
  for (std::wstring_view part : parts) path += part;
  if (path.size() + 1 > kPathBufferChars) return std::nullopt;
  return path;
}

}  // namespace velmor
