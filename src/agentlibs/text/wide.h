// wchar_t is 16 bits on Windows: the platform-free code's char16_t text and the
// Win32 API's wchar_t text are the same units, viewed through another type.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

inline std::u16string_view AsU16(std::wstring_view s) { return {reinterpret_cast<const char16_t*>(s.data()), s.size()}; }
inline std::wstring_view AsWide(std::u16string_view s) { return {reinterpret_cast<const wchar_t*>(s.data()), s.size()}; }
inline std::wstring ToWString(std::u16string_view s) { return std::wstring(AsWide(s)); }
inline std::u16string ToU16String(std::wstring_view s) { return std::u16string(AsU16(s)); }

}  // namespace velmor
