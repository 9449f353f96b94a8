#include "agentlibs/framework/call_log.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cwchar>

#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/append_lock.h"
#include "agentlibs/os/environment.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/os/srw_lock.h"
#include "agentlibs/text/call_log_text.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/text/wide.h"
#include "velmor_version.h"

namespace velmor {
namespace {

// The settings of agent.ini as last read, and the log files this process has
// named itself in. Guarded by logLock; gConfigured lets a call skip the lock when
// agent.ini holds none of the settings.
constinit SrwLock logLock;
std::atomic<bool> gConfigured{false};
std::atomic<bool> gConfiguredJson{false};
std::atomic<uint32_t> gMaxKB{kDefaultCallLogMaxKB};
std::wstring& ConfiguredPath() {
  static std::wstring path;
  return path;
}

// One file, whatever name it goes by now: a rotated log keeps its number under
// its new name, and a new log under the old name has another. The volume is the
// log's own: a number is only ever compared with one of the same path.
using FileNumber = uint64_t;
// A log this process has named itself in, and its end after the process's
// last line. A log only grows: one found shorter is another file that took the
// name and the number of a deleted one (file numbers are reused).
struct NamedLog {
  std::wstring path;
  FileNumber file = 0;
  int64_t end = 0;
};
constexpr size_t kRememberedLogs = 8;
std::vector<NamedLog>& NamedLogs() {
  static std::vector<NamedLog> logs;
  return logs;
}

// The call of the JSON form running on this thread, if any.
thread_local CallLogCauses* tCauses = nullptr;

std::wstring ModulePath(HMODULE module) {
  wchar_t path[1024];
  const DWORD n = GetModuleFileNameW(module, path, 1024);
  return std::wstring(path, n < 1024 ? n : 0);
}

std::wstring ThisModulePath() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModulePath), &module);
  return ModulePath(module);
}

// An empty variable names no log.
std::optional<std::wstring> Variable(const wchar_t* name) {
  std::optional<std::wstring> value = TryGetEnvironmentVariable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::wstring_view Trimmed(std::wstring_view text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
  return text;
}

// How the two forms begin a line: "<stamp> pid <p> tid <t> " and
// {"time":"<local ISO time>","pid":<p>,"tid":<t>,
std::string TextPrefix() {
  std::wstring stamped = StampedLine(L"pid " + std::to_wstring(GetCurrentProcessId()) + L" tid " +
                                     std::to_wstring(GetCurrentThreadId()) + L" ");
  stamped.resize(stamped.size() - 2);  // the line break comes after the text
  return Utf16ToUtf8(AsU16(stamped));
}

std::string JsonPrefix() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "{\"time\":\"%04u-%02u-%02uT%02u:%02u:%02u.%03u\",", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return std::string(stamp) + "\"pid\":" + std::to_string(GetCurrentProcessId()) +
         ",\"tid\":" + std::to_string(GetCurrentThreadId()) + ",";
}

// The line that names the module, its version and the program, in either form.
std::string HeaderLine(CallLogFormat format, const std::string& prefix) {
  const std::wstring module = ThisModulePath();
  const std::wstring program = ModulePath(nullptr);
  if (format == CallLogFormat::Json) {
    return prefix + "\"library\":\"velmor\",\"version\":\"" VELMOR_VERSION_TEXT "\",\"path\":" +
           JsonString(AsU16(module)) + ",\"program\":" + JsonString(AsU16(program)) + "}\r\n";
  }
  return prefix + Utf16ToUtf8(AsU16(std::wstring(L"velmor ") + VELMOR_VERSION_WTEXT + L" " + module + L" in " +
                                    program)) +
         "\r\n";
}

// The file's number on its volume (FileInternalInformation), which the system
// answers from the open file. GetFileInformationByHandle would ask the volume
// for its serial number as well: hundreds of microseconds per line under Wine.
std::optional<FileNumber> FileNumberOf(HANDLE file) {
  IO_STATUS_BLOCK status{};
  LARGE_INTEGER number{};  // FILE_INTERNAL_INFORMATION holds this one member
  if (!NT_SUCCESS(NtQueryInformationFile(file, &status, &number, sizeof number, FileInternalInformation))) {
    return std::nullopt;
  }
  return static_cast<FileNumber>(number.QuadPart);
}

