// velmor-demo-uninstaller - a stand-in program that can be registered under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<name> and whose
// uninstall command removes that registration again, so that program removal
// can be shown and tested with a real process and a real registry entry.
//
//   register <name> [--quiet] [--display=<text>] [--version=<text>] [--publisher=<text>]
//       Registers <name> with DisplayName and UninstallString (QuietUninstallString
//       too with --quiet) = "<this program>" uninstall "<name>" (with the
//       --view and --hive options given), and DisplayVersion and Publisher.
//   uninstall <name> [--keep] [--exit=<code>] [--later=<ms>] [--sleep=<ms>]
//             [--respawn=<ms>] [--copy-dir=<dir>] [--record=<file>] [...]
//       Removes the registration and ends with <code> (default 0).
//       --keep leaves it; --later=<ms> hands the removal to another process of
//       this program that removes it after <ms> milliseconds, and ends at once;
//       --sleep=<ms> waits that long before it does anything else;
//       --respawn=<ms> copies this program into <dir> (default %TEMP%), starts
//       the copy with the same options and --sleep=<ms>, and ends at once with
//       0, the way many uninstallers hand their work to a temporary copy (the
//       copy removes the registration and ends with <code>);
//       --record appends this process's command line as one UTF-8 line to
//       <file>. Other arguments are ignored (an installer's /S).
//   unregister <name>
//       Removes the registration (clean-up).
// Every verb takes --view=64|32 (the registry view; default this program's own)
// and --hive=hkcu (the current user's uninstall key instead of the machine's).
// Exit codes: the --exit code, 0 for register/unregister, 1 for a failure, 2 for usage.
#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "agentlibs/os/handles.h"

