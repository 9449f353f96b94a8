// velmorctl as scripts use it: a command per export family, help with an example
// for each, the export's full status as the exit code (read here with
// GetExitCodeProcess, not through a shell that keeps 8 bits), one stderr line
// naming the code on failure, usage errors as 2, and --narrow reaching the A
// exports.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/agent_env.h"
#include "support/loopback_agent.h"
#include "velmor.h"

namespace {

using velmor::test::LoopbackAgent;
using velmor::test::ProgramDirectory;
using velmor::test::ReadBytes;
using velmor::test::TempAgentEnvironment;

constexpr int kUsageError = 2;

using velmor::test::RunVelmorctl;
using velmor::test::ToolResult;
using velmor::test::Utf8;

class VelmorctlTest : public ::testing::Test {
protected:
  ToolResult run(const std::wstring& arguments) { return RunVelmorctl(env.root(), arguments); }
  TempAgentEnvironment env;
};

// Every family has its command, and every command explains itself with an example,
// through "<command> --help" and "help <command>" alike.
TEST_F(VelmorctlTest, EveryFamilyHasACommandWithHelpAndExample) {
  const ToolResult overview = run(L"--help");
  ASSERT_EQ(overview.code, 0);
  std::set<std::string> listed;
  std::istringstream lines(overview.out);
  bool inCommands = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // stdout is a text-mode stream
    if (line == "commands:") {
      inCommands = true;
    } else if (inCommands && line.rfind("  ", 0) == 0) {
      listed.insert(line.substr(2, line.find(' ', 2) - 2));
    } else if (inCommands) {
      break;
    }
  }
  // status messages, signals, securing, execution, waiting, job check, records,
  // removal, user information, server address, download methods
  for (const char* family : {"progress", "exitmsg", "signal", "secure", "execute", "wait", "jobcheck", "record",
                             "remove", "userinfo", "server", "method"}) {
    EXPECT_TRUE(listed.count(family)) << family << " missing from:\n" << overview.out;
  }
  for (const std::string& name : listed) {
    const ToolResult help = run(std::wstring(name.begin(), name.end()) + L" --help");
    EXPECT_EQ(help.code, 0) << name;
    EXPECT_NE(help.out.find("usage: velmorctl " + name), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("example: velmorctl " + name), std::string::npos) << help.out;
  }
  const ToolResult help = run(L"help record");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, run(L"record --help").out);
}

