#include "agentlibs/text/sectioned_text.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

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

// FNV-1a over the folded characters: names equal ignoring case hash alike.
size_t FoldedHash(std::u16string_view s) {
  std::uint32_t hash = 2166136261u;
  for (char16_t c : s) hash = (hash ^ Fold(c)) * 16777619u;
  return hash;
}

constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr size_t kFirstIndexSlots = 16;
constexpr size_t kSpareLines = 16;
constexpr size_t kMaxParsedChars = 0xFFFFFFF0u;

}  // namespace

std::u16string FoldCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = Fold(c);
  return out;
}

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

SectionedText SectionedText::Parse(std::u16string_view text) { return Adopt(std::u16string(text)); }

SectionedText SectionedText::Adopt(std::u16string&& text) {
  // Lines are placed by 32-bit offsets; files are read up to 1 GB.
  if (text.size() > kMaxParsedChars) throw std::length_error("sectioned text too long");
  SectionedText result;
  result.parsed_ = std::make_shared<const std::u16string>(std::move(text));
  const std::u16string_view all = *result.parsed_;
  // Room for the few keys a caller adds (securing and stamping a container add
  // a handful), so that adding one does not move every line.
  result.lines_.reserve(static_cast<size_t>(std::count(all.begin(), all.end(), u'\n')) + 1 + kSpareLines);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(u'\n', start);
    if (end == kNone) end = all.size();
    std::u16string_view raw = all.substr(start, end - start);
    if (!raw.empty() && raw.back() == u'\r') raw.remove_suffix(1);
    Line line;
    line.begin = static_cast<std::uint32_t>(start);
    line.length = static_cast<std::uint32_t>(raw.size());
    const SectionedLine read = ReadSectionedLine(raw);
    if (read.kind == SectionedLine::Kind::Section) line.kind = Kind::Section;
    if (read.kind == SectionedLine::Kind::Entry) line.kind = Kind::Entry;
    result.lines_.push_back(line);
    if (line.kind == Kind::Section) result.IndexSection(static_cast<std::uint32_t>(result.lines_.size() - 1));
    start = end + 1;
  }
  return result;
}

std::u16string_view SectionedText::LineText(size_t line) const {
  const Line& l = lines_[line];
  if (l.own) return own_[l.begin].raw;
  return std::u16string_view(*parsed_).substr(l.begin, l.length);
}

std::u16string_view SectionedText::NameOf(const Line& line) const {
  if (line.own) {
    const OwnLine& own = own_[line.begin];
    return std::u16string_view(own.raw).substr(own.nameBegin, own.nameLength);
  }
  return ReadSectionedLine(std::u16string_view(*parsed_).substr(line.begin, line.length)).name;
}

void SectionedText::IndexSection(std::uint32_t line) {
  if ((sectionCount_ + 1) * 2 > sectionSlots_.size()) GrowIndex();
  const std::u16string_view name = NameOf(lines_[line]);
  const size_t mask = sectionSlots_.size() - 1;
  for (size_t i = FoldedHash(name) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = sectionSlots_[i];
    if (slot == kEmptySlot) {
      sectionSlots_[i] = line;
      ++sectionCount_;
      return;
    }
    if (EqualsIgnoreCase(NameOf(lines_[slot]), name)) return;  // only the first header of a name counts
  }
}

void SectionedText::GrowIndex() {
  std::vector<std::uint32_t> old(std::max<size_t>(kFirstIndexSlots, sectionSlots_.size() * 2), kEmptySlot);
  old.swap(sectionSlots_);
  const size_t mask = sectionSlots_.size() - 1;
  for (const std::uint32_t line : old) {
    if (line == kEmptySlot) continue;
    size_t i = FoldedHash(NameOf(lines_[line])) & mask;
    while (sectionSlots_[i] != kEmptySlot) i = (i + 1) & mask;
    sectionSlots_[i] = line;
  }
}

void SectionedText::ShiftIndex(size_t at, bool inserted) {
  for (std::uint32_t& line : sectionSlots_) {
    if (line != kEmptySlot && line >= at) line = inserted ? line + 1 : line - 1;
  }
}

