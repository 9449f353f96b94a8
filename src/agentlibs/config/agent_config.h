// The agent environment: the agent configuration file "agent.ini" (its path is
// %VELMOR_AGENT_CONFIG%, else %ProgramData%\Velmor\agent.ini) and the framework's
// view of it (targets, trace settings, the framework configuration store).
//
// Every call sees the file as it is now. An export call takes one AgentConfig
// (AgentConfig::Load) and hands it to everything it does, so the file is read at
// most once per call and all of a call's answers come from one reading. Between
// calls the process keeps the last reading and uses it again only while the
// file's path, size, last-write time and change time are those it was read
// with. Copies and restores keep their source's size and last-write time, but
// writing, renaming, linking or creating a file sets its change time, so a copy
// or another file under the name shows by its change time. A reading is kept
// only when it began at least two seconds after both times (file systems with
// coarse timestamps give a quick second write the same time), so never while the
// file's times lie ahead of the caller's clock: one query by name per call
// instead of a whole read.
//
// The free functions below each take their own AgentConfig: for code that needs
// one value in a call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agentlibs/config/profile.h"

namespace velmor {

std::wstring AgentConfigPath();
// The path and where it came from, for messages that must name both:
// "C:\x\agent.ini (from VELMOR_AGENT_CONFIG)" or "... (the default: VELMOR_AGENT_CONFIG is not set)".
std::wstring DescribeAgentConfig();

// ERROR lines (trace file and call log, whatever the trace level) naming the cause
// of a failure in the agent environment. A key: "[section] key is missing in <file>",
// or, when the file itself cannot be read, that. An empty key names the file only.
void ReportMissingAgentSetting(std::wstring_view section, std::wstring_view key);
// "[section] key "<value>" is not a full path ... in <file>".
void ReportAgentSettingNotFullPath(std::wstring_view section, std::wstring_view key, std::wstring_view value);
// "target "<name>" is not listed in [Targets] of <file>".
void ReportUnknownTarget(std::wstring_view name);

struct TargetRecord {
  std::wstring name;       // canonical target name, e.g. "." or ".|.|alice"
  std::wstring directory;  // one path component under the target root
};

// What tells one state of agent.ini from another (times in FILETIME units).
struct AgentFileStamp {
  unsigned long long size = 0;
  unsigned long long lastWrite = 0;
  unsigned long long change = 0;
  bool operator==(const AgentFileStamp&) const = default;
};

// One reading of agent.ini. Immutable once made, so one reading may serve
// several threads at once.
class AgentConfig {
public:
  // The configuration as the file is now (see above). Thread-safe. Never null.
  static std::shared_ptr<const AgentConfig> Load();

  AgentConfig(std::wstring path, std::optional<LoadedProfile> profile);

  const std::wstring& path() const { return path_; }
  // False when the file exists but could not be read: every value is then absent.
  bool readable() const { return readable_; }
  bool exists() const { return profile_.existed; }
  // The whole document (empty when the file is missing or unreadable).
  const SectionedText& text() const { return profile_.text; }

  // One value, or nullopt when absent.
  std::optional<std::wstring> Text(std::wstring_view section, std::wstring_view key) const;
  int Number(std::wstring_view section, std::wstring_view key, int defaultValue) const;

  // [Agent] WorkDirectory without a trailing separator; nullopt (reported) when
  // not configured or not a full path.
  std::optional<std::wstring> AgentDirectory() const;
  // [Framework] TargetRoot, without a trailing separator (empty, reported, when not
  // set or not a full path).
  std::wstring TargetRoot() const;
  // [Framework] TraceLevel (0 = errors only).
  int TraceLevel() const;
  // 0 when record.name is a known target; record.directory is then filled.
  // An unknown target is reported as an error (ReportUnknownTarget).
  [[nodiscard]] int LookupTarget(TargetRecord& record) const;
  // The directory of a target, nullopt when it is not listed: absence is no error here.
  std::optional<std::wstring> TryTargetDirectory(std::wstring_view name) const;
  // The agent's targets in list order ([Targets]); nullopt (reported) when the
  // file is missing or unreadable.
  std::optional<std::vector<TargetRecord>> Targets() const;

private:
  friend class AgentConfigCache;
  // The reading Load hands out: the kept one while it stands for the file, else a new one.
  static std::shared_ptr<const AgentConfig> Read();
  std::wstring path_;
  LoadedProfile profile_;
  bool readable_ = false;
  // [Targets] by case-folded name, the first listing of a name kept: made once
  // per reading, so finding the last of many targets costs what the first does.
  std::unordered_map<std::u16string, std::wstring> targets_;
  // What the file looked like when it was read; stamped only on readings worth
  // keeping.
  AgentFileStamp stamp_;
};

using AgentConfigRef = std::shared_ptr<const AgentConfig>;

// Drops the process-wide reading (done when the module unloads; also for tests).
void ReleaseAgentConfigCache();

// --- one value, each from its own AgentConfig::Load() -------------------------
std::optional<std::wstring> ReadAgentText(std::wstring_view section, std::wstring_view key);
int ReadAgentNumber(std::wstring_view section, std::wstring_view key, int defaultValue);
// Reads the file afresh, changes one value and replaces the file. False when the
// file cannot be written or the text holds a line break.
bool WriteAgentText(std::wstring_view section, std::wstring_view key, std::wstring_view value);
std::optional<std::wstring> GetAgentDirectory();
std::wstring GetTargetRoot();
[[nodiscard]] int LookupTarget(TargetRecord& record);
std::optional<std::wstring> TryTargetDirectory(std::wstring_view name);
std::optional<std::vector<TargetRecord>> ListTargets();

}  // namespace velmor
