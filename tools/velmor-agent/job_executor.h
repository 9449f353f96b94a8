// The loopback agent's minimal job executor. On every accepted job check it takes
// in each container copy of the executor directory (<target root>\<directory of
// ".">\kvd\qvjexec\*.cof, renamed to .cwf while it runs), runs its jobs
// (Job_1 .. Job_<NumberOfJobs>: logged, and handed to the job action when one is
// set), removes the copy, and then signals the executor's named event
// ("QV_TheQvjexecEvent", "Global\" on terminal-services systems).
//
// The event is manual-reset: signalled while the executor is idle, reset when a
// job check is accepted (before the agent answers), signalled again when the run
// and any run asked for meanwhile are done, and on stop.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "agent_log.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/os/srw_lock.h"
#include "agentlibs/text/sectioned_text.h"

namespace velmor::agent {

// What a job action is given for one job of a container.
struct JobContext {
  std::wstring containerPath;  // the taken-in copy (.cwf) in the executor directory
  std::wstring containerName;  // the copy's original file name (.cof)
  int jobNumber = 0;           // 1 .. NumberOfJobs
  std::wstring jobName;        // [Job_<n>] Name
  const SectionedText* container = nullptr;  // all values of the container
};
// Runs one job; returns its exit code (logged). The executor goes on with the
// next job whatever the result.
using JobAction = std::function<int(const JobContext&)>;

struct ExecutorOptions {
  DWORD runDelayMs = 0;       // pause at the start of each run (tests of waiting)
  bool setRunningFlag = true;  // [Agent] JCERunning = 1 during a run, 0 after
};

class JobExecutor {
public:
  JobExecutor(AgentLog& log, ExecutorOptions options) : log_(log), options_(options) {}
  ~JobExecutor() { Stop(); }

  // Creates the named event (signalled: idle) and the executor thread.
  bool Start();
  // Sets the action run for every job (before Start, or between runs).
  void SetJobAction(JobAction action);
  // A job check was accepted: a run follows; the event is reset at once.
  void Schedule();
  // Finishes the current run, signals the event and ends the thread.
  void Stop();

private:
  void Loop();
  void RunOnce();
  void TakeIn(const std::wstring& directory, const std::wstring& name);

  AgentLog& log_;
  const ExecutorOptions options_;
  SrwLock lock_;
  SrwCondition wake_;
  bool pending_ = false;
  bool stopping_ = false;
  JobAction action_;
  UniqueKernelObject event_;
  UniqueKernelObject stopEvent_;  // interrupts the run delay
  std::thread thread_;
};

}  // namespace velmor::agent
