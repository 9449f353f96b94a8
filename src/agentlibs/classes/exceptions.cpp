// The agent runtime's exception classes (include/velmor/exceptions.h). Plain C++:
// part of the platform-free core, because the string buffer throws them.
#include "velmor/exceptions.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

namespace {

constexpr wchar_t kNoWideText[] = L"";
constexpr char kNoSite[] = "";
constexpr wchar_t kCommentSeparator = L'\n';
constexpr size_t kSiteFileChars = 260;

template <class Char>
size_t Length(const Char* text) {
  if constexpr (sizeof(Char) == 1) {
    return std::strlen(text);
  } else {
    return std::wcslen(text);
  }
}

// A heap copy of text, or null for null text (or when memory runs out: the
// exception is still thrown, only without that text).
template <class Char>
Char* Duplicate(const Char* text) {
  if (!text) return nullptr;
  const size_t n = Length(text);
  Char* copy = new (std::nothrow) Char[n + 1];
  if (copy) std::memcpy(copy, text, (n + 1) * sizeof(Char));
  return copy;
}

// The calling thread's record of the exception in flight: only the site. The
// thrown object itself belongs to whoever catches it, so the record never keeps
// (or releases) an object of its own.
struct ThrowSite {
  char file[kSiteFileChars];
  int line;
};
thread_local ThrowSite lastThrow = {{0}, 0};

}  // namespace

XException::XException(const wchar_t* text, const wchar_t* detail)
    : text_(Duplicate(text)), detail_(Duplicate(detail)), comments_(nullptr), file_(nullptr), line_(0) {}

XException::XException(const XException& other)
    : text_(Duplicate(other.text_)),
      detail_(Duplicate(other.detail_)),
      comments_(Duplicate(other.comments_)),
      file_(Duplicate(other.file_)),
      line_(other.line_) {}

XException& XException::operator=(const XException& other) {
  if (this != &other) {
    XException copy(other);
    std::swap(text_, copy.text_);
    std::swap(detail_, copy.detail_);
    std::swap(comments_, copy.comments_);
    std::swap(file_, copy.file_);
    line_ = other.line_;
  }
  return *this;
}

XException::~XException() {
  delete[] text_;
  delete[] detail_;
  delete[] comments_;
  delete[] file_;
}

void XException::putComments(const wchar_t* comment) {
  if (!comment) return;
  if (!comments_) {
    comments_ = Duplicate(comment);
    return;
  }
  const size_t have = std::wcslen(comments_);
  const size_t add = std::wcslen(comment);
  wchar_t* joined = new (std::nothrow) wchar_t[have + 1 + add + 1];
  if (!joined) return;
  std::wmemcpy(joined, comments_, have);
  joined[have] = kCommentSeparator;
  std::wmemcpy(joined + have + 1, comment, add + 1);
  delete[] comments_;
  comments_ = joined;
}

void XException::thrownAt(const char* file, int line) {
  char* copy = Duplicate(file);
  delete[] file_;
  file_ = copy;
  line_ = line;
}

void XException::exceptionThrown(const char* file, int line) {
  const size_t n = file ? std::strlen(file) : 0;
  const size_t kept = n < kSiteFileChars ? n : kSiteFileChars - 1;  // a longer path is cut, never overrun
  if (kept) std::memcpy(lastThrow.file, file, kept);
  lastThrow.file[kept] = '\0';
  lastThrow.line = line;
}

const char* XException::lastThrownFile() { return lastThrow.file; }
int XException::lastThrownLine() { return lastThrow.line; }

const wchar_t* XException::text() const { return text_ ? text_ : kNoWideText; }
const wchar_t* XException::detail() const { return detail_ ? detail_ : kNoWideText; }
const wchar_t* XException::comments() const { return comments_ ? comments_ : kNoWideText; }
const char* XException::file() const { return file_ ? file_ : kNoSite; }
int XException::line() const { return line_; }
const char* XException::className() const { return "XException"; }

#define VELMOR_DEFINE_EXCEPTION(Name, Base)                                        \
  Name::Name(const wchar_t* text, const wchar_t* detail) : Base(text, detail) {} \
  Name::Name(const Name& other) = default;                                         \
  Name& Name::operator=(const Name& other) = default;                              \
  Name::~Name() = default;                                                         \
  const char* Name::className() const { return #Name; }

VELMOR_DEFINE_EXCEPTION(Fault, XException)
VELMOR_DEFINE_EXCEPTION(SoftAbort, XException)
VELMOR_DEFINE_EXCEPTION(InternalError, Fault)
VELMOR_DEFINE_EXCEPTION(OutOfMemory, Fault)
VELMOR_DEFINE_EXCEPTION(OutOfBounds, Fault)
VELMOR_DEFINE_EXCEPTION(AlreadyOpened, Fault)
VELMOR_DEFINE_EXCEPTION(AlreadyClosed, Fault)
VELMOR_DEFINE_EXCEPTION(ParameterError, Fault)
VELMOR_DEFINE_EXCEPTION(SequenceError, Fault)
VELMOR_DEFINE_EXCEPTION(AccessError, Fault)
