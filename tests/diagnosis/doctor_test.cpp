// velmorctl as a support engineer uses it on a customer's machine: doctor against
// a healthy installation and against each broken one, --version, the one line for
// a missing velmor.dll, and failures that carry the library's named cause.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/agent_env.h"
#include "support/loopback_agent.h"
#include "support/strict_json.h"
#include "velmor.h"
#include "velmor_build_id.h"

namespace {

using velmor::test::Json;
using velmor::test::ParseJson;
using velmor::test::ProgramDirectory;
using velmor::test::TempAgentEnvironment;
using velmor::test::ToolResult;
using velmor::test::Utf8;

constexpr int kDoctorFailed = 1;
constexpr int kLibraryUnavailable = 3;

class DoctorTest : public ::testing::Test {
protected:
  DoctorTest() {
    CreateDirectoryW((env.workDirectory() + L"\\ipc").c_str(), nullptr);
    CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
    CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
    // No agent of another test answers on the default pipe.
    env.set(L"Framework", L"AgentPipe", L"\\\\.\\pipe\\velmor-doctor-" + std::to_wstring(GetCurrentProcessId()));
  }
  ~DoctorTest() override {
    for (const std::wstring& dir : copies_) velmor::test::RemoveTree(dir);
  }
  ToolResult Run(const std::wstring& arguments) { return velmor::test::RunVelmorctl(env.root(), arguments); }

  // velmorctl.exe and the named modules of the build, copied into a directory of their own.
  std::wstring Installation(std::initializer_list<const wchar_t*> modules) {
    const std::wstring dir = velmor::test::MakeTempDirectory(L"velmor-install");
    copies_.push_back(dir);
    for (const wchar_t* module : modules) {
      EXPECT_TRUE(CopyFileW((ProgramDirectory() + L"\\" + module).c_str(), (dir + L"\\" + module).c_str(), FALSE));
    }
    return dir + L"\\velmorctl.exe";
  }

  TempAgentEnvironment env;

private:
  std::vector<std::wstring> copies_;
};

// The output holds a line that starts with verdict, the check's name and ": ",
// and contains text.
::testing::AssertionResult HasLine(const std::string& out, const std::string& verdict, const std::string& check,
                                   const std::string& text = "") {
  std::string padded = verdict;
  padded.resize(5, ' ');
  const std::string start = padded + check + ": ";
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind(start, 0) == 0 && line.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    at = end + 1;
  }
  return ::testing::AssertionFailure() << "no line \"" << start << "..." << text << "\" in:\n" << out;
}

