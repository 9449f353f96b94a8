// Appending software records: the library's cost per record (VELMOR_AddInstallRecordW
// into the local record file) against a raw loop that opens the file for append,
// writes the same line and closes it with the Windows API.
//
//   WINEPREFIX=... WINEDEBUG=-all wine bench_records.exe [records]
//
// Goal: the library within 1.5x the raw loop. Also shown: what the parts of a
// record call cost on their own (reading the agent configuration for the work
// directory, the append lock), to see where the difference goes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_agent.h"
#include "bench_timing.h"
#include "sample_record.h"
#include "agentlibs/config/agent_config.h"
#include "agentlibs/os/uuid.h"
#include "velmor.h"

using velmor::bench::Variant;
using velmor::bench::Measure;

namespace {

std::string ReadFirstLine(const std::wstring& path) {
  std::string bytes;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char chunk[4096];
    const size_t n = fread(chunk, 1, sizeof chunk, f);
    bytes.assign(chunk, n);
    fclose(f);
  }
  return bytes.substr(0, bytes.find("\r\n") + 2);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 300;

  const velmor::bench::BenchAgent agent(L"records");
  agent.set(L"Agent", L"ComputerName", L"PC01");
  agent.settle();
  const std::wstring& work = agent.work;

  const std::wstring recordFile = work + L"\\ivm\\conf\\detfile.swd";
  const std::wstring rawFile = work + L"\\raw.swd";

  InstallRecord record = velmor::bench::SampleInstallRecord();
  if (VELMOR_AddInstallRecordW(&record) != VELMOR_OK) {
    fprintf(stderr, "bench_records: the record call failed\n");
    return 1;
  }
  const std::string line = ReadFirstLine(recordFile);

  const auto fresh = [](const std::wstring& path) { return [path] { DeleteFileW(path.c_str()); }; };
  const auto nothing = [] {};
  int failures = 0;
  std::vector<Variant> variants = {
      {"library (VELMOR_AddInstallRecordW)", fresh(recordFile),
       [&] {
         if (VELMOR_AddInstallRecordW(&record) != VELMOR_OK) ++failures;
       }},
      {"raw open/append/close", fresh(rawFile),
       [&] {
         HANDLE file = CreateFileW(rawFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
         DWORD written = 0;
         if (file == INVALID_HANDLE_VALUE ||
             !WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
           ++failures;
         }
         CloseHandle(file);
       }},
      {"  part: agent configuration read", nothing,
       [&] {
         if (!velmor::GetAgentDirectory()) ++failures;
       }},
      {"  part: identifier", nothing,
       [&] {
         if (!velmor::GetUuid()) ++failures;
       }},
      {"  part: append under the file lock", fresh(rawFile),
       [&] {
         HANDLE file = CreateFileW(rawFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
         OVERLAPPED region{};
         region.OffsetHigh = 0x40000000;
         LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
         LARGE_INTEGER end{};
         SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END);
         DWORD written = 0;
         WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
         UnlockFileEx(file, 0, 1, 0, &region);
         CloseHandle(file);
       }},
  };
  Measure(variants, count, 10);

  printf("records per round: %d, best of 10 rounds, line: %zu bytes\n", count, line.size());
  for (const Variant& v : variants) printf("%-38s %8.1f us\n", v.name, v.best);
  printf("ratio library/raw: %.2f (goal: at most 1.50)\n", variants[0].best / variants[1].best);
  if (failures) printf("failures: %d\n", failures);

  return failures ? 1 : 0;
}
