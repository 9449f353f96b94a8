// The thread layer under the C++ runtime of every shipped library, through a
// library built with it (threads_probe.dll): mutexes that know their owner come
// in any number (the runtime never destroys its own, nor does
// std::recursive_mutex), keep the POSIX rules, exclude each other under
// contention, and leave nothing behind when the library is freed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/agent_env.h"
#include "support/process_counters.h"

namespace {

// Owns one load of threads_probe.dll from the program directory: loaded in the constructor, freed
// in the destructor, and not copyable, so each load gets exactly one FreeLibrary.
class ThreadsProbe {
public:
  ThreadsProbe() : module_(LoadLibraryW((velmor::test::ProgramDirectory() + L"\\threads_probe.dll").c_str())) {}
  ~ThreadsProbe() {
    if (module_) FreeLibrary(module_);
  }
  ThreadsProbe(const ThreadsProbe&) = delete;
  ThreadsProbe& operator=(const ThreadsProbe&) = delete;

  bool loaded() const { return module_ != nullptr; }
  // Casts the export to whatever signature the caller names; a missing export gives null, which
  // the tests assert before calling.
  template <class Function>
  Function get(const char* name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

private:
  HMODULE module_;
};

using CountCall = int(__cdecl*)(int);
using ContendCall = int(__cdecl*)(int, int, int);
using PlainCall = int(__cdecl*)();

constexpr int kManyMutexes = 1000;

TEST(ModuleThreads, AThousandRecursiveMutexesLockHeldAtOnceAndOneAfterAnother) {
  ThreadsProbe probe;
  ASSERT_TRUE(probe.loaded()) << GetLastError();
  const auto lockMany = probe.get<CountCall>("LockManyRecursiveMutexes");
  ASSERT_NE(lockMany, nullptr);
  // The second call repeats all 1000 locks in the same loaded library, so mutexes from the first
  // call must not have used up a limited resource.
  EXPECT_EQ(lockMany(kManyMutexes), 0) << "the value is 1 + the index of the mutex whose lock failed";
  EXPECT_EQ(lockMany(kManyMutexes), 0) << "again, with the same library loaded";
}

TEST(ModuleThreads, OwnedMutexesKeepThePosixRules) {
  ThreadsProbe probe;
  ASSERT_TRUE(probe.loaded()) << GetLastError();
  const auto rules = probe.get<CountCall>("CheckOwnedMutexRules");
  const auto wait = probe.get<PlainCall>("WaitWithRecursiveMutex");
  ASSERT_NE(rules, nullptr);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(rules(kManyMutexes), 0) << "the value names the rule broken (threads_probe.cpp)";
  EXPECT_EQ(wait(), 0) << "the value names the step that failed (threads_probe.cpp)";
}

TEST(ModuleThreads, ContendedRecursiveMutexesExcludeEachOther) {
  ThreadsProbe probe;
  ASSERT_TRUE(probe.loaded()) << GetLastError();
  const auto contend = probe.get<ContendCall>("ContendRecursiveMutexes");
  ASSERT_NE(contend, nullptr);
  // Four threads, 40 mutexes and 300 rounds each: the shared counter must come out at exactly 4 ×
  // 300 = 1200.
  EXPECT_EQ(contend(4, 40, 300), 0) << "1: a thread did not start; 2: the counter came out wrong";
}

TEST(ModuleThreads, LoadingLockingAndFreeingLeavesNothingBehind) {
  // Counters are taken after round 20, so the 180 rounds that follow, not one-time startup costs,
  // decide whether anything grows.
  constexpr int kWarmUp = 20;
  constexpr int kRounds = 200;
  velmor::test::ProcessCounters warm{};
  for (int round = 1; round <= kRounds; ++round) {
    {
      ThreadsProbe probe;
      ASSERT_TRUE(probe.loaded()) << "round " << round;
      ASSERT_EQ(probe.get<CountCall>("LockManyRecursiveMutexes")(kManyMutexes), 0) << "round " << round;
    }
    ASSERT_EQ(GetModuleHandleW(L"threads_probe.dll"), nullptr) << "round " << round;
    if (round == kWarmUp) warm = velmor::test::MeasureProcess();
  }
  // The process counters at the end must match those at the warm-up across the 180 measured
  // rounds.
  velmor::test::ExpectFlat(warm, velmor::test::MeasureProcess(), kRounds - kWarmUp);
}

}  // namespace
