// velmorctl remove
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "agentlibs/os/handles.h"
#include "agentlibs/os/registry_string.h"
#include "cli.h"
#include "removal/exit_codes.h"
#include "velmor.h"

namespace velmorctl {
namespace {

// Opened under both HKLM and HKCU; the one relative path serves both hives and both registry
// views.
constexpr wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One registration under an uninstall key, as --list shows it.
struct UninstallEntry {
  std::wstring hive;  // HKLM or HKCU
  std::wstring view;  // 64, 32, or both when the two views show the same entry
  std::wstring key;   // what `velmorctl remove` takes
  std::wstring displayName, version, publisher;
  // True when QuietUninstallString exists; command then holds that text and UninstallString is not
  // read at all.
  bool quietCommand = false;
  std::wstring command;  // compared across views, not shown

  // Every field but view takes part, so a 64-bit and a 32-bit entry merge only when key, texts,
  // command kind and command all agree. Two registrations that share a key name but differ in
  // version stay two rows.
  bool sameRegistration(const UninstallEntry& other) const {
    return std::tie(hive, key, displayName, version, publisher, quietCommand, command) ==
           std::tie(other.hive, other.key, other.displayName, other.version, other.publisher, other.quietCommand,
                    other.command);
  }
};

// Appends one entry per subkey of the uninstall key, for one hive in one view. When the key cannot
// be opened nothing is added, so a missing key and a refused one look the same. A subkey that
// fails to enumerate or open is skipped, and the walk goes on to the next index.
void CollectEntries(HKEY hive, const wchar_t* hiveName, REGSAM view, const wchar_t* viewName,
                    std::vector<UninstallEntry>& entries) {
  velmor::UniqueRegistryKey list;
  if (RegOpenKeyExW(hive, kUninstallKeyPath, 0, KEY_READ | view, list.put()) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];  // a key name has at most 255 characters
    // Reset on every pass: RegEnumKeyExW takes the buffer size in characters and gives back the
    // name's length without its terminator, which entry.key copies below.
    DWORD nameChars = 256;
    const LONG status = RegEnumKeyExW(list.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // Only ERROR_NO_MORE_ITEMS ends the walk; any other error skips just this index.
    if (status != ERROR_SUCCESS) continue;
    velmor::UniqueRegistryKey key;
    if (RegOpenKeyExW(list.get(), name, 0, KEY_READ, key.put()) != ERROR_SUCCESS) continue;
    UninstallEntry entry;
    entry.hive = hiveName;
    entry.view = viewName;
    entry.key.assign(name, nameChars);
    // A missing value becomes an empty text, so a key without DisplayName is still listed, with an
    // empty name.
    entry.displayName = velmor::TryReadRegistryString(key.get(), L"DisplayName").value_or(L"");
    entry.version = velmor::TryReadRegistryString(key.get(), L"DisplayVersion").value_or(L"");
    entry.publisher = velmor::TryReadRegistryString(key.get(), L"Publisher").value_or(L"");
    const std::optional<std::wstring> quiet = velmor::TryReadRegistryString(key.get(), L"QuietUninstallString");
    entry.quietCommand = quiet.has_value();
    // Example: a key with both commands gives quietCommand true and the quiet text. One with only
    // UninstallString gives false and that text. One with neither gives false and an empty
    // command.
    entry.command = quiet ? *quiet : velmor::TryReadRegistryString(key.get(), L"UninstallString").value_or(L"");
    entries.push_back(std::move(entry));
  }
}

// Both views of both hives. Where a hive has one key for both views (the
// current user's, or every key on 32-bit Windows), or a program registered
// itself alike in both, the entry is shown once with view "both".
std::vector<UninstallEntry> ListEntries() {
  // Entries come out in hive order, HKLM then HKCU. Within a hive, merged and 64-bit entries come
  // before the unpaired 32-bit ones, and RunList's stable sort keeps that order among equal keys.
  std::vector<UninstallEntry> entries;
  const struct {
    HKEY hive;
    const wchar_t* name;
  } hives[] = {{HKEY_LOCAL_MACHINE, L"HKLM"}, {HKEY_CURRENT_USER, L"HKCU"}};
  for (const auto& hive : hives) {
    std::vector<UninstallEntry> view64, view32;
    // The same hive is read twice, once per view. Where both views reach one physical key, the two
    // lists come out identical and every entry pairs off below.
    CollectEntries(hive.hive, hive.name, KEY_WOW64_64KEY, L"64", view64);
    CollectEntries(hive.hive, hive.name, KEY_WOW64_32KEY, L"32", view32);
    for (UninstallEntry& entry : view64) {
      // The first equal 32-bit entry is the twin, and erasing it keeps it from pairing again or
      // being listed as 32. Example: Foo alike in both views gives one row with view both. Foo
      // with version 1.0 in one view and 2.0 in the other gives a 64 row and a 32 row.
      const auto twin = std::find_if(view32.begin(), view32.end(),
                                     [&](const UninstallEntry& other) { return entry.sameRegistration(other); });
      if (twin != view32.end()) {
        entry.view = L"both";
        view32.erase(twin);
      }
      entries.push_back(std::move(entry));
    }
    // What is left of view32 had no twin and keeps view 32.
    for (UninstallEntry& entry : view32) entries.push_back(std::move(entry));
  }
  return entries;
}

std::wstring Lower(std::wstring text) {
  // Folds each wchar_t on its own with the C runtime's towlower, so the comparison goes code unit
  // by code unit. Both the filter and the fields go through it.
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool Matches(const UninstallEntry& entry, const std::wstring& filter) {
  // A missing --filter arrives as an empty text, and that keeps every entry.
  if (filter.empty()) return true;
  const std::wstring needle = Lower(filter);
  // Version, hive and the command are not searched. Example: filter ACME keeps an entry whose
  // publisher is Acme Corp, because acme is found in acme corp.
  for (const std::wstring* field : {&entry.key, &entry.displayName, &entry.publisher}) {
    if (Lower(*field).find(needle) != std::wstring::npos) return true;
  }
  return false;
}

// The command text is left out; only whether a quiet one exists is shown, as in the table.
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
    // Only code units below 0x20 are replaced, which covers tab, CR and LF; the cell keeps its
    // length, so the widths stay right.
    if (c < 0x20) c = L' ';
  }
  return text;
}

// Lays out a header and one row per entry in space-aligned columns, each as wide as its longest
// cell, the header included.
std::wstring ToTable(const std::vector<UninstallEntry>& entries) {
  std::vector<std::vector<std::wstring>> rows = {{L"HIVE", L"VIEW", L"QUIET", L"KEY", L"NAME", L"VERSION", L"PUBLISHER"}};
  for (const UninstallEntry& e : entries) {
    rows.push_back({e.hive, e.view, e.quietCommand ? L"yes" : L"no", OneLine(e.key), OneLine(e.displayName),
                    OneLine(e.version), OneLine(e.publisher)});
  }
  // Every row has the header's seven cells, so the header's size gives the column count.
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::wstring out;
  for (const auto& row : rows) {
    std::wstring line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Each column but the last is padded to its width plus two spaces. Example: HIVE is 4 wide,
      // so HKLM is followed by 4 - 4 + 2 = 2 spaces. Spaces left at a line's end by empty last
      // cells are trimmed before the line is added.
      if (c + 1 < row.size()) line += std::wstring(widths[c] - row[c].size() + 2, L' ');
    }
    while (!line.empty() && line.back() == L' ') line.pop_back();
    out += line + L"\n";
  }
  return out;
}

