// What XML 1.0 can carry: the component refuses texts and names outside it
// instead of letting the DOM drop or replace characters, or write a file that no
// parser would read back (the next store would then start from an empty
// document and the other facts would be lost).
#pragma once

#include <string_view>

namespace velmor::component {

inline bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Character data: tab, line feed, carriage return, U+0020 up, except U+FFFE,
// U+FFFF and unpaired surrogates.
inline bool IsXmlText(std::wstring_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    if (IsLowSurrogate(c)) return false;
    if (IsHighSurrogate(c)) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return false;
      ++i;
    }
  }
  return true;
}

// Element names as XML 1.0 (fifth edition) defines them: a name-start character
// first, then name characters.
inline bool IsNameStartChar(wchar_t c) {
  struct Range {
    wchar_t first, last;
  };
  static constexpr Range kRanges[] = {
      {L'A', L'Z'},     {L'a', L'z'},     {L'_', L'_'},     {L':', L':'},     {0xC0, 0xD6},
      {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},   {0x37F, 0x1FFF},  {0x200C, 0x200D},
      {0x2070, 0x218F}, {0x2C00, 0x2FEF}, {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD},
  };
  for (const Range& r : kRanges) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}
inline bool IsNameChar(wchar_t c) {
  return IsNameStartChar(c) || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// Planes 1 to 14 (high surrogates up to U+DB7F) are name characters too.
constexpr wchar_t kLastNameHighSurrogate = 0xDB7F;

inline bool IsXmlName(std::wstring_view name) {
  if (name.empty() || !IsXmlText(name)) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (IsHighSurrogate(c)) {
      if (c > kLastNameHighSurrogate) return false;
      ++i;  // its low half, checked by IsXmlText
      continue;
    }
    if (!(i == 0 ? IsNameStartChar(c) : IsNameChar(c))) return false;
  }
  return true;
}

}  // namespace velmor::component
