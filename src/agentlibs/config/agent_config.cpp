#include "agentlibs/config/agent_config.h"

#include <windows.h>
#include <winternl.h>

#include <utility>

#include "agentlibs/framework/call_log.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/environment.h"
#include "agentlibs/os/files.h"
#include "agentlibs/os/srw_lock.h"
#include "agentlibs/text/wide.h"

// Exported by ntdll and in its import library, not declared by winternl.h.
extern "C" NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes,
                                                    PFILE_NETWORK_OPEN_INFORMATION information);

namespace velmor {
namespace {

constexpr wchar_t kConfigVariable[] = L"VELMOR_AGENT_CONFIG";
// A reading is kept only when it began at least this long after the file's
// last-write and change times (FILETIME units of 100 ns: two seconds).
constexpr unsigned long long kSettleTime = 2ULL * 10000000ULL;

std::wstring TrimTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

unsigned long long Combine(DWORD high, DWORD low) { return (static_cast<unsigned long long>(high) << 32) | low; }

unsigned long long SystemTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Combine(now.dwHighDateTime, now.dwLowDateTime);
}

// The converted name of a file for the system's own queries.
class NtPath {
public:
  explicit NtPath(const std::wstring& path)
      : valid_(RtlDosPathNameToNtPathName_U(path.c_str(), &name_, nullptr, nullptr)) {}
  ~NtPath() {
    if (valid_) RtlFreeUnicodeString(&name_);
  }
  NtPath(const NtPath&) = delete;
  NtPath& operator=(const NtPath&) = delete;
  bool valid() const { return valid_; }
  UNICODE_STRING* get() { return &name_; }

private:
  UNICODE_STRING name_{};
  bool valid_;
};

// The file's size and times by its name, in one query that opens nothing (the
// query behind GetFileAttributesExW, which leaves the change time out); nullopt
// with the system's error when the file cannot be queried.
std::optional<AgentFileStamp> QueryFileStamp(const std::wstring& path, DWORD& error) {
  NtPath name(path);
  if (!name.valid()) {
    error = ERROR_INVALID_NAME;
    return std::nullopt;
  }
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, name.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  FILE_NETWORK_OPEN_INFORMATION info;
  const NTSTATUS status = NtQueryFullAttributesFile(&object, &info);
  if (status < 0) {
    error = RtlNtStatusToDosError(status);
    return std::nullopt;
  }
  AgentFileStamp stamp;
  stamp.size = static_cast<unsigned long long>(info.EndOfFile.QuadPart);
  stamp.lastWrite = static_cast<unsigned long long>(info.LastWriteTime.QuadPart);
  stamp.change = static_cast<unsigned long long>(info.ChangeTime.QuadPart);
  return stamp;
}

}  // namespace

// The process-wide reading: constant-initialised (nothing runs when the module
// loads), dropped when the module unloads.
class AgentConfigCache {
public:
  constexpr AgentConfigCache() = default;
  ~AgentConfigCache() { Clear(); }
  AgentConfigCache(const AgentConfigCache&) = delete;
  AgentConfigCache& operator=(const AgentConfigCache&) = delete;

  // The kept reading when it still stands for the file as described.
  AgentConfigRef Find(const std::wstring& path, const AgentFileStamp& stamp) {
    AgentConfigRef kept;
    {
      const SrwShared hold(lock_);
      kept = kept_;
    }
    if (!kept || !(kept->stamp_ == stamp) || kept->path_ != path) return nullptr;
    return kept;
  }

  void Keep(AgentConfigRef reading) {
    const SrwExclusive hold(lock_);
    std::swap(kept_, reading);  // the old one is freed outside the lock
  }

  void Clear() { Keep(nullptr); }

private:
  SrwLock lock_;
  AgentConfigRef kept_;
};

namespace {
constinit AgentConfigCache cache;
}  // namespace

