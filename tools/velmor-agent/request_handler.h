// What the loopback agent answers on its pipe (the requests: agentlibs/config/agent_pipe.h).
// Every request is logged; job checks and agent commands with their arguments in
// brackets, so that blanks at the ends stay visible:
//   jobcheck target=[.] options=[ /NOBG] accepted
//   command [kel] [setserveraddress] [10.0.0.5] accepted
#pragma once

#include <string>

#include "agent_log.h"
#include "agentlibs/config/agent_pipe.h"
#include "job_executor.h"

namespace velmor::agent {

// How the agent presents itself; the defaults are a healthy agent. Tests turn
// them to see how callers cope with an agent that is not ready or refuses.
struct AgentBehaviour {
  bool ready = true;
  int registrationState = 12;  // of the component "zqRegister"
  bool refuseRequests = false;
};

class RequestHandler {
public:
  RequestHandler(AgentLog& log, JobExecutor& executor, AgentBehaviour behaviour)
      : log_(log), executor_(executor), behaviour_(behaviour) {}

  // The answer to one request; stop is set by a "stop" request.
  AgentMessage Handle(const AgentMessage& request, bool& stop);

private:
  AgentMessage JobCheckRequest(const AgentMessage& request);
  AgentMessage Command(const AgentMessage& request);

  AgentLog& log_;
  JobExecutor& executor_;
  const AgentBehaviour behaviour_;
};

}  // namespace velmor::agent
