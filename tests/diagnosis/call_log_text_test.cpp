// How the call log shows a text: secrets masked wherever a caller may put them,
// and one line whatever the text holds.
#include "agentlibs/text/call_log_text.h"

#include <gtest/gtest.h>

#include <string>

#include "agentlibs/text/text_encoding.h"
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

// The JSON-lines form read back as velmorctl reads it: the writer's strings
// survive the trip whatever they hold, only the top level's pid, cause and error
// count, and anything that is not one whole JSON object is refused.
TEST(CallLogText, JsonLinesReadBackWhatTheyName) {
  const std::u16string tricky = u"a\"b\\c\r\n\x01\u2028\u00e9\U0001F600";
  const std::string text = velmor::JsonString(tricky);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const std::string line = R"({"time":"2026-12-12T21:03:04.123","pid":1234,"tid":5,"export":"VELMOR_X",)"
                           R"("arguments":{"cause":["not this"],"error":"nor this","n":-1.5e3,"b":[true,null]},)"
                           R"("status":4,"name":"VELMOR_E_CANNOT_OPEN","cause":[)" +
                           text + R"(,"\u0041\ud83d\ude00"],"duration":0.153})";
  const auto read = velmor::ReadCallLogJsonLine(line);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->pid, 1234);
  ASSERT_EQ(read->causes.size(), 2u);
  EXPECT_EQ(read->causes[0], tricky);
  EXPECT_EQ(read->causes[1], u"A\U0001F600");

  const auto error = velmor::ReadCallLogJsonLine(R"({"time":"t","pid":7,"tid":8,"error":"x y"})" "\r\n");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->pid, 7);
  ASSERT_EQ(error->causes.size(), 1u);
  EXPECT_EQ(error->causes[0], u"x y");

  for (const char* bad : {"", "2026-12-12 21:03:04.123 pid 1 tid 2 ERROR x", R"({"pid":1,})", R"({"pid":1} x)",
                          R"({"cause":["a)", "{\"error\":\"a\x01\"}", R"({"pid":"1"})", R"([{"pid":1}])"}) {
    EXPECT_FALSE(velmor::ReadCallLogJsonLine(bad).has_value()) << bad;
  }
  // Cut after the shown length, the length inside the string.
  EXPECT_EQ(velmor::JsonStringForLog(std::u16string(velmor::kCallLogTextChars + 1, u'x')),
            "\"" + std::string(velmor::kCallLogTextChars, 'x') + "...(" +
                std::to_string(velmor::kCallLogTextChars + 1) + " chars)\"");
}

TEST(CallLogText, StatusNames) {
  EXPECT_STREQ(velmor::StatusName(VELMOR_OK), "VELMOR_OK");
  EXPECT_STREQ(velmor::StatusName(VELMOR_E_METHOD_NOT_ALLOWED), "VELMOR_E_METHOD_NOT_ALLOWED");
  EXPECT_STREQ(velmor::StatusName(12345), "unknown");
}

}  // namespace
