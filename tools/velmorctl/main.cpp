// velmorctl - calls velmor.dll's exports for scripts that cannot load a DLL.
// The exit code is the export's status code (1: the agent did not answer or a
// doctor check failed, 2: a wrong command line, refused before anything is done,
// 3: velmor.dll cannot be loaded).
#include <windows.h>

#include <algorithm>

#include "agentlibs/os/module_file.h"
#include "causes.h"
#include "cli.h"
#include "library.h"
#include "velmor_build_id.h"

using namespace velmorctl;

namespace {

std::vector<Command> SortedCommands() {
  std::vector<Command> commands = Commands();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return wcscmp(a.name, b.name) < 0; });
  return commands;
}

std::wstring Overview() {
  std::wstring text = L"velmorctl - the Velmor agent API from the command line\n\n"
                      L"usage: velmorctl <command> [arguments] [--help] | --version\n\ncommands:\n";
  for (const Command& c : SortedCommands()) {
    std::wstring name = c.name;
    name.resize(std::max<size_t>(name.size(), 10), L' ');
    text += L"  " + name + L"  " + c.summary + L"\n";
  }
  text += L"\n`velmorctl help <command>` (or `<command> --help`) explains one command with an example.\n"
          L"Every command takes --json (one JSON object with status, name and message on\n"
          L"stdout) and --quiet (nothing but errors). The exit code is the library's status\n"
          L"code, 1 when the agent did not answer as asked or a doctor check failed, 2 for a\n"
          L"wrong command line, 3 when velmor.dll cannot be loaded; on failure a line on stderr\n"
          L"names the code and what to do. The agent configuration is found through\n"
          L"%VELMOR_AGENT_CONFIG% (else %ProgramData%\\Velmor\\agent.ini).\n";
  return text;
}

// The overview asked for: as text, or under --json as the result's members.
int ShowOverview() {
  SetRunningCommand(L"help");
  if (!JsonOutput()) {
    Print(Overview());
    return 0;
  }
  std::vector<JsonObject> listed;
  for (const Command& c : SortedCommands()) listed.push_back(JsonObject().text(L"name", c.name).text(L"summary", c.summary));
  ResultFields().objects(L"commands", listed).text(L"usage", Overview());
  PrintResultJson(0);
  return 0;
}

// One command's help: as text, or under --json as the result's "usage".
int ShowUsage(const Command& command) {
  SetRunningCommand(command.name);
  if (!JsonOutput()) {
    Print(command.usage);
    return 0;
  }
  ResultFields().text(L"usage", command.usage);
  PrintResultJson(0);
  return 0;
}

// --json anywhere before "--": the tool's result is JSON whatever happens, also
// when no command or an unknown one was given.
bool JsonAsked(int argc, wchar_t** argv) {
  for (int i = 1; i < argc && wcscmp(argv[i], L"--") != 0; ++i) {
    if (wcscmp(argv[i], L"--json") == 0) return true;
  }
  return false;
}

// velmorctl's own build and that of velmor.dll and the components beside it,
// each the product version of its version resource (the project version and the
// commit it was built from), with the path it was found at. Under --json one
// object: command, status, name and message as for every command, then
// "version" and "path" of velmorctl, "library" and "components".
int PrintVersions(bool json) {
  const std::wstring own = VELMOR_BUILD_WTEXT;
  const std::wstring ownPath = velmor::ModuleFileName(nullptr);
  std::wstring text = L"velmorctl " + own + L" " + ownPath + L"\n";
  const LibraryState& library = VelmorLibrary();
  JsonObject libraryJson;
  std::vector<JsonObject> components;
  int status = 0;
  std::wstring message = StatusText(0);
  if (!library.module) {
    status = kLibraryUnavailable;
    message = L"velmor.dll cannot be loaded from " + library.path + L": error " + std::to_wstring(library.error);
    text += message + L"\n";
    libraryJson.text(L"path", library.path).null(L"version").number(L"error", library.error);
  } else {
    const std::wstring path = velmor::ModuleFileName(library.module);
    const std::wstring directory = path.substr(0, path.find_last_of(L"\\/"));
    const std::optional<std::wstring> version = ProductVersionOf(path);
    text += L"velmor.dll " + version.value_or(L"(no version)") + L" " + path + L"\n";
    libraryJson.text(L"path", path);
    if (version) {
      libraryJson.text(L"version", *version);
    } else {
      libraryJson.null(L"version");
    }
    for (const wchar_t* component : {L"zqTrace.dll", L"zqKelApi.dll", L"zqXMLParser.dll"}) {
      const std::wstring file = directory + L"\\" + component;
      const bool present = GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
      const std::optional<std::wstring> componentVersion = present ? ProductVersionOf(file) : std::nullopt;
      text += std::wstring(component) + L" " +
              (present ? componentVersion.value_or(L"(no version)") : std::wstring(L"missing")) + L" " + file + L"\n";
      JsonObject entry;
      entry.text(L"name", component).text(L"path", file).boolean(L"present", present);
      if (componentVersion) {
        entry.text(L"version", *componentVersion);
      } else {
        entry.null(L"version");
      }
      components.push_back(entry);
    }
  }
  if (!json) {
    Print(text);
    return status;
  }
  JsonObject result;
  result.text(L"command", L"--version")
      .number(L"status", status)
      .text(L"name", StatusName(status))
      .text(L"message", message)
      .text(L"version", own)
      .text(L"path", ownPath)
      .object(L"library", libraryJson)
      .objects(L"components", components);
  Print(result.str() + L"\n");
  return status;
}

