// No C++ exception may leave an exported function: a C caller cannot catch it,
// and with the static runtime it would end the caller's process. The only one
// the library's own work can raise is std::bad_alloc.
#pragma once

#include <new>

namespace velmor {

template <class Call>
int CallGuarded(int outOfMemoryStatus, Call&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return outOfMemoryStatus;
  }
}

}  // namespace velmor
