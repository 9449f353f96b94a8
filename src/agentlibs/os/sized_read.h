// The system's size-then-read calls (ask how much, allocate, read; ask again when
// the value grew in between) in one place. No Windows header: each caller wraps
// its own system call in the step function.
#pragma once

#include <cstddef>
#include <optional>

namespace velmor {

// What one call of a size-then-read function gave for a buffer of a given capacity.
struct SizedReadStep {
  enum class Kind { Filled, Needs, Failed };
  Kind kind;
  std::size_t count;  // Filled: elements written; Needs: elements the call asks for

  static SizedReadStep Filled(std::size_t count) { return {Kind::Filled, count}; }
  static SizedReadStep Needs(std::size_t count) { return {Kind::Needs, count}; }
  static SizedReadStep Failed() { return {Kind::Failed, 0}; }
};

// Rounds before a value that grows at every call is given up.
inline constexpr int kSizedReadRounds = 16;

// Calls step(buffer, capacity) with firstCapacity elements, then with as many as
// the call asked for, until what it reads fits. A call that asks for no more
// than it was given (one that only says "cut short") gets twice as many.
// Preconditions: step writes at most capacity elements, reports Filled with a
// count no larger than capacity, and accepts a capacity of 0.
// Results: the elements read, the buffer cut to them; nullopt when the call
// failed, or asked for more in each of kSizedReadRounds rounds.
template <class Buffer, class Step>
std::optional<Buffer> ReadSized(std::size_t firstCapacity, Step step) {
  Buffer buffer(firstCapacity, typename Buffer::value_type{});
  for (int round = 0; round < kSizedReadRounds; ++round) {
    const SizedReadStep got = step(buffer.data(), buffer.size());
    switch (got.kind) {
      case SizedReadStep::Kind::Filled:
        if (got.count > buffer.size()) return std::nullopt;
        buffer.resize(got.count);
        return buffer;
      case SizedReadStep::Kind::Failed:
        return std::nullopt;
      case SizedReadStep::Kind::Needs: {
        const std::size_t grown = buffer.size() < 1 ? 1 : buffer.size() * 2;
        buffer.assign(got.count > buffer.size() ? got.count : grown, typename Buffer::value_type{});
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace velmor
