// Texts of the call log, platform-free: how an argument is shown (quoted, cut,
// secrets masked, one line whatever it holds), the names of the status codes,
// and the JSON-lines form: its strings, and reading back what a line names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Longest text shown in full; longer texts are cut and say how long they were.
constexpr size_t kCallLogTextChars = 160;

// True for a name that announces a secret, in any case: one that contains pass
// (password, passwd, passphrase), pwd, secret, token, credential, account, hash
// or authorization, or that ends in key (apikey, api_key, key) or pw.
bool IsSecretName(std::u16string_view name);

// The one rule for every text the call log writes, arguments and ERROR lines
// alike: each secret replaced by "***". Secrets are
//   - the value after "name=" or "name:" whose name is a secret name, with
//     blanks around the separator and a quoted name ({"password":"x"}); a value
//     ends at a blank, ';', ',', '&' or a quote, a quoted one at its closing
//     quote; a text that starts with "name=" (a KEY=value entry) is masked to its
//     end; after an Authorization scheme (Bearer, Basic, ...) the credentials;
//   - the value of a switch "/p:x" or "-p=x";
//   - the word after a switch named by a secret name ("--password x"), unless
//     it starts another switch, and the word after "Bearer";
//   - the password of a URL's user part ("https://admin:x@host");
//   - the text of an element named by a secret name ("<password>x</password>").
std::u16string MaskSecrets(std::u16string_view text);

// UTF-8, in double quotes: '"' as \" and control characters as \r, \n, \t or
// \xNN, so that a text can never end the line or forge another; cut after
// kCallLogTextChars characters with "...(N chars)".
std::string QuoteForLog(std::u16string_view text);

// "VELMOR_OK", "VELMOR_E_CANNOT_OPEN", ...; "unknown" for a code not in the table.
const char* StatusName(int status);

// text as a JSON string, UTF-8, quotes included: '"', '\\' and control
// characters escaped (U+2028 and U+2029 too, which end a line for some readers).
std::string JsonString(std::u16string_view text);
// The same, cut after kCallLogTextChars characters with "...(N chars)" inside
// the string: an argument of the JSON-lines form.
std::string JsonStringForLog(std::u16string_view text);

// What velmorctl reads back from a line of the JSON-lines form: the process that
// wrote it and the causes it names ("cause" of a call, "error" of an error met
// outside one). nullopt for a line that is not one JSON object.
struct CallLogJsonLine {
  std::optional<long long> pid;
  std::vector<std::u16string> causes;
};
std::optional<CallLogJsonLine> ReadCallLogJsonLine(std::string_view line);

}  // namespace velmor
