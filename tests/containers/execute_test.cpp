// Executing containers without an agent: every refusal in order, the copy and its
// stamps. Linked with the implementation to recompute hashes as the executor does.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "containers/container_values.h"
#include "containers/execute.h"
#include "containers/hash_text.h"
#include "agentlibs/config/profile.h"
#include "agentlibs/os/text_conversion.h"
#include "agentlibs/text/text_encoding.h"
#include "support/agent_env.h"
#include "support/leftovers.h"
#include "velmor.h"

namespace velmor {
namespace {

using test::Exists;
using test::ReadBytes;
using test::TempAgentEnvironment;
using test::WriteBytes;

// Room for the longest scrambled values (a scrambled password scrambled once more).
std::wstring Value(const std::wstring& file, const wchar_t* key) {
  constexpr DWORD kChars = 16384;
  std::wstring buffer(kChars, L'\0');
  GetPrivateProfileStringW(L"Container", key, L"<absent>", buffer.data(), kChars, file.c_str());
  buffer.resize(wcslen(buffer.c_str()));
  return buffer;
}

std::wstring Unscrambled(const std::wstring& file, const wchar_t* key) {
  std::wstring text = Value(file, key);
  EXPECT_EQ(containers::UnscrambleValue(text), containers::kValueOk);
  return text;
}

// The stored hash verifies against the file's content.
bool HashVerifies(const std::wstring& file) {
  const std::optional<std::string> text = containers::BuildHashText(file);
  return text && Unscrambled(file, L"Hash") == std::to_wstring(containers::ComputeContainerHash(*text));
}

class ExecuteContainer : public ::testing::Test {
protected:
  void SetUp() override {
    orders_ = env_.root() + L"\\orders";
    CreateDirectoryW(orders_.c_str(), nullptr);
    executor_ = env_.targetRoot() + L"\\local\\kvd\\qvjexec";
  }
  // A container with one library and two jobs, secured with the password given.
  std::wstring WriteContainer(const wchar_t* name, const wchar_t* password, bool secure = true) {
    const std::wstring path = orders_ + L"\\" + name;
    auto put = [&](const wchar_t* s, const wchar_t* k, const wchar_t* v) {
      WritePrivateProfileStringW(s, k, v, path.c_str());
    };
    put(L"Container", L"Name", L"Office rollout");
    put(L"Container", L"NumberOfLibraries", L"1");
    put(L"Container", L"NumberOfJobs", L"2");
    put(L"Library_1", L"Type", L"2");
    put(L"Library_1", L"Path", L"\\\\depot\\office");
    put(L"Job_1", L"Name", L"Install Office");
    put(L"Job_2", L"Name", L"Configure Office");
    if (secure) {
      EXPECT_EQ(VELMOR_SecureContainer(path.c_str(), password), VELMOR_OK);
    }
    return path;
  }
  std::wstring CopyOf(const wchar_t* name) const { return executor_ + L"\\" + name; }

