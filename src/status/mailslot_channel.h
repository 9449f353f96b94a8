// The progress mailslot: the sending side that jobs use, and the receiving side
// that the agent (and velmorctl monitor) uses.
#pragma once

#include <string>

#include "agentlibs/os/handles.h"

namespace velmor {

inline constexpr wchar_t kProgressMailslot[] = L"\\\\.\\mailslot\\qvagentprogress";

class MailslotChannel {
public:
  MailslotChannel() = default;
  explicit MailslotChannel(std::wstring name) : name_(std::move(name)) {}
  virtual ~MailslotChannel() = default;

  void setName(std::wstring name) { name_ = std::move(name); }

  // Receiving side: creates the mailslot (any message size, reads wait forever).
  bool create();
  // Sending side: one message of the text and its terminating zero unit. False
  // when no receiver has created the mailslot or the write fails.
  bool send(const std::wstring& text) const;
  // Receiving side: the next waiting message, up to its first zero unit; false
  // (out unchanged) when none waits.
  bool receive(std::wstring& out);

private:
  UniqueKernelObject handle_;  // CreateMailslot returns INVALID_HANDLE_VALUE on failure; stored as null
  std::wstring name_;
};

}  // namespace velmor
