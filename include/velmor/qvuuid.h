/* QVUUID - a 16-byte identifier value around the plain record DbUuid_t.

   The bytes are opaque: they are copied whole and compared one by one, byte 0
   first, the way memcmp orders them; no inner structure (time fields, version)
   is looked at. The class holds the record and nothing else, so a QVUUID* and
   the DbUuid_t* inside it are the same address. All 16 bytes zero is the null
   identifier. */
#ifndef VELMOR_QVUUID_H
#define VELMOR_QVUUID_H

#include "export.h"

typedef struct DbUuid_t {
  unsigned char bytes[16];
} DbUuid_t;

#ifdef __cplusplus

class VELMOR_CLASS_API QVUUID {
public:
  QVUUID();                       /* null */
  QVUUID(const QVUUID& other);
  QVUUID(const DbUuid_t& uuid);
  ~QVUUID();

  bool isNull() const;
  void setNull();

  /* The four bytes at offset..offset+3, byte offset least significant, masked
     to their low `bits` bits. Valid: offset 0..12 and bits 1..31. Any other
     argument is refused with the result 0: nothing outside the 16 bytes is
     ever read, and a clamped offset would silently hash other bytes. */
  unsigned long getHaschVal(int offset, int bits) const;

  bool operator==(const QVUUID& other) const;
#if __cplusplus < 202002L || defined(VELMOR_QVUUID_REFERENCE_EQUALITY)
  /* The same comparison, exported for callers built against the first form of
     this class. C++20 also tries a == b with the operands swapped, which would
     make this overload and its own reversed form ambiguous; C++20 callers get
     the one above unless they ask for this one. */
  bool operator==(QVUUID& other) const;
#endif
  bool operator!=(const QVUUID& other) const;
  bool operator<(const QVUUID& other) const;   /* byte-wise, byte 0 first */
  bool operator>(const QVUUID& other) const;
  bool operator!();                            /* same as isNull() */
  QVUUID& operator=(const QVUUID& other);

  /* The held record; writes through it change the identifier. */
  operator DbUuid_t*();
  DbUuid_t* dbuuid();

  /* Stores in out a new block of 16 bytes (operator new[]) holding the
     identifier; the caller releases it with delete[]. When no memory can be
     had, out is set to null and nothing is thrown (no exception may cross the
     boundary of the self-contained velmor.dll). */
  void toBytes(unsigned char*& out) const;
  /* Copies 16 bytes from in; a null in leaves the identifier unchanged. */
  void fromBytes(const unsigned char* in);

private:
  DbUuid_t uuid_;
};

#endif

#endif
