// The call log as a support engineer reads it: one line per export call with its
// arguments and status, no secret in clear text, whole lines under concurrency,
// and errors that name their cause.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "agentlibs/os/handles.h"
#include "support/agent_env.h"
#include "support/strict_json.h"
#include "velmor_version.h"
#include "velmor.h"

namespace {

using velmor::test::Json;
using velmor::test::ParseJson;
using velmor::test::ProgramDirectory;
using velmor::test::ReadBytes;
using velmor::test::TempAgentEnvironment;
using velmor::test::Utf8;

std::vector<std::string> Lines(const std::wstring& path) {
  const std::string bytes = ReadBytes(path);
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  EXPECT_EQ(at, bytes.size()) << "the log ends in the middle of a line";
  return lines;
}

// Points VELMOR_LOG at a fresh file for the test's lifetime.
class CallLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    log_ = env_.root() + L"\\calls.log";
    SetEnvironmentVariableW(L"VELMOR_LOG", log_.c_str());
  }
  void TearDown() override { SetEnvironmentVariableW(L"VELMOR_LOG", nullptr); }

  // The lines a call added, ERROR lines apart from the call's own.
  struct Added {
    std::vector<std::string> calls;
    std::vector<std::string> errors;
  };
  Added Run(const std::function<int()>& call, int expected) {
    const size_t before = velmor::test::Exists(log_) ? Lines(log_).size() : 0;
    EXPECT_EQ(call(), expected);
    Added added;
    const std::vector<std::string> lines = Lines(log_);
    for (size_t i = before; i < lines.size(); ++i) {
      if (lines[i].find(" ERROR ") != std::string::npos) {
        added.errors.push_back(lines[i]);
      } else if (lines[i].find(") -> ") != std::string::npos) {
        added.calls.push_back(lines[i]);
      }  // else the line that names the library
    }
    return added;
  }

  TempAgentEnvironment env_;
  std::wstring log_;
};

std::string WriteContainer(const std::wstring& path) {
  const struct {
    const wchar_t *section, *key, *value;
  } values[] = {{L"Container", L"Name", L"Office"},          {L"Container", L"Password", L"Pw-s3cret-77"},
                {L"Container", L"NumberOfLibraries", L"1"}, {L"Container", L"NumberOfJobs", L"0"},
                {L"Library_1", L"Type", L"2"},              {L"Library_1", L"Path", L"\\\\server\\share"},
                {L"Library_1", L"Account", L"DOMAIN\\acct-svc-91"}, {L"Library_1", L"Password", L"lib-pw-55"}};
  for (const auto& v : values) WritePrivateProfileStringW(v.section, v.key, v.value, path.c_str());
  return Utf8(path);
}

std::wstring ProfileValue(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[1024] = L"";
  GetPrivateProfileStringW(section, key, L"", buffer, 1024, path.c_str());
  return buffer;
}

