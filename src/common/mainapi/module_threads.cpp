// The POSIX thread operations that the statically linked C++ runtime of this
// library calls (see module_threads.h for why they live here). Being defined in
// the library itself, they are the ones the linker binds the runtime to, and the
// compiler's thread library is not linked in at all: a link that needed one of
// its other operations would fail on the duplicate definitions, not silently
// bring the per-load leak back.
//
// The types are those of the compiler's <pthread.h>, which the runtime was built
// against: a mutex or condition variable is one pointer-sized word, holding
// -1 (or -2, -3 for the error-checking and recursive kinds) until first use; a
// once-flag is a long, 0 until run. The word becomes an SRW lock or a condition
// variable in place; a mutex that knows its owner borrows a small record only
// while it is held. No handle is ever opened.
#include "common/mainapi/module_threads.h"

#include <windows.h>

#include <errno.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

// The exception runtime's emergency buffer (allocated when the library loads)
// is released by this function of the runtime; no header declares it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

static_assert(sizeof(pthread_mutex_t) == sizeof(SRWLOCK), "a mutex word holds an SRW lock");
static_assert(sizeof(pthread_cond_t) == sizeof(CONDITION_VARIABLE), "a condition word holds a condition variable");
static_assert(sizeof(pthread_once_t) == sizeof(std::atomic<long>), "a once-flag is a long");

constexpr intptr_t kNormalMutexInit = static_cast<intptr_t>(PTHREAD_MUTEX_INITIALIZER);
constexpr intptr_t kRecursiveMutexInit = static_cast<intptr_t>(PTHREAD_RECURSIVE_MUTEX_INITIALIZER);
constexpr intptr_t kErrorCheckMutexInit = static_cast<intptr_t>(PTHREAD_ERRORCHECK_MUTEX_INITIALIZER);
constexpr intptr_t kCondInit = static_cast<intptr_t>(PTHREAD_COND_INITIALIZER);

std::atomic<intptr_t>& WordOf(pthread_mutex_t* mutex) { return *reinterpret_cast<std::atomic<intptr_t>*>(mutex); }
SRWLOCK* LockOf(pthread_mutex_t* mutex) { return reinterpret_cast<SRWLOCK*>(mutex); }

// A plain mutex is its word, made a free SRW lock on first use. Mutexes that know
// their owner (recursive and error-checking ones) keep their initial word for good:
// it names their kind. Their lock, owner and depth live in a record that exists
// only while the mutex is held or waited for, and is given back at its last
// unlock. So there is no limit on how many there are: the C++ runtime never
// destroys its statically initialised ones, nor does a std::recursive_mutex.
enum class MutexKind { Plain, Recursive, ErrorCheck };

MutexKind PrepareMutex(pthread_mutex_t* mutex) {
  intptr_t word = WordOf(mutex).load(std::memory_order_acquire);
  if (word == kRecursiveMutexInit) return MutexKind::Recursive;
  if (word == kErrorCheckMutexInit) return MutexKind::ErrorCheck;
  // Another thread may win the exchange: either way the lock is ready.
  if (word == kNormalMutexInit) WordOf(mutex).compare_exchange_strong(word, 0);
  return MutexKind::Plain;
}

struct OwnedMutex {
  pthread_mutex_t* mutex = nullptr;
  OwnedMutex* next = nullptr;
  unsigned users = 0;               // the holder and the waiters: at 0 the record is given back
  std::atomic<DWORD> owner{0};      // written by the thread that takes the lock
  unsigned depth = 0;               // touched by the owner only
  SRWLOCK lock = SRWLOCK_INIT;
};
// Guards both lists and every record's users; never held while waiting for a
// record's lock. Records given back wait on the spare list for reuse and are
// freed when the library is.
SRWLOCK ownedLock = SRWLOCK_INIT;
OwnedMutex* liveOwned = nullptr;
OwnedMutex* spareOwned = nullptr;

// Under ownedLock.
OwnedMutex* FindLive(pthread_mutex_t* mutex) {
  for (OwnedMutex* record = liveOwned; record; record = record->next) {
    if (record->mutex == mutex) return record;
  }
  return nullptr;
}

