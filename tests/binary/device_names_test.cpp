// Names that open no disk file: devices (COM1.cof, AUX.cof, NUL, CON, CONIN$)
// and pipes whose server never writes, given as a container, as the agent
// configuration, or as the directory where the agent's files lie. A read from
// such a handle blocks forever or yields bytes no file holds, so every call
// must come back at once with the code it gives for a file it cannot open.
// Each call runs on a thread of its own: one that blocks fails the case, it
// does not hang the test.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/records_test_util.h"
#include "support/agent_env.h"
#include "velmor.h"

namespace {

using velmor::test::Exists;
using velmor::test::TempAgentEnvironment;
using velmor::test::Utf8;

constexpr DWORD kPromptlyMs = 15000;  // far beyond a call's own time, even under load

// The call's status, or nullopt when it has not come back in time; a call that
// blocks is ended with its thread, so that it cannot go on later with what this
// test has freed.
std::optional<int> CallWithin(const std::function<int()>& call) {
  struct Job {
    const std::function<int()>* call;
    int status = 0;
  } job{&call};
  struct Runner {
    static DWORD WINAPI Run(void* p) {
      auto* job = static_cast<Job*>(p);
      job->status = (*job->call)();
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, Runner::Run, &job, 0, nullptr);
  if (!thread) return std::nullopt;
  const bool ended = WaitForSingleObject(thread, kPromptlyMs) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateThread(thread, 1);
    WaitForSingleObject(thread, INFINITE);
  }
  CloseHandle(thread);
  if (!ended) return std::nullopt;
  return job.status;
}

// A pipe server that accepts clients and never writes: a client's read waits
// forever. Several instances, so that every open of one call gets through.
class SilentPipe {
public:
  explicit SilentPipe(const std::wstring& tail) {
    static int counter = 0;
    base_ = L"\\\\.\\pipe\\velmor-silent-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    name_ = base_ + tail;
    for (int i = 0; i < kInstances; ++i) {
      HANDLE h = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, kInstances, 4096, 4096,
                                  0, nullptr);
      EXPECT_NE(h, INVALID_HANDLE_VALUE) << Utf8(name_);
      instances_.push_back(h);
    }
  }
  ~SilentPipe() {
    for (HANDLE h : instances_) CloseHandle(h);
  }
  SilentPipe(const SilentPipe&) = delete;
  SilentPipe& operator=(const SilentPipe&) = delete;

  // "\\.\pipe\velmor-silent-<n>": a directory whose files are this pipe.
  const std::wstring& base() const { return base_; }
  const std::wstring& name() const { return name_; }

private:
  static constexpr int kInstances = 8;
  std::wstring base_, name_;
  std::vector<HANDLE> instances_;
};

class DeviceNames : public testing::Test {
protected:
  DeviceNames() {
    GetCurrentDirectoryW(MAX_PATH, saved_);
    // Device names without a directory are opened relative to here.
    SetCurrentDirectoryW(env_.root().c_str());
  }
  ~DeviceNames() override { SetCurrentDirectoryW(saved_); }

  TempAgentEnvironment env_;
  wchar_t saved_[MAX_PATH] = {};
};

struct ContainerName {
  std::wstring path;
  int secure;   // what securing answers
  int execute;  // what executing answers
};

