// Timing shared by the benchmarks: a clock in seconds, medians, and variants
// measured in turns (round by round, so that a busy moment of the machine
// favours none of them).
#pragma once

#include <windows.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace velmor::bench {

inline double Now() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One measured variant: microseconds per iteration, the best round kept.
struct Variant {
  const char* name;
  std::function<void()> before;  // once per round
  std::function<void()> step;
  double best = 1e30;
};

inline void Measure(std::vector<Variant>& variants, int count, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    for (Variant& v : variants) {
      v.before();
      const double start = Now();
      for (int i = 0; i < count; ++i) v.step();
      v.best = std::min(v.best, (Now() - start) * 1e6 / count);
    }
  }
}

}  // namespace velmor::bench
