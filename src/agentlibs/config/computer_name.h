// The computer's name as the agent gives it: [Agent] ComputerName of the agent
// configuration when set, else the system's short DNS host name.
#pragma once

namespace velmor {

class AgentConfig;

// Name-form selectors: the agent's default and the form target names are
// matched against. Both give the short DNS host name: the target-name rules
// match the bare name, any case of it and the fully qualified name (through the
// "." after the name) only when they are given the short one, and a
// domain-joined machine's bare name would not match its fully qualified name.
constexpr int kComputerNameDefaultForm = 0;
constexpr int kComputerNameTargetForm = 0x10000;

int GetComputerNameForm();
// Writes the computer's name in the selected form into buffer (capacity in
// characters, terminator included); [Agent] ComputerName overrides the system's
// answer. Returns non-zero on success; on failure the buffer is left as it was.
int GetComputerNameText(int selector, wchar_t* buffer, int capacity);
// The same with the override taken from a configuration the caller has read.
int GetComputerNameText(const AgentConfig& config, int selector, wchar_t* buffer, int capacity);

}  // namespace velmor
