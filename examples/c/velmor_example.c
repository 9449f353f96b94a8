/* A minimal C caller of velmor.dll: links the import library, reports progress,
   leaves an exit-code message, reads it back as the agent would. Prints what each
   call returned; exits with the first failing status. */
#include <stdio.h>
#include <wchar.h>

#include "velmor.h"

static int check(const char* what, int status) {
  printf("%s -> %d\n", what, status);
  return status;
}

int main(void) {
  wchar_t message[256];
  int status;
  if ((status = check("VELMOR_JobProgress", VELMOR_JobProgress(L"hello from C", 50))) != VELMOR_OK) return status;
  if ((status = check("VELMOR_ExitCodeMsg", VELMOR_ExitCodeMsg(L"done in C"))) != VELMOR_OK) return status;
  if ((status = check("VELMOR_ReadExitCodeMsg", VELMOR_ReadExitCodeMsg(message))) != VELMOR_OK) return status;
  printf("exit-code message: %ls\n", message);
  if ((status = check("VELMOR_RemoveTargets", VELMOR_RemoveTargets(0, 0))) != VELMOR_E_CANNOT_DO) return 1;
  return 0;
}
