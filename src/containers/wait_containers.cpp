// Waiting for a container copy to be consumed, or for the job executor to stop.
#include "containers/wait_containers.h"

#include <windows.h>

#include <iterator>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_files.h"
#include "agentlibs/os/files.h"
#include "containers/executor_directory.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr DWORD kPollIntervalMs = 1000;
constexpr int kWaitWithoutLimit = -1;
// Only an extension as long as the container's (".cof") is cut.
constexpr size_t kExtensionWithDot = std::size(kContainerExtension) - 1;

// "job1.cof", "job1.xyz" and "job1" all watch job1.cof and job1.cwf.
std::wstring CutExtension(const std::wstring& name) {
  if (name.size() >= kExtensionWithDot && name[name.size() - kExtensionWithDot] == L'.') {
    return name.substr(0, name.size() - kExtensionWithDot);
  }
  return name;
}

}  // namespace

int WaitForContainer(int seconds, const wchar_t* container) {
  std::wstring cof, cwf;
  if (container) {
    const AgentConfigRef config = AgentConfig::Load();
    if (!config->AgentDirectory()) return VELMOR_E_NO_WORK_DIRECTORY;
    const std::optional<ExecutorPaths> paths = LocateExecutorDirectory(*config);
    const std::wstring name(container);
    if (!paths || name.size() + 1 > kPathBufferChars) return VELMOR_E_CANNOT_OPEN;
    const std::wstring cut = CutExtension(name);
    std::optional<std::wstring> cofPath = BuildPath(paths->executor, {L"\\", cut, kContainerExtension});
    std::optional<std::wstring> cwfPath = BuildPath(paths->executor, {L"\\", cut, kRunningContainerExtension});
    if (!cofPath || !cwfPath) return VELMOR_E_CANNOT_OPEN;
    cof = std::move(*cofPath);
    cwf = std::move(*cwfPath);
  }
  // Each poll looks at the files, or the configuration, as they are then.
  const auto stillBusy = [&] {
    if (container) return PathExists(cof) || PathExists(cwf);
    return ReadAgentNumber(L"Agent", L"JCERunning", 0) != 0;
  };
  for (int poll = 1;; ++poll) {
    if (!stillBusy()) return VELMOR_OK;
    Sleep(kPollIntervalMs);
    if (seconds != kWaitWithoutLimit && poll >= seconds) return VELMOR_E_TIMEOUT;
  }
}

}  // namespace velmor
