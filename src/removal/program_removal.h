// Removing a Windows program through the uninstall command it registered.
#pragma once

#include <cstddef>

namespace velmor {

// The uninstall command line: 520 wide characters, terminator included. The
// registered value must fit it alone; with " " and the parameters it must fit
// too, or nothing is started.
constexpr size_t kCommandBufferChars = 520;

// keyName: not null. arguments: argumentCount entries (argumentCount > 0), each
// "KEYWORD=value"; null entries are skipped. Returns 0, 6020, 6021 or 6022.
[[nodiscard]] int RemoveWin32Program(const wchar_t* keyName, int argumentCount, const wchar_t* const* arguments);

}  // namespace velmor
