/* QVStrBuf - the text type of the record structures: one NUL-terminated string,
   narrow or wide, on the heap. The process-wide current string type (0 narrow,
   1 wide, 999 at load) tells copies from another QVStrBuf how to read the source;
   under any other value such a copy throws a new InternalError (exceptions.h).
   capacity is the exact size of the block last allocated: no growth margin, and
   shorter text stored later keeps the block. */
#ifndef VELMOR_QVSTRBUF_H
#define VELMOR_QVSTRBUF_H

#include "export.h"
#include "exceptions.h"

/* The class and its exported members follow the GCC C++ ABI, which only
   MinGW-w64 callers (and the library's own host builds) share. Every other
   compiler (MSVC, clang-cl, clang for *-windows-msvc) sees the plain structure
   in C++ too, as C does: the same two fields, the same size, so the record
   structures keep their layout and link against velmor.lib alone. */
#if defined(__cplusplus) && (defined(__MINGW32__) || !defined(_WIN32))

class VELMOR_CLASS_API QVStrBuf {
public:
  QVStrBuf();
  QVStrBuf(const char* text);
  QVStrBuf(const unsigned short* text);
  QVStrBuf(const QVStrBuf& other);
  ~QVStrBuf();

  void operator=(const char* text);
  void operator=(const unsigned short* text);
  void operator=(const QVStrBuf& other);
  void operator+=(const char* text);
  void operator+=(const unsigned short* text);
  void operator+=(const QVStrBuf& other);

  static int getCurrentStringType();
  static void setCurrentStringType(int type);

  /* Plain fields, read directly by the library and by C callers. */
  void* buffer;   /* heap block with the text and its terminator, or null */
  int capacity;   /* size of that block in bytes; 0 when there is none */

private:
  void setString(const char* text);
  void setString(const unsigned short* text);
  void appendString(const char* text);
  void appendString(const unsigned short* text);
  void checkAndSetString(const QVStrBuf& other);
  void checkAndAppendString(const QVStrBuf& other);
};

#else /* C, and C++ other than MinGW-w64: the same layout */

typedef struct QVStrBuf {
  void* buffer;
  int capacity;
} QVStrBuf;

#endif

#endif
