// velmorctl doctor: checks an installation and its agent environment in the order
// a call meets them, one line each with OK, WARN or FAIL and what to do.
#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_pipe.h"
#include "agentlibs/config/profile.h"
#include "agentlibs/framework/call_log.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/files.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/os/module_file.h"
#include "agentlibs/text/wide.h"
#include "cli.h"
#include "library.h"
#include "status/mailslot_channel.h"
#include "velmor_version.h"

namespace velmorctl {
namespace {

// Only Fail changes the exit code; a Warn is shown but still lets doctor return 0.
enum class Verdict { Ok, Warn, Fail };

// The exit code when a check fails (the same number as an agent that did not
// answer, under a name of its own).
constexpr int kDoctorFailed = 1;

// Each Check becomes one output line and one JSON object, in the order the checks were pushed.
struct Check {
  std::wstring name;
  Verdict verdict;
  std::wstring detail;  // what was found
  std::wstring fix;     // what to do; empty when OK
};

// Each component is looked for as <name>.dll in velmor.dll's directory and must export
// kFactoryName.
constexpr const wchar_t* kComponents[] = {L"zqTrace", L"zqKelApi", L"zqXMLParser"};
constexpr char kFactoryName[] = "ZQCreateInstance";
constexpr wchar_t kCommandTool[] = L"qv_acmd.exe";
constexpr wchar_t kExecutorEvent[] = L"QV_TheQvjexecEvent";
constexpr wchar_t kGlobalExecutorEvent[] = L"Global\\QV_TheQvjexecEvent";

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // Any GetFileAttributesW failure, not only a missing path, counts as "not a directory".
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Writable as the library writes: a new file created and removed again.
bool IsWritable(const std::wstring& directory) {
  // The process id makes the probe name unique per run, so two doctors running at once do not
  // collide. CREATE_NEW fails rather than overwrite an existing file, and
  // FILE_FLAG_DELETE_ON_CLOSE removes the file when the handle closes at return.
  const std::wstring probe = directory + L"\\velmorctl-doctor-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  velmor::UniqueFileHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return static_cast<bool>(file);
}

// A directory the library needs: present and writable, else FAIL (or WARN when
// the library creates it itself).
Check DirectoryCheck(const std::wstring& name, const std::wstring& path, const std::wstring& whenMissing,
                     bool createdByLibrary) {
  // The writability probe runs only on an existing directory. A missing one is Warn when the
  // library creates it, and Fail otherwise.
  if (!IsDirectory(path)) {
    return {name, createdByLibrary ? Verdict::Warn : Verdict::Fail, path + L" does not exist", whenMissing};
  }
  if (!IsWritable(path)) return {name, Verdict::Fail, path + L" is not writable", L"give this account write access"};
  return {name, Verdict::Ok, path + L" present, writable", L""};
}

// "%ProgramData%\Velmor" is taken as it stands: say so where a path holds one.
std::wstring NotExpanded(const std::wstring& path) {
  // Two '%' characters are needed: "%ProgramData%\Velmor" gets the note, while "C:\100%" does not.
  const size_t open = path.find(L'%');
  if (open == std::wstring::npos || path.find(L'%', open + 1) == std::wstring::npos) return L"";
  return L" (environment variables in agent.ini are not expanded)";
}

// Every encoding other than the two BOM forms is named ANSI.
const wchar_t* EncodingName(velmor::FileEncoding encoding) {
  switch (encoding) {
    case velmor::FileEncoding::Utf8Bom: return L"UTF-8";
    case velmor::FileEncoding::Utf16LeBom: return L"UTF-16LE";
    default: return L"ANSI";
  }
}

// The file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path) {
  // The wide sharing lets the file be read while another process holds it open for writing.
  velmor::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  if (!file) return bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

// Well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view bytes) {
  // Lead bytes 0x80–0xC1 and 0xF5–0xFF fall to the final else and fail, which rejects stray
  // continuation bytes, two-byte overlong forms and anything above four bytes.
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t length;
    unsigned min;
    unsigned value;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, min = 0x80, value = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, min = 0x800, value = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, min = 0x10000, value = c & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the data fails.
    if (i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3Fu);
    }
    // min rejects overlong forms (E0 80 80 decodes to 0, below 0x800). The upper bound rejects F4
    // 90 80 80, which gives 0x110000. The surrogate range rejects ED A0 80, which gives 0xD800.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// A file without a byte-order mark is read as ANSI. Saved as UTF-8 by an editor
// (the default of most today), every non-ASCII character turns into two or three
// others, and a path such as C:\VU\wörk names a directory that does not exist.
void CheckConfigurationEncoding(const std::wstring& path, std::vector<Check>& checks) {
  const std::string bytes = ReadFileBytes(path);
  // first ends at the first byte that is not ASCII. Only the line holding that byte is quoted in
  // the warning.
  size_t first = 0;
  while (first < bytes.size() && static_cast<unsigned char>(bytes[first]) < 0x80) ++first;
  // The check returns without adding anything when the file is all ASCII or is not valid UTF-8,
  // since then it really is ANSI.
  if (first == bytes.size() || !IsValidUtf8(bytes)) return;  // ASCII only, or really ANSI
  // rfind searches back from first for the preceding newline, so begin is the start of that line,
  // or 0 on the first line.
  const size_t begin = bytes.rfind('\n', first) == std::string::npos ? 0 : bytes.rfind('\n', first) + 1;
  // The line ends at the next CR or LF, or at the end of the file.
  size_t end = bytes.find_first_of("\r\n", first);
  if (end == std::string::npos) end = bytes.size();
  const std::string line = bytes.substr(begin, end - begin);
  // The same bytes are decoded both ways, so the warning shows the text as written beside the text
  // the agent will read.
  const std::wstring asUtf8 = velmor::ToWString(velmor::Utf8ToUtf16(line));
  const std::wstring asAnsi = velmor::ToWString(velmor::SystemAnsiCodec().Decode(line));
  checks.push_back({L"configuration encoding", Verdict::Warn,
                    path + L" has no byte-order mark and holds UTF-8 text, which is read as ANSI: \"" + asUtf8 +
                        L"\" reads as \"" + asAnsi + L"\"",
                    L"save it as UTF-8 with BOM or UTF-16"});
}

void CheckEnvironment(std::vector<Check>& checks) {
  // The description of the configuration path, not the bare path, labels the configuration checks.
  const std::wstring config = velmor::DescribeAgentConfig();
  const std::optional<velmor::LoadedProfile> profile = velmor::LoadProfile(velmor::AgentConfigPath());
  // No profile means the file could not be read. A profile with existed false means no file is
  // there. Either way every later check in this function would read nothing.
  if (!profile || !profile->existed) {
    checks.push_back({L"configuration file", Verdict::Fail,
                      config + (profile ? L" does not exist" : L" cannot be read"),
                      L"create agent.ini there, or point VELMOR_AGENT_CONFIG at it"});
    return;  // everything after it comes from the file
  }
  checks.push_back({L"configuration file", Verdict::Ok,
                    config + L", readable, " + EncodingName(profile->encoding), L""});
  // Only files read as ANSI are searched for UTF-8 text; BOM files are decoded according to their
  // mark.
  if (profile->encoding == velmor::FileEncoding::Ansi) CheckConfigurationEncoding(velmor::AgentConfigPath(), checks);
  // A missing section or key yields an empty string, which the checks below treat as not set.
  const auto value = [&](const char16_t* section, const char16_t* key) {
    return velmor::ToWString(profile->text.Get(section, key).value_or(u""));
  };

  std::wstring work = value(u"Agent", u"WorkDirectory");
  const bool workIsFull = velmor::IsFullPath(work);  // before trimming: "C:\" is full, "C:" is not
  while (work.size() > 1 && (work.back() == L'\\' || work.back() == L'/')) work.pop_back();
  // An empty value is Fail. A value that is not a full path is Fail without any directory check.
  // Only a full path leads to the three directory checks.
  if (work.empty()) {
    checks.push_back({L"WorkDirectory", Verdict::Fail, L"[Agent] WorkDirectory is not set in " + config,
                      L"set it to the agent's work directory"});
  } else if (!workIsFull) {
    checks.push_back({L"WorkDirectory", Verdict::Fail,
                      L"[Agent] WorkDirectory \"" + work + L"\" is not a full path in " + config + NotExpanded(work),
                      L"give the full path of the agent's work directory (C:\\... or \\\\server\\...)"});
  } else {
    checks.push_back(DirectoryCheck(L"WorkDirectory", work, L"create it or correct [Agent] WorkDirectory", false));
    // ipc is only Warn when missing, because the library creates it. ivm\conf is Fail.
    checks.push_back(DirectoryCheck(L"interprocess directory", work + L"\\ipc",
                                    L"created by the first exit-code message or signal", true));
    checks.push_back(DirectoryCheck(L"record directory", work + L"\\ivm\\conf",
                                    L"create it: local records cannot be written without it", false));
  }

  // TargetRoot goes through the same unset / not full / directory steps as WorkDirectory.
  std::wstring root = value(u"Framework", u"TargetRoot");
  const bool rootIsFull = velmor::IsFullPath(root);
  while (root.size() > 1 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
  if (root.empty()) {
    checks.push_back({L"TargetRoot", Verdict::Fail, L"[Framework] TargetRoot is not set in " + config,
                      L"set it to the root of the targets' directories"});
  } else if (!rootIsFull) {
    checks.push_back({L"TargetRoot", Verdict::Fail,
                      L"[Framework] TargetRoot \"" + root + L"\" is not a full path in " + config + NotExpanded(root),
                      L"give the full path of the targets' root (C:\\... or \\\\server\\...)"});
    // With root cleared, every target below fails with "no directory" instead of having a relative
    // path checked.
    root.clear();  // the targets' directories cannot be checked either
  } else {
    checks.push_back(DirectoryCheck(L"TargetRoot", root, L"create it or correct [Framework] TargetRoot", false));
  }
  // Each [Targets] entry is name=directory, and the directory is joined under TargetRoot.
  const auto targets = profile->text.Entries(u"Targets");
  bool local = false;
  for (const auto& [name, directory] : targets) {
    // A target named "." stands for the local computer, and one must be present.
    local = local || name == u".";
    const std::wstring label = L"target " + velmor::ToWString(name);
    if (root.empty() || directory.empty()) {
      checks.push_back({label, Verdict::Fail, L"no directory", L"give it a directory under TargetRoot in [Targets]"});
    } else {
      checks.push_back(DirectoryCheck(label, root + L"\\" + velmor::ToWString(directory),
                                      L"create it under TargetRoot or correct [Targets]", false));
    }
  }
  // The missing-"." failure is added after all listed targets, so it comes last among these
  // checks.
  if (!local) {
    checks.push_back({L"target .", Verdict::Fail, L"the local computer \".\" is not listed in [Targets] of " + config,
                      L"add .=<directory> to [Targets]"});
  }
}

// Where the call log goes, in which form and up to which size, and whether it
// can be written there: the library skips a log it cannot write without a word.
void CheckCallLog(std::vector<Check>& checks) {
  // GetEnvironmentVariableW returns 0 for a variable that is unset or empty, and the needed size
  // when MAX_PATH is too small. Both cases count as absent here, so an empty VELMOR_LOG falls
  // through to agent.ini.
  const auto variable = [](const wchar_t* name) -> std::optional<std::wstring> {
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    return std::wstring(buffer, n);
  };
  // The environment variable takes precedence over [Agent] CallLog, and source records which of
  // the two was used.
  std::optional<std::wstring> path = variable(velmor::kCallLogVariable);
  std::wstring source = L"from VELMOR_LOG";
  if (!path) {
    path = velmor::ReadAgentText(L"Agent", L"CallLog");
    source = L"from [Agent] CallLog";
  }
  // No call log at all is OK, not a warning.
  if (!path || path->empty()) {
    checks.push_back({L"call log", Verdict::Ok,
                      L"off: neither VELMOR_LOG nor [Agent] CallLog names a file (set one to log every call)", L""});
    return;
  }
  // problems and fixes are parallel: entry i of one belongs to entry i of the other.
  std::vector<std::wstring> problems, fixes;
  std::optional<std::wstring> format = variable(velmor::kCallLogFormatVariable);
  std::wstring formatSource = L"VELMOR_LOG_FORMAT";
  if (!format) {
    format = velmor::ReadAgentText(L"Agent", L"CallLogFormat");
    formatSource = L"[Agent] CallLogFormat";
  }
  // Text is the form used both when no format is given and when the given one cannot be parsed.
  velmor::CallLogFormat form = velmor::CallLogFormat::Text;
  if (format) {
    if (const auto parsed = velmor::ParseCallLogFormat(*format)) {
      form = *parsed;
    } else {
      problems.push_back(formatSource + L" \"" + *format + L"\" is neither text nor json: lines are written as text");
      fixes.push_back(L"set " + formatSource + L" to text or json");
    }
  }
  // An unparsable CallLogMaxKB keeps the default cap, and the detail quotes that value.
  uint32_t maxKB = velmor::kDefaultCallLogMaxKB;
  if (const std::optional<std::wstring> cap = velmor::ReadAgentText(L"Agent", L"CallLogMaxKB")) {
    if (const auto parsed = velmor::ParseCallLogMaxKB(*cap)) {
      maxKB = *parsed;
    } else {
      problems.push_back(L"[Agent] CallLogMaxKB \"" + *cap + L"\" is not a number of kilobytes: the cap is " +
                         std::to_wstring(maxKB) + L" KB");
      fixes.push_back(L"give a whole number of kilobytes (0: no cap)");
    }
  }
  // The write error is inserted at the front of both lists, so it leads the detail and the fix.
  if (const DWORD error = velmor::CallLogWriteError(*path); error != ERROR_SUCCESS) {
    problems.insert(problems.begin(), *path + L" (" + source + L") cannot be written: " +
                                          velmor::DescribeWindowsError(error));
    fixes.insert(fixes.begin(), L"create its directory or name a file this account can write: calls are not logged");
  }
  // Any number of problems joins into one Warn line separated by "; ". An unwritable call log is
  // therefore a warning, never a failure.
  if (!problems.empty()) {
    std::wstring detail, fix;
    for (size_t i = 0; i < problems.size(); ++i) {
      detail += (i ? L"; " : L"") + problems[i];
      fix += (i ? L"; " : L"") + fixes[i];
    }
    checks.push_back({L"call log", Verdict::Warn, detail, fix});
    return;
  }
  checks.push_back({L"call log", Verdict::Ok,
                    *path + L" (" + source + L"), writable, " +
                        (form == velmor::CallLogFormat::Json ? L"JSON lines" : L"text lines") +
                        (maxKB == 0 ? std::wstring(L", no size cap")
                                    : L", becomes " + *path + L".1 at " + std::to_wstring(maxKB) + L" KB"),
                    L""});
}

// libraryDirectory is an output used by CheckCommandTool. When velmor.dll did not load it is the
// program's directory, and the components are still looked for there.
void CheckModules(std::vector<Check>& checks, std::wstring& libraryDirectory) {
  const LibraryState& library = VelmorLibrary();
  const std::wstring ownVersion = VELMOR_VERSION_WTEXT;
  if (!library.module) {
    checks.push_back({L"velmor.dll", Verdict::Fail,
                      library.path + L" cannot be loaded: " + velmor::DescribeWindowsError(library.error),
                      L"install velmor.dll beside velmorctl.exe"});
    libraryDirectory = ProgramDirectoryPath();
  } else {
    const std::wstring path = velmor::ModuleFileName(library.module);
    libraryDirectory = path.substr(0, path.find_last_of(L"\\/"));
    const std::wstring version = FileVersionOf(path).value_or(L"none");
    // The version must equal velmorctl's own exactly; a file without a version resource reads
    // "none" and fails.
    checks.push_back({L"velmor.dll", version == ownVersion ? Verdict::Ok : Verdict::Fail,
                      path + L" version " + version,
                      version == ownVersion ? L"" : L"install the velmor.dll of velmorctl " + ownVersion});
  }
  for (const wchar_t* component : kComponents) {
    const std::wstring name = std::wstring(component) + L".dll";
    const std::wstring path = libraryDirectory + L"\\" + name;
    // Loaded as velmor.dll loads it: by full path, its own imports beside it.
    velmor::UniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
      // The error is read immediately after LoadLibraryExW, before any other call can overwrite
      // it.
      const DWORD error = GetLastError();
      checks.push_back({name, Verdict::Fail,
                        path + L" cannot be loaded: " + velmor::DescribeWindowsError(error),
                        L"install " + name + L" beside velmor.dll"});
      continue;
    }
    // A DLL that loads but lacks the factory export fails without its version being read.
    // UniqueModule unloads it at the end of each pass.
    if (!GetProcAddress(module.get(), kFactoryName)) {
      checks.push_back({name, Verdict::Fail, path + L" has no ZQCreateInstance", L"install the project's " + name});
      continue;
    }
    const std::wstring version = FileVersionOf(path).value_or(L"none");
    checks.push_back({name, version == ownVersion ? Verdict::Ok : Verdict::Fail,
                      path + L" loads, has ZQCreateInstance, version " + version,
                      version == ownVersion ? L"" : L"install the " + name + L" of version " + ownVersion});
  }
}

// Where VELMOR_SetDownloadMethod finds the agent's command tool: beside
// velmor.dll, then beside the calling program, then on PATH; never in the current
// directory.
void CheckCommandTool(std::vector<Check>& checks, const std::wstring& libraryDirectory) {
  // The search order is velmor.dll's directory, then the program's directory, then each PATH
  // entry; the first hit ends the check.
  std::vector<std::wstring> candidates = {libraryDirectory, ProgramDirectoryPath()};
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32768);
  // 32768 characters is the largest environment value. A return of that size or more would mean
  // the buffer was too small, and PATH is then skipped.
  if (n > 0 && n < 32768) {
    const std::wstring path(buffer, n);
    // The `at <= size` condition also visits the empty piece after a trailing ';'. Empty pieces
    // fail the length test, so "C:\a;;\\srv\b" yields only "C:\a" and "\\srv\b".
    for (size_t at = 0; at <= path.size();) {
      size_t end = path.find(L';', at);
      if (end == std::wstring::npos) end = path.size();
      std::wstring entry = path.substr(at, end - at);
      // Quotes around an entry are removed before it is tested.
      if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
      // A relative entry would name the current directory.
      if (entry.size() > 2 && (entry[1] == L':' || entry.rfind(L"\\\\", 0) == 0)) candidates.push_back(entry);
      at = end + 1;
    }
  }
  for (std::wstring directory : candidates) {
    while (!directory.empty() && (directory.back() == L'\\' || directory.back() == L'/')) directory.pop_back();
    const std::wstring candidate = directory + L"\\" + kCommandTool;
    if (IsFile(candidate)) {
      checks.push_back({L"qv_acmd.exe", Verdict::Ok, candidate, L""});
      return;
    }
  }
  checks.push_back({L"qv_acmd.exe", Verdict::Fail, L"not beside velmor.dll, beside the program or on PATH",
                    L"install qv_acmd.exe beside velmor.dll: choosing a download method starts it"});
}

