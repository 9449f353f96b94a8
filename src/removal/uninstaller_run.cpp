#include "removal/uninstaller_run.h"

#include <windows.h>

#include <map>
#include <string>

#include "agentlibs/os/handles.h"
#include "agentlibs/os/process_start.h"
#include "agentlibs/os/program_search.h"

namespace velmor {
namespace {

// Exit code given to an uninstaller that the call ends (its wait limit was
// spent, or it could not be let run).
constexpr UINT kEndedByWaitLimit = ERROR_TIMEOUT;
// How long an ended uninstaller may take to go after it was told to end.
constexpr DWORD kEndGraceMs = 10000;
constexpr unsigned long kMsPerSecond = 1000;

std::wstring SystemErrorText(DWORD error) { return L"Native OS error " + std::to_wstring(error); }

// Milliseconds until the limit is spent (INFINITE without a limit), counted
// from start.
class WaitDeadline {
public:
  explicit WaitDeadline(const std::optional<unsigned long>& seconds)
      : limited_(seconds.has_value()),
        end_(GetTickCount64() + (seconds ? static_cast<ULONGLONG>(*seconds) * kMsPerSecond : 0)) {}
  DWORD remainingMs() const {
    if (!limited_) return INFINITE;
    const ULONGLONG now = GetTickCount64();
    // A limit is at most 4294967 seconds (checked when it is read), so what
    // remains fits below INFINITE.
    return now >= end_ ? 0 : static_cast<DWORD>(end_ - now);
  }

private:
  bool limited_;
  ULONGLONG end_;
};

// The line that says the limit is spent, before anything is ended.
void LogLimitSpent(const UninstallLog& log, const UninstallerRunOptions& options) {
  log.write(L"The uninstaller is still running after the wait limit of " +
            std::to_wstring(options.waitLimitSeconds.value_or(0)) +
            (options.killOnLimit ? L" seconds; ending it." : L" seconds; it is left running."));
}

void LogNotEnded(const UninstallLog& log, DWORD error) {
  log.write(L"The uninstaller cannot be ended (" + SystemErrorText(error) + L"); it is left running.");
}

void LogProcessReturned(const UninstallLog& log, int exitCode) {
  log.write(L"Process returned: " + std::to_wstring(exitCode) + L".");
}

// The wait of one process: the uninstaller's first process alone.
UninstallerResult WaitForProcess(HANDLE process, const WaitDeadline& deadline, const UninstallerRunOptions& options,
                                 const UninstallLog& log) {
  UninstallerResult result;
  const DWORD wait = WaitForSingleObject(process, deadline.remainingMs());
  if (wait == WAIT_TIMEOUT) {
    result.end = UninstallerEnd::LimitSpent;
    LogLimitSpent(log, options);
    if (options.killOnLimit) {
      if (!TerminateProcess(process, kEndedByWaitLimit)) {
        LogNotEnded(log, GetLastError());
      } else if (WaitForSingleObject(process, kEndGraceMs) != WAIT_OBJECT_0) {
        LogNotEnded(log, WAIT_TIMEOUT);
      }
    }
    return result;
  }
  result.end = UninstallerEnd::Ended;
  // A failed wait leaves the exit code unread, as it always has.
  if (wait == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    (void)GetExitCodeProcess(process, &exitCode);  // the exit code decides nothing
    result.exitCode = static_cast<int>(exitCode);
    LogProcessReturned(log, *result.exitCode);
  }
  return result;
}

// The job that holds the uninstaller and every process it starts, with a
// completion port that reports each process as it starts and ends.
class UninstallJob {
public:
  // Windows error code; 0 when the job and its port are ready.
  [[nodiscard]] DWORD create() {
    job_.reset(CreateJobObjectW(nullptr, nullptr));
    if (!job_) return GetLastError();
    port_.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (!port_) return GetLastError();
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = job_.get();
    association.CompletionPort = port_.get();
    if (!SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof association)) {
      return GetLastError();
    }
    // A process that asks to leave the job may: an uninstaller must not fail
    // because it is watched. Such a process is then not waited for.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return GetLastError();
    }
    return ERROR_SUCCESS;
  }

