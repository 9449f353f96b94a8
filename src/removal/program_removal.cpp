#include "removal/program_removal.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentlibs/config/signal_files.h"
#include "agentlibs/framework/trace_file.h"
#include "removal/exit_codes.h"
#include "removal/registry_key.h"
#include "removal/uninstall_log.h"
#include "removal/uninstaller_run.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kQuietCommandValue[] = L"QuietUninstallString";
constexpr wchar_t kCommandValue[] = L"UninstallString";
constexpr DWORD kCommandBufferBytes = kCommandBufferChars * sizeof(wchar_t);
constexpr DWORD kCheckIntervalMs = 1000;
constexpr int kDecimal = 10;

// Keywords in the order they are tried; each is matched, without regard to
// case, at the start of an argument together with its "=".
constexpr std::wstring_view kKeyExistsKeyword = L"KEYEXISTS=";
constexpr std::wstring_view kTimeoutKeyword = L"TIMEOUT=";
constexpr std::wstring_view kParametersKeyword = L"PARAMETERS=";
constexpr std::wstring_view kOutputKeyword = L"OUTPUT=";
constexpr std::wstring_view kExistenceTestOn = L"1";
// The keywords of the extended removal: where the key is, how long and for what
// to wait, and what to do with a reboot code. Tried after the four above.
constexpr std::wstring_view kRegistryViewKeyword = L"REGVIEW=";
constexpr std::wstring_view kHiveKeyword = L"HIVE=";
constexpr std::wstring_view kWaitLimitKeyword = L"WAITLIMIT=";
constexpr std::wstring_view kKillOnLimitKeyword = L"KILLONLIMIT=";
constexpr std::wstring_view kWaitTreeKeyword = L"WAITTREE=";
constexpr std::wstring_view kRebootSignalKeyword = L"REBOOTSIGNAL=";
constexpr std::wstring_view kSwitchOn = L"1";

// A limit in whole seconds that still fits a wait in milliseconds below INFINITE.
constexpr unsigned long kMaxWaitLimitSeconds = (INFINITE - 1) / 1000;

enum class RegistryView { Unnamed, Bits64, Bits32, Auto };

struct RemovalOptions {
  bool existenceTestOnly = false;
  long timeoutSeconds = 0;
  std::wstring parameters;
  UninstallLog log;
  // Values as given (the last of each counts); checked once all are read.
  std::optional<std::wstring> registryView;
  std::optional<std::wstring> hive;
  std::optional<std::wstring> waitLimit;
  bool killOnLimit = false;
  bool waitTree = false;
  bool rebootSignal = false;
  // Any of the extended keywords was given: the log then also explains
  // well-known exit codes. Without them it is exactly the log callers know.
  bool extended = false;
};

// The extended options once their values are checked.
struct CheckedOptions {
  RegistryView view = RegistryView::Unnamed;
  HKEY hive = HKEY_LOCAL_MACHINE;
  const wchar_t* hiveName = nullptr;  // set when HIVE was given: named in the log
  UninstallerRunOptions run;
};

// The value after keyword when argument starts with it, else null.
const wchar_t* ValueAfter(const wchar_t* argument, std::wstring_view keyword) {
  if (_wcsnicmp(argument, keyword.data(), keyword.size()) != 0) return nullptr;
  return argument + keyword.size();
}

// Reads the arguments in order; the last of a keyword counts. The log is opened
// as its argument is met, so a later OUTPUT closes the earlier file.
void ReadOptions(int argumentCount, const wchar_t* const* arguments, RemovalOptions& options) {
  for (int i = 0; i < argumentCount; ++i) {
    const wchar_t* argument = arguments[i];
    if (!argument) continue;
    if (const wchar_t* value = ValueAfter(argument, kKeyExistsKeyword)) {
      options.existenceTestOnly = value == kExistenceTestOn;
    } else if (const wchar_t* value = ValueAfter(argument, kTimeoutKeyword)) {
      options.timeoutSeconds = std::wcstol(value, nullptr, kDecimal);
    } else if (const wchar_t* value = ValueAfter(argument, kParametersKeyword)) {
      options.parameters = value;
    } else if (const wchar_t* value = ValueAfter(argument, kOutputKeyword)) {
      options.log.open(value);
    } else if (const wchar_t* value = ValueAfter(argument, kRegistryViewKeyword)) {
      options.registryView = value;
      options.extended = true;
    } else if (const wchar_t* value = ValueAfter(argument, kHiveKeyword)) {
      options.hive = value;
      options.extended = true;
    } else if (const wchar_t* value = ValueAfter(argument, kWaitLimitKeyword)) {
      options.waitLimit = value;
      options.extended = true;
    } else if (const wchar_t* value = ValueAfter(argument, kKillOnLimitKeyword)) {
      options.killOnLimit = value == kSwitchOn;
      options.extended = true;
    } else if (const wchar_t* value = ValueAfter(argument, kWaitTreeKeyword)) {
      options.waitTree = value == kSwitchOn;
      options.extended = true;
    } else if (const wchar_t* value = ValueAfter(argument, kRebootSignalKeyword)) {
      options.rebootSignal = value == kSwitchOn;
      options.extended = true;
    }
  }
}

