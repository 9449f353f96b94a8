// Whether the job executor's named event lives in the global name space of a
// terminal-services system, and that event's name. Shared with the loopback
// agent, which creates the event under the same name.
#pragma once

#include <windows.h>

#include <atomic>

namespace velmor {

inline constexpr char kJobExecutorEvent[] = "QV_TheQvjexecEvent";
inline constexpr char kGlobalJobExecutorEvent[] = "Global\\QV_TheQvjexecEvent";

// Decided once per process (GetVersion and, on old systems, the product suite);
// the answer is never recomputed.
bool IsTerminalServer();
// "Global\QV_TheQvjexecEvent" when IsTerminalServer, else "QV_TheQvjexecEvent".
const char* JobExecutorEventName();
// True when the ProductSuite list of the system names name (case-sensitive).
bool HasProductSuite(const char* name);

// The decision itself, for a given GetVersion value, with the probes it may need
// on systems older than Windows XP.
struct TerminalServerProbes {
  bool (*hasProductSuite)(const char* name);   // NT 4 and older
  int (*verifyTerminalSuite)();                // Windows 2000: 1 yes, 0 no, -1 cannot ask
  bool (*canLoadTerminalServices)();           // wtsapi32.dll loads
};
bool DecideTerminalServer(DWORD version, const TerminalServerProbes& probes);

// A process-wide answer that is decided once: 0 until decided, then 1 (no) or 2
// (yes), stored only after the decision is complete.
struct TerminalServerAnswer {
  std::atomic<int> state{0};
};
// The answer, deciding it on the first call.
bool DecideTerminalServerOnce(TerminalServerAnswer& answer, DWORD version, const TerminalServerProbes& probes);

}  // namespace velmor
