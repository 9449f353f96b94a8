/*
 * velmor.h - the agent API of the Velmor software-delivery agent (velmor.dll).
 *
 * 53 functions, all extern "C", __stdcall, exported under their plain names.
 * Wide text is zero-terminated UTF-16; functions ending in A take narrow text.
 * Every function returns a status code: VELMOR_OK (0) or one of VelmorStatus.
 *
 * Runtime variants: the default velmor.dll links its C++ runtime statically and
 * depends on Windows system DLLs only; no C++ exception ever leaves a VELMOR_
 * function. C++ callers that must catch the exceptions of the exported classes
 * (QVStrBuf throws InternalError*) across the DLL boundary need the variant built
 * with VELMOR_SHARED_RUNTIME, which shares libgcc_s_dw2-1.dll with them.
 */
#ifndef VELMOR_H
#define VELMOR_H

#include <wchar.h>
#include "velmor/export.h"
#include "velmor/qvstrbuf.h"
#include "velmor/qvuuid.h"

/* ---- Status codes ------------------------------------------------------- */
enum VelmorStatus {
  VELMOR_OK = 0,
  /* A file or setting needed for the work cannot be opened. Also returned when a
     path built from the agent's directories would not fit its 260-character
     buffer, and for a record call whose target name exceeds 255 characters. */
  VELMOR_E_CANNOT_OPEN = 4,
  VELMOR_E_TEXT1_MISSING = 110,          /* record: text1 holds no text */
  VELMOR_E_TEXT2_MISSING = 111,          /* record: text2 holds no text */
  VELMOR_E_TEXT3_MISSING = 5000,         /* record: text3 required and missing */
  VELMOR_E_LINE_TOO_LONG = 5001,         /* record line over 2047 characters */
  VELMOR_E_NO_WORK_DIRECTORY = 6000,     /* agent work directory unknown */
  VELMOR_E_CONTAINER_MISSING = 6002,     /* container file missing / null ConfigFile */
  VELMOR_E_NOT_A_CONTAINER = 6003,       /* extension is not .cof */
  VELMOR_E_CANNOT_CREATE_DIRECTORY = 6004,
  VELMOR_E_CANNOT_HAND_OVER = 6005,      /* copy into the executor directory failed */
  VELMOR_E_WRONG_PASSWORD = 6008,
  VELMOR_E_PASSWORD_MISSING = 6009,
  VELMOR_E_CANNOT_SCRAMBLE = 6010,
  VELMOR_E_ALREADY_SECURED = 6012,
  VELMOR_E_NOT_SECURED = 6014,
  VELMOR_E_TIMEOUT = 6015,
  VELMOR_E_MALFORMED_CONTAINER = 6016,
  /* The operation cannot be done; also the answer to null required pointers. */
  VELMOR_E_CANNOT_DO = 6017,
  VELMOR_E_JOB_CHECK_FAILED = 6018,
  VELMOR_E_TEXT_TOO_LONG = 6019,         /* text over 255 characters */
  /* No uninstall key (also for an empty key name), or no string command value
     that fits 519 characters. A null key name is refused with 6017. */
  VELMOR_E_NO_UNINSTALL_COMMAND = 6020,
  /* The uninstall process cannot be created, or the command with " " and its
     PARAMETERS would exceed 519 characters (refused, nothing started). */
  VELMOR_E_CANNOT_START_UNINSTALL = 6021,
  VELMOR_E_STILL_REGISTERED = 6022,
  VELMOR_E_CANNOT_SET_SERVER = 6023,
  VELMOR_E_CANNOT_CONVERT = 6025,
  VELMOR_E_METHOD_NOT_ALLOWED = 6027,
  /* VELMOR_RemoveWin32Pgm with WAITLIMIT: the uninstaller was still running when
     the limit was spent; it is left running unless KILLONLIMIT=1 ended it. */
  VELMOR_E_UNINSTALL_WAIT_LIMIT = 6028
};

