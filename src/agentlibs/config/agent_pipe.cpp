/*
 * Frames agent messages as separator-joined UTF-16 text and moves them over a message-mode named
 * pipe with overlapped I/O. WritePipeMessage sends a message in one write, and ReadPipeMessage
 * gathers one from 4096-byte reads while the pipe reports more data. Both wait through Finish on
 * the caller's I/O event, an optional cancel event and a time-out. AgentPipeClient reuses one
 * manual-reset event for all its I/O, and Transact pairs one write with one read, closing the pipe
 * on any failure.
 */
#include "agentlibs/config/agent_pipe.h"

#include <cwchar>

namespace velmor {
namespace {

constexpr DWORD kReadChunkBytes = 4096;

// Waits for an overlapped operation; cancels it on time-out or cancel.
bool Finish(HANDLE handle, BOOL started, OVERLAPPED& overlapped, HANDLE cancel, DWORD timeoutMs, DWORD& bytes,
            DWORD& error) {
  error = ERROR_SUCCESS;
  if (!started) {
    error = GetLastError();
    // A read that ended at once with only part of a message: the bytes so far count as success and
    // error stays ERROR_MORE_DATA, so the caller reads on.
    if (error == ERROR_MORE_DATA) return GetOverlappedResult(handle, &overlapped, &bytes, FALSE) || GetLastError() == ERROR_MORE_DATA;
    if (error != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {overlapped.hEvent, cancel};
    // With no cancel event only the I/O event is waited on; a signalled cancel event ends as
    // ERROR_OPERATION_ABORTED.
    const DWORD count = cancel ? 2 : 1;
    const DWORD which = WaitForMultipleObjects(count, waits, FALSE, timeoutMs);
    if (which != WAIT_OBJECT_0) {
      CancelIo(handle);
      // Waits for the cancelled operation to complete, so that nothing more is written into the
      // caller's OVERLAPPED and buffer, both on the stack, after return.
      GetOverlappedResult(handle, &overlapped, &bytes, TRUE);  // let the cancellation land
      error = which == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
      return false;
    }
  }
  if (GetOverlappedResult(handle, &overlapped, &bytes, FALSE)) {
    error = ERROR_SUCCESS;
    return true;
  }
  error = GetLastError();
  return error == ERROR_MORE_DATA;  // a message larger than this read: go on reading
}

}  // namespace

std::optional<std::wstring> EncodeAgentMessage(const AgentMessage& fields) {
  std::wstring text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].find(kFieldSeparator) != std::wstring::npos) return std::nullopt;
    if (i) text += kFieldSeparator;
    text += fields[i];
  }
  // The limit counts bytes on the wire: 64 KiB allows 32768 characters, separators included.
  if (text.size() * sizeof(wchar_t) > kMaxAgentMessageBytes) return std::nullopt;
  return text;
}

AgentMessage DecodeAgentMessage(std::wstring_view text) {
  AgentMessage fields;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(kFieldSeparator, start);
    // Empty text still yields one empty field, so an empty field list encodes to text that decodes
    // as one empty field.
    fields.emplace_back(text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return fields;
}

int AnswerStatus(const AgentMessage& answer) {
  if (answer.empty() || answer[0].empty()) return -1;
  wchar_t* end = nullptr;
  const long status = wcstol(answer[0].c_str(), &end, 10);
  // The whole field must parse after optional whitespace and sign: "0" gives 0, "12x" gives -1.
  return (end && *end == L'\0') ? static_cast<int>(status) : -1;
}

std::optional<std::wstring> ReadPipeMessage(HANDLE pipe, HANDLE ioEvent, HANDLE cancel, DWORD timeoutMs) {
  std::string bytes;
  for (;;) {
    char chunk[kReadChunkBytes];
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioEvent;
    ResetEvent(ioEvent);
    DWORD got = 0;
    DWORD error = 0;
    const BOOL started = ReadFile(pipe, chunk, sizeof chunk, &got, &overlapped);
    if (!Finish(pipe, started, overlapped, cancel, timeoutMs, got, error)) return std::nullopt;
    bytes.append(chunk, got);
    // Checked after each chunk, so an oversized message is refused before it is read to its end.
    if (bytes.size() > kMaxAgentMessageBytes) return std::nullopt;
    if (error != ERROR_MORE_DATA) break;
  }
  // An odd byte count cannot be UTF-16 text.
  if (bytes.size() % sizeof(wchar_t) != 0) return std::nullopt;
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) memcpy(text.data(), bytes.data(), bytes.size());
  return text;
}

bool WritePipeMessage(HANDLE pipe, HANDLE ioEvent, HANDLE cancel, const std::wstring& text, DWORD timeoutMs) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = ioEvent;
  ResetEvent(ioEvent);
  const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  DWORD written = 0;
  DWORD error = 0;
  // A message is written whole in one call: the reader sees it as one message.
  const BOOL started = WriteFile(pipe, text.data(), size, &written, &overlapped);
  return Finish(pipe, started, overlapped, cancel, timeoutMs, written, error) && written == size;
}

bool AgentPipeClient::Connect(const std::wstring& pipeName, DWORD timeoutMs) {
  pipe_.reset();
  if (!ioEvent_) ioEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ioEvent_) {
    lastError_ = GetLastError();
    return false;
  }
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    HANDLE h = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      pipe_.reset(h);
      DWORD mode = PIPE_READMODE_MESSAGE;
      // Message read mode makes each read stop at a message boundary and report ERROR_MORE_DATA,
      // which ReadPipeMessage relies on.
      if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        lastError_ = GetLastError();
        pipe_.reset();
        return false;
      }
      lastError_ = 0;
      return true;
    }
    lastError_ = GetLastError();
    const ULONGLONG now = GetTickCount64();
    // Every instance busy: wait for one to come free, within the time allowed.
    if (lastError_ != ERROR_PIPE_BUSY || now >= deadline) return false;
    // Example: timeoutMs 5000 and a busy answer 4000 ms in leave WaitNamedPipeW 1000 ms before the
    // next try.
    WaitNamedPipeW(pipeName.c_str(), static_cast<DWORD>(deadline - now));
  }
}

std::optional<AgentMessage> AgentPipeClient::Transact(const AgentMessage& request, DWORD timeoutMs) {
  if (!pipe_) {
    lastError_ = ERROR_NOT_CONNECTED;
    return std::nullopt;
  }
  const std::optional<std::wstring> text = EncodeAgentMessage(request);
  if (!text) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  if (!WritePipeMessage(pipe_.get(), ioEvent_.get(), nullptr, *text, timeoutMs)) {
    lastError_ = GetLastError();
    // A failed write or read leaves the exchange half done, so the pipe is dropped; later calls
    // get ERROR_NOT_CONNECTED until Connect succeeds again.
    pipe_.reset();
    return std::nullopt;
  }
  std::optional<std::wstring> answer = ReadPipeMessage(pipe_.get(), ioEvent_.get(), nullptr, timeoutMs);
  if (!answer) {
    lastError_ = GetLastError();
    pipe_.reset();
    return std::nullopt;
  }
  return DecodeAgentMessage(*answer);
}

}  // namespace velmor
