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
// The path and where it came from, for messages that must name both:
// "C:\x\agent.ini (from VELMOR_AGENT_CONFIG)" or "... (the default: VELMOR_AGENT_CONFIG is not set)".
std::wstring DescribeAgentConfig();

// ERROR lines (trace file and call log, whatever the trace level) naming the cause
// of a failure in the agent environment. A key: "[section] key is missing in <file>",
// or, when the file itself cannot be read, that. An empty key names the file only.
void ReportMissingAgentSetting(std::wstring_view section, std::wstring_view key);
// "target "<name>" is not listed in [Targets] of <file>".
void ReportUnknownTarget(std::wstring_view name);

// One value of the agent configuration, or nullopt when absent.
std::optional<std::wstring> ReadAgentText(std::wstring_view section, std::wstring_view key);
int ReadAgentNumber(std::wstring_view section, std::wstring_view key, int defaultValue);
bool WriteAgentText(std::wstring_view section, std::wstring_view key, std::wstring_view value);

// [Agent] WorkDirectory without a trailing separator; nullopt (reported) when not configured.
std::optional<std::wstring> GetAgentDirectory();

// --- framework: targets ---------------------------------------------------
// [Framework] TargetRoot, without a trailing separator (empty, reported, when not set).
std::wstring GetTargetRoot();

struct TargetRecord {
  std::wstring name;       // canonical target name, e.g. "." or ".|.|alice"
  std::wstring directory;  // one path component under the target root
};
// 0 when record.name is a known target; record.directory is then filled.
// An unknown target is reported as an error (ReportUnknownTarget).
[[nodiscard]] int LookupTarget(TargetRecord& record);
// The directory of a target, nullopt when it is not listed: absence is no error here.
std::optional<std::wstring> TryTargetDirectory(std::wstring_view name);
// The agent's targets in list order ([Targets]); nullopt (reported) when agent.ini
// is missing or unreadable.
std::optional<std::vector<TargetRecord>> ListTargets();

}  // namespace velmor
