// The call log: when %VELMOR_LOG% names a file (or [Agent] CallLog of agent.ini
// does), every export call appends one line to it, and so does every error line of
// the framework. Lines are "<local time with ms> pid <p> tid <t> <text>", UTF-8,
// appended whole under the append lock, so the lines of several processes and
// threads never tear. The first line a process writes to a log file names the
// module that writes it, its version and path.
//
// In the JSON-lines form (%VELMOR_LOG_FORMAT%=json or [Agent] CallLogFormat=json)
// each line is one JSON object: a call with its arguments, status and the ERROR
// texts it met ("cause"); an error met outside a logged call is an object of its
// own ("error").
//
// The log is kept under a size cap ([Agent] CallLogMaxKB, default 10,240 KB): a
// line that would take it over the cap first turns the whole log into
// "<name>.1" (replacing an older one), and a new log starts. The rotation is
// done under the append lock, and every append opens the log by name again, so
// no writer of any process goes on writing into "<name>.1".
//
// Switched off (neither set) a call costs one environment lookup: the settings of
// agent.ini are not read for the log's sake, they are taken from the reads of
// agent.ini that calls make anyway (the last read wins). So they take effect from
// the first call in a process that reads agent.ini; %VELMOR_LOG% and
// %VELMOR_LOG_FORMAT% take effect at once and come first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

constexpr wchar_t kCallLogVariable[] = L"VELMOR_LOG";
constexpr wchar_t kCallLogFormatVariable[] = L"VELMOR_LOG_FORMAT";
constexpr uint32_t kDefaultCallLogMaxKB = 10240;

enum class CallLogFormat { Text, Json };

// Where the call log goes now; nullopt when it is off.
std::optional<std::wstring> CallLogPath();
// [Agent] CallLog as the last read of agent.ini found it; nullopt when absent.
std::optional<std::wstring> ConfiguredCallLogPath();
// The form of the lines now: %VELMOR_LOG_FORMAT%, else [Agent] CallLogFormat.
CallLogFormat CallLogFormatNow();
// The size cap in bytes now: [Agent] CallLogMaxKB, else the default; 0: none.
uint64_t CallLogMaxBytes();

// The call log's settings as one read of agent.ini found them (nullopt: absent or no file).
struct ConfiguredCallLog {
  std::optional<std::wstring> path;    // [Agent] CallLog
  std::optional<std::wstring> format;  // [Agent] CallLogFormat
  std::optional<std::wstring> maxKB;   // [Agent] CallLogMaxKB
};
// Called at each read of agent.ini.
void NoteConfiguredCallLog(const ConfiguredCallLog& settings);

// "text" or "json" in any case (blanks around allowed); nullopt for anything else,
// which the log takes as text.
std::optional<CallLogFormat> ParseCallLogFormat(std::wstring_view text);
// A whole number of kilobytes; 0 switches the cap off; nullopt for anything
// else, which the log takes as the default.
std::optional<uint32_t> ParseCallLogMaxKB(std::wstring_view text);

// 0 when the log at path can be appended to now, else the Windows error that
// stops it. Leaves nothing behind: a log that does not exist yet is not created.
unsigned long CallLogWriteError(const std::wstring& path);

// Text form: appends "<stamp> pid <p> tid <t> <text>" (text: UTF-8, one line) to
// path; never fails a call.
void AppendCallLogLine(const std::wstring& path, std::string_view text);
// JSON form: appends {"time":...,"pid":...,"tid":...,<members>} (members: UTF-8
// JSON members without braces) to path; never fails a call.
void AppendCallLogObject(const std::wstring& path, std::string_view members);
// "ERROR <text>" in the call log, when one is on (masked as arguments are); in
// the JSON form it goes to the call running on this thread (CallLogCauses).
void CallLogError(std::wstring_view text);

// The ERROR texts of one logged call of the JSON form: while one lives on a
// thread, that thread's CallLogError texts (masked) are kept here for the call's
// object instead of being written on their own.
class CallLogCauses {
public:
  CallLogCauses() noexcept;
  ~CallLogCauses();
  CallLogCauses(const CallLogCauses&) = delete;
  CallLogCauses& operator=(const CallLogCauses&) = delete;
  std::vector<std::u16string> texts;

private:
  CallLogCauses* outer_;
};

// A monotonic clock for call durations, and milliseconds between two readings.
int64_t CallLogClock();
double CallLogMilliseconds(int64_t start, int64_t end);

}  // namespace velmor
