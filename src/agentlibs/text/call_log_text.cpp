#include "agentlibs/text/call_log_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "agentlibs/text/text_encoding.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// word in lowercase ASCII.
bool MatchesAt(std::u16string_view text, size_t at, std::u16string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool ContainsIgnoreCase(std::u16string_view text, std::u16string_view word) {
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (MatchesAt(text, at, word)) return true;
  }
  return false;
}

bool EqualsIgnoreCase(std::u16string_view text, std::u16string_view word) {
  return text.size() == word.size() && MatchesAt(text, 0, word);
}

bool EndsWithIgnoreCase(std::u16string_view text, std::u16string_view word) {
  return text.size() >= word.size() && MatchesAt(text, text.size() - word.size(), word);
}

// Names may be dotted (db.password) or dashed (api-key, --password).
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'-' || c == u'.';
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

bool EndsValue(char16_t c) {
  return IsBlank(c) || c == u'\r' || c == u'\n' || c == u';' || c == u',' || c == u'&' || IsQuote(c);
}

size_t SkipBlanks(std::u16string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// Where a value that starts at `at` ends: a quoted value after its closing quote
// (a backslash escapes a quote; no closing quote: the end of the text), any other
// value at a blank, ';', ',', '&' or a quote.
size_t ValueEnd(std::u16string_view text, size_t at) {
  if (at < text.size() && IsQuote(text[at])) {
    for (size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == u'\\') {
        ++i;
      } else if (text[i] == text[at]) {
        return i + 1;
      }
    }
    return text.size();
  }
  while (at < text.size() && !EndsValue(text[at])) ++at;
  return at;
}

// Schemes of an Authorization value: the credentials follow after a blank.
bool IsAuthScheme(std::u16string_view word) {
  for (std::u16string_view scheme : {u"bearer", u"basic", u"digest", u"negotiate", u"ntlm"}) {
    if (EqualsIgnoreCase(word, scheme)) return true;
  }
  return false;
}

// The part of a text to show as the mask.
struct Span {
  size_t start = 0;
  size_t end = 0;
};

// The name that ends just before `end`: a run of name characters, without the
// dashes of a switch. switch_: written as a switch ("-name", "--name", "/name").
struct Name {
  std::u16string_view text;
  size_t start = 0;  // where the run starts, dashes included
  bool switch_ = false;
};

Name NameBefore(std::u16string_view text, size_t end) {
  size_t start = end;
  while (start > 0 && IsNameChar(text[start - 1])) --start;
  Name name;
  name.start = start;
  size_t first = start;
  while (first < end && text[first] == u'-') ++first;
  name.text = text.substr(first, end - first);
  name.switch_ = first > start || (start > 0 && text[start - 1] == u'/');
  return name;
}

// The secret after "name=" or "name:" (blanks around the separator, a quoted
// name as in JSON): the value, or for an Authorization scheme the credentials
// after it. A text that starts with "name=" is an entry: its whole value.
std::optional<Span> AfterSeparator(std::u16string_view text, size_t separator) {
  size_t nameEnd = separator;
  while (nameEnd > 0 && IsBlank(text[nameEnd - 1])) --nameEnd;
  if (nameEnd > 0 && IsQuote(text[nameEnd - 1])) --nameEnd;
  const Name name = NameBefore(text, nameEnd);
  const bool secret = IsSecretName(name.text) || (name.switch_ && EqualsIgnoreCase(name.text, u"p"));
  if (name.text.empty() || !secret) return std::nullopt;
  const size_t value = SkipBlanks(text, separator + 1);
  size_t end = ValueEnd(text, value);
  if (name.start == 0 && text[separator] == u'=') {
    end = text.size();
  } else if (end > value && IsAuthScheme(text.substr(value, end - value))) {
    const size_t credentials = SkipBlanks(text, end);
    const size_t credentialsEnd = ValueEnd(text, credentials);
    if (credentials > end && credentialsEnd > credentials) return Span{credentials, credentialsEnd};
  }
  if (end == value) return std::nullopt;  // nothing to hide
  return Span{value, end};
}

// "scheme://user:password@host": the password.
std::optional<Span> InUrl(std::u16string_view text, size_t colon) {
  const size_t authority = colon + 3;
  size_t end = authority;
  while (end < text.size() && !EndsValue(text[end]) && text[end] != u'/' && text[end] != u'?' && text[end] != u'#') {
    ++end;
  }
  const std::u16string_view part = text.substr(authority, end - authority);
  const size_t at = part.rfind(u'@');
  if (at == kNone) return std::nullopt;
  const size_t separator = part.substr(0, at).find(u':');
  if (separator == kNone || separator + 1 == at) return std::nullopt;
  return Span{authority + separator + 1, authority + at};
}

