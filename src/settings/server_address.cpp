#include <string>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/os/text_conversion.h"
#include "agentlibs/text/wide.h"
#include "common/mainapi/zqptr.h"
#include "settings/settings.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr wchar_t kTraceLibrary[] = L"zqTrace";
constexpr wchar_t kKelApiLibrary[] = L"zqKelApi";
constexpr wchar_t kCallerName[] = L"QVJEXEC";
constexpr char kCommandScope[] = "kel";
constexpr char kSetServerAddress[] = "setserveraddress";

// The framework's narrow strings are UTF-8: every address survives the trip.
std::string FrameworkNarrow(const wchar_t* text) {
  if (!text) return {};
  NarrowString narrow = ToNarrowString(text, kModeUtf8);
  return narrow ? std::string(narrow.get()) : std::string();
}

int SendServerAddress(ZQptr<IZQTrace>& trace, ZQptr<IZQKelApi>& agent, const wchar_t* address) {
  if (!trace.CreateInstance(kTraceLibrary, IZQTrace::kName, nullptr)) return VELMOR_E_CANNOT_SET_SERVER;
  if (!agent.CreateInstance(kKelApiLibrary, IZQKelApi::kName, kCallerName)) return VELMOR_E_CANNOT_SET_SERVER;
  if (agent->Initialize(&trace, L"", 0, 0) != 0) return VELMOR_E_CANNOT_SET_SERVER;

  const std::string narrowAddress = FrameworkNarrow(address);
  const char* const command[] = {kCommandScope, kSetServerAddress, narrowAddress.c_str()};
  constexpr int kCommandArguments = 3;
  if (agent->ExecuteCommand(kCommandArguments, command) != 0) return VELMOR_E_CANNOT_SET_SERVER;
  return VELMOR_OK;
}

}  // namespace

int SetServerAddress(const wchar_t* address) {
  // The agent keeps the address as one line of its configuration: a line break
  // would add keys and sections there, so it never leaves this library.
  if (address && HasLineBreak(AsU16(address))) return VELMOR_E_CANNOT_SET_SERVER;
  const int traceLevel = AgentConfig::Load()->TraceLevel();
  ZQptr<IZQTrace> trace(ZQTraceSwitch{traceLevel});
  ZQptr<IZQKelApi> agent(ZQTraceSwitch{traceLevel});
  const int status = SendServerAddress(trace, agent, address);
  // Released in this order on every way out: the trace component first, then
  // the agent-API component (which does not trace while it is released).
  (void)trace.Release();
  (void)agent.Release();
  return status;
}

}  // namespace velmor
