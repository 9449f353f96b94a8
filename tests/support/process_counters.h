// What Wine reports of a process's resources, for tests that repeat a call
// thousands of times and check that nothing is left behind: the next free TLS
// index, the open handles, and the committed private memory.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace velmor::test {

struct ProcessCounters {
  DWORD nextTlsIndex;
  int handles;
  SIZE_T privateBytes;
};

inline DWORD NextTlsIndex() {
  const DWORD index = TlsAlloc();
  TlsFree(index);
  return index;
}

// Every handle value in the range that names an open handle.
inline int OpenHandles() {
  constexpr ULONG_PTR kHandleRange = 0x10000;
  int count = 0;
  for (ULONG_PTR value = 4; value < kHandleRange; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

inline SIZE_T CommittedPrivateBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return total;
}

inline ProcessCounters MeasureProcess() { return {NextTlsIndex(), OpenHandles(), CommittedPrivateBytes()}; }

// Heap pages come and go with fragmentation; a leak of even a hundred bytes per
// round grows well beyond this over the thousands of rounds measured.
constexpr SIZE_T kMemorySlackBytes = 256 * 1024;

inline void ExpectFlat(const ProcessCounters& warm, const ProcessCounters& end, int rounds) {
  EXPECT_EQ(end.nextTlsIndex, warm.nextTlsIndex) << "TLS slots taken in " << rounds << " rounds";
  EXPECT_EQ(end.handles, warm.handles) << "handles left open in " << rounds << " rounds";
  EXPECT_LE(end.privateBytes, warm.privateBytes + kMemorySlackBytes)
      << "committed private memory grew by " << (static_cast<long long>(end.privateBytes) - warm.privateBytes) / 1024
      << " KB in " << rounds << " rounds";
}

}  // namespace velmor::test
