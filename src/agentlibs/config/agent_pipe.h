// The agent's local pipe: how zqKelApi, the agent's command-line tool and the
// loopback agent talk. A message-mode duplex pipe; every exchange is one request
// message and one answer message. A message is UTF-16LE text made of fields
// separated by U+001F (no terminator); the first field of a request is its verb,
// the first field of an answer is its status in decimal (0 = accepted).
//
//   request                          answer
//   hello                            0, agent name, process id
//   ready                            0, 1 (ready) or 0
//   state <component>                0, state (zqRegister: 12 when operational)
//   request <code> <target> <opts>   status (code 40: job check)
//   command <arg>...                 status (e.g. kel setserveraddress <address>)
//   stop                             0, then the agent ends
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentlibs/os/handles.h"

namespace velmor {

inline constexpr wchar_t kDefaultAgentPipe[] = L"\\\\.\\pipe\\velmor-agent";
inline constexpr wchar_t kFieldSeparator = L'\x1F';
inline constexpr size_t kMaxAgentMessageBytes = 64 * 1024;
inline constexpr DWORD kAgentConnectTimeoutMs = 5000;
inline constexpr DWORD kAgentAnswerTimeoutMs = 30000;

namespace agent_verb {
inline constexpr wchar_t kHello[] = L"hello";
inline constexpr wchar_t kReady[] = L"ready";
inline constexpr wchar_t kState[] = L"state";
inline constexpr wchar_t kRequest[] = L"request";
inline constexpr wchar_t kCommand[] = L"command";
inline constexpr wchar_t kStop[] = L"stop";
}  // namespace agent_verb

using AgentMessage = std::vector<std::wstring>;

// nullopt when a field holds the separator or the message would be too long.
std::optional<std::wstring> EncodeAgentMessage(const AgentMessage& fields);
AgentMessage DecodeAgentMessage(std::wstring_view text);
// The status of an answer; -1 when it has none.
int AnswerStatus(const AgentMessage& answer);

// The pipe name of [Framework] AgentPipe in the current agent configuration, or
// the default. Defined with the agent configuration readers (agent_pipe_name.cpp).
std::wstring AgentPipeName();

class AgentPipeClient {
public:
  // Opens the agent's pipe; waits up to timeoutMs while every instance is busy.
  // False (lastError() tells why) when no agent serves it.
  bool Connect(const std::wstring& pipeName, DWORD timeoutMs = kAgentConnectTimeoutMs);
  bool connected() const { return pipe_.valid(); }
  void Disconnect() { pipe_.reset(); }
  // One request and its answer; nullopt when the pipe fails or no answer comes
  // within timeoutMs (the connection is then closed).
  std::optional<AgentMessage> Transact(const AgentMessage& request, DWORD timeoutMs = kAgentAnswerTimeoutMs);
  DWORD lastError() const { return lastError_; }

private:
  UniqueFileHandle pipe_;
  UniqueKernelObject ioEvent_;
  DWORD lastError_ = 0;
};

// Reads one whole message from a message-mode pipe opened for overlapped I/O.
// Waits up to timeoutMs (INFINITE allowed) and also returns early, with nullopt,
// when cancel (may be null) is signalled.
std::optional<std::wstring> ReadPipeMessage(HANDLE pipe, HANDLE ioEvent, HANDLE cancel, DWORD timeoutMs);
bool WritePipeMessage(HANDLE pipe, HANDLE ioEvent, HANDLE cancel, const std::wstring& text, DWORD timeoutMs);

}  // namespace velmor
