// The loopback agent (velmor-agent.exe) for end-to-end tests: started for one
// TempAgentEnvironment with a pipe of its own (written to [Framework] AgentPipe)
// and a log file, stopped when the object goes.
//
// The agent owns process-wide names: the executor event "Global\QV_TheQvjexecEvent"
// and, when asked for, the progress mailslot. Test programs that start an agent
// share the CTest resource lock "velmor_agent" (and "progress_mailslot" when they
// let it receive progress).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/agent_env.h"

namespace velmor::test {

struct LoopbackAgentOptions {
  bool receiveProgress = false;    // open the progress mailslot
  bool setRunningFlag = false;     // [Agent] JCERunning during runs (writes agent.ini)
  DWORD runDelayMs = 0;            // pause at the start of every executor run
  std::vector<std::wstring> extraArguments;  // e.g. L"--not-ready"
};

class LoopbackAgent {
public:
  explicit LoopbackAgent(const TempAgentEnvironment& env, LoopbackAgentOptions options = {});
  ~LoopbackAgent();
  LoopbackAgent(const LoopbackAgent&) = delete;
  LoopbackAgent& operator=(const LoopbackAgent&) = delete;

  // True once the agent answered on its pipe.
  bool started() const { return started_; }
  const std::wstring& pipe() const { return pipe_; }
  const std::wstring& logPath() const { return log_; }
  // The agent's log so far (UTF-8).
  std::string log() const;
  // Polls the log until it holds text, up to timeoutMs.
  bool waitForLog(const std::string& text, DWORD timeoutMs = 20000) const;
  // Asks the agent to stop and waits for it; true when it ended with exit code 0.
  bool stop();

private:
  std::wstring pipe_, log_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

}  // namespace velmor::test
