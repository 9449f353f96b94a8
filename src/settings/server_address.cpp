#include <string>

#include "agentlibs/sectioned_text.h"
#include "agentlibs/strcnv.h"
#include "agentlibs/wide.h"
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

}  // namespace

int SetServerAddress(const wchar_t* address) {
  // The agent keeps the address as one line of its configuration: a line break
  // would add keys and sections there, so it never leaves this library.
  if (address && HasLineBreak(AsU16(address))) return VELMOR_E_CANNOT_SET_SERVER;
  // Declared in the order of creation, so the agent-API component, which was
  // handed the trace holder, goes first.
  ZQptr<IZQTrace> trace;
  if (!trace.CreateInstance(kTraceLibrary, IZQTrace::kName, nullptr)) return VELMOR_E_CANNOT_SET_SERVER;
  ZQptr<IZQKelApi> agent;
  if (!agent.CreateInstance(kKelApiLibrary, IZQKelApi::kName, kCallerName)) return VELMOR_E_CANNOT_SET_SERVER;
  if (agent->Initialize(&trace, L"", 0, 0) != 0) return VELMOR_E_CANNOT_SET_SERVER;

  const std::string narrowAddress = FrameworkNarrow(address);
  const char* const command[] = {kCommandScope, kSetServerAddress, narrowAddress.c_str()};
  constexpr int kCommandArguments = 3;
  if (agent->ExecuteCommand(kCommandArguments, command) != 0) return VELMOR_E_CANNOT_SET_SERVER;
  return VELMOR_OK;
}

}  // namespace velmor
