// Texts of the call log, platform-free: how an argument is shown (quoted, cut,
// secrets masked, one line whatever it holds) and the names of the status codes.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace velmor
