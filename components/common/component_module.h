// What every component library shares: its module handle, the count of references
// held on its objects (what Release reports: 0 means the library may be
// unloaded), and a base that implements Release, AddRef and GetLibrary for an
// interface. Header-only: each component DLL gets its own copy of the counters.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstring>

#include "agentlibs/framework/component_interfaces.h"

namespace velmor::component {

inline HMODULE ThisModule() {
  HMODULE module = nullptr;
  static const char anchor = 0;  // an address inside this library
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&anchor), &module);
  return module;
}

// References held on all objects of this library.
inline std::atomic<long>& LibraryReferences() {
  static std::atomic<long> references{0};
  return references;
}

// Implements the two fixed operations (and AddRef) of Interface. Objects start
// with one reference and delete themselves when the last one goes.
template <class Interface>
class ComponentObject : public Interface {
public:
  ComponentObject() { ++LibraryReferences(); }
  ComponentObject(const ComponentObject&) = delete;
  ComponentObject& operator=(const ComponentObject&) = delete;

  long Release() override {
    if (--references_ == 0) delete this;
    return --LibraryReferences();
  }
  HMODULE GetLibrary() override { return ThisModule(); }

protected:
  virtual ~ComponentObject() = default;
  long AddReference() {
    ++LibraryReferences();
    return ++references_;
  }

private:
  std::atomic<long> references_{1};
};

// For a factory: does the caller ask for this interface at this version?
template <class Interface>
bool Offers(const char* interfaceName, int version) {
  return interfaceName != nullptr && std::strcmp(interfaceName, Interface::kName) == 0 &&
         version == Interface::kVersion;
}

}  // namespace velmor::component

// The one export of a component library.
#define VELMOR_COMPONENT_FACTORY \
  extern "C" __declspec(dllexport) velmor::IZQComponent* ZQCreateInstance
