// velmorctl jobcheck | server | method | agent
#include <windows.h>

#include <cwchar>
#include <vector>

#include "agentlibs/config/agent_pipe.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/os/process_start.h"
#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {
// Poll interval. The connect and answer waits in AgentAnswers are ten of these, one second each.
constexpr DWORD kPollMs = 100;
}  // namespace

// True only when the pipe connects within a second and the hello gets an answer whose status is 0.
// A failed connect, no answer or any other status counts as no agent.
bool AgentAnswers(const std::wstring& pipe) {
  velmor::AgentPipeClient client;
  // A short wait rides out a moment when every pipe instance is busy.
  if (!client.Connect(pipe, kPollMs * 10)) return false;
  const auto answer = client.Transact({velmor::agent_verb::kHello}, kPollMs * 10);
  return answer && velmor::AnswerStatus(*answer) == 0;
}

namespace {

constexpr DWORD kDefaultAgentWaitSeconds = 15;
constexpr wchar_t kAgentProgram[] = L"velmor-agent.exe";

int RunJobCheck(const Args& args) {
  // The target as --target T, like record and userinfo, or as the one positional.
  const std::optional<std::wstring> targetOption = args.option(L"target");
  // The target may be given one way only: a second positional, or --target together with a
  // positional, is a usage error.
  if (args.positional().size() > 1 || (targetOption && !args.positional().empty()) ||
      (!targetOption && args.flag(L"target"))) {
    PrintError(L"usage: velmorctl jobcheck [target | --target T] [--background] [--update] [--installonly] [--flags N]"
               L" [--wait]\n");
    return kUsageError;
  }
  // With neither form given, the target stays null and is passed to the export as null; the JSON
  // "target" is then empty.
  const wchar_t* target = targetOption             ? targetOption->c_str()
                          : args.positional().empty() ? nullptr
                                                      : args.positional()[0].c_str();
  // --flags supplies the base bits and each switch below ORs its bit on top, so "--flags 2
  // --background" sends 2 together with VELMOR_JOBCHECK_BACKGROUND. A non-number has already been
  // reported by NumberOption.
  const std::optional<int> flagOption = NumberOption(L"jobcheck", args, L"flags", 0);
  if (!flagOption) return kUsageError;
  int flags = *flagOption;
  if (args.flag(L"background")) flags |= VELMOR_JOBCHECK_BACKGROUND;
  if (args.flag(L"update")) flags |= VELMOR_JOBCHECK_UPDATE;
  if (args.flag(L"installonly")) flags |= VELMOR_JOBCHECK_INSTALLONLY;
  // --wait is passed as 1, and its absence as 0.
  const int status = VELMOR_ActivateJobCheck(target, flags, args.flag(L"wait") ? 1 : 0);
  // The status says the request failed somewhere; the pipe says whether an agent is there at all.
  const std::wstring pipe = velmor::AgentPipeName();
  // Probed after the call whatever its status. With a failed status, agentAnswered true points at
  // the request itself, and false points at a missing agent.
  const bool answered = AgentAnswers(pipe);
  ResultFields().text(L"target", target ? target : L"").number(L"flags", flags).boolean(L"agentAnswered", answered);
  if (!answered) Warn(L"jobcheck", L"no agent answered on " + pipe);
  if (status == VELMOR_OK) Say(L"job check accepted\n");
  // Report appends the library's logged causes to the failure line and passes the status through
  // unchanged as the exit code.
  return Report(L"jobcheck", status);
}

int RunServer(const Args& args) {
  // Exactly one positional, the address, is taken as it is written.
  if (args.positional().size() != 1) {
    PrintError(L"usage: velmorctl server <address> [--narrow]\n");
    return kUsageError;
  }
  const std::wstring& address = args.positional()[0];
  int status;
  // --narrow sends the address through the ANSI export after converting it with the system code
  // page; otherwise the wide export gets it unchanged.
  if (args.flag(L"narrow")) {
    const std::string narrow = ToAnsi(address);
    status = VELMOR_SetServerAddressA(narrow.c_str(), nullptr, 0, 0);
  } else {
    status = VELMOR_SetServerAddressW(address.c_str(), nullptr, 0, 0);
  }
  ResultFields().text(L"address", address);
  if (status == VELMOR_OK) Say(L"manager address accepted by the agent\n");
  return Report(L"server", status);
}

int RunMethod(const Args& args) {
  const auto& p = args.positional();
  if (p.size() == 1 && p[0] == L"get") {
    int methods = 0;
    // Starts at zero, so bits the call does not set stay clear.
    const int status = VELMOR_GetValidDownloadMethods(&methods);
    // A failed call may still have filled in the set: it is no answer then.
    if (status != VELMOR_OK) return Report(L"method", status);
    // The set is a bit mask of the method numbers: 3 is methods 1 and 2, 7 adds 4.
    std::vector<long long> offered;
    std::wstring list;
    // Only these three bits are named. For example, methods = 3 gives offered [1, 2] and the text
    // "1, 2"; any other bit shows only in "methods".
    for (int method : {VELMOR_METHOD_1, VELMOR_METHOD_2, VELMOR_METHOD_4}) {
      if (!(methods & method)) continue;
      offered.push_back(method);
      list += (list.empty() ? L"" : L", ") + std::to_wstring(method);
    }
    ResultFields().number(L"methods", methods).numbers(L"offered", offered);
    Say(L"download methods offered: " + list + L" (set " + std::to_wstring(methods) + L")\n");
    // The success path returns the status directly, without going through Report.
    return status;
  }
  if (p.size() == 2 && p[0] == L"set") {
    // ParseNumber also accepts hexadecimal such as "0x4". Any int it yields goes to the export,
    // and the export's status tells whether it names a method.
    const std::optional<int> chosen = ParseNumber(p[1]);
    if (!chosen) {
      PrintError(L"velmorctl method: the method is a number (1, 2 or 4), not '" + p[1] + L"'\n");
      return kUsageError;
    }
    const int status = VELMOR_SetDownloadMethod(*chosen);
    ResultFields().number(L"method", *chosen);
    if (status == VELMOR_OK) Say(L"download method " + p[1] + L" chosen; background job check started\n");
    return Report(L"method", status);
  }
  PrintError(L"usage: velmorctl method get | set <1|2|4>\n");
  return kUsageError;
}

// The running program's path up to its last separator: "C:\tools\velmorctl.exe" gives "C:\tools".
std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/"));
}

