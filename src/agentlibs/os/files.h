// File helpers on wide paths, with the standard library's semantics, and the
// whole-file reads and atomic replacements behind sectioned files.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agentlibs/os/handles.h"

namespace velmor {

// Directory modes the agent uses (the values are passed, Windows ignores them).
constexpr int kModeIpcDirectory = 0664;
constexpr int kModeTargetDirectory = 0770;
constexpr int kModeMethodDirectory = 0755;

int zq_waccess(const wchar_t* path, int mode);        // 0 when the path exists, -1 otherwise
FILE* zq_wfopen(const wchar_t* path, const wchar_t* mode);
int zq_wmkdir(const wchar_t* path, int mode);         // 0 or -1
int zq_wremove(const wchar_t* path);                  // 0 or -1

inline UniqueStdioFile OpenStream(const wchar_t* path, const wchar_t* mode) {
  return UniqueStdioFile(zq_wfopen(path, mode));
}

// Files the agent exchanges are disk files. A device (COM1, AUX, NUL, CON,
// CONIN$, also as COM1.cof in any directory), a pipe or a mailslot answers a
// read with bytes no file holds or blocks it forever, so such a name is
// refused right after it is opened, before anything is read or written.
bool IsDiskFile(HANDLE file);
// OpenStream for a disk file only: null (errno EACCES) for anything else, which
// *notDiskFile, when given, tells apart from a name that cannot be opened.
UniqueStdioFile OpenDiskStream(const wchar_t* path, const wchar_t* mode, bool* notDiskFile = nullptr);

bool PathExists(std::wstring_view path);
// "C:\dir", "C:/dir" or "\\server\share": a path that names the same place
// whatever the current directory and drive. "", ".", "dir", "..\dir", "\dir"
// and "C:dir" do not.
bool IsFullPath(std::wstring_view path);
// Creates the directory (one level) unless it exists; true when it is there
// afterwards. One system call when it exists already, also when another process
// creates it at the same moment. A file of that name counts as there: opening a
// file beneath it then fails instead.
bool MakeDirectoryIfMissing(const std::wstring& path);

// The whole file, or nullopt when it cannot be opened or read; *missing, when
// given, tells whether that is because the file (or its directory) does not
// exist, *notDiskFile whether the name opened something that is no disk file
// (nothing is read from it then).
std::optional<std::string> ReadWholeFile(const std::wstring& path, bool* missing = nullptr, bool* notDiskFile = nullptr);
// The same read a piece at a time, for a file too big to hold whole beside
// what is made of it: each piece goes to consume in order; expect gets the
// file's size first when there is more than one piece. False as ReadWholeFile
// gives nullopt (pieces may have been consumed by then).
bool ReadFilePieces(const std::wstring& path, const std::function<void(unsigned long long)>& expect,
                    const std::function<void(std::string_view)>& consume, bool* missing = nullptr,
                    bool* notDiskFile = nullptr);
// Makes bytes the contents of path. Where a rename keeps what the file is, they
// go to a temporary file in the same directory (a drive root too), which is then
// renamed over path in one step, the file's attributes and permissions kept.
// Where it would not (another process holds the file open without delete sharing,
// the file has more than one hard link, or it is a link to another file), the
// file is written in place, as the platform's profile writer does. Removes the
// save's own leftovers of killed saves in that directory first. False, and the
// file unchanged, when path is read-only or can be neither replaced nor written.
bool ReplaceFileContents(const std::wstring& path, std::string_view bytes);
// Contents made as they are written: hands each piece to write in order, false
// as soon as write is (or the pieces cannot be made). May be asked more than
// once, each time for all of them: a save that cannot rename writes in place.
using FileContents = std::function<bool(const std::function<bool(std::string_view)>& write)>;
// ReplaceFileContents for a file too big to be held whole as bytes.
bool ReplaceFileContents(const std::wstring& path, const FileContents& contents);

// Temporary files are named <prefix><1 to 4 hex digits>.tmp (GetTempFileNameW's
// form). Saves use this prefix; the staging of container copies its own.
constexpr wchar_t kSaveTemporaryPrefix[] = L"vlm";
// Removes files of that form in directory that a killed save or staging left:
// those no process holds and last written more than a few minutes ago. Files of
// other names are never touched.
void RemoveLeftoverTemporaryFiles(const std::wstring& directory, std::wstring_view prefix);

// Keeps other processes (and threads) from changing one file between this one's
// load and save of it: a named mutex, made from the file's name and the resolved
// path of its directory (so spellings of the path that resolve alike share it),
// held while the object lives. A holder that died leaves it free; the file is whole,
// since saves are atomic or in place.
class FileUpdateLock {
public:
  explicit FileUpdateLock(const std::wstring& path);  // waits up to kFileUpdateLockWaitMs
  ~FileUpdateLock();
  FileUpdateLock(const FileUpdateLock&) = delete;
  FileUpdateLock& operator=(const FileUpdateLock&) = delete;

  // True when the lock is held, or when the file's directory does not exist (no
  // file there to lose, and no save there can succeed); false when another
  // process kept it for the whole wait or no lock could be made.
  bool ok() const { return ok_; }

private:
  UniqueKernelObject mutex_;
  bool owned_ = false;
  bool ok_ = false;
};
constexpr DWORD kFileUpdateLockWaitMs = 30000;

// Paths of the agent are built in buffers of 260 wide characters (terminator
// included): a path that would not fit is refused, never cut or overrun.
constexpr size_t kPathBufferChars = 260;
std::optional<std::wstring> BuildPath(std::wstring_view base, std::initializer_list<std::wstring_view> parts);

}  // namespace velmor
