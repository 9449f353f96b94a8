#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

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

// A document holds the text it was parsed from and lines of its own for what
// changed: a copy changed apart from it leaves it as it was, and a key set
// with a name the file would read otherwise (";n" reads as a comment) reads
// back by that name until the file is read again.
TEST(SectionedText, CopiesAndChangedLinesKeepTheirOwnText) {
  const std::u16string original = u"[A]\r\nk=1\r\nj=2\r\n\r\n[B]\r\nk=3\r\n";
  const SectionedText parsed = SectionedText::Parse(original);
  SectionedText changed = parsed;
  ASSERT_TRUE(changed.Set(u"a", u"K", u"10"));
  ASSERT_TRUE(changed.Set(u"A", u";n", u"4"));
  ASSERT_TRUE(changed.Set(u"C]x", u"z", u"5"));
  EXPECT_TRUE(changed.Remove(u"A", u"j"));
  ASSERT_TRUE(changed.Set(u"A", u"k", u"11"));  // a changed line changed again
  EXPECT_EQ(parsed.Serialize(), original);
  EXPECT_EQ(parsed.Get(u"A", u"k"), u"1");
  EXPECT_EQ(changed.Get(u"A", u";n"), u"4");
  EXPECT_EQ(changed.Get(u"c]x", u"Z"), u"5");
  EXPECT_TRUE(changed.Remove(u"A", u";n"));
  EXPECT_EQ(changed.Get(u"C]x", u"z"), u"5");  // its own text moved into the place freed
  EXPECT_EQ(changed.Get(u"A", u"k"), u"11");
  EXPECT_EQ(changed.Serialize(), u"[A]\r\nk=11\r\n\r\n[B]\r\nk=3\r\n[C]x]\r\nz=5\r\n");
  std::u16string joined;
  for (size_t i = 0; i < changed.LineCount(); ++i) joined.append(changed.LineText(i)).append(u"\r\n");
  EXPECT_EQ(joined, changed.Serialize());
}

// Thousands of sections, as a big container has: each is found by name, the
// first header of a name winning, also after lines were added before them.
TEST(SectionedText, ManySectionsAreEachFoundByName) {
  std::u16string text;
  for (int n = 1; n <= 3000; ++n) text += u"[Job_" + Utf8ToUtf16(std::to_string(n)) + u"]\r\nName=j" +
                                          Utf8ToUtf16(std::to_string(n)) + u"\r\n";
  text += u"[JOB_7]\r\nName=second\r\n";
  SectionedText t = SectionedText::Adopt(std::move(text));
  ASSERT_TRUE(t.Set(u"Job_1", u"Added", u"x"));
  for (int n : {1, 2, 7, 1500, 3000}) {
    EXPECT_EQ(t.Get(u"job_" + Utf8ToUtf16(std::to_string(n)), u"name"), u"j" + Utf8ToUtf16(std::to_string(n)));
  }
  EXPECT_FALSE(t.HasSection(u"Job_3001"));
  EXPECT_FALSE(t.HasSection(u"Job_"));
}

// Awkward inputs for reading and writing a piece at a time: multi-byte
// sequences, surrogate pairs, broken sequences and byte-order marks that the
// pieces cut anywhere.
const std::string kAwkwardFiles[] = {
    "",
    "\xEF\xBB",
    "\xFF\xFE",
    "\xFF\xFE" "a",
    std::string("\xFF\xFE" "a\0\n\0=\0\x3D\xD8\x00\xDE", 12),
    "\xEF\xBB\xBF[S]\r\nk=caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n",
    "\xEF\xBB\xBF" "a\xE2\x82\nb\xF0\x9F\x98\xC3\xA9\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\x80\x80\xFF",
    "\xEF\xBB\xBF\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82",
    "k=caf\xe9\r\n[\xff\xfe]\nline\rend\xe9",
    "plain ansi without a line end",
};

TEST(TextEncoding, ReadingInPiecesGivesTheWholeFileDecoding) {
  const Latin1Codec latin1;
  for (const std::string& file : kAwkwardFiles) {
    const DecodedText whole = DecodeFileBytes(file, latin1);
    for (size_t pieceSize : {1u, 2u, 3u, 5u, 7u, 64u}) {
      SCOPED_TRACE(testing::Message() << "file of " << file.size() << " bytes, pieces of " << pieceSize);
      FileTextDecoder decoder(latin1);
      if (pieceSize == 2) decoder.Expect(file.size());
      for (size_t at = 0; at < file.size(); at += pieceSize) decoder.Feed(std::string_view(file).substr(at, pieceSize));
      const DecodedText pieces = decoder.Finish();
      EXPECT_EQ(pieces.encoding, whole.encoding);
      EXPECT_EQ(pieces.text, whole.text);
    }
  }
}

TEST(TextEncoding, WritingInPiecesGivesTheWholeTextEncoding) {
  const Latin1Codec latin1;
  const std::u16string texts[] = {u"", u"[S]\r\nk=caf\u00e9 \u20ac \U0001F600\r\n", u"\U0001F600\U0001F600",
                                  u"lone \xD83D\r\nand \xDE00 low \xD83D", u"\xD83D"};
  for (const std::u16string& text : texts) {
    for (FileEncoding encoding : {FileEncoding::Ansi, FileEncoding::Utf8Bom, FileEncoding::Utf16LeBom}) {
      const std::string whole = EncodeFileText(text, encoding, latin1);
      for (size_t pieceSize : {1u, 2u, 3u, 64u}) {
        SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(encoding) << ", pieces of " << pieceSize);
        FileTextEncoder encoder(encoding, latin1);
        std::string pieces;
        for (size_t at = 0; at < text.size(); at += pieceSize) {
          pieces += encoder.Encode(std::u16string_view(text).substr(at, pieceSize));
        }
        pieces += encoder.Finish();
        EXPECT_EQ(pieces, whole);
      }
    }
  }
}

}  // namespace
}  // namespace velmor
