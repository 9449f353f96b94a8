// VELMOR_ActivateJobCheck end to end, through velmor.dll's export, the trace and
// agent-API components and the loopback agent's pipe, log and job executor.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/agent_env.h"
#include "support/loopback_agent.h"
#include "velmor.h"

namespace velmor {
namespace {

using test::LoopbackAgent;
using test::LoopbackAgentOptions;
using test::TempAgentEnvironment;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::wstring ExecutorDirectory(const TempAgentEnvironment& env) {
  const std::wstring product = env.targetRoot() + L"\\local\\kvd";
  CreateDirectoryW(product.c_str(), nullptr);
  CreateDirectoryW((product + L"\\qvjexec").c_str(), nullptr);
  return product + L"\\qvjexec";
}

// The "yyyy-mm-dd hh:mm:ss.mmm" stamp of the line holding text (the agent's log
// and the trace file stamp their lines alike); empty when there is none.
std::string StampOf(const std::string& lines, size_t at) {
  if (at == std::string::npos) return {};
  const size_t start = lines.rfind('\n', at);
  return lines.substr(start == std::string::npos ? 0 : start + 1, 23);
}

void WriteContainer(const std::wstring& path, const std::string& jobName) {
  test::WriteBytes(path, "[Container]\r\nName=Test\r\nNumberOfJobs=1\r\n[Job_1]\r\nName=" + jobName + "\r\n");
}

std::wstring Upper(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Targets as callers on a domain-joined machine write them: its short name in any
// case, its fully qualified name, each with a user behind it.
TEST(JobCheck, OptionsAndTargetsReachTheAgentAsTheyShould) {
  TempAgentEnvironment env;
  LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());
  const std::wstring host = test::HostName();
  const std::wstring qualified = host + L"." + test::kDnsSuffix;
  const std::string hostText = test::Utf8(host);
  struct Case {
    std::optional<std::wstring> target;  // nullopt: null
    int flags;
    std::string expected;
  };
  const Case cases[] = {
      {L".", 0, "jobcheck target=[.] options=[ /NOBG] accepted"},
      {L".", 1, "jobcheck target=[.] options=[] accepted"},
      {L".", 2, "jobcheck target=[.] options=[ /NOBG UPDATE] accepted"},
      {L".", 6, "jobcheck target=[.] options=[ /NOBG UPDATE INSTALLONLY] accepted"},
      {L".", 7, "jobcheck target=[.] options=[ UPDATE INSTALLONLY] accepted"},
      {L".", 0x100, "jobcheck target=[.] options=[ /NOBG] accepted"},  // only the low eight bits count
      {L".", 0x7FFFFF05, "jobcheck target=[.] options=[ INSTALLONLY] accepted"},
      {std::nullopt, 1, "jobcheck target=[" + hostText + "] options=[] accepted"},  // the computer's name, not "."
      {L"", 1, "jobcheck target=[" + hostText + "] options=[] accepted"},
      {host, 1, "jobcheck target=[.] options=[] accepted"},
      {Upper(host), 1, "jobcheck target=[.] options=[] accepted"},
      {qualified, 1, "jobcheck target=[.] options=[] accepted"},
      {host + L"/alice", 1, "jobcheck target=[.|.|alice] options=[] accepted"},
      {Upper(qualified) + L"/alice", 1, "jobcheck target=[.|.|alice] options=[] accepted"},
      {L"OTHER/alice", 1, "jobcheck target=[OTHER/alice] options=[] accepted"},
  };
  const auto request = [&](const wchar_t* target, int flags, const std::string& expected) {
    const size_t before = agent.log().size();
    EXPECT_EQ(VELMOR_ActivateJobCheck(target, flags, 0), VELMOR_OK) << expected;
    // The agent logs a request before it answers it.
    const std::string added = agent.log().substr(before);
    EXPECT_EQ(Count(added, "jobcheck "), 1u) << added;
    EXPECT_NE(added.find(expected), std::string::npos) << added;
    EXPECT_NE(added.find("state [zqRegister] = 12"), std::string::npos);
  };
  for (const Case& c : cases) request(c.target ? c.target->c_str() : nullptr, c.flags, c.expected);
  // The override names the computer instead of the system's name.
  env.set(L"Agent", L"ComputerName", L"PC01");
  request(nullptr, 1, "jobcheck target=[PC01] options=[] accepted");
  request(L"pc01/alice", 1, "jobcheck target=[.|.|alice] options=[] accepted");
}

TEST(JobCheck, WaitingReturnsOnlyAfterTheExecutorSignalledItsEvent) {
  TempAgentEnvironment env;
  LoopbackAgentOptions slow;
  slow.runDelayMs = 1500;
  LoopbackAgent agent(env, slow);
  ASSERT_TRUE(agent.started());
  const std::wstring executor = ExecutorDirectory(env);
  const std::wstring tracePath = env.root() + L"\\trace.log";
  env.set(L"Framework", L"TraceFile", tracePath);
  env.set(L"Framework", L"TraceLevel", L"1");

  WriteContainer(executor + L"\\first.cof", "Install A");
  EXPECT_EQ(VELMOR_ActivateJobCheck(L".", 0, 1), VELMOR_OK);
  std::string log = agent.log();
  EXPECT_NE(log.find("executor: container [first.cof] taken in"), std::string::npos) << log;
  EXPECT_NE(log.find("executor: job 1 [Install A] run"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "executor: event signalled"), 1u) << log;
  // The components stay until the run they asked for has ended: both release
  // lines come after the executor's signal.
  const std::string trace = test::ReadBytes(tracePath);
  const std::string signalled = StampOf(log, log.find("executor: event signalled"));
  EXPECT_EQ(Count(trace, "ZQPtr::Release"), 2u) << trace;
  for (size_t at = trace.find("ZQPtr::Release"); at != std::string::npos; at = trace.find("ZQPtr::Release", at + 1)) {
    EXPECT_GE(StampOf(trace, at), signalled) << trace << log;
  }
  env.set(L"Framework", L"TraceLevel", L"0");
  EXPECT_FALSE(test::Exists(executor + L"\\first.cof"));
  EXPECT_FALSE(test::Exists(executor + L"\\first.cwf"));

  // Without waiting the call is back while the executor still runs.
  WriteContainer(executor + L"\\second.cof", "Install B");
  EXPECT_EQ(VELMOR_ActivateJobCheck(L".", 0, 0), VELMOR_OK);
  log = agent.log();
  EXPECT_EQ(Count(log, "executor: event signalled"), 1u) << log;
  EXPECT_EQ(log.find("[second.cof] taken in"), std::string::npos) << log;

  // A waiting call first waits for the run in progress (which also takes the
  // third container), and only then posts its request and waits for its own run.
  WriteContainer(executor + L"\\third.cof", "Install C");
  EXPECT_EQ(VELMOR_ActivateJobCheck(L".", 1, 1), VELMOR_OK);
  log = agent.log();
  EXPECT_NE(log.find("executor: container [second.cof] removed"), std::string::npos) << log;
  EXPECT_NE(log.find("executor: container [third.cof] removed"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "executor: event signalled"), 3u) << log;
  const size_t secondSignal = log.find("executor: event signalled", log.find("executor: event signalled") + 1);
  EXPECT_LT(secondSignal, log.find("jobcheck target=[.] options=[] accepted")) << log;
  EXPECT_FALSE(test::Exists(executor + L"\\third.cof"));
}

TEST(JobCheck, AnAgentThatIsNotReadyOrRefusesGives6018AtOnce) {
  struct Case {
    const wchar_t* argument;
    const char* logged;
    bool posted;
  };
  const Case cases[] = {
      {L"--not-ready", "ready? no", false},
      {L"--register-state 11", "state [zqRegister] = 11", false},
      {L"--refuse-requests", "jobcheck target=[.] options=[ /NOBG] refused", true},
  };
  for (const Case& c : cases) {
    TempAgentEnvironment env;
    LoopbackAgentOptions options;
    options.extraArguments = {c.argument};
    LoopbackAgent agent(env, options);
    ASSERT_TRUE(agent.started());
    // With waiting asked for: a refused request must not wait for any event.
    EXPECT_EQ(VELMOR_ActivateJobCheck(L".", 0, 1), VELMOR_E_JOB_CHECK_FAILED) << c.logged;
    const std::string log = agent.log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("jobcheck ") != std::string::npos, c.posted) << log;
    EXPECT_EQ(log.find("executor: run started"), std::string::npos) << log;
  }
}

TEST(JobCheck, WithoutAnAgentEveryCallGives6018AndNothingWaits) {
  TempAgentEnvironment env;
  env.set(L"Framework", L"AgentPipe", L"\\\\.\\pipe\\velmor-test-nobody-" + std::to_wstring(GetCurrentProcessId()));
  env.set(L"Framework", L"TraceFile", env.root() + L"\\trace.log");
  const std::wstring named = test::HostName() + L"/alice";
  const wchar_t* const targets[] = {nullptr, L"", L".", named.c_str()};
  for (const wchar_t* target : targets) {
    for (int flags : {0, 1, 6}) {
      for (int wait : {0, 1}) {
        EXPECT_EQ(VELMOR_ActivateJobCheck(target, flags, wait), VELMOR_E_JOB_CHECK_FAILED)
            << (target ? target : L"(null)") << " " << flags << " " << wait;
      }
    }
  }
  // The agent-API component says why, through the installed tracer.
  EXPECT_NE(test::ReadBytes(env.root() + L"\\trace.log").find("ERROR [QVAAPI] zqKelApi: no agent on"),
            std::string::npos);
}

}  // namespace
}  // namespace velmor
