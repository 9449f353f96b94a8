// Helper of the concurrency test: appends <count> install records, text1 <tag>
// and text2 the record's number, to the local record file of the agent
// environment it inherits. Exit code: 0, or the status of the first failed call.
#include <string>

#include "velmor.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring tag = argv[1];
  const int count = std::stoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    const std::wstring number = std::to_wstring(i);
    InstallRecord record;
    record.text1 = reinterpret_cast<const unsigned short*>(tag.c_str());
    record.text2 = reinterpret_cast<const unsigned short*>(number.c_str());
    record.text3 = reinterpret_cast<const unsigned short*>(L"appender");
    record.date = {2009, 3, 7};
    record.time = {9, 5};
    if (const int status = VELMOR_AddInstallRecordW(&record); status != VELMOR_OK) return status;
  }
  return 0;
}
