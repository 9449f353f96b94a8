/*
 * Reads and writes the agent configuration file, whose path comes from an environment variable or
 * falls back to a fixed place under ProgramData. Every read loads the whole profile afresh through
 * LoadProfile, so nothing is cached between calls. A write loads the profile, changes one value
 * and saves the whole profile back. Directory values lose trailing separators, and targets come
 * from the Targets section, matched by name without regard to case.
 */
#include "agent_config.h"

#include <windows.h>

#include "agentlibs/profile.h"
#include "agentlibs/sectioned_text.h"
#include "agentlibs/wide.h"

namespace velmor {
namespace {

constexpr wchar_t kConfigVariable[] = L"VELMOR_AGENT_CONFIG";

// The first call, with no buffer, returns the size needed including the terminator; 0 there means
// unset or empty and gives nullopt. The second call returns the length without the terminator when
// it fits, so for "abc" size is 4, got is 3 and the value is resized to 3. If the variable is
// removed between the calls, got is 0 and an empty value is returned.
std::optional<std::wstring> Environment(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  while (size > 0) {
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), size);
    if (got < size) {
      value.resize(got);
      return value;
    }
    size = got;  // it grew between the calls
  }
  return std::nullopt;
}

std::optional<LoadedProfile> LoadAgentConfig() { return LoadProfile(AgentConfigPath()); }

// Keeps at least one character, so a lone "\" survives, while "C:\dir\/" becomes "C:\dir".
std::wstring TrimTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

}  // namespace

std::wstring AgentConfigPath() {
  // An empty variable counts as unset and falls through to the default location.
  if (std::optional<std::wstring> path = Environment(kConfigVariable); path && !path->empty()) return *path;
  std::wstring base = Environment(L"ProgramData").value_or(L"C:\\ProgramData");
  return base + L"\\Velmor\\agent.ini";
}

// Gives nullopt both when the file cannot be loaded and when the key is absent; callers cannot
// tell these apart.
std::optional<std::wstring> ReadAgentText(std::wstring_view section, std::wstring_view key) {
  std::optional<LoadedProfile> config = LoadAgentConfig();
  if (!config) return std::nullopt;
  std::optional<std::u16string> value = config->text.Get(AsU16(section), AsU16(key));
  if (!value) return std::nullopt;
  return ToWString(*value);
}

int ReadAgentNumber(std::wstring_view section, std::wstring_view key, int defaultValue) {
  std::optional<std::wstring> text = ReadAgentText(section, key);
  return text ? ParseProfileNumber(AsU16(*text), defaultValue) : defaultValue;
}

bool WriteAgentText(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  const std::wstring path = AgentConfigPath();
  // The file is loaded first so that every other section and key is written back unchanged; if Set
  // refuses the value, nothing is saved.
  std::optional<LoadedProfile> config = LoadProfile(path);
  if (!config) return false;
  if (!config->text.Set(AsU16(section), AsU16(key), AsU16(value))) return false;
  return SaveProfile(path, *config);
}

std::optional<std::wstring> GetAgentDirectory() {
  std::optional<std::wstring> dir = ReadAgentText(L"Agent", L"WorkDirectory");
  // An empty WorkDirectory counts as not configured.
  if (!dir || dir->empty()) return std::nullopt;
  return TrimTrailingSeparators(std::move(*dir));
}

std::wstring GetTargetRoot() {
  return TrimTrailingSeparators(ReadAgentText(L"Framework", L"TargetRoot").value_or(L""));
}

// Takes the first case-insensitive match. ERROR_FILE_NOT_FOUND means no target list could be read,
// and ERROR_NOT_FOUND means no name matched; record.directory is left untouched on either failure.
int LookupTarget(TargetRecord& record) {
  std::optional<std::vector<TargetRecord>> targets = ListTargets();
  if (!targets) return ERROR_FILE_NOT_FOUND;
  for (const TargetRecord& target : *targets) {
    if (EqualsIgnoreCase(AsU16(target.name), AsU16(record.name))) {
      record.directory = target.directory;
      return 0;
    }
  }
  return ERROR_NOT_FOUND;
}

std::optional<std::vector<TargetRecord>> ListTargets() {
  std::optional<LoadedProfile> config = LoadAgentConfig();
  // A missing file gives nullopt, while an existing file with no Targets entries gives an empty
  // list.
  if (!config || !config->existed) return std::nullopt;
  std::vector<TargetRecord> targets;
  for (auto& [name, value] : config->text.Entries(u"Targets")) {
    targets.push_back({ToWString(name), ToWString(value)});
  }
  return targets;
}

}  // namespace velmor
