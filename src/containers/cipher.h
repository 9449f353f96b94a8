// Reversible scrambling of short narrow texts stored in job containers
// (passwords, accounts, the hash): a 64-bit block cipher with a 15-byte key,
// chained block to block, whose key comes from a name and a clock-based salt;
// the cipher bytes are written as printable text in which the salt travels.
// Platform-free: no Windows header, builds natively for sanitizers and fuzzers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "containers/cipher_constants.h"

namespace velmor::containers {

constexpr std::size_t kBlockBytes = 8;
constexpr std::size_t kKeyBytes = 15;
constexpr std::size_t kKeyBlockBytes = 23;
// The three leading characters of a scrambled text carry the low 18 salt bits.
constexpr std::size_t kSaltCharacters = 3;
// A scrambled text always holds at least two blocks.
constexpr std::size_t kMinimumBlocks = 2;

using Block = std::array<std::uint8_t, kBlockBytes>;
using CipherKey = std::array<std::uint8_t, kKeyBytes>;
using SubstitutionTable = std::array<std::uint8_t, 256>;

// The salt is taken from the clock and changes every 8 seconds. The clock is a
// parameter so that tests can pin the interval; the library passes SystemClock.
using ScrambleClock = std::uint32_t (*)();
// Calendar time in whole seconds since 1970, as an unsigned 32-bit number.
std::uint32_t SystemClock();

// --- block cipher -----------------------------------------------------------

// The two half-round kinds at a position of the cyclic key (K0..K14, K0, K1, K2).
// A changes the right half from the left, B the left half from the right, so
// each one undoes itself.
enum class HalfRound : std::uint8_t { A, B };
struct HalfRoundStep {
  HalfRound kind;
  std::uint8_t position;
  bool operator==(const HalfRoundStep&) const = default;
};
constexpr std::size_t kHalfRounds = 17;  // nine A and eight B
using HalfRoundSchedule = std::array<HalfRoundStep, kHalfRounds>;
// Encryption runs from key position 0 in steps of 1; decryption is the same
// half-rounds in reverse order (from position 11 in steps of 9).
const HalfRoundSchedule& EncryptionSchedule();
const HalfRoundSchedule& DecryptionSchedule();

void ApplyHalfRound(HalfRoundStep step, Block& block, const CipherKey& key,
                    const SubstitutionTable& table = kSubstitutionTable);
void EncryptBlock(Block& block, const CipherKey& key, const SubstitutionTable& table = kSubstitutionTable);
void DecryptBlock(Block& block, const CipherKey& key, const SubstitutionTable& table = kSubstitutionTable);

// Cipher-block chaining over data.size() / 8 blocks in place (a partial last
// block is left alone). A null chaining value means the initial block.
void CbcEncrypt(const Block* chain, std::span<std::uint8_t> data, const CipherKey& key,
                const SubstitutionTable& table = kSubstitutionTable);
void CbcDecrypt(const Block* chain, std::span<std::uint8_t> data, const CipherKey& key,
                const SubstitutionTable& table = kSubstitutionTable);

// The cipher key for a name (narrow, may be null) and a salt.
CipherKey DeriveKey(const char* name, std::uint32_t salt);

// --- text form ----------------------------------------------------------------

// Alphabet "./0-9A-Za-z": value 0..63 -> character, and back. Decoding never
// rejects a character: anything outside the alphabet maps to some value.
char EncodeCharacter(unsigned value);
unsigned DecodeCharacter(char c);

// Length of the scrambled text of `cipherBytes` bytes (a multiple of 8, at least 16).
std::size_t ScrambledLength(std::size_t cipherBytes);
// Number of bytes DecodeText writes for a scrambled text of `length` characters.
std::size_t DecodedByteCount(std::size_t length);
// Width of the salt (18, 20 or 22 bits) for a text of `cipherBytes` bytes.
unsigned SaltBits(std::size_t cipherBytes);

// Writes the scrambled text of the cipher bytes (size a multiple of 8, at least
// 16) and its salt. destination: ScrambledLength(size) characters plus terminator.
void EncodeText(std::span<const std::uint8_t> cipher, std::uint32_t salt, char* destination);
// Decodes a scrambled text of any bytes and length into `out` and returns the
// salt. Writes min(DecodedByteCount(text.size()), out.size()) bytes, never more.
std::uint32_t DecodeText(std::string_view text, std::span<std::uint8_t> out);

// --- text operations ----------------------------------------------------------

// The scrambled text of plain (up to its terminator); nullopt when plain is null
// or memory runs out.
std::optional<std::string> ScrambleText(const char* name, const char* plain, ScrambleClock clock = SystemClock);
// The plain text of a scrambled text (up to the first zero byte recovered);
// nullopt when text is null, shorter than 3 characters, or memory runs out.
// Damaged or foreign text is not detected: it gives other bytes.
std::optional<std::string> UnscrambleText(const char* name, const char* text);
std::optional<std::string> UnscrambleText(const char* name, std::string_view text);

// Whether text is what scrambling writes: the length of whole blocks (at least
// two) and characters of the alphabet only.
bool HasScrambledForm(std::string_view text);
// UnscrambleText for a value that must be intact: also nullopt when the text
// does not have the scrambled form, or when the bytes recovered after the
// plain text are not the zero fill that scrambling put there (a damaged text,
// or one scrambled under another name).
std::optional<std::string> UnscrambleIntactText(const char* name, std::string_view text);

}  // namespace velmor::containers
