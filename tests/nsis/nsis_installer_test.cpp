// Runs the NSIS example installer silently, as the agent's executor would, and
// checks everything it asked of the agent through velmor.dll.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_env.h"

namespace {

using velmor::test::Exists;
using velmor::test::ReadBytes;

std::vector<std::wstring> Drain(HANDLE slot) {
  std::vector<std::wstring> messages;
  DWORD next = 0, count = 0;
  while (GetMailslotInfo(slot, nullptr, &next, &count, nullptr) && next != MAILSLOT_NO_MESSAGE) {
    std::vector<wchar_t> buffer(next / sizeof(wchar_t) + 1, L'\0');
    DWORD got = 0;
    if (!ReadFile(slot, buffer.data(), next, &got, nullptr)) break;
    messages.emplace_back(buffer.data());
  }
  return messages;
}

TEST(NsisInstaller, ReportsEverythingThroughTheLibrary) {
  velmor::test::TempAgentEnvironment env;
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);  // the local record file's directory
  CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  HANDLE slot = CreateMailslotW(L"\\\\.\\mailslot\\qvagentprogress", 0, 0, nullptr);
  ASSERT_NE(slot, INVALID_HANDLE_VALUE);

  std::wstring command = L"\"" + velmor::test::ProgramDirectory() + L"\\velmor-demo-setup.exe\" /S";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 0u);  // every velmor.dll call returned 0

  const std::vector<std::wstring> expected = {L"[10]unpacking", L"[40]copying files", L"[80]record written", L"[100]done"};
  EXPECT_EQ(Drain(slot), expected);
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
