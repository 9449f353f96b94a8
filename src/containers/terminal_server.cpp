/*
 * Decides once per process whether the system runs terminal services, and picks the job executor's
 * event name from that answer. IsTerminalServer passes GetVersion and the real probes to
 * DecideTerminalServerOnce, which keeps the answer in g_terminalServer. DecideTerminalServer asks
 * the probes only on NT systems older than 5.1. The suite probe is the registry on NT 4 and older,
 * and VerifyVersionInfoA on 5.0.
 */
#include "containers/terminal_server.h"

#include <optional>
#include <string>
#include <vector>

#include "agentlibs/os/advapi32_on_use.h"
#include "agentlibs/os/registry_string.h"
#include "agentlibs/os/system_library.h"

namespace velmor {
namespace {

// GetVersion sets this high bit on systems outside the NT family, which are never terminal
// servers.
constexpr DWORD kNotNtFamily = 0x80000000;
constexpr BYTE kTerminalSuiteType = VER_SUITENAME;  // 0x40
constexpr BYTE kConditionAnd = VER_AND;             // 6
constexpr WORD kTerminalSuiteMask = VER_SUITE_TERMINAL;  // 0x10
constexpr char kTerminalServerSuite[] = "Terminal Server";
constexpr char kProductOptionsKey[] = "System\\CurrentControlSet\\Control\\ProductOptions";
constexpr char kProductSuiteValue[] = "ProductSuite";

using VerSetConditionMaskFunction = ULONGLONG(WINAPI*)(ULONGLONG, DWORD, BYTE);
using VerifyVersionInfoAFunction = BOOL(WINAPI*)(LPOSVERSIONINFOEXA, DWORD, DWORDLONG);

// Looked up at run time: Windows 2000 has them, older systems may not.
int VerifyTerminalSuite() {
  // These handles are looked up, not loaded, so nothing is freed afterwards.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  if (!ntdll || !kernel) return -1;
  const auto setMask = reinterpret_cast<VerSetConditionMaskFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "VerSetConditionMask")));
  const auto verify = reinterpret_cast<VerifyVersionInfoAFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "VerifyVersionInfoA")));
  if (!setMask || !verify) return -1;
  OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof info;  // 156 bytes
  info.wSuiteMask = kTerminalSuiteMask;
  // The AND condition matches when every suite bit in info.wSuiteMask is present on the system.
  const ULONGLONG mask = setMask(0, kTerminalSuiteType, kConditionAnd);
  // A failed verify reads as "no"; -1 comes only when a function cannot be found.
  return verify(&info, kTerminalSuiteType, mask) ? 1 : 0;
}

bool CanLoadTerminalServices() { return static_cast<bool>(SystemLibrary(L"wtsapi32.dll")); }

// Zero-initialised, so it starts undecided.
TerminalServerAnswer g_terminalServer;

}  // namespace

bool DecideTerminalServer(DWORD version, const TerminalServerProbes& probes) {
  if (version & kNotNtFamily) return false;
  // The low word holds the major version in its low byte. For a low word of 0x0105, major is 5 and
  // minor is 1, so the answer is yes. For 0x0005 it is 5.0, which is probed.
  const DWORD major = LOBYTE(LOWORD(version));
  const DWORD minor = HIBYTE(LOWORD(version));
  if (major >= 6 || (major == 5 && minor >= 1)) return true;
  bool answer = false;
  if (major <= 4) {
    answer = probes.hasProductSuite(kTerminalServerSuite);
  } else {  // 5.0
    const int verified = probes.verifyTerminalSuite();
    // If the system cannot be asked, the answer is no, and wtsapi32.dll is never tried.
    if (verified < 0) return false;
    answer = verified != 0;
  }
  // The library is probed only after the suite check says yes.
  return answer && probes.canLoadTerminalServices();
}

bool DecideTerminalServerOnce(TerminalServerAnswer& answer, DWORD version, const TerminalServerProbes& probes) {
  constexpr int kDecidedNo = 1, kDecidedYes = 2;
  if (const int state = answer.state.load()) return state == kDecidedYes;
  // Published only once computed: a caller that comes while another decides
  // decides too, and gets the same answer, never an undecided one.
  const bool yes = DecideTerminalServer(version, probes);
  answer.state = yes ? kDecidedYes : kDecidedNo;
  return yes;
}

bool IsTerminalServer() {
  const TerminalServerProbes probes{HasProductSuite, VerifyTerminalSuite, CanLoadTerminalServices};
  return DecideTerminalServerOnce(g_terminalServer, GetVersion(), probes);
}

const char* JobExecutorEventName() { return IsTerminalServer() ? kGlobalJobExecutorEvent : kJobExecutorEvent; }

bool HasProductSuite(const char* name) {
  if (!name) return false;
  advapi32::UniqueRegistryKey key;
  if (advapi32::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductOptionsKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return false;
  }
  // A missing key, a missing value or an unreadable value all give false.
  const std::optional<std::vector<std::string>> suites = TryReadRegistryMultiString(key.get(), kProductSuiteValue);
  if (!suites) return false;
  for (const std::string& suite : *suites) {
    if (suite == name) return true;
  }
  return false;
}

}  // namespace velmor
