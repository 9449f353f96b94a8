// VELMOR_UserInfo and VELMOR_ReadUserInfo through velmor.dll, against a
// throw-away agent environment and the real XML component.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_env.h"
#include "support/helper_processes.h"
#include "support/leftovers.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr size_t kFacts = 4;
constexpr unsigned kRoomy = 64;
using Texts = std::vector<std::wstring>;

int Store(const Texts& arguments) {
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& a : arguments) pointers.push_back(a.c_str());
  return VELMOR_UserInfo(static_cast<int>(pointers.size()), pointers.data());
}

// One read with a buffer of `capacity` characters for every fact, each prefilled
// with "#" so that an untouched buffer shows.
struct Read {
  int status;
  std::array<std::wstring, kFacts> text;
  std::array<unsigned, kFacts> count;
};
Read ReadFacts(const wchar_t* target, unsigned capacity = kRoomy) {
  std::array<std::array<wchar_t, kRoomy>, kFacts> buffers{};
  Read r{};
  for (size_t i = 0; i < kFacts; ++i) {
    buffers[i][0] = L'#';
    r.count[i] = capacity;
  }
  r.status = VELMOR_ReadUserInfo(target, buffers[0].data(), &r.count[0], buffers[1].data(), &r.count[1],
                                 buffers[2].data(), &r.count[2], buffers[3].data(), &r.count[3]);
  for (size_t i = 0; i < kFacts; ++i) r.text[i] = buffers[i].data();
  return r;
}

// The machine's name with every other letter in upper case: "vM", "wOrKsTaTiOn".
std::wstring OtherCase(std::wstring name) {
  for (size_t i = 1; i < name.size(); i += 2) CharUpperBuffW(&name[i], 1);
  return name;
}

class UserInfo : public testing::Test {
protected:
  UserInfo() { env.addTarget(OtherCase(test::HostName()), L"computer"); }  // the computer's own name, in other case
  std::wstring LocalFile() const { return env.targetRoot() + L"\\local\\userdata.xml"; }
  std::wstring ComputerFile() const { return env.targetRoot() + L"\\computer\\userdata.xml"; }

  test::TempAgentEnvironment env;
};

TEST_F(UserInfo, StoresTheNamedFactsAndKeepsTheOthers) {
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Old", L"LOCATION=Room 4", L"PHONE=1", L"COMMENT=first"}), 0);
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Alice", L"phone=555"}), 0);
  const Read r = ReadFacts(L".");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.text, (std::array<std::wstring, kFacts>{L"Alice", L"Room 4", L"555", L"first"}));
  EXPECT_EQ(r.count, (std::array<unsigned, kFacts>{6, 7, 4, 6}));
  const std::string bytes = test::ReadBytes(LocalFile());
  EXPECT_NE(bytes.find("<user_item_1>Alice</user_item_1>"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("<user_item_3>555</user_item_3>"), std::string::npos) << bytes;

  // On a machine with a DNS suffix, its short name in any case and its fully
  // qualified name name the same target.
  const std::wstring host = test::HostName();
  EXPECT_EQ(ReadFacts(host.c_str()).text[0], L"Alice");
  EXPECT_EQ(ReadFacts(OtherCase(host).c_str()).text[0], L"Alice");
  ASSERT_EQ(Store({L"TARGET=" + test::FullyQualifiedHostName(), L"COMMENT=second"}), 0);
  EXPECT_EQ(ReadFacts(L".").text[3], L"second");
  ASSERT_EQ(Store({L"TARGET=" + host, L"LOCATION=Room 5"}), 0);
  EXPECT_EQ(ReadFacts(L".").text[1], L"Room 5");
  EXPECT_FALSE(test::Exists(ComputerFile()));
}

TEST_F(UserInfo, ArgumentsOtherThanTheKeysChangeNothing) {
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Alice", L"COMMENT=note"}), 0);
  std::vector<const wchar_t*> arguments = {L"TARGET=.", L"USERNAME=x", nullptr, L"USER", L"comment=", L"TARGET=nope",
                                           L"LOCATION=a", L"location=b"};
  ASSERT_EQ(VELMOR_UserInfo(static_cast<int>(arguments.size()), arguments.data()), 0);
  const Read r = ReadFacts(L".");
  EXPECT_EQ(r.text, (std::array<std::wstring, kFacts>{L"Alice", L"b", L"", L""}));
  EXPECT_EQ(r.count, (std::array<unsigned, kFacts>{6, 2, 1, 1}));
  // USER= stored an element with no text: it is there, and empty.
  EXPECT_NE(test::ReadBytes(LocalFile()).find("user_item_4"), std::string::npos);

  // Only the first TARGET= counts.
  EXPECT_EQ(Store({L"TARGET=nope", L"TARGET=.", L"USER=x"}), VELMOR_E_CANNOT_DO);
  EXPECT_EQ(ReadFacts(L".").text[0], L"Alice");
}

