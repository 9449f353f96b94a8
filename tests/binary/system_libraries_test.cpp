// Windows libraries that are not on the system's known-DLL list, planted beside
// the host program (an installer in a download folder): neither velmor.dll nor
// velmorctl.exe ever loads them, and the calls that need the genuine libraries
// still work. Wine is told to prefer DLLs on disk for these names in the two
// host programs (its per-program DLL overrides), as Windows does for any DLL
// that is not a known one; each stand-in leaves a mark when it is loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "support/agent_env.h"
#include "velmor.h"
#include "velmor_build_id.h"

namespace {

using velmor::test::Exists;
using velmor::test::ProgramDirectory;
using velmor::test::ReadBytes;
using velmor::test::RunProgram;
using velmor::test::TempAgentEnvironment;
using velmor::test::Utf8;

// What our modules use or may come to use; none is a known DLL. version.dll
// (velmorctl's) is left out: Wine's own user32 imports it, so a planted copy
// preferred on disk would be loaded for Wine's sake in any process that has
// user32 (on Windows user32 is a known DLL, whose imports never come from
// beside the program). The binary check keeps it out of every import table.
const wchar_t* const kStandIns[] = {L"wtsapi32.dll", L"userenv.dll", L"msi.dll",     L"dbghelp.dll",
                                    L"secur32.dll",  L"netapi32.dll", L"winhttp.dll"};
// The host programs, under names of their own so that the overrides reach no
// other test's programs.
constexpr wchar_t kLibraryHost[] = L"library_host.exe";
constexpr wchar_t kToolHost[] = L"velmorctl-host.exe";
constexpr wchar_t kWineAppDefaults[] = L"Software\\Wine\\AppDefaults\\";

class SystemLibraries : public testing::Test {
protected:
  SystemLibraries() : host_(velmor::test::MakeTempDirectory(L"velmor-host")) {
    const std::wstring bin = ProgramDirectory() + L"\\";
    for (const wchar_t* module : {L"velmor.dll", L"zqTrace.dll", L"zqKelApi.dll", L"zqXMLParser.dll", kLibraryHost}) {
      EXPECT_TRUE(CopyFileW((bin + module).c_str(), (host_ + L"\\" + module).c_str(), FALSE)) << Utf8(module);
    }
    EXPECT_TRUE(CopyFileW((bin + L"velmorctl.exe").c_str(), (host_ + L"\\" + kToolHost).c_str(), FALSE));
    for (const wchar_t* name : kStandIns) {
      EXPECT_TRUE(CopyFileW((bin + L"standin_library.dll").c_str(), (host_ + L"\\" + name).c_str(), FALSE));
    }
    for (const wchar_t* program : {kLibraryHost, kToolHost}) {
      HKEY key = nullptr;
      EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kWineAppDefaults + std::wstring(program) + L"\\DllOverrides").c_str(),
                                0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      if (!key) continue;
      for (const wchar_t* name : kStandIns) {
        const std::wstring base = std::wstring(name).substr(0, wcslen(name) - 4);
        constexpr wchar_t kNativeFirst[] = L"native,builtin";
        RegSetValueExW(key, base.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kNativeFirst), sizeof kNativeFirst);
      }
      RegCloseKey(key);
    }
  }
  ~SystemLibraries() override {
    for (const wchar_t* program : {kLibraryHost, kToolHost}) {
      RegDeleteTreeW(HKEY_CURRENT_USER, (kWineAppDefaults + std::wstring(program)).c_str());
    }
    velmor::test::RemoveTree(host_);
  }

  void expectNoStandInLoaded() const {
    for (const wchar_t* name : kStandIns) {
      EXPECT_FALSE(Exists(host_ + L"\\" + name + L".loaded")) << Utf8(name) << " was loaded from beside the host";
    }
  }

  TempAgentEnvironment env_;
  std::wstring host_;
};

// velmor.dll stamps the executed copy with the interactive user, which it asks
// the terminal-services library for.
TEST_F(SystemLibraries, LibraryImportedBesideTheHostLoadsNone) {
  const std::wstring container = env_.root() + L"\\job.cof";
  velmor::test::WriteBytes(container, "[Container]\r\nName=A\r\n");
  const velmor::test::ToolResult run = RunProgram(env_.root(), host_ + L"\\" + kLibraryHost, L"\"" + container + L"\"");
  EXPECT_EQ(run.code, VELMOR_OK);
  const std::string copy = ReadBytes(env_.targetRoot() + L"\\local\\kvd\\qvjexec\\job.cof");
  EXPECT_NE(copy.find("UserName="), std::string::npos) << copy;
  EXPECT_EQ(copy.find("UserName=\r"), std::string::npos) << copy;
  expectNoStandInLoaded();
}

// velmorctl loads velmor.dll by its full path, so the library's imports are
// looked for beside it first; --version still reads every module's version.
TEST_F(SystemLibraries, ToolBesideTheHostLoadsNone) {
  const velmor::test::ToolResult run = RunProgram(env_.root(), host_ + L"\\" + kToolHost, L"--version");
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(run.out.find(std::string("velmor.dll ") + VELMOR_BUILD_TEXT + " " + Utf8(host_)), std::string::npos)
      << run.out;
  expectNoStandInLoaded();
}

}  // namespace
