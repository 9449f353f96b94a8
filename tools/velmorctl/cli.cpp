#include "cli.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "agentlibs/config/profile.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/text/wide.h"
#include "causes.h"

namespace velmorctl {
namespace {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

// What the running command has to say beyond its status: its --json members,
// its warnings, and the last error line (the --json result's message).
struct RunState {
  bool json = false;
  bool quiet = false;
  std::optional<std::wstring> command;  // none: no command was given
  std::wstring message;
  std::wstring name;  // the command's own name for its failure; empty: the status's
  std::vector<std::wstring> warnings;
  std::vector<std::wstring> causes;  // the command's own, for Report
  JsonObject fields;
};

RunState& State() {
  static RunState state;
  return state;
}

// Options every command knows, besides its own.
constexpr const wchar_t* kCommonFlags[] = {L"json", L"quiet", L"help"};
constexpr std::wstring_view kDigitsPlaceholder = L"<N>";

std::vector<std::wstring> SplitNames(const wchar_t* names) {
  std::vector<std::wstring> result;
  std::wstring_view rest = names ? names : L"";
  while (!rest.empty()) {
    const size_t comma = rest.find(L',');
    const std::wstring_view name = rest.substr(0, comma);
    if (!name.empty()) result.emplace_back(name);
    rest = comma == std::wstring_view::npos ? std::wstring_view{} : rest.substr(comma + 1);
  }
  return result;
}

// name equals pattern, where "<N>" in the pattern stands for one or more digits.
bool NameMatches(std::wstring_view pattern, std::wstring_view name) {
  const size_t at = pattern.find(kDigitsPlaceholder);
  if (at == std::wstring_view::npos) return pattern == name;
  const std::wstring_view head = pattern.substr(0, at);
  const std::wstring_view tail = pattern.substr(at + kDigitsPlaceholder.size());
  if (name.size() <= head.size() + tail.size() || name.substr(0, head.size()) != head ||
      name.substr(name.size() - tail.size()) != tail) {
    return false;
  }
  const std::wstring_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  return digits.find_first_not_of(L"0123456789") == std::wstring_view::npos;
}

bool Declared(const std::vector<std::wstring>& patterns, std::wstring_view name) {
  for (const std::wstring& pattern : patterns) {
    if (NameMatches(pattern, name)) return true;
  }
  return false;
}

// "unknown option --x; did you mean --y?", or the list of known options when
// none is close.
std::wstring UnknownOption(const std::wstring& written, std::wstring_view name,
                           const std::vector<std::wstring>& values, const std::vector<std::wstring>& flags) {
  std::vector<std::wstring> known;
  for (const auto* list : {&values, &flags}) {
    for (std::wstring option : *list) {
      const size_t at = option.find(kDigitsPlaceholder);
      if (at != std::wstring::npos) option.replace(at, kDigitsPlaceholder.size(), L"1");
      known.push_back(option);
    }
  }
  const std::wstring closest = ClosestMatch(name, known);
  if (!closest.empty()) return L"unknown option " + written + L"; did you mean --" + closest + L"?";
  std::wstring list;
  for (const std::wstring& option : known) list += L" --" + option;
  return L"unknown option " + written + L"; options:" + list;
}

// A following argument that is itself an option is no value: "--password --force"
// lacks the password rather than setting it to "--force".
bool LooksLikeOption(const std::wstring& text) { return text.size() > 2 && text.compare(0, 2, L"--") == 0; }

void AppendJsonEscaped(std::wstring& out, std::wstring_view value) {
  for (const wchar_t c : value) {
    switch (c) {
      case L'"': out += L"\\\""; break;
      case L'\\': out += L"\\\\"; break;
      case L'\n': out += L"\\n"; break;
      case L'\r': out += L"\\r"; break;
      case L'\t': out += L"\\t"; break;
      default:
        if (c < 0x20) {
          wchar_t escaped[8];
          swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::wstring JsonString(std::wstring_view value) {
  std::wstring out = L"\"";
  AppendJsonEscaped(out, value);
  return out + L"\"";
}

JsonObject& JsonObject::member(std::wstring_view key, const std::wstring& json) {
  if (!members_.empty()) members_ += L",";
  members_ += JsonString(key) + L":" + json;
  return *this;
}

JsonObject& JsonObject::text(std::wstring_view key, std::wstring_view value) { return member(key, JsonString(value)); }
JsonObject& JsonObject::number(std::wstring_view key, long long value) { return member(key, std::to_wstring(value)); }
JsonObject& JsonObject::boolean(std::wstring_view key, bool value) { return member(key, value ? L"true" : L"false"); }
JsonObject& JsonObject::null(std::wstring_view key) { return member(key, L"null"); }
JsonObject& JsonObject::object(std::wstring_view key, const JsonObject& value) { return member(key, value.str()); }

JsonObject& JsonObject::texts(std::wstring_view key, const std::vector<std::wstring>& values) {
  std::wstring list;
  for (const std::wstring& value : values) list += (list.empty() ? L"" : L",") + JsonString(value);
  return member(key, L"[" + list + L"]");
}

JsonObject& JsonObject::numbers(std::wstring_view key, const std::vector<long long>& values) {
  std::wstring list;
  for (const long long value : values) list += (list.empty() ? L"" : L",") + std::to_wstring(value);
  return member(key, L"[" + list + L"]");
}

JsonObject& JsonObject::objects(std::wstring_view key, const std::vector<JsonObject>& values) {
  std::wstring list;
  for (const JsonObject& value : values) list += (list.empty() ? L"" : L",") + value.str();
  return member(key, L"[" + list + L"]");
}

JsonObject& JsonObject::members(const JsonObject& other) {
  if (other.members_.empty()) return *this;
  if (!members_.empty()) members_ += L",";
  members_ += other.members_;
  return *this;
}

std::wstring JsonObject::str() const { return L"{" + members_ + L"}"; }

Args::Args(int argc, wchar_t** argv, int first, const wchar_t* valueOptions, const wchar_t* flagOptions) {
  const std::vector<std::wstring> values = SplitNames(valueOptions);
  std::vector<std::wstring> flags = SplitNames(flagOptions);
  flags.insert(flags.end(), std::begin(kCommonFlags), std::end(kCommonFlags));
  const auto fail = [this](const std::wstring& text) {
    if (error_.empty()) error_ = text;
  };
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (optionsEnded) {
      positional_.push_back(a);
    } else if (a == L"--") {
      optionsEnded = true;
    } else if (a == L"-h" || a == L"/?" || a == L"--help") {
      help_ = true;
    } else if (a.size() > 2 && a.compare(0, 2, L"--") == 0) {
      const std::wstring body = a.substr(2);
      const size_t eq = body.find(L'=');
      const std::wstring name = body.substr(0, eq);
      if (Declared(values, name)) {
        if (eq != std::wstring::npos) {
          options_[name] = body.substr(eq + 1);
        } else if (i + 1 < argc && !LooksLikeOption(argv[i + 1])) {
          options_[name] = argv[++i];
        } else {
          fail(L"--" + name + L" needs a value");
        }
      } else if (Declared(flags, name)) {
        if (eq != std::wstring::npos) {
          fail(L"--" + name + L" takes no value");
        } else {
          flags_[name] = true;
        }
      } else {
        fail(UnknownOption(L"--" + name, name, values, flags));
      }
    } else if (a.size() >= 2 && a[0] == L'-' && iswalpha(a[1])) {
      // "-seconds 5" is a mistyped option, not a text; a negative number stays a positional.
      fail(UnknownOption(a, a.substr(1), values, flags));
    } else {
      positional_.push_back(a);
    }
  }
}

std::optional<std::wstring> Args::option(const std::wstring& name) const {
  auto it = options_.find(name);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

bool Args::flag(const std::wstring& name) const { return flags_.count(name) != 0 || options_.count(name) != 0; }

CommandRegistration::CommandRegistration(const Command& command) { Registry().push_back(command); }

const std::vector<Command>& Commands() { return Registry(); }

std::wstring ClosestMatch(std::wstring_view word, const std::vector<std::wstring>& candidates) {
  const auto lower = [](std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = towlower(c);
    return out;
  };
  const std::wstring a = lower(word);
  std::wstring best;
  size_t bestDistance = SIZE_MAX;
  for (const std::wstring& candidate : candidates) {
    const std::wstring b = lower(candidate);
    // Edit distance counting a swap of neighbours as one edit ("onyl" for "only").
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    // A shortened name ("--back") means the option it begins.
    const size_t distance = (a.size() >= 2 && b.compare(0, a.size(), a) == 0) ? 1 : d[a.size()][b.size()];
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  const size_t nearEnough = std::max<size_t>(2, a.size() / 3);
  return bestDistance <= nearEnough ? best : std::wstring();
}

namespace {
// A console gets the text through its wide output, which shows every character
// whatever its code page (cmd.exe and Windows PowerShell 5.1 rarely use UTF-8);
// a file or pipe gets UTF-8 bytes, as scripts read them.
bool WriteToConsole(DWORD which, const std::wstring& text) {
  const HANDLE handle = GetStdHandle(which);
  // Not GetConsoleMode: it needs read access, which a console opened for output
  // only ("> CON") lacks. A character device that is no console (NUL, a serial
  // port) refuses the first write and gets the bytes.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_CHAR) return false;
  // A console write takes a limited amount at once; long texts go in pieces,
  // never cut between the two halves of a surrogate pair.
  constexpr size_t kChunk = 8192;
  for (size_t at = 0; at < text.size();) {
    size_t count = std::min(kChunk, text.size() - at);
    if (at + count < text.size() && IS_HIGH_SURROGATE(text[at + count - 1])) --count;
    DWORD written = 0;
    // A failed first write leaves the text to the byte path; a later one must not repeat it.
    if (!WriteConsoleW(handle, text.data() + at, static_cast<DWORD>(count), &written, nullptr)) return at != 0;
    at += count;
  }
  return true;
}

void Write(DWORD which, FILE* stream, const std::wstring& text) {
  if (WriteToConsole(which, text)) return;
  const std::string u = velmor::Utf16ToUtf8(velmor::AsU16(text));
  fwrite(u.data(), 1, u.size(), stream);
  fflush(stream);
}

void WriteError(const std::wstring& text) { Write(STD_ERROR_HANDLE, stderr, text); }
}  // namespace

void Print(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, stdout, text); }

void PrintUsage(const std::wstring& text) { WriteError(text); }

void PrintError(const std::wstring& text) {
  WriteError(text);
  // The --json message: the line without "velmorctl <command>: " and its newline.
  std::wstring message = text;
  if (message.rfind(L"velmorctl", 0) == 0) {
    const size_t colon = message.find(L": ");
    if (colon != std::wstring::npos) message.erase(0, colon + 2);
  }
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
  State().message = message;
}

void AddCause(const std::wstring& text) { State().causes.push_back(text); }

int Report(const wchar_t* command, int status) {
  // The library's own words for the cause, where it gave any, in the same line,
  // then what the command found out itself.
  std::wstring causes = TakeLibraryErrors();
  for (const std::wstring& cause : State().causes) causes += (causes.empty() ? L"" : L"; ") + cause;
  if (status != 0) {
    PrintError(std::wstring(L"velmorctl ") + command + L": " + std::to_wstring(status) + L": " + StatusText(status) +
               (causes.empty() ? L"" : L"; cause: " + causes) + L"\n");
    State().message = StatusText(status) + (causes.empty() ? L"" : L"; cause: " + causes);
  }
  return status;
}

void SetOutputMode(bool json, bool quiet) {
  State().json = json;
  State().quiet = quiet;
}

void SetRunningCommand(const wchar_t* command) {
  if (command) State().command = command;
  else State().command.reset();
}

void SetResultName(const std::wstring& name, const std::wstring& message) {
  State().name = name;
  State().message = message;
}

bool JsonOutput() { return State().json; }
bool QuietOutput() { return State().quiet; }

void Say(const std::wstring& text) {
  if (!State().json && !State().quiet) Print(text);
}

void Warn(const wchar_t* command, const std::wstring& text) {
  WriteError(std::wstring(L"velmorctl ") + command + L": WARN: " + text + L"\n");
  State().warnings.push_back(text);
}

JsonObject& ResultFields() { return State().fields; }

std::wstring ResultJson(int status) {
  const RunState& state = State();
  JsonObject result;
  if (state.command) result.text(L"command", *state.command);
  else result.null(L"command");
  result.number(L"status", status)
      .text(L"name", state.name.empty() ? StatusName(status) : state.name)
      .text(L"message", state.message.empty() ? StatusText(status) : state.message)
      .members(state.fields);
  if (!state.warnings.empty()) result.texts(L"warnings", state.warnings);
  return result.str();
}

void PrintResultJson(int status) {
  if (State().json) Print(ResultJson(status) + L"\n");
}

std::string ToAnsi(const std::wstring& text) { return velmor::SystemAnsiCodec().Encode(velmor::AsU16(text)); }

std::optional<int> ParseNumber(const std::wstring& text) {
  const bool negative = !text.empty() && text[0] == L'-';
  size_t at = (negative || (!text.empty() && text[0] == L'+')) ? 1 : 0;
  int base = 10;
  if (text.size() > at + 2 && text[at] == L'0' && (text[at + 1] == L'x' || text[at + 1] == L'X')) {
    base = 16;
    at += 2;
  }
  if (at >= text.size()) return std::nullopt;
  long long value = 0;
  for (; at < text.size(); ++at) {
    const wchar_t c = text[at];
    int digit;
    if (c >= L'0' && c <= L'9') {
      digit = c - L'0';
    } else if (base == 16 && c >= L'a' && c <= L'f') {
      digit = c - L'a' + 10;
    } else if (base == 16 && c >= L'A' && c <= L'F') {
      digit = c - L'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Flags and masks may use all 32 bits in hexadecimal; decimals must fit an int.
    if (value > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) return std::nullopt;
  }
  if (base == 16 && value > 0x7FFFFFFFLL) value -= 0x100000000LL;
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL || value < -0x80000000LL) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> NumberOption(const wchar_t* command, const Args& args, const wchar_t* name, int fallback) {
  const std::optional<std::wstring> text = args.option(name);
  if (!text) {
    if (args.flag(name)) {
      PrintError(std::wstring(L"velmorctl ") + command + L": --" + name + L" takes a number\n");
      return std::nullopt;
    }
    return fallback;
  }
  const std::optional<int> value = ParseNumber(*text);
  if (!value) PrintError(std::wstring(L"velmorctl ") + command + L": --" + name + L" takes a number, not '" + *text + L"'\n");
  return value;
}

std::optional<std::wstring> UnknownKeyword(const std::vector<std::wstring>& arguments,
                                           const std::vector<std::wstring>& keywords) {
  for (const std::wstring& argument : arguments) {
    const size_t eq = argument.find(L'=');
    const std::wstring keyword = argument.substr(0, eq);
    bool known = false;
    for (const std::wstring& k : keywords) known = known || _wcsicmp(k.c_str(), keyword.c_str()) == 0;
    if (known && eq != std::wstring::npos) continue;
    std::wstring list;
    for (const std::wstring& k : keywords) list += L" " + k + L"=";
    const std::wstring closest = ClosestMatch(keyword, keywords);
    return (known ? L"'" + argument + L"' lacks '=' and a value" : L"unknown keyword '" + argument + L"'") +
           (closest.empty() || known ? L"" : L"; did you mean " + closest + L"=?") + L"; keywords:" + list +
           L" (--pass-through hands it over anyway)";
  }
  return std::nullopt;
}

}  // namespace velmorctl
