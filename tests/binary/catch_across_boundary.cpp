// Built against the shared-runtime variant of velmor.dll: a C++ caller catches the
// InternalError that QVStrBuf throws inside the DLL, by one of its bases.
#include <cstdio>
#include "velmor/qvstrbuf.h"
#include "velmor/exceptions.h"
int main() {
  QVStrBuf::setCurrentStringType(999);
  QVStrBuf a("x");
  try { QVStrBuf b(a); std::puts("no throw"); return 1; }
  catch (XException* e) { std::puts("caught InternalError* across the DLL boundary as XException*"); delete e; return 0; }
}
