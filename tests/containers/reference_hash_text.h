// A second, plain way to the hash text for tests and fuzzing: the sectioned-text
// model parsed whole and asked for every item by name. The library's one-pass
// scan must give the same text for any input.
#pragma once

#include <string>

#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/text_encoding.h"
#include "containers/hash_text.h"

namespace velmor::test {

// nullopt when a count is above maxCount (not worth building this way).
inline std::optional<std::string> ReferenceHashText(std::u16string_view containerText,
                                                    std::optional<int> codePage = std::nullopt, int maxCount = 20000) {
  using containers::HashItem;
  const SectionedText text = SectionedText::Parse(containerText);
  std::string out;
  const auto add = [&](std::u16string_view section, const HashItem& item) {
    const std::optional<std::u16string> value = text.Get(section, item.key);
    std::string narrow = value ? containers::HashItemText(*value) : item.defaultText;
    narrow = narrow.substr(0, narrow.find('\0'));
    out += narrow.substr(0, containers::kHashItemBytes - 1);
  };
  if (codePage) {
    out += std::to_string(*codePage);
  } else {
    add(u"Locale", {u"codepage", "1"});
  }
  const auto count = [&](const char16_t* key) {
    const std::optional<std::u16string> value = text.Get(u"Container", key);
    return value ? ParseProfileNumber(*value, 0) : 0;
  };
  int jobs = 0, libraries = 0;
  for (const HashItem& item : containers::ContainerHashItems()) {
    if (std::u16string_view(item.key) == u"NumberOfJobs") jobs = count(item.key);
    if (std::u16string_view(item.key) == u"NumberOfLibraries") libraries = count(item.key);
    add(u"Container", item);
  }
  if (jobs > maxCount || libraries > maxCount) return std::nullopt;
  for (int n = 1; n <= libraries; ++n) {
    for (const HashItem& item : containers::LibraryHashItems()) add(u"Library_" + Utf8ToUtf16(std::to_string(n)), item);
  }
  for (int n = 1; n <= jobs; ++n) {
    for (const HashItem& item : containers::JobHashItems()) add(u"Job_" + Utf8ToUtf16(std::to_string(n)), item);
  }
  return out;
}

}  // namespace velmor::test
