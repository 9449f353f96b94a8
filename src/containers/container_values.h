// Reaching a job container's values: through a ConfigFile the caller holds, or
// through the container's path (one parse of the file for many values). Also the
// hash text in both forms and the in-place scrambling of single values, shared by
// securing and executing containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agentlibs/config/profile.h"
#include "containers/cipher.h"
#include "velmor/configfile.h"

namespace velmor::containers {

// --- through a ConfigFile -------------------------------------------------------

// The value (or the default when the key is missing) copied with its terminator
// into destination[0..capacity). False, destination untouched, when it does not
// fit (its length is capacity or more).
bool ReadConfigText(const ConfigFile& file, const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                    wchar_t* destination, std::size_t capacity);
bool WriteConfigText(ConfigFile& file, const wchar_t* section, const wchar_t* key, const wchar_t* value);  // always true
// Decimal, with the number rule of the path readers (leading blanks, sign,
// digits), so that both forms agree on every count; the default when missing.
bool ReadConfigNumber(const ConfigFile& file, const wchar_t* section, const wchar_t* key, int defaultValue,
                      int* result);  // always true
bool WriteConfigNumber(ConfigFile& file, const wchar_t* section, const wchar_t* key, int value);  // always true

// --- failures named ---------------------------------------------------------------

// File failures of containers are named "container <path> cannot be ...".
inline constexpr wchar_t kContainerWhat[] = L"container";
// A container that is not there, named with the Windows error its name gives
// (a missing file or directory); returns VELMOR_E_CONTAINER_MISSING.
int ContainerMissing(const std::wstring& path);

// --- the hash text ------------------------------------------------------------------

// The text of the document exactly as a reader by path will see it once it is
// saved in its encoding (an ANSI file loses what its code page cannot hold; a
// value holding a line break splits). Hash texts are built from this, so a
// container secured through a ConfigFile and saved checks out by path.
std::u16string SavedText(const LoadedProfile& profile);
// The container hash of the hash text of SavedText, built a line at a time from
// the document, without the text or the hash text ever held whole; nullopt when
// the hash text would pass its limit. codePage as for ComposeHashText.
std::optional<std::uint32_t> SavedContainerHash(const LoadedProfile& profile,
                                                std::optional<int> codePage = std::nullopt);

// Path form: one read and one pass over the file. A missing file gives the
// defaults; nullopt when the file exists but cannot be read, or when the hash
// text would pass its limit (a malformed count).
std::optional<std::string> BuildHashText(const std::wstring& path);
// ConfigFile form: the first item is the file's write code page in decimal.
std::optional<std::string> BuildHashText(const ConfigFile& file);

// --- in-place scrambling --------------------------------------------------------------

// Results of the in-place operations.
enum ValueResult : int {
  kValueOk = 0,
  kValueCannotScramble = -1,  // scrambling failed, or the value is too long: nothing written
  kValueCannotAccess = -2,    // the file cannot be read or written: nothing written
};

// A value to scramble must fit a destination of this many wide characters, its
// terminator included. A longer value is refused and left as it was, never cut.
constexpr std::size_t kScrambleValueCapacity = 1024;

// For values that are already scrambled texts (the validation value of a copy
// holds the stored password as read): no limit of their own, since a scrambled
// text is longer than the value it came from.
constexpr std::size_t kAnyValueLength = static_cast<std::size_t>(-1);

// The scrambled text (with the library passphrase) of a wide value; nullopt when
// the value is not shorter than capacity or scrambling fails. Values are
// narrowed as UTF-8.
std::optional<std::wstring> ScrambleValueText(std::wstring_view value, ScrambleClock clock = SystemClock,
                                              std::size_t capacity = kScrambleValueCapacity);

// Replace section/key's value (missing: the empty text) by its scrambled text.
[[nodiscard]] int ScrambleProfileValue(LoadedProfile& profile, const wchar_t* section, const wchar_t* key,
                                       ScrambleClock clock = SystemClock,
                                       std::size_t capacity = kScrambleValueCapacity);
[[nodiscard]] int ScrambleFileValue(const std::wstring& path, const wchar_t* section, const wchar_t* key,
                                    ScrambleClock clock = SystemClock, std::size_t capacity = kScrambleValueCapacity);
[[nodiscard]] int ScrambleConfigValue(ConfigFile& file, const wchar_t* section, const wchar_t* key,
                                      ScrambleClock clock = SystemClock);
// Replaces text by its unscrambled form (kValueOk), or leaves it unchanged
// (kValueCannotScramble: shorter than 3 characters). Damaged text is not
// detected: it gives other characters.
[[nodiscard]] int UnscrambleValue(std::wstring& text);
// UnscrambleValue for a value that is checked against something, such as a
// stored password: kValueCannotScramble also when the text is damaged (not of
// the scrambled form, its recovered bytes not zero-filled after the plain text,
// or the plain text not UTF-8), so a damaged value is never taken for another.
[[nodiscard]] int UnscrambleIntactValue(std::wstring& text);

}  // namespace velmor::containers
