// velmorctl as scripts use it: a command per export family, help with an example
// for each, the export's full status as the exit code (read here with
// GetExitCodeProcess, not through a shell that keeps 8 bits), one stderr line
// naming the code on failure, usage errors as 2 before anything is done, --json
// results that parse, WARN lines where the status cannot tell, and --narrow
// reaching the A exports.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/agent_env.h"
#include "support/loopback_agent.h"
#include "support/strict_json.h"
#include "velmor.h"

namespace {

using velmor::test::LoopbackAgent;
using velmor::test::ProgramDirectory;
using velmor::test::ReadBytes;
using velmor::test::TempAgentEnvironment;

constexpr int kUsageError = 2;

using velmor::test::Json;
using velmor::test::ParseJson;
using velmor::test::RunVelmorctl;
using velmor::test::ToolResult;
using velmor::test::Utf8;

// The lines of a tool's output, without line ends (stdout and stderr are text-mode streams).
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// velmorctl running beside the test, its output going to files that the test
// reads while it runs; ended (and waited for) with the object.
class RunningVelmorctl {
public:
  RunningVelmorctl(const std::wstring& scratch, const std::wstring& arguments)
      : out_(scratch + L"\\running.out"), err_(scratch + L"\\running.err") {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE out = CreateFileW(out_.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(err_.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    std::wstring command = L"\"" + ProgramDirectory() + L"\\velmorctl.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(started_) << "cannot start velmorctl " << Utf8(arguments);
  }
  ~RunningVelmorctl() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  RunningVelmorctl(const RunningVelmorctl&) = delete;
  RunningVelmorctl& operator=(const RunningVelmorctl&) = delete;

  std::string out() const { return ReadBytes(out_); }
  std::string err() const { return ReadBytes(err_); }
  bool running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  // Polls standard output until it holds text, while the program runs.
  bool waitForOut(const std::string& text, DWORD timeoutMs = 20000) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      Sleep(50);
    }
    return false;
  }
  // The exit code once it ended, -1 when it did not within timeoutMs.
  int wait(DWORD timeoutMs = 30000) const {
    if (!started_ || WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<int>(code);
  }

private:
  std::wstring out_, err_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

class VelmorctlTest : public ::testing::Test {
protected:
  ToolResult run(const std::wstring& arguments) { return RunVelmorctl(env.root(), arguments); }
  // A secured container with the password S3cret, made the way a tool makes one.
  std::wstring securedContainer(const std::wstring& name) {
    const std::wstring path = env.root() + L"\\" + name;
    EXPECT_EQ(run(L"newcontainer \"" + path + L"\" --password S3cret").code, VELMOR_OK);
    EXPECT_EQ(run(L"secure \"" + path + L"\"").code, VELMOR_OK);
    return path;
  }
  std::wstring executorDirectory() const { return env.targetRoot() + L"\\local\\kvd\\qvjexec"; }
  // An agent pipe nobody serves.
  std::wstring noAgent() {
    const std::wstring pipe = L"\\\\.\\pipe\\velmor-test-nobody-" + std::to_wstring(GetCurrentProcessId());
    env.set(L"Framework", L"AgentPipe", pipe);
    return pipe;
  }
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
    // The Windows and the short form, also behind other arguments, say the same.
    for (const wchar_t* form : {L" -h", L" /?", L" x --quiet /?"}) {
      const ToolResult other = run(std::wstring(name.begin(), name.end()) + form);
      EXPECT_EQ(other.code, 0) << name << Utf8(form);
      EXPECT_EQ(other.out, help.out) << name << Utf8(form);
    }
  }
  const ToolResult help = run(L"help record");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, run(L"record --help").out);
  EXPECT_EQ(run(L"/?").out, overview.out);