  TempAgentEnvironment env_;
  std::wstring orders_, executor_;
};

TEST_F(ExecuteContainer, PreparesAStampedCopyAndLeavesTheOriginal) {
  const std::wstring original = WriteContainer(L"order.cof", L"S3cret");
  const std::string before = ReadBytes(original);
  ASSERT_EQ(VELMOR_ExecuteContainer(original.c_str(), L"C:\\results", L"S3cret", 0, 1), VELMOR_OK);
  EXPECT_EQ(ReadBytes(original), before);
  const std::wstring copy = CopyOf(L"order.cof");
  ASSERT_TRUE(Exists(copy));
  EXPECT_EQ(Value(copy, L"ResultDirectory"), L"C:\\results");
  EXPECT_NE(Value(copy, L"Validate"), Value(original, L"Password"));  // scrambled once more
  std::wstring validate = Unscrambled(copy, L"Validate");
  EXPECT_EQ(validate, Value(original, L"Password"));  // the stored (scrambled) password
  EXPECT_NE(Value(copy, L"UserName"), L"<absent>");
  EXPECT_NE(Value(copy, L"UserName"), L"");
  EXPECT_TRUE(HashVerifies(copy));  // re-stamped over the account keys
  EXPECT_TRUE(HashVerifies(original));
}

TEST_F(ExecuteContainer, ATamperedContainerIsCopiedButKeepsItsOldHash) {
  const std::wstring original = WriteContainer(L"tampered.cof", nullptr);
  WritePrivateProfileStringW(L"Job_1", L"Name", L"Format C:", original.c_str());
  ASSERT_EQ(VELMOR_ExecuteContainer(original.c_str(), nullptr, nullptr, 0, 1), VELMOR_OK);
  const std::wstring copy = CopyOf(L"tampered.cof");
  EXPECT_EQ(Value(copy, L"Hash"), Value(original, L"Hash"));
  EXPECT_FALSE(HashVerifies(copy));
  EXPECT_EQ(Value(copy, L"ResultDirectory"), L"<absent>");
  EXPECT_EQ(Value(copy, L"Validate"), L"<absent>");  // no password, no validation value
}

TEST_F(ExecuteContainer, RefusalsInOrderLeaveNoCopy) {
  const std::wstring secured = WriteContainer(L"pw.cof", L"Right");
  const std::wstring open = WriteContainer(L"open.COF", nullptr);
  const std::wstring unsecured = WriteContainer(L"plain.cof", nullptr, false);
  const std::wstring text = orders_ + L"\\notes.txt";
  WriteBytes(text, "[Container]\r\nSecure=1\r\n");
  // The longest password securing takes: 1023 characters of three UTF-8 bytes each.
  const std::wstring longest(1023, L'\u4e2d');
  const std::wstring longContainer = WriteContainer(L"long.cof", longest.c_str());
  // Stored passwords that cannot be unscrambled: one character changed, and never scrambled.
  const std::wstring damaged = WriteContainer(L"damaged.cof", L"Right");
  std::wstring stored = Value(damaged, L"Password");
  stored[10] = stored[10] == L'x' ? L'y' : L'x';
  WritePrivateProfileStringW(L"Container", L"Password", stored.c_str(), damaged.c_str());
  const std::wstring clear = WriteContainer(L"clear.cof", L"Right");
  WritePrivateProfileStringW(L"Container", L"Password", L"Right", clear.c_str());
  // Containers that cannot be read: a directory, and a file held open without sharing.
  const std::wstring directory = orders_ + L"\\folder.cof";
  CreateDirectoryW(directory.c_str(), nullptr);
  const std::wstring locked = WriteContainer(L"locked.cof", nullptr);
  HANDLE lock = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  struct Case {
    const wchar_t* what;
    std::wstring container;
    const wchar_t* password;
    int expected;
    bool targetRoot = true;  // false: [Framework] TargetRoot not configured
    const wchar_t* resultDirectory = nullptr;
  };
  const Case cases[] = {
      // A line break would write keys and sections of its own into the copy.
      {L"line break in the result directory", secured, L"Right", VELMOR_E_CANNOT_DO, true, L"C:\\r\r\n[Job_1]\r\nName=x"},
      {L"line feed in the result directory", secured, L"Right", VELMOR_E_CANNOT_DO, true, L"C:\\r\nx"},
      {L"missing", orders_ + L"\\absent.cof", nullptr, VELMOR_E_CONTAINER_MISSING},
      {L"missing, no target root", orders_ + L"\\absent.cof", nullptr, VELMOR_E_CONTAINER_MISSING, false},
      {L"null", L"", nullptr, VELMOR_E_CONTAINER_MISSING},
      {L"a directory", directory, nullptr, VELMOR_E_CONTAINER_MISSING},
      {L"not a container", text, nullptr, VELMOR_E_NOT_A_CONTAINER},
      {L"not a container, no target root", text, nullptr, VELMOR_E_NOT_A_CONTAINER, false},
      {L"held open by another process", locked, nullptr, VELMOR_E_CANNOT_OPEN},
      {L"not secured", unsecured, nullptr, VELMOR_E_NOT_SECURED},
      {L"password missing", secured, nullptr, VELMOR_E_PASSWORD_MISSING},
      {L"stored password damaged", damaged, L"Right", VELMOR_E_CANNOT_SCRAMBLE},
      {L"stored password never scrambled", clear, L"Right", VELMOR_E_CANNOT_SCRAMBLE},
      {L"wrong password", secured, L"wrong", VELMOR_E_WRONG_PASSWORD},
      {L"case counts", secured, L"right", VELMOR_E_WRONG_PASSWORD},
      {L"longest password", longContainer, longest.c_str(), VELMOR_OK},
  };
  for (const Case& c : cases) {  // each refusal in its place
    SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)));
    if (!c.targetRoot) env_.remove(L"Framework", L"TargetRoot");
    const wchar_t* container = c.container.empty() ? nullptr : c.container.c_str();
    EXPECT_EQ(VELMOR_ExecuteContainer(container, c.resultDirectory, c.password, 0, 1), c.expected);
    if (!c.targetRoot) env_.set(L"Framework", L"TargetRoot", env_.targetRoot());
  }
  CloseHandle(lock);
  for (const wchar_t* name : {L"pw.cof", L"plain.cof", L"damaged.cof", L"clear.cof", L"locked.cof"}) {
    EXPECT_FALSE(Exists(CopyOf(name))) << name;
  }
  EXPECT_EQ(Unscrambled(CopyOf(L"long.cof"), L"Validate"), Value(longContainer, L"Password"));
  EXPECT_EQ(VELMOR_ExecuteContainer(open.c_str(), nullptr, L"ignored", 0, 1), VELMOR_OK);  // no password needed
  EXPECT_TRUE(Exists(CopyOf(L"open.COF")));
}

