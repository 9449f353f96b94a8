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

#ifdef __cplusplus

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

#else /* C callers see the same layout */

typedef struct QVStrBuf {
  void* buffer;
  int capacity;
} QVStrBuf;

#endif

#endif
