// VELMOR_SetDownloadMethod starts the agent's qv_acmd.exe by full path, found
// beside velmor.dll, then beside the calling program, then in the absolute
// directories of PATH, and never in the current directory, where a caller may
// stand in a download folder with a planted program of that name.
//
// The caller here is velmorctl.exe copied with velmor.dll into a directory of its
// own, run with a current directory that holds a planted qv_acmd.exe and with a
// PATH of our choosing. Each copy of the tool is the marker program, which leaves
// "<its path>.ran" when it runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/agent_env.h"
#include "velmor.h"

namespace velmor {
namespace {

using test::Exists;
using test::ProgramDirectory;

constexpr wchar_t kTool[] = L"\\qv_acmd.exe";
constexpr DWORD kToolStartMs = 20000;

bool WaitForRun(const std::wstring& directory) {
  const std::wstring marker = directory + kTool + std::wstring(L".ran");
  for (DWORD waited = 0; waited < kToolStartMs; waited += 100) {
    if (Exists(marker)) return true;
    Sleep(100);
  }
  return false;
}

bool Ran(const std::wstring& directory) { return Exists(directory + kTool + std::wstring(L".ran")); }

void PlantTool(const std::wstring& directory) {
  ASSERT_TRUE(CopyFileW((ProgramDirectory() + L"\\marker_tool.exe").c_str(), (directory + kTool).c_str(), FALSE));
}

class ToolLookup : public testing::Test {
protected:
  ToolLookup() {
    caller_ = test::MakeTempDirectory(L"velmor-caller");
    current_ = test::MakeTempDirectory(L"velmor-current");
    onPath_ = test::MakeTempDirectory(L"velmor-path");
    for (const wchar_t* file : {L"\\velmorctl.exe", L"\\velmor.dll"}) {
      EXPECT_TRUE(CopyFileW((ProgramDirectory() + file).c_str(), (caller_ + file).c_str(), FALSE));
    }
    PlantTool(current_);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    system_ = system;
  }
  ~ToolLookup() override {
    for (const std::wstring& directory : {caller_, current_, onPath_}) test::RemoveTree(directory);
  }

  // velmorctl method set 1 from the caller's directory, in the planted
  // directory, with PATH as given; its exit code (the export's status).
  int SetMethodThroughCaller(const std::wstring& path) {
    wchar_t saved[32767];
    const DWORD savedLength = GetEnvironmentVariableW(L"PATH", saved, 32767);
    SetEnvironmentVariableW(L"PATH", path.c_str());
    const std::wstring program = caller_ + L"\\velmorctl.exe";
    std::wstring commandLine = L"velmorctl.exe method set 1";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, current_.c_str(), &startup, &process);
    SetEnvironmentVariableW(L"PATH", savedLength ? saved : nullptr);
    if (!started) return -1;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
  }

  test::TempAgentEnvironment env_;
  std::wstring caller_, current_, onPath_, system_;
};

TEST_F(ToolLookup, NeverTheCurrentDirectoryNotEvenThroughRelativePathEntries) {
  // ".", an empty entry and a relative one all name the current directory.
  EXPECT_EQ(SetMethodThroughCaller(L".;;" + onPath_ + L";sub;" + system_), VELMOR_E_CANNOT_OPEN);
  EXPECT_FALSE(Ran(current_)) << "the planted program ran";
  // The method file is written before the tool is looked for.
  EXPECT_EQ(test::ReadBytes(env_.targetRoot() + L"\\local\\kvd\\qvjexec\\nos.ini"), "1\r\n");
}

TEST_F(ToolLookup, BesideTheLibraryFirstThenOnThePath) {
  PlantTool(onPath_);
  const std::wstring path = L".;\"" + onPath_ + L"\";" + system_;  // a quoted entry counts too
  ASSERT_EQ(SetMethodThroughCaller(path), VELMOR_OK);
  ASSERT_TRUE(WaitForRun(onPath_));
  // Started by full path, with the agent's own command line.
  const std::wstring commandLine = L"qv_acmd jobcheck target=. /bg";
  EXPECT_EQ(test::ReadBytes(onPath_ + kTool + std::wstring(L".ran")),
            std::string(reinterpret_cast<const char*>(commandLine.data()), commandLine.size() * sizeof(wchar_t)));
  DeleteFileW((onPath_ + kTool + std::wstring(L".ran")).c_str());

  PlantTool(caller_);
  ASSERT_EQ(SetMethodThroughCaller(path), VELMOR_OK);
  EXPECT_TRUE(WaitForRun(caller_));
  EXPECT_FALSE(Ran(onPath_));
  EXPECT_FALSE(Ran(current_));
}

// In this process the library lies in a directory of its own and the calling
// program's directory holds the real qv_acmd.exe: the copy beside the library wins.
TEST_F(ToolLookup, TheLibrarysDirectoryComesBeforeTheCallingProgramsDirectory) {
  PlantTool(caller_);
  HMODULE library = LoadLibraryW((caller_ + L"\\velmor.dll").c_str());
  ASSERT_NE(library, nullptr);
  auto setMethod = reinterpret_cast<decltype(&VELMOR_SetDownloadMethod)>(
      reinterpret_cast<void*>(GetProcAddress(library, "VELMOR_SetDownloadMethod")));
  ASSERT_NE(setMethod, nullptr);
  EXPECT_EQ(setMethod(2), VELMOR_OK);
  EXPECT_TRUE(WaitForRun(caller_));
  FreeLibrary(library);
}

}  // namespace
}  // namespace velmor