bool SameText(const std::wstring& value, const wchar_t* text) { return _wcsicmp(value.c_str(), text) == 0; }

// Whole decimal seconds, 1 to kMaxWaitLimitSeconds; anything else is refused
// rather than read as 0 or as a different limit.
std::optional<unsigned long> ParseWaitLimit(const std::wstring& text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  unsigned long seconds = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    seconds = seconds * kDecimal + static_cast<unsigned long>(c - L'0');
  }
  if (seconds == 0 || seconds > kMaxWaitLimitSeconds) return std::nullopt;
  return seconds;
}

// Checks the extended values. A value that names no view, hive or limit is
// refused before anything is opened: guessing could remove the program of
// another view or user, or wait far longer or shorter than meant.
std::optional<CheckedOptions> CheckOptions(const RemovalOptions& options) {
  CheckedOptions checked;
  const auto refuse = [&](std::wstring_view keyword, const std::wstring& value) {
    options.log.write(L"Invalid value for " + std::wstring(keyword.substr(0, keyword.size() - 1)) + L": " + value + L".");
    return std::nullopt;
  };
  if (const auto& view = options.registryView) {
    if (SameText(*view, L"64")) checked.view = RegistryView::Bits64;
    else if (SameText(*view, L"32")) checked.view = RegistryView::Bits32;
    else if (SameText(*view, L"AUTO")) checked.view = RegistryView::Auto;
    else return refuse(kRegistryViewKeyword, *view);
  }
  if (const auto& hive = options.hive) {
    if (SameText(*hive, L"HKLM") || SameText(*hive, L"HKEY_LOCAL_MACHINE")) {
      checked.hive = HKEY_LOCAL_MACHINE;
      checked.hiveName = L"HKEY_LOCAL_MACHINE";
    } else if (SameText(*hive, L"HKCU") || SameText(*hive, L"HKEY_CURRENT_USER")) {
      checked.hive = HKEY_CURRENT_USER;
      checked.hiveName = L"HKEY_CURRENT_USER";
    } else {
      return refuse(kHiveKeyword, *hive);
    }
  }
  if (const auto& limit = options.waitLimit) {
    checked.run.waitLimitSeconds = ParseWaitLimit(*limit);
    if (!checked.run.waitLimitSeconds) return refuse(kWaitLimitKeyword, *limit);
  }
  checked.run.killOnLimit = options.killOnLimit;
  checked.run.wholeTree = options.waitTree;
  return checked;
}

// The views to try, in order, with the access each is opened with. Without
// REGVIEW the key is opened with KEY_READ alone: the caller's own view.
struct ViewAttempt {
  REGSAM access;
  const wchar_t* logSuffix;
};
std::vector<ViewAttempt> ViewsToTry(RegistryView view) {
  constexpr ViewAttempt k64{KEY_READ | KEY_WOW64_64KEY, L" (64-bit view)"};
  constexpr ViewAttempt k32{KEY_READ | KEY_WOW64_32KEY, L" (32-bit view)"};
  switch (view) {
    case RegistryView::Bits64: return {k64};
    case RegistryView::Bits32: return {k32};
    case RegistryView::Auto: return {k64, k32};
    case RegistryView::Unnamed: break;
  }
  return {{KEY_READ, L""}};
}

// Without REGVIEW a caller opens its own view: the 64-bit one only for a 64-bit build.
constexpr bool kOwnViewIs64 = sizeof(void*) == 8;

const wchar_t* ViewsTried(RegistryView view) {
  switch (view) {
    case RegistryView::Bits64: return L"64-bit view";
    case RegistryView::Bits32: return L"32-bit view";
    case RegistryView::Auto: return L"64-bit and 32-bit views";
    case RegistryView::Unnamed: break;
  }
  return kOwnViewIs64 ? L"64-bit view" : L"32-bit view";
}

