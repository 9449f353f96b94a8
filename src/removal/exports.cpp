// Exported program removal: argument checks, then the one implementation.
#include "removal/program_removal.h"
#include "common/mainapi/logged_export.h"
#include "velmor.h"

using namespace velmor;

/* VELMOR_RemoveWin32Pgm - runs the uninstall command that a program registered
   under HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<keyName>
   ("QuietUninstallString", else "UninstallString"), waits for it without limit,
   then checks that the command value has gone.
   keyName: the program's subkey (required, not empty).
   argumentCount, arguments: "KEYWORD=value" entries, keywords in any case:
     KEYEXISTS=1 only tests that the key exists; TIMEOUT=<seconds> keeps checking
     once a second after the command ended; PARAMETERS=<text> is appended after
     one space; OUTPUT=<file> writes a time-stamped log. The last of a keyword
     counts; other and null entries are ignored; argumentCount <= 0 means none.
   Extended keywords: REGVIEW=64|32|AUTO opens the key in that registry view
     (AUTO: 64-bit, then 32-bit); HIVE=HKLM|HKCU the hive; WAITLIMIT=<seconds>
     limits the uninstaller's run (left running when spent, ended with
     KILLONLIMIT=1); WAITTREE=1 waits for every process the uninstaller starts
     (job object); REBOOTSIGNAL=1 raises the job's reboot signal on exit code
     3010 or 1641. With any of them the log also explains well-known exit codes.
   Returns VELMOR_OK (key exists under KEYEXISTS=1, or the command value has gone),
   VELMOR_E_NO_UNINSTALL_COMMAND (key missing or empty name, or no string command value that fits),
   VELMOR_E_CANNOT_START_UNINSTALL (the command cannot be started, or command, space and parameters
   exceed 519 characters: nothing is started), VELMOR_E_STILL_REGISTERED (still registered after the
   time-out), VELMOR_E_UNINSTALL_WAIT_LIMIT (WAITLIMIT spent), VELMOR_E_CANNOT_DO (null keyName,
   null arguments with argumentCount > 0, a REGVIEW, HIVE or WAITLIMIT value it cannot take, or no
   memory). */
VELMOR_LOGGED_EXPORT(VELMOR_RemoveWin32Pgm, (const wchar_t* keyName, int argumentCount, const wchar_t* const* arguments),
                     (keyName, argumentCount, arguments), VELMOR_E_CANNOT_DO) {
  if (!keyName) return VELMOR_E_CANNOT_DO;
  if (argumentCount > 0 && !arguments) return VELMOR_E_CANNOT_DO;
  return RemoveWin32Program(keyName, argumentCount, arguments);
}
