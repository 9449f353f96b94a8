/*
 * Scrambles and unscrambles short texts. An 8-byte block cipher runs a fixed schedule of
 * self-undoing half-rounds, is chained block to block, and is keyed by DeriveKey from a name and a
 * salt; a 6-bit text alphabet carries the result together with that salt. ScrambleText zero-fills
 * the plain text to at least two blocks, takes the salt from the clock, encrypts and encodes. The
 * unscramble functions decode the salt and bytes, rebuild the key and decrypt. Both schedules are
 * computed at compile time, and a static_assert holds decryption to the reverse of encryption.
 * Running out of memory gives nullopt; no other failure is reported.
 */
#include "containers/cipher.h"

#include <algorithm>
#include <ctime>
#include <new>
#include <vector>

namespace velmor::containers {
namespace {

// The key is read as the 18-byte sequence K0..K14, K0, K1, K2.
constexpr unsigned kCyclicKeyBytes = kKeyBytes;
// An A half-round reads key positions p..p+3; a B half-round reads p, p+1 and p+2, because its
// middle term takes no key byte.
constexpr unsigned kHalfRoundAKeyBytes = 4;
constexpr unsigned kHalfRoundBKeyBytes = 3;

// The key position of the first A, the distance between half-rounds, and the unwrapped last
// position on which the final A must end.
struct ScheduleParameters {
  unsigned start, step, end;
};
constexpr ScheduleParameters kEncryption{0, 1, 14};
constexpr ScheduleParameters kDecryption{11, 9, 3};

// Subtracts 15 only once; every argument passed here stays below 30, for example 14+3+9 = 26 at
// most.
constexpr unsigned Wrap(unsigned position) { return position >= kCyclicKeyBytes ? position - kCyclicKeyBytes : position; }

// A at p, then B and A alternately, each starting `step` after the last key
// position of the one before, until an A ends on the end position (compared
// before wrapping).
constexpr HalfRoundSchedule MakeSchedule(ScheduleParameters s) {
  HalfRoundSchedule schedule{};
  std::size_t n = 0;
  unsigned p = s.start;
  schedule[n++] = {HalfRound::A, static_cast<std::uint8_t>(p)};
  unsigned lastA = p + kHalfRoundAKeyBytes - 1;
  // The n bound keeps a parameter set whose end is never reached from writing past the 17 steps.
  while (lastA != s.end && n < kHalfRounds) {
    const unsigned q = Wrap(lastA + s.step);
    schedule[n++] = {HalfRound::B, static_cast<std::uint8_t>(q)};
    p = Wrap(q + kHalfRoundBKeyBytes - 1 + s.step);
    schedule[n++] = {HalfRound::A, static_cast<std::uint8_t>(p)};
    lastA = p + kHalfRoundAKeyBytes - 1;
  }
  return schedule;
}

// Traced: A0 B4 A7 B11 A14 B3 A6 B10 A13 B2 A5 B9 A12 B1 A4 B8 A11. The A at 14 ends on unwrapped
// position 17, not 14, so the loop goes on; it stops after A11, which ends on 14.
constexpr HalfRoundSchedule kEncryptionSchedule = MakeSchedule(kEncryption);
// Traced: A11 B8 A4 B1 A12 ... B4 A0, the encryption list backwards. The final A0 ends on 3, the
// end position.
constexpr HalfRoundSchedule kDecryptionSchedule = MakeSchedule(kDecryption);

// Decryption must be encryption run backwards, or nothing would unscramble.
constexpr bool IsReverse(const HalfRoundSchedule& a, const HalfRoundSchedule& b) {
  for (std::size_t i = 0; i < kHalfRounds; ++i) {
    if (!(a[i] == b[kHalfRounds - 1 - i])) return false;
  }
  return true;
}
static_assert(IsReverse(kEncryptionSchedule, kDecryptionSchedule));

// Positions 15 to 17 read K0..K2 again; for example, an A at 14 uses K14, K0, K1 and K2.
constexpr std::uint8_t K(const CipherKey& key, unsigned position) { return key[position % kCyclicKeyBytes]; }

void ApplySchedule(const HalfRoundSchedule& schedule, Block& block, const CipherKey& key, const SubstitutionTable& table) {
  for (const HalfRoundStep& step : schedule) ApplyHalfRound(step, block, key, table);
}

// Plain texts are copied into whole blocks with zero fill.
constexpr unsigned kBitsPerCharacter = 6;
constexpr unsigned kCharacterMask = 63;
constexpr unsigned kLowSaltBits = kSaltCharacters * kBitsPerCharacter;  // 18
constexpr std::uint32_t kSaltMultiplier = 223092869u;
constexpr unsigned kClockIntervalShift = 3;  // the salt changes every 8 seconds

std::size_t BlocksFor(std::size_t bytes) { return (bytes + kBlockBytes - 1) / kBlockBytes; }

}  // namespace

std::uint32_t SystemClock() { return static_cast<std::uint32_t>(std::time(nullptr)); }

const HalfRoundSchedule& EncryptionSchedule() { return kEncryptionSchedule; }
const HalfRoundSchedule& DecryptionSchedule() { return kDecryptionSchedule; }

// An A reads only b[0..3] and changes only b[4..7]; a B reads only b[4..7] and changes only
// b[0..3]. Each step applied twice therefore restores the block, which is why running the schedule
// backwards decrypts.
void ApplyHalfRound(HalfRoundStep step, Block& b, const CipherKey& key, const SubstitutionTable& S) {
  const unsigned p = step.position;
  if (step.kind == HalfRound::A) {
    b[4] ^= S[K(key, p) ^ b[0]];
    b[5] ^= S[K(key, p + 1) ^ b[1]];
    b[6] ^= S[K(key, p + 2) ^ b[2]];
    b[7] ^= S[K(key, p + 3) ^ b[3]];
  } else {
    b[1] ^= S[K(key, p) ^ b[4]];
    b[2] ^= S[b[4] ^ b[5]];  // this term takes no key byte
    b[3] ^= S[K(key, p + 1) ^ b[6]];
    b[0] ^= S[K(key, p + 2) ^ b[7]];
  }
}

void EncryptBlock(Block& block, const CipherKey& key, const SubstitutionTable& table) {
  ApplySchedule(kEncryptionSchedule, block, key, table);
}

void DecryptBlock(Block& block, const CipherKey& key, const SubstitutionTable& table) {
  ApplySchedule(kDecryptionSchedule, block, key, table);
}

// Each plain block is XORed with the cipher block before it (the chaining value for the first) and
// then encrypted. Bytes past the last whole block stay as they are.
void CbcEncrypt(const Block* chain, std::span<std::uint8_t> data, const CipherKey& key, const SubstitutionTable& table) {
  Block previous = chain ? *chain : kInitialBlock;
  const std::size_t count = data.size() / kBlockBytes;
  for (std::size_t i = 0; i < count; ++i) {
    Block block;
    std::uint8_t* at = data.data() + i * kBlockBytes;
    for (std::size_t k = 0; k < kBlockBytes; ++k) block[k] = at[k] ^ previous[k];
    EncryptBlock(block, key, table);
    std::copy(block.begin(), block.end(), at);
    previous = block;
  }
}

void CbcDecrypt(const Block* chain, std::span<std::uint8_t> data, const CipherKey& key, const SubstitutionTable& table) {
  const Block first = chain ? *chain : kInitialBlock;
  const std::size_t count = data.size() / kBlockBytes;
  // Last to first, so the block before is still cipher text when it is needed.
  for (std::size_t i = count; i-- > 0;) {
    std::uint8_t* at = data.data() + i * kBlockBytes;
    Block block;
    std::copy(at, at + kBlockBytes, block.begin());
    DecryptBlock(block, key, table);
    // Unchaining needs the previous cipher block, which the backward order leaves unchanged; the
    // first block uses the chaining value.
    const std::uint8_t* previous = i == 0 ? first.data() : at - kBlockBytes;
    for (std::size_t k = 0; k < kBlockBytes; ++k) at[k] = block[k] ^ previous[k];
  }
}

// Builds a 23-byte work block W: the default block up to its first zero, then the name XORed in
// cyclically (a name of 30 characters wraps its last 7 onto W[0..6]), then the salt XORed in low
// byte first from W[11], stopping once the remaining salt is zero. W[15..22] is encrypted under
// W[0..14], then W[0..7] under W[8..22].
CipherKey DeriveKey(const char* name, std::uint32_t salt) {
  constexpr std::size_t kSaltAt = 11;         // salt bytes go into W[11..14]
  constexpr std::size_t kSecondBlockAt = 15;  // W[15..22]
  constexpr std::size_t kFirstKeyPart = 7;    // the key is W[0..6] + W[15..22]
  std::array<std::uint8_t, kKeyBlockBytes> w{};
  // A bounded string copy: up to the block's first zero byte, zero after it.
  for (std::size_t i = 0; i < kKeyBlockBytes && kDefaultKeyBlock[i] != 0; ++i) w[i] = kDefaultKeyBlock[i];
  if (name) {
    for (std::size_t i = 0; name[i] != '\0'; ++i) w[i % kKeyBlockBytes] ^= static_cast<std::uint8_t>(name[i]);
  }
  for (std::size_t i = kSaltAt; salt != 0; ++i, salt >>= 8) w[i] ^= static_cast<std::uint8_t>(salt & 0xFF);

  CipherKey key;
  Block block;
  std::copy(w.begin(), w.begin() + kKeyBytes, key.begin());
  std::copy(w.begin() + kSecondBlockAt, w.end(), block.begin());
  EncryptBlock(block, key);
  std::copy(block.begin(), block.end(), w.begin() + kSecondBlockAt);

  // The key for this second step is W[8..22], which already includes the block encrypted a moment
  // before.
  std::copy(w.begin() + kBlockBytes, w.end(), key.begin());
  std::copy(w.begin(), w.begin() + kBlockBytes, block.begin());
  EncryptBlock(block, key);
  std::copy(block.begin(), block.end(), w.begin());

  CipherKey result;
  std::copy(w.begin(), w.begin() + kFirstKeyPart, result.begin());
  std::copy(w.begin() + kSecondBlockAt, w.end(), result.begin() + kFirstKeyPart);
  return result;
}

// Example: 0 gives '.', 2 gives '0', 12 gives 58, which moves past '9' to 'A', and 38 lands past
// 'Z' on 'a'. 63 gives 'z'.
char EncodeCharacter(unsigned value) {
  unsigned c = (value & kCharacterMask) + '.';
  if (c > '9') c += 'A' - '9' - 1;
  if (c > 'Z') c += 'a' - 'Z' - 1;
  return static_cast<char>(c);
}

// Reverses EncodeCharacter: 'A' becomes 65-7 = 58, and (58+18) & 63 = 12. A character outside the
// alphabet, such as '!', also decodes, but it does not encode back to itself.
unsigned DecodeCharacter(char character) {
  constexpr unsigned kSevenBits = 0x7F;  // the high bit of a character is ignored
  unsigned c = static_cast<unsigned char>(character) & kSevenBits;
  if (c > 'Z') c -= 'a' - 'Z' - 1;
  if (c > '9') c -= 'A' - '9' - 1;
  return (c + 18) & kCharacterMask;  // 18 = 64 - '.' modulo 64
}

// Example: 16 bytes need 3 + ceil(128/6) = 25 characters; 24 bytes need 35.
std::size_t ScrambledLength(std::size_t cipherBytes) {
  return kSaltCharacters + (cipherBytes * 8 + kBitsPerCharacter - 1) / kBitsPerCharacter;
}

// Example: 25 characters give 6*22/8 = 16 bytes, and 35 give 24. A leftover of fewer than 8 bits
// is dropped.
std::size_t DecodedByteCount(std::size_t length) {
  return length < kSaltCharacters ? 0 : (kBitsPerCharacter * (length - kSaltCharacters)) / 8;
}

unsigned SaltBits(std::size_t cipherBytes) {
  const std::size_t characters = ScrambledLength(cipherBytes) - kSaltCharacters;
  // The spare tail bits of the last character widen the salt. 16 bytes take 22 characters, 132
  // bits, 4 spare, so 22 bits; 24 bytes take 18 bits; 32 bytes take 43 characters, 258 bits, so 20
  // bits.
  return kLowSaltBits + static_cast<unsigned>((kBitsPerCharacter * characters) % 8);
}

void EncodeText(std::span<const std::uint8_t> c, std::uint32_t salt, char* out) {
  // The first three characters are the low six bits of cipher bytes 0..2, each XORed with one
  // six-bit group of the salt. Bytes missing from a shorter input count as zero.
  for (unsigned i = 0; i < kSaltCharacters; ++i) {
    const std::uint8_t byte = i < c.size() ? c[i] : 0;
    *out++ = EncodeCharacter((byte ^ (salt >> (kBitsPerCharacter * i))) & kCharacterMask);
  }
  const unsigned high = salt >> kLowSaltBits;  // salt bits 18 and up, in the unused tail bits
  std::size_t i = 0;
  for (; i + 3 <= c.size(); i += 3) {
    *out++ = EncodeCharacter(c[i] >> 2);
    *out++ = EncodeCharacter(((c[i] << 4) | (c[i + 1] >> 4)) & kCharacterMask);
    *out++ = EncodeCharacter(((c[i + 1] << 2) | (c[i + 2] >> 6)) & kCharacterMask);
    *out++ = EncodeCharacter(c[i + 2] & kCharacterMask);
  }
  // One byte left over places four high salt bits in its second character's low bits; two bytes
  // left over place two. This matches SaltBits for sizes that are multiples of 8.
  if (c.size() - i == 1) {
    *out++ = EncodeCharacter(c[i] >> 2);
    *out++ = EncodeCharacter(((c[i] << 4) | (high & 15)) & kCharacterMask);
  } else if (c.size() - i == 2) {
    *out++ = EncodeCharacter(c[i] >> 2);
    *out++ = EncodeCharacter(((c[i] << 4) | (c[i + 1] >> 4)) & kCharacterMask);
    *out++ = EncodeCharacter(((c[i + 1] << 2) | (high & 3)) & kCharacterMask);
  }
  *out = '\0';
}

// Whole groups of four characters give three bytes each. A tail of two or three characters gives
// one or two bytes and the high salt bits, and a tail of one character is ignored. put counts
// bytes beyond out without writing them.
std::uint32_t DecodeText(std::string_view text, std::span<std::uint8_t> out) {
  std::size_t written = 0;
  auto put = [&](unsigned byte) {
    if (written < out.size()) out[written] = static_cast<std::uint8_t>(byte);
    ++written;
  };
  std::uint32_t salt = 0;
  std::size_t i = kSaltCharacters;
  for (; i + 4 <= text.size(); i += 4) {
    const unsigned v0 = DecodeCharacter(text[i]), v1 = DecodeCharacter(text[i + 1]);
    const unsigned v2 = DecodeCharacter(text[i + 2]), v3 = DecodeCharacter(text[i + 3]);
    put((v0 << 2) | (v1 >> 4));
    put(((v1 & 15) << 4) | (v2 >> 2));
    put(((v2 & 3) << 6) | v3);
  }
  const std::size_t left = text.size() > i ? text.size() - i : 0;
  if (left == 2) {
    const unsigned v0 = DecodeCharacter(text[i]), v1 = DecodeCharacter(text[i + 1]);
    put((v0 << 2) | (v1 >> 4));
    salt = static_cast<std::uint32_t>(v1 & 15) << kLowSaltBits;
  } else if (left == 3) {
    const unsigned v0 = DecodeCharacter(text[i]), v1 = DecodeCharacter(text[i + 1]);
    const unsigned v2 = DecodeCharacter(text[i + 2]);
    put((v0 << 2) | (v1 >> 4));
    put(((v1 & 15) << 4) | (v2 >> 2));
    salt = static_cast<std::uint32_t>(v2 & 3) << kLowSaltBits;
  }
  // The low salt bits need the decoded first bytes, because encoding XORed them into the first
  // three characters; bytes not written count as zero there.
  const std::size_t decoded = std::min(written, out.size());
  for (unsigned k = 0; k < kSaltCharacters && k < text.size(); ++k) {
    const unsigned byte = k < decoded ? out[k] : 0;
    salt |= static_cast<std::uint32_t>((DecodeCharacter(text[k]) ^ byte) & kCharacterMask) << (kBitsPerCharacter * k);
  }
  return salt;
}

std::optional<std::string> ScrambleText(const char* name, const char* plain, ScrambleClock clock) {
  if (!plain) return std::nullopt;
  try {
    const std::string_view text(plain);
    // Example: "abc" fills one block, which is raised to two, so 16 bytes with a 22-bit salt give
    // 25 characters.
    const std::size_t blocks = std::max(BlocksFor(text.size()), kMinimumBlocks);
    std::vector<std::uint8_t> work(blocks * kBlockBytes, 0);
    std::copy(text.begin(), text.end(), work.begin());

    const unsigned bits = SaltBits(work.size());
    const std::uint32_t now = clock ? clock() : SystemClock();
    // The product wraps modulo 2^32 before the mask keeps only as many bits as the text can carry.
    const std::uint32_t salt = ((now >> kClockIntervalShift) * kSaltMultiplier) & ((1u << bits) - 1);
    CbcEncrypt(nullptr, work, DeriveKey(name, salt));

    std::string result(ScrambledLength(work.size()), '\0');
    EncodeText(work, salt, result.data());  // writes the terminator into the string's own
    return result;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace {

// The recovered bytes of a scrambled text, with one zero byte after them.
std::optional<std::vector<std::uint8_t>> RecoverBytes(const char* name, std::string_view text) {
  try {
    const std::size_t blocks = BlocksFor(DecodedByteCount(text.size()));
    // The blocks cover every byte DecodeText can write, so the one byte added after them is never
    // written or decrypted and always stays zero.
    std::vector<std::uint8_t> work(blocks * kBlockBytes + 1, 0);
    const std::uint32_t salt = DecodeText(text, work);
    CbcDecrypt(nullptr, std::span(work.data(), blocks * kBlockBytes), DeriveKey(name, salt));
    return work;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> UnscrambleText(const char* name, std::string_view text) {
  // Fewer than three characters carry no salt.
  if (text.size() < kSaltCharacters) return std::nullopt;
  const std::optional<std::vector<std::uint8_t>> work = RecoverBytes(name, text);
  if (!work) return std::nullopt;
  const auto end = std::find(work->begin(), work->end(), std::uint8_t{0});  // the final byte is always zero
  try {
    return std::string(work->begin(), end);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool HasScrambledForm(std::string_view text) {
  const std::size_t blocks = DecodedByteCount(text.size()) / kBlockBytes;
  // Example: 25 characters decode to 16 bytes, two blocks, and 25 is their scrambled length, so
  // the length passes; 26 characters also give two blocks but fail the length.
  if (blocks < kMinimumBlocks || ScrambledLength(blocks * kBlockBytes) != text.size()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return EncodeCharacter(DecodeCharacter(c)) == c;  // only the alphabet survives the round trip
  });
}

std::optional<std::string> UnscrambleIntactText(const char* name, std::string_view text) {
  if (!HasScrambledForm(text)) return std::nullopt;
  const std::optional<std::vector<std::uint8_t>> work = RecoverBytes(name, text);
  if (!work) return std::nullopt;
  const auto end = std::find(work->begin(), work->end(), std::uint8_t{0});
  // Scrambling zero-filled everything after the plain text, so any non-zero byte after the first
  // zero rejects the text.
  if (!std::all_of(end, work->end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  try {
    return std::string(work->begin(), end);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> UnscrambleText(const char* name, const char* text) {
  if (!text) return std::nullopt;
  return UnscrambleText(name, std::string_view(text));
}

}  // namespace velmor::containers
