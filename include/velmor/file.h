/* FilePath and File - a file named by its path, as the agent's tools pass it
   around: a File is made from a FilePath, copied member by member, and can
   delete its file. FileSysIterator walks the entries of one directory that
   match a pattern. Exported beside ConfigFile for callers that hand files of
   the agent from one tool to another. */
#ifndef VELMOR_FILE_H
#define VELMOR_FILE_H

#include "export.h"

#ifdef __cplusplus

class VELMOR_CLASS_API FilePath {
public:
  /* The path as given (a null path is the empty path). */
  explicit FilePath(const wchar_t* path = 0);
  FilePath(const FilePath& other);
  FilePath& operator=(const FilePath& other);
  virtual ~FilePath();

  const wchar_t* path() const; /* never null */
  /* The size of the object in bytes. */
  virtual int sizeOf() const;

private:
  wchar_t* path_;
};

class VELMOR_CLASS_API File {
public:
  explicit File(const FilePath& path);
  File(const File& other);
  File& operator=(const File& other);
  virtual ~File();

  const FilePath& path() const;
  /* Deletes the file. True when it was deleted; false when it does not exist
     or cannot be deleted (in use, read-only, a directory). */
  bool remove();
  /* The size of the object in bytes. */
  virtual int sizeOf() const;

private:
  FilePath path_;
};

/* The entries of a directory whose names match a pattern ("*.cof"; null or
   empty is "*"), "." and ".." left out. The names are read when the iterator
   is made, so the directory is never held open between calls and a copy
   carries on from the same entry. A missing or unreadable directory, and a
   pattern that names another directory (it holds '\\' or '/'), give no entry. */
class VELMOR_CLASS_API FileSysIterator {
public:
  FileSysIterator(const FilePath& directory, const wchar_t* pattern);
  FileSysIterator(const FileSysIterator& other);
  FileSysIterator& operator=(const FileSysIterator& other);
  virtual ~FileSysIterator();

  /* Moves to the next entry: false when none is left or after abort(). */
  bool next();
  /* The current entry's name, without the directory; empty before the first
     next() and after the last. Never null. */
  const wchar_t* name() const;
  bool isDirectory() const;
  /* Ends the iteration: next() gives false from now on. */
  void abort();
  /* The size of the object in bytes. */
  virtual int sizeOf() const;

private:
  /* Each entry as a kind mark ('d' or 'f') followed by its name and a
     terminator; entries_length_ characters in all. */
  wchar_t* entries_;
  unsigned entries_length_;
  /* Where the current entry starts in entries_ once started_; entries_length_
     when the entries are used up or the iteration was aborted. */
  unsigned current_;
  bool started_;
};

#endif

#endif