TEST_F(ExecuteContainer, NothingIsMadeBeforeTheContainerChecks) {
  const std::wstring text = orders_ + L"\\notes.txt";
  WriteBytes(text, "x");
  EXPECT_EQ(VELMOR_ExecuteContainer(text.c_str(), nullptr, nullptr, 0, 1), VELMOR_E_NOT_A_CONTAINER);
  EXPECT_FALSE(Exists(env_.targetRoot() + L"\\local\\kvd"));
  env_.remove(L"Agent", L"WorkDirectory");
  const std::wstring order = WriteContainer(L"order.cof", nullptr);
  EXPECT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 0, 1), VELMOR_E_NO_WORK_DIRECTORY);
  EXPECT_FALSE(Exists(env_.targetRoot() + L"\\local\\kvd"));
}

TEST_F(ExecuteContainer, DirectoriesThatCannotBeMade) {
  const std::wstring order = WriteContainer(L"order.cof", nullptr);
  env_.set(L"Targets", L".", L"no-such-dir\\deeper");  // only one level is ever created
  EXPECT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 0, 1), VELMOR_E_CANNOT_CREATE_DIRECTORY);
}

TEST_F(ExecuteContainer, OverlongPathsAreRefusedBeforeAnythingIsMade) {
  const std::wstring order = WriteContainer(L"order.cof", nullptr);
  env_.remove(L"Framework", L"TargetRoot");  // no root: not the root of the current drive either
  EXPECT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 0, 1), VELMOR_E_CANNOT_OPEN);
  env_.set(L"Framework", L"TargetRoot", env_.root() + L"\\" + std::wstring(230, L'r'));
  EXPECT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 0, 1), VELMOR_E_CANNOT_OPEN);
  env_.set(L"Framework", L"TargetRoot", env_.targetRoot());
  // A container name that fits on its own but not below the executor directory.
  const std::wstring longName = std::wstring(240 - orders_.size(), L'n') + L".cof";
  const std::wstring longPath = orders_ + L"\\" + longName;
  ASSERT_TRUE(CopyFileW(order.c_str(), longPath.c_str(), FALSE));
  EXPECT_EQ(VELMOR_ExecuteContainer(longPath.c_str(), nullptr, nullptr, 0, 1), VELMOR_E_CANNOT_OPEN);
  EXPECT_FALSE(Exists(env_.targetRoot() + L"\\local\\kvd"));
}

