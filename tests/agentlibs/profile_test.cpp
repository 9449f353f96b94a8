// The sectioned-file readers and writers against the real Windows profile API.
#include <windows.h>

#include <gtest/gtest.h>

#include "agentlibs/profile.h"
#include "support/agent_env.h"
#include "velmor/configfile.h"

namespace velmor {
namespace {

using test::ReadBytes;
using test::WriteBytes;

class ProfileTest : public ::testing::Test {
protected:
  void SetUp() override { dir_ = test::MakeTempDirectory(L"velmor-profile"); }
  void TearDown() override { test::RemoveTree(dir_); }
  std::wstring File(const wchar_t* name) const { return dir_ + L"\\" + name; }

  static std::wstring ApiRead(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
    wchar_t buffer[512];
    GetPrivateProfileStringW(section, key, L"<absent>", buffer, 512, path.c_str());
    return buffer;
  }
  static std::wstring OurRead(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
    wchar_t buffer[512];
    EXPECT_EQ(ReadProfileText(section, key, L"<absent>", buffer, sizeof buffer, path.c_str(), 1), kProfileOk);
    return buffer;
  }

  std::wstring dir_;
};

// What the Windows API writes, we read; what we write, the Windows API reads:
// for a new (ANSI) file and for files that start as UTF-16LE and UTF-8.
TEST_F(ProfileTest, InteroperatesWithWindowsProfileApiInEveryEncoding) {
  struct Case {
    const wchar_t* name;
    std::string initial;  // empty: the file does not exist yet
  };
  const Case cases[] = {{L"new.ini", ""}, {L"utf16.ini", std::string("\xFF\xFE", 2)}, {L"utf8.ini", "\xEF\xBB\xBF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    const std::wstring path = File(c.name);
    if (!c.initial.empty()) WriteBytes(path, c.initial);
    ASSERT_TRUE(WritePrivateProfileStringW(L"Container", L"Name", L"Office Suite", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Library_1", L"Path", L"\\\\server\\share", path.c_str()));
    EXPECT_EQ(OurRead(path, L"CONTAINER", L"name"), L"Office Suite");
    EXPECT_EQ(OurRead(path, L"library_1", L"PATH"), L"\\\\server\\share");

    ASSERT_EQ(WriteProfileText(L"container", L"NAME", L"Renamed", path.c_str(), 3), kProfileOk);
    ASSERT_EQ(WriteProfileText(L"Job_1", L"Name", L"Install", path.c_str(), 3), kProfileOk);
    ASSERT_EQ(WriteProfileNumber(L"Container", L"Secure", 1, path.c_str(), 3), kProfileOk);
    EXPECT_EQ(ApiRead(path, L"Container", L"Name"), L"Renamed");
    EXPECT_EQ(ApiRead(path, L"Job_1", L"Name"), L"Install");
    EXPECT_EQ(GetPrivateProfileIntW(L"Container", L"Secure", 7, path.c_str()), 1u);
    // Written back in the encoding it was read in.
    EXPECT_EQ(ReadBytes(path).substr(0, c.initial.size()), c.initial);
  }
}

TEST_F(ProfileTest, NonAsciiValuesSurviveInUnicodeFiles) {
  const std::wstring path = File(L"wide.ini");
  WriteBytes(path, std::string("\xFF\xFE", 2));
  const wchar_t* value = L"B\u00fcro \u20ac \u4e2d";
  ASSERT_EQ(WriteProfileText(L"Container", L"Name", value, path.c_str(), 3), kProfileOk);
  EXPECT_EQ(ApiRead(path, L"Container", L"Name"), value);
  ASSERT_TRUE(WritePrivateProfileStringW(L"Container", L"Other", value, path.c_str()));
  EXPECT_EQ(OurRead(path, L"Container", L"Other"), value);
}

TEST_F(ProfileTest, KeepsCommentsAndOrderAndLeavesNoTemporaryFile) {
  const std::wstring path = File(L"c.ini");
  WriteBytes(path, "; made by hand\r\n[Container]\r\nName=A\r\n; keep me\r\nUnknown=1\r\n\r\n[Job_1]\r\nName=J\r\n");
  ASSERT_EQ(WriteProfileText(L"Container", L"Name", L"B", path.c_str(), 1), kProfileOk);
  EXPECT_EQ(ReadBytes(path), "; made by hand\r\n[Container]\r\nName=B\r\n; keep me\r\nUnknown=1\r\n\r\n[Job_1]\r\nName=J\r\n");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir_ + L"\\*").c_str(), &data);
  int files = 0;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  EXPECT_EQ(files, 1);
}

TEST_F(ProfileTest, ReadingReportsDefaultsTruncationAndMissingFiles) {
  const std::wstring path = File(L"r.ini");
  WriteBytes(path, "[S]\r\nlong=abcdefgh\r\nnum= -42x\r\nempty=\r\n");
  wchar_t small[4];
  EXPECT_EQ(ReadProfileText(L"S", L"long", L"", small, sizeof small, path.c_str(), 1), kProfileTruncated);
  EXPECT_STREQ(small, L"abc");
  wchar_t buffer[16];
  EXPECT_EQ(ReadProfileText(L"S", L"none", L"dflt", buffer, sizeof buffer, path.c_str(), 1), kProfileOk);
  EXPECT_STREQ(buffer, L"dflt");
  EXPECT_EQ(ReadProfileText(L"S", L"x", L"d", buffer, sizeof buffer, File(L"missing.ini").c_str(), 1), kProfileOk);
  EXPECT_STREQ(buffer, L"d");
  EXPECT_EQ(ReadProfileText(nullptr, L"x", L"d", buffer, sizeof buffer, path.c_str(), 1), kProfileBadArguments);
  int n = 0;
  EXPECT_EQ(ReadProfileNumber(L"S", L"num", 5, &n, path.c_str(), 1), kProfileOk);
  EXPECT_EQ(n, -42);
  EXPECT_EQ(ReadProfileNumber(L"S", L"empty", 5, &n, path.c_str(), 1), kProfileOk);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(ReadProfileNumber(L"S", L"none", -1, &n, path.c_str(), 1), kProfileOk);
  EXPECT_EQ(n, -1);
}

TEST_F(ProfileTest, ConfigFileOpensChangesAndSaves) {
  const std::wstring path = File(L"cf.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Container", L"Name", L"A", path.c_str()));
  ConfigFile file(path.c_str());
  wchar_t value[8];
  int length = 0;
  EXPECT_TRUE(file.read(L"container", L"name", value, 8, &length));
  EXPECT_STREQ(value, L"A");
  EXPECT_EQ(length, 1);
  EXPECT_FALSE(file.read(L"container", L"absent", value, 8));
  EXPECT_EQ(file.getWriteCodepage(), 1);
  file.write(L"Container", L"Secure", L"1");
  EXPECT_EQ(ApiRead(path, L"Container", L"Secure"), L"<absent>");  // not yet saved
  ASSERT_TRUE(file.save());
  EXPECT_EQ(ApiRead(path, L"Container", L"Secure"), L"1");

  ConfigFile copy = file;
  copy.setWriteCodepage(1252);
  copy.write(L"Container", L"Name", L"B");
  ASSERT_TRUE(copy.save());
  EXPECT_EQ(ApiRead(path, L"Container", L"Name"), L"B");
  EXPECT_EQ(ApiRead(path, L"Locale", L"CodePage"), L"1252");
  ConfigFile reopened(path.c_str());
  EXPECT_EQ(reopened.getWriteCodepage(), 1252);
}

}  // namespace
}  // namespace velmor