  // Help for a command that does not exist is an error, not the overview.
  const ToolResult unknown = run(L"help exeute");
  EXPECT_EQ(unknown.code, kUsageError);
  EXPECT_TRUE(unknown.out.empty()) << unknown.out;
  EXPECT_NE(unknown.err.find("unknown command 'exeute'; did you mean 'execute'?"), std::string::npos) << unknown.err;
  EXPECT_EQ(run(L"help nosuch").code, kUsageError);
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
    // Besides the failure, only a WARN line that no agent answered (jobcheck here).
    std::vector<std::string> failures;
    for (const std::string& line : Lines(result.err)) {
      if (line.find(": WARN: no agent answered") == std::string::npos) failures.push_back(line);
    }
    ASSERT_EQ(failures.size(), 1u) << Utf8(c.arguments) << "\n" << result.err;
    EXPECT_EQ(failures[0].rfind(prefix, 0), 0u) << Utf8(c.arguments) << "\n" << result.err;
    EXPECT_EQ(failures[0].find("unknown status code"), std::string::npos) << result.err;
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
                L" --target " + velmor::test::HostName() + L" --narrow").code,
            VELMOR_OK);
  const std::string line = ReadBytes(env.targetRoot() + L"\\local\\kvd\\detfile.swd");
  EXPECT_EQ(line.rfind("2602 = App\t1.0\tsetup.exe\t\t2009-03-07\t09:05:00\t", 0), 0u) << line;
  EXPECT_TRUE(agent.stop());
}

// "jobcheck --target T" (also "--target=T") is the same request as "jobcheck T".
TEST_F(VelmorctlTest, JobCheckTakesTheTargetEitherWay) {
  LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());
  const std::wstring host = velmor::test::HostName();
  for (const std::wstring& arguments :
       {L"jobcheck --target=" + host + L"/alice --background", L"jobcheck " + host + L"/bob --flags 0x1"}) {
    const ToolResult result = run(arguments);
    EXPECT_EQ(result.code, VELMOR_OK) << Utf8(arguments);
    EXPECT_TRUE(result.err.empty()) << "the agent answered, no WARN: " << result.err;
  }
  EXPECT_TRUE(agent.waitForLog("jobcheck target=[.|.|alice] options=[] accepted")) << agent.log();
  EXPECT_TRUE(agent.waitForLog("jobcheck target=[.|.|bob] options=[] accepted")) << agent.log();
  EXPECT_TRUE(agent.stop());
}

