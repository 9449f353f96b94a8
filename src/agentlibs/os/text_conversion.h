// String conversion of the agent runtime. Modes: 0 = the source is already wide,
// 1 = the system ANSI code page, 3 = UTF-8. Results are allocated with malloc and
// released with FreeWide/FreeNarrow (or held in WideString/NarrowString).
#pragma once

#include <memory>

namespace velmor {

enum ConversionMode : int { kModeWide = 0, kModeAnsi = 1, kModeUtf8 = 3 };

// source: narrow text (modes 1, 3) or wide text (mode 0); length -1 = up to the
// terminator. With an output buffer the result goes there (null when it does not
// fit outputSize characters with its terminator); otherwise it is allocated.
wchar_t* ToWide(const void* source, int length, wchar_t* output, int outputSize, int reserved, int mode);
char* ToNarrow(const wchar_t* source, int length, char* output, int outputSize, int reserved, int mode);
void FreeWide(wchar_t* text);
void FreeNarrow(char* text);

struct FreeWideDeleter {
  void operator()(wchar_t* p) const { FreeWide(p); }
};
struct FreeNarrowDeleter {
  void operator()(char* p) const { FreeNarrow(p); }
};
using WideString = std::unique_ptr<wchar_t, FreeWideDeleter>;
using NarrowString = std::unique_ptr<char, FreeNarrowDeleter>;

inline WideString ToWideString(const void* source, int mode) { return WideString(ToWide(source, -1, nullptr, 0, 0, mode)); }
inline NarrowString ToNarrowString(const wchar_t* source, int mode) { return NarrowString(ToNarrow(source, -1, nullptr, 0, 0, mode)); }

}  // namespace velmor