// Under ownedLock: a free record for mutex on the live list, or null when no
// memory is left.
OwnedMutex* TakeRecord(pthread_mutex_t* mutex) {
  OwnedMutex* record = spareOwned;
  if (record) {
    spareOwned = record->next;
    record->~OwnedMutex();
  } else {
    record = static_cast<OwnedMutex*>(HeapAlloc(GetProcessHeap(), 0, sizeof(OwnedMutex)));
    if (!record) return nullptr;
  }
  record = new (record) OwnedMutex;
  record->mutex = mutex;
  record->next = liveOwned;
  liveOwned = record;
  return record;
}

// Under ownedLock.
void GiveBack(OwnedMutex* record) {
  for (OwnedMutex** link = &liveOwned; *link; link = &(*link)->next) {
    if (*link != record) continue;
    *link = record->next;
    record->next = spareOwned;
    spareOwned = record;
    return;
  }
}

void FreeRecords(OwnedMutex*& list) {
  while (OwnedMutex* record = list) {
    list = record->next;
    record->~OwnedMutex();
    HeapFree(GetProcessHeap(), 0, record);
  }
}

int LockOwned(pthread_mutex_t* mutex, MutexKind kind, bool wait) {
  const DWORD self = GetCurrentThreadId();
  AcquireSRWLockExclusive(&ownedLock);
  OwnedMutex* record = FindLive(mutex);
  if (record && record->owner.load(std::memory_order_relaxed) == self) {
    int result = 0;
    if (kind == MutexKind::Recursive) {
      ++record->depth;
    } else {
      result = wait ? EDEADLK : EBUSY;
    }
    ReleaseSRWLockExclusive(&ownedLock);
    return result;
  }
  if (!record) record = TakeRecord(mutex);
  if (!record) {
    ReleaseSRWLockExclusive(&ownedLock);
    return ENOMEM;
  }
  if (!wait) {
    // A record just taken has no other user and its lock is free.
    const bool taken = TryAcquireSRWLockExclusive(&record->lock);
    if (taken) {
      ++record->users;
      record->owner.store(self);
      record->depth = 1;
    }
    ReleaseSRWLockExclusive(&ownedLock);
    return taken ? 0 : EBUSY;
  }
  ++record->users;  // keeps the record while this thread waits for it
  ReleaseSRWLockExclusive(&ownedLock);
  AcquireSRWLockExclusive(&record->lock);
  record->owner.store(self);
  record->depth = 1;
  return 0;
}

int UnlockOwned(pthread_mutex_t* mutex) {
  AcquireSRWLockExclusive(&ownedLock);
  OwnedMutex* record = FindLive(mutex);
  int result = 0;
  if (!record || record->owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
    result = EPERM;
  } else if (--record->depth == 0) {
    record->owner.store(0);
    ReleaseSRWLockExclusive(&record->lock);
    if (--record->users == 0) GiveBack(record);
  }
  ReleaseSRWLockExclusive(&ownedLock);
  return result;
}

CONDITION_VARIABLE* PrepareCondition(pthread_cond_t* condition) {
  auto& word = *reinterpret_cast<std::atomic<intptr_t>*>(condition);
  intptr_t initial = kCondInit;
  word.compare_exchange_strong(initial, 0);
  return reinterpret_cast<CONDITION_VARIABLE*>(condition);
}

// Once-flags: 0 not run, 1 done, 2 running. Waiters sleep on one condition
// variable for all flags; once-functions are short and run once per load.
constexpr long kOnceNotRun = 0;
constexpr long kOnceDone = 1;
constexpr long kOnceRunning = 2;
SRWLOCK onceLock = SRWLOCK_INIT;
CONDITION_VARIABLE onceChanged = CONDITION_VARIABLE_INIT;

void FinishOnce(std::atomic<long>& state, long result) {
  AcquireSRWLockExclusive(&onceLock);
  state.store(result, std::memory_order_release);
  ReleaseSRWLockExclusive(&onceLock);
  WakeAllConditionVariable(&onceChanged);
}

