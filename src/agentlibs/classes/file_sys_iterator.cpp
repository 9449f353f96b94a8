/*
 * Reads a directory's matching entries once, at construction, into one owned block and then steps
 * through that snapshot, so later changes to the directory are not seen. Each entry is a kind mark
 * followed by its name and a terminator. next() must be called before the first name() or
 * isDirectory(); before that, and after the end, they report an empty name and false. Copies
 * duplicate the block and keep the same position.
 */
#include "velmor/file.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "agentlibs/os/handles.h"

namespace {

constexpr wchar_t kDirectoryMark = L'd';
constexpr wchar_t kFileMark = L'f';

bool IsDotEntry(const wchar_t* name) {
  return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// Reads the matching entries as kind-marked, terminated names into one block.
// An empty result is a null block: nothing matched or the search could not run.
wchar_t* ReadEntries(const wchar_t* directory, const wchar_t* pattern, unsigned& length) {
  length = 0;
  if (!pattern || !*pattern) pattern = L"*";
  // An empty directory is refused, and so is a pattern with a separator, which would search
  // somewhere other than the directory.
  if (!*directory || wcspbrk(pattern, L"\\/")) return nullptr;
  std::wstring query(directory);
  // A separator is added only when missing: "C:\x" with "*" becomes "C:\x\*".
  if (query.back() != L'\\' && query.back() != L'/') query += L'\\';
  query += pattern;

  WIN32_FIND_DATAW found;
  velmor::UniqueFindHandle search(FindFirstFileExW(query.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                                   nullptr, 0));
  if (!search) return nullptr;
  std::wstring entries;
  do {
    // In a do-while loop, continue still evaluates FindNextFileW, so the search moves past "." and
    // "..".
    if (IsDotEntry(found.cFileName)) continue;
    entries += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kDirectoryMark : kFileMark;
    entries += found.cFileName;
    entries += L'\0';
  } while (FindNextFileW(search.get(), &found));
  if (entries.empty()) return nullptr;
  // The block includes each name's terminator, so "a.txt" as a file and "sub" as a directory give
  // "fa.txt\0dsub\0", 12 characters.
  wchar_t* block = new wchar_t[entries.size()];
  wmemcpy(block, entries.data(), entries.size());
  length = static_cast<unsigned>(entries.size());
  return block;
}

wchar_t* CopyEntries(const wchar_t* entries, unsigned length) {
  if (!entries) return nullptr;
  wchar_t* copy = new wchar_t[length];
  wmemcpy(copy, entries, length);
  return copy;
}

}  // namespace

// When the search fails, entries_ stays null with length 0, so the first next() returns false.
FileSysIterator::FileSysIterator(const FilePath& directory, const wchar_t* pattern)
    : entries_(nullptr), entries_length_(0), current_(0), started_(false) {
  entries_ = ReadEntries(directory.path(), pattern, entries_length_);
}

FileSysIterator::FileSysIterator(const FileSysIterator& other)
    : entries_(CopyEntries(other.entries_, other.entries_length_)),
      entries_length_(other.entries_length_),
      current_(other.current_),
      started_(other.started_) {}

FileSysIterator& FileSysIterator::operator=(const FileSysIterator& other) {
  if (this != &other) {
    wchar_t* entries = CopyEntries(other.entries_, other.entries_length_);
    delete[] entries_;
    entries_ = entries;
    entries_length_ = other.entries_length_;
    current_ = other.current_;
    started_ = other.started_;
  }
  return *this;
}

FileSysIterator::~FileSysIterator() { delete[] entries_; }

bool FileSysIterator::next() {
  if (!started_) {
    started_ = true;
    current_ = 0;
  } else if (current_ < entries_length_) {
    // Skips the mark, the name and its terminator. In "fa.txt\0dsub\0", from 0 this gives
    // 0+1+5+1=7, the 'd'; from 7 it gives 12, the end.
    current_ += 1 + static_cast<unsigned>(wcslen(entries_ + current_ + 1)) + 1;
  }
  return current_ < entries_length_;
}

const wchar_t* FileSysIterator::name() const {
  return started_ && current_ < entries_length_ ? entries_ + current_ + 1 : L"";
}

bool FileSysIterator::isDirectory() const {
  return started_ && current_ < entries_length_ && entries_[current_] == kDirectoryMark;
}

// Moves to the end, so next() keeps returning false and name() returns the empty text.
void FileSysIterator::abort() {
  started_ = true;
  current_ = entries_length_;
}

int FileSysIterator::sizeOf() const { return static_cast<int>(sizeof(FileSysIterator)); }
