#include <windows.h>

#include <cstdio>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_files.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/files.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/os/process_start.h"
#include "common/mainapi/zqptr.h"
#include "settings/agent_tool.h"
#include "settings/settings.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr wchar_t kTransportSolutionPath[] = L"kmon/agent/solutions/xfs";
constexpr wchar_t kTransportVersionKey[] = L"version";
constexpr unsigned long kValueChars = 260;
constexpr int kConfigurationReserved = -1;
constexpr wchar_t kLocalTarget[] = L".";
constexpr wchar_t kAgentToolFile[] = L"qv_acmd.exe";
constexpr wchar_t kJobCheckCommand[] = L"qv_acmd jobcheck target=. /bg";

bool IsKnownMethod(int method) {
  return method == VELMOR_METHOD_1 || method == VELMOR_METHOD_2 || method == VELMOR_METHOD_4;
}

// "<method>\n" in text mode: the file holds the digits, CR and LF.
bool WriteMethodFile(const std::wstring& path, int method) {
  UniqueStdioFile stream = OpenStream(path.c_str(), L"w");
  if (!stream) return FileFailure(false, L"method file", path, L"opened for writing");
  if (fprintf(stream.get(), "%d\n", method) > 0 && fflush(stream.get()) == 0) return true;
  return FileFailure(false, L"method file", path, L"written");
}

// The agent's command-line tool, hidden and not waited for: the job check it asks
// for runs in the background. Started by the full path FindAgentTool gives (never
// from the current directory); the command line stays the agent's own.
bool StartBackgroundJobCheck() {
  const std::optional<std::wstring> program = FindAgentTool(kAgentToolFile);
  if (!program) return false;
  ProcessStartOptions options(kJobCheckCommand, HandleInheritance::Inherited);
  options.program = *program;
  options.creationFlags = CREATE_NO_WINDOW;
  options.inheritableProcessHandle = true;
  options.showWindow = SW_HIDE;
  return StartProcess(options).has_value();  // both handles closed at once on return
}

// The methods offered under one reading of the agent configuration.
int ValidDownloadMethods(const AgentConfigRef& agentConfig, int& methods) {
  methods = kAlwaysOfferedMethods;
  ZQptr<IZQConfig> config(ZQTraceSwitch{agentConfig->TraceLevel()});
  IZQConfig* handedOut = nullptr;
  if (!ZQUtilities_GetConfigEx(&handedOut, kConfigurationReserved, agentConfig)) return VELMOR_E_CANNOT_OPEN;
  (void)config.Attach(handedOut);  // the holder releases it
  wchar_t value[kValueChars] = {};
  unsigned long size = kValueChars;
  if (config->GetValue(kTransportSolutionPath, kTransportVersionKey, value, &size, 0) == 0) methods += kTransportMethod;
  return VELMOR_OK;
}

}  // namespace

int GetValidDownloadMethods(int& methods) { return ValidDownloadMethods(AgentConfig::Load(), methods); }

int SetDownloadMethod(int method) {
  if (!IsKnownMethod(method)) return VELMOR_E_METHOD_NOT_ALLOWED;
  const AgentConfigRef agentConfig = AgentConfig::Load();
  int methods = 0;
  if (const int status = ValidDownloadMethods(agentConfig, methods); status != VELMOR_OK) return status;
  if (!(methods & method)) return VELMOR_E_METHOD_NOT_ALLOWED;

  TargetRecord local{kLocalTarget, L""};
  if (agentConfig->LookupTarget(local) != 0) return VELMOR_E_CANNOT_DO;
  // Without a target root the path would name the root of the current drive.
  const std::wstring root = agentConfig->TargetRoot();
  if (root.empty()) return VELMOR_E_CANNOT_OPEN;
  const std::optional<std::wstring> product = ProductDirectoryPath(TargetDirectoryPath(root, local.directory));
  const std::optional<std::wstring> executor = product ? ExecutorDirectoryPath(*product) : std::nullopt;
  const std::optional<std::wstring> file = executor ? MethodFilePath(*executor) : std::nullopt;
  if (!product || !executor || !file) return VELMOR_E_CANNOT_OPEN;
  (void)zq_wmkdir(product->c_str(), kModeMethodDirectory);  // an existing directory is fine
  (void)zq_wmkdir(executor->c_str(), kModeMethodDirectory);

  if (!WriteMethodFile(*file, method)) return VELMOR_E_CANNOT_OPEN;
  if (!StartBackgroundJobCheck()) return VELMOR_E_CANNOT_OPEN;
  return VELMOR_OK;
}

}  // namespace velmor
