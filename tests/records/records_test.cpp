// The 36 record exports through velmor.dll, against a throw-away agent
// environment: exact bytes in the record file, status codes and their order, the
// caller's optional fields, record file locations, refusals, concurrency.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/records_test_util.h"
#include "support/agent_env.h"

namespace velmor::test {
namespace {

class RecordsTest : public ::testing::Test {
protected:
  RecordsTest() {
    CreateDirectoryW((env_.workDirectory() + L"\\ivm").c_str(), nullptr);
    CreateDirectoryW((env_.workDirectory() + L"\\ivm\\conf").c_str(), nullptr);
    localFile_ = env_.workDirectory() + L"\\ivm\\conf\\detfile.swd";
  }
  std::wstring TargetFile(const std::wstring& directory) const {
    return env_.targetRoot() + L"\\" + directory + L"\\kvd\\detfile.swd";
  }
  std::vector<std::string> LocalLines() const { return SplitCrLf(ReadBytes(localFile_)); }

  TempAgentEnvironment env_;
  std::wstring localFile_;
};

const RecordCalls<InstallRecord> kInstall = VELMOR_RECORD_CALLS(Install);
const RecordCalls<UninstallRecord> kUninstall = VELMOR_RECORD_CALLS(Uninstall);
const RecordCalls<SWDetectedRecord> kDetected = VELMOR_RECORD_CALLS(SWDetected);
const RecordCalls<SWUndetectedRecord> kUndetected = VELMOR_RECORD_CALLS(SWUndetected);
const RecordCalls<InstallRecord> kLibraryDelivery = VELMOR_RECORD_CALLS(LibraryDelivery);

// Plain form of the chosen width: local record file.
template <class Record>
int AddLocal(const RecordCalls<Record>& calls, Record& record, bool wide) {
  return wide ? calls.w(&record) : calls.a(&record);
}

template <class Record>
int Add(const RecordCalls<Record>& calls, const RecordTexts& texts, bool wide) {
  Record record;
  FillRecord(record, texts, wide);
  return AddLocal(calls, record, wide);
}

// Texts a C caller put into the fields by hand: its own blocks, read up to their
// terminators whatever capacity says (0 here, or characters counted where bytes
// are meant).
int AddHandFilledInstall(bool wide) {
  static const char narrow1[] = "AppName", narrow2[] = "1.0";
  static const char16_t wide1[] = u"AppName", wide2[] = u"1.0";
  InstallRecord record;
  FillRecord(record, {std::nullopt, std::nullopt, "Setup"}, wide);
  record.text1.buffer = const_cast<void*>(wide ? static_cast<const void*>(wide1) : narrow1);
  record.text1.capacity = 0;
  record.text2.buffer = const_cast<void*>(wide ? static_cast<const void*>(wide2) : narrow2);
  record.text2.capacity = 3;
  const int status = AddLocal(kInstall, record, wide);
  for (QVStrBuf* own : {&record.text1, &record.text2}) {  // the caller's blocks, not the library's
    own->buffer = nullptr;
    own->capacity = 0;
  }
  return status;
}

TEST_F(RecordsTest, ExampleLinesByteForByteNarrowAndWide) {
  const std::string before = "2602 = earlier\tline\r\n";
  WriteBytes(localFile_, before);
  struct Case {
    const char* kind;
    int (*add)(const RecordTexts&, bool wide);
    RecordTexts texts;
    std::string expected;  // without the identifier and the line end
  } cases[] = {
      {"install", [](const RecordTexts& t, bool w) { return Add(kInstall, t, w); },
       {"App", "1.0", "Setup"},
       "2602 = App\t1.0\tSetup\t\t2009-03-07\t09:05:00\t\t\t\t\t\t\t\t"},
      {"uninstall", [](const RecordTexts& t, bool w) { return Add(kUninstall, t, w); },
       {"App", "2.0", "Setup", "Vendor", "five", "six", "seven"},
       "2603 = App\t2.0\tSetup\tVendor\t2009-03-07\t09:05:00\tfive\tsix\t\t\t\t\tseven\t"},
      {"detected", [](const RecordTexts& t, bool w) { return Add(kDetected, t, w); },
       {"App", "3.1", "C:\\Program Files\\App", "x86", "a5", "a6", "a7", "a8"},
       "2600 = App\t3.1\tC:\\Program Files\\App\tx86\t\ta5\ta6\ta7\t\t\t\t\t\t\ta8\t"},
      {"undetected", [](const RecordTexts& t, bool w) { return Add(kUndetected, t, w); },
       {"App", "3.1", "gone"},
       "2601 = App\t3.1\t-\t-\t\t\t\t\t\t\t\t\t\t\tgone\t"},
      {"install, fields filled by hand", [](const RecordTexts&, bool w) { return AddHandFilledInstall(w); },
       {},
       "2602 = AppName\t1.0\tSetup\t\t2009-03-07\t09:05:00\t\t\t\t\t\t\t\t"},
      // A line break in a text would end the record early and make the rest (here
      // a forged uninstall record) a line of its own: each one becomes a space.
      {"install, line breaks in texts", [](const RecordTexts& t, bool w) { return Add(kInstall, t, w); },
       {"App\r\n2603 = Forged", "1.0\n", "Setup\r"},
       "2602 = App  2603 = Forged\t1.0 \tSetup \t\t2009-03-07\t09:05:00\t\t\t\t\t\t\t\t"},
  };
  std::string expectedFile = before;
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      ASSERT_EQ(c.add(c.texts, wide), VELMOR_OK) << c.kind << (wide ? " W" : " A");
      expectedFile += c.expected + "<id>\r\n";
    }
  }
  // The identifiers are fresh; everything else must match to the byte.
  std::string actual;
  for (const std::string& line : LocalLines()) {
    actual += (line.rfind("2602 = earlier", 0) == 0 ? line : WithoutIdentifier(line) + "<id>") + "\r\n";
  }
  EXPECT_EQ(actual, expectedFile);
  EXPECT_EQ(ReadBytes(localFile_).size() - actual.size(), 2 * std::size(cases) * (36 - 4));  // identifiers: 36 characters
}

