// velmor-agent - the loopback agent: serves the agent's pipe for zqKelApi and
// qv_acmd, runs a minimal job executor on job checks, receives the progress
// mailslot, and stops on a "stop" request, its stop event or Ctrl+C.
//
// usage: velmor-agent [--config <agent.ini>] [--pipe <name>] [--log <file>]
//                     [--stop-event <name>] [--run-delay <ms>] [--no-mailslot]
//                     [--no-jce-flag] [--not-ready] [--register-state <n>]
//                     [--refuse-requests]
// Defaults: the pipe of [Framework] AgentPipe (else \\.\pipe\velmor-agent), the
// log file of [Agent] AgentLog (else standard output only).
// Exit code: 0 after a clean stop, 1 when it cannot start, 2 for a usage error.
#include <windows.h>

#include <cwchar>
#include <map>
#include <string>
#include <thread>

#include "agent_log.h"
#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_pipe.h"
#include "job_command.h"
#include "job_executor.h"
#include "pipe_server.h"
#include "request_handler.h"
#include "status/mailslot_channel.h"

using namespace velmor;
using namespace velmor::agent;

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;
constexpr DWORD kMailslotPollMs = 50;

HANDLE g_stop = nullptr;  // set once before the handler is installed

BOOL WINAPI OnConsoleControl(DWORD) {
  SetEvent(g_stop);
  return TRUE;
}

struct Options {
  std::map<std::wstring, std::wstring> values;
  std::map<std::wstring, bool> flags;
  std::wstring value(const std::wstring& name, const std::wstring& fallback = L"") const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
  bool flag(const std::wstring& name) const { return flags.count(name) != 0; }
};

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  const std::wstring withValue = L",config,pipe,log,stop-event,run-delay,register-state,";
  const std::wstring plain = L",no-mailslot,no-jce-flag,not-ready,refuse-requests,";
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg.size() < 3 || arg.compare(0, 2, L"--") != 0) return false;
    const std::wstring name = arg.substr(2);
    if (withValue.find(L"," + name + L",") != std::wstring::npos && i + 1 < argc) {
      options.values[name] = argv[++i];
    } else if (plain.find(L"," + name + L",") != std::wstring::npos) {
      options.flags[name] = true;
    } else {
      return false;
    }
  }
  return true;
}

// Prints and logs every progress message that jobs send.
void ReceiveProgress(AgentLog& log) {
  MailslotChannel channel(kProgressMailslot);
  if (!channel.create()) {
    log.Line(L"progress mailslot unavailable (another receiver holds it?)");
    return;
  }
  log.Line(L"progress mailslot open");
  while (WaitForSingleObject(g_stop, kMailslotPollMs) == WAIT_TIMEOUT) {
    std::wstring message;
    while (channel.receive(message)) log.Line(L"progress: " + message);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    fputs("usage: velmor-agent [--config <agent.ini>] [--pipe <name>] [--log <file>] [--stop-event <name>]\n"
          "                    [--run-delay <ms>] [--no-mailslot] [--no-jce-flag] [--not-ready]\n"
          "                    [--register-state <n>] [--refuse-requests]\n",
          stderr);
    return kExitUsage;
  }
  if (const std::wstring config = options.value(L"config"); !config.empty()) {
    SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", config.c_str());
  }
  const std::wstring pipeName = options.value(L"pipe", AgentPipeName());
  AgentLog log(options.value(L"log", ReadAgentText(L"Agent", L"AgentLog").value_or(L"")));

  const std::wstring stopName = options.value(L"stop-event");
  UniqueKernelObject stop(CreateEventW(nullptr, TRUE, FALSE, stopName.empty() ? nullptr : stopName.c_str()));
  if (!stop) {
    log.Line(L"cannot create the stop event");
    return kExitCannotStart;
  }
  g_stop = stop.get();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  AgentBehaviour behaviour;
  behaviour.ready = !options.flag(L"not-ready");
  behaviour.refuseRequests = options.flag(L"refuse-requests");
  if (options.values.count(L"register-state")) behaviour.registrationState = _wtoi(options.value(L"register-state").c_str());
  ExecutorOptions executorOptions;
  executorOptions.runDelayMs = static_cast<DWORD>(_wtoi(options.value(L"run-delay", L"0").c_str()));
  executorOptions.setRunningFlag = !options.flag(L"no-jce-flag");

  JobExecutor executor(log, executorOptions);
  executor.SetJobAction(RunJobCommand);
  RequestHandler handler(log, executor, behaviour);
  PipeServer server(pipeName, [&handler](const AgentMessage& request, bool& stopNow) { return handler.Handle(request, stopNow); },
                    stop.get());
  if (!server.Open()) {
    log.Line(L"cannot serve " + pipeName + L" (error " + std::to_wstring(GetLastError()) + L"); is another agent running?");
    return kExitCannotStart;
  }
  if (!executor.Start()) return kExitCannotStart;
  std::thread progress;
  if (!options.flag(L"no-mailslot")) progress = std::thread([&log] { ReceiveProgress(log); });

  log.Line(L"agent started, pid " + std::to_wstring(GetCurrentProcessId()) + L", serving " + pipeName);
  server.Serve();

  SetEvent(stop.get());
  if (progress.joinable()) progress.join();
  executor.Stop();
  log.Line(L"agent stopped");
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  return kExitStopped;
}
