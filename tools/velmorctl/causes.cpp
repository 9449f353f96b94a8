/*
 * Finds the call log that the library writes for this process and notes where it ended before the
 * command's first export call, then reads back only what was added since. WatchLibraryErrors picks
 * the log path: the environment variable first, then the agent configuration, otherwise a
 * temporary file of the tool's own. It then puts that path into this process's environment so the
 * library writes there. TakeLibraryErrors reopens the log and follows it across a rotation to
 * "<name>.1" by comparing file identities. It collects this process's error texts once each. Both
 * functions share one static Watch whose offset and file identity carry over between calls, so
 * WatchLibraryErrors has to run first; until it does, TakeLibraryErrors returns empty.
 */
#include "causes.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/framework/call_log.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/text/wide.h"
#include "cli.h"
#include "agentlibs/text/call_log_text.h"
#include "library.h"

namespace velmorctl {
namespace {

// The volume serial number and the two halves of the file index. Two handles with equal values are
// the same file, whatever name it is reached by now.
struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct Watch {
  std::wstring path;
  // Byte position just past the last complete line already read. It starts at the log's size when
  // watching begins, so lines written before the command are never reported.
  LARGE_INTEGER offset{};
  std::optional<FileIdentity> file;  // the log read from; another one under the name: rotated
  bool own = false;                  // the tool's temporary file, removed at exit
  // Runs when the function-local static is destroyed at process exit; only a file the tool made
  // itself is deleted.
  ~Watch() {
    if (own) DeleteFileW(path.c_str());
  }
};

// One instance per process, shared by WatchLibraryErrors and TakeLibraryErrors.
Watch& TheWatch() {
  static Watch watch;
  return watch;
}

std::optional<std::wstring> Variable(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  // Zero covers an unset or empty variable. A result of MAX_PATH or more is the size asked for
  // when the value does not fit, so a path that long counts as absent.
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return std::wstring(buffer, n);
}

velmor::UniqueFileHandle OpenForReading(const std::wstring& path) {
  // The share flags let the library keep writing to the log, and rotate or delete it, while this
  // handle is open.
  return velmor::UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::optional<FileIdentity> IdentityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The whole lines of file from offset on; offset moves past them.
std::string ReadLines(HANDLE file, LARGE_INTEGER& offset) {
  // A failed seek returns empty and leaves offset where it was.
  if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) return {};
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  // A last line without "\r\n" may still be in writing, so it stays unread. For example, "a\r\nb"
  // gives complete = 1, the bytes shrink to "a\r\n", offset grows by 3, and "b" is read on a later
  // call once its line ends. No "\r\n" at all leaves offset unchanged.
  const size_t complete = bytes.rfind("\r\n");
  if (complete == std::string::npos) return {};
  bytes.resize(complete + 2);
  offset.QuadPart += static_cast<LONGLONG>(bytes.size());
  return bytes;
}

// A temporary log of the tool's own, on for this process from the first call.
void UseOwnLog(Watch& watch) {
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  // When the temp path is unusable, watch.path stays empty, so nothing is watched and
  // TakeLibraryErrors returns empty.
  if (n == 0 || n >= MAX_PATH) return;
  // For example "velmorctl-1234.log" in the temp directory; the process id keeps concurrent runs
  // apart.
  watch.path = std::wstring(temp) + L"velmorctl-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  watch.own = true;
  SetEnvironmentVariableW(velmor::kCallLogVariable, watch.path.c_str());
}

}  // namespace

void WatchLibraryErrors(const wchar_t* command) {
  Watch& watch = TheWatch();
  std::optional<std::wstring> path = Variable(velmor::kCallLogVariable);
  // Names where the path came from, for the warning line below.
  const wchar_t* source = L"%VELMOR_LOG%";
  if (!path) {
    path = velmor::ReadAgentText(L"Agent", L"CallLog");
    source = L"[Agent] CallLog";
  }
  // An empty value counts the same as none.
  if (!path || path->empty()) {
    UseOwnLog(watch);
  } else if (const DWORD error = velmor::CallLogWriteError(*path); error != ERROR_SUCCESS) {
    Warn(command, L"the call log " + *path + L" (from " + source + L") cannot be written: " +
                      velmor::DescribeWindowsError(error) + L"; calls are not logged there (velmorctl doctor checks it)");
    UseOwnLog(watch);
  } else {
    watch.path = *path;
    // From the first call on, not only from the first one that reads agent.ini.
    SetEnvironmentVariableW(velmor::kCallLogVariable, path->c_str());
  }
  // Reached only when the temporary path could not be built.
  if (watch.path.empty()) return;
  // A log that does not exist yet leaves file unset and offset at zero, so everything later
  // written to it is read from the start.
  if (const velmor::UniqueFileHandle file = OpenForReading(watch.path)) {
    watch.file = IdentityOf(file.get());
    LARGE_INTEGER size{};
    // Starting at the current size skips earlier runs' lines and anything already written by other
    // processes.
    if (GetFileSizeEx(file.get(), &size)) watch.offset = size;
  }
}

std::wstring TakeLibraryErrors() {
  Watch& watch = TheWatch();
  if (watch.path.empty()) return {};
  const velmor::UniqueFileHandle file = OpenForReading(watch.path);
  // An unopenable log reports nothing and keeps the remembered position for the next call.
  if (!file) return {};
  std::string bytes;
  const std::optional<FileIdentity> now = IdentityOf(file.get());
  // A different identity under the same name means the log was rotated. The unread tail is taken
  // from "<name>.1" only if that file is the one read before. If it is not, for example because
  // the log rotated twice, those lines are skipped. The new file is then read from offset zero.
  if (watch.file && now && *now != *watch.file) {
    // Rotated since: the rest of the log read from is <name>.1 now.
    if (const velmor::UniqueFileHandle older = OpenForReading(watch.path + L".1")) {
      if (IdentityOf(older.get()) == watch.file) bytes = ReadLines(older.get(), watch.offset);
    }
    watch.offset.QuadPart = 0;
  }
  // When no identity was known at the start (the log was created later), no rotation check is
  // possible and reading simply starts at the offset.
  watch.file = now;
  bytes += ReadLines(file.get(), watch.offset);

  // This process's ERROR lines, or in the JSON-lines form the causes of its calls.
  const long long pid = GetCurrentProcessId();
  // For example " pid 42 tid ". The trailing " tid " keeps pid 4 from matching the lines of pid
  // 42.
  const std::string mine = " pid " + std::to_string(pid) + " tid ";
  std::vector<std::u16string> texts;
  // Keeps first-seen order and drops repeats, so a cause written by several calls is reported
  // once.
  const auto add = [&texts](std::u16string text) {
    for (const std::u16string& t : texts) {
      if (t == text) return;
    }
    texts.push_back(std::move(text));
  };
  size_t at = 0;
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string_view line(bytes.data() + at, end - at);
    // A line opening with '{' is the JSON-lines form. Only lines whose pid is this process
    // contribute their causes.
    if (!line.empty() && line.front() == '{') {
      const std::optional<velmor::CallLogJsonLine> read = velmor::ReadCallLogJsonLine(line);
      if (!read || read->pid != pid) continue;
      for (const std::u16string& cause : read->causes) add(cause);
      continue;
    }
    const size_t who = line.find(mine);
    const size_t error = line.find(" ERROR ");
    // " ERROR " must come after this process's marker. The text after its 7 characters is the
    // cause, so "... pid 42 tid 7 ERROR missing key" gives "missing key".
    if (who == std::string::npos || error == std::string::npos || error < who) continue;
    add(velmor::Utf8ToUtf16(line.substr(error + 7)));
  }
  std::u16string joined;
  // For example the texts "a" and "b" become "a; b"; no texts give an empty string.
  for (const std::u16string& text : texts) joined += (joined.empty() ? u"" : u"; ") + text;
  return velmor::ToWString(joined);
}

}  // namespace velmorctl
