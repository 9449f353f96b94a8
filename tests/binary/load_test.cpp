#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>

#include "binary/raw_install_record.h"
#include "support/agent_env.h"
#include "velmor.h"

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

// The modules of this process, by lower-case file name.
std::set<std::wstring> LoadedModules() {
  std::set<std::wstring> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    std::wstring name = entry.szModule;
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    names.insert(name);
  }
  CloseHandle(snapshot);
  return names;
}

std::string NewModules(const std::set<std::wstring>& before) {
  std::string added;
  for (const std::wstring& name : LoadedModules()) {
    if (before.count(name)) continue;
    if (!added.empty()) added += ' ';
    added += velmor::test::Utf8(name);
  }
  return added;
}

template <class Function>
Function Export(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// This program imports kernel32 and the C runtime alone, as a host that loads
// the library for one call may. Loading the library, and a call that needs no
// other system library, bring in nothing but velmor.dll; the calls that need
// one (an identifier for a record, an account name and file permissions for a
// container) load it then, and work.
TEST(Loading, BringsNoSystemLibraryUntilACallNeedsOne) {
  velmor::test::TempAgentEnvironment env;
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  const std::wstring container = env.root() + L"\\job.cof";
  velmor::test::WriteBytes(container,
                           "[Container]\r\nName=Job\r\nPassword=pw\r\nNumberOfJobs=1\r\n[Job_1]\r\nName=x\r\n");

  const std::set<std::wstring> before = LoadedModules();
  HMODULE dll = LoadLibraryW((velmor::test::ProgramDirectory() + L"\\velmor.dll").c_str());
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(NewModules(before), "velmor.dll");
  EXPECT_EQ(Export<decltype(&VELMOR_JobProgress)>(dll, "VELMOR_JobProgress")(L"load test", 1), VELMOR_OK);
  EXPECT_EQ(NewModules(before), "velmor.dll");

  velmor::test::RawInstallRecord record{{L"App", 8}, {L"1.0", 8}, {L"Setup", 12}, {2026, 12, 13},
                                        {10, 30}, {L"", 2}, {L"", 2}, {L"", 2}};
  EXPECT_EQ(Export<decltype(&VELMOR_AddInstallRecordW)>(dll, "VELMOR_AddInstallRecordW")(
                reinterpret_cast<InstallRecord*>(&record)),
            VELMOR_OK);
  EXPECT_NE(velmor::test::ReadBytes(env.workDirectory() + L"\\ivm\\conf\\detfile.swd").find("App"),
            std::string::npos);
  EXPECT_EQ(Export<decltype(&VELMOR_SecureContainer)>(dll, "VELMOR_SecureContainer")(container.c_str(), L"pw"),
            VELMOR_OK);
  EXPECT_EQ(velmor::test::ReadBytes(container).find("Password=pw\r\n"), std::string::npos);  // secured
  EXPECT_TRUE(FreeLibrary(dll));
}

}  // namespace
