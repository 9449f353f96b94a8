// Starting a program's uninstall command and waiting for it: for the first
// process alone, or in a job object for every process it starts, with or
// without a limit.
#pragma once

#include <optional>

#include "removal/uninstall_log.h"

namespace velmor {

struct UninstallerRunOptions {
  // Seconds the uninstaller may run; none: no limit.
  std::optional<unsigned long> waitLimitSeconds;
  // When the limit is spent: end the uninstaller (and, in a job, all it started)
  // instead of leaving it running.
  bool killOnLimit = false;
  // Wait until every process of the uninstaller's job has ended.
  bool wholeTree = false;
};

enum class UninstallerEnd {
  Ended,          // ran to its end (exitCode set when it could be read)
  LimitSpent,     // still running when the limit was spent
  CannotStart,    // not started; nothing runs
};

struct UninstallerResult {
  UninstallerEnd end = UninstallerEnd::CannotStart;
  // The exit code of the process (with wholeTree: of the last process of the
  // job that ended).
  std::optional<int> exitCode;
};

// Starts command (inheriting the caller's handles, environment and current
// directory) by the full path of its program (FindCommandProgram: never from the
// current directory) and waits as options say. Logs "Execution failed. Native OS error
// %d" when it cannot start, "Process returned: %d." when it ended, and with the
// extended options a line per ended process of the job, a line when the job
// cannot be made, and a line when the limit is spent. Every handle is closed on
// return; only an uninstaller left running on purpose goes on running.
[[nodiscard]] UninstallerResult RunUninstaller(wchar_t* command, const UninstallerRunOptions& options,
                                               const UninstallLog& log);

}  // namespace velmor
