// Byte <-> UTF-16 conversions for sectioned files. Platform-free: the system ANSI
// code page is reached only through the AnsiCodec that the caller supplies.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

enum class FileEncoding { Ansi, Utf8Bom, Utf16LeBom };

// The ANSI code page of the machine: Windows passes one built on
// MultiByteToWideChar, host builds and tests pass Latin1Codec.
class AnsiCodec {
public:
  virtual ~AnsiCodec() = default;
  virtual std::u16string Decode(std::string_view bytes) const = 0;
  virtual std::string Encode(std::u16string_view text) const = 0;
};

class Latin1Codec final : public AnsiCodec {
public:
  std::u16string Decode(std::string_view bytes) const override;
  std::string Encode(std::u16string_view text) const override;  // '?' outside Latin-1
};

struct DecodedText {
  FileEncoding encoding;
  std::u16string text;
};

// Detects the encoding by its byte-order mark (none: ANSI) and decodes.
DecodedText DecodeFileBytes(std::string_view bytes, const AnsiCodec& ansi);
// Encodes with the byte-order mark of the encoding.
std::string EncodeFileText(std::u16string_view text, FileEncoding encoding, const AnsiCodec& ansi);

// Strict-enough UTF-8: malformed sequences become U+FFFD, never read past the end.
std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace velmor
