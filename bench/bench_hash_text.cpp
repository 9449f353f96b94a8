// The container hash text by path, and securing a container, against reading
// the same items one at a time through GetPrivateProfileStringW (what a reader
// per key costs: each call finds the file's section afresh).
//
//   WINEPREFIX=... WINEDEBUG=-all wine bench_hash_text.exe [max-jobs]
//
// Goals: at 5,000 jobs the hash text at least 20x faster than per-key reads,
// and ten times the jobs at most twelve times the time.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "agentlibs/text/text_encoding.h"
#include "containers/container_values.h"
#include "containers/hash_text.h"
#include "velmor.h"

namespace {

using velmor::bench::Median;
using velmor::bench::Now;
using velmor::containers::BuildHashText;
using velmor::containers::ComputeContainerHash;

struct Item {
  const wchar_t* key;
  const char* defaultText;
};
// The hash order, repeated here so that the per-key reader builds the same text
// (checked below against BuildHashText).
const Item kContainerItems[] = {
    {L"Secure", "0"}, {L"BackgroundProcess", "-1"}, {L"ShowProgress", "1"}, {L"Password", ""}, {L"Name", ""},
    {L"Type", "0"}, {L"Transaction", "0"}, {L"CreationTime", ""}, {L"ManagerAddress", ""}, {L"NumberOfJobs", "0"},
    {L"NumberOfLibraries", "0"}, {L"UserName", ""}, {L"DomainName", ""}, {L"CalendarIsOn", ""}, {L"ServerTime", ""},
    {L"ExcludeConsistencyCheck", ""}, {L"Database", ""}};
const Item kLibraryItems[] = {{L"Path", ""}, {L"MapDrive", "0"}, {L"Account", ""},
                              {L"Password", ""}, {L"Label", ""}, {L"NOSType", "0"}};
const Item kJobItems[] = {
    {L"Name", ""}, {L"LibrarySearchOrder", ""}, {L"SoftwareName", ""}, {L"SoftwareVersion", ""},
    {L"ProcedureName", ""}, {L"ExecutionTimeout", "120"}, {L"ExecutionTimeoutAction", "0"}, {L"UserParameters", ""},
    {L"LogonShield", "0"}, {L"BootBefore", "-1"}, {L"BootAfter", "-1"}, {L"PromptRemovable", "0"}, {L"ItemPath", ""},
    {L"ProcID", ""}, {L"SubPath", ""}, {L"ItemID", ""}, {L"CalendarCtrl", ""}, {L"Type", ""}, {L"Task", ""},
    {L"External", ""}, {L"OpMask", ""}, {L"PackageSize", ""}, {L"PromptTimeOut", ""}, {L"JobTimeOut", ""},
    {L"Cascaded", ""}, {L"RunDisconnected", ""}, {L"ZipFilePath", ""}};
constexpr int kLibraries = 3;

// A container as an ordering tool writes it: half of each job's keys set.
void WriteContainer(const std::wstring& path, int jobs) {
  std::string text = "[Container]\r\nName=Bench delivery\r\nPassword=s3cret\r\nCreationTime=2026-12-12 10:00\r\n";
  text += "NumberOfLibraries=" + std::to_string(kLibraries) + "\r\nNumberOfJobs=" + std::to_string(jobs) + "\r\n";
  for (int n = 1; n <= kLibraries; ++n) {
    text += "[Library_" + std::to_string(n) + "]\r\nType=2\r\nPath=\\\\server\\share" + std::to_string(n) +
            "\r\nAccount=DOMAIN\\svc\r\nPassword=pw" + std::to_string(n) + "\r\n";
  }
  for (int n = 1; n <= jobs; ++n) {
    const std::string id = std::to_string(n);
    text += "[Job_" + id + "]\r\nName=Job " + id + "\r\nSoftwareName=Package " + id +
            "\r\nSoftwareVersion=1." + id + "\r\nProcedureName=install\r\nExecutionTimeout=300\r\n"
            "UserParameters=/quiet /log:C:\\logs\\job" + id + ".log\r\nItemPath=items\\" + id +
            "\r\nProcID=" + id + "\r\nItemID={" + id + "}\r\nType=1\r\nOpMask=7\r\nPackageSize=" + id + "000\r\n"
            "JobTimeOut=3600\r\nZipFilePath=C:\\cache\\" + id + ".zip\r\n";
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ApiItem(const std::wstring& path, const std::wstring& section, const Item& item) {
  static wchar_t buffer[4096];
  const std::wstring fallback(item.defaultText, item.defaultText + strlen(item.defaultText));
  GetPrivateProfileStringW(section.c_str(), item.key, fallback.c_str(), buffer, 4096, path.c_str());
  return velmor::Utf16ToUtf8(reinterpret_cast<const char16_t*>(buffer));
}

// The naive way: every item through its own GetPrivateProfileStringW call.
std::string ApiHashText(const std::wstring& path) {
  std::string text = ApiItem(path, L"Locale", {L"codepage", "1"});
  const int jobs = static_cast<int>(GetPrivateProfileIntW(L"Container", L"NumberOfJobs", 0, path.c_str()));
  const int libraries = static_cast<int>(GetPrivateProfileIntW(L"Container", L"NumberOfLibraries", 0, path.c_str()));
  for (const Item& item : kContainerItems) text += ApiItem(path, L"Container", item);
  for (int n = 1; n <= libraries; ++n) {
    for (const Item& item : kLibraryItems) text += ApiItem(path, L"Library_" + std::to_wstring(n), item);
  }
  for (int n = 1; n <= jobs; ++n) {
    for (const Item& item : kJobItems) text += ApiItem(path, L"Job_" + std::to_wstring(n), item);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int maxJobs = argc > 1 ? atoi(argv[1]) : 5000;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring work = std::wstring(temp) + L"bench_hash_text_work.cof";

  struct Size {
    int jobs;
    std::wstring master;
    std::string text;
    std::vector<double> hash, secure;
    double perKey = 0;
  };
  std::vector<Size> sizes;
  for (int jobs : {10, 100, 500, 1000, 5000, 10000}) {
    if (jobs > maxJobs) break;
    sizes.push_back({jobs, std::wstring(temp) + L"bench_hash_text_" + std::to_wstring(jobs) + L".cof", {}, {}, {}});
    WriteContainer(sizes.back().master, jobs);
  }

  // The machine is shared: the sizes take turns, so that each sees the same
  // background load, and the median of the rounds is taken.
  constexpr int kRounds = 15;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    for (Size& size : sizes) {
      double start = Now();
      size.text = BuildHashText(size.master).value_or("");
      size.hash.push_back(Now() - start);

      CopyFileW(size.master.c_str(), work.c_str(), FALSE);  // an unsecured copy each time (not timed)
      start = Now();
      if (VELMOR_SecureContainer(work.c_str(), nullptr) != VELMOR_OK) ok = false;
      size.secure.push_back(Now() - start);
    }
  }
  // The naive way, once per size: it is slow enough not to need rounds.
  for (Size& size : sizes) {
    const double start = Now();
    const std::string apiText = ApiHashText(size.master);
    size.perKey = Now() - start;
    if (apiText != size.text) {
      std::printf("MISMATCH at %d jobs: the per-key text differs from BuildHashText\n", size.jobs);
      ok = false;
    }
  }

  std::printf("%6s %10s %12s %8s %11s %8s\n", "jobs", "hash ms", "per-key ms", "ratio", "secure ms", "ratio");
  for (const Size& size : sizes) {
    const double hash = Median(size.hash), secure = Median(size.secure);
    std::printf("%6d %10.2f %12.2f %7.0fx %11.2f %7.0fx  (hash %u, %zu bytes)\n", size.jobs, hash * 1e3,
                size.perKey * 1e3, size.perKey / hash, secure * 1e3, size.perKey / secure,
                ComputeContainerHash(size.text), size.text.size());
  }
  for (const Size& small : sizes) {
    for (const Size& large : sizes) {
      if (large.jobs == small.jobs * 10) {
        std::printf("%d -> %d jobs (10x): hash text %.1fx the time, securing %.1fx\n", small.jobs, large.jobs,
                    Median(large.hash) / Median(small.hash), Median(large.secure) / Median(small.secure));
      }
    }
  }
  for (const Size& size : sizes) DeleteFileW(size.master.c_str());
  DeleteFileW(work.c_str());
  return ok ? 0 : 1;
}
