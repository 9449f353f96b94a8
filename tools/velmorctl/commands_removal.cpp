// velmorctl remove
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agentlibs/handles.h"
#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

constexpr wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One registration under an uninstall key, as --list shows it.
struct UninstallEntry {
  std::wstring hive;  // HKLM or HKCU
  std::wstring view;  // 64, 32, or both when the two views show the same entry
  std::wstring key;   // what `velmorctl remove` takes
  std::wstring displayName, version, publisher;
  bool quietCommand = false;
  std::wstring command;  // compared across views, not shown

  bool sameRegistration(const UninstallEntry& other) const {
    return std::tie(hive, key, displayName, version, publisher, quietCommand, command) ==
           std::tie(other.hive, other.key, other.displayName, other.version, other.publisher, other.quietCommand,
                    other.command);
  }
};

// A string value (REG_SZ, or REG_EXPAND_SZ as stored); none for another type
// or a missing value. The size is asked first and asked again if the value grew.
std::optional<std::wstring> ReadText(HKEY key, const wchar_t* name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    // Registry strings may lack their terminator, or hold more than one.
    text.resize(size / sizeof(wchar_t));
    text.resize(std::wcslen(text.c_str()));
    return text;
  }
  return std::nullopt;
}

void CollectEntries(HKEY hive, const wchar_t* hiveName, REGSAM view, const wchar_t* viewName,
                    std::vector<UninstallEntry>& entries) {
  velmor::UniqueRegistryKey list;
  if (RegOpenKeyExW(hive, kUninstallKeyPath, 0, KEY_READ | view, list.put()) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];  // a key name has at most 255 characters
    DWORD nameChars = 256;
    const LONG status = RegEnumKeyExW(list.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    velmor::UniqueRegistryKey key;
    if (RegOpenKeyExW(list.get(), name, 0, KEY_READ, key.put()) != ERROR_SUCCESS) continue;
    UninstallEntry entry;
    entry.hive = hiveName;
    entry.view = viewName;
    entry.key.assign(name, nameChars);
    entry.displayName = ReadText(key.get(), L"DisplayName").value_or(L"");
    entry.version = ReadText(key.get(), L"DisplayVersion").value_or(L"");
    entry.publisher = ReadText(key.get(), L"Publisher").value_or(L"");
    const std::optional<std::wstring> quiet = ReadText(key.get(), L"QuietUninstallString");
    entry.quietCommand = quiet.has_value();
    entry.command = quiet ? *quiet : ReadText(key.get(), L"UninstallString").value_or(L"");
    entries.push_back(std::move(entry));
  }
}

