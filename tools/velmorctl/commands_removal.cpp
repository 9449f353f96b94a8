// velmorctl remove
#include <string>
#include <vector>

#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

// The keywords the export reads; it ignores any other argument.
const std::vector<std::wstring> kRemovalKeywords = {L"KEYEXISTS", L"TIMEOUT", L"PARAMETERS", L"OUTPUT"};

int RunRemove(const Args& args) {
  const auto& p = args.positional();
  if (p.empty()) {
    PrintError(L"usage: velmorctl remove <key> [KEYEXISTS=1] [TIMEOUT=<s>] [PARAMETERS=<text>] [OUTPUT=<log>]\n");
    return kUsageError;
  }
  const std::vector<std::wstring> keywordArguments(p.begin() + 1, p.end());
  if (!args.flag(L"pass-through")) {
    if (const auto error = UnknownKeyword(keywordArguments, kRemovalKeywords)) {
      PrintError(L"velmorctl remove: " + *error + L"\n");
      return kUsageError;
    }
  }
  std::vector<const wchar_t*> options;
  for (const std::wstring& argument : keywordArguments) options.push_back(argument.c_str());
  ResultFields().text(L"key", p[0]).texts(L"arguments", keywordArguments);
  return Report(L"remove", VELMOR_RemoveWin32Pgm(p[0].c_str(), static_cast<int>(options.size()), options.data()));
}

const CommandRegistration remove({L"remove", L"uninstall a Windows program through its registered uninstall command",
                                  L"usage: velmorctl remove <key> [KEY=value...]\n"
                                  L"Runs QuietUninstallString (else UninstallString) of\n"
                                  L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\<key>, waits for it,\n"
                                  L"and checks that the registration has gone. Options (keywords in any case):\n"
                                  L"  KEYEXISTS=1         only test that the key exists; run nothing\n"
                                  L"  TIMEOUT=<seconds>   keep checking once a second after the command ended\n"
                                  L"  PARAMETERS=<text>   appended to the command after one space\n"
                                  L"  OUTPUT=<file>       write a time-stamped log of each step\n"
                                  L"Other arguments are refused (2) unless --pass-through hands them over as they are.\n"
                                  L"Exit code 0: removed (or, with KEYEXISTS=1, the key exists); 6020: no such key or\n"
                                  L"no command; 6021: cannot start; 6022: still registered.\n"
                                  L"example: velmorctl remove DemoApp TIMEOUT=5 PARAMETERS=/S OUTPUT=C:\\temp\\remove.log\n",
                                  L"", RunRemove, L"pass-through"});

}  // namespace
}  // namespace velmorctl
