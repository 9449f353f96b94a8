/*
 * Checks the agent configuration readers, the computer name and user queries, and narrow and wide
 * text conversion. Each test works on its own TempAgentEnvironment, so every set or remove changes
 * only that test's agent.ini, and the expectations after each change depend on the file being read
 * again.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/computer_name.h"
#include "agentlibs/os/computer_and_user.h"
#include "agentlibs/os/text_conversion.h"
#include "support/agent_env.h"

namespace velmor {
namespace {

TEST(AgentConfig, IsReadAfreshAtEveryCall) {
  test::TempAgentEnvironment env;
  EXPECT_EQ(GetAgentDirectory(), env.workDirectory());
  env.set(L"Agent", L"WorkDirectory", L"C:\\elsewhere\\");
  EXPECT_EQ(GetAgentDirectory(), L"C:\\elsewhere");  // no trailing separator
  env.remove(L"Agent", L"WorkDirectory");
  EXPECT_FALSE(GetAgentDirectory());
  env.set(L"Agent", L"JCERunning", L"1");
  // Section and key names match without regard to case, and a missing key yields the given
  // default.
  EXPECT_EQ(ReadAgentNumber(L"agent", L"jcerunning", 0), 1);
  EXPECT_EQ(ReadAgentNumber(L"Agent", L"Missing", 7), 7);
}

TEST(AgentConfig, OnlyFullPathsNameTheAgentsDirectories) {
  test::TempAgentEnvironment env;
  struct {
    const wchar_t* value;
    const wchar_t* kept;  // null: counts as not configured
  } const cases[] = {
      {L"C:\\agent\\", L"C:\\agent"}, {L"C:/agent", L"C:/agent"}, {L"\\\\server\\share\\agent", L"\\\\server\\share\\agent"},
      {L"C:\\", L"C:"},  // the drive's root: paths below it are "C:\x"
      {L"agent", nullptr}, {L"..\\agent", nullptr}, {L".", nullptr}, {L"\\agent", nullptr}, {L"C:agent", nullptr},
  };
  // Both keys get the same value, so one table covers both readers: only drive and UNC paths are
  // kept, with one trailing separator stripped, while relative ("agent", "..\agent"),
  // root-relative ("\agent") and drive-relative ("C:agent") values count as not configured.
  for (const auto& c : cases) {
    env.set(L"Agent", L"WorkDirectory", c.value);
    env.set(L"Framework", L"TargetRoot", c.value);
    const std::optional<std::wstring> work = GetAgentDirectory();
    EXPECT_EQ(work.has_value(), c.kept != nullptr) << test::Utf8(c.value);
    if (work && c.kept) {
      EXPECT_EQ(*work, c.kept);
    }
    // A refused target root reads as an empty string, not an empty optional.
    EXPECT_EQ(GetTargetRoot(), c.kept ? c.kept : L"") << test::Utf8(c.value);
  }
}

TEST(AgentConfig, TargetsInListOrder) {
  test::TempAgentEnvironment env;
  env.addTarget(L".|.|alice", L"alice");
  EXPECT_EQ(GetTargetRoot(), env.targetRoot());
  // ".|.|ALICE" finds the ".|.|alice" entry; LookupTarget returns 0 on success and fills in the
  // directory.
  TargetRecord record{L".|.|ALICE", L""};
  EXPECT_EQ(LookupTarget(record), 0);
  EXPECT_EQ(record.directory, L"alice");
  TargetRecord unknown{L"other", L""};
  EXPECT_NE(LookupTarget(unknown), 0);
  auto targets = ListTargets();
  ASSERT_TRUE(targets);
  // The list starts with the "." target that the environment holds before alice is added.
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].name, L".");
  EXPECT_EQ((*targets)[1].name, L".|.|alice");
}

TEST(AgentConfig, NoConfigurationMeansNoDirectoryAndNoTargets) {
  // A missing file means no directory and no targets. The variable is cleared at the end so that
  // later tests read their own environments.
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", L"C:\\does\\not\\exist\\agent.ini");
  EXPECT_FALSE(GetAgentDirectory());
  EXPECT_FALSE(ListTargets());
  TargetRecord local{L".", L""};
  EXPECT_NE(LookupTarget(local), 0);
  SetEnvironmentVariableW(L"VELMOR_AGENT_CONFIG", nullptr);
}

TEST(OsApi, ComputerNameOverrideAndSystemName) {
  test::TempAgentEnvironment env;
  env.set(L"Agent", L"ComputerName", L"PC01");
  wchar_t name[256] = L".";
  EXPECT_TRUE(GetComputerNameText(GetComputerNameForm(), name, 256));
  EXPECT_STREQ(name, L"PC01");
  wchar_t tiny[3] = L".";
  // Three characters cannot hold "PC01" and its terminator.
  EXPECT_FALSE(GetComputerNameText(kComputerNameTargetForm, tiny, 3));
  EXPECT_STREQ(tiny, L".");  // untouched on failure
  env.remove(L"Agent", L"ComputerName");
  // Without the override: the short DNS host name (not the upper-case NetBIOS
  // name) for every selector, also on a machine with a DNS suffix.
  ASSERT_EQ(test::FullyQualifiedHostName(), test::HostName() + L"." + test::kDnsSuffix);
  for (const int selector : {GetComputerNameForm(), kComputerNameTargetForm}) {
    // Resetting the buffer before each call keeps the previous selector's name from passing the
    // check.
    wmemcpy(name, L".", 2);
    EXPECT_TRUE(GetComputerNameText(selector, name, 256));
    EXPECT_EQ(name, test::HostName()) << std::hex << selector;
  }
}

TEST(OsApi, InteractiveUser) {
  wchar_t domain[256] = {}, user[256] = {};
  unsigned long session = 0;
  // Both sizes are given as sizeof the arrays, in bytes.
  ASSERT_TRUE(GetInteractiveUser(domain, sizeof domain, user, sizeof user, &session));
  EXPECT_GT(wcslen(user), 0u);
}

TEST(StringConversion, ModesAndBuffers) {
  WideString w = ToWideString("caf\xC3\xA9", kModeUtf8);
  ASSERT_TRUE(w);
  EXPECT_STREQ(w.get(), L"caf\u00e9");
  NarrowString n = ToNarrowString(L"caf\u00e9", kModeUtf8);
  EXPECT_STREQ(n.get(), "caf\xC3\xA9");
  WideString copy = ToWideString(L"wide", kModeWide);
  EXPECT_STREQ(copy.get(), L"wide");
  WideString ansi = ToWideString("plain", kModeAnsi);
  EXPECT_STREQ(ansi.get(), L"plain");
  // A length of -1 reads up to the terminator. The return value is the output buffer on success
  // and null on failure, as it is for a null source.
  EXPECT_EQ(ToWide(nullptr, -1, nullptr, 0, 0, kModeAnsi), nullptr);
  wchar_t out[4];
  EXPECT_EQ(ToWide("abcd", -1, out, 4, 0, kModeAnsi), nullptr);  // no room for the terminator
  EXPECT_EQ(ToWide("abc", -1, out, 4, 0, kModeAnsi), out);
  EXPECT_STREQ(out, L"abc");
  EXPECT_EQ(ToWide("x", -1, nullptr, 0, 0, 42), nullptr);  // unknown mode
}

}  // namespace
}  // namespace velmor
