// The frame of velmorctl: subcommands register themselves; arguments are parsed
// into positionals and --options; output is UTF-8.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmorctl {

class Args {
public:
  // valueOptions: comma-separated names of the options that take a value
  // ("--name value" or "--name=value"); every other "--name" is a flag.
  Args(int argc, wchar_t** argv, int first, const wchar_t* valueOptions);
  const std::vector<std::wstring>& positional() const { return positional_; }
  std::optional<std::wstring> option(const std::wstring& name) const;  // "--name value" or "--name=value"
  bool flag(const std::wstring& name) const;                           // "--name"
  bool help() const { return flag(L"help") || flag(L"h"); }

private:
  std::vector<std::wstring> positional_;
  std::map<std::wstring, std::wstring> options_;
  std::map<std::wstring, bool> flags_;
};

// Exit codes of the tool itself (statuses of the library are passed through).
constexpr int kUsageError = 2;

struct Command {
  const wchar_t* name;
  const wchar_t* summary;  // one line for the overview
  const wchar_t* usage;    // full --help text, with an example
  const wchar_t* valueOptions;  // comma-separated options that take a value, or L""
  int (*run)(const Args& args);
};

struct CommandRegistration {
  explicit CommandRegistration(const Command& command);
};
const std::vector<Command>& Commands();

void Print(const std::wstring& text);       // stdout, UTF-8, no newline added
void PrintError(const std::wstring& text);  // stderr, UTF-8
std::wstring StatusText(int status);        // one line: what it means and what to do
// Prints "velmorctl <command>: <code>: <text>" for a failed status and returns it.
int Report(const wchar_t* command, int status);

// Narrow text for the A exports: the wide argument in the ANSI code page.
std::string ToAnsi(const std::wstring& text);

// A whole argument as a number: decimal with an optional sign, or hexadecimal
// after "0x"; nullopt for anything else (a typo must not become 0 and run).
std::optional<int> ParseNumber(const std::wstring& text);
// The number of --name, or fallback when the option is absent; nullopt (after a
// line on stderr naming the option) when its value is not a number.
std::optional<int> NumberOption(const wchar_t* command, const Args& args, const wchar_t* name, int fallback);

}  // namespace velmorctl
