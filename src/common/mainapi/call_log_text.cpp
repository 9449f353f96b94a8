/*
 * Formats texts for the call log: it masks values given to secret-looking names, quotes and
 * escapes arguments onto one line, and names status codes. IsSecretName is a case-insensitive
 * substring test against a fixed word list. MaskSecretValues applies it to each name found before
 * '=' or ':', and MaskKeyValueEntry adds a whole-value rule for KEY=value entries. QuoteForLog
 * cuts, escapes and converts to UTF-8, and StatusName looks codes up in a fixed table.
 */
#include "common/mainapi/call_log_text.h"

#include <array>
#include <cstdio>

#include "agentlibs/text_encoding.h"
#include "velmor.h"

namespace velmor {
namespace {

// ASCII-only folding; other letters compare as they are.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Only text is folded, so word must be given in lower case, as every secret word is. Each start
// position is tried in turn.
bool ContainsIgnoreCase(std::u16string_view text, std::u16string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t at = 0; at + word.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < word.size() && Lower(text[at + i]) == word[i]) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

// The characters a name may hold. The scan back from a separator stops at the first other one, so
// "my password=x" yields the name "password".
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
}

// Ends an unquoted value: "pwd=a;b" masks only a.
bool EndsValue(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u';' || c == u',' || c == u'&' || c == u'"' ||
         c == u'\'';
}

constexpr char16_t kMask[] = u"***";

}  // namespace

bool IsSecretName(std::u16string_view name) {
  // "pass" also covers password, passwd and passphrase; "pwd" the short forms.
  static constexpr std::u16string_view kSecretWords[] = {u"pass",  u"pwd",   u"secret",    u"account",
                                                          u"hash",  u"token", u"credential"};
  // A substring test, so any name holding a word matches: "accountId" and "hashCode" count as
  // secret too.
  for (std::u16string_view word : kSecretWords) {
    if (ContainsIgnoreCase(name, word)) return true;
  }
  return false;
}

std::u16string MaskSecretValues(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    // Every character is copied first; only a separator triggers a look back at the name already
    // copied.
    const char16_t c = text[at];
    out += c;
    ++at;
    if (c != u'=' && c != u':') continue;
    // The name is the run of name characters just before the separator.
    size_t nameStart = at - 1;
    while (nameStart > 0 && IsNameChar(text[nameStart - 1])) --nameStart;
    // The name is text[nameStart, at - 1), because at already points past the separator. A
    // separator at the start, or one after a blank, gives an empty name, which matches no word.
    if (!IsSecretName(text.substr(nameStart, at - 1 - nameStart))) continue;
    // Blanks after the separator are copied as they were; only the value after them is replaced.
    size_t valueStart = at;
    while (valueStart < text.size() && text[valueStart] == u' ') ++valueStart;
    size_t valueEnd = valueStart;
    // A quoted value runs to its matching quote, quotes included, or to the end when unclosed:
    // "pwd='a b' c" becomes "pwd=*** c".
    if (valueStart < text.size() && (text[valueStart] == u'"' || text[valueStart] == u'\'')) {
      const char16_t quote = text[valueStart];
      valueEnd = text.find(quote, valueStart + 1);
      valueEnd = valueEnd == std::u16string_view::npos ? text.size() : valueEnd + 1;
    } else {
      while (valueEnd < text.size() && !EndsValue(text[valueEnd])) ++valueEnd;
    }
    if (valueEnd == valueStart) continue;  // nothing to hide
    out.append(text.substr(at, valueStart - at));
    out += kMask;
    // Resuming at the value's end copies the character that ended it: "token=abc def" gives
    // "token=*** def".
    at = valueEnd;
  }
  return out;
}

std::u16string MaskKeyValueEntry(std::u16string_view entry) {
  // Only the first '=' counts, and all text before it is the name: "DB_PASSWORD=a b;c" becomes
  // "DB_PASSWORD=***". Otherwise the entry gets name-by-name masking.
  const size_t equals = entry.find(u'=');
  if (equals != std::u16string_view::npos && IsSecretName(entry.substr(0, equals))) {
    return std::u16string(entry.substr(0, equals + 1)) + kMask;
  }
  return MaskSecretValues(entry);
}

std::string QuoteForLog(std::u16string_view text) {
  // Cut by UTF-16 units. A pair split at unit 160 leaves a lone high surrogate, which Utf16ToUtf8
  // writes as U+FFFD.
  const std::u16string_view shown = text.substr(0, kCallLogTextChars);
  std::u16string escaped;
  escaped.reserve(shown.size() + 2);
  for (char16_t c : shown) {
    switch (c) {
      case u'"': escaped += u"\\\""; break;
      case u'\r': escaped += u"\\r"; break;
      case u'\n': escaped += u"\\n"; break;
      case u'\t': escaped += u"\\t"; break;
      default:
        // C0 controls, DEL, NEL and the Unicode line and paragraph separators are written as hex.
        // "%02X" gives at least two digits, so 0x1B is \x1B and U+2028 is \x2028, which hex holds
        // with its terminator.
        if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029 || c == 0x85) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
          for (const char* p = hex; *p; ++p) escaped += static_cast<char16_t>(*p);
        } else {
          escaped += c;
        }
    }
  }
  std::string out = "\"" + Utf16ToUtf8(escaped) + "\"";
  // Counted over the full text in UTF-16 units: a text of 200 units shows 160 and ends with
  // "...(200 chars)".
  if (text.size() > shown.size()) out += "...(" + std::to_string(text.size()) + " chars)";
  return out;
}

const char* StatusName(int status) {
  struct Named {
    int code;
    const char* name;
  };
  // A static table scanned in order. The names are string literals, so the returned pointer stays
  // valid and is never freed.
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