// A failing export: its full status as the exit code and exactly one stderr line
// "velmorctl <command>: <code>: <what it means and what to do>".
TEST_F(VelmorctlTest, FailureExitsWithTheStatusAndOneLineNamingIt) {
  env.set(L"Framework", L"AgentPipe", L"\\\\.\\pipe\\velmor-test-nobody-" + std::to_wstring(GetCurrentProcessId()));
  const std::wstring text = env.root() + L"\\order.txt";
  const std::string bytes = "[Container]\r\nName=x\r\n";
  velmor::test::WriteBytes(text, bytes);
  struct Case {
    std::wstring arguments;
    const char* command;
    int status;
  };
  const Case cases[] = {
      {L"record install --text1 A", "record", VELMOR_E_TEXT2_MISSING},
      {L"record install --text1 A --text2 B", "record", VELMOR_E_TEXT3_MISSING},
      {L"record install --text1 A --text2 B --text3 C --target nowhere", "record", VELMOR_E_CANNOT_OPEN},
      {L"progress 1 " + std::wstring(256, L'x'), "progress", VELMOR_E_TEXT_TOO_LONG},
      {L"execute \"" + env.root() + L"\\missing.cof\"", "execute", VELMOR_E_CONTAINER_MISSING},
      {L"execute \"" + text + L"\"", "execute", VELMOR_E_NOT_A_CONTAINER},
      {L"secure \"" + env.root() + L"\\missing.cof\"", "secure", VELMOR_E_CONTAINER_MISSING},
      {L"method set 3", "method", VELMOR_E_METHOD_NOT_ALLOWED},
      {L"server mgr.example.com", "server", VELMOR_E_CANNOT_SET_SERVER},
      {L"jobcheck --target .", "jobcheck", VELMOR_E_JOB_CHECK_FAILED},
      {L"remove velmor-test-no-such-program KEYEXISTS=1", "remove", VELMOR_E_NO_UNINSTALL_COMMAND},
  };
  for (const Case& c : cases) {
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(result.code, c.status) << Utf8(c.arguments);
    const std::string prefix = std::string("velmorctl ") + c.command + ": " + std::to_string(c.status) + ": ";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << Utf8(c.arguments) << "\n" << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    EXPECT_EQ(result.err.find("unknown status code"), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadBytes(text), bytes);  // the refused file is not touched
}

// A mistyped number is a usage error (2), never a 0 that runs: "--seconds 1O"
// would otherwise give up after one pause.
TEST_F(VelmorctlTest, BadNumbersAndArgumentsAreUsageErrors) {
  for (const std::wstring& arguments : std::initializer_list<std::wstring>{
           L"wait job1 --seconds 1O", L"wait job1 --seconds", L"execute x.cof --timeout soon", L"method set two",
        L"progress ten text", L"jobcheck --flags 0xZ", L"monitor --count many",
        L"newcontainer \"" + env.root() + L"\\x.cof\" --jobs 2.5", L"jobcheck one two", L"jobcheck one --target two",
        L"record bogus --text1 a", L"nosuchcommand"}) {
    const ToolResult result = run(arguments);
    EXPECT_EQ(result.code, kUsageError) << Utf8(arguments);
    EXPECT_FALSE(result.err.empty()) << Utf8(arguments);
  }
  EXPECT_FALSE(velmor::test::Exists(env.root() + L"\\x.cof"));
  // A signed number in the "--name=value" form: -1 waits without limit, and
  // there is nothing to wait for.
  EXPECT_EQ(run(L"wait job1 --seconds=-1").code, VELMOR_OK);
}

// --narrow selects the A export: the address reaches the agent through the ANSI
// code page, which has no place for "Ω" (the wide export carries it whole).
// Records with --narrow and a target land in the target's record file.
TEST_F(VelmorctlTest, NarrowOptionCallsTheNarrowExports) {
  const std::wstring address = L"mgr-\u03A9.example";
  char ansi[64] = {};
  wchar_t throughAnsi[64] = {};
  WideCharToMultiByte(CP_ACP, 0, address.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, throughAnsi, 64);
  ASSERT_NE(address, throughAnsi) << "the ANSI code page holds the test character; pick another";

  LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());
  const auto accepted = [](const std::wstring& text) { return "[setserveraddress] [" + Utf8(text) + "] accepted"; };
  ASSERT_EQ(run(L"server " + address).code, VELMOR_OK);
  EXPECT_TRUE(agent.waitForLog(accepted(address))) << agent.log();
  ASSERT_EQ(run(L"server " + address + L" --narrow").code, VELMOR_OK);
  EXPECT_TRUE(agent.waitForLog(accepted(throughAnsi))) << agent.log();

  ASSERT_EQ(run(L"record install --text1 App --text2 1.0 --text3 setup.exe --date 2009-03-07 --time 09:05"
                L" --target pc01 --narrow").code,
            VELMOR_OK);
  const std::string line = ReadBytes(env.targetRoot() + L"\\local\\kvd\\detfile.swd");
  EXPECT_EQ(line.rfind("2602 = App\t1.0\tsetup.exe\t\t2009-03-07\t09:05:00\t", 0), 0u) << line;
  EXPECT_TRUE(agent.stop());
}

// "jobcheck --target T" (also "--target=T") is the same request as "jobcheck T".
TEST_F(VelmorctlTest, JobCheckTakesTheTargetEitherWay) {
  LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());
  EXPECT_EQ(run(L"jobcheck --target=pc01/alice --background").code, VELMOR_OK);
  EXPECT_EQ(run(L"jobcheck pc01/bob --flags 0x1").code, VELMOR_OK);
  EXPECT_TRUE(agent.waitForLog("jobcheck target=[.|.|alice] options=[] accepted")) << agent.log();
  EXPECT_TRUE(agent.waitForLog("jobcheck target=[.|.|bob] options=[] accepted")) << agent.log();
  EXPECT_TRUE(agent.stop());
}

}  // namespace
