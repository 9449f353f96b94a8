// Memory of securing and executing a big container, per byte of the container
// file: how far the process's peak working set rises above what it was just
// before the call, and the same for its private bytes (its page-file usage,
// sampled every millisecond by a watcher thread: Wine keeps no peak of it). Each call runs in a process of its own (this
// program started again), since a process's peaks cannot be reset.
//
//   WINEPREFIX=... WINEDEBUG=-all wine bench_container_memory.exe [jobs]
//
// The container is UTF-8 text as an ordering tool writes it: <jobs> jobs of 15
// lines (about 470 bytes each; 100,000 jobs make 47 MB, 300,000 make 141 MB).
// Also printed: each call's status and time, and a digest of what it wrote
// with every scrambled value read back in plain (the scrambling depends on the
// clock), so that builds of other code can be compared byte for byte.
//
// Goal: at most 3 bytes per byte of container for both calls, and both calls
// return 0 for a 141 MB container in the 32-bit build.
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_agent.h"
#include "bench_timing.h"
#include "containers/container_values.h"
#include "velmor.h"

namespace {

constexpr int kLibraries = 3;

// What a child reports: the status of its call, its time, and its memory.
struct Figures {
  int status = -1;
  double seconds = 0;
  unsigned long long workingSetBefore = 0, workingSetPeak = 0;
  unsigned long long privateBefore = 0, privatePeak = 0;
};

PROCESS_MEMORY_COUNTERS_EX Counters() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return counters;
}

std::string JobText(int n) {
  const std::string id = std::to_string(n);
  return "[Job_" + id + "]\r\nName=Job " + id + "\r\nSoftwareName=Package " + id + "\r\nSoftwareVersion=1." + id +
         "\r\nProcedureName=install\r\nExecutionTimeout=300\r\nUserParameters=/quiet /norestart\r\nItemPath=items\\" +
         id + "\r\nProcID=" + id + "\r\nType=1\r\nOpMask=7\r\nJobTimeOut=3600\r\n"
         "Description=Installs package " + id + " on every computer of the rollout group, with the settings of the "
         "department that ordered it\r\n; ordered through the self-service portal, request " + id +
         "\r\nNotes=approved by the change board\r\n";
}

// Writes the container a block at a time; returns its size in bytes.
unsigned long long WriteContainer(const std::wstring& path, int jobs) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  unsigned long long total = 0;
  std::string block = "\xEF\xBB\xBF[Container]\r\nName=Bench rollout\r\nCreationTime=2026-12-12 10:00\r\n";
  block.append("NumberOfLibraries=").append(std::to_string(kLibraries));
  block.append("\r\nNumberOfJobs=").append(std::to_string(jobs)).append("\r\n");
  for (int n = 1; n <= kLibraries; ++n) {
    const std::string id = std::to_string(n);
    block.append("[Library_").append(id).append("]\r\nType=2\r\nPath=\\\\server\\share").append(id).append("\r\n");
  }
  for (int n = 1; n <= jobs || !block.empty(); ++n) {
    if (n <= jobs) block += JobText(n);
    if (block.size() >= (1u << 20) || n >= jobs) {
      DWORD written = 0;
      WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
      total += written;
      block.clear();
    }
  }
  CloseHandle(file);
  return total;
}

// FNV-1a over the file's lines, each "Hash=" or "Validate=" value of the
// container taken unscrambled.
unsigned long long Digest(const std::wstring& path) {
  unsigned long long hash = 0xcbf29ce484222325ULL;
  auto add = [&](const std::string& bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
  };
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return 0;
  std::string line;
  for (int c = fgetc(file);; c = fgetc(file)) {
    if (c != EOF) line += static_cast<char>(c);
    if (c != '\n' && c != EOF) continue;
    for (const char* key : {"Hash=", "Validate="}) {
      if (line.rfind(key, 0) != 0) continue;
      const size_t end = line.find_first_of("\r\n");
      std::wstring value(line.begin() + static_cast<std::ptrdiff_t>(strlen(key)),
                         line.begin() + static_cast<std::ptrdiff_t>(end));
      (void)velmor::containers::UnscrambleValue(value);
      line = key + std::string(value.begin(), value.end()) + line.substr(end);
    }
    add(line);
    line.clear();
    if (c == EOF) break;
  }
  fclose(file);
  return hash;
}