// A mistyped option is refused (2) before the command does anything: it is named,
// with the closest known option, on one stderr line. The agent runs, so a job
// check or server address that slipped through would show in its log.
TEST_F(VelmorctlTest, MistypedOptionsAndKeywordsChangeNothing) {
  LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());
  const std::wstring order = securedContainer(L"order.cof");
  const std::wstring plain = env.root() + L"\\plain.cof";
  ASSERT_EQ(run(L"newcontainer \"" + plain + L"\"").code, VELMOR_OK);
  const std::wstring fresh = env.root() + L"\\fresh.cof";
  const std::string orderBytes = ReadBytes(order), plainBytes = ReadBytes(plain);
  struct Case {
    std::wstring arguments;
    const char* named;      // the bad option or keyword as the line names it
    const char* suggested;  // the known one it offers, or ""
  };
  const std::wstring o = L"\"" + order + L"\"";
  const Case cases[] = {
      {L"execute " + o + L" --password S3cret --prepare-onyl", "--prepare-onyl", "did you mean --prepare-only?"},
      {L"execute " + o + L" --pasword S3cret", "--pasword", "did you mean --password?"},
      {L"execute " + o + L" --password", "--password needs a value", ""},
      {L"execute " + o + L" --password --prepare-only", "--password needs a value", ""},
      {L"jobcheck --backgrund", "--backgrund", "did you mean --background?"},
      {L"jobcheck . -update", "-update", "did you mean --update?"},
      {L"secure \"" + plain + L"\" --configfil", "--configfil", "did you mean --configfile?"},
      {L"secure \"" + plain + L"\" --configfile=yes", "--configfile takes no value", ""},
      {L"newcontainer " + o + L" --forse", "--forse", "did you mean --force?"},
      {L"newcontainer \"" + fresh + L"\" --jsn", "--jsn", "did you mean --json?"},
      {L"newcontainer \"" + fresh + L"\" --job3-command=x", "--job3-command", ""},
      {L"server mgr.example.com --narow", "--narow", "did you mean --narrow?"},
      {L"exitmsg set hello --quite", "--quite", "did you mean --quiet?"},
      {L"record install --text1 A --text2 B --text3 C --txet4 D", "--txet4", "did you mean --text4?"},
      {L"userinfo set USER=Bob --tagret .", "--tagret", "did you mean --target?"},
      {L"userinfo set NAME=x", "'NAME=x'", "USER= LOCATION= PHONE= COMMENT= TARGET="},
      {L"userinfo set USER=Bob USER", "'USER' lacks '='", "USER= LOCATION="},
      {L"userinfo set UESR=Bob", "'UESR=Bob'", "did you mean USER=?"},
      {L"remove VelmorNoSuchKey KEYEXISTS=1 FOO=1", "'FOO=1'", "KEYEXISTS= TIMEOUT= PARAMETERS= OUTPUT="},
      {L"remove VelmorNoSuchKey KEYEXISTS=1 --pass-thru", "--pass-thru", "did you mean --pass-through?"},
      {L"wait -seconds 3", "-seconds", "did you mean --seconds?"},
      {L"wait --zzzzzzzz", "--zzzzzzzz", "options: --seconds --every --json --quiet --help"},
  };
  for (const Case& c : cases) {
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(result.code, kUsageError) << Utf8(c.arguments);
    EXPECT_TRUE(result.out.empty()) << Utf8(c.arguments) << "\n" << result.out;
    ASSERT_EQ(Lines(result.err).size(), 1u) << Utf8(c.arguments) << "\n" << result.err;
    EXPECT_NE(result.err.find(c.named), std::string::npos) << Utf8(c.arguments) << "\n" << result.err;
    EXPECT_NE(result.err.find(c.suggested), std::string::npos) << Utf8(c.arguments) << "\n" << result.err;
  }
  EXPECT_EQ(ReadBytes(order), orderBytes);
  EXPECT_EQ(ReadBytes(plain), plainBytes);
  EXPECT_FALSE(velmor::test::Exists(fresh));
  EXPECT_FALSE(velmor::test::Exists(executorDirectory() + L"\\order.cof"));
  EXPECT_FALSE(velmor::test::Exists(env.workDirectory() + L"\\ipc\\ecmsg.ipc"));
  EXPECT_FALSE(velmor::test::Exists(env.workDirectory() + L"\\ivm\\conf\\detfile.swd"));
  EXPECT_FALSE(velmor::test::Exists(env.targetRoot() + L"\\local\\userdata.xml"));
  EXPECT_TRUE(agent.stop());
  const std::string log = agent.log();
  EXPECT_EQ(log.find("jobcheck"), std::string::npos) << log;
  EXPECT_EQ(log.find("setserveraddress"), std::string::npos) << log;

  // --pass-through hands a keyword the library ignores over as it is.
  EXPECT_EQ(run(L"remove VelmorNoSuchKey KEYEXISTS=1 FOO=1 --pass-through").code, VELMOR_E_NO_UNINSTALL_COMMAND);
  ASSERT_EQ(run(L"userinfo set USER=Bob NAME=x --pass-through").code, VELMOR_OK);
  EXPECT_TRUE(velmor::test::Exists(env.targetRoot() + L"\\local\\userdata.xml"));
}

