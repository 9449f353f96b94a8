// The agent environment's side of target names: the local computer's name.
#include "common/mainapi/target_names.h"

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/computer_name.h"
#include "agentlibs/text/wide.h"

namespace velmor {
namespace {

// The agent's buffer for the computer name.
constexpr int kComputerNameChars = 2048;

}  // namespace

std::wstring NormalizeTargetName(std::wstring_view name) {
  return NormalizeTargetName(*AgentConfig::Load(), name);
}

std::wstring NormalizeTargetName(const AgentConfig& config, std::wstring_view name) {
  // A canonical name needs no computer name (a query of several system calls).
  if (IsCanonicalTargetName(AsU16(name))) return std::wstring(name);
  // Read once per call, never cached: the agent may be renamed while a host
  // process that loaded the library keeps running.
  wchar_t computerName[kComputerNameChars] = L"";
  // The result is not looked at: the buffer stays empty when the name cannot be
  // had, and an empty name leaves the target as the caller wrote it.
  (void)GetComputerNameText(config, kComputerNameTargetForm, computerName, kComputerNameChars);
  return ToWString(NormalizeTargetName(AsU16(name), AsU16(computerName)));
}

}  // namespace velmor
