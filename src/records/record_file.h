// The agent's record file "detfile.swd": where it lies for a target, and how one
// line is appended to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmor/qvstrbuf.h"

namespace velmor {

// A target name is handled in a buffer of 256 wide characters, terminator included.
constexpr size_t kMaxRecordTargetChars = 255;

struct RecordFileLocation {
  std::wstring path;               // the record file
  std::wstring recordDirectory;    // a named target's "kvd" directory, created when missing; else empty
};

// Where the record file of target lies: for a null or empty target the local
// one (<work directory>\ivm\conf\detfile.swd), else <target root>\<target's
// directory>\kvd\detfile.swd for the target's canonical name. Touches nothing.
// Returns 0, or 4 (VELMOR_E_CANNOT_OPEN) when the work directory or target root
// is not configured, the target is unknown, or the path would not fit 260
// characters.
[[nodiscard]] int LocateRecordFile(const wchar_t* target, RecordFileLocation& location);

// Creates the record directory when missing (one level only: 6004 when that
// fails) and appends line (wide, ending in "\n") as narrow text in the ANSI code
// page with CRLF line ends. The line goes to the end of the file in one write,
// so concurrent appends from threads and processes never overwrite or tear each
// other (they take turns through a lock on the file). Returns 0, 4 (file cannot
// be opened or written), 6004, or 6017 when the line cannot be converted.
[[nodiscard]] int AppendToRecordFile(const RecordFileLocation& location, std::wstring_view line);

// Both of the above.
[[nodiscard]] int AppendRecordLine(std::wstring_view line, const wchar_t* target);

// One text field of a caller's record as wide text: the field is copied under
// the current string type (which says whether its block holds narrow or wide
// text) and converted. nullopt when the field holds no text or the conversion
// fails; the column then stays empty.
std::optional<std::wstring> ConvertRecordField(QVStrBuf field);

}  // namespace velmor
