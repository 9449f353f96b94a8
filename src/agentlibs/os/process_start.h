// Starting a process: the one place the library and the agent's tools call the
// system's process creation, each caller stating what the new process inherits.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "agentlibs/os/handles.h"

namespace velmor {

// Whether the new process inherits the starting process's inheritable handles
// (its standard handles among them, and a job's).
enum class HandleInheritance { NotInherited, Inherited };

struct ProcessStartOptions {
  // What is run, and what it inherits: every caller says both.
  ProcessStartOptions(std::wstring commandLine, HandleInheritance handles)
      : commandLine(std::move(commandLine)), handles(handles) {}

  std::wstring commandLine;  // as the program receives it
  HandleInheritance handles;
  // The program's full path. Empty: the command line's first word, which the
  // system then looks for itself (current directory included).
  std::wstring program;
  std::wstring workingDirectory;  // empty: the starting process's current directory
  DWORD creationFlags = 0;        // CREATE_SUSPENDED, CREATE_NO_WINDOW, DETACHED_PROCESS, ...
  // The new process's own handle may be inherited by processes started later
  // with inheritance.
  bool inheritableProcessHandle = false;
  std::optional<WORD> showWindow;  // the program's first window state (SW_HIDE, ...)
};

// Starts the process options describe, with a default environment.
// Results: both handles of the new process (its first thread suspended when
// asked for); nullopt when it cannot be started, the system's error then
// being the thread's last error.
[[nodiscard]] std::optional<UniqueProcessInformation> StartProcess(const ProcessStartOptions& options);

}  // namespace velmor
