// The call log: when %VELMOR_LOG% names a file (or [Agent] CallLog of agent.ini
// does), every export call appends one line to it, and so does every error line of
// the framework. Lines are "<local time with ms> pid <p> tid <t> <text>", UTF-8,
// appended whole under the append lock, so the lines of several processes and
// threads never tear. The first line a process writes to a log names the module
// that writes it, its version and path.
//
// Switched off (neither set) a call costs one environment lookup: [Agent] CallLog
// is not read for the log's sake, it is taken from the reads of agent.ini that
// calls make anyway (the last read wins). So it takes effect from the first call
// in a process that reads agent.ini; %VELMOR_LOG% takes effect at once and comes
// first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

constexpr wchar_t kCallLogVariable[] = L"VELMOR_LOG";

// Where the call log goes now; nullopt when it is off.
std::optional<std::wstring> CallLogPath();
// [Agent] CallLog as the last read of agent.ini found it; nullopt when absent.
std::optional<std::wstring> ConfiguredCallLogPath();
// Called at each read of agent.ini with its [Agent] CallLog (nullopt: absent or no file).
void NoteConfiguredCallLog(const std::optional<std::wstring>& path);

// Appends "<stamp> pid <p> tid <t> <text>" (text: UTF-8, one line) to path; never fails a call.
void AppendCallLogLine(const std::wstring& path, std::string_view text);
// "ERROR <text>" in the call log, when one is on.
void CallLogError(std::wstring_view text);

// A monotonic clock for call durations, and milliseconds between two readings.
int64_t CallLogClock();
double CallLogMilliseconds(int64_t start, int64_t end);

}  // namespace velmor
