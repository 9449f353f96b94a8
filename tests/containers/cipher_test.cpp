// The container value scrambling: block cipher, chaining, key derivation, text
// form, and the text operations with a pinned clock.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "containers/cipher.h"

namespace velmor::containers {
namespace {

constexpr std::uint32_t kSomeTime = 1800000000u;  // a clock reading; multiple of 8
std::uint32_t g_now = kSomeTime;
std::uint32_t PinnedClock() { return g_now; }

std::string Scramble(const std::string& plain, std::uint32_t now, const char* name = kLibraryPassphrase) {
  g_now = now;
  const std::optional<std::string> text = ScrambleText(name, plain.c_str(), PinnedClock);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

std::uint32_t ExpectedSalt(std::uint32_t now, unsigned bits) {
  return ((now >> 3) * 223092869u) & ((1u << bits) - 1);
}

// The half-round order is what makes our texts readable by every component
// that shares the constants; a wrong order would still round-trip, so it is
// checked against the listed sequence.
TEST(CipherTest, HalfRoundsRunInTheFixedOrder) {
  using enum HalfRound;
  const HalfRoundSchedule encryption = {{{A, 0}, {B, 4}, {A, 7}, {B, 11}, {A, 14}, {B, 3}, {A, 6}, {B, 10}, {A, 13},
                                         {B, 2}, {A, 5}, {B, 9}, {A, 12}, {B, 1}, {A, 4}, {B, 8}, {A, 11}}};
  const HalfRoundSchedule decryption = {{{A, 11}, {B, 8}, {A, 4}, {B, 1}, {A, 12}, {B, 9}, {A, 5}, {B, 2}, {A, 13},
                                         {B, 10}, {A, 6}, {B, 3}, {A, 14}, {B, 11}, {A, 7}, {B, 4}, {A, 0}}};
  EXPECT_EQ(EncryptionSchedule(), encryption);
  EXPECT_EQ(DecryptionSchedule(), decryption);
}

TEST(CipherTest, ConstantsAreWellFormed) {
  std::array<int, 256> seen{};
  for (std::uint8_t v : kSubstitutionTable) ++seen[v];
  for (int count : seen) EXPECT_EQ(count, 1) << "the substitution table is a permutation";
  for (std::uint8_t v : kDefaultKeyBlock) EXPECT_NE(v, 0) << "a zero byte would cut the default key block";
  ASSERT_EQ(std::strlen(kLibraryPassphrase), 24u);
  for (const char* p = kLibraryPassphrase; *p; ++p) {
    EXPECT_TRUE((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-') << *p;
  }
}

// Decryption undoes encryption for any table, permutation or not, and any key.
TEST(CipherTest, DecryptionUndoesEncryptionForAnyTable) {
  std::mt19937 random(7);
  SubstitutionTable permutation = kSubstitutionTable, arbitrary{}, constant{};
  for (auto& v : arbitrary) v = static_cast<std::uint8_t>(random());
  constant.fill(0x5A);
  for (const SubstitutionTable* table : {&permutation, &arbitrary, &constant}) {
    for (int trial = 0; trial < 50; ++trial) {
      Block block;
      CipherKey key;
      for (auto& v : block) v = static_cast<std::uint8_t>(random());
      for (auto& v : key) v = static_cast<std::uint8_t>(random());
      Block encrypted = block;
      EncryptBlock(encrypted, key, *table);
      if (table == &permutation) {
        EXPECT_NE(encrypted, block);
      }
      DecryptBlock(encrypted, key, *table);
      EXPECT_EQ(encrypted, block);
    }
  }
}

// Every key byte matters, except that the B-round term for b2 takes none.
TEST(CipherTest, KeyBytesEnterWhereTheyShould) {
  const Block block = {1, 2, 3, 4, 5, 6, 7, 8};
  CipherKey key{};
  for (std::size_t i = 0; i < kKeyBytes; ++i) key[i] = static_cast<std::uint8_t>(0x10 + i);
  Block reference = block;
  EncryptBlock(reference, key);
  for (std::size_t i = 0; i < kKeyBytes; ++i) {
    CipherKey changed = key;
    changed[i] ^= 0x80;
    Block b = block;
    EncryptBlock(b, changed);
    EXPECT_NE(b, reference) << "key byte " << i;

    for (std::uint8_t q = 0; q < kKeyBytes; ++q) {
      Block withKey = block, withChanged = block;
      ApplyHalfRound({HalfRound::B, q}, withKey, key);
      ApplyHalfRound({HalfRound::B, q}, withChanged, changed);
      EXPECT_EQ(withKey[2], withChanged[2]);
    }
  }
}

TEST(CipherTest, ChainingHidesRepeatedBlocksAndRoundTrips) {
  CipherKey key{};
  key.fill(0x33);
  std::array<std::uint8_t, 24> data{};
  data.fill('x');
  auto encrypted = data;
  CbcEncrypt(nullptr, encrypted, key);
  EXPECT_FALSE(std::equal(encrypted.begin(), encrypted.begin() + 8, encrypted.begin() + 8));

  auto withInitial = data;
  CbcEncrypt(&kInitialBlock, withInitial, key);
  EXPECT_EQ(withInitial, encrypted) << "no chaining value means the initial block";

  const Block other = {9, 9, 9, 9, 9, 9, 9, 9};
  auto withOther = data;
  CbcEncrypt(&other, withOther, key);
  EXPECT_NE(withOther, encrypted);

  CbcDecrypt(nullptr, encrypted, key);
  EXPECT_EQ(encrypted, data);
  CbcDecrypt(&other, withOther, key);
  EXPECT_EQ(withOther, data);
}

TEST(CipherTest, KeyDependsOnNameCyclicallyAndOnSalt) {
  EXPECT_EQ(DeriveKey(nullptr, 0), DeriveKey("", 0));
  // The name is XORed into 23 bytes cyclically: a name of 46 equal bytes cancels out.
  EXPECT_EQ(DeriveKey(std::string(46, 'q').c_str(), 5), DeriveKey(nullptr, 5));
  EXPECT_NE(DeriveKey(std::string(23, 'q').c_str(), 5), DeriveKey(nullptr, 5));
  EXPECT_NE(DeriveKey("name", 1), DeriveKey("name", 2));
  EXPECT_NE(DeriveKey("name", 1u << 24), DeriveKey("name", 0)) << "all four salt bytes count";
}

TEST(CipherTest, AlphabetMapsAllSixtyFourValues) {
  const std::string alphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (unsigned v = 0; v < 64; ++v) {
    EXPECT_EQ(EncodeCharacter(v), alphabet[v]);
    EXPECT_EQ(DecodeCharacter(alphabet[v]), v);
  }
  // Characters outside the alphabet decode by the same arithmetic, never rejected.
  EXPECT_EQ(DecodeCharacter('\xAE'), DecodeCharacter('.'));  // the high bit is dropped
}

// Fixed vectors: our scrambled texts must stay readable across versions.
TEST(CipherTest, KnownScrambledTexts) {
  EXPECT_EQ(Scramble("secret", 1800000000u), "bSn7tC57jVqrgVZwx4hg.uoqg");
  EXPECT_EQ(Scramble("", 1800000000u), "JQ1ZN2rXAwBX4xWc8ve53ECqw");
  EXPECT_EQ(Scramble("a password of 25 bytes..", 1234567890u), "pBDhnOR7OATv53zF9pd.3Ht1orlxmdzaniD");
}

// Lengths and salt widths by block count: 2 blocks -> 25 characters and a 22-bit
// salt, 3 -> 35 and 18 bits, 4 -> 46 and 20 bits.
TEST(CipherTest, ScrambledLengthAndSaltWidthFollowTheBlockCount) {
  struct Case {
    std::size_t plainBytes, length;
    unsigned saltBits;
  };
  const Case cases[] = {{0, 25, 22}, {1, 25, 22}, {16, 25, 22}, {17, 35, 18}, {24, 35, 18},
                        {25, 46, 20}, {32, 46, 20}, {33, 57, 22}, {200, 270, 20}, {216, 291, 18}};
  // A clock reading whose unmasked salt has bits 18..21 all set shows the width.
  std::uint32_t interval = 1;
  while (((interval * 223092869u) & 0x3C0000u) != 0x3C0000u) ++interval;
  const std::uint32_t now = interval << 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plainBytes);
    std::string plain(c.plainBytes, 'p');
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('!' + i % 90);
    const std::string text = Scramble(plain, now);
    ASSERT_EQ(text.size(), c.length);
    EXPECT_EQ(text.find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
    std::vector<std::uint8_t> bytes(DecodedByteCount(text.size()));
    EXPECT_EQ(DecodeText(text, bytes), ExpectedSalt(now, c.saltBits));
    EXPECT_EQ(UnscrambleText(kLibraryPassphrase, text.c_str()), plain);
    EXPECT_EQ(UnscrambleIntactText(kLibraryPassphrase, text), plain);  // with fill and without (16 bytes)
  }
}

TEST(CipherTest, SaltChangesEveryEightSeconds) {
  const std::string plain = "P@ssw0rd";
  const std::uint32_t start = 1700000000u;  // a multiple of 8
  const std::string first = Scramble(plain, start);
  EXPECT_EQ(Scramble(plain, start + 7), first);
  const std::string next = Scramble(plain, start + 8);
  EXPECT_NE(next, first);
  EXPECT_EQ(UnscrambleText(kLibraryPassphrase, next.c_str()), plain);
  EXPECT_EQ(UnscrambleText(kLibraryPassphrase, first.c_str()), plain);
  // The real clock: still round-trips.
  EXPECT_EQ(UnscrambleText(kLibraryPassphrase, ScrambleText(kLibraryPassphrase, plain.c_str())->c_str()), plain);
}

TEST(CipherTest, ShortNullAndForeignTexts) {
  EXPECT_FALSE(ScrambleText(kLibraryPassphrase, nullptr).has_value());
  EXPECT_FALSE(UnscrambleText(kLibraryPassphrase, static_cast<const char*>(nullptr)).has_value());
  for (const char* shortText : {"", "a", "ab"}) EXPECT_FALSE(UnscrambleText(kLibraryPassphrase, shortText).has_value());
  EXPECT_EQ(UnscrambleText(kLibraryPassphrase, "abc"), "");

  const std::string text = Scramble("top secret", kSomeTime);
  // Another name gives other bytes, undetected.
  EXPECT_NE(UnscrambleText("another-name", text.c_str()), "top secret");
  // Damaged text of every length decodes to something, inside its buffer; where
  // the text must be intact it is refused.
  for (std::size_t length = 0; length <= text.size() + 9; ++length) {
    std::string damaged = text.substr(0, std::min(length, text.size()));
    damaged.resize(length, '\xFF');
    (void)UnscrambleText(kLibraryPassphrase, std::string_view(damaged));
    EXPECT_EQ(UnscrambleIntactText(kLibraryPassphrase, damaged).has_value(), length == text.size()) << length;
  }
  // Where the text must be intact: a changed character (the zero fill after the
  // plain text is no longer zero), a character outside the alphabet, or a text
  // never scrambled are refused.
  std::string changed = text;
  changed[10] = changed[10] == 'x' ? 'y' : 'x';
  EXPECT_FALSE(UnscrambleIntactText(kLibraryPassphrase, changed).has_value());
  std::string foreign = text;
  foreign[20] = '-';
  EXPECT_FALSE(UnscrambleIntactText(kLibraryPassphrase, foreign).has_value());
  EXPECT_FALSE(UnscrambleIntactText(kLibraryPassphrase, "top secret plain text !!!").has_value());  // 25 characters
}

TEST(CipherTest, DecodeNeverWritesPastItsDestination) {
  const std::string text = Scramble("0123456789abcdef0123", kSomeTime);  // 35 characters, 24 bytes
  std::array<std::uint8_t, 32> out;
  out.fill(0xEE);
  DecodeText(text, std::span(out.data(), 5));
  for (std::size_t i = 5; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  EXPECT_EQ(DecodedByteCount(text.size()), 24u);
}

}  // namespace
}  // namespace velmor::containers
