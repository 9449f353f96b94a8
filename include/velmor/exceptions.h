/* The agent runtime's exception classes. Library code that finds a broken
   invariant (QVStrBuf copying under an undefined string type) throws a pointer to
   a new object of one of these classes; the catcher owns it and deletes it:

     try { copy = original; }
     catch (InternalError* e) { report(e->comments(), e->file(), e->line()); delete e; }

   Every class can be caught through its bases:
     XException
       Fault
         InternalError, OutOfMemory, OutOfBounds, AlreadyOpened, AlreadyClosed,
         ParameterError, SequenceError, AccessError
       SoftAbort                (an orderly stop, not a fault)

   Across the DLL boundary this works only with the velmor.dll built with
   VELMOR_SHARED_RUNTIME (see velmor.h); no exception ever leaves a VELMOR_
   function. */
#ifndef VELMOR_EXCEPTIONS_H
#define VELMOR_EXCEPTIONS_H

#include "export.h"

#ifdef __cplusplus

class VELMOR_CLASS_API XException {
public:
  /* text: what happened; detail: further detail. Either may be null. */
  XException(const wchar_t* text = 0, const wchar_t* detail = 0);
  XException(const XException& other);
  XException& operator=(const XException& other);
  virtual ~XException();

  /* Attaches a comment; a second comment follows the first after a line feed. */
  void putComments(const wchar_t* comment);
  /* Records the site of the throw on this object. */
  void thrownAt(const char* file, int line);
  /* Records the site of a throw about to happen in the calling thread's record
     of the exception in flight (lastThrownFile, lastThrownLine). */
  static void exceptionThrown(const char* file, int line);
  static const char* lastThrownFile(); /* "" before the first throw */
  static int lastThrownLine();         /* 0 before the first throw */

  const wchar_t* text() const;     /* never null: "" when none was given */
  const wchar_t* detail() const;   /* never null */
  const wchar_t* comments() const; /* never null */
  const char* file() const;        /* never null: "" until thrownAt */
  int line() const;                /* 0 until thrownAt */
  /* The class name, e.g. "InternalError". */
  virtual const char* className() const;

private:
  wchar_t* text_;
  wchar_t* detail_;
  wchar_t* comments_;
  char* file_;
  int line_;
};

#define VELMOR_DECLARE_EXCEPTION(Name, Base)                          \
  class VELMOR_CLASS_API Name : public Base {                         \
  public:                                                             \
    Name(const wchar_t* text = 0, const wchar_t* detail = 0);         \
    Name(const Name& other);                                          \
    Name& operator=(const Name& other);                               \
    virtual ~Name();                                                  \
    virtual const char* className() const;                            \
  };

VELMOR_DECLARE_EXCEPTION(Fault, XException)
VELMOR_DECLARE_EXCEPTION(SoftAbort, XException)
VELMOR_DECLARE_EXCEPTION(InternalError, Fault)
VELMOR_DECLARE_EXCEPTION(OutOfMemory, Fault)
VELMOR_DECLARE_EXCEPTION(OutOfBounds, Fault)
VELMOR_DECLARE_EXCEPTION(AlreadyOpened, Fault)
VELMOR_DECLARE_EXCEPTION(AlreadyClosed, Fault)
VELMOR_DECLARE_EXCEPTION(ParameterError, Fault)
VELMOR_DECLARE_EXCEPTION(SequenceError, Fault)
VELMOR_DECLARE_EXCEPTION(AccessError, Fault)

#undef VELMOR_DECLARE_EXCEPTION

#endif

#endif
