// Unique identifiers of the agent runtime.
#pragma once

#include <optional>
#include <string>

namespace velmor {

// Characters of the text form below.
constexpr size_t kUuidTextChars = 36;

// A new unique identifier in its text form: 36 characters, lower-case hex digits
// in groups of 8-4-4-4-12 separated by "-", no braces
// (e.g. "3f2504e0-4f89-41d3-9a0c-0305e82c3301"). nullopt when the system cannot
// make one.
[[nodiscard]] std::optional<std::wstring> GetUuid();

}  // namespace velmor