/* ---- Job signal bits (VELMOR_JobSignal) ---------------------------------- */
enum VelmorSignal {
  VELMOR_SIGNAL_REBOOT = 0x01,
  VELMOR_SIGNAL_RERUN = 0x02,
  VELMOR_SIGNAL_LOGOFF = 0x04,
  VELMOR_SIGNAL_REBOOT_AFTER_END = 0x08,
  VELMOR_SIGNAL_LOGOFF_AFTER_END = 0x10,
  VELMOR_SIGNAL_RESTART = 0x20,
  VELMOR_SIGNAL_QUIT = 0x40
};

/* ---- Job check flags (VELMOR_ActivateJobCheck) ---------------------------- */
enum VelmorJobCheckFlag {
  VELMOR_JOBCHECK_BACKGROUND = 0x01,   /* clear: " /NOBG" is sent */
  VELMOR_JOBCHECK_UPDATE = 0x02,
  VELMOR_JOBCHECK_INSTALLONLY = 0x04
};

/* ---- Download methods ------------------------------------------------------ */
enum VelmorDownloadMethod {
  VELMOR_METHOD_1 = 1,
  VELMOR_METHOD_2 = 2,
  VELMOR_METHOD_4 = 4  /* offered when the data-transport solution is registered */
};

/* ---- Record structures (natural alignment) -------------------------------- */
typedef struct CalendarDate {
  int year;              /* full year, e.g. 2009 */
  unsigned char month;   /* 1..12 */
  unsigned char day;     /* 1..31 */
} CalendarDate;

typedef struct TimeOfDay {
  unsigned char hour;    /* 0..23 */
  unsigned char minute;  /* 0..59 */
} TimeOfDay;

/* Install, Reinstall, LibraryDelivery, LibraryRemoval */
typedef struct InstallRecord {
  QVStrBuf text1, text2, text3;
  CalendarDate date;
  TimeOfDay time;
  QVStrBuf text4, text5, text6;
} InstallRecord;

/* Uninstall, Activate, Configure */
typedef struct UninstallRecord {
  QVStrBuf text1, text2, text3, text4;
  CalendarDate date;
  TimeOfDay time;
  QVStrBuf text5, text6, text7;
} UninstallRecord;

typedef struct SWDetectedRecord {
  QVStrBuf text1, text2, text3, text4, text5, text6, text7, text8;
} SWDetectedRecord;

typedef struct SWUndetectedRecord {
  QVStrBuf text1, text2, text3;
} SWUndetectedRecord;

#ifdef __cplusplus
class ConfigFile;
#else
typedef struct ConfigFile ConfigFile;
#endif

/* ---- Job status messages --------------------------------------------------- */
VELMOR_API int VELMOR_CALL VELMOR_JobProgress(const wchar_t* text, int value);
VELMOR_API int VELMOR_CALL VELMOR_ExitCodeMsg(const wchar_t* text);
VELMOR_API int VELMOR_CALL VELMOR_ReadExitCodeMsg(wchar_t* buffer /* 255 chars */);
VELMOR_API int VELMOR_CALL VELMOR_JobSignal(int signals);

/* ---- Containers ------------------------------------------------------------- */
VELMOR_API int VELMOR_CALL VELMOR_SecureContainer(const wchar_t* container, const wchar_t* password);
VELMOR_API int VELMOR_CALL VELMOR_SecureContainerEx(ConfigFile* container, const wchar_t* password);
VELMOR_API int VELMOR_CALL VELMOR_ExecuteContainer(const wchar_t* container, const wchar_t* resultDirectory,
                                                   const wchar_t* password, int timeoutMs, int noActivation);
VELMOR_API int VELMOR_CALL VELMOR_WaitContainers(int seconds, const wchar_t* container);
VELMOR_API int VELMOR_CALL VELMOR_RemoveTargets(int reserved1, int reserved2);
VELMOR_API int VELMOR_CALL VELMOR_ActivateJobCheck(const wchar_t* target, int flags, int wait);