// Every name the call needs is checked before anything is made: an executor
// directory with room for the copy's name but not for the staging name and the
// temporary files of its saves is refused like any path too long, and no
// directory is left behind.
TEST_F(ExecuteContainer, AnExecutorDirectoryWithoutRoomForTheStagingNameMakesNothing) {
  const std::wstring order = WriteContainer(L"o.cof", nullptr);
  constexpr size_t kBelowRoot = 18;  // "\local\kvd\qvjexec"
  for (size_t length = 244; length <= 251; ++length) {
    SCOPED_TRACE(length);
    const std::wstring root = env_.root() + L"\\" + std::wstring(length - kBelowRoot - env_.root().size() - 1, L'r');
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\local").c_str(), nullptr));
    env_.set(L"Framework", L"TargetRoot", root);
    ASSERT_EQ((root + L"\\local\\kvd\\qvjexec").size(), length);
    const bool fits = length <= 244;
    EXPECT_EQ(VELMOR_ExecuteContainer(order.c_str(), nullptr, nullptr, 0, 1), fits ? VELMOR_OK : VELMOR_E_CANNOT_OPEN);
    EXPECT_EQ(Exists(root + L"\\local\\kvd"), fits);
    EXPECT_EQ(Exists(root + L"\\local\\kvd\\qvjexec\\o.cof"), fits);
  }
}

TEST_F(ExecuteContainer, CopiesUnicodeContainersByteForByte) {
  const std::wstring path = orders_ + L"\\wide.cof";
  WriteBytes(path, std::string("\xFF\xFE", 2));  // UTF-16LE: line feeds are 0A 00
  WritePrivateProfileStringW(L"Container", L"Name", L"B\u00fcro \u4e2d\u1a00", path.c_str());
  ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), nullptr), VELMOR_OK);
  ASSERT_EQ(CopyContainerFile(path.c_str(), (orders_ + L"\\copy.cof").c_str(), 1), 1);
  EXPECT_EQ(ReadBytes(orders_ + L"\\copy.cof"), ReadBytes(path));
  EXPECT_EQ(CopyContainerFile(path.c_str(), (orders_ + L"\\copy.cof").c_str(), 0), 0);  // no overwrite
  ASSERT_EQ(VELMOR_ExecuteContainer(path.c_str(), nullptr, nullptr, 0, 1), VELMOR_OK);
  EXPECT_EQ(Value(CopyOf(L"wide.cof"), L"Name"), L"B\u00fcro \u4e2d\u1a00");
  EXPECT_TRUE(HashVerifies(CopyOf(L"wide.cof")));
}