TEST_F(RecordsTest, TextIsStoredInTheAnsiCodePage) {
  const wchar_t wideText[] = L"Caf\u00e9 \u00fcber";
  char ansi[64] = {};
  ASSERT_GT(WideCharToMultiByte(CP_ACP, 0, wideText, -1, ansi, sizeof ansi, nullptr, nullptr), 0);
  SWUndetectedRecord wide;
  wide.text1 = reinterpret_cast<const unsigned short*>(wideText);
  wide.text2 = reinterpret_cast<const unsigned short*>(L"1");
  ASSERT_EQ(VELMOR_AddSWUndetectedRecordW(&wide), VELMOR_OK);
  SWUndetectedRecord narrow;
  narrow.text1 = ansi;
  narrow.text2 = "1";
  ASSERT_EQ(VELMOR_AddSWUndetectedRecordA(&narrow), VELMOR_OK);
  const std::vector<std::string> lines = LocalLines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string expected = "2601 = " + std::string(ansi) + "\t1\t-\t-\t\t\t\t\t\t\t\t\t\t\t\t";
  EXPECT_EQ(WithoutIdentifier(lines[0]), expected);
  EXPECT_EQ(WithoutIdentifier(lines[1]), expected);
}

TEST_F(RecordsTest, RequiredTextsAreCheckedFirstAndInOrder) {
  const std::nullopt_t none = std::nullopt;
  const std::string tooLong(2100, 'x');
  struct Case {
    const char* what;
    const RecordCalls<InstallRecord>& calls;
    RecordTexts texts;
    int expected;
    const char* linePrefix;  // of the written line, when expected is 0
    const char* target = nullptr;  // an Ex form with this target; null: the plain form
  } cases[] = {
      {"install, nothing", kInstall, {none, none, none}, VELMOR_E_TEXT1_MISSING, ""},
      {"install, text1 only", kInstall, {"a", none, none}, VELMOR_E_TEXT2_MISSING, ""},
      {"install, no text3", kInstall, {"a", "b", none}, VELMOR_E_TEXT3_MISSING, ""},
      {"install, no text3, unknown target", kInstall, {"a", "b", none}, VELMOR_E_TEXT3_MISSING, "", "OTHER"},
      {"library delivery, no text1", kLibraryDelivery, {none, "b", "c"}, VELMOR_E_TEXT1_MISSING, ""},
      {"library delivery, no text3", kLibraryDelivery, {"a", "b", none}, VELMOR_OK, "2604 = a\tb\t\t\t2009-03-07\t"},
      {"install, empty text3", kInstall, {"a", "b", ""}, VELMOR_OK, "2602 = a\tb\t\t\t2009-03-07\t"},
      // The line is composed, after the optional fields are filled, before the
      // record file of the target is looked for.
      {"install, too long, unknown target", kInstall, {"a", "b", tooLong}, VELMOR_E_LINE_TOO_LONG, "", "OTHER"},
      {"install, unknown target", kInstall, {"a", "b", "c"}, VELMOR_E_CANNOT_OPEN, "", "OTHER"},
  };
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (wide ? " W" : " A"));
      DeleteFileW(localFile_.c_str());
      InstallRecord record;
      FillRecord(record, c.texts, wide);
      const std::wstring wideTarget = c.target ? std::wstring(c.target, c.target + strlen(c.target)) : L"";
      const int status = !c.target ? AddLocal(c.calls, record, wide)
                         : wide    ? c.calls.exW(&record, wideTarget.c_str())
                                   : c.calls.exA(&record, c.target);
      EXPECT_EQ(status, c.expected);
      if (c.expected != VELMOR_OK) {
        EXPECT_FALSE(Exists(localFile_));
        const bool checkedFirst = c.expected == VELMOR_E_TEXT1_MISSING || c.expected == VELMOR_E_TEXT2_MISSING ||
                                  c.expected == VELMOR_E_TEXT3_MISSING;
        if (checkedFirst) {
          EXPECT_EQ(record.text4.buffer, nullptr) << "optional field changed before the checks";
          EXPECT_EQ(record.text6.buffer, nullptr);
        } else {
          EXPECT_EQ(record.text4.capacity, 2) << "optional field not filled before the later checks";
          EXPECT_EQ(record.text6.capacity, 2);
        }
        continue;
      }
      const std::vector<std::string> lines = LocalLines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind(c.linePrefix, 0), 0u) << lines[0];
    }
  }
}

