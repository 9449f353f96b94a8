// One move-only owner for every kind of OS resource, parameterised by traits that
// name the handle type, its invalid value and how to close it. Closing keeps the
// thread's last-error value, so a failure can still be reported after cleanup.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <utility>

namespace velmor {

// Each owner holds at most one handle; a move leaves the source holding Traits::Invalid(), so its
// destructor then closes nothing. Traits must supply Handle, Invalid() and Close().
template <class Traits>
class UniqueHandle {
public:
  using Handle = typename Traits::Handle;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle h) noexcept : handle_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  // The other's handle is taken before the one held here is closed, so the old handle is closed
  // exactly once.
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != Traits::Invalid(); }
  explicit operator bool() const noexcept { return valid(); }

  Handle release() noexcept { return std::exchange(handle_, Traits::Invalid()); }
  void reset(Handle h = Traits::Invalid()) noexcept {
    if (valid()) {
      const DWORD lastError = GetLastError();
      Traits::Close(handle_);
      SetLastError(lastError);
    }
    handle_ = h;
  }
  // For APIs that fill a handle through an out-pointer.
  Handle* put() noexcept {
    reset();
    return &handle_;
  }

private:
  Handle handle_ = Traits::Invalid();
};

struct KernelObjectTraits {  // events, processes, threads, mailslot servers
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { CloseHandle(h); }
};
// CreateFileW and FindFirstFile report failure with INVALID_HANDLE_VALUE, while CreateMutex and
// similar calls return null. A result wrapped in the wrong traits would count a failure as a valid
// handle.
struct FileHandleTraits {  // CreateFile results, including mailslot clients
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};
struct FindHandleTraits {  // FindFirstFile searches
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { FindClose(h); }
};
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { RegCloseKey(h); }
};
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { FreeLibrary(h); }
};
struct StdioFileTraits {
  using Handle = FILE*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { fclose(h); }
};
struct HeapBlockTraits {  // blocks from malloc (conversion results, scrambled texts)
  using Handle = void*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { free(h); }
};
struct BstrTraits {
  using Handle = BSTR;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { SysFreeString(h); }
};

using UniqueKernelObject = UniqueHandle<KernelObjectTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;
using UniqueRegistryKey = UniqueHandle<RegistryKeyTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;
using UniqueStdioFile = UniqueHandle<StdioFileTraits>;
using UniqueHeapBlock = UniqueHandle<HeapBlockTraits>;
using UniqueBstr = UniqueHandle<BstrTraits>;

// Both handles of a started process.
class UniqueProcessInformation {
public:
  UniqueProcessInformation() = default;
  // Both owned handles are closed before CreateProcess fills info_. The handles it writes are not
  // owned until adopt() runs, so adopt() must follow a successful fill, or they stay open.
  PROCESS_INFORMATION* put() {
    process_.reset();
    thread_.reset();
    return &info_;
  }
  void adopt() {
    process_.reset(info_.hProcess);
    thread_.reset(info_.hThread);
  }
  HANDLE process() const { return process_.get(); }
  HANDLE thread() const { return thread_.get(); }
  DWORD processId() const { return info_.dwProcessId; }
  // The thread handle is closed before the process handle. info_ is left as it was, so processId()
  // still gives the old id afterwards.
  void reset() {
    thread_.reset();
    process_.reset();
  }

private:
  PROCESS_INFORMATION info_{};
  UniqueKernelObject process_;
  UniqueKernelObject thread_;
};

// A COM interface pointer.
template <class T>
class ComPtr {
public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Any interface held here is released before the other's pointer is taken, and the other is left
  // null.
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Releases any held interface before an API such as CoCreateInstance or QueryInterface writes a
  // new pointer there, so the old reference is not leaked.
  T** put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  // Release may change the thread's last-error value. It is kept around the call, as
  // UniqueHandle::reset does for Close.
  void reset() {
    if (p_) {
      const DWORD lastError = GetLastError();
      p_->Release();
      SetLastError(lastError);
      p_ = nullptr;
    }
  }

private:
  T* p_ = nullptr;
};

}  // namespace velmor
