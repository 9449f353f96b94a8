#include <gtest/gtest.h>

#include <string>

#include "common/mainapi/target_names.h"

namespace velmor {
namespace {

std::string Show(std::u16string_view s) { return std::string(s.begin(), s.end()); }

struct NameCase {
  std::u16string_view input;
  std::u16string_view expected;
};

// The computer is PC01 throughout, as the agent environment of the tests pins it.
constexpr NameCase kCases[] = {
    {u".", u"."},
    {u".|.|alice", u".|.|alice"},
    {u".|PC01/x/y", u".|PC01/x/y"},          // canonical names are never touched
    {u"", u""},
    {u"pc01", u"."},
    {u"pC01", u"."},
    {u"PC01.corp.example", u"."},
    {u"pc01.", u"."},
    {u"PC01X", u"PC01X"},
    {u"PC01|alice", u"PC01|alice"},          // only "/" is rewritten
    {u"OTHER", u"OTHER"},
    {u"OTHER/alice", u"OTHER/alice"},
    {u"xPC01/alice", u"xPC01/alice"},        // the computer name must open the name
    {u"PC01/alice", u".|.|alice"},
    {u"pc01.corp.example/alice", u".|.|alice"},
    {u"PC01/CORP/alice", u".|CORP|alice"},
    {u"PC01/a/b/c", u".|a|b|c"},
    {u"PC01X/alice", u".|.|alice"},
    {u"PC01/", u".|.|"},
    {u"PC0", u"PC0"},
    {u"..|x", u"..|x"},
};

TEST(NormalizeTargetName, FollowsTheRulesInOrder) {
  for (const NameCase& c : kCases) {
    EXPECT_EQ(Show(NormalizeTargetName(c.input, u"PC01")), Show(c.expected)) << "input: " << Show(c.input);
  }
}

TEST(NormalizeTargetName, DottedComputerName) {
  // A fully qualified computer name must be met as a whole.
  EXPECT_EQ(Show(NormalizeTargetName(u"PC01.CORP.example", u"pc01.corp.example")), ".");
  EXPECT_EQ(Show(NormalizeTargetName(u"pc01.corp.example.org", u"pc01.corp.example")), "pc01.corp.example.org");
  EXPECT_EQ(Show(NormalizeTargetName(u"pc01.corp.example/bob", u"pc01.corp.example")), ".|.|bob");
}

TEST(NormalizeTargetName, UnknownComputerNameLeavesNamesAlone) {
  for (std::u16string_view name : {u"", u"pc01", u"PC01/alice"}) {
    EXPECT_EQ(Show(NormalizeTargetName(name, u"")), Show(name));
  }
  EXPECT_EQ(Show(NormalizeTargetName(u".", u"")), ".");
}

}  // namespace
}  // namespace velmor
