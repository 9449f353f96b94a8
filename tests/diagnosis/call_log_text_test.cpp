// How the call log shows a text: secrets masked wherever a caller may put them,
// and one line whatever the text holds.
#include "common/mainapi/call_log_text.h"

#include <gtest/gtest.h>

#include <string>

#include "agentlibs/text_encoding.h"
#include "velmor.h"

namespace {

using velmor::MaskSecrets;
using velmor::QuoteForLog;

std::string Utf8(const std::u16string& text) { return velmor::Utf16ToUtf8(text); }

// Each shape a secret comes in, as argument texts, KEY=value entries and error
// texts hold them, and texts that look alike but hold none.
TEST(CallLogText, OneRuleMasksEverySecretShapeAndKeepsOtherText) {
  const struct {
    const char16_t* text;
    const char* shown;
  } cases[] = {
      // name=value and name: value, any case, blanks around the separator
      {u"/S /PASSWORD=hunter2 /Q", "/S /PASSWORD=*** /Q"},
      {u"password: abc def", "password: *** def"},
      {u"logon password = S3cret ok", "logon password = *** ok"},
      {u"password:\tS3cret", "password:\t***"},
      {u"set pwd=\"two words\";next", "set pwd=***;next"},
      {u"x Account=DOMAIN\\svc,Hash=12345", "x Account=***,Hash=***"},
      {u"-c db_Passwd='x y' user=bob", "-c db_Passwd=*** user=bob"},
      {u"?TOKEN=a&SECRET=b&apikey=c&Api_Key=d", "?TOKEN=***&SECRET=***&apikey=***&Api_Key=***"},
      {u"a Credential=c PassPhrase=p", "a Credential=*** PassPhrase=***"},
      // KEY=value entries: the whole value
      {u"ADMINPASSWORD=with spaces and ; all", "ADMINPASSWORD=***"},
      {u"db.password=a b", "db.password=***"},
      {u"password = two words", "password = ***"},
      {u"PARAMETERS=/S /pwd=x /PW=y /p:z -p=w", "PARAMETERS=/S /pwd=*** /PW=*** /p:*** -p=***"},
      // JSON, XML, headers, switches, URLs
      {u"{\"password\":\"x y\",\"user\":\"bob\"}", "{\"password\":***,\"user\":\"bob\"}"},
      {u"{\"token\" : \"a\\\"b\"}", "{\"token\" : ***}"},
      {u"<user>bob</user><password>S3cret</password>", "<user>bob</user><password>***</password>"},
      {u"<ApiKey id=\"1\">k-1</ApiKey>", "<ApiKey id=\"1\">***</ApiKey>"},
      {u"Authorization: Bearer eyJ.abc", "Authorization: Bearer ***"},
      {u"authorization: basic dXNlcjpwdw==", "authorization: basic ***"},
      {u"-H \"Bearer eyJ.abc\"", "-H \"Bearer ***\""},
      {u"setup --password S3cret --quiet", "setup --password *** --quiet"},
      {u"tool -Token S3cret", "tool -Token ***"},
      {u"https://admin:S3cret@mgr.example.com:8443/x", "https://admin:***@mgr.example.com:8443/x"},
      {u"ftp://u:p@w:d@host/", "ftp://u:***@host/"},
      // error texts
      {u"target \"token=S3cret\" is not listed in [Targets]", "target \"token=***\" is not listed in [Targets]"},
      // nothing to hide, nothing invented
      {u"C:\\Program Files\\app.exe https://host:8443/x https://bob@host/", "C:\\Program Files\\app.exe https://host:8443/x https://bob@host/"},
      {u"password=", "password="},
      {u"msiexec /x {GUID} /passive /norestart KEYEXISTS=1 keyName=Office", "msiexec /x {GUID} /passive /norestart KEYEXISTS=1 keyName=Office"},
      {u"wrong password given; see <b>help</b>", "wrong password given; see <b>help</b>"},
      {u"msiexec /p patch.msp", "msiexec /p patch.msp"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(MaskSecrets(c.text)), c.shown) << Utf8(c.text);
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
