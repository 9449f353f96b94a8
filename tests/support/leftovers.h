// Files as killed saves and stagings leave them beside the files they were
// replacing: named as the library names its temporary files, most of them last
// written long ago (set back, so no test waits minutes), one still held open by
// a process that is alive. planted.ExpectRemovedExactly() checks what a call
// took away.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/agent_env.h"

namespace velmor::test {

struct Leftover {
  const wchar_t* name;
  bool old;           // last written an hour ago; else just now
  bool held;          // kept open (reading, all sharing) while the call runs
  bool removable;     // what the call is to take away
};

class PlantedLeftovers {
public:
  PlantedLeftovers(std::wstring directory, std::initializer_list<Leftover> files)
      : directory_(std::move(directory)), files_(files) {
    constexpr ULONGLONG kHourIn100ns = 60ULL * 60 * 10'000'000;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG past = ((ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime) - kHourIn100ns;
    const FILETIME longAgo{static_cast<DWORD>(past), static_cast<DWORD>(past >> 32)};
    for (const Leftover& file : files_) {
      const std::wstring path = PathOf(file);
      WriteBytes(path, "half a save");
      if (file.old) {
        HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_TRUE(handle != INVALID_HANDLE_VALUE && SetFileTime(handle, &longAgo, &longAgo, &longAgo))
            << Utf8(path);
        CloseHandle(handle);
      }
      if (file.held) {
        held_.push_back(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_NE(held_.back(), INVALID_HANDLE_VALUE) << Utf8(path);
      }
    }
  }
  ~PlantedLeftovers() {
    for (HANDLE handle : held_) CloseHandle(handle);
  }
  PlantedLeftovers(const PlantedLeftovers&) = delete;
  PlantedLeftovers& operator=(const PlantedLeftovers&) = delete;

  void ExpectRemovedExactly() const {
    for (const Leftover& file : files_) {
      EXPECT_EQ(Exists(PathOf(file)), !file.removable)
          << Utf8(file.name) << (file.removable ? " was left" : " was removed");
    }
  }

private:
  std::wstring PathOf(const Leftover& file) const { return directory_ + L"\\" + file.name; }

  std::wstring directory_;
  std::vector<Leftover> files_;
  std::vector<HANDLE> held_;
};

}  // namespace velmor::test