namespace {

using velmor::UniqueFileHandle;
using velmor::UniqueProcessInformation;
using velmor::UniqueRegistryKey;

constexpr wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kDecimal = 10;

std::wstring KeyPath(const std::wstring& name) { return kUninstallKeyPath + name; }

// Where the registration lies: hive and view, from --hive and --view.
struct Location {
  HKEY hive = HKEY_LOCAL_MACHINE;
  REGSAM view = 0;
  std::wstring options;  // the same options again, for the uninstall command
};

std::wstring ThisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

struct Registration {
  bool quiet = false;
  std::wstring display, version, publisher;
};

int Register(const std::wstring& name, const Registration& registration, const Location& at) {
  UniqueRegistryKey key;
  if (RegCreateKeyExW(at.hive, KeyPath(name).c_str(), 0, nullptr, 0, KEY_WRITE | at.view, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS) {
    return kFailure;
  }
  const std::wstring command = L"\"" + ThisProgram() + L"\" uninstall \"" + name + L"\"" + at.options;
  bool ok = SetString(key.get(), L"DisplayName", registration.display.empty() ? name : registration.display) &&
            SetString(key.get(), L"UninstallString", command);
  if (ok && !registration.version.empty()) ok = SetString(key.get(), L"DisplayVersion", registration.version);
  if (ok && !registration.publisher.empty()) ok = SetString(key.get(), L"Publisher", registration.publisher);
  if (registration.quiet) ok = ok && SetString(key.get(), L"QuietUninstallString", command);
  return ok ? 0 : kFailure;
}

int Unregister(const std::wstring& name, const Location& at) {
  const LONG status = RegDeleteKeyExW(at.hive, KeyPath(name).c_str(), at.view, 0);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? 0 : kFailure;
}

void Record(const std::wstring& file) {
  const std::wstring line = std::wstring(GetCommandLineW()) + L"\n";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(bytes > 0 ? bytes : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), bytes, nullptr, nullptr);
  UniqueFileHandle out(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (out) WriteFile(out.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// Starts command without waiting for it.
bool Start(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  UniqueProcessInformation process;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process.put())) {
    return false;
  }
  process.adopt();
  return true;
}

// Starts "<this program> unregister-after <ms> <name>" without waiting for it.
bool HandOver(const std::wstring& name, const std::wstring& delayMs, const Location& at) {
  return Start(L"\"" + ThisProgram() + L"\" unregister-after " + delayMs + L" \"" + name + L"\"" + at.options);
}

// Copies this program into directory and starts the copy as "uninstall <name>"
// with options, without waiting for it.
bool Respawn(const std::wstring& name, const std::wstring& directory, const std::wstring& options) {
  std::wstring target = directory;
  if (target.empty()) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return false;
    target.assign(temp, n);
  }
  if (target.back() != L'\\') target += L'\\';
  target += L"velmor-demo-uninstaller-copy-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  if (!CopyFileW(ThisProgram().c_str(), target.c_str(), FALSE)) return false;
  return Start(L"\"" + target + L"\" uninstall \"" + name + L"\"" + options);
}

// Quotes an argument for a command line when it holds a space.
std::wstring Quoted(const std::wstring& argument) {
  return argument.find(L' ') == std::wstring::npos ? argument : L"\"" + argument + L"\"";
}

bool OptionValue(const wchar_t* argument, std::wstring_view option, std::wstring& value) {
  if (std::wcsncmp(argument, option.data(), option.size()) != 0) return false;
  value = argument + option.size();
  return true;
}

// --view and --hive among argv; other arguments are left to the verb.
Location ReadLocation(int argc, wchar_t** argv) {
  Location at;
  std::wstring value;
  for (int i = 0; i < argc; ++i) {
    if (OptionValue(argv[i], L"--view=", value)) {
      at.view = value == L"64" ? KEY_WOW64_64KEY : value == L"32" ? KEY_WOW64_32KEY : 0;
      at.options += L" --view=" + value;
    } else if (OptionValue(argv[i], L"--hive=", value)) {
      at.hive = _wcsicmp(value.c_str(), L"hkcu") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
      at.options += L" --hive=" + value;
    }
  }
  return at;
}

int Uninstall(const std::wstring& name, int argc, wchar_t** argv, const Location& at) {
  bool keep = false;
  int exitCode = 0;
  DWORD sleepMs = 0;
  std::wstring later, respawn, copyDirectory, record, value, copyOptions;
  for (int i = 0; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--keep") == 0) keep = true;
    else if (OptionValue(argv[i], L"--exit=", value)) exitCode = static_cast<int>(std::wcstol(value.c_str(), nullptr, kDecimal));
    else if (OptionValue(argv[i], L"--later=", value)) later = value;
    else if (OptionValue(argv[i], L"--sleep=", value)) sleepMs = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, kDecimal));
    else if (OptionValue(argv[i], L"--record=", value)) record = value;
    if (OptionValue(argv[i], L"--respawn=", value)) respawn = value;
    else if (OptionValue(argv[i], L"--copy-dir=", value)) copyDirectory = value;
    else if (!OptionValue(argv[i], L"--sleep=", value)) copyOptions += L" " + Quoted(argv[i]);
  }
  if (!record.empty()) Record(record);
  if (!respawn.empty()) return Respawn(name, copyDirectory, copyOptions + L" --sleep=" + respawn) ? 0 : kFailure;
  Sleep(sleepMs);
  if (!keep) {
    if (!later.empty()) {
      if (!HandOver(name, later, at)) return kFailure;
    } else if (Unregister(name, at) != 0) {
      return kFailure;
    }
  }
  return exitCode;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputws(L"usage: velmor-demo-uninstaller register|uninstall|unregister <name> [options]\n", stderr);
    return kUsage;
  }
  const std::wstring verb = argv[1];
  const Location at = ReadLocation(argc - 3, argv + 3);
  if (verb == L"register") {
    Registration registration;
    std::wstring value;
    for (int i = 3; i < argc; ++i) {
      if (std::wcscmp(argv[i], L"--quiet") == 0) registration.quiet = true;
      else if (OptionValue(argv[i], L"--display=", value)) registration.display = value;
      else if (OptionValue(argv[i], L"--version=", value)) registration.version = value;
      else if (OptionValue(argv[i], L"--publisher=", value)) registration.publisher = value;
    }
    return Register(argv[2], registration, at);
  }
  if (verb == L"uninstall") return Uninstall(argv[2], argc - 3, argv + 3, at);
  if (verb == L"unregister") return Unregister(argv[2], at);
  if (verb == L"unregister-after" && argc >= 4) {
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, kDecimal)));
    return Unregister(argv[3], ReadLocation(argc - 4, argv + 4));
  }
  std::fputws(L"velmor-demo-uninstaller: unknown verb\n", stderr);
  return kUsage;
}
