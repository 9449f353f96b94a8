// A host program that imports velmor.dll, as an installer does: secures the
// container named on its command line and prepares its execution (no job
// check), which stamps the copy with the interactive user's account. Exits with
// the first status that is not 0.
#include <windows.h>

#include "velmor.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return -1;
  if (const int status = VELMOR_SecureContainer(argv[1], nullptr); status != VELMOR_OK) return status;
  return VELMOR_ExecuteContainer(argv[1], nullptr, nullptr, 0, 1);
}
