#include "containers/container_values.h"

#include <algorithm>
#include <cwchar>
#include <unordered_map>

#include "agentlibs/os/files.h"
#include "agentlibs/os/text_conversion.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/text/wide.h"
#include "containers/hash_text.h"
#include "velmor.h"

namespace velmor::containers {
namespace {

// Containers read or written in place by path use the UTF-8 conversion mode: a
// container that does not exist yet is created as UTF-8 text.
constexpr int kContainerMode = kModeUtf8;

std::u16string_view View(const wchar_t* text) { return text ? AsU16(text) : std::u16string_view(); }

}  // namespace

bool ReadConfigText(const ConfigFile& file, const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                    wchar_t* destination, std::size_t capacity) {
  const std::optional<std::wstring> found = ConfigFileAccess::Get(file, section ? section : L"", key ? key : L"");
  const std::wstring_view value = found ? std::wstring_view(*found) : std::wstring_view(defaultValue ? defaultValue : L"");
  if (!destination || value.size() >= capacity) return false;
  wmemcpy(destination, value.data(), value.size());
  destination[value.size()] = L'\0';
  return true;
}

bool WriteConfigText(ConfigFile& file, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  file.write(section, key, value ? value : L"");
  return true;
}

bool ReadConfigNumber(const ConfigFile& file, const wchar_t* section, const wchar_t* key, int defaultValue,
                      int* result) {
  const std::optional<std::wstring> found = ConfigFileAccess::Get(file, section ? section : L"", key ? key : L"");
  if (result) *result = found ? ParseProfileNumber(AsU16(*found), defaultValue) : defaultValue;
  return true;
}

bool WriteConfigNumber(ConfigFile& file, const wchar_t* section, const wchar_t* key, int value) {
  return WriteConfigText(file, section, key, std::to_wstring(value).c_str());
}

std::u16string SavedText(const LoadedProfile& profile) {
  const AnsiCodec& ansi = SystemAnsiCodec();
  return DecodeFileBytes(EncodeFileText(profile.text.Serialize(), profile.encoding, ansi), ansi).text;
}

namespace {

// The document's lines as a reader by path will see them once it is saved:
// where the encoding cannot hold a line as it stands (an ANSI file and
// characters outside its code page; UTF-8 and half a surrogate pair), the line
// written and read back. Nothing else changes on the way (the encodings keep
// line ends, and every line of the document is whole), so only those lines are
// held, not the text.
class SavedLines final : public ContainerLines {
public:
  explicit SavedLines(const LoadedProfile& profile) : text_(profile.text) {
    const AnsiCodec& ansi = SystemAnsiCodec();
    if (profile.encoding == FileEncoding::Utf16LeBom) return;  // holds every line as it stands
    for (std::size_t i = 0; i < text_.LineCount() && whole_; ++i) {
      const std::u16string_view line = text_.LineText(i);
      switch (profile.encoding) {
        case FileEncoding::Utf16LeBom:
          break;
        case FileEncoding::Utf8Bom:
          if (std::any_of(line.begin(), line.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; })) {
            Keep(i, line, Utf8ToUtf16(Utf16ToUtf8(line)));
          }
          break;
        case FileEncoding::Ansi:
          if (std::any_of(line.begin(), line.end(), [](char16_t c) { return c >= 0x80; })) {
            const std::string bytes = ansi.Encode(line);
            // Bytes that open an ANSI file with a byte-order mark make the
            // reader take the whole file in another encoding.
            if (i == 0 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xEF\xBB\xBF"))) whole_ = false;
            Keep(i, line, ansi.Decode(bytes));
          }
          break;
      }
    }
  }
  // False when the lines cannot be had one by one: SavedText must be read whole.
  bool whole() const { return whole_; }

  std::size_t size() const override { return text_.LineCount(); }
  std::u16string_view operator[](std::size_t line) const override {
    const auto changed = changed_.find(line);
    return changed == changed_.end() ? text_.LineText(line) : std::u16string_view(changed->second);
  }

private:
  void Keep(std::size_t i, std::u16string_view line, std::u16string back) {
    if (back == line) return;
    // A character the code page writes as a line feed would split the line.
    if (back.find(u'\n') != std::u16string::npos) whole_ = false;
    changed_.emplace(i, std::move(back));
  }

