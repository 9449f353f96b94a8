// Finding a program that the library starts, so that it is started by its full
// path and never found by the system's own search. That search looks beside the
// calling program, in the current directory and in every PATH entry, relative
// ones too: a caller's current directory may be a download folder, and a program
// planted there would run with the caller's rights.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// The directory of the calling program (the process's executable).
std::wstring CallingProgramDirectory();

// The entries of PATH in order, surrounding quotes removed, that are full paths.
// Relative entries ("bin", ".", "") follow the current directory: left out.
std::vector<std::wstring> AbsoluteSearchPathDirectories();

// directory\fileName in the first of directories that holds a file (not a
// directory) of that name; directories that are not full paths are skipped.
std::optional<std::wstring> FindFileIn(const std::vector<std::wstring>& directories, std::wstring_view fileName);

// The program that commandLine starts, as a full path, read the way Windows
// reads a command line given without a program name: a quoted first word names
// the program; otherwise the shortest run of words that names an existing file
// does (so "C:\Program Files\App\uninst.exe /S" still works unquoted). ".exe"
// is added to a name without an extension. A name with a full path is taken as
// it is; a bare name is looked for in the system directory, then the Windows
// directory, then the absolute PATH entries; a name with a relative directory
// (".\x", "sub\x", "\x", "C:x") would follow the current directory and is never
// found. nullopt when no program is found.
std::optional<std::wstring> FindCommandProgram(std::wstring_view commandLine);

}  // namespace velmor
