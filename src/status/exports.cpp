// Exported job status functions: argument checks, then one implementation each.
#include <cwchar>

#include "agentlibs/config/signal_files.h"
#include "status/job_status.h"
#include "common/mainapi/logged_export.h"
#include "velmor.h"

using namespace velmor;

/* VELMOR_JobProgress - sends "[value]text" to the agent's progress mailslot.
   text: wide text or null (nothing sent). Returns VELMOR_OK (also when no agent listens),
   VELMOR_E_TEXT_TOO_LONG when text has more than 255 characters, VELMOR_E_CANNOT_DO when memory
   runs out. */
VELMOR_LOGGED_EXPORT(VELMOR_JobProgress, (const wchar_t* text, int value), (text, value), VELMOR_E_CANNOT_DO) {
  if (text && wcslen(text) > kMaxStatusText) return VELMOR_E_TEXT_TOO_LONG;
  if (text) SendJobProgress(text, value);
  return VELMOR_OK;
}

/* VELMOR_ExitCodeMsg - stores the text explaining the job's exit code in
   <work>\ipc\ecmsg.ipc, one byte per character (U+0000 to U+00FF as that byte,
   '?' above); a null text deletes the stored message.
   Returns VELMOR_OK, VELMOR_E_TEXT_TOO_LONG (over 255 characters), VELMOR_E_NO_WORK_DIRECTORY (no
   work directory), VELMOR_E_CANNOT_OPEN (the file cannot be written, or the path would not fit 260
   characters) or VELMOR_E_CANNOT_DO (out of memory). */
VELMOR_LOGGED_EXPORT(VELMOR_ExitCodeMsg, (const wchar_t* text), (text), VELMOR_E_CANNOT_DO) {
  if (text && wcslen(text) > kMaxStatusText) return VELMOR_E_TEXT_TOO_LONG;
  return StoreExitCodeMessage(text);
}

/* VELMOR_ReadExitCodeMsg - copies the stored exit-code message (at most 254
   characters) into buffer (room for 255 characters) and deletes it; a null
   buffer only deletes. Returns VELMOR_OK (also when there was none), VELMOR_E_NO_WORK_DIRECTORY,
   VELMOR_E_CANNOT_OPEN (the path would not fit 260 characters) or VELMOR_E_CANNOT_DO (out of
   memory). */
VELMOR_LOGGED_EXPORT(VELMOR_ReadExitCodeMsg, (wchar_t* buffer), (buffer), VELMOR_E_CANNOT_DO) {
  return TakeExitCodeMessage(buffer);
}

/* VELMOR_JobSignal - drops one marker file per signal bit into <work>\ipc.
   Returns VELMOR_OK, or VELMOR_E_CANNOT_OPEN when the work directory is unknown, a path would not
   fit 260 characters or a file cannot be written; VELMOR_E_CANNOT_DO when memory runs out. */
VELMOR_LOGGED_EXPORT(VELMOR_JobSignal, (int signals), (signals), VELMOR_E_CANNOT_DO) {
  return WriteJobSignals(static_cast<unsigned int>(signals));
}
