#include "removal/program_removal.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

#include "agentlibs/handles.h"
#include "removal/registry_key.h"
#include "removal/uninstall_log.h"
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

struct RemovalOptions {
  bool existenceTestOnly = false;
  long timeoutSeconds = 0;
  std::wstring parameters;
  UninstallLog log;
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
    }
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

  RegistryKey key(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKeyPath) + keyName);
  log.write(L"Opening key: " + key.path() + L".");
  // An empty name would open the uninstall list itself, which is no program.
  if (*keyName == L'\0' || key.open(KEY_READ) != ERROR_SUCCESS) {
    log.write(L"The key was not found.");
    return VELMOR_E_NO_UNINSTALL_COMMAND;
  }
  if (options.existenceTestOnly) {
    log.write(L"The key exists.");
    return VELMOR_OK;
  }

  wchar_t command[kCommandBufferChars] = {};
  if (!ReadCommand(key, command)) {
    log.write(L"\"QuietUninstallString\" and \"UninstallString\" not found in " + key.path() + L".");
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
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  UniqueProcessInformation process;
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, process.put())) {
    log.write(L"Execution failed. Native OS error " + std::to_wstring(GetLastError()));
    return VELMOR_E_CANNOT_START_UNINSTALL;
  }
  process.adopt();
  if (WaitForSingleObject(process.process(), INFINITE) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    (void)GetExitCodeProcess(process.process(), &exitCode);  // the exit code decides nothing
    log.write(L"Process returned: " + std::to_wstring(static_cast<int>(exitCode)) + L".");
  }
  process.reset();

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
