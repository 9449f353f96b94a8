// QVStrBuf: one NUL-terminated string, narrow or wide, in a heap block of exactly
// the size last asked for. Callers (and C callers through the plain fields) rely
// on the block sizes: no growth margin, and a block is never shrunk while kept.
#include "velmor/qvstrbuf.h"

#include <atomic>
#include <cstring>
#include <new>

#include "velmor/exceptions.h"

namespace {

using Wide = unsigned short;  // 16-bit text, whatever wchar_t is on the host

constexpr int kNarrowType = 0;
constexpr int kWideType = 1;
// Nothing decided yet: copying one buffer into another is refused until a
// record call (or the caller) says how to read them.
constexpr int kUndefinedType = 999;

// The throw sites this class has always reported; callers' logs match on them.
constexpr char kThrowSource[] = "\\HEAD\\projects\\kvd\\src\\common\\mainapi\\qvstr";
constexpr int kCheckAndSetLine = 149;
constexpr int kCheckAndAppendLine = 249;
constexpr wchar_t kUndefinedTypeComment[] = L"QVStrBuf:Undefined string type";

// Process-wide; atomic so that a read racing a write is still well defined (the
// record calls also hold a lock across setting and using it).
std::atomic<int> currentStringType{kUndefinedType};

template <class Char>
size_t Length(const Char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Length of the text already in this buffer's own block, never past the block.
template <class Char>
size_t BoundedLength(const void* block, int capacity) {
  const Char* text = static_cast<const Char*>(block);
  const size_t limit = capacity > 0 ? static_cast<size_t>(capacity) / sizeof(Char) : 0;
  size_t n = 0;
  while (n < limit && text[n]) ++n;
  return n;
}

// Copies read a source block up to its terminator, in the width of the current
// string type. Two zero bytes past the size asked for (capacity does not count
// them) let a block of this class read as the other width always meet a zero
// unit within what was allocated: a narrow block ends in a zero byte, and the
// unit after it, or the one it starts, is zero.
constexpr size_t kCrossWidthSlack = 2;

unsigned char* Allocate(size_t bytes) {
  unsigned char* block = new (std::nothrow) unsigned char[bytes + kCrossWidthSlack];
  if (block) std::memset(block + bytes, 0, kCrossWidthSlack);
  return block;
}
void Release(void* block) { delete[] static_cast<unsigned char*>(block); }

[[noreturn]] void ThrowUndefinedStringType(int line) {
  InternalError* error = new InternalError(nullptr, nullptr);
  error->putComments(kUndefinedTypeComment);
  XException::exceptionThrown(kThrowSource, line);
  error->thrownAt(kThrowSource, line);
  throw error;
}

}  // namespace

// Replaces the text with n units of text (which may lie inside the own block).
template <class Char>
static void SetText(QVStrBuf& b, const Char* text, size_t n) {
  const size_t needed = (n + 1) * sizeof(Char);
  if (b.buffer && needed <= static_cast<size_t>(b.capacity)) {
    std::memmove(b.buffer, text, n * sizeof(Char));
    static_cast<Char*>(b.buffer)[n] = 0;
    return;
  }
  // The new block is filled before the old one goes, so text may point into it.
  unsigned char* block = Allocate(needed);
  if (block) {
    std::memcpy(block, text, n * sizeof(Char));
    reinterpret_cast<Char*>(block)[n] = 0;
  }
  Release(b.buffer);
  b.buffer = block;
  b.capacity = block ? static_cast<int>(needed) : 0;
}

// Appends n units of text (which may lie inside the own block).
template <class Char>
static void AppendText(QVStrBuf& b, const Char* text, size_t n) {
  if (!b.buffer) {
    SetText(b, text, n);
    return;
  }
  const size_t have = BoundedLength<Char>(b.buffer, b.capacity);
  const size_t needed = (have + n + 1) * sizeof(Char);
  if (needed <= static_cast<size_t>(b.capacity)) {
    Char* chars = static_cast<Char*>(b.buffer);
    std::memmove(chars + have, text, n * sizeof(Char));
    chars[have + n] = 0;
    return;
  }
  // Grow to exactly the size needed. A failed allocation leaves the buffer
  // empty: the old text is lost, never half-kept.
  unsigned char* block = Allocate(needed);
  if (block) {
    Char* chars = reinterpret_cast<Char*>(block);
    std::memcpy(chars, b.buffer, have * sizeof(Char));
    std::memcpy(chars + have, text, n * sizeof(Char));
    chars[have + n] = 0;
  }
  Release(b.buffer);
  b.buffer = block;
  b.capacity = block ? static_cast<int>(needed) : 0;
}

// A null text releases the block: no text at all, not the empty text.
template <class Char>
static void SetOrClear(QVStrBuf& b, const Char* text) {
  if (!text) {
    Release(b.buffer);
    b.buffer = nullptr;
    b.capacity = 0;
    return;
  }
  SetText(b, text, Length(text));
}

QVStrBuf::QVStrBuf() : buffer(nullptr), capacity(0) {}
QVStrBuf::QVStrBuf(const char* text) : buffer(nullptr), capacity(0) { setString(text); }
QVStrBuf::QVStrBuf(const unsigned short* text) : buffer(nullptr), capacity(0) { setString(text); }
QVStrBuf::QVStrBuf(const QVStrBuf& other) : buffer(nullptr), capacity(0) { checkAndSetString(other); }
QVStrBuf::~QVStrBuf() { Release(buffer); }

void QVStrBuf::operator=(const char* text) { setString(text); }
void QVStrBuf::operator=(const unsigned short* text) { setString(text); }
void QVStrBuf::operator=(const QVStrBuf& other) { checkAndSetString(other); }
void QVStrBuf::operator+=(const char* text) { appendString(text); }
void QVStrBuf::operator+=(const unsigned short* text) { appendString(text); }
void QVStrBuf::operator+=(const QVStrBuf& other) { checkAndAppendString(other); }

int QVStrBuf::getCurrentStringType() { return currentStringType.load(); }
void QVStrBuf::setCurrentStringType(int type) { currentStringType.store(type); }

void QVStrBuf::setString(const char* text) { SetOrClear(*this, text); }
void QVStrBuf::setString(const unsigned short* text) { SetOrClear(*this, text); }

void QVStrBuf::appendString(const char* text) {
  if (text) AppendText(*this, text, Length(text));
}

void QVStrBuf::appendString(const unsigned short* text) {
  if (text) AppendText(*this, text, Length(text));
}

// A source buffer is read as text up to its terminator; its capacity is never
// used. Callers that fill the record fields by hand leave capacity 0, or count
// characters where bytes are meant, and their text must still arrive whole.
void QVStrBuf::checkAndSetString(const QVStrBuf& other) {
  const int type = getCurrentStringType();
  if (type != kNarrowType && type != kWideType) ThrowUndefinedStringType(kCheckAndSetLine);
  if (!other.buffer) {
    setString(static_cast<const char*>(nullptr));  // no text: clears, whatever the width
  } else if (type == kNarrowType) {
    const char* text = static_cast<const char*>(other.buffer);
    SetText(*this, text, Length(text));
  } else {
    const Wide* text = static_cast<const Wide*>(other.buffer);
    SetText(*this, text, Length(text));
  }
}

void QVStrBuf::checkAndAppendString(const QVStrBuf& other) {
  const int type = getCurrentStringType();
  if (type != kNarrowType && type != kWideType) ThrowUndefinedStringType(kCheckAndAppendLine);
  if (!other.buffer) return;
  // Appending a buffer to itself reads the source while the block may be
  // replaced: AppendText fills the new block before releasing the old one, and
  // the length is taken first, so "b += b" doubles the text.
  if (type == kNarrowType) {
    const char* text = static_cast<const char*>(other.buffer);
    AppendText(*this, text, Length(text));
  } else {
    const Wide* text = static_cast<const Wide*>(other.buffer);
    AppendText(*this, text, Length(text));
  }
}
