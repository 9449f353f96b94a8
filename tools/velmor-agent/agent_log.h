// The loopback agent's log: one UTF-8 line per event, "yyyy-mm-dd hh:mm:ss.mmm text",
// appended to the log file (opened per line, shared, so readers may watch it) and
// echoed to standard output.
#pragma once

#include <string>

#include "agentlibs/os/srw_lock.h"

namespace velmor::agent {

class AgentLog {
public:
  explicit AgentLog(std::wstring path) : path_(std::move(path)) {}
  void Line(const std::wstring& text);
  const std::wstring& path() const { return path_; }

private:
  SrwLock lock_;
  std::wstring path_;  // empty: standard output only
};

// "[text]": makes blanks at either end of a logged value visible.
std::wstring Bracketed(const std::wstring& text);

}  // namespace velmor::agent
