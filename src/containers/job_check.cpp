#include "containers/job_check.h"

#include <windows.h>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/config/computer_name.h"
#include "common/mainapi/target_names.h"
#include "common/mainapi/zqptr.h"
#include "containers/terminal_server.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr wchar_t kTraceLibrary[] = L"zqTrace";
constexpr wchar_t kKelApiLibrary[] = L"zqKelApi";
constexpr wchar_t kTraceName[] = L"QVAAPI";
constexpr int kTraceMaxLevel = 8;
constexpr int kTraceDestinations = 2;
constexpr wchar_t kAgentHost[] = L"127.0.0.1";
constexpr wchar_t kRegistrationComponent[] = L"zqRegister";
constexpr int kFlagBits = 0xFF;
constexpr size_t kOptionsChars = 256;
constexpr int kComputerNameChars = 256;
constexpr wchar_t kLocalTarget[] = L".";

// Waits for the executor's event if it exists: a run in progress ends first.
void WaitForRunningExecutor(const char* eventName) {
  UniqueKernelObject event(OpenEventA(SYNCHRONIZE, FALSE, eventName));
  if (event) WaitForSingleObject(event.get(), INFINITE);
}

// Waits for the executor to signal the end of the run the request started.
void WaitForExecutorRun(const char* eventName) {
  UniqueKernelObject event(CreateEventA(nullptr, TRUE, FALSE, eventName));
  if (event) WaitForSingleObject(event.get(), INFINITE);
}

std::wstring RequestTarget(const AgentConfig& config, const wchar_t* target) {
  if (target && *target) return NormalizeTargetName(config, target);
  // Only the local computer's own name is asked for here; it is not normalised.
  wchar_t name[kComputerNameChars] = L".";
  (void)GetComputerNameText(config, GetComputerNameForm(), name, kComputerNameChars);
  return name;
}

// The trace component serves one request: installed as the framework's tracer
// for it and uninstalled when it ends, so that its library, like every
// component, is freed before the call returns (a host may free velmor.dll next).
class RequestTracer {
public:
  explicit RequestTracer(IZQTrace* tracer) { ZQUtilities_SetTracer(tracer); }
  ~RequestTracer() { ZQUtilities_SetTracer(nullptr); }
  RequestTracer(const RequestTracer&) = delete;
  RequestTracer& operator=(const RequestTracer&) = delete;
};

// The request itself, with both components created here and released (the
// agent-API component first, then the tracer uninstalled) when it returns. With
// an event name, an accepted request is followed by the wait for the run it
// started, before the components go: their release lines follow the run in the
// trace.
int RequestJobCheck(const wchar_t* target, const std::wstring& options, const char* eventName) {
  // Read when the request is made (after any wait for a running executor).
  const AgentConfigRef config = AgentConfig::Load();
  ZQptr<IZQTrace> trace(ZQTraceSwitch{config->TraceLevel()});
  if (!trace.CreateInstance(kTraceLibrary, IZQTrace::kName, nullptr)) return VELMOR_E_JOB_CHECK_FAILED;
  (void)trace->Configure(kTraceName, kTraceMaxLevel, kTraceDestinations, 0, 0);
  const RequestTracer installed(trace.get());

  ZQptr<IZQKelApi> agent(ZQTraceSwitch{config->TraceLevel()});
  if (!agent.CreateInstance(kKelApiLibrary, IZQKelApi::kName, nullptr)) return VELMOR_E_JOB_CHECK_FAILED;
  if (agent->Initialize(&trace, kAgentHost, 0, 0) != 0) return VELMOR_E_JOB_CHECK_FAILED;
  if (!agent->IsAgentReady()) return VELMOR_E_JOB_CHECK_FAILED;
  int state = 0;
  int detail = 0;
  if (agent->QueryComponentState(kRegistrationComponent, &state, &detail) != kRegistrationOperational) {
    return VELMOR_E_JOB_CHECK_FAILED;
  }
  const std::wstring requestTarget = RequestTarget(*config, target);
  if (agent->PostRequest(kRequestJobCheck, requestTarget.c_str(), 0, 0, 0, options.c_str()) != 0) {
    return VELMOR_E_JOB_CHECK_FAILED;
  }
  if (eventName) WaitForExecutorRun(eventName);
  return VELMOR_OK;
}

}  // namespace

std::wstring BuildJobCheckOptions(int flags) {
  const int bits = flags & kFlagBits;
  std::wstring options;
  options.reserve(kOptionsChars);
  if (!(bits & kJobCheckBackground)) options += L" /NOBG";
  if (bits & kJobCheckUpdate) options += L" UPDATE";
  if (bits & kJobCheckInstallOnly) options += L" INSTALLONLY";
  return options;
}

int ActivateJobCheck(const wchar_t* target, int flags, int wait) {
  const std::wstring options = BuildJobCheckOptions(flags);
  const char* eventName = wait ? JobExecutorEventName() : nullptr;
  if (wait) WaitForRunningExecutor(eventName);
  return RequestJobCheck(target, options, eventName);
}

int ActivateLocalJobCheck(unsigned char background) {
  return ActivateJobCheck(kLocalTarget, background == 1 ? kJobCheckBackground : 0, 1);
}

}  // namespace velmor