TEST_F(RecordsTest, MissingOptionalTextsBecomeTheEmptyWideString) {
  for (bool wide : {false, true}) {
    InstallRecord record;
    FillRecord(record, {"a", "b", std::nullopt, "four"}, wide);
    const void* const kept = record.text4.buffer;
    ASSERT_EQ(AddLocal(kLibraryDelivery, record, wide), VELMOR_OK);
    for (QVStrBuf* field : {&record.text3, &record.text5, &record.text6}) {
      ASSERT_NE(field->buffer, nullptr);
      EXPECT_EQ(field->capacity, 2);
      EXPECT_EQ(static_cast<const unsigned short*>(field->buffer)[0], 0);
    }
    EXPECT_EQ(record.text4.buffer, kept);  // a field with text is left alone
  }
}

// Forms: 0 A, 1 W, 2 ExA with "", 3 ExW with null; the last two mean the local file too.
template <class Record>
int AddInForm(const RecordCalls<Record>& calls, int form) {
  Record record;
  FillRecord(record, {"t1", "t2", "t3"}, form % 2 == 1);
  switch (form) {
    case 0: return calls.a(&record);
    case 1: return calls.w(&record);
    case 2: return calls.exA(&record, "");
    default: return calls.exW(&record, nullptr);
  }
}

