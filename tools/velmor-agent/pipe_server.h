// The server side of the agent's pipe: one instance per client, each served on a
// thread of its own until the client disconnects or the agent stops.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agentlibs/config/agent_pipe.h"
#include "agentlibs/os/handles.h"

namespace velmor::agent {

class PipeServer {
public:
  // handler: the answer to one request; it sets its bool to ask the agent to stop.
  using Handler = std::function<AgentMessage(const AgentMessage&, bool&)>;

  PipeServer(std::wstring name, Handler handler, HANDLE stopEvent)
      : name_(std::move(name)), handler_(std::move(handler)), stop_(stopEvent) {}
  ~PipeServer();

  // Creates the first instance; false when another process serves the name.
  bool Open();
  // Accepts clients until the stop event is signalled, then waits for every session.
  void Serve();

private:
  struct Session {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  HANDLE CreateInstance(bool first);
  void RunSession(UniqueFileHandle pipe);

  std::wstring name_;
  Handler handler_;
  HANDLE stop_;
  UniqueFileHandle listening_;
  std::vector<Session> sessions_;
};

}  // namespace velmor::agent
