// VELMOR_RemoveWin32Pgm with throw-away registrations under the machine's
// uninstall key and the demo uninstaller as the registered command.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/agent_env.h"
#include "support/strict_json.h"
#include "velmor.h"

namespace {

using velmor::test::Exists;
using velmor::test::Json;
using velmor::test::MakeTempDirectory;
using velmor::test::ParseJson;
using velmor::test::ProgramDirectory;
using velmor::test::ReadBytes;
using velmor::test::RemoveTree;
using velmor::test::WriteBytes;

constexpr wchar_t kUninstallKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr size_t kMaxCommandChars = 519;  // the 520-character buffer less its terminator
constexpr char kNoCommandFormat[] = "\"QuietUninstallString\" and \"UninstallString\" not found in ";

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& separator) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + separator.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));  // an unterminated last line
  return lines;
}

int SecondsOfDay(int h, int m, int s) { return (h * 60 + m) * 60 + s; }
int SecondsOfDayNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return SecondsOfDay(now.wHour, now.wMinute, now.wSecond);
}

// Where a registration lies: the hive and the registry view it is written in
// (0: the test program's own view, the one a call without REGVIEW opens: the
// 32-bit view for the 32-bit build, the 64-bit view for the 64-bit build).
struct KeyLocation {
  HKEY hive;
  REGSAM view;
};
const KeyLocation kMachine32{HKEY_LOCAL_MACHINE, 0};
const KeyLocation kMachine32View{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
const KeyLocation kMachine64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
constexpr bool kSixtyFourBitBuild = sizeof(void*) == 8;
const KeyLocation kUser{HKEY_CURRENT_USER, 0};

// A registration of a program that exists only for one test.
class UninstallKey {
public:
  explicit UninstallKey(const std::wstring& suffix = L"", const KeyLocation& at = kMachine32) : at_(at) {
    static std::atomic<unsigned> counter{0};
    name_ = L"velmor-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) + L"-" +
            std::to_wstring(counter++) + suffix;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(at_.hive, path().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | at_.view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (key) RegCloseKey(key);
  }
  explicit UninstallKey(KeyLocation at) : UninstallKey(L"", at) {}
  ~UninstallKey() { RegDeleteKeyExW(at_.hive, path().c_str(), at_.view, 0); }
  UninstallKey(const UninstallKey&) = delete;
  UninstallKey& operator=(const UninstallKey&) = delete;

  const std::wstring& name() const { return name_; }
  std::wstring path() const { return kUninstallKeyPath + name_; }
  const KeyLocation& location() const { return at_; }

  // Stores text with its terminator, or without it as registry strings may be.
  void setString(const wchar_t* value, const std::wstring& text, DWORD type = REG_SZ, bool terminated = true) const {
    const size_t chars = text.size() + (terminated ? 1 : 0);
    set(value, type, text.c_str(), static_cast<DWORD>(chars * sizeof(wchar_t)));
  }
  void setNumber(const wchar_t* value, DWORD number) const { set(value, REG_DWORD, &number, sizeof number); }
  bool exists(REGSAM view) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(at_.hive, path().c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  bool exists() const { return exists(at_.view); }

private:
  void set(const wchar_t* value, DWORD type, const void* data, DWORD bytes) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(at_.hive, path().c_str(), 0, KEY_SET_VALUE | at_.view, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, value, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  KeyLocation at_;
  std::wstring name_;
};

class RemovalTest : public testing::Test {
protected:
  void SetUp() override { directory_ = MakeTempDirectory(L"velmor-removal"); }
  void TearDown() override { RemoveTree(directory_); }

  std::wstring file(const wchar_t* name) const { return directory_ + L"\\" + name; }
  std::wstring logPath() const { return file(L"remove.log"); }
  std::wstring recordPath() const { return file(L"ran.txt"); }

  // The demo uninstaller's command for key; it notes its command line in the
  // record file, so a test sees whether and how it was started.
  std::wstring uninstaller(const UninstallKey& key, const std::wstring& options = L"") const {
    std::wstring location;  // where the demo uninstaller finds the registration it removes
    if (key.location().view == KEY_WOW64_64KEY) location += L" --view=64";
    if (key.location().view == KEY_WOW64_32KEY) location += L" --view=32";
    if (key.location().hive == HKEY_CURRENT_USER) location += L" --hive=hkcu";
    return L"\"" + ProgramDirectory() + L"\\velmor-demo-uninstaller.exe\" uninstall \"" + key.name() + L"\" --record=\"" +
           recordPath() + L"\"" + location + options;
  }
  // The same command padded with an ignored option to exactly chars characters.
  std::wstring uninstallerOfLength(const UninstallKey& key, size_t chars) const {
    std::wstring command = uninstaller(key, L" --pad=");
    EXPECT_LT(command.size(), chars);
    command.resize(chars, L'x');
    return command;
  }

  // Command lines the demo uninstaller was started with, in order.
  std::vector<std::wstring> commandsRun() const {
    std::vector<std::wstring> commands;
    for (const std::string& line : SplitLines(ReadBytes(recordPath()), "\n")) commands.push_back(FromUtf8(line));
    return commands;
  }

  // The log's messages; checks that every line is "hh:mm:ss: message" with
  // CRLF (a text-mode stream) and a local time within [from, to].
  std::vector<std::string> logMessages(std::optional<std::pair<int, int>> window = std::nullopt) const {
    std::vector<std::string> messages;
    const std::string text = ReadBytes(logPath());
    EXPECT_TRUE(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)) << text;
    for (const std::string& line : SplitLines(text, "\r\n")) {
      int h = -1, m = -1, s = -1;
      const bool stamped = line.size() >= 10 && std::isdigit(line[0]) && std::isdigit(line[1]) && line[2] == ':' &&
                           std::isdigit(line[3]) && std::isdigit(line[4]) && line[5] == ':' && std::isdigit(line[6]) &&
                           std::isdigit(line[7]) && line.compare(8, 2, ": ") == 0 &&
                           std::sscanf(line.c_str(), "%2d:%2d:%2d", &h, &m, &s) == 3;
      EXPECT_TRUE(stamped) << "line without a time stamp: " << line;
      if (!stamped) continue;
      EXPECT_LT(h, 24);
      if (window && window->first <= window->second) {  // no midnight between
        EXPECT_GE(SecondsOfDay(h, m, s), window->first) << line;
        EXPECT_LE(SecondsOfDay(h, m, s), window->second) << line;
      }
      messages.push_back(line.substr(10));
    }
    return messages;
  }

  static int Remove(const std::wstring& key, const std::vector<const wchar_t*>& arguments) {
    return VELMOR_RemoveWin32Pgm(key.c_str(), static_cast<int>(arguments.size()), arguments.data());
  }
  int removeWithLog(const std::wstring& key, std::vector<std::wstring> arguments) const {
    arguments.push_back(L"OUTPUT=" + logPath());
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& a : arguments) pointers.push_back(a.c_str());
    return Remove(key, pointers);
  }

  static std::string OpeningLine(const UninstallKey& key) { return "Opening key: " + Narrow(key.path()) + "."; }

  std::wstring directory_;
};

TEST_F(RemovalTest, ExistenceTestRunsNothing) {
  const std::vector<std::vector<std::wstring>> variants = {
      {L"KEYEXISTS=1"}, {L"keyexists=1"}, {L"KeyExists=0", L"KEYEXISTS=1"}};
  for (const auto& arguments : variants) {
    SCOPED_TRACE(Narrow(arguments.back()));
    UninstallKey key;
    key.setString(L"UninstallString", uninstaller(key));
    EXPECT_EQ(removeWithLog(key.name(), arguments), VELMOR_OK);
    EXPECT_TRUE(key.exists());
    EXPECT_FALSE(Exists(recordPath()));
    EXPECT_EQ(logMessages(), (std::vector<std::string>{OpeningLine(key), "The key exists."}));
  }
  // An empty name names the uninstall key itself, which exists.
  EXPECT_EQ(removeWithLog(L"", {L"KEYEXISTS=1"}), VELMOR_OK);
  EXPECT_EQ(logMessages(),
            (std::vector<std::string>{"Opening key: " + Narrow(kUninstallKeyPath) + ".", "The key exists."}));
}

// A value other than exactly "1", or a later "0", leaves the command to run.
TEST_F(RemovalTest, ExistenceTestOffRunsTheCommand) {
  const std::vector<std::vector<std::wstring>> variants = {{L"KEYEXISTS=yes"}, {L"KEYEXISTS=1", L"keyexists=0"}, {}};
  for (const auto& arguments : variants) {
    SCOPED_TRACE(arguments.size());
    UninstallKey key;
    key.setString(L"UninstallString", uninstaller(key));
    EXPECT_EQ(removeWithLog(key.name(), arguments), VELMOR_OK);
    EXPECT_FALSE(key.exists());
    EXPECT_EQ(commandsRun().size(), 1u);
    DeleteFileW(recordPath().c_str());
  }
}

TEST_F(RemovalTest, MissingKeyIsNotFound) {
  UninstallKey existing;
  const std::wstring missing = existing.name() + L"-missing";
  for (const wchar_t* option : {L"KEYEXISTS=1", L"TIMEOUT=1"}) {
    SCOPED_TRACE(Narrow(option));
    const int before = SecondsOfDayNow();
    EXPECT_EQ(removeWithLog(missing, {option}), VELMOR_E_NO_UNINSTALL_COMMAND);
    EXPECT_EQ(logMessages({{before, SecondsOfDayNow()}}),
              (std::vector<std::string>{"Opening key: " + Narrow(kUninstallKeyPath + missing) + ".",
                                        "The key was not found."}));
  }
}

TEST_F(RemovalTest, SuccessfulRemovalLogsEachStep) {
  UninstallKey key;
  const std::wstring command = uninstaller(key);
  key.setString(L"UninstallString", command);
  key.setString(L"DisplayName", L"Throw-away program");
  const int before = SecondsOfDayNow();
  EXPECT_EQ(removeWithLog(key.name(), {L"NAME=x"}), VELMOR_OK);
  const int after = SecondsOfDayNow();
  EXPECT_FALSE(key.exists());
  EXPECT_EQ(commandsRun(), std::vector<std::wstring>{command});
  EXPECT_EQ(logMessages({{before, after}}),
            (std::vector<std::string>{OpeningLine(key), "Executing: " + Narrow(command) + ".", "Process returned: 0.",
                                      "Execution successfully completed."}));
}

// A name the C runtime's locale cannot write keeps its whole line in the log,
// in the ANSI code page, unwritable characters as '?'.
TEST_F(RemovalTest, LogKeepsWholeLinesForNamesInOtherScripts) {
  UninstallKey key(L"-\x0416\x0443\x043A-app");
  key.setString(L"UninstallString", uninstaller(key));
  EXPECT_EQ(removeWithLog(key.name(), {}), VELMOR_OK);
  const std::vector<std::string> log = logMessages();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], OpeningLine(key));
  EXPECT_EQ(log[0].substr(log[0].size() - 5), "-app.");
  EXPECT_EQ(log[1], "Executing: " + Narrow(uninstaller(key)) + ".");
}

