// Components are loaded from the directory of velmor.dll, never through the
// default DLL search order: a copy of velmor.dll without its components beside it
// cannot reach the agent, even though this program's own directory holds them.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/agent_env.h"
#include "support/loopback_agent.h"

namespace velmor {
namespace {

using ActivateJobCheckFunction = int(__stdcall*)(const wchar_t*, int, int);
constexpr int kJobCheckFailed = 6018;

std::wstring CopyBeside(const std::wstring& directory, std::initializer_list<const wchar_t*> files) {
  for (const wchar_t* file : files) {
    EXPECT_TRUE(CopyFileW((test::ProgramDirectory() + L"\\" + file).c_str(), (directory + L"\\" + file).c_str(), FALSE))
        << file;
  }
  return directory + L"\\velmor.dll";
}

int JobCheckThrough(const std::wstring& library) {
  HMODULE module = LoadLibraryW(library.c_str());
  EXPECT_NE(module, nullptr);
  if (!module) return -1;
  const auto activate = reinterpret_cast<ActivateJobCheckFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "VELMOR_ActivateJobCheck")));
  const int status = activate ? activate(L".", 1, 0) : -1;
  FreeLibrary(module);
  return status;
}

TEST(ComponentLocation, ComponentsComeFromTheDirectoryOfVelmorDll) {
  test::TempAgentEnvironment env;
  test::LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());

  const std::wstring alone = env.root() + L"\\alone";
  const std::wstring withComponents = env.root() + L"\\with-components";
  CreateDirectoryW(alone.c_str(), nullptr);
  CreateDirectoryW(withComponents.c_str(), nullptr);

  EXPECT_EQ(JobCheckThrough(CopyBeside(alone, {L"velmor.dll"})), kJobCheckFailed);
  EXPECT_EQ(agent.log().find("jobcheck "), std::string::npos);

  EXPECT_EQ(JobCheckThrough(CopyBeside(withComponents, {L"velmor.dll", L"zqTrace.dll", L"zqKelApi.dll"})), 0);
  EXPECT_NE(agent.log().find("jobcheck target=[.] options=[] accepted"), std::string::npos) << agent.log();
}

}  // namespace
}  // namespace velmor
