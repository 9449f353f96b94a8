// Container and agent files are sectioned text of any encoding and content:
// decoding, parsing, looking up, changing and writing back any bytes must stay
// in bounds, keep what was set, and write back what it read. The container hash
// text, which scans the file in one pass, must read it as the model does.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/text_encoding.h"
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

// Lines a container is made of, and awkward variants: inputs whose first byte
// is odd are read as a list of these, so the hash text check meets real
// sections and keys at once rather than waiting for the fuzzer to spell them.
const std::u16string_view kPieces[] = {
    u"[Container]", u"[ container ]", u"[CONTAINER", u"[Locale]", u"[Library_1]", u"[library_2]", u"[Library_01]",
    u"[Job_1]", u"[JOB_2]", u"[Job_3 ]", u"[Job_x]", u"[Other]", u"[]", u"NumberOfJobs=3", u"numberofjobs = 2",
    u"NumberOfLibraries=2", u"NumberOfLibraries=-1", u"Name=A", u"name = \"quoted\"", u"NAME='x'", u"Name=\"",
    u"Password=p=w", u";Name=comment", u"  Secure = 1  ", u"Path=\u00e9\u20ac", u"Type=\u00c4", u"ExecutionTimeout=",
    u"codepage=1252", u"=novalue", u"no equals", u"", u"\t[Job_1]\t", u"Account=\u0000x", u"ZipFilePath=z"};
const std::u16string_view kLineEnds[] = {u"\r\n", u"\n", u"\r\r\n", u"\r"};

std::u16string FromPieces(std::string_view bytes) {
  std::u16string text;
  for (unsigned char b : bytes) {
    text += kPieces[b % std::size(kPieces)];
    text += kLineEnds[(b / std::size(kPieces)) % std::size(kLineEnds)];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool structured = size > 0 && (data[0] & 1) != 0;
  const DecodedText decoded =
      structured ? DecodedText{FileEncoding::Ansi, FromPieces(bytes.substr(1))} : DecodeFileBytes(bytes, Latin1Codec());
  SectionedText text = SectionedText::Parse(decoded.text);

  // Read a piece at a time, the bytes decode as they do whole.
  if (!structured) {
    const std::size_t piece = 1 + size % 7;
    const Latin1Codec latin1;
    FileTextDecoder decoder(latin1);
    for (std::size_t at = 0; at < size; at += piece) decoder.Feed(bytes.substr(at, piece));
    const DecodedText pieces = decoder.Finish();
    if (pieces.encoding != decoded.encoding || pieces.text != decoded.text) std::abort();
  }

  // Written back, the text reads the same and writes the same again, also
  // when written a piece at a time.
  const std::u16string serialized = text.Serialize();
  if (SectionedText::Parse(serialized).Serialize() != serialized) std::abort();
  const std::string encoded = EncodeFileText(serialized, decoded.encoding, Latin1Codec());
  {
    const Latin1Codec latin1;
    FileTextEncoder encoder(decoded.encoding, latin1);
    std::string pieces;
    const std::size_t piece = 1 + size % 5;
    for (std::size_t at = 0; at < serialized.size(); at += piece) {
      pieces += encoder.Encode(std::u16string_view(serialized).substr(at, piece));
    }
    pieces += encoder.Finish();
    if (pieces != encoded) std::abort();
  }

  // The container hash text, built in one pass, agrees with the model asked item
  // by item; built from the document's lines it is the same text.
  for (const std::optional<int> codePage : {std::optional<int>(), std::optional<int>(1252)}) {
    const std::optional<std::string> scanned = containers::ComposeHashText(decoded.text, codePage);
    const std::optional<std::string> reference = test::ReferenceHashText(decoded.text, codePage, 200);
    if (reference && scanned != reference) std::abort();
    if (reference && containers::ComposeHashText(containers::DocumentLines(text), codePage) != scanned) std::abort();
  }

  // Names and a value taken from the input; what is set reads back.
  const std::u16string_view all = decoded.text;
  const std::u16string section = u"S" + Clean(all.substr(0, 8), u']');
  const std::u16string key = u"K" + Clean(all.substr(all.size() / 2, 8), u'=');
  const std::u16string value = Clean(all.substr(all.size() / 3, 16), 0);
  if (!text.Set(section, key, value)) std::abort();
  const std::optional<std::u16string> back = text.Get(section, key);
  if (!back || *back != value) std::abort();
  if (!SectionedText::Parse(text.Serialize()).Get(section, key)) std::abort();
  // A line break never gets in: refused, nothing changed.
  const std::u16string before = text.Serialize();
  if (text.Set(section, key, value + u"\r\n[" + section + u"]") || text.Serialize() != before) std::abort();
  text.Remove(section, key);
  if (text.Get(section, key)) std::abort();
  return 0;
}