TEST_F(RecordsTest, AllThirtySixExportsWriteTheirKind) {
  struct Kind {
    std::string code;
    int (*add)(int form);
  };
#define KIND(Name, Record, Code) \
  { Code, [](int form) { return AddInForm(RecordCalls<Record> VELMOR_RECORD_CALLS(Name), form); } }
  const Kind kinds[] = {
      KIND(SWDetected, SWDetectedRecord, "2600"),   KIND(SWUndetected, SWUndetectedRecord, "2601"),
      KIND(Install, InstallRecord, "2602"),         KIND(Uninstall, UninstallRecord, "2603"),
      KIND(LibraryDelivery, InstallRecord, "2604"), KIND(LibraryRemoval, InstallRecord, "2605"),
      KIND(Activate, UninstallRecord, "2606"),      KIND(Configure, UninstallRecord, "2607"),
      KIND(Reinstall, InstallRecord, "2608"),
  };
#undef KIND
  std::vector<std::string> expected;
  for (const Kind& kind : kinds) {
    for (int form = 0; form < 4; ++form) {
      EXPECT_EQ(kind.add(form), VELMOR_OK) << kind.code << " form " << form;
      expected.push_back(kind.code);
    }
  }
  const std::vector<std::string> lines = LocalLines();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 10), expected[i] + " = t1\t") << i;
    const auto tabs = std::count(lines[i].begin(), lines[i].end(), '\t');
    EXPECT_EQ(tabs, expected[i] < "2602" ? 15 : 13) << lines[i];
    EXPECT_NE(WithoutIdentifier(lines[i]), "<no identifier>") << lines[i];
  }
}

TEST_F(RecordsTest, NullRecordIsRefusedByEveryExport) {
  // A and W are the Ex forms with an empty target, so four forms cover a kind.
#define NULL_CALLS(Kind)                                                          \
  EXPECT_EQ(VELMOR_Add##Kind##RecordA(nullptr), VELMOR_E_CANNOT_DO);              \
  EXPECT_EQ(VELMOR_Add##Kind##RecordW(nullptr), VELMOR_E_CANNOT_DO);              \
  EXPECT_EQ(VELMOR_Add##Kind##RecordExA(nullptr, "pc01"), VELMOR_E_CANNOT_DO);    \
  EXPECT_EQ(VELMOR_Add##Kind##RecordExW(nullptr, L"pc01"), VELMOR_E_CANNOT_DO);
  NULL_CALLS(SWDetected)
  NULL_CALLS(SWUndetected)
  NULL_CALLS(Install)
  NULL_CALLS(Uninstall)
  NULL_CALLS(LibraryDelivery)
  NULL_CALLS(LibraryRemoval)
  NULL_CALLS(Activate)
  NULL_CALLS(Configure)
  NULL_CALLS(Reinstall)
#undef NULL_CALLS
  EXPECT_FALSE(Exists(localFile_));
  EXPECT_FALSE(Exists(env_.targetRoot() + L"\\local\\kvd"));
}

TEST_F(RecordsTest, NamedTargetsGoToTheirRecordDirectory) {
  // The computer's own name, in any case, is the local computer ".", whose
  // directory is "local"; so is its fully qualified name (the machine has a DNS
  // suffix, and no override names it).
  const std::wstring host = test::HostName();
  std::string upperHost = test::Utf8(host);
  for (char& c : upperHost) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  UninstallRecord record;
  FillRecord(record, {"App", "1", "Setup"}, false);
  ASSERT_FALSE(Exists(env_.targetRoot() + L"\\local\\kvd"));
  EXPECT_EQ(VELMOR_AddUninstallRecordExA(&record, upperHost.c_str()), VELMOR_OK);
  EXPECT_EQ(VELMOR_AddUninstallRecordExA(&record, "."), VELMOR_OK);  // the existing kvd is used as it is
  EXPECT_FALSE(Exists(localFile_));
  std::vector<std::string> lines = SplitCrLf(ReadBytes(TargetFile(L"local")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 21), "2603 = App\t1\tSetup\t\t2");

  env_.addTarget(L".|.|alice", L"alice");
  InstallRecord wide;
  FillRecord(wide, {"App", "1", "Setup"}, true);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&wide, (host + L"/alice").c_str()), VELMOR_OK);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&wide, (test::FullyQualifiedHostName() + L"/alice").c_str()), VELMOR_OK);
  EXPECT_EQ(SplitCrLf(ReadBytes(TargetFile(L"alice"))).size(), 2u);

  // Unknown target: nothing created, nothing written; the empty optional fields
  // are filled, as they are before every check of the record file.
  InstallRecord unknown;
  FillRecord(unknown, {"App", "1", "Setup"}, true);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&unknown, L"OTHER/alice"), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(unknown.text4.capacity, 2);

  // Only the kvd level is ever created: a target directory that is missing fails.
  env_.set(L"Targets", L".|.|bob", L"bob");
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&wide, L".|.|bob"), VELMOR_E_CANNOT_CREATE_DIRECTORY);
  EXPECT_FALSE(Exists(env_.targetRoot() + L"\\bob"));

  // The local record directory is the agent's: a missing one is not created.
  EXPECT_EQ(VELMOR_AddInstallRecordW(&wide), VELMOR_OK);
  RemoveTree(env_.workDirectory() + L"\\ivm");
  EXPECT_EQ(VELMOR_AddInstallRecordW(&wide), VELMOR_E_CANNOT_OPEN);
  EXPECT_FALSE(Exists(env_.workDirectory() + L"\\ivm"));
  env_.remove(L"Agent", L"WorkDirectory");
  EXPECT_EQ(VELMOR_AddInstallRecordW(&wide), VELMOR_E_CANNOT_OPEN);
}

