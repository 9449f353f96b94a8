/* The floor of bench_load: a plain C DLL whose VELMOR_JobProgress does what the
   library's does, "[value]text" written to the progress mailslot in one message,
   with nothing of its own at load. Built as is, and once more with a static
   import of one system library that the call never uses (FLOOR_IMPORTS_ADVAPI32,
   FLOOR_IMPORTS_OLE32), to show what such an import alone costs at load. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>
#ifdef FLOOR_IMPORTS_OLE32
#include <objbase.h>
#endif

__declspec(dllexport) int WINAPI VELMOR_JobProgress(const wchar_t* text, int value) {
  wchar_t message[300];
  HANDLE slot;
  DWORD written = 0;
  int length;
  if (!text) return 0;
  if (wcslen(text) > 255) return 6019;
  length = _snwprintf(message, 299, L"[%d]%ls", value, text);
  if (length < 0) return 6017;
  message[length] = L'\0';
  slot = CreateFileW(L"\\\\.\\mailslot\\qvagentprogress", GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (slot == INVALID_HANDLE_VALUE) return 0;
  WriteFile(slot, message, (DWORD)((length + 1) * sizeof(wchar_t)), &written, NULL);
  CloseHandle(slot);
  return 0;
}

/* Never called: they keep the import. */
#ifdef FLOOR_IMPORTS_ADVAPI32
__declspec(dllexport) int WINAPI FloorUserName(wchar_t* name, DWORD* size) { return GetUserNameW(name, size); }
#endif
#ifdef FLOOR_IMPORTS_OLE32
__declspec(dllexport) int WINAPI FloorGuid(GUID* id) { return SUCCEEDED(CoCreateGuid(id)); }
#endif
