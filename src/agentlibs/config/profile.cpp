/*
 * Implements the profile readers and writers on a parsed SectionedText. LoadProfile streams a file
 * through a FileTextDecoder into text plus its detected encoding, treating a missing file as
 * empty; WriteProfileBytes turns the lines back into encoded bytes in 256K-character pieces, and
 * SaveProfile hands those to ReplaceFileContents. The four path-based calls each load the file
 * afresh, then read or change one key and, for writes, save the whole document again.
 */
#include "agentlibs/config/profile.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <functional>

#include "agentlibs/os/files.h"
#include "agentlibs/text/wide.h"

namespace velmor {
namespace {

class WindowsAnsiCodec final : public AnsiCodec {
public:
  std::u16string Decode(std::string_view bytes) const override {
    if (bytes.empty()) return {};
    // The first call only measures the converted length and the second fills a string of that
    // length; a failed conversion (n of 0) gives an empty result.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
    if (n > 0) {
      MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    }
    return out;
  }
  std::string Encode(std::u16string_view text) const override {
    if (text.empty()) return {};
    const wchar_t* w = reinterpret_cast<const wchar_t*>(text.data());
    const int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
  }
};

bool Usable(const wchar_t* s) { return s != nullptr; }

}  // namespace

const AnsiCodec& SystemAnsiCodec() {
  static const WindowsAnsiCodec codec;
  return codec;
}

std::optional<LoadedProfile> LoadProfile(const std::wstring& path, int modeForNewFile, bool* notDiskFile) {
  LoadedProfile profile;
  // Mode 3 picks UTF-8 with BOM for a file that does not exist yet, any other mode ANSI; a file
  // that is read replaces this with its own encoding.
  profile.encoding = modeForNewFile == 3 ? FileEncoding::Utf8Bom : FileEncoding::Ansi;
  bool missing = false;
  // Decoded as it is read: the file's bytes are never held whole beside its text.
  FileTextDecoder decoder(SystemAnsiCodec());
  if (!ReadFilePieces(
          path, [&](unsigned long long size) { decoder.Expect(size); },
          [&](std::string_view piece) { decoder.Feed(piece); }, &missing, notDiskFile)) {
    // The returned profile is empty, with existed false and the encoding chosen from the mode.
    if (missing) return profile;  // a file that does not exist yet is empty
    return std::nullopt;
  }
  DecodedText decoded = decoder.Finish();
  profile.text = SectionedText::Adopt(std::move(decoded.text));
  profile.encoding = decoded.encoding;
  profile.existed = true;
  return profile;
}

bool WriteProfileBytes(const LoadedProfile& profile, const std::function<bool(std::string_view)>& write) {
  // Pieces of this many characters: the file's bytes are never held whole.
  constexpr size_t kPieceChars = 256 * 1024;
  FileTextEncoder encoder(profile.encoding, SystemAnsiCodec());
  std::u16string piece;
  piece.reserve(kPieceChars);
  const auto add = [&](std::u16string_view text) {
    while (!text.empty()) {
      // Example: with 262,000 characters already in piece and a 1,000-character line, 144 go in,
      // the full piece is encoded and written, and the other 856 start the next one.
      const size_t n = std::min(text.size(), kPieceChars - piece.size());
      piece.append(text.substr(0, n));
      text.remove_prefix(n);
      if (piece.size() == kPieceChars) {
        if (!write(encoder.Encode(piece))) return false;
        piece.clear();
      }
    }
    return true;
  };
  const SectionedText& text = profile.text;
  for (size_t line = 0; line < text.LineCount(); ++line) {
    // Every line, the last included, is followed by CRLF.
    if (!add(text.LineText(line)) || !add(u"\r\n")) return false;
  }
  // The remainder and whatever the encoder still holds go out in one final write, made even when
  // both are empty.
  std::string last = encoder.Encode(piece);
  last += encoder.Finish();
  return write(last);
}

bool SaveProfile(const std::wstring& path, const LoadedProfile& profile) {
  return ReplaceFileContents(path, [&profile](const std::function<bool(std::string_view)>& write) {
    return WriteProfileBytes(profile, write);
  });
}

int ReadProfileText(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue, wchar_t* buffer,
                    int bufferBytes, const wchar_t* path, int mode) {
  // Bytes become characters rounded down: 9 bytes give a capacity of 4.
  const int capacity = bufferBytes / static_cast<int>(sizeof(wchar_t));
  if (!Usable(section) || !Usable(key) || !buffer || capacity <= 0 || !Usable(path)) return kProfileBadArguments;
  buffer[0] = L'\0';
  std::optional<LoadedProfile> profile = LoadProfile(path, mode);
  std::wstring value;
  int status = kProfileOk;
  if (!profile) {
    status = kProfileUnreadable;
    // An unreadable file still leaves the default in the buffer, but the status says the file was
    // not read.
    value = defaultValue ? defaultValue : L"";
  } else if (std::optional<std::u16string> found = profile->text.Get(AsU16(section), AsU16(key))) {
    value = ToWString(*found);
  } else {
    value = defaultValue ? defaultValue : L"";
  }
  size_t n = value.size();
  // Example: capacity 4 and value "abcdef" leave "abc" and a terminator with kProfileTruncated; an
  // earlier kProfileUnreadable is kept instead.
  if (n + 1 > static_cast<size_t>(capacity)) {
    n = static_cast<size_t>(capacity) - 1;
    if (status == kProfileOk) status = kProfileTruncated;
  }
  wmemcpy(buffer, value.data(), n);
  buffer[n] = L'\0';
  return status;
}

int WriteProfileText(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* path, int mode) {
  if (!Usable(section) || !Usable(key) || !Usable(path)) return kProfileBadArguments;
  std::optional<LoadedProfile> profile = LoadProfile(path, mode);
  if (!profile) return kProfileUnreadable;
  if (value) {
    if (!profile->text.Set(AsU16(section), AsU16(key), AsU16(value))) return kProfileBadArguments;
  } else if (!profile->text.Remove(AsU16(section), AsU16(key))) {
    return kProfileOk;
  }
  return SaveProfile(path, *profile) ? kProfileOk : kProfileUnwritable;
}

int ReadProfileNumber(const wchar_t* section, const wchar_t* key, int defaultValue, int* result, const wchar_t* path,
                      int mode) {
  // The default is stored before any other check, so every failure below still leaves it in
  // *result.
  if (!result) return kProfileBadArguments;
  *result = defaultValue;
  if (!Usable(section) || !Usable(key) || !Usable(path)) return kProfileBadArguments;
  std::optional<LoadedProfile> profile = LoadProfile(path, mode);
  if (!profile) return kProfileUnreadable;
  if (std::optional<std::u16string> found = profile->text.Get(AsU16(section), AsU16(key))) {
    *result = ParseProfileNumber(*found, defaultValue);
  }
  return kProfileOk;
}

int WriteProfileNumber(const wchar_t* section, const wchar_t* key, int value, const wchar_t* path, int mode) {
  // Stored as decimal text, -12 as "-12", through the text writer.
  return WriteProfileText(section, key, std::to_wstring(value).c_str(), path, mode);
}

}  // namespace velmor