// "<password>x</password>": the element's text. Tags are looked for within a
// short reach, so a text of many '>' costs no more than one pass.
constexpr size_t kTagReach = 128;

std::optional<Span> InElement(std::u16string_view text, size_t close) {
  const size_t from = close > kTagReach ? close - kTagReach : 0;
  const size_t found = text.substr(from, close - from).rfind(u'<');
  if (found == kNone) return std::nullopt;
  const size_t open = from + found;
  if (open + 1 >= close || text[open + 1] == u'/') return std::nullopt;
  const std::u16string_view tag = text.substr(open + 1, close - open - 1);
  if (!IsSecretName(tag.substr(0, tag.find_first_of(u" \t")))) return std::nullopt;
  const size_t end = std::min(text.find(u'<', close + 1), text.size());
  if (end == close + 1) return std::nullopt;
  return Span{close + 1, end};
}

// "--password x", "-token x", "/secret x", and "Bearer x" anywhere: the next word,
// unless it starts another switch.
std::optional<Span> AfterBlank(std::u16string_view text, size_t blank) {
  if (blank == 0 || !IsNameChar(text[blank - 1])) return std::nullopt;
  const Name name = NameBefore(text, blank);
  const size_t wordStart = name.start > 0 && text[name.start - 1] == u'/' ? name.start - 1 : name.start;
  const bool startsWord = wordStart == 0 || IsBlank(text[wordStart - 1]) || IsQuote(text[wordStart - 1]);
  const bool secret =
      (name.switch_ && IsSecretName(name.text)) || EqualsIgnoreCase(name.text, u"bearer");
  if (!startsWord || !secret) return std::nullopt;
  const size_t value = SkipBlanks(text, blank);
  if (value >= text.size() || text[value] == u'-' || text[value] == u'/' || text[value] == u'=' ||
      text[value] == u':') {
    return std::nullopt;
  }
  const size_t end = ValueEnd(text, value);
  if (end == value) return std::nullopt;
  return Span{value, end};
}

std::optional<Span> SecretAt(std::u16string_view text, size_t at) {
  switch (text[at]) {
    case u':':
      if (MatchesAt(text, at, u"://")) return InUrl(text, at);
      return AfterSeparator(text, at);
    case u'=': return AfterSeparator(text, at);
    case u'>': return InElement(text, at);
    case u' ':
    case u'\t': return AfterBlank(text, at);
    default: return std::nullopt;
  }
}

constexpr char16_t kMask[] = u"***";

}  // namespace

bool IsSecretName(std::u16string_view name) {
  // "pass" also covers password, passwd and passphrase; "pwd" the short forms.
  static constexpr std::u16string_view kSecretWords[] = {u"pass",  u"pwd",        u"secret",       u"account",
                                                          u"hash",  u"credential", u"authorization", u"token"};
  // apikey, api_key, AccessKey, key; PW, db_pw.
  static constexpr std::u16string_view kSecretEndings[] = {u"key", u"pw"};
  for (std::u16string_view word : kSecretWords) {
    if (ContainsIgnoreCase(name, word)) return true;
  }
  for (std::u16string_view ending : kSecretEndings) {
    if (EndsWithIgnoreCase(name, ending)) return true;
  }
  return false;
}

std::u16string MaskSecrets(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::optional<Span> secret = SecretAt(text, i);
    if (!secret || secret->start < at) continue;
    out.append(text.substr(at, secret->start - at));
    out += kMask;
    at = secret->end;
    i = at == 0 ? 0 : at - 1;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

namespace {

// The two quoted forms differ only in what a backslash and a control character
// become: the text line keeps backslashes (paths stay readable) and shows \xNN,
// JSON needs \\ and \uNNNN.
enum class QuoteStyle { kLogLine, kJson };

std::string Quoted(std::u16string_view text, QuoteStyle style) {
  const bool json = style == QuoteStyle::kJson;
  std::u16string escaped;
  escaped.reserve(text.size() + 2);
  for (char16_t c : text) {
    switch (c) {
      case u'"': escaped += u"\\\""; break;
      case u'\r': escaped += u"\\r"; break;
      case u'\n': escaped += u"\\n"; break;
      case u'\t': escaped += u"\\t"; break;
      default:
        if (c == u'\\' && json) {
          escaped += u"\\\\";
        } else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029 || c == 0x85) {
          char hex[8];
          std::snprintf(hex, sizeof hex, json ? "\\u%04X" : "\\x%02X", static_cast<unsigned>(c));
          for (const char* p = hex; *p; ++p) escaped += static_cast<char16_t>(*p);
        } else {
          escaped += c;
        }
    }
  }
  return "\"" + Utf16ToUtf8(escaped) + "\"";
}

}  // namespace