// Every --json result is one JSON object on one stdout line whose status is the
// exit code, with the status's name and message, and the command's own members.
TEST_F(VelmorctlTest, JsonResultsParseAndCarryTheStatus) {
  const std::wstring pipe = noAgent();
  // A quote, a backslash and a letter beyond ASCII (the file holds ANSI text).
  const std::string exitText = "say \"hi\" from C:\\caf\xC3\xA9";
  ASSERT_EQ(run(L"exitmsg set \"say \\\"hi\\\" from C:\\caf\u00E9\"").code, VELMOR_OK);
  ASSERT_EQ(run(L"userinfo set \"USER=Ann \\\"A\\\" O'Neil\" PHONE=").code, VELMOR_OK);  // no target: "."
  struct Case {
    std::wstring arguments;
    const char* command;
    int status;
    const char* name;
    std::function<void(const Json&)> check;
  };
  const Case cases[] = {
      {L"exitmsg read --json", "exitmsg", VELMOR_OK, "VELMOR_OK",
       [&](const Json& j) { EXPECT_EQ(j.at("exitMessage"), exitText); }},
      {L"exitmsg read --json", "exitmsg", VELMOR_OK, "VELMOR_OK",  // consumed: none left
       [](const Json& j) { EXPECT_TRUE(j.at("exitMessage").is_null()); }},
      {L"userinfo get --json", "userinfo", VELMOR_OK, "VELMOR_OK",
       [](const Json& j) {
         EXPECT_EQ(j.at("target"), ".");
         EXPECT_EQ(j.at("facts").at("USER"), "Ann \"A\" O'Neil");
         EXPECT_EQ(j.at("facts").at("PHONE"), "");
         EXPECT_EQ(j.at("facts").get_ref<const Json::object_t&>().size(), 4u);
       }},
      {L"method get --json", "method", VELMOR_OK, "VELMOR_OK",
       [](const Json& j) {
         EXPECT_EQ(j.at("methods"), 3);
         ASSERT_EQ(j.at("offered").get_ref<const Json::array_t&>().size(), 2u);
         EXPECT_EQ(j.at("offered").at(1), 2);
       }},
      {L"agent status --json --pipe " + pipe, "agent", 1, "AGENT_UNAVAILABLE",
       [](const Json& j) { EXPECT_EQ(j.at("agentAnswered"), false); }},
      {L"wait job1 --seconds 0 --json", "wait", VELMOR_OK, "VELMOR_OK",
       [](const Json& j) {
         EXPECT_EQ(j.at("container"), "job1");
         EXPECT_TRUE(j.at("waitedSeconds").is_number());
       }},
      {L"remove velmor-test-no-such-program KEYEXISTS=1 --json", "remove", VELMOR_E_NO_UNINSTALL_COMMAND,
       "VELMOR_E_NO_UNINSTALL_COMMAND",
       [](const Json& j) { EXPECT_EQ(j.at("key"), "velmor-test-no-such-program"); }},
      {L"record install --text1 A --text2 1.0 --json", "record", VELMOR_E_TEXT3_MISSING,
       "VELMOR_E_TEXT3_MISSING", [](const Json& j) { EXPECT_EQ(j.at("kind"), "install"); }},
      {L"progress 5 working --json", "progress", VELMOR_OK, "VELMOR_OK", nullptr},
      {L"execute --bogus x.cof --json", "execute", kUsageError, "USAGE_ERROR",
       [](const Json& j) { EXPECT_NE(j.at("message").get<std::string>().find("--bogus"), std::string::npos); }},
      {L"wait a b --json", "wait", kUsageError, "USAGE_ERROR", nullptr},
      {L"exeute x.cof --json", "exeute", kUsageError, "USAGE_ERROR",
       [](const Json& j) {
         EXPECT_NE(j.at("message").get<std::string>().find("did you mean 'execute'?"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    const ToolResult result = run(c.arguments);
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 1u) << Utf8(c.arguments) << "\n" << result.out;
    const std::optional<Json> json = ParseJson(lines[0]);
    ASSERT_TRUE(json && json->is_object()) << Utf8(c.arguments) << "\n" << lines[0];
    EXPECT_EQ(result.code, c.status) << Utf8(c.arguments);
    ASSERT_TRUE(json->contains("status") && json->contains("name") && json->contains("message") &&
                json->contains("command"))
        << lines[0];
    EXPECT_EQ(json->at("status"), result.code) << lines[0];
    EXPECT_EQ(json->at("name"), c.name) << lines[0];
    EXPECT_EQ(json->at("command"), c.command) << lines[0];
    EXPECT_FALSE(json->at("message").get_ref<const std::string&>().empty()) << lines[0];
    if (c.check) c.check(*json);
  }

  // --quiet: nothing on stdout, errors still on stderr.
  const ToolResult quiet = run(L"userinfo get --quiet");
  EXPECT_EQ(quiet.code, VELMOR_OK);
  EXPECT_TRUE(quiet.out.empty() && quiet.err.empty()) << quiet.out << quiet.err;
  const ToolResult failing = run(L"execute \"" + env.root() + L"\\missing.cof\" --quiet");
  EXPECT_EQ(failing.code, VELMOR_E_CONTAINER_MISSING);
  EXPECT_TRUE(failing.out.empty()) << failing.out;
  EXPECT_EQ(failing.err.rfind("velmorctl execute: 6002: ", 0), 0u) << failing.err;
}

// --json gives exactly one JSON object on stdout also where no command runs:
// the overview, a command's help, no command at all, help for an unknown one.
// Plain velmorctl is a wrong command line: the help on stderr, exit code 2.
TEST_F(VelmorctlTest, JsonAlsoForHelpAndNoCommand) {
  struct Case {
    std::wstring arguments;
    int status;
    std::function<void(const Json&)> check;
  };
  const Case cases[] = {
      {L"--help --json", 0,
       [](const Json& j) {
         EXPECT_EQ(j.at("command"), "help");
         bool listed = false;
         for (const Json& c : j.at("commands").get_ref<const Json::array_t&>()) {
           listed |= c.at("name") == "remove" && !c.at("summary").get_ref<const std::string&>().empty();
         }
         EXPECT_TRUE(listed);
         EXPECT_NE(j.at("usage").get<std::string>().find("usage: velmorctl <command>"), std::string::npos);
       }},
      {L"--json help", 0, [](const Json& j) { EXPECT_EQ(j.at("command"), "help"); }},
      {L"help record --json", 0,
       [](const Json& j) {
         EXPECT_EQ(j.at("command"), "record");
         EXPECT_EQ(j.at("usage").get<std::string>().rfind("usage: velmorctl record", 0), 0u);
       }},
      {L"record --json /?", 0,
       [](const Json& j) { EXPECT_EQ(j.at("usage").get<std::string>().rfind("usage: velmorctl record", 0), 0u); }},
      {L"--json", kUsageError,
       [](const Json& j) {
         EXPECT_TRUE(j.at("command").is_null());
         EXPECT_EQ(j.at("name"), "USAGE_ERROR");
       }},
      {L"help nosuch --json", kUsageError,
       [](const Json& j) {
         EXPECT_NE(j.at("message").get<std::string>().find("unknown command 'nosuch'"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.arguments));
    const ToolResult result = run(c.arguments);
    EXPECT_EQ(result.code, c.status);
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const std::optional<Json> json = ParseJson(lines[0]);
    ASSERT_TRUE(json && json->is_object()) << lines[0];
    EXPECT_EQ(json->at("status"), c.status);
    c.check(*json);
  }

  const ToolResult plain = run(L"");
  EXPECT_EQ(plain.code, kUsageError);
  EXPECT_TRUE(plain.out.empty()) << plain.out;
  EXPECT_NE(plain.err.find("commands:"), std::string::npos) << plain.err;
  const ToolResult asked = run(L"--help");
  EXPECT_EQ(asked.code, 0);
  EXPECT_TRUE(asked.err.empty()) << asked.err;
  EXPECT_EQ(asked.out, plain.err);
}

// A failed call prints no result: method get without agent.ini says only that
// it failed and why, not the methods a default would offer.
TEST_F(VelmorctlTest, NoResultBeforeTheCallSucceeded) {
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", (env.root() + L"\\missing.ini").c_str());
  const ToolResult text = run(L"method get");
  const ToolResult json = run(L"method get --json");
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", env.configPath().c_str());
  EXPECT_EQ(text.code, VELMOR_E_CANNOT_OPEN);
  EXPECT_TRUE(text.out.empty()) << text.out;
  EXPECT_EQ(Lines(text.err).size(), 1u) << text.err;
  EXPECT_NE(text.err.find("missing.ini (from VELMOR_AGENT_CONFIG) does not exist"), std::string::npos) << text.err;
  const std::optional<Json> result = ParseJson(json.out);
  ASSERT_TRUE(result) << json.out;
  EXPECT_EQ(result->at("status"), VELMOR_E_CANNOT_OPEN);
  EXPECT_FALSE(result->contains("methods")) << json.out;
  EXPECT_FALSE(result->contains("offered")) << json.out;
}

// To a console velmorctl writes wide text, which the console shows whatever its
// code page; redirected, the same text arrives as UTF-8 bytes.
TEST_F(VelmorctlTest, ConsoleShowsEveryCharacterInAnyCodePage) {
  const std::wstring user = L"\u017Deljko \u03A9mega caf\u00E9";
  ASSERT_EQ(run(L"userinfo set \"USER=" + user + L"\"").code, VELMOR_OK);
  const ToolResult redirected = run(L"userinfo get");
  EXPECT_NE(redirected.out.find("USER=" + Utf8(user)), std::string::npos) << redirected.out;

  // A console of its own (a pseudo console: no window needed), in the system's
  // OEM code page as cmd.exe has it; it renders what it shows as UTF-8 into a pipe.
  using CreatePseudoConsoleFunction = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
  using ClosePseudoConsoleFunction = void(WINAPI*)(void*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto createConsole =
      reinterpret_cast<CreatePseudoConsoleFunction>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "CreatePseudoConsole")));
  const auto closeConsole =
      reinterpret_cast<ClosePseudoConsoleFunction>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "ClosePseudoConsole")));
  if (!createConsole || !closeConsole) GTEST_SKIP() << "no pseudo consoles on this system";
  ASSERT_NE(GetOEMCP(), static_cast<UINT>(CP_UTF8));
  HANDLE inputRead, inputWrite, outputRead, outputWrite;
  ASSERT_TRUE(CreatePipe(&inputRead, &inputWrite, nullptr, 0));
  ASSERT_TRUE(CreatePipe(&outputRead, &outputWrite, nullptr, 0));
  void* console = nullptr;
  ASSERT_EQ(createConsole(COORD{120, 25}, inputRead, outputWrite, 0, &console), S_OK);
  constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
  ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console, sizeof console, nullptr, nullptr));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = list;
  // cmd.exe hands velmorctl the console as its standard output, as in a prompt.
  std::wstring command = L"cmd.exe /c \"\"" + ProgramDirectory() + L"\\velmorctl.exe\" userinfo get > CON\"";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                             nullptr, &startup.StartupInfo, &process));
  std::string shown;
  const auto drain = [&] {
    char chunk[4096];
    DWORD available = 0, got = 0;
    while (PeekNamedPipe(outputRead, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(outputRead, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      shown.append(chunk, got);
    }
  };
  while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) drain();
  for (int i = 0; i < 60 && shown.find("USER=" + Utf8(user)) == std::string::npos; ++i) {
    Sleep(50);
    drain();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  DeleteProcThreadAttributeList(list);
  closeConsole(console);
  for (HANDLE h : {inputRead, inputWrite, outputRead, outputWrite}) CloseHandle(h);
  EXPECT_NE(shown.find("USER=" + Utf8(user)), std::string::npos) << shown;
}

constexpr wchar_t kProgressMailslot[] = L"\\\\.\\mailslot\\qvagentprogress";

// True once a receiver holds the progress mailslot (a writer can open it then).
bool MailslotReceived(DWORD timeoutMs = 20000) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < deadline) {
    HANDLE slot = CreateFileW(kProgressMailslot, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (slot != INVALID_HANDLE_VALUE) {
      CloseHandle(slot);
      return true;
    }
    Sleep(50);
  }
  return false;
}

