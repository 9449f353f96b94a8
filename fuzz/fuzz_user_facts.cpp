// VELMOR_UserInfo takes "KEY=value" arguments from its caller: any text must be
// matched without a fault, a match must name a fact whose key (in any ASCII
// case) and "=" really open the argument with the value right after, and the
// first fact key in order wins.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "alphabet_text.h"
#include "userinfo/user_facts.h"

using namespace velmor;

namespace {

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool OpensWith(std::u16string_view argument, std::u16string_view key) {
  if (argument.size() <= key.size() || argument[key.size()] != u'=') return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (AsciiUpper(argument[i]) != key[i]) return false;
  }
  return true;
}

// The keys' letters, so that keys (and near misses like "USERNAME=" or
// "PHONEx") turn up often, and letters whose case mapping reaches ASCII.
constexpr char16_t kAlphabet[] = u"USERLOCATINPHMTGusercoaitnphm=_ \u017f\u0131\u212a";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string argument = fuzz::AlphabetText(data, size, kAlphabet);
  const std::optional<UserFactArgument> match = MatchUserFact(argument);
  std::size_t first = kUserFacts.size();
  for (std::size_t fact = 0; fact < kUserFacts.size() && first == kUserFacts.size(); ++fact) {
    if (OpensWith(argument, kUserFacts[fact].key)) first = fact;
  }
  // The target key is matched the same way.
  const std::optional<std::size_t> target = ValueAfterKey(argument, kTargetKey);
  if (target.has_value() != OpensWith(argument, kTargetKey)) std::abort();
  if (target && *target != kTargetKey.size() + 1) std::abort();
  if (!match) {
    if (first != kUserFacts.size()) std::abort();
    return 0;
  }
  if (match->fact != first) std::abort();
  const std::u16string_view key = kUserFacts[match->fact].key;
  if (match->valueOffset != key.size() + 1 || match->valueOffset > argument.size()) std::abort();
  if (argument[match->valueOffset - 1] != u'=') std::abort();
  return 0;
}