TEST_F(CallLogTest, EveryFamilyWritesOneLineWithArgumentsAndStatusAndNoSecret) {
  const std::wstring container = env_.root() + L"\\job.cof";
  WriteContainer(container);
  CreateDirectoryW((env_.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env_.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);

  InstallRecord wide;
  wide.text1 = reinterpret_cast<const unsigned short*>(L"Calc");
  wide.text2 = reinterpret_cast<const unsigned short*>(L"1.0");
  wide.text3 = reinterpret_cast<const unsigned short*>(L"token=tk-4411");
  InstallRecord narrow;
  narrow.text1 = "Calc";
  narrow.text2 = "2.0";
  narrow.text3 = "Vendor";
  const wchar_t* removal[] = {L"PARAMETERS=/S /PASSWORD=hunter2-xy", L"PWD=zz-top-1", nullptr};
  const wchar_t* facts[] = {L"TARGET=.", L"USER=alice", L"AdminPassword=ap-808"};
  wchar_t buffer[256];
  unsigned int counts[4] = {0, 0, 0, 0};
  int methods = 0;

  struct Case {
    const char* expected;  // the line's start after the stamp, pid and tid
    std::function<int()> call;
    int status;
    const char* statusName;
  };
  const Case cases[] = {
      {"VELMOR_JobProgress(text=\"logon password: *** done\", value=40)",
       [] { return VELMOR_JobProgress(L"logon password: pp-99-secret done", 40); }, VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_ExitCodeMsg(text=\"line1\\r\\nline2\")", [] { return VELMOR_ExitCodeMsg(L"line1\r\nline2"); },
       VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_ReadExitCodeMsg(buffer=(out))", [&] { return VELMOR_ReadExitCodeMsg(buffer); }, VELMOR_OK,
       "VELMOR_OK"},
      {"VELMOR_JobSignal(signals=64)", [] { return VELMOR_JobSignal(VELMOR_SIGNAL_QUIT); }, VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_SecureContainer(container=\"", [&] { return VELMOR_SecureContainer(container.c_str(), nullptr); },
       VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_SecureContainerEx(container=null, password=\"***\")",
       [] { return VELMOR_SecureContainerEx(nullptr, L"Pw-s3cret-77"); }, VELMOR_E_CONTAINER_MISSING,
       "VELMOR_E_CONTAINER_MISSING"},
      {"VELMOR_ExecuteContainer(container=\"",
       [&] { return VELMOR_ExecuteContainer(container.c_str(), nullptr, L"wrong-Pw-1", 0, 1); },
       VELMOR_E_WRONG_PASSWORD, "VELMOR_E_WRONG_PASSWORD"},
      {"VELMOR_WaitContainers(seconds=0, container=\"nothing\")",
       [] { return VELMOR_WaitContainers(0, L"nothing"); }, VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_RemoveTargets(reserved1=(unused), reserved2=(unused))", [] { return VELMOR_RemoveTargets(1, 2); },
       VELMOR_E_CANNOT_DO, "VELMOR_E_CANNOT_DO"},
      {"VELMOR_AddInstallRecordExW(record=InstallRecord{text1=\"Calc\", text2=\"1.0\", text3=\"token=***\", "
       "text4=null, text5=null, text6=null}, target=\"\")",
       [&] { return VELMOR_AddInstallRecordExW(&wide, L""); }, VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_AddInstallRecordA(record=InstallRecord{text1=\"Calc\", text2=\"2.0\", text3=\"Vendor\"",
       [&] { return VELMOR_AddInstallRecordA(&narrow); }, VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_AddSWUndetectedRecordW(record=null)", [] { return VELMOR_AddSWUndetectedRecordW(nullptr); },
       VELMOR_E_CANNOT_DO, "VELMOR_E_CANNOT_DO"},
      {"VELMOR_RemoveWin32Pgm(keyName=\"VelmorNoSuchProgram\", argumentCount=3, arguments=[\"PARAMETERS=/S "
       "/PASSWORD=***\", \"PWD=***\", null])",
       [&] { return VELMOR_RemoveWin32Pgm(L"VelmorNoSuchProgram", 3, removal); }, VELMOR_E_NO_UNINSTALL_COMMAND,
       "VELMOR_E_NO_UNINSTALL_COMMAND"},
      {"VELMOR_UserInfo(argumentCount=3, arguments=[\"TARGET=.\", \"USER=alice\", \"AdminPassword=***\"])",
       [&] { return VELMOR_UserInfo(3, facts); }, VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_ReadUserInfo(target=\"nobody\", user=null, userLength=&0,",
       [&] {
         return VELMOR_ReadUserInfo(L"nobody", nullptr, &counts[0], nullptr, &counts[1], nullptr, &counts[2],
                                    nullptr, &counts[3]);
       },
       VELMOR_E_CANNOT_DO, "VELMOR_E_CANNOT_DO"},
      {"VELMOR_SetServerAddressA(address=\"mgr.example.com\", reserved1=(unused), reserved2=(unused), "
       "reserved3=(unused))",
       [] { return VELMOR_SetServerAddressA("mgr.example.com", nullptr, 0, 0); }, VELMOR_E_CANNOT_SET_SERVER,
       "VELMOR_E_CANNOT_SET_SERVER"},
      {"VELMOR_GetValidDownloadMethods(methods=(out))", [&] { return VELMOR_GetValidDownloadMethods(&methods); },
       VELMOR_OK, "VELMOR_OK"},
      {"VELMOR_SetDownloadMethod(method=3)", [] { return VELMOR_SetDownloadMethod(3); },
       VELMOR_E_METHOD_NOT_ALLOWED, "VELMOR_E_METHOD_NOT_ALLOWED"},
      {"VELMOR_ActivateJobCheck(target=null, flags=1, wait=0)",
       [] { return VELMOR_ActivateJobCheck(nullptr, VELMOR_JOBCHECK_BACKGROUND, 0); }, VELMOR_E_JOB_CHECK_FAILED,
       "VELMOR_E_JOB_CHECK_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Added added = Run(c.call, c.status);
    ASSERT_EQ(added.calls.size(), 1u) << "one line per call, also for a plain form that calls its Ex form";
    const std::string& line = added.calls[0];
    // "yyyy-mm-dd hh:mm:ss.mmm pid <p> tid <t> " before the call.
    const std::string who = " pid " + std::to_string(GetCurrentProcessId()) + " tid " +
                            std::to_string(GetCurrentThreadId()) + " ";
    EXPECT_EQ(line.find(who), 23u) << line;
    EXPECT_EQ(line.find(c.expected), 23 + who.size()) << line;
    const std::string result = ") -> " + std::to_string(c.status) + " " + c.statusName + " in ";
    EXPECT_NE(line.find(result), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " ms") << line;
  }

  // The first line names the library, its version and path.
  const std::vector<std::string> lines = Lines(log_);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(std::string(" velmor ")), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("velmor.dll"), std::string::npos) << lines[0];

  // No password, account or hash value anywhere in the log.
  const std::string all = ReadBytes(log_);
  const std::wstring hash = ProfileValue(container, L"Container", L"Hash");
  ASSERT_FALSE(hash.empty());
  for (const std::string& secret : {std::string("Pw-s3cret-77"), std::string("wrong-Pw-1"), std::string("acct-svc-91"),
                                    std::string("lib-pw-55"), std::string("hunter2-xy"), std::string("zz-top-1"),
                                    std::string("ap-808"), std::string("pp-99-secret"), std::string("tk-4411"),
                                    Utf8(hash), Utf8(ProfileValue(container, L"Container", L"Password"))}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

TEST_F(CallLogTest, LinesOfManyThreadsStayWhole) {
  constexpr int kThreads = 4, kCalls = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::wstring text = L"thread " + std::to_wstring(t) + std::wstring(200, L'x');
      for (int i = 0; i < kCalls; ++i) (void)VELMOR_JobProgress(text.c_str(), i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = Lines(log_);
  ASSERT_EQ(lines.size(), 1u + kThreads * kCalls);  // the header, then one line per call
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("VELMOR_JobProgress(text=\"thread "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("...(208 chars), value="), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(") -> 0 VELMOR_OK in "), std::string::npos) << lines[i];
  }
}

// Whichever thread of a process writes first, the line that names the library
// comes first in the log and only once: a fresh log per round, threads released
// together.
TEST_F(CallLogTest, TheLineNamingTheLibraryComesFirstWhicheverThreadWritesFirst) {
  constexpr int kRounds = 25, kThreads = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::wstring log = env_.root() + L"\\round" + std::to_wstring(round) + L".log";
    SetEnvironmentVariableW(L"VELMOR_LOG", log.c_str());
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&ready] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        (void)VELMOR_JobProgress(L"x", 1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 1u + kThreads) << "round " << round;
    EXPECT_NE(lines[0].find(" velmor "), std::string::npos) << "round " << round << ": " << lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find("VELMOR_JobProgress("), std::string::npos) << "round " << round << ": " << lines[i];
    }
  }
}

TEST_F(CallLogTest, AgentIniCallLogServesWhenTheVariableIsNotSet) {
  const std::wstring configured = env_.root() + L"\\configured.log";
  env_.set(L"Agent", L"CallLog", configured);
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
  // The first call that reads agent.ini writes its own line already; calls that do
  // not read it follow from then on.
  EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_RERUN), VELMOR_OK);
  EXPECT_EQ(VELMOR_RemoveTargets(0, 0), VELMOR_E_CANNOT_DO);
  std::vector<std::string> lines = Lines(configured);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("VELMOR_JobSignal(signals=2) -> 0 VELMOR_OK"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("VELMOR_RemoveTargets("), std::string::npos) << lines[2];

  // The variable comes first.
  SetEnvironmentVariableW(L"VELMOR_LOG", log_.c_str());
  EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_RERUN), VELMOR_OK);
  EXPECT_EQ(Lines(configured).size(), 3u);
  EXPECT_EQ(Lines(log_).size(), 2u);

  // Taken out of agent.ini: from the next read of it on, nothing is written.
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
  env_.remove(L"Agent", L"CallLog");
  (void)VELMOR_JobSignal(VELMOR_SIGNAL_RERUN);
  const size_t written = Lines(configured).size();
  EXPECT_EQ(VELMOR_RemoveTargets(0, 0), VELMOR_E_CANNOT_DO);
  EXPECT_EQ(VELMOR_JobProgress(L"x", 1), VELMOR_OK);
  EXPECT_EQ(Lines(configured).size(), written);
}

// The log's settings of agent.ini stay with the process until its next read of
// agent.ini: taken out and read again, so that later cases see the defaults.
void ForgetCallLogSettings(const TempAgentEnvironment& env) {
  env.remove(L"Agent", L"CallLogMaxKB");
  env.remove(L"Agent", L"CallLogFormat");
  env.remove(L"Agent", L"CallLog");
  (void)VELMOR_JobSignal(VELMOR_SIGNAL_RERUN);
}

// "thread <t> call <i> " at the start of a progress text, as its line shows it.
std::optional<std::pair<int, int>> ThreadAndCall(const std::string& line) {
  int thread = -1, call = -1;
  const size_t at = line.find("text=\"thread ");
  if (at == std::string::npos || std::sscanf(line.c_str() + at, "text=\"thread %d call %d ", &thread, &call) != 2) {
    return std::nullopt;
  }
  return std::make_pair(thread, call);
}

// Under a size cap the full log becomes <name>.1 (replacing an older one) and a
// new log starts with the line that names the library. Many writers at once:
// no line is torn, none lands in a log already rotated away, and what the two
// files hold of each writer is its latest calls without a gap.
TEST_F(CallLogTest, AFullLogBecomesDotOneAndANewLogStarts) {
  constexpr uint64_t kCapBytes = 4 * 1024;
  env_.set(L"Agent", L"CallLogMaxKB", L"4");
  ASSERT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_RERUN), VELMOR_OK);  // reads agent.ini: the cap holds from here on
  constexpr int kThreads = 4, kCalls = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::wstring text = L"thread " + std::to_wstring(t) + L" call " + std::to_wstring(i) + L" " +
                                  std::wstring(100, L'x');
        (void)VELMOR_JobProgress(text.c_str(), i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::wstring older = log_ + L".1";
  ASSERT_TRUE(velmor::test::Exists(older));
  std::vector<int> next(kThreads, -1);  // per writer: the call expected next, -1 before its first
  for (const std::wstring& file : {older, log_}) {
    SCOPED_TRACE(Utf8(file));
    EXPECT_LE(ReadBytes(file).size(), kCapBytes);
    const std::vector<std::string> lines = Lines(file);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(" velmor 0."), std::string::npos) << "a new log names the library first: " << lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
      const auto seen = ThreadAndCall(lines[i]);
      ASSERT_TRUE(seen.has_value()) << lines[i];
      EXPECT_NE(lines[i].find(") -> 0 VELMOR_OK in "), std::string::npos) << lines[i];
      int& expected = next[seen->first];
      if (expected >= 0) {
        EXPECT_EQ(seen->second, expected) << lines[i];
      }
      expected = seen->second + 1;
    }
  }
  // A writer that is there at all is there up to its last call (one that ended
  // early may have all its lines in logs rotated away).
  int present = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (next[t] < 0) continue;
    ++present;
    EXPECT_EQ(next[t], kCalls) << "thread " << t;
  }
  EXPECT_GT(present, 0);

  // A cap of 0 keeps the log whole, however long it grows.
  ASSERT_TRUE(DeleteFileW(older.c_str()));
  env_.set(L"Agent", L"CallLogMaxKB", L"0");
  for (int i = 0; i < 40; ++i) (void)VELMOR_JobSignal(VELMOR_SIGNAL_RERUN);
  EXPECT_GT(ReadBytes(log_).size(), kCapBytes);
  EXPECT_FALSE(velmor::test::Exists(older));
  ForgetCallLogSettings(env_);
}

