// The account the calling thread runs under.
#pragma once

#include <optional>
#include <string>

namespace velmor {

// The user name of the calling thread's account (impersonated or not), without
// its domain, as the system gives it. advapi32 is loaded by the first call
// (agentlibs/os/advapi32_on_use.h). Results: the name however long; nullopt when
// the system cannot say or advapi32 cannot be loaded.
std::optional<std::wstring> TryGetAccountName();

}  // namespace velmor
