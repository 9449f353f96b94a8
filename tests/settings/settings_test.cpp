// The server address and the download methods through velmor.dll's exports, with
// and without the loopback agent.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/agent_env.h"
#include "support/loopback_agent.h"
#include "velmor.h"

namespace velmor {
namespace {

using test::LoopbackAgent;
using test::TempAgentEnvironment;

// Reads one key from the temporary agent configuration. A missing key or file gives the empty
// default, so comparing against L"" checks that the key is absent. Values longer than 511
// characters are cut short by the fixed buffer.
std::wstring ProfileValue(const TempAgentEnvironment& env, const wchar_t* section, const wchar_t* key) {
  wchar_t value[512] = {};
  GetPrivateProfileStringW(section, key, L"", value, 512, env.configPath().c_str());
  return value;
}

// Converts with the same ANSI code page that the narrow export is expected to use, so the expected
// string matches whatever the machine maps the high byte to. Text longer than 255 characters would
// not convert.
std::wstring FromAnsi(const char* text) {
  wchar_t wide[256] = {};
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 256);
  return wide;
}

TEST(ServerAddress, TheAgentTakesTheAddressAndKeepsIt) {
  TempAgentEnvironment env;
  LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());

  // Only the first argument shows up, both in the stored ManagerAddress and in the command the
  // agent logs.
  EXPECT_EQ(VELMOR_SetServerAddressW(L"mgr.example.com:8443", L"unused", 7, 9), VELMOR_OK);
  EXPECT_EQ(ProfileValue(env, L"Agent", L"ManagerAddress"), L"mgr.example.com:8443");
  EXPECT_NE(agent.log().find("command [kel] [setserveraddress] [mgr.example.com:8443] accepted"), std::string::npos)
      << agent.log();

  // A command the agent refuses gives 6023, the same code as no agent at all.
  EXPECT_EQ(VELMOR_SetServerAddressW(L"", nullptr, 0, 0), VELMOR_E_CANNOT_SET_SERVER);
  // A blank address and a null address are refused as well, and the next check shows the earlier
  // value survives all three refusals.
  EXPECT_EQ(VELMOR_SetServerAddressW(L"  ", nullptr, 0, 0), VELMOR_E_CANNOT_SET_SERVER);
  EXPECT_EQ(VELMOR_SetServerAddressW(nullptr, nullptr, 0, 0), VELMOR_E_CANNOT_SET_SERVER);
  EXPECT_EQ(ProfileValue(env, L"Agent", L"ManagerAddress"), L"mgr.example.com:8443");

  // The narrow form converts from the ANSI code page, with or without its second string.
  const char narrow[] = "h\xe9te.example";
  EXPECT_EQ(VELMOR_SetServerAddressA(narrow, "unused", 0, 0), VELMOR_OK);
  EXPECT_EQ(ProfileValue(env, L"Agent", L"ManagerAddress"), FromAnsi(narrow));
  EXPECT_EQ(VELMOR_SetServerAddressA("10.0.0.5", nullptr, 0, 0), VELMOR_OK);
  EXPECT_EQ(ProfileValue(env, L"Agent", L"ManagerAddress"), L"10.0.0.5");
  const size_t before = agent.log().size();
  // A null narrow address fails at conversion with its own code, not 6023. The log size taken just
  // before shows that no command was sent.
  EXPECT_EQ(VELMOR_SetServerAddressA(nullptr, "unused", 0, 0), VELMOR_E_CANNOT_CONVERT);
  EXPECT_EQ(agent.log().size(), before);  // nothing reached the agent

  // A line break would write keys and sections of its own into the agent's file:
  // refused before the agent hears of it.
  for (const wchar_t* address : {L"1.1.1.1\r\n[Injected]\r\nk=v", L"10.0.0.6\n", L"\r10.0.0.6"}) {
    // CR LF, a lone LF and a lone CR are each refused, whether they sit in the middle, at the end
    // or at the start.
    EXPECT_EQ(VELMOR_SetServerAddressW(address, nullptr, 0, 0), VELMOR_E_CANNOT_SET_SERVER);
  }
  EXPECT_EQ(VELMOR_SetServerAddressA("1.1.1.1\r\n[Injected]\r\nk=v", nullptr, 0, 0), VELMOR_E_CANNOT_SET_SERVER);
  EXPECT_EQ(agent.log().size(), before) << agent.log();
  EXPECT_EQ(ProfileValue(env, L"Agent", L"ManagerAddress"), L"10.0.0.5");
  // An empty result shows that the injected text created no section of its own.
  EXPECT_EQ(ProfileValue(env, L"Injected", L"k"), L"");
}