// The JSON-lines form: every line one JSON object; a call with its arguments
// (masked as in text), status, name, the ERROR texts it met and its duration.
TEST_F(CallLogTest, JsonLinesHoldOneObjectPerCallWithItsCause) {
  SetEnvironmentVariableW(L"VELMOR_LOG_FORMAT", L"json");
  InstallRecord record;
  record.text1 = reinterpret_cast<const unsigned short*>(L"Calc");
  record.text2 = reinterpret_cast<const unsigned short*>(L"1.0");
  record.text3 = reinterpret_cast<const unsigned short*>(L"token=tk-4411");
  const wchar_t* facts[] = {L"TARGET=.", L"AdminPassword=ap-808"};
  EXPECT_EQ(VELMOR_JobProgress(L"say \"hi\"\r\n\x01\\", 40), VELMOR_OK);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&record, L"PC01/token=tk-9"), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(VELMOR_RemoveTargets(1, 2), VELMOR_E_CANNOT_DO);
  (void)VELMOR_UserInfo(2, facts);
  SetEnvironmentVariableW(L"VELMOR_LOG_FORMAT", nullptr);

  const std::string all = ReadBytes(log_);
  for (const char* secret : {"tk-4411", "tk-9", "ap-808"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  std::vector<Json> objects;
  for (const std::string& line : Lines(log_)) {
    const std::optional<Json> object = ParseJson(line);
    ASSERT_TRUE(object.has_value() && object->is_object()) << line;
    objects.push_back(*object);
  }
  ASSERT_EQ(objects.size(), 5u);
  const Json& header = objects[0];
  EXPECT_EQ(header.at("library"), "velmor");
  EXPECT_EQ(header.at("version"), VELMOR_VERSION_TEXT);
  EXPECT_NE(header.at("path").get<std::string>().find("velmor.dll"), std::string::npos);
  EXPECT_NE(header.at("program").get<std::string>().find("call_log_test.exe"), std::string::npos);
  for (const Json& object : objects) {
    EXPECT_EQ(object.at("pid"), GetCurrentProcessId());
    EXPECT_EQ(object.at("tid"), GetCurrentThreadId());
    // Local time as yyyy-mm-ddThh:mm:ss.mmm.
    const std::string time = object.at("time").get<std::string>();
    ASSERT_EQ(time.size(), 23u) << time;
    EXPECT_EQ(time[10], 'T');
  }

  const Json& progress = objects[1];
  EXPECT_EQ(progress.at("export"), "VELMOR_JobProgress");
  EXPECT_EQ(progress.at("arguments").at("text"), "say \"hi\"\r\n\x01\\");
  EXPECT_EQ(progress.at("arguments").at("value"), 40);
  EXPECT_EQ(progress.at("status"), 0);
  EXPECT_EQ(progress.at("name"), "VELMOR_OK");
  EXPECT_EQ(progress.at("cause"), Json::array());
  EXPECT_TRUE(progress.at("duration").is_number());
  EXPECT_GE(progress.at("duration"), 0);

  const Json& failed = objects[2];
  EXPECT_EQ(failed.at("export"), "VELMOR_AddInstallRecordExW");
  EXPECT_EQ(failed.at("arguments").at("record").at("kind"), "InstallRecord");
  EXPECT_EQ(failed.at("arguments").at("record").at("text3"), "token=***");
  EXPECT_TRUE(failed.at("arguments").at("record").at("text4").is_null());
  EXPECT_EQ(failed.at("status"), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(failed.at("name"), "VELMOR_E_CANNOT_OPEN");
  ASSERT_EQ(failed.at("cause").get_ref<const Json::array_t&>().size(), 1u);
  const std::string cause = failed.at("cause").at(0).get<std::string>();
  EXPECT_NE(cause.find("token=***\" is not listed in [Targets] of agent configuration " + Utf8(env_.configPath())),
            std::string::npos)
      << cause;

  EXPECT_EQ(objects[3].at("arguments").at("reserved1"), "(unused)");
  EXPECT_EQ(objects[4].at("arguments").at("arguments").get_ref<const Json::array_t&>().size(), 2u);
  EXPECT_EQ(objects[4].at("arguments").at("arguments").at(1), "AdminPassword=***");
}

// [Agent] CallLogFormat=json does the same from agent.ini. The call that first
// reads it met its error before it knew the log was on: that error stands as
// an object of its own, before the call's.
TEST_F(CallLogTest, JsonLinesFromAgentIniAndAnErrorOutsideACall) {
  const std::wstring configured = env_.root() + L"\\configured.log";
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
  env_.set(L"Agent", L"CallLog", configured);
  env_.set(L"Agent", L"CallLogFormat", L"JSON");
  env_.remove(L"Agent", L"WorkDirectory");
  EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_QUIT), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_QUIT), VELMOR_E_CANNOT_OPEN);
  std::vector<Json> objects;
  for (const std::string& line : Lines(configured)) {
    const std::optional<Json> object = ParseJson(line);
    ASSERT_TRUE(object.has_value()) << line;
    objects.push_back(*object);
  }
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_TRUE(objects[0].contains("library"));
  EXPECT_NE(objects[1].at("error").get<std::string>().find("[Agent] WorkDirectory is missing or empty"),
            std::string::npos);
  EXPECT_FALSE(objects[1].contains("export"));
  EXPECT_EQ(objects[2].at("export"), "VELMOR_JobSignal");
  EXPECT_EQ(objects[2].at("cause"), Json::array());
  ASSERT_EQ(objects[3].at("cause").get_ref<const Json::array_t&>().size(), 1u);
  EXPECT_NE(objects[3].at("cause").at(0).get<std::string>().find("[Agent] WorkDirectory is missing or empty"),
            std::string::npos);
  env_.set(L"Agent", L"WorkDirectory", env_.workDirectory());
  ForgetCallLogSettings(env_);
}

