// The call log switched on, as careless or hostile callers meet it: an argument
// that its export never reads is never read for the log either (anything may
// lie there), and no secret reaches the log file, whatever shape it comes in,
// in argument or ERROR lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "records/records_test_util.h"
#include "support/agent_env.h"
#include "velmor.h"

namespace {

using velmor::test::ReadBytes;
using velmor::test::TempAgentEnvironment;

class LoggedCalls : public ::testing::Test {
protected:
  void SetUp() override {
    log_ = env_.root() + L"\\calls.log";
    SetEnvironmentVariableW(L"VELMOR_LOG", log_.c_str());
  }
  void TearDown() override { SetEnvironmentVariableW(L"VELMOR_LOG", nullptr); }

  // The lines of the log that name an export call.
  std::vector<std::string> CallLines() const {
    std::vector<std::string> lines;
    const std::string bytes = ReadBytes(log_);
    size_t at = 0;
    for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
      const std::string line = bytes.substr(at, end - at);
      if (line.find(") -> ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  TempAgentEnvironment env_;
  std::wstring log_;
};

// Addresses no caller's memory lies at: reading one ends the process.
const auto kNowhere = reinterpret_cast<const wchar_t*>(0x10);
const auto kNowhereNarrow = reinterpret_cast<const char*>(0x10);
const auto kNowhereList = reinterpret_cast<const wchar_t* const*>(0x10);

// Every argument an export accepts and does not read, with garbage in it: the
// call answers as it does with a harmless value there, and the log shows the
// argument as (unused).
TEST_F(LoggedCalls, ArgumentsTheExportDoesNotReadAreNeverRead) {
  struct Case {
    const char* shown;              // the start of the call's line after the time, pid and tid
    std::function<int()> garbage;   // nowhere pointers and odd numbers in the unused arguments
    std::function<int()> harmless;  // null and 0 there
  };
  const Case cases[] = {
      {"VELMOR_SetServerAddressW(address=\"mgr\", reserved1=(unused), reserved2=(unused), reserved3=(unused))",
       [] { return VELMOR_SetServerAddressW(L"mgr", kNowhere, 0x20, 0x30); },
       [] { return VELMOR_SetServerAddressW(L"mgr", nullptr, 0, 0); }},
      {"VELMOR_SetServerAddressA(address=\"mgr\", reserved1=(unused), reserved2=(unused), reserved3=(unused))",
       [] { return VELMOR_SetServerAddressA("mgr", kNowhereNarrow, 0x20, 0x30); },
       [] { return VELMOR_SetServerAddressA("mgr", nullptr, 0, 0); }},
      {"VELMOR_RemoveTargets(reserved1=(unused), reserved2=(unused))", [] { return VELMOR_RemoveTargets(0x20, -1); },
       [] { return VELMOR_RemoveTargets(0, 0); }},
      // A count of 0 or less means no entries: the list is not looked at.
      {"VELMOR_UserInfo(argumentCount=0, arguments=[])", [] { return VELMOR_UserInfo(0, kNowhereList); },
       [] { return VELMOR_UserInfo(0, nullptr); }},
      {"VELMOR_UserInfo(argumentCount=-3, arguments=[])", [] { return VELMOR_UserInfo(-3, kNowhereList); },
       [] { return VELMOR_UserInfo(-3, nullptr); }},
      {"VELMOR_RemoveWin32Pgm(keyName=\"VelmorNoSuchProgram\", argumentCount=0, arguments=[])",
       [] { return VELMOR_RemoveWin32Pgm(L"VelmorNoSuchProgram", 0, kNowhereList); },
       [] { return VELMOR_RemoveWin32Pgm(L"VelmorNoSuchProgram", 0, nullptr); }},
      {"VELMOR_RemoveWin32Pgm(keyName=\"VelmorNoSuchProgram\", argumentCount=-1, arguments=[])",
       [] { return VELMOR_RemoveWin32Pgm(L"VelmorNoSuchProgram", -1, kNowhereList); },
       [] { return VELMOR_RemoveWin32Pgm(L"VelmorNoSuchProgram", -1, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const int expected = c.harmless();
    const size_t before = CallLines().size();
    EXPECT_EQ(c.garbage(), expected);
    const std::vector<std::string> lines = CallLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find(c.shown), std::string::npos) << lines.back();
  }
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Secrets in every shape callers put them in, through the exports that carry
// texts into the log; none of them may appear in the file, in any case.
TEST_F(LoggedCalls, NoSecretReachesTheLogInAnyShape) {
  CreateDirectoryW((env_.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env_.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  InstallRecord record{};
  velmor::test::FillRecord(record, {"App", "1.0", "Secret: S3cret-13"}, true);
  const wchar_t* removal[] = {L"PARAMETERS=/S --password S3cret-9 /p:S3cret-10 /PW=S3cret-11", L"Token=S3cret-12"};
  const wchar_t* facts[] = {L"TARGET=.", L"COMMENT=key: S3cret-15"};

  const std::vector<std::function<int()>> calls = {
      [] { return VELMOR_SetServerAddressW(L"https://admin:S3cret-1@mgr.example.com:8443/", nullptr, 0, 0); },
      [] { return VELMOR_SetServerAddressA("https://admin:S3cret-2@mgr.example.com/", nullptr, 0, 0); },
      [] { return VELMOR_JobProgress(L"logon password = S3cret-3 done", 1); },
      [] { return VELMOR_JobProgress(L"password:\tS3cret-4", 2); },
      [] { return VELMOR_ExitCodeMsg(L"{\"password\":\"S3cret-5\"}"); },
      [] { return VELMOR_JobProgress(L"<password>S3cret-6</password>", 3); },
      [] { return VELMOR_JobProgress(L"GET /x?APIKEY=S3cret-7", 4); },
      [] { return VELMOR_JobProgress(L"Authorization: Bearer S3cret-8", 5); },
      [&] { return VELMOR_RemoveWin32Pgm(L"VelmorNoSuchProgram", 2, removal); },
      // The unknown target comes back in an ERROR line.
      [&] { return VELMOR_AddInstallRecordExW(&record, L"token=S3cret-14"); },
      [&] { return VELMOR_UserInfo(2, facts); },
      [] { return VELMOR_ActivateJobCheck(L"pwd=S3cret-16", 0, 0); },
  };
  for (const auto& call : calls) (void)call();

  EXPECT_EQ(CallLines().size(), calls.size());
  const std::string log = ReadBytes(log_);
  for (int n = 1; n <= 16; ++n) {
    const std::string secret = "s3cret-" + std::to_string(n);
    EXPECT_EQ(Lower(log).find(secret), std::string::npos) << secret << " in\n" << log;
  }
  // Masked where they stood, the rest of each text kept.
  for (const char* shown : {"address=\"https://admin:***@mgr.example.com:8443/\"", "Authorization: Bearer ***",
                            "<password>***</password>", "--password *** /p:*** /PW=***", "ERROR target \"token=***\""}) {
    EXPECT_NE(log.find(shown), std::string::npos) << shown << " not in\n" << log;
  }
}

}  // namespace
