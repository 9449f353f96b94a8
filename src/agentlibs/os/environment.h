// The calling process's environment variables.
#pragma once

#include <optional>
#include <string>

namespace velmor {

// The value of the environment variable name, however long; an empty value is a
// value. Precondition: name is a terminated text. Results: nullopt when the
// variable is not set or cannot be read.
std::optional<std::wstring> TryGetEnvironmentVariable(const wchar_t* name);

}  // namespace velmor
