// Where the library finds a program of the agent that it starts (qv_acmd.exe):
// beside velmor.dll, then beside the calling program, then in the directories of
// PATH that are absolute. Never in the current directory: a caller's current
// directory may be a download folder, and a program planted there would run with
// the caller's rights. The program is then started by the full path found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// The full path of fileName (a plain file name such as L"qv_acmd.exe"), or
// nullopt when none of those directories holds it.
std::optional<std::wstring> FindAgentTool(std::wstring_view fileName);

}  // namespace velmor
