// Every export that loads a component (zqTrace, zqKelApi, zqXMLParser) loads it
// by full path and frees it before returning, so a caller that calls it
// thousands of times loads and frees those libraries as often. Nothing may stay
// behind: the process lives, and TLS slots, handles and committed memory stay
// flat after a warm-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "support/agent_env.h"
#include "support/process_counters.h"
#include "velmor.h"

namespace {

TEST(Unloading, ExportsThatLoadComponentsLeaveNothingBehind) {
  velmor::test::TempAgentEnvironment env;
  // No agent answers here: the agent-API component fails at once, which keeps
  // each call quick while it still loads and frees its libraries.
  env.set(L"Framework", L"AgentPipe", L"\\\\.\\pipe\\velmor-unload-test-no-agent");
  const wchar_t* const facts[] = {L"TARGET=.", L"USER=Alice", L"PHONE=555"};
  struct Case {
    const char* name;
    std::function<int()> call;
    int expected;
  };
  const Case cases[] = {
      {"VELMOR_SetServerAddressW", [] { return VELMOR_SetServerAddressW(L"mgr.example.com", nullptr, 0, 0); },
       VELMOR_E_CANNOT_SET_SERVER},
      {"VELMOR_UserInfo", [&] { return VELMOR_UserInfo(3, facts); }, VELMOR_OK},
      {"VELMOR_ReadUserInfo",
       [] {
         wchar_t text[4][64];
         unsigned counts[4] = {64, 64, 64, 64};
         return VELMOR_ReadUserInfo(L".", text[0], &counts[0], text[1], &counts[1], text[2], &counts[2], text[3],
                                    &counts[3]);
       },
       VELMOR_OK},
      {"VELMOR_ActivateJobCheck", [] { return VELMOR_ActivateJobCheck(L".", 0, 0); }, VELMOR_E_JOB_CHECK_FAILED},
  };
  constexpr int kWarmUp = 100;
  constexpr int kCalls = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velmor::test::ProcessCounters warm{};
    for (int call = 1; call <= kCalls; ++call) {
      ASSERT_EQ(c.call(), c.expected) << "call " << call;
      if (call == kWarmUp) warm = velmor::test::MeasureProcess();
    }
    const velmor::test::ProcessCounters end = velmor::test::MeasureProcess();
    velmor::test::ExpectFlat(warm, end, kCalls - kWarmUp);
    for (const wchar_t* component : {L"zqTrace.dll", L"zqKelApi.dll", L"zqXMLParser.dll"}) {
      EXPECT_EQ(GetModuleHandleW(component), nullptr) << velmor::test::Utf8(component) << " stayed loaded";
    }
    std::printf("%s: after %d calls next TLS index %lu, %d handles, %lu KB private (after %d: %lu, %d, %lu KB)\n",
                c.name, kCalls, end.nextTlsIndex, end.handles, static_cast<unsigned long>(end.privateBytes / 1024),
                kWarmUp, warm.nextTlsIndex, warm.handles, static_cast<unsigned long>(warm.privateBytes / 1024));
  }
}

}  // namespace