// The causes of failures in the agent environment, named in the call log (and the
// trace) as ERROR lines; the status codes stay what they were.
TEST_F(CallLogTest, EnvironmentErrorsNameTheFileItsSourceAndTheMissingKey) {
  env_.remove(L"Agent", L"WorkDirectory");
  Added added = Run([] { return VELMOR_JobSignal(VELMOR_SIGNAL_QUIT); }, VELMOR_E_CANNOT_OPEN);
  ASSERT_EQ(added.errors.size(), 1u);
  EXPECT_NE(added.errors[0].find("ERROR [Agent] WorkDirectory is missing or empty in agent configuration " +
                                 Utf8(env_.configPath()) + " (from VELMOR_AGENT_CONFIG)"),
            std::string::npos)
      << added.errors[0];

  InstallRecord record;
  record.text1 = reinterpret_cast<const unsigned short*>(L"a");
  record.text2 = reinterpret_cast<const unsigned short*>(L"b");
  record.text3 = reinterpret_cast<const unsigned short*>(L"c");
  added = Run([&] { return VELMOR_AddInstallRecordExW(&record, L"PC01/nobody"); }, VELMOR_E_CANNOT_OPEN);
  ASSERT_EQ(added.errors.size(), 1u);
  EXPECT_NE(added.errors[0].find("ERROR target \""), std::string::npos) << added.errors[0];
  EXPECT_NE(added.errors[0].find("nobody\" is not listed in [Targets] of agent configuration " +
                                 Utf8(env_.configPath())),
            std::string::npos)
      << added.errors[0];

  const std::wstring missing = env_.root() + L"\\agnet.ini";  // misspelt
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", missing.c_str());
  added = Run([] { return VELMOR_ExitCodeMsg(L"x"); }, VELMOR_E_NO_WORK_DIRECTORY);
  ASSERT_EQ(added.errors.size(), 1u);
  EXPECT_NE(added.errors[0].find("ERROR agent configuration " + Utf8(missing) +
                                 " (from VELMOR_AGENT_CONFIG) does not exist; [Agent] WorkDirectory is needed"),
            std::string::npos)
      << added.errors[0];
}