TEST(ServerAddress, WithoutAnAgentBothFormsGive6023) {
  TempAgentEnvironment env;
  // Points the pipe at a name unique to this process, so no agent can answer and the failure path
  // is the only one taken.
  env.set(L"Framework", L"AgentPipe", L"\\\\.\\pipe\\velmor-test-nobody-" + std::to_wstring(GetCurrentProcessId()));
  EXPECT_EQ(VELMOR_SetServerAddressW(L"mgr.example.com", nullptr, 0, 0), VELMOR_E_CANNOT_SET_SERVER);
  EXPECT_EQ(VELMOR_SetServerAddressA("mgr.example.com", nullptr, 0, 0), VELMOR_E_CANNOT_SET_SERVER);
  EXPECT_EQ(ProfileValue(env, L"Agent", L"ManagerAddress"), L"");
}

class DownloadMethods : public ::testing::Test {
protected:
  std::wstring MethodFile() const { return env_.targetRoot() + L"\\local\\kvd\\qvjexec\\nos.ini"; }
  // The variable is set for the whole process, so every later export call in the test reads a file
  // that does not exist.
  void UseMissingConfiguration() {
    SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", (env_.root() + L"\\missing\\agent.ini").c_str());
  }
  TempAgentEnvironment env_;
};

TEST_F(DownloadMethods, NumbersOtherThanOneTwoFourAreRefusedBeforeAnythingIsRead) {
  UseMissingConfiguration();  // reading it would give 4
  // Besides out-of-range values, this covers combinations of allowed bits: 3 is 1|2, 5 is 1|4, and
  // 0x102 contains 2. All of them fail with the refusal code, not the code 4 that opening the
  // configuration would give.
  for (int method : {3, 0, -1, 8, 5, 0x102}) {
    EXPECT_EQ(VELMOR_SetDownloadMethod(method), VELMOR_E_METHOD_NOT_ALLOWED) << method;
  }
  EXPECT_FALSE(test::Exists(env_.targetRoot() + L"\\local\\kvd"));
}

TEST_F(DownloadMethods, MethodFourOnlyWithTheTransportVersion) {
  int methods = 0;
  EXPECT_EQ(VELMOR_GetValidDownloadMethods(&methods), VELMOR_OK);
  // Without a version entry for the transport, the mask is 3, meaning methods 1 and 2 only.
  EXPECT_EQ(methods, 3);
  EXPECT_EQ(VELMOR_SetDownloadMethod(4), VELMOR_E_METHOD_NOT_ALLOWED);
  EXPECT_FALSE(test::Exists(MethodFile()));
  EXPECT_EQ(VELMOR_SetDownloadMethod(2), VELMOR_OK);
  EXPECT_EQ(test::ReadBytes(MethodFile()), "2\r\n");  // exactly three bytes

  env_.set(L"kmon/agent/solutions/xfs", L"version", L"3.2");
  EXPECT_EQ(VELMOR_GetValidDownloadMethods(&methods), VELMOR_OK);
  // Once the version is present, the mask is 7 (1|2|4), and method 4 is accepted.
  EXPECT_EQ(methods, 7);
  EXPECT_EQ(VELMOR_SetDownloadMethod(4), VELMOR_OK);
  EXPECT_EQ(test::ReadBytes(MethodFile()), "4\r\n");
  EXPECT_EQ(VELMOR_SetDownloadMethod(1), VELMOR_OK);
  EXPECT_EQ(test::ReadBytes(MethodFile()), "1\r\n");
}

TEST_F(DownloadMethods, ConfigurationThatCannotBeOpenedGivesFourAndStillReportsThree) {
  UseMissingConfiguration();
  int methods = -5;
  EXPECT_EQ(VELMOR_GetValidDownloadMethods(&methods), VELMOR_E_CANNOT_OPEN);
  // The output is still filled with 3 even though the call reports that the configuration could
  // not be opened.
  EXPECT_EQ(methods, 3);
  for (int method : {1, 2, 4}) EXPECT_EQ(VELMOR_SetDownloadMethod(method), VELMOR_E_CANNOT_OPEN) << method;
  // A null output pointer gives a different code from the open failure.
  EXPECT_EQ(VELMOR_GetValidDownloadMethods(nullptr), VELMOR_E_CANNOT_DO);
}

TEST_F(DownloadMethods, UnknownLocalTargetOrTargetRoot) {
  env_.remove(L"Framework", L"TargetRoot");
  // With TargetRoot gone, the call fails to open rather than writing under a drive root.
  EXPECT_EQ(VELMOR_SetDownloadMethod(1), VELMOR_E_CANNOT_OPEN);  // never the root of the current drive
  env_.remove(L"Targets", L".");
  // With the local target "." also removed, the code changes to cannot-do.
  EXPECT_EQ(VELMOR_SetDownloadMethod(1), VELMOR_E_CANNOT_DO);
  EXPECT_FALSE(test::Exists(MethodFile()));
}

TEST_F(DownloadMethods, TheBackgroundJobCheckReachesTheAgentThroughQvAcmd) {
  LoopbackAgent agent(env_);
  ASSERT_TRUE(agent.started());
  EXPECT_EQ(VELMOR_SetDownloadMethod(2), VELMOR_OK);
  // Started hidden and not waited for: the request arrives some time later.
  EXPECT_TRUE(agent.waitForLog("jobcheck target=[.] options=[] accepted")) << agent.log();
}

}  // namespace
}  // namespace velmor
