// velmorctl progress | exitmsg | signal
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

int RunProgress(const Args& args) {
  // Exactly two positionals: the number, then the text, which must be one argument and so is
  // quoted when it holds spaces.
  if (args.positional().size() != 2) {
    PrintError(L"usage: velmorctl progress <value> <text>\n");
    return kUsageError;
  }
  // A value that is not a number stops the command before anything is sent.
  const std::optional<int> value = ParseNumber(args.positional()[0]);
  if (!value) {
    PrintError(L"velmorctl progress: the value is a number, not '" + args.positional()[0] + L"'\n");
    return kUsageError;
  }
  ResultFields().number(L"value", *value).text(L"text", args.positional()[1]);
  // The export takes the text first and the value second, the reverse of the command line.
  return Report(L"progress", VELMOR_JobProgress(args.positional()[1].c_str(), *value));
}

int RunExitMessage(const Args& args) {
  const auto& p = args.positional();
  if (p.size() == 2 && p[0] == L"set") return Report(L"exitmsg", VELMOR_ExitCodeMsg(p[1].c_str()));
  // clear sends a null text to the same export that set uses.
  if (p.size() == 1 && p[0] == L"clear") return Report(L"exitmsg", VELMOR_ExitCodeMsg(nullptr));
  if (p.size() == 1 && p[0] == L"read") {
    // Zeroed, so a read that writes nothing still leaves an empty, terminated text.
    wchar_t buffer[256] = {};
    const int status = VELMOR_ReadExitCodeMsg(buffer);
    // The file keeps the message's line end; an empty file is as good as none.
    std::wstring message = buffer;
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    // A failed read or an empty message gives exitMessage null and prints nothing; the export's
    // status is still what Report gets.
    if (status == VELMOR_OK && !message.empty()) {
      ResultFields().text(L"exitMessage", message);
      Say(message + L"\n");
    } else {
      ResultFields().null(L"exitMessage");
    }
    return Report(L"exitmsg", status);
  }
  PrintError(L"usage: velmorctl exitmsg set <text> | clear | read\n");
  return kUsageError;
}

struct SignalName {
  const wchar_t* name;
  int bit;
};
// Names are matched in any case, and each maps to one bit; rebootae and logoffae are the forms
// that act after the job ends.
constexpr SignalName kSignals[] = {
    {L"reboot", VELMOR_SIGNAL_REBOOT},   {L"logoff", VELMOR_SIGNAL_LOGOFF},
    {L"rebootae", VELMOR_SIGNAL_REBOOT_AFTER_END}, {L"logoffae", VELMOR_SIGNAL_LOGOFF_AFTER_END},
    {L"rerun", VELMOR_SIGNAL_RERUN},     {L"restart", VELMOR_SIGNAL_RESTART},
    {L"quit", VELMOR_SIGNAL_QUIT},
};

int RunSignal(const Args& args) {
  if (args.positional().empty()) {
    PrintError(L"usage: velmorctl signal <name>... (reboot logoff rebootae logoffae rerun restart quit)\n");
    return kUsageError;
  }
  // Example: signal reboot QUIT gives VELMOR_SIGNAL_REBOOT | VELMOR_SIGNAL_QUIT. Naming a signal
  // twice sets its bit once.
  int bits = 0;
  for (const std::wstring& name : args.positional()) {
    bool known = false;
    for (const SignalName& s : kSignals) {
      if (_wcsicmp(s.name, name.c_str()) == 0) {
        bits |= s.bit;
        known = true;
      }
    }
    // One unknown name stops the whole command, so no signal is sent for the known ones either.
    if (!known) {
      PrintError(L"velmorctl signal: unknown signal '" + name + L"'\n");
      return kUsageError;
    }
  }
  ResultFields().number(L"bits", bits);
  return Report(L"signal", VELMOR_JobSignal(bits));
}

// The three commands take no options, hence the empty option lists.
const CommandRegistration progress({L"progress", L"send a progress message to the agent",
                                    L"usage: velmorctl progress <value> <text>\n"
                                    L"Sends \"[value]text\" to the agent's progress mailslot (text: at most 255 characters).\n"
                                    L"example: velmorctl progress 40 \"copying files\"\n",
                                    L"", RunProgress});
const CommandRegistration exitmsg({L"exitmsg", L"set, clear or read the exit-code message",
                                   L"usage: velmorctl exitmsg set <text> | clear | read\n"
                                   L"Stores the text that explains the job's exit code, deletes it, or reads and consumes it.\n"
                                   L"read prints the message, or nothing when none was left (--json: \"exitMessage\": null).\n"
                                   L"example: velmorctl exitmsg set \"disk full on C:\"\n",
                                   L"", RunExitMessage});
const CommandRegistration signal({L"signal", L"ask the agent to reboot, log off, rerun, restart or quit",
                                  L"usage: velmorctl signal <name>...\n"
                                  L"Names: reboot logoff rebootae logoffae rerun restart quit (\"ae\": after the job ends).\n"
                                  L"example: velmorctl signal reboot quit\n",
                                  L"", RunSignal});

}  // namespace
}  // namespace velmorctl
