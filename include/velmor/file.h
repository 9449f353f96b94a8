/* FilePath and File - a file named by its path, as the agent's tools pass it
   around: a File is made from a FilePath, copied member by member, and can
   delete its file. Exported beside ConfigFile for callers that hand files of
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

#endif

#endif
