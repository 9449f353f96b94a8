// Agent settings: the manager address (an agent command through the agent-API
// component) and the download method (a method file for the job executor and a
// background job check through the agent's command-line tool).
#pragma once

namespace velmor {

// Has the agent run "kel setserveraddress <address>". 0, or 6023.
[[nodiscard]] int SetServerAddress(const wchar_t* address);

// Bit set of the methods offered here: 1 and 2 always, 4 when the framework
// configuration holds [kmon/agent/solutions/xfs] version.
inline constexpr int kAlwaysOfferedMethods = 1 | 2;
inline constexpr int kTransportMethod = 4;

// *methods receives the set (3 even when the configuration cannot be had). 0 or 4.
[[nodiscard]] int GetValidDownloadMethods(int& methods);
// Writes "nos.ini" and starts "qv_acmd jobcheck target=. /bg". 0, 4, 6017 or 6027.
[[nodiscard]] int SetDownloadMethod(int method);

}  // namespace velmor
