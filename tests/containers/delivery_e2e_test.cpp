// The whole road of one delivery through velmor.dll's exports, with the loopback
// agent: secure, execute (job check), the executor takes the copy in and checks
// its hash, runs its jobs, removes it; the caller waits for it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/agent_env.h"
#include "support/loopback_agent.h"
#include "velmor.h"

namespace {

using velmor::test::Exists;
using velmor::test::LoopbackAgent;
using velmor::test::LoopbackAgentOptions;
using velmor::test::TempAgentEnvironment;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Delivery : public ::testing::Test {
protected:
  void SetUp() override {
    orders_ = env_.root() + L"\\orders";
    CreateDirectoryW(orders_.c_str(), nullptr);
    executor_ = env_.targetRoot() + L"\\local\\kvd\\qvjexec";
  }
  std::wstring WriteContainer(const wchar_t* name, const wchar_t* password, const wchar_t* showProgress = nullptr) {
    const std::wstring path = orders_ + L"\\" + name;
    auto put = [&](const wchar_t* s, const wchar_t* k, const wchar_t* v) { WritePrivateProfileStringW(s, k, v, path.c_str()); };
    put(L"Container", L"Name", L"Office rollout");
    if (showProgress) put(L"Container", L"ShowProgress", showProgress);
    put(L"Container", L"NumberOfJobs", L"2");
    put(L"Job_1", L"Name", L"Install Office");
    // Not wrapped in quotes as a whole: the profile readers strip one pair of
    // surrounding quotes from a value, as the Windows API does.
    const std::wstring report = velmor::test::ProgramDirectory() + L"\\velmorctl.exe progress 50 \"installing office\"";
    put(L"Job_1", L"ItemPath", report.c_str());
    put(L"Job_2", L"Name", L"Configure Office");
    EXPECT_EQ(VELMOR_SecureContainer(path.c_str(), password), VELMOR_OK);
    return path;
  }

  TempAgentEnvironment env_;
  std::wstring orders_, executor_;
};

TEST_F(Delivery, SecuredContainerRunsThroughTheAgentAndIsWaitedFor) {
  LoopbackAgentOptions options;
  options.receiveProgress = true;
  LoopbackAgent agent(env_, options);
  ASSERT_TRUE(agent.started());
  const std::wstring order = WriteContainer(L"order.cof", L"Pa55word");

  // The call returns once the executor has signalled the end of its run.
  ASSERT_EQ(VELMOR_ExecuteContainer(order.c_str(), L"C:\\results", L"Pa55word", 0, 0), VELMOR_OK);
  const std::string log = agent.log();
  EXPECT_EQ(Count(log, "jobcheck target=[.] options=[ /NOBG] accepted"), 1u) << log;
  EXPECT_NE(log.find("container [order.cof] hash verified"), std::string::npos) << log;
  EXPECT_EQ(log.find("ordered for user []"), std::string::npos) << log;  // the account was stamped
  EXPECT_NE(log.find("job 1 [Install Office] run, exit code 0"), std::string::npos) << log;
  EXPECT_NE(log.find("job 2 [Configure Office] run"), std::string::npos) << log;
  EXPECT_NE(log.find("container [order.cof] removed"), std::string::npos) << log;
  EXPECT_NE(log.find("event signalled"), std::string::npos) << log;
  // The job's own progress report, sent through the library by a separate process.
  EXPECT_TRUE(agent.waitForLog("progress: [50]installing office")) << agent.log();

  EXPECT_EQ(VELMOR_WaitContainers(5, L"order.cof"), VELMOR_OK);
  EXPECT_FALSE(Exists(executor_ + L"\\order.cof"));
  EXPECT_FALSE(Exists(executor_ + L"\\order.cwf"));
  EXPECT_TRUE(agent.stop());
}

TEST_F(Delivery, BackgroundContainerAndTamperedHash) {
  LoopbackAgent agent(env_);
  ASSERT_TRUE(agent.started());
  const std::wstring order = WriteContainer(L"quiet.cof", nullptr, L"0");
  WritePrivateProfileStringW(L"Job_2", L"Name", L"Something else", order.c_str());  // after securing
  ASSERT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 0, 0), VELMOR_OK);
  const std::string log = agent.log();
  EXPECT_EQ(Count(log, "jobcheck target=[.] options=[] accepted"), 1u) << log;  // ShowProgress=0: background
  EXPECT_NE(log.find("container [quiet.cof] hash does not match its content"), std::string::npos) << log;
}

TEST_F(Delivery, JobChecksPerTimeoutAsTheAgentLogsThem) {
  LoopbackAgentOptions options;
  options.extraArguments = {L"--refuse-requests"};
  LoopbackAgent agent(env_, options);
  ASSERT_TRUE(agent.started());
  const std::wstring order = WriteContainer(L"retry.cof", nullptr);
  struct Case {
    int timeoutMs;
    size_t checks;
  };
  // 0: one; -1: one, then a pause; T > 0: a refused check is retried every 5 s
  // while time remains (ceil(T / 5000) checks).
  const Case cases[] = {{0, 1}, {-1, 1}, {7000, 2}};
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    EXPECT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, c.timeoutMs, 0), VELMOR_OK);
    const size_t total = Count(agent.log(), "jobcheck target=[.] options=[ /NOBG] refused");
    EXPECT_EQ(total - before, c.checks);
    before = total;
  }
}

TEST_F(Delivery, AcceptedCheckEndsTheRetries) {
  LoopbackAgent agent(env_);
  ASSERT_TRUE(agent.started());
  const std::wstring order = WriteContainer(L"once.cof", nullptr);
  EXPECT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 60000, 0), VELMOR_OK);
  EXPECT_EQ(Count(agent.log(), "jobcheck target=[.]"), 1u);
}

TEST_F(Delivery, NoActivationLeavesTheCopyAndTheWaitTimesOut) {
  const std::wstring order = WriteContainer(L"left.cof", nullptr);
  // No agent at all: nothing is requested, nothing hangs.
  ASSERT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 0, 0x100 | 1), VELMOR_OK);
  EXPECT_TRUE(Exists(executor_ + L"\\left.cof"));
  EXPECT_EQ(VELMOR_WaitContainers(2, L"left"), VELMOR_E_TIMEOUT);
  // Only the low byte counts: 0x100 means "activate", which fails without an agent, and still returns 0.
  EXPECT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 0, 0x100), VELMOR_OK);
}

}  // namespace
