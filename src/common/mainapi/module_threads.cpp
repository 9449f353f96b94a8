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
// variable in place, so nothing is allocated and no handle is opened.
#include "common/mainapi/module_threads.h"

#include <windows.h>

#include <errno.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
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

// Mutexes that know their owner (recursive and error-checking ones) keep owner
// and depth here, by address. The runtime has one or two of them (the lock of
// function-local static initialisation); a plain mutex is only its SRW lock.
constexpr size_t kMaxOwnedMutexes = 32;
struct OwnedMutex {
  std::atomic<pthread_mutex_t*> mutex{nullptr};
  std::atomic<DWORD> owner{0};
  unsigned depth = 0;
  bool recursive = false;
};
std::array<OwnedMutex, kMaxOwnedMutexes> ownedMutexes;
SRWLOCK registryLock = SRWLOCK_INIT;  // guards ownedMutexes and keySlots changes

std::atomic<intptr_t>& WordOf(pthread_mutex_t* mutex) { return *reinterpret_cast<std::atomic<intptr_t>*>(mutex); }
SRWLOCK* LockOf(pthread_mutex_t* mutex) { return reinterpret_cast<SRWLOCK*>(mutex); }

OwnedMutex* FindOwned(pthread_mutex_t* mutex) {
  for (OwnedMutex& entry : ownedMutexes) {
    if (entry.mutex.load(std::memory_order_acquire) == mutex) return &entry;
  }
  return nullptr;
}

// Under registryLock.
int RegisterOwned(pthread_mutex_t* mutex, int type) {
  if (type != PTHREAD_MUTEX_RECURSIVE && type != PTHREAD_MUTEX_ERRORCHECK) return 0;
  for (OwnedMutex& entry : ownedMutexes) {
    if (entry.mutex.load(std::memory_order_relaxed) != nullptr) continue;
    entry.owner.store(0);
    entry.depth = 0;
    entry.recursive = type == PTHREAD_MUTEX_RECURSIVE;
    entry.mutex.store(mutex, std::memory_order_release);
    return 0;
  }
  return EAGAIN;
}

// Turns a statically initialised mutex word into a free SRW lock (registering
// the kinds that know their owner) and returns its owner record, if any; sets
// *failure (and returns null) when the owner table is full.
OwnedMutex* PrepareMutex(pthread_mutex_t* mutex, int* failure) {
  intptr_t word = WordOf(mutex).load(std::memory_order_acquire);
  if (word == kNormalMutexInit) {
    WordOf(mutex).compare_exchange_strong(word, 0);  // another thread may have won: either way it is ready
  } else if (word == kRecursiveMutexInit || word == kErrorCheckMutexInit) {
    AcquireSRWLockExclusive(&registryLock);
    word = WordOf(mutex).load(std::memory_order_relaxed);
    if (word == kRecursiveMutexInit || word == kErrorCheckMutexInit) {
      *failure = RegisterOwned(mutex, word == kRecursiveMutexInit ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
      if (*failure == 0) WordOf(mutex).store(0, std::memory_order_release);
    }
    ReleaseSRWLockExclusive(&registryLock);
    if (*failure != 0) return nullptr;
  }
  return FindOwned(mutex);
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
  AcquireSRWLockExclusive(&registryLock);
  WordOf(mutex).store(0, std::memory_order_relaxed);
  const int result = RegisterOwned(mutex, attributes ? static_cast<int>(*attributes) : PTHREAD_MUTEX_DEFAULT);
  ReleaseSRWLockExclusive(&registryLock);
  return result;
}

int pthread_mutex_destroy(pthread_mutex_t* mutex) {
  AcquireSRWLockExclusive(&registryLock);
  if (OwnedMutex* owned = FindOwned(mutex)) owned->mutex.store(nullptr, std::memory_order_release);
  ReleaseSRWLockExclusive(&registryLock);
  return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  int failure = 0;
  OwnedMutex* owned = PrepareMutex(mutex, &failure);
  if (failure != 0) return failure;
  if (owned) {
    const DWORD self = GetCurrentThreadId();
    if (owned->owner.load() == self) {
      if (!owned->recursive) return EDEADLK;
      ++owned->depth;
      return 0;
    }
    AcquireSRWLockExclusive(LockOf(mutex));
    owned->owner.store(self);
    owned->depth = 1;
    return 0;
  }
  AcquireSRWLockExclusive(LockOf(mutex));
  return 0;
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  int failure = 0;
  OwnedMutex* owned = PrepareMutex(mutex, &failure);
  if (failure != 0) return failure;
  if (owned) {
    const DWORD self = GetCurrentThreadId();
    if (owned->owner.load() == self) {
      if (!owned->recursive) return EBUSY;
      ++owned->depth;
      return 0;
    }
    if (!TryAcquireSRWLockExclusive(LockOf(mutex))) return EBUSY;
    owned->owner.store(self);
    owned->depth = 1;
    return 0;
  }
  return TryAcquireSRWLockExclusive(LockOf(mutex)) ? 0 : EBUSY;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
  int failure = 0;
  OwnedMutex* owned = PrepareMutex(mutex, &failure);
  if (failure != 0) return failure;
  if (owned) {
    if (owned->owner.load() != GetCurrentThreadId()) return EPERM;
    if (--owned->depth > 0) return 0;
    owned->owner.store(0);
  }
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
  int failure = 0;
  OwnedMutex* owned = PrepareMutex(mutex, &failure);
  if (failure != 0) return failure;
  // A recursive mutex is one SRW acquisition however deep: hand it over whole
  // and take the depth back with it.
  unsigned depth = 0;
  if (owned) {
    if (owned->owner.load() != GetCurrentThreadId()) return EPERM;
    depth = owned->depth;
    owned->depth = 0;
    owned->owner.store(0);
  }
  SleepConditionVariableSRW(variable, LockOf(mutex), INFINITE, 0);
  if (owned) {
    owned->owner.store(GetCurrentThreadId());
    owned->depth = depth;
  }
  return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  int result = EAGAIN;
  AcquireSRWLockExclusive(&registryLock);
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
  ReleaseSRWLockExclusive(&registryLock);
  return result;
}

int pthread_key_delete(pthread_key_t key) {
  if (key >= kMaxKeys) return EINVAL;
  AcquireSRWLockExclusive(&registryLock);
  keySlots[key].destructor.store(nullptr, std::memory_order_release);  // deleting a key runs no destructor
  const DWORD index = keySlots[key].index.exchange(FLS_OUT_OF_INDEXES);
  ReleaseSRWLockExclusive(&registryLock);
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
  __gnu_cxx::__freeres();
}

}  // namespace velmor
