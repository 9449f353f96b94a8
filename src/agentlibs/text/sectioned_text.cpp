#include "agentlibs/text/sectioned_text.h"

#include <algorithm>
#include <cstdint>

namespace velmor {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII and Latin-1 letters fold; that covers the names this system uses.
char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string_view ValueOf(std::u16string_view raw) {
  const size_t eq = raw.find(u'=');
  std::u16string_view value = Trim(raw.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::u16string FoldedName(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = Fold(c);
  return out;
}

}  // namespace

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool HasLineBreak(std::u16string_view text) { return text.find_first_of(u"\r\n") != std::u16string_view::npos; }

int ParseProfileNumber(std::u16string_view text, int defaultValue) {
  // The profile API reads the value into a buffer of 30 characters first.
  constexpr size_t kReadChars = 29;
  text = Trim(text.substr(0, kReadChars));
  if (text.empty()) return defaultValue;
  size_t i = 0;
  bool negative = false;
  if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
  unsigned int base = 10;
  if (i + 1 < text.size() && text[i] == u'0') {
    const char16_t prefix = text[i + 1];
    base = prefix == u'x' ? 16 : prefix == u'o' ? 8 : prefix == u'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t value = 0;  // wraps as the platform's 32-bit reader does
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    unsigned int digit = base;
    if (c >= u'0' && c <= u'9') digit = static_cast<unsigned int>(c - u'0');
    if (c >= u'a' && c <= u'z') digit = static_cast<unsigned int>(c - u'a') + 10;
    if (c >= u'A' && c <= u'Z') digit = static_cast<unsigned int>(c - u'A') + 10;
    if (digit >= base) break;
    value = value * base + digit;
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

SectionedLine ReadSectionedLine(std::u16string_view raw) {
  SectionedLine line;
  const std::u16string_view trimmed = Trim(raw);
  if (!trimmed.empty() && trimmed.front() == u'[') {
    const size_t close = trimmed.find(u']');
    line.kind = SectionedLine::Kind::Section;
    line.name = Trim(trimmed.substr(1, close == kNone ? kNone : close - 1));
  } else if (!trimmed.empty() && trimmed.front() != u';') {
    const size_t eq = trimmed.find(u'=');
    if (eq != kNone) {
      line.kind = SectionedLine::Kind::Entry;
      line.name = Trim(trimmed.substr(0, eq));
      line.value = ValueOf(raw);
    }
  }
  return line;
}

SectionedText SectionedText::Parse(std::u16string_view text) {
  SectionedText result;
  result.lines_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), u'\n')) + 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    const bool last = end == kNone;
    if (last) end = text.size();
    std::u16string_view raw = text.substr(start, end - start);
    if (!raw.empty() && raw.back() == u'\r') raw.remove_suffix(1);
    Line line;
    line.raw.assign(raw);
    const SectionedLine read = ReadSectionedLine(raw);
    if (read.kind == SectionedLine::Kind::Section) line.kind = Kind::Section;
    if (read.kind == SectionedLine::Kind::Entry) line.kind = Kind::Entry;
    line.name.assign(read.name);
    if (line.kind == Kind::Section) result.sectionIndex_.try_emplace(FoldedName(line.name), result.lines_.size());
    result.lines_.push_back(std::move(line));
    start = end + 1;
  }
  return result;
}

void SectionedText::ShiftIndex(size_t at, bool inserted) {
  for (auto& entry : sectionIndex_) {
    if (entry.second >= at) entry.second = inserted ? entry.second + 1 : entry.second - 1;
  }
}

size_t SectionedText::FindSection(std::u16string_view section) const {
  const auto found = sectionIndex_.find(FoldedName(Trim(section)));
  return found == sectionIndex_.end() ? kNone : found->second;
}

size_t SectionedText::SectionEnd(size_t sectionLine) const {
  size_t i = sectionLine + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

size_t SectionedText::FindEntry(size_t sectionLine, std::u16string_view key) const {
  const std::u16string_view wanted = Trim(key);
  const size_t end = SectionEnd(sectionLine);
  for (size_t i = sectionLine + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Entry && EqualsIgnoreCase(lines_[i].name, wanted)) return i;
  }
  return kNone;
}

bool SectionedText::HasSection(std::u16string_view section) const { return FindSection(section) != kNone; }

std::optional<std::u16string> SectionedText::Get(std::u16string_view section, std::u16string_view key) const {
  const size_t s = FindSection(section);
  if (s == kNone) return std::nullopt;
  const size_t e = FindEntry(s, key);
  if (e == kNone) return std::nullopt;
  return std::u16string(ValueOf(lines_[e].raw));
}

bool SectionedText::Set(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  Line entry;
  entry.kind = Kind::Entry;
  entry.name.assign(Trim(key));
  size_t s = FindSection(section);
  if (s == kNone) {
    Line header;
    header.kind = Kind::Section;
    header.name.assign(Trim(section));
    header.raw = u"[" + header.name + u"]";
    sectionIndex_.try_emplace(FoldedName(header.name), lines_.size());
    lines_.push_back(std::move(header));
    entry.raw = entry.name + u"=" + std::u16string(value);
    lines_.push_back(std::move(entry));
    return true;
  }
  const size_t e = FindEntry(s, key);
  if (e != kNone) {
    lines_[e].raw = lines_[e].name + u"=" + std::u16string(value);
    return true;
  }
  // After the section's last non-blank line, so blank separators stay between sections.
  size_t insertAt = SectionEnd(s);
  while (insertAt > s + 1 && Trim(lines_[insertAt - 1].raw).empty()) --insertAt;
  entry.raw = entry.name + u"=" + std::u16string(value);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(entry));
  ShiftIndex(insertAt, true);
  return true;
}

bool SectionedText::Remove(std::u16string_view section, std::u16string_view key) {
  const size_t s = FindSection(section);
  if (s == kNone) return false;
  const size_t e = FindEntry(s, key);
  if (e == kNone) return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(e));
  ShiftIndex(e, false);
  return true;
}

std::vector<std::pair<std::u16string, std::u16string>> SectionedText::Entries(std::u16string_view section) const {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  const size_t s = FindSection(section);
  if (s == kNone) return entries;
  const size_t end = SectionEnd(s);
  for (size_t i = s + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Entry) entries.emplace_back(lines_[i].name, std::u16string(ValueOf(lines_[i].raw)));
  }
  return entries;
}

std::u16string SectionedText::Serialize() const {
  // Sized once: containers of thousands of sections are written whole.
  size_t total = 0;
  for (const Line& line : lines_) total += line.raw.size() + 2;
  std::u16string out;
  out.reserve(total);
  for (const Line& line : lines_) {
    out += line.raw;
    out += u"\r\n";
  }
  return out;
}

}  // namespace velmor