  [[nodiscard]] DWORD assign(HANDLE process) {
    return AssignProcessToJobObject(job_.get(), process) ? ERROR_SUCCESS : GetLastError();
  }

  // Waits until no process of the job is left or the deadline passes. Logs
  // each process that ends; lastExitCode is the exit code of the last one that
  // ended with a readable code. PortFailed (error in portError) leaves the
  // caller to wait for the first process alone.
  enum class TreeWait { AllEnded, DeadlinePassed, PortFailed };
  TreeWait waitAll(HANDLE root, DWORD rootId, const WaitDeadline& deadline, const UninstallLog& log,
                   std::optional<int>& lastExitCode, DWORD& portError) {
    for (;;) {
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED overlapped = nullptr;
      if (!GetQueuedCompletionStatus(port_.get(), &message, &key, &overlapped, deadline.remainingMs())) {
        const DWORD error = GetLastError();
        if (overlapped == nullptr && error == WAIT_TIMEOUT) return TreeWait::DeadlinePassed;
        portError = error;
        return TreeWait::PortFailed;
      }
      if (key != reinterpret_cast<ULONG_PTR>(job_.get())) continue;
      // For process messages the "overlapped" pointer carries the process id.
      const DWORD processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(overlapped));
      switch (message) {
        case JOB_OBJECT_MSG_NEW_PROCESS:
          // Held open so that its exit code can still be read when it has ended.
          if (processId != rootId) {
            processes_[processId].reset(
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
          }
          break;
        case JOB_OBJECT_MSG_EXIT_PROCESS:
        case JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS: {
          HANDLE process = nullptr;
          UniqueKernelObject held;
          if (processId == rootId) {
            process = root;
            rootEnded_ = true;
          } else if (auto found = processes_.find(processId); found != processes_.end()) {
            held = std::move(found->second);
            processes_.erase(found);
            process = held.get();
          }
          logEnded(log, process, processId, lastExitCode);
          break;
        }
        case JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO:
          // Processes ended with the whole job may go without a message of
          // their own; they have ended all the same.
          if (!rootEnded_) logEnded(log, root, rootId, lastExitCode);
          for (const auto& [id, held] : processes_) logEnded(log, held.get(), id, lastExitCode);
          processes_.clear();
          return TreeWait::AllEnded;
        default:
          break;
      }
    }
  }

  // Ends every process of the job and waits (a short while) until they are
  // gone, logging each: what was ended must not outlive the call.
  void terminate(HANDLE root, DWORD rootId, const UninstallLog& log) {
    if (!TerminateJobObject(job_.get(), kEndedByWaitLimit)) {
      LogNotEnded(log, GetLastError());
      return;
    }
    std::optional<int> ignored;
    DWORD portError = 0;
    const WaitDeadline grace(std::optional<unsigned long>(kEndGraceMs / kMsPerSecond));
    switch (waitAll(root, rootId, grace, log, ignored, portError)) {
      case TreeWait::AllEnded: break;
      case TreeWait::DeadlinePassed: LogNotEnded(log, WAIT_TIMEOUT); break;
      case TreeWait::PortFailed: LogNotEnded(log, portError); break;
    }
  }

private:
  static void logEnded(const UninstallLog& log, HANDLE process, DWORD processId, std::optional<int>& lastExitCode) {
    std::wstring line = L"Process " + std::to_wstring(processId);
    wchar_t image[MAX_PATH];
    DWORD imageChars = MAX_PATH;
    if (process && QueryFullProcessImageNameW(process, 0, image, &imageChars)) {
      line += L" (" + std::wstring(image, imageChars) + L")";
    }
    DWORD exitCode = 0;
    if (process && GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE) {
      lastExitCode = static_cast<int>(exitCode);
      log.write(line + L" ended with exit code " + std::to_wstring(*lastExitCode) + L".");
    } else {
      // Ended before it could be opened: Windows keeps no code for it then.
      log.write(line + L" ended; its exit code is unknown.");
    }
  }

