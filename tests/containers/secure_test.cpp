// Securing containers through velmor.dll's exports, on files written with the
// Windows profile API, each result checked the way the executing side checks it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers/container_files.h"
#include "support/agent_env.h"
#include "velmor.h"
#include "velmor/configfile.h"

namespace velmor::test {
namespace {

constexpr std::size_t kScrambledEmptyLength = 25;

std::wstring CurrentUser() {
  wchar_t name[256];
  DWORD size = 256;
  return GetUserNameW(name, &size) ? name : L"";
}

class SecureTest : public ::testing::Test {
protected:
  void SetUp() override { dir_ = MakeTempDirectory(L"velmor-secure"); }
  void TearDown() override { RemoveTree(dir_); }
  std::wstring File(const wchar_t* name) const { return dir_ + L"\\" + name; }
  std::wstring Read(const std::wstring& path, const wchar_t* section, const wchar_t* key) const {
    return ApiRead(path, section, key);
  }
  std::wstring dir_;
};

// The whole road for both encodings: every selected value scrambled, nothing
// else touched, and the stored hash matching the file as it now stands.
TEST_F(SecureTest, SecuresSampleContainerInEveryEncoding) {
  for (FileKind kind : {FileKind::Ansi, FileKind::Utf16}) {
    SCOPED_TRACE(kind == FileKind::Ansi ? "ANSI" : "UTF-16");
    const std::wstring path = File(kind == FileKind::Ansi ? L"ansi.cof" : L"wide.cof");
    WriteSampleContainer(path, kind);
    const std::wstring password = Read(path, L"Container", L"Password");
    const std::wstring name = Read(path, L"Container", L"Name");
    const std::string before = ReadBytes(path);

    ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), nullptr), VELMOR_OK);

    EXPECT_EQ(Read(path, L"Container", L"Secure"), L"1");
    EXPECT_NE(Read(path, L"Container", L"Password"), password);
    EXPECT_EQ(Unscramble(Read(path, L"Container", L"Password")), password);
    // Type 1 without account: the empty account and password are scrambled.
    EXPECT_EQ(Read(path, L"Library_1", L"Account").size(), kScrambledEmptyLength);
    EXPECT_EQ(Unscramble(Read(path, L"Library_1", L"Account")), L"");
    EXPECT_EQ(Unscramble(Read(path, L"Library_1", L"Password")), L"");
    EXPECT_EQ(Unscramble(Read(path, L"Library_2", L"Account")), L"DOMAIN\\svc");
    EXPECT_EQ(Unscramble(Read(path, L"Library_2", L"Password")), L"lib-pw");
    // Type 2 with neither: left as it was (absent).
    EXPECT_EQ(Read(path, L"Library_3", L"Account"), L"<absent>");
    EXPECT_EQ(Read(path, L"Library_3", L"Password"), L"<absent>");
    EXPECT_EQ(Read(path, L"Container", L"Name"), name);
    EXPECT_EQ(Read(path, L"Container", L"OrderedBy"), CurrentUser());
    EXPECT_TRUE(HashVerifies(path));
    // Written back in the encoding it was read in.
    EXPECT_EQ(ReadBytes(path).substr(0, 2), before.substr(0, 2));
  }
}

TEST_F(SecureTest, PasswordArgumentAndOrderedByRules) {
  struct Case {
    const wchar_t* stored;    // null: no Password key
    const wchar_t* argument;  // null: keep the stored one
    const wchar_t* expected;  // plain password afterwards; null: stays empty, not scrambled
  };
  const Case cases[] = {
      {L"old", L"new", L"new"},
      {L"old", nullptr, L"old"},
      {nullptr, L"given", L"given"},
      {L"", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
      {L"old", L"", nullptr},  // an empty argument replaces the password with nothing to scramble
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::wstring path = File((L"p" + std::to_wstring(n++) + L".cof").c_str());
    WriteContainer(path, FileKind::Ansi, {{L"Container", L"Name", L"P"}, {L"Container", L"OrderedBy", L"builder"}});
    if (c.stored) WriteContainer(path, FileKind::Ansi, {{L"Container", L"Password", c.stored}});
    ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), c.argument), VELMOR_OK);
    const std::wstring stored = Read(path, L"Container", L"Password");
    if (c.expected) {
      EXPECT_EQ(Unscramble(stored), c.expected);
    } else {
      EXPECT_TRUE(stored.empty() || stored == L"<absent>") << std::string(stored.begin(), stored.end());
    }
    EXPECT_EQ(Read(path, L"Container", L"OrderedBy"), L"builder");
    EXPECT_TRUE(HashVerifies(path));
  }
}

