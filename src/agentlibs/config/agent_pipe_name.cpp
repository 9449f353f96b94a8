/*
 * Gives the configured agent pipe name, or the default when the setting is missing or empty.
 */
#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_pipe.h"

namespace velmor {

std::wstring AgentPipeName() {
  std::optional<std::wstring> name = ReadAgentText(L"Framework", L"AgentPipe");
  return name && !name->empty() ? *name : std::wstring(kDefaultAgentPipe);
}

}  // namespace velmor
