// The agent framework's component loading, tracing and configuration access, as
// velmor.dll uses them.
//
// Components are loaded by full path from the directory of the module that holds
// this code (velmor.dll, or a test program linking the implementation), never
// through the default DLL search order. The framework keeps one reference on each
// component library it loaded; ZQFactory_Unload drops it.
//
// Trace lines: while a tracer is installed (ZQUtilities_SetTracer) every line goes
// to it; otherwise the framework appends the line to [Framework] TraceFile itself,
// in the same "time level text" form. With no TraceFile configured lines are dropped.
#pragma once

#include <windows.h>

#include <string>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/framework/component_interfaces.h"

namespace velmor {

// [Framework] TraceLevel, read afresh (0 = errors only).
int ZQFactory_GetMaxDebug();
// Loads "<component directory>\<library>[.dll]". library must be a plain file
// name (no directory part). Returns the module handle, or null.
HMODULE ZQFactory_LoadExW(const wchar_t* library, int flags);
// Asks a library loaded by ZQFactory_LoadExW for an object; null when the
// library is not loaded through the framework or does not offer the interface.
IZQComponent* ZQFactory_CreateInstanceExW(HMODULE library, const char* interfaceName, int version,
                                          const wchar_t* caller, int flags);
// Drops the framework's reference on a library it loaded; other handles are ignored.
void ZQFactory_Unload(HMODULE library);
// ZQFactory_LoadExW and ZQFactory_CreateInstanceExW as one step: while the object
// is made, the library stays loaded by this call's own reference and the
// component lock is held, so another thread that releases the library's last
// object meanwhile cannot unload it between the two. *loaded receives the library
// handle (null when the library did not load; it stays loaded when only the
// object could not be made). Returns the object, or null.
IZQComponent* ZQFactory_LoadAndCreateExW(const wchar_t* library, const char* interfaceName, int version,
                                         const wchar_t* caller, HMODULE* loaded);

// Non-zero when text is a usable string (not null).
int ZQPorting_IsValidStringW(const wchar_t* text);

// printf-style with the Windows conventions: "%s" takes a wide string, "%hs" a
// narrow one. Lines are cut at 1023 characters.
void ZQUtilities_TraceDetailW(int reserved, const wchar_t* format, ...);
void ZQUtilities_TraceErrorW(int reserved, const wchar_t* format, ...);
// Installs tracer as the current tracer (one reference is kept; the previous
// tracer is released). Null uninstalls: lines go to the trace file directly again.
void ZQUtilities_SetTracer(IZQTrace* tracer);

// Hands out the framework configuration component: *config receives a new object
// with one reference, which the caller owns (and puts into its holder,
// ZQptr::Attach), or null. Non-zero on success; 0 when the agent configuration
// cannot be opened (missing or unreadable agent.ini) or config is null.
int ZQUtilities_GetConfigEx(IZQConfig** config, int reserved);
// The same over a reading of agent.ini the caller has made already.
int ZQUtilities_GetConfigEx(IZQConfig** config, int reserved, AgentConfigRef agentConfig);

// The directory components are loaded from, without a trailing separator.
std::wstring ComponentDirectory();

// Releases one reference on object under the component lock, which every
// creation holds too, so that no thread creates an object in a library that
// another thread is unloading. When no object of library is left (Release gave
// 0), the framework's reference on library goes as in ZQFactory_Unload; a null
// library stays as it is. Returns what the object's Release returned.
long ReleaseComponent(IZQComponent* object, HMODULE library);

}  // namespace velmor
