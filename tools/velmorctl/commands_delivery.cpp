// velmorctl execute | wait
#include <windows.h>

#include <cwchar>

#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

int RunExecute(const Args& args) {
  if (args.positional().size() != 1) {
    PrintError(L"usage: velmorctl execute <file.cof> [--password P] [--result-dir D] [--timeout MS] [--prepare-only]\n");
    return kUsageError;
  }
  const std::optional<std::wstring> password = args.option(L"password");
  const std::optional<std::wstring> resultDir = args.option(L"result-dir");
  const std::optional<int> timeout = NumberOption(L"execute", args, L"timeout", 0);
  if (!timeout) return kUsageError;
  const int status = VELMOR_ExecuteContainer(args.positional()[0].c_str(), resultDir ? resultDir->c_str() : nullptr,
                                             password ? password->c_str() : nullptr, *timeout,
                                             args.flag(L"prepare-only") ? 1 : 0);
  if (status == VELMOR_OK) {
    // The job check's own result is not reported by the library: the agent's log has it.
    Print(args.flag(L"prepare-only") ? L"container handed to the job executor (no job check requested)\n"
                                     : L"container handed to the job executor; job check requested\n");
  }
  return Report(L"execute", status);
}

int RunWait(const Args& args) {
  if (args.positional().size() > 1) {
    PrintError(L"usage: velmorctl wait [container name] [--seconds N]\n");
    return kUsageError;
  }
  const std::optional<int> seconds = NumberOption(L"wait", args, L"seconds", -1);
  if (!seconds) return kUsageError;
  const wchar_t* name = args.positional().empty() ? nullptr : args.positional()[0].c_str();
  const int status = VELMOR_WaitContainers(*seconds, name);
  if (status == VELMOR_OK) Print(name ? L"container consumed by the job executor\n" : L"job executor idle\n");
  return Report(L"wait", status);
}

const CommandRegistration execute(
    {L"execute", L"hand a secured container to the job executor and request a job check",
     L"usage: velmorctl execute <file.cof> [--password P] [--result-dir D] [--timeout MS] [--prepare-only]\n"
     L"Checks the container (secured, password), copies it into the executor directory, stamps the\n"
     L"copy and asks the agent for a job check of this computer, waiting for the executor's run.\n"
     L"--timeout: 0 one job check, -1 one then 5 s, other values retry a failing one every 5 s.\n"
     L"--prepare-only leaves the stamped copy without a job check.\n"
     L"example: velmorctl execute C:\\orders\\office.cof --password S3cret --timeout 30000\n",
     L"password,result-dir,timeout", RunExecute});
const CommandRegistration wait(
    {L"wait", L"wait until the executor has consumed a container (or is idle)",
     L"usage: velmorctl wait [container name] [--seconds N]\n"
     L"Polls once a second until neither <name>.cof nor <name>.cwf is left in the executor\n"
     L"directory; without a name, until the job executor no longer runs. --seconds -1 (default)\n"
     L"waits without limit; the status is 6015 when the time is spent.\n"
     L"example: velmorctl wait office.cof --seconds 60\n",
     L"seconds", RunWait});

}  // namespace
}  // namespace velmorctl
