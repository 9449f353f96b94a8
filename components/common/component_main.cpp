// Entry point of every component library: freeing the library gives back what
// the C++ runtime took for its threads (module_threads.h).
#include <windows.h>

#include "common/mainapi/module_threads.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
#ifdef VELMOR_MODULE_THREADS
  // reserved is null for FreeLibrary; at process exit nothing needs giving back.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) velmor::ReleaseModuleThreads();
#endif
  return TRUE;
}
