// threads_probe.dll: a library built with the shipped thread layer
// (module_threads.cpp), as velmor.dll and the components are, whose exports work
// its mutexes the way the C++ runtime and callers of std::recursive_mutex do.
// Each returns 0 when the layer behaved, else a number that says what failed.
#include <windows.h>

#include <errno.h>
#include <pthread.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#define PROBE_EXPORT extern "C" __declspec(dllexport)

namespace {

struct Contended {
  std::vector<std::unique_ptr<std::recursive_mutex>> mutexes;
  long rounds = 0;
  long counter = 0;  // changed only under all of the mutexes
};

DWORD WINAPI ContendedRounds(void* argument) {
  auto& shared = *static_cast<Contended*>(argument);
  for (long round = 0; round < shared.rounds; ++round) {
    for (auto& mutex : shared.mutexes) mutex->lock();
    for (auto& mutex : shared.mutexes) mutex->lock();  // once more, recursively
    const long seen = shared.counter;
    if (round % 8 == 0) Sleep(0);  // gives another thread a chance to break in, if it could
    shared.counter = seen + 1;
    for (auto& mutex : shared.mutexes) mutex->unlock();
    for (auto& mutex : shared.mutexes) mutex->unlock();
  }
  return 0;
}

}  // namespace

// count distinct std::recursive_mutex objects, each locked twice and all held at
// once, then released; then as many fresh ones locked one after another. Returns
// 0, or 1 + the index of the first whose lock failed (std::system_error: in an
// export of the library itself that ends the process).
PROBE_EXPORT int LockManyRecursiveMutexes(int count) {
  std::vector<std::unique_ptr<std::recursive_mutex>> held;
  int index = 0;
  try {
    for (; index < count; ++index) {
      held.push_back(std::make_unique<std::recursive_mutex>());
      held.back()->lock();
      held.back()->lock();
    }
    for (auto& mutex : held) {
      mutex->unlock();
      mutex->unlock();
    }
    held.clear();
    for (int one = 0; one < count; ++one, ++index) {
      std::recursive_mutex mutex;
      const std::lock_guard<std::recursive_mutex> outer(mutex);
      const std::lock_guard<std::recursive_mutex> inner(mutex);
    }
  } catch (const std::system_error&) {
    return 1 + index;
  }
  return 0;
}

// count statically initialised recursive and error-checking mutexes (the
// runtime's own kind), each with the results the POSIX rules give.
PROBE_EXPORT int CheckOwnedMutexRules(int count) {
  std::vector<pthread_mutex_t> recursive(count, PTHREAD_RECURSIVE_MUTEX_INITIALIZER);
  std::vector<pthread_mutex_t> errorCheck(count, PTHREAD_ERRORCHECK_MUTEX_INITIALIZER);
  for (int i = 0; i < count; ++i) {
    if (pthread_mutex_lock(&recursive[i]) != 0 || pthread_mutex_trylock(&recursive[i]) != 0) return 1;
    if (pthread_mutex_lock(&errorCheck[i]) != 0) return 2;
    if (pthread_mutex_lock(&errorCheck[i]) != EDEADLK || pthread_mutex_trylock(&errorCheck[i]) != EBUSY) return 3;
  }
  for (int i = 0; i < count; ++i) {
    if (pthread_mutex_destroy(&recursive[i]) != EBUSY) return 4;  // held: not destroyed
    if (pthread_mutex_unlock(&recursive[i]) != 0 || pthread_mutex_unlock(&recursive[i]) != 0) return 5;
    if (pthread_mutex_unlock(&recursive[i]) != EPERM) return 6;  // no longer held
    if (pthread_mutex_unlock(&errorCheck[i]) != 0 || pthread_mutex_unlock(&errorCheck[i]) != EPERM) return 7;
    if (pthread_mutex_destroy(&recursive[i]) != 0 || pthread_mutex_destroy(&errorCheck[i]) != 0) return 8;
  }
  // A mutex made by pthread_mutex_init with the recursive kind behaves alike.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t made;
  if (pthread_mutex_init(&made, &attributes) != 0) return 9;
  pthread_mutexattr_destroy(&attributes);
  if (pthread_mutex_lock(&made) != 0 || pthread_mutex_lock(&made) != 0) return 10;
  if (pthread_mutex_unlock(&made) != 0 || pthread_mutex_unlock(&made) != 0 || pthread_mutex_destroy(&made) != 0) {
    return 11;
  }
  return 0;
}

// threads threads take count recursive mutexes (twice each) in the same order,
// rounds times: the counter they change under them must come out exact.
PROBE_EXPORT int ContendRecursiveMutexes(int threads, int count, int rounds) {
  Contended shared;
  for (int i = 0; i < count; ++i) shared.mutexes.push_back(std::make_unique<std::recursive_mutex>());
  shared.rounds = rounds;
  std::vector<HANDLE> started;
  for (int i = 0; i < threads; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, ContendedRounds, &shared, 0, nullptr);
    if (!thread) break;
    started.push_back(thread);
  }
  for (HANDLE thread : started) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (static_cast<int>(started.size()) != threads) return 1;
  return shared.counter == static_cast<long>(threads) * rounds ? 0 : 2;
}

namespace {

struct Handover {
  pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  bool ready = false;
  int otherResult = -1;
};

DWORD WINAPI SetReady(void* argument) {
  auto& handover = *static_cast<Handover*>(argument);
  handover.otherResult = pthread_mutex_lock(&handover.mutex);
  handover.ready = true;
  pthread_cond_signal(&handover.changed);
  pthread_mutex_unlock(&handover.mutex);
  return 0;
}

}  // namespace

// A thread that waits on a condition with a recursive mutex held twice hands the
// mutex over whole and gets it back twice held.
PROBE_EXPORT int WaitWithRecursiveMutex() {
  Handover handover;
  pthread_mutex_lock(&handover.mutex);
  pthread_mutex_lock(&handover.mutex);
  HANDLE thread = CreateThread(nullptr, 0, SetReady, &handover, 0, nullptr);
  if (!thread) return 1;
  while (!handover.ready) {
    if (pthread_cond_wait(&handover.changed, &handover.mutex) != 0) break;
  }
  int result = handover.ready ? 0 : 2;
  if (pthread_mutex_unlock(&handover.mutex) != 0 || pthread_mutex_unlock(&handover.mutex) != 0) result = 3;
  if (pthread_mutex_unlock(&handover.mutex) != EPERM) result = 4;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (handover.otherResult != 0) result = 5;
  return result;
}
