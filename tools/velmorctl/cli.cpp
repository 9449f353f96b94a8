#include "cli.h"

#include <windows.h>

#include <cstdio>

namespace velmorctl {
namespace {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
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
  const std::string u = Utf8(text);
  fwrite(u.data(), 1, u.size(), stdout);
  fflush(stdout);
}

void PrintError(const std::wstring& text) {
  const std::string u = Utf8(text);
  fwrite(u.data(), 1, u.size(), stderr);
  fflush(stderr);
}

int Report(const wchar_t* command, int status) {
  if (status != 0) {
    PrintError(std::wstring(L"velmorctl ") + command + L": " + std::to_wstring(status) + L": " + StatusText(status) + L"\n");
  }
  return status;
}

std::string ToAnsi(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace velmorctl
