// The sectioned text model ("[section]" headers, "key=value" lines) shared by the
// agent configuration, job containers and ConfigFile. Text in, text out: the file
// and its encoding are the caller's business. Comments, blank lines, unknown keys
// and their order survive a load and save; names match without regard to case;
// values read the way the Windows profile API reads them (trimmed, one pair of
// surrounding quotes removed).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmor {

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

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

class SectionedText {
public:
  static SectionedText Parse(std::u16string_view text);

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

private:
  enum class Kind { Other, Section, Entry };
  struct Line {
    Kind kind = Kind::Other;
    std::u16string raw;   // the line as it stands in the file
    std::u16string name;  // section or key name, trimmed
  };
  // Index of the section header, or npos; "no section yet" (keys before any
  // header) is not addressable, as with the Windows profile API.
  size_t FindSection(std::u16string_view section) const;
  size_t FindEntry(size_t sectionLine, std::u16string_view key) const;
  size_t SectionEnd(size_t sectionLine) const;

  // Keeps the index in step when a line is inserted at, or removed from, position at.
  void ShiftIndex(size_t at, bool inserted);

  std::vector<Line> lines_;
  // Folded section name -> header line of its first occurrence, so a container of
  // thousands of sections is read in linear time. Built with the text and kept in
  // step by every change: reading never writes it, so a document may be read
  // from several threads at once.
  std::unordered_map<std::u16string, size_t> sectionIndex_;
};

}  // namespace velmor
