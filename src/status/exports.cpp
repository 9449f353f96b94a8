// Exported job status functions: argument checks, then one implementation each.
#include <cwchar>

#include "agentlibs/config/signal_files.h"
#include "common/mainapi/guarded_call.h"
#include "status/job_status.h"
#include "common/mainapi/logged_export.h"
#include "velmor.h"

using namespace velmor;

/* VELMOR_JobProgress - sends "[value]text" to the agent's progress mailslot.
   text: wide text or null (nothing sent). Returns 0 (also when no agent listens),
   6019 when text has more than 255 characters, 6017 when memory runs out. */
VELMOR_LOGGED_EXPORT(VELMOR_JobProgress, (const wchar_t* text, int value), (text, value)) {
  if (text && wcslen(text) > kMaxStatusText) return VELMOR_E_TEXT_TOO_LONG;
  return CallGuarded(VELMOR_E_CANNOT_DO, [&] {
    if (text) SendJobProgress(text, value);
    return VELMOR_OK;
  });
}

/* VELMOR_ExitCodeMsg - stores the text explaining the job's exit code in
   <work>\ipc\ecmsg.ipc, one byte per character (U+0000 to U+00FF as that byte,
   '?' above); a null text deletes the stored message.
   Returns 0, 6019 (over 255 characters), 6000 (no work directory), 4 (the file
   cannot be written, or the path would not fit 260 characters) or 6017 (out of
   memory). */
VELMOR_LOGGED_EXPORT(VELMOR_ExitCodeMsg, (const wchar_t* text), (text)) {
  if (text && wcslen(text) > kMaxStatusText) return VELMOR_E_TEXT_TOO_LONG;
  return CallGuarded(VELMOR_E_CANNOT_DO, [&] { return StoreExitCodeMessage(text); });
}

/* VELMOR_ReadExitCodeMsg - copies the stored exit-code message (at most 254
   characters) into buffer (room for 255 characters) and deletes it; a null
   buffer only deletes. Returns 0 (also when there was none), 6000, 4 (the path
   would not fit 260 characters) or 6017 (out of memory). */
VELMOR_LOGGED_EXPORT(VELMOR_ReadExitCodeMsg, (wchar_t* buffer), (buffer)) {
  return CallGuarded(VELMOR_E_CANNOT_DO, [&] { return TakeExitCodeMessage(buffer); });
}

/* VELMOR_JobSignal - drops one marker file per signal bit into <work>\ipc.
   Returns 0, or 4 when the work directory is unknown, a path would not fit 260
   characters or a file cannot be written; 6017 when memory runs out. */
VELMOR_LOGGED_EXPORT(VELMOR_JobSignal, (int signals), (signals)) {
  return CallGuarded(VELMOR_E_CANNOT_DO, [&] { return WriteJobSignals(static_cast<unsigned int>(signals)); });
}