// A job executor may scan its directory while a copy is being stamped. Whatever
// a watcher reads under the copy's name must be a finished copy: the content the
// call left, never the plain copy or one with only some of the stamps. Nothing
// but finished copies may be left in the directory either.
TEST_F(ExecuteContainer, TheExecutorNeverSeesAHalfStampedCopy) {
  const std::wstring original = WriteContainer(L"watched.cof", L"S3cret");
  const std::wstring copy = CopyOf(L"watched.cof");
  std::atomic<bool> stop{false};
  std::vector<std::string> seen;
  std::atomic<int> reads{0};  // copies the watcher has read
  std::thread watcher([&] {
    while (!stop) {
      // Shared for everything, so the watcher never stands in the way of a rename.
      HANDLE file = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) continue;
      std::string bytes;
      char block[4096];
      DWORD got = 0;
      while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
      CloseHandle(file);
      if (seen.empty() || seen.back() != bytes) seen.push_back(bytes);
      ++reads;
    }
  });
  // At least 20 rounds, and more (up to 500) while a loaded machine has not yet
  // let the watcher read a single copy.
  constexpr int kRounds = 20;
  constexpr int kMostRounds = 500;
  std::vector<std::string> finished;
  for (int round = 0; round < kRounds || (reads == 0 && round < kMostRounds); ++round) {  // no ASSERT here: the watcher must be joined
    const int status = VELMOR_ExecuteContainer(original.c_str(), L"C:\\results", L"S3cret", 0, 1);
    EXPECT_EQ(status, VELMOR_OK) << "round " << round;
    if (status != VELMOR_OK) break;
    finished.push_back(ReadBytes(copy));
    DeleteFileW(copy.c_str());
    while (Exists(copy)) Sleep(1);  // gone once the watcher lets go of it
  }
  stop = true;
  watcher.join();

  ASSERT_FALSE(seen.empty()) << "the watcher never saw a copy";
  for (const std::string& bytes : seen) {
    EXPECT_NE(std::find(finished.begin(), finished.end(), bytes), finished.end())
        << "the watcher read an unfinished copy:\n" << bytes;
  }
  for (const std::string& bytes : finished) EXPECT_TRUE(bytes.find("Validate") != std::string::npos);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((executor_ + L"\\*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    const std::wstring name = data.cFileName;
    EXPECT_TRUE(name == L"." || name == L"..") << "left in the executor directory: " << test::Utf8(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// Calls killed while they staged or stamped a copy leave files beside it. The
// next staging takes away the old ones that no process holds, and nothing else;
// securing does the same beside the container it saves.
TEST_F(ExecuteContainer, StagingAndSavingRemoveOnlyOldUnheldLeftoversOfTheirOwn) {
  const std::wstring original = WriteContainer(L"order.cof", L"S3cret");
  ASSERT_EQ(VELMOR_ExecuteContainer(original.c_str(), nullptr, L"S3cret", 0, 1), VELMOR_OK);
  {
    const test::PlantedLeftovers planted(executor_, {{L"vlcA1.tmp", true, false, true},    // a staged copy
                                                     {L"vlm2B.tmp", true, false, true},    // a save of its stamps
                                                     {L"vlc3C.tmp", true, true, false},    // its call still runs
                                                     {L"vlc4D.tmp", false, false, false},  // fresh
                                                     {L"vlcnotes.tmp", true, false, false},
                                                     {L"order.tmp", true, false, false}});
    ASSERT_EQ(VELMOR_ExecuteContainer(original.c_str(), nullptr, L"S3cret", 0, 1), VELMOR_OK);
    planted.ExpectRemovedExactly();
  }
  const std::wstring unsecured = WriteContainer(L"second.cof", nullptr, false);
  const test::PlantedLeftovers planted(orders_, {{L"vlm5E.tmp", true, false, true}, {L"vlc6F.tmp", true, false, false}});
  ASSERT_EQ(VELMOR_SecureContainer(unsecured.c_str(), nullptr), VELMOR_OK);
  planted.ExpectRemovedExactly();
}

// The copy is stamped in memory and written once. Its bytes are those of
// stamping the file key by key, each stamp a save read back by the next, for
// every encoding, line end, quoting and lossy result directory below.
std::uint32_t FixedClock() { return 1'700'000'000; }

std::string StampedKeyByKey(const std::wstring& container, const std::wstring& copy, const CopyStamps& stamps) {
  EXPECT_EQ(CopyContainerFile(container.c_str(), copy.c_str(), 1), 1);
  auto write = [&](const wchar_t* key, const std::wstring& value) {
    EXPECT_EQ(WriteProfileText(L"Container", key, value.c_str(), copy.c_str(), kModeAnsi), kProfileOk);
  };
  auto hashOf = [&] { return std::to_wstring(containers::ComputeContainerHash(*containers::BuildHashText(copy))); };
  if (!stamps.storedPassword.empty()) {
    write(L"Validate", stamps.storedPassword);
    EXPECT_EQ(containers::ScrambleFileValue(copy, L"Container", L"Validate", stamps.clock, containers::kAnyValueLength),
              containers::kValueOk);
  }
  if (stamps.resultDirectory) write(L"ResultDirectory", stamps.resultDirectory);
  wchar_t hash[1024];
  ReadProfileText(L"Container", L"Hash", L"", hash, sizeof hash, copy.c_str(), kModeAnsi);
  std::wstring stored = hash;
  (void)containers::UnscrambleValue(stored);
  const bool intact = stored == hashOf();
  if (stamps.account) {
    write(L"UserName", stamps.account->user);
    write(L"DomainName", stamps.account->domain);
  }
  if (intact) {
    write(L"Hash", hashOf());
    EXPECT_EQ(containers::ScrambleFileValue(copy, L"Container", L"Hash", stamps.clock), containers::kValueOk);
  }
  return ReadBytes(copy);
}

std::string Utf16Le(const std::string& ascii) {
  std::string bytes("\xFF\xFE", 2);
  for (char c : ascii) bytes += {c, '\0'};
  return bytes;
}

void Replace(std::string& bytes, const std::string& from, const std::string& to) {
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
  }
}

TEST_F(ExecuteContainer, StampingInMemoryGivesTheBytesOfStampingKeyByKey) {
  const std::string text = "[Container]\r\nName=Rollout\r\nNumberOfJobs=1\r\nNumberOfLibraries=0\r\n; kept\r\n"
                           "[Job_1]\r\nName=\"  quoted  \"\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const wchar_t* password;  // securing's
    bool tamper;              // a hashed value changed after securing
    bool lineFeeds;           // the secured file's line ends made LF only
    const wchar_t* resultDirectory;
    std::optional<CopyAccount> account;
  };
  const Case cases[] = {
      {"utf8", "\xEF\xBB\xBF" + text, L" \"pa=ss\" ", false, false, L"C:\\results", CopyAccount{L"alice", L"LAB"}},
      {"utf16", Utf16Le(text), nullptr, false, false, nullptr, CopyAccount{L"[SYSTEM]", L""}},
      {"ansi lossy", text, L"pw", false, true, L"C:\\r\u4e2d\u00e9sults\uff1d", std::nullopt},
      {"tampered", text, L"pw", true, false, L"D:\\out", CopyAccount{L"bob", L"B\u00fcro"}},
      {"hash only", text, nullptr, false, true, nullptr, std::nullopt},
      {"nothing stamped", text, nullptr, true, true, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = orders_ + L"\\stamp.cof";
    WriteBytes(path, c.bytes);
    ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), c.password), VELMOR_OK);
    std::string secured = ReadBytes(path);
    if (c.tamper) Replace(secured, "Rollout", "Rollover");
    if (c.lineFeeds) Replace(secured, "\r\n", "\n");
    WriteBytes(path, secured);

    CopyStamps stamps;
    stamps.storedPassword = Value(path, L"Password");
    if (stamps.storedPassword == L"<absent>") stamps.storedPassword.clear();
    stamps.resultDirectory = c.resultDirectory;
    stamps.account = c.account;
    stamps.clock = FixedClock;
    const std::string expected = StampedKeyByKey(path, orders_ + L"\\keybykey.cof", stamps);
    const std::optional<LoadedProfile> profile = LoadProfile(path, kModeUtf8);
    ASSERT_TRUE(profile);
    const std::optional<std::string> stamped = StampContainerCopy(secured, *profile, stamps);
    ASSERT_TRUE(stamped);
    EXPECT_EQ(*stamped, expected);
    if (std::string(c.name) == "nothing stamped") EXPECT_EQ(*stamped, secured);
  }
}