// Nothing is changed when the container is missing or already secured.
TEST_F(SecureTest, RefusesMissingAndSecuredContainersUnchanged) {
  EXPECT_EQ(VELMOR_SecureContainer(File(L"missing.cof").c_str(), L"pw"), VELMOR_E_CONTAINER_MISSING);
  EXPECT_FALSE(Exists(File(L"missing.cof")));
  EXPECT_EQ(VELMOR_SecureContainer(nullptr, nullptr), VELMOR_E_CONTAINER_MISSING);
  EXPECT_EQ(VELMOR_SecureContainerEx(nullptr, L"pw"), VELMOR_E_CONTAINER_MISSING);

  const std::wstring path = File(L"twice.cof");
  WriteSampleContainer(path, FileKind::Ansi);
  ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), nullptr), VELMOR_OK);
  const std::string secured = ReadBytes(path);
  // The container's state is checked before the password: one with a line
  // break is no reason to answer otherwise.
  for (const wchar_t* password : {L"other", L"pw\r\n"}) {
    EXPECT_EQ(VELMOR_SecureContainer(path.c_str(), password), VELMOR_E_ALREADY_SECURED);
    EXPECT_EQ(ReadBytes(path), secured);
  }

  const std::wstring marked = File(L"marked.cof");
  WriteBytes(marked, "[Container]\nSecure= 2\nPassword=clear\n[Library_1]\n");  // LF only, as a hand-made file
  const std::string original = ReadBytes(marked);
  EXPECT_EQ(VELMOR_SecureContainer(marked.c_str(), L"pw"), VELMOR_E_ALREADY_SECURED);
  EXPECT_EQ(ReadBytes(marked), original);

  ConfigFile file(path.c_str());
  EXPECT_EQ(VELMOR_SecureContainerEx(&file, L"other"), VELMOR_E_ALREADY_SECURED);
  EXPECT_EQ(VELMOR_SecureContainerEx(&file, L"pw\n"), VELMOR_E_ALREADY_SECURED);
  ASSERT_TRUE(file.save());
  EXPECT_EQ(ReadBytes(path), secured);

  // A password with a line break cannot be stored as the value it is.
  const std::wstring fresh = File(L"fresh.cof");
  WriteSampleContainer(fresh, FileKind::Ansi);
  const std::string unsecured = ReadBytes(fresh);
  EXPECT_EQ(VELMOR_SecureContainer(fresh.c_str(), L"pw\r\n[Injected]"), VELMOR_E_CANNOT_DO);
  EXPECT_EQ(ReadBytes(fresh), unsecured);
  ConfigFile freshFile(fresh.c_str());
  EXPECT_EQ(VELMOR_SecureContainerEx(&freshFile, L"pw\n"), VELMOR_E_CANNOT_DO);
  ASSERT_TRUE(freshFile.save());
  EXPECT_EQ(Read(fresh, L"Container", L"Secure"), L"<absent>");
}