const Command* FindCommand(const wchar_t* name) {
  for (const Command& command : Commands()) {
    if (_wcsicmp(command.name, name) == 0) return &command;
  }
  return nullptr;
}

// "unknown command 'x'; did you mean 'y'?" for a name that is no command.
int UnknownCommand(const std::wstring& prefix, const wchar_t* name) {
  std::vector<std::wstring> names;
  for (const Command& command : Commands()) names.emplace_back(command.name);
  const std::wstring closest = ClosestMatch(name, names);
  PrintError(prefix + L": unknown command '" + name + L"'" +
             (closest.empty() ? L"" : L"; did you mean '" + closest + L"'?") + L" (see velmorctl --help)\n");
  return kUsageError;
}

bool IsHelp(const wchar_t* argument) {
  return wcscmp(argument, L"--help") == 0 || wcscmp(argument, L"-h") == 0 || wcscmp(argument, L"/?") == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // --version, alone or with --json (in either order).
  if ((argc == 2 || argc == 3) && (wcscmp(argv[1], L"--version") == 0 || wcscmp(argv[argc - 1], L"--version") == 0)) {
    const bool json = argc == 3 && (wcscmp(argv[1], L"--json") == 0 || wcscmp(argv[2], L"--json") == 0);
    if (argc == 2 || json) return PrintVersions(json);
  }
  SetOutputMode(JsonAsked(argc, argv), false);
  // The words of an overview form: everything but --json.
  std::vector<const wchar_t*> words;
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--json") != 0) words.push_back(argv[i]);
  }
  if (words.empty()) {
    // No command is a wrong command line: the help goes to stderr and the exit
    // code is 2, as go and grep do, so that a script that lost its command
    // word fails instead of reading the help as a result.
    SetRunningCommand(nullptr);
    PrintUsage(Overview());
    SetResultName(StatusName(kUsageError), L"no command given; see velmorctl --help");
    PrintResultJson(kUsageError);
    return kUsageError;
  }
  if (words.size() == 1 && (IsHelp(words[0]) || wcscmp(words[0], L"help") == 0)) return ShowOverview();
  // "velmorctl help <command>" is "velmorctl <command> --help".
  if (wcscmp(words[0], L"help") == 0) {
    SetRunningCommand(L"help");
    int status = kUsageError;
    if (words.size() > 2) {
      PrintError(L"velmorctl help: takes one command name; see velmorctl --help\n");
    } else if (const Command* command = FindCommand(words[1])) {
      return ShowUsage(*command);
    } else {
      status = UnknownCommand(L"velmorctl help", words[1]);
    }
    PrintResultJson(status);
    return status;
  }
  const Command* command = FindCommand(argv[1]);
  if (!command) {
    // A script that asked for JSON gets its result even for a command that is not there.
    SetRunningCommand(argv[1]);
    const int status = UnknownCommand(L"velmorctl", argv[1]);
    PrintResultJson(status);
    return status;
  }
  SetRunningCommand(command->name);
  const Args args(argc, argv, 2, command->valueOptions, command->flagOptions);
  if (args.help()) return ShowUsage(*command);
  SetOutputMode(args.json(), args.quiet());
  int status;
  if (!args.error().empty()) {
    // Refused before anything is done: a mistyped option must change nothing.
    PrintError(std::wstring(L"velmorctl ") + command->name + L": " + args.error() + L" (see velmorctl " +
               command->name + L" --help)\n");
    status = kUsageError;
  } else {
    // Only for commands that call the library: a started agent or receiver would
    // inherit the tool's call log and outlive it.
    bool callsLibrary = true;
    for (const wchar_t* own : {L"doctor", L"agent", L"monitor", L"newcontainer"}) {
      if (_wcsicmp(command->name, own) == 0) callsLibrary = false;
    }
    if (callsLibrary) WatchLibraryErrors(command->name);
    status = command->run(args);
  }
  PrintResultJson(status);
  return status;
}
