// ZQptr: the holder through which the library creates, uses and releases one
// framework component object. It loads the component's library by name, creates
// the object with the interface's version (Interface::kVersion: IZQTrace 2,
// IZQKelApi 11, IZQXMLParser 4), releases the object when it goes out of scope
// and unloads the library when no object of it is left. With a non-zero trace
// level it writes detail lines; error lines are written always.
//
// Holders live on the stack of one exported call and are released in the reverse
// order of their creation (an object made by another, such as an XML document,
// before its maker): declare them in order of creation.
#pragma once

#include <windows.h>

#include <cstdint>

#include "agentlibs/framework/component_interfaces.h"
#include "agentlibs/framework/framework.h"

namespace velmor {

// A trace level the caller has read already ([Framework] TraceLevel of the
// call's configuration), so that a holder need not read it again.
struct ZQTraceSwitch {
  int value;
};

template <class Interface>
class ZQptr {
public:
  static constexpr int kVersion = Interface::kVersion;

  ZQptr() : traceSwitch_(CurrentTraceSwitch()) {}
  explicit ZQptr(ZQTraceSwitch level) : traceSwitch_(static_cast<unsigned char>(level.value & 0xFF)) {}
  ZQptr(const wchar_t* library, const char* interfaceName, const wchar_t* caller) : ZQptr() {
    (void)CreateInstance(library, interfaceName, caller);
  }
  ~ZQptr() {
    (void)Release();
    object_ = nullptr;
  }
  ZQptr(const ZQptr&) = delete;
  ZQptr& operator=(const ZQptr&) = delete;

  // Creates an object of library (wide name, without directory) with the
  // interface interfaceName (narrow) at kVersion; caller may be null. An object
  // held before is released first (its library stays loaded: it is loaded again
  // at once). True when the holder now holds an object; after a failed creation
  // the library handle, if the library loaded, stays stored.
  bool CreateInstance(const wchar_t* library, const char* interfaceName, const wchar_t* caller) {
    if (!ZQPorting_IsValidStringW(library) || interfaceName == nullptr) {
      ZQUtilities_TraceErrorW(0, L"%s: bad args", kCreateInstance);
      return false;
    }
    if (traceSwitch_) {
      ZQUtilities_TraceDetailW(0, L"%s: file: %s progid: %hs version: %d %s %s", kCreateInstance, library,
                               interfaceName, kVersion, caller ? L"called by: " : L"", caller ? caller : L"");
    }
    if (object_) {
      // Under the component lock, as every release: no other thread may unload
      // the library while its code still runs here.
      (void)ReleaseComponent(object_, nullptr);
      object_ = nullptr;
      library_ = nullptr;
      traceSwitch_ = CurrentTraceSwitch();
    }
    // Loading and creating in one step: a library already loaded could otherwise
    // lose its last object to another thread, and be unloaded, in between.
    object_ = static_cast<Interface*>(ZQFactory_LoadAndCreateExW(library, interfaceName, kVersion, caller, &library_));
    if (!library_) return false;
    if (object_) {
      const HMODULE owner = object_->GetLibrary();
      if (owner != library_) library_ = owner;
    }
    if (traceSwitch_) {
      ZQUtilities_TraceDetailW(0, L"%s: file: %s progid: %hs ptr: 0x%lx", kCreateInstance, library, interfaceName,
                               Address(object_));
    }
    return object_ != nullptr;
  }

  // Releases the object; unloads its library when no object of it is left.
  // Returns 1 when an object was released, 0 when the holder was empty.
  int Release() {
    if (!object_) return 0;
    if (traceSwitch_) ZQUtilities_TraceDetailW(0, L"ZQPtr::Release: 0x%lx", Address(this));
    Interface* object = object_;
    object_ = nullptr;
    if (!library_) library_ = object->GetLibrary();
    (void)ReleaseComponent(object, library_);
    return 1;
  }

  // Puts an object made by a component (an XML document, the configuration) into
  // an empty holder; the holder owns its reference from then on and starts with
  // library handle 0. Refuses (false, nothing changed) when the holder is not empty.
  // Calls no framework function, so component libraries may use it.
  bool Attach(Interface* object) {
    if (object_ || !object) return false;
    object_ = object;
    library_ = nullptr;
    return true;
  }

  // The object; on an empty holder writes the error line and yields null.
  Interface* operator->() const {
    if (!object_) ZQUtilities_TraceErrorW(0, L"ZQptr::-> invalid ptr");
    return object_;
  }
  Interface* get() const { return object_; }
  bool IsValid() const { return object_ != nullptr; }
  explicit operator bool() const { return IsValid(); }
  HMODULE library() const { return library_; }
  bool traceSwitch() const { return traceSwitch_ != 0; }

private:
  static constexpr wchar_t kCreateInstance[] = L"ZQptr::CreateInstance";

  // The low byte of the framework's trace level: non-zero switches detail lines on.
  static unsigned char CurrentTraceSwitch() { return static_cast<unsigned char>(ZQFactory_GetMaxDebug() & 0xFF); }
  static unsigned long Address(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

  HMODULE library_ = nullptr;
  Interface* object_ = nullptr;
  unsigned char traceSwitch_ = 0;
};

}  // namespace velmor