// The password a caller secures with is the one that executes: exactly that
// text, blanks and quotes included, and no other; a password the container
// cannot give back as it is, is refused before anything is written. Both forms.
TEST(SecurePasswords, ExecuteWithExactlyTheTextGivenOrAreRefused) {
  TempAgentEnvironment env;
  struct Case {
    const char* what;
    std::wstring password;
    bool accepted;
  };
  const Case cases[] = {
      {"outer blanks", L" pw ", true},
      {"a leading tab", L"\tpw", true},
      {"double quotes", L"\"pw\"", true},
      {"single quotes", L"'pw'", true},
      {"blanks only", L"   ", true},
      {"a pair of quotes only", L"\"\"", true},
      {"a whole surrogate pair", L"p\xD83D\xDE00w", true},
      {"half a pair at the end", L"pw\xD800", false},
      {"half a pair at the start", L"\xDC00pw", false},
      {"CR LF", L"pw\r\n", false},
      {"LF inside", L"p\nw", false},
  };
  const std::wstring path = env.root() + L"\\job.cof";
  for (const Case& c : cases) {
    for (const bool viaConfigFile : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (viaConfigFile ? " (ConfigFile)" : " (path)"));
      DeleteFileW(path.c_str());
      WriteContainer(path, FileKind::Ansi, {{L"Container", L"Name", L"Job"}, {L"Container", L"Password", L"pw"}});
      const std::string before = ReadBytes(path);
      int status;
      if (viaConfigFile) {
        ConfigFile file(path.c_str());
        status = VELMOR_SecureContainerEx(&file, c.password.c_str());
        if (status == VELMOR_OK) {
          ASSERT_TRUE(file.save());
        }
      } else {
        status = VELMOR_SecureContainer(path.c_str(), c.password.c_str());
      }
      if (!c.accepted) {
        EXPECT_EQ(status, VELMOR_E_CANNOT_DO);
        EXPECT_EQ(ReadBytes(path), before);
        continue;
      }
      ASSERT_EQ(status, VELMOR_OK);
      EXPECT_TRUE(HashVerifies(path));
      std::vector<std::wstring> others = {L"pw", L"", L" ", L"\"\"", L"''", c.password + L" "};
      std::erase(others, c.password);
      for (const std::wstring& other : others) {
        EXPECT_EQ(VELMOR_ExecuteContainer(path.c_str(), nullptr, other.c_str(), 0, 1), VELMOR_E_WRONG_PASSWORD)
            << Utf8(other);
      }
      EXPECT_EQ(VELMOR_ExecuteContainer(path.c_str(), nullptr, nullptr, 0, 1), VELMOR_E_PASSWORD_MISSING);
      EXPECT_EQ(VELMOR_ExecuteContainer(path.c_str(), nullptr, c.password.c_str(), 0, 1), VELMOR_OK);
    }
  }
}

