// Runs copies of a helper program at the same moment (all made suspended, then
// let go together) and gives their exit codes, for tests of what several
// processes do to one file at once. The helpers inherit the test's environment,
// and with it its agent configuration.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_env.h"

namespace velmor::test {

inline std::vector<DWORD> RunAtOnce(const std::wstring& program, const std::vector<std::wstring>& argumentLines) {
  std::vector<PROCESS_INFORMATION> started;
  for (const std::wstring& arguments : argumentLines) {
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &info)) {
      ADD_FAILURE() << "cannot start " << Utf8(command) << ": error " << GetLastError();
      continue;
    }
    started.push_back(info);
  }
  for (const PROCESS_INFORMATION& info : started) ResumeThread(info.hThread);
  std::vector<DWORD> codes;
  for (const PROCESS_INFORMATION& info : started) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    codes.push_back(code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  return codes;
}

}  // namespace velmor::test
