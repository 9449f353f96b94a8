#include "settings/agent_tool.h"

#include <windows.h>

#include <vector>

#include "agentlibs/files.h"
#include "agentlibs/framework.h"

namespace velmor {
namespace {

std::wstring DirectoryOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring CallingProgramDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return DirectoryOf(path);
    }
    path.resize(path.size() * 2);  // cut short: the call gives no size, so grow
  }
}

std::wstring SearchPath() {
  std::wstring value;
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  while (size > 0) {
    value.assign(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"PATH", value.data(), size);
    if (got < size) {
      value.resize(got);
      return value;
    }
    size = got;  // it grew between the calls
  }
  return {};
}

// PATH entries in order, surrounding quotes removed.
std::vector<std::wstring> SearchPathDirectories() {
  std::vector<std::wstring> directories;
  const std::wstring path = SearchPath();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(start, end - start);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    directories.push_back(std::move(entry));
    start = end + 1;
  }
  return directories;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::wstring> FindAgentTool(std::wstring_view fileName) {
  std::vector<std::wstring> directories{ComponentDirectory(), CallingProgramDirectory()};
  for (std::wstring& entry : SearchPathDirectories()) directories.push_back(std::move(entry));
  for (const std::wstring& directory : directories) {
    if (!IsFullPath(directory)) continue;
    std::wstring candidate = directory;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += fileName;
    if (IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmor
