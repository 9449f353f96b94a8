/* velmor_custom_action.c - an MSI custom-action DLL that reports an install and
   an uninstall to the Velmor agent through velmor.dll.

   How msiexec runs a DLL custom action decides how this one is built:
   - msiexec extracts the DLL from the package's Binary table alone into a
     temporary folder and loads it in a custom-action server process. Nothing
     beside it, so it does not link velmor.lib: it loads velmor.dll by full path
     from the folder the package installed it to, and frees it before it returns,
     so that the files can be removed or replaced.
   - The actions are deferred (they run in the install script, after the files
     are in place, as the local system account without the user's environment).
     A deferred action reads no properties but CustomActionData, which an
     immediate property-setting action fills before the script runs:
       INSTALLDIR=<dir>|CONFIG=<agent.ini or empty>|PRODUCT=<name>|VERSION=<v>|
       VENDOR=<manufacturer>|PRODUCTCODE=<{guid}>
     CONFIG comes from the public property VELMOR_AGENT_CONFIG; when it is empty
     the library's own rule applies (%VELMOR_AGENT_CONFIG%, else
     %ProgramData%\Velmor\agent.ini).
   - msi.dll's functions are looked up at run time in the system directory
     only, and so is every dependency of velmor.dll.

   Every VELMOR_ call goes into the msiexec log (msiexec /l*v) as one line with
   its status code, the status name and the cause the library gave for a
   failure, read from its call log (%VELMOR_LOG%, else [Agent] CallLog, else a
   temporary file of this action, removed at the end).

   Which statuses stop the install (AbortsInstall): those that say the package
   itself asks something wrong of the library (a missing or too long record
   text, a text over 255 characters); they fail on every machine and a test
   install finds them. The action then makes no further call and fails, and
   msiexec rolls the install back. Every other status describes this machine's
   agent (not installed, not configured, a directory it cannot write, a target
   it does not list): it is logged with its cause and the install goes on.

   Built by the project with MinGW-w64 for x86 and x64 (velmor_custom_action.def
   names the entry points without decoration); MSVC builds it as C with the same
   .def file. */
#include <windows.h>
#include <msiquery.h>
#include <string.h>
#include <strsafe.h>

#include "velmor.h"

typedef UINT(WINAPI* MsiGetPropertyWFn)(MSIHANDLE, LPCWSTR, LPWSTR, LPDWORD);
typedef MSIHANDLE(WINAPI* MsiCreateRecordFn)(UINT);
typedef UINT(WINAPI* MsiRecordSetStringWFn)(MSIHANDLE, UINT, LPCWSTR);
typedef int(WINAPI* MsiProcessMessageFn)(MSIHANDLE, INSTALLMESSAGE, MSIHANDLE);
typedef UINT(WINAPI* MsiCloseHandleFn)(MSIHANDLE);

typedef int(VELMOR_CALL* JobProgressFn)(const wchar_t*, int);
typedef int(VELMOR_CALL* AddInstallRecordWFn)(InstallRecord*);
typedef int(VELMOR_CALL* AddUninstallRecordWFn)(UninstallRecord*);
typedef int(VELMOR_CALL* UserInfoFn)(int, const wchar_t* const*);

#define FIELD_ROOM 1024
#define LINE_ROOM 4096

typedef struct Action {
  MSIHANDLE install;
  HMODULE msi;
  MsiGetPropertyWFn getProperty;
  MsiCreateRecordFn createRecord;
  MsiRecordSetStringWFn setString;
  MsiProcessMessageFn processMessage;
  MsiCloseHandleFn closeHandle;

  wchar_t installDir[FIELD_ROOM], config[FIELD_ROOM], product[FIELD_ROOM], version[FIELD_ROOM],
      vendor[FIELD_ROOM], productCode[FIELD_ROOM];

  /* The environment this action changes for velmor.dll, put back at the end. */
  wchar_t* savedConfig; /* null: VELMOR_AGENT_CONFIG was not set */
  BOOL configChanged;
  BOOL logChanged;      /* VELMOR_LOG set to this action's own temporary file */
  wchar_t callLog[MAX_PATH];
  LARGE_INTEGER logOffset;

  HMODULE velmor;
  BOOL stop; /* a status that stops the install was returned */
} Action;

/* ---- the msiexec log ------------------------------------------------------- */

