// Why a call failed, as velmor.dll saw it: the library writes the cause of a
// failure (a missing key with the configuration file and where its path came
// from, an unknown target and the section it was looked for in, a component that
// cannot be loaded with its path and Windows error) as ERROR lines to the call
// log, or in its JSON-lines form as the "cause" of the call. velmorctl reads back
// its own process's lines and adds them to the one line it prints for a failure.
#pragma once

#include <string>

namespace velmorctl {

// Before the first export call of command: makes sure the call log is on for
// this process. It stays where %VELMOR_LOG% or [Agent] CallLog puts it; without
// either the tool uses a temporary file of its own, removed at exit. A log that
// cannot be written there is named once in a WARN line (the library itself stays
// silent about it), and the tool's calls go to its own temporary file instead, so
// that their causes are still found.
void WatchLibraryErrors(const wchar_t* command);

// The library's ERROR texts of this process since the last call, joined by "; ";
// empty when there are none.
std::wstring TakeLibraryErrors();

}  // namespace velmorctl
