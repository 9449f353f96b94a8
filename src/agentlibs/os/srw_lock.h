// The one lock type of the library, its components and tools: a slim
// reader/writer lock. It needs no setup, nothing to free and no per-thread
// state, so a static one is ready before any code of the module runs (constant
// initialisation) and a module can be loaded and unloaded any number of times.
// It is not recursive: a thread that takes it again while holding it waits for
// itself for ever, so a lock is never held across a call that may come back.
#pragma once

#include <windows.h>

namespace velmor {

class SrwLock {
public:
  constexpr SrwLock() = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void lock() noexcept { AcquireSRWLockExclusive(&lock_); }
  void unlock() noexcept { ReleaseSRWLockExclusive(&lock_); }
  // Readers: any number at once, never beside a holder of lock().
  void lock_shared() noexcept { AcquireSRWLockShared(&lock_); }
  void unlock_shared() noexcept { ReleaseSRWLockShared(&lock_); }

private:
  friend class SrwCondition;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// Holds a lock exclusively for its scope.
class [[nodiscard]] SrwExclusive {
public:
  explicit SrwExclusive(SrwLock& lock) noexcept : lock_(lock) { lock_.lock(); }
  ~SrwExclusive() { lock_.unlock(); }
  SrwExclusive(const SrwExclusive&) = delete;
  SrwExclusive& operator=(const SrwExclusive&) = delete;

private:
  friend class SrwCondition;
  SrwLock& lock_;
};

// Holds a lock shared for its scope.
class [[nodiscard]] SrwShared {
public:
  explicit SrwShared(SrwLock& lock) noexcept : lock_(lock) { lock_.lock_shared(); }
  ~SrwShared() { lock_.unlock_shared(); }
  SrwShared(const SrwShared&) = delete;
  SrwShared& operator=(const SrwShared&) = delete;

private:
  SrwLock& lock_;
};

// A condition to wait for while holding a lock exclusively.
class SrwCondition {
public:
  constexpr SrwCondition() = default;
  SrwCondition(const SrwCondition&) = delete;
  SrwCondition& operator=(const SrwCondition&) = delete;

  // Gives the held lock up while it sleeps and holds it again on return. A wait
  // may end without a wake, so callers wait in a loop over their condition.
  void Wait(SrwExclusive& held) noexcept { SleepConditionVariableSRW(&condition_, &held.lock_.lock_, INFINITE, 0); }
  void WakeOne() noexcept { WakeConditionVariable(&condition_); }

private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace velmor
