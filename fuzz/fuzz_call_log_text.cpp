// Every text a caller passes, and every error text, goes through the call log's
// masking while the log is on: any text must be masked without a fault, and the
// result must be the text with some non-empty parts replaced by "***" and
// nothing else changed, shown on one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "alphabet_text.h"
#include "agentlibs/text/call_log_text.h"

using namespace velmor;

namespace {

// Separators, quotes, switches, tags, URLs and pieces of secret names; no '*',
// so every "***" in the result is a mask.
constexpr char16_t kAlphabet[] = u"pasword=: \t\"'\\<>/@-kyBearPW{}&;,x\r\u00e9";

std::u16string Text(const std::uint8_t* data, std::size_t size) { return fuzz::AlphabetText(data, size, kAlphabet); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = Text(data, size);
  const std::u16string masked = MaskSecrets(text);

  // The pieces between masks stand in the text in order, each mask for at least
  // one character: the first piece starts the text, the last ends it.
  std::vector<std::u16string> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t mask = masked.find(u"***", from);
    pieces.push_back(masked.substr(from, mask == std::u16string::npos ? std::u16string::npos : mask - from));
    if (mask == std::u16string::npos) break;
    from = mask + 3;
  }
  if (pieces.size() == 1) {
    if (masked != text) std::abort();
  } else {
    if (text.compare(0, pieces.front().size(), pieces.front()) != 0) std::abort();
    std::size_t at = pieces.front().size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
      const std::size_t found = text.find(pieces[i], at + 1);
      if (found == std::u16string::npos) std::abort();
      at = found + pieces[i].size();
    }
    const std::u16string& last = pieces.back();
    if (text.size() < at + 1 + last.size() || text.compare(text.size() - last.size(), last.size(), last) != 0) {
      std::abort();
    }
  }

  const std::string shown = QuoteForLog(masked);
  if (shown.find_first_of("\r\n") != std::string::npos) std::abort();
  return 0;
}