std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// The child: one call, its figures written to report.
int Child(const std::wstring& operation, const std::wstring& container, const std::wstring& report) {
  Figures figures;
  const PROCESS_MEMORY_COUNTERS_EX before = Counters();
  figures.workingSetBefore = before.WorkingSetSize;
  figures.privateBefore = before.PagefileUsage;
  std::atomic<bool> done{false};
  std::atomic<unsigned long long> privatePeak{before.PagefileUsage};
  std::thread watcher([&] {
    while (!done) {
      const unsigned long long now = Counters().PagefileUsage;
      if (now > privatePeak) privatePeak = now;
      Sleep(1);
    }
  });
  const double start = velmor::bench::Now();
  if (operation == L"secure") {
    figures.status = VELMOR_SecureContainer(container.c_str(), nullptr);
  } else {
    figures.status = VELMOR_ExecuteContainer(container.c_str(), L"C:\\results", nullptr, 0, 1);
  }
  figures.seconds = velmor::bench::Now() - start;
  done = true;
  watcher.join();
  const PROCESS_MEMORY_COUNTERS_EX after = Counters();
  figures.workingSetPeak = after.PeakWorkingSetSize;
  figures.privatePeak = std::max<unsigned long long>(privatePeak, after.PagefileUsage);
  FILE* out = _wfopen(report.c_str(), L"wb");
  if (!out) return 1;
  fwrite(&figures, sizeof figures, 1, out);
  fclose(out);
  return 0;
}

Figures RunChild(const wchar_t* operation, const std::wstring& container, const std::wstring& report) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + operation + L" \"" + container + L"\" \"" +
                         report + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  Figures figures;
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return figures;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (FILE* in = _wfopen(report.c_str(), L"rb")) {
    if (fread(&figures, sizeof figures, 1, in) != 1) figures = Figures{};
    fclose(in);
  }
  return figures;
}

void Print(const char* call, const Figures& f, unsigned long long bytes, unsigned long long digest) {
  const double mb = 1024.0 * 1024.0;
  const double ws = static_cast<double>(f.workingSetPeak - std::min(f.workingSetPeak, f.workingSetBefore));
  const double priv = static_cast<double>(f.privatePeak - std::min(f.privatePeak, f.privateBefore));
  std::printf("%-8s status %4d  %8.0f ms  peak working set +%7.1f MB = %5.2f B/B   private bytes +%7.1f MB = "
              "%5.2f B/B  output %016llx\n",
              call, f.status, f.seconds * 1e3, ws / mb, ws / static_cast<double>(bytes), priv / mb,
              priv / static_cast<double>(bytes), digest);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return Child(Wide(argv[2]), Wide(argv[3]), Wide(argv[4]));
  const int jobs = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;

  const velmor::bench::BenchAgent agent(L"memory");
  agent.settle();
  const std::wstring master = agent.root + L"\\master.cof";
  const std::wstring container = agent.root + L"\\rollout.cof";
  const std::wstring copy = agent.targets + L"\\local\\kvd\\qvjexec\\rollout.cof";
  const std::wstring report = agent.root + L"\\figures.bin";
  const unsigned long long bytes = WriteContainer(master, jobs);
  CopyFileW(master.c_str(), container.c_str(), FALSE);

  std::printf("container: %d jobs, %llu bytes (%.1f MB)\n", jobs, bytes, static_cast<double>(bytes) / 1048576.0);
  const Figures secured = RunChild(L"secure", container, report);
  Print("secure", secured, bytes, Digest(container));
  const Figures executed = RunChild(L"execute", container, report);
  Print("execute", executed, bytes, Digest(copy));
  return secured.status == VELMOR_OK && executed.status == VELMOR_OK ? 0 : 1;
}
