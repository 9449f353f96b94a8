// The install record the benchmarks append: the line of a typical installer.
#pragma once

#include "velmor.h"

namespace velmor::bench {

inline InstallRecord SampleInstallRecord() {
  InstallRecord record{};
  record.text1 = reinterpret_cast<const unsigned short*>(L"Demo Application");
  record.text2 = reinterpret_cast<const unsigned short*>(L"10.2.3");
  record.text3 = reinterpret_cast<const unsigned short*>(L"setup.exe /quiet");
  record.date = {2026, 12, 12};
  record.time = {10, 30};
  return record;
}

}  // namespace velmor::bench