// Thread-specific keys on fiber-local slots: the system runs the slot's callback
// for a thread's value when that thread ends, and for every thread's value when
// the slot is freed, so per-thread runtime data never outlives the library. One
// callback per key slot, as the callback receives only the value.
constexpr size_t kMaxKeys = 8;
struct KeySlot {
  std::atomic<DWORD> index{FLS_OUT_OF_INDEXES};
  std::atomic<void (*)(void*)> destructor{nullptr};
};
std::array<KeySlot, kMaxKeys> keySlots;
SRWLOCK keyLock = SRWLOCK_INIT;  // guards keySlots changes

template <size_t Slot>
void WINAPI RunKeyDestructor(void* value) {
  void (*destructor)(void*) = keySlots[Slot].destructor.load(std::memory_order_acquire);
  if (value && destructor) destructor(value);
}

template <size_t... Slot>
constexpr std::array<PFLS_CALLBACK_FUNCTION, sizeof...(Slot)> KeyCallbacks(std::index_sequence<Slot...>) {
  return {&RunKeyDestructor<Slot>...};
}
constexpr auto keyCallbacks = KeyCallbacks(std::make_index_sequence<kMaxKeys>());

DWORD SlotIndex(pthread_key_t key) {
  return key < kMaxKeys ? keySlots[key].index.load(std::memory_order_acquire) : FLS_OUT_OF_INDEXES;
}

}  // namespace

extern "C" {

int pthread_once(pthread_once_t* flag, void (*run)(void)) {
  auto& state = *reinterpret_cast<std::atomic<long>*>(flag);
  for (;;) {
    long seen = state.load(std::memory_order_acquire);
    if (seen == kOnceDone) return 0;
    if (seen == kOnceNotRun && state.compare_exchange_strong(seen, kOnceRunning)) {
      try {
        run();
      } catch (...) {
        FinishOnce(state, kOnceNotRun);  // the next caller tries again
        throw;
      }
      FinishOnce(state, kOnceDone);
      return 0;
    }
    AcquireSRWLockExclusive(&onceLock);
    while (state.load(std::memory_order_acquire) == kOnceRunning) {
      SleepConditionVariableSRW(&onceChanged, &onceLock, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&onceLock);
  }
}

int pthread_mutexattr_init(pthread_mutexattr_t* attributes) {
  *attributes = PTHREAD_MUTEX_DEFAULT;
  return 0;
}

int pthread_mutexattr_destroy(pthread_mutexattr_t*) { return 0; }

int pthread_mutexattr_settype(pthread_mutexattr_t* attributes, int type) {
  if (type != PTHREAD_MUTEX_NORMAL && type != PTHREAD_MUTEX_RECURSIVE && type != PTHREAD_MUTEX_ERRORCHECK) {
    return EINVAL;
  }
  *attributes = static_cast<pthread_mutexattr_t>(type);
  return 0;
}

int pthread_mutexattr_gettype(const pthread_mutexattr_t* attributes, int* type) {
  *type = static_cast<int>(*attributes);
  return 0;
}

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  switch (attributes ? static_cast<int>(*attributes) : PTHREAD_MUTEX_DEFAULT) {
    case PTHREAD_MUTEX_NORMAL:
      WordOf(mutex).store(0, std::memory_order_release);
      return 0;
    case PTHREAD_MUTEX_RECURSIVE:
      WordOf(mutex).store(kRecursiveMutexInit, std::memory_order_release);
      return 0;
    case PTHREAD_MUTEX_ERRORCHECK:
      WordOf(mutex).store(kErrorCheckMutexInit, std::memory_order_release);
      return 0;
    default:
      return EINVAL;
  }
}

int pthread_mutex_destroy(pthread_mutex_t* mutex) {
  if (PrepareMutex(mutex) == MutexKind::Plain) return 0;
  AcquireSRWLockExclusive(&ownedLock);
  const bool held = FindLive(mutex) != nullptr;
  ReleaseSRWLockExclusive(&ownedLock);
  return held ? EBUSY : 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  const MutexKind kind = PrepareMutex(mutex);
  if (kind != MutexKind::Plain) return LockOwned(mutex, kind, true);
  AcquireSRWLockExclusive(LockOf(mutex));
  return 0;
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  const MutexKind kind = PrepareMutex(mutex);
  if (kind != MutexKind::Plain) return LockOwned(mutex, kind, false);
  return TryAcquireSRWLockExclusive(LockOf(mutex)) ? 0 : EBUSY;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  if (PrepareMutex(mutex) != MutexKind::Plain) return UnlockOwned(mutex);
  ReleaseSRWLockExclusive(LockOf(mutex));
  return 0;
}

int pthread_cond_init(pthread_cond_t* condition, const pthread_condattr_t*) {
  InitializeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(condition));
  return 0;
}

