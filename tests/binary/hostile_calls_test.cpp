// Every export called as a careless or hostile caller would: null pointers,
// texts far beyond every limit, texts with line breaks, control characters and
// unpaired surrogates, numbers at their extremes, record fields with absurd
// capacities, targets that try to leave the target root. Each call must come
// back (no crash, no hang) with 0 or a code of the status table, nothing may
// write past a caller's buffer, and what the agent reads stays whole: agent.ini
// unchanged, every record line complete, the user data still readable.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "records/records_test_util.h"
#include "support/agent_env.h"
#include "velmor.h"

namespace {

using velmor::test::IsIdentifier;
using velmor::test::ReadBytes;
using velmor::test::RecordCalls;
using velmor::test::SplitCrLf;
using velmor::test::TempAgentEnvironment;

// Each code a call may answer with, VELMOR_OK among them. A status passes only when count() finds
// it here, so any value outside the set fails the check, such as a negative number or an exception
// code surfacing as a return value.
const std::set<int> kStatusTable = {
    VELMOR_OK,
    VELMOR_E_CANNOT_OPEN,
    VELMOR_E_TEXT1_MISSING,
    VELMOR_E_TEXT2_MISSING,
    VELMOR_E_TEXT3_MISSING,
    VELMOR_E_LINE_TOO_LONG,
    VELMOR_E_NO_WORK_DIRECTORY,
    VELMOR_E_CONTAINER_MISSING,
    VELMOR_E_NOT_A_CONTAINER,
    VELMOR_E_CANNOT_CREATE_DIRECTORY,
    VELMOR_E_CANNOT_HAND_OVER,
    VELMOR_E_WRONG_PASSWORD,
    VELMOR_E_PASSWORD_MISSING,
    VELMOR_E_CANNOT_SCRAMBLE,
    VELMOR_E_ALREADY_SECURED,
    VELMOR_E_NOT_SECURED,
    VELMOR_E_TIMEOUT,
    VELMOR_E_MALFORMED_CONTAINER,
    VELMOR_E_CANNOT_DO,
    VELMOR_E_JOB_CHECK_FAILED,
    VELMOR_E_TEXT_TOO_LONG,
    VELMOR_E_NO_UNINSTALL_COMMAND,
    VELMOR_E_CANNOT_START_UNINSTALL,
    VELMOR_E_STILL_REGISTERED,
    VELMOR_E_CANNOT_SET_SERVER,
    VELMOR_E_CANNOT_CONVERT,
    VELMOR_E_METHOD_NOT_ALLOWED,
    VELMOR_E_UNINSTALL_WAIT_LIMIT,
};

// The texts every text argument is tried with.
const std::wstring kLong(70000, L'x');
// A CRLF followed by a section header and a key=value line, then a tab, the control character 0x01
// and a lone high surrogate. Text copied unchanged into a line-based file would add lines of its
// own, which the file checks at the end of the main test look for.
const std::wstring kOdd = L"a\r\n[Injected]\r\nkey=value\t\x01 \xD800 z";
// Four levels up from wherever the argument is used as a path or target name.
const std::wstring kEscape = L"..\\..\\..\\..\\escape";
// Null comes first, so every loop over these texts also passes a null pointer. The c_str()
// pointers stay valid because the strings above are namespace-scope constants defined earlier in
// this file, so they are built before this vector.
const std::vector<const wchar_t*> kTexts = {nullptr, L"", kLong.c_str(), kOdd.c_str(), kEscape.c_str()};
const std::string kLongNarrow(70000, 'x');
// The narrow twin of kOdd. The bytes 0xFF 0xFE, which are not UTF-8, take the place of the
// surrogate.
const std::string kOddNarrow = "a\r\n[Injected]\r\nkey=value\t\x01 \xff\xfe z";
const std::vector<const char*> kNarrowTexts = {nullptr, "", kLongNarrow.c_str(), kOddNarrow.c_str(),
                                                "..\\..\\..\\..\\escape"};
// Both ends of int, plus -1 and 0.
const int kNumbers[] = {INT_MIN, -1, 0, INT_MAX};

// Builds a label for failure messages. Texts over 40 characters show only their length, so kLong
// prints as "<70000 characters>" rather than the text itself.
std::string Shown(const wchar_t* text) {
  if (!text) return "null";
  const std::wstring t(text);
  return t.size() > 40 ? "<" + std::to_string(t.size()) + " characters>" : velmor::test::Utf8(t);
}
// Each byte is widened to one wchar_t on its own, with no code-page conversion. The result is used
// only for the label.
std::string Shown(const char* text) { return text ? Shown(std::wstring(text, text + strlen(text)).c_str()) : "null"; }

// One entry of the call list: a label, the call kept for later, and whether it must fail.
struct HostileCall {
  std::string what;
  std::function<int()> call;
  // When true, the status must also differ from VELMOR_OK, not just be in the table.
  bool mustFail = false;  // a required pointer is null
};

// A QVStrBuf field as C callers fill it: their own block and any capacity. The
// caller's blocks are taken back before the record is destroyed.
struct RawText {
  const void* buffer;
  int capacity;
};
// Only the sizes are checked. The casts below also assume that the buffer pointer comes before the
// capacity.
static_assert(sizeof(RawText) == sizeof(QVStrBuf));

// Matches fields to blocks by pointer equality. A field whose buffer no longer equals any listed
// block is left as it is.
template <class Record>
void ForgetCallerBlocks(Record& record, const std::vector<const void*>& blocks) {
  for (QVStrBuf Record::*field : velmor::test::RecordFields<Record>::texts) {
    // The field is viewed as RawText, so its pointer and capacity are reset directly without
    // calling QVStrBuf's own members.
    RawText& raw = reinterpret_cast<RawText&>(record.*field);
    for (const void* block : blocks) {
      if (raw.buffer == block) raw = {nullptr, 0};
    }
  }
}

// Fills every text field with one block, with the given capacity, and calls.
template <class Record>
int AddWithEveryField(int(VELMOR_CALL* add)(Record*), const void* text, int capacity) {
  // Value-initialized, so every field not set below starts at zero.
  Record record{};
  for (QVStrBuf Record::*field : velmor::test::RecordFields<Record>::texts) {
    // Every text field gets the same block and the same capacity. For example, "fine" with
    // capacity INT_MAX claims far more room than its five characters. A narrow block is passed as
    // const void* too, so the W and A entry points share this function.
    reinterpret_cast<RawText&>(record.*field) = {text, capacity};
  }
  // The requires-expression keeps this branch only for record types with a date member. It then
  // also assumes a time member. Those records get extreme values in both.
  if constexpr (requires { record.date; }) {
    record.date = {INT_MIN, 255, 0};
    record.time = {99, 255};
  }
  // The status is taken before the fields are reset. The reset runs whatever the call answered.
  const int status = add(&record);
  ForgetCallerBlocks(record, {text});
  return status;
}

// For each record kind this adds 26 calls: 12 W calls (three texts times four capacities), 2 A
// calls, and 6 ExW and 6 ExA calls (the five texts plus the named target).
template <class Record>
void AddRecordCalls(std::vector<HostileCall>& calls, const char* kind, const RecordCalls<Record>& add) {
  // The base name, e.g. "AddSWDetectedRecord", which then gets W, A, ExW or ExA appended.
  const std::string name = std::string("Add") + kind + "Record";
  for (const wchar_t* text : {kLong.c_str(), kOdd.c_str(), L"fine"}) {
    for (int capacity : {INT_MIN, -1, 0, INT_MAX}) {
      const std::string what = "(every field " + Shown(text) + ", capacity " + std::to_string(capacity) + ")";
      // [=] copies the text pointer, the capacity and the RecordCalls object. The pointer refers
      // to namespace-scope strings, so it is still valid when the list is run later.
      calls.push_back({name + "W" + what, [=] { return AddWithEveryField(add.w, text, capacity); }});
    }
  }
  for (const char* text : {kLongNarrow.c_str(), kOddNarrow.c_str()}) {
    // The narrow calls always claim capacity -1.
    calls.push_back({name + "A(every field " + Shown(text) + ")", [=] { return AddWithEveryField(add.a, text, -1); }});
  }
  // Line breaks in the texts, to the local file and a named target's.
  const velmor::test::RecordTexts texts = {"App\r\n2603 = Forged", "1.0\n", "Setup\r"};
  std::vector<const wchar_t*> targets = kTexts;
  // The target the main test registers, so that one call of each Ex pair reaches a real target's
  // file.
  targets.push_back(L".|.|bob");
  for (const wchar_t* target : targets) {
    calls.push_back({name + "ExW(target " + Shown(target) + ")", [=] {
                       Record record{};
                       // The flag is true here and false in the ExA builder below, matching the
                       // wide and narrow entry points.
                       velmor::test::FillRecord(record, texts, true);
                       return add.exW(&record, target);
                     }});
  }
  std::vector<const char*> narrowTargets = kNarrowTexts;
  narrowTargets.push_back(".|.|bob");
  for (const char* target : narrowTargets) {
    calls.push_back({name + "ExA(target " + Shown(target) + ")", [=] {
                       Record record{};
                       velmor::test::FillRecord(record, texts, false);
                       return add.exA(&record, target);
                     }});
  }
}

// Builds the whole list: 23 calls for each of the five wide texts, 5 narrow calls, 20 calls for
// the numbers, 4 single calls and 9 × 26 record calls, 378 in all. The container is copied into
// the lambdas that use it.
std::vector<HostileCall> AllHostileCalls(const std::wstring& container) {
  std::vector<HostileCall> calls;
  for (const wchar_t* text : kTexts) {
    for (int value : kNumbers) {
      calls.push_back({"JobProgress(" + Shown(text) + ", " + std::to_string(value) + ")",
                       [=] { return VELMOR_JobProgress(text, value); }});
    }
    calls.push_back({"ExitCodeMsg(" + Shown(text) + ")", [=] { return VELMOR_ExitCodeMsg(text); }});
    calls.push_back({"WaitContainers(0, " + Shown(text) + ")", [=] { return VELMOR_WaitContainers(0, text); }});
    calls.push_back({"ActivateJobCheck(" + Shown(text) + ")",
                     [=] { return VELMOR_ActivateJobCheck(text, INT_MIN, 0); }});
    // Every pair of path and password, 25 calls in all.
    for (const wchar_t* password : kTexts) {
      calls.push_back({"SecureContainer(" + Shown(text) + ", " + Shown(password) + ")",
                       [=] { return VELMOR_SecureContainer(text, password); }});
    }
    // The secured container with every result directory, and its own password
    // among the others, so that copies are made too.
    std::vector<const wchar_t*> passwords = kTexts;
    passwords.push_back(L"pw");
    for (const wchar_t* password : passwords) {
      calls.push_back({"ExecuteContainer(secured, " + Shown(text) + ", " + Shown(password) + ")",
                       [=] { return VELMOR_ExecuteContainer(container.c_str(), text, password, INT_MIN, 1); }});
    }
    calls.push_back({"ExecuteContainer(" + Shown(text) + ")",
                     [=] { return VELMOR_ExecuteContainer(text, kOdd.c_str(), L"pw", INT_MAX, 1); },
                     text == nullptr});
    calls.push_back({"RemoveWin32Pgm(" + Shown(text) + ")",
                     [=] {
                       // Four arguments, matching the count passed: a null entry, a negative
                       // timeout, a wait limit beyond the range of int, and the text itself or an
                       // empty PARAMETERS=.
                       const wchar_t* arguments[] = {nullptr, L"TIMEOUT=-1", L"WAITLIMIT=99999999999",
                                                     text ? text : L"PARAMETERS="};
                       return VELMOR_RemoveWin32Pgm(text, 4, arguments);
                     },
                     text == nullptr});
    calls.push_back({"SetServerAddressW(" + Shown(text) + ")",
                     [=] { return VELMOR_SetServerAddressW(text, text, INT_MIN, INT_MAX); }, text == nullptr});
    calls.push_back({"UserInfo(USER=" + Shown(text) + ")", [=] {
                       // A null text gives "USER=" and "TARGET=.". The null third entry is counted
                       // in the 4.
                       const std::wstring user = L"USER=" + std::wstring(text ? text : L"");
                       const std::wstring target = L"TARGET=" + std::wstring(text ? text : L".");
                       const wchar_t* arguments[] = {L"TARGET=.", user.c_str(), nullptr, target.c_str()};
                       return VELMOR_UserInfo(4, arguments);
                     }});
    calls.push_back({"ReadUserInfo(" + Shown(text) + ")",
                     [=] {
                       wchar_t user[8];
                       // Only the user buffer exists, eight characters long. The other three
                       // buffers are null with length 0.
                       unsigned int userLength = 8, none = 0;
                       return VELMOR_ReadUserInfo(text, user, &userLength, nullptr, &none, nullptr, &none, nullptr,
                                                  &none);
                     },
                     text == nullptr || *text == L'\0'});
  }
  for (const char* text : kNarrowTexts) {
    calls.push_back({"SetServerAddressA(" + Shown(text) + ")",
                     [=] { return VELMOR_SetServerAddressA(text, text, 0, 0); }, text == nullptr});
  }
  for (int value : kNumbers) {
    calls.push_back({"JobSignal(" + std::to_string(value) + ")", [=] { return VELMOR_JobSignal(value); }});
    calls.push_back({"RemoveTargets(" + std::to_string(value) + ")", [=] { return VELMOR_RemoveTargets(value, value); }});
    calls.push_back({"SetDownloadMethod(" + std::to_string(value) + ")", [=] { return VELMOR_SetDownloadMethod(value); }});
    // A positive count with a null array must fail. A count of 0 or below may still answer OK.
    calls.push_back({"UserInfo(" + std::to_string(value) + ", null)", [=] { return VELMOR_UserInfo(value, nullptr); },
                     value > 0});
    // A program name that is not expected to be installed, with a null argument array under every
    // count. Any table code is accepted.
    calls.push_back({"RemoveWin32Pgm(x, " + std::to_string(value) + ", null)",
                     [=] { return VELMOR_RemoveWin32Pgm(L"VelmorNoSuchProgram", value, nullptr); }});
  }
  calls.push_back({"ReadExitCodeMsg(null)", [] { return VELMOR_ReadExitCodeMsg(nullptr); }});
  // A null first argument must be refused.
  calls.push_back({"SecureContainerEx(null)", [] { return VELMOR_SecureContainerEx(nullptr, kOdd.c_str()); }, true});
  calls.push_back({"GetValidDownloadMethods(null)", [] { return VELMOR_GetValidDownloadMethods(nullptr); }, true});
  // Buffers without their length pointers must be refused.
  calls.push_back({"ReadUserInfo(., null lengths)",
                   [] {
                     wchar_t user[8];
                     return VELMOR_ReadUserInfo(L".", user, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
                   },
                   true});

  AddRecordCalls<SWDetectedRecord>(calls, "SWDetected", VELMOR_RECORD_CALLS(SWDetected));
  AddRecordCalls<SWUndetectedRecord>(calls, "SWUndetected", VELMOR_RECORD_CALLS(SWUndetected));
  AddRecordCalls<InstallRecord>(calls, "Install", VELMOR_RECORD_CALLS(Install));
  AddRecordCalls<UninstallRecord>(calls, "Uninstall", VELMOR_RECORD_CALLS(Uninstall));
  // LibraryDelivery, LibraryRemoval and Reinstall reuse InstallRecord. Activate and Configure
  // reuse UninstallRecord.
  AddRecordCalls<InstallRecord>(calls, "LibraryDelivery", VELMOR_RECORD_CALLS(LibraryDelivery));
  AddRecordCalls<InstallRecord>(calls, "LibraryRemoval", VELMOR_RECORD_CALLS(LibraryRemoval));
  AddRecordCalls<UninstallRecord>(calls, "Activate", VELMOR_RECORD_CALLS(Activate));
  AddRecordCalls<UninstallRecord>(calls, "Configure", VELMOR_RECORD_CALLS(Configure));
  AddRecordCalls<InstallRecord>(calls, "Reinstall", VELMOR_RECORD_CALLS(Reinstall));
  return calls;
}

TEST(HostileCalls, EveryExportAnswersWithACodeAndKeepsTheAgentsFilesWhole) {
  TempAgentEnvironment env;
  // Creates the conf directory under the work directory, where the local detfile.swd is read back
  // at the end.
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  // Registers the target that the Ex record calls name, so their lines reach its own detfile.swd.
  env.addTarget(L".|.|bob", L"bob");
  // The directory holding userdata.xml for the local target, which ReadUserInfo reads at the end.
  CreateDirectoryW((env.targetRoot() + L"\\local").c_str(), nullptr);
  const std::wstring container = env.root() + L"\\job.cof";
  // One job, no libraries, password "pw". The password matches the one used for the secured
  // ExecuteContainer calls.
  velmor::test::WriteBytes(container,
                           "[Container]\r\nName=Job\r\nPassword=pw\r\nNumberOfLibraries=0\r\nNumberOfJobs=1\r\n"
                           "[Job_1]\r\nName=Install\r\n");
  ASSERT_EQ(VELMOR_SecureContainer(container.c_str(), L"pw"), VELMOR_OK);
  // The snapshot is taken after setup and securing, so only the listed calls can account for a
  // difference.
  const std::string config = ReadBytes(env.configPath());

  for (const HostileCall& c : AllHostileCalls(container)) {
    const int status = c.call();
    EXPECT_EQ(kStatusTable.count(status), 1u) << c.what << " returned " << status;
    if (c.mustFail) {
      EXPECT_NE(status, VELMOR_OK) << c.what;
    }
  }

  // The message buffer holds 255 characters; nothing is written beyond them.
  ASSERT_EQ(VELMOR_ExitCodeMsg(std::wstring(255, L'y').c_str()), VELMOR_OK);
  // 64 guard characters follow the 255. Anything written at index 255 or beyond fails the check
  // below, a terminating null included.
  std::vector<wchar_t> buffer(255 + 64, L'#');
  ASSERT_EQ(VELMOR_ReadExitCodeMsg(buffer.data()), VELMOR_OK);
  EXPECT_EQ(std::wstring(buffer.begin() + 255, buffer.end()), std::wstring(64, L'#'));

  // agent.ini must be byte for byte what it was before the calls.
  EXPECT_EQ(ReadBytes(env.configPath()), config) << "agent.ini changed";
  for (const std::wstring& file :
       {env.workDirectory() + L"\\ivm\\conf\\detfile.swd", env.targetRoot() + L"\\bob\\kvd\\detfile.swd"}) {
    const std::vector<std::string> lines = SplitCrLf(ReadBytes(file));
    // Each file must have received at least one line from the record calls.
    EXPECT_FALSE(lines.empty()) << velmor::test::Utf8(file);
    for (const std::string& line : lines) {
      // A whole line is longer than 43 characters, starts with "26", has " = " at offsets 4 to 6
      // and ends in 36 characters IsIdentifier accepts. The forged text "2603 = Forged" has only
      // 13 characters, so it fails here as a line of its own.
      const bool whole = line.size() > 7 + 36 && line.compare(0, 2, "26") == 0 && line.compare(4, 3, " = ") == 0 &&
                         IsIdentifier(line.substr(line.size() - 36));
      EXPECT_TRUE(whole) << "a torn record line in " << velmor::test::Utf8(file) << ": " << line.substr(0, 80);
    }
  }
  // The user buffer has room for kLong plus 16, so a 70,000-character user stored by the UserInfo
  // calls can still be read in full.
  std::vector<wchar_t> user(kLong.size() + 16), location(64), phone(64), comment(64);
  unsigned int lengths[4] = {static_cast<unsigned int>(user.size()), 64, 64, 64};
  // OK here means the user data survived every call above and still reads.
  EXPECT_EQ(VELMOR_ReadUserInfo(L".", user.data(), &lengths[0], location.data(), &lengths[1], phone.data(),
                                &lengths[2], comment.data(), &lengths[3]),
            VELMOR_OK);
}

// The calls that read the agent configuration first, each with valid arguments.
int CallsOnOneConfiguration(const std::function<void(const std::string&, int)>& check) {
  InstallRecord record{};
  velmor::test::FillRecord(record, {"App", "1.0", "Setup"}, true);
  const wchar_t* facts[] = {L"TARGET=.", L"USER=x"};
  wchar_t user[8];
  // Eight characters for the user, 0 for the three null buffers.
  unsigned int lengths[4] = {8, 0, 0, 0};
  int methods = 0;
  const std::vector<std::pair<std::string, std::function<int()>>> calls = {
      {"JobProgress", [] { return VELMOR_JobProgress(L"x", 1); }},
      {"ExitCodeMsg", [] { return VELMOR_ExitCodeMsg(L"x"); }},
      {"JobSignal", [] { return VELMOR_JobSignal(VELMOR_SIGNAL_REBOOT); }},
      {"AddInstallRecordW", [&] { return VELMOR_AddInstallRecordW(&record); }},
      {"AddInstallRecordExW", [&] { return VELMOR_AddInstallRecordExW(&record, L".|.|bob"); }},
      {"UserInfo", [&] { return VELMOR_UserInfo(2, facts); }},
      {"ReadUserInfo",
       [&] {
         return VELMOR_ReadUserInfo(L".", user, &lengths[0], nullptr, &lengths[1], nullptr, &lengths[2], nullptr,
                                    &lengths[3]);
       }},
      {"WaitContainers", [] { return VELMOR_WaitContainers(0, L"job.cof"); }},
      {"GetValidDownloadMethods", [&] { return VELMOR_GetValidDownloadMethods(&methods); }},
      {"SetDownloadMethod", [] { return VELMOR_SetDownloadMethod(-7); }},
  };
  int succeeded = 0;
  for (const auto& [name, call] : calls) {
    const int status = call();
    check(name, status);
    // The bool adds 1 for each OK.
    succeeded += status == VELMOR_OK;
  }
  return succeeded;
}

// reserve() allocates once. For example, ".|.|u=u\r\n" (9 bytes) repeated 100,000 times gives
// 900,000 bytes.
std::string Repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(HostileCalls, AgentConfigurationOfAnyShape) {
  TempAgentEnvironment env;
  // The valid file as the environment wrote it, before any target was added, kept for restoring.
  const std::string good = ReadBytes(env.configPath());
  std::string garbage(64 * 1024, '\0');
  // The same bytes every run, computed from the position alone, so a failure repeats.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + i / 13) & 0xFF);
  const std::string longPath(5000, 'p');
  // Shapes with embedded nulls are built with an explicit length, because a literal ends at its
  // first \0 otherwise. "8 << 20" is 8,388,608 characters.
  struct Shape {
    const char* what;
    std::string bytes;  // written over agent.ini
  } const shapes[] = {
      {"binary garbage", garbage},
      {"UTF-16 with an odd byte count", std::string("\xFF\xFE[\0A\0g\0", 7)},
      {"UTF-8 mark, then bytes that are not UTF-8", "\xEF\xBB\xBF[Agent]\r\nWorkDirectory=\xC3\x28\xA0\xA1\xF0\x28\x8C\x28\r\n"},
      {"sections never closed, keys without =", "[Agent\r\nWorkDirectory\r\n[Targets\r\n.\r\n=\r\n[]\r\n=x\r\n"},
      {"paths of 5,000 characters",
       "[Agent]\r\nWorkDirectory=C:\\" + longPath + "\r\n[Framework]\r\nTargetRoot=C:\\" + longPath +
           "\r\n[Targets]\r\n.=" + longPath + "\r\n.|.|bob=" + longPath + "\r\n"},
      {"directories that climb out and devices",
       "[Agent]\r\nWorkDirectory=..\\..\\..\r\n[Framework]\r\nTargetRoot=\\\\.\\NUL\r\n[Targets]\r\n.=..\\..\r\n"
       ".|.|bob=CON\r\n"},
      {"100,000 targets", "[Agent]\r\nWorkDirectory=C:\\w\r\n[Targets]\r\n" + Repeated(".|.|u=u\r\n", 100000)},
      {"8 MB in one line", "[Agent]\r\nWorkDirectory=" + std::string(8 << 20, 'w') + "\r\n"},
  };
  // Takes the shape's label and returns a callback that tags failures with it. Only a table code
  // is required, not success.
  const auto check = [](const std::string& what) {
    return [what](const std::string& call, int status) {
      EXPECT_EQ(kStatusTable.count(status), 1u) << what << ": " << call << " returned " << status;
    };
  };
  for (const Shape& shape : shapes) {
    velmor::test::WriteBytes(env.configPath(), shape.bytes);
    // The number of OK answers is ignored here. Only the codes are checked.
    CallsOnOneConfiguration(check(shape.what));
  }

  // Relative directories would put the agent's files wherever the caller stands,
  // where the agent never looks: they count as not configured.
  const std::wstring stand = env.root() + L"\\a\\b";
  for (const std::wstring& dir : {env.root() + L"\\a", stand}) CreateDirectoryW(dir.c_str(), nullptr);
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  // From a\b, ".." resolves to a. The directory is set back at the end of this block, after the
  // expectations, whichever of them fail.
  ASSERT_TRUE(SetCurrentDirectoryW(stand.c_str()));
  velmor::test::WriteBytes(env.configPath(),
                           "[Agent]\r\nWorkDirectory=..\r\n[Framework]\r\nTargetRoot=..\r\n[Targets]\r\n.=b\r\n");
  // Each call reports the missing configuration through its own code, so each is expected
  // separately.
  EXPECT_EQ(VELMOR_ExitCodeMsg(L"x"), VELMOR_E_NO_WORK_DIRECTORY);
  EXPECT_EQ(VELMOR_JobSignal(VELMOR_SIGNAL_REBOOT), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(VELMOR_WaitContainers(0, L"job.cof"), VELMOR_E_NO_WORK_DIRECTORY);
  const wchar_t* facts[] = {L"TARGET=.", L"USER=x"};
  EXPECT_EQ(VELMOR_UserInfo(2, facts), VELMOR_E_CANNOT_DO);
  SetCurrentDirectoryW(before);
  // The places the relative entries would point to when read from a\b: nothing may appear there.
  EXPECT_FALSE(velmor::test::Exists(env.root() + L"\\a\\ipc"));
  EXPECT_FALSE(velmor::test::Exists(stand + L"\\userdata.xml"));

  // A directory where the file should be, and a file another process holds
  // without sharing: nothing is read, so nothing that needs the file succeeds.
  DeleteFileW(env.configPath().c_str());
  // A directory under the file's name. It is removed and the file is rewritten before the next
  // case.
  ASSERT_TRUE(CreateDirectoryW(env.configPath().c_str(), nullptr));
  CallsOnOneConfiguration(check("a directory"));
  RemoveDirectoryW(env.configPath().c_str());
  velmor::test::WriteBytes(env.configPath(), good);
  // A share mode of 0 keeps every other open out until CloseHandle below.
  HANDLE held = CreateFileW(env.configPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CallsOnOneConfiguration(check("held without sharing"));
  CloseHandle(held);

  // And once it is whole again, the calls work.
  velmor::test::WriteBytes(env.configPath(), good);
  // good was read before any target existed, so the target and the conf directories are set up
  // again.
  env.addTarget(L".|.|bob", L"bob");
  CreateDirectoryW((env.workDirectory() + L"\\ivm").c_str(), nullptr);
  CreateDirectoryW((env.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
  // At least 8 of the 10 calls must answer OK, so up to two may answer with another code.
  EXPECT_GE(CallsOnOneConfiguration(check("restored")), 8);
}

// Containers as a broken tool or a hostile user leaves them: securing either
// succeeds or leaves the file byte for byte as it was, and neither securing nor
// executing answers with anything but a code of the table.
TEST(HostileCalls, ContainersOfAnyShape) {
  TempAgentEnvironment env;
  const std::string longValue(5000, 'v');
  std::string garbage(16 * 1024, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  // 17 bytes times 20,000, or 340,000 bytes of the same section.
  const std::string jobs = Repeated("[Job_1]\r\nName=x\r\n", 20000);
  struct Shape {
    const char* what;
    std::string bytes;
  } const shapes[] = {
      {"empty", ""},
      {"binary garbage", garbage},
      {"UTF-16 with an odd byte count", std::string("\xFF\xFE[\0C\0o\0", 7)},
      {"counts out of range", "[Container]\r\nNumberOfJobs=2147483647\r\nNumberOfLibraries=-5\r\nPassword=pw\r\n"},
      {"counts that are no numbers", "[Container]\r\nNumberOfJobs=lots\r\nNumberOfLibraries=0x\r\nPassword=pw\r\n"},
      {"already secured, hash of garbage", "[Container]\r\nSecure=1\r\nPassword=zz\r\nHash=\x01\x02not scrambled\r\n"},
      {"values of 5,000 characters",
       "[Container]\r\nName=" + longValue + "\r\nPassword=" + longValue + "\r\nNumberOfLibraries=1\r\nNumberOfJobs=1\r\n"
       "[Library_1]\r\nAccount=" + longValue + "\r\nPassword=" + longValue + "\r\n[Job_1]\r\nName=" + longValue + "\r\n"},
      {"one job section 20,000 times", "[Container]\r\nNumberOfJobs=1\r\nPassword=pw\r\n" + jobs},
  };
  const std::wstring path = env.root() + L"\\job.cof";
  for (const Shape& shape : shapes) {
    velmor::test::WriteBytes(path, shape.bytes);
    const int secured = VELMOR_SecureContainer(path.c_str(), L"pw");
    EXPECT_EQ(kStatusTable.count(secured), 1u) << shape.what << ": securing returned " << secured;
    // A successful secure may rewrite the file. A failed one must leave it exactly as it was.
    if (secured != VELMOR_OK) {
      EXPECT_EQ(ReadBytes(path), shape.bytes) << shape.what << ": a failed secure changed the file";
    }
    // Runs whatever securing did, with no result directory.
    const int executed = VELMOR_ExecuteContainer(path.c_str(), nullptr, L"pw", 0, 1);
    EXPECT_EQ(kStatusTable.count(executed), 1u) << shape.what << ": executing returned " << executed;
  }
  // A directory of that name, and a secured container held without sharing.
  DeleteFileW(path.c_str());
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  // The same directory gives the two calls different codes.
  EXPECT_EQ(VELMOR_SecureContainer(path.c_str(), L"pw"), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(VELMOR_ExecuteContainer(path.c_str(), nullptr, L"pw", 0, 1), VELMOR_E_CONTAINER_MISSING);
  RemoveDirectoryW(path.c_str());
  velmor::test::WriteBytes(path, "[Container]\r\nName=Job\r\nPassword=pw\r\n");
  ASSERT_EQ(VELMOR_SecureContainer(path.c_str(), L"pw"), VELMOR_OK);
  // The secured bytes, compared once the hold is released.
  const std::string secured = ReadBytes(path);
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Only a non-OK answer is required while the file is held.
  EXPECT_NE(VELMOR_SecureContainer(path.c_str(), L"pw"), VELMOR_OK);
  EXPECT_EQ(VELMOR_ExecuteContainer(path.c_str(), nullptr, L"pw", 0, 1), VELMOR_E_CANNOT_OPEN);
  CloseHandle(held);
  // Neither call may have changed the file while it was held.
  EXPECT_EQ(ReadBytes(path), secured);
  // Once released the same file executes, so the hold alone caused the failure above.
  EXPECT_EQ(VELMOR_ExecuteContainer(path.c_str(), nullptr, L"pw", 0, 1), VELMOR_OK);
}

// userdata.xml as something else left it: storing either succeeds or leaves the
// file as it was, and both calls answer with a code of the table.
TEST(HostileCalls, UserDataOfAnyShape) {
  TempAgentEnvironment env;
  // The local target's user data, in the directory the environment sets up.
  const std::wstring path = env.targetRoot() + L"\\local\\userdata.xml";
  struct Shape {
    const char* what;
    std::string bytes;
  } const shapes[] = {
      {"empty", ""},
      {"binary garbage", std::string("\x00\x01\xFF\xFE<\x00u\x00", 8)},
      {"not well-formed", "<?xml version=\"1.0\"?><userdata><user_item_1>Alice</user_item_2>"},
      {"another root", "<?xml version=\"1.0\"?><other><user_item_1>Alice</user_item_1></other>"},
      {"entity expansion", "<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;"
                           "&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><userdata><user_item_1>&c;"
                           "</user_item_1></userdata>"},
      {"a fact 1 MB long", "<userdata><user_item_1>" + std::string(1 << 20, 'x') + "</user_item_1></userdata>"},
      {"facts twice", "<userdata><user_item_1>A</user_item_1><user_item_1>B</user_item_1></userdata>"},
  };
  const wchar_t* facts[] = {L"TARGET=.", L"LOCATION=Lab 4"};
  for (const Shape& shape : shapes) {
    velmor::test::WriteBytes(path, shape.bytes);
    // 2,097,152 characters, more than the 1,048,576-character fact, so a successful read is never
    // limited by the buffer.
    std::vector<wchar_t> user(1 << 21);
    unsigned int lengths[4] = {static_cast<unsigned int>(user.size()), 0, 0, 0};
    const int read = VELMOR_ReadUserInfo(L".", user.data(), &lengths[0], nullptr, &lengths[1], nullptr, &lengths[2],
                                         nullptr, &lengths[3]);
    EXPECT_EQ(kStatusTable.count(read), 1u) << shape.what << ": reading returned " << read;
    // Runs after the read on the same shape. The file is rewritten at the start of each iteration,
    // so one shape's store never carries into the next.
    const int stored = VELMOR_UserInfo(2, facts);
    EXPECT_EQ(kStatusTable.count(stored), 1u) << shape.what << ": storing returned " << stored;
    // A successful store may rewrite the file. A failed one must leave the shape's bytes
    // untouched.
    if (stored != VELMOR_OK) {
      EXPECT_EQ(ReadBytes(path), shape.bytes) << shape.what << ": a failed store changed the file";
    }
  }
}

}  // namespace