// Containers far bigger than the pieces they are read, decoded, encoded and
// written in, with characters of several bytes all through: securing and then
// executing change the lines of the keys they stamp, and no other byte.
enum class Encoding { Utf8, Utf16, Ansi };

std::string Encode(const std::u16string& text, Encoding encoding) {
  std::string bytes;
  switch (encoding) {
    case Encoding::Utf8:
      return "\xEF\xBB\xBF" + Utf16ToUtf8(text);
    case Encoding::Utf16:
      bytes = std::string("\xFF\xFE", 2);
      for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
      return bytes;
    case Encoding::Ansi:  // Latin-1 letters only, the same in the code page of the test machine
      for (char16_t c : text) bytes += static_cast<char>(c);
      return bytes;
  }
  return bytes;
}

std::u16string Decode(const std::string& bytes, Encoding encoding) {
  std::u16string text;
  switch (encoding) {
    case Encoding::Utf8:
      return Utf8ToUtf16(bytes.substr(3));
    case Encoding::Utf16:
      for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
      }
      return text;
    case Encoding::Ansi:
      for (char c : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(c));
      return text;
  }
  return text;
}

// text with the value of each key of its first section (which holds them once)
// taken from stamped.
std::u16string WithValuesOf(std::u16string text, const std::u16string& stamped,
                            std::initializer_list<std::u16string_view> keys) {
  // Where the key's value stands and how long it is; npos when the key is missing.
  const auto valueAt = [](const std::u16string& in, std::u16string_view key) {
    const size_t at = in.find(u"\r\n" + std::u16string(key) + u"=");
    if (at == std::u16string::npos) return std::pair(at, size_t{0});
    const size_t from = at + key.size() + 3;
    return std::pair(from, in.find(u"\r\n", from) - from);
  };
  for (std::u16string_view key : keys) {
    const auto [from, length] = valueAt(text, key);
    const auto [stampedFrom, stampedLength] = valueAt(stamped, key);
    EXPECT_NE(stampedFrom, std::u16string::npos) << "no " << Utf16ToUtf8(key) << " in the stamped file";
    if (from == std::u16string::npos || stampedFrom == std::u16string::npos) continue;
    text.replace(from, length, stamped.substr(stampedFrom, stampedLength));
  }
  return text;
}