// Wraps the text in double quotes without escaping anything inside.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

int StartAgent(const Args& args, const std::wstring& pipe, DWORD seconds) {
  ResultFields().text(L"pipe", pipe);
  // An agent that already answers is left alone and counts as success, so a second one is never
  // started on the same pipe.
  if (AgentAnswers(pipe)) {
    Say(L"an agent already serves " + pipe + L"\n");
    return 0;
  }
  const std::wstring program = ProgramDirectory() + L"\\" + kAgentProgram;
  // Options the user gave are passed on, each value quoted. For example "--log C:\temp\a.log" adds
  // ` --log "C:\temp\a.log"` after the quoted program path and --pipe.
  std::wstring commandLine = Quoted(program) + L" --pipe " + Quoted(pipe);
  for (const wchar_t* name : {L"log", L"config", L"run-delay", L"stop-event"}) {
    if (auto value = args.option(name)) commandLine += std::wstring(L" --") + name + L" " + Quoted(*value);
  }
  if (args.flag(L"no-mailslot")) commandLine += L" --no-mailslot";
  // Detached: the agent outlives this command and holds none of its handles.
  velmor::ProcessStartOptions options(commandLine, velmor::HandleInheritance::NotInherited);
  options.program = program;
  // DETACHED_PROCESS gives the agent no console. CREATE_NEW_PROCESS_GROUP keeps a Ctrl+C in this
  // console from reaching it.
  options.creationFlags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  std::optional<velmor::UniqueProcessInformation> started = velmor::StartProcess(options);
  if (!started) {
    PrintError(L"velmorctl agent: cannot start " + program + L" (error " + std::to_wstring(GetLastError()) + L")\n");
    return kAgentUnavailable;
  }
  const velmor::UniqueProcessInformation& process = *started;
  // Each round takes up to about a second in AgentAnswers plus 100 ms waiting on the process. With
  // --timeout 0 the deadline is already reached, so the loop is skipped and the "does not answer"
  // error follows.
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
  while (GetTickCount64() < deadline) {
    if (AgentAnswers(pipe)) {
      ResultFields().number(L"pid", process.processId());
      Say(L"agent started, pid " + std::to_wstring(process.processId()) + L", serving " + pipe + L"\n");
      return 0;
    }
    // An agent that exits within the wait window is reported with its exit code instead of waiting
    // out the deadline.
    if (WaitForSingleObject(process.process(), kPollMs) == WAIT_OBJECT_0) {
      DWORD code = 0;
      // If the exit code cannot be read, code stays 0.
      GetExitCodeProcess(process.process(), &code);
      PrintError(L"velmorctl agent: the agent ended at once (exit code " + std::to_wstring(code) + L")\n");
      return kAgentUnavailable;
    }
  }
  PrintError(L"velmorctl agent: the agent does not answer on " + pipe + L"\n");
  return kAgentUnavailable;
}