AgentConfig::AgentConfig(std::wstring path, std::optional<LoadedProfile> profile)
    : path_(std::move(path)), readable_(profile.has_value()) {
  if (profile) profile_ = std::move(*profile);
  if (!exists()) return;
  for (auto& [name, directory] : profile_.text.Entries(u"Targets")) {
    targets_.try_emplace(FoldCase(name), ToWString(directory));
  }
}

AgentConfigRef AgentConfig::Load() {
  AgentConfigRef config = Read();
  // The call log's settings are taken from the reading every call takes anyway.
  NoteConfiguredCallLog({config->Text(L"Agent", L"CallLog"), config->Text(L"Agent", L"CallLogFormat"),
                         config->Text(L"Agent", L"CallLogMaxKB")});
  return config;
}

AgentConfigRef AgentConfig::Read() {
  std::wstring path = AgentConfigPath();
  // Taken before the query: the reading below begins no earlier than this.
  const unsigned long long now = SystemTimeNow();
  DWORD error = ERROR_SUCCESS;
  const std::optional<AgentFileStamp> stamp = QueryFileStamp(path, error);
  if (!stamp) {
    // No file: nothing to read (an empty configuration).
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return std::make_shared<const AgentConfig>(std::move(path), LoadedProfile{});
    }
    return std::make_shared<const AgentConfig>(path, LoadProfile(path));
  }
  if (AgentConfigRef kept = cache.Find(path, *stamp)) return kept;

  auto fresh = std::make_shared<AgentConfig>(path, LoadProfile(path));
  // Kept only when it can serve a later call: read after the settle time of
  // both times. A reading taken within it, or of a file whose times lie ahead of
  // this clock (a share with a clock of its own), is used by this call only; so
  // is one of a file system that keeps no change time (it reports 0), where a
  // copy with the same size and write time could not be told from the file.
  if (fresh->exists() && stamp->change != 0 && now >= stamp->lastWrite + kSettleTime &&
      now >= stamp->change + kSettleTime) {
    fresh->stamp_ = *stamp;
    cache.Keep(fresh);
  }
  return fresh;
}

void ReleaseAgentConfigCache() { cache.Clear(); }

std::optional<std::wstring> AgentConfig::Text(std::wstring_view section, std::wstring_view key) const {
  if (!readable_) return std::nullopt;
  std::optional<std::u16string> value = profile_.text.Get(AsU16(section), AsU16(key));
  if (!value) return std::nullopt;
  return ToWString(*value);
}

int AgentConfig::Number(std::wstring_view section, std::wstring_view key, int defaultValue) const {
  std::optional<std::wstring> text = Text(section, key);
  return text ? ParseProfileNumber(AsU16(*text), defaultValue) : defaultValue;
}

// The agent's directories count only as full paths: a relative one would put the
// files for the agent wherever the calling process happens to stand, where the
// agent never looks, and every call would still report success.
std::optional<std::wstring> AgentConfig::AgentDirectory() const {
  std::optional<std::wstring> dir = Text(L"Agent", L"WorkDirectory");
  if (!dir || dir->empty()) {
    ReportMissingAgentSetting(L"Agent", L"WorkDirectory");
    return std::nullopt;
  }
  if (!IsFullPath(*dir)) {
    ReportAgentSettingNotFullPath(L"Agent", L"WorkDirectory", *dir);
    return std::nullopt;
  }
  return TrimTrailingSeparators(std::move(*dir));
}

std::wstring AgentConfig::TargetRoot() const {
  const std::wstring root = Text(L"Framework", L"TargetRoot").value_or(L"");
  if (root.empty()) {
    ReportMissingAgentSetting(L"Framework", L"TargetRoot");
    return root;
  }
  if (!IsFullPath(root)) {  // checked before trimming: "C:\" is full, "C:" is not
    ReportAgentSettingNotFullPath(L"Framework", L"TargetRoot", root);
    return {};
  }
  return TrimTrailingSeparators(root);
}

int AgentConfig::TraceLevel() const { return Number(L"Framework", L"TraceLevel", 0); }

