// zqProbe.dll: a component for the holder's tests (probe_interface.h).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "agentlibs/os/handles.h"
#include "component_module.h"
#include "probe_interface.h"

namespace {

// Appends the line "<what> <serial>" to the file named by VELMOR_PROBE_LOG. It records nothing
// when the variable is unset or the file cannot be opened, and it closes the file on every call.
void Record(const char* what, int serial) {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"VELMOR_PROBE_LOG", path, MAX_PATH)) return;
  FILE* file = _wfopen(path, L"ab");
  if (!file) return;
  fprintf(file, "%s %d\n", what, serial);
  fclose(file);
}

// Shared by every Probe in this loaded module. The pre-increment in the constructor makes the
// first serial 1, and because it is atomic, concurrent creations never get the same serial.
std::atomic<int> g_serial{0};

// With VELMOR_PROBE_HOLD=<name>, a creation signals the event "<name>-entered"
// and waits (at most 30 s) for "<name>-go": a creation that stays in progress.
void HoldIfAsked() {
  wchar_t name[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"VELMOR_PROBE_HOLD", name, MAX_PATH - 16);
  // A name too long for the shrunken buffer makes GetEnvironmentVariableW return the size it
  // needs, and a hold with such a name is skipped.
  if (n == 0 || n >= MAX_PATH - 16) return;
  const std::wstring base(name, n);
  const velmor::UniqueKernelObject entered(OpenEventW(EVENT_MODIFY_STATE, FALSE, (base + L"-entered").c_str()));
  const velmor::UniqueKernelObject go(OpenEventW(SYNCHRONIZE, FALSE, (base + L"-go").c_str()));
  // A missing event only skips its own step, so without a "-go" event the creation goes ahead at
  // once.
  if (entered) SetEvent(entered.get());
  if (go) WaitForSingleObject(go.get(), 30000);
}

class Probe final : public velmor::component::ComponentObject<velmor::test::IZQProbe> {
public:
  Probe() : serial_(++g_serial) { Record("create", serial_); }
  int Serial() override { return serial_; }

private:
  // The destructor is private, so outside code cannot delete a Probe directly.
  ~Probe() override { Record("release", serial_); }
  const int serial_;
};

}  // namespace

VELMOR_COMPONENT_FACTORY(const char* interfaceName, int version, const wchar_t*) {
  // Requests for any other interface or version return nullptr before any hold, and std::nothrow
  // turns a failed allocation into nullptr instead of an exception.
  if (!velmor::component::Offers<velmor::test::IZQProbe>(interfaceName, version)) return nullptr;
  HoldIfAsked();
  return new (std::nothrow) Probe();
}
