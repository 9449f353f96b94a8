// velmorctl loads velmor.dll at run time, by full path from its own directory:
// a missing or foreign library gives one line that names it instead of the
// loader's silent exit, and `doctor` and `--version` work without it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace velmorctl {

// The tool's exit code when velmor.dll cannot be loaded or lacks an export.
constexpr int kLibraryUnavailable = 3;

struct LibraryState {
  HMODULE module = nullptr;  // null when it could not be loaded
  std::wstring path;         // the path tried
  DWORD error = 0;           // the Windows error of the failed load
};
// Loads velmor.dll on first use (later calls return the same state).
const LibraryState& VelmorLibrary();

// The directory of velmorctl.exe, without a trailing separator.
std::wstring ProgramDirectoryPath();
// The file version of a module's version resource ("0.2.0"); nullopt without one.
std::optional<std::wstring> FileVersionOf(const std::wstring& path);
// Its product version, the build with its commit ("0.2.0+g1a2b3c4").
std::optional<std::wstring> ProductVersionOf(const std::wstring& path);

}  // namespace velmorctl