std::string QuoteForLog(std::u16string_view text) {
  const std::u16string_view shown = text.substr(0, kCallLogTextChars);
  std::string out = Quoted(shown, QuoteStyle::kLogLine);
  if (text.size() > shown.size()) out += "...(" + std::to_string(text.size()) + " chars)";
  return out;
}

std::string JsonString(std::u16string_view text) { return Quoted(text, QuoteStyle::kJson); }

std::string JsonStringForLog(std::u16string_view text) {
  if (text.size() <= kCallLogTextChars) return JsonString(text);
  std::u16string shown(text.substr(0, kCallLogTextChars));
  const std::string length = "...(" + std::to_string(text.size()) + " chars)";
  shown.append(length.begin(), length.end());
  return JsonString(shown);
}

namespace {

// A strict reader of the one JSON object a line of the JSON-lines form holds,
// keeping only what ReadCallLogJsonLine gives back.
class JsonLineReader {
public:
  explicit JsonLineReader(std::string_view text) : s_(text) {}

  std::optional<CallLogJsonLine> Read() {
    CallLogJsonLine line;
    space();
    if (!take('{')) return std::nullopt;
    space();
    if (!take('}')) {
      do {
        space();
        std::u16string key;
        if (!string(&key)) return std::nullopt;
        space();
        if (!take(':')) return std::nullopt;
        space();
        if (key == u"pid") {
          long long pid = 0;
          if (!integer(&pid)) return std::nullopt;
          line.pid = pid;
        } else if (key == u"error") {
          std::u16string text;
          if (!string(&text)) return std::nullopt;
          line.causes.push_back(std::move(text));
        } else if (key == u"cause" && peek() == '[') {
          if (!strings(&line.causes)) return std::nullopt;
        } else if (!skip(0)) {
          return std::nullopt;
        }
        space();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    space();
    if (at_ != s_.size()) return std::nullopt;
    return line;
  }

private:
  char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\r' || s_[at_] == '\n')) ++at_;
  }

  bool hex4(unsigned* value) {
    if (at_ + 4 > s_.size()) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      *value = *value * 16 + static_cast<unsigned>(digit);
    }
    return true;
  }

  // A string; its text (UTF-16) into out when out is given.
  bool string(std::u16string* out) {
    if (!take('"')) return false;
    std::string run;  // UTF-8 bytes between escapes
    std::u16string text;
    const auto flush = [&] {
      text += Utf8ToUtf16(run);
      run.clear();
    };
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') {
        flush();
        if (out) *out = std::move(text);
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        run += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned unit = 0;
          if (!hex4(&unit)) return false;
          flush();
          text += static_cast<char16_t>(unit);
          continue;
        }
        default: return false;
      }
      run += plain;
    }
    return false;
  }

  bool strings(std::vector<std::u16string>* out) {
    if (!take('[')) return false;
    space();
    if (take(']')) return true;
    do {
      space();
      std::u16string text;
      if (!string(&text)) return false;
      out->push_back(std::move(text));
      space();
    } while (take(','));
    return take(']');
  }

  bool integer(long long* value) {
    const bool negative = take('-');
    if (at_ >= s_.size() || s_[at_] < '0' || s_[at_] > '9') return false;
    long long n = 0;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
      if (n > (1LL << 53)) return false;
      n = n * 10 + (s_[at_++] - '0');
    }
    *value = negative ? -n : n;
    return true;
  }

  // Any value, read and dropped.
  bool skip(int depth) {
    if (depth > 32) return false;
    space();
    const char c = peek();
    if (c == '"') return string(nullptr);
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++at_;
      space();
      if (take(close)) return true;
      do {
        space();
        if (c == '{') {
          if (!string(nullptr)) return false;
          space();
          if (!take(':')) return false;
        }
        if (!skip(depth + 1)) return false;
        space();
      } while (take(','));
      return take(close);
    }
    for (const char* word : {"true", "false", "null"}) {
      if (s_.substr(at_, std::strlen(word)) == word) {
        at_ += std::strlen(word);
        return true;
      }
    }
    // A number: sign, digits, fraction, exponent.
    const size_t start = at_;
    take('-');
    while (at_ < s_.size() && ((s_[at_] >= '0' && s_[at_] <= '9') || s_[at_] == '.' || s_[at_] == 'e' ||
                               s_[at_] == 'E' || s_[at_] == '+' || s_[at_] == '-')) {
      ++at_;
    }
    return at_ > start && s_[at_ - 1] >= '0' && s_[at_ - 1] <= '9';
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

