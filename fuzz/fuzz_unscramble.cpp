// Scrambled container values come from files anyone may have edited: decoding
// and unscrambling any bytes of any length must stay inside their buffers, and
// whatever is scrambled must unscramble to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers/cipher.h"

using namespace velmor::containers;

namespace {
std::uint32_t g_clock = 0;
std::uint32_t FuzzClock() { return g_clock; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // Exactly the bytes the text decodes to: any write past them is caught.
  std::vector<std::uint8_t> out(DecodedByteCount(bytes.size()));
  (void)DecodeText(bytes, out);
  // A destination that is too small takes what fits and nothing more.
  std::vector<std::uint8_t> small(out.size() / 2);
  (void)DecodeText(bytes, small);

  (void)UnscrambleText(kLibraryPassphrase, std::string_view(bytes));
  (void)UnscrambleText(bytes.c_str(), bytes.c_str());  // the text as a name, too
  (void)UnscrambleIntactText(kLibraryPassphrase, bytes);

  // Round trip of the input taken as plain text, at a clock taken from it.
  g_clock = 0;
  std::memcpy(&g_clock, data, size < sizeof g_clock ? size : sizeof g_clock);
  const std::optional<std::string> scrambled = ScrambleText(kLibraryPassphrase, bytes.c_str(), FuzzClock);
  if (!scrambled) std::abort();
  const std::optional<std::string> plain = UnscrambleText(kLibraryPassphrase, scrambled->c_str());
  if (!plain || *plain != bytes.c_str()) std::abort();
  // What scrambling wrote is intact.
  if (UnscrambleIntactText(kLibraryPassphrase, *scrambled) != plain) std::abort();
  return 0;
}
