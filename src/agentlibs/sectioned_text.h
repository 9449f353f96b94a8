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

// Profile-API number parsing: optional blanks and sign, then decimal digits;
// "" means absent (the default), other text gives its leading number or 0.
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
  // the end of its section, or adds the section at the end of the text.
  void Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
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

  std::vector<Line> lines_;
  // Folded section name -> header line of its first occurrence, built on demand so
  // a container of thousands of sections is read in linear time.
  mutable std::unordered_map<std::u16string, size_t> sectionIndex_;
  mutable bool indexValid_ = false;
};

}  // namespace velmor
