// Every call sees agent.ini as it is now, although the process keeps its last
// reading between calls: edits, replacements and removal between two calls of
// velmor.dll, with the file's write time set outright where a test needs it to
// lie outside (or inside) the two seconds after a write.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/agent_env.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr long long kSecond = 10000000;  // FILETIME units

FILETIME SecondsFromNow(long long seconds) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
  t.QuadPart += seconds * kSecond;
  return FILETIME{t.LowPart, t.HighPart};
}

void SetWriteTime(const std::wstring& path, FILETIME time) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A named target whose directory the tests move away from "dirA" by editing
// agent.ini; a record call shows which directory the library used.
struct NamedTarget {
  NamedTarget() {
    env.addTarget(L".|.|alice", L"dirA");
    record.text1 = reinterpret_cast<const unsigned short*>(L"App");
    record.text2 = reinterpret_cast<const unsigned short*>(L"1.0");
    record.text3 = reinterpret_cast<const unsigned short*>(L"setup.exe");
  }

  int Append() { return VELMOR_AddInstallRecordExW(&record, L".|.|alice"); }
  size_t Lines(const std::string& directory) const {
    const std::wstring dir(directory.begin(), directory.end());
    const std::string bytes = test::ReadBytes(env.targetRoot() + L"\\" + dir + L"\\kvd\\detfile.swd");
    size_t lines = 0;
    for (char c : bytes) lines += c == '\n';
    return lines;
  }
  // The configuration with the target moved to directory (created), as bytes.
  std::string MovedTo(const std::string& directory) const {
    CreateDirectoryW((env.targetRoot() + L"\\" + std::wstring(directory.begin(), directory.end())).c_str(), nullptr);
    return Replaced(test::ReadBytes(env.configPath()), "=dirA", "=" + directory);
  }
  // Two calls on a file last written a minute ago: the second one is served
  // from the reading the process keeps.
  void AppendTwiceFromAnAgedFile() {
    SetWriteTime(env.configPath(), SecondsFromNow(-60));
    ASSERT_EQ(Append(), VELMOR_OK);
    ASSERT_EQ(Append(), VELMOR_OK);
    ASSERT_EQ(Lines("dirA"), 2u);
  }

  test::TempAgentEnvironment env;
  InstallRecord record;
};