static BOOL OpenMsi(Action* a) {
  a->msi = LoadLibraryExW(L"msi.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!a->msi) return FALSE;
  a->getProperty = (MsiGetPropertyWFn)(void*)GetProcAddress(a->msi, "MsiGetPropertyW");
  a->createRecord = (MsiCreateRecordFn)(void*)GetProcAddress(a->msi, "MsiCreateRecord");
  a->setString = (MsiRecordSetStringWFn)(void*)GetProcAddress(a->msi, "MsiRecordSetStringW");
  a->processMessage = (MsiProcessMessageFn)(void*)GetProcAddress(a->msi, "MsiProcessMessage");
  a->closeHandle = (MsiCloseHandleFn)(void*)GetProcAddress(a->msi, "MsiCloseHandle");
  return a->getProperty && a->createRecord && a->setString && a->processMessage && a->closeHandle;
}

/* One line in the msiexec log. The line is the record's format text, where
   "[" and "]" would open property references: each is written as its escape,
   "[\[]" and "[\]]", so a text such as "[Agent] WorkDirectory" stays as it is. */
static void Log(Action* a, const wchar_t* text) {
  wchar_t line[LINE_ROOM];
  const wchar_t* from;
  size_t at = 0;
  MSIHANDLE record;
  for (from = L"Velmor: "; *from && at + 1 < LINE_ROOM; ++from) line[at++] = *from;
  for (from = text; *from && at + 5 < LINE_ROOM; ++from) {
    if (*from == L'[' || *from == L']') {
      line[at++] = L'[';
      line[at++] = L'\\';
      line[at++] = *from;
      line[at++] = L']';
    } else {
      line[at++] = *from;
    }
  }
  line[at] = 0;
  record = a->createRecord(0);
  if (!record) return;
  a->setString(record, 0, line);
  a->processMessage(a->install, INSTALLMESSAGE_INFO, record);
  a->closeHandle(record);
}

/* ---- CustomActionData -------------------------------------------------------- */

static wchar_t* ActionData(Action* a) {
  DWORD length = 0;
  wchar_t empty[1] = {0};
  wchar_t* data;
  if (a->getProperty(a->install, L"CustomActionData", empty, &length) != ERROR_MORE_DATA) length = 0;
  data = (wchar_t*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (length + 1) * sizeof(wchar_t));
  if (!data) return NULL;
  ++length;
  if (a->getProperty(a->install, L"CustomActionData", data, &length) != ERROR_SUCCESS) data[0] = 0;
  return data;
}

/* The value of KEY= up to the next "|" (a character no path holds). */
static void Field(const wchar_t* data, const wchar_t* key, wchar_t* out) {
  const size_t keyLength = lstrlenW(key);
  const wchar_t* at = data;
  out[0] = 0;
  while (*at) {
    const wchar_t* end = at;
    while (*end && *end != L'|') ++end;
    if ((size_t)(end - at) > keyLength && CompareStringOrdinal(at, (int)keyLength, key, (int)keyLength, TRUE) ==
                                               CSTR_EQUAL && at[keyLength] == L'=') {
      size_t n = (size_t)(end - at) - keyLength - 1;
      if (n >= FIELD_ROOM) n = FIELD_ROOM - 1;
      CopyMemory(out, at + keyLength + 1, n * sizeof(wchar_t));
      out[n] = 0;
      return;
    }
    at = *end ? end + 1 : end;
  }
}

/* ---- the library's environment: its configuration and its call log --------- */

static wchar_t* Variable(const wchar_t* name) {
  const DWORD length = GetEnvironmentVariableW(name, NULL, 0);
  wchar_t* value;
  if (length == 0) return NULL;
  value = (wchar_t*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, length * sizeof(wchar_t));
  if (value && GetEnvironmentVariableW(name, value, length) != length - 1) value[0] = 0;
  return value;
}

static void FileSize(const wchar_t* path, LARGE_INTEGER* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  size->QuadPart = 0;
  if (GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
    size->HighPart = (LONG)data.nFileSizeHigh;
    size->LowPart = data.nFileSizeLow;
  }
}

/* The call log the library will write: %VELMOR_LOG%, else [Agent] CallLog of the
   configuration, else a temporary file of this action. */
static void WatchCallLog(Action* a) {
  wchar_t* log = Variable(L"VELMOR_LOG");
  wchar_t config[MAX_PATH];
  a->callLog[0] = 0;
  if (log && log[0]) {
    StringCchCopyW(a->callLog, MAX_PATH, log);
  } else {
    wchar_t* variable = Variable(L"VELMOR_AGENT_CONFIG");
    if (variable && variable[0]) {
      StringCchCopyW(config, MAX_PATH, variable);
    } else if (!ExpandEnvironmentStringsW(L"%ProgramData%\\Velmor\\agent.ini", config, MAX_PATH)) {
      config[0] = 0;
    }
    if (variable) HeapFree(GetProcessHeap(), 0, variable);
    if (config[0]) GetPrivateProfileStringW(L"Agent", L"CallLog", L"", a->callLog, MAX_PATH, config);
    if (!a->callLog[0]) {
      wchar_t folder[MAX_PATH];
      const DWORD n = GetTempPathW(MAX_PATH, folder);
      if (n > 0 && n < MAX_PATH &&
          SUCCEEDED(StringCchPrintfW(a->callLog, MAX_PATH, L"%svelmor-msi-%lu.log", folder, GetCurrentProcessId())) &&
          SetEnvironmentVariableW(L"VELMOR_LOG", a->callLog)) {
        a->logChanged = TRUE;
      } else {
        a->callLog[0] = 0;
      }
    }
  }
  if (log) HeapFree(GetProcessHeap(), 0, log);
  FileSize(a->callLog, &a->logOffset);
}

/* The library's ERROR texts for this thread since the last call, joined by "; ". */
static void TakeCauses(Action* a, wchar_t* out, size_t room) {
  HANDLE file;
  char* bytes;
  DWORD got = 0;
  LARGE_INTEGER size;
  char needle[64];
  out[0] = 0;
  if (!a->callLog[0]) return;
  FileSize(a->callLog, &size);
  if (size.QuadPart <= a->logOffset.QuadPart || size.QuadPart - a->logOffset.QuadPart > 1 << 20) {
    a->logOffset = size;
    return;
  }
  file = CreateFileW(a->callLog, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  bytes = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)(size.QuadPart - a->logOffset.QuadPart) + 1);
  if (bytes && SetFilePointerEx(file, a->logOffset, NULL, FILE_BEGIN) &&
      ReadFile(file, bytes, (DWORD)(size.QuadPart - a->logOffset.QuadPart), &got, NULL)) {
    char* line = bytes;
    StringCchPrintfA(needle, sizeof needle, " pid %lu tid %lu ERROR ", GetCurrentProcessId(), GetCurrentThreadId());
    a->logOffset.QuadPart += got;
    bytes[got] = 0;
    while (*line) {
      char* end = line;
      char* error;
      while (*end && *end != '\r' && *end != '\n') ++end;
      if (*end) *end++ = 0;
      error = strstr(line, needle);
      if (error) error += lstrlenA(needle);
      if (error) {
        wchar_t cause[1024];
        if (MultiByteToWideChar(CP_UTF8, 0, error, -1, cause, ARRAYSIZE(cause)) > 0) {
          if (out[0]) StringCchCatW(out, room, L"; ");
          StringCchCatW(out, room, cause);
        }
      }
      while (*end == '\r' || *end == '\n') ++end;
      line = end;
    }
  }
  if (bytes) HeapFree(GetProcessHeap(), 0, bytes);
  CloseHandle(file);
}

