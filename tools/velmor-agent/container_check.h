// What a real job executor checks of a container copy before it runs it: that
// its stored hash matches its content (a tampered container keeps an old hash).
#pragma once

#include <string>

namespace velmor::agent {

enum class HashCheck { kVerified, kMismatch, kUnreadable };

HashCheck CheckContainerHash(const std::wstring& path);
const wchar_t* Describe(HashCheck result);

}  // namespace velmor::agent
