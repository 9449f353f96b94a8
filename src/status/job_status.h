// Job status messages: progress over the mailslot and the exit-code message file
// in the agent's interprocess directory (the signal files: agentlibs/config/signal_files.h).
#pragma once

#include <string_view>

namespace velmor {

constexpr size_t kMaxStatusText = 255;     // characters of a progress or exit-code text
constexpr int kExitMessageReadLimit = 255;  // fgetws limit: at most 254 characters

void SendJobProgress(std::wstring_view text, int value);
[[nodiscard]] int StoreExitCodeMessage(const wchar_t* text);  // null text deletes
[[nodiscard]] int TakeExitCodeMessage(wchar_t* buffer);       // null buffer only deletes

}  // namespace velmor
