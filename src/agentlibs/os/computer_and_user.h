// Operating-system queries of the agent runtime: the computer's name and the
// interactive user.
#pragma once

#include <string>

namespace velmor {

// The computer's short DNS host name, as typed (not the upper-case NetBIOS
// name); empty when the system gives none. The name the agent goes by, which
// its configuration may override: agentlibs/config/computer_name.h.
std::wstring SystemComputerName();

// The account of the active console session when it can be had, else that of
// the calling thread. Buffer sizes in bytes. Non-zero on success.
int GetInteractiveUser(wchar_t* domain, int domainBytes, wchar_t* user, int userBytes, unsigned long* sessionId);

}  // namespace velmor