int pthread_cond_destroy(pthread_cond_t*) { return 0; }

int pthread_cond_signal(pthread_cond_t* condition) {
  WakeConditionVariable(PrepareCondition(condition));
  return 0;
}

int pthread_cond_broadcast(pthread_cond_t* condition) {
  WakeAllConditionVariable(PrepareCondition(condition));
  return 0;
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  CONDITION_VARIABLE* variable = PrepareCondition(condition);
  if (PrepareMutex(mutex) == MutexKind::Plain) {
    SleepConditionVariableSRW(variable, LockOf(mutex), INFINITE, 0);
    return 0;
  }
  // A recursive mutex is one SRW acquisition however deep: hand it over whole
  // and take the depth back with it. The record stays: this thread still counts
  // among its users.
  const DWORD self = GetCurrentThreadId();
  AcquireSRWLockExclusive(&ownedLock);
  OwnedMutex* record = FindLive(mutex);
  if (!record || record->owner.load(std::memory_order_relaxed) != self) {
    ReleaseSRWLockExclusive(&ownedLock);
    return EPERM;
  }
  const unsigned depth = record->depth;
  record->depth = 0;
  record->owner.store(0);
  ReleaseSRWLockExclusive(&ownedLock);
  SleepConditionVariableSRW(variable, &record->lock, INFINITE, 0);
  record->owner.store(self);
  record->depth = depth;
  return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  int result = EAGAIN;
  AcquireSRWLockExclusive(&keyLock);
  for (size_t slot = 0; slot < kMaxKeys; ++slot) {
    if (keySlots[slot].index.load(std::memory_order_relaxed) != FLS_OUT_OF_INDEXES) continue;
    keySlots[slot].destructor.store(destructor, std::memory_order_release);
    const DWORD index = FlsAlloc(keyCallbacks[slot]);
    if (index == FLS_OUT_OF_INDEXES) break;
    keySlots[slot].index.store(index, std::memory_order_release);
    *key = static_cast<pthread_key_t>(slot);
    result = 0;
    break;
  }
  ReleaseSRWLockExclusive(&keyLock);
  return result;
}

int pthread_key_delete(pthread_key_t key) {
  if (key >= kMaxKeys) return EINVAL;
  AcquireSRWLockExclusive(&keyLock);
  keySlots[key].destructor.store(nullptr, std::memory_order_release);  // deleting a key runs no destructor
  const DWORD index = keySlots[key].index.exchange(FLS_OUT_OF_INDEXES);
  ReleaseSRWLockExclusive(&keyLock);
  if (index == FLS_OUT_OF_INDEXES) return EINVAL;
  FlsFree(index);
  return 0;
}

// Both keep the caller's last-error value: the runtime reaches them between a
// system call of ours and our GetLastError.
void* pthread_getspecific(pthread_key_t key) {
  const DWORD index = SlotIndex(key);
  if (index == FLS_OUT_OF_INDEXES) return nullptr;
  const DWORD error = GetLastError();
  void* value = FlsGetValue(index);
  SetLastError(error);
  return value;
}

int pthread_setspecific(pthread_key_t key, const void* value) {
  const DWORD index = SlotIndex(key);
  if (index == FLS_OUT_OF_INDEXES) return EINVAL;
  const DWORD error = GetLastError();
  const BOOL stored = FlsSetValue(index, const_cast<void*>(value));
  SetLastError(error);
  return stored ? 0 : ENOMEM;
}

}  // extern "C"

namespace velmor {

void ReleaseModuleThreads() {
  for (KeySlot& slot : keySlots) {
    const DWORD index = slot.index.exchange(FLS_OUT_OF_INDEXES);
    if (index != FLS_OUT_OF_INDEXES) FlsFree(index);  // runs the destructor for every thread's value
  }
  FreeRecords(spareOwned);
  FreeRecords(liveOwned);  // none unless a thread still holds one; its code is going with the library
  __gnu_cxx::__freeres();
}

}  // namespace velmor
