/*
 * Runs the command line in a job's [Job_<n>] ItemPath as a windowless process that inherits no
 * handles, waits for it without a time limit and returns its exit code.
 */
#include "job_command.h"

#include "agentlibs/os/handles.h"
#include "agentlibs/os/process_start.h"
#include "agentlibs/text/wide.h"

namespace velmor::agent {

int RunJobCommand(const JobContext& job) {
  const std::u16string section = u"Job_" + ToU16String(std::to_wstring(job.jobNumber));
  const std::wstring command = ToWString(job.container->Get(section, u"ItemPath").value_or(u""));
  // A job with no command counts as exit code 0, and a failed start gives -1.
  if (command.empty()) return kJobWithoutCommand;
  ProcessStartOptions options(command, HandleInheritance::NotInherited);
  options.creationFlags = CREATE_NO_WINDOW;
  const std::optional<UniqueProcessInformation> process = StartProcess(options);
  if (!process) return kJobCannotStart;
  WaitForSingleObject(process->process(), INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process->process(), &exitCode);
  return static_cast<int>(exitCode);
}

}  // namespace velmor::agent
