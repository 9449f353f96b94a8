// Job status messages and signals through velmor.dll's exports, checked on the
// receiving side: the exact mailslot bytes and the exact file bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agent_env.h"
#include "velmor.h"

namespace {

using velmor::test::Exists;
using velmor::test::ReadBytes;
using velmor::test::TempAgentEnvironment;
using velmor::test::WriteBytes;

// The agent's side of the progress mailslot, read raw.
class ProgressReceiver {
public:
  ProgressReceiver() { slot_ = CreateMailslotW(L"\\\\.\\mailslot\\qvagentprogress", 0, 0, nullptr); }
  ~ProgressReceiver() {
    if (slot_ != INVALID_HANDLE_VALUE) CloseHandle(slot_);
  }
  bool ok() const { return slot_ != INVALID_HANDLE_VALUE; }
  // All waiting messages, each as raw bytes.
  std::vector<std::string> drain() {
    std::vector<std::string> messages;
    DWORD next = 0, count = 0;
    while (GetMailslotInfo(slot_, nullptr, &next, &count, nullptr) && next != MAILSLOT_NO_MESSAGE) {
      std::string bytes(next, '\0');
      DWORD got = 0;
      if (!ReadFile(slot_, bytes.data(), next, &got, nullptr)) break;
      bytes.resize(got);
      messages.push_back(bytes);
    }
    return messages;
  }

private:
  HANDLE slot_ = INVALID_HANDLE_VALUE;
};

std::string Utf16Bytes(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

TEST(JobProgress, SendsOneExactMessagePerCall) {
  ProgressReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  const std::wstring max(255, L'x');
  EXPECT_EQ(VELMOR_JobProgress(L"copying files", 40), VELMOR_OK);
  EXPECT_EQ(VELMOR_JobProgress(L"failed", -1), VELMOR_OK);
  EXPECT_EQ(VELMOR_JobProgress(max.c_str(), 7), VELMOR_OK);
  EXPECT_EQ(VELMOR_JobProgress((max + L"x").c_str(), 8), VELMOR_E_TEXT_TOO_LONG);
  EXPECT_EQ(VELMOR_JobProgress(nullptr, 9), VELMOR_OK);
  const std::vector<std::string> messages = receiver.drain();
  ASSERT_EQ(messages.size(), 3u);  // the over-long and the null text send nothing
  EXPECT_EQ(messages[0].size(), 36u);
  EXPECT_EQ(messages[0], Utf16Bytes(L"[40]copying files"));
  EXPECT_EQ(messages[1], Utf16Bytes(L"[-1]failed"));
  EXPECT_EQ(messages[2], Utf16Bytes(L"[7]" + max));
}

TEST(JobProgress, NoReceiverIsNotAnError) { EXPECT_EQ(VELMOR_JobProgress(L"nobody listens", 1), VELMOR_OK); }

TEST(ExitCodeMessage, StoresReadsAndConsumes) {
  TempAgentEnvironment env;
  const std::wstring file = env.workDirectory() + L"\\ipc\\ecmsg.ipc";
  EXPECT_EQ(VELMOR_ExitCodeMsg(L"disk full"), VELMOR_OK);  // creates the ipc directory
  EXPECT_EQ(ReadBytes(file), "disk full");                 // no line end added
  EXPECT_EQ(VELMOR_ExitCodeMsg(L"second"), VELMOR_OK);     // replaces
  EXPECT_EQ(ReadBytes(file), "second");

  wchar_t buffer[255];
  wmemset(buffer, L'#', 255);
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(buffer), VELMOR_OK);
  EXPECT_STREQ(buffer, L"second");
  EXPECT_FALSE(Exists(file));
  wmemset(buffer, L'#', 255);
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(buffer), VELMOR_OK);  // none: empty, still success
  EXPECT_STREQ(buffer, L"");

  EXPECT_EQ(VELMOR_ExitCodeMsg(L"to be deleted"), VELMOR_OK);
  EXPECT_EQ(VELMOR_ExitCodeMsg(nullptr), VELMOR_OK);
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(VELMOR_ExitCodeMsg(nullptr), VELMOR_OK);  // nothing to delete
  EXPECT_EQ(VELMOR_ExitCodeMsg(L"x"), VELMOR_OK);
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(nullptr), VELMOR_OK);  // deletes unread
  EXPECT_FALSE(Exists(file));
}

// The agent reads the file one byte per character, whatever the code page:
// every character up to U+00FF is that one byte; one above it is '?', and the
// rest of the message stays whole.
TEST(ExitCodeMessage, OneBytePerCharacterUpToFF) {
  TempAgentEnvironment env;
  const std::wstring file = env.workDirectory() + L"\\ipc\\ecmsg.ipc";
  struct Case {
    const wchar_t* text;
    std::string bytes;
    const wchar_t* readBack;
  };
  const Case cases[] = {
      {L"caf\u00e9 \u4e2d\u6587 end", "caf\xe9 ?? end", L"caf\u00e9 ?? end"},
      {L"\u0080\u0081\u009f\u00a0\u00ff", "\x80\x81\x9f\xa0\xff", L"\u0080\u0081\u009f\u00a0\u00ff"},
      {L"\u20ac 5 \u0152", "? 5 ?", L"? 5 ?"},  // not the 0x80 and 0x8C of code page 1252
      {L"two\nlines", "two\r\nlines", L"two\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(VELMOR_ExitCodeMsg(c.text), VELMOR_OK);
    EXPECT_EQ(ReadBytes(file), c.bytes);
    wchar_t buffer[255];
    EXPECT_EQ(VELMOR_ReadExitCodeMsg(buffer), VELMOR_OK);
    EXPECT_STREQ(buffer, c.readBack);
  }
  // Bytes another program wrote read back as the characters of their values.
  WriteBytes(file, "\x80\x9f\xe9\xff");
  wchar_t buffer[255];
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(buffer), VELMOR_OK);
  EXPECT_STREQ(buffer, L"\u0080\u009f\u00e9\u00ff");
}

