// Fuzz input as UTF-16 text that meets the rules under test often: a byte with
// the top bit set starts a code unit of two bytes (any value, surrogates too),
// any other byte picks a character of the target's small alphabet (its
// delimiters, keys and the characters that case mapping treats oddly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor::fuzz {

template <std::size_t N>
std::u16string AlphabetText(const std::uint8_t* data, std::size_t size, const char16_t (&alphabet)[N]) {
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] & 0x80 && i + 1 < size) {
      text.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
      ++i;
    } else {
      text.push_back(alphabet[data[i] % (N - 1)]);  // N - 1: not the terminator
    }
  }
  return text;
}

}  // namespace velmor::fuzz
