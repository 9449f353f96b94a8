// Target names come from callers (VELMOR_ActivateJobCheck, the Ex record
// exports, user facts) and the computer name from the agent's configuration:
// any pair of texts must normalise without a fault, and the result must be a
// fixed point, canonical where it was changed, and the name itself whenever no
// computer name is known.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "alphabet_text.h"
#include "common/mainapi/target_names.h"

using namespace velmor;

namespace {

// The first byte splits the rest into name and computer name; the alphabet
// makes names meet the computer name, "/", "|" and "." often.
constexpr char16_t kAlphabet[] = u"pcPC01./|x-\u00e9\u0130";

std::u16string Text(const std::uint8_t* data, std::size_t size) { return fuzz::AlphabetText(data, size, kAlphabet); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split = 1 + data[0] % size;
  const std::u16string name = Text(data + 1, split - 1);
  const std::u16string computer = Text(data + split, size - split);

  const std::u16string result = NormalizeTargetName(name, computer);
  if (NormalizeTargetName(result, computer) != result) std::abort();  // a fixed point
  if (computer.empty() && result != name) std::abort();
  if (result != name) {
    // Changed only into "." or a canonical name with "|" for every "/".
    const bool local = result == u".";
    const bool canonical = result.rfind(u".|", 0) == 0 && result.find(u'/') == std::u16string::npos;
    if (!local && !canonical) std::abort();
    if (result.size() > name.size() + 4) std::abort();
  }
  return 0;
}
