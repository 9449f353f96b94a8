// Per status code: its name, and one line on what it means and what to do about it.
#include "cli.h"
#include "library.h"
#include "velmor.h"

namespace velmorctl {

// Gives one line per status code: what it means, then after a semicolon what to do. PrintVersions
// starts its message from StatusText(0), and the same line is printed for every status the tool
// can end with. The library's VELMOR_ codes and the tool's own codes share one switch, and C++
// rejects two case labels with the same value. So the tool's codes, such as kLibraryUnavailable's
// 3, must never equal any VELMOR_ constant, or this file stops compiling.
std::wstring StatusText(int status) {
  switch (status) {
    case VELMOR_OK: return L"success";
    case VELMOR_E_CANNOT_OPEN:
      // The parenthesis lists the causes that share this one code, so that the user can tell them
      // apart from the configuration alone.
      return L"a file or setting cannot be opened (agent work directory or target unknown, path too long, file not writable); check the agent configuration";
    case VELMOR_E_TEXT1_MISSING: return L"the record's first text is missing; pass --text1";
    case VELMOR_E_TEXT2_MISSING: return L"the record's second text is missing; pass --text2";
    case VELMOR_E_TEXT3_MISSING: return L"this kind of record needs a third text; pass --text3";
    // The limits quoted in these texts (2047, 1023, 255, 519 characters) are only words here, and
    // nothing in this file checks them. If the library's limits change, these lines must be
    // changed with them.
    case VELMOR_E_LINE_TOO_LONG: return L"the record line would exceed 2047 characters; shorten the texts";
    case VELMOR_E_NO_WORK_DIRECTORY: return L"the agent's work directory is unknown; set [Agent] WorkDirectory in the agent configuration";
    case VELMOR_E_CONTAINER_MISSING: return L"the container file does not exist; check the path";
    case VELMOR_E_NOT_A_CONTAINER: return L"the file is not a container; container names end in .cof";
    case VELMOR_E_CANNOT_CREATE_DIRECTORY: return L"a directory of the agent cannot be created; check the target root and its permissions";
    case VELMOR_E_CANNOT_HAND_OVER: return L"the container cannot be copied into the executor directory; check free space and permissions";
    case VELMOR_E_WRONG_PASSWORD: return L"wrong password for this container; pass the password it was secured with";
    case VELMOR_E_PASSWORD_MISSING: return L"the container has a password; pass it with --password";
    case VELMOR_E_CANNOT_SCRAMBLE: return L"a container value cannot be scrambled or unscrambled (longer than 1023 characters, or damaged); check the container";
    // This is returned as a status and so leaves a nonzero exit code, but the advice says the
    // container is usable as it is.
    case VELMOR_E_ALREADY_SECURED: return L"the container is already secured; it can be executed as it is";
    case VELMOR_E_NOT_SECURED: return L"the container is not secured; secure it first with `velmorctl secure`";
    case VELMOR_E_TIMEOUT: return L"time-out: the container or job executor is still busy; wait longer or check the agent";
    case VELMOR_E_MALFORMED_CONTAINER: return L"the container is malformed: a library section lacks a valid Type, or NumberOfJobs is far beyond its sections; fix the container and secure it again";
    // This single code covers an unknown target, a missing component DLL and an unusable argument.
    // `velmorctl --version` lists which components are present beside velmor.dll.
    case VELMOR_E_CANNOT_DO: return L"the operation cannot be done (target not in [Targets], a component DLL missing beside velmor.dll, or an argument it cannot take); check the target name and the installation";
    case VELMOR_E_JOB_CHECK_FAILED: return L"the job check cannot be requested; is the agent running? (`velmorctl agent start`)";
    case VELMOR_E_TEXT_TOO_LONG: return L"the text is longer than 255 characters; shorten it";
    case VELMOR_E_NO_UNINSTALL_COMMAND: return L"no uninstall command is registered under that key; check the key name (`velmorctl remove --list` shows the keys of both registry views and hives)";
    case VELMOR_E_CANNOT_START_UNINSTALL: return L"the uninstall command cannot be started, or with PARAMETERS it exceeds 519 characters; see the OUTPUT log";
    case VELMOR_E_STILL_REGISTERED: return L"the program is still registered after its uninstaller ended; raise TIMEOUT or check the uninstaller";
    case VELMOR_E_CANNOT_SET_SERVER: return L"the agent did not accept the server address; is the agent running?";
    case VELMOR_E_CANNOT_CONVERT: return L"a narrow argument cannot be converted; check its characters";
    case VELMOR_E_UNINSTALL_WAIT_LIMIT: return L"the uninstaller was still running when WAITLIMIT was spent; it is left running unless KILLONLIMIT=1 ended it; see the OUTPUT log";
    case VELMOR_E_METHOD_NOT_ALLOWED: return L"this download method is not allowed here; see `velmorctl method get`";
    // The tool's own codes follow. None comes from the library: they come from the agent commands,
    // from the command-line check in wmain, and from the loading of velmor.dll.
    case kAgentUnavailable: return L"the agent did not start, stop or answer as asked; see its log";
    case kUsageError: return L"the command line is wrong; nothing was done; see velmorctl <command> --help";
    // This matches how library.h loads the DLL: by full path from velmorctl's own directory, never
    // through the search path.
    case kLibraryUnavailable: return L"velmor.dll cannot be loaded from velmorctl's own directory; install it beside velmorctl.exe";
    // A code missing from this switch gets this text, but the exit code still carries its number,
    // so a script can still tell it apart.
    default: return L"unknown status code";
  }
}

// Gives the spelling of the code's constant, written as the JSON "name" member next to "status"
// and "message". PrintVersions and wmain's no-command case use it.
std::wstring StatusName(int status) {
  switch (status) {
    case VELMOR_OK: return L"VELMOR_OK";
    case VELMOR_E_CANNOT_OPEN: return L"VELMOR_E_CANNOT_OPEN";
    case VELMOR_E_TEXT1_MISSING: return L"VELMOR_E_TEXT1_MISSING";
    case VELMOR_E_TEXT2_MISSING: return L"VELMOR_E_TEXT2_MISSING";
    case VELMOR_E_TEXT3_MISSING: return L"VELMOR_E_TEXT3_MISSING";
    case VELMOR_E_LINE_TOO_LONG: return L"VELMOR_E_LINE_TOO_LONG";
    case VELMOR_E_NO_WORK_DIRECTORY: return L"VELMOR_E_NO_WORK_DIRECTORY";
    case VELMOR_E_CONTAINER_MISSING: return L"VELMOR_E_CONTAINER_MISSING";
    case VELMOR_E_NOT_A_CONTAINER: return L"VELMOR_E_NOT_A_CONTAINER";
    case VELMOR_E_CANNOT_CREATE_DIRECTORY: return L"VELMOR_E_CANNOT_CREATE_DIRECTORY";
    case VELMOR_E_CANNOT_HAND_OVER: return L"VELMOR_E_CANNOT_HAND_OVER";
    case VELMOR_E_WRONG_PASSWORD: return L"VELMOR_E_WRONG_PASSWORD";
    case VELMOR_E_PASSWORD_MISSING: return L"VELMOR_E_PASSWORD_MISSING";
    case VELMOR_E_CANNOT_SCRAMBLE: return L"VELMOR_E_CANNOT_SCRAMBLE";
    case VELMOR_E_ALREADY_SECURED: return L"VELMOR_E_ALREADY_SECURED";
    case VELMOR_E_NOT_SECURED: return L"VELMOR_E_NOT_SECURED";
    case VELMOR_E_TIMEOUT: return L"VELMOR_E_TIMEOUT";
    case VELMOR_E_MALFORMED_CONTAINER: return L"VELMOR_E_MALFORMED_CONTAINER";
    case VELMOR_E_CANNOT_DO: return L"VELMOR_E_CANNOT_DO";
    case VELMOR_E_JOB_CHECK_FAILED: return L"VELMOR_E_JOB_CHECK_FAILED";
    case VELMOR_E_TEXT_TOO_LONG: return L"VELMOR_E_TEXT_TOO_LONG";
    case VELMOR_E_NO_UNINSTALL_COMMAND: return L"VELMOR_E_NO_UNINSTALL_COMMAND";
    case VELMOR_E_CANNOT_START_UNINSTALL: return L"VELMOR_E_CANNOT_START_UNINSTALL";
    case VELMOR_E_STILL_REGISTERED: return L"VELMOR_E_STILL_REGISTERED";
    case VELMOR_E_CANNOT_SET_SERVER: return L"VELMOR_E_CANNOT_SET_SERVER";
    case VELMOR_E_CANNOT_CONVERT: return L"VELMOR_E_CANNOT_CONVERT";
    // Case order has no effect. A code added to one of these two switches must also be added to
    // the other, or it falls to that switch's default.
    case VELMOR_E_METHOD_NOT_ALLOWED: return L"VELMOR_E_METHOD_NOT_ALLOWED";
    case VELMOR_E_UNINSTALL_WAIT_LIMIT: return L"VELMOR_E_UNINSTALL_WAIT_LIMIT";
    // The tool's own codes get names without the VELMOR_ prefix, so a script reading "name" can
    // tell the library's results from the tool's.
    case kAgentUnavailable: return L"AGENT_UNAVAILABLE";
    case kUsageError: return L"USAGE_ERROR";
    case kLibraryUnavailable: return L"LIBRARY_UNAVAILABLE";
    // This pairs with "unknown status code" in StatusText for any code that neither switch lists.
    default: return L"UNKNOWN_STATUS";
  }
}

}  // namespace velmorctl
