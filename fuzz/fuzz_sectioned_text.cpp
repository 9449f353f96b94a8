// Container and agent files are sectioned text of any encoding and content:
// decoding, parsing, looking up, changing and writing back any bytes must stay
// in bounds, keep what was set, and write back what it read. The container hash
// text, which scans the file in one pass, must read it as the model does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agentlibs/sectioned_text.h"
#include "agentlibs/text_encoding.h"
#include "containers/hash_text.h"
#include "../tests/containers/reference_hash_text.h"

using namespace velmor;

namespace {

// A name or value the file format can hold as written: no line break, no
// surrounding blanks or quotes, no '=' in a key, no ']' in a section.
std::u16string Clean(std::u16string_view text, char16_t forbidden) {
  std::u16string out;
  for (char16_t c : text) {
    if (c != u'\r' && c != u'\n' && c != forbidden && c != u'"' && c != u'\'' && c != u';' && c != u'[' &&
        c != u' ' && c != u'\t' && c != u'\v' && c != u'\f') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const DecodedText decoded = DecodeFileBytes(bytes, Latin1Codec());
  SectionedText text = SectionedText::Parse(decoded.text);

  // Written back, the text reads the same and writes the same again.
  const std::u16string serialized = text.Serialize();
  if (SectionedText::Parse(serialized).Serialize() != serialized) std::abort();
  (void)EncodeFileText(serialized, decoded.encoding, Latin1Codec());

  // The container hash text, built in one pass, agrees with the model asked item by item.
  for (const std::optional<int> codePage : {std::optional<int>(), std::optional<int>(1252)}) {
    const std::optional<std::string> scanned = containers::ComposeHashText(decoded.text, codePage);
    const std::optional<std::string> reference = test::ReferenceHashText(decoded.text, codePage, 200);
    if (reference && scanned != reference) std::abort();
  }

  // Names and a value taken from the input; what is set reads back.
  const std::u16string_view all = decoded.text;
  const std::u16string section = u"S" + Clean(all.substr(0, 8), u']');
  const std::u16string key = u"K" + Clean(all.substr(all.size() / 2, 8), u'=');
  const std::u16string value = Clean(all.substr(all.size() / 3, 16), 0);
  text.Set(section, key, value);
  const std::optional<std::u16string> back = text.Get(section, key);
  if (!back || *back != value) std::abort();
  if (!SectionedText::Parse(text.Serialize()).Get(section, key)) std::abort();
  text.Remove(section, key);
  if (text.Get(section, key)) std::abort();
  return 0;
}