TEST_F(DeviceNames, ContainersThatAreNoDiskFileAreRefusedAtOnce) {
  SilentPipe pipe(L"\\job.cof");
  // A pipe the system reports as absent is missing to the existence check that
  // executing begins with; one it reports as there is opened and refused.
  const int pipeExecute = Exists(pipe.name()) ? VELMOR_E_CANNOT_OPEN : VELMOR_E_CONTAINER_MISSING;
  const std::vector<ContainerName> names = {
      {L"COM1.cof", VELMOR_E_CANNOT_OPEN, VELMOR_E_CANNOT_OPEN},
      {L"AUX.cof", VELMOR_E_CANNOT_OPEN, VELMOR_E_CANNOT_OPEN},
      {env_.root() + L"\\com1.COF", VELMOR_E_CANNOT_OPEN, VELMOR_E_CANNOT_OPEN},
      {L"NUL.cof", VELMOR_E_CANNOT_OPEN, VELMOR_E_CANNOT_OPEN},
      {L"CON.cof", VELMOR_E_CANNOT_OPEN, VELMOR_E_CANNOT_OPEN},
      {L"CONIN$", VELMOR_E_CANNOT_OPEN, VELMOR_E_NOT_A_CONTAINER},
      {pipe.name(), VELMOR_E_CANNOT_OPEN, pipeExecute},
  };
  for (const ContainerName& c : names) {
    SCOPED_TRACE(Utf8(c.path));
    EXPECT_EQ(CallWithin([&] { return VELMOR_SecureContainer(c.path.c_str(), L"pw"); }), c.secure);
    EXPECT_EQ(CallWithin([&] { return VELMOR_ExecuteContainer(c.path.c_str(), nullptr, L"pw", 0, 1); }), c.execute);
  }
}

// The agent configuration, and the directories it names, on pipes and devices.
TEST_F(DeviceNames, AgentFilesThatAreNoDiskFileAreRefusedAtOnce) {
  InstallRecord record;
  velmor::test::FillRecord(record, {"App", "1", "Setup"}, true);
  const auto addRecord = [&] { return VELMOR_AddInstallRecordW(&record); };
  const auto methods = [] {
    int methods = -1;
    return VELMOR_GetValidDownloadMethods(&methods);
  };

  const auto withConfig = [](const std::wstring& config, const std::function<int()>& call) {
    SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", config.c_str());
    return CallWithin(call);
  };
  {
    SilentPipe pipe(L"\\agent.ini");
    for (const std::wstring& config : {pipe.name(), std::wstring(L"COM1"), std::wstring(L"AUX.ini")}) {
      SCOPED_TRACE(Utf8(config));
      EXPECT_EQ(withConfig(config, methods), VELMOR_E_CANNOT_OPEN);
      EXPECT_EQ(withConfig(config, addRecord), VELMOR_E_CANNOT_OPEN);
    }
  }
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", env_.configPath().c_str());

  // The work directory on a pipe: its record file and exit-code message are
  // pipes too. No record is reported as written; no message is read.
  {
    SilentPipe records(L"\\ivm\\conf\\detfile.swd");
    env_.set(L"Agent", L"WorkDirectory", records.base());
    EXPECT_EQ(CallWithin(addRecord), VELMOR_E_CANNOT_OPEN);
  }
  {
    SilentPipe message(L"\\ipc\\ecmsg.ipc");
    TempAgentEnvironment env;
    env.set(L"Agent", L"WorkDirectory", message.base());
    wchar_t text[255] = L"untouched";
    EXPECT_EQ(CallWithin([&] { return VELMOR_ReadExitCodeMsg(text); }), VELMOR_OK);
    EXPECT_STREQ(text, L"");
  }
  // The target root on a pipe: its user data is a pipe. Reading gives no
  // facts; storing refuses rather than save a fresh document over it.
  {
    SilentPipe userData(L"\\local\\userdata.xml");
    TempAgentEnvironment env;
    env.set(L"Framework", L"TargetRoot", userData.base());
    wchar_t user[16] = L"untouched";
    unsigned int userLength = 16, otherLength = 0;
    EXPECT_EQ(CallWithin([&] {
                return VELMOR_ReadUserInfo(L".", user, &userLength, nullptr, &otherLength, nullptr, &otherLength,
                                           nullptr, &otherLength);
              }),
              VELMOR_OK);
    EXPECT_STREQ(user, L"");
    const wchar_t* facts[] = {L"TARGET=.", L"USER=x"};
    EXPECT_EQ(CallWithin([&] { return VELMOR_UserInfo(2, facts); }), VELMOR_E_CANNOT_OPEN);
  }
}

}  // namespace
