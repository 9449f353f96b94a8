// The frame of velmorctl: subcommands register themselves with the options they
// take; arguments are parsed strictly into positionals and --options before a
// command runs; results go out as prose, as nothing but errors (--quiet) or as
// one JSON object (--json). To a console the text goes out through the
// console's wide output (right in any code page); redirected, as UTF-8.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorctl {

// Exit codes of the tool itself (statuses of the library are passed through).
constexpr int kAgentUnavailable = 1;  // the agent did not come, go or answer
constexpr int kUsageError = 2;        // the command line is wrong; nothing was done

// A JSON object built member by member, in order. The value writers have
// distinct names so that a string literal never turns into a bool.
class JsonObject {
public:
  JsonObject& text(std::wstring_view key, std::wstring_view value);
  JsonObject& number(std::wstring_view key, long long value);
  JsonObject& boolean(std::wstring_view key, bool value);
  JsonObject& null(std::wstring_view key);
  JsonObject& object(std::wstring_view key, const JsonObject& value);
  JsonObject& texts(std::wstring_view key, const std::vector<std::wstring>& values);
  JsonObject& numbers(std::wstring_view key, const std::vector<long long>& values);
  JsonObject& objects(std::wstring_view key, const std::vector<JsonObject>& values);
  JsonObject& members(const JsonObject& other);  // other's members appended to these
  bool empty() const { return members_.empty(); }
  std::wstring str() const;  // "{...}" on one line

private:
  JsonObject& member(std::wstring_view key, const std::wstring& json);
  std::wstring members_;
};
// value as a JSON string literal, quotes included.
std::wstring JsonString(std::wstring_view value);

class Args {
public:
  // valueOptions: comma-separated names of the options that take a value
  // ("--name value" or "--name=value"); flagOptions: those that take none. A
  // name may hold "<N>" for a run of digits ("job<N>-command"). --json, --quiet
  // and --help (also -h and /?) are known to every command; "--" ends the options.
  Args(int argc, wchar_t** argv, int first, const wchar_t* valueOptions, const wchar_t* flagOptions);
  const std::vector<std::wstring>& positional() const { return positional_; }
  std::optional<std::wstring> option(const std::wstring& name) const;  // "--name value" or "--name=value"
  bool flag(const std::wstring& name) const;                           // "--name"
  const std::map<std::wstring, std::wstring>& options() const { return options_; }
  bool help() const { return help_; }
  bool json() const { return flag(L"json"); }
  bool quiet() const { return flag(L"quiet"); }
  // The first thing wrong with the command line ("unknown option --x; did you
  // mean --y?"), empty when all is well.
  const std::wstring& error() const { return error_; }

private:
  std::vector<std::wstring> positional_;
  std::map<std::wstring, std::wstring> options_;
  std::map<std::wstring, bool> flags_;
  bool help_ = false;
  std::wstring error_;
};

struct Command {
  const wchar_t* name;
  const wchar_t* summary;       // one line for the overview
  const wchar_t* usage;         // full --help text, with an example
  const wchar_t* valueOptions;  // comma-separated options that take a value, or L""
  int (*run)(const Args& args);
  const wchar_t* flagOptions = L"";  // comma-separated options without a value
};

struct CommandRegistration {
  explicit CommandRegistration(const Command& command);
};
const std::vector<Command>& Commands();

// The closest of candidates to word by edit distance, or empty when none is
// near enough to be what was meant.
std::wstring ClosestMatch(std::wstring_view word, const std::vector<std::wstring>& candidates);

void Print(const std::wstring& text);       // stdout, no newline added
void PrintError(const std::wstring& text);  // stderr; also the --json result's message
void PrintUsage(const std::wstring& text);  // stderr, nothing else (help shown for a wrong command line)
std::wstring StatusText(int status);        // one line: what it means and what to do
std::wstring StatusName(int status);        // the constant's name: VELMOR_E_TIMEOUT, ...
// Prints "velmorctl <command>: <code>: <text>" for a failed status and returns it;
// the line ends with "; cause: " and what the library and AddCause named.
int Report(const wchar_t* command, int status);
// A cause the command knows itself (the uninstaller's exit code), for Report.
void AddCause(const std::wstring& text);

// The result of the running command, for people or for scripts.
void SetOutputMode(bool json, bool quiet);
// The command whose result is made (null: none was given); the --json result's "command".
void SetRunningCommand(const wchar_t* command);
// A name and message of the command's own for its failure (doctor: which check
// failed), instead of those of the status.
void SetResultName(const std::wstring& name, const std::wstring& message);
bool JsonOutput();
bool QuietOutput();
// A result line for people on stdout; nothing under --quiet or --json.
void Say(const std::wstring& text);
// "velmorctl <command>: WARN: <text>" on stderr, under --quiet too: something the
// exit code cannot tell (the --json result lists it under "warnings").
void Warn(const wchar_t* command, const std::wstring& text);
// Members the running command adds to its --json result.
JsonObject& ResultFields();
// The --json result: command, status, its name, message, the command's members
// and any warnings.
std::wstring ResultJson(int status);
// The same on stdout when --json was asked for; nothing otherwise.
void PrintResultJson(int status);

// True when an agent answers a hello on the pipe within a few seconds.
bool AgentAnswers(const std::wstring& pipe);

// Narrow text for the A exports: the wide argument in the ANSI code page.
std::string ToAnsi(const std::wstring& text);

// A whole argument as a number: decimal with an optional sign, or hexadecimal
// after "0x"; nullopt for anything else (a typo must not become 0 and run).
std::optional<int> ParseNumber(const std::wstring& text);
// The number of --name, or fallback when the option is absent; nullopt (after a
// line on stderr naming the option) when its value is not a number.
std::optional<int> NumberOption(const wchar_t* command, const Args& args, const wchar_t* name, int fallback);

// KEY=value arguments an export reads: nullopt when all name one of keywords
// (any case, "=" required); otherwise the error line naming the first stranger
// and the known keywords, for the caller to refuse the command line.
std::optional<std::wstring> UnknownKeyword(const std::vector<std::wstring>& arguments,
                                           const std::vector<std::wstring>& keywords);

}  // namespace velmorctl