// A key that opens, or exists but refuses this caller.
bool KeyExists(HKEY hive, const std::wstring& path, REGSAM view) {
  RegistryKey probe(hive, path);
  const LONG status = probe.open(KEY_QUERY_VALUE | view);
  return status == ERROR_SUCCESS || status == ERROR_ACCESS_DENIED;
}

// Where else the key is registered, as "<where>: add <keywords>". A 32-bit
// caller sees the 32-bit view unless it names another, and per-user programs
// register under HKEY_CURRENT_USER: a program listed there is no missing program.
std::optional<std::wstring> FindKeyElsewhere(const CheckedOptions& checked, const std::wstring& path) {
  struct Place {
    HKEY hive;
    const wchar_t* hiveKeyword;  // null: the caller's hive
    REGSAM view;
    const wchar_t* viewName;     // null: the caller's view
  };
  const bool machine = checked.hive == HKEY_LOCAL_MACHINE;
  const HKEY otherHive = machine ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const wchar_t* otherHiveKeyword = machine ? L"HKCU" : L"HKLM";
  const bool named64 =
      checked.view == RegistryView::Bits64 || (checked.view == RegistryView::Unnamed && kOwnViewIs64);
  const REGSAM callerView = checked.view == RegistryView::Bits64   ? KEY_WOW64_64KEY
                            : checked.view == RegistryView::Bits32 ? KEY_WOW64_32KEY
                                                                   : 0;
  std::vector<Place> places;
  if (checked.view != RegistryView::Auto) {
    places.push_back({checked.hive, nullptr, named64 ? REGSAM(KEY_WOW64_32KEY) : REGSAM(KEY_WOW64_64KEY),
                      named64 ? L"32" : L"64"});
    places.push_back({otherHive, otherHiveKeyword, callerView, nullptr});
    places.push_back({otherHive, otherHiveKeyword, named64 ? REGSAM(KEY_WOW64_32KEY) : REGSAM(KEY_WOW64_64KEY),
                      named64 ? L"32" : L"64"});
  } else {
    places.push_back({otherHive, otherHiveKeyword, KEY_WOW64_64KEY, nullptr});
    places.push_back({otherHive, otherHiveKeyword, KEY_WOW64_32KEY, nullptr});
  }
  for (const Place& place : places) {
    if (!KeyExists(place.hive, path, place.view)) continue;
    std::wstring where, keywords;
    if (place.hiveKeyword) {
      where = place.hive == HKEY_CURRENT_USER ? L"HKEY_CURRENT_USER" : L"HKEY_LOCAL_MACHINE";
      keywords = std::wstring(L"HIVE=") + place.hiveKeyword;
    }
    if (place.viewName) {
      where += (where.empty() ? L"view " : L", view ") + std::wstring(place.viewName);
      keywords += (keywords.empty() ? L"REGVIEW=" : L" REGVIEW=") + std::wstring(place.viewName);
    }
    return where + L": add " + keywords;
  }
  return std::nullopt;
}

// The cause of a key that cannot be opened, for the trace file and the call log.
void ReportKeyNotOpened(const CheckedOptions& checked, const std::wstring& path, LONG error) {
  std::wstring text = std::wstring(L"uninstall key ") +
                      (checked.hive == HKEY_CURRENT_USER ? L"HKEY_CURRENT_USER\\" : L"HKEY_LOCAL_MACHINE\\") + path +
                      L" cannot be opened in the " + ViewsTried(checked.view) + L": " + DescribeWindowsError(error);
  if (error == ERROR_FILE_NOT_FOUND) {
    const std::optional<std::wstring> elsewhere = FindKeyElsewhere(checked, path);
    text += elsewhere ? L"; found under " + *elsewhere : std::wstring(L"; not in the other registry view or hive either");
  }
  ReportError(text);
}

// Tells the agent that the machine must be rebooted after the job, the way a
// job asks for it with its reboot signal.
void RaiseRebootSignal(const UninstallLog& log) {
  const int status = WriteJobSignals(VELMOR_SIGNAL_REBOOT);
  if (status == VELMOR_OK) {
    log.write(L"Reboot signal raised.");
  } else {
    log.write(L"The reboot signal cannot be raised (status " + std::to_wstring(status) + L").");
  }
}

// The quiet command if the key has one, else the ordinary one.
bool ReadCommand(const RegistryKey& key, wchar_t* command) {
  return key.readString(kQuietCommandValue, command, kCommandBufferBytes) == ERROR_SUCCESS ||
         key.readString(kCommandValue, command, kCommandBufferBytes) == ERROR_SUCCESS;
}