TEST_F(UserInfo, WithoutATargetTheComputersOwnNameIsLookedUp) {
  ASSERT_EQ(VELMOR_UserInfo(0, nullptr), 0);
  EXPECT_NE(test::ReadBytes(ComputerFile()).find("<userdata"), std::string::npos);
  ASSERT_EQ(Store({L"TARGET=", L"USER=Alice", L"PHONE=555"}), 0);
  const std::string bytes = test::ReadBytes(ComputerFile());
  EXPECT_NE(bytes.find("<user_item_1>Alice</user_item_1>"), std::string::npos) << bytes;
  EXPECT_FALSE(test::Exists(LocalFile())) << "the computer's name is taken as it is, not as \".\"";

  env.remove(L"Targets", test::HostName());
  EXPECT_EQ(Store({L"USER=Bob"}), VELMOR_E_CANNOT_DO);
  EXPECT_EQ(test::ReadBytes(ComputerFile()), bytes);
}

TEST_F(UserInfo, ReadGivesSizesAndCopiesOnlyWhatFits) {
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Alice", L"PHONE=555"}), 0);
  Read r = ReadFacts(L".", 5);  // one short of "Alice" and its terminator
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.text[0], L"#");
  EXPECT_EQ(r.count[0], 6u);
  EXPECT_EQ(r.text[2], L"555");
  EXPECT_EQ(r.text[1], L"") << "a fact not stored empties a buffer that has room";
  EXPECT_EQ(r.count[1], 1u);

  r = ReadFacts(L".", 6);
  EXPECT_EQ(r.text[0], L"Alice");
  EXPECT_EQ(r.count[0], 6u);

  r = ReadFacts(L".", 0);  // no room at all: every buffer untouched, every size told
  EXPECT_EQ(r.text, (std::array<std::wstring, kFacts>{L"#", L"#", L"#", L"#"}));
  EXPECT_EQ(r.count, (std::array<unsigned, kFacts>{6, 1, 4, 1}));

  std::array<unsigned, kFacts> counts{0, 99, 3, 0};
  ASSERT_EQ(VELMOR_ReadUserInfo(L".", nullptr, &counts[0], nullptr, &counts[1], nullptr, &counts[2], nullptr,
                                &counts[3]),
            0);
  EXPECT_EQ(counts, (std::array<unsigned, kFacts>{6, 1, 4, 1}));
}

TEST_F(UserInfo, FileLackingAnElementOrMissingGivesEmptyFacts) {
  test::WriteBytes(LocalFile(),
                   "<?xml version=\"1.0\"?>\n<userdata>\n  <user_item_1>Ann</user_item_1>\n"
                   "  <user_item_3>42</user_item_3>\n  <user_item_4>c</user_item_4>\n</userdata>\n");
  Read r = ReadFacts(L".");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.text, (std::array<std::wstring, kFacts>{L"Ann", L"", L"42", L"c"}));
  EXPECT_EQ(r.count, (std::array<unsigned, kFacts>{4, 1, 3, 2}));

  for (const char* content : {"", "<other><user_item_1>x</user_item_1></other>", "<userdata><user_item_1>"}) {
    SCOPED_TRACE(content);
    DeleteFileW(LocalFile().c_str());
    if (*content) test::WriteBytes(LocalFile(), content);
    r = ReadFacts(L".");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.text, (std::array<std::wstring, kFacts>{L"", L"", L"", L""}));
    EXPECT_EQ(r.count, (std::array<unsigned, kFacts>{1, 1, 1, 1}));
  }
  // A file that cannot be read is stored afresh.
  ASSERT_EQ(Store({L"TARGET=.", L"PHONE=7"}), 0);
  EXPECT_EQ(ReadFacts(L".").text, (std::array<std::wstring, kFacts>{L"", L"", L"7", L""}));
}

TEST_F(UserInfo, NonAsciiFactsRoundTrip) {
  const std::wstring name = L"Zo\u00eb \u00dcnal";
  const std::wstring comment = L"  \u4e2d\u6587 \U0001F600 <b>&amp;</b> \"q\" ";
  ASSERT_EQ(Store({L"TARGET=.", L"USER=" + name, L"COMMENT=" + comment}), 0);
  const Read r = ReadFacts(L".");
  EXPECT_EQ(r.text[0], name);
  EXPECT_EQ(r.text[3], comment);
  EXPECT_EQ(r.count[3], comment.size() + 1);
  EXPECT_NE(test::ReadBytes(LocalFile()).find("Zo\xC3\xAB \xC3\x9Cnal"), std::string::npos) << "stored as UTF-8";
}

