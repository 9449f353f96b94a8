// How VELMOR_UserInfo's arguments name the facts: a key, in any case, directly
// followed by "=".
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string_view>

#include "userinfo/user_facts.h"

namespace velmor {
namespace {

constexpr size_t kNoFact = static_cast<size_t>(-1);

TEST(UserFacts, ArgumentsNameFactsByKeyAndEquals) {
  struct Case {
    std::u16string_view argument;
    size_t fact;       // kNoFact: ignored
    size_t valueFrom;  // offset of the value
  };
  const Case cases[] = {
      {u"USER=Alice", 0, 5},
      {u"user=Alice", 0, 5},
      {u"phone=555", 2, 6},
      {u"LoCaTiOn=Room 4", 1, 9},
      {u"COMMENT=a=b", 3, 8},  // the value is everything after the first "="
      {u"USER=", 0, 5},        // an empty value still names the fact
      {u"USERNAME=x", kNoFact, 0},
      {u"USER", kNoFact, 0},
      {u" USER=x", kNoFact, 0},
      {u"TARGET=.", kNoFact, 0},
      {u"", kNoFact, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    const std::optional<UserFactArgument> match = MatchUserFact(c.argument);
    if (c.fact == kNoFact) {
      EXPECT_FALSE(match.has_value());
    } else {
      ASSERT_TRUE(match.has_value());
      EXPECT_EQ(match->fact, c.fact);
      EXPECT_EQ(match->valueOffset, c.valueFrom);
    }
  }
}

TEST(UserFacts, TargetKeyNeedsItsEquals) {
  EXPECT_EQ(ValueAfterKey(u"target=PC01/alice", kTargetKey), std::optional<size_t>(7));
  EXPECT_EQ(ValueAfterKey(u"TARGET=", kTargetKey), std::optional<size_t>(7));
  EXPECT_FALSE(ValueAfterKey(u"TARGETS=x", kTargetKey).has_value());
  EXPECT_FALSE(ValueAfterKey(u"TARGET", kTargetKey).has_value());
}

}  // namespace
}  // namespace velmor
