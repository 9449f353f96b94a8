// The exported ConfigFile: one sectioned document in memory, tied to a path.
#include "velmor/configfile.h"

#include <cwchar>

#include "agentlibs/config/profile.h"
#include "agentlibs/text/wide.h"

namespace {
// Used for all three code pages when the file has no [Locale] CodePage, and as the fallback when
// that value does not parse.
constexpr int kDefaultCodepage = 1;
constexpr char16_t kLocaleSection[] = u"Locale";
constexpr char16_t kCodepageKey[] = u"CodePage";
}  // namespace

// Held behind model_ so the exported class keeps a fixed size; copies and assignment duplicate the
// Model's contents, and model_ itself is never replaced after construction.
struct ConfigFile::Model {
  std::wstring path;
  velmor::LoadedProfile profile;
};

// forceCodepage_ starts at 0 rather than the default, and open never resets it.
ConfigFile::ConfigFile()
    : model_(new Model),
      codepage_(kDefaultCodepage),
      readCodepage_(kDefaultCodepage),
      writeCodepage_(kDefaultCodepage),
      forceCodepage_(0) {}

// A failed open still leaves the path stored, so a later save creates the file there.
ConfigFile::ConfigFile(const wchar_t* path) : ConfigFile() { open(path); }

ConfigFile::ConfigFile(const ConfigFile& other)
    : model_(new Model(*other.model_)),
      codepage_(other.codepage_),
      readCodepage_(other.readCodepage_),
      writeCodepage_(other.writeCodepage_),
      forceCodepage_(other.forceCodepage_) {}

ConfigFile& ConfigFile::operator=(const ConfigFile& other) {
  if (this != &other) {
    *model_ = *other.model_;
    codepage_ = other.codepage_;
    readCodepage_ = other.readCodepage_;
    writeCodepage_ = other.writeCodepage_;
    forceCodepage_ = other.forceCodepage_;
  }
  return *this;
}

ConfigFile::~ConfigFile() { delete model_; }

// Everything is reset before loading, so a failed open leaves an empty document with default code
// pages. A null path stores an empty path, which save refuses.
bool ConfigFile::open(const wchar_t* path) {
  model_->path = path ? path : L"";
  model_->profile = velmor::LoadedProfile{};
  codepage_ = readCodepage_ = writeCodepage_ = kDefaultCodepage;
  if (!path) return false;
  std::optional<velmor::LoadedProfile> loaded = velmor::LoadProfile(model_->path);
  if (!loaded) return false;
  model_->profile = std::move(*loaded);
  if (std::optional<std::u16string> cp = model_->profile.text.Get(kLocaleSection, kCodepageKey)) {
    // The read, write and current code pages all follow the file's value.
    codepage_ = readCodepage_ = writeCodepage_ = velmor::ParseProfileNumber(*cp, kDefaultCodepage);
  }
  return true;
}

bool ConfigFile::save() {
  if (model_->path.empty()) return false;
  // The saved "[Locale] CodePage" follows the write code page, so a container
  // secured through a ConfigFile hashes the same when later read by path.
  velmor::SectionedText& text = model_->profile.text;
  // The key is written only when the write code page differs from the default or the key already
  // exists. With write code page 1 and no key, nothing is added; after setWriteCodepage(2), "2" is
  // stored.
  if (writeCodepage_ != kDefaultCodepage || text.Get(kLocaleSection, kCodepageKey)) {
    (void)text.Set(kLocaleSection, kCodepageKey, velmor::AsU16(std::to_wstring(writeCodepage_)));  // digits only
  }
  return velmor::SaveProfile(model_->path, model_->profile);
}

const wchar_t* ConfigFile::path() const { return model_->path.c_str(); }

// Returns 1 when the key exists and 0 otherwise. *length always gets the full length, so callers
// can detect truncation.
int ConfigFile::read(const wchar_t* section, const wchar_t* key, wchar_t* value, int capacity, int* length) const {
  if (!section || !key) return 0;
  std::optional<std::u16string> found = model_->profile.text.Get(velmor::AsU16(section), velmor::AsU16(key));
  if (!found) return 0;
  if (length) *length = static_cast<int>(found->size());
  if (value && capacity > 0) {
    // At most capacity-1 characters are copied, and the result is always terminated. For a
    // 5-character value and capacity 4, value becomes the first 3 characters and *length is 5.
    const size_t n = found->size() < static_cast<size_t>(capacity) ? found->size() : static_cast<size_t>(capacity) - 1;
    wmemcpy(value, reinterpret_cast<const wchar_t*>(found->data()), n);
    value[n] = L'\0';
  }
  return 1;
}

// A null value removes the key, and a null section or key does nothing. Set's result is dropped,
// so a rejected value is silently not stored.
void ConfigFile::write(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  if (!section || !key) return;
  if (value) {
    // Text with a line break is not stored: it would make keys and sections of its own.
    (void)model_->profile.text.Set(velmor::AsU16(section), velmor::AsU16(key), velmor::AsU16(value));
  } else {
    // Remove acts only on the in-memory document; the file changes only at save.
    model_->profile.text.Remove(velmor::AsU16(section), velmor::AsU16(key));
  }
}

int ConfigFile::sizeOf() const { return static_cast<int>(sizeof(ConfigFile)); }

int ConfigFile::getCodepage() const { return codepage_; }
int ConfigFile::getReadCodepage() const { return readCodepage_; }
int ConfigFile::getWriteCodepage() const { return writeCodepage_; }
int ConfigFile::getForceCodepage() const { return forceCodepage_; }
void ConfigFile::setReadCodepage(int codepage) { readCodepage_ = codepage; }
void ConfigFile::setWriteCodepage(int codepage) { writeCodepage_ = codepage; }
void ConfigFile::setForceCodepage(int codepage) { forceCodepage_ = codepage; }

namespace velmor {

// Reads the in-memory document, so values written but not yet saved are seen.
std::optional<std::wstring> ConfigFileAccess::Get(const ConfigFile& file, std::wstring_view section,
                                                  std::wstring_view key) {
  std::optional<std::u16string> found = file.model_->profile.text.Get(AsU16(section), AsU16(key));
  if (!found) return std::nullopt;
  return ToWString(*found);
}

// Returns Set's result, unlike write, which discards it.
bool ConfigFileAccess::Set(ConfigFile& file, std::wstring_view section, std::wstring_view key,
                           std::wstring_view value) {
  return file.model_->profile.text.Set(AsU16(section), AsU16(key), AsU16(value));
}

// The reference stays tied to this object and reflects the next open or assignment.
const LoadedProfile& ConfigFileAccess::Profile(const ConfigFile& file) { return file.model_->profile; }

}  // namespace velmor