// A container that cannot be secured is left as it was, by path to the byte
// and in the caller's ConfigFile: never half-secured (a half-secured container
// could neither be executed nor secured again).
TEST_F(SecureTest, FailuresLeaveTheContainerAsItWas) {
  struct Case {
    const char* what;
    const wchar_t* library2Type;  // null: no Type
    const wchar_t* numberOfJobs;  // null: not set
    std::wstring password;        // empty: keep the stored one
    int expected;
  };
  const Case cases[] = {
      {"library without Type", nullptr, nullptr, L"", VELMOR_E_MALFORMED_CONTAINER},
      {"library of Type -1", L"-1", nullptr, L"", VELMOR_E_MALFORMED_CONTAINER},
      {"jobs far beyond the sections", L"2", L"2147483647", L"", VELMOR_E_MALFORMED_CONTAINER},
      {"password too long to scramble", L"2", nullptr, std::wstring(1024, L'y'), VELMOR_E_CANNOT_SCRAMBLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = File(L"bad.cof");
    DeleteFileW(path.c_str());
    WriteContainer(path, FileKind::Ansi,
                   {{L"Container", L"Password", L"pw"},
                    {L"Container", L"NumberOfLibraries", L"3"},
                    {L"Library_1", L"Type", L"2"},
                    {L"Library_1", L"Account", L"acc1"},
                    {L"Library_2", L"Path", L"p2"},
                    {L"Library_3", L"Type", L"1"},
                    {L"Library_3", L"Account", L"acc3"}});
    if (c.library2Type) WriteContainer(path, FileKind::Ansi, {{L"Library_2", L"Type", c.library2Type}});
    if (c.numberOfJobs) WriteContainer(path, FileKind::Ansi, {{L"Container", L"NumberOfJobs", c.numberOfJobs}});
    const wchar_t* password = c.password.empty() ? nullptr : c.password.c_str();
    const std::string before = ReadBytes(path);

    ConfigFile file(path.c_str());
    EXPECT_EQ(VELMOR_SecureContainerEx(&file, password), c.expected);
    struct Kept {
      const wchar_t* section;
      const wchar_t* key;
      const wchar_t* value;  // null: absent
    };
    for (const Kept& k : {Kept{L"Container", L"Password", L"pw"}, Kept{L"Library_1", L"Account", L"acc1"},
                          Kept{L"Library_3", L"Account", L"acc3"}, Kept{L"Container", L"Secure", nullptr},
                          Kept{L"Container", L"OrderedBy", nullptr}, Kept{L"Container", L"Hash", nullptr}}) {
      wchar_t value[64] = {};
      EXPECT_EQ(file.read(k.section, k.key, value, 64) != 0, k.value != nullptr) << k.key;
      if (k.value) {
        EXPECT_STREQ(value, k.value);
      }
    }

    EXPECT_EQ(VELMOR_SecureContainer(path.c_str(), password), c.expected);
    EXPECT_EQ(ReadBytes(path), before);
  }
  // Without a library count no library section is looked at.
  const std::wstring uncounted = File(L"uncounted.cof");
  WriteContainer(uncounted, FileKind::Ansi, {{L"Library_1", L"Account", L"acc"}, {L"Container", L"Name", L"U"}});
  ASSERT_EQ(VELMOR_SecureContainer(uncounted.c_str(), nullptr), VELMOR_OK);
  EXPECT_EQ(Read(uncounted, L"Library_1", L"Account"), L"acc");
  EXPECT_TRUE(HashVerifies(uncounted));
}

// A value too long to be scrambled whole is refused and kept, never cut.
TEST_F(SecureTest, OverlongPasswordIsRefusedNotCut) {
  const std::wstring path = File(L"long.cof");
  const std::wstring fits(1023, L'x'), tooLong(1024, L'y');
  WriteContainer(path, FileKind::Ansi, {{L"Container", L"Password", fits}});
  ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), nullptr), VELMOR_OK);
  EXPECT_EQ(Unscramble(Read(path, L"Container", L"Password")), fits);
  EXPECT_TRUE(HashVerifies(path));

  const std::wstring other = File(L"longer.cof");
  WriteContainer(other, FileKind::Ansi, {{L"Container", L"Name", L"L"}, {L"Container", L"Password", tooLong}});
  EXPECT_EQ(VELMOR_SecureContainer(other.c_str(), nullptr), VELMOR_E_CANNOT_SCRAMBLE);
  EXPECT_EQ(Read(other, L"Container", L"Password"), tooLong);
  EXPECT_EQ(Read(other, L"Container", L"Secure"), L"<absent>");
}

TEST_F(SecureTest, UnwritableContainerReportsFailure) {
  const std::wstring path = File(L"readonly.cof");
  WriteSampleContainer(path, FileKind::Ansi);
  const std::string before = ReadBytes(path);
  // Held open by another reader that allows no replacement.
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(VELMOR_SecureContainer(path.c_str(), nullptr), VELMOR_E_CANNOT_OPEN);
  CloseHandle(reader);
  EXPECT_EQ(ReadBytes(path), before);
}

