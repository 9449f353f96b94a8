// zqKelApi.dll: the agent-API component. Talks to the agent over its local pipe
// ([Framework] AgentPipe, default \\.\pipe\velmor-agent): Initialize connects,
// then every operation is one request and one answer (agentlibs/config/agent_pipe.h).
// Without a running agent Initialize fails and every other operation refuses.
#include <windows.h>

#include <new>
#include <string>

#include "agentlibs/config/agent_pipe.h"
#include "component_module.h"
#include "common/mainapi/zqptr.h"

namespace velmor::component {
namespace {

// Results reuse Win32 error numbers, so callers can tell "no agent", "no answer" and "bad
// argument" apart; kUnknownState (-1) marks a state that could not be learned.
constexpr int kNotConnected = ERROR_NOT_CONNECTED;
constexpr int kNoAnswer = ERROR_BROKEN_PIPE;
constexpr int kBadArgument = ERROR_INVALID_PARAMETER;
constexpr int kUnknownState = -1;
constexpr wchar_t kReadyAnswer[] = L"1";

// The first call measures the text including its terminator (length -1), so "ab" gives n = 3; the
// string is filled and cut back to 2. Null, empty or unconvertible text (n of 0 or 1) gives an
// empty string.
std::wstring FromUtf8(const char* text) {
  if (!text || !*text) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

class KelApiComponent final : public ComponentObject<IZQKelApi> {
public:
  int Initialize(ZQptr<IZQTrace>* trace, const wchar_t*, int, int) override {
    tracer_ = trace ? trace->get() : nullptr;
    const std::wstring pipe = AgentPipeName();
    // On a failed connect or a refused hello the client is left disconnected, so every later
    // operation refuses with kNotConnected or kUnknownState instead of waiting on a pipe.
    if (!client_.Connect(pipe)) {
      Error(L"zqKelApi: no agent on " + pipe + L" (error " + std::to_wstring(client_.lastError()) + L")");
      return kNotConnected;
    }
    const std::optional<AgentMessage> answer = client_.Transact({agent_verb::kHello});
    if (!answer || AnswerStatus(*answer) != 0) {
      Error(L"zqKelApi: the agent on " + pipe + L" does not answer");
      client_.Disconnect();
      return kNoAnswer;
    }
    return 0;
  }

  int ExecuteCommand(int argc, const char* const* argv) override {
    if (argc <= 0 || !argv) return kBadArgument;
    AgentMessage request{agent_verb::kCommand};
    // Each argument becomes one field after the verb; a null argv entry becomes an empty field, so
    // the field count always matches argc.
    for (int i = 0; i < argc; ++i) request.push_back(FromUtf8(argv[i]));
    return Status(request);
  }

  int QueryComponentState(const wchar_t* component, int* state, int* detail) override {
    // The outputs are set before any check, so every early return leaves -1 and 0 in them; detail
    // is never filled beyond 0.
    if (state) *state = kUnknownState;
    if (detail) *detail = 0;
    if (!component) return kUnknownState;
    const std::optional<AgentMessage> answer = Ask({agent_verb::kState, component});
    if (!answer || AnswerStatus(*answer) != 0 || answer->size() < 2) return kUnknownState;
    // Field 1 is parsed with _wtoi: text that is not a number gives 0.
    const int value = _wtoi((*answer)[1].c_str());
    if (state) *state = value;
    return value;
  }

  bool IsAgentReady() override {
    const std::optional<AgentMessage> answer = Ask({agent_verb::kReady});
    return answer && AnswerStatus(*answer) == 0 && answer->size() >= 2 && (*answer)[1] == kReadyAnswer;
  }

  int PostRequest(int code, const wchar_t* target, int, int, int, const wchar_t* options) override {
    if (!target) return kBadArgument;
    // A null options becomes an empty field, so the request always has four fields.
    return Status({agent_verb::kRequest, std::to_wstring(code), target, options ? options : L""});
  }

private:
  std::optional<AgentMessage> Ask(const AgentMessage& request) {
    // When not connected there is no trace line; only a connected pipe that fails to answer is
    // reported, naming the verb.
    if (!client_.connected()) return std::nullopt;
    std::optional<AgentMessage> answer = client_.Transact(request);
    if (!answer) Error(L"zqKelApi: the agent did not answer \"" + request[0] + L"\"");
    return answer;
  }
  int Status(const AgentMessage& request) {
    if (!client_.connected()) return kNotConnected;
    const std::optional<AgentMessage> answer = Ask(request);
    if (!answer) return kNoAnswer;
    const int status = AnswerStatus(*answer);
    // A negative agent status folds into kNoAnswer, so callers see 0, a positive agent status or
    // one of the codes above.
    return status < 0 ? kNoAnswer : status;
  }
  void Error(const std::wstring& text) {
    if (tracer_) tracer_->Write(kTraceError, text.c_str());
  }

  AgentPipeClient client_;
  IZQTrace* tracer_ = nullptr;  // the caller's trace object; lives as long as its holder
};

}  // namespace
}  // namespace velmor::component

VELMOR_COMPONENT_FACTORY(const char* interfaceName, int version, const wchar_t*) {
  using namespace velmor::component;
  // Any other name or version gives null, as does a failed allocation.
  if (!Offers<velmor::IZQKelApi>(interfaceName, version)) return nullptr;
  return new (std::nothrow) KelApiComponent();
}
