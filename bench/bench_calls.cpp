// The cost of one call beside its floor: the fewest system calls that do the
// same visible work by hand. For a record that is opening the record file for
// append, writing the line and closing it; for a file the call rewrites (the
// container, the user data) reading it and writing it back; for a read, reading
// the file; for a message or marker file, creating it and writing it.
//
//   WINEPREFIX=... WINEDEBUG=-all wine bench_calls.exe [calls]
//
// Every row is the median of <calls> single calls (400 unless given), library
// and floor taking turns call by call so that a busy moment of the machine
// weighs on both alike. Under the table: the steps of securing a container.
// Where the time of the two user-data calls goes: bench_userdata_steps.
//
// Goals (library / floor): records local <= 1.8, named target <= 2.0, UserInfo
// <= 5, ReadUserInfo <= 8, every other row <= 1.5.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_agent.h"
#include "bench_files.h"
#include "bench_timing.h"
#include "sample_record.h"
#include "agentlibs/os/files.h"
#include "agentlibs/config/profile.h"
#include "velmor.h"

using velmor::bench::Now;
using velmor::bench::ReadAll;
using velmor::bench::WriteAll;
using velmor::bench::Median;

namespace {

int failures = 0;
void Check(bool ok, const char* what) {
  if (!ok && failures++ < 10) fprintf(stderr, "bench_calls: %s failed\n", what);
}

// --- files by hand: the floors ------------------------------------------------

bool AppendLine(const std::wstring& path, const std::string& line) {
  return WriteAll(path, line, FILE_APPEND_DATA, OPEN_ALWAYS);
}

// --- the environment ------------------------------------------------------------

// What the calls work on beside the agent's own files: a named target's
// directory with its user data, and a container.
struct Environment {
  std::wstring named, userData, container;
};

void Set(const std::wstring& file, const wchar_t* section, const std::wstring& key, const std::wstring& value) {
  WritePrivateProfileStringW(section, key.c_str(), value.c_str(), file.c_str());
}

// A configuration as the agent keeps it: no computer-name override, written an
// hour ago.
Environment MakeEnvironment(const velmor::bench::BenchAgent& agent) {
  Environment env;
  env.named = agent.targets + L"\\user1";
  env.userData = env.named + L"\\userdata.xml";
  env.container = agent.root + L"\\container.ini";
  CreateDirectoryW(env.named.c_str(), nullptr);
  agent.set(L"Agent", L"JCERunning", L"0");
  agent.set(L"kmon/agent/solutions/xfs", L"version", L"3.2");
  agent.settle();

  Set(env.container, L"Container", L"Name", L"Office Suite");
  Set(env.container, L"Container", L"Password", L"s3cret!");
  Set(env.container, L"Container", L"NumberOfLibraries", L"2");
  Set(env.container, L"Container", L"NumberOfJobs", L"2");
  Set(env.container, L"Library_1", L"Type", L"1");
  Set(env.container, L"Library_1", L"Path", L"\\\\server\\share");
  Set(env.container, L"Library_2", L"Type", L"2");
  Set(env.container, L"Library_2", L"Account", L"DOMAIN\\svc");
  Set(env.container, L"Library_2", L"Password", L"lib-pw");
  Set(env.container, L"Job_1", L"Name", L"Install");
  Set(env.container, L"Job_1", L"ExecutionTimeout", L"300");
  Set(env.container, L"Job_2", L"Name", L"Configure");
  Set(env.container, L"Job_2", L"UserParameters", L"/quiet /norestart");
  return env;
}

// --- the table --------------------------------------------------------------------

struct Row {
  const char* call;  // the export, then what the row does
  std::function<void(int)> prepare;  // untimed, before each library and each floor call
  std::function<bool(int)> library;
  std::function<bool(int)> floor;
  double libraryMedian = 0, floorMedian = 0;
};

void MeasureRow(Row& row, int calls) {
  std::vector<double> library, floor;
  const auto timed = [&](const std::function<bool(int)>& call, int i, std::vector<double>& into, const char* what) {
    row.prepare(i);
    const double start = Now();
    const bool ok = call(i);
    into.push_back((Now() - start) * 1e6);
    Check(ok, what);
  };
  for (int i = 0; i < 20; ++i) {  // warm-up: components, caches, files in place
    row.prepare(i);
    Check(row.library(i), row.call);
    row.prepare(i);
    Check(row.floor(i), "a floor");
  }
  for (int i = 0; i < calls; ++i) {
    if (i % 2) {
      timed(row.library, i, library, row.call);
      timed(row.floor, i, floor, "a floor");
    } else {
      timed(row.floor, i, floor, "a floor");
      timed(row.library, i, library, row.call);
    }
  }
  row.libraryMedian = Median(library);
  row.floorMedian = Median(floor);
}

// --- where the time of securing a container goes -------------------------------

// The container is read once and saved once, atomically: leftovers of killed
// saves looked for, the file checked for links, a temporary file beside it,
// written and flushed, then moved over it. Timed step by step with the same
// calls the library makes.
void PrintContainerSteps(const Environment& env, const std::string& container, int calls) {
  enum { kRead, kLeftovers, kLinks, kTempName, kWrite, kFlush, kReplace, kSteps };
  constexpr const char* kNames[kSteps] = {"read (open, read, close)", "leftovers looked for", "links looked for",
                                          "temporary file made", "written", "flushed, closed",
                                          "moved over the container"};
  std::vector<double> steps[kSteps];
  std::vector<double> saves;
  const std::wstring directory = env.container.substr(0, env.container.rfind(L'\\'));
  for (int i = 0; i < calls; ++i) {
    WriteAll(env.container, container);
    double t = Now();
    const auto lap = [&](int step) {
      const double now = Now();
      steps[step].push_back((now - t) * 1e6);
      t = now;
    };
    const std::optional<velmor::LoadedProfile> profile = velmor::LoadProfile(env.container);
    lap(kRead);
    Check(profile.has_value(), "reading the container");
    velmor::RemoveLeftoverTemporaryFiles(directory, velmor::kSaveTemporaryPrefix);
    lap(kLeftovers);
    {
      HANDLE file = CreateFileW(env.container.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT |
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      FILE_STANDARD_INFO standard;
      FILE_ATTRIBUTE_TAG_INFO tag;
      std::vector<BYTE> name(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
      wchar_t full[MAX_PATH];
      Check(GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
                GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
                GetFileInformationByHandleEx(file, FileNameInfo, name.data(), static_cast<DWORD>(name.size())) &&
                GetFullPathNameW(env.container.c_str(), MAX_PATH, full, nullptr) > 0,
            "the container's links");
      CloseHandle(file);
    }
    lap(kLinks);
    wchar_t temp[MAX_PATH + 16];
    Check(GetTempFileNameW(directory.c_str(), L"vlm", 0, temp) != 0, "a temporary name");
    lap(kTempName);
    HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    Check(WriteFile(file, container.data(), static_cast<DWORD>(container.size()), &written, nullptr), "writing");
    lap(kWrite);
    FlushFileBuffers(file);
    CloseHandle(file);
    lap(kFlush);
    Check(MoveFileExW(temp, env.container.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), "replacing");
    lap(kReplace);
    // And the library's own save, as one step.
    const double start = Now();
    Check(profile && velmor::SaveProfile(env.container, *profile), "saving");
    saves.push_back((Now() - start) * 1e6);
  }
  printf("\nVELMOR_SecureContainer steps, median us of %d\n", calls);
  for (int s = 0; s < kSteps; ++s) printf("  %-32s %9.1f\n", kNames[s], Median(steps[s]));
  printf("  %-32s %9.1f\n", "the library's save, as one step", Median(saves));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 400;
  const velmor::bench::BenchAgent agent(L"calls");
  const Environment env = MakeEnvironment(agent);

  // The progress mailslot, as the agent serves it, so that messages are delivered.
  HANDLE mailslot = CreateMailslotW(L"\\\\.\\mailslot\\qvagentprogress", 0, 0, nullptr);
  const auto drainMailslot = [&] {
    char message[1024];
    DWORD got = 0;
    while (mailslot != INVALID_HANDLE_VALUE && ReadFile(mailslot, message, sizeof message, &got, nullptr)) {
    }
  };

  InstallRecord record = velmor::bench::SampleInstallRecord();
  const std::wstring localRecords = agent.work + L"\\ivm\\conf\\detfile.swd";
  const std::wstring namedRecords = env.named + L"\\kvd\\detfile.swd";
  Check(VELMOR_AddInstallRecordW(&record) == VELMOR_OK, "the first record");
  std::string line = ReadAll(localRecords);
  line = line.substr(0, line.find("\r\n") + 2);

  const std::string container = ReadAll(env.container);
  // Executing takes a secured container; the floor reads it and writes a copy.
  const std::wstring secured = agent.root + L"\\secured.cof";
  WriteAll(secured, container);
  Check(VELMOR_SecureContainer(secured.c_str(), L"pw") == VELMOR_OK, "securing the container to execute");
  const std::wstring progressText = L"Installing Demo Application";
  const std::string progressMessage(reinterpret_cast<const char*>(L"[50]Installing Demo Application"),
                                    sizeof(L"[50]Installing Demo Application"));
  const std::wstring exitText = L"The setup asks for a restart of the computer.";
  const std::wstring ipc = agent.work + L"\\ipc";

  const auto userFacts = [](int i) {
    return std::vector<std::wstring>{L"TARGET=.|.|user1", L"USER=User " + std::to_wstring(i % 2),
                                     L"LOCATION=Room " + std::to_wstring(i % 2), L"PHONE=555-01" + std::to_wstring(i % 2)};
  };
  {
    const std::vector<std::wstring> facts = userFacts(0);
    const wchar_t* arguments[] = {facts[0].c_str(), facts[1].c_str(), facts[2].c_str(), facts[3].c_str()};
    Check(VELMOR_UserInfo(4, arguments) == VELMOR_OK, "the first user data");
  }

  const auto nothing = [](int) {};
  std::vector<Row> rows = {
      {"VELMOR_JobProgress", [&](int) { drainMailslot(); },
       [&](int) { return VELMOR_JobProgress(progressText.c_str(), 50) == VELMOR_OK; },
       [&](int) {
         HANDLE slot = CreateFileW(L"\\\\.\\mailslot\\qvagentprogress", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
         if (slot == INVALID_HANDLE_VALUE) return false;
         DWORD written = 0;
         const bool ok = WriteFile(slot, progressMessage.data(), static_cast<DWORD>(progressMessage.size()), &written,
                                   nullptr);
         CloseHandle(slot);
         return ok;
       }},
      {"VELMOR_ExitCodeMsg", nothing, [&](int) { return VELMOR_ExitCodeMsg(exitText.c_str()) == VELMOR_OK; },
       [&](int) { return WriteAll(ipc + L"\\floor.ipc", "The setup asks for a restart of the computer."); }},
      {"VELMOR_JobSignal (reboot)", nothing, [&](int) { return VELMOR_JobSignal(VELMOR_SIGNAL_REBOOT) == VELMOR_OK; },
       [&](int) { return WriteAll(ipc + L"\\floor.ipc", "[main]"); }},
      {"VELMOR_AddInstallRecordW (local record file)", nothing,
       [&](int) { return VELMOR_AddInstallRecordW(&record) == VELMOR_OK; },
       [&](int) { return AppendLine(agent.work + L"\\raw.swd", line); }},
      {"VELMOR_AddInstallRecordExW (named target)", nothing,
       [&](int) { return VELMOR_AddInstallRecordExW(&record, L".|.|user1") == VELMOR_OK; },
       [&](int) { return AppendLine(env.named + L"\\kvd\\raw.swd", line); }},
      {"VELMOR_SecureContainer (2 jobs)", [&](int) { WriteAll(env.container, container); },
       [&](int) { return VELMOR_SecureContainer(env.container.c_str(), L"pw") == VELMOR_OK; },
       [&](int) { return WriteAll(env.container, ReadAll(env.container)); }},
      {"VELMOR_ExecuteContainer (2 jobs, no job check)", nothing,
       [&](int) { return VELMOR_ExecuteContainer(secured.c_str(), L"C:\\results", L"pw", 0, 1) == VELMOR_OK; },
       [&](int) { return WriteAll(agent.targets + L"\\floor.cof", ReadAll(secured)); }},
      {"VELMOR_UserInfo (3 facts)", nothing,
       [&](int i) {
         const std::vector<std::wstring> facts = userFacts(i);
         const wchar_t* arguments[] = {facts[0].c_str(), facts[1].c_str(), facts[2].c_str(), facts[3].c_str()};
         return VELMOR_UserInfo(4, arguments) == VELMOR_OK;
       },
       [&](int) { return WriteAll(env.userData, ReadAll(env.userData)); }},
      {"VELMOR_ReadUserInfo", nothing,
       [&](int) {
         wchar_t user[64], location[64], phone[64], comment[64];
         unsigned int userLength = 64, locationLength = 64, phoneLength = 64, commentLength = 64;
         return VELMOR_ReadUserInfo(L".|.|user1", user, &userLength, location, &locationLength, phone, &phoneLength,
                                    comment, &commentLength) == VELMOR_OK;
       },
       [&](int) { return !ReadAll(env.userData).empty(); }},
      {"VELMOR_GetValidDownloadMethods", nothing,
       [&](int) {
         int methods = 0;
         return VELMOR_GetValidDownloadMethods(&methods) == VELMOR_OK;
       },
       [&](int) { return !ReadAll(agent.config).empty(); }},
  };
  Check(mailslot != INVALID_HANDLE_VALUE, "the progress mailslot");
  for (Row& row : rows) MeasureRow(row, calls);

  printf("Median of %d calls each, microseconds; floor: the same visible work by hand\n\n", calls);
  printf("| Call | Library | Floor | Library / floor |\n|---|---|---|---|\n");
  for (const Row& row : rows) {
    const std::string call = row.call;
    const size_t space = call.find(' ');
    const std::string name = call.substr(0, space), what = space == std::string::npos ? "" : call.substr(space);
    printf("| `%s`%s | %.1f | %.1f | %.2fx |\n", name.c_str(), what.c_str(), row.libraryMedian, row.floorMedian,
           row.floorMedian > 0 ? row.libraryMedian / row.floorMedian : 0.0);
  }
  fflush(stdout);
  PrintContainerSteps(env, container, std::min(calls, 100));

  if (mailslot != INVALID_HANDLE_VALUE) CloseHandle(mailslot);
  if (failures) printf("failures: %d\n", failures);
  return failures ? 1 : 0;
}
