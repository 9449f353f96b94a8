/*
 * Starts velmor-agent.exe for one test environment, with a pipe name of its own written into the
 * configuration before launch. It then polls that pipe with a hello until the agent answers,
 * exits, or the start timeout passes. Stopping sends the stop verb over the same pipe and waits,
 * terminating the process when it does not end in time. The destructor stops the agent and closes
 * both process handles. The log file is read whole on each query.
 */
#include "support/loopback_agent.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agentlibs/config/agent_pipe.h"

namespace velmor::test {
namespace {

constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kStopTimeoutMs = 15000;
constexpr DWORD kPollMs = 50;

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

bool Answers(const std::wstring& pipe) {
  AgentPipeClient client;
  if (!client.Connect(pipe, 0)) return false;
  const auto answer = client.Transact({agent_verb::kHello}, 5000);
  return answer && AnswerStatus(*answer) == 0;
}

}  // namespace

LoopbackAgent::LoopbackAgent(const TempAgentEnvironment& env, LoopbackAgentOptions options) {
  // Process id, tick count and a per-process counter keep pipe names apart across test programs
  // and across agents started within one tick.
  static std::atomic<unsigned> counter{0};
  pipe_ = L"\\\\.\\pipe\\velmor-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(counter++);
  log_ = env.root() + L"\\agent.log";
  // Written before the launch, so the agent finds its pipe in the configuration file it is given.
  env.set(L"Framework", L"AgentPipe", pipe_);

  std::wstring command = Quoted(ProgramDirectory() + L"\\velmor-agent.exe") + L" --config " + Quoted(env.configPath()) +
                         L" --log " + Quoted(log_);
  if (!options.receiveProgress) command += L" --no-mailslot";
  if (!options.setRunningFlag) command += L" --no-jce-flag";
  if (options.runDelayMs) command += L" --run-delay " + std::to_wstring(options.runDelayMs);
  for (const std::wstring& argument : options.extraArguments) command += L" " + argument;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process_)) {
    ADD_FAILURE() << "cannot start velmor-agent.exe, error " << GetLastError();
    return;
  }
  const ULONGLONG deadline = GetTickCount64() + kStartTimeoutMs;
  while (GetTickCount64() < deadline) {
    if (Answers(pipe_)) {
      started_ = true;
      return;
    }
    // An agent process that has already exited ends the polling at once instead of waiting out the
    // 30-second start timeout.
    if (WaitForSingleObject(process_.hProcess, kPollMs) == WAIT_OBJECT_0) break;
  }
  ADD_FAILURE() << "velmor-agent.exe did not come up; its log:\n" << log();
}

LoopbackAgent::~LoopbackAgent() {
  if (process_.hProcess) {
    EXPECT_TRUE(stop()) << "velmor-agent.exe did not stop cleanly; its log:\n" << log();
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
}

std::string LoopbackAgent::log() const { return ReadBytes(log_); }

bool LoopbackAgent::waitForLog(const std::string& text, DWORD timeoutMs) const {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollMs);
  }
}

bool LoopbackAgent::stop() {
  if (!process_.hProcess) return false;
  // An agent that is already gone gets no stop request; only its exit code is checked.
  if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
    AgentPipeClient client;
    if (client.Connect(pipe_)) (void)client.Transact({agent_verb::kStop});
    if (WaitForSingleObject(process_.hProcess, kStopTimeoutMs) != WAIT_OBJECT_0) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, kStopTimeoutMs);
      return false;
    }
  }
  // Starts at 1 so that a failed GetExitCodeProcess counts as an unclean stop.
  DWORD code = 1;
  GetExitCodeProcess(process_.hProcess, &code);
  return code == 0;
}

}  // namespace velmor::test
