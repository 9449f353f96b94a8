// The Windows form of NormalizeTargetName takes the computer name from the agent
// environment at every call.
#include <windows.h>

#include <gtest/gtest.h>

#include "common/mainapi/target_names.h"
#include "support/agent_env.h"

namespace velmor {
namespace {

TEST(NormalizeTargetNameEnvironment, ReadsTheComputerNameAtEveryCall) {
  test::TempAgentEnvironment env;
  env.set(L"Agent", L"ComputerName", L"PC01");
  EXPECT_EQ(NormalizeTargetName(L"pc01"), L".");
  EXPECT_EQ(NormalizeTargetName(L"PC01/CORP/alice"), L".|CORP|alice");
  env.set(L"Agent", L"ComputerName", L"HOST7.corp");
  EXPECT_EQ(NormalizeTargetName(L"pc01"), L"pc01");
  EXPECT_EQ(NormalizeTargetName(L"host7.CORP/bob"), L".|.|bob");
}

// A domain-joined machine without the override: its bare name, any case of it and
// its fully qualified name are all the local computer.
TEST(NormalizeTargetNameEnvironment, TheSystemsNameOnAMachineWithADnsSuffix) {
  test::TempAgentEnvironment env;
  const std::wstring host = test::HostName();
  const std::wstring qualified = test::FullyQualifiedHostName();
  ASSERT_EQ(qualified, host + L"." + test::kDnsSuffix);
  std::wstring upper = host;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  EXPECT_EQ(NormalizeTargetName(host), L".");
  EXPECT_EQ(NormalizeTargetName(upper), L".");
  EXPECT_EQ(NormalizeTargetName(qualified), L".");
  EXPECT_EQ(NormalizeTargetName(host + L"/alice"), L".|.|alice");
  EXPECT_EQ(NormalizeTargetName(qualified + L"/alice"), L".|.|alice");
  EXPECT_EQ(NormalizeTargetName(upper + L"/CORP/alice"), L".|CORP|alice");
  EXPECT_EQ(NormalizeTargetName(L"other-" + host + L"/alice"), L"other-" + host + L"/alice");
}

}  // namespace
}  // namespace velmor
