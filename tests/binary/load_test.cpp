#include <windows.h>

#include <gtest/gtest.h>

#include "support/agent_env.h"

namespace {

int CountEntries(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  int n = 0;
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L"..")) ++n;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return n;
}

TEST(Loading, DoesNothingButLoad) {
  velmor::test::TempAgentEnvironment env;
  const int before = CountEntries(env.root()) + CountEntries(env.workDirectory()) + CountEntries(env.targetRoot());
  HMODULE dll = LoadLibraryW((velmor::test::ProgramDirectory() + L"\\velmor.dll").c_str());
  ASSERT_NE(dll, nullptr);
  EXPECT_NE(GetProcAddress(dll, "VELMOR_JobProgress"), nullptr);  // plain, undecorated name
  EXPECT_EQ(GetProcAddress(dll, "VELMOR_JobProgress@8"), nullptr);
  // No mailslot was created by loading: a second creation of the progress slot succeeds.
  HANDLE slot = CreateMailslotW(L"\\\\.\\mailslot\\qvagentprogress", 0, 0, nullptr);
  EXPECT_NE(slot, INVALID_HANDLE_VALUE);
  CloseHandle(slot);
  EXPECT_TRUE(FreeLibrary(dll));
  EXPECT_EQ(CountEntries(env.root()) + CountEntries(env.workDirectory()) + CountEntries(env.targetRoot()), before);
}

}  // namespace
