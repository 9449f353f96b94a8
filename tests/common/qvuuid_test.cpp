/*
 * Tests QVUUID, a 16-byte identifier over DbUuid_t, compiled straight from its header: its layout
 * equals the raw record, its null state, its ordering, copying and equality, the toBytes/fromBytes
 * round trip, and getHaschVal. Make builds each identifier from a sparse list of positioned bytes
 * on a chosen fill. Every test sets up its own identifiers, so no test depends on another. The
 * by-reference equality overload is reached only through a function defined in a unit that enables
 * it, so this file never defines the macro itself.
 */
#include "velmor/qvuuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

bool EqualThroughReferenceOverload(const QVUUID& a, QVUUID& b);  // qvuuid_reference_equality.cpp

namespace {

// An identifier from (position, byte) pairs; every other byte is zero.
QVUUID Make(std::initializer_list<std::pair<int, unsigned char>> bytes, unsigned char fill = 0) {
  // The record starts uninitialised, so all 16 bytes are filled first; the pairs then overwrite
  // single positions, a later pair for the same position winning. For example, Make({{0, 0x02}})
  // gives 0x02 followed by fifteen zero bytes.
  DbUuid_t raw;
  std::memset(raw.bytes, fill, sizeof raw.bytes);
  for (const auto& [position, value] : bytes) raw.bytes[position] = value;
  return QVUUID(raw);
}

TEST(QVUUIDTest, LayoutIsTheRecordAlone) {
  QVUUID id;
  // Equal size and equal addresses show that the class adds nothing to the record, which is what
  // lets later tests write bytes through dbuuid() or the cast and see the change in comparisons.
  EXPECT_EQ(sizeof(QVUUID), sizeof(DbUuid_t));
  EXPECT_EQ(static_cast<void*>(&id), static_cast<void*>(id.dbuuid()));
  EXPECT_EQ(static_cast<DbUuid_t*>(id), id.dbuuid());
}

TEST(QVUUIDTest, NullState) {
  QVUUID fresh;
  EXPECT_TRUE(fresh.isNull());
  EXPECT_TRUE(!fresh);

  // Only byte 15 is set, so isNull and operator! must look at all sixteen bytes, not a prefix.
  QVUUID last = Make({{15, 1}});
  EXPECT_FALSE(last.isNull());
  EXPECT_FALSE(!last);
  EXPECT_TRUE(last > fresh);
  EXPECT_TRUE(fresh < last);

  last.setNull();
  EXPECT_TRUE(last.isNull());
  EXPECT_TRUE(last == fresh);
}

// Byte 0 decides first; no byte is read as part of a larger number.
TEST(QVUUIDTest, OrderIsByteWiseFromByteZero) {
  struct Case {
    QVUUID lower, higher;
  };
  // The first case fills every other byte of the lower value with 0xFF, so byte 0 must decide
  // alone; the fourth has byte 7 deciding before byte 8.
  const Case cases[] = {
      {Make({{0, 0x01}}, 0xFF), Make({{0, 0x02}}, 0x00)},
      {Make({{3, 0x01}}), Make({{0, 0x01}})},                  // little-endian reading would say otherwise
      {Make({{15, 0x7F}}), Make({{15, 0x80}})},                // unsigned bytes, not signed char
      {Make({{7, 0x10}, {8, 0xFF}}), Make({{7, 0x11}, {8, 0x00}})},
      {QVUUID(), Make({{15, 0x01}})},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const QVUUID& a = cases[i].lower;
    const QVUUID& b = cases[i].higher;
    // Each pair is checked with all six operators in both directions, so <, > and == must agree
    // with each other.
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
  }
}

TEST(QVUUIDTest, EqualIdentifiersAreNeitherLessNorGreater) {
  const QVUUID a = Make({{0, 0xAB}, {9, 0x01}, {15, 0xFF}});
  QVUUID b;
  b = a;
  QVUUID copy(a);
  QVUUID mutableB = b;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(EqualThroughReferenceOverload(copy, mutableB));
  // Changing the copy's byte 15 from 0xFF to 0 shows that copies own their bytes and that the
  // overload compares the last byte too.
  mutableB.dbuuid()->bytes[15] = 0;
  EXPECT_FALSE(EqualThroughReferenceOverload(copy, mutableB));
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
}

TEST(QVUUIDTest, BytesRoundTrip) {
  const QVUUID original = Make({{0, 0x01}, {5, 0x80}, {15, 0xFE}});
  unsigned char* block = nullptr;
  original.toBytes(block);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, Make({{0, 0x01}, {5, 0x80}, {15, 0xFE}}).dbuuid()->bytes, 16), 0);

  // The 0x55 fill means every one of the 16 bytes must be overwritten for the comparison to pass.
  QVUUID other = Make({}, 0x55);
  other.fromBytes(block);
  delete[] block;
  EXPECT_TRUE(other == original);

  other.fromBytes(nullptr);  // refused: unchanged
  EXPECT_TRUE(other == original);
}