// "2026-12-12T13:18:01.562": local date and time to the millisecond.
bool IsIsoTime(const std::string& text) {
  const std::string pattern = "dddd-dd-ddTdd:dd:dd.ddd";
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

// monitor --json: each step of a delivery shows as one JSON object with its time
// while monitor still runs (not at its end): the progress message, the signal
// and exit-code files, the record line, the user-data save and the call log's
// lines. The result object comes last.
TEST_F(VelmorctlTest, MonitorShowsEachEventAsItHappens) {
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  env.set(L"Agent", L"CallLog", env.root() + L"\\calls.log");
  const std::wstring stop = env.root() + L"\\monitor.stop";
  RunningVelmorctl monitor(env.root(), L"monitor --json --seconds 120 --stop-file \"" + stop + L"\"");
  ASSERT_TRUE(MailslotReceived()) << monitor.err();

  struct Step {
    std::wstring arguments;
    std::string shown;  // what the step's event holds
  };
  const Step steps[] = {
      {L"progress 40 \"copying files\"", "\"event\":\"progress\",\"text\":\"[40]copying files\""},
      {L"signal reboot", "\"event\":\"signal\",\"signal\":\"reboot\""},
      {L"exitmsg set \"3 files installed\"", "\"change\":\"created\",\"text\":\"3 files installed\""},
      {L"record install --text1 App --text2 1.0 --text3 setup.exe", "\"line\":\"2602 = App\\t1.0\\tsetup.exe\\t"},
      {L"userinfo set USER=Ann", "\"event\":\"userData\",\"target\":\".\""},
      {L"exitmsg read", "\"change\":\"removed\""},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(run(step.arguments).code, VELMOR_OK) << Utf8(step.arguments);
    EXPECT_TRUE(monitor.waitForOut(step.shown)) << Utf8(step.arguments) << "\n" << monitor.out();
  }
  EXPECT_TRUE(monitor.waitForOut("VELMOR_ExitCodeMsg(text=\\\"3 files installed\\\") -> 0")) << monitor.out();
  EXPECT_TRUE(monitor.running());
  velmor::test::WriteBytes(stop, "");
  EXPECT_EQ(monitor.wait(), 0) << monitor.err();
  EXPECT_FALSE(velmor::test::Exists(stop));

  const std::vector<std::string> lines = Lines(monitor.out());
  ASSERT_GE(lines.size(), std::size(steps) + 1) << monitor.out();
  std::string previous;
  std::set<std::string> kinds;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::optional<Json> event = ParseJson(lines[i]);
    ASSERT_TRUE(event && event->contains("time") && event->contains("event")) << lines[i];
    const std::string time = event->at("time").get<std::string>();
    EXPECT_TRUE(IsIsoTime(time)) << lines[i];
    EXPECT_LE(previous, time) << lines[i];
    previous = time;
    kinds.insert(event->at("event").get<std::string>());
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"progress", "signal", "exitMessage", "record", "userData", "callLog"}));
  const std::optional<Json> result = ParseJson(lines.back());
  ASSERT_TRUE(result) << lines.back();
  EXPECT_EQ(result->at("command"), "monitor");
  EXPECT_EQ(result->at("status"), 0);
  ASSERT_EQ(result->at("messages").get_ref<const Json::array_t&>().size(), 1u) << lines.back();
  EXPECT_EQ(result->at("messages").at(0), "[40]copying files");
}

