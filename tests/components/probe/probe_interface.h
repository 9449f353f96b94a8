// The interface of the test component zqProbe.dll, which records in the file
// named by %VELMOR_PROBE_LOG% when each of its objects is created and released
// ("create <n>", "release <n>", one per line; n counts from 1 per load).
#pragma once

#include "agentlibs/framework/component_interfaces.h"

namespace velmor::test {

class IZQProbe : public IZQComponent {
public:
  static constexpr char kName[] = "IZQProbe";
  static constexpr int kVersion = 3;
  virtual int Serial() = 0;
};

}  // namespace velmor::test
