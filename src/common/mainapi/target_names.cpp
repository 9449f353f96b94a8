#include "common/mainapi/target_names.h"

#include <algorithm>

#include "agentlibs/text/sectioned_text.h"

namespace velmor {
namespace {

constexpr std::u16string_view kLocalTarget = u".";
constexpr std::u16string_view kCanonicalPrefix = u".|";        // already canonical
constexpr std::u16string_view kLocalUserPrefix = u".|.|";      // one component after the computer
constexpr char16_t kCallerSeparator = u'/';
constexpr char16_t kCanonicalSeparator = u'|';
constexpr char16_t kDomainSeparator = u'.';

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The first non-empty "."-separated token, as a tokeniser that skips empty
// tokens gives it: the host part of a dotted computer name.
std::u16string_view FirstDottedToken(std::u16string_view text) {
  const size_t start = text.find_first_not_of(kDomainSeparator);
  if (start == std::u16string_view::npos) return {};
  const size_t end = text.find(kDomainSeparator, start);
  return text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
}

}  // namespace

bool IsCanonicalTargetName(std::u16string_view name) {
  return name == kLocalTarget || name.substr(0, kCanonicalPrefix.size()) == kCanonicalPrefix;
}

std::u16string NormalizeTargetName(std::u16string_view name, std::u16string_view computerName) {
  if (IsCanonicalTargetName(name)) return std::u16string(name);
  // Without a computer name nothing can be recognised as local.
  if (computerName.empty() || !StartsWithIgnoreCase(name, computerName)) return std::u16string(name);
  if (name.size() == computerName.size()) return std::u16string(kLocalTarget);

  const auto slashes = std::count(name.begin(), name.end(), kCallerSeparator);
  if (slashes == 0) {
    // "PC01.corp.example" and "pc01." are the computer itself; "PC01X" and
    // "PC01|alice" are other names that merely begin with it.
    return EqualsIgnoreCase(FirstDottedToken(name), computerName) ? std::u16string(kLocalTarget)
                                                                   : std::u16string(name);
  }
  // Whatever stands between the computer name and the first "/" is not looked at.
  std::u16string rest(name.substr(name.find(kCallerSeparator) + 1));
  if (slashes == 1) return std::u16string(kLocalUserPrefix) + rest;
  std::replace(rest.begin(), rest.end(), kCallerSeparator, kCanonicalSeparator);
  return std::u16string(kCanonicalPrefix) + rest;
}

}  // namespace velmor
