// What a host that loads the library for one call pays: LoadLibrary,
// VELMOR_JobProgress, FreeLibrary, beside DLLs that make the same call with
// nothing else to load: a plain C DLL (the floor) and a C++ DLL of the
// library's toolchain, its runtime linked in as the library's is.
//
//   WINEPREFIX=... WINEDEBUG=-all wine bench_load.exe [rounds] [velmor.dll]
//
// The host is this program, which imports kernel32 and the C runtime only. Each
// figure is the median of <rounds> rounds (200 unless given), the DLLs taking
// turns round by round so that a busy moment of the machine weighs on all
// alike; every call's message is read back from the mailslot. A second path
// measures another build of the library (an older one, for a before and after).
//
// Under the table: what a static import of a system library costs at load on
// its own (the plain C DLL again, importing advapi32 or ole32 and never using
// them), and the modules each load brings in. Rows are measured in an order
// that keeps each from finding what an earlier one left loaded: under Wine a
// load of user32 (which ole32 brings) keeps it and what it imports for the rest
// of the process, so the ole32 row comes last.
//
// Goal: velmor.dll / plain C DLL <= 1.5.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "bench_timing.h"

using velmor::bench::Median;
using velmor::bench::Now;

namespace {

using Progress = int(WINAPI*)(const wchar_t*, int);
constexpr wchar_t kText[] = L"Installing Demo Application";

struct Module {
  const char* label;
  std::wstring path;
  std::vector<double> micros;
  std::string brought;  // modules its first load brought in
};

int failures = 0;
void Check(bool ok, const char* what, const Module& module) {
  if (!ok && failures++ < 10) fprintf(stderr, "bench_load: %s failed for %s\n", what, module.label);
}

std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring file(path, n);
  return file.substr(0, file.rfind(L'\\'));
}

std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

std::set<std::string> LoadedModules() {
  std::set<std::string> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    std::string name;
    for (const wchar_t* c = entry.szModule; *c; ++c) name += static_cast<char>(towlower(*c));
    names.insert(name);
  }
  CloseHandle(snapshot);
  return names;
}

// The modules a load of the module brings in beside itself, in its first load.
void NoteFirstLoad(Module& module) {
  const std::set<std::string> before = LoadedModules();
  HMODULE library = LoadLibraryW(module.path.c_str());
  Check(library != nullptr, "loading", module);
  const std::set<std::string> loaded = LoadedModules();
  if (library) FreeLibrary(library);
  std::string self;
  for (wchar_t c : FileName(module.path)) self += static_cast<char>(towlower(c));
  for (const std::string& name : loaded) {
    if (before.count(name) || name == self) continue;
    if (!module.brought.empty()) module.brought += ' ';
    module.brought += name;
  }
}

// The message the round's call left in the mailslot, alone.
bool Delivered(HANDLE mailslot, int value) {
  const std::wstring expected = L"[" + std::to_wstring(value) + L"]" + kText;
  wchar_t message[512];
  DWORD got = 0;
  if (!ReadFile(mailslot, message, sizeof message, &got, nullptr)) return false;
  const bool exact = got == (expected.size() + 1) * sizeof(wchar_t) && expected == message;
  return exact && !ReadFile(mailslot, message, sizeof message, &got, nullptr);
}

// One round of a per-call host, timed whole: load, find, call, free.
void Round(Module& module, HANDLE mailslot, int value, bool keep) {
  const double start = Now();
  HMODULE library = LoadLibraryW(module.path.c_str());
  const auto progress =
      library ? reinterpret_cast<Progress>(reinterpret_cast<void*>(GetProcAddress(library, "VELMOR_JobProgress")))
              : nullptr;
  const int status = progress ? progress(kText, value) : -1;
  const bool freed = library && FreeLibrary(library);
  const double micros = (Now() - start) * 1e6;
  Check(status == 0 && freed, "load, call, free", module);
  Check(Delivered(mailslot, value), "the message", module);
  Check(GetModuleHandleW(FileName(module.path).c_str()) == nullptr, "unloading", module);
  if (keep) module.micros.push_back(micros);
}

// The modules take turns, round by round, after a warm-up.
void Measure(std::vector<Module*> modules, HANDLE mailslot, int rounds) {
  constexpr int kWarmUp = 20;
  for (int round = 0; round < kWarmUp + rounds; ++round) {
    for (size_t turn = 0; turn < modules.size(); ++turn) {
      Round(*modules[(turn + round) % modules.size()], mailslot, round % 101, round >= kWarmUp);
    }
  }
}

void PrintRow(const Module& module, double floorC, double floorCpp) {
  const double median = Median(module.micros);
  printf("  %-34s %9.1f %8.2fx %8.2fx\n", module.label, median, median / floorC, median / floorCpp);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  const std::wstring directory = ProgramDirectory() + L"\\";
  std::wstring library = directory + L"velmor.dll";
  if (argc > 2) {
    wchar_t path[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, argv[2], -1, path, MAX_PATH);
    library = path;
  }
  // The progress mailslot, as the agent serves it; reads return at once.
  HANDLE mailslot = CreateMailslotW(L"\\\\.\\mailslot\\qvagentprogress", 0, 0, nullptr);
  if (mailslot == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "bench_load: the progress mailslot is taken\n");
    return 1;
  }
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);  // the call log off, as hosts run the library

  Module velmor{"velmor.dll", library, {}, {}};
  Module floorC{"plain C DLL (the floor)", directory + L"floor_progress_c.dll", {}, {}};
  Module floorCpp{"C++ DLL, same toolchain", directory + L"floor_progress_cpp.dll", {}, {}};
  Module withAdvapi{"plain C DLL + advapi32 import", directory + L"floor_progress_advapi32.dll", {}, {}};
  Module withOle{"plain C DLL + ole32 import", directory + L"floor_progress_ole32.dll", {}, {}};
  Module floorC2 = floorC, floorC3 = floorC;

  for (Module* m : {&floorC, &floorCpp, &velmor}) NoteFirstLoad(*m);
  Measure({&velmor, &floorC, &floorCpp}, mailslot, rounds);
  NoteFirstLoad(withAdvapi);
  Measure({&withAdvapi, &floorC2}, mailslot, rounds);
  NoteFirstLoad(withOle);
  Measure({&withOle, &floorC3}, mailslot, rounds);

  const double c = Median(floorC.micros), cpp = Median(floorCpp.micros);
  printf("LoadLibrary + VELMOR_JobProgress + FreeLibrary, median us of %d rounds\n", rounds);
  printf("  %-34s %9s %9s %9s\n", "module", "us", "/ C", "/ C++");
  for (const Module* m : {&velmor, &floorC, &floorCpp}) PrintRow(*m, c, cpp);
  printf("\nA static import alone (each beside the floor again, in turns)\n");
  printf("  %-34s %9s %9s\n", "module", "us", "/ C");
  for (const auto& [with, floor] : {std::pair{&withAdvapi, &floorC2}, std::pair{&withOle, &floorC3}}) {
    printf("  %-34s %9.1f %8.2fx   (floor %.1f)\n", with->label, Median(with->micros),
           Median(with->micros) / Median(floor->micros), Median(floor->micros));
  }
  printf("\nModules a first load brings in\n");
  for (const Module* m : {&velmor, &floorC, &floorCpp, &withAdvapi, &withOle}) {
    printf("  %-34s %s\n", m->label, m->brought.empty() ? "(none)" : m->brought.c_str());
  }
  CloseHandle(mailslot);
  return failures ? 1 : 0;
}
