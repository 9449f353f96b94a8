/*
 * Supplies the agent's computer name: the configured [Agent] ComputerName when set, else the
 * system's name, copied with its terminator into the caller's buffer.
 */
#include "agentlibs/config/computer_name.h"

#include <cwchar>
#include <string>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/os/computer_and_user.h"

namespace velmor {

int GetComputerNameForm() { return kComputerNameDefaultForm; }

int GetComputerNameText(int selector, wchar_t* buffer, int capacity) {
  return GetComputerNameText(*AgentConfig::Load(), selector, buffer, capacity);
}

int GetComputerNameText(const AgentConfig& config, int /*selector*/, wchar_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  std::wstring name = config.Text(L"Agent", L"ComputerName").value_or(L"");
  if (name.empty()) name = SystemComputerName();
  // The name must fit with its terminator: capacity 5 takes "HOST" but not "HOSTS"; on failure the
  // buffer is untouched.
  if (name.empty() || name.size() + 1 > static_cast<size_t>(capacity)) return 0;
  wmemcpy(buffer, name.c_str(), name.size() + 1);
  return 1;
}

}  // namespace velmor
