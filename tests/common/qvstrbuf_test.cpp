// QVStrBuf block sizes, copies under the current string type, and the
// InternalError thrown under an undefined one. Linked statically, so the test
// shares the unwinder with the library and can catch what it throws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "velmor/qvstrbuf.h"

namespace {

const unsigned short* W(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

std::string Narrow(const QVStrBuf& b) { return b.buffer ? static_cast<const char*>(b.buffer) : "<none>"; }
std::u16string Wide(const QVStrBuf& b) {
  return b.buffer ? static_cast<const char16_t*>(b.buffer) : u"<none>";
}

// Restores the process-wide string type after each test.
class QVStrBufTest : public ::testing::Test {
protected:
  void TearDown() override { QVStrBuf::setCurrentStringType(saved_); }
  int saved_ = QVStrBuf::getCurrentStringType();
};

TEST(QVStrBufLoad, StringTypeStartsUndefined) {
  // Runs first in this program: nothing has set the type yet.
  EXPECT_EQ(QVStrBuf::getCurrentStringType(), 999);
}

TEST_F(QVStrBufTest, BlocksHaveExactlyTheSizeAskedForAndNeverShrink) {
  QVStrBuf none;
  EXPECT_EQ(none.buffer, nullptr);
  EXPECT_EQ(none.capacity, 0);

  QVStrBuf n("abcdef");
  EXPECT_EQ(n.capacity, 7);
  void* const block = n.buffer;
  n = "ab";
  EXPECT_EQ(n.buffer, block);
  EXPECT_EQ(n.capacity, 7);
  n += "de";  // fits the old block
  EXPECT_EQ(Narrow(n), "abde");
  EXPECT_EQ(n.capacity, 7);
  n += "xyz";  // 8 bytes: grows to exactly that
  EXPECT_EQ(Narrow(n), "abdexyz");
  EXPECT_EQ(n.capacity, 8);

  QVStrBuf tight("abc");
  EXPECT_EQ(tight.capacity, 4);
  tight += "de";
  EXPECT_EQ(Narrow(tight), "abcde");
  EXPECT_EQ(tight.capacity, 6);

  QVStrBuf w(W(u"abc"));
  EXPECT_EQ(w.capacity, 8);
  w += W(u"de");
  EXPECT_EQ(Wide(w), u"abcde");
  EXPECT_EQ(w.capacity, 12);

  QVStrBuf emptyNarrow("");
  QVStrBuf emptyWide(W(u""));
  EXPECT_EQ(emptyNarrow.capacity, 1);
  EXPECT_EQ(emptyWide.capacity, 2);
  ASSERT_NE(emptyWide.buffer, nullptr);
}

TEST_F(QVStrBufTest, NullTextClearsOnSetAndIsIgnoredOnAppend) {
  QVStrBuf b("abc");
  b += static_cast<const char*>(nullptr);
  b += static_cast<const unsigned short*>(nullptr);
  EXPECT_EQ(Narrow(b), "abc");
  EXPECT_EQ(b.capacity, 4);
  b = static_cast<const unsigned short*>(nullptr);
  EXPECT_EQ(b.buffer, nullptr);
  EXPECT_EQ(b.capacity, 0);
  b += "x";
  EXPECT_EQ(Narrow(b), "x");
  EXPECT_EQ(b.capacity, 2);
  QVStrBuf fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.buffer, nullptr);
}

TEST_F(QVStrBufTest, CopiesReadTheSourceByTheCurrentStringType) {
  QVStrBuf::setCurrentStringType(0);
  QVStrBuf narrow("hello");
  QVStrBuf copy(narrow);
  EXPECT_EQ(Narrow(copy), "hello");
  EXPECT_EQ(copy.capacity, 6);
  EXPECT_NE(copy.buffer, narrow.buffer);
  copy += narrow;
  EXPECT_EQ(Narrow(copy), "hellohello");

  QVStrBuf::setCurrentStringType(1);
  QVStrBuf wide(W(u"wide"));
  QVStrBuf target("a much longer narrow text");
  const int kept = target.capacity;
  target = wide;  // fits: the block is kept
  EXPECT_EQ(Wide(target), u"wide");
  EXPECT_EQ(target.capacity, kept);
  target += wide;
  EXPECT_EQ(Wide(target), u"widewide");

  // A source without text clears the target, or leaves it alone when appended.
  QVStrBuf none;
  target += none;
  EXPECT_EQ(Wide(target), u"widewide");
  target = none;
  EXPECT_EQ(target.buffer, nullptr);
  EXPECT_EQ(target.capacity, 0);

  // Empty wide text (two zero bytes) is an empty string under either type.
  QVStrBuf emptyWide(W(u""));
  for (int type : {0, 1}) {
    QVStrBuf::setCurrentStringType(type);
    QVStrBuf c(emptyWide);
    ASSERT_NE(c.buffer, nullptr) << type;
    EXPECT_EQ(static_cast<const char*>(c.buffer)[0], '\0') << type;
  }
}

TEST_F(QVStrBufTest, SelfAssignmentAndSelfAppend) {
  QVStrBuf::setCurrentStringType(0);
  QVStrBuf grow("abc");  // block of 4: appending itself must grow
  grow += grow;
  EXPECT_EQ(Narrow(grow), "abcabc");
  EXPECT_EQ(grow.capacity, 7);
  QVStrBuf inPlace("abcdefgh");
  inPlace = "abc";  // block of 9 holds abcabc in place
  inPlace += inPlace;
  EXPECT_EQ(Narrow(inPlace), "abcabc");
  EXPECT_EQ(inPlace.capacity, 9);
  inPlace = inPlace;
  EXPECT_EQ(Narrow(inPlace), "abcabc");

  QVStrBuf::setCurrentStringType(1);
  QVStrBuf wide(W(u"xy"));
  wide += wide;
  wide += wide;
  EXPECT_EQ(Wide(wide), u"xyxyxyxy");
  EXPECT_EQ(wide.capacity, 18);
}

TEST_F(QVStrBufTest, ReadingAnotherBufferNeverPassesItsBlock) {
  // Narrow "abcdef" read as wide has no zero unit inside its 7 bytes.
  QVStrBuf narrow("abcdef");
  QVStrBuf::setCurrentStringType(1);
  QVStrBuf asWide(narrow);
  ASSERT_NE(asWide.buffer, nullptr);
  EXPECT_EQ(asWide.capacity, 8);  // three whole units and a terminator
  EXPECT_EQ(std::memcmp(asWide.buffer, "abcdef\0\0", 8), 0);
}

struct ThrowCase {
  const char* what;
  int line;
  void (*run)(QVStrBuf& target, const QVStrBuf& source);
};

const ThrowCase kThrowCases[] = {
    {"copy constructor", 149, [](QVStrBuf&, const QVStrBuf& s) { QVStrBuf copy(s); }},
    {"assignment", 149, [](QVStrBuf& t, const QVStrBuf& s) { t = s; }},
    {"append", 249, [](QVStrBuf& t, const QVStrBuf& s) { t += s; }},
};

TEST_F(QVStrBufTest, UndefinedStringTypeThrowsInternalErrorWithItsSite) {
  for (int type : {999, -1, 2, 5}) {
    QVStrBuf::setCurrentStringType(type);
    EXPECT_EQ(QVStrBuf::getCurrentStringType(), type);
    for (const ThrowCase& c : kThrowCases) {
      for (bool sourceHasText : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + " type " + std::to_string(type) + (sourceHasText ? " text" : " none"));
        QVStrBuf source;
        if (sourceHasText) source = "src";
        QVStrBuf target("kept");
        void* const block = target.buffer;
        try {
          c.run(target, source);
          ADD_FAILURE() << "nothing thrown";
        } catch (InternalError* e) {
          EXPECT_STREQ(e->comments(), L"QVStrBuf:Undefined string type");
          EXPECT_STREQ(e->file(), "\\HEAD\\projects\\kvd\\src\\common\\mainapi\\qvstr");
          EXPECT_EQ(e->line(), c.line);
          EXPECT_STREQ(e->text(), L"");
          EXPECT_STREQ(e->className(), "InternalError");
          EXPECT_STREQ(XException::lastThrownFile(), e->file());
          EXPECT_EQ(XException::lastThrownLine(), c.line);
          delete e;
        }
        EXPECT_EQ(target.buffer, block);
        EXPECT_EQ(Narrow(target), "kept");
      }
    }
  }
  // Constructing from a character pointer never looks at the type.
  QVStrBuf fine("text");
  EXPECT_EQ(Narrow(fine), "text");
}

TEST_F(QVStrBufTest, InternalErrorIsCaughtThroughItsBases) {
  QVStrBuf::setCurrentStringType(999);
  QVStrBuf source("s");
  try {
    QVStrBuf copy(source);
    ADD_FAILURE() << "nothing thrown";
  } catch (Fault* e) {
    EXPECT_STREQ(e->className(), "InternalError");
    delete e;
  }
  try {
    QVStrBuf target;
    target += source;
    ADD_FAILURE() << "nothing thrown";
  } catch (XException* e) {
    EXPECT_NE(dynamic_cast<InternalError*>(e), nullptr);
    XException copy(*e);  // the copy keeps the site and the comment
    EXPECT_EQ(copy.line(), 249);
    EXPECT_STREQ(copy.comments(), L"QVStrBuf:Undefined string type");
    delete e;
  }
}

}  // namespace
