// Record lines of the agent's record file: tab-separated columns opened by the
// record code ("2602 = ..."), a date and time where the layout has them, a fresh
// identifier last, and a line feed. Platform-free: text in, text out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// The four line layouts; each record structure has one.
enum class RecordLayout { Install, Uninstall, SWDetected, SWUndetected };

// A record line holds at most this many characters, line feed included (the
// agent reads lines into buffers of 2048 characters with the terminator).
constexpr size_t kMaxRecordLineChars = 2047;
constexpr size_t kMaxRecordTexts = 8;

struct RecordLineParts {
  int code = 0;
  RecordLayout layout = RecordLayout::Install;
  // text1 .. text8 in the record's own numbering; a layout reads only its own.
  std::array<std::u16string_view, kMaxRecordTexts> texts{};
  // Install and Uninstall layouts only; written as given, never checked.
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0;
  std::u16string_view identifier;
};

// The line, ending in "\n"; nullopt when it would exceed kMaxRecordLineChars.
std::optional<std::u16string> ComposeRecordLine(const RecordLineParts& parts);

// The date and time columns with their tabs: "YYYY-MM-DD\tHH:MM:00\t".
std::u16string FormatRecordDateTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute);

}  // namespace velmor