std::string Utf16Bytes(const std::wstring& text) {
  return std::string("\xFF\xFE", 2) + std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Files the library did not write itself: whatever their encoding, the facts they
// hold and the facts stored into them read back exactly, store after store, and
// the bytes written are what their declaration says.
TEST_F(UserInfo, FilesInOtherEncodingsKeepTheirFacts) {
  const std::wstring body = L"<userdata><user_item_1>M\u00fcnchen</user_item_1></userdata>";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-16 with BOM and declaration", Utf16Bytes(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + body)},
      {"ISO-8859-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<userdata><user_item_1>M\xFCnchen</user_item_1></userdata>\n"},
      {"UTF-8 without declaration", "<userdata><user_item_1>M\xC3\xBCnchen</user_item_1></userdata>"},
      {"UTF-16 without declaration", Utf16Bytes(body)},
  };
  const std::wstring location = L"Z\u00fcrich \u20ac";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(LocalFile(), c.bytes);
    ASSERT_EQ(ReadFacts(L".").text[0], L"M\u00fcnchen") << "the file as found";
    ASSERT_EQ(Store({L"TARGET=.", L"LOCATION=" + location}), 0);
    ASSERT_EQ(Store({L"TARGET=.", L"COMMENT=\u00e9t\u00e9"}), 0);  // a second store must not change the first
    const Read r = ReadFacts(L".");
    EXPECT_EQ(r.text, (std::array<std::wstring, kFacts>{L"M\u00fcnchen", location, L"", L"\u00e9t\u00e9"}));
    const std::string bytes = test::ReadBytes(LocalFile());
    const size_t declaration = bytes.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_TRUE(declaration == 0 || (declaration == 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)) << bytes;
    EXPECT_NE(bytes.find("M\xC3\xBCnchen"), std::string::npos) << bytes;
  }
}

TEST_F(UserInfo, UnresolvableTargetsAndBadArgumentsChangeNothing) {
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Alice"}), 0);
  const std::string before = test::ReadBytes(LocalFile());

  for (const wchar_t* target : {static_cast<const wchar_t*>(nullptr), L"", L"nope", L"OTHER/alice"}) {
    const Read r = ReadFacts(target);
    EXPECT_EQ(r.status, VELMOR_E_CANNOT_DO);
    EXPECT_EQ(r.text[0], L"#");
    EXPECT_EQ(r.count[0], kRoomy);
  }
  std::array<wchar_t, kRoomy> buffer{L'#'};
  unsigned count = kRoomy;
  EXPECT_EQ(VELMOR_ReadUserInfo(L".", buffer.data(), &count, nullptr, &count, nullptr, nullptr, nullptr, &count),
            VELMOR_E_CANNOT_DO);
  EXPECT_EQ(buffer[0], L'#');
  EXPECT_EQ(count, kRoomy);

  EXPECT_EQ(Store({L"TARGET=nope", L"USER=Bob"}), VELMOR_E_CANNOT_DO);
  EXPECT_EQ(VELMOR_UserInfo(1, nullptr), VELMOR_E_CANNOT_DO);
  const wchar_t* one[] = {L"TARGET=."};
  EXPECT_EQ(VELMOR_UserInfo(-1, one), VELMOR_E_CANNOT_DO);
  // A value XML cannot carry stops the whole call: USER=Bob is not stored either.
  EXPECT_EQ(Store({L"TARGET=.", L"USER=Bob", L"COMMENT=bell\x07"}), VELMOR_E_CANNOT_DO);
  EXPECT_EQ(test::ReadBytes(LocalFile()), before);

  // Without a target root the file would land in the root of the current drive.
  env.remove(L"Framework", L"TargetRoot");
  EXPECT_EQ(Store({L"TARGET=.", L"USER=Bob"}), VELMOR_E_CANNOT_DO);
  EXPECT_EQ(ReadFacts(L".").status, VELMOR_E_CANNOT_DO);
  EXPECT_EQ(test::ReadBytes(LocalFile()), before);
}

