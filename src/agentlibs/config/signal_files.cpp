/*
 * Writes one marker file for each requested job signal into the interprocess directory below the
 * agent's work directory.
 */
#include "agentlibs/config/signal_files.h"

#include <cwchar>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_files.h"
#include "agentlibs/os/files.h"
#include "agentlibs/framework/trace_file.h"
#include "velmor.h"

namespace velmor {

int WriteJobSignals(unsigned int signals) {
  const std::optional<std::wstring> work = GetAgentDirectory();
  if (!work) return VELMOR_E_CANNOT_OPEN;
  // Refuse before writing anything if any signal path would not fit.
  const std::optional<std::vector<SignalFile>> files = SignalFilesBelow(*work);
  const std::optional<std::wstring> directory = InterprocessDirectoryPath(*work);
  if (!files || !directory) return VELMOR_E_CANNOT_OPEN;
  (void)zq_wmkdir(directory->c_str(), kModeIpcDirectory);
  for (const SignalFile& signal : *files) {
    if (!(signals & signal.bit)) continue;
    bool notDiskFile = false;
    UniqueStdioFile stream = OpenDiskStream(signal.path.c_str(), L"w", &notDiskFile);
    // Files already written for earlier signals stay when a later one fails.
    if (notDiskFile) return NotDiskFile(VELMOR_E_CANNOT_OPEN, L"signal file", signal.path);
    if (!stream) return FileFailure(VELMOR_E_CANNOT_OPEN, L"signal file", signal.path, L"opened for writing");
    fputws(signal.content, stream.get());
  }
  return VELMOR_OK;
}

}  // namespace velmor