TEST(ExitCodeMessage, LimitsAndForeignFiles) {
  TempAgentEnvironment env;
  const std::wstring file = env.workDirectory() + L"\\ipc\\ecmsg.ipc";
  EXPECT_EQ(VELMOR_ExitCodeMsg(std::wstring(256, L'a').c_str()), VELMOR_E_TEXT_TOO_LONG);
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(VELMOR_ExitCodeMsg(std::wstring(255, L'a').c_str()), VELMOR_OK);

  // A message of 300 characters left by another program comes back cut to 254.
  WriteBytes(file, std::string(300, 'm'));
  wchar_t buffer[255];
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(buffer), VELMOR_OK);
  EXPECT_EQ(std::wstring(buffer), std::wstring(254, L'm'));
  EXPECT_FALSE(Exists(file));
  // Reading stops after a line end, which is kept.
  WriteBytes(file, "first line\r\nsecond line");
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(buffer), VELMOR_OK);
  EXPECT_STREQ(buffer, L"first line\n");
}

TEST(ExitCodeMessage, UnknownOrOverlongWorkDirectory) {
  TempAgentEnvironment env;
  env.remove(L"Agent", L"WorkDirectory");
  wchar_t buffer[255];
  EXPECT_EQ(VELMOR_ExitCodeMsg(L"x"), VELMOR_E_NO_WORK_DIRECTORY);
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(buffer), VELMOR_E_NO_WORK_DIRECTORY);
  EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_REBOOT), VELMOR_E_CANNOT_OPEN);  // 4 here, not 6000

  // A work directory that leaves no room for "\ipc\ecmsg.ipc" in 260 characters.
  const std::wstring longDir = env.root() + L"\\" + std::wstring(250 - env.root().size(), L'd');
  env.set(L"Agent", L"WorkDirectory", longDir);
  EXPECT_EQ(VELMOR_ExitCodeMsg(L"x"), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(VELMOR_ReadExitCodeMsg(buffer), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_QUIT), VELMOR_E_CANNOT_OPEN);
  EXPECT_FALSE(Exists(longDir));  // nothing created
}

TEST(JobSignal, WritesExactFiles) {
  TempAgentEnvironment env;
  const std::wstring ipc = env.workDirectory() + L"\\ipc\\";
  struct Case {
    int bit;
    const wchar_t* file;
    const char* content;
  };
  const Case cases[] = {
      {VELMOR_SIGNAL_REBOOT, L"reboot.ipc", "[main]"},
      {VELMOR_SIGNAL_RERUN, L"rerun.ipc", "[main]\r\n"},
      {VELMOR_SIGNAL_LOGOFF, L"logoff.ipc", "[main]\r\n"},
      {VELMOR_SIGNAL_REBOOT_AFTER_END, L"rebootae.ipc", "[main]\r\n"},
      {VELMOR_SIGNAL_LOGOFF_AFTER_END, L"logoffae.ipc", "[main]\r\n"},
      {VELMOR_SIGNAL_RESTART, L"restart.ipc", "[main]\r\n"},
      {VELMOR_SIGNAL_QUIT, L"quit.ipc", "[main]\r\n"},
  };
  EXPECT_EQ(VELMOR_JobSignal(0), VELMOR_OK);  // creates the directory, writes nothing
  EXPECT_TRUE(Exists(env.workDirectory() + L"\\ipc"));
  EXPECT_EQ(VELMOR_JobSignal(0x80), VELMOR_OK);
  for (const Case& c : cases) EXPECT_FALSE(Exists(ipc + c.file));

  EXPECT_EQ(VELMOR_JobSignal(0x7F), VELMOR_OK);
  for (const Case& c : cases) EXPECT_EQ(ReadBytes(ipc + c.file), c.content) << c.file;
  EXPECT_EQ(VELMOR_JobSignal(0x41), VELMOR_OK);  // again: truncated and rewritten, one file each
  EXPECT_EQ(ReadBytes(ipc + L"reboot.ipc"), "[main]");
}

TEST(JobSignal, StopsAtTheFirstFileThatCannotBeWritten) {
  TempAgentEnvironment env;
  const std::wstring ipc = env.workDirectory() + L"\\ipc";
  CreateDirectoryW(ipc.c_str(), nullptr);
  CreateDirectoryW((ipc + L"\\logoff.ipc").c_str(), nullptr);  // a directory cannot be opened as a file
  EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_REBOOT | VELMOR_SIGNAL_LOGOFF | VELMOR_SIGNAL_QUIT), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(ReadBytes(ipc + L"\\reboot.ipc"), "[main]");  // earlier in the order: written
  EXPECT_FALSE(Exists(ipc + L"\\quit.ipc"));               // later: not processed
}

TEST(Frame, RemoveTargetsAlwaysRefuses) {
  EXPECT_EQ(VELMOR_RemoveTargets(0, 0), VELMOR_E_CANNOT_DO);
  EXPECT_EQ(VELMOR_RemoveTargets(-1, 12345), VELMOR_E_CANNOT_DO);
}

}  // namespace
