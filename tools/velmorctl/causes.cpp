#include "causes.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "agentlibs/agent_config.h"
#include "agentlibs/call_log.h"
#include "agentlibs/handles.h"
#include "agentlibs/text_encoding.h"
#include "agentlibs/wide.h"

namespace velmorctl {
namespace {

struct Watch {
  std::wstring path;
  LARGE_INTEGER offset{};
  bool own = false;  // the tool's temporary file, removed at exit
  ~Watch() {
    if (own) DeleteFileW(path.c_str());
  }
};

Watch& TheWatch() {
  static Watch watch;
  return watch;
}

std::optional<std::wstring> Variable(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return std::wstring(buffer, n);
}

LARGE_INTEGER SizeOf(const std::wstring& path) {
  LARGE_INTEGER size{};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    size.HighPart = static_cast<LONG>(data.nFileSizeHigh);
    size.LowPart = data.nFileSizeLow;
  }
  return size;
}

}  // namespace

void WatchLibraryErrors() {
  Watch& watch = TheWatch();
  std::optional<std::wstring> path = Variable(velmor::kCallLogVariable);
  if (!path) {
    path = velmor::ReadAgentText(L"Agent", L"CallLog");
    if (!path || path->empty()) {
      wchar_t temp[MAX_PATH];
      const DWORD n = GetTempPathW(MAX_PATH, temp);
      if (n == 0 || n >= MAX_PATH) return;
      path = std::wstring(temp) + L"velmorctl-" + std::to_wstring(GetCurrentProcessId()) + L".log";
      watch.own = true;
    }
    // From the first call on, not only from the first one that reads agent.ini.
    SetEnvironmentVariableW(velmor::kCallLogVariable, path->c_str());
  }
  watch.path = *path;
  watch.offset = SizeOf(watch.path);
}

std::wstring TakeLibraryErrors() {
  Watch& watch = TheWatch();
  if (watch.path.empty()) return {};
  velmor::UniqueFileHandle file(CreateFileW(watch.path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file || !SetFilePointerEx(file.get(), watch.offset, nullptr, FILE_BEGIN)) return {};
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  const size_t complete = bytes.rfind("\r\n");
  if (complete == std::string::npos) return {};
  bytes.resize(complete + 2);
  watch.offset.QuadPart += static_cast<LONGLONG>(bytes.size());

  const std::string mine = " pid " + std::to_string(GetCurrentProcessId()) + " tid ";
  std::vector<std::string> texts;
  size_t at = 0;
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = bytes.substr(at, end - at);
    const size_t who = line.find(mine);
    const size_t error = line.find(" ERROR ");
    if (who == std::string::npos || error == std::string::npos || error < who) continue;
    std::string text = line.substr(error + 7);
    bool seen = false;
    for (const std::string& t : texts) seen = seen || t == text;
    if (!seen) texts.push_back(std::move(text));
  }
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : "; ") + text;
  return velmor::ToWString(velmor::Utf8ToUtf16(joined));
}

}  // namespace velmorctl
