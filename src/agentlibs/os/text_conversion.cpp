/*
 * Converts text between wide and narrow forms, either into a caller's buffer or into a new
 * malloc'd one. Narrow text is first sized with a null output, then the room is checked, then it
 * is converted and terminated. In wide mode, ToWide only copies. Allocated results go back through
 * FreeWide or FreeNarrow, whose free matches the malloc.
 */
#include "agentlibs/os/text_conversion.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace velmor {
namespace {

// Any mode but UTF-8 gives the ANSI code page; both callers reject unknown modes first.
UINT CodePageOf(int mode) { return mode == kModeUtf8 ? CP_UTF8 : CP_ACP; }

template <class Char>
Char* Allocate(size_t count) {
  return static_cast<Char*>(std::malloc(count * sizeof(Char)));
}

}  // namespace

wchar_t* ToWide(const void* source, int length, wchar_t* output, int outputSize, int, int mode) {
  if (!source) return nullptr;
  if (mode == kModeWide) {
    const wchar_t* text = static_cast<const wchar_t*>(source);
    const size_t n = length < 0 ? wcslen(text) : static_cast<size_t>(length);
    wchar_t* out = output;
    if (out) {
      // The buffer needs n characters plus the terminator: for "abc" with outputSize 3, 3 + 1 > 3
      // gives null.
      if (outputSize <= 0 || n + 1 > static_cast<size_t>(outputSize)) return nullptr;
    } else if (!(out = Allocate<wchar_t>(n + 1))) {
      return nullptr;
    }
    wmemcpy(out, text, n);
    out[n] = L'\0';
    return out;
  }
  if (mode != kModeAnsi && mode != kModeUtf8) return nullptr;
  const char* text = static_cast<const char*>(source);
  const int n = length < 0 ? static_cast<int>(strlen(text)) : length;
  const UINT cp = CodePageOf(mode);
  // Empty input skips the sizing call, whose 0 would read as failure, and yields just a
  // terminator.
  const int needed = n == 0 ? 0 : MultiByteToWideChar(cp, 0, text, n, nullptr, 0);
  if (n != 0 && needed <= 0) return nullptr;
  wchar_t* out = output;
  if (out) {
    if (outputSize <= 0 || needed + 1 > outputSize) return nullptr;
  } else if (!(out = Allocate<wchar_t>(static_cast<size_t>(needed) + 1))) {
    return nullptr;
  }
  if (needed > 0) MultiByteToWideChar(cp, 0, text, n, out, needed);
  out[needed] = L'\0';
  return out;
}

char* ToNarrow(const wchar_t* source, int length, char* output, int outputSize, int, int mode) {
  if (!source || (mode != kModeAnsi && mode != kModeUtf8)) return nullptr;
  const int n = length < 0 ? static_cast<int>(wcslen(source)) : length;
  const UINT cp = CodePageOf(mode);
  const int needed = n == 0 ? 0 : WideCharToMultiByte(cp, 0, source, n, nullptr, 0, nullptr, nullptr);
  if (n != 0 && needed <= 0) return nullptr;
  char* out = output;
  if (out) {
    if (outputSize <= 0 || needed + 1 > outputSize) return nullptr;
  } else if (!(out = Allocate<char>(static_cast<size_t>(needed) + 1))) {
    return nullptr;
  }
  if (needed > 0) WideCharToMultiByte(cp, 0, source, n, out, needed, nullptr, nullptr);
  out[needed] = '\0';
  return out;
}

void FreeWide(wchar_t* text) { std::free(text); }
void FreeNarrow(char* text) { std::free(text); }

}  // namespace velmor