  const SectionedText& text_;
  std::unordered_map<std::size_t, std::u16string> changed_;
  bool whole_ = true;
};

}  // namespace

std::optional<std::uint32_t> SavedContainerHash(const LoadedProfile& profile, std::optional<int> codePage) {
  const SavedLines lines(profile);
  if (lines.whole()) return ComposeContainerHash(lines, codePage);
  return ComposeContainerHash(SavedText(profile), codePage);
}

int ContainerMissing(const std::wstring& path) {
  const DWORD error = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_FILE_NOT_FOUND;
  ReportFileFailure(kContainerWhat, path, L"found", error);
  return VELMOR_E_CONTAINER_MISSING;
}

std::optional<std::string> BuildHashText(const std::wstring& path) {
  if (!PathExists(path)) return ComposeHashText(u"");
  std::u16string text;
  {
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    text = DecodeFileBytes(*bytes, SystemAnsiCodec()).text;
  }  // the bytes are let go before the text is read
  return ComposeHashText(text);
}

std::optional<std::string> BuildHashText(const ConfigFile& file) {
  return ComposeHashText(SavedText(ConfigFileAccess::Profile(file)), file.getWriteCodepage());
}

std::optional<std::wstring> ScrambleValueText(std::wstring_view value, ScrambleClock clock, std::size_t capacity) {
  if (value.size() >= capacity) return std::nullopt;
  const std::string narrow = Utf16ToUtf8(AsU16(value));
  const std::optional<std::string> scrambled = ScrambleText(kLibraryPassphrase, narrow.c_str(), clock);
  if (!scrambled) return std::nullopt;
  return std::wstring(scrambled->begin(), scrambled->end());  // ASCII: the same in every conversion mode
}

int ScrambleProfileValue(LoadedProfile& profile, const wchar_t* section, const wchar_t* key, ScrambleClock clock,
                         std::size_t capacity) {
  const std::optional<std::u16string> value = profile.text.Get(View(section), View(key));
  const std::optional<std::wstring> scrambled =
      ScrambleValueText(value ? AsWide(*value) : std::wstring_view(), clock, capacity);
  if (!scrambled) return kValueCannotScramble;
  return profile.text.Set(View(section), View(key), AsU16(*scrambled)) ? kValueOk : kValueCannotScramble;
}

int ScrambleFileValue(const std::wstring& path, const wchar_t* section, const wchar_t* key, ScrambleClock clock,
                      std::size_t capacity) {
  std::optional<LoadedProfile> profile = LoadProfile(path, kContainerMode);
  if (!profile) {
    ReportFileFailure(kContainerWhat, path, L"read", GetLastError());
    return kValueCannotAccess;
  }
  if (const int result = ScrambleProfileValue(*profile, section, key, clock, capacity); result != kValueOk) {
    return result;
  }
  if (SaveProfile(path, *profile)) return kValueOk;
  ReportFileFailure(kContainerWhat, path, L"saved", FailedSaveError(path));
  return kValueCannotAccess;
}

int ScrambleConfigValue(ConfigFile& file, const wchar_t* section, const wchar_t* key, ScrambleClock clock) {
  wchar_t value[kScrambleValueCapacity];
  if (!ReadConfigText(file, section, key, L"", value, kScrambleValueCapacity)) return kValueCannotScramble;
  const std::optional<std::wstring> scrambled = ScrambleValueText(value, clock);
  if (!scrambled) return kValueCannotScramble;
  WriteConfigText(file, section, key, scrambled->c_str());
  return kValueOk;
}

int UnscrambleIntactValue(std::wstring& text) {
  const std::string narrow = Utf16ToUtf8(AsU16(text));
  const std::optional<std::string> plain = UnscrambleIntactText(kLibraryPassphrase, narrow);
  if (!plain) return kValueCannotScramble;
  const std::u16string wide = Utf8ToUtf16(*plain);
  if (Utf16ToUtf8(wide) != *plain) return kValueCannotScramble;  // not UTF-8: not what scrambling wrote
  text = ToWString(wide);
  return kValueOk;
}

int UnscrambleValue(std::wstring& text) {
  const std::string narrow = Utf16ToUtf8(AsU16(text));
  const std::optional<std::string> plain = UnscrambleText(kLibraryPassphrase, narrow.c_str());
  if (!plain) return kValueCannotScramble;
  text = ToWString(Utf8ToUtf16(*plain));
  return kValueOk;
}

}  // namespace velmor::containers