// The exit code is logged but does not decide: the registration has gone.
TEST_F(RemovalTest, NonZeroExitCodeWithRegistrationGoneSucceeds) {
  UninstallKey key;
  key.setString(L"UninstallString", uninstaller(key, L" --exit=1603"));
  EXPECT_EQ(removeWithLog(key.name(), {}), VELMOR_OK);
  const std::vector<std::string> log = logMessages();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2], "Process returned: 1603.");
  EXPECT_EQ(log[3], "Execution successfully completed.");
}

TEST_F(RemovalTest, QuietCommandIsPreferred) {
  struct Case {
    const char* what;
    bool quietIsNumber;
    DWORD quietType;
    const wchar_t* expectedTag;
  };
  const Case cases[] = {
      {"quiet string", false, REG_SZ, L" --tag=quiet"},
      {"quiet expandable, used unexpanded", false, REG_EXPAND_SZ, L" --tag=quiet-%SystemRoot%"},
      {"quiet stored as a number", true, REG_DWORD, L" --tag=plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UninstallKey key;
    const std::wstring quiet = uninstaller(key, c.quietType == REG_EXPAND_SZ ? L" --tag=quiet-%SystemRoot%" : L" --tag=quiet");
    if (c.quietIsNumber) key.setNumber(L"QuietUninstallString", 1);
    else key.setString(L"QuietUninstallString", quiet, c.quietType);
    key.setString(L"UninstallString", uninstaller(key, L" --tag=plain"));
    EXPECT_EQ(removeWithLog(key.name(), {}), VELMOR_OK);
    EXPECT_EQ(commandsRun(), std::vector<std::wstring>{uninstaller(key, c.expectedTag)});
    DeleteFileW(recordPath().c_str());
  }
}

TEST_F(RemovalTest, ParametersFollowAfterOneSpace) {
  struct Case {
    std::vector<std::wstring> arguments;
    const wchar_t* appended;
  };
  const Case cases[] = {
      {{L"PARAMETERS=/S"}, L" /S"},
      {{L"PARAMETERS="}, L""},  // not even the space
      {{L"PARAMETERS=/A", L"parameters=/B /norestart"}, L" /B /norestart"},
      {{L"PARAMETERS=/A", L"PARAMETERS="}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.arguments.back()));
    UninstallKey key;
    const std::wstring command = uninstaller(key);
    key.setString(L"UninstallString", command);
    EXPECT_EQ(removeWithLog(key.name(), c.arguments), VELMOR_OK);
    EXPECT_EQ(commandsRun(), std::vector<std::wstring>{command + c.appended});
    EXPECT_EQ(logMessages()[1], "Executing: " + Narrow(command + c.appended) + ".");
    DeleteFileW(recordPath().c_str());
  }
}