// Both views of both hives. Where a hive has one key for both views (the
// current user's, or every key on 32-bit Windows), or a program registered
// itself alike in both, the entry is shown once with view "both".
std::vector<UninstallEntry> ListEntries() {
  std::vector<UninstallEntry> entries;
  const struct {
    HKEY hive;
    const wchar_t* name;
  } hives[] = {{HKEY_LOCAL_MACHINE, L"HKLM"}, {HKEY_CURRENT_USER, L"HKCU"}};
  for (const auto& hive : hives) {
    std::vector<UninstallEntry> view64, view32;
    CollectEntries(hive.hive, hive.name, KEY_WOW64_64KEY, L"64", view64);
    CollectEntries(hive.hive, hive.name, KEY_WOW64_32KEY, L"32", view32);
    for (UninstallEntry& entry : view64) {
      const auto twin = std::find_if(view32.begin(), view32.end(),
                                     [&](const UninstallEntry& other) { return entry.sameRegistration(other); });
      if (twin != view32.end()) {
        entry.view = L"both";
        view32.erase(twin);
      }
      entries.push_back(std::move(entry));
    }
    for (UninstallEntry& entry : view32) entries.push_back(std::move(entry));
  }
  return entries;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool Matches(const UninstallEntry& entry, const std::wstring& filter) {
  if (filter.empty()) return true;
  const std::wstring needle = Lower(filter);
  for (const std::wstring* field : {&entry.key, &entry.displayName, &entry.publisher}) {
    if (Lower(*field).find(needle) != std::wstring::npos) return true;
  }
  return false;
}

JsonObject ToJson(const UninstallEntry& e) {
  JsonObject entry;
  entry.text(L"key", e.key)
      .text(L"displayName", e.displayName)
      .text(L"version", e.version)
      .text(L"publisher", e.publisher)
      .boolean(L"quietCommand", e.quietCommand)
      .text(L"view", e.view)
      .text(L"hive", e.hive);
  return entry;
}

// Control characters in stored names would break the columns.
std::wstring OneLine(std::wstring text) {
  for (wchar_t& c : text) {
    if (c < 0x20) c = L' ';
  }
  return text;
}

std::wstring ToTable(const std::vector<UninstallEntry>& entries) {
  std::vector<std::vector<std::wstring>> rows = {{L"HIVE", L"VIEW", L"QUIET", L"KEY", L"NAME", L"VERSION", L"PUBLISHER"}};
  for (const UninstallEntry& e : entries) {
    rows.push_back({e.hive, e.view, e.quietCommand ? L"yes" : L"no", OneLine(e.key), OneLine(e.displayName),
                    OneLine(e.version), OneLine(e.publisher)});
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::wstring out;
  for (const auto& row : rows) {
    std::wstring line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::wstring(widths[c] - row[c].size() + 2, L' ');
    }
    while (!line.empty() && line.back() == L' ') line.pop_back();
    out += line + L"\n";
  }
  return out;
}

int RunList(const Args& args) {
  std::vector<UninstallEntry> entries = ListEntries();
  const std::wstring filter = args.option(L"filter").value_or(L"");
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const UninstallEntry& e) { return !Matches(e, filter); }),
                entries.end());
  std::stable_sort(entries.begin(), entries.end(), [](const UninstallEntry& a, const UninstallEntry& b) {
    // The machine's entries first, then by key name as Windows orders them.
    if (a.hive != b.hive) return a.hive == L"HKLM";
    return _wcsicmp(a.key.c_str(), b.key.c_str()) < 0;
  });
  std::vector<JsonObject> listed;
  for (const UninstallEntry& e : entries) listed.push_back(ToJson(e));
  ResultFields().objects(L"entries", listed);
  Say(ToTable(entries));
  return VELMOR_OK;
}

// The extended keywords as velmorctl options: --name value -> KEYWORD=value.
struct KeywordOption {
  const wchar_t* option;
  const wchar_t* keyword;
  bool takesValue;
};
// The keywords the export reads; it ignores any other argument.
const std::vector<std::wstring> kRemovalKeywords = {L"KEYEXISTS", L"TIMEOUT",    L"PARAMETERS",  L"OUTPUT",
                                                    L"REGVIEW",   L"HIVE",       L"WAITLIMIT",   L"KILLONLIMIT",
                                                    L"WAITTREE",  L"REBOOTSIGNAL"};

constexpr KeywordOption kKeywordOptions[] = {
    {L"view", L"REGVIEW", true},          {L"hive", L"HIVE", true},
    {L"wait-limit", L"WAITLIMIT", true},  {L"kill-on-limit", L"KILLONLIMIT", false},
    {L"wait-tree", L"WAITTREE", false},   {L"reboot-signal", L"REBOOTSIGNAL", false},
};

