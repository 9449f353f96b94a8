// The throw-away agent environment a benchmark calls the library in, under
// %TEMP%\velmor-bench-<name>-<pid>: a work directory with its record and
// interprocess folders, a target root with the local target, and an agent.ini
// of a realistic size (a few sections, eight user targets) that the calls find
// through VELMOR_AGENT_CONFIG. Removed whole when the benchmark ends.
#pragma once

#include <windows.h>

#include <string>

namespace velmor::bench {

inline void RemoveTree(const std::wstring& directory) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(directory.c_str());
}

class BenchAgent {
public:
  explicit BenchAgent(const wchar_t* name)
      : root(TempDirectory() + L"velmor-bench-" + name + L"-" + std::to_wstring(GetCurrentProcessId())),
        work(root + L"\\work"),
        config(root + L"\\agent.ini"),
        targets(root + L"\\targets") {
    for (const std::wstring& dir :
         {root, work, work + L"\\ivm", work + L"\\ivm\\conf", work + L"\\ipc", targets, targets + L"\\local"}) {
      CreateDirectoryW(dir.c_str(), nullptr);
    }
    set(L"Agent", L"WorkDirectory", work);
    set(L"Framework", L"TargetRoot", targets);
    set(L"Framework", L"TraceLevel", L"0");
    set(L"Targets", L".", L"local");
    for (int t = 0; t < 8; ++t) set(L"Targets", L".|.|user" + std::to_wstring(t), L"user" + std::to_wstring(t));
    SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", config.c_str());
  }
  BenchAgent(const BenchAgent&) = delete;
  BenchAgent& operator=(const BenchAgent&) = delete;
  ~BenchAgent() { RemoveTree(root); }

  void set(const wchar_t* section, const std::wstring& key, const std::wstring& value) const {
    WritePrivateProfileStringW(section, key.c_str(), value.c_str(), config.c_str());
  }

  // Dates agent.ini an hour back, as old as the agent's file usually is, and
  // waits out the two seconds after that change: the library does not keep its
  // reading of a file written or changed moments ago (dating it changes it too),
  // so a fresh file would be read at every call. Call it after the last set().
  void settle() const {
    HANDLE file = CreateFileW(config.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER stamp{{now.dwLowDateTime, now.dwHighDateTime}};
    stamp.QuadPart -= 3600ULL * 10000000ULL;
    const FILETIME hourAgo{stamp.LowPart, stamp.HighPart};
    SetFileTime(file, nullptr, nullptr, &hourAgo);
    CloseHandle(file);
    Sleep(kSettleWaitMs);
  }

  const std::wstring root, work, config, targets;

private:
  static constexpr DWORD kSettleWaitMs = 2100;
  static std::wstring TempDirectory() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return temp;
  }
};

}  // namespace velmor::bench