std::optional<CallLogJsonLine> ReadCallLogJsonLine(std::string_view line) {
  try {
    return JsonLineReader(line).Read();
  } catch (...) {
    return std::nullopt;
  }
}

const char* StatusName(int status) {
  struct Named {
    int code;
    const char* name;
  };
  static constexpr std::array kNames = {
      Named{VELMOR_OK, "VELMOR_OK"},
      Named{VELMOR_E_CANNOT_OPEN, "VELMOR_E_CANNOT_OPEN"},
      Named{VELMOR_E_TEXT1_MISSING, "VELMOR_E_TEXT1_MISSING"},
      Named{VELMOR_E_TEXT2_MISSING, "VELMOR_E_TEXT2_MISSING"},
      Named{VELMOR_E_TEXT3_MISSING, "VELMOR_E_TEXT3_MISSING"},
      Named{VELMOR_E_LINE_TOO_LONG, "VELMOR_E_LINE_TOO_LONG"},
      Named{VELMOR_E_NO_WORK_DIRECTORY, "VELMOR_E_NO_WORK_DIRECTORY"},
      Named{VELMOR_E_CONTAINER_MISSING, "VELMOR_E_CONTAINER_MISSING"},
      Named{VELMOR_E_NOT_A_CONTAINER, "VELMOR_E_NOT_A_CONTAINER"},
      Named{VELMOR_E_CANNOT_CREATE_DIRECTORY, "VELMOR_E_CANNOT_CREATE_DIRECTORY"},
      Named{VELMOR_E_CANNOT_HAND_OVER, "VELMOR_E_CANNOT_HAND_OVER"},
      Named{VELMOR_E_WRONG_PASSWORD, "VELMOR_E_WRONG_PASSWORD"},
      Named{VELMOR_E_PASSWORD_MISSING, "VELMOR_E_PASSWORD_MISSING"},
      Named{VELMOR_E_CANNOT_SCRAMBLE, "VELMOR_E_CANNOT_SCRAMBLE"},
      Named{VELMOR_E_ALREADY_SECURED, "VELMOR_E_ALREADY_SECURED"},
      Named{VELMOR_E_NOT_SECURED, "VELMOR_E_NOT_SECURED"},
      Named{VELMOR_E_TIMEOUT, "VELMOR_E_TIMEOUT"},
      Named{VELMOR_E_MALFORMED_CONTAINER, "VELMOR_E_MALFORMED_CONTAINER"},
      Named{VELMOR_E_CANNOT_DO, "VELMOR_E_CANNOT_DO"},
      Named{VELMOR_E_JOB_CHECK_FAILED, "VELMOR_E_JOB_CHECK_FAILED"},
      Named{VELMOR_E_TEXT_TOO_LONG, "VELMOR_E_TEXT_TOO_LONG"},
      Named{VELMOR_E_NO_UNINSTALL_COMMAND, "VELMOR_E_NO_UNINSTALL_COMMAND"},
      Named{VELMOR_E_CANNOT_START_UNINSTALL, "VELMOR_E_CANNOT_START_UNINSTALL"},
      Named{VELMOR_E_STILL_REGISTERED, "VELMOR_E_STILL_REGISTERED"},
      Named{VELMOR_E_CANNOT_SET_SERVER, "VELMOR_E_CANNOT_SET_SERVER"},
      Named{VELMOR_E_CANNOT_CONVERT, "VELMOR_E_CANNOT_CONVERT"},
      Named{VELMOR_E_METHOD_NOT_ALLOWED, "VELMOR_E_METHOD_NOT_ALLOWED"},
  };
  for (const Named& named : kNames) {
    if (named.code == status) return named.name;
  }
  return "unknown";
}

}  // namespace velmor