// With the mailslot held by another receiver monitor says who can hold it and
// goes on watching the files, and takes the mailslot over once it is free. To a
// file it writes plain stamped lines: no terminal escape codes.
TEST_F(VelmorctlTest, MonitorWatchesTheFilesWhileTheMailslotIsTaken) {
  HANDLE taken = CreateMailslotW(kProgressMailslot, 0, MAILSLOT_WAIT_FOREVER, nullptr);
  ASSERT_NE(taken, INVALID_HANDLE_VALUE);
  const std::wstring stop = env.root() + L"\\monitor.stop";
  RunningVelmorctl monitor(env.root(), L"monitor --seconds 120 --stop-file \"" + stop + L"\"");
  ASSERT_TRUE(monitor.waitForOut("monitor: watching ")) << monitor.err();
  EXPECT_NE(monitor.err().find("held by another receiver: the agent (velmor-agent.exe receives it unless started"
                               " with --no-mailslot) or another velmorctl monitor"),
            std::string::npos)
      << monitor.err();
  ASSERT_EQ(run(L"signal quit").code, VELMOR_OK);
  EXPECT_TRUE(monitor.waitForOut(" signal quit: " + Utf8(env.workDirectory()) + "\\ipc\\quit.ipc created")) << monitor.out();
  CloseHandle(taken);
  EXPECT_TRUE(monitor.waitForOut("the progress mailslot is free")) << monitor.out();
  ASSERT_EQ(run(L"progress 7 later").code, VELMOR_OK);
  EXPECT_TRUE(monitor.waitForOut(" progress: [7]later")) << monitor.out();
  velmor::test::WriteBytes(stop, "");
  EXPECT_EQ(monitor.wait(), 0);

  for (const std::string& line : Lines(monitor.out())) {
    if (line.rfind("monitor: ", 0) == 0) continue;  // what it watches, said once at the start
    ASSERT_GE(line.size(), 13u) << line;
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(line[0])) && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
                line[12] == ' ')
        << line;
  }
  EXPECT_EQ(monitor.out().find('\x1b'), std::string::npos) << monitor.out();
  EXPECT_EQ(monitor.err().find('\x1b'), std::string::npos) << monitor.err();
}

