// The append lock of a shared line file (the record file, the call log): one byte
// far beyond any such file's end, so readers are never blocked by it. Held through
// the file's own handle, it covers every way the file may be named, is released by
// the system if the holder dies, and works across sessions and accounts.
//
// An append-only handle alone does not keep two writers from taking the same end
// of the file everywhere (Wine), so writers find the end and write their line
// while they hold this lock.
#pragma once

#include <windows.h>

namespace velmor {

class AppendLock {
public:
  explicit AppendLock(HANDLE file) : file_(file) {
    region_.Offset = kOffsetLow;
    region_.OffsetHigh = kOffsetHigh;
    locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, kBytes, 0, &region_) != FALSE;
  }
  ~AppendLock() {
    if (locked_) UnlockFileEx(file_, 0, kBytes, 0, &region_);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

private:
  static constexpr DWORD kOffsetHigh = 0x40000000;  // 2^62
  static constexpr DWORD kOffsetLow = 0;
  static constexpr DWORD kBytes = 1;

  HANDLE file_;
  OVERLAPPED region_{};
  bool locked_ = false;
};

}  // namespace velmor
