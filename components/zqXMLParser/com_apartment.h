// COM for the lifetime of one object on the caller's thread, leaving the thread's
// apartment as it found it. A thread that has COM already (either kind of
// apartment) is used as it is: nothing is started or ended. A thread without
// COM joins the multithreaded apartment and leaves it again. A thread that is in
// the multithreaded apartment only implicitly (another thread holds it) joins it
// too, so that the apartment cannot end under the object.
#pragma once

#include <objbase.h>

namespace velmor::component {

class ComApartment {
public:
  ComApartment() : result_(Enter()) {}
  ~ComApartment() {
    // Only an initialisation made here is matched.
    if (joined_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  // COM can be used on this thread now.
  bool usable() const { return SUCCEEDED(result_); }
  HRESULT result() const { return result_; }

private:
  HRESULT Enter() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (CoGetApartmentType(&type, &qualifier) == S_OK && qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA) return S_OK;
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    joined_ = hr == S_OK || hr == S_FALSE;
    // Refused the change (the thread entered a single-threaded apartment
    // meanwhile): the DOM works in that apartment too.
    return hr == RPC_E_CHANGED_MODE ? S_OK : hr;
  }

  bool joined_ = false;
  const HRESULT result_;
};

}  // namespace velmor::component