static void RestoreEnvironment(Action* a) {
  if (a->configChanged) SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", a->savedConfig);
  if (a->savedConfig) HeapFree(GetProcessHeap(), 0, a->savedConfig);
  if (a->logChanged) {
    SetEnvironmentVariableW(L"VELMOR_LOG", NULL);
    DeleteFileW(a->callLog);
  }
}

/* ---- status codes -------------------------------------------------------------- */

static const wchar_t* StatusName(int status) {
  switch (status) {
    case VELMOR_OK: return L"VELMOR_OK";
    case VELMOR_E_CANNOT_OPEN: return L"VELMOR_E_CANNOT_OPEN";
    case VELMOR_E_TEXT1_MISSING: return L"VELMOR_E_TEXT1_MISSING";
    case VELMOR_E_TEXT2_MISSING: return L"VELMOR_E_TEXT2_MISSING";
    case VELMOR_E_TEXT3_MISSING: return L"VELMOR_E_TEXT3_MISSING";
    case VELMOR_E_LINE_TOO_LONG: return L"VELMOR_E_LINE_TOO_LONG";
    case VELMOR_E_NO_WORK_DIRECTORY: return L"VELMOR_E_NO_WORK_DIRECTORY";
    case VELMOR_E_CANNOT_CREATE_DIRECTORY: return L"VELMOR_E_CANNOT_CREATE_DIRECTORY";
    case VELMOR_E_CANNOT_DO: return L"VELMOR_E_CANNOT_DO";
    case VELMOR_E_TEXT_TOO_LONG: return L"VELMOR_E_TEXT_TOO_LONG";
    case VELMOR_E_CANNOT_CONVERT: return L"VELMOR_E_CANNOT_CONVERT";
    default: return L"(a status these calls do not return)";
  }
}

