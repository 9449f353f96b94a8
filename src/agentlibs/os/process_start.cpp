/*
 * Turns ProcessStartOptions into one CreateProcessW call, with the options' default environment
 * left null. It copies the command line into a writable, terminated buffer. It fills security
 * attributes only when the new process's handle is to be inheritable, and sets a window state only
 * when one is given. An empty program or working directory is passed as null, so the system's own
 * choice applies.
 */
#include "agentlibs/os/process_start.h"

#include <vector>

namespace velmor {

std::optional<UniqueProcessInformation> StartProcess(const ProcessStartOptions& options) {
  // The system may write into the command line while it reads it.
  std::vector<wchar_t> commandLine(options.commandLine.begin(), options.commandLine.end());
  commandLine.push_back(L'\0');
  SECURITY_ATTRIBUTES processAttributes{};
  processAttributes.nLength = sizeof processAttributes;
  processAttributes.bInheritHandle = options.inheritableProcessHandle ? TRUE : FALSE;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (options.showWindow) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = *options.showWindow;
  }
  UniqueProcessInformation process;
  // A null program makes the system take the first word of the command line.
  if (!CreateProcessW(options.program.empty() ? nullptr : options.program.c_str(), commandLine.data(),
                      options.inheritableProcessHandle ? &processAttributes : nullptr, nullptr,
                      options.handles == HandleInheritance::Inherited ? TRUE : FALSE, options.creationFlags, nullptr,
                      options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &startup,
                      process.put())) {
    // The thread's last error is still the one CreateProcessW set.
    return std::nullopt;
  }
  process.adopt();
  return process;
}

}  // namespace velmor