size_t SectionedText::FindSection(std::u16string_view section) const {
  if (sectionSlots_.empty()) return kNone;
  const std::u16string_view wanted = Trim(section);
  const size_t mask = sectionSlots_.size() - 1;
  for (size_t i = FoldedHash(wanted) & mask;; i = (i + 1) & mask) {
    const std::uint32_t line = sectionSlots_[i];
    if (line == kEmptySlot) return kNone;
    if (EqualsIgnoreCase(NameOf(lines_[line]), wanted)) return line;
  }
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
    if (lines_[i].kind == Kind::Entry && EqualsIgnoreCase(NameOf(lines_[i]), wanted)) return i;
  }
  return kNone;
}

void SectionedText::SetOwn(Line& line, OwnLine text) {
  if (line.own) {
    own_[line.begin] = std::move(text);
    return;
  }
  own_.push_back(std::move(text));
  line.begin = static_cast<std::uint32_t>(own_.size() - 1);
  line.length = 0;
  line.own = true;
}

void SectionedText::ReleaseOwn(std::uint32_t slot) {
  // The last own text moves into the freed place, so own_ holds live lines only.
  const std::uint32_t last = static_cast<std::uint32_t>(own_.size() - 1);
  if (slot != last) {
    for (Line& line : lines_) {
      if (line.own && line.begin == last) line.begin = slot;
    }
    own_[slot] = std::move(own_[last]);
  }
  own_.pop_back();
}

bool SectionedText::HasSection(std::u16string_view section) const { return FindSection(section) != kNone; }

std::optional<std::u16string> SectionedText::Get(std::u16string_view section, std::u16string_view key) const {
  const size_t s = FindSection(section);
  if (s == kNone) return std::nullopt;
  const size_t e = FindEntry(s, key);
  if (e == kNone) return std::nullopt;
  return std::u16string(ValueOf(LineText(e)));
}

bool SectionedText::Set(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  const auto entryText = [&](std::u16string_view name) {
    OwnLine text;
    text.raw.reserve(name.size() + 1 + value.size());
    text.raw.append(name).append(u"=").append(value);
    text.nameLength = static_cast<std::uint32_t>(name.size());
    return text;
  };
  const size_t s = FindSection(section);
  if (s == kNone) {
    const std::u16string_view name = Trim(section);
    OwnLine header;
    header.raw.append(u"[").append(name).append(u"]");
    header.nameBegin = 1;
    header.nameLength = static_cast<std::uint32_t>(name.size());
    Line line;
    line.kind = Kind::Section;
    SetOwn(line, std::move(header));
    lines_.push_back(line);
    IndexSection(static_cast<std::uint32_t>(lines_.size() - 1));
    Line entry;
    entry.kind = Kind::Entry;
    SetOwn(entry, entryText(Trim(key)));
    lines_.push_back(entry);
    return true;
  }
  const size_t e = FindEntry(s, key);
  if (e != kNone) {
    const std::u16string name(NameOf(lines_[e]));  // a copy: the line's own text is replaced
    SetOwn(lines_[e], entryText(name));
    return true;
  }
  // After the section's last non-blank line, so blank separators stay between sections.
  size_t insertAt = SectionEnd(s);
  while (insertAt > s + 1 && Trim(LineText(insertAt - 1)).empty()) --insertAt;
  Line entry;
  entry.kind = Kind::Entry;
  SetOwn(entry, entryText(Trim(key)));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
  ShiftIndex(insertAt, true);
  return true;
}

bool SectionedText::Remove(std::u16string_view section, std::u16string_view key) {
  const size_t s = FindSection(section);
  if (s == kNone) return false;
  const size_t e = FindEntry(s, key);
  if (e == kNone) return false;
  const Line removed = lines_[e];
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(e));
  if (removed.own) ReleaseOwn(removed.begin);
  ShiftIndex(e, false);
  return true;
}

std::vector<std::pair<std::u16string, std::u16string>> SectionedText::Entries(std::u16string_view section) const {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  const size_t s = FindSection(section);
  if (s == kNone) return entries;
  const size_t end = SectionEnd(s);
  for (size_t i = s + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Entry) {
      entries.emplace_back(std::u16string(NameOf(lines_[i])), std::u16string(ValueOf(LineText(i))));
    }
  }
  return entries;
}

std::u16string SectionedText::Serialize() const {
  size_t total = 0;
  for (size_t i = 0; i < lines_.size(); ++i) total += LineText(i).size() + 2;
  std::u16string out;
  out.reserve(total);
  for (size_t i = 0; i < lines_.size(); ++i) {
    out += LineText(i);
    out += u"\r\n";
  }
  return out;
}

}  // namespace velmor
