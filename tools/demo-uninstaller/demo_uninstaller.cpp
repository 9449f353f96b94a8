// velmor-demo-uninstaller - a stand-in program that can be registered under
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<name> and whose
// uninstall command removes that registration again, so that program removal
// can be shown and tested with a real process and a real registry entry.
//
//   register <name> [--quiet] [--display=<text>]
//       Registers <name> with DisplayName and UninstallString (QuietUninstallString
//       too with --quiet) = "<this program>" uninstall "<name>".
//   uninstall <name> [--keep] [--exit=<code>] [--later=<ms>] [--record=<file>] [...]
//       Removes the registration and ends with <code> (default 0).
//       --keep leaves it; --later=<ms> hands the removal to a copy of this program
//       that removes it after <ms> milliseconds, and ends at once, the way many
//       uninstallers do; --record appends this process's command line as one
//       UTF-8 line to <file>. Other arguments are ignored (an installer's /S).
//   unregister <name>
//       Removes the registration (clean-up).
// Exit codes: the --exit code, 0 for register/unregister, 1 for a failure, 2 for usage.
#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "agentlibs/handles.h"

namespace {

using velmor::UniqueFileHandle;
using velmor::UniqueProcessInformation;
using velmor::UniqueRegistryKey;

constexpr wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kDecimal = 10;

std::wstring KeyPath(const std::wstring& name) { return kUninstallKeyPath + name; }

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

int Register(const std::wstring& name, bool quiet, const std::wstring& display) {
  UniqueRegistryKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                      nullptr) != ERROR_SUCCESS) {
    return kFailure;
  }
  const std::wstring command = L"\"" + ThisProgram() + L"\" uninstall \"" + name + L"\"";
  bool ok = SetString(key.get(), L"DisplayName", display.empty() ? name : display) &&
            SetString(key.get(), L"UninstallString", command);
  if (quiet) ok = ok && SetString(key.get(), L"QuietUninstallString", command);
  return ok ? 0 : kFailure;
}

int Unregister(const std::wstring& name) {
  const LONG status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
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

// Starts "<this program> unregister-after <ms> <name>" without waiting for it.
bool HandOver(const std::wstring& name, const std::wstring& delayMs) {
  std::wstring command = L"\"" + ThisProgram() + L"\" unregister-after " + delayMs + L" \"" + name + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  UniqueProcessInformation process;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process.put())) {
    return false;
  }
  process.adopt();
  return true;
}

bool OptionValue(const wchar_t* argument, std::wstring_view option, std::wstring& value) {
  if (std::wcsncmp(argument, option.data(), option.size()) != 0) return false;
  value = argument + option.size();
  return true;
}

int Uninstall(const std::wstring& name, int argc, wchar_t** argv) {
  bool keep = false;
  int exitCode = 0;
  std::wstring later, record, value;
  for (int i = 0; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--keep") == 0) keep = true;
    else if (OptionValue(argv[i], L"--exit=", value)) exitCode = static_cast<int>(std::wcstol(value.c_str(), nullptr, kDecimal));
    else if (OptionValue(argv[i], L"--later=", value)) later = value;
    else if (OptionValue(argv[i], L"--record=", value)) record = value;
  }
  if (!record.empty()) Record(record);
  if (!keep) {
    if (!later.empty()) {
      if (!HandOver(name, later)) return kFailure;
    } else if (Unregister(name) != 0) {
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
  if (verb == L"register") {
    bool quiet = false;
    std::wstring display, value;
    for (int i = 3; i < argc; ++i) {
      if (std::wcscmp(argv[i], L"--quiet") == 0) quiet = true;
      else if (OptionValue(argv[i], L"--display=", value)) display = value;
    }
    return Register(argv[2], quiet, display);
  }
  if (verb == L"uninstall") return Uninstall(argv[2], argc - 3, argv + 3);
  if (verb == L"unregister") return Unregister(argv[2]);
  if (verb == L"unregister-after" && argc >= 4) {
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, kDecimal)));
    return Unregister(argv[3]);
  }
  std::fputws(L"velmor-demo-uninstaller: unknown verb\n", stderr);
  return kUsage;
}
