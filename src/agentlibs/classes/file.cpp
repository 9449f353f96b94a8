#include "velmor/file.h"

#include <windows.h>

#include <cwchar>
#include <new>

namespace {

// A heap copy of text (the empty text for null). Copying follows the other
// exported classes: a copy that cannot be made throws the allocator's exception.
wchar_t* CopyText(const wchar_t* text) {
  const size_t n = text ? wcslen(text) : 0;
  wchar_t* copy = new wchar_t[n + 1];
  if (n) wmemcpy(copy, text, n);
  copy[n] = L'\0';
  return copy;
}

}  // namespace

FilePath::FilePath(const wchar_t* path) : path_(CopyText(path)) {}
FilePath::FilePath(const FilePath& other) : path_(CopyText(other.path_)) {}

FilePath& FilePath::operator=(const FilePath& other) {
  if (this != &other) {
    wchar_t* copy = CopyText(other.path_);
    delete[] path_;
    path_ = copy;
  }
  return *this;
}

FilePath::~FilePath() { delete[] path_; }

const wchar_t* FilePath::path() const { return path_; }
int FilePath::sizeOf() const { return static_cast<int>(sizeof(FilePath)); }

File::File(const FilePath& path) : path_(path) {}
File::File(const File& other) = default;
File& File::operator=(const File& other) = default;
File::~File() = default;

const FilePath& File::path() const { return path_; }
bool File::remove() { return *path_.path() != L'\0' && DeleteFileW(path_.path()) != FALSE; }
int File::sizeOf() const { return static_cast<int>(sizeof(File)); }
