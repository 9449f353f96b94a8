/*
 * Accepts clients on a local message-mode named pipe with overlapped connects. Each connected
 * instance goes to a session thread, which passes every request to the handler and writes back its
 * answer, while a fresh instance waits for the next client. The shared stop event ends the accept
 * wait and every session's read, and a session sets it itself when a request asks to stop.
 */
#include "pipe_server.h"

namespace velmor::agent {
namespace {

constexpr DWORD kPipeBufferBytes = static_cast<DWORD>(kMaxAgentMessageBytes);
constexpr DWORD kAnswerWriteTimeoutMs = 30000;

}  // namespace

// Joins any session thread still held, so none is destroyed while still joinable.
PipeServer::~PipeServer() {
  for (Session& session : sessions_) {
    if (session.thread.joinable()) session.thread.join();
  }
}

HANDLE PipeServer::CreateInstance(bool first) {
  // Local clients only; the first instance claims the name, so a second agent on
  // the same pipe fails at start instead of sharing it.
  return CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
}

bool PipeServer::Open() {
  listening_.reset(CreateInstance(true));
  return listening_.valid();
}

void PipeServer::Serve() {
  UniqueKernelObject connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  while (listening_ && connected) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = connected.get();
    ResetEvent(connected.get());
    bool ready = ConnectNamedPipe(listening_.get(), &overlapped) != FALSE;
    if (!ready) {
      const DWORD error = GetLastError();
      // A client that connected between creating the instance and this call is reported this way,
      // and the event is not signalled.
      if (error == ERROR_PIPE_CONNECTED) {
        ready = true;
      } else if (error == ERROR_IO_PENDING) {
        HANDLE waits[2] = {connected.get(), stop_};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          // On stop, the pending connect is cancelled and waited for, because the OVERLAPPED on
          // the stack must outlive the operation.
          CancelIo(listening_.get());
          DWORD ignored = 0;
          GetOverlappedResult(listening_.get(), &overlapped, &ignored, TRUE);
          break;
        }
        DWORD ignored = 0;
        ready = GetOverlappedResult(listening_.get(), &overlapped, &ignored, FALSE) != FALSE;
      }
    }
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) break;
    // Hand the connected instance to a session and listen on a fresh one.
    UniqueFileHandle client(listening_.release());
    // If the new instance cannot be created, listening_ becomes invalid and the loop ends once
    // this client has been handed over.
    listening_.reset(CreateInstance(false));
    if (ready) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      sessions_.push_back(Session{std::thread([this, done, pipe = std::move(client)]() mutable {
                                    RunSession(std::move(pipe));
                                    *done = true;
                                  }),
                                  done});
    }
    // Forget sessions that have ended.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // Finished sessions are reaped only when a connect completes, so an ended thread may linger
      // until the next client.
      if (*it->done) {
        it->thread.join();
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // These joins return because each session's read also waits on the stop event.
  for (Session& session : sessions_) {
    if (session.thread.joinable()) session.thread.join();
  }
  sessions_.clear();
}

void PipeServer::RunSession(UniqueFileHandle pipe) {
  UniqueKernelObject io(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!io) return;
  for (;;) {
    const std::optional<std::wstring> text = ReadPipeMessage(pipe.get(), io.get(), stop_, INFINITE);
    if (!text) break;  // the client went away, or the agent stops
    bool stop = false;
    const AgentMessage answer = handler_(DecodeAgentMessage(*text), stop);
    const std::optional<std::wstring> encoded = EncodeAgentMessage(answer);
    // Unlike the read, the write gets no stop event, only a 30-second limit. A failed encoding or
    // write ends the session.
    const bool written = encoded && WritePipeMessage(pipe.get(), io.get(), nullptr, *encoded, kAnswerWriteTimeoutMs);
    if (stop) {
      FlushFileBuffers(pipe.get());  // the client reads its answer before the agent goes
      // Setting the shared event ends Serve's wait and every other session's read.
      SetEvent(stop_);
    }
    if (!written || stop) break;
  }
  DisconnectNamedPipe(pipe.get());
}

}  // namespace velmor::agent