int StopAgent(const std::wstring& pipe, DWORD seconds) {
  ResultFields().text(L"pipe", pipe);
  velmor::AgentPipeClient client;
  // Connects without waiting. Any failure to connect counts as no agent, and with nothing to stop
  // the result is success.
  if (!client.Connect(pipe, 0)) {
    Say(L"no agent serves " + pipe + L"\n");
    return 0;
  }
  const auto answer = client.Transact({velmor::agent_verb::kStop});
  // Closed before waiting, so the probes below use fresh connections only.
  client.Disconnect();
  if (!answer || velmor::AnswerStatus(*answer) != 0) {
    PrintError(L"velmorctl agent: the agent refused to stop\n");
    return kAgentUnavailable;
  }
  const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
  while (GetTickCount64() < deadline) {
    velmor::AgentPipeClient probe;
    // Only ERROR_FILE_NOT_FOUND means the pipe name is gone. Any other failure, such as all
    // instances being busy, means the agent may still be there, so polling goes on.
    if (!probe.Connect(pipe, 0) && probe.lastError() == ERROR_FILE_NOT_FOUND) {
      Say(L"agent stopped\n");
      return 0;
    }
    Sleep(kPollMs);
  }
  PrintError(L"velmorctl agent: the agent still serves " + pipe + L"\n");
  return kAgentUnavailable;
}

// --pipe and --timeout are read and checked once for all three subcommands before dispatching.
int RunAgent(const Args& args) {
  const auto& p = args.positional();
  const std::wstring pipe = args.option(L"pipe").value_or(velmor::AgentPipeName());
  // Seconds to wait for start or stop, 15 by default.
  const std::optional<int> timeout = NumberOption(L"agent", args, L"timeout", kDefaultAgentWaitSeconds);
  if (!timeout) return kUsageError;
  // A negative value is refused before the DWORD cast, which would turn -1 into 4294967295
  // seconds.
  if (*timeout < 0) {
    PrintError(L"velmorctl agent: --timeout takes seconds, 0 or more\n");
    return kUsageError;
  }
  const DWORD seconds = static_cast<DWORD>(*timeout);
  if (p.size() == 1 && p[0] == L"start") return StartAgent(args, pipe, seconds);
  if (p.size() == 1 && p[0] == L"stop") return StopAgent(pipe, seconds);
  if (p.size() == 1 && p[0] == L"status") {
    const bool up = AgentAnswers(pipe);
    ResultFields().text(L"pipe", pipe).boolean(L"agentAnswered", up);
    Say((up ? L"an agent serves " : L"no agent serves ") + pipe + L"\n");
    // The exit code tells scripts the answer: 0 when the agent answers, kAgentUnavailable when it
    // does not.
    return up ? 0 : kAgentUnavailable;
  }
  PrintError(L"usage: velmorctl agent start|stop|status [--pipe P] [--log F] [--config F] [--run-delay MS]"
             L" [--no-mailslot] [--timeout S]\n");
  return kUsageError;
}

