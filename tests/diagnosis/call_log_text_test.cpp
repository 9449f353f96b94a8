// How the call log shows a text: secrets masked wherever a caller may put them,
// and one line whatever the text holds.
#include "common/mainapi/call_log_text.h"

#include <gtest/gtest.h>

#include <string>

#include "agentlibs/text_encoding.h"
#include "velmor.h"

namespace {

using velmor::MaskKeyValueEntry;
using velmor::MaskSecretValues;
using velmor::QuoteForLog;

std::string Utf8(const std::u16string& text) { return velmor::Utf16ToUtf8(text); }

TEST(CallLogText, SecretValuesAreMaskedAndOtherTextIsKept) {
  const struct {
    const char16_t* text;
    const char* shown;
  } cases[] = {
      {u"/S /PASSWORD=hunter2 /Q", "/S /PASSWORD=*** /Q"},
      {u"password: abc def", "password: *** def"},
      {u"pwd=\"two words\";next", "pwd=***;next"},
      {u"Account=DOMAIN\\svc,Hash=12345", "Account=***,Hash=***"},
      {u"db_Passwd='x y' user=bob", "db_Passwd=*** user=bob"},
      {u"C:\\Program Files\\app.exe https://host:8443/x", "C:\\Program Files\\app.exe https://host:8443/x"},
      {u"password=", "password="},  // nothing to hide, nothing invented
      {u"TOKEN=a&SECRET=b", "TOKEN=***&SECRET=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(MaskSecretValues(c.text)), c.shown) << c.shown;

  EXPECT_EQ(Utf8(MaskKeyValueEntry(u"ADMINPASSWORD=with spaces and ; all")), "ADMINPASSWORD=***");
  EXPECT_EQ(Utf8(MaskKeyValueEntry(u"USER=alice")), "USER=alice");
  EXPECT_EQ(Utf8(MaskKeyValueEntry(u"PARAMETERS=/S /pwd=x")), "PARAMETERS=/S /pwd=***");
}

TEST(CallLogText, QuotedTextStaysOnOneLineAndIsCutWithItsLength) {
  EXPECT_EQ(QuoteForLog(u"a\"b\r\nc\td\x01"), "\"a\\\"b\\r\\nc\\td\\x01\"");
  EXPECT_EQ(QuoteForLog(u"line\u2028sep"), "\"line\\x2028sep\"");
  EXPECT_EQ(QuoteForLog(u"\u00e9\u20ac"), "\"\xc3\xa9\xe2\x82\xac\"");
  const std::u16string exact(velmor::kCallLogTextChars, u'x');
  EXPECT_EQ(QuoteForLog(exact), "\"" + std::string(velmor::kCallLogTextChars, 'x') + "\"");
  EXPECT_EQ(QuoteForLog(exact + u"y"),
            "\"" + std::string(velmor::kCallLogTextChars, 'x') + "\"...(" +
                std::to_string(velmor::kCallLogTextChars + 1) + " chars)");
}

TEST(CallLogText, StatusNames) {
  EXPECT_STREQ(velmor::StatusName(VELMOR_OK), "VELMOR_OK");
  EXPECT_STREQ(velmor::StatusName(VELMOR_E_METHOD_NOT_ALLOWED), "VELMOR_E_METHOD_NOT_ALLOWED");
  EXPECT_STREQ(velmor::StatusName(12345), "unknown");
}

}  // namespace
