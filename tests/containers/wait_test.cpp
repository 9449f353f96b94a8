// Waiting for container copies and for the job executor, through the export.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/agent_env.h"
#include "velmor.h"

namespace {

using velmor::test::TempAgentEnvironment;
using velmor::test::WriteBytes;

// Before each test, the fixture creates the executor directory under the target root at
// local\kvd\qvjexec; Touch puts a minimal container file there and Remove deletes it.
class WaitContainers : public ::testing::Test {
protected:
  void SetUp() override {
    executor_ = env_.targetRoot() + L"\\local\\kvd\\qvjexec";
    // CreateDirectoryW makes one level only, so the kvd parent must exist first.
    CreateDirectoryW((env_.targetRoot() + L"\\local\\kvd").c_str(), nullptr);
    CreateDirectoryW(executor_.c_str(), nullptr);
  }
  void Touch(const std::wstring& name) { WriteBytes(executor_ + L"\\" + name, "[Container]\r\n"); }
  void Remove(const std::wstring& name) { DeleteFileW((executor_ + L"\\" + name).c_str()); }

  TempAgentEnvironment env_;
  std::wstring executor_;
};

// With no copy present the wait returns VELMOR_OK at once, even for zero or negative seconds.
TEST_F(WaitContainers, ReturnsAtOnceWhenTheCopyIsGone) {
  EXPECT_EQ(VELMOR_WaitContainers(0, L"job1.cof"), VELMOR_OK);
  EXPECT_EQ(VELMOR_WaitContainers(-5, L"job1"), VELMOR_OK);
}

// These cases show that a three-letter extension is cut before .cof and .cwf are watched, so
// job1.xyz watches job1.cof, while .ab or .c stay in the name and job1.ab watches job1.ab.cof.
TEST_F(WaitContainers, NameCutWatchesTheSameTwoFiles) {
  struct Case {
    const wchar_t* name;
    const wchar_t* watched;  // a file that keeps the wait busy
  };
  const Case cases[] = {
      {L"job1", L"job1.cof"},       {L"job1.cof", L"job1.cwf"},      {L"job1.xyz", L"job1.cof"},
      {L"job1.ab", L"job1.ab.cof"}, {L"job1.ab", L"job1.ab.cwf"},    {L"j.c", L"j.c.cof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.watched, c.watched + wcslen(c.watched)));
    Touch(c.watched);
    // One second with the watched file present gives a timeout; once the file is removed, the same
    // call succeeds.
    EXPECT_EQ(VELMOR_WaitContainers(1, c.name), VELMOR_E_TIMEOUT);
    Remove(c.watched);
    EXPECT_EQ(VELMOR_WaitContainers(1, c.name), VELMOR_OK);
  }
  Touch(L"job1.cof");  // "job1.ab" does not watch job1.cof
  EXPECT_EQ(VELMOR_WaitContainers(1, L"job1.ab"), VELMOR_OK);
}

// The thread removes order.cof after about 0.7 s and order.cwf after about 1.4 s; -1 waits without
// a limit until both files are gone.
TEST_F(WaitContainers, EndsWhenTheExecutorConsumesTheCopy) {
  Touch(L"order.cof");
  Touch(L"order.cwf");
  std::thread executor([this] {
    Sleep(700);
    Remove(L"order.cof");
    Sleep(700);
    Remove(L"order.cwf");
  });
  EXPECT_EQ(VELMOR_WaitContainers(-1, L"order.cof"), VELMOR_OK);
  executor.join();
}

TEST_F(WaitContainers, TimesOutAfterTheGivenPolls) {
  Touch(L"stays.cof");
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(VELMOR_WaitContainers(2, L"stays"), VELMOR_E_TIMEOUT);
  // Two polls take at least two one-second pauses; 1900 ms leaves room for timer slack.
  EXPECT_GE(GetTickCount64() - start, 1900u);  // two one-second pauses, not fewer
  EXPECT_EQ(VELMOR_WaitContainers(0, L"stays"), VELMOR_E_TIMEOUT);  // one pause
}

// With a null name, the wait watches [Agent] JCERunning: "1" keeps it busy and "0" ends it.
TEST_F(WaitContainers, WithoutANameWaitsForTheJobExecutorFlag) {
  env_.remove(L"Agent", L"WorkDirectory");  // not needed without a name
  EXPECT_EQ(VELMOR_WaitContainers(0, nullptr), VELMOR_OK);
  env_.set(L"Agent", L"JCERunning", L"1");
  EXPECT_EQ(VELMOR_WaitContainers(1, nullptr), VELMOR_E_TIMEOUT);
  std::thread agent([this] {
    Sleep(700);
    env_.set(L"Agent", L"JCERunning", L"0");
  });
  EXPECT_EQ(VELMOR_WaitContainers(-1, nullptr), VELMOR_OK);
  agent.join();
}

TEST_F(WaitContainers, RefusesUnknownWorkDirectoryAndOverlongNames) {
  EXPECT_EQ(VELMOR_WaitContainers(1, std::wstring(300, L'n').c_str()), VELMOR_E_CANNOT_OPEN);
  // 240 characters are short enough as a name alone but too long once joined to the executor path.
  EXPECT_EQ(VELMOR_WaitContainers(1, std::wstring(240, L'n').c_str()), VELMOR_E_CANNOT_OPEN);  // path too long
  env_.remove(L"Agent", L"WorkDirectory");
  EXPECT_EQ(VELMOR_WaitContainers(1, L"job1"), VELMOR_E_NO_WORK_DIRECTORY);
}

TEST_F(WaitContainers, WithoutATargetRootNothingIsWatched) {
  env_.remove(L"Framework", L"TargetRoot");  // would otherwise watch the root of the current drive
  EXPECT_EQ(VELMOR_WaitContainers(1, L"job1"), VELMOR_E_CANNOT_OPEN);
}

// With [Targets] "." removed, the executor directory is looked for directly under the target root,
// as kvd\qvjexec.
TEST_F(WaitContainers, WithoutTheLocalTargetWatchesBelowTheRoot) {
  env_.remove(L"Targets", L".");
  const std::wstring rootExecutor = env_.targetRoot() + L"\\kvd\\qvjexec";
  CreateDirectoryW((env_.targetRoot() + L"\\kvd").c_str(), nullptr);
  CreateDirectoryW(rootExecutor.c_str(), nullptr);
  WriteBytes(rootExecutor + L"\\j.cof", "x");
  EXPECT_EQ(VELMOR_WaitContainers(1, L"j"), VELMOR_E_TIMEOUT);
}

}  // namespace