// Each registration runs during static initialisation and adds its Command to the list that
// Commands() returns. The value options and switches named here are the only ones Args accepts for
// the command besides --json, --quiet and --help.
const CommandRegistration jobcheck(
    {L"jobcheck", L"ask the agent for a job check",
     L"usage: velmorctl jobcheck [target | --target T] [--background] [--update] [--installonly] [--flags N] [--wait]\n"
     L"Asks the agent to make its job executor look for work for the target (default: this\n"
     L"computer, by name). Without --background \" /NOBG\" is sent. --flags N gives the flag bits\n"
     L"as a number (1 background, 2 update, 4 installonly). --wait waits for the job executor's\n"
     L"run to end. A WARN line on stderr tells when no agent answers on its pipe.\n"
     L"example: velmorctl jobcheck --target . --update --wait\n",
     L"flags,target", RunJobCheck, L"background,update,installonly,wait"});
// Takes no value options; --narrow is its one switch.
const CommandRegistration server({L"server", L"give the agent a new manager address",
                                  L"usage: velmorctl server <address> [--narrow]\n"
                                  L"The agent runs \"kel setserveraddress <address>\" and keeps the address.\n"
                                  L"--narrow calls the narrow (ANSI) export instead of the wide one.\n"
                                  L"example: velmorctl server mgr.example.com:8443\n",
                                  L"", RunServer, L"narrow"});
// Has no switches of its own, so flagOptions keeps its default empty list.
const CommandRegistration method({L"method", L"report or choose the download method",
                                  L"usage: velmorctl method get | set <1|2|4>\n"
                                  L"The agent knows download methods 1, 2 and 4. Methods 1 and 2 are offered on\n"
                                  L"every computer; 4 only where the data-transport solution is registered (a\n"
                                  L"\"version\" value under kmon/agent/solutions/xfs in the agent configuration).\n"
                                  L"get lists the methods offered here and their set as a bit mask (3: 1 and 2;\n"
                                  L"7: all three); set writes the number into nos.ini for the job executor and\n"
                                  L"starts a background job check (qv_acmd jobcheck target=. /bg).\n"
                                  L"example: velmorctl method set 2\n",
                                  L"", RunMethod});
// --pipe, --timeout and the options passed on to the agent take values; --no-mailslot is a switch
// that is passed on as it stands.
const CommandRegistration agent({L"agent", L"start, stop or ask for the loopback agent",
                                 L"usage: velmorctl agent start|stop|status [--pipe P] [--log F] [--config F] [--run-delay MS]\n"
                                 L"                 [--no-mailslot] [--timeout S]\n"
                                 L"start runs velmor-agent.exe (beside velmorctl) detached and waits until its pipe\n"
                                 L"answers; stop asks it to end and waits until its pipe is gone. The pipe defaults\n"
                                 L"to [Framework] AgentPipe of the agent configuration. The agent logs every request\n"
                                 L"and what its job executor does, and the progress messages it receives (unless\n"
                                 L"--no-mailslot leaves the progress mailslot to velmorctl monitor).\n"
                                 L"example: velmorctl agent start --log C:\\temp\\agent.log\n",
                                 L"pipe,log,config,run-delay,stop-event,timeout", RunAgent, L"no-mailslot"});

}  // namespace
}  // namespace velmorctl
