/*
 * Matches VELMOR_UserInfo arguments of the form KEY=value against the fixed fact keys, comparing
 * keys without regard to ASCII case, and returns the fact's index and where its value begins.
 */
#include "userinfo/user_facts.h"

namespace velmor {
namespace {

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

}  // namespace

std::optional<size_t> ValueAfterKey(std::u16string_view argument, std::u16string_view key) {
  // The size check also keeps the '=' lookup in range; "USER=" gives offset 5 and an empty value.
  if (argument.size() <= key.size() || argument[key.size()] != u'=') return std::nullopt;
  for (size_t i = 0; i < key.size(); ++i) {
    if (AsciiUpper(argument[i]) != AsciiUpper(key[i])) return std::nullopt;
  }
  return key.size() + 1;
}

std::optional<UserFactArgument> MatchUserFact(std::u16string_view argument) {
  for (size_t fact = 0; fact < kUserFacts.size(); ++fact) {
    if (const std::optional<size_t> offset = ValueAfterKey(argument, kUserFacts[fact].key)) {
      return UserFactArgument{fact, *offset};
    }
  }
  return std::nullopt;
}

}  // namespace velmor
