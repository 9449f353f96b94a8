// The agent environment: the agent configuration file "agent.ini" (its path is
// %VELMOR_AGENT_CONFIG%, else %ProgramData%\Velmor\agent.ini), read afresh at
// every call, and the framework's view of it (targets, trace settings, the
// framework configuration store).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

std::wstring AgentConfigPath();

// One value of the agent configuration, or nullopt when absent.
std::optional<std::wstring> ReadAgentText(std::wstring_view section, std::wstring_view key);
int ReadAgentNumber(std::wstring_view section, std::wstring_view key, int defaultValue);
// False when the file cannot be written or the text holds a line break.
bool WriteAgentText(std::wstring_view section, std::wstring_view key, std::wstring_view value);

// [Agent] WorkDirectory without a trailing separator; nullopt when not configured.
std::optional<std::wstring> GetAgentDirectory();

// --- framework: targets ---------------------------------------------------
// [Framework] TargetRoot, without a trailing separator (empty when not set).
std::wstring GetTargetRoot();

struct TargetRecord {
  std::wstring name;       // canonical target name, e.g. "." or ".|.|alice"
  std::wstring directory;  // one path component under the target root
};
// 0 when record.name is a known target; record.directory is then filled.
[[nodiscard]] int LookupTarget(TargetRecord& record);
// The agent's targets in list order ([Targets]); nullopt when unavailable.
std::optional<std::vector<TargetRecord>> ListTargets();

}  // namespace velmor