// A named target is found by its name as agent.ini lists it, without regard to
// case (Latin-1 letters too) or blanks around it; where a name is listed twice,
// or under a second [Targets], the first listing counts, as with the profile
// API. A target listed later is found by the next call.
TEST_F(RecordsTest, TheFirstListingOfATargetCountsWhateverItsCase) {
  for (const wchar_t* directory : {L"first", L"second", L"carol", L"dave", L"erin"}) {
    CreateDirectoryW((env_.targetRoot() + L"\\" + directory).c_str(), nullptr);
  }
  WriteBytes(env_.configPath(), "[Agent]\r\nWorkDirectory=" + Utf8(env_.workDirectory()) +
                                    "\r\n[Framework]\r\nTargetRoot=" + Utf8(env_.targetRoot()) +
                                    "\r\n[Targets]\r\n.=local\r\n.|.|J\xF6rg = first\r\n.|.|J\xD6RG=second\r\n"
                                    "  .|.|carol  =carol\r\n[targets]\r\n.|.|dave=dave\r\n");
  env_.dateConfig(-3600);
  InstallRecord record;
  FillRecord(record, {"App", "1", "Setup"}, true);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&record, L".|.|J\u00d6RG"), VELMOR_OK);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&record, L".|.|j\u00f6rg"), VELMOR_OK);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&record, L".|.|CAROL"), VELMOR_OK);
  EXPECT_EQ(SplitCrLf(ReadBytes(TargetFile(L"first"))).size(), 2u);
  EXPECT_FALSE(Exists(TargetFile(L"second")));
  EXPECT_EQ(SplitCrLf(ReadBytes(TargetFile(L"carol"))).size(), 1u);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&record, L".|.|dave"), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&record, L".|.|erin"), VELMOR_E_CANNOT_OPEN);
  env_.set(L"Targets", L".|.|erin", L"erin");
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&record, L".|.|erin"), VELMOR_OK);
  EXPECT_FALSE(Exists(TargetFile(L"dave")));
}

