// The sectioned text model ("[section]" headers, "key=value" lines) shared by the
// agent configuration, job containers and ConfigFile. Text in, text out: the file
// and its encoding are the caller's business. Comments, blank lines, unknown keys
// and their order survive a load and save; names match without regard to case;
// values read the way the Windows profile API reads them (trimmed, one pair of
// surrounding quotes removed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor {

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
// The form EqualsIgnoreCase compares: two names are equal ignoring case exactly
// when their folded forms are equal (a key for maps of names).
std::u16string FoldCase(std::u16string_view text);

// True when text holds CR or LF, which no value of a sectioned file can hold.
bool HasLineBreak(std::u16string_view text);

// Numbers read as the Windows profile API reads them (GetPrivateProfileInt): ""
// means absent (the default); otherwise the first 29 characters give an optional
// sign, an optional base prefix "0x", "0o" or "0b" (else decimal) and the digits up
// to the first that does not belong, counted in 32 bits with wrap-around, so
// "4294967297" gives 1 and "0x10" gives 16; text without digits gives 0.
int ParseProfileNumber(std::u16string_view text, int defaultValue);

// How the model reads one line (without its line end). Readers that scan a
// whole file in one pass, such as the container hash text, read lines with it
// and so agree with the model to the character.
struct SectionedLine {
  enum class Kind { Other, Section, Entry };
  Kind kind = Kind::Other;
  std::u16string_view name;   // section or key name, trimmed
  std::u16string_view value;  // an entry's value as Get returns it
};
SectionedLine ReadSectionedLine(std::u16string_view line);

// A document of sectioned text. The text it was parsed from is held once and its
// lines are read in place (a big container costs its text and a few bytes a
// line); a line that is changed or added holds its own text. Copies share the
// parsed text, which never changes.
class SectionedText {
public:
  static SectionedText Parse(std::u16string_view text);
  // Parse that takes the text over instead of copying it.
  static SectionedText Adopt(std::u16string&& text);

  std::optional<std::u16string> Get(std::u16string_view section, std::u16string_view key) const;
  // Replaces the value of an existing key (its spelling kept), or adds the key at
  // the end of its section, or adds the section at the end of the text. Refuses
  // (false, text unchanged) a section, key or value holding CR or LF: the file
  // has one entry per line, so a line break would start keys and sections of its own.
  [[nodiscard]] bool Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  // Removes a key; returns whether it was there.
  bool Remove(std::u16string_view section, std::u16string_view key);
  bool HasSection(std::u16string_view section) const;
  // The keys and values of a section in file order.
  std::vector<std::pair<std::u16string, std::u16string>> Entries(std::u16string_view section) const;

  // Lines joined with CRLF, each line ended.
  std::u16string Serialize() const;
  // The lines Serialize joins, in order, without their line ends: for writing
  // or reading a big document a piece at a time.
  std::size_t LineCount() const { return lines_.size(); }
  std::u16string_view LineText(std::size_t line) const;

private:
  enum class Kind : std::uint8_t { Other, Section, Entry };
  struct Line {
    std::uint32_t begin = 0;   // in the parsed text, or the index of the line's own text
    std::uint32_t length = 0;  // in the parsed text
    Kind kind = Kind::Other;
    bool own = false;  // changed or added: its text and name are in own_
  };
  // The text of a changed or added line; its name (section or key) is kept as
  // set, where the text read back might give another (";key" reads as a comment).
  struct OwnLine {
    std::u16string raw;
    std::uint32_t nameBegin = 0, nameLength = 0;
  };

  std::u16string_view NameOf(const Line& line) const;
  // Index of the section header, or npos; "no section yet" (keys before any
  // header) is not addressable, as with the Windows profile API.
  size_t FindSection(std::u16string_view section) const;
  size_t FindEntry(size_t sectionLine, std::u16string_view key) const;
  size_t SectionEnd(size_t sectionLine) const;

  // The section index: an open-addressed table of header line numbers keyed
  // by the folded section name, the first header of a name only.
  void IndexSection(std::uint32_t line);
  void GrowIndex();
  // Keeps the index in step when a line is inserted at, or removed from, position at.
  void ShiftIndex(size_t at, bool inserted);
  void SetOwn(Line& line, OwnLine text);
  void ReleaseOwn(std::uint32_t slot);

  std::shared_ptr<const std::u16string> parsed_;
  std::vector<Line> lines_;
  std::vector<OwnLine> own_;
  // Built with the text and kept in step by every change: reading never writes
  // it, so a document may be read from several threads at once. A container
  // of thousands of sections is read in linear time.
  std::vector<std::uint32_t> sectionSlots_;
  std::size_t sectionCount_ = 0;
};

}  // namespace velmor
