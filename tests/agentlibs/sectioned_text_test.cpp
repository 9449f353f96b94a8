#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/text_encoding.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(SectionedText, ReadsLikeTheProfileApi) {
  const SectionedText t = SectionedText::Parse(
      u"; leading comment\r\n[Container]\r\n  Name = Setup App  \r\nQuoted=\"  padded \"\r\n"
      u";Password=commented\r\nEmpty=\r\n[library_1]\nType=1\n");
  EXPECT_EQ(t.Get(u"container", u"NAME"), u"Setup App");
  EXPECT_EQ(t.Get(u"Container", u"Quoted"), u"  padded ");
  EXPECT_EQ(t.Get(u"Container", u"Empty"), u"");
  EXPECT_FALSE(t.Get(u"Container", u"Password"));  // comment, not a key
  EXPECT_FALSE(t.Get(u"Container", u"Type"));      // belongs to another section
  EXPECT_EQ(t.Get(u"LIBRARY_1", u"type"), u"1");
  EXPECT_FALSE(t.Get(u"Missing", u"Name"));
}

TEST(SectionedText, FirstOccurrenceWins) {
  const SectionedText t = SectionedText::Parse(u"[A]\r\nk=1\r\nk=2\r\n[a]\r\nk=3\r\nj=4\r\n");
  EXPECT_EQ(t.Get(u"A", u"k"), u"1");
  EXPECT_FALSE(t.Get(u"A", u"j"));
}

TEST(SectionedText, SetKeepsCommentsOrderAndSpelling) {
  SectionedText t = SectionedText::Parse(u"; c1\r\n[Container]\r\nNAME=old\r\n; c2\r\nOther=x\r\n\r\n[Job_1]\r\nName=j\r\n");
  ASSERT_TRUE(t.Set(u"container", u"name", u"new"));
  ASSERT_TRUE(t.Set(u"Container", u"Secure", u"1"));
  EXPECT_EQ(t.Get(u"job_1", u"name"), u"j");  // found after a line was inserted before it
  ASSERT_TRUE(t.Set(u"Locale", u"CodePage", u"1252"));
  EXPECT_EQ(t.Serialize(),
            u"; c1\r\n[Container]\r\nNAME=new\r\n; c2\r\nOther=x\r\nSecure=1\r\n\r\n[Job_1]\r\nName=j\r\n"
            u"[Locale]\r\nCodePage=1252\r\n");
  EXPECT_TRUE(t.Remove(u"CONTAINER", u"other"));
  EXPECT_FALSE(t.Remove(u"Container", u"other"));
  EXPECT_FALSE(t.Get(u"Container", u"Other"));
  EXPECT_EQ(t.Get(u"Locale", u"codepage"), u"1252");
  EXPECT_EQ(t.Get(u"Job_1", u"Name"), u"j");  // and after one was removed before it
}

// One entry per line: a line break in a name or value is refused, whatever it would add.
TEST(SectionedText, ALineBreakNeverMakesAKeyOrASection) {
  const std::u16string original = u"[Agent]\r\nManagerAddress=old\r\n";
  struct Case {
    std::u16string_view section, key, value;
  };
  const Case cases[] = {
      {u"Agent", u"ManagerAddress", u"1.1.1.1\r\n[Injected]\r\nk=v"},
      {u"Agent", u"ManagerAddress", u"a\nb=c"},
      {u"Agent", u"ManagerAddress", u"a\rb"},
      {u"Agent", u"New\r\n[Injected]", u"v"},
      {u"Agent]\n[Injected", u"k", u"v"},
  };
  for (const Case& c : cases) {
    SectionedText t = SectionedText::Parse(original);
    EXPECT_FALSE(t.Set(c.section, c.key, c.value));
    EXPECT_EQ(t.Serialize(), original);
  }
}

TEST(SectionedText, EntriesInFileOrder) {
  const SectionedText t = SectionedText::Parse(u"[Targets]\r\n.=local\r\n.|.|alice = alice\r\n;x=y\r\n");
  const auto entries = t.Entries(u"targets");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, u".");
  EXPECT_EQ(entries[1].first, u".|.|alice");
  EXPECT_EQ(entries[1].second, u"alice");
}

TEST(TextEncoding, RoundTripsEachEncoding) {
  const Latin1Codec latin1;
  const std::u16string text = u"[S]\r\nk=caf\u00e9 \u20ac\r\n";
  for (FileEncoding enc : {FileEncoding::Utf8Bom, FileEncoding::Utf16LeBom}) {
    const std::string bytes = EncodeFileText(text, enc, latin1);
    const DecodedText back = DecodeFileBytes(bytes, latin1);
    EXPECT_EQ(back.encoding, enc);
    EXPECT_EQ(back.text, text);
  }
  const DecodedText ansi = DecodeFileBytes("k=caf\xe9", latin1);
  EXPECT_EQ(ansi.encoding, FileEncoding::Ansi);
  EXPECT_EQ(ansi.text, u"k=caf\u00e9");
}

TEST(TextEncoding, MalformedUtf8NeverReadsPastTheEnd) {
  EXPECT_EQ(Utf8ToUtf16("a\xE2\x82"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
  // An odd trailing byte of UTF-16 text is dropped, not read past.
  EXPECT_EQ(DecodeFileBytes(std::string("\xFF\xFE" "a\0b", 5), Latin1Codec()).text, u"a");
}

}  // namespace
}  // namespace velmor
