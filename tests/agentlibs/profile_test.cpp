// The sectioned-file readers and writers against the real Windows profile API.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agentlibs/config/profile.h"
#include "support/agent_env.h"
#include "velmor/configfile.h"

namespace velmor {
namespace {

using test::ReadBytes;
using test::WriteBytes;

// Each test gets its own temporary directory, which is removed afterwards. Both readers use
// "<absent>" as the default, so a missing key shows up in the result.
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
    // ReadProfileText takes its buffer size in bytes (sizeof buffer), while the Windows call above
    // is given 512 characters.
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
  // The empty entry leaves the file absent so the Windows API creates it. The other two hold only
  // a byte-order mark, UTF-16LE and UTF-8.
  const Case cases[] = {{L"new.ini", ""}, {L"utf16.ini", std::string("\xFF\xFE", 2)}, {L"utf8.ini", "\xEF\xBB\xBF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    const std::wstring path = File(c.name);
    if (!c.initial.empty()) WriteBytes(path, c.initial);
    ASSERT_TRUE(WritePrivateProfileStringW(L"Container", L"Name", L"Office Suite", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Library_1", L"Path", L"\\\\server\\share", path.c_str()));
    // The section and key are spelled in another case than they were written in, so the match must
    // ignore case.
    EXPECT_EQ(OurRead(path, L"CONTAINER", L"name"), L"Office Suite");
    EXPECT_EQ(OurRead(path, L"library_1", L"PATH"), L"\\\\server\\share");

    // "container"/"NAME" must replace the existing Container/Name entry, not add a second section,
    // or the Windows read below would still find "Office Suite".
    ASSERT_EQ(WriteProfileText(L"container", L"NAME", L"Renamed", path.c_str(), 3), kProfileOk);
    ASSERT_EQ(WriteProfileText(L"Job_1", L"Name", L"Install", path.c_str(), 3), kProfileOk);
    // The default of 7 passed to GetPrivateProfileIntW would show if the number had not been
    // written.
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
  // Characters outside the ANSI range must round-trip in both directions through a file that
  // begins with a UTF-16LE mark.
  const wchar_t* value = L"B\u00fcro \u20ac \u4e2d";
  ASSERT_EQ(WriteProfileText(L"Container", L"Name", value, path.c_str(), 3), kProfileOk);
  EXPECT_EQ(ApiRead(path, L"Container", L"Name"), value);
  ASSERT_TRUE(WritePrivateProfileStringW(L"Container", L"Other", value, path.c_str()));
  EXPECT_EQ(OurRead(path, L"Container", L"Other"), value);
}

TEST_F(ProfileTest, KeepsCommentsAndOrderAndLeavesNoTemporaryFile) {
  const std::wstring path = File(L"c.ini");
  // The leading comment, the inner comment, an unknown key and the blank line between sections
  // must all come back byte for byte; only Name's value changes.
  WriteBytes(path, "; made by hand\r\n[Container]\r\nName=A\r\n; keep me\r\nUnknown=1\r\n\r\n[Job_1]\r\nName=J\r\n");
  ASSERT_EQ(WriteProfileText(L"Container", L"Name", L"B", path.c_str(), 1), kProfileOk);
  EXPECT_EQ(ReadBytes(path), "; made by hand\r\n[Container]\r\nName=B\r\n; keep me\r\nUnknown=1\r\n\r\n[Job_1]\r\nName=J\r\n");
  // Counting the plain files in the directory afterwards shows that saving left no temporary file
  // beside c.ini.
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
  // small holds four characters (8 bytes): three of the value plus the terminator, and the call
  // reports the cut.
  EXPECT_EQ(ReadProfileText(L"S", L"long", L"", small, sizeof small, path.c_str(), 1), kProfileTruncated);
  EXPECT_STREQ(small, L"abc");
  wchar_t buffer[16];
  EXPECT_EQ(ReadProfileText(L"S", L"none", L"dflt", buffer, sizeof buffer, path.c_str(), 1), kProfileOk);
  EXPECT_STREQ(buffer, L"dflt");
  // A missing file is not an error: the default comes back with kProfileOk.
  EXPECT_EQ(ReadProfileText(L"S", L"x", L"d", buffer, sizeof buffer, File(L"missing.ini").c_str(), 1), kProfileOk);
  EXPECT_STREQ(buffer, L"d");
  EXPECT_EQ(ReadProfileText(nullptr, L"x", L"d", buffer, sizeof buffer, path.c_str(), 1), kProfileBadArguments);
  int n = 0;
  // " -42x" reads as -42: the leading space is skipped and reading stops at the first non-digit.
  EXPECT_EQ(ReadProfileNumber(L"S", L"num", 5, &n, path.c_str(), 1), kProfileOk);
  EXPECT_EQ(n, -42);
  // An empty value gives the default, just as a missing key does.
  EXPECT_EQ(ReadProfileNumber(L"S", L"empty", 5, &n, path.c_str(), 1), kProfileOk);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(ReadProfileNumber(L"S", L"none", -1, &n, path.c_str(), 1), kProfileOk);
  EXPECT_EQ(n, -1);
}

// Numbers read as the Windows profile API reads them: prefixes, signs and 32-bit
// wrap-around included.
TEST_F(ProfileTest, NumbersReadAsTheWindowsProfileApiReadsThem) {
  const std::wstring path = File(L"n.ini");
  // Each value is written through the Windows API, and ReadProfileNumber must give whatever
  // GetPrivateProfileIntW gives, so the table needs no expected results of its own.
  const wchar_t* const values[] = {L"42",   L"-42",        L"+7",         L" 12abc",      L"4294967297",
                                   L"0x10", L"0X10",       L"0x1F",       L"-0x10",       L"0b101",
                                   L"0o17", L"017",        L"2147483648", L"-2147483649", L"99999999999999999999",
                                   L"abc",  L"\"12\"",     L"0x",         L"-",           L"1e3",
                                   L"0000000000000000000000000000012"};
  for (const wchar_t* value : values) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"n", value, path.c_str()));
    int ours = 0;
    ASSERT_EQ(ReadProfileNumber(L"S", L"n", 5, &ours, path.c_str(), 1), kProfileOk);
    EXPECT_EQ(ours, static_cast<int>(GetPrivateProfileIntW(L"S", L"n", 5, path.c_str())))
        << std::string(value, value + wcslen(value));
  }
  int n = 0;
  // 4294967297 is 2^32 + 1, so 32-bit wrap-around leaves 1; "0x10" reads as hexadecimal 16.
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"n", L"4294967297", path.c_str()));
  ASSERT_EQ(ReadProfileNumber(L"S", L"n", 5, &n, path.c_str(), 1), kProfileOk);
  EXPECT_EQ(n, 1);
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"n", L"0x10", path.c_str()));
  ASSERT_EQ(ReadProfileNumber(L"S", L"n", 5, &n, path.c_str(), 1), kProfileOk);
  EXPECT_EQ(n, 16);
}

