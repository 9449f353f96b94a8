// A record call to a named target, the first and the last of N targets listed
// in agent.ini (N = 1,000, 10,000 and 100,000), the configuration kept between
// calls as the agent's settled file allows: what finding a target costs as the
// list grows.
//
//   WINEPREFIX=... WINEDEBUG=-all wine bench_target_lookup.exe [calls]
//
// Each figure is the median of <calls> calls (200 unless given), the first and
// the last target taking turns call by call; the last column sets the call to
// the last target beside one to the first of 8 targets (the list of a usual
// agent), which shows whether the cost grows with the list.
//
// Goal: a call to the last of 100,000 targets within 1.2x of one to the first.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_agent.h"
#include "bench_timing.h"
#include "sample_record.h"
#include "velmor.h"

using velmor::bench::Median;
using velmor::bench::Now;

namespace {

std::wstring TargetName(int n) { return L".|.|user" + std::to_wstring(n); }

// agent.ini with count targets after the local one, written whole (writing it
// key by key would take minutes at 100,000) and flushed: the system writing a
// big file back while calls are measured slows their own file writes.
bool WriteConfig(const velmor::bench::BenchAgent& agent, int count) {
  std::string text = "[Agent]\r\nWorkDirectory=" + std::string(agent.work.begin(), agent.work.end()) +
                     "\r\n[Framework]\r\nTargetRoot=" + std::string(agent.targets.begin(), agent.targets.end()) +
                     "\r\nTraceLevel=0\r\n[Targets]\r\n.=local\r\n";
  for (int n = 0; n < count; ++n) text += ".|.|user" + std::to_string(n) + "=user" + std::to_string(n) + "\r\n";
  HANDLE file = CreateFileW(agent.config.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file);
  CloseHandle(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  const velmor::bench::BenchAgent agent(L"targets");
  InstallRecord record = velmor::bench::SampleInstallRecord();
  int failures = 0;

  std::printf("%8s %12s %12s %11s %13s\n", "targets", "first us", "last us", "last/first", "last/first@8");
  double small = 0;
  for (int count : {8, 1000, 10000, 100000}) {
    if (!WriteConfig(agent, count)) return 1;
    agent.settle();
    const std::wstring first = TargetName(0), last = TargetName(count - 1);
    const std::wstring files[] = {agent.targets + L"\\user0\\kvd\\detfile.swd",
                                  agent.targets + L"\\user" + std::to_wstring(count - 1) + L"\\kvd\\detfile.swd"};
    for (const std::wstring& directory : {agent.targets + L"\\user0", agent.targets + L"\\user" + std::to_wstring(count - 1)}) {
      CreateDirectoryW(directory.c_str(), nullptr);
    }
    std::vector<double> times[2];
    for (int i = 0; i < calls; ++i) {
      for (int which = 0; which < 2; ++which) {
        if (i % 50 == 0) DeleteFileW(files[which].c_str());  // the record file stays small
        const wchar_t* target = (which == 0 ? first : last).c_str();
        const double start = Now();
        if (VELMOR_AddInstallRecordExW(&record, target) != VELMOR_OK) ++failures;
        times[which].push_back(Now() - start);
      }
    }
    const double a = Median(times[0]), b = Median(times[1]);
    if (count == 8) small = a;
    std::printf("%8d %12.1f %12.1f %10.2fx %12.2fx\n", count, a * 1e6, b * 1e6, b / a, b / small);
  }
  if (failures) std::printf("failures: %d\n", failures);
  return failures ? 1 : 0;
}
