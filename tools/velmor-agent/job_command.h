// The loopback executor's job action: a job whose "ItemPath" holds a command line
// is run as a process of its own (with the agent's environment, so a job that
// loads velmor.dll reaches the same agent), and its exit code is the job's result.
#pragma once

#include "job_executor.h"

namespace velmor::agent {

constexpr int kJobWithoutCommand = 0;
constexpr int kJobCannotStart = -1;

int RunJobCommand(const JobContext& job);

}  // namespace velmor::agent
