#include "job_command.h"

#include <vector>

#include "agentlibs/os/handles.h"
#include "agentlibs/text/wide.h"

namespace velmor::agent {

int RunJobCommand(const JobContext& job) {
  const std::u16string section = u"Job_" + ToU16String(std::to_wstring(job.jobNumber));
  const std::wstring command = ToWString(job.container->Get(section, u"ItemPath").value_or(u""));
  if (command.empty()) return kJobWithoutCommand;
  std::vector<wchar_t> commandLine(command.begin(), command.end());
  commandLine.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  UniqueProcessInformation process;
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, process.put())) {
    return kJobCannotStart;
  }
  process.adopt();
  WaitForSingleObject(process.process(), INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.process(), &exitCode);
  return static_cast<int>(exitCode);
}

}  // namespace velmor::agent
