// The append lock of a shared line file (the record file, the call log, the trace
// file): one byte far beyond any such file's end, so readers are never blocked by
// it. Held through the file's own handle, it covers every way the file may be
// named, is released by the system if the holder dies, and works across sessions
// and accounts.
//
// An append-only handle alone does not keep two writers from taking the same end
// of the file everywhere (Wine), so writers find the end and write their line
// while they hold this lock.
#pragma once

#include <windows.h>

namespace velmor {

constexpr DWORD kAppendLockOffsetHigh = 0x40000000;  // 2^62
constexpr DWORD kAppendLockOffsetLow = 0;
constexpr DWORD kAppendLockBytes = 1;

inline OVERLAPPED AppendLockRegion() {
  OVERLAPPED region{};
  region.Offset = kAppendLockOffsetLow;
  region.OffsetHigh = kAppendLockOffsetHigh;
  return region;
}

// Takes the lock for the rest of the handle's life: the system releases it when
// the handle is closed. For a handle that is never duplicated or inherited and is
// closed right after the write, that saves the unlock call on a hot path.
inline bool LockForAppend(HANDLE file) {
  OVERLAPPED region = AppendLockRegion();
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, kAppendLockBytes, 0, &region) != FALSE;
}

// The lock held for a scope, released before the handle goes.
class AppendLock {
public:
  explicit AppendLock(HANDLE file) : file_(file), locked_(LockForAppend(file)) {}
  ~AppendLock() {
    OVERLAPPED region = AppendLockRegion();
    if (locked_) UnlockFileEx(file_, 0, kAppendLockBytes, 0, &region);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

private:
  HANDLE file_;
  bool locked_;
};

}  // namespace velmor
