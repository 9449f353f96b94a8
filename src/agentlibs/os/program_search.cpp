#include "agentlibs/os/program_search.h"

#include <windows.h>

#include "agentlibs/os/environment.h"
#include "agentlibs/os/files.h"
#include "agentlibs/os/module_file.h"

namespace velmor {
namespace {

constexpr wchar_t kProgramExtension[] = L".exe";

std::wstring DirectoryOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A directory the system gives through a fixed-size query.
std::wstring SystemFolder(UINT (WINAPI* query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH];
  const UINT n = query(buffer, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(buffer, n);
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

// Where a program named without a directory is looked for. The Windows
// directory is the system's own (GetSystemWindowsDirectory), not a per-user one.
std::vector<std::wstring> BareNameDirectories() {
  std::vector<std::wstring> directories{SystemFolder(GetSystemDirectoryW), SystemFolder(GetSystemWindowsDirectoryW)};
  for (std::wstring& entry : AbsoluteSearchPathDirectories()) directories.push_back(std::move(entry));
  return directories;
}

// One candidate name of a command line's program, as a full path when it names
// an existing file in a place that does not follow the current directory.
std::optional<std::wstring> LocateProgram(std::wstring_view name, const std::vector<std::wstring>& bareDirectories) {
  if (name.empty()) return std::nullopt;
  std::wstring file(name);
  const size_t separator = file.find_last_of(L"\\/:");
  const size_t baseStart = separator == std::wstring::npos ? 0 : separator + 1;
  if (file.find(L'.', baseStart) == std::wstring::npos) file += kProgramExtension;
  if (separator == std::wstring::npos) return FindFileIn(bareDirectories, file);
  if (!IsFullPath(file)) return std::nullopt;
  if (IsFile(file)) return file;
  return std::nullopt;
}

}  // namespace

std::wstring CallingProgramDirectory() { return DirectoryOf(ModuleFileName(nullptr)); }

std::vector<std::wstring> AbsoluteSearchPathDirectories() {
  std::vector<std::wstring> directories;
  const std::wstring path = TryGetEnvironmentVariable(L"PATH").value_or(std::wstring());
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(start, end - start);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    if (IsFullPath(entry)) directories.push_back(std::move(entry));
    start = end + 1;
  }
  return directories;
}

std::optional<std::wstring> FindFileIn(const std::vector<std::wstring>& directories, std::wstring_view fileName) {
  for (const std::wstring& directory : directories) {
    if (!IsFullPath(directory)) continue;
    std::wstring candidate = directory;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += fileName;
    if (IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::wstring> FindCommandProgram(std::wstring_view commandLine) {
  size_t start = 0;
  while (start < commandLine.size() && IsSpace(commandLine[start])) ++start;
  const std::wstring_view command = commandLine.substr(start);
  const std::vector<std::wstring> bareDirectories = BareNameDirectories();
  if (!command.empty() && command.front() == L'"') {
    const size_t close = command.find(L'"', 1);
    return LocateProgram(command.substr(1, close == std::wstring_view::npos ? std::wstring_view::npos : close - 1),
                         bareDirectories);
  }
  // Each run of words up to a space or tab, shortest first, then the whole line.
  for (size_t end = 0; end <= command.size(); ++end) {
    if (end < command.size() && !IsSpace(command[end])) continue;
    if (end == 0 || IsSpace(command[end - 1])) continue;
    if (std::optional<std::wstring> program = LocateProgram(command.substr(0, end), bareDirectories)) return program;
  }
  return std::nullopt;
}

}  // namespace velmor