// Only a string value that fits the 520-character buffer with its terminator
// is a command; registry strings may lack their terminator.
TEST_F(RemovalTest, CommandValueMustBeAStringThatFits) {
  struct Case {
    const char* what;
    size_t chars;  // 0: a number instead of a string
    bool terminated;
    bool runs;
  };
  const Case cases[] = {
      {"519 characters", kMaxCommandChars, true, true},
      {"519 characters, unterminated", kMaxCommandChars, false, true},
      {"520 characters", kMaxCommandChars + 1, true, false},
      {"520 characters, unterminated", kMaxCommandChars + 1, false, false},
      {"stored as a number", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UninstallKey key;
    const std::wstring command = c.chars ? uninstallerOfLength(key, c.chars) : L"";
    if (c.chars) key.setString(L"UninstallString", command, REG_SZ, c.terminated);
    else key.setNumber(L"UninstallString", 1);
    key.setString(L"DisplayName", L"Throw-away program");
    if (c.runs) {
      EXPECT_EQ(removeWithLog(key.name(), {}), VELMOR_OK);
      EXPECT_EQ(commandsRun(), std::vector<std::wstring>{command});
    } else {
      EXPECT_EQ(removeWithLog(key.name(), {}), VELMOR_E_NO_UNINSTALL_COMMAND);
      EXPECT_FALSE(Exists(recordPath()));
      EXPECT_TRUE(key.exists());
      EXPECT_EQ(logMessages(), (std::vector<std::string>{OpeningLine(key), kNoCommandFormat + Narrow(key.path()) + "."}));
    }
    DeleteFileW(recordPath().c_str());
  }
  UninstallKey empty;  // no values at all
  EXPECT_EQ(removeWithLog(empty.name(), {}), VELMOR_E_NO_UNINSTALL_COMMAND);
  EXPECT_EQ(logMessages().back(), kNoCommandFormat + Narrow(empty.path()) + ".");
  // Nor has the uninstall key itself, which an empty name names.
  EXPECT_EQ(removeWithLog(L"", {}), VELMOR_E_NO_UNINSTALL_COMMAND);
  EXPECT_EQ(logMessages().back(), kNoCommandFormat + Narrow(kUninstallKeyPath) + ".");
}

// Command, space and parameters must fit 519 characters; beyond that nothing
// is started rather than a cut command line.
TEST_F(RemovalTest, CommandWithParametersMustFit) {
  const std::wstring parameters = L"/S /QUIET";
  for (const size_t total : {kMaxCommandChars, kMaxCommandChars + 1}) {
    SCOPED_TRACE(total);
    UninstallKey key;
    const std::wstring command = uninstallerOfLength(key, total - 1 - parameters.size());
    key.setString(L"UninstallString", command);
    const int status = removeWithLog(key.name(), {L"PARAMETERS=" + parameters});
    if (total <= kMaxCommandChars) {
      EXPECT_EQ(status, VELMOR_OK);
      EXPECT_EQ(commandsRun(), std::vector<std::wstring>{command + L" " + parameters});
    } else {
      EXPECT_EQ(status, VELMOR_E_CANNOT_START_UNINSTALL);
      EXPECT_FALSE(Exists(recordPath()));
      EXPECT_TRUE(key.exists());
      EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                   OpeningLine(key), "Execution failed. The command with its parameters exceeds 519 characters."}));
    }
    DeleteFileW(recordPath().c_str());
  }
}

TEST_F(RemovalTest, UnstartableCommandReportsTheSystemError) {
  UninstallKey key;
  const std::wstring command = L"\"" + file(L"no-such-dir") + L"\\uninstall.exe\" /S";
  key.setString(L"UninstallString", command);
  EXPECT_EQ(removeWithLog(key.name(), {L"TIMEOUT=1"}), VELMOR_E_CANNOT_START_UNINSTALL);
  EXPECT_TRUE(key.exists());
  const std::vector<std::string> log = logMessages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "Executing: " + Narrow(command) + ".");
  const std::string prefix = "Execution failed. Native OS error ";
  ASSERT_EQ(log[2].compare(0, prefix.size(), prefix), 0) << log[2];
  const int error = std::atoi(log[2].c_str() + prefix.size());
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << log[2];
}

// An uninstaller that leaves its registration: checked once at once, then once
// a second for the time-out; a time-out line only for a time-out other than 0.
TEST_F(RemovalTest, RegistrationLeftBehindGivesStillRegistered) {
  struct Case {
    std::vector<std::wstring> arguments;
    const char* timeoutLine;  // null: none
    DWORD minimumMs;
  };
  const Case cases[] = {
      {{}, nullptr, 0},
      {{L"TIMEOUT=-5"}, "Execution completed. Timeout set to -5 seconds for the registry entry to be removed", 0},
      {{L"TIMEOUT=abc"}, nullptr, 0},  // not a number: 0
      {{L"TIMEOUT=2"}, "Execution completed. Timeout set to 2 seconds for the registry entry to be removed", 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "no time-out" : Narrow(c.arguments.back()));
    UninstallKey key;
    key.setString(L"UninstallString", uninstaller(key, L" --keep"));
    const DWORD start = GetTickCount();
    EXPECT_EQ(removeWithLog(key.name(), c.arguments), VELMOR_E_STILL_REGISTERED);
    EXPECT_GE(GetTickCount() - start, c.minimumMs);
    EXPECT_TRUE(key.exists());
    EXPECT_EQ(commandsRun().size(), 1u);
    std::vector<std::string> expected = {OpeningLine(key), "Executing: " + Narrow(uninstaller(key, L" --keep")) + ".",
                                         "Process returned: 0."};
    if (c.timeoutLine) expected.push_back(c.timeoutLine);
    expected.push_back("Execution completed, the registry entry still exists.");
    EXPECT_EQ(logMessages(), expected);
    DeleteFileW(recordPath().c_str());
  }
}

// Many uninstallers hand the work to a copy of themselves and end at once: the
// registration goes half a second later. A time-out of 1 means a second check
// one second after the first, which sees it gone; without one it is still there.
TEST_F(RemovalTest, RegistrationRemovedLaterIsWaitedFor) {
  struct Case {
    const wchar_t* timeout;
    int expected;
  };
  const Case cases[] = {{L"TIMEOUT=0", VELMOR_E_STILL_REGISTERED}, {L"TIMEOUT=1", VELMOR_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.timeout));
    UninstallKey key;
    key.setString(L"UninstallString", uninstaller(key, L" --later=500"));
    EXPECT_EQ(removeWithLog(key.name(), {c.timeout}), c.expected);
    EXPECT_EQ(logMessages().back(), c.expected == VELMOR_OK ? "Execution successfully completed."
                                                            : "Execution completed, the registry entry still exists.");
    DeleteFileW(recordPath().c_str());
  }
}