/* The package asks something wrong of the library: the same on every machine. */
static BOOL AbortsInstall(int status) {
  switch (status) {
    case VELMOR_E_TEXT1_MISSING:
    case VELMOR_E_TEXT2_MISSING:
    case VELMOR_E_TEXT3_MISSING:
    case VELMOR_E_LINE_TOO_LONG:
    case VELMOR_E_TEXT_TOO_LONG:
    case VELMOR_E_CANNOT_CONVERT:
      return TRUE;
    default:
      return FALSE;
  }
}

/* "<call> -> <code> <name>[; cause: ...][; the install goes on | stops]" */
static void Report(Action* a, const wchar_t* call, int status) {
  wchar_t causes[2048], line[LINE_ROOM];
  TakeCauses(a, causes, ARRAYSIZE(causes));
  StringCchPrintfW(line, LINE_ROOM, L"%s -> %d %s", call, status, StatusName(status));
  if (causes[0]) {
    StringCchCatW(line, LINE_ROOM, L"; cause: ");
    StringCchCatW(line, LINE_ROOM, causes);
  }
  if (status != VELMOR_OK) {
    StringCchCatW(line, LINE_ROOM, AbortsInstall(status) ? L"; the install stops" : L"; the install goes on");
  }
  if (AbortsInstall(status)) a->stop = TRUE;
  Log(a, line);
}

/* ---- the calls ---------------------------------------------------------------------- */

/* An export of velmor.dll by its plain name; a library without it is not the one
   the package was built for, which stops the install. */
static FARPROC Export(Action* a, const char* name) {
  FARPROC entry = GetProcAddress(a->velmor, name);
  if (!entry) {
    wchar_t line[256];
    StringCchPrintfW(line, ARRAYSIZE(line), L"velmor.dll has no export %S; the install stops", name);
    Log(a, line);
    a->stop = TRUE;
  }
  return entry;
}

static void Text(QVStrBuf* field, const wchar_t* text) {
  field->buffer = (void*)text;
  field->capacity = (lstrlenW(text) + 1) * (int)sizeof(wchar_t);
}

/* Each step runs only while no status has stopped the install: after one, the
   action makes no further call. */
static void Progress(Action* a, JobProgressFn progress, int percent, const wchar_t* step) {
  wchar_t call[512];
  if (a->stop) return;
  StringCchPrintfW(call, ARRAYSIZE(call), L"VELMOR_JobProgress(\"%s\", %d)", step, percent);
  Report(a, call, progress(step, percent));
}

/* Today's date and time, as the record wants them. */
static void Stamp(CalendarDate* date, TimeOfDay* time) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  date->year = now.wYear;
  date->month = (unsigned char)now.wMonth;
  date->day = (unsigned char)now.wDay;
  time->hour = (unsigned char)now.wHour;
  time->minute = (unsigned char)now.wMinute;
}

static void Install(Action* a) {
  JobProgressFn progress = (JobProgressFn)(void*)Export(a, "VELMOR_JobProgress");
  AddInstallRecordWFn addRecord = (AddInstallRecordWFn)(void*)Export(a, "VELMOR_AddInstallRecordW");
  UserInfoFn userInfo = (UserInfoFn)(void*)Export(a, "VELMOR_UserInfo");
  InstallRecord record;
  wchar_t comment[FIELD_ROOM + 64], call[LINE_ROOM];
  const wchar_t* facts[2];
  if (a->stop) return; /* not the library the package was built for */

  Progress(a, progress, 40, L"files in place");

  /* Every optional text is the empty string: never a field without text, whose
     block the library would have to allocate for the caller. */
  ZeroMemory(&record, sizeof record);
  Text(&record.text1, a->product);
  Text(&record.text2, a->version);
  Text(&record.text3, a->productCode);
  Stamp(&record.date, &record.time);
  Text(&record.text4, a->vendor);
  Text(&record.text5, L"");
  Text(&record.text6, L"");
  StringCchPrintfW(call, LINE_ROOM, L"VELMOR_AddInstallRecordW(\"%s\", \"%s\", \"%s\")", a->product, a->version,
                   a->productCode);
  if (!a->stop) Report(a, call, addRecord(&record));
  Progress(a, progress, 70, L"install record written");

  StringCchPrintfW(comment, ARRAYSIZE(comment), L"COMMENT=%s %s installed", a->product, a->version);
  facts[0] = L"TARGET=.";
  facts[1] = comment;
  StringCchPrintfW(call, LINE_ROOM, L"VELMOR_UserInfo(TARGET=., %s)", comment);
  if (!a->stop) Report(a, call, userInfo(2, facts));
  Progress(a, progress, 100, L"installed");
}

