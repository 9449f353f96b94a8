// The size-then-read helper against calls whose value grows between asking for
// its size and reading it, and calls that only say "cut short".
#include "agentlibs/os/sized_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace velmor {
namespace {

// A value that another writer lengthens by `growth` before each of the first
// `grows` reads. It answers as GetEnvironmentVariableW does (the characters
// copied, or the length it needs with its terminator), or, without givesSize,
// as GetModuleFileNameW does (only that the buffer was too small).
struct GrowingValue {
  std::size_t length;
  std::size_t growth;
  int grows;
  bool givesSize;
  int calls = 0;

  SizedReadStep operator()(wchar_t* buffer, std::size_t capacity) {
    if (calls++ < grows) length += growth;
    if (length < capacity) {
      std::fill(buffer, buffer + length, L'v');
      return SizedReadStep::Filled(length);
    }
    return SizedReadStep::Needs(givesSize ? length + 1 : capacity);
  }
};

TEST(SizedReadTest, ReadsTheValueAsItLastStood) {
  struct Case {
    const char* what;
    std::size_t firstCapacity;
    GrowingValue value;
    std::optional<std::size_t> read;  // the length read; nullopt: given up
    int calls;
  };
  const Case cases[] = {
      {"fits at once", 260, {259, 0, 0, true}, 259, 1},
      {"one past the first buffer", 260, {260, 0, 0, true}, 260, 2},
      {"empty, asked with no buffer", 0, {0, 0, 0, true}, 0, 2},
      {"grew after each size", 10, {10, 1000, 3, true}, 3010, 4},
      {"cut short, no size given", 260, {5000, 0, 0, false}, 5000, 6},
      {"grows at every read", 10, {10, 1000, kSizedReadRounds + 1, true}, std::nullopt, kSizedReadRounds},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::wstring> read = ReadSized<std::wstring>(c.firstCapacity, std::ref(c.value));
    EXPECT_EQ(c.value.calls, c.calls);
    ASSERT_EQ(read.has_value(), c.read.has_value());
    if (read) {
      EXPECT_EQ(*read, std::wstring(*c.read, L'v'));
    }
  }
  EXPECT_FALSE(ReadSized<std::wstring>(260, [](wchar_t*, std::size_t) { return SizedReadStep::Failed(); }));
}

}  // namespace
}  // namespace velmor
