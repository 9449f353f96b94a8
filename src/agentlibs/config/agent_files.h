// Where the agent's own files lie: every name of the agent's file layout is
// spelled here once, and the families ask for whole paths.
//
// Below the agent's work directory ([Agent] WorkDirectory):
//   ipc\                   the interprocess directory
//   ipc\ecmsg.ipc          the job's exit-code message
//   ipc\<signal>.ipc       one marker file per job signal (SignalFilesBelow)
//   ivm\conf\detfile.swd   the local record file
// Below a target's directory (<target root>\<the target's directory>):
//   kvd\                   the product directory
//   kvd\detfile.swd        the target's record file
//   kvd\qvjexec\           the job executor's directory, where a container waits
//                          as <name>.cof and runs as <name>.cwf
//   kvd\qvjexec\nos.ini    the download method
//   userdata.xml           the facts of the target's user
//
// Each path is built in the agent's buffers of 260 wide characters: a path that
// would not fit (kPathBufferChars) is nullopt, never cut. Nothing is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Container copies in the executor's directory: waiting, and taken in by the
// executor while it runs their jobs.
inline constexpr wchar_t kContainerExtension[] = L".cof";
inline constexpr wchar_t kRunningContainerExtension[] = L".cwf";

[[nodiscard]] std::optional<std::wstring> InterprocessDirectoryPath(std::wstring_view work);
[[nodiscard]] std::optional<std::wstring> ExitCodeMessagePath(std::wstring_view work);
[[nodiscard]] std::optional<std::wstring> LocalRecordFilePath(std::wstring_view work);

// One job signal's marker file: the signal's bit (VELMOR_SIGNAL_...), its path
// and the text the agent expects in it.
struct SignalFile {
  unsigned int bit;
  std::wstring path;
  const wchar_t* content;
};
// Every signal file below work, in the order the agent reads them; nullopt when
// any of them would not fit.
[[nodiscard]] std::optional<std::vector<SignalFile>> SignalFilesBelow(std::wstring_view work);

// "<root>\<directory>": a target's directory (not checked for length: the paths
// below it are).
std::wstring TargetDirectoryPath(std::wstring_view root, std::wstring_view directory);
[[nodiscard]] std::optional<std::wstring> ProductDirectoryPath(std::wstring_view targetDirectory);
[[nodiscard]] std::optional<std::wstring> RecordFilePath(std::wstring_view productDirectory);
[[nodiscard]] std::optional<std::wstring> ExecutorDirectoryPath(std::wstring_view productDirectory);
[[nodiscard]] std::optional<std::wstring> MethodFilePath(std::wstring_view executorDirectory);
[[nodiscard]] std::optional<std::wstring> UserDataFilePath(std::wstring_view targetDirectory);

}  // namespace velmor
