// Runs the NSIS example installer silently, as the agent's executor would, and
// checks everything it asked of the agent through velmor.dll, how it called it
// (the call log), and that it leaves nothing in its temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_env.h"

namespace {

using velmor::test::Exists;
using velmor::test::ReadBytes;

TEST(NsisInstaller, ReportsEverythingThroughTheLibrary) {
  velmor::test::TempAgentEnvironment env;
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);  // the local record file's directory
  CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  HANDLE slot = CreateMailslotW(L"\\\\.\\mailslot\\qvagentprogress", 0, 0, nullptr);
  ASSERT_NE(slot, INVALID_HANDLE_VALUE);

  // The installer's own temporary folder (its plug-ins directory goes there) and
  // call log, through its environment.
  const std::wstring temp = velmor::test::MakeTempDirectory(L"velmor-nsis");
  const std::wstring callLog = env.root() + L"\\calls.log";
  wchar_t ownTemp[MAX_PATH], ownTmp[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"TEMP", ownTemp, MAX_PATH), 0u);
  ASSERT_GT(GetEnvironmentVariableW(L"TMP", ownTmp, MAX_PATH), 0u);
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"VELMOR_LOG", callLog.c_str());
  // /D= (last, unquoted) puts the program's files into the test's own folder.
  const std::wstring program = env.root() + L"\\Velmor Demo App";
  std::wstring command = L"\"" + velmor::test::ProgramDirectory() + L"\\velmor-demo-setup.exe\" /S /D=" + program;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetEnvironmentVariableW(L"TEMP", ownTemp);
  SetEnvironmentVariableW(L"TMP", ownTmp);
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
  EXPECT_EQ(exitCode, 0u);  // every velmor.dll call returned 0
  EXPECT_TRUE(Exists(program + L"\\install-script.nsi"));

  // The last call unloaded velmor.dll, so NSIS removed its plug-ins directory
  // with the library and its components in it.
  std::vector<std::string> left;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((temp + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") left.push_back(velmor::test::Utf8(name));
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << ::testing::PrintToString(left);
  velmor::test::RemoveTree(temp);

  // Optional record texts are passed as empty strings, never as fields without text.
  const std::string calls = ReadBytes(callLog);
  EXPECT_NE(calls.find("VELMOR_AddInstallRecordW(record=InstallRecord{text1=\"Velmor Demo App\", text2=\"1.0\", "
                       "text3=\"setup.exe\", text4=\"\", text5=\"\", text6=\"\"}) -> 0 VELMOR_OK"),
            std::string::npos)
      << calls;

  const std::vector<std::wstring> expected = {L"[10]unpacking", L"[40]copying files", L"[80]record written", L"[100]done"};
  EXPECT_EQ(velmor::test::DrainMailslotTexts(slot), expected);
  CloseHandle(slot);

  const std::string record = ReadBytes(env.workDirectory() + L"\\ivm\\conf\\detfile.swd");
  EXPECT_EQ(record.rfind("2602 = Velmor Demo App\t1.0\tsetup.exe\t\t2026-12-12\t09:30:00\t\t\t\t\t\t\t\t", 0), 0u) << record;
  EXPECT_EQ(record.substr(record.size() - 2), "\r\n");

  const std::string facts = ReadBytes(env.targetRoot() + L"\\local\\userdata.xml");
  EXPECT_NE(facts.find("Installer User"), std::string::npos) << facts;
  EXPECT_NE(facts.find("Lab 4"), std::string::npos) << facts;

  EXPECT_EQ(ReadBytes(env.workDirectory() + L"\\ipc\\ecmsg.ipc"), "Velmor Demo App installed; reboot required");
  EXPECT_EQ(ReadBytes(env.workDirectory() + L"\\ipc\\reboot.ipc"), "[main]");
}

}  // namespace