// The file's write time, set an hour back first, shows whether a call wrote it.
TEST_F(UserInfo, FactsStoredAlreadyLeaveTheFileAsItIs) {
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Alice", L"PHONE=555"}), 0);
  const auto writeTime = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(LocalFile().c_str(), GetFileExInfoStandard, &data);
    return reinterpret_cast<const ULARGE_INTEGER&>(data.ftLastWriteTime).QuadPart;
  };
  const auto age = [&] {
    HANDLE file = CreateFileW(LocalFile().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    FILETIME hourAgo;
    GetSystemTimeAsFileTime(&hourAgo);
    reinterpret_cast<ULARGE_INTEGER&>(hourAgo).QuadPart -= 3600ULL * 10000000ULL;
    SetFileTime(file, nullptr, nullptr, &hourAgo);
    CloseHandle(file);
    return writeTime();
  };
  const struct {
    Texts arguments;
    bool saves;
  } calls[] = {
      {{L"TARGET=.", L"user=Alice", L"PHONE=555"}, false},    // the same facts
      {{L"TARGET=.", L"PHONE=555", L"USERNAME=x"}, false},    // some of them, and no fact
      {{L"TARGET=."}, false},                                 // nothing to store
      {{L"TARGET=.", L"USER=Alice", L"PHONE=556"}, true},     // one changed
      {{L"TARGET=.", L"COMMENT="}, true},                     // a new, empty fact
      {{L"TARGET=.", L"COMMENT="}, false},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(test::Utf8(call.arguments.back()));
    const auto aged = age();
    ASSERT_EQ(Store(call.arguments), 0);
    EXPECT_EQ(writeTime() != aged, call.saves);
  }
  EXPECT_EQ(ReadFacts(L".").text, (std::array<std::wstring, kFacts>{L"Alice", L"", L"556", L""}));
  EXPECT_NE(test::ReadBytes(LocalFile()).find("<user_item_4"), std::string::npos);
}

TEST_F(UserInfo, AFileThatCannotBeWrittenIsReported) {
  env.set(L"Targets", L".|.|ghost", L"ghost");  // listed, but its directory does not exist
  EXPECT_EQ(Store({L"TARGET=.|.|ghost", L"USER=Alice"}), VELMOR_E_CANNOT_OPEN);
  EXPECT_FALSE(test::Exists(env.targetRoot() + L"\\ghost"));

  // A read-only file is not replaced.
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Alice"}), 0);
  const std::string before = test::ReadBytes(LocalFile());
  ASSERT_TRUE(SetFileAttributesW(LocalFile().c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Store({L"TARGET=.", L"USER=Bob"}), VELMOR_E_CANNOT_OPEN);
  EXPECT_EQ(test::ReadBytes(LocalFile()), before);
  EXPECT_EQ(GetFileAttributesW(LocalFile().c_str()) & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});
  ASSERT_TRUE(SetFileAttributesW(LocalFile().c_str(), FILE_ATTRIBUTE_NORMAL));

  // A file another process holds without sharing, let go while the call runs:
  // the facts it holds are not replaced by a document of the new fact alone.
  ASSERT_EQ(Store({L"TARGET=.", L"LOCATION=Lab 4"}), 0);
  HANDLE held = CreateFileW(LocalFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread release([held] {
    Sleep(300);
    CloseHandle(held);
  });
  EXPECT_EQ(Store({L"TARGET=.", L"USER=Carol"}), VELMOR_E_CANNOT_OPEN);
  release.join();
  const Read after = ReadFacts(L".");
  EXPECT_EQ(after.text[0], L"Alice");
  EXPECT_EQ(after.text[1], L"Lab 4");
}

// A userdata.xml another tool gave a second name (a hard link) stays one file:
// every fact stored shows under both names.
TEST_F(UserInfo, AHardLinkedFileKeepsItsLink) {
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Alice"}), 0);
  const std::wstring other = env.targetRoot() + L"\\local\\userdata-copy.xml";
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), LocalFile().c_str(), nullptr)) << GetLastError();
  ASSERT_EQ(Store({L"TARGET=.", L"PHONE=555"}), 0);
  const std::string both = test::ReadBytes(other);
  EXPECT_EQ(both, test::ReadBytes(LocalFile()));
  EXPECT_NE(both.find("Alice"), std::string::npos);
  EXPECT_NE(both.find("555"), std::string::npos);
}

// Two processes storing facts for one target at once: every store answered with
// 0 stays (each process reads its own fact back after each store and sees the
// other's counter never go back), and the file ends with the last value of each.
TEST_F(UserInfo, StoresOfTwoProcessesAtOnceLoseNothing) {
  constexpr int kStores = 300;
  const std::wstring count = std::to_wstring(kStores);
  const std::vector<DWORD> codes = test::RunAtOnce(test::ProgramDirectory() + L"\\user_info_caller.exe",
                                                   {L"store USER " + count, L"store PHONE " + count});
  EXPECT_EQ(codes, (std::vector<DWORD>{0, 0}))
      << "1: a process's own fact was overwritten; 2: the other's went back; else the failing call's status";
  const Read after = ReadFacts(L".");
  EXPECT_EQ(after.text[0], count);
  EXPECT_EQ(after.text[2], count);
}

