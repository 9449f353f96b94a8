// The call log's price. Switched off it must cost one environment lookup and stay
// within noise of the work it wraps; switched on its cost per call is shown.
//
//   WINEPREFIX=... WINEDEBUG=-all wine bench_call_log.exe [calls]
//
// Measured: VELMOR_JobProgress (no agent reads the mailslot: the cheapest export
// that does real work) and VELMOR_AddInstallRecordW, each through the export with
// the log off, the same work without the export's hook (the implementation
// function it wraps), and the export with the log on; and one environment lookup.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_agent.h"
#include "bench_timing.h"
#include "sample_record.h"
#include "records/record_writer.h"
#include "status/job_status.h"
#include "velmor.h"

using velmor::bench::Variant;
using velmor::bench::Measure;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 300;

  const velmor::bench::BenchAgent agent(L"calllog");
  agent.set(L"Agent", L"ComputerName", L"PC01");
  agent.settle();
  const std::wstring& work = agent.work;
  const std::wstring log = agent.root + L"\\calls.log";
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);
  const std::wstring recordFile = work + L"\\ivm\\conf\\detfile.swd";

  InstallRecord record = velmor::bench::SampleInstallRecord();
  const velmor::RecordKind install{velmor::kInstallCode, true};

  int failures = 0;
  const auto off = [] { SetEnvironmentVariableW(L"VELMOR_LOG", nullptr); };
  const auto on = [&] {
    DeleteFileW(log.c_str());
    SetEnvironmentVariableW(L"VELMOR_LOG", log.c_str());
  };
  const auto offFresh = [&] {
    off();
    DeleteFileW(recordFile.c_str());
  };
  const auto onFresh = [&] {
    on();
    DeleteFileW(recordFile.c_str());
  };
  std::vector<Variant> variants = {
      {"progress: export, log off", off, [] { (void)VELMOR_JobProgress(L"copying files", 40); }},
      {"progress: work without the hook", off, [] { velmor::SendJobProgress(L"copying files", 40); }},
      {"progress: export, log on", on, [] { (void)VELMOR_JobProgress(L"copying files", 40); }},
      {"record: export, log off", offFresh,
       [&] {
         if (VELMOR_AddInstallRecordW(&record) != VELMOR_OK) ++failures;
       }},
      {"record: work without the hook", offFresh,
       [&] {
         QVStrBuf::setCurrentStringType(1);
         if (velmor::WriteRecordWide(install, &record, L"") != VELMOR_OK) ++failures;
       }},
      {"record: export, log on", onFresh,
       [&] {
         if (VELMOR_AddInstallRecordW(&record) != VELMOR_OK) ++failures;
       }},
      {"one environment lookup (unset)", off,
       [] {
         wchar_t buffer[MAX_PATH];
         (void)GetEnvironmentVariableW(L"VELMOR_LOG", buffer, MAX_PATH);
       }},
  };
  Measure(variants, count, 10);
  SetEnvironmentVariableW(L"VELMOR_LOG", nullptr);

  printf("calls per round: %d, best of 10 rounds\n", count);
  for (const Variant& v : variants) printf("%-34s %8.2f us\n", v.name, v.best);
  printf("log off, progress: hook adds %+.2f us per call (%.1f%%)\n", variants[0].best - variants[1].best,
         100.0 * (variants[0].best - variants[1].best) / variants[1].best);
  printf("log off, record:   hook adds %+.2f us per call (%.1f%%)\n", variants[3].best - variants[4].best,
         100.0 * (variants[3].best - variants[4].best) / variants[4].best);
  printf("log on: progress +%.1f us, record +%.1f us per call\n", variants[2].best - variants[0].best,
         variants[5].best - variants[3].best);
  if (failures) printf("failures: %d\n", failures);

  return failures ? 1 : 0;
}
