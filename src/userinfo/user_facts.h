// The four facts the agent keeps about a target's user, and how the arguments of
// VELMOR_UserInfo ("KEY=value") name them. Platform-free.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmor {

struct UserFact {
  std::u16string_view key;      // argument key of VELMOR_UserInfo
  std::u16string_view element;  // child element of "userdata" that holds the fact
};

// In the order of VELMOR_ReadUserInfo's buffers: user name, location, telephone, comment.
inline constexpr std::array<UserFact, 4> kUserFacts{{
    {u"USER", u"user_item_1"},
    {u"LOCATION", u"user_item_2"},
    {u"PHONE", u"user_item_3"},
    {u"COMMENT", u"user_item_4"},
}};

inline constexpr std::u16string_view kTargetKey = u"TARGET";

// The position of the value in argument when argument begins with key and "="
// (key compared without regard to ASCII case); nullopt otherwise.
std::optional<size_t> ValueAfterKey(std::u16string_view argument, std::u16string_view key);

struct UserFactArgument {
  size_t fact;         // index into kUserFacts
  size_t valueOffset;  // where the value begins in the argument (may be its end)
};
// The first fact key, in the order of kUserFacts, that begins argument; nullopt
// for any other argument (TARGET=, USERNAME=x, text without "=").
std::optional<UserFactArgument> MatchUserFact(std::u16string_view argument);

}  // namespace velmor
