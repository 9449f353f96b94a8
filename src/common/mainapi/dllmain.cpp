// Loading the library does nothing else: no configuration is read, no component
// loaded, no object constructed until an export is called. Freeing it gives back
// what the C++ runtime took for its threads (module_threads.h).
#include <windows.h>

#include "common/mainapi/module_threads.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
#ifdef VELMOR_MODULE_THREADS
  // reserved is null for FreeLibrary; at process exit nothing needs giving back.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) velmor::ReleaseModuleThreads();
#endif
  return TRUE;
}
