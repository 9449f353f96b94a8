// The C++ floor of bench_load: the same VELMOR_JobProgress as floor_progress.c
// written as a C++ DLL of the library's own toolchain and runtime (linked in
// statically, as the library's), with nothing of its own at load.
#include <windows.h>

#include <cwchar>
#include <string>

extern "C" __declspec(dllexport) int WINAPI VELMOR_JobProgress(const wchar_t* text, int value) {
  if (!text) return 0;
  if (wcslen(text) > 255) return 6019;
  const std::wstring message = L"[" + std::to_wstring(value) + L"]" + text;
  HANDLE slot = CreateFileW(L"\\\\.\\mailslot\\qvagentprogress", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (slot == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(slot, message.c_str(), static_cast<DWORD>((message.size() + 1) * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(slot);
  return 0;
}
