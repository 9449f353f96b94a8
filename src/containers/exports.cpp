// The six container exports: securing, executing, waiting, job checks.
// Argument checks, then one implementation each.
#include "common/mainapi/logged_export.h"
#include "containers/execute.h"
#include "containers/job_check.h"
#include "containers/secure.h"
#include "containers/wait_containers.h"
#include "velmor.h"

using namespace velmor;
using namespace velmor::containers;

/* VELMOR_SecureContainer - secures the container file at path: scrambles its
   password (the one given, replacing the stored one, or the stored one when
   password is null) and the accounts and passwords of its libraries, sets
   "Secure" to 1, fills an empty "OrderedBy" with the caller's account name and
   stores the scrambled container hash under "Hash". The file is read once and
   replaced whole.
   A password given is scrambled exactly as given (blanks and quotes included),
   so executing takes that text and no other.
   Returns VELMOR_OK; VELMOR_E_CONTAINER_MISSING when the file does not exist;
   VELMOR_E_ALREADY_SECURED when it is already secured (nothing changed); VELMOR_E_CANNOT_DO when
   password holds CR, LF or half a surrogate pair, which the container cannot give back as they are;
   VELMOR_E_MALFORMED_CONTAINER when a library within NumberOfLibraries has no Type (or -1), or
   NumberOfJobs is beyond all reason; VELMOR_E_CANNOT_SCRAMBLE when a value cannot be scrambled
   (longer than 1023 characters, or out of memory); VELMOR_E_CANNOT_OPEN when the file cannot be
   read or written. After any failure the file is as it was. */
VELMOR_LOGGED_EXPORT(VELMOR_SecureContainer, (const wchar_t* container, const wchar_t* password),
                     (container, password), VELMOR_E_CANNOT_SCRAMBLE) {
  return SecureContainerFile(container, password);
}

/* VELMOR_SecureContainerEx - the same on a ConfigFile the caller has open; the
   caller saves it. With "OnLine" non-zero, a library that has an account keeps
   its account and password in clear text. The hash is that of the document as
   it will be saved, so the saved file verifies by path as well.
   Returns VELMOR_OK; VELMOR_E_CONTAINER_MISSING when container is null; VELMOR_E_ALREADY_SECURED,
   VELMOR_E_CANNOT_DO, VELMOR_E_MALFORMED_CONTAINER, VELMOR_E_CANNOT_SCRAMBLE as above, with the
   ConfigFile left as it was. */
VELMOR_LOGGED_EXPORT(VELMOR_SecureContainerEx, (ConfigFile* container, const wchar_t* password),
                     (container, password), VELMOR_E_CANNOT_SCRAMBLE) {
  return SecureContainerConfig(container, password);
}

/* VELMOR_ActivateJobCheck - asks the agent for a job check of a target.
   target: wide name of the target (".", a computer or user name, "/" or "|"
           between components); null or empty for the local computer.
   flags:  VELMOR_JOBCHECK_BACKGROUND (clear: " /NOBG" is sent), _UPDATE,
           _INSTALLONLY; only the low eight bits count.
   wait:   non-zero waits, without a time limit, for a run of the job executor
           in progress before the request and for the run it starts after it.
   Returns VELMOR_OK when the agent accepted the request; VELMOR_E_JOB_CHECK_FAILED when the trace
   or agent-API component cannot be created, no agent is running, the agent is not ready or refuses
   the request (also when memory runs out). */
VELMOR_LOGGED_EXPORT(VELMOR_ActivateJobCheck, (const wchar_t* target, int flags, int wait), (target, flags, wait),
                     VELMOR_E_JOB_CHECK_FAILED) {
  return ActivateJobCheck(target, flags, wait);
}

/* VELMOR_ExecuteContainer - hands a secured container to the job executor: checks
   it and the password, copies it into <target root>\<dir of ".">\kvd\qvjexec,
   stamps the copy ("Validate", "ResultDirectory", "UserName"/"DomainName" and, if
   the container was intact, a fresh "Hash"), then requests job checks for the
   local computer unless the low byte of noActivation is set.
   timeoutMs: 0 one job check; -1 one job check then 5 s; other values retry a
   failing job check every 5 s while time remains. The caller's file is never
   changed. Returns, in the order checked: VELMOR_E_NO_WORK_DIRECTORY, VELMOR_E_CONTAINER_MISSING
   (also a directory), VELMOR_E_NOT_A_CONTAINER, VELMOR_E_CANNOT_OPEN when no target root is
   configured or a path would not fit its 260-character buffer (before any directory is made),
   VELMOR_E_CANNOT_CREATE_DIRECTORY, VELMOR_E_CANNOT_OPEN when the container cannot be read,
   VELMOR_E_NOT_SECURED, VELMOR_E_PASSWORD_MISSING, VELMOR_E_CANNOT_SCRAMBLE (stored password
   damaged), VELMOR_E_WRONG_PASSWORD, VELMOR_E_CANNOT_HAND_OVER, VELMOR_E_CANNOT_SCRAMBLE; VELMOR_OK
   whatever the job check reported; VELMOR_E_CANNOT_DO when memory runs out. */
VELMOR_LOGGED_EXPORT(VELMOR_ExecuteContainer,
                     (const wchar_t* container, const wchar_t* resultDirectory, const wchar_t* password,
                      int timeoutMs, int noActivation),
                     (container, resultDirectory, password, timeoutMs, noActivation), VELMOR_E_CANNOT_DO) {
  return ExecuteContainer(container, resultDirectory, password, timeoutMs,
                          static_cast<unsigned char>(noActivation & 0xFF));
}

/* VELMOR_WaitContainers - waits until the executor has consumed a container
   (neither <name>.cof nor <name>.cwf left in the executor directory), or, with a
   null name, until the job executor no longer runs ([Agent] JCERunning is 0).
   Polls once a second; seconds -1 waits without limit, otherwise at most
   max(seconds, 1) pauses. Returns VELMOR_OK, VELMOR_E_NO_WORK_DIRECTORY (name given, no work
   directory), VELMOR_E_TIMEOUT (time-out), VELMOR_E_CANNOT_OPEN (no target root, or name or paths
   too long for their 260-character buffers) or VELMOR_E_CANNOT_DO (out of memory). */
VELMOR_LOGGED_EXPORT(VELMOR_WaitContainers, (int seconds, const wchar_t* container), (seconds, container),
                     VELMOR_E_CANNOT_DO) {
  return WaitForContainer(seconds, container);
}

/* VELMOR_RemoveTargets - kept for callers of the interface; removes nothing.
   Always returns VELMOR_E_CANNOT_DO. */
VELMOR_LOGGED_EXPORT(VELMOR_RemoveTargets, (int reserved1, int reserved2),
                     (reserved1, reserved2), VELMOR_E_CANNOT_DO) {
  return VELMOR_E_CANNOT_DO;
}
