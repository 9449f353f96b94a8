// Exported job status functions: argument checks, then one implementation each.
#include <cwchar>

#include "status/job_status.h"
#include "velmor.h"

using namespace velmor;

/* VELMOR_JobProgress - sends "[value]text" to the agent's progress mailslot.
   text: wide text or null (nothing sent). Returns 0 (also when no agent listens)
   or 6019 when text has more than 255 characters. */
VELMOR_API int VELMOR_CALL VELMOR_JobProgress(const wchar_t* text, int value) {
  if (text && wcslen(text) > kMaxStatusText) return VELMOR_E_TEXT_TOO_LONG;
  if (text) SendJobProgress(text, value);
  return VELMOR_OK;
}

/* VELMOR_ExitCodeMsg - stores the text explaining the job's exit code in
   <work>\ipc\ecmsg.ipc; a null text deletes the stored message.
   Returns 0, 6019 (over 255 characters), 6000 (no work directory) or 4. */
VELMOR_API int VELMOR_CALL VELMOR_ExitCodeMsg(const wchar_t* text) {
  if (text && wcslen(text) > kMaxStatusText) return VELMOR_E_TEXT_TOO_LONG;
  return StoreExitCodeMessage(text);
}

/* VELMOR_ReadExitCodeMsg - copies the stored exit-code message (at most 254
   characters) into buffer (room for 255 characters) and deletes it; a null
   buffer only deletes. Returns 0 (also when there was none) or 6000. */
VELMOR_API int VELMOR_CALL VELMOR_ReadExitCodeMsg(wchar_t* buffer) { return TakeExitCodeMessage(buffer); }

/* VELMOR_JobSignal - drops one marker file per signal bit into <work>\ipc.
   Returns 0, or 4 when the work directory is unknown or a file cannot be written. */
VELMOR_API int VELMOR_CALL VELMOR_JobSignal(int signals) { return WriteJobSignals(static_cast<unsigned int>(signals)); }