TEST_F(DoctorTest, HealthyInstallationPassesEveryCheck) {
  velmor::test::LoopbackAgent agent(env, {.receiveProgress = true});
  ASSERT_TRUE(agent.started());
  const ToolResult result = Run(L"doctor");
  EXPECT_EQ(result.code, 0) << result.out;
  EXPECT_EQ(result.out.find("FAIL"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("WARN"), std::string::npos) << result.out;
  EXPECT_TRUE(HasLine(result.out, "OK", "configuration file",
                      Utf8(env.configPath()) + " (from VELMOR_AGENT_CONFIG), readable, "));
  for (const char* check : {"WorkDirectory", "interprocess directory", "record directory", "TargetRoot", "target .",
                            "velmor.dll", "zqTrace.dll", "zqKelApi.dll", "zqXMLParser.dll", "qv_acmd.exe",
                            "agent pipe", "progress mailslot", "executor event"}) {
    EXPECT_TRUE(HasLine(result.out, "OK", check));
  }
  // The checks come in the order a call meets them.
  EXPECT_LT(result.out.find("configuration file"), result.out.find("WorkDirectory"));
  EXPECT_LT(result.out.find("TargetRoot"), result.out.find("velmor.dll"));
  EXPECT_LT(result.out.find("qv_acmd.exe"), result.out.find("agent pipe"));

  const ToolResult json = Run(L"doctor --json");
  EXPECT_EQ(json.code, 0);
  const std::optional<Json> report = ParseJson(json.out);
  ASSERT_TRUE(report.has_value()) << json.out;
  EXPECT_EQ(report->at("status"), 0);
  EXPECT_EQ(report->at("failed"), 0);
  bool pipeChecked = false;
  for (const Json& check : report->at("checks").get_ref<const Json::array_t&>()) {
    if (check.at("check") == "agent pipe") {
      pipeChecked = check.at("result") == "OK" && !check.at("detail").get_ref<const std::string&>().empty();
    }
  }
  EXPECT_TRUE(pipeChecked) << json.out;
}

// Each case breaks a fresh environment of its own in one way.
TEST(Doctor, EachBrokenEnvironmentFailsWithItsCauseAndWhatToDo) {
  struct Case {
    const char* name;
    std::function<void(const TempAgentEnvironment&)> breakIt;
    const char* check;
    const char* text;
  };
  const Case cases[] = {
      {"no agent", [](const TempAgentEnvironment&) {}, "agent pipe", "does not answer -> start the agent"},
      {"configuration file missing",
       [](const TempAgentEnvironment& env) {
         SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", (env.root() + L"\\agnet.ini").c_str());
       },
       "configuration file", "agnet.ini (from VELMOR_AGENT_CONFIG) does not exist -> "},
      {"no WorkDirectory", [](const TempAgentEnvironment& env) { env.remove(L"Agent", L"WorkDirectory"); },
       "WorkDirectory", "[Agent] WorkDirectory is not set in "},
      {"no record directory",
       [](const TempAgentEnvironment& env) { RemoveDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str()); },
       "record directory", "ivm\\conf does not exist -> create it"},
      {"no TargetRoot", [](const TempAgentEnvironment& env) { env.remove(L"Framework", L"TargetRoot"); },
       "TargetRoot", "[Framework] TargetRoot is not set"},
      {"relative WorkDirectory", [](const TempAgentEnvironment& env) { env.set(L"Agent", L"WorkDirectory", L"work"); },
       "WorkDirectory", "[Agent] WorkDirectory \"work\" is not a full path in "},
      {"relative TargetRoot",
       [](const TempAgentEnvironment& env) { env.set(L"Framework", L"TargetRoot", L"..\\targets"); }, "TargetRoot",
       "[Framework] TargetRoot \"..\\targets\" is not a full path in "},
      {"target directory missing", [](const TempAgentEnvironment& env) { env.set(L"Targets", L".|.|bob", L"bobdir"); },
       "target .|.|bob", "bobdir does not exist"},
      {"local target not listed", [](const TempAgentEnvironment& env) { env.remove(L"Targets", L"."); }, "target .",
       "\".\" is not listed in [Targets]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempAgentEnvironment env;
    CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
    CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
    env.set(L"Framework", L"AgentPipe", L"\\\\.\\pipe\\velmor-doctor-" + std::to_wstring(GetCurrentProcessId()));
    c.breakIt(env);
    const ToolResult result = velmor::test::RunVelmorctl(env.root(), L"doctor");
    EXPECT_EQ(result.code, kDoctorFailed) << result.out;
    EXPECT_TRUE(HasLine(result.out, "FAIL", c.check, c.text));
  }
}

TEST_F(DoctorTest, MissingComponentAndCommandToolAreNamedWithTheirPaths) {
  const std::wstring velmorctl = Installation({L"velmorctl.exe", L"velmor.dll", L"zqTrace.dll", L"zqXMLParser.dll"});
  const std::wstring dir = velmorctl.substr(0, velmorctl.find_last_of(L'\\'));
  const ToolResult result = velmor::test::RunProgram(env.root(), velmorctl, L"doctor");
  EXPECT_EQ(result.code, kDoctorFailed);
  EXPECT_TRUE(HasLine(result.out, "OK", "zqTrace.dll"));
  EXPECT_TRUE(HasLine(result.out, "FAIL", "zqKelApi.dll", Utf8(dir) + "\\zqKelApi.dll cannot be loaded: error 126"));
  EXPECT_TRUE(HasLine(result.out, "FAIL", "qv_acmd.exe", "install qv_acmd.exe beside velmor.dll"));

  // A call that needs the component names it as its cause, in its one line.
  const ToolResult jobcheck = velmor::test::RunProgram(env.root(), velmorctl, L"jobcheck");
  EXPECT_EQ(jobcheck.code, VELMOR_E_JOB_CHECK_FAILED);
  EXPECT_NE(jobcheck.err.find("cause: "), std::string::npos) << jobcheck.err;
  EXPECT_NE(jobcheck.err.find(Utf8(dir) + "\\zqKelApi.dll cannot be loaded: error 126"), std::string::npos)
      << jobcheck.err;
  // The failure and its cause are one line, the last (a WARN line that no agent
  // answered may come before it).
  const size_t failure = jobcheck.err.find("velmorctl jobcheck: 6018: ");
  ASSERT_NE(failure, std::string::npos) << jobcheck.err;
  EXPECT_EQ(jobcheck.err.find('\n', failure), jobcheck.err.size() - 1) << jobcheck.err;
}

TEST_F(DoctorTest, MissingLibraryGivesOneLineNamingIt) {
  const std::wstring velmorctl = Installation({L"velmorctl.exe"});
  const std::string path = Utf8(velmorctl.substr(0, velmorctl.size() - 13)) + "velmor.dll";
  const ToolResult progress = velmor::test::RunProgram(env.root(), velmorctl, L"progress 1 hello");
  EXPECT_EQ(progress.code, kLibraryUnavailable);
  EXPECT_EQ(progress.err.rfind("velmorctl: velmor.dll cannot be loaded from " + path + ": error 126", 0), 0u)
      << progress.err;
  EXPECT_EQ(progress.err.find('\n'), progress.err.size() - 1) << progress.err;

  const ToolResult doctor = velmor::test::RunProgram(env.root(), velmorctl, L"doctor");
  EXPECT_EQ(doctor.code, kDoctorFailed);
  EXPECT_TRUE(HasLine(doctor.out, "FAIL", "velmor.dll", path + " cannot be loaded: error 126"));

  // A script that asked for JSON gets its one object, with the status and the line's text.
  const ToolResult json = velmor::test::RunProgram(env.root(), velmorctl, L"progress 1 hello --json");
  EXPECT_EQ(json.code, kLibraryUnavailable);
  EXPECT_EQ(json.err, progress.err);
  const std::optional<Json> result = ParseJson(json.out);
  ASSERT_TRUE(result.has_value()) << json.out;
  EXPECT_EQ(result->at("command"), "progress");
  EXPECT_EQ(result->at("status"), kLibraryUnavailable);
  EXPECT_EQ(result->at("name"), "LIBRARY_UNAVAILABLE");
  const std::string message = result->at("message").get<std::string>();
  EXPECT_EQ(message.rfind("velmor.dll cannot be loaded from " + path + ": error 126", 0), 0u) << json.out;
}

// A failing doctor --json names the check that failed and what it found: a
// missing agent.ini is not an agent that did not answer.
TEST_F(DoctorTest, FailingJsonNamesTheCheckAndItsCause) {
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", (env.root() + L"\\agnet.ini").c_str());
  const ToolResult json = Run(L"doctor --json");
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", env.configPath().c_str());
  EXPECT_EQ(json.code, kDoctorFailed);
  const std::optional<Json> report = ParseJson(json.out);
  ASSERT_TRUE(report.has_value()) << json.out;
  EXPECT_EQ(report->at("name"), "CHECK_FAILED") << json.out;
  const std::string message = report->at("message").get<std::string>();
  EXPECT_EQ(message.find("agent did not"), std::string::npos) << message;
  EXPECT_NE(message.find("configuration file: " + Utf8(env.root()) + "\\agnet.ini (from VELMOR_AGENT_CONFIG) does not exist"),
            std::string::npos)
      << message;
  ASSERT_FALSE(report->at("failedChecks").get_ref<const Json::array_t&>().empty()) << json.out;
  EXPECT_EQ(report->at("failedChecks").at(0), "configuration file");
}

// agent.ini without a byte-order mark is read as ANSI: saved as UTF-8 by an
// editor, its non-ASCII paths name other directories. doctor says so, beside
// the directory it then cannot find; a file that is ANSI, or UTF-8 with a BOM,
// gives no such line.
TEST_F(DoctorTest, Utf8WithoutBomIsNamedWithItsFix) {
  const std::wstring work = env.root() + L"\\w\u00F6rk";
  ASSERT_TRUE(CreateDirectoryW(work.c_str(), nullptr));
  const std::string utf8Work = Utf8(work);
  char ansi[MAX_PATH * 2] = {};
  BOOL lossy = FALSE;
  WideCharToMultiByte(CP_ACP, 0, work.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy);
  ASSERT_FALSE(lossy) << "the ANSI code page lacks the test character; pick another";
  const std::string ansiWork = ansi;
  struct Case {
    const char* what;
    std::string bytes;
    bool warned;
  };
  const std::string rest = "\r\n[Framework]\r\nTargetRoot=" + Utf8(env.targetRoot()) + "\r\n[Targets]\r\n.=local\r\n";
  const Case cases[] = {
      {"UTF-8 without BOM", "[Agent]\r\nWorkDirectory=" + utf8Work + rest, true},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[Agent]\r\nWorkDirectory=" + utf8Work + rest, false},
      {"ANSI", "[Agent]\r\nWorkDirectory=" + ansiWork + rest, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velmor::test::WriteBytes(env.configPath(), c.bytes);
    const ToolResult result = Run(L"doctor");
    if (c.warned) {
      EXPECT_TRUE(HasLine(result.out, "WARN", "configuration encoding",
                          "has no byte-order mark and holds UTF-8 text, which is read as ANSI: \"WorkDirectory=" +
                              utf8Work + "\" reads as \"WorkDirectory="));
      EXPECT_NE(result.out.find("-> save it as UTF-8 with BOM or UTF-16"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.out.find("configuration encoding"), std::string::npos) << result.out;
      EXPECT_TRUE(HasLine(result.out, "OK", "WorkDirectory", utf8Work + " present"));
    }
  }
}

TEST_F(DoctorTest, VersionNamesTheToolTheLibraryAndEachComponent) {
  const ToolResult result = Run(L"--version");
  EXPECT_EQ(result.code, 0);
  const std::string version = VELMOR_BUILD_TEXT;  // the build: version and commit
  const std::string bin = Utf8(ProgramDirectory());
  EXPECT_EQ(result.out.rfind("velmorctl " + version + " " + bin + "\\velmorctl.exe", 0), 0u) << result.out;
  for (const char* module : {"velmor.dll", "zqTrace.dll", "zqKelApi.dll", "zqXMLParser.dll"}) {
    EXPECT_NE(result.out.find(std::string(module) + " " + version + " " + bin + "\\" + module),
              std::string::npos)
        << result.out;
  }
}

TEST_F(DoctorTest, FailuresCarryTheLibrarysCauseInTheirOneLine) {
  const ToolResult result = Run(L"record install --text1 A --text2 B --text3 C --target nowhere");
  EXPECT_EQ(result.code, VELMOR_E_CANNOT_OPEN);
  EXPECT_NE(result.err.find("; cause: target \""), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("nowhere\" is not listed in [Targets] of agent configuration " + Utf8(env.configPath()) +
                            " (from VELMOR_AGENT_CONFIG)"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

// A file or directory the call cannot open is named, with the Windows error, in
// the failure's one line.
TEST_F(DoctorTest, FileFailuresAreTheCauseInTheOneLine) {
  const std::wstring conf = env.workDirectory() + L"\\ivm\\conf";
  ASSERT_TRUE(RemoveDirectoryW(conf.c_str()));
  const ToolResult record = Run(L"record install --text1 A --text2 B --text3 C");
  EXPECT_EQ(record.code, VELMOR_E_CANNOT_OPEN);
  EXPECT_NE(record.err.find("; cause: record file " + Utf8(conf) + "\\detfile.swd cannot be opened for appending: "
                            "error 3 ("),
            std::string::npos)
      << record.err;
  EXPECT_EQ(record.err.find('\n'), record.err.size() - 1) << record.err;

  const std::wstring missing = env.root() + L"\\gone";
  env.set(L"Agent", L"WorkDirectory", missing);
  const ToolResult message = Run(L"exitmsg set done");
  EXPECT_EQ(message.code, VELMOR_E_CANNOT_OPEN);
  EXPECT_NE(message.err.find("; cause: exit-code message " + Utf8(missing) + "\\ipc\\ecmsg.ipc cannot be opened for "
                             "writing: error 3 ("),
            std::string::npos)
      << message.err;
}

// Where the call log goes, as velmorctl finds it. A log it cannot write is named
// once, on a WARN line before the failure's one line, which still carries the
// library's cause; the exit code stays the function's status. The JSON-lines
// form gives the cause as well. doctor says where the log goes and warns about
// a destination, a form or a cap that cannot serve.
TEST_F(DoctorTest, CallLogDestinationIsCheckedAndCausesStillCome) {
  const std::wstring missing = env.root() + L"\\nodir\\v.log";
  struct Case {
    const char* what;
    std::wstring log;
    const wchar_t* format;
    std::string warning;  // the WARN text, empty for none
    std::string doctor;   // the doctor line's verdict and text
  };
  const Case cases[] = {
      {"missing directory", missing, nullptr,
       "the call log " + Utf8(missing) + " (from %VELMOR_LOG%) cannot be written: error 3 (",
       "WARN|" + Utf8(missing) + " (from VELMOR_LOG) cannot be written: error 3 ("},
      {"a directory", env.workDirectory(), nullptr,
       "the call log " + Utf8(env.workDirectory()) + " (from %VELMOR_LOG%) cannot be written: error 5 (",
       "WARN|cannot be written: error 5"},
      {"JSON lines", env.root() + L"\\calls.jsonl", L"json", "",
       "OK|" + Utf8(env.root()) + "\\calls.jsonl (from VELMOR_LOG), writable, JSON lines, becomes " + Utf8(env.root()) +
           "\\calls.jsonl.1 at 10240 KB"},
      {"unknown form", env.root() + L"\\calls.log", L"xml", "",
       "WARN|VELMOR_LOG_FORMAT \"xml\" is neither text nor json: lines are written as text -> set VELMOR_LOG_FORMAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetEnvironmentVariableW(L"VELMOR_LOG", c.log.c_str());
    SetEnvironmentVariableW(L"VELMOR_LOG_FORMAT", c.format);
    const ToolResult result = Run(L"record install --text1 A --text2 B --text3 C --target nowhere");
    const ToolResult doctor = Run(L"doctor");
    SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
    SetEnvironmentVariableW(L"VELMOR_LOG_FORMAT", nullptr);

    EXPECT_EQ(result.code, VELMOR_E_CANNOT_OPEN);
    const size_t failure = result.err.find("velmorctl record: 4: ");
    ASSERT_NE(failure, std::string::npos) << result.err;
    EXPECT_NE(result.err.find("; cause: target \"", failure), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nowhere\" is not listed in [Targets]", failure), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n', failure), result.err.size() - 1) << result.err;
    if (c.warning.empty()) {
      EXPECT_EQ(failure, 0u) << result.err;
    } else {
      EXPECT_EQ(result.err.rfind("velmorctl record: WARN: " + c.warning, 0), 0u) << result.err;
      EXPECT_EQ(result.err.find('\n'), failure - 1) << "one WARN line: " << result.err;
    }
    const size_t bar = c.doctor.find('|');
    EXPECT_TRUE(HasLine(doctor.out, c.doctor.substr(0, bar), "call log", c.doctor.substr(bar + 1)));
  }
  // The JSON-lines form was written as such: one object per line, the call's with its cause.
  const std::string json = velmor::test::ReadBytes(env.root() + L"\\calls.jsonl");
  const size_t last = json.rfind('\n', json.size() - 3);
  const std::optional<Json> call = ParseJson(json.substr(last == std::string::npos ? 0 : last + 1));
  ASSERT_TRUE(call.has_value()) << json;
  EXPECT_EQ(call->at("status"), VELMOR_E_CANNOT_OPEN) << json;
  ASSERT_EQ(call->at("cause").get_ref<const Json::array_t&>().size(), 1u) << json;

  // A cap that is no number is named with the cap that holds instead.
  env.set(L"Agent", L"CallLog", env.root() + L"\\calls.log");
  env.set(L"Agent", L"CallLogMaxKB", L"ten");
  EXPECT_TRUE(HasLine(Run(L"doctor").out, "WARN", "call log",
                      "[Agent] CallLogMaxKB \"ten\" is not a number of kilobytes: the cap is 10240 KB"));
}

}  // namespace
