/*
 * Builds the agent's file paths by handing BuildPath a base directory and fixed wide-string
 * pieces, each beginning with a backslash, and passing its optional result back unchanged.
 * TargetDirectoryPath is the exception: it joins directly, with no optional. SignalFilesBelow
 * builds one path per entry of the kSignalFiles table. Nothing here keeps state, so calls may come
 * in any order.
 */
#include "agentlibs/config/agent_files.h"

#include "agentlibs/os/files.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr wchar_t kInterprocessDirectory[] = L"\\ipc";
constexpr wchar_t kExitCodeMessageFile[] = L"\\ecmsg.ipc";
// Two directory levels and the file name travel as one piece, so BuildPath gets a single item
// here.
constexpr wchar_t kLocalRecordFile[] = L"\\ivm\\conf\\detfile.swd";
constexpr wchar_t kProductDirectory[] = L"\\kvd";
constexpr wchar_t kRecordFile[] = L"\\detfile.swd";
constexpr wchar_t kExecutorDirectory[] = L"\\qvjexec";
constexpr wchar_t kMethodFile[] = L"\\nos.ini";
constexpr wchar_t kUserDataFile[] = L"\\userdata.xml";
constexpr wchar_t kSeparator[] = L"\\";

// The content is a pointer to a string literal. It is copied as a pointer into SignalFile, so it
// stays valid for the whole program.
struct SignalFileName {
  unsigned int bit;
  const wchar_t* name;
  const wchar_t* content;
};

// The agent reads these in this order; "reboot.ipc" has historically no line end.
constexpr SignalFileName kSignalFiles[] = {
    {VELMOR_SIGNAL_REBOOT, L"\\reboot.ipc", L"[main]"},
    {VELMOR_SIGNAL_LOGOFF, L"\\logoff.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_REBOOT_AFTER_END, L"\\rebootae.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_LOGOFF_AFTER_END, L"\\logoffae.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_RERUN, L"\\rerun.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_RESTART, L"\\restart.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_QUIT, L"\\quit.ipc", L"[main]\n"},
};

}  // namespace

std::optional<std::wstring> InterprocessDirectoryPath(std::wstring_view work) {
  return BuildPath(work, {kInterprocessDirectory});
}

std::optional<std::wstring> ExitCodeMessagePath(std::wstring_view work) {
  return BuildPath(work, {kInterprocessDirectory, kExitCodeMessageFile});
}

std::optional<std::wstring> LocalRecordFilePath(std::wstring_view work) { return BuildPath(work, {kLocalRecordFile}); }

std::optional<std::vector<SignalFile>> SignalFilesBelow(std::wstring_view work) {
  std::vector<SignalFile> files;
  for (const SignalFileName& signal : kSignalFiles) {
    std::optional<std::wstring> path = BuildPath(work, {kInterprocessDirectory, signal.name});
    // One failed path fails the whole list, so a caller gets every entry of kSignalFiles or none,
    // never a partial set.
    if (!path) return std::nullopt;
    files.push_back({signal.bit, std::move(*path), signal.content});
  }
  return files;
}

// Plain concatenation with no length check and no trimming. Root "C:\t" and directory "a" give
// "C:\t\a", so the root must already lack a trailing separator, as AgentConfig::TargetRoot returns
// it.
std::wstring TargetDirectoryPath(std::wstring_view root, std::wstring_view directory) {
  std::wstring path(root);
  path += kSeparator;
  path += directory;
  return path;
}

std::optional<std::wstring> ProductDirectoryPath(std::wstring_view targetDirectory) {
  return BuildPath(targetDirectory, {kProductDirectory});
}

std::optional<std::wstring> RecordFilePath(std::wstring_view productDirectory) {
  return BuildPath(productDirectory, {kRecordFile});
}

std::optional<std::wstring> ExecutorDirectoryPath(std::wstring_view productDirectory) {
  return BuildPath(productDirectory, {kExecutorDirectory});
}

std::optional<std::wstring> MethodFilePath(std::wstring_view executorDirectory) {
  return BuildPath(executorDirectory, {kMethodFile});
}

std::optional<std::wstring> UserDataFilePath(std::wstring_view targetDirectory) {
  return BuildPath(targetDirectory, {kUserDataFile});
}

}  // namespace velmor