// The number of the file the name stands for now, opened without access to its
// data, so that no sharing mode of another opener refuses it.
std::optional<FileNumber> FileNumberAt(const std::wstring& path) {
  const UniqueFileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file ? FileNumberOf(file.get()) : std::nullopt;
}

// Whether the file at hand, which ends at end, is still the log the name stands
// for. Under the append lock nobody else appends to it, so the log under its
// name has exactly that size. A log rotated away (it was full) and the new log
// differ in size but for a coincidence, which would put one line into
// <name>.1 instead of the new log: harmless but for a rotation, before which
// the files themselves are compared (an open by name costs more than a whole
// append).
bool StillTheLog(const std::wstring& path, int64_t end) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == end;
}

// Whether this process has named itself (written its header) in the file that
// the log at path is now, found with end bytes.
bool NamedItselfIn(const std::wstring& path, FileNumber file, int64_t end) {
  const SrwShared hold(logLock);
  for (const NamedLog& log : NamedLogs()) {
    if (log.file == file && log.path == path) return log.end <= end;
  }
  return false;
}

// After a write: the process has named itself in the file, which now ends at
// end; or (named false) the header did not get there after all.
void RememberNamed(const std::wstring& path, FileNumber file, int64_t end, bool named) {
  const SrwExclusive hold(logLock);
  std::vector<NamedLog>& logs = NamedLogs();
  for (auto it = logs.begin(); it != logs.end(); ++it) {
    if (it->path == path) {
      logs.erase(it);
      break;
    }
  }
  if (!named) return;
  if (logs.size() >= kRememberedLogs) logs.erase(logs.begin());
  logs.push_back({path, file, end});
}

// Tries at most this often to find the file the log's name stands for; after
// that a line goes into the file at hand rather than nowhere. Each retry means
// another writer rotated the log meanwhile, so several writers filling a small
// cap can take a few turns; too few would let a line past the cap.
constexpr int kOpenAttempts = 32;

// Appends line (and, the first time this process writes to this very file, the
// header before it) to the log at path. Everything is decided under the file's
// append lock, which every writer of every process takes: which file the name
// stands for, whether it must be rotated first, and whether it still lacks this
// process's header; so the header comes before the process's first line, and a
// line never lands in a log that another writer has just rotated away.
bool AppendEntry(const std::wstring& path, CallLogFormat format, const std::string& prefix, const std::string& line) {
  for (int attempt = 1;; ++attempt) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // Without the lock the line is still written: a diagnosis is never dropped
    // for want of a lock.
    const AppendLock lock(file.get());
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) return false;
    const bool lastAttempt = attempt >= kOpenAttempts;
    // Rotated (or replaced) between the opening and the lock: take the new log.
    if (!lastAttempt && !StillTheLog(path, end.QuadPart)) continue;

    // Other threads of this process write to this file only under its lock too.
    const std::optional<FileNumber> number = FileNumberOf(file.get());
    const bool header = number && !NamedItselfIn(path, *number, end.QuadPart);
    const std::string bytes = header ? HeaderLine(format, prefix) + line : line;
    // The full log becomes <name>.1 and the line starts a new one; never another
    // file than the one at hand. When the rename cannot be done now (a reader
    // holds <name>.1, or the log without delete sharing), the line goes into
    // the log as it is and the next append tries again.
    const uint64_t cap = CallLogMaxBytes();
    if (!lastAttempt && cap > 0 && end.QuadPart > 0 && static_cast<uint64_t>(end.QuadPart) + bytes.size() > cap) {
      if (!number || FileNumberAt(path) != number) continue;
      if (MoveFileExW(path.c_str(), (path + L".1").c_str(), MOVEFILE_REPLACE_EXISTING)) continue;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    // Not written after all: the next line names the module.
    if (number) RememberNamed(path, *number, end.QuadPart + static_cast<int64_t>(written), ok || !header);
    return ok;
  }
}

void Append(const std::wstring& path, CallLogFormat format, const std::string& prefix, std::string line) {
  line += "\r\n";
  (void)AppendEntry(path, format, prefix, line);
}

}  // namespace

std::optional<std::wstring> CallLogPath() {
  if (std::optional<std::wstring> variable = Variable(kCallLogVariable)) return variable;
  return ConfiguredCallLogPath();
}

std::optional<std::wstring> ConfiguredCallLogPath() {
  if (!gConfigured.load(std::memory_order_acquire)) return std::nullopt;
  const SrwShared hold(logLock);
  if (ConfiguredPath().empty()) return std::nullopt;
  return ConfiguredPath();
}

