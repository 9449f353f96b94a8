// COM for the lifetime of one object on the caller's thread, leaving the thread's
// apartment as it found it: a thread without COM joins the multithreaded
// apartment and leaves it again; a thread already in the multithreaded apartment
// gets one more, balanced, initialisation; a thread in a single-threaded
// apartment is refused the change (RPC_E_CHANGED_MODE) and the work is done in
// its own apartment, which the DOM (usable from either kind) accepts.
#pragma once

#include <objbase.h>

namespace velmor::component {

class ComApartment {
public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComApartment() {
    // Only an initialisation that succeeded is matched; a refused one took no count.
    if (result_ == S_OK || result_ == S_FALSE) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // COM can be used on this thread now.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return result_; }

private:
  const HRESULT result_;
};

}  // namespace velmor::component
