// The optional log of a program removal: one line per step, each stamped with
// the local time, flushed at once so that it survives an uninstaller that
// brings the machine down.
#pragma once

#include <string_view>

#include "agentlibs/os/handles.h"

namespace velmor {

class UninstallLog {
public:
  // Closes the log opened before, then creates or empties path. A file that
  // cannot be opened leaves the removal without a log; that is not an error.
  void open(const wchar_t* path);
  // "hh:mm:ss: message"; nothing without a log.
  void write(std::wstring_view message) const;

private:
  UniqueStdioFile stream_;
};

}  // namespace velmor
