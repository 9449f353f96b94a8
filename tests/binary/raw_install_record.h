// InstallRecord as a C caller fills it, for the tests that load velmor.dll at
// run time and so do not link the library's QVStrBuf: each text its own block
// and capacity, the same layout and size.
#pragma once

#include "velmor.h"

namespace velmor::test {

struct RawText {
  const wchar_t* buffer;
  int capacity;
};
struct RawInstallRecord {
  RawText text1, text2, text3;
  CalendarDate date;
  TimeOfDay time;
  RawText text4, text5, text6;
};
static_assert(sizeof(RawInstallRecord) == sizeof(InstallRecord));

}  // namespace velmor::test