// The command's program is started by its full path: a copy of that name in the
// current directory, or in a PATH entry relative to it, never runs, for a bare
// name, a quoted one, and unquoted words with spaces; the genuine program runs
// with the command line as built. Every copy is the marker program, which leaves
// "<its path>.ran" holding its command line.
TEST_F(RemovalTest, ProgramsPlantedInTheCurrentDirectoryNeverRun) {
  const std::wstring current = file(L"current");
  const std::wstring relative = current + L"\\rel";
  const std::wstring genuine = file(L"genuine dir");  // an absolute PATH entry, with a space
  for (const std::wstring& dir : {current, relative, genuine}) ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  const std::wstring marker = ProgramDirectory() + L"\\marker_tool.exe";
  const auto place = [&](const std::wstring& dir, const std::wstring& name) {
    EXPECT_TRUE(CopyFileW(marker.c_str(), (dir + L"\\" + name).c_str(), FALSE)) << Narrow(name);
  };
  const auto ran = [](const std::wstring& dir, const std::wstring& name) {
    return Exists(dir + L"\\" + name + L".ran");
  };

  struct Case {
    std::wstring command;
    std::wstring planted;  // copies in the current directory and in "rel"
    std::wstring genuine;  // the copy in the absolute PATH entry; empty: none
    int status;
    bool relativeOnly = false;  // planted in "rel" alone
  } const cases[] = {
      {L"velmor-uninst.exe /S", L"velmor-uninst.exe", L"velmor-uninst.exe", VELMOR_E_STILL_REGISTERED},
      {L"velmor-uninst /S", L"velmor-uninst.exe", L"velmor-uninst.exe", VELMOR_E_STILL_REGISTERED},
      {L"\"velmor-uninst.exe\" /S", L"velmor-uninst.exe", L"velmor-uninst.exe", VELMOR_E_STILL_REGISTERED},
      {L"velmor un inst.exe /S", L"velmor.exe", L"velmor un inst.exe", VELMOR_E_STILL_REGISTERED},
      {genuine + L"\\velmor un inst.exe /S", L"velmor.exe", L"velmor un inst.exe", VELMOR_E_STILL_REGISTERED},
      {L"velmor-only-here.exe /S", L"velmor-only-here.exe", L"", VELMOR_E_CANNOT_START_UNINSTALL},
      {L".\\velmor-only-here.exe /S", L"velmor-only-here.exe", L"", VELMOR_E_CANNOT_START_UNINSTALL},
      {L"rel\\velmor-only-here.exe /S", L"velmor-only-here.exe", L"", VELMOR_E_CANNOT_START_UNINSTALL},
      {L"velmor-on-rel.exe /S", L"velmor-on-rel.exe", L"", VELMOR_E_CANNOT_START_UNINSTALL, true},
      // The system's own Windows Installer: 1605 for a product it does not know.
      {L"MsiExec.exe /X{00000000-0000-0000-0000-000000000000} /qn", L"MsiExec.exe", L"", VELMOR_E_STILL_REGISTERED},
  };

  // The calls run in the current directory, with a PATH that begins with two
  // entries relative to it; both are put back however the test ends.
  struct Surroundings {
    wchar_t directory[MAX_PATH] = {};
    std::wstring path = std::wstring(32767, L'\0');
    Surroundings() {
      GetCurrentDirectoryW(MAX_PATH, directory);
      path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    }
    ~Surroundings() {
      SetEnvironmentVariableW(L"PATH", path.c_str());
      SetCurrentDirectoryW(directory);
    }
  } const saved;
  ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
  SetEnvironmentVariableW(L"PATH", (L"rel;.;" + genuine + L";" + saved.path).c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.command));
    if (!c.relativeOnly) place(current, c.planted);
    place(relative, c.planted);
    if (!c.genuine.empty()) place(genuine, c.genuine);
    UninstallKey key;
    key.setString(L"UninstallString", c.command);
    EXPECT_EQ(removeWithLog(key.name(), {}), c.status);
    EXPECT_FALSE(ran(current, c.planted));
    EXPECT_FALSE(ran(relative, c.planted));
    EXPECT_EQ(ran(genuine, c.genuine), !c.genuine.empty());
    if (!c.genuine.empty() && ran(genuine, c.genuine)) {
      const std::string line = ReadBytes(genuine + L"\\" + c.genuine + L".ran");
      EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(line.data()), line.size() / sizeof(wchar_t)), c.command);
    }
    for (const std::wstring& dir : {current, relative, genuine}) {
      DeleteFileW((dir + L"\\" + c.planted + L".ran").c_str());
      DeleteFileW((dir + L"\\" + c.genuine + L".ran").c_str());
    }
    const std::vector<std::string> log = logMessages();
    if (log.size() < 3) {
      ADD_FAILURE() << "log of " << log.size() << " lines";
      continue;
    }
    EXPECT_EQ(log[1], "Executing: " + Narrow(c.command) + ".");
    if (c.command.rfind(L"MsiExec", 0) == 0) {
      EXPECT_EQ(log[2], "Process returned: 1605.");
    }
    if (c.status == VELMOR_E_CANNOT_START_UNINSTALL) {
      EXPECT_EQ(log[2], "Execution failed. Native OS error 2");
    }
  }
}

// Each OUTPUT is opened as it is met: an earlier log is created (emptied) and
// left empty; a log that cannot be opened does not stop the removal.
TEST_F(RemovalTest, OutputIsOpenedAsItIsMet) {
  UninstallKey key;
  key.setString(L"UninstallString", uninstaller(key));
  const std::wstring first = file(L"first.log");
  WriteBytes(first, "old content\r\n");
  EXPECT_EQ(removeWithLog(key.name(), {L"OUTPUT=" + first}), VELMOR_OK);  // the fixture's log comes last
  EXPECT_TRUE(Exists(first));
  EXPECT_EQ(ReadBytes(first), "");
  EXPECT_EQ(logMessages().size(), 4u);

  UninstallKey other;
  other.setString(L"UninstallString", uninstaller(other));
  const std::wstring unopenable = L"OUTPUT=" + file(L"no-such-dir") + L"\\remove.log";
  EXPECT_EQ(Remove(other.name(), {unopenable.c_str()}), VELMOR_OK);
  EXPECT_FALSE(other.exists());
}

TEST_F(RemovalTest, BadArgumentsAreRefusedOrSkipped) {
  const wchar_t* keyExists[] = {L"KEYEXISTS=1"};
  EXPECT_EQ(VELMOR_RemoveWin32Pgm(nullptr, 1, keyExists), VELMOR_E_CANNOT_DO);

  UninstallKey key;
  key.setString(L"UninstallString", uninstaller(key));
  EXPECT_EQ(VELMOR_RemoveWin32Pgm(key.name().c_str(), 2, nullptr), VELMOR_E_CANNOT_DO);
  EXPECT_TRUE(key.exists());
  // Null entries are skipped; a count of zero or less reads no list.
  const wchar_t* withNull[] = {nullptr, L"KEYEXISTS=1"};
  EXPECT_EQ(VELMOR_RemoveWin32Pgm(key.name().c_str(), 2, withNull), VELMOR_OK);
  EXPECT_TRUE(key.exists());
  EXPECT_EQ(VELMOR_RemoveWin32Pgm(key.name().c_str(), -1, nullptr), VELMOR_OK);
  EXPECT_FALSE(key.exists());
}

// The demo's road: the demo uninstaller registers a program, velmorctl removes
// it. Exit codes are read here, in full, rather than from a shell.
TEST_F(RemovalTest, DemoRegistrationRemovedThroughVelmorctl) {
  const std::wstring name = L"velmor-test-demo-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring bin = ProgramDirectory();
  const auto run = [&](const std::wstring& program, const std::wstring& arguments) {
    std::wstring command = L"\"" + bin + L"\\" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      ADD_FAILURE() << "cannot start " << Narrow(program);
      return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
  };
  ASSERT_EQ(run(L"velmor-demo-uninstaller.exe", L"register \"" + name + L"\" --quiet"), 0);
  EXPECT_EQ(run(L"velmorctl.exe", L"remove \"" + name + L"\" KEYEXISTS=1"), VELMOR_OK);
  EXPECT_EQ(run(L"velmorctl.exe", L"remove \"" + name + L"-missing\" KEYEXISTS=1"), VELMOR_E_NO_UNINSTALL_COMMAND);
  EXPECT_EQ(run(L"velmorctl.exe", L"remove \"" + name + L"\" TIMEOUT=1 PARAMETERS=/S \"OUTPUT=" + logPath() + L"\""),
            VELMOR_OK);
  const std::vector<std::string> log = logMessages();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1], "Executing: \"" + Narrow(bin) + "\\velmor-demo-uninstaller.exe\" uninstall \"" + Narrow(name) + "\" /S.");
  EXPECT_EQ(log[4], "Execution successfully completed.");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kUninstallKeyPath + name).c_str());  // in case it was left
}

