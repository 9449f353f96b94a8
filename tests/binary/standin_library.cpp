// A stand-in for a Windows library that is not a known DLL, planted beside a
// host program under that library's name. When anything loads it, it leaves
// "<its own path>.loaded". It offers the entry points our modules use from such
// libraries, each failing, so that a module importing them still loads (and is
// seen to load the stand-in).
#include <windows.h>
#include <wtsapi32.h>

extern "C" {

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t marker[MAX_PATH];
  const DWORD n = GetModuleFileNameW(self, marker, MAX_PATH - 8);
  if (n == 0 || n >= MAX_PATH - 8) return TRUE;
  lstrcatW(marker, L".loaded");
  HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WTSQuerySessionInformationW(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
__declspec(dllexport) void WINAPI WTSFreeMemory(void*) {}
__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR, LPDWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}
__declspec(dllexport) BOOL WINAPI GetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
__declspec(dllexport) BOOL WINAPI VerQueryValueW(LPCVOID, LPCWSTR, LPVOID*, PUINT) { return FALSE; }

}  // extern "C"