// With nobody on the agent's pipe, execute still returns 0 (the copy is made) and
// jobcheck its failure; a WARN line says what the status cannot.
TEST_F(VelmorctlTest, NoAgentOnThePipeGivesAWarnLine) {
  const std::wstring pipe = noAgent();
  const std::wstring order = securedContainer(L"order.cof");
  const std::string warn = "velmorctl execute: WARN: no agent answered on " + Utf8(pipe);

  const ToolResult executed = run(L"execute \"" + order + L"\" --password S3cret");
  EXPECT_EQ(executed.code, VELMOR_OK);
  EXPECT_EQ(Lines(executed.err), std::vector<std::string>{warn + ": the job check was not carried out"});

  const ToolResult json = run(L"execute \"" + order + L"\" --password S3cret --json");
  EXPECT_EQ(json.code, VELMOR_OK);
  const std::optional<Json> result = ParseJson(json.out);
  ASSERT_TRUE(result) << json.out;
  EXPECT_EQ(result->at("agentAnswered"), false);
  EXPECT_EQ(result->at("warnings").get_ref<const Json::array_t&>().size(), 1u) << json.out;
  EXPECT_EQ(json.err.rfind(warn, 0), 0u) << "--json keeps the WARN line on stderr: " << json.err;

  // No job check asked for, nothing to warn about.
  const ToolResult prepared = run(L"execute \"" + order + L"\" --password S3cret --prepare-only --quiet");
  EXPECT_EQ(prepared.code, VELMOR_OK);
  EXPECT_TRUE(prepared.err.empty() && prepared.out.empty()) << prepared.err << prepared.out;

  const ToolResult checked = run(L"jobcheck .");
  EXPECT_EQ(checked.code, VELMOR_E_JOB_CHECK_FAILED);
  EXPECT_NE(checked.err.find("velmorctl jobcheck: WARN: no agent answered on " + Utf8(pipe)), std::string::npos)
      << checked.err;
}

