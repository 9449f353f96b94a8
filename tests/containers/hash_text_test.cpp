// The hash text of a container and the container hash.
#include <gtest/gtest.h>

#include <cstring>

#include "containers/hash_text.h"
#include "reference_hash_text.h"

#include <random>

namespace velmor::containers {
namespace {

std::u16string U16(std::string_view s) {
  std::u16string out;
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::string HashText(std::string_view file, std::optional<int> codePage = std::nullopt) {
  const std::optional<std::string> text = ComposeHashText(U16(file), codePage);
  EXPECT_TRUE(text.has_value());
  return text.value_or("<none>");
}

TEST(HashTextTest, ContainerHashIsElfOverSignedBytes) {
  EXPECT_EQ(ComputeContainerHash(""), 0u);
  EXPECT_EQ(ComputeContainerHash(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(ComputeContainerHash("abc"), 26499u);
  EXPECT_EQ(ComputeContainerHash("\xFF"), 268435215u);
  // Long enough for the high nibble to fold back; always below 2^28.
  const std::string text = "10-11A0000" + std::string(300, '\xE9') + "tail";
  EXPECT_LT(ComputeContainerHash(text), 1u << 28);
  EXPECT_NE(ComputeContainerHash(text), ComputeContainerHash(text + "x"));
}

TEST(HashTextTest, OnlyNameGivesTheDefaults) {
  EXPECT_EQ(HashText("[Container]\r\nName=A\r\n"), "10-11A0000");
  // ConfigFile form: the write code page stands first, whatever the file holds.
  EXPECT_EQ(HashText("[Locale]\r\nCodePage=1252\r\n[Container]\r\nName=A\r\n", 65001), "650010-11A0000");
  EXPECT_EQ(HashText("[locale]\r\ncodepage=1252\r\n[container]\r\nname=A\r\n"), "12520-11A0000");
}

// Every item in its place: each value is unique, so the text shows the order.
TEST(HashTextTest, ItemsInFixedOrderLibrariesBeforeJobs) {
  const std::string file =
      "[Job_1]\r\nZipFilePath=jz\r\nName=jn\r\nType=jt\r\nExecutionTimeout=99\r\n"
      "[Container]\r\nDatabase=db\r\nSecure=1\r\nBackgroundProcess=0\r\nShowProgress=0\r\nPassword=pw\r\n"
      "Name=nm\r\nType=2\r\nTransaction=1\r\nCreationTime=ct\r\nManagerAddress=ma\r\nNumberOfJobs=1\r\n"
      "NumberOfLibraries=2\r\nUserName=un\r\nDomainName=dn\r\nCalendarIsOn=co\r\nServerTime=st\r\n"
      "ExcludeConsistencyCheck=ec\r\nOrderedBy=ob\r\nHash=hh\r\nOnLine=1\r\n"
      "[Library_1]\r\nType=1\r\nNOSType=ns\r\nLabel=lb\r\nPassword=lp\r\nAccount=la\r\nMapDrive=md\r\nPath=lpath\r\n"
      "[Locale]\r\ncodepage=437\r\n";
  EXPECT_EQ(HashText(file),
            "437" "1" "0" "0" "pw" "nm" "2" "1" "ct" "ma" "1" "2" "un" "dn" "co" "st" "ec" "db"
            "lpath" "md" "la" "lp" "lb" "ns"  // Library_1
            "0" "0"                           // Library_2 is missing: MapDrive and NOSType defaults
            "jn" "99" "0" "0" "-1" "-1" "0" "jt" "jz");  // Job_1
}

// What enters the hash and what does not.
TEST(HashTextTest, ChangesThatDoAndDoNotAlterTheText) {
  const std::string base =
      "[Container]\r\nName=N\r\nNumberOfLibraries=1\r\nNumberOfJobs=1\r\nOrderedBy=me\r\nHash=1\r\n"
      "[Library_1]\r\nType=2\r\nPath=p\r\n[Job_1]\r\nName=J\r\n";
  const std::string reference = HashText(base);
  struct Case {
    const char* replace;
    const char* with;
    bool changes;
  };
  const Case cases[] = {
      {"OrderedBy=me", "OrderedBy=you", false},
      {"Hash=1", "Hash=2", false},
      {"Type=2", "Type=3", false},                                   // a library's type
      {"Name=N\r\n", "Name=N\r\nOnLine=1\r\nValidate=v\r\n", false},
      {"Name=N\r\n", "Name=N\r\nTransaction=0\r\n", false},          // a missing key set to its default
      {"Name=J", "Name=J\r\nExecutionTimeout=120", false},
      {"Name=J", "Name=J2", true},
      {"Path=p", "Path=q", true},
      {"Name=N\r\n", "Name=N\r\nTransaction=1\r\n", true},
      {"NumberOfJobs=1", "NumberOfJobs=0", true},
      {"[Job_1]", "[Job_01]", true},                                  // no leading zeros: Job_1 is now missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.replace) + " -> " + c.with);
    std::string changed = base;
    changed.replace(changed.find(c.replace), std::strlen(c.replace), c.with);
    EXPECT_EQ(HashText(changed) != reference, c.changes);
  }
}

TEST(HashTextTest, CountsBoundTheNumberedSections) {
  const std::string sections = "[Library_1]\r\nPath=L1\r\n[Library_2]\r\nPath=L2\r\n[Job_1]\r\nName=J1\r\n";
  const std::string noJobs = "10-110000";
  struct Case {
    const char* counts;
    std::string expected;
  };
  const Case cases[] = {
      {"", noJobs},
      {"NumberOfJobs=0\r\nNumberOfLibraries=-3\r\n", "10-1100" "0" "-3"},
      {"NumberOfJobs=-1\r\n", "10-1100" "-1" "0"},
      {"NumberOfLibraries=1\r\n", "10-1100" "0" "1" "L1" "0" "0"},
      {"NumberOfJobs=2\r\n", "10-1100" "2" "0" "J1" "12000-1-10" "12000-1-10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counts);
    EXPECT_EQ(HashText("[Container]\r\n" + std::string(c.counts) + sections), c.expected);
  }
  // Sections in any order and case, with gaps: numbered order, gaps give defaults.
  EXPECT_EQ(HashText("[Container]\r\nNumberOfJobs=3\r\n[Job_3]\r\nName=J3\r\n[job_2]\r\nName=J2\r\n[Job_4]\r\nName=J4\r\n"),
            "10-1100" "3" "0" "12000-1-10" "J2" "12000-1-10" "J3" "12000-1-10");
  // A key or section given twice: the first one counts, as for every other reader.
  EXPECT_EQ(HashText("[Container]\r\nNumberOfJobs=1\r\n[Job_1]\r\nName=first\r\nNAME=second\r\n[JOB_1]\r\nName=third\r\n"),
            "10-1100" "1" "0" "first" "12000-1-10");
}

TEST(HashTextTest, ValuesEnterAsUtf8CutAtTheItemLimit) {
  std::u16string file = u"[Container]\r\nName=B\u00fcro \u20ac\r\n";
  EXPECT_EQ(ComposeHashText(file), "10-11B\xC3\xBCro \xE2\x82\xAC" "0000");

  // One byte short of the limit, at the limit, and far past it: never more
  // than 4095 bytes of one value.
  for (std::size_t length : {kHashItemBytes - 1, kHashItemBytes, 3 * kHashItemBytes}) {
    SCOPED_TRACE(length);
    const std::string text = HashText("[Container]\r\nName=" + std::string(length, 'n') + "\r\nDatabase=end\r\n");
    EXPECT_EQ(text, "10-11" + std::string(kHashItemBytes - 1, 'n') + "0000end");
  }
  // A multi-byte value is cut by bytes, the same on every side.
  const std::u16string euros(2000, u'\u20ac');  // 6000 bytes as UTF-8
  const std::optional<std::string> cut = ComposeHashText(u"[Container]\r\nName=" + euros);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), std::string("10-11").size() + kHashItemBytes - 1 + std::string("0000").size());
}

TEST(HashTextTest, AbsurdCountIsRefusedNotExhaustingMemory) {
  EXPECT_FALSE(ComposeHashText(u"[Container]\r\nNumberOfJobs=2000000000\r\n").has_value());
  EXPECT_FALSE(ComposeHashText(u"[Container]\r\nNumberOfLibraries=2147483647\r\n").has_value());
  EXPECT_FALSE(ComposeHashText(u"[Container]\r\nNumberOfJobs=2000000000\r\n"
                               u"[Job_1999999999]\r\nName=x\r\n[Job_99999999999]\r\n")
                   .has_value());
  // Five thousand jobs are nowhere near the limit.
  EXPECT_TRUE(ComposeHashText(u"[Container]\r\nNumberOfJobs=5000\r\n").has_value());
}

// Files made of awkward pieces, with counts that reach beyond their sections.
std::u16string RandomContainerText(std::mt19937& random) {
  const std::u16string pieces[] = {
      u"[Container]", u"[ container ]", u"[CONTAINER", u"[Locale]", u"[Library_1]", u"[library_2]", u"[Library_01]",
      u"[Job_1]", u"[JOB_2]", u"[Job_3 ]", u"[Job_x]", u"[Other]", u"[]",
      u"NumberOfJobs=3", u"numberofjobs = 2", u"NumberOfLibraries=2", u"NumberOfLibraries=-1",
      u"Name=A", u"name = \"quoted\"", u"NAME='x'", u"Name=\"", u"Password=p=w", u";Name=comment",
      u"  Secure = 1  ", u"Path=\u00e9\u20ac", u"Type=\u00c4", u"ExecutionTimeout=", u"codepage=1252",
      u"=novalue", u"no equals", u"", u"  ", u"\t[Job_1]\t", u"Secure=\u0000x"};
  const std::u16string ends[] = {u"\r\n", u"\n", u"\r\r\n", u"\r"};
  std::u16string file;
  const int lines = static_cast<int>(random() % 24);
  for (int i = 0; i < lines; ++i) {
    file += pieces[random() % std::size(pieces)];
    file += ends[random() % std::size(ends)];
  }
  return file;
}

// The one-pass scan reads lines exactly as the sectioned-text model does:
// checked against the model on files made of awkward pieces.
TEST(HashTextTest, OnePassScanAgreesWithTheModel) {
  std::mt19937 random(12);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::u16string file = RandomContainerText(random);
    const std::optional<int> codePage = random() % 4 == 0 ? std::optional<int>(437) : std::nullopt;
    const std::optional<std::string> reference = test::ReferenceHashText(file, codePage);
    ASSERT_TRUE(reference);
    ASSERT_EQ(ComposeHashText(file, codePage), reference) << "file:\n" << Utf16ToUtf8(file);
  }
}

// A parsed document's lines give the text's hash text, and the hash computed as
// the text is built is the hash of that text, without the text.
TEST(HashTextTest, LinesOfADocumentAndTheHashAloneAgreeWithTheText) {
  std::mt19937 random(25);
  for (int trial = 0; trial < 2000; ++trial) {
    const std::u16string file = RandomContainerText(random);
    const std::optional<int> codePage = random() % 4 == 0 ? std::optional<int>(437) : std::nullopt;
    const std::optional<std::string> text = ComposeHashText(file, codePage);
    ASSERT_TRUE(text);
    const SectionedText document = SectionedText::Parse(file);
    ASSERT_EQ(ComposeHashText(DocumentLines(document), codePage), text) << "file:\n" << Utf16ToUtf8(file);
    ASSERT_EQ(ComposeContainerHash(file, codePage), ComputeContainerHash(*text));
    ASSERT_EQ(ComposeContainerHash(DocumentLines(document), codePage), ComputeContainerHash(*text));
  }
  // Past the limit: no hash either.
  EXPECT_FALSE(ComposeContainerHash(u"[Container]\r\nNumberOfJobs=2000000000\r\n").has_value());
}

}  // namespace
}  // namespace velmor::containers
