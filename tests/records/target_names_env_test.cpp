// The Windows form of NormalizeTargetName takes the computer name from the agent
// environment at every call.
#include <gtest/gtest.h>

#include "common/mainapi/target_names.h"
#include "support/agent_env.h"

namespace velmor {
namespace {

TEST(NormalizeTargetNameEnvironment, ReadsTheComputerNameAtEveryCall) {
  test::TempAgentEnvironment env;  // computer name pinned to PC01
  EXPECT_EQ(NormalizeTargetName(L"pc01"), L".");
  EXPECT_EQ(NormalizeTargetName(L"PC01/CORP/alice"), L".|CORP|alice");
  env.set(L"Agent", L"ComputerName", L"HOST7.corp");
  EXPECT_EQ(NormalizeTargetName(L"pc01"), L"pc01");
  EXPECT_EQ(NormalizeTargetName(L"host7.CORP/bob"), L".|.|bob");
}

}  // namespace
}  // namespace velmor
