// Many threads calling the exports that load components at once, against the
// loopback agent: while one thread releases the last object of a component
// library another creates one in it, so a library must never go between being
// loaded for a call and that call's object being made. The user data and the
// agent's configuration are also saved while other threads read them.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_env.h"
#include "support/loopback_agent.h"
#include "velmor.h"

namespace velmor {
namespace {

using test::LoopbackAgent;
using test::TempAgentEnvironment;

constexpr int kThreads = 4;
constexpr int kCallsPerThread = 300;
// Every thread makes the same kind of call for a run of this many, so that all of
// them load and release the same component library at once.
constexpr int kRun = 50;

enum Call { kReadUserInfo, kUserInfo, kSetServerAddress, kActivateJobCheck, kCallKinds };
constexpr const char* kCallNames[kCallKinds] = {"VELMOR_ReadUserInfo", "VELMOR_UserInfo", "VELMOR_SetServerAddressW",
                                                "VELMOR_ActivateJobCheck"};

int ReadOnce() {
  wchar_t user[64];
  unsigned count = 64, other = 0;
  return VELMOR_ReadUserInfo(L".", user, &count, nullptr, &other, nullptr, &other, nullptr, &other);
}

int StoreOnce(int thread) {
  const std::wstring comment = L"COMMENT=thread " + std::to_wstring(thread);
  const wchar_t* arguments[] = {L"TARGET=.", comment.c_str()};
  return VELMOR_UserInfo(2, arguments);
}

TEST(ManyThreads, EveryCallSucceedsWhileOthersLoadAndReleaseTheSameComponents) {
  TempAgentEnvironment env;
  // With detail tracing on, as agents in the field run it, the fault showed most often.
  env.set(L"Framework", L"TraceLevel", L"1");
  env.set(L"Framework", L"TraceFile", env.root() + L"\\trace.log");
  LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());
  const wchar_t* user[] = {L"TARGET=.", L"USER=Alice"};
  ASSERT_EQ(VELMOR_UserInfo(2, user), VELMOR_OK);

  std::array<std::array<std::atomic<int>, kCallKinds>, 2> tally{};  // [0] calls, [1] failures
  std::array<std::atomic<int>, kCallKinds> lastFailure{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::wstring address = L"10.0.0." + std::to_wstring(t + 1);
      for (int i = 0; i < kCallsPerThread; ++i) {
        const int kind = (i / kRun) % kCallKinds;
        int status = VELMOR_OK;
        switch (kind) {
          case kReadUserInfo: status = ReadOnce(); break;
          case kUserInfo: status = StoreOnce(t); break;
          case kSetServerAddress: status = VELMOR_SetServerAddressW(address.c_str(), nullptr, 0, 0); break;
          default: status = VELMOR_ActivateJobCheck(L".", 1, 0); break;
        }
        ++tally[0][kind];
        if (status != VELMOR_OK) {
          ++tally[1][kind];
          lastFailure[kind] = status;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  int calls = 0;
  for (int kind = 0; kind < kCallKinds; ++kind) {
    calls += tally[0][kind];
    std::printf("%s: %d calls, %d failed\n", kCallNames[kind], tally[0][kind].load(), tally[1][kind].load());
    EXPECT_EQ(tally[1][kind], 0) << kCallNames[kind] << ": " << tally[1][kind] << " of " << tally[0][kind]
                                 << " calls failed, the last with " << lastFailure[kind];
  }
  EXPECT_EQ(calls, kThreads * kCallsPerThread);
  if (HasFailure()) {  // what the agent and the holders saw, for the record
    const std::string trace = test::ReadBytes(env.root() + L"\\trace.log");
    size_t nulls = 0;
    for (size_t at = trace.find("ptr: 0x0\r\n"); at != std::string::npos; at = trace.find("ptr: 0x0\r\n", at + 1)) ++nulls;
    std::printf("objects not created: %zu\n", nulls);
    const std::string log = agent.log();
    size_t start = 0;
    for (size_t end = log.find('\n'); end != std::string::npos; start = end + 1, end = log.find('\n', start)) {
      const std::string line = log.substr(start, end - start);
      if (line.find("refused") != std::string::npos || line.find("failed") != std::string::npos) {
        std::printf("agent: %s\n", line.c_str());
      }
    }
  }
}

}  // namespace
}  // namespace velmor
