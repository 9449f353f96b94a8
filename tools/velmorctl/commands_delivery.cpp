// velmorctl execute | wait
#include <windows.h>

#include <chrono>
#include <cwchar>
#include <future>
#include <optional>
#include <string>

#include "agentlibs/config/agent_pipe.h"
#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

// How often `wait` says it is still waiting, so a job log shows it is alive.
constexpr int kDefaultWaitReportSeconds = 10;

// RunExecute maps the command line onto a single VELMOR_ExecuteContainer call and then reports on
// the result.
int RunExecute(const Args& args) {
  if (args.positional().size() != 1) {
    PrintError(L"usage: velmorctl execute <file.cof> [--password P] [--result-dir D] [--timeout MS] [--prepare-only]\n");
    return kUsageError;
  }
  const std::wstring& container = args.positional()[0];
  const std::optional<std::wstring> password = args.option(L"password");
  const std::optional<std::wstring> resultDir = args.option(L"result-dir");
  // The timeout defaults to 0, which the help describes as one job check without retries.
  const std::optional<int> timeout = NumberOption(L"execute", args, L"timeout", 0);
  if (!timeout) return kUsageError;
  const bool prepareOnly = args.flag(L"prepare-only");
  // Options that are absent are passed as nullptr, and the prepare-only flag is passed as 1 or 0.
  const int status = VELMOR_ExecuteContainer(container.c_str(), resultDir ? resultDir->c_str() : nullptr,
                                             password ? password->c_str() : nullptr, *timeout, prepareOnly ? 1 : 0);
  // jobCheckRequested is true only when the library succeeded and a job check was not suppressed
  // by --prepare-only.
  ResultFields().text(L"container", container).boolean(L"jobCheckRequested", status == VELMOR_OK && !prepareOnly);
  if (status == VELMOR_OK && !prepareOnly) {
    // The library returns 0 whatever the job check reported; whether the agent
    // is there to carry it out is known only by asking its pipe.
    const std::wstring pipe = velmor::AgentPipeName();
    // A silent agent produces only a warning and agentAnswered=false. The exit code still comes
    // from the library status.
    const bool answered = AgentAnswers(pipe);
    ResultFields().boolean(L"agentAnswered", answered);
    if (!answered) Warn(L"execute", L"no agent answered on " + pipe + L": the job check was not carried out");
  }
  // The success line is printed only for VELMOR_OK; its wording tells whether a job check was
  // requested.
  if (status == VELMOR_OK) {
    Say(prepareOnly ? L"container handed to the job executor (no job check requested)\n"
                    : L"container handed to the job executor; job check requested\n");
  }
  return Report(L"execute", status);
}

// RunWait runs the blocking VELMOR_WaitContainers export on another thread and reports progress on
// this one.
int RunWait(const Args& args) {
  if (args.positional().size() > 1) {
    PrintError(L"usage: velmorctl wait [container name] [--seconds N] [--every S]\n");
    return kUsageError;
  }
  // The default of -1 seconds means the wait has no limit.
  const std::optional<int> seconds = NumberOption(L"wait", args, L"seconds", -1);
  const std::optional<int> every = NumberOption(L"wait", args, L"every", kDefaultWaitReportSeconds);
  if (!seconds || !every) return kUsageError;
  // An interval of at least one second keeps wait_for from returning at once and printing a line
  // on every pass of the loop.
  if (*every < 1) {
    PrintError(L"velmorctl wait: --every takes seconds, 1 or more\n");
    return kUsageError;
  }
  // With no positional argument, name stays empty and the export receives nullptr, which waits for
  // the executor as a whole.
  const std::optional<std::wstring> name =
      args.positional().empty() ? std::nullopt : std::optional<std::wstring>(args.positional()[0]);
  // The start time is taken before the worker starts, so waitedSeconds covers the entire wait.
  const ULONGLONG started = GetTickCount64();
  // The export blocks for the whole wait; it runs aside so that this thread can
  // say at a steady interval that the wait goes on.
  std::future<int> waiting = std::async(std::launch::async, [&] {
    // The lambda captures seconds and name by reference. This holds because get() joins the worker
    // before RunWait returns.
    return VELMOR_WaitContainers(*seconds, name ? name->c_str() : nullptr);
  });
  // reported adds up the intervals, not measured time: with --every 10 the lines read 10 s, 20 s,
  // 30 s, and so on.
  int reported = 0;
  while (waiting.wait_for(std::chrono::seconds(*every)) != std::future_status::ready) {
    reported += *every;
    if (!QuietOutput()) PrintError(L"velmorctl wait: still waiting (" + std::to_wstring(reported) + L" s)\n");
  }
  // get() returns the status from the export.
  const int status = waiting.get();
  if (name) {
    ResultFields().text(L"container", *name);
  } else {
    ResultFields().null(L"container");
  }
  // The elapsed time is measured from GetTickCount64 and truncated to whole seconds, so 2.9 s is
  // shown as 2.
  ResultFields().number(L"waitedSeconds", static_cast<long long>((GetTickCount64() - started) / 1000));
  // The success text depends on whether a container name was given.
  if (status == VELMOR_OK) Say(name ? L"container consumed by the job executor\n" : L"job executor idle\n");
  return Report(L"wait", status);
}

const CommandRegistration execute(
    {L"execute", L"hand a secured container to the job executor and request a job check",
     L"usage: velmorctl execute <file.cof> [--password P] [--result-dir D] [--timeout MS] [--prepare-only]\n"
     L"Checks the container (secured, password), copies it into the executor directory, stamps the\n"
     L"copy and asks the agent for a job check of this computer, waiting for the executor's run.\n"
     L"--timeout: 0 one job check, -1 one then 5 s, other values retry a failing one every 5 s.\n"
     L"--prepare-only leaves the stamped copy without a job check. The exit code is 0 once the\n"
     L"copy is made, whatever the job check reports; when no agent answers on its pipe a WARN\n"
     L"line on stderr says the job check was not carried out (--json: \"agentAnswered\": false).\n"
     L"example: velmorctl execute C:\\orders\\office.cof --password S3cret --timeout 30000\n",
     L"password,result-dir,timeout", RunExecute, L"prepare-only"});
// wait has no bare flags, so its registration ends with the handler.
const CommandRegistration wait(
    {L"wait", L"wait until the executor has consumed a container (or is idle)",
     L"usage: velmorctl wait [container name] [--seconds N] [--every S]\n"
     L"Polls once a second until neither <name>.cof nor <name>.cwf is left in the executor\n"
     L"directory; without a name, until the job executor no longer runs. --seconds -1 (default)\n"
     L"waits without limit; the status is 6015 when the time is spent. Every S seconds (default\n"
     L"10) a line \"still waiting (N s)\" on stderr shows the wait goes on (not under --quiet).\n"
     L"example: velmorctl wait office.cof --seconds 60\n",
     L"seconds,every", RunWait});

}  // namespace
}  // namespace velmorctl
