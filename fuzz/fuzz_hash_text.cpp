// The container hash text is built from a container file anyone may have
// edited, with counts of libraries and jobs that the file itself states. For
// any text: the build stays in bounds and within its size limit, it depends on
// the model only (the text written back by the model gives the same hash
// text), and the hash of it stays below 2^28. Inputs with an odd first byte are
// read as container lines, counts far beyond the sections among them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/text_encoding.h"
#include "containers/hash_text.h"

using namespace velmor;

namespace {

const std::u16string_view kLines[] = {
    u"[Container]", u"[container ]", u"[Locale]", u"codepage=65001", u"CodePage = 1252", u"[Library_1]",
    u"[Library_2]", u"[library_02]", u"[Job_1]", u"[JOB_3]", u"[Job_0]", u"[Job_-1]", u"[Other]",
    u"NumberOfJobs=3", u"NumberOfJobs=100000", u"NumberOfJobs=-5", u"NumberOfJobs=2147483647",
    u"NumberOfLibraries=2", u"NumberOfLibraries=70000", u"NumberOfLibraries=0x10", u"Name=Office",
    u"Name=\"quoted value\"", u"Password='x'", u"Path=\\\\depot\\share", u"Type=\u00c4\u4e2d",
    u"Account=a\u0000b", u";Name=comment", u"Name=", u"=", u"junk", u"", u"Hash=123",
    u"ExecutionTimeout=60"};
const std::u16string_view kEnds[] = {u"\r\n", u"\n", u"\r"};

std::u16string Lines(std::string_view bytes) {
  std::u16string text;
  for (unsigned char b : bytes) {
    if (b >= 0xF0) {  // a long value: the item limit must hold
      text += u"Name=" + std::u16string(static_cast<std::size_t>(b - 0xEF) * 1500, u'v');
    } else {
      text += kLines[b % std::size(kLines)];
    }
    text += kEnds[(b / std::size(kLines)) % std::size(kEnds)];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool lines = (data[0] & 1) != 0;
  const std::optional<int> codePage = (data[0] & 2) ? std::optional<int>(data[0] * 7) : std::nullopt;
  const std::u16string text = lines ? Lines(bytes) : DecodeFileBytes(bytes, Latin1Codec()).text;

  const std::optional<std::string> hashText = containers::ComposeHashText(text, codePage);
  if (!hashText) return 0;
  if (hashText->size() > containers::kHashTextLimitBytes) std::abort();
  if (containers::ComputeContainerHash(*hashText) >= (1u << 28)) std::abort();
  const std::u16string written = SectionedText::Parse(text).Serialize();
  if (containers::ComposeHashText(written, codePage) != hashText) std::abort();
  // The hash computed as the text is built, from the text or from a document's
  // lines, is the hash of the text.
  const std::uint32_t hash = containers::ComputeContainerHash(*hashText);
  if (containers::ComposeContainerHash(text, codePage) != hash) std::abort();
  if (containers::ComposeContainerHash(containers::DocumentLines(SectionedText::Parse(text)), codePage) != hash) {
    std::abort();
  }
  return 0;
}