// A value can never make a key or a section of its own.
TEST_F(ProfileTest, AValueWithALineBreakIsRefusedAndChangesNothing) {
  const std::wstring path = File(L"agent.ini");
  const std::string original = "[Agent]\r\nManagerAddress=old\r\n";
  WriteBytes(path, original);
  // Each value holds a CR, an LF or both. WriteProfileText refuses it, and ConfigFile leaves both
  // an existing key and a new one unwritten while save still succeeds, so the bytes stay as they
  // were.
  for (const wchar_t* value : {L"1.1.1.1\r\n[Injected]\r\nk=v", L"a\nb=c", L"a\rb"}) {
    EXPECT_EQ(WriteProfileText(L"Agent", L"ManagerAddress", value, path.c_str(), 1), kProfileBadArguments);
    ConfigFile file(path.c_str());
    file.write(L"Agent", L"ManagerAddress", value);
    file.write(L"Agent", L"New", value);
    ASSERT_TRUE(file.save());
    EXPECT_EQ(ReadBytes(path), original);
  }
}

// Saving replaces the file without changing what it is: its attributes stay, a
// read-only file is refused and left as it was, and a file in a drive root gets
// its temporary file beside it, not in the drive's current directory.
TEST_F(ProfileTest, SavingKeepsTheFilesIdentity) {
  const std::wstring hidden = File(L"hidden.ini");
  WriteBytes(hidden, "[S]\r\nk=1\r\n");
  ASSERT_TRUE(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_EQ(WriteProfileText(L"S", L"k", L"2", hidden.c_str(), 1), kProfileOk);
  EXPECT_EQ(ApiRead(hidden, L"S", L"k"), L"2");
  // Archive was set alongside hidden; after the save, hidden must still be set.
  EXPECT_TRUE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN);

  const std::wstring locked = File(L"locked.ini");
  WriteBytes(locked, "[S]\r\nk=1\r\n");
  ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
  // A read-only file is refused by both writers; its content and its read-only attribute stay.
  EXPECT_EQ(WriteProfileText(L"S", L"k", L"2", locked.c_str(), 1), kProfileUnwritable);
  ConfigFile file(locked.c_str());
  file.write(L"S", L"k", L"3");
  EXPECT_FALSE(file.save());
  EXPECT_EQ(ReadBytes(locked), "[S]\r\nk=1\r\n");
  EXPECT_TRUE(GetFileAttributesW(locked.c_str()) & FILE_ATTRIBUTE_READONLY);

  // The current directory of drive C: is one that does not exist.
  wchar_t previous[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  // The process's current directory moves to another drive, and the "=C:" variable, which holds
  // drive C:'s current directory, points at a directory that does not exist. A temporary file
  // placed relative to "C:" instead of beside the file would fail.
  ASSERT_TRUE(SetCurrentDirectoryW(L"Z:\\"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"=C:", (dir_ + L"\\gone").c_str()));
  // The process ID keeps the file name apart from other runs of this test.
  const std::wstring rooted = L"C:\\velmor-profile-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
  const int status = WriteProfileText(L"S", L"k", L"1", rooted.c_str(), 1);
  SetEnvironmentVariableW(L"=C:", nullptr);
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(status, kProfileOk);
  EXPECT_EQ(ApiRead(rooted, L"S", L"k"), L"1");
  DeleteFileW(rooted.c_str());
}

// One opened and changed file read from many threads at once, their first reads
// together: each finds its own values.
TEST_F(ProfileTest, ConfigFileReadsFromManyThreadsAtOnce) {
  const std::wstring path = File(L"many.ini");
  std::string text;
  // Five thousand sections spread the threads' reads across a large file.
  constexpr int kSections = 5000;
  for (int i = 1; i <= kSections; ++i) text += "[Job_" + std::to_string(i) + "]\r\nName=" + std::to_string(i) + "\r\n";
  WriteBytes(path, text);
  constexpr int kThreads = 4;
  // Each round opens a fresh ConfigFile, so the threads' first reads run together ten times.
  for (int round = 0; round < 10; ++round) {
    ConfigFile file(path.c_str());
    // The added line shifts every later section from where it sat in the parsed text, so every
    // read must find it at its new place.
    file.write(L"Job_1", L"Extra", L"x");  // a line inserted before every other section
    std::atomic<int> wrong{0}, waiting{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // The counter is a spin barrier: no thread reads until all four have started, so their
        // first reads overlap.
        ++waiting;
        while (waiting < kThreads) {
        }
        // Thread t reads every 97th section downward from 5000 - t, so the threads read different
        // sections. A failed read or a wrong value is counted in wrong.
        for (int i = kSections - t; i > 0; i -= 97) {
          wchar_t value[16] = {};
          const std::wstring section = L"Job_" + std::to_wstring(i);
          if (!file.read(section.c_str(), L"Name", value, 16) || std::to_wstring(i) != value) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(wrong, 0) << "round " << round;
  }
}

TEST_F(ProfileTest, ConfigFileOpensChangesAndSaves) {
  const std::wstring path = File(L"cf.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Container", L"Name", L"A", path.c_str()));
  ConfigFile file(path.c_str());
  wchar_t value[8];
  int length = 0;
  // A read matches section and key without regard to case, gives the value's length in characters,
  // and returns false for a missing key.
  EXPECT_TRUE(file.read(L"container", L"name", value, 8, &length));
  EXPECT_STREQ(value, L"A");
  EXPECT_EQ(length, 1);
  EXPECT_FALSE(file.read(L"container", L"absent", value, 8));
  EXPECT_EQ(file.getWriteCodepage(), 1);
  file.write(L"Container", L"Secure", L"1");
  EXPECT_EQ(ApiRead(path, L"Container", L"Secure"), L"<absent>");  // not yet saved
  ASSERT_TRUE(file.save());
  EXPECT_EQ(ApiRead(path, L"Container", L"Secure"), L"1");

  // The copy saves to the same path. After setWriteCodepage(1252), saving records the code page as
  // [Locale] CodePage, and reopening the file reads it back.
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
