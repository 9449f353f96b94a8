// Byte <-> UTF-16 conversions for sectioned files. Platform-free: the system ANSI
// code page is reached only through the AnsiCodec that the caller supplies.
#pragma once

#include <optional>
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

// DecodeFileBytes for a file read a piece at a time: the same text, without
// the file's bytes ever held whole.
class FileTextDecoder {
public:
  explicit FileTextDecoder(const AnsiCodec& ansi) : ansi_(ansi) {}
  // The file's size, when known before the first piece: the text is then sized once.
  void Expect(unsigned long long fileBytes);
  void Feed(std::string_view bytes);
  DecodedText Finish();

private:
  void Start();
  // fresh: where the bytes of the last piece begin in pending_.
  void Decode(bool last, size_t fresh);

  const AnsiCodec& ansi_;
  std::optional<FileEncoding> encoding_;
  // Bytes not decoded yet: the start of the file until its byte-order mark is
  // known, then the end of a piece that may go on in the next.
  std::string pending_;
  std::u16string text_;
  unsigned long long expected_ = 0;
};

// EncodeFileText for a text handed over a piece at a time: the bytes of all
// the pieces' Encode, then of Finish, are those of EncodeFileText of the whole
// text. A piece may end anywhere, also between the halves of a surrogate pair.
class FileTextEncoder {
public:
  FileTextEncoder(FileEncoding encoding, const AnsiCodec& ansi);
  std::string Encode(std::u16string_view text);
  std::string Finish();

private:
  FileEncoding encoding_;
  const AnsiCodec& ansi_;
  bool started_ = false;
  char16_t held_ = 0;  // a high surrogate that ended the last piece
};

// Strict-enough UTF-8: malformed sequences become U+FFFD, never read past the end.
std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8AsUtf16(std::u16string& out, std::string_view bytes);
void AppendUtf16AsUtf8(std::string& out, std::u16string_view text);

}  // namespace velmor
