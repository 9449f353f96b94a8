/* ConfigFile - a sectioned text file (job container, agent configuration) held
   in memory. Exported so that a caller of VELMOR_SecureContainerEx can open a
   container, read and change values, and save it.

   The file may be UTF-16LE (with BOM), UTF-8 (with BOM) or ANSI text; it is
   written back in the encoding it was read in (a new file: ANSI). Section and
   key names match without regard to case; comments, blank lines and unknown
   keys keep their place. save() writes a temporary file beside the original and
   replaces it, so a crash never leaves a half-written file. */
#ifndef VELMOR_CONFIGFILE_H
#define VELMOR_CONFIGFILE_H

#include "export.h"

#ifdef __cplusplus

namespace velmor { struct ConfigFileAccess; }

class VELMOR_CLASS_API ConfigFile {
public:
  ConfigFile();
  /* Same as ConfigFile() followed by open(path). */
  explicit ConfigFile(const wchar_t* path);
  ConfigFile(const ConfigFile& other);
  ConfigFile& operator=(const ConfigFile& other);
  virtual ~ConfigFile();

  /* Loads path. A missing file gives an empty document that save() creates.
     Returns false (document empty) when the file exists but cannot be read. */
  bool open(const wchar_t* path);
  /* Writes the document back to the path it was opened with. */
  bool save();
  /* The path given to open(), or an empty string. */
  const wchar_t* path() const;

  /* Non-zero when the key exists. The value (or as much as fits, always
     terminated) is copied into value[0..capacity); *length, when given,
     receives the value's full length in characters. */
  int read(const wchar_t* section, const wchar_t* key, wchar_t* value, int capacity, int* length = 0) const;
  /* Stores value under section and key; a null value removes the key. Text
     holding CR or LF is not stored: it would start keys or sections of its own. */
  void write(const wchar_t* section, const wchar_t* key, const wchar_t* value);

  virtual int sizeOf() const;

  /* Code pages: read from "[Locale] CodePage" when the file is opened (1 when
     absent). save() keeps that entry in step with the write code page.
     Plain field accesses, exported like every other member, so that callers
     that reach them by name in velmor.dll find them. */
  int getCodepage() const;
  int getReadCodepage() const;
  int getWriteCodepage() const;
  int getForceCodepage() const;
  void setReadCodepage(int codepage);
  void setWriteCodepage(int codepage);
  void setForceCodepage(int codepage);

private:
  friend struct velmor::ConfigFileAccess; /* library-internal access */
  struct Model;
  Model* model_;
  int codepage_;
  int readCodepage_;
  int writeCodepage_;
  int forceCodepage_;
};

#endif

#endif
