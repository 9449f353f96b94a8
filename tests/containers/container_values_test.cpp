// The library-internal container operations that securing and executing share:
// ConfigFile readers, the hash text in both forms, in-place scrambling.
#include <windows.h>

#include <gtest/gtest.h>

#include "agentlibs/text/text_encoding.h"
#include "containers/container_files.h"
#include "containers/container_values.h"
#include "containers/hash_text.h"
#include "agentlibs/os/handles.h"
#include "containers/secure.h"
#include "support/agent_env.h"
#include "velmor.h"

namespace velmor::containers {
namespace {

using test::ApiRead;
using test::FileKind;
using test::ReadBytes;
using test::WriteBytes;
using test::WriteContainer;

std::uint32_t PinnedClock() { return 1790000000u; }

class ContainerValuesTest : public ::testing::Test {
protected:
  void SetUp() override { dir_ = test::MakeTempDirectory(L"velmor-values"); }
  void TearDown() override { test::RemoveTree(dir_); }
  std::wstring File(const wchar_t* name) const { return dir_ + L"\\" + name; }
  std::wstring dir_;
};

TEST_F(ContainerValuesTest, ReadConfigTextFitsOrLeavesTheDestination) {
  ConfigFile file;
  file.write(L"S", L"four", L"abcd");
  struct Case {
    const wchar_t* key;
    const wchar_t* defaultValue;
    std::size_t capacity;
    bool fits;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"FOUR", L"", 5, true, L"abcd"},  // names without regard to case
      {L"four", L"", 4, false, L"untouched"},
      {L"missing", L"dflt", 5, true, L"dflt"},
      {L"missing", L"dflt", 4, false, L"untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    wchar_t destination[16] = L"untouched";
    EXPECT_EQ(ReadConfigText(file, L"s", c.key, c.defaultValue, destination, c.capacity), c.fits);
    EXPECT_STREQ(destination, c.expected);
  }
  int number = 0;
  file.write(L"S", L"n", L" 12abc");
  EXPECT_TRUE(ReadConfigNumber(file, L"S", L"n", 7, &number));
  EXPECT_EQ(number, 12);
  EXPECT_TRUE(ReadConfigNumber(file, L"S", L"none", 7, &number));
  EXPECT_EQ(number, 7);
  EXPECT_TRUE(WriteConfigNumber(file, L"S", L"n", -5));
  EXPECT_TRUE(ReadConfigNumber(file, L"S", L"n", 7, &number));
  EXPECT_EQ(number, -5);
}

// Both forms give the same text for what the Windows API wrote, in each
// encoding; they differ only in the code page.
TEST_F(ContainerValuesTest, BothHashTextFormsAgreeOnApiWrittenFiles) {
  for (FileKind kind : {FileKind::Ansi, FileKind::Utf16}) {
    SCOPED_TRACE(kind == FileKind::Ansi ? "ANSI" : "UTF-16");
    const std::wstring only = File(kind == FileKind::Ansi ? L"a.cof" : L"w.cof");
    WriteContainer(only, kind, {{L"Container", L"Name", L"A"}});
    EXPECT_EQ(BuildHashText(only), "10-11A0000");
    EXPECT_EQ(BuildHashText(ConfigFile(only.c_str())), "10-11A0000");

    const std::wstring sample = File(kind == FileKind::Ansi ? L"sa.cof" : L"sw.cof");
    test::WriteSampleContainer(sample, kind);
    const std::optional<std::string> byPath = BuildHashText(sample);
    ASSERT_TRUE(byPath);
    EXPECT_EQ(*byPath, test::HashTextOf(sample));
    ConfigFile file(sample.c_str());
    EXPECT_EQ(BuildHashText(file), byPath);
    file.setWriteCodepage(65001);
    EXPECT_EQ(BuildHashText(file), "65001" + byPath->substr(1));
    // Saved, "[Locale] CodePage" follows the write code page and the path form agrees.
    ASSERT_TRUE(file.save());
    EXPECT_EQ(BuildHashText(sample), BuildHashText(file));
  }
}

// The hash of a document as it will read once saved, built a line at a time,
// is the hash of the saved text read whole: also where the encoding cannot hold
// a line (lost characters in ANSI, half a surrogate pair in UTF-8) and where an
// ANSI file's first bytes would read as a byte-order mark.
TEST(SavedContainerHash, IsTheHashOfTheSavedTextReadWhole) {
  const std::u16string body =
      u"[Container]\r\nName=B\u00fcro \u4e2d\u20ac\r\nNumberOfJobs=2\r\n[Job_1]\r\nName=\U0001F600\r\n"
      u"[Job_2]\r\nName=two\r\n";
  const std::u16string firstLines[] = {u"; plain", u"\u00ff\u00fe; would read as UTF-16", u"\u00ef\u00bb\u00bf; as UTF-8"};
  for (const std::u16string& first : firstLines) {
    for (FileEncoding encoding : {FileEncoding::Ansi, FileEncoding::Utf8Bom, FileEncoding::Utf16LeBom}) {
      SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(encoding) << ", first line "
                                      << Utf16ToUtf8(first));
      LoadedProfile profile;
      profile.encoding = encoding;
      profile.text = SectionedText::Parse(first + u"\r\n" + body);
      ASSERT_TRUE(profile.text.Set(u"Job_2", u"Path", u"half \xD83D pair"));
      for (const std::optional<int> codePage : {std::optional<int>(), std::optional<int>(65001)}) {
        const std::optional<std::string> whole = ComposeHashText(SavedText(profile), codePage);
        ASSERT_TRUE(whole);
        EXPECT_EQ(SavedContainerHash(profile, codePage), ComputeContainerHash(*whole));
      }
    }
  }
}

TEST_F(ContainerValuesTest, UnreadableContainerHasNoHashText) {
  const std::wstring path = File(L"locked.cof");
  WriteContainer(path, FileKind::Ansi, {{L"Container", L"Name", L"A"}});
  const std::string before = ReadBytes(path);
  UniqueFileHandle lock(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock);
  EXPECT_FALSE(BuildHashText(path).has_value());
  EXPECT_EQ(ScrambleFileValue(path, L"Container", L"Name"), kValueCannotAccess);
  EXPECT_EQ(VELMOR_SecureContainer(path.c_str(), L"pw"), VELMOR_E_CANNOT_OPEN);
  lock.reset();
  EXPECT_EQ(ReadBytes(path), before);
}

// In place, by path and through a ConfigFile: the same scrambled text in one
// clock interval, non-ASCII values back intact, over-long values untouched.
TEST_F(ContainerValuesTest, ScramblesInPlaceAndBack) {
  const std::wstring path = File(L"v.cof");
  WriteContainer(path, FileKind::Utf16, {{L"Container", L"Password", L"gr\u00fc\u00df \u20ac \u4e2d"}});
  ConfigFile file(path.c_str());
  ASSERT_EQ(ScrambleFileValue(path, L"Container", L"Password", PinnedClock), kValueOk);
  ASSERT_EQ(ScrambleConfigValue(file, L"container", L"password", PinnedClock), kValueOk);
  std::wstring stored = ApiRead(path, L"Container", L"Password");
  wchar_t held[64];
  ASSERT_TRUE(ReadConfigText(file, L"Container", L"Password", L"", held, 64));
  EXPECT_EQ(stored, held);
  ASSERT_EQ(UnscrambleValue(stored), kValueOk);
  EXPECT_EQ(stored, L"gr\u00fc\u00df \u20ac \u4e2d");

  // A missing key scrambles as the empty text.
  ASSERT_EQ(ScrambleFileValue(path, L"Library_1", L"Account"), kValueOk);
  std::wstring empty = ApiRead(path, L"Library_1", L"Account");
  EXPECT_EQ(empty.size(), 25u);
  ASSERT_EQ(UnscrambleValue(empty), kValueOk);
  EXPECT_EQ(empty, L"");

  for (std::size_t length : {kScrambleValueCapacity - 1, kScrambleValueCapacity}) {
    SCOPED_TRACE(length);
    const bool fits = length < kScrambleValueCapacity;
    const std::wstring value(length, L'v');
    WriteContainer(path, FileKind::Utf16, {{L"Job_1", L"Name", value}});
    ConfigFile copy(path.c_str());
    const std::string before = ReadBytes(path);
    EXPECT_EQ(ScrambleFileValue(path, L"Job_1", L"Name"), fits ? kValueOk : kValueCannotScramble);
    EXPECT_EQ(ScrambleConfigValue(copy, L"Job_1", L"Name"), fits ? kValueOk : kValueCannotScramble);
    if (fits) {
      std::wstring back = ApiRead(path, L"Job_1", L"Name");
      ASSERT_EQ(UnscrambleValue(back), kValueOk);
      EXPECT_EQ(back, value);
    } else {
      EXPECT_EQ(ReadBytes(path), before);
      EXPECT_EQ(ConfigFileAccess::Get(copy, L"Job_1", L"Name"), value);
    }
  }
}

TEST_F(ContainerValuesTest, UnscrambleValueLeavesShortTextAlone) {
  for (const wchar_t* text : {L"", L"a", L"ab"}) {
    std::wstring value = text;
    EXPECT_EQ(UnscrambleValue(value), kValueCannotScramble);
    EXPECT_EQ(value, text);
  }
  std::wstring three = L"abc";
  EXPECT_EQ(UnscrambleValue(three), kValueOk);
  EXPECT_EQ(three, L"");
  std::wstring foreign = L"\u00ff\u4e2d not from here \x01";
  EXPECT_EQ(UnscrambleValue(foreign), kValueOk);  // undetected: some other text

  // A value that must be intact (a stored password): every value scrambling
  // writes passes, with zero fill after it or without (16 bytes); a changed
  // character shows in the zero fill and is refused.
  for (const wchar_t* plain : {L"Right", L"0123456789abcdef", L"gr\u00fc\u00df \u4e2d"}) {
    const std::wstring scrambled = *ScrambleValueText(plain, PinnedClock);
    std::wstring intact = scrambled;
    ASSERT_EQ(UnscrambleIntactValue(intact), kValueOk);
    EXPECT_EQ(intact, plain);
    if (wcslen(plain) == 16) continue;  // no fill to show the damage
    std::wstring damaged = scrambled;
    damaged[10] = damaged[10] == L'x' ? L'y' : L'x';
    EXPECT_EQ(UnscrambleIntactValue(damaged), kValueCannotScramble) << plain;
  }
  std::wstring notScrambled = L"Right";
  EXPECT_EQ(UnscrambleIntactValue(notScrambled), kValueCannotScramble);
  EXPECT_EQ(notScrambled, L"Right");
}

// The two forms secure a container to the same bytes, given one clock interval.
TEST_F(ContainerValuesTest, PathAndConfigFileFormsSecureAlike) {
  for (FileKind kind : {FileKind::Ansi, FileKind::Utf16}) {
    SCOPED_TRACE(kind == FileKind::Ansi ? "ANSI" : "UTF-16");
    const std::wstring byPath = File(L"bypath.cof"), byConfig = File(L"byconfig.cof");
    DeleteFileW(byPath.c_str());
    DeleteFileW(byConfig.c_str());
    test::WriteSampleContainer(byPath, kind);
    test::WriteSampleContainer(byConfig, kind);
    ASSERT_EQ(SecureContainerFile(byPath.c_str(), L"given", PinnedClock), VELMOR_OK);
    ConfigFile file(byConfig.c_str());
    ASSERT_EQ(SecureContainerConfig(&file, L"given", PinnedClock), VELMOR_OK);
    ASSERT_TRUE(file.save());
    EXPECT_EQ(ReadBytes(byPath), ReadBytes(byConfig));
    EXPECT_TRUE(test::HashVerifies(byPath));
  }
}

}  // namespace
}  // namespace velmor::containers
