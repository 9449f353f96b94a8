// Reading and writing sectioned files by path (the agent runtime's profile
// readers), and the library-internal view of ConfigFile. Each call reads the
// file afresh; each write replaces the file atomically.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmor/configfile.h"
#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/text_encoding.h"

namespace velmor {

// Results of the profile readers and writers (0 = success).
enum ProfileStatus : int {
  kProfileOk = 0,
  kProfileBadArguments = 1,
  kProfileUnreadable = 2,   // the file exists but cannot be read
  kProfileTruncated = 3,    // the value did not fit the buffer: cut, terminated
  kProfileUnwritable = 4,
};

// mode: the conversion mode of the caller (1 ANSI, 3 UTF-8). It decides the
// encoding of a file that does not exist yet (1: ANSI, 3: UTF-8 with BOM);
// an existing file keeps its own encoding.
int ReadProfileText(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue, wchar_t* buffer,
                    int bufferBytes, const wchar_t* path, int mode);
// kProfileBadArguments, the file untouched, for text holding CR or LF.
int WriteProfileText(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path, int mode);
int ReadProfileNumber(const wchar_t* section, const wchar_t* key, int defaultValue, int* result, const wchar_t* path,
                      int mode);
int WriteProfileNumber(const wchar_t* section, const wchar_t* key, int value, const wchar_t* path, int mode);

// A parsed sectioned file with its encoding, for code that reads many values
// from one file (one parse, many lookups).
struct LoadedProfile {
  SectionedText text;
  FileEncoding encoding = FileEncoding::Ansi;
  bool existed = false;
};
// nullopt when the file exists but cannot be read, or the name opens no disk
// file (*notDiskFile, when given, tells which); a missing file is empty.
std::optional<LoadedProfile> LoadProfile(const std::wstring& path, int modeForNewFile = 1, bool* notDiskFile = nullptr);
bool SaveProfile(const std::wstring& path, const LoadedProfile& profile);
// The bytes SaveProfile writes, handed to write a piece at a time; false as
// soon as write is.
bool WriteProfileBytes(const LoadedProfile& profile, const std::function<bool(std::string_view)>& write);

const AnsiCodec& SystemAnsiCodec();

// Library-internal access to an exported ConfigFile's document.
struct ConfigFileAccess {
  static std::optional<std::wstring> Get(const ConfigFile& file, std::wstring_view section, std::wstring_view key);
  // False when the text holds a line break (nothing stored).
  [[nodiscard]] static bool Set(ConfigFile& file, std::wstring_view section, std::wstring_view key,
                                std::wstring_view value);
  // The whole document with its encoding (what save() will write).
  static const LoadedProfile& Profile(const ConfigFile& file);
};

}  // namespace velmor