void CheckAgent(std::vector<Check>& checks) {
  const std::wstring pipe = velmor::AgentPipeName();
  velmor::AgentPipeClient client;
  bool answers = false;
  // Connect is given 0 and Transact 1000. The pipe counts as answering only when the hello returns
  // with status 0.
  if (client.Connect(pipe, 0)) {
    const auto answer = client.Transact({velmor::agent_verb::kHello}, 1000);
    answers = answer && velmor::AnswerStatus(*answer) == 0;
  }
  checks.push_back({L"agent pipe", answers ? Verdict::Ok : Verdict::Fail,
                    pipe + (answers ? L" answers" : L" does not answer"),
                    answers ? L"" : L"start the agent (velmorctl agent start), or correct [Framework] AgentPipe"});

  // A client can open a mailslot only while its reader holds it.
  velmor::UniqueFileHandle slot(CreateFileW(velmor::kProgressMailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A mailslot without a reader is a warning, because messages are dropped rather than calls
  // failing.
  checks.push_back({L"progress mailslot", slot ? Verdict::Ok : Verdict::Warn,
                    std::wstring(velmor::kProgressMailslot) + (slot ? L" has a reader" : L" has no reader"),
                    slot ? L"" : L"progress messages are dropped until the agent runs"});

  // SYNCHRONIZE is all that is asked for: the event is only tested for existence and the handle is
  // closed on return.
  velmor::UniqueKernelObject event(OpenEventW(SYNCHRONIZE, FALSE, kGlobalExecutorEvent));
  if (!event) event.reset(OpenEventW(SYNCHRONIZE, FALSE, kExecutorEvent));
  checks.push_back({L"executor event", event ? Verdict::Ok : Verdict::Warn,
                    std::wstring(kExecutorEvent) + (event ? L" exists" : L" does not exist"),
                    event ? L"" : L"no job executor is known: job checks cannot wait for it; start the agent"});
}

int RunDoctor(const Args& args) {
  if (!args.positional().empty()) {
    PrintError(L"usage: velmorctl doctor [--json]\n");
    return kUsageError;
  }
  // The order matters: CheckModules fills libraryDirectory before CheckCommandTool reads it.
  std::vector<Check> checks;
  CheckEnvironment(checks);
  CheckCallLog(checks);
  std::wstring libraryDirectory;
  CheckModules(checks, libraryDirectory);
  CheckCommandTool(checks, libraryDirectory);
  CheckAgent(checks);

  int failures = 0;
  // Only Fail verdicts count, so doctor returns 0 when there are warnings but no failures.
  for (const Check& check : checks) failures += check.verdict == Verdict::Fail ? 1 : 0;
  const auto word = [](Verdict v) { return v == Verdict::Ok ? L"OK" : v == Verdict::Warn ? L"WARN" : L"FAIL"; };
  std::vector<JsonObject> results;
  std::wstring out;
  for (const Check& c : checks) {
    results.push_back(JsonObject()
                          .text(L"check", c.name)
                          .text(L"result", word(c.verdict))
                          .text(L"detail", c.detail)
                          .text(L"fix", c.fix));
    std::wstring verdict = word(c.verdict);
    // Padding to five characters lines up the names: "OK   ", "WARN ", "FAIL ".
    verdict.resize(5, L' ');
    // " -> fix" is added only when there is a fix.
    out += verdict + c.name + L": " + c.detail + (c.fix.empty() ? L"" : L" -> " + c.fix) + L"\n";
  }
  // The checks and the failure count are recorded before the text is printed and before the exit
  // code is decided.
  ResultFields().objects(L"checks", results).number(L"failed", failures);
  Say(out);
  if (failures == 0) return 0;
  // Not the agent's absence: the result names the checks that failed, the first
  // with what was found and what to do.
  std::vector<std::wstring> failed;
  // first cannot stay null here, because failures > 0 means at least one Fail is in checks.
  const Check* first = nullptr;
  for (const Check& c : checks) {
    if (c.verdict != Verdict::Fail) continue;
    failed.push_back(c.name);
    if (!first) first = &c;
  }
  ResultFields().texts(L"failedChecks", failed);
  // With one failure the message reads "1 check failed: name: detail -> fix"; with three, "3
  // checks failed, first: name: detail -> fix".
  SetResultName(L"CHECK_FAILED", std::to_wstring(failures) + (failures == 1 ? L" check failed: " : L" checks failed, first: ") +
                                     first->name + L": " + first->detail + L" -> " + first->fix);
  return kDoctorFailed;
}

// doctor takes no value options and no bare flags.
const CommandRegistration doctor(
    {L"doctor", L"check the installation and the agent environment",
     L"usage: velmorctl doctor [--json]\n"
     L"Checks, in order, one line each with OK, WARN or FAIL and what to do: the configuration\n"
     L"file (path, where the path came from, readable, encoding); WorkDirectory and its ipc and\n"
     L"ivm\\conf directories; TargetRoot and each [Targets] directory; where the call log goes\n"
     L"(VELMOR_LOG or [Agent] CallLog: writable, its form and size cap); velmor.dll and each\n"
     L"component beside it (loads, has its factory, version matches); qv_acmd.exe where choosing\n"
     L"a download method finds it; the agent's pipe, the progress mailslot's reader and the job\n"
     L"executor's event. Exit code 0 when nothing fails, 1 otherwise. With --json the result\n"
     L"holds \"checks\": [{\"check\", \"result\", \"detail\", \"fix\"}...] and \"failed\": N.\n"
     L"example: velmorctl doctor\n",
     L"", RunDoctor});

}  // namespace
}  // namespace velmorctl
