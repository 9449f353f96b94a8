// A Windows library that is not on the system's known-DLL list (wtsapi32,
// version, userenv, msi, dbghelp, ...), loaded at first use from the system
// directory alone. A static import, or a plain LoadLibrary, looks beside the
// host program first, where an installer's download folder may hold a planted
// copy; loading on use also spares hosts that never need the library its cost.
// Shipped modules import known DLLs only (tests/binary/check_binaries.sh).
//
// Known DLLs that only some calls need (ole32 for record identifiers) are
// loaded the same way, on use: a static import would be loaded, with all it
// brings, by every load of velmor.dll, and hosts that load the library for
// each call pay each load (bench/bench_load.cpp).
#pragma once

#include <windows.h>

#include <atomic>

#include "agentlibs/os/handles.h"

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

  // Keeps the library loaded until the process ends, whatever is freed: entry
  // points found in it stay valid after this owner, and velmor.dll, are gone.
  bool pin() const {
    HMODULE pinned = nullptr;
    return module_ && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                         reinterpret_cast<const wchar_t*>(module_.get()), &pinned);
  }

private:
  UniqueModule module_;
};

// An entry point of a system library that calls need again and again once they
// need it at all: the library is loaded at the first call that asks and then
// kept for the rest of the process (pinned: giving it back when velmor.dll is
// freed would mean FreeLibrary inside DllMain, which is not safe). A later load
// of velmor.dll finds it loaded. Constant-initialised: a global of this type
// costs nothing at load.
template <class Function>
class KeptEntryPoint {
public:
  constexpr KeptEntryPoint(const wchar_t* library, const char* name) : library_(library), name_(name) {}

  // The entry point, or null when the library cannot be loaded or lacks it
  // (asked again at the next call).
  Function get() {
    Function found = function_.load(std::memory_order_acquire);
    if (found) return found;
    const SystemLibrary library(library_);
    if (!library.pin()) return nullptr;
    found = library.find<Function>(name_);
    function_.store(found, std::memory_order_release);
    return found;
  }

private:
  const wchar_t* library_;
  const char* name_;
  std::atomic<Function> function_{nullptr};
};

}  // namespace velmor
