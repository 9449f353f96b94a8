// The export frame: whatever an export's work throws comes back as a status (the
// export's own for memory running out, 6017 for anything else), the call log
// still gets the call's line, and the calling process goes on. The frame's fault
// hook, which only a program linking the implementation can set, makes the work
// throw.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mainapi/logged_export.h"
#include "support/agent_env.h"
#include "velmor.h"
#include "velmor/exceptions.h"

namespace {

using velmor::test::ReadBytes;
using velmor::test::TempAgentEnvironment;

enum class Thrown { BadAlloc, RuntimeOutOfMemory, RuntimeFault, StandardError, Integer };

// The runtime's exceptions are owned by their catcher: these count their deletion.
int deletedExceptions = 0;
class CountedOutOfMemory : public OutOfMemory {
public:
  ~CountedOutOfMemory() override { ++deletedExceptions; }
};
class CountedFault : public InternalError {
public:
  ~CountedFault() override { ++deletedExceptions; }
};

Thrown thrown = Thrown::BadAlloc;
int faults = 0;

void ThrowFromWork(const char*) {
  ++faults;
  switch (thrown) {
    case Thrown::BadAlloc:
      throw std::bad_alloc();
    case Thrown::RuntimeOutOfMemory:
      throw static_cast<OutOfMemory*>(new CountedOutOfMemory());
    case Thrown::RuntimeFault:
      throw static_cast<InternalError*>(new CountedFault());
    case Thrown::StandardError:
      throw std::runtime_error("unexpected");
    case Thrown::Integer:
      throw 42;
  }
}

struct ExportCall {
  const char* name;
  int outOfMemory;  // what the export's banner names for memory running out
  std::function<int()> call;
};

// Exports of every family, with their own out-of-memory statuses, narrow forms
// that call their wide form's work and plain forms that call their Ex form's.
// The work never runs, so any arguments do.
std::vector<ExportCall> Exports() {
  static InstallRecord record{};
  static int methods = 0;
  return {
      {"VELMOR_JobProgress", VELMOR_E_CANNOT_DO, [] { return VELMOR_JobProgress(L"copying", 40); }},
      {"VELMOR_ReadExitCodeMsg", VELMOR_E_CANNOT_DO, [] { return VELMOR_ReadExitCodeMsg(nullptr); }},
      {"VELMOR_AddInstallRecordW", VELMOR_E_CANNOT_DO, [] { return VELMOR_AddInstallRecordW(&record); }},
      {"VELMOR_AddInstallRecordExA", VELMOR_E_CANNOT_DO, [] { return VELMOR_AddInstallRecordExA(&record, "."); }},
      {"VELMOR_SecureContainer", VELMOR_E_CANNOT_SCRAMBLE, [] { return VELMOR_SecureContainer(L"x.cof", nullptr); }},
      {"VELMOR_ExecuteContainer", VELMOR_E_CANNOT_DO,
       [] { return VELMOR_ExecuteContainer(L"x.cof", L"results", nullptr, 0, 1); }},
      {"VELMOR_ActivateJobCheck", VELMOR_E_JOB_CHECK_FAILED, [] { return VELMOR_ActivateJobCheck(L".", 0, 0); }},
      {"VELMOR_SetServerAddressW", VELMOR_E_CANNOT_SET_SERVER,
       [] { return VELMOR_SetServerAddressW(L"manager", nullptr, 0, 0); }},
      {"VELMOR_SetServerAddressA", VELMOR_E_CANNOT_SET_SERVER,
       [] { return VELMOR_SetServerAddressA("manager", nullptr, 0, 0); }},
      {"VELMOR_GetValidDownloadMethods", VELMOR_E_CANNOT_OPEN, [] { return VELMOR_GetValidDownloadMethods(&methods); }},
      {"VELMOR_SetDownloadMethod", VELMOR_E_CANNOT_OPEN, [] { return VELMOR_SetDownloadMethod(1); }},
      {"VELMOR_UserInfo", VELMOR_E_CANNOT_DO, [] { return VELMOR_UserInfo(0, nullptr); }},
      {"VELMOR_RemoveWin32Pgm", VELMOR_E_CANNOT_DO, [] { return VELMOR_RemoveWin32Pgm(L"Demo", 0, nullptr); }},
  };
}

class ExportFrameTest : public ::testing::Test {
protected:
  void SetUp() override {
    deletedExceptions = 0;
    faults = 0;
    velmor::gExportFault = &ThrowFromWork;
  }
  void TearDown() override {
    velmor::gExportFault = nullptr;
    SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
    SetEnvironmentVariableW(L"VELMOR_LOG_FORMAT", nullptr);
  }
  TempAgentEnvironment env_;  // nothing of the machine's is touched should work run
};

TEST_F(ExportFrameTest, EveryKindOfExceptionBecomesTheExportsStatus) {
  struct Case {
    Thrown kind;
    const char* label;
    bool outOfMemory;  // the export's own out-of-memory status, else 6017
  };
  const Case cases[] = {
      {Thrown::BadAlloc, "std::bad_alloc", true},
      {Thrown::RuntimeOutOfMemory, "OutOfMemory*", true},
      {Thrown::RuntimeFault, "InternalError*", false},
      {Thrown::StandardError, "std::runtime_error", false},
      {Thrown::Integer, "int", false},
  };
  int runtimeThrows = 0;
  for (const Case& c : cases) {
    thrown = c.kind;
    for (const ExportCall& e : Exports()) {
      const int before = faults;
      EXPECT_EQ(e.call(), c.outOfMemory ? e.outOfMemory : VELMOR_E_CANNOT_DO) << e.name << " throwing " << c.label;
      EXPECT_EQ(faults, before + 1) << e.name << ": one frame per call of the caller";
      if (c.kind == Thrown::RuntimeOutOfMemory || c.kind == Thrown::RuntimeFault) ++runtimeThrows;
    }
  }
  EXPECT_EQ(deletedExceptions, runtimeThrows) << "the frame owns the runtime's exceptions it catches";

  // The same process, without the hook: calls do their work again.
  velmor::gExportFault = nullptr;
  EXPECT_EQ(VELMOR_JobProgress(nullptr, 0), VELMOR_OK);
  EXPECT_EQ(VELMOR_RemoveTargets(0, 0), VELMOR_E_CANNOT_DO);
}

// A call whose work threw still has its line, with the status it returned.
TEST_F(ExportFrameTest, TheCallLogNamesTheStatusOfACallThatThrew) {
  const std::wstring log = env_.root() + L"\\calls.log";
  SetEnvironmentVariableW(L"VELMOR_LOG", log.c_str());
  thrown = Thrown::BadAlloc;
  EXPECT_EQ(VELMOR_SetServerAddressW(L"manager", nullptr, 0, 0), VELMOR_E_CANNOT_SET_SERVER);
  thrown = Thrown::StandardError;
  EXPECT_EQ(VELMOR_JobProgress(L"copying", 40), VELMOR_E_CANNOT_DO);
  SetEnvironmentVariableW(L"VELMOR_LOG_FORMAT", L"json");
  thrown = Thrown::RuntimeFault;
  EXPECT_EQ(VELMOR_AddInstallRecordW(nullptr), VELMOR_E_CANNOT_DO);

  const std::string text = ReadBytes(log);
  EXPECT_NE(text.find("VELMOR_SetServerAddressW(address=\"manager\", reserved1=(unused), reserved2=(unused), "
                      "reserved3=(unused)) -> 6023 VELMOR_E_CANNOT_SET_SERVER in "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("VELMOR_JobProgress(text=\"copying\", value=40) -> 6017 VELMOR_E_CANNOT_DO in "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"export\":\"VELMOR_AddInstallRecordW\",\"arguments\":{\"record\":null},\"status\":6017,"),
            std::string::npos)
      << text;
}

}  // namespace