int AgentConfig::LookupTarget(TargetRecord& record) const {
  if (!exists()) {
    ReportMissingAgentSetting(L"Targets", L"");
    return ERROR_FILE_NOT_FOUND;
  }
  if (std::optional<std::wstring> directory = TryTargetDirectory(record.name)) {
    record.directory = std::move(*directory);
    return 0;
  }
  ReportUnknownTarget(record.name);
  return ERROR_NOT_FOUND;
}

std::optional<std::wstring> AgentConfig::TryTargetDirectory(std::wstring_view name) const {
  if (!exists()) return std::nullopt;
  const auto found = targets_.find(FoldCase(AsU16(name)));
  if (found == targets_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::vector<TargetRecord>> AgentConfig::Targets() const {
  if (!exists()) {
    ReportMissingAgentSetting(L"Targets", L"");
    return std::nullopt;
  }
  std::vector<TargetRecord> targets;
  for (auto& [name, value] : profile_.text.Entries(u"Targets")) {
    targets.push_back({ToWString(name), ToWString(value)});
  }
  return targets;
}

std::wstring AgentConfigPath() {
  const std::optional<std::wstring> path = TryGetEnvironmentVariable(kConfigVariable);
  if (path && !path->empty()) return *path;
  std::wstring base = TryGetEnvironmentVariable(L"ProgramData").value_or(L"C:\\ProgramData");
  return base + L"\\Velmor\\agent.ini";
}

std::wstring DescribeAgentConfig() {
  const std::optional<std::wstring> variable = TryGetEnvironmentVariable(kConfigVariable);
  if (variable && !variable->empty()) return *variable + L" (from " + kConfigVariable + L")";
  return AgentConfigPath() + L" (the default: " + kConfigVariable + L" is not set)";
}

void ReportMissingAgentSetting(std::wstring_view section, std::wstring_view key) {
  const AgentConfigRef config = AgentConfig::Load();
  std::wstring text;
  if (!config->readable() || !config->exists()) {
    text = L"agent configuration " + DescribeAgentConfig() + (config->readable() ? L" does not exist" : L" cannot be read");
    if (!key.empty()) text += L"; [" + std::wstring(section) + L"] " + std::wstring(key) + L" is needed";
  } else {
    text = L"[" + std::wstring(section) + L"] " + std::wstring(key) + L" is missing or empty in agent configuration " +
           DescribeAgentConfig();
  }
  ReportError(text);
}

void ReportAgentSettingNotFullPath(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  ReportError(L"[" + std::wstring(section) + L"] " + std::wstring(key) + L" \"" + std::wstring(value) +
              L"\" is not a full path (C:\\... or \\\\server\\...) in agent configuration " + DescribeAgentConfig());
}

void ReportUnknownTarget(std::wstring_view name) {
  ReportError(L"target \"" + std::wstring(name) + L"\" is not listed in [Targets] of agent configuration " +
              DescribeAgentConfig());
}

std::optional<std::wstring> ReadAgentText(std::wstring_view section, std::wstring_view key) {
  return AgentConfig::Load()->Text(section, key);
}

int ReadAgentNumber(std::wstring_view section, std::wstring_view key, int defaultValue) {
  return AgentConfig::Load()->Number(section, key, defaultValue);
}

bool WriteAgentText(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  const std::wstring path = AgentConfigPath();
  std::optional<LoadedProfile> config = LoadProfile(path);
  if (!config) return false;
  if (!config->text.Set(AsU16(section), AsU16(key), AsU16(value))) return false;
  return SaveProfile(path, *config);
}

std::optional<std::wstring> GetAgentDirectory() { return AgentConfig::Load()->AgentDirectory(); }

std::wstring GetTargetRoot() { return AgentConfig::Load()->TargetRoot(); }

int LookupTarget(TargetRecord& record) { return AgentConfig::Load()->LookupTarget(record); }

std::optional<std::vector<TargetRecord>> ListTargets() { return AgentConfig::Load()->Targets(); }

std::optional<std::wstring> TryTargetDirectory(std::wstring_view name) {
  return AgentConfig::Load()->TryTargetDirectory(name);
}

}  // namespace velmor
