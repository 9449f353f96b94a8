// Record line composition: the four layouts column by column, the date and time
// columns, and the 2047-character limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "records/record_line.h"

namespace velmor {
namespace {

// Each UTF-16 unit is narrowed to one char, which is faithful only for the ASCII these tests use;
// a nullopt shows as "<too long>", so a refused line appears readably in the failure message.
std::string Show(const std::optional<std::u16string>& s) {
  return s ? std::string(s->begin(), s->end()) : std::string("<too long>");
}

// The 36 characters of the identifier column, which each composed line carries just before its
// "\n".
constexpr std::u16string_view kId = u"0123abcd-0000-4000-8000-00000000beef";

// All eight texts are filled for every layout; a layout with fewer text columns leaves the later
// ones out, as SWUndetected does with t4 to t8.
RecordLineParts Parts(int code, RecordLayout layout) {
  RecordLineParts p;
  p.code = code;
  p.layout = layout;
  p.texts = {u"t1", u"t2", u"t3", u"t4", u"t5", u"t6", u"t7", u"t8"};
  p.year = 2009;
  p.month = 3;
  p.day = 7;
  p.hour = 9;
  p.minute = 5;
  p.identifier = kId;
  return p;
}

TEST(RecordLine, EachLayoutPutsItsFieldsInTheirColumns) {
  struct Case {
    int code;
    RecordLayout layout;
    const char* expected;
  } cases[] = {
      {2602, RecordLayout::Install,
       "2602 = t1\tt2\tt3\t\t2009-03-07\t09:05:00\tt4\tt5\t\t\t\t\tt6\t0123abcd-0000-4000-8000-00000000beef\n"},
      {2603, RecordLayout::Uninstall,
       "2603 = t1\tt2\tt3\tt4\t2009-03-07\t09:05:00\tt5\tt6\t\t\t\t\tt7\t0123abcd-0000-4000-8000-00000000beef\n"},
      {2600, RecordLayout::SWDetected,
       "2600 = t1\tt2\tt3\tt4\t\tt5\tt6\tt7\t\t\t\t\t\t\tt8\t0123abcd-0000-4000-8000-00000000beef\n"},
      {2601, RecordLayout::SWUndetected,
       "2601 = t1\tt2\t-\t-\t\t\t\t\t\t\t\t\t\t\tt3\t0123abcd-0000-4000-8000-00000000beef\n"},
  };
  for (const Case& c : cases) {
    const std::optional<std::u16string> line = ComposeRecordLine(Parts(c.code, c.layout));
    EXPECT_EQ(Show(line), c.expected);
    // 14 columns with a date, 16 for the detection layouts.
    const size_t tabs = line ? static_cast<size_t>(std::count(line->begin(), line->end(), u'\t')) : 0;
    // A refused line counts 0 tabs, so this check fails as well as the one above.
    EXPECT_EQ(tabs, c.layout == RecordLayout::Install || c.layout == RecordLayout::Uninstall ? 13u : 15u) << c.code;
  }
}

TEST(RecordLine, DateAndTimeAreWrittenAsGiven) {
  EXPECT_EQ(Show(FormatRecordDateTime(2009, 3, 7, 9, 5)), "2009-03-07\t09:05:00\t");
  EXPECT_EQ(Show(FormatRecordDateTime(1999, 12, 31, 23, 59)), "1999-12-31\t23:59:00\t");
  // Not checked: out-of-range values appear as they are.
  EXPECT_EQ(Show(FormatRecordDateTime(0, 0, 0, 0, 0)), "0000-00-00\t00:00:00\t");
  // Wider values are not clipped or padded down: 12345 keeps five digits and day 255 three.
  EXPECT_EQ(Show(FormatRecordDateTime(12345, 13, 255, 24, 60)), "12345-13-255\t24:60:00\t");
}

TEST(RecordLine, AtMost2047CharactersWithTheLineFeed) {
  // "2601 = " + text1 + "\t" + "b" + "\t-\t-" + 11 tabs + "" + "\t" + 36 + "\n" = text1 + 62
  RecordLineParts p = Parts(2601, RecordLayout::SWUndetected);
  p.texts[1] = u"b";
  p.texts[2] = u"";
  const std::u16string fits(1985, u'x');
  p.texts[0] = fits;
  const std::optional<std::u16string> line = ComposeRecordLine(p);
  ASSERT_TRUE(line);
  // 1985 + 62 fixed characters = 2047, exactly the limit.
  EXPECT_EQ(line->size(), kMaxRecordLineChars);
  EXPECT_EQ(line->back(), u'\n');

  // 1986 + 62 = 2048, one past the limit.
  const std::u16string oneMore(1986, u'x');
  p.texts[0] = oneMore;
  EXPECT_FALSE(ComposeRecordLine(p));
  // A long text late in the line counts the same.
  p.texts[0] = u"x";
  const std::u16string lateText(1985, u'y');
  // 1 + 62 + 1985 = 2048, so this is refused just as an overlong first text is.
  p.texts[2] = lateText;
  EXPECT_FALSE(ComposeRecordLine(p));
  // About a million characters, far past the limit, is refused like the near misses.
  const std::u16string huge(1 << 20, u'z');
  p.texts[0] = huge;
  EXPECT_FALSE(ComposeRecordLine(p));
}

}  // namespace
}  // namespace velmor
