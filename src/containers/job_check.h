// Job checks: asking the agent, through its agent-API component, to make the job
// executor look for work for a target, and waiting for the executor's event.
#pragma once

#include <string>

namespace velmor {

// Bits of the flags argument (the low eight bits count).
inline constexpr int kJobCheckBackground = 0x01;   // clear: " /NOBG"
inline constexpr int kJobCheckUpdate = 0x02;       // " UPDATE"
inline constexpr int kJobCheckInstallOnly = 0x04;  // " INSTALLONLY"

// The options text sent with the request: empty or starting with a blank.
std::wstring BuildJobCheckOptions(int flags);

// target: wide text, null or empty for the local computer (its name is sent).
// wait: non-zero waits for the executor's event before and after the request.
// Returns 0, or 6018 when a component cannot be created, the agent is not ready
// or refuses the request.
[[nodiscard]] int ActivateJobCheck(const wchar_t* target, int flags, int wait);

// A job check for ".", always waiting: sends " /NOBG" unless background is exactly 1.
[[nodiscard]] int ActivateLocalJobCheck(unsigned char background);

}  // namespace velmor
