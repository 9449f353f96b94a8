// Record lines are composed from callers' texts of any length and content and
// from numbers the caller gives: composing must stay in bounds, stop early on
// huge texts without changing the outcome, and give a line with the layout's
// columns and one line feed, at its end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "records/record_line.h"

using namespace velmor;

namespace {

// The record with every text empty: the layout's own length and tabs.
std::u16string Skeleton(const RecordLineParts& parts) {
  RecordLineParts empty = parts;
  empty.texts = {};
  empty.identifier = {};
  const std::optional<std::u16string> line = ComposeRecordLine(empty);
  if (!line) std::abort();
  return *line;
}

class Input {
public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t Number() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | Byte();
    return value;
  }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A text of a length taken from the input: short ones mostly, sometimes
  // thousands of characters (repeating the input), with tabs, line feeds and
  // carriage returns.
  std::u16string Text() {
    const std::uint8_t lengthByte = Byte();
    const std::size_t length = lengthByte < 0xF0 ? lengthByte % 40 : (lengthByte - 0xEF) * 700;
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) {
      const std::uint8_t b = at_ < size_ ? data_[at_++] : static_cast<std::uint8_t>(i);
      text.push_back(b == 0xFF   ? u'\t'
                     : b == 0xFE ? u'\n'
                     : b == 0xFD ? u'\r'
                                 : static_cast<char16_t>(u'a' + b % 26));
    }
    return text;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::size_t Count(std::u16string_view text, char16_t c) {
  std::size_t n = 0;
  for (char16_t x : text) n += x == c;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  RecordLineParts parts;
  parts.code = static_cast<int>(input.Number());
  parts.layout = static_cast<RecordLayout>(input.Byte() % 4);
  parts.year = static_cast<int>(input.Number());
  parts.month = input.Number();
  parts.day = input.Byte();
  parts.hour = input.Byte();
  parts.minute = input.Number();
  std::u16string texts[kMaxRecordTexts];
  for (std::size_t i = 0; i < kMaxRecordTexts; ++i) {
    texts[i] = input.Text();
    parts.texts[i] = texts[i];
  }
  const std::u16string identifier = input.Text();
  parts.identifier = identifier;

  const std::u16string skeleton = Skeleton(parts);
  std::size_t used = identifier.size();
  std::size_t tabsInTexts = Count(identifier, u'\t');
  // Only the texts the layout reads count toward the length.
  const std::size_t read = parts.layout == RecordLayout::Install     ? 6
                           : parts.layout == RecordLayout::Uninstall ? 7
                           : parts.layout == RecordLayout::SWDetected ? 8
                                                                       : 3;
  for (std::size_t i = 0; i < read; ++i) {
    used += texts[i].size();
    tabsInTexts += Count(texts[i], u'\t');
  }

  const std::optional<std::u16string> line = ComposeRecordLine(parts);
  const std::size_t fullSize = skeleton.size() + used;
  if (line.has_value() != (fullSize <= kMaxRecordLineChars)) std::abort();
  if (!line) return 0;
  if (line->size() != fullSize || line->back() != u'\n') std::abort();
  if (Count(*line, u'\t') != Count(skeleton, u'\t') + tabsInTexts) std::abort();
  // One line whatever the texts hold: their line breaks are not written.
  if (Count(*line, u'\n') != 1 || Count(*line, u'\r') != 0) std::abort();
  if (line->compare(0, skeleton.find(u' '), skeleton, 0, skeleton.find(u' ')) != 0) std::abort();  // the code first
  return 0;
}