// Filters, then sorts, then hands the same ordered entries to both the JSON result and the table,
// so the two list entries in one order.
int RunList(const Args& args) {
  std::vector<UninstallEntry> entries = ListEntries();
  const std::wstring filter = args.option(L"filter").value_or(L"");
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const UninstallEntry& e) { return !Matches(e, filter); }),
                entries.end());
  // When the hives differ, a.hive == HKLM puts every HKLM entry first; with only two hive names
  // that is a valid strict ordering. stable_sort keeps ListEntries' order among entries whose hive
  // and key compare equal, so a 64 row stays ahead of a 32 row of the same key.
  std::stable_sort(entries.begin(), entries.end(), [](const UninstallEntry& a, const UninstallEntry& b) {
    // The machine's entries first, then by key name as Windows orders them.
    if (a.hive != b.hive) return a.hive == L"HKLM";
    return _wcsicmp(a.key.c_str(), b.key.c_str()) < 0;
  });
  std::vector<JsonObject> listed;
  for (const UninstallEntry& e : entries) listed.push_back(ToJson(e));
  ResultFields().objects(L"entries", listed);
  Say(ToTable(entries));
  // Listing never fails: hives or views that cannot be read just add no entries.
  return VELMOR_OK;
}

// The extended keywords as velmorctl options: --name value -> KEYWORD=value.
struct KeywordOption {
  const wchar_t* option;
  const wchar_t* keyword;
  // When false, the option is a bare flag and passes KEYWORD=1; when true, the option's value
  // follows the equals sign.
  bool takesValue;
};
// The keywords the export reads; it ignores any other argument.
const std::vector<std::wstring> kRemovalKeywords = {L"KEYEXISTS", L"TIMEOUT",    L"PARAMETERS",  L"OUTPUT",
                                                    L"REGVIEW",   L"HIVE",       L"WAITLIMIT",   L"KILLONLIMIT",
                                                    L"WAITTREE",  L"REBOOTSIGNAL"};