bool CommandStillRegistered(const RegistryKey& key) {
  wchar_t scratch[kCommandBufferChars] = {};
  return ReadCommand(key, scratch);
}

}  // namespace

int RemoveWin32Program(const wchar_t* keyName, int argumentCount, const wchar_t* const* arguments) {
  RemovalOptions options;
  ReadOptions(argumentCount, arguments, options);
  const UninstallLog& log = options.log;
  const std::optional<CheckedOptions> checked = CheckOptions(options);
  if (!checked) return VELMOR_E_CANNOT_DO;

  RegistryKey key(checked->hive, std::wstring(kUninstallKeyPath) + keyName);
  // The hive is named only when the caller named it, so that the log of a
  // removal without the extended keywords stays what it always was.
  const std::wstring keyText = checked->hiveName ? checked->hiveName + (L"\\" + key.path()) : key.path();
  bool opened = false;
  LONG openError = ERROR_FILE_NOT_FOUND;
  // An empty name opens the uninstall key itself: it exists, and it holds no
  // command, so only the existence test succeeds on it.
  for (const ViewAttempt& attempt : ViewsToTry(checked->view)) {
    log.write(L"Opening key: " + keyText + attempt.logSuffix + L".");
    openError = key.open(attempt.access);
    if (openError == ERROR_SUCCESS) {
      opened = true;
      break;
    }
  }
  if (!opened) {
    log.write(L"The key was not found.");
    if (*keyName != L'\0') ReportKeyNotOpened(*checked, key.path(), openError);
    return VELMOR_E_NO_UNINSTALL_COMMAND;
  }
  if (options.existenceTestOnly) {
    log.write(L"The key exists.");
    return VELMOR_OK;
  }

  wchar_t command[kCommandBufferChars] = {};
  if (!ReadCommand(key, command)) {
    log.write(L"\"QuietUninstallString\" and \"UninstallString\" not found in " + keyText + L".");
    return VELMOR_E_NO_UNINSTALL_COMMAND;
  }
  if (!options.parameters.empty()) {
    const size_t length = std::wcslen(command);
    // Command, space, parameters and terminator must all fit: a cut command
    // line could run the uninstaller with the wrong options.
    if (length + 1 + options.parameters.size() + 1 > kCommandBufferChars) {
      log.write(L"Execution failed. The command with its parameters exceeds " +
                std::to_wstring(kCommandBufferChars - 1) + L" characters.");
      return VELMOR_E_CANNOT_START_UNINSTALL;
    }
    command[length] = L' ';
    options.parameters.copy(command + length + 1, options.parameters.size());
    command[length + 1 + options.parameters.size()] = L'\0';
  }

  log.write(std::wstring(L"Executing: ") + command + L".");
  const UninstallerResult run = RunUninstaller(command, checked->run, log);
  switch (run.end) {
    case UninstallerEnd::CannotStart: return VELMOR_E_CANNOT_START_UNINSTALL;
    case UninstallerEnd::LimitSpent: return VELMOR_E_UNINSTALL_WAIT_LIMIT;
    case UninstallerEnd::Ended: break;
  }
  if (run.exitCode) {
    if (options.extended) {
      if (const wchar_t* meaning = ExitCodeMeaning(*run.exitCode)) {
        log.write(L"Exit code " + std::to_wstring(*run.exitCode) + L": " + meaning + L".");
      }
    }
    // The exit code decides nothing about the result; it may ask for a reboot.
    if (options.rebootSignal && ExitCodeNeedsReboot(*run.exitCode)) {
      RaiseRebootSignal(log);
    }
  }

  long timeout = options.timeoutSeconds;
  if (timeout != 0) {
    log.write(L"Execution completed. Timeout set to " + std::to_wstring(timeout) +
              L" seconds for the registry entry to be removed");
  }
  // Uninstallers often hand the work to a copy of themselves and end at once,
  // so the entry is checked once now and then once a second for the time-out.
  for (;;) {
    if (!CommandStillRegistered(key)) {
      log.write(L"Execution successfully completed.");
      return VELMOR_OK;
    }
    if (timeout <= 0) {
      log.write(L"Execution completed, the registry entry still exists.");
      return VELMOR_E_STILL_REGISTERED;
    }
    Sleep(kCheckIntervalMs);
    --timeout;
  }
}

}  // namespace velmor