CallLogFormat CallLogFormatNow() {
  wchar_t buffer[16];
  const DWORD n = GetEnvironmentVariableW(kCallLogFormatVariable, buffer, 16);
  if (n > 0 && n < 16) return ParseCallLogFormat(std::wstring_view(buffer, n)).value_or(CallLogFormat::Text);
  return gConfiguredJson.load(std::memory_order_acquire) ? CallLogFormat::Json : CallLogFormat::Text;
}

uint64_t CallLogMaxBytes() { return static_cast<uint64_t>(gMaxKB.load(std::memory_order_acquire)) * 1024; }

std::optional<CallLogFormat> ParseCallLogFormat(std::wstring_view text) {
  text = Trimmed(text);
  if (text.size() == 4 && _wcsnicmp(text.data(), L"json", 4) == 0) return CallLogFormat::Json;
  if (text.size() == 4 && _wcsnicmp(text.data(), L"text", 4) == 0) return CallLogFormat::Text;
  return std::nullopt;
}

std::optional<uint32_t> ParseCallLogMaxKB(std::wstring_view text) {
  text = Trimmed(text);
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

void NoteConfiguredCallLog(const ConfiguredCallLog& settings) {
  const bool path = settings.path && !settings.path->empty();
  const bool any = path || settings.format || settings.maxKB;
  // The usual case, no setting now and none before, takes no lock.
  if (!any && !gConfigured.load(std::memory_order_acquire) && !gConfiguredJson.load(std::memory_order_acquire) &&
      gMaxKB.load(std::memory_order_acquire) == kDefaultCallLogMaxKB) {
    return;
  }
  try {
    const SrwExclusive hold(logLock);
    ConfiguredPath() = path ? *settings.path : std::wstring();
    gConfigured.store(path, std::memory_order_release);
    const std::optional<CallLogFormat> format =
        settings.format ? ParseCallLogFormat(*settings.format) : std::nullopt;
    gConfiguredJson.store(format == CallLogFormat::Json, std::memory_order_release);
    const std::optional<uint32_t> maxKB = settings.maxKB ? ParseCallLogMaxKB(*settings.maxKB) : std::nullopt;
    gMaxKB.store(maxKB.value_or(kDefaultCallLogMaxKB), std::memory_order_release);
  } catch (...) {
  }
}

unsigned long CallLogWriteError(const std::wstring& path) {
  // Opened as an append opens it, but only when it is there already.
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return error;
  // Not there yet: the first append creates it. A file of another name beside
  // it, gone again when closed, shows whether it can be (one of its own name
  // could take, and lose, a line another process appends meanwhile).
  const std::wstring probe = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".probe";
  file.reset(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file ? ERROR_SUCCESS : GetLastError();
}

void AppendCallLogLine(const std::wstring& path, std::string_view text) {
  const DWORD lastError = GetLastError();
  try {
    std::string line;
    line.reserve(text.size() + 2);
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    const std::string prefix = TextPrefix();
    Append(path, CallLogFormat::Text, prefix, prefix + line);
  } catch (...) {
  }
  SetLastError(lastError);
}

void AppendCallLogObject(const std::wstring& path, std::string_view members) {
  const DWORD lastError = GetLastError();
  try {
    const std::string prefix = JsonPrefix();
    Append(path, CallLogFormat::Json, prefix, prefix + std::string(members) + "}");
  } catch (...) {
  }
  SetLastError(lastError);
}

void CallLogError(std::wstring_view text) {
  try {
    const std::optional<std::wstring> path = CallLogPath();
    if (!path) return;
    // Error texts quote what callers passed (a target, a path): masked like arguments.
    const std::u16string masked = MaskSecrets(AsU16(text));
    if (CallLogCauses* causes = tCauses) {
      causes->texts.push_back(masked);
      return;
    }
    if (CallLogFormatNow() == CallLogFormat::Json) {
      AppendCallLogObject(*path, "\"error\":" + JsonString(masked));
    } else {
      AppendCallLogLine(*path, "ERROR " + Utf16ToUtf8(masked));
    }
  } catch (...) {
  }
}

CallLogCauses::CallLogCauses() noexcept : outer_(tCauses) { tCauses = this; }
CallLogCauses::~CallLogCauses() { tCauses = outer_; }

int64_t CallLogClock() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

double CallLogMilliseconds(int64_t start, int64_t end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(end - start) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

}  // namespace velmor