// A container that the ordering tool still holds open (reading and writing
// shared, deleting not), or that has a second name: securing writes it in place,
// so the holder and every name see the secured file, and the names stay one file.
TEST_F(SecureTest, HeldOrHardLinkedContainerIsSecuredWhereItIs) {
  const std::wstring held = File(L"held.cof");
  WriteSampleContainer(held, FileKind::Ansi);
  HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(VELMOR_SecureContainer(held.c_str(), L"pw"), VELMOR_OK);
  std::string seen(64 * 1024, '\0');
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(holder, seen.data(), static_cast<DWORD>(seen.size()), &got, nullptr));
  seen.resize(got);
  CloseHandle(holder);
  EXPECT_EQ(seen, ReadBytes(held)) << "the holder reads the secured file through its own handle";
  EXPECT_EQ(Read(held, L"Container", L"Secure"), L"1");
  EXPECT_EQ(Unscramble(Read(held, L"Container", L"Password")), L"pw");
  EXPECT_TRUE(HashVerifies(held));

  const std::wstring linked = File(L"linked.cof"), other = File(L"second-name.cof");
  WriteSampleContainer(linked, FileKind::Utf16);
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), linked.c_str(), nullptr)) << GetLastError();
  ASSERT_EQ(VELMOR_SecureContainer(linked.c_str(), nullptr), VELMOR_OK);
  EXPECT_EQ(ReadBytes(other), ReadBytes(linked));
  EXPECT_EQ(Read(other, L"Container", L"Secure"), L"1");
  EXPECT_TRUE(HashVerifies(other));
  // Nothing left behind by either save.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((dir_ + L"\\*.tmp").c_str(), &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << Utf8(found.cFileName);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// The ConfigFile form: "OnLine" keeps accounts in clear text, and the saved
// file verifies by path, in each encoding and with a non-default code page.
TEST_F(SecureTest, ConfigFileFormSavesAVerifiableContainer) {
  struct Case {
    FileKind kind;
    int writeCodepage;  // 0: leave as read
  };
  for (const Case& c : {Case{FileKind::Ansi, 0}, Case{FileKind::Utf16, 0}, Case{FileKind::Utf16, 65001},
                        Case{FileKind::Ansi, 1252}}) {
    SCOPED_TRACE(c.writeCodepage);
    const std::wstring path = File(L"cf.cof");
    DeleteFileW(path.c_str());
    WriteSampleContainer(path, c.kind);
    WriteContainer(path, c.kind, {{L"Container", L"OnLine", L"1"}});
    ConfigFile file(path.c_str());
    if (c.writeCodepage) file.setWriteCodepage(c.writeCodepage);
    ASSERT_EQ(VELMOR_SecureContainerEx(&file, nullptr), VELMOR_OK);
    ASSERT_TRUE(file.save());

    EXPECT_EQ(Read(path, L"Container", L"Secure"), L"1");
    EXPECT_EQ(Unscramble(Read(path, L"Library_1", L"Account")), L"");  // Type 1, no account: scrambled
    EXPECT_EQ(Read(path, L"Library_2", L"Account"), L"DOMAIN\\svc");    // has an account: kept on-line
    EXPECT_EQ(Read(path, L"Library_2", L"Password"), L"lib-pw");
    EXPECT_TRUE(HashVerifies(path));
  }
  // The path form does not honour "OnLine".
  const std::wstring path = File(L"online.cof");
  WriteSampleContainer(path, FileKind::Ansi);
  WriteContainer(path, FileKind::Ansi, {{L"Container", L"OnLine", L"1"}});
  ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), nullptr), VELMOR_OK);
  EXPECT_EQ(Unscramble(Read(path, L"Library_2", L"Account")), L"DOMAIN\\svc");
}

// A value that cannot be stored as written (a line break inside it) hashes as
// the saved file will read, not as the caller's memory holds it.
TEST_F(SecureTest, ConfigFileHashFollowsWhatTheFileWillHold) {
  const std::wstring path = File(L"odd.cof");
  WriteContainer(path, FileKind::Ansi, {{L"Container", L"Name", L"N"}});
  ConfigFile file(path.c_str());
  file.write(L"Container", L"Database", L"first\r\nsecond line");
  file.write(L"Container", L"UserName", L"J\u00fcrgen \u4e2d");  // the second character has no ANSI form
  ASSERT_EQ(VELMOR_SecureContainerEx(&file, L"pw"), VELMOR_OK);
  ASSERT_TRUE(file.save());
  EXPECT_TRUE(HashVerifies(path));
}

}  // namespace
}  // namespace velmor::test