// Every keyword here also appears in kRemovalKeywords. KEYEXISTS, TIMEOUT, PARAMETERS and OUTPUT
// have no option and are given only as KEY=value.
constexpr KeywordOption kKeywordOptions[] = {
    {L"view", L"REGVIEW", true},          {L"hive", L"HIVE", true},
    {L"wait-limit", L"WAITLIMIT", true},  {L"kill-on-limit", L"KILLONLIMIT", false},
    {L"wait-tree", L"WAITTREE", false},   {L"reboot-signal", L"REBOOTSIGNAL", false},
};

// The last OUTPUT= argument, as the export reads it (the last one counts).
std::optional<std::wstring> LastOutputFile(const std::vector<std::wstring>& keywords) {
  // Matches the prefix in any case, and each hit overwrites the one before. Example: OUTPUT=a.log
  // then output=b.log gives b.log. A bare OUTPUT= gives an empty path rather than none, and
  // RunRemove then reads no log.
  constexpr std::wstring_view kOutput = L"OUTPUT=";
  std::optional<std::wstring> path;
  for (const std::wstring& k : keywords) {
    if (k.size() >= kOutput.size() && _wcsnicmp(k.c_str(), kOutput.data(), kOutput.size()) == 0) {
      path = k.substr(kOutput.size());
    }
  }
  return path;
}

// The tool's own removal log in the temporary directory, removed with the object.
struct OwnLog {
  std::wstring path;
  // The name carries the process id, so two runs at once do not share a log. GetTempPathW returns
  // 0 on failure, or MAX_PATH or more when the buffer is too small; either way path stays empty
  // and no own log is used.
  OwnLog() {
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n > 0 && n < MAX_PATH) path = std::wstring(temp) + L"velmorctl-remove-" + std::to_wstring(GetCurrentProcessId()) + L".log";
  }
  // Deletes the file whether or not the removal wrote it; with an empty path it does nothing.
  ~OwnLog() {
    if (!path.empty()) DeleteFileW(path.c_str());
  }
  // Copies are refused so that one object alone owns the file and deletes it.
  OwnLog(const OwnLog&) = delete;
  OwnLog& operator=(const OwnLog&) = delete;
};

// The exit code of the log's last "Process returned: N." line, when the log was
// written by this call (a log that could not be opened keeps an older run's lines).
std::optional<int> ExitCodeFromLog(const std::wstring& path, FILETIME started) {
  // Returns nullopt when the file is missing, was last written well before started, cannot be
  // opened, or holds no matching line.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  ULARGE_INTEGER written{}, since{};
  written.LowPart = data.ftLastWriteTime.dwLowDateTime;
  written.HighPart = data.ftLastWriteTime.dwHighDateTime;
  since.LowPart = started.dwLowDateTime;
  since.HighPart = started.dwHighDateTime;
  constexpr ULONGLONG kCoarseTimes = 2ULL * 10000000ULL;  // FAT keeps write times to 2 seconds
  // Two seconds in FILETIME's 100-nanosecond units is 20,000,000. Example: a log last written 1 s
  // before started still counts, while one written 3 s before is taken as an earlier run's and
  // ignored.
  if (written.QuadPart + kCoarseTimes < since.QuadPart) return std::nullopt;

  // Sharing read, write and delete lets the log be read even while another handle still holds it
  // open.
  velmor::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  // The loop below reads the whole file into bytes. It stops at the first failed read or at end of
  // file, where ReadFile succeeds with 0 bytes.
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  // Lines are "hh:mm:ss: <message>".
  constexpr std::string_view kReturned = "Process returned: ";
  // 10 is the length of the hh:mm:ss: stamp: eight characters, then a colon and a space.
  constexpr size_t kStamp = 10;
  std::optional<int> code;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + at, end - at);
    // The phrase must sit exactly at offset 10 with at least one character after it. The
    // comparison runs on the log's narrow bytes as they are.
    if (line.size() > kStamp + kReturned.size() && line.substr(kStamp, kReturned.size()) == kReturned) {
      const std::string number(line.substr(kStamp + kReturned.size()));
      char* rest = nullptr;
      // strtol skips leading spaces and takes a sign and digits, and the value counts only when
      // digits were read and a period follows at once. Example: Process returned: 3010. gives
      // 3010, and Process returned: none. gives nothing. A CR after the period does not matter.
      const long value = std::strtol(number.c_str(), &rest, 10);
      // Every matching line overwrites code, so the last one in the file wins.
      if (rest != number.c_str() && *rest == '.') code = static_cast<int>(value);
    }
    // On a last line without a newline, end is the size, so at passes the size and the loop ends.
    at = end + 1;
  }
  return code;
}

