#include "common/mainapi/logged_export.h"

namespace velmor {

void WriteCallLine(const std::wstring& path, const std::string& description, int status, int64_t start) noexcept {
  try {
    std::string line = description + " -> " + std::to_string(status) + " " + StatusName(status);
    if (start != kNoClock) {
      char duration[32];
      std::snprintf(duration, sizeof duration, " in %.3f ms", CallLogMilliseconds(start, CallLogClock()));
      line += duration;
    }
    AppendCallLogLine(path, line);
  } catch (...) {
  }
}

}  // namespace velmor
