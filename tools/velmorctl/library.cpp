// The exports velmorctl calls, each forwarding to velmor.dll as loaded at run time.
#include "library.h"

#include <vector>

#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/os/module_file.h"
#include "agentlibs/os/system_library.h"
#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

// Loaded only from the tool's own directory; the name also appears in the failure texts.
constexpr wchar_t kLibraryName[] = L"velmor.dll";

// The tool ends here, with its one line and, under --json, its one result.
[[noreturn]] void Unavailable(const std::wstring& text) {
  // Prints one line, writes the JSON result for kLibraryUnavailable, and ends the process with
  // that code. ExitProcess does not unwind the stack, so callers' local destructors do not run.
  PrintError(L"velmorctl: " + text + L"\n");
  PrintResultJson(kLibraryUnavailable);
  ExitProcess(kLibraryUnavailable);
}

// The export's entry point; ends the tool with one line when there is none.
FARPROC Export(const char* name) {
  // Loading happens once per process; a failure is kept and reported again here on every call.
  const LibraryState& library = VelmorLibrary();
  if (!library.module) {
    // library.error is the GetLastError value saved at load time.
    Unavailable(std::wstring(kLibraryName) + L" cannot be loaded from " + library.path + L": " +
                velmor::DescribeWindowsError(library.error) + L"; install it beside velmorctl.exe (`velmorctl doctor` checks the installation)");
  }
  // Looked up on each call; nothing caches the entry point.
  const FARPROC entry = GetProcAddress(library.module, name);
  if (!entry) {
    // The export name is widened one char at a time, which is exact for ASCII names.
    Unavailable(library.path + L" has no export " + std::wstring(name, name + strlen(name)) +
                L": it is not the velmor.dll of this velmorctl; install matching files");
  }
  return entry;
}

// Converts the untyped FARPROC to the exact pointer type through a plain function-pointer type, so
// each forwarder calls the export with velmor.h's signature.
template <class Function>
Function Resolve(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(Export(name)));
}

}  // namespace

const LibraryState& VelmorLibrary() {
  // A function-local static is built once, on the first call, and the language makes that first
  // build thread-safe. The result, success or failure, is reused for the life of the process.
  static const LibraryState state = [] {
    LibraryState loaded;
    loaded.path = ProgramDirectoryPath() + L"\\" + kLibraryName;
    // By full path with the library's own directory first for its imports: never
    // a velmor.dll from the current directory or PATH. Kept for the process.
    loaded.module = LoadLibraryExW(loaded.path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Read right after the failing call, before anything else can overwrite the thread's last
    // error.
    if (!loaded.module) loaded.error = GetLastError();
    return loaded;
  }();
  return state;
}

std::wstring ProgramDirectoryPath() {
  const std::wstring path = velmor::ModuleFileName(nullptr);
  // Cuts at the last backslash or slash. Example: C:\Tools\velmorctl.exe gives C:\Tools. A path
  // with neither keeps the whole text, since npos as the length takes everything.
  return path.substr(0, path.find_last_of(L"\\/"));
}

namespace {

// Loads version.dll on every call and resolves its three functions by name; if any is missing the
// answer is nullopt.
std::optional<std::wstring> VersionStringOf(const std::wstring& path, const wchar_t* name) {
  // version.dll is no known DLL: from the system directory, never beside us.
  const velmor::SystemLibrary version(L"version.dll");
  const auto sizeOf = version.find<decltype(&GetFileVersionInfoSizeW)>("GetFileVersionInfoSizeW");
  const auto infoOf = version.find<decltype(&GetFileVersionInfoW)>("GetFileVersionInfoW");
  const auto query = version.find<decltype(&VerQueryValueW)>("VerQueryValueW");
  if (!sizeOf || !infoOf || !query) return std::nullopt;
  DWORD handle = 0;
  // A size of 0 means the file has no version resource or cannot be read.
  const DWORD size = sizeOf(path.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  if (!infoOf(path.c_str(), 0, size, block.data())) return std::nullopt;
  void* value = nullptr;
  UINT length = 0;
  // Only the one language and code page block named in this key is read; a file whose strings sit
  // under another block gives nullopt.
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!query(block.data(), key.c_str(), &value, &length) || !value) return std::nullopt;
  // Copied into a wstring before returning, because value points into block, which is freed when
  // the function ends.
  return std::wstring(static_cast<const wchar_t*>(value));
}

}  // namespace

// Both public readers share VersionStringOf and differ only in the string they ask for.
std::optional<std::wstring> FileVersionOf(const std::wstring& path) { return VersionStringOf(path, L"FileVersion"); }

std::optional<std::wstring> ProductVersionOf(const std::wstring& path) {
  return VersionStringOf(path, L"ProductVersion");
}

}  // namespace velmorctl

using velmorctl::Resolve;

