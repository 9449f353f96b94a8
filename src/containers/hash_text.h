// The hash text of a job container: its values in a fixed order, without
// separators, each in narrow form, and the container hash computed over it.
// The securing and the executing side must build it identically, so the item
// list below is binding to the last entry. Platform-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agentlibs/text/sectioned_text.h"

namespace velmor::containers {

// Every item enters the hash text in narrow form and must fit, with its
// terminating zero, in this many bytes. A longer value enters cut to its first
// kHashItemBytes - 1 bytes: the same cut on every side, so the hash still
// agrees, and nothing is ever written past the limit.
constexpr std::size_t kHashItemBytes = 4096;

// One item of the hash text: a key and the text that stands for it when missing.
struct HashItem {
  const char16_t* key;
  const char* defaultText;
};
// The items in hash order: "[Container]" after the code page (the counts
// "NumberOfJobs" and "NumberOfLibraries" among them), then each "Library_<n>",
// then each "Job_<n>".
std::span<const HashItem> ContainerHashItems();
std::span<const HashItem> LibraryHashItems();
std::span<const HashItem> JobHashItems();

// The narrow form of a value in the hash text (and of every value that is
// scrambled): UTF-8. An item ends at its first zero byte, like narrow text.
std::string HashItemText(std::u16string_view value);

// A hash text never grows beyond this: only a count far beyond the container's
// sections (every missing job still contributes its defaults) could reach it,
// and such a container is refused as malformed instead of exhausting memory.
constexpr std::size_t kHashTextLimitBytes = 32u << 20;

// Builds the hash text from a container's text (the whole file, decoded), in
// one pass that reads every line as the sectioned-text model does; nullopt when
// the text would exceed kHashTextLimitBytes.
// codePage: nullopt for the path form (the first item is "[Locale] codepage" as
// stored, default "1"); a value for the ConfigFile form (the first item is that
// code page in decimal, whatever the file holds).
std::optional<std::string> ComposeHashText(std::u16string_view containerText,
                                           std::optional<int> codePage = std::nullopt);

// A container's text held as lines (each without its line end) rather than as
// one string, such as a parsed document.
class ContainerLines {
public:
  virtual std::size_t size() const = 0;
  virtual std::u16string_view operator[](std::size_t line) const = 0;

protected:
  ~ContainerLines() = default;
};
// The lines of a parsed document as they stand.
class DocumentLines final : public ContainerLines {
public:
  explicit DocumentLines(const SectionedText& text) : text_(text) {}
  std::size_t size() const override { return text_.LineCount(); }
  std::u16string_view operator[](std::size_t line) const override { return text_.LineText(line); }

private:
  const SectionedText& text_;
};
// The same hash text from the lines of a text: read as the lines of the text
// they make when joined with line ends.
std::optional<std::string> ComposeHashText(const ContainerLines& lines, std::optional<int> codePage = std::nullopt);

// The container hash of the hash text, computed as the text is built, which is
// never held: ComputeContainerHash(*ComposeHashText(...)), nullopt where that is.
std::optional<std::uint32_t> ComposeContainerHash(std::u16string_view containerText,
                                                  std::optional<int> codePage = std::nullopt);
std::optional<std::uint32_t> ComposeContainerHash(const ContainerLines& lines,
                                                  std::optional<int> codePage = std::nullopt);

// ELF (PJW) hash with each byte taken as a signed 8-bit value; below 2^28.
std::uint32_t ComputeContainerHash(std::string_view text);
std::uint32_t ComputeContainerHash(const char* text);  // up to the terminator; null gives 0

}  // namespace velmor::containers