int RunRemove(const Args& args) {
  if (args.flag(L"list")) return RunList(args);
  const auto& p = args.positional();
  if (p.empty()) {
    PrintError(L"usage: velmorctl remove <key> [KEY=value...] [--view 64|32|auto] [--hive hklm|hkcu]\n"
               L"       [--wait-limit <s>] [--kill-on-limit] [--wait-tree] [--reboot-signal]\n"
               L"       velmorctl remove --list [--json] [--filter <text>]\n");
    return kUsageError;
  }
  // Options come after the KEY=value arguments, so that they count (the last
  // of a keyword counts).
  std::vector<std::wstring> keywords(p.begin() + 1, p.end());
  if (!args.flag(L"pass-through")) {
    if (const auto error = UnknownKeyword(keywords, kRemovalKeywords)) {
      PrintError(L"velmorctl remove: " + *error + L"\n");
      return kUsageError;
    }
  }
  for (const KeywordOption& o : kKeywordOptions) {
    if (o.takesValue) {
      if (const std::optional<std::wstring> value = args.option(o.option)) {
        keywords.push_back(std::wstring(o.keyword) + L"=" + *value);
      } else if (args.flag(o.option)) {
        PrintError(std::wstring(L"velmorctl remove: --") + o.option + L" takes a value\n");
        return kUsageError;
      }
    } else if (args.flag(o.option)) {
      keywords.push_back(std::wstring(o.keyword) + L"=1");
    }
  }
  std::vector<const wchar_t*> options;
  for (const std::wstring& k : keywords) options.push_back(k.c_str());
  ResultFields().text(L"key", p[0]).texts(L"arguments", keywords);
  return Report(L"remove", VELMOR_RemoveWin32Pgm(p[0].c_str(), static_cast<int>(options.size()), options.data()));
}

const CommandRegistration remove(
    {L"remove", L"uninstall a Windows program through its registered uninstall command, or list what can be",
     L"usage: velmorctl remove <key> [KEY=value...] [options]\n"
     L"       velmorctl remove --list [--json] [--filter <text>]\n"
     L"Runs QuietUninstallString (else UninstallString) of\n"
     L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\<key>, waits for it,\n"
     L"and checks that the registration has gone. Keywords (in any case):\n"
     L"  KEYEXISTS=1         only test that the key exists; run nothing\n"
     L"  TIMEOUT=<seconds>   keep checking once a second after the command ended\n"
     L"  PARAMETERS=<text>   appended to the command after one space\n"
     L"  OUTPUT=<file>       write a time-stamped log of each step\n"
     L"Options (each passes the keyword named):\n"
     L"  --view 64|32|auto   REGVIEW: the registry view of the key (auto: 64-bit, then 32-bit)\n"
     L"  --hive hklm|hkcu    HIVE: the machine's or the current user's programs\n"
     L"  --wait-limit <s>    WAITLIMIT: stop waiting for the uninstaller after <s> seconds\n"
     L"  --kill-on-limit     KILLONLIMIT=1: end the uninstaller when the wait limit is spent\n"
     L"  --wait-tree         WAITTREE=1: wait for every process the uninstaller starts\n"
     L"  --reboot-signal     REBOOTSIGNAL=1: exit code 3010 or 1641 raises the reboot signal\n"
     L"--list shows the uninstall entries of both registry views and both hives: hive,\n"
     L"view (64, 32 or both), whether a quiet command exists, key (what remove takes),\n"
     L"name, version and publisher; --filter keeps entries whose key, name or publisher\n"
     L"contains the text (any case); with --json the result holds \"entries\": [...].\n"
     L"Other KEY=value arguments are refused (2) unless --pass-through hands them over.\n"
     L"Exit code 0: removed (or, with KEYEXISTS=1, the key exists); 6020: no such key or\n"
     L"no command; 6021: cannot start; 6022: still registered; 6028: wait limit spent.\n"
     L"example: velmorctl remove DemoApp TIMEOUT=5 PARAMETERS=/S OUTPUT=C:\\temp\\remove.log\n"
     L"example: velmorctl remove DemoApp --view auto --wait-tree --wait-limit 600 --reboot-signal\n",
     L"view,hive,wait-limit,filter", RunRemove, L"list,kill-on-limit,wait-tree,reboot-signal,pass-through"});

}  // namespace
}  // namespace velmorctl