// ---- The extended keywords: views, hives, wait limit, job wait, exit codes ----

std::string ExitMeaning(int code) {
  switch (code) {
    case 0: return "Exit code 0: the uninstaller reports success.";
    case 1605: return "Exit code 1605: the product is not installed (unknown product).";
    case 1602: return "Exit code 1602: the user cancelled the removal.";
    case 1603: return "Exit code 1603: a fatal error occurred during the removal.";
    case 1614: return "Exit code 1614: the product is already uninstalled.";
    case 1618: return "Exit code 1618: another installation is already in progress.";
    case 1619: return "Exit code 1619: the installation package cannot be opened.";
    case 1625: return "Exit code 1625: system policy forbids this removal.";
    case 1633: return "Exit code 1633: the installation package is not supported on this processor type.";
    case 1638: return "Exit code 1638: another version of this product is installed.";
    case 1641: return "Exit code 1641: the uninstaller has started a reboot.";
    case 3010: return "Exit code 3010: a reboot is required to complete the removal.";
    default: return "";
  }
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Waits up to ms for condition; true when it held.
template <class Condition>
bool WaitFor(DWORD ms, Condition condition) {
  for (const DWORD start = GetTickCount(); !condition();) {
    if (GetTickCount() - start > ms) return false;
    Sleep(100);
  }
  return true;
}

// A 32-bit process on 64-bit Windows opens the 32-bit view unless told
// otherwise: a 64-bit program is found only with REGVIEW=64 or AUTO. A per-user
// program only with HIVE=HKCU. The log names the view and the hive asked for.
TEST_F(RemovalTest, RegistryViewAndHiveSelectTheKey) {
  struct Case {
    const char* what;
    KeyLocation at;
    std::vector<std::wstring> arguments;
    int expected;
    std::vector<std::string> openingSuffixes;  // one "Opening key" line per view tried
  };
  const Case cases[] = {
      // Without REGVIEW the call opens its own build's view.
      {"64-bit program, no view", kMachine64, {}, kSixtyFourBitBuild ? VELMOR_OK : VELMOR_E_NO_UNINSTALL_COMMAND, {"."}},
      {"64-bit program, 64", kMachine64, {L"REGVIEW=64"}, VELMOR_OK, {" (64-bit view)."}},
      {"64-bit program, auto", kMachine64, {L"regview=auto"}, VELMOR_OK, {" (64-bit view)."}},
      {"64-bit program, 32", kMachine64, {L"REGVIEW=32"}, VELMOR_E_NO_UNINSTALL_COMMAND, {" (32-bit view)."}},
      {"32-bit program, auto", kMachine32View, {L"REGVIEW=AUTO"}, VELMOR_OK, {" (64-bit view).", " (32-bit view)."}},
      {"32-bit program, 64", kMachine32View, {L"REGVIEW=64"}, VELMOR_E_NO_UNINSTALL_COMMAND, {" (64-bit view)."}},
      {"per-user program, no hive", kUser, {}, VELMOR_E_NO_UNINSTALL_COMMAND, {"."}},
      {"per-user program, HKCU", kUser, {L"HIVE=HKCU"}, VELMOR_OK, {"."}},
      {"per-user program, HKCU and auto", kUser, {L"HIVE=hkcu", L"REGVIEW=AUTO"}, VELMOR_OK, {" (64-bit view)."}},
      {"machine program, HKLM named", kMachine32, {L"HIVE=HKLM"}, VELMOR_OK, {"."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UninstallKey key(c.at);
    // Only a 64-bit prefix has a second view; in a 32-bit one this case would say nothing.
    if (c.at.view == KEY_WOW64_64KEY) {
      ASSERT_FALSE(key.exists(KEY_WOW64_32KEY)) << "not a 64-bit system";
    }
    key.setString(L"UninstallString", uninstaller(key));
    EXPECT_EQ(removeWithLog(key.name(), c.arguments), c.expected);
    EXPECT_EQ(key.exists(), c.expected != VELMOR_OK);

    bool hiveNamed = false;
    for (const std::wstring& a : c.arguments) hiveNamed |= _wcsnicmp(a.c_str(), L"HIVE=", 5) == 0;
    const std::string keyText = (hiveNamed ? (c.at.hive == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\")
                                           : "") + Narrow(key.path());
    std::vector<std::string> expected;
    for (const std::string& suffix : c.openingSuffixes) expected.push_back("Opening key: " + keyText + suffix);
    if (c.expected == VELMOR_OK) {
      expected.push_back("Executing: " + Narrow(uninstaller(key)) + ".");
      expected.push_back("Process returned: 0.");
      // Only a call with the extended keywords explains the exit code.
      if (!c.arguments.empty()) expected.push_back(ExitMeaning(0));
      expected.push_back("Execution successfully completed.");
    } else {
      expected.push_back("The key was not found.");
    }
    EXPECT_EQ(logMessages(), expected);
    DeleteFileW(recordPath().c_str());
  }
}

// A view, hive or limit that names nothing is refused before anything is
// opened or run; the last of a keyword counts, so a later good value is taken.
TEST_F(RemovalTest, ExtendedValuesThatNameNothingAreRefused) {
  const std::vector<std::pair<std::vector<std::wstring>, std::string>> refused = {
      {{L"REGVIEW=48"}, "Invalid value for REGVIEW: 48."},
      {{L"REGVIEW=64", L"REGVIEW="}, "Invalid value for REGVIEW: ."},
      {{L"HIVE=HKU"}, "Invalid value for HIVE: HKU."},
      {{L"WAITLIMIT=0"}, "Invalid value for WAITLIMIT: 0."},
      {{L"WAITLIMIT=10s"}, "Invalid value for WAITLIMIT: 10s."},
      {{L"WAITLIMIT=-5"}, "Invalid value for WAITLIMIT: -5."},
      {{L"WAITLIMIT=4294968"}, "Invalid value for WAITLIMIT: 4294968."},  // beyond a wait in milliseconds
  };
  UninstallKey key(L"", kMachine32View);
  key.setString(L"UninstallString", uninstaller(key));
  for (const auto& [arguments, line] : refused) {
    SCOPED_TRACE(line);
    EXPECT_EQ(removeWithLog(key.name(), arguments), VELMOR_E_CANNOT_DO);
    EXPECT_EQ(logMessages(), std::vector<std::string>{line});
  }
  EXPECT_TRUE(key.exists());
  EXPECT_FALSE(Exists(recordPath()));
  EXPECT_EQ(removeWithLog(key.name(), {L"REGVIEW=bad", L"HIVE=x", L"WAITLIMIT=0", L"REGVIEW=32", L"HIVE=HKLM",
                                       L"WAITLIMIT=4294967"}),
            VELMOR_OK);
  EXPECT_FALSE(key.exists());
}

// An uninstaller that copies itself to a temporary folder, starts the copy and
// ends at once; the copy removes the registration two seconds later. Only the
// wait for the whole job sees it done, with the copy's exit code.
TEST_F(RemovalTest, WaitTreeWaitsForARespawnedCopy) {
  struct Case {
    std::vector<std::wstring> arguments;
    int copyExitCode;
    int expected;
  };
  const Case cases[] = {
      {{}, 0, VELMOR_E_STILL_REGISTERED},
      {{L"WAITTREE=1"}, 0, VELMOR_OK},
      {{L"waittree=1", L"WAITLIMIT=30"}, 1605, VELMOR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "first process only" : Narrow(c.arguments.back()));
    UninstallKey key;
    const std::wstring command =
        uninstaller(key, L" --respawn=2000 --copy-dir=\"" + directory_ + L"\" --exit=" + std::to_wstring(c.copyExitCode));
    key.setString(L"UninstallString", command);
    DWORD handlesBefore = 0, handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
    const DWORD start = GetTickCount();
    EXPECT_EQ(removeWithLog(key.name(), c.arguments), c.expected);
    const DWORD elapsed = GetTickCount() - start;
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    EXPECT_EQ(handlesAfter, handlesBefore) << "a handle of the call is left open";

    const std::vector<std::string> log = logMessages();
    if (c.expected == VELMOR_OK) {
      EXPECT_GE(elapsed, 2000u);
      EXPECT_FALSE(key.exists());
      // The launcher and its copy, each with its own exit code, then the last.
      ASSERT_EQ(log.size(), 7u);
      EXPECT_TRUE(StartsWith(log[2], "Process ")) << log[2];
      EXPECT_TRUE(EndsWith(log[2], "\\velmor-demo-uninstaller.exe) ended with exit code 0.")) << log[2];
      EXPECT_TRUE(EndsWith(log[3], ".exe) ended with exit code " + std::to_string(c.copyExitCode) + ".")) << log[3];
      EXPECT_NE(log[3].find("\\velmor-demo-uninstaller-copy-"), std::string::npos) << log[3];
      EXPECT_EQ(log[4], "Process returned: " + std::to_string(c.copyExitCode) + ".");
      EXPECT_EQ(log[5], ExitMeaning(c.copyExitCode));
      EXPECT_EQ(log[6], "Execution successfully completed.");
    } else {
      ASSERT_EQ(log.size(), 4u);
      EXPECT_EQ(log[2], "Process returned: 0.");
      // The copy is still at work; let it finish before the next case.
      EXPECT_TRUE(WaitFor(10000, [&] { return !key.exists(); }));
    }
    EXPECT_EQ(commandsRun().size(), 2u);  // the launcher and the copy
    DeleteFileW(recordPath().c_str());
  }
}

// WAITLIMIT: an uninstaller still running when it is spent is left running
// (it finishes its work later) unless KILLONLIMIT=1 ends it, and with WAITTREE=1
// every process of its job.
TEST_F(RemovalTest, WaitLimitLeavesOrEndsTheUninstaller) {
  struct Case {
    const char* what;
    std::wstring options;  // of the demo uninstaller
    std::vector<std::wstring> arguments;
    bool ended;
    std::string limitLine;
  };
  const Case cases[] = {
      {"left running", L" --sleep=3000", {L"WAITLIMIT=1"}, false,
       "The uninstaller is still running after the wait limit of 1 seconds; it is left running."},
      {"ended", L" --sleep=3000", {L"WAITLIMIT=1", L"KILLONLIMIT=1"}, true,
       "The uninstaller is still running after the wait limit of 1 seconds; ending it."},
      {"job ended", L" --respawn=3000", {L"WAITLIMIT=1", L"KILLONLIMIT=1", L"WAITTREE=1"}, true,
       "The uninstaller is still running after the wait limit of 1 seconds; ending it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UninstallKey key;
    key.setString(L"UninstallString", uninstaller(key, c.options + L" --copy-dir=\"" + directory_ + L"\""));
    DWORD handlesBefore = 0, handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
    const DWORD start = GetTickCount();
    EXPECT_EQ(removeWithLog(key.name(), c.arguments), VELMOR_E_UNINSTALL_WAIT_LIMIT);
    const DWORD elapsed = GetTickCount() - start;
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    EXPECT_EQ(handlesAfter, handlesBefore) << "a handle of the call is left open";
    EXPECT_GE(elapsed, 1000u);
    EXPECT_TRUE(key.exists());
    std::vector<std::string> log = logMessages();
    ASSERT_GE(log.size(), 3u);
    if (c.arguments.size() == 3) {
      // The launcher ended at once; the copy is ended by the limit.
      ASSERT_EQ(log.size(), 5u) << testing::PrintToString(log);
      EXPECT_TRUE(EndsWith(log[2], "\\velmor-demo-uninstaller.exe) ended with exit code 0.")) << log[2];
      EXPECT_EQ(log[3], c.limitLine);
      EXPECT_TRUE(EndsWith(log[4], ".exe) ended with exit code 1460.")) << log[4];
    } else {
      EXPECT_EQ(log, (std::vector<std::string>{OpeningLine(key), "Executing: " + Narrow(uninstaller(key, c.options + L" --copy-dir=\"" + directory_ + L"\"")) + ".", c.limitLine}));
    }
    if (c.ended) {
      // Past the uninstaller's own three seconds: had it run on, the key would be gone.
      Sleep(3500);
      EXPECT_TRUE(key.exists());
    } else {
      EXPECT_TRUE(WaitFor(10000, [&] { return !key.exists(); }));
    }
    DeleteFileW(recordPath().c_str());
  }
}

// With any extended keyword the log says what a well-known exit code means;
// REBOOTSIGNAL=1 turns 3010 and 1641 into the job's reboot signal, the file
// the agent reads. The exit code still decides nothing about the result.
TEST_F(RemovalTest, ExitCodesExplainedAndRebootSignalled) {
  velmor::test::TempAgentEnvironment env;
  const std::wstring rebootFile = env.workDirectory() + L"\\ipc\\reboot.ipc";
  struct Case {
    int exitCode;
    std::vector<std::wstring> arguments;
    bool signalled;
  };
  const Case cases[] = {
      {0, {L"REBOOTSIGNAL=1"}, false},     {1605, {L"REBOOTSIGNAL=1"}, false}, {1614, {L"REBOOTSIGNAL=1"}, false},
      {1618, {L"REBOOTSIGNAL=1"}, false},  {1641, {L"REBOOTSIGNAL=1"}, true},  {3010, {L"rebootsignal=1"}, true},
      {1603, {L"REBOOTSIGNAL=1"}, false},  {3010, {L"KILLONLIMIT=1"}, false},     {3010, {L"REBOOTSIGNAL=0"}, false},
      {1602, {L"REBOOTSIGNAL=1"}, false},  {1619, {L"REBOOTSIGNAL=1"}, false}, {1625, {L"REBOOTSIGNAL=1"}, false},
      {1633, {L"REBOOTSIGNAL=1"}, false},  {1638, {L"REBOOTSIGNAL=1"}, false}, {1604, {L"REBOOTSIGNAL=1"}, false},
      {3010, {}, false},  // no extended keyword: the log callers have always had
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exitCode << " " << (c.arguments.empty() ? "" : Narrow(c.arguments.back())));
    UninstallKey key;
    key.setString(L"UninstallString", uninstaller(key, L" --exit=" + std::to_wstring(c.exitCode)));
    EXPECT_EQ(removeWithLog(key.name(), c.arguments), VELMOR_OK);
    std::vector<std::string> expected = {OpeningLine(key), "Executing: " + Narrow(uninstaller(key, L" --exit=" + std::to_wstring(c.exitCode))) + ".",
                                         "Process returned: " + std::to_string(c.exitCode) + "."};
    if (!c.arguments.empty() && !ExitMeaning(c.exitCode).empty()) expected.push_back(ExitMeaning(c.exitCode));
    if (c.signalled) expected.push_back("Reboot signal raised.");
    expected.push_back("Execution successfully completed.");
    EXPECT_EQ(logMessages(), expected);
    EXPECT_EQ(Exists(rebootFile), c.signalled);
    if (c.signalled) {
      EXPECT_EQ(ReadBytes(rebootFile), "[main]");
    }
    DeleteFileW(rebootFile.c_str());
    DeleteFileW(recordPath().c_str());
  }

  // A signal that cannot be written is logged; the removal itself succeeded.
  env.remove(L"Agent", L"WorkDirectory");
  UninstallKey key;
  key.setString(L"UninstallString", uninstaller(key, L" --exit=3010"));
  EXPECT_EQ(removeWithLog(key.name(), {L"REBOOTSIGNAL=1"}), VELMOR_OK);
  const std::vector<std::string> log = logMessages();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], "The reboot signal cannot be raised (status 4).");
}

// velmorctl remove carries the uninstaller's exit code, what it means and
// whether a reboot is needed: in its --json result, in its line for people, and
// in its failure line. The code comes from the removal's log: the caller's own
// OUTPUT file (left as the library wrote it), else one of velmorctl's.
TEST_F(RemovalTest, VelmorctlReportsTheUninstallersExitCode) {
  struct Case {
    int exitCode;
    std::wstring options;  // of the demo uninstaller
    bool ownLog;
    int status;
    const char* meaning;  // null: none known
    bool reboot;
  };
  const Case cases[] = {
      {3010, L"", false, VELMOR_OK, "a reboot is required to complete the removal", true},
      {1603, L"", true, VELMOR_OK, "a fatal error occurred during the removal", false},
      {1641, L"", false, VELMOR_OK, "the uninstaller has started a reboot", true},
      {7, L"", false, VELMOR_OK, nullptr, false},
      {1603, L" --keep", false, VELMOR_E_STILL_REGISTERED, "a fatal error occurred during the removal", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    const std::wstring exit = L" --exit=" + std::to_wstring(c.exitCode) + c.options;
    UninstallKey json(L"-json");
    json.setString(L"UninstallString", uninstaller(json, exit));
    const std::wstring output = c.ownLog ? L" \"OUTPUT=" + logPath() + L"\"" : L"";
    const velmor::test::ToolResult result =
        velmor::test::RunVelmorctl(directory_, L"remove \"" + json.name() + L"\" --json" + output);
    EXPECT_EQ(result.code, c.status) << result.err;
    const std::optional<Json> j = ParseJson(result.out);
    ASSERT_TRUE(j.has_value()) << result.out;
    EXPECT_EQ(j->at("exitCode"), c.exitCode) << result.out;
    if (c.meaning) EXPECT_EQ(j->at("exitCodeMeaning"), c.meaning) << result.out;
    else EXPECT_TRUE(j->at("exitCodeMeaning").is_null()) << result.out;
    EXPECT_EQ(j->at("rebootNeeded"), c.reboot) << result.out;
    if (c.ownLog) {
      // The caller's log is the one read, and the caller's to keep.
      EXPECT_EQ(logMessages()[2], "Process returned: " + std::to_string(c.exitCode) + ".");
      EXPECT_EQ(j->at("arguments").get_ref<const Json::array_t&>().size(), 1u) << result.out;
    }

    UninstallKey text(L"-text");
    text.setString(L"UninstallString", uninstaller(text, exit));
    const velmor::test::ToolResult prose = velmor::test::RunVelmorctl(directory_, L"remove \"" + text.name() + L"\"");
    const std::string said = "the uninstaller exited with " + std::to_string(c.exitCode) +
                             (c.meaning ? std::string(" (") + c.meaning + ")" : "") +
                             (c.reboot ? "; a reboot is needed" : "");
    if (c.status == VELMOR_OK) {
      EXPECT_EQ(prose.out, "remove: " + Narrow(text.name()) + " removed; " + said + "\r\n");
    } else {
      EXPECT_TRUE(prose.out.empty()) << prose.out;
      EXPECT_NE(prose.err.find("; cause: " + said), std::string::npos) << prose.err;
    }
  }
  // Nothing ran: no exit code.
  UninstallKey present;
  const velmor::test::ToolResult exists =
      velmor::test::RunVelmorctl(directory_, L"remove \"" + present.name() + L"\" KEYEXISTS=1 --json");
  const std::optional<Json> j = ParseJson(exists.out);
  ASSERT_TRUE(j.has_value()) << exists.out;
  EXPECT_TRUE(j->at("exitCode").is_null()) << exists.out;
  EXPECT_EQ(j->at("rebootNeeded"), false);
}

// A key that is missing where the call looked but registered in the other
// registry view or hive is named in velmorctl's failure line (the library's
// cause), with the keyword that reaches it.
TEST_F(RemovalTest, KeyInTheOtherViewOrHiveIsNamedAsTheCause) {
  // Without REGVIEW a call opens its own view: 32-bit for the 32-bit build.
  const KeyLocation otherView = kSixtyFourBitBuild ? kMachine32View : kMachine64;
  const std::string viewKeyword = kSixtyFourBitBuild ? "32" : "64";
  struct Case {
    const char* what;
    std::optional<KeyLocation> at;  // none: registered nowhere
    std::wstring options;
    std::string cause;
  };
  const Case cases[] = {
      {"other view", otherView, L"", "found under view " + viewKeyword + ": add REGVIEW=" + viewKeyword},
      {"current user's", kUser, L"", "found under HKEY_CURRENT_USER: add HIVE=HKCU"},
      {"machine's, asked for the user's", kMachine32, L" --hive hkcu", "found under HKEY_LOCAL_MACHINE: add HIVE=HKLM"},
      {"nowhere", std::nullopt, L"", "; not in the other registry view or hive either"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<UninstallKey> key;
    std::wstring name = L"velmor-test-nowhere-" + std::to_wstring(GetCurrentProcessId());
    if (c.at) {
      key.emplace(*c.at);
      key->setString(L"UninstallString", uninstaller(*key));
      name = key->name();
    }
    const velmor::test::ToolResult result =
        velmor::test::RunVelmorctl(directory_, L"remove \"" + name + L"\" KEYEXISTS=1" + c.options);
    EXPECT_EQ(result.code, VELMOR_E_NO_UNINSTALL_COMMAND);
    EXPECT_NE(result.err.find("; cause: uninstall key "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(Narrow(name) + " cannot be opened in the "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err;
    if (key) {
      EXPECT_TRUE(key->exists());
    }
  }
}

// velmorctl remove --list shows the entries of both views and both hives, each
// with the key name that remove takes and the view and hive to name; the
// options of remove pass the extended keywords.
TEST_F(RemovalTest, VelmorctlListsAndRemovesEveryKind) {
  const std::wstring tag = L"velmor-list-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
  UninstallKey machine64(L"-" + tag, kMachine64);
  UninstallKey machine32(L"-" + tag, kMachine32View);
  UninstallKey user(L"-" + tag, kUser);
  machine64.setString(L"DisplayName", L"Sixty-Four \"Tool\"");
  machine64.setString(L"DisplayVersion", L"6.4");
  machine64.setString(L"Publisher", L"Velmor Tests");
  machine64.setString(L"QuietUninstallString", uninstaller(machine64));
  machine32.setString(L"DisplayName", L"Thirty-Two Tool");
  machine32.setString(L"UninstallString", uninstaller(machine32));
  user.setString(L"DisplayName", L"Per-User Tool");
  user.setString(L"UninstallString", uninstaller(user));

  struct Expected {
    const UninstallKey* key;
    std::string name, version, publisher;
    bool quiet;
    std::string view, hive;
  };
  const auto check = [](const Json& entry, const Expected& e) {
    EXPECT_EQ(entry.at("key"), Narrow(e.key->name()));
    EXPECT_EQ(entry.at("displayName"), e.name);
    EXPECT_EQ(entry.at("version"), e.version);
    EXPECT_EQ(entry.at("publisher"), e.publisher);
    EXPECT_EQ(entry.at("quietCommand"), e.quiet);
    EXPECT_EQ(entry.at("view"), e.view);
    EXPECT_EQ(entry.at("hive"), e.hive);
  };
  const velmor::test::ToolResult json = velmor::test::RunVelmorctl(directory_, L"remove --list --json --filter " + tag);
  EXPECT_EQ(json.code, VELMOR_OK) << json.err;
  const std::optional<Json> list = ParseJson(json.out);
  ASSERT_TRUE(list.has_value()) << json.out;
  EXPECT_EQ(list->at("status"), VELMOR_OK);
  // The machine's entries first (in key-name order); the user's key is one for both views.
  const Json::array_t& entries = list->at("entries").get_ref<const Json::array_t&>();
  ASSERT_EQ(entries.size(), 3u) << json.out;
  std::vector<Expected> machine = {{&machine32, "Thirty-Two Tool", "", "", false, "32", "HKLM"},
                                   {&machine64, "Sixty-Four \"Tool\"", "6.4", "Velmor Tests", true, "64", "HKLM"}};
  if (_wcsicmp(machine64.name().c_str(), machine32.name().c_str()) < 0) std::swap(machine[0], machine[1]);
  check(entries[0], machine[0]);
  check(entries[1], machine[1]);
  check(entries[2], {&user, "Per-User Tool", "", "", false, "both", "HKCU"});

  const velmor::test::ToolResult table = velmor::test::RunVelmorctl(directory_, L"remove --list --filter PER-USER");
  EXPECT_EQ(table.code, VELMOR_OK);
  const std::vector<std::string> rows = SplitLines(table.out, "\r\n");
  ASSERT_GE(rows.size(), 2u) << table.out;
  EXPECT_TRUE(StartsWith(rows[0], "HIVE  VIEW  QUIET  KEY")) << rows[0];
  bool listed = false;
  for (const std::string& row : rows) listed |= StartsWith(row, "HKCU  both  no     " + Narrow(user.name()) + "  Per-User Tool");
  EXPECT_TRUE(listed) << table.out;
  const velmor::test::ToolResult none = velmor::test::RunVelmorctl(directory_, L"remove --list --json --filter " + tag + L"-none");
  const std::optional<Json> nothing = ParseJson(none.out);
  ASSERT_TRUE(nothing.has_value()) << none.out;
  EXPECT_EQ(nothing->at("entries"), Json::array()) << none.out;

  // Each removed through the options the list names.
  EXPECT_EQ(velmor::test::RunVelmorctl(directory_, L"remove \"" + machine64.name() + L"\" --view 64 --wait-tree").code, VELMOR_OK);
  EXPECT_EQ(velmor::test::RunVelmorctl(directory_, L"remove \"" + user.name() + L"\" --hive hkcu --wait-limit 60").code, VELMOR_OK);
  EXPECT_EQ(velmor::test::RunVelmorctl(directory_, L"remove \"" + machine32.name() + L"\" --view").code, 2);
  EXPECT_EQ(velmor::test::RunVelmorctl(directory_, L"remove \"" + machine32.name() + L"\" --view 16").code, VELMOR_E_CANNOT_DO);
  EXPECT_EQ(velmor::test::RunVelmorctl(directory_, L"remove \"" + machine32.name() + L"\" REGVIEW=64 --view auto --reboot-signal").code,
            VELMOR_OK);
  EXPECT_FALSE(machine64.exists());
  EXPECT_FALSE(user.exists());
  EXPECT_FALSE(machine32.exists());
}

// velmorctl reads stored names with the library's string reader: whole however
// long, unterminated ones too (also one that just fills the reader's first
// buffer), up to a first terminator, REG_EXPAND_SZ as stored, and a number as
// no name.
TEST_F(RemovalTest, VelmorctlListsNamesAsStored) {
  const std::wstring tag = L"velmor-names-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
  struct Case {
    std::wstring stored;  // without the terminator setString adds
    DWORD type;           // REG_DWORD: a number instead of text
    bool terminated;
    std::string listed;
  };
  const auto ofLength = [](size_t chars) {
    std::wstring text = L"Name-" + std::to_wstring(chars) + L"-";
    text.resize(chars, L'n');
    return text;
  };
  std::vector<Case> cases;
  for (const size_t chars : {259u, 260u, 261u, 600u}) {
    for (const bool terminated : {true, false}) cases.push_back({ofLength(chars), REG_SZ, terminated, Narrow(ofLength(chars))});
  }
  cases.push_back({std::wstring(L"Shown\0Hidden", 12), REG_SZ, true, "Shown"});
  cases.push_back({L"%SystemRoot%-Tool", REG_EXPAND_SZ, false, "%SystemRoot%-Tool"});
  cases.push_back({L"", REG_DWORD, true, ""});
  std::vector<std::unique_ptr<UninstallKey>> keys;
  for (const Case& c : cases) {
    keys.push_back(std::make_unique<UninstallKey>(L"-" + tag, kUser));
    if (c.type == REG_DWORD) keys.back()->setNumber(L"DisplayName", 7);
    else keys.back()->setString(L"DisplayName", c.stored, c.type, c.terminated);
  }

  const velmor::test::ToolResult table = velmor::test::RunVelmorctl(directory_, L"remove --list --filter " + tag);
  ASSERT_EQ(table.code, VELMOR_OK) << table.err;
  const std::vector<std::string> rows = SplitLines(table.out, "\r\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(Narrow(cases[i].stored.substr(0, 20)) + (cases[i].terminated ? "" : ", unterminated"));
    const std::string key = Narrow(keys[i]->name());
    std::optional<std::string> listed;
    for (const std::string& row : rows) {
      const size_t at = row.find(key);
      if (at == std::string::npos) continue;
      // The name follows the key; the empty version and publisher columns leave no trace.
      const size_t name = row.find_first_not_of(' ', at + key.size());
      listed = name == std::string::npos ? "" : row.substr(name);
    }
    ASSERT_TRUE(listed.has_value()) << table.out;
    EXPECT_EQ(*listed, cases[i].listed);
  }
}

}  // namespace
