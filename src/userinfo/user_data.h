// The user data store: the four facts of a target's user in "userdata.xml" in the
// target's directory, through the XML component.
#pragma once

#include <array>

#include "userinfo/user_facts.h"

namespace velmor {

// One fact's output of VELMOR_ReadUserInfo: the caller's buffer (may be null) and
// its count (capacity in characters on entry, characters needed on return).
struct UserFactOutput {
  wchar_t* buffer;
  unsigned int* count;
};
using UserFactOutputs = std::array<UserFactOutput, kUserFacts.size()>;

// VELMOR_UserInfo without its argument checks: arguments holds count entries,
// null entries are skipped. May throw std::bad_alloc.
[[nodiscard]] int StoreUserInfo(int count, const wchar_t* const* arguments);
// VELMOR_ReadUserInfo without its argument checks: target is not empty, every
// count is non-null. May throw std::bad_alloc.
[[nodiscard]] int ReadUserInfo(const wchar_t* target, const UserFactOutputs& outputs);

}  // namespace velmor
