#include "agentlibs/call_log.h"

#include <windows.h>

#include <atomic>

#include "agentlibs/append_lock.h"
#include "agentlibs/handles.h"
#include "agentlibs/text_encoding.h"
#include "agentlibs/trace_file.h"
#include "agentlibs/wide.h"
#include "common/mainapi/call_log_text.h"
#include "velmor_version.h"

namespace velmor {
namespace {

// [Agent] CallLog as last read, and the log this process has named itself in.
// Both guarded by gLock; gConfigured lets a call with the log off skip the lock.
SRWLOCK gLock = SRWLOCK_INIT;
std::atomic<bool> gConfigured{false};
std::wstring& ConfiguredPath() {
  static std::wstring path;
  return path;
}
std::wstring& HeaderWrittenTo() {
  static std::wstring path;
  return path;
}

class ExclusiveLock {
public:
  ExclusiveLock() { AcquireSRWLockExclusive(&gLock); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&gLock); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
};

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

// "<stamp> pid <p> tid <t> " as UTF-8.
std::string LinePrefix() {
  std::wstring stamped = StampedLine(L"pid " + std::to_wstring(GetCurrentProcessId()) + L" tid " +
                                     std::to_wstring(GetCurrentThreadId()) + L" ");
  stamped.resize(stamped.size() - 2);  // the line break comes after the text
  return Utf16ToUtf8(AsU16(stamped));
}

bool AppendBytes(const std::wstring& path, const std::string& bytes) {
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // The end is found and written under the append lock; without the lock the
  // line is still written: a diagnosis is never dropped for want of a lock.
  const AppendLock lock(file.get());
  LARGE_INTEGER end{};
  DWORD written = 0;
  return SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END) &&
         WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

std::optional<std::wstring> CallLogPath() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(kCallLogVariable, buffer, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return std::wstring(buffer, n);
  if (n >= MAX_PATH) {
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(kCallLogVariable, value.data(), n);
    if (got == 0 || got >= n) return std::nullopt;
    value.resize(got);
    return value;
  }
  return ConfiguredCallLogPath();
}

std::optional<std::wstring> ConfiguredCallLogPath() {
  if (!gConfigured.load(std::memory_order_acquire)) return std::nullopt;
  const ExclusiveLock lock;
  if (ConfiguredPath().empty()) return std::nullopt;
  return ConfiguredPath();
}

void NoteConfiguredCallLog(const std::optional<std::wstring>& path) {
  const bool configured = path && !path->empty();
  // The usual case, no CallLog now and none before, takes no lock.
  if (!configured && !gConfigured.load(std::memory_order_acquire)) return;
  try {
    const ExclusiveLock lock;
    ConfiguredPath() = configured ? *path : std::wstring();
    gConfigured.store(configured, std::memory_order_release);
  } catch (...) {
  }
}

void AppendCallLogLine(const std::wstring& path, std::string_view text) {
  const DWORD lastError = GetLastError();
  try {
    const std::string prefix = LinePrefix();
    std::string bytes;
    bool header = false;
    {
      const ExclusiveLock lock;
      header = HeaderWrittenTo() != path;
      if (header) HeaderWrittenTo() = path;
    }
    if (header) {
      const std::wstring about = std::wstring(L"velmor ") + VELMOR_VERSION_WTEXT + L" " +
                                 ThisModulePath() + L" in " + ModulePath(nullptr);
      bytes = prefix + Utf16ToUtf8(AsU16(about)) + "\r\n";
    }
    bytes += prefix;
    for (char c : text) bytes += (c == '\r' || c == '\n') ? ' ' : c;
    bytes += "\r\n";
    // The header and the first line go in one write: no other line between them.
    if (!AppendBytes(path, bytes) && header) {
      const ExclusiveLock lock;
      HeaderWrittenTo().clear();  // not written after all: the next line names the module
    }
  } catch (...) {
  }
  SetLastError(lastError);
}

void CallLogError(std::wstring_view text) {
  try {
    const std::optional<std::wstring> path = CallLogPath();
    // Error texts quote what callers passed (a target, a path): masked like arguments.
    if (path) AppendCallLogLine(*path, "ERROR " + Utf16ToUtf8(MaskSecrets(AsU16(text))));
  } catch (...) {
  }
}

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
