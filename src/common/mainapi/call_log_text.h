// Texts of the call log, platform-free: how an argument is shown (quoted, cut,
// secrets masked, one line whatever it holds) and the names of the status codes.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// Longest text shown in full; longer texts are cut and say how long they were.
constexpr size_t kCallLogTextChars = 160;

// True for a name that announces a secret: password, pwd, secret, account, hash,
// token, credential, in any case and anywhere in the name ("ADMINPASSWORD").
bool IsSecretName(std::u16string_view name);

// text with the value of every "name=value" or "name: value" whose name is a
// secret name replaced by "***". A value ends at a blank, ';', ',', '&' or a quote,
// or, when it starts with a quote, at the closing quote.
std::u16string MaskSecretValues(std::u16string_view text);

// A caller's "KEY=value" entry: the whole value masked when KEY is a secret
// name, otherwise masked as any text.
std::u16string MaskKeyValueEntry(std::u16string_view entry);

// UTF-8, in double quotes: '"' as \" and control characters as \r, \n, \t or
// \xNN, so that a text can never end the line or forge another; cut after
// kCallLogTextChars characters with "...(N chars)".
std::string QuoteForLog(std::u16string_view text);

// "VELMOR_OK", "VELMOR_E_CANNOT_OPEN", ...; "unknown" for a code not in the table.
const char* StatusName(int status);

}  // namespace velmor
