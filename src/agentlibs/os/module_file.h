// Where a loaded module's file lies.
#pragma once

#include <windows.h>

#include <string>

namespace velmor {

// The full path of module's file; a null module names the calling process's
// program. Precondition: module is loaded (or null). Results: the path however
// long; empty when the system cannot say.
std::wstring ModuleFileName(HMODULE module);

}  // namespace velmor
