// A host may load velmor.dll for every call and free it again, thousands of times
// in one process (script hosts do). Each round must give back all it took: the
// process lives, and the TLS slots, handles and committed memory it reports stay
// flat after a warm-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/agent_env.h"
#include "support/process_counters.h"
#include "velmor.h"

namespace {

TEST(Unloading, LoadingAndFreeingTheLibraryLeavesNothingBehind) {
  velmor::test::TempAgentEnvironment env;
  const std::wstring path = velmor::test::ProgramDirectory() + L"\\velmor.dll";
  constexpr int kWarmUp = 100;
  constexpr int kRounds = 5000;
  velmor::test::ProcessCounters warm{};
  for (int round = 1; round <= kRounds; ++round) {
    HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr) << "round " << round << ", error " << GetLastError();
    auto progress = reinterpret_cast<decltype(&VELMOR_JobProgress)>(
        reinterpret_cast<void*>(GetProcAddress(library, "VELMOR_JobProgress")));
    ASSERT_NE(progress, nullptr);
    (void)progress(L"unload test", round);  // nobody reads the mailslot: only the round trip counts
    ASSERT_TRUE(FreeLibrary(library)) << "round " << round;
    ASSERT_EQ(GetModuleHandleW(L"velmor.dll"), nullptr) << "round " << round << ": the library stayed loaded";
    if (round == kWarmUp) warm = velmor::test::MeasureProcess();
  }
  const velmor::test::ProcessCounters end = velmor::test::MeasureProcess();
  velmor::test::ExpectFlat(warm, end, kRounds - kWarmUp);
  std::printf("after %d rounds: next TLS index %lu, %d handles, %lu KB private (after %d: %lu, %d, %lu KB)\n", kRounds,
              end.nextTlsIndex, end.handles, static_cast<unsigned long>(end.privateBytes / 1024), kWarmUp,
              warm.nextTlsIndex, warm.handles, static_cast<unsigned long>(warm.privateBytes / 1024));
}

}  // namespace
