/*
 * Turns a bit set of job signals into marker files in the agent's interprocess directory: a fixed
 * table maps each bit to a file name and content, and WriteJobSignals walks it in table order,
 * writing only the files whose bit is set.
 */
#include <cwchar>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/os/files.h"
#include "agentlibs/framework/trace_file.h"
#include "status/job_status.h"
#include "velmor.h"

namespace velmor {
namespace {

struct SignalFile {
  unsigned int bit;
  const wchar_t* name;
  const wchar_t* content;
};

// The agent reads these in this order; "reboot.ipc" has historically no line end.
constexpr SignalFile kSignalFiles[] = {
    {VELMOR_SIGNAL_REBOOT, L"\\ipc\\reboot.ipc", L"[main]"},
    {VELMOR_SIGNAL_LOGOFF, L"\\ipc\\logoff.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_REBOOT_AFTER_END, L"\\ipc\\rebootae.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_LOGOFF_AFTER_END, L"\\ipc\\logoffae.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_RERUN, L"\\ipc\\rerun.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_RESTART, L"\\ipc\\restart.ipc", L"[main]\n"},
    {VELMOR_SIGNAL_QUIT, L"\\ipc\\quit.ipc", L"[main]\n"},
};
// 17 characters, the longest name in the table (rebootae.ipc is as long); the path check below
// holds for every file only while no name is longer.
constexpr size_t kLongestSignalName = sizeof(L"\\ipc\\logoffae.ipc") / sizeof(wchar_t) - 1;

}  // namespace

int WriteJobSignals(unsigned int signals) {
  const std::optional<std::wstring> work = GetAgentDirectory();
  if (!work) return VELMOR_E_CANNOT_OPEN;
  // Refuse before writing anything if the longest signal path would not fit.
  if (work->size() + kLongestSignalName + 1 > kPathBufferChars) return VELMOR_E_CANNOT_OPEN;
  (void)zq_wmkdir((*work + L"\\ipc").c_str(), kModeIpcDirectory);
  // The first failure returns at once: files written for earlier bits stay, later ones are not
  // tried. Bits with no table entry are ignored.
  for (const SignalFile& signal : kSignalFiles) {
    if (!(signals & signal.bit)) continue;
    const std::wstring path = *work + signal.name;
    bool notDiskFile = false;
    UniqueStdioFile stream = OpenDiskStream(path.c_str(), L"w", &notDiskFile);
    if (notDiskFile) return NotDiskFile(VELMOR_E_CANNOT_OPEN, L"signal file", path);
    if (!stream) return FileFailure(VELMOR_E_CANNOT_OPEN, L"signal file", path, L"opened for writing");
    fputws(signal.content, stream.get());
  }
  return VELMOR_OK;
}

}  // namespace velmor