TEST(AgentConfigBetweenCalls, AnEditInPlaceIsSeenByTheNextCall) {
  struct Case {
    const char* name;
    const char* directory;        // replaces "dirA"
    long long writtenSecondsAgo;  // the edited file's write time; 0 leaves the real one
  } const cases[] = {
      {"same size, written long ago", "dirB", 30},
      {"other size, written long ago", "dirLonger", 30},
      {"same size, just written", "dirC", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NamedTarget target;
    target.AppendTwiceFromAnAgedFile();
    // Rewritten in place (the same file), as an editor saves over it.
    test::WriteBytes(target.env.configPath(), target.MovedTo(c.directory));
    if (c.writtenSecondsAgo) SetWriteTime(target.env.configPath(), SecondsFromNow(-c.writtenSecondsAgo));
    ASSERT_EQ(target.Append(), VELMOR_OK);
    EXPECT_EQ(target.Lines(c.directory), 1u);
    EXPECT_EQ(target.Lines("dirA"), 2u);
  }
}

// File systems with coarse timestamps give two quick writes the same time: a
// reading taken within two seconds of the write time is never used again.
TEST(AgentConfigBetweenCalls, TwoEditsWithTheSameSizeAndWriteTimeWithinTwoSeconds) {
  NamedTarget target;
  const FILETIME stamp = SecondsFromNow(-1);
  SetWriteTime(target.env.configPath(), stamp);
  ASSERT_EQ(target.Append(), VELMOR_OK);
  ASSERT_EQ(target.Lines("dirA"), 1u);
  test::WriteBytes(target.env.configPath(), target.MovedTo("dirB"));
  SetWriteTime(target.env.configPath(), stamp);
  ASSERT_EQ(target.Append(), VELMOR_OK);
  EXPECT_EQ(target.Lines("dirB"), 1u);
}

TEST(AgentConfigBetweenCalls, AnAtomicReplaceIsSeenByTheNextCall) {
  NamedTarget target;
  target.AppendTwiceFromAnAgedFile();
  // Written beside it, aged, then moved over it: another file of the same size.
  const std::wstring next = target.env.configPath() + L".new";
  test::WriteBytes(next, target.MovedTo("dirB"));
  SetWriteTime(next, SecondsFromNow(-30));
  ASSERT_TRUE(MoveFileExW(next.c_str(), target.env.configPath().c_str(), MOVEFILE_REPLACE_EXISTING));
  ASSERT_EQ(target.Append(), VELMOR_OK);
  EXPECT_EQ(target.Lines("dirB"), 1u);
  EXPECT_EQ(target.Lines("dirA"), 2u);
}

// Deployed configurations: a copy keeps its source's size and last-write time
// (CopyFile, xcopy, a backup restore, variants unpacked from one package), so
// only its change time tells it from the reading the process keeps.
// Configuration A has the job executor running and work directory "work"; its
// copy B has it stopped and work directory "wrkb".
TEST(AgentConfigBetweenCalls, ACopyOfTheSameSizeAndWriteTimeIsSeen) {
  struct Case {
    const char* name;
    bool inPlace;                // copied over the file, else moved over it
    long long writtenSecondsAgo;  // both files' last-write time
  } const cases[] = {
      {"copied over it", true, 3600},
      {"moved over it", false, 3600},
      // A share whose clock is ahead of this one.
      {"copied over it, dated ahead of this clock", true, -3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempAgentEnvironment env;
    const std::wstring workB = env.root() + L"\\wrkb";
    ASSERT_EQ(workB.size(), env.workDirectory().size());
    ASSERT_TRUE(CreateDirectoryW(workB.c_str(), nullptr));
    env.set(L"Agent", L"JCERunning", L"1");
    const std::wstring copyB = env.root() + L"\\b.ini";
    ASSERT_TRUE(CopyFileW(env.configPath().c_str(), copyB.c_str(), FALSE));
    WritePrivateProfileStringW(L"Agent", L"WorkDirectory", workB.c_str(), copyB.c_str());
    WritePrivateProfileStringW(L"Agent", L"JCERunning", L"0", copyB.c_str());
    const FILETIME written = SecondsFromNow(-c.writtenSecondsAgo);
    SetWriteTime(env.configPath(), written);
    SetWriteTime(copyB, written);
    const auto stampOf = [](const std::wstring& path) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
      return std::make_pair(data.nFileSizeLow, reinterpret_cast<const ULARGE_INTEGER&>(data.ftLastWriteTime).QuadPart);
    };
    const auto stampA = stampOf(env.configPath());
    ASSERT_EQ(stampOf(copyB), stampA);
    // Past the two seconds after every change of A: its reading may now be kept.
    Sleep(2100);

    const std::wstring rebootA = env.workDirectory() + L"\\ipc\\reboot.ipc";
    const std::wstring rebootB = workB + L"\\ipc\\reboot.ipc";
    ASSERT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_REBOOT), VELMOR_OK);
    ASSERT_TRUE(test::Exists(rebootA));
    EXPECT_EQ(VELMOR_WaitContainers(1, nullptr), VELMOR_E_TIMEOUT);  // A's executor runs
    ASSERT_TRUE(DeleteFileW(rebootA.c_str()));

    if (c.inPlace) {
      ASSERT_TRUE(CopyFileW(copyB.c_str(), env.configPath().c_str(), FALSE));
    } else {
      const std::wstring staged = env.configPath() + L".new";
      ASSERT_TRUE(CopyFileW(copyB.c_str(), staged.c_str(), FALSE));
      ASSERT_TRUE(MoveFileExW(staged.c_str(), env.configPath().c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    SetWriteTime(env.configPath(), written);  // as every copy tool keeps it
    ASSERT_EQ(stampOf(env.configPath()), stampA);
    EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_REBOOT), VELMOR_OK);
    EXPECT_TRUE(test::Exists(rebootB));
    EXPECT_FALSE(test::Exists(rebootA));
    EXPECT_EQ(VELMOR_WaitContainers(1, nullptr), VELMOR_OK);  // B's executor does not run
  }
}

TEST(AgentConfigBetweenCalls, ADeletedFileMeansNoConfigurationUntilItIsBack) {
  NamedTarget target;
  target.AppendTwiceFromAnAgedFile();
  const std::string saved = test::ReadBytes(target.env.configPath());
  ASSERT_TRUE(DeleteFileW(target.env.configPath().c_str()));
  EXPECT_EQ(target.Append(), VELMOR_E_CANNOT_OPEN);  // no target root, no targets
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(nullptr), VELMOR_E_NO_WORK_DIRECTORY);

  test::WriteBytes(target.env.configPath(), saved);
  SetWriteTime(target.env.configPath(), SecondsFromNow(-60));
  EXPECT_EQ(target.Append(), VELMOR_OK);
  EXPECT_EQ(target.Lines("dirA"), 3u);
}

TEST(AgentConfigBetweenCalls, AnotherPathIsAnotherConfiguration) {
  NamedTarget first;
  first.AppendTwiceFromAnAgedFile();
  NamedTarget second;  // points VELMOR_AGENT_CONFIG at its own file, also aged
  SetWriteTime(second.env.configPath(), SecondsFromNow(-60));
  ASSERT_EQ(second.Append(), VELMOR_OK);
  EXPECT_EQ(second.Lines("dirA"), 1u);
  EXPECT_EQ(first.Lines("dirA"), 2u);
}

}  // namespace
}  // namespace velmor