  UniqueKernelObject job_;
  UniqueKernelObject port_;
  // Processes of the job other than the first, held open from their start.
  std::map<DWORD, UniqueKernelObject> processes_;
  bool rootEnded_ = false;
};

UninstallerResult RunInJob(const std::wstring& program, wchar_t* command, const WaitDeadline& deadline, const UninstallerRunOptions& options,
                           const UninstallLog& log) {
  UninstallerResult result;
  UninstallJob job;
  DWORD jobError = job.create();
  // The uninstaller inherits the caller's inheritable handles.
  ProcessStartOptions start(command, HandleInheritance::Inherited);
  start.program = program;
  // Started suspended so that it is in the job before it can start anything.
  const DWORD flags = jobError == ERROR_SUCCESS ? CREATE_SUSPENDED : 0;
  start.creationFlags = flags;
  std::optional<UniqueProcessInformation> started = StartProcess(start);
  if (!started) {
    log.write(L"Execution failed. " + SystemErrorText(GetLastError()));
    return result;
  }
  const UniqueProcessInformation& process = *started;
  if (jobError == ERROR_SUCCESS) jobError = job.assign(process.process());
  if (jobError != ERROR_SUCCESS) {
    // Typically a caller inside a job that allows no nested job.
    log.write(L"The uninstaller cannot be watched in a job object (" + SystemErrorText(jobError) +
              L"); waiting for its first process only.");
  }
  if (flags & CREATE_SUSPENDED) {
    if (ResumeThread(process.thread()) == static_cast<DWORD>(-1)) {
      const DWORD error = GetLastError();
      (void)TerminateProcess(process.process(), kEndedByWaitLimit);
      (void)WaitForSingleObject(process.process(), kEndGraceMs);
      log.write(L"Execution failed. " + SystemErrorText(error));
      return result;
    }
  }
  if (jobError != ERROR_SUCCESS) return WaitForProcess(process.process(), deadline, options, log);

  std::optional<int> lastExitCode;
  DWORD portError = 0;
  switch (job.waitAll(process.process(), process.processId(), deadline, log, lastExitCode, portError)) {
    case UninstallJob::TreeWait::AllEnded:
      result.end = UninstallerEnd::Ended;
      if (!lastExitCode) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(process.process(), &exitCode)) lastExitCode = static_cast<int>(exitCode);
      }
      result.exitCode = lastExitCode;
      if (result.exitCode) LogProcessReturned(log, *result.exitCode);
      return result;
    case UninstallJob::TreeWait::DeadlinePassed:
      result.end = UninstallerEnd::LimitSpent;
      LogLimitSpent(log, options);
      // Without KILLONLIMIT the job is closed without ending its processes.
      if (options.killOnLimit) job.terminate(process.process(), process.processId(), log);
      return result;
    case UninstallJob::TreeWait::PortFailed:
      break;
  }
  log.write(L"The wait for the uninstaller's processes failed (" + SystemErrorText(portError) +
            L"); waiting for its first process only.");
  return WaitForProcess(process.process(), deadline, options, log);
}

}  // namespace

UninstallerResult RunUninstaller(wchar_t* command, const UninstallerRunOptions& options, const UninstallLog& log) {
  // Started by the full path found here, with the command line unchanged:
  // never a program of that name in the caller's current directory.
  const std::optional<std::wstring> program = FindCommandProgram(command);
  if (!program) {
    log.write(L"Execution failed. " + SystemErrorText(ERROR_FILE_NOT_FOUND));
    return {};
  }
  const WaitDeadline deadline(options.waitLimitSeconds);
  if (options.wholeTree) return RunInJob(*program, command, deadline, options, log);

  ProcessStartOptions start(command, HandleInheritance::Inherited);
  start.program = *program;
  const std::optional<UniqueProcessInformation> process = StartProcess(start);
  if (!process) {
    log.write(L"Execution failed. " + SystemErrorText(GetLastError()));
    return {};
  }
  return WaitForProcess(process->process(), deadline, options, log);
}

}  // namespace velmor