/* ---- Software records --------------------------------------------------------- */
/* Each call appends one line to a record file: for the plain forms and a null
   or empty target, <[Agent] WorkDirectory>\ivm\conf\detfile.swd (that
   directory must exist); else for the target's canonical name
   <[Framework] TargetRoot>\<target's directory>\kvd\detfile.swd (kvd is
   created when missing).
   The file holds ANSI text with CRLF line ends; concurrent appenders (threads
   and processes) take turns through a lock on the file, so no record is lost
   or torn. A record's text fields hold narrow text for the A forms, wide text
   for the W forms. Beyond the codes above: 6017 for a null record pointer, and
   when memory runs out or no identifier can be made; 4 also when the record
   file cannot be written. A null record, a missing required text, a target
   over 255 characters, an unknown target or a record path over 259 characters
   write nothing and change nothing in the caller's record; otherwise optional
   text fields without text are set to the empty wide string. */
#define VELMOR_DECLARE_RECORD_EXPORTS(Kind, Record)                                        \
  VELMOR_API int VELMOR_CALL VELMOR_Add##Kind##RecordA(Record* record);                    \
  VELMOR_API int VELMOR_CALL VELMOR_Add##Kind##RecordW(Record* record);                    \
  VELMOR_API int VELMOR_CALL VELMOR_Add##Kind##RecordExA(Record* record, const char* target); \
  VELMOR_API int VELMOR_CALL VELMOR_Add##Kind##RecordExW(Record* record, const wchar_t* target);
VELMOR_DECLARE_RECORD_EXPORTS(SWDetected, SWDetectedRecord)
VELMOR_DECLARE_RECORD_EXPORTS(SWUndetected, SWUndetectedRecord)
VELMOR_DECLARE_RECORD_EXPORTS(Install, InstallRecord)
VELMOR_DECLARE_RECORD_EXPORTS(Uninstall, UninstallRecord)
VELMOR_DECLARE_RECORD_EXPORTS(LibraryDelivery, InstallRecord)
VELMOR_DECLARE_RECORD_EXPORTS(LibraryRemoval, InstallRecord)
VELMOR_DECLARE_RECORD_EXPORTS(Activate, UninstallRecord)
VELMOR_DECLARE_RECORD_EXPORTS(Configure, UninstallRecord)
VELMOR_DECLARE_RECORD_EXPORTS(Reinstall, InstallRecord)
#undef VELMOR_DECLARE_RECORD_EXPORTS

/* ---- Program removal, user information ------------------------------------------ */
VELMOR_API int VELMOR_CALL VELMOR_RemoveWin32Pgm(const wchar_t* keyName, int argumentCount,
                                                 const wchar_t* const* arguments);
/* User information. VELMOR_UserInfo returns 6017 also when a value holds a
   character that XML cannot carry (control characters other than tab, CR, LF;
   U+FFFE, U+FFFF; half a surrogate pair; nothing is saved then), and 4 when
   "userdata.xml" cannot be written. VELMOR_ReadUserInfo refuses a null count
   pointer with 6017, before any buffer or count is changed. */
VELMOR_API int VELMOR_CALL VELMOR_UserInfo(int argumentCount, const wchar_t* const* arguments);
VELMOR_API int VELMOR_CALL VELMOR_ReadUserInfo(const wchar_t* target,
                                               wchar_t* user, unsigned int* userLength,
                                               wchar_t* location, unsigned int* locationLength,
                                               wchar_t* phone, unsigned int* phoneLength,
                                               wchar_t* comment, unsigned int* commentLength);

/* ---- Agent settings ------------------------------------------------------------------ */
VELMOR_API int VELMOR_CALL VELMOR_SetServerAddressW(const wchar_t* address, const wchar_t* reserved1,
                                                    int reserved2, int reserved3);
VELMOR_API int VELMOR_CALL VELMOR_SetServerAddressA(const char* address, const char* reserved1,
                                                    int reserved2, int reserved3);
VELMOR_API int VELMOR_CALL VELMOR_GetValidDownloadMethods(int* methods);
VELMOR_API int VELMOR_CALL VELMOR_SetDownloadMethod(int method);

#endif /* VELMOR_H */