// The uninstaller's exit code, what it means and whether a reboot is needed: in
// the --json result, in the line for people, and in the failure's cause.
void ReportExitCode(const std::wstring& key, int status, std::optional<int> exitCode) {
  // meaning can be null even when there is an exit code; the JSON then carries null for it, and
  // the line leaves out the parentheses.
  const wchar_t* meaning = exitCode ? velmor::ExitCodeMeaning(*exitCode) : nullptr;
  const bool reboot = exitCode && velmor::ExitCodeNeedsReboot(*exitCode);
  JsonObject& fields = ResultFields();
  // All three fields are written every time, as null or false when unknown, so a JSON reader
  // always sees the same shape.
  if (exitCode) fields.number(L"exitCode", *exitCode);
  else fields.null(L"exitCode");
  if (meaning) fields.text(L"exitCodeMeaning", meaning);
  else fields.null(L"exitCodeMeaning");
  fields.boolean(L"rebootNeeded", reboot);
  if (!exitCode) return;  // nothing ran, or its end was not seen
  // Example: 3010 with a known meaning that needs a reboot gives: the uninstaller exited with 3010
  // (<meaning>); a reboot is needed.
  const std::wstring text = L"the uninstaller exited with " + std::to_wstring(*exitCode) +
                            (meaning ? L" (" + std::wstring(meaning) + L")" : L"") + (reboot ? L"; a reboot is needed" : L"");
  // On success the text follows the removed line. On any other status it goes only to AddCause,
  // and no success line is printed.
  if (status == VELMOR_OK) Say(L"remove: " + key + L" removed; " + text + L"\n");
  else AddCause(text);
}

int RunRemove(const Args& args) {
  // --list wins over everything else; a key given with it is not removed.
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
  // Without --pass-through the KEY=value arguments are checked against kRemovalKeywords by
  // UnknownKeyword. A reported error stops the command with a usage error before anything runs.
  if (!args.flag(L"pass-through")) {
    if (const auto error = UnknownKeyword(keywords, kRemovalKeywords)) {
      PrintError(L"velmorctl remove: " + *error + L"\n");
      return kUsageError;
    }
  }
  // An option with a value that is seen only as a flag, with no value, stops the command with a
  // usage error. Example: --wait-limit 600 adds WAITLIMIT=600, and --kill-on-limit adds
  // KILLONLIMIT=1.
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
  // arguments records the keywords before the tool's own OUTPUT= is added, so the result shows
  // what the caller asked for.
  ResultFields().text(L"key", p[0]).texts(L"arguments", keywords);
  // The uninstaller's exit code comes back through the removal's log: the
  // caller's own OUTPUT file, else one of the tool's, removed afterwards.
  std::vector<std::wstring> passed = keywords;
  // The caller's OUTPUT counts even when empty; then no own log is added and nothing is read.
  std::optional<std::wstring> logPath = LastOutputFile(keywords);
  OwnLog ownLog;
  if (!logPath) {
    // When the temporary path could not be built, ownLog.path is empty, no OUTPUT= is added, and
    // the exit code is reported as unknown.
    logPath = ownLog.path;
    if (!ownLog.path.empty()) passed.push_back(L"OUTPUT=" + ownLog.path);
  }
  std::vector<const wchar_t*> options;
  // The pointers point into the strings of passed, which must stay unchanged until the export
  // returns.
  for (const std::wstring& k : passed) options.push_back(k.c_str());
  FILETIME started{};
  // Taken just before the call, as the lower bound that ExitCodeFromLog compares the log's write
  // time with.
  GetSystemTimeAsFileTime(&started);
  const int status = VELMOR_RemoveWin32Pgm(p[0].c_str(), static_cast<int>(options.size()), options.data());
  // The log is read while ownLog is still alive; its destructor deletes the file only when the
  // function returns.
  const std::optional<int> exitCode = logPath->empty() ? std::nullopt : ExitCodeFromLog(*logPath, started);
  ReportExitCode(p[0], status, exitCode);
  return Report(L"remove", status);
}

// The two comma lists match how the handlers read options. view, hive, wait-limit and filter are
// read through args.option; list, the three keyword flags and pass-through through args.flag.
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
     L"It tells the uninstaller's exit code, what it means and whether a reboot is needed\n"
     L"(--json: exitCode, exitCodeMeaning, rebootNeeded), read from the OUTPUT log (its own\n"
     L"temporary one when none is given).\n"
     L"Exit code 0: removed (or, with KEYEXISTS=1, the key exists); 6020: no such key or\n"
     L"no command; 6021: cannot start; 6022: still registered; 6028: wait limit spent.\n"
     L"example: velmorctl remove DemoApp TIMEOUT=5 PARAMETERS=/S OUTPUT=C:\\temp\\remove.log\n"
     L"example: velmorctl remove DemoApp --view auto --wait-tree --wait-limit 600 --reboot-signal\n",
     L"view,hive,wait-limit,filter", RunRemove, L"list,kill-on-limit,wait-tree,reboot-signal,pass-through"});

}  // namespace
}  // namespace velmorctl
