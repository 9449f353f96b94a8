// Exported job check: one implementation behind a thin layer.
#include "containers/job_check.h"
#include "common/mainapi/logged_export.h"
#include "velmor.h"

using namespace velmor;

/* VELMOR_ActivateJobCheck - asks the agent for a job check of a target.
   target: wide name of the target (".", a computer or user name, "/" or "|"
           between components); null or empty for the local computer.
   flags:  VELMOR_JOBCHECK_BACKGROUND (clear: " /NOBG" is sent), _UPDATE,
           _INSTALLONLY; only the low eight bits count.
   wait:   non-zero waits, without a time limit, for a run of the job executor
           in progress before the request and for the run it starts after it.
   Returns 0 when the agent accepted the request; 6018 when the trace or
   agent-API component cannot be created, no agent is running, the agent is not
   ready or refuses the request (also when memory runs out). */
VELMOR_LOGGED_EXPORT(VELMOR_ActivateJobCheck, (const wchar_t* target, int flags, int wait), (target, flags, wait),
                     VELMOR_E_JOB_CHECK_FAILED) {
  return ActivateJobCheck(target, flags, wait);
}
