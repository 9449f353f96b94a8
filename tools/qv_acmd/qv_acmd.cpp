// qv_acmd - the agent's command-line tool.
//
//   qv_acmd jobcheck [target=<name>] [/bg] [/update] [/installonly]
//       posts a job check (request 40) for the target (default ".") with the
//       options text " /NOBG" (without /bg), " UPDATE", " INSTALLONLY";
//   qv_acmd <scope> <command> [argument]...
//       runs an agent command, e.g. qv_acmd kel setserveraddress 10.0.0.5.
//
// The agent is reached over [Framework] AgentPipe (default \\.\pipe\velmor-agent).
// Exit code: 0 when the agent accepted, 1 when it refused or cannot be reached,
// 2 for a usage error.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "agentlibs/config/agent_pipe.h"

using namespace velmor;

namespace {

constexpr int kExitAccepted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr wchar_t kJobCheckCode[] = L"40";
constexpr wchar_t kTargetPrefix[] = L"target=";

int Usage() {
  fputs("usage: qv_acmd jobcheck [target=<name>] [/bg] [/update] [/installonly]\n"
        "       qv_acmd <scope> <command> [argument]...\n",
        stderr);
  return kExitUsage;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  const size_t n = wcslen(prefix);
  return text.size() >= n && _wcsnicmp(text.c_str(), prefix, n) == 0;
}

int Send(const AgentMessage& request, const char* what) {
  const std::wstring pipe = AgentPipeName();
  AgentPipeClient client;
  if (!client.Connect(pipe)) {
    fwprintf(stderr, L"qv_acmd: no agent on %ls (error %lu)\n", pipe.c_str(), client.lastError());
    return kExitFailed;
  }
  const std::optional<AgentMessage> answer = client.Transact(request);
  if (!answer) {
    fwprintf(stderr, L"qv_acmd: the agent did not answer (error %lu)\n", client.lastError());
    return kExitFailed;
  }
  const int status = AnswerStatus(*answer);
  if (status != 0) {
    fprintf(stderr, "qv_acmd: the agent refused the %s (%d)\n", what, status);
    return kExitFailed;
  }
  printf("qv_acmd: %s accepted\n", what);
  return kExitAccepted;
}

int JobCheck(int argc, wchar_t** argv) {
  std::wstring target = L".";
  bool background = false;
  bool update = false;
  bool installOnly = false;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (StartsWithNoCase(arg, kTargetPrefix)) {
      target = arg.substr(wcslen(kTargetPrefix));
    } else if (_wcsicmp(arg.c_str(), L"/bg") == 0) {
      background = true;
    } else if (_wcsicmp(arg.c_str(), L"/update") == 0) {
      update = true;
    } else if (_wcsicmp(arg.c_str(), L"/installonly") == 0) {
      installOnly = true;
    } else {
      return Usage();
    }
  }
  if (target.empty()) return Usage();
  std::wstring options;
  if (!background) options += L" /NOBG";
  if (update) options += L" UPDATE";
  if (installOnly) options += L" INSTALLONLY";
  return Send({agent_verb::kRequest, kJobCheckCode, target, options}, "job check");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return Usage();
  if (_wcsicmp(argv[1], L"jobcheck") == 0) return JobCheck(argc, argv);
  if (argc < 3) return Usage();
  AgentMessage request{agent_verb::kCommand};
  for (int i = 1; i < argc; ++i) request.push_back(argv[i]);
  return Send(request, "command");
}