// What killed saves left beside userdata.xml: a store takes away its own old
// leftovers that no process holds, and nothing else.
TEST_F(UserInfo, AStoreRemovesOnlyOldUnheldLeftoversOfItsOwn) {
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Alice"}), 0);
  const test::PlantedLeftovers planted(env.targetRoot() + L"\\local",
                                       {{L"vlm1A2B.tmp", true, false, true},
                                        {L"vlmff.tmp", true, false, true},
                                        {L"vlm3C4D.tmp", true, true, false},    // its save still runs
                                        {L"vlm5E6F.tmp", false, false, false},  // fresh
                                        {L"vlm12345.tmp", true, false, false},  // not a name the library makes
                                        {L"vlmnote.tmp", true, false, false},
                                        {L"vlc7A.tmp", true, false, false},     // a staging name, not a save's
                                        {L"other.tmp", true, false, false}});
  ASSERT_EQ(Store({L"TARGET=.", L"USER=Bob"}), 0);
  planted.ExpectRemovedExactly();
  EXPECT_EQ(ReadFacts(L".").text[0], L"Bob");
}

// velmorctl's exit code in full; what it printed (standard output, then errors) in output.
int RunVelmorctl(const std::wstring& arguments, std::string& output, const std::wstring& scratch) {
  const test::ToolResult run = test::RunVelmorctl(scratch, arguments);
  output = run.out + run.err;
  return run.code;
}

TEST_F(UserInfo, VelmorctlStoresAndPrintsFacts) {
  std::string output;
  const std::wstring longComment(300, L'c');  // beyond any first guess of a buffer size
  ASSERT_EQ(RunVelmorctl(L"userinfo set --target . \"USER=Zo\u00eb \u00dcnal\" phone=555 COMMENT=" + longComment, output,
                         env.root()),
            0)
      << output;
  ASSERT_EQ(RunVelmorctl(L"userinfo get --target " + test::HostName(), output, env.root()), 0) << output;
  // One line per fact, UTF-8, in the console's text mode.
  EXPECT_EQ(output, "USER=Zo\xC3\xAB \xC3\x9Cnal\r\nLOCATION=\r\nPHONE=555\r\nCOMMENT=" + std::string(300, 'c') + "\r\n");
  ASSERT_EQ(RunVelmorctl(L"userinfo set LOCATION=Lab TARGET=.", output, env.root()), 0) << output;
  ASSERT_EQ(RunVelmorctl(L"userinfo get", output, env.root()), 0) << output;
  EXPECT_NE(output.find("\nLOCATION=Lab\r\nPHONE=555\r\n"), std::string::npos) << output;

  EXPECT_EQ(RunVelmorctl(L"userinfo get --target nope", output, env.root()), VELMOR_E_CANNOT_DO);
  EXPECT_NE(output.find("6017"), std::string::npos) << output;
  EXPECT_EQ(RunVelmorctl(L"userinfo set --target nope USER=x", output, env.root()), VELMOR_E_CANNOT_DO);
}

// The exports from threads in each COM state: they work, and the thread's
// apartment is as before afterwards (one CoUninitialize of the caller's own
// leaves it without COM).
TEST_F(UserInfo, EveryApartmentWorksAndIsLeftAsItWas) {
  struct Case {
    const char* what;
    bool initialise;
    DWORD model;
    APTTYPE type;  // the main STA when it is the process's first
  };
  const Case cases[] = {
      {"single-threaded", true, COINIT_APARTMENTTHREADED, APTTYPE_STA},
      {"multithreaded", true, COINIT_MULTITHREADED, APTTYPE_MTA},
      {"without COM", false, 0, APTTYPE_CURRENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring user = L"USER=" + std::wstring(c.what, c.what + strlen(c.what));
    std::thread([&] {
      if (c.initialise) {
        ASSERT_EQ(CoInitializeEx(nullptr, c.model), S_OK);
      }
      EXPECT_EQ(Store({L"TARGET=.", user}), 0);
      EXPECT_EQ(L"USER=" + ReadFacts(L".").text[0], user);
      APTTYPE type{};
      APTTYPEQUALIFIER qualifier{};
      if (c.initialise) {
        ASSERT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
        EXPECT_TRUE(type == c.type || (c.type == APTTYPE_STA && type == APTTYPE_MAINSTA)) << type;
        CoUninitialize();
      }
      EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
    }).join();
  }
}

}  // namespace
}  // namespace velmor
