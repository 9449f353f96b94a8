// A Windows library that is not on the system's known-DLL list (wtsapi32,
// version, userenv, msi, dbghelp, ...), loaded at first use from the system
// directory alone. A static import, or a plain LoadLibrary, looks beside the
// host program first, where an installer's download folder may hold a planted
// copy; loading on use also spares hosts that never need the library its cost.
// Shipped modules import known DLLs only (tests/binary/check_binaries.sh).
#pragma once

#include <windows.h>

#include "agentlibs/handles.h"

namespace velmor {

class SystemLibrary {
public:
  explicit SystemLibrary(const wchar_t* fileName)
      : module_(LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}

  explicit operator bool() const { return module_.valid(); }

  // The entry point, or null when the library did not load or lacks it.
  template <class Function>
  Function find(const char* name) const {
    if (!module_) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_.get(), name)));
  }

private:
  UniqueModule module_;
};

}  // namespace velmor
