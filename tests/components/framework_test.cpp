// The component holder and the framework beneath it, linked into the test: what
// is loaded and unloaded when, which trace lines appear, the configuration
// component, and the terminal-services decision behind the executor's event name.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agentlibs/framework/framework.h"
#include "agentlibs/os/handles.h"
#include "common/mainapi/zqptr.h"
#include "containers/job_check.h"
#include "containers/terminal_server.h"
#include "settings/settings.h"
#include "velmor.h"
#include "probe_interface.h"
#include "support/agent_env.h"
#include "support/loopback_agent.h"

namespace velmor {
namespace {

using test::IZQProbe;

// Module names as GetModuleHandleW matches them, so a test can tell whether the component library
// is in the process.
constexpr wchar_t kProbeDll[] = L"zqProbe.dll";
constexpr wchar_t kTraceDll[] = L"zqTrace.dll";

// GetModuleHandleW neither loads the module nor takes a reference, so this check does not itself
// keep a library loaded.
bool Loaded(const wchar_t* dll) { return GetModuleHandleW(dll) != nullptr; }

std::string Hex(const void* p) {
  char text[16];
  // The pointer is cast to unsigned long, which is 32 bits on Windows, so "0x" plus at most eight
  // hex digits always fits the 16-character buffer.
  snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Each test gets a fresh agent environment with the trace file in its root at level 1, plus a
// probe log that zqProbe appends create and release lines to. TearDown removes any installed
// tracer and checks that zqProbe is unloaded, so the next test's Loaded checks start clean.
class Holder : public ::testing::Test {
protected:
  void SetUp() override {
    env_.set(L"Framework", L"TraceFile", tracePath_);
    SetTraceLevel(L"1");
    SetEnvironmentVariableW(L"VELMOR_PROBE_LOG", probePath_.c_str());
  }
  void TearDown() override {
    ZQUtilities_SetTracer(nullptr);
    SetEnvironmentVariableW(L"VELMOR_PROBE_LOG", nullptr);
    EXPECT_FALSE(Loaded(kProbeDll)) << "a test left zqProbe.dll loaded";
  }
  void SetTraceLevel(const wchar_t* level) { env_.set(L"Framework", L"TraceLevel", level); }
  std::string Trace() const { return test::ReadBytes(tracePath_); }
  std::string ProbeLog() const { return test::ReadBytes(probePath_); }

  // Members are initialised in declaration order, and both paths below call env_.root(), so env_
  // must stay declared first.
  test::TempAgentEnvironment env_;
  const std::wstring tracePath_ = env_.root() + L"\\trace.log";
  const std::wstring probePath_ = env_.root() + L"\\probe.log";
};

TEST_F(Holder, UnusableNamesWriteTheErrorLineAndLoadNothing) {
  SetTraceLevel(L"0");  // error lines are written whatever the level
  struct Case {
    const wchar_t* library;
    const char* interfaceName;
  };
  // Each case leaves out a different argument; both must fail before anything is loaded.
  const Case cases[] = {
      {nullptr, IZQProbe::kName},
      {L"zqProbe", nullptr},
  };
  for (const Case& c : cases) {
    ZQptr<IZQProbe> holder;
    EXPECT_FALSE(holder.CreateInstance(c.library, c.interfaceName, nullptr));
    EXPECT_FALSE(holder.IsValid());
    EXPECT_EQ(holder.library(), nullptr);
    EXPECT_FALSE(Loaded(kProbeDll));
  }
  const std::string trace = Trace();
  size_t count = 0;
  // Searching again from at + 1 counts every occurrence, so exactly two error lines means one per
  // case and none repeated.
  for (size_t at = trace.find("ERROR ZQptr::CreateInstance: bad args\r\n"); at != std::string::npos;
       at = trace.find("ERROR ZQptr::CreateInstance: bad args\r\n", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << trace;
  EXPECT_EQ(trace.find("DETAIL"), std::string::npos);
}

TEST_F(Holder, ComponentsLoadOnlyByPlainNameFromTheComponentDirectory) {
  // A missing name, relative and parent paths, either slash, a drive-relative name and the empty
  // string are all refused without loading anything, even where a file of that name exists.
  const wchar_t* const names[] = {L"zqMissing", L"..\\bin\\zqProbe", L".\\zqProbe", L"bin/zqProbe", L"C:zqProbe", L""};
  for (const wchar_t* name : names) {
    ZQptr<IZQProbe> holder;
    EXPECT_FALSE(holder.CreateInstance(name, IZQProbe::kName, nullptr)) << name;
    EXPECT_EQ(holder.library(), nullptr) << name;
    EXPECT_FALSE(Loaded(kProbeDll)) << name;
  }
}

TEST_F(Holder, LibraryWithoutTheInterfaceKeepsItsHandleAndTracesAddressZero) {
  ZQptr<IZQProbe> holder;
  EXPECT_FALSE(holder.CreateInstance(L"zqProbe", "IZQSomethingElse", nullptr));
  EXPECT_FALSE(holder.IsValid());
  ASSERT_NE(holder.library(), nullptr);
  EXPECT_EQ(holder.library(), GetModuleHandleW(kProbeDll));
  const std::string trace = Trace();
  // With no caller given, the version line ends in two spaces; with a caller it reads "called by:
  // qv_aapi", as the level test below expects.
  EXPECT_NE(trace.find("DETAIL ZQptr::CreateInstance: file: zqProbe progid: IZQSomethingElse version: 3  \r\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("DETAIL ZQptr::CreateInstance: file: zqProbe progid: IZQSomethingElse ptr: 0x0\r\n"),
            std::string::npos)
      << trace;
  // Because Release does not unload here, the test unloads the library itself so that TearDown's
  // check holds.
  EXPECT_EQ(holder.Release(), 0);  // nothing held, so nothing unloads the library
  EXPECT_TRUE(Loaded(kProbeDll));
  ZQFactory_Unload(holder.library());
}

TEST_F(Holder, CreatingAgainReleasesTheFirstObjectBeforeTheSecondIsMade) {
  {
    ZQptr<IZQProbe> holder(L"zqProbe", IZQProbe::kName, L"qv_aapi");
    ASSERT_TRUE(holder.IsValid());
    EXPECT_EQ(holder->Serial(), 1);
    ASSERT_TRUE(holder.CreateInstance(L"zqProbe", IZQProbe::kName, nullptr));
    EXPECT_EQ(holder->Serial(), 2);
    // The probe log shows the first object released before the second is created, while the
    // library stays loaded in between.
    EXPECT_EQ(ProbeLog(), "create 1\nrelease 1\ncreate 2\n");
    EXPECT_EQ(holder.library(), GetModuleHandleW(kProbeDll));
  }
  EXPECT_EQ(ProbeLog(), "create 1\nrelease 1\ncreate 2\nrelease 2\n");
  EXPECT_FALSE(Loaded(kProbeDll));  // the last object went: unloaded
}

TEST_F(Holder, LibraryIsUnloadedWhenItsLastObjectGoes) {
  ZQptr<IZQProbe> first(L"zqProbe", IZQProbe::kName, nullptr);
  ZQptr<IZQProbe> second(L"zqProbe", IZQProbe::kName, nullptr);
  ASSERT_TRUE(first && second);
  // Release returns 1 when it gave up an object and 0 when it held none; the library goes only
  // with its last object.
  EXPECT_EQ(first.Release(), 1);
  EXPECT_TRUE(Loaded(kProbeDll));  // the second object still lives in it
  EXPECT_EQ(second->Serial(), 2);
  EXPECT_EQ(second.Release(), 1);
  EXPECT_FALSE(Loaded(kProbeDll));
  EXPECT_EQ(second.Release(), 0);
}

// The current tracer has a lock of its own: a line traced on one thread is not
// held up by a creation that holds the component lock on another.
TEST_F(Holder, ALineIsNotHeldUpByACreationInProgress) {
  // The names carry the process id so that zqProbe, which opens them by name, finds this run's
  // events; all three are manual-reset, so a signal stays set.
  const std::wstring hold = L"velmor-probe-hold-" + std::to_wstring(GetCurrentProcessId());
  const UniqueKernelObject entered(CreateEventW(nullptr, TRUE, FALSE, (hold + L"-entered").c_str()));
  const UniqueKernelObject go(CreateEventW(nullptr, TRUE, FALSE, (hold + L"-go").c_str()));
  const UniqueKernelObject traced(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(entered && go && traced);
  SetEnvironmentVariableW(L"VELMOR_PROBE_HOLD", hold.c_str());
  std::thread creator([] { EXPECT_TRUE(ZQptr<IZQProbe>(L"zqProbe", IZQProbe::kName, nullptr).IsValid()); });
  ASSERT_EQ(WaitForSingleObject(entered.get(), 10000), WAIT_OBJECT_0);
  std::thread writer([&] {
    ZQUtilities_TraceErrorW(0, L"meanwhile");
    SetEvent(traced.get());
  });
  // The go event is set whatever the wait returned, so the creator always finishes and both joins
  // return even if the line was held up.
  const bool tracedMeanwhile = WaitForSingleObject(traced.get(), 5000) == WAIT_OBJECT_0;
  SetEvent(go.get());
  creator.join();
  writer.join();
  SetEnvironmentVariableW(L"VELMOR_PROBE_HOLD", nullptr);
  EXPECT_TRUE(tracedMeanwhile);
  EXPECT_NE(Trace().find(" ERROR meanwhile\r\n"), std::string::npos) << Trace();
}

TEST_F(Holder, DetailLinesOnlyWithTheLowByteOfTheTraceLevel) {
  struct Case {
    const wchar_t* level;
    bool details;
  };
  // Only the low byte of the level counts: "256" has a low byte of 0 and gives no detail lines,
  // "8" gives them.
  for (const Case c : {Case{L"0", false}, Case{L"256", false}, Case{L"1", true}, Case{L"8", true}}) {
    // The trace file is emptied each round, so the searches see only the lines from this level.
    test::WriteBytes(tracePath_, "");
    SetTraceLevel(c.level);
    std::string releaseLine;
    {
      ZQptr<IZQProbe> holder(L"zqProbe", IZQProbe::kName, L"qv_aapi");
      ASSERT_TRUE(holder.IsValid());
      // The expected release line is built from the holder's own address while it exists; the
      // holder writes that line when it leaves the scope.
      releaseLine = "DETAIL ZQPtr::Release: " + Hex(&holder) + "\r\n";
    }
    // An empty holder returns 0 from Release and null from operator->, and that call writes an
    // error line at every level.
    ZQptr<IZQProbe> empty;
    EXPECT_EQ(empty.Release(), 0);
    EXPECT_EQ(empty.operator->(), nullptr);

    const std::string trace = Trace();
    EXPECT_NE(trace.find("ERROR ZQptr::-> invalid ptr\r\n"), std::string::npos) << c.level;
    if (c.details) {
      EXPECT_NE(trace.find("DETAIL ZQptr::CreateInstance: file: zqProbe progid: IZQProbe version: 3 called by:  qv_aapi\r\n"),
                std::string::npos)
          << trace;
      EXPECT_NE(trace.find("DETAIL ZQptr::CreateInstance: file: zqProbe progid: IZQProbe ptr: 0x"), std::string::npos);
      EXPECT_NE(trace.find(releaseLine), std::string::npos) << trace;
      // Creation succeeded in every round, so no "ptr: 0x0" line may appear.
      EXPECT_EQ(trace.find("ptr: 0x0\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(trace.find("DETAIL"), std::string::npos) << c.level << "\n" << trace;
    }
  }
}

TEST_F(Holder, AnInstalledTracerKeepsItsLibraryAndTakesEveryLine) {
  SetTraceLevel(L"0");
  {
    ZQptr<IZQTrace> tracer(L"zqTrace", IZQTrace::kName, nullptr);
    ASSERT_TRUE(tracer.IsValid());
    EXPECT_EQ(tracer->Configure(L"QVAAPI", 8, 2, 0, 0), 0);
    ZQUtilities_SetTracer(tracer.get());
  }
  EXPECT_TRUE(Loaded(kTraceDll));  // the framework holds the current tracer
  // %s takes a wide string and %hs a narrow one; the installed tracer prefixes each line with the
  // name given to Configure.
  ZQUtilities_TraceErrorW(0, L"%s=%d %hs", L"answer", 42, "narrow");
  // Changing the trace file takes effect at the next line: the tracer reads it afresh.
  const std::wstring otherTrace = env_.root() + L"\\other.log";
  env_.set(L"Framework", L"TraceFile", otherTrace);
  ZQUtilities_TraceDetailW(0, L"second");
  ZQUtilities_SetTracer(nullptr);
  EXPECT_FALSE(Loaded(kTraceDll));
  // With no tracer installed, the framework writes the line itself without the bracketed name, to
  // the trace file named at that moment.
  ZQUtilities_TraceErrorW(0, L"direct");

  EXPECT_NE(Trace().find(" ERROR [QVAAPI] answer=42 narrow\r\n"), std::string::npos) << Trace();
  const std::string other = test::ReadBytes(otherTrace);
  EXPECT_NE(other.find(" DETAIL [QVAAPI] second\r\n"), std::string::npos) << other;
  EXPECT_NE(other.find(" ERROR direct\r\n"), std::string::npos) << other;
}

// A tracer of the test's own: at each holder's release line it notes which
// component libraries are still loaded, which tells the order of the releases.
class ReleaseWitness final : public IZQTrace {
public:
  // AddRef and Release return fixed values and count nothing, because the witness is a stack
  // object of the test.
  long Release() override { return 1; }  // lives in the test, never unloaded
  // A null library leaves the framework nothing to unload when the witness is replaced.
  HMODULE GetLibrary() override { return nullptr; }
  int Configure(const wchar_t*, int, int, int, int) override { return 0; }
  long AddRef() override { return 2; }
  // Only holder release lines are recorded, each with the load state of both component libraries
  // at the moment the line is written.
  void Write(int, const wchar_t* text) override {
    if (wcsstr(text, L"ZQPtr::Release")) seen.push_back(std::string(Loaded(kTraceDll) ? "trace" : "-") + "/" +
                                                         (Loaded(L"zqKelApi.dll") ? "kelapi" : "-"));
  }
  std::vector<std::string> seen;
};

TEST_F(Holder, TheServerAddressReleasesTheTraceComponentFirst) {
  ReleaseWitness witness;
  ZQUtilities_SetTracer(&witness);
  // No agent is needed: both components are made before the agent is asked.
  env_.set(L"Framework", L"AgentPipe", L"\\\\.\\pipe\\velmor-test-nobody-" + std::to_wstring(GetCurrentProcessId()));
  EXPECT_EQ(SetServerAddress(L"mgr.example.com"), VELMOR_E_CANNOT_SET_SERVER);
  ZQUtilities_SetTracer(nullptr);
  // At the first release line both libraries are loaded; at the second the trace library is gone
  // and the kelapi one is still there, so the trace component is released first.
  const std::vector<std::string> expected = {"trace/kelapi", "-/kelapi"};
  EXPECT_EQ(witness.seen, expected);
  EXPECT_FALSE(Loaded(kTraceDll));
  EXPECT_FALSE(Loaded(L"zqKelApi.dll"));
}

TEST_F(Holder, ConfigurationComponentReadsTheStoreOfAgentIni) {
  env_.set(L"kmon/agent/solutions/xfs", L"version", L"5.1");
  IZQConfig* handedOut = nullptr;
  ASSERT_NE(ZQUtilities_GetConfigEx(&handedOut, -1), 0);
  ZQptr<IZQConfig> config;
  ASSERT_TRUE(config.Attach(handedOut));
  EXPECT_EQ(config.library(), nullptr);  // put in by the framework, not loaded by name

  wchar_t value[260] = {};
  unsigned long size = 260;
  // The stored section and key are lowercase, yet a lookup in another case finds them; size comes
  // back as 3, the characters without the terminator.
  EXPECT_EQ(config->GetValue(L"KMON/agent/solutions/XFS", L"Version", value, &size, 0), 0);
  EXPECT_STREQ(value, L"5.1");
  EXPECT_EQ(size, 3u);
  wchar_t small[3] = L"xx";
  size = 3;
  // With too small a buffer the call reports more data, sets size to 4 (three characters plus the
  // terminator) and leaves the buffer untouched.
  EXPECT_EQ(config->GetValue(L"kmon/agent/solutions/xfs", L"version", small, &size, 0), kConfigMoreData);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(small, L"xx");
  size = 260;
  EXPECT_EQ(config->GetValue(L"kmon/agent/solutions/xfs", L"missing", value, &size, 0), kConfigNotFound);
  EXPECT_EQ(config.Release(), 1);

  // A configuration path to a missing file makes the call return 0 with a null pointer; the real
  // path is then restored for the rest of the test.
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", (env_.root() + L"\\missing.ini").c_str());
  EXPECT_EQ(ZQUtilities_GetConfigEx(&handedOut, -1), 0);
  EXPECT_EQ(handedOut, nullptr);
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", env_.configPath().c_str());
}

// The local job check behind container execution: target ".", always waiting,
// in the background only for a background byte of exactly 1.
TEST(LocalJobCheck, BackgroundOnlyForExactlyOne) {
  test::TempAgentEnvironment env;
  test::LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());
  struct Case {
    unsigned char background;
    const char* expected;
  };
  for (const Case c : {Case{1, "jobcheck target=[.] options=[] accepted"}, Case{0, "jobcheck target=[.] options=[ /NOBG] accepted"},
                       Case{2, "jobcheck target=[.] options=[ /NOBG] accepted"},
                       Case{255, "jobcheck target=[.] options=[ /NOBG] accepted"}}) {
    // Only the log lines added after this size are searched, so each case sees its own request
    // alone.
    const size_t before = agent.log().size();
    EXPECT_EQ(ActivateLocalJobCheck(c.background), 0);
    const std::string added = agent.log().substr(before);
    EXPECT_NE(added.find(c.expected), std::string::npos) << added;
    EXPECT_NE(added.find("executor: event signalled"), std::string::npos) << added;  // it waited
  }
}

// The loopback agent keeps its own file whole, whoever sends it an address.
TEST(LoopbackAgent, RefusesAnAddressWithALineBreak) {
  test::TempAgentEnvironment env;
  test::LoopbackAgent agent(env);
  ASSERT_TRUE(agent.started());
  ZQptr<IZQKelApi> kel(L"zqKelApi", IZQKelApi::kName, nullptr);
  ASSERT_TRUE(kel.IsValid());
  ASSERT_EQ(kel->Initialize(nullptr, L"", 0, 0), 0);
  // Each address holds a carriage return or line feed, in the middle, at the end or at the start,
  // and each must be refused.
  for (const char* address : {"1.1.1.1\r\n[Injected]\r\nk=v", "10.0.0.6\n", "\r10.0.0.6"}) {
    const char* const command[] = {"kel", "setserveraddress", address};
    EXPECT_NE(kel->ExecuteCommand(3, command), 0) << address;
  }
  wchar_t value[64];
  // Neither the manager address nor an injected section may appear in the agent's file after the
  // refusals.
  GetPrivateProfileStringW(L"Agent", L"ManagerAddress", L"<absent>", value, 64, env.configPath().c_str());
  EXPECT_STREQ(value, L"<absent>");
  GetPrivateProfileStringW(L"Injected", L"k", L"<absent>", value, 64, env.configPath().c_str());
  EXPECT_STREQ(value, L"<absent>");
}

// --- the terminal-services decision ------------------------------------------

struct ProbeCalls {
  // The probe lambdas capture nothing, so the call counts and answers live in static members,
  // which Reset clears before each case.
  static inline int suite = 0, verify = 0, library = 0;
  static inline bool suiteAnswer = false, libraryAnswer = false;
  static inline int verifyAnswer = 0;
  static void Reset(bool suiteYes, int verifyResult, bool libraryLoads) {
    suite = verify = library = 0;
    suiteAnswer = suiteYes;
    verifyAnswer = verifyResult;
    libraryAnswer = libraryLoads;
  }
};

// The major version goes in the low byte, the minor in the next, and the top bit marks a non-NT
// system; Version(5, 2) is 0x0205 and Version(4, 10, false) is 0x80000A04.
DWORD Version(DWORD major, DWORD minor, bool nt = true) { return major | (minor << 8) | (nt ? 0 : 0x80000000u); }

TEST(TerminalServer, DecisionByVersionAndProbes) {
  const TerminalServerProbes probes{
      [](const char* name) {
        ++ProbeCalls::suite;
        EXPECT_STREQ(name, "Terminal Server");
        return ProbeCalls::suiteAnswer;
      },
      [] {
        ++ProbeCalls::verify;
        return ProbeCalls::verifyAnswer;
      },
      [] {
        ++ProbeCalls::library;
        return ProbeCalls::libraryAnswer;
      }};
  struct Case {
    DWORD version;
    bool suite;
    int verify;
    bool library;
    bool expected;
    int suiteCalls, verifyCalls, libraryCalls;
  };
  // Read down the table: a non-NT system gives false with no probes; 5.1 and later give true with
  // no probes; 5.0 tries the library only after a verify result of 1; 4.0 and earlier try the
  // library only after the suite probe said yes.
  const Case cases[] = {
      {Version(4, 10, false), true, 1, true, false, 0, 0, 0},  // not an NT system
      {Version(10, 0), false, 0, false, true, 0, 0, 0},
      {Version(6, 2), false, 0, false, true, 0, 0, 0},
      {Version(5, 2), false, 0, false, true, 0, 0, 0},  // no probe of wtsapi32.dll
      {Version(5, 1), false, 0, false, true, 0, 0, 0},
      {Version(5, 0), false, 1, true, true, 0, 1, 1},
      {Version(5, 0), false, 1, false, false, 0, 1, 1},
      {Version(5, 0), false, 0, true, false, 0, 1, 0},
      {Version(5, 0), false, -1, true, false, 0, 1, 0},  // the entry points are missing
      {Version(4, 0), true, 0, true, true, 1, 0, 1},
      {Version(4, 0), true, 0, false, false, 1, 0, 1},
      {Version(3, 51), false, 0, true, false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    ProbeCalls::Reset(c.suite, c.verify, c.library);
    EXPECT_EQ(DecideTerminalServer(c.version, probes), c.expected) << std::hex << c.version;
    EXPECT_EQ(ProbeCalls::suite, c.suiteCalls) << std::hex << c.version;
    EXPECT_EQ(ProbeCalls::verify, c.verifyCalls) << std::hex << c.version;
    EXPECT_EQ(ProbeCalls::library, c.libraryCalls) << std::hex << c.version;
  }
  // Wine reports version 6 or later: the event lives in the global name space.
  EXPECT_TRUE(IsTerminalServer());
  EXPECT_STREQ(JobExecutorEventName(), "Global\\QV_TheQvjexecEvent");
}

// Two first-time callers at once: the second must not see the answer before the
// first has computed it.
TEST(TerminalServer, EveryFirstCallerGetsTheComputedAnswer) {
  static std::atomic<int> probing{0};
  const TerminalServerProbes slow{[](const char*) {
                                    ++probing;
                                    Sleep(200);
                                    return true;
                                  },
                                  [] { return 0; }, [] { return true; }};
  TerminalServerAnswer answer;
  bool first = false, second = false;
  // The early caller's suite probe sleeps 200 ms; the loop below starts the late caller only once
  // that probe is running.
  std::thread early([&] { first = DecideTerminalServerOnce(answer, Version(4, 0), slow); });
  while (probing == 0) Sleep(1);
  std::thread late([&] { second = DecideTerminalServerOnce(answer, Version(4, 0), slow); });
  early.join();
  late.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // A third call on the same answer object must still return true.
  EXPECT_TRUE(DecideTerminalServerOnce(answer, Version(4, 0), slow));
}

// A throw-away ProductSuite value in the test prefix's registry.
class ProductSuite : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\ProductOptions", 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, &key_),
              ERROR_SUCCESS);
    // The value must be absent at the start, because TearDown deletes it whatever the test stored.
    hadValue_ = RegQueryValueExA(key_, "ProductSuite", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    ASSERT_FALSE(hadValue_) << "the test prefix has a ProductSuite value of its own";
  }
  void TearDown() override {
    RegDeleteValueA(key_, "ProductSuite");
    RegCloseKey(key_);
  }
  void Store(DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetValueExA(key_, "ProductSuite", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
  bool hadValue_ = false;
};

TEST_F(ProductSuite, NamesInTheMultiStringMatchExactly) {
  EXPECT_FALSE(HasProductSuite("Terminal Server"));  // no value
  // The explicit length of 32 keeps the embedded terminators: 14 characters, a terminator, 15
  // characters and two terminators.
  Store(REG_MULTI_SZ, std::string("Small Business\0Terminal Server\0\0", 32));
  EXPECT_TRUE(HasProductSuite("Terminal Server"));
  EXPECT_TRUE(HasProductSuite("Small Business"));
  // Entries match whole and with case, and a null name matches nothing.
  EXPECT_FALSE(HasProductSuite("terminal server"));
  EXPECT_FALSE(HasProductSuite("Terminal"));
  EXPECT_FALSE(HasProductSuite(nullptr));
  // Without its terminators, as registry values may come.
  Store(REG_MULTI_SZ, std::string("Terminal Server", 15));
  EXPECT_TRUE(HasProductSuite("Terminal Server"));
  Store(REG_SZ, std::string("Terminal Server\0", 16));
  EXPECT_FALSE(HasProductSuite("Terminal Server"));  // only a multi-string counts
}

}  // namespace
}  // namespace velmor
