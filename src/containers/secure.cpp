#include "containers/secure.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "agentlibs/framework/trace_file.h"
#include "agentlibs/os/account_name.h"
#include "agentlibs/os/files.h"
#include "agentlibs/os/text_conversion.h"
#include "agentlibs/text/sectioned_text.h"
#include "agentlibs/text/wide.h"
#include "containers/container_values.h"
#include "velmor.h"

namespace velmor::containers {
namespace {

constexpr wchar_t kContainer[] = L"Container";
constexpr wchar_t kSecure[] = L"Secure";
constexpr wchar_t kPassword[] = L"Password";
constexpr wchar_t kAccount[] = L"Account";
constexpr wchar_t kType[] = L"Type";
constexpr wchar_t kNumberOfLibraries[] = L"NumberOfLibraries";
constexpr wchar_t kOrderedBy[] = L"OrderedBy";
constexpr wchar_t kHash[] = L"Hash";
constexpr wchar_t kOnLine[] = L"OnLine";
constexpr wchar_t kLibraryFormat[] = L"Library_%d";
constexpr wchar_t kSecured[] = L"1";

// Destinations of the values securing looks at, in wide characters with the
// terminator: passwords and accounts, and the ordering account.
constexpr std::size_t kValueDestination = 512;
constexpr std::size_t kOrderedByDestination = 256;
constexpr std::size_t kSectionNameChars = 32;  // "Library_" and a 32-bit number

constexpr int kTypeMissing = -1;
// Libraries of these types always have their account and password scrambled,
// even when empty.
constexpr int kTypeWithAccountA = 1;
constexpr int kTypeWithAccountB = 3;

// What securing needs of a container, in the same terms for a container reached
// by path (held in memory for the call) and for a ConfigFile.
class ContainerValues {
public:
  explicit ContainerValues(ScrambleClock clock) : clock_(clock) {}
  virtual ~ContainerValues() = default;
  // Default empty; false, destination untouched, when the value does not fit.
  virtual bool ReadText(const wchar_t* section, const wchar_t* key, wchar_t* destination, std::size_t capacity) const = 0;
  virtual int ReadNumber(const wchar_t* section, const wchar_t* key, int defaultValue) const = 0;
  virtual void WriteText(const wchar_t* section, const wchar_t* key, const wchar_t* value) = 0;
  virtual void WriteNumber(const wchar_t* section, const wchar_t* key, int value) = 0;
  [[nodiscard]] virtual int Scramble(const wchar_t* section, const wchar_t* key) = 0;
  // The container hash; nullopt when its text would pass its limit.
  virtual std::optional<std::uint32_t> Hash() const = 0;

  // Stores the scrambled text of plain, as given: never read back as a value
  // first, which would lose its outer blanks and one pair of quotes.
  [[nodiscard]] bool WriteScrambled(const wchar_t* section, const wchar_t* key, const wchar_t* plain) {
    const std::optional<std::wstring> scrambled = ScrambleValueText(plain, clock_);
    if (!scrambled) return false;
    WriteText(section, key, scrambled->c_str());
    return true;
  }

protected:
  ScrambleClock clock_;
};

// The container by path: read once, changed in memory, saved once by the caller.
class ProfileValues final : public ContainerValues {
public:
  ProfileValues(LoadedProfile& profile, ScrambleClock clock) : ContainerValues(clock), profile_(profile) {}

  bool ReadText(const wchar_t* section, const wchar_t* key, wchar_t* destination, std::size_t capacity) const override {
    const std::optional<std::u16string> value = profile_.text.Get(AsU16(section), AsU16(key));
    const std::size_t length = value ? value->size() : 0;
    if (length >= capacity) return false;
    if (length) wmemcpy(destination, reinterpret_cast<const wchar_t*>(value->data()), length);
    destination[length] = L'\0';
    return true;
  }
  int ReadNumber(const wchar_t* section, const wchar_t* key, int defaultValue) const override {
    const std::optional<std::u16string> value = profile_.text.Get(AsU16(section), AsU16(key));
    return value ? ParseProfileNumber(*value, defaultValue) : defaultValue;
  }
  void WriteText(const wchar_t* section, const wchar_t* key, const wchar_t* value) override {
    if (profile_.text.Set(AsU16(section), AsU16(key), AsU16(value))) changed_ = true;
  }
  void WriteNumber(const wchar_t* section, const wchar_t* key, int value) override {
    WriteText(section, key, std::to_wstring(value).c_str());
  }
  int Scramble(const wchar_t* section, const wchar_t* key) override {
    const int result = ScrambleProfileValue(profile_, section, key, clock_);
    if (result == kValueOk) changed_ = true;
    return result;
  }
  // Hashed as the saved file will read, so the executing side, which reads the
  // file, builds the same text.
  std::optional<std::uint32_t> Hash() const override { return SavedContainerHash(profile_); }

