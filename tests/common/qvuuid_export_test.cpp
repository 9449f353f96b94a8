// QVUUID as a caller of velmor.dll sees it: every member reached through the
// DLL's exports (this program links the import library only).
#include <gtest/gtest.h>

#include <cstring>

// Also the by-reference equality kept for callers of the first form of the class.
#define VELMOR_QVUUID_REFERENCE_EQUALITY
#include "velmor.h"

namespace {

TEST(QVUUIDExportTest, MembersWorkThroughTheDll) {
  QVUUID a;
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(!a);

  DbUuid_t raw{};
  raw.bytes[0] = 0x01;
  raw.bytes[13] = 0x02;
  raw.bytes[12] = 0x03;
  QVUUID b(raw);
  EXPECT_FALSE(b.isNull());
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a != b);
  EXPECT_EQ(b.getHaschVal(12, 16), 0x0203u);
  EXPECT_EQ(b.getHaschVal(13, 8), 0u);  // refused: would read past byte 15

  unsigned char* block = nullptr;
  b.toBytes(block);
  ASSERT_NE(block, nullptr);
  QVUUID c(a);
  c.fromBytes(block);
  delete[] block;  // allocated inside the DLL, released by its caller
  EXPECT_TRUE(c == b);

  QVUUID& ref = c;
  EXPECT_TRUE(b.operator==(ref));
  c.dbuuid()->bytes[15] = 0xFF;
  EXPECT_TRUE(c > b);
  static_cast<DbUuid_t*>(c)->bytes[15] = 0;
  EXPECT_TRUE(c == b);
  c.setNull();
  a = c;
  EXPECT_TRUE(a.isNull());
}

}  // namespace