TEST_F(RecordsTest, OverlongTargetsAndPathsChangeNothing) {
  const std::wstring target255 = L".|.|" + std::wstring(251, L'u');
  env_.addTarget(target255, L"u");
  InstallRecord record;
  FillRecord(record, {"App", "1", "Setup"}, true);
  EXPECT_EQ(VELMOR_AddInstallRecordExW(&record, target255.c_str()), VELMOR_OK);
  ASSERT_TRUE(Exists(TargetFile(L"u")));

  // Refused after the optional fields are filled, as every check of the record file.
  InstallRecord untouched, local, named;
  for (InstallRecord* record : {&untouched, &local, &named}) FillRecord(*record, {"App", "1", "Setup"}, false);
  const std::string target256 = ".|.|" + std::string(252, 'u');
  EXPECT_EQ(VELMOR_AddInstallRecordExA(&untouched, target256.c_str()), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(untouched.text4.capacity, 2);

  // A record path over 259 characters: the work directory alone is long enough.
  const std::wstring longWork = L"C:\\" + std::wstring(240, L'w');
  env_.set(L"Agent", L"WorkDirectory", longWork);
  EXPECT_EQ(VELMOR_AddInstallRecordA(&local), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(local.text4.capacity, 2);
  // The same for a named target under a long target root.
  env_.set(L"Framework", L"TargetRoot", longWork);
  EXPECT_EQ(VELMOR_AddInstallRecordExA(&named, "."), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(named.text4.capacity, 2);
  EXPECT_EQ(SplitCrLf(ReadBytes(TargetFile(L"u"))).size(), 1u);
}

TEST_F(RecordsTest, LineLimitIs2047CharactersWithTheLineFeed) {
  // "2601 = " + text1 + "\tb\t-\t-" + 11 tabs + "\t" + 36 + "\n": text1 + 62 characters.
  const std::string fits(1985, 'x');
  ASSERT_EQ(Add(kUndetected, {fits, "b"}, false), VELMOR_OK);
  const std::string before = ReadBytes(localFile_);
  EXPECT_EQ(before.size(), 2047u + 1);  // CR added in the file
  for (bool wide : {false, true}) {
    SWUndetectedRecord record;
    FillRecord(record, {fits + "x", "b"}, wide);
    EXPECT_EQ(AddLocal(kUndetected, record, wide), VELMOR_E_LINE_TOO_LONG);
  }
  EXPECT_EQ(ReadBytes(localFile_), before);
}

TEST_F(RecordsTest, EveryLineHasItsOwnIdentifierInCallOrder) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Add(kInstall, {"App", std::to_string(i), "s"}, i % 2 == 1), VELMOR_OK);
  std::set<std::string> identifiers;
  const std::vector<std::string> lines = LocalLines();
  ASSERT_EQ(lines.size(), 20u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 11 + std::to_string(i).size()), "2602 = App\t" + std::to_string(i));
    identifiers.insert(lines[i].substr(lines[i].size() - 36));
  }
  EXPECT_EQ(identifiers.size(), 20u);
}

// The current string type is one value for the process: narrow and wide calls
// on several threads must each read their own fields the right way.
TEST_F(RecordsTest, NarrowAndWideCallsOnSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const bool wide = t % 2 == 1;
      for (int i = 0; i < kPerThread; ++i) {
        if (Add(kUninstall, {"thread" + std::to_string(t), std::to_string(i), "s", "four"}, wide) != VELMOR_OK) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> seen;
  for (const std::string& line : LocalLines()) {
    const std::string body = WithoutIdentifier(line);
    const size_t tab = body.find('\t');
    const size_t tab2 = body.find('\t', tab + 1);
    ASSERT_NE(tab2, std::string::npos) << line;
    EXPECT_EQ(body.substr(tab2), "\ts\tfour\t2009-03-07\t09:05:00\t\t\t\t\t\t\t\t") << line;
    seen.insert(body.substr(0, tab2));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(LocalLines().size(), static_cast<size_t>(kThreads * kPerThread));
}

// Several processes appending to one record file: every record arrives whole.
TEST_F(RecordsTest, ConcurrentProcessesLoseAndTearNothing) {
  constexpr int kProcesses = 8;
  constexpr int kPerProcess = 500;
  const std::wstring helper = ProgramDirectory() + L"\\record_appender.exe";
  std::vector<PROCESS_INFORMATION> started;
  for (int p = 0; p < kProcesses; ++p) {
    std::wstring command = L"\"" + helper + L"\" P" + std::to_wstring(p) + L" " + std::to_wstring(kPerProcess);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &info))
        << GetLastError();
    started.push_back(info);
  }
  for (PROCESS_INFORMATION& info : started) {
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 300000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 0u) << "status of the first failed record call";
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  const std::vector<std::string> lines = LocalLines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kProcesses * kPerProcess));
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    const std::string body = WithoutIdentifier(line);
    const size_t tab = body.find('\t', 7);
    const size_t tab2 = tab == std::string::npos ? tab : body.find('\t', tab + 1);
    if (body.rfind("2602 = P", 0) != 0 || tab2 == std::string::npos ||
        body.substr(tab2) != "\tappender\t\t2009-03-07\t09:05:00\t\t\t\t\t\t\t\t") {
      ADD_FAILURE() << "torn line: " << line;
      continue;
    }
    EXPECT_TRUE(seen.insert(body.substr(0, tab2)).second) << "twice: " << line;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses * kPerProcess));
}

}  // namespace
}  // namespace velmor::test
