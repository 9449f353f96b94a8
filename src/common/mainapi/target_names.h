// Target names: the agent knows the local computer as "." and joins the
// components of a longer name with "|". Callers may write the computer's own
// name, in any case, and "/" between components; NormalizeTargetName maps such a
// name onto the canonical form before it reaches the agent or a target lookup.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// The rules, free of any operating-system access: computerName is the local
// computer's name as the agent reports it (the short host name). Never fails;
// with an empty computerName the name comes back unchanged.
std::u16string NormalizeTargetName(std::u16string_view name, std::u16string_view computerName);
// "." or a name that begins with ".|": canonical already, whatever the computer's name.
bool IsCanonicalTargetName(std::u16string_view name);

// Windows only (velmor_impl): the same, with the computer name read afresh from
// the agent environment ([Agent] ComputerName, else the system's short DNS host
// name). A name whose computer name cannot be had comes back unchanged.
std::wstring NormalizeTargetName(std::wstring_view name);
class AgentConfig;
// The same with [Agent] ComputerName taken from a configuration the call has read.
std::wstring NormalizeTargetName(const AgentConfig& config, std::wstring_view name);

}  // namespace velmor
