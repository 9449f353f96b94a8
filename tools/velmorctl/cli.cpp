#include "cli.h"

#include <windows.h>

#include <cstdio>

#include "agentlibs/profile.h"
#include "agentlibs/text_encoding.h"
#include "agentlibs/wide.h"
#include "causes.h"

namespace velmorctl {
namespace {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace

Args::Args(int argc, wchar_t** argv, int first, const wchar_t* valueOptions) {
  const std::wstring known = std::wstring(L",") + (valueOptions ? valueOptions : L"") + L",";
  for (int i = first; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a.size() > 2 && a.compare(0, 2, L"--") == 0) {
      std::wstring name = a.substr(2);
      const size_t eq = name.find(L'=');
      if (eq != std::wstring::npos) {
        options_[name.substr(0, eq)] = name.substr(eq + 1);
      } else if (known.find(L"," + name + L",") != std::wstring::npos && i + 1 < argc) {
        options_[name] = argv[++i];
      } else {
        flags_[name] = true;
      }
    } else if (a == L"-h" || a == L"/?") {
      flags_[L"h"] = true;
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

void Print(const std::wstring& text) {
  const std::string u = velmor::Utf16ToUtf8(velmor::AsU16(text));
  fwrite(u.data(), 1, u.size(), stdout);
  fflush(stdout);
}

void PrintError(const std::wstring& text) {
  const std::string u = velmor::Utf16ToUtf8(velmor::AsU16(text));
  fwrite(u.data(), 1, u.size(), stderr);
  fflush(stderr);
}

int Report(const wchar_t* command, int status) {
  // The library's own words for the cause, where it gave any, in the same line.
  const std::wstring causes = TakeLibraryErrors();
  if (status != 0) {
    PrintError(std::wstring(L"velmorctl ") + command + L": " + std::to_wstring(status) + L": " + StatusText(status) +
               (causes.empty() ? L"" : L"; cause: " + causes) + L"\n");
  }
  return status;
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

}  // namespace velmorctl