// How a file or directory the library needs is broken for a case, and mended.
enum class Breakage { MissingDirectory, ReadOnlyFile, HeldFile };

class Broken {
public:
  // file: what the call opens; directory: the directory removed for
  // MissingDirectory (with all it holds).
  Broken(Breakage how, const std::wstring& file, const std::wstring& directory) : how_(how), file_(file) {
    if (how == Breakage::MissingDirectory) {
      velmor::test::RemoveTree(directory);
      return;
    }
    if (!velmor::test::Exists(file)) velmor::test::WriteBytes(file, "[main]\r\n");
    if (how == Breakage::ReadOnlyFile) {
      SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
    } else {
      holder_.reset(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      EXPECT_TRUE(holder_) << "cannot hold " << Utf8(file);
    }
  }
  ~Broken() {
    holder_.reset();
    if (how_ == Breakage::ReadOnlyFile) SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // The Windows error each breakage gives: the path, access denied, sharing violation.
  unsigned long error() const {
    return how_ == Breakage::MissingDirectory ? ERROR_PATH_NOT_FOUND
           : how_ == Breakage::ReadOnlyFile   ? ERROR_ACCESS_DENIED
                                              : ERROR_SHARING_VIOLATION;
  }

private:
  Breakage how_;
  std::wstring file_;
  velmor::UniqueFileHandle holder_;
};

// Every family's file failures name the file (or directory) and the Windows
// error in an ERROR line of the failing call, whatever the trace level; the
// statuses stay what they were.
TEST_F(CallLogTest, FileFailuresNameThePathAndTheWindowsError) {
  const std::wstring work = env_.workDirectory(), local = env_.targetRoot() + L"\\local";
  const std::wstring conf = work + L"\\ivm\\conf", records = conf + L"\\detfile.swd";
  const std::wstring ipc = work + L"\\ipc", message = ipc + L"\\ecmsg.ipc", quit = ipc + L"\\quit.ipc";
  const std::wstring jobs = env_.root() + L"\\jobs", container = jobs + L"\\job.cof";
  const std::wstring userData = local + L"\\userdata.xml";
  const std::wstring executor = local + L"\\kvd\\qvjexec", methods = executor + L"\\nos.ini";
  const std::wstring placed = executor + L"\\job.cof";
  const std::wstring logs = env_.root() + L"\\logs", removalLog = logs + L"\\removal.log";
  // Everything in place before each case, which then breaks one thing.
  const auto mend = [&] {
    for (const std::wstring& directory : {work, work + L"\\ivm", conf, ipc, jobs, local, local + L"\\kvd", executor, logs}) {
      CreateDirectoryW(directory.c_str(), nullptr);
    }
    velmor::test::WriteBytes(container, "[Container]\r\nName=Job\r\nNumberOfJobs=0\r\n");
  };
  env_.set(L"Framework", L"TraceLevel", L"0");

  InstallRecord record;
  record.text1 = reinterpret_cast<const unsigned short*>(L"App");
  record.text2 = reinterpret_cast<const unsigned short*>(L"1.0");
  record.text3 = reinterpret_cast<const unsigned short*>(L"Setup");
  const wchar_t* facts[] = {L"TARGET=.", L"USER=alice"};
  struct Case {
    const char* name;
    Breakage how;
    std::wstring file, directory;  // broken as the breakage says
    std::function<int()> call;
    int status;
    std::wstring named;  // the path the ERROR line names
    const char* action;  // and what could not be done with it
    std::vector<unsigned long> errors = {};  // the Windows errors it may give; none: the breakage's own
    bool savedBySwap = false;  // saved through a temporary file: read-only is refused by the library itself
  };
  const auto record_ = [&] { return VELMOR_AddInstallRecordW(&record); };
  const auto exitMessage = [] { return VELMOR_ExitCodeMsg(L"done"); };
  wchar_t buffer[256];
  const auto readMessage = [&] { return VELMOR_ReadExitCodeMsg(buffer); };
  const auto signal = [] { return VELMOR_JobSignal(VELMOR_SIGNAL_QUIT); };
  const std::wstring output = L"OUTPUT=" + removalLog;
  const wchar_t* removal[] = {output.c_str()};
  const auto remove = [&] { return VELMOR_RemoveWin32Pgm(L"VelmorNoSuchProgram", 1, removal); };
  const auto secure = [&] { return VELMOR_SecureContainer(container.c_str(), nullptr); };
  const auto execute = [&] { return VELMOR_ExecuteContainer(container.c_str(), nullptr, nullptr, 0, 1); };
  const auto userInfo = [&] { return VELMOR_UserInfo(2, facts); };
  const auto method = [] { return VELMOR_SetDownloadMethod(VELMOR_METHOD_1); };
  const Case cases[] = {
      {"records, no record directory", Breakage::MissingDirectory, records, conf, record_, VELMOR_E_CANNOT_OPEN,
       records, "opened for appending"},
      {"records, read-only", Breakage::ReadOnlyFile, records, L"", record_, VELMOR_E_CANNOT_OPEN, records,
       "opened for appending"},
      {"records, held", Breakage::HeldFile, records, L"", record_, VELMOR_E_CANNOT_OPEN, records,
       "opened for appending"},
      {"exit-code message, no work directory", Breakage::MissingDirectory, message, work, exitMessage,
       VELMOR_E_CANNOT_OPEN, message, "opened for writing"},
      {"exit-code message, read-only", Breakage::ReadOnlyFile, message, L"", exitMessage, VELMOR_E_CANNOT_OPEN, message,
       "opened for writing"},
      {"exit-code message, held", Breakage::HeldFile, message, L"", exitMessage, VELMOR_E_CANNOT_OPEN, message,
       "opened for writing"},
      // Read and taken away: a message that is there but cannot be had is named; the status stays 0.
      {"exit-code message read, held", Breakage::HeldFile, message, L"", readMessage, VELMOR_OK, message,
       "opened for reading"},
      {"signals, no work directory", Breakage::MissingDirectory, quit, work, signal, VELMOR_E_CANNOT_OPEN, quit,
       "opened for writing"},
      {"signals, read-only", Breakage::ReadOnlyFile, quit, L"", signal, VELMOR_E_CANNOT_OPEN, quit,
       "opened for writing"},
      {"signals, held", Breakage::HeldFile, quit, L"", signal, VELMOR_E_CANNOT_OPEN, quit, "opened for writing"},
      {"containers, no directory", Breakage::MissingDirectory, container, jobs, secure, VELMOR_E_CONTAINER_MISSING,
       container, "found"},
      {"containers, read-only", Breakage::ReadOnlyFile, container, L"", secure, VELMOR_E_CANNOT_OPEN, container,
       "saved", {}, true},
      {"containers, held", Breakage::HeldFile, container, L"", secure, VELMOR_E_CANNOT_OPEN, container, "read"},
      {"execution, no target directory", Breakage::MissingDirectory, placed, local, execute,
       VELMOR_E_CANNOT_CREATE_DIRECTORY, local + L"\\kvd", "created"},
      // A file held open is not replaced: access denied.
      {"execution, copy held", Breakage::HeldFile, placed, L"", execute, VELMOR_E_CANNOT_HAND_OVER, placed,
       "put in place", {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}},
      // No temporary file can be made in a directory that is not there.
      {"user data, no target directory", Breakage::MissingDirectory, userData, local, userInfo, VELMOR_E_CANNOT_OPEN,
       userData, "saved", {ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY}},
      {"user data, read-only", Breakage::ReadOnlyFile, userData, L"", userInfo, VELMOR_E_CANNOT_OPEN, userData,
       "saved", {}, true},
      {"user data, held", Breakage::HeldFile, userData, L"", userInfo, VELMOR_E_CANNOT_OPEN, userData,
       "read, so nothing is stored over it"},
      {"download methods, no target directory", Breakage::MissingDirectory, methods, local, method,
       VELMOR_E_CANNOT_OPEN, methods, "opened for writing"},
      {"download methods, read-only", Breakage::ReadOnlyFile, methods, L"", method, VELMOR_E_CANNOT_OPEN, methods,
       "opened for writing"},
      {"download methods, held", Breakage::HeldFile, methods, L"", method, VELMOR_E_CANNOT_OPEN, methods,
       "opened for writing"},
      // The removal goes on without its log (here to a key that is not there).
      {"uninstall log, no directory", Breakage::MissingDirectory, removalLog, logs, remove,
       VELMOR_E_NO_UNINSTALL_COMMAND, removalLog, "opened for writing"},
      {"uninstall log, held", Breakage::HeldFile, removalLog, L"", remove, VELMOR_E_NO_UNINSTALL_COMMAND, removalLog,
       "opened for writing"},
  };
  // Whether the system refuses to write a read-only file: Wine run by root lets
  // root write it, as the file system does.
  const std::wstring probe = env_.root() + L"\\read-only.probe";
  velmor::test::WriteBytes(probe, "x");
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
  const bool readOnlyRefused =
      !velmor::UniqueFileHandle(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  int skipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.how == Breakage::ReadOnlyFile && !readOnlyRefused && !c.savedBySwap) {
      ++skipped;
      continue;
    }
    mend();
    // Execution takes a secured container.
    if (c.call.target_type() == typeid(execute)) {
      ASSERT_EQ(secure(), VELMOR_OK);
    }
    Added added;
    unsigned long error = 0;
    {
      const Broken broken(c.how, c.file, c.directory);
      error = broken.error();
      added = Run(c.call, c.status);
    }
    const std::string expected = Utf8(c.named) + " cannot be " + c.action + ": error ";
    bool named = false;
    for (const unsigned long possible : c.errors.empty() ? std::vector<unsigned long>{error} : c.errors) {
      for (const std::string& line : added.errors) {
        named = named || line.find(expected + std::to_string(possible) + " (") != std::string::npos;
      }
    }
    EXPECT_TRUE(named) << "no ERROR line with \"" << expected << "\" among " << added.errors.size() << ":\n"
                       << (added.errors.empty() ? std::string() : added.errors.back());
  }
  if (skipped > 0) std::printf("%d read-only cases skipped: this system lets a read-only file be written\n", skipped);

  // A name that opens a device where a disk file belongs is named as such.
  const Added device = Run([] { return VELMOR_SecureContainer(L"\\\\.\\NUL", nullptr); }, VELMOR_E_CANNOT_OPEN);
  ASSERT_EQ(device.errors.size(), 1u);
  EXPECT_NE(device.errors[0].find("ERROR container \\\\.\\NUL is a device or pipe, not a disk file"), std::string::npos)
      << device.errors[0];
}

// A velmor.dll without zqKelApi.dll beside it: the job check fails as ever, and at
// trace level 0 both the trace and the call log name the path tried and the error.
TEST_F(CallLogTest, MissingComponentIsNamedWithItsPathAndErrorAtTraceLevelZero) {
  const std::wstring isolated = velmor::test::MakeTempDirectory(L"velmor-isolated");
  const std::wstring bin = ProgramDirectory();
  // Its own name, so that the loader cannot take it for the velmor.dll already loaded.
  ASSERT_TRUE(CopyFileW((bin + L"\\velmor.dll").c_str(), (isolated + L"\\velmor-isolated.dll").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((bin + L"\\zqTrace.dll").c_str(), (isolated + L"\\zqTrace.dll").c_str(), FALSE));
  const std::wstring trace = env_.root() + L"\\trace.log";
  env_.set(L"Framework", L"TraceLevel", L"0");
  env_.set(L"Framework", L"TraceFile", trace);
  {
    const velmor::UniqueModule library(
        LoadLibraryExW((isolated + L"\\velmor-isolated.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    ASSERT_TRUE(library);
    using JobCheck = int(__stdcall*)(const wchar_t*, int, int);
    const auto activate = reinterpret_cast<JobCheck>(GetProcAddress(library.get(), "VELMOR_ActivateJobCheck"));
    ASSERT_NE(activate, nullptr);
    const Added added = Run([&] { return activate(L".", 0, 0); }, VELMOR_E_JOB_CHECK_FAILED);
    const std::string expected = Utf8(isolated) + "\\zqKelApi.dll cannot be loaded: error 126";
    ASSERT_FALSE(added.errors.empty());
    EXPECT_NE(added.errors[0].find(expected), std::string::npos) << added.errors[0];
    const std::string traced = ReadBytes(trace);
    EXPECT_NE(traced.find("ERROR "), std::string::npos) << traced;
    EXPECT_NE(traced.find("ZQFactory_LoadExW: " + expected), std::string::npos) << traced;
  }
  velmor::test::RemoveTree(isolated);
}

}  // namespace

namespace {

// A log that cannot be written is the support engineer's loss, never the
// caller's: every call answers exactly as it does with no log.
TEST_F(CallLogTest, ALogThatCannotBeWrittenChangesNoResult) {
  CreateDirectoryW((env_.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env_.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  const auto results = [] {
    InstallRecord record{};
    record.text1 = reinterpret_cast<const unsigned short*>(L"App");
    record.text2 = reinterpret_cast<const unsigned short*>(L"1.0");
    record.text3 = reinterpret_cast<const unsigned short*>(L"Setup");
    int methods = 0;
    return std::vector<int>{VELMOR_JobProgress(L"x", 1), VELMOR_ExitCodeMsg(L"x"), VELMOR_AddInstallRecordW(&record),
                            VELMOR_AddInstallRecordExW(&record, L"nobody"), VELMOR_GetValidDownloadMethods(&methods),
                            VELMOR_SetDownloadMethod(-7)};
  };
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
  const std::vector<int> unlogged = results();

  const std::wstring directory = env_.root() + L"\\log-directory";
  CreateDirectoryW(directory.c_str(), nullptr);
  const std::wstring readOnly = env_.root() + L"\\read-only.log";
  velmor::test::WriteBytes(readOnly, "");
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  const std::wstring held = env_.root() + L"\\held.log";
  velmor::test::WriteBytes(held, "");
  const velmor::UniqueFileHandle holder(
      CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  const std::wstring cases[] = {
      directory,                                   // a directory
      env_.root() + L"\\no\\such\\dir\\calls.log",  // a missing directory
      readOnly,                                    // a read-only file
      held,                                        // held without sharing
      env_.root() + L"\\" + std::wstring(5000, L'l'),  // beyond every path limit
      L"\\\\.\\NUL",                               // a device
      L"calls?*.log",                               // no valid file name
  };
  for (const std::wstring& log : cases) {
    SetEnvironmentVariableW(L"VELMOR_LOG", log.c_str());
    EXPECT_EQ(results(), unlogged) << Utf8(log.substr(0, 80));
  }
  SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
