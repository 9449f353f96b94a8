/*
 * Runs the executor thread. After each Schedule, it moves every .cof container of the executor
 * directory to a .cwf work copy, logs its hash check, hands each job to the job action, deletes
 * the copy and then signals the named event. Schedule, Stop and the loop share pending_, stopping_
 * and the action under lock_.
 */
#include "job_executor.h"

#include <algorithm>
#include <vector>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/profile.h"
#include "agentlibs/text/wide.h"
#include "containers/executor_directory.h"
#include "containers/terminal_server.h"
#include "container_check.h"

namespace velmor::agent {
namespace {

constexpr wchar_t kContainerPattern[] = L"\\*.cof";
constexpr wchar_t kWorkExtension[] = L".cwf";
constexpr int kMaxJobsPerContainer = 9999;

std::wstring Widen(const char* text) { return std::wstring(text, text + strlen(text)); }

std::vector<std::wstring> ContainersIn(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((directory + kContainerPattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    // The pattern may also match through a short name ("x.coffee"): check the long one.
    const std::wstring name = data.cFileName;
    // Requiring more than four characters keeps TakeIn's cut of the last four from emptying the
    // name, and directories are skipped.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.size() > 4 && HasContainerExtension(name)) {
      names.push_back(name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());  // a stable order for the log
  return names;
}

}  // namespace

bool JobExecutor::Start() {
  const char* name = JobExecutorEventName();
  // The event is manual-reset and starts signalled, so waiters pass straight through while the
  // executor is idle.
  event_.reset(CreateEventA(nullptr, TRUE, TRUE, name));
  if (!event_) {
    log_.Line(L"executor: cannot create the event " + Widen(name) + L" (error " + std::to_wstring(GetLastError()) + L")");
    return false;
  }
  // When the event already exists, CreateEvent ignores the initial state, so it is signalled here
  // to show idle.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    log_.Line(L"executor: the event " + Widen(name) + L" exists already; is another executor running?");
    SetEvent(event_.get());
  }
  stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopEvent_) return false;
  log_.Line(L"executor: idle, event " + Widen(name));
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void JobExecutor::SetJobAction(JobAction action) {
  const SrwExclusive hold(lock_);
  action_ = std::move(action);
}

void JobExecutor::Schedule() {
  const SrwExclusive hold(lock_);
  pending_ = true;
  // The event is reset under the lock, before the answer goes out. Loop's SetEvent also runs under
  // the lock, and only when no run is pending, so the two cannot cross.
  if (event_) ResetEvent(event_.get());
  wake_.WakeOne();
}

void JobExecutor::Stop() {
  {
    const SrwExclusive hold(lock_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    // This cuts short a run delay. A run already past its delay still finishes, because Loop
    // checks stopping_ only between runs.
    if (stopEvent_) SetEvent(stopEvent_.get());
    wake_.WakeOne();
  }
  thread_.join();
  // Nobody may wait for a run that will never come.
  if (event_) SetEvent(event_.get());
}

void JobExecutor::Loop() {
  for (;;) {
    {
      SrwExclusive hold(lock_);
      while (!pending_ && !stopping_) wake_.Wait(hold);
      if (stopping_) return;
      // Schedule calls made during a run set pending_ again and are folded into one next run. For
      // example, three job checks during a run cause a single further run.
      pending_ = false;
    }
    RunOnce();
    const SrwExclusive hold(lock_);
    // The event stays reset while another run is pending, so waiters wake only after the last run.
    if (!pending_) {
      // Logged first: whoever waits for the event finds the line when it wakes.
      log_.Line(L"executor: event signalled");
      SetEvent(event_.get());
    }
  }
}

void JobExecutor::RunOnce() {
  log_.Line(L"executor: run started");
  if (options_.setRunningFlag) (void)WriteAgentText(L"Agent", L"JCERunning", L"1");
  // Waiting on stopEvent_ instead of sleeping lets Stop end the pause at once.
  if (options_.runDelayMs) WaitForSingleObject(stopEvent_.get(), options_.runDelayMs);
  size_t count = 0;
  if (const std::optional<ExecutorPaths> paths = LocateExecutorDirectory()) {
    for (const std::wstring& name : ContainersIn(paths->executor)) {
      TakeIn(paths->executor, name);
      ++count;
    }
  } else {
    log_.Line(L"executor: the executor directory is unknown");
  }
  if (options_.setRunningFlag) (void)WriteAgentText(L"Agent", L"JCERunning", L"0");
  log_.Line(L"executor: run finished, " + std::to_wstring(count) + L" container(s)");
}

void JobExecutor::TakeIn(const std::wstring& directory, const std::wstring& name) {
  const std::wstring copy = directory + L"\\" + name;
  // Replaces the four-character .cof extension, so a.cof becomes a.cwf; an existing work file of
  // that name is overwritten.
  const std::wstring work = copy.substr(0, copy.size() - 4) + kWorkExtension;
  if (!MoveFileExW(copy.c_str(), work.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    log_.Line(L"executor: cannot take in " + Bracketed(name) + L" (error " + std::to_wstring(GetLastError()) + L")");
    return;
  }
  log_.Line(L"executor: container " + Bracketed(name) + L" taken in");

  // The hash result is only logged; the jobs run whatever it is.
  log_.Line(L"executor: container " + Bracketed(name) + L" " + Describe(CheckContainerHash(work)));
  const std::optional<LoadedProfile> container = LoadProfile(work);
  JobAction action;
  {
    const SrwExclusive hold(lock_);
    // The action is copied under the lock and called outside it, so SetJobAction between runs does
    // not race with a job that is running.
    action = action_;
  }
  if (container) {
    log_.Line(L"executor: container " + Bracketed(name) + L" ordered for user " +
              Bracketed(ToWString(container->text.Get(u"Container", u"UserName").value_or(u""))));
    const int jobs = ParseProfileNumber(container->text.Get(u"Container", u"NumberOfJobs").value_or(u""), 0);
    // A NumberOfJobs of 0 or less runs no job, and the loop stops at 9999 whatever count is
    // stored.
    for (int n = 1; n <= std::min(jobs, kMaxJobsPerContainer); ++n) {
      const std::u16string section = u"Job_" + ToU16String(std::to_wstring(n));
      JobContext job{work, name, n, ToWString(container->text.Get(section, u"Name").value_or(u"")), &container->text};
      std::wstring line = L"executor: job " + std::to_wstring(n) + L" " + Bracketed(job.jobName) + L" run";
      if (action) line += L", exit code " + std::to_wstring(action(job));
      log_.Line(line);
    }
  } else {
    log_.Line(L"executor: cannot read " + Bracketed(name));
  }
  // The work copy is removed even when the container could not be read.
  if (DeleteFileW(work.c_str())) {
    log_.Line(L"executor: container " + Bracketed(name) + L" removed");
  } else {
    log_.Line(L"executor: cannot remove " + Bracketed(name) + L" (error " + std::to_wstring(GetLastError()) + L")");
  }
}

}  // namespace velmor::agent