TEST(QVUUIDTest, WritesThroughTheRecordAreSeen) {
  QVUUID a, b;
  a.dbuuid()->bytes[4] = 0x2A;
  EXPECT_FALSE(a == b);
  // Byte 4 alone at offset 4 with 8 bits gives just that byte, 0x2A.
  EXPECT_EQ(a.getHaschVal(4, 8), 0x2Au);
  static_cast<DbUuid_t*>(b)->bytes[4] = 0x2A;
  EXPECT_TRUE(a == b);
}

TEST(QVUUIDTest, HashValue) {
  DbUuid_t raw;
  // Byte i holds 0x10 + i, so every expected value shows which positions were read and in what
  // order.
  for (int i = 0; i < 16; ++i) raw.bytes[i] = static_cast<unsigned char>(0x10 + i);
  const QVUUID counting(raw);
  const QVUUID ones = Make({{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}});
  const QVUUID top = Make({{12, 0x34}, {13, 0x12}, {14, 0xFF}, {15, 0xFF}});
  struct Case {
    const QVUUID* id;
    int offset, bits;
    unsigned long expected;
  };
  // Worked case: offset 1, 16 bits on counting reads bytes 1 and 2, 0x11 + 0x12 * 256 = 0x1211; on
  // ones, offset 1 reads 00 00 00 FF, giving 0xFF000000, which 31 bits cut to 0x7F000000.
  const Case cases[] = {
      {&counting, 0, 8, 0x10},            // byte 0
      {&counting, 0, 31, 0x13121110},     // byte at offset is least significant
      {&counting, 1, 16, 0x1211},
      {&counting, 12, 31, 0x1F1E1D1C},    // the last four bytes
      {&counting, 3, 1, 0x13 & 1},
      {&top, 12, 16, 0x1234},             // byte 12 + 256 * byte 13
      {&ones, 4, 31, 0x7FFFFFFF},
      {&ones, 4, 1, 1},
      {&ones, 1, 31, 0x7F000000},         // 0xFF000000 cut to 31 bits
      {&ones, 2, 24, 0xFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " bits " << c.bits);
    EXPECT_EQ(c.id->getHaschVal(c.offset, c.bits), c.expected);
  }
}

// Outside offsets 0..12 and bits 1..31 the answer is 0 and no byte outside the
// identifier is read (the sanitizer build would report such a read).
TEST(QVUUIDTest, HashValueRefusesArgumentsOutsideTheIdentifier) {
  QVUUID ones;
  // Every byte is 0xFF, so any accepted read would give a nonzero value and only a refusal can
  // give 0.
  std::memset(ones.dbuuid()->bytes, 0xFF, 16);
  // The extreme int values test the range check at both ends of int, and {13, 8} is refused
  // although a single byte at 13 would fit.
  const std::pair<int, int> refused[] = {{13, 8}, {16, 8}, {-1, 8}, {0x7FFFFFFF, 8}, {-0x7FFFFFFF - 1, 8},
                                         {0, 0}, {0, 32}, {0, -1}, {12, 33}, {0, 0x7FFFFFFF}};
  for (const auto& [offset, bits] : refused) {
    SCOPED_TRACE(testing::Message() << "offset " << offset << " bits " << bits);
    EXPECT_EQ(ones.getHaschVal(offset, bits), 0u);
  }
}

}  // namespace