static void Uninstall(Action* a) {
  JobProgressFn progress = (JobProgressFn)(void*)Export(a, "VELMOR_JobProgress");
  AddUninstallRecordWFn addRecord = (AddUninstallRecordWFn)(void*)Export(a, "VELMOR_AddUninstallRecordW");
  UninstallRecord record;
  wchar_t call[LINE_ROOM];
  if (a->stop) return;

  Progress(a, progress, 50, L"removing");
  ZeroMemory(&record, sizeof record);
  Text(&record.text1, a->product);
  Text(&record.text2, a->version);
  Text(&record.text3, a->productCode);
  Text(&record.text4, a->vendor);
  Stamp(&record.date, &record.time);
  Text(&record.text5, L"");
  Text(&record.text6, L"");
  Text(&record.text7, L"");
  StringCchPrintfW(call, LINE_ROOM, L"VELMOR_AddUninstallRecordW(\"%s\", \"%s\", \"%s\")", a->product, a->version,
                   a->productCode);
  if (!a->stop) Report(a, call, addRecord(&record));
  Progress(a, progress, 100, L"removed");
}

static UINT Run(MSIHANDLE install, const wchar_t* name, void (*work)(Action*)) {
  Action a;
  wchar_t* data;
  wchar_t path[FIELD_ROOM + 16], line[LINE_ROOM];
  ZeroMemory(&a, sizeof a);
  a.install = install;
  if (!OpenMsi(&a)) {
    if (a.msi) FreeLibrary(a.msi);
    return ERROR_INSTALL_FAILURE;
  }
  data = ActionData(&a);
  if (data) {
    Field(data, L"INSTALLDIR", a.installDir);
    Field(data, L"CONFIG", a.config);
    Field(data, L"PRODUCT", a.product);
    Field(data, L"VERSION", a.version);
    Field(data, L"VENDOR", a.vendor);
    Field(data, L"PRODUCTCODE", a.productCode);
    HeapFree(GetProcessHeap(), 0, data);
  }
  StringCchPrintfW(path, ARRAYSIZE(path), L"%s%svelmor.dll", a.installDir,
                   a.installDir[0] && a.installDir[lstrlenW(a.installDir) - 1] != L'\\' ? L"\\" : L"");
  StringCchPrintfW(line, LINE_ROOM, L"%s: %s, agent configuration %s", name, path,
                   a.config[0] ? a.config : L"by the library's default (VELMOR_AGENT_CONFIG, else %ProgramData%\\Velmor\\agent.ini)");
  Log(&a, line);

  if (a.config[0]) {
    a.savedConfig = Variable(L"VELMOR_AGENT_CONFIG");
    a.configChanged = SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", a.config);
  }
  WatchCallLog(&a);

  /* By full path; its dependencies (Windows system DLLs) from the system
     directory only. */
  a.velmor = a.installDir[0] ? LoadLibraryExW(path, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32) : NULL;
  if (!a.velmor) {
    StringCchPrintfW(line, LINE_ROOM, L"velmor.dll cannot be loaded from %s: error %lu; the install stops", path,
                     GetLastError());
    Log(&a, line);
    a.stop = TRUE;
  } else {
    work(&a);
    FreeLibrary(a.velmor); /* the package's files stay removable */
  }
  RestoreEnvironment(&a);
  FreeLibrary(a.msi);
  return a.stop ? ERROR_INSTALL_FAILURE : ERROR_SUCCESS;
}

/* Deferred, on first install: progress, an install record, a user fact. */
UINT __stdcall VelmorInstall(MSIHANDLE install) { return Run(install, L"VelmorInstall", Install); }

/* Deferred, on removal, before the files go: progress and an uninstall record. */
UINT __stdcall VelmorUninstall(MSIHANDLE install) { return Run(install, L"VelmorUninstall", Uninstall); }