// Where two big files first differ (npos: they are the same), for a failure
// that names the place instead of printing megabytes.
size_t FirstDifference(const std::string& a, const std::string& b) {
  const auto [at, _] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return a.size() == b.size() && at == a.end() ? std::string::npos : static_cast<size_t>(at - a.begin());
}

TEST_F(ExecuteContainer, BigContainersKeepEveryByteBesideTheStampedKeys) {
  constexpr int kJobs = 40000;
  for (Encoding encoding : {Encoding::Utf8, Encoding::Utf16, Encoding::Ansi}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    // Mostly characters of several bytes, so that the pieces' ends fall inside them.
    const std::u16string letters =
        encoding == Encoding::Ansi ? u"B\u00fcro \u00e9t\u00e9 \u00df"
                                   : u"B\u00fcro \u4e2d\u20ac \U0001F600\U0001F600\U0001F600\U0001F600\U0001F600";
    std::u16string text = u"[Container]\r\nName=" + letters + u"\r\nNumberOfLibraries=0\r\nNumberOfJobs=" +
                          Utf8ToUtf16(std::to_string(kJobs)) +
                          u"\r\nSecure=0\r\nOrderedBy=tester\r\nHash=0\r\nResultDirectory=none\r\nUserName=u\r\n"
                          u"DomainName=d\r\n";
    for (int n = 1; n <= kJobs; ++n) {
      const std::u16string id = Utf8ToUtf16(std::to_string(n));
      text += u"[Job_" + id + u"]\r\nName=" + letters + u" " + id + u"\r\n; " + letters + u"\r\n";
    }
    const std::wstring path = orders_ + L"\\big.cof";
    WriteBytes(path, Encode(text, encoding));
    ASSERT_GT(ReadBytes(path).size(), 3u << 19);  // past the first pieces read and written

    ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), nullptr), VELMOR_OK);
    const std::string secured = ReadBytes(path);
    const std::u16string securedText = Decode(secured, encoding);
    EXPECT_NE(securedText.find(u"\r\nSecure=1\r\n"), std::u16string::npos);
    EXPECT_EQ(FirstDifference(secured, Encode(WithValuesOf(text, securedText, {u"Secure", u"Hash"}), encoding)),
              std::string::npos);
    EXPECT_TRUE(HashVerifies(path));

    ASSERT_EQ(VELMOR_ExecuteContainer(path.c_str(), L"C:\\r\u00e9sults", nullptr, 0, 1), VELMOR_OK);
    const std::string copy = ReadBytes(CopyOf(L"big.cof"));
    const std::u16string copyText = Decode(copy, encoding);
    EXPECT_NE(copyText.find(u"\r\nResultDirectory=C:\\r\u00e9sults\r\n"), std::u16string::npos);
    const std::u16string stamped =
        WithValuesOf(securedText, copyText, {u"Hash", u"ResultDirectory", u"UserName", u"DomainName"});
    EXPECT_EQ(FirstDifference(copy, Encode(stamped, encoding)), std::string::npos);
    EXPECT_TRUE(HashVerifies(CopyOf(L"big.cof")));
  }
}

}  // namespace
}  // namespace velmor