// One forwarder per export: the declaration of velmor.h, the body a call through
// the entry point found at run time.
#define VELMORCTL_FORWARD(Name, Params, Args) \
  VELMOR_API int VELMOR_CALL Name Params { return Resolve<decltype(&Name)>(#Name) Args; }

// Each forwarder defines the export with its declaration from velmor.h, so callers link against
// these bodies. Every call resolves the name again and passes its arguments through unchanged.
// velmor.dll is first loaded at the first such call or at VelmorLibrary, and a missing library or
// export ends the process right there. Each record kind below gets A, W, ExA and ExW forms, the Ex
// forms adding a target.
VELMORCTL_FORWARD(VELMOR_JobProgress, (const wchar_t* text, int value), (text, value))
VELMORCTL_FORWARD(VELMOR_ExitCodeMsg, (const wchar_t* text), (text))
VELMORCTL_FORWARD(VELMOR_ReadExitCodeMsg, (wchar_t* buffer), (buffer))
VELMORCTL_FORWARD(VELMOR_JobSignal, (int signals), (signals))
VELMORCTL_FORWARD(VELMOR_SecureContainer, (const wchar_t* container, const wchar_t* password), (container, password))
VELMORCTL_FORWARD(VELMOR_SecureContainerEx, (ConfigFile* container, const wchar_t* password), (container, password))
VELMORCTL_FORWARD(VELMOR_ExecuteContainer,
                  (const wchar_t* container, const wchar_t* resultDirectory, const wchar_t* password, int timeoutMs,
                   int noActivation),
                  (container, resultDirectory, password, timeoutMs, noActivation))
VELMORCTL_FORWARD(VELMOR_WaitContainers, (int seconds, const wchar_t* container), (seconds, container))
VELMORCTL_FORWARD(VELMOR_RemoveTargets, (int reserved1, int reserved2), (reserved1, reserved2))
VELMORCTL_FORWARD(VELMOR_ActivateJobCheck, (const wchar_t* target, int flags, int wait), (target, flags, wait))
VELMORCTL_FORWARD(VELMOR_RemoveWin32Pgm, (const wchar_t* keyName, int argumentCount, const wchar_t* const* arguments),
                  (keyName, argumentCount, arguments))
VELMORCTL_FORWARD(VELMOR_UserInfo, (int argumentCount, const wchar_t* const* arguments), (argumentCount, arguments))
VELMORCTL_FORWARD(VELMOR_ReadUserInfo,
                  (const wchar_t* target, wchar_t* user, unsigned int* userLength, wchar_t* location,
                   unsigned int* locationLength, wchar_t* phone, unsigned int* phoneLength, wchar_t* comment,
                   unsigned int* commentLength),
                  (target, user, userLength, location, locationLength, phone, phoneLength, comment, commentLength))
VELMORCTL_FORWARD(VELMOR_SetServerAddressW,
                  (const wchar_t* address, const wchar_t* reserved1, int reserved2, int reserved3),
                  (address, reserved1, reserved2, reserved3))
VELMORCTL_FORWARD(VELMOR_SetServerAddressA, (const char* address, const char* reserved1, int reserved2, int reserved3),
                  (address, reserved1, reserved2, reserved3))
VELMORCTL_FORWARD(VELMOR_GetValidDownloadMethods, (int* methods), (methods))
VELMORCTL_FORWARD(VELMOR_SetDownloadMethod, (int method), (method))

#define VELMORCTL_FORWARD_RECORDS(Kind, Record)                                                               \
  VELMORCTL_FORWARD(VELMOR_Add##Kind##RecordA, (Record * record), (record))                                   \
  VELMORCTL_FORWARD(VELMOR_Add##Kind##RecordW, (Record * record), (record))                                   \
  VELMORCTL_FORWARD(VELMOR_Add##Kind##RecordExA, (Record * record, const char* target), (record, target))     \
  VELMORCTL_FORWARD(VELMOR_Add##Kind##RecordExW, (Record * record, const wchar_t* target), (record, target))

VELMORCTL_FORWARD_RECORDS(Install, InstallRecord)
VELMORCTL_FORWARD_RECORDS(Reinstall, InstallRecord)
VELMORCTL_FORWARD_RECORDS(Uninstall, UninstallRecord)
VELMORCTL_FORWARD_RECORDS(Activate, UninstallRecord)
VELMORCTL_FORWARD_RECORDS(Configure, UninstallRecord)
VELMORCTL_FORWARD_RECORDS(SWDetected, SWDetectedRecord)
VELMORCTL_FORWARD_RECORDS(SWUndetected, SWUndetectedRecord)
VELMORCTL_FORWARD_RECORDS(LibraryDelivery, InstallRecord)
VELMORCTL_FORWARD_RECORDS(LibraryRemoval, InstallRecord)