  bool changed() const { return changed_; }

private:
  LoadedProfile& profile_;
  bool changed_ = false;
};

class ConfigValues final : public ContainerValues {
public:
  ConfigValues(ConfigFile& file, ScrambleClock clock) : ContainerValues(clock), file_(file) {}

  bool ReadText(const wchar_t* section, const wchar_t* key, wchar_t* destination, std::size_t capacity) const override {
    return ReadConfigText(file_, section, key, L"", destination, capacity);
  }
  int ReadNumber(const wchar_t* section, const wchar_t* key, int defaultValue) const override {
    int value = defaultValue;
    ReadConfigNumber(file_, section, key, defaultValue, &value);
    return value;
  }
  void WriteText(const wchar_t* section, const wchar_t* key, const wchar_t* value) override {
    WriteConfigText(file_, section, key, value);
  }
  void WriteNumber(const wchar_t* section, const wchar_t* key, int value) override {
    WriteConfigNumber(file_, section, key, value);
  }
  int Scramble(const wchar_t* section, const wchar_t* key) override {
    return ScrambleConfigValue(file_, section, key, clock_);
  }
  std::optional<std::uint32_t> Hash() const override {
    return SavedContainerHash(ConfigFileAccess::Profile(file_), file_.getWriteCodepage());
  }

private:
  ConfigFile& file_;
};

// Whether a value counts as set: it is not empty. A value too long for its
// destination is not empty either, so it counts as set (and is then refused by
// the scrambling, which never cuts a value).
bool IsSet(const ContainerValues& values, const wchar_t* section, const wchar_t* key, wchar_t* destination,
           std::size_t capacity) {
  destination[0] = L'\0';
  return !values.ReadText(section, key, destination, capacity) || destination[0] != L'\0';
}

// Whether a password given to securing comes back from the container as it
// is: a value never holds a line break, and the password is scrambled from its
// UTF-8 form, which has none for half a surrogate pair (it would come back as
// U+FFFD, and the caller's own text would be refused).
bool StoredExactly(std::u16string_view password) {
  if (HasLineBreak(password)) return false;
  for (std::size_t i = 0; i < password.size(); ++i) {
    const char16_t c = password[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < password.size() && password[i + 1] >= 0xDC00 &&
        password[i + 1] <= 0xDFFF) {
      ++i;  // a whole pair
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The account the caller runs under; empty when it cannot be had.
void CurrentAccountName(wchar_t* buffer, std::size_t capacity) {
  const std::optional<std::wstring> name = TryGetAccountName();
  if (name && name->size() < capacity) {
    wmemcpy(buffer, name->c_str(), name->size() + 1);
  } else {
    buffer[0] = L'\0';
  }
}

struct SecureOptions {
  // The ConfigFile form leaves the account and password of a library with an
  // account in clear text when the container is to be run on-line.
  bool honourOnLine = false;
};

// Everything after the container has been found, on a working copy of the
// container: the callers keep the result only when it is 0, so a container
// that cannot be secured is left exactly as it was, never half-secured (a
// half-secured one could neither be executed nor secured again).
int SecureValues(ContainerValues& values, const wchar_t* password, SecureOptions options) {
  const bool online = options.honourOnLine && values.ReadNumber(kContainer, kOnLine, 0) != 0;
  if (values.ReadNumber(kContainer, kSecure, 0) != 0) return VELMOR_E_ALREADY_SECURED;
  if (password && !StoredExactly(AsU16(password))) return VELMOR_E_CANNOT_DO;

  wchar_t value[kValueDestination];
  if (password && *password) {
    // The caller's text itself is scrambled: executing then takes exactly this
    // text, blanks and quotes included, and no other.
    if (!values.WriteScrambled(kContainer, kPassword, password)) return VELMOR_E_CANNOT_SCRAMBLE;
  } else {
    if (password) values.WriteText(kContainer, kPassword, password);  // empty: no password
    if (IsSet(values, kContainer, kPassword, value, kValueDestination) &&
        values.Scramble(kContainer, kPassword) != kValueOk) {
      return VELMOR_E_CANNOT_SCRAMBLE;
    }
  }

  const int libraries = values.ReadNumber(kContainer, kNumberOfLibraries, 0);
  for (int n = 1; n <= libraries; ++n) {
    wchar_t section[kSectionNameChars];
    swprintf(section, kSectionNameChars, kLibraryFormat, n);
    const int type = values.ReadNumber(section, kType, kTypeMissing);
    if (type == kTypeMissing) return VELMOR_E_MALFORMED_CONTAINER;
    const bool alwaysScrambled = type == kTypeWithAccountA || type == kTypeWithAccountB;
    const bool hasAccount = IsSet(values, section, kAccount, value, kValueDestination);
    if (online && hasAccount) continue;
    if ((alwaysScrambled || hasAccount) && values.Scramble(section, kAccount) != kValueOk) {
      return VELMOR_E_CANNOT_SCRAMBLE;
    }
    if ((alwaysScrambled || IsSet(values, section, kPassword, value, kValueDestination)) &&
        values.Scramble(section, kPassword) != kValueOk) {
      return VELMOR_E_CANNOT_SCRAMBLE;
    }
  }

  values.WriteText(kContainer, kSecure, kSecured);
  wchar_t orderedBy[kOrderedByDestination];
  if (!IsSet(values, kContainer, kOrderedBy, orderedBy, kOrderedByDestination)) {
    CurrentAccountName(orderedBy, kOrderedByDestination);
    values.WriteText(kContainer, kOrderedBy, orderedBy);
  }

  // The hash covers everything above; "Hash" itself is not part of it.
  const std::optional<std::uint32_t> hash = values.Hash();
  if (!hash) return VELMOR_E_MALFORMED_CONTAINER;
  values.WriteNumber(kContainer, kHash, static_cast<int>(*hash));
  return values.Scramble(kContainer, kHash) == kValueOk ? VELMOR_OK : VELMOR_E_CANNOT_SCRAMBLE;
}

// The absolute form of a path; as given when it cannot be made (the path
// buffers of the agent hold 260 characters).
std::wstring AbsolutePath(const wchar_t* path) {
  wchar_t buffer[kPathBufferChars];
  const DWORD n = GetFullPathNameW(path, kPathBufferChars, buffer, nullptr);
  return n == 0 || n >= kPathBufferChars ? std::wstring(path) : std::wstring(buffer, n);
}

}  // namespace

int SecureContainerFile(const wchar_t* path, const wchar_t* password, ScrambleClock clock) {
  if (!path || !*path) return VELMOR_E_CONTAINER_MISSING;
  const std::wstring absolute = AbsolutePath(path);
  bool notDiskFile = false;
  std::optional<LoadedProfile> profile = LoadProfile(absolute, kModeUtf8, &notDiskFile);
  // The read tells a missing file; only a read that fails otherwise asks
  // whether the path is there at all (a name the system refuses is missing).
  // A device or pipe opened, so it is there, but it is no container file.
  if (!profile) {
    const DWORD error = GetLastError();
    if (notDiskFile) return NotDiskFile(VELMOR_E_CANNOT_OPEN, kContainerWhat, absolute);
    if (zq_waccess(path, 0) == -1) return ContainerMissing(absolute);
    ReportFileFailure(kContainerWhat, absolute, L"read", error);
    return VELMOR_E_CANNOT_OPEN;
  }
  if (!profile->existed) return ContainerMissing(absolute);

  ProfileValues values(*profile, clock);
  const int status = SecureValues(values, password, SecureOptions{});
  if (status != VELMOR_OK) return status;  // nothing saved: the file stays as it was
  if (values.changed() && !SaveProfile(absolute, *profile)) {
    ReportFileFailure(kContainerWhat, absolute, L"saved", FailedSaveError(absolute));
    return VELMOR_E_CANNOT_OPEN;
  }
  return VELMOR_OK;
}

int SecureContainerConfig(ConfigFile* file, const wchar_t* password, ScrambleClock clock) {
  if (!file) return VELMOR_E_CONTAINER_MISSING;
  ConfigFile work(*file);
  ConfigValues values(work, clock);
  const int status = SecureValues(values, password, SecureOptions{.honourOnLine = true});
  if (status == VELMOR_OK) *file = work;  // the caller's object changes only when secured
  return status;
}

}  // namespace velmor::containers
