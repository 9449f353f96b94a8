// A host may load velmor.dll for every call and free it again, thousands of times
// in one process (script hosts do). Each round must give back all it took: the
// process lives, and the TLS slots, handles and committed memory it reports stay
// flat after a warm-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "binary/raw_install_record.h"
#include "support/agent_env.h"
#include "support/process_counters.h"
#include "velmor.h"

namespace {

template <class Function>
Function Export(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Loads velmor.dll, makes the round's calls and frees it, round after round;
// the process counters after the last round must be those after the warm-up.
void LoadCallFreeRounds(int rounds, const std::function<void(HMODULE library, int round)>& calls) {
  const std::wstring path = velmor::test::ProgramDirectory() + L"\\velmor.dll";
  constexpr int kWarmUp = 100;
  velmor::test::ProcessCounters warm{};
  for (int round = 1; round <= rounds; ++round) {
    HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr) << "round " << round << ", error " << GetLastError();
    calls(library, round);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(FreeLibrary(library)) << "round " << round;
    ASSERT_EQ(GetModuleHandleW(L"velmor.dll"), nullptr) << "round " << round << ": the library stayed loaded";
    if (round == kWarmUp) warm = velmor::test::MeasureProcess();
  }
  const velmor::test::ProcessCounters end = velmor::test::MeasureProcess();
  velmor::test::ExpectFlat(warm, end, rounds - kWarmUp);
  std::printf("after %d rounds: next TLS index %lu, %d handles, %lu KB private (after %d: %lu, %d, %lu KB)\n", rounds,
              end.nextTlsIndex, end.handles, static_cast<unsigned long>(end.privateBytes / 1024), kWarmUp,
              warm.nextTlsIndex, warm.handles, static_cast<unsigned long>(warm.privateBytes / 1024));
}

TEST(Unloading, LoadingAndFreeingTheLibraryLeavesNothingBehind) {
  velmor::test::TempAgentEnvironment env;
  LoadCallFreeRounds(5000, [](HMODULE library, int round) {
    const auto progress = Export<decltype(&VELMOR_JobProgress)>(library, "VELMOR_JobProgress");
    ASSERT_NE(progress, nullptr);
    (void)progress(L"unload test", round);  // nobody reads the mailslot: only the round trip counts
  });
}

using velmor::test::RawInstallRecord;

// The same with the state a call builds inside the library: the kept agent
// configuration, the call log (with its first line per load; every other round
// in its JSON-lines form, which gathers a call's causes per thread), trace
// lines, records with their identifiers, a container read and saved.
TEST(Unloading, CallsOfEveryKindWithLogAndTraceLeaveNothingBehind) {
  velmor::test::TempAgentEnvironment env;
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  env.set(L"Framework", L"TraceLevel", L"1");
  env.set(L"Framework", L"TraceFile", env.root() + L"\\trace.log");
  SetEnvironmentVariableW(L"VELMOR_LOG", (env.root() + L"\\calls.log").c_str());
  const std::wstring original = env.root() + L"\\original.cof", container = env.root() + L"\\job.cof";
  velmor::test::WriteBytes(original, "[Container]\r\nName=Job\r\nPassword=pw\r\nNumberOfJobs=1\r\n[Job_1]\r\nName=x\r\n");
  LoadCallFreeRounds(2000, [&](HMODULE library, int round) {
    SetEnvironmentVariableW(L"VELMOR_LOG_FORMAT", round % 2 ? L"json" : nullptr);
    // Filled as a C caller does, every field its own text: no block of the
    // library's outlives the library.
    RawInstallRecord record{{L"App", 8}, {L"1.0", 8}, {L"Setup", 12}, {2026, 12, 13}, {10, 30}, {L"", 2}, {L"", 2},
                            {L"", 2}};
    int methods = 0;
    ASSERT_TRUE(CopyFileW(original.c_str(), container.c_str(), FALSE));
    const int statuses[] = {
        Export<decltype(&VELMOR_ExitCodeMsg)>(library, "VELMOR_ExitCodeMsg")(L"unload test"),
        Export<decltype(&VELMOR_AddInstallRecordW)>(library, "VELMOR_AddInstallRecordW")(
            reinterpret_cast<InstallRecord*>(&record)),
        Export<decltype(&VELMOR_GetValidDownloadMethods)>(library, "VELMOR_GetValidDownloadMethods")(&methods),
        Export<decltype(&VELMOR_SecureContainer)>(library, "VELMOR_SecureContainer")(container.c_str(), L"pw"),
    };
    for (int status : statuses) ASSERT_EQ(status, VELMOR_OK) << "round " << round;
  });
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
  SetEnvironmentVariableW(L"VELMOR_LOG_FORMAT", nullptr);
}

}  // namespace