// wait tells a job log at a steady interval that it is still waiting, unless --quiet.
TEST_F(VelmorctlTest, WaitSaysItIsStillWaiting) {
  CreateDirectoryW((env.targetRoot() + L"\\local\\kvd").c_str(), nullptr);
  CreateDirectoryW(executorDirectory().c_str(), nullptr);
  velmor::test::WriteBytes(executorDirectory() + L"\\job1.cof", "[Container]\r\n");

  const ToolResult waited = run(L"wait job1 --seconds 3 --every 1");
  EXPECT_EQ(waited.code, VELMOR_E_TIMEOUT);
  const std::vector<std::string> lines = Lines(waited.err);
  ASSERT_GE(lines.size(), 3u) << waited.err;
  EXPECT_EQ(lines[0], "velmorctl wait: still waiting (1 s)");
  EXPECT_EQ(lines[1], "velmorctl wait: still waiting (2 s)");
  EXPECT_EQ(lines.back().rfind("velmorctl wait: 6015: ", 0), 0u) << waited.err;

  const ToolResult quiet = run(L"wait job1 --seconds 2 --every 1 --quiet");
  EXPECT_EQ(quiet.code, VELMOR_E_TIMEOUT);
  EXPECT_EQ(Lines(quiet.err).size(), 1u) << quiet.err;
  EXPECT_EQ(run(L"wait job1 --every 0").code, kUsageError);
}

}  // namespace
