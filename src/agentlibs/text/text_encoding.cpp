/*
 * Converts between the bytes of a sectioned file and UTF-16 text, choosing the encoding from a
 * byte-order mark: FF FE means UTF-16LE, EF BB BF means UTF-8, anything else goes through the
 * caller's AnsiCodec. DecodeFileBytes and EncodeFileText work on whole buffers. FileTextDecoder
 * and FileTextEncoder give the same results piece by piece, holding back only the bytes or the
 * surrogate that may go on in the next piece. Both paths share the UTF-8 append helpers, so
 * malformed UTF-8 and lone surrogates become U+FFFD the same way. The decoder is driven by Feed
 * and closed by Finish, and the encoder by Encode and Finish.
 */
#include "agentlibs/text/text_encoding.h"

#include <algorithm>

namespace velmor {
namespace {
// Written for each malformed UTF-8 sequence and each lone surrogate; in UTF-8 it takes the three
// bytes EF BF BD.
constexpr char16_t kReplacement = 0xFFFD;

// Callers pass only values up to 0x10FFFF outside the surrogate range. Above 0xFFFF the value is
// split into a pair: for U+1F600, the subtraction gives 0xF600, so the halves are 0xD800 + 0x3D =
// 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}
}  // namespace

std::u16string Latin1Codec::Decode(std::string_view bytes) const {
  std::u16string out;
  out.reserve(bytes.size());
  // Each byte becomes the code unit of the same value, since Latin-1 is the first 256 code points.
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

std::string Latin1Codec::Encode(std::u16string_view text) const {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  // One byte gives at most one UTF-16 unit (a four-byte sequence gives two), so the byte count is
  // an upper bound.
  out.reserve(bytes.size());
  AppendUtf8AsUtf16(out, bytes);
  return out;
}

void AppendUtf8AsUtf16(std::u16string& out, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead's high bits give the number of continuation bytes and its low bits the first bits
    // of the value. min is the smallest value that needs this length, so overlong forms such as C0
    // 80 for U+0000 are rejected. Continuation bytes met as leads, and leads F8 to FF, fall to the
    // last branch.
    if ((lead & 0xE0) == 0xC0) { extra = 1; cp = lead & 0x1F; min = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { extra = 2; cp = lead & 0x0F; min = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { extra = 3; cp = lead & 0x07; min = 0x10000; }
    else { out.push_back(kReplacement); ++i; continue; }
    // Checked before any continuation byte is read: a two-byte lead at the last index gives i + 1
    // == size. Only the lead is replaced and skipped, so each following continuation byte is then
    // read as a lead and becomes its own U+FFFD.
    if (i + extra >= bytes.size()) {  // truncated sequence
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) { ok = false; break; }
      // Six bits per continuation byte: E2 82 AC gives 0x2 << 12 | 0x2 << 6 | 0x2C = 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and encoded surrogates (ED A0 80 gives 0xD800) are
    // handled like a broken continuation: one U+FFFD, advancing one byte.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    AppendCodePoint(out, cp);
    i += extra + 1;
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // A lower bound only: characters above U+007F take two to four bytes, and the string grows as
  // needed.
  out.reserve(text.size());
  AppendUtf16AsUtf8(out, text);
  return out;
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // A high surrogate directly followed by a low one is joined: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the low half is skipped.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // Either half without its partner is written as U+FFFD rather than encoded on its own.
      cp = kReplacement;  // lone surrogate
    }
    // One byte below 0x80, two below 0x800, three below 0x10000 and four above.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

DecodedText DecodeFileBytes(std::string_view bytes, const AnsiCodec& ansi) {
  // The UTF-16LE mark is tested first. Bytes are paired low then high, and the loop's i + 1 bound
  // leaves out an odd last byte.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    text.reserve((bytes.size() - 2) / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return {FileEncoding::Utf16LeBom, std::move(text)};
  }
  // The UTF-8 mark is stripped before decoding. With neither mark, the bytes go whole to the ANSI
  // codec and nothing is stripped.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return {FileEncoding::Utf8Bom, Utf8ToUtf16(bytes.substr(3))};
  }
  return {FileEncoding::Ansi, ansi.Decode(bytes)};
}

std::string EncodeFileText(std::u16string_view text, FileEncoding encoding, const AnsiCodec& ansi) {
  // Ansi breaks out to the ANSI encoder after the switch, as does any value no case names.
  switch (encoding) {
    case FileEncoding::Utf16LeBom: {
      // The explicit length keeps both mark bytes. Each unit is then written low byte first,
      // without any look at surrogates.
      std::string out("\xFF\xFE", 2);
      out.reserve(2 + text.size() * 2);
      for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
      return out;
    }
    case FileEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + Utf16ToUtf8(text);
    case FileEncoding::Ansi:
      break;
  }
  return ansi.Encode(text);
}

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool IsUtf8Lead(char c) { return static_cast<unsigned char>(c) >= 0xC0; }

// Also the most bytes Decode looks back from the end of a UTF-8 piece for an unfinished sequence.
constexpr size_t kBomLookahead = 3;  // the longest byte-order mark

}  // namespace

// Only of use before Start runs, on the first Feed that brings three bytes or at Finish, because
// Start reads it once to reserve the text.
void FileTextDecoder::Expect(unsigned long long fileBytes) { expected_ = fileBytes; }

void FileTextDecoder::Feed(std::string_view bytes) {
  // Measured before the append. Once the encoding is known, pending_ holds only undecoded
  // leftovers, so its size is where this piece starts. Before that it is 0, because nothing in
  // pending_ has been decoded yet.
  const size_t fresh = encoding_ ? pending_.size() : 0;
  pending_.append(bytes);
  if (!encoding_) {
    // The mark is decided from at least three bytes, so short first pieces are only buffered; even
    // an FF FE already in hand waits for a third byte or Finish.
    if (pending_.size() < kBomLookahead) return;
    Start();
  }
  Decode(false, fresh);
}

DecodedText FileTextDecoder::Finish() {
  // A file under three bytes never reached Start in Feed; an empty file is decided as ANSI.
  if (!encoding_) Start();
  Decode(true, 0);
  // Swapping with an empty string frees the buffer, which clear would keep. With last set, only an
  // odd UTF-16 byte can still be here.
  std::string().swap(pending_);
  return {*encoding_, std::move(text_)};
}

void FileTextDecoder::Start() {
  // The byte-order marks as DecodeFileBytes reads them.
  const std::string_view head = pending_;
  size_t mark = 0;
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xFE) {
    encoding_ = FileEncoding::Utf16LeBom;
    mark = 2;
  } else if (head.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding_ = FileEncoding::Utf8Bom;
    mark = 3;
  } else {
    encoding_ = FileEncoding::Ansi;
  }
  pending_.erase(0, mark);
  // Sized once for the whole file: a text that grows by doubling would, for
  // a moment, be held twice. Every byte gives at most one character (two bytes
  // one in UTF-16).
  if (expected_ > mark) {
    // For example, 1002 bytes of UTF-16 with its mark reserve 500 units. The max_size test keeps
    // reserve from throwing for a size the string cannot hold.
    const unsigned long long bytes = expected_ - mark;
    const unsigned long long chars = *encoding_ == FileEncoding::Utf16LeBom ? bytes / 2 : bytes;
    if (chars <= text_.max_size()) text_.reserve(static_cast<size_t>(chars));
  }
}

void FileTextDecoder::Decode(bool last, size_t fresh) {
  // How much of pending_ decodes now as it would within the whole file: the
  // rest waits for the bytes after it.
  size_t ready = pending_.size();
  switch (*encoding_) {
    case FileEncoding::Utf16LeBom: {
      // When not last, the odd byte stays in pending_ and pairs with the first byte of the next
      // piece.
      ready -= ready % 2;  // a last odd byte of the file is dropped
      for (size_t i = 0; i < ready; i += 2) {
        text_.push_back(static_cast<char16_t>(static_cast<unsigned char>(pending_[i]) |
                                              (static_cast<unsigned char>(pending_[i + 1]) << 8)));
      }
      break;
    }
    case FileEncoding::Utf8Bom: {
      // A sequence whose lead stands in the last three bytes may go on in the
      // next piece; one that starts earlier ends or breaks off here.
      if (!last) {
        // Walks back over continuation bytes. A lead found within three bytes is held back with
        // its followers, even when the sequence is complete, as E2 82 AC is. Any other byte ends
        // the scan with everything ready. A four-byte sequence whose lead lies four back already
        // has all its bytes.
        for (size_t back = 1; back <= kBomLookahead && back <= pending_.size(); ++back) {
          if (IsUtf8Lead(pending_[pending_.size() - back])) {
            ready = pending_.size() - back;
            break;
          }
          if (!IsUtf8Continuation(pending_[pending_.size() - back])) break;
        }
      }
      AppendUtf8AsUtf16(text_, std::string_view(pending_).substr(0, ready));
      break;
    }
    case FileEncoding::Ansi: {
      // After a line feed, which no code page uses inside a character. What
      // came before this piece holds none (it would have been decoded).
      if (!last) {
        fresh = std::min(fresh, pending_.size());
        // Only this piece's bytes are searched for the last line feed; everything through it is
        // decoded and the rest waits. For pending "ab\ncd" with fresh 0, lineFeed is 2 and ready
        // is 3, leaving "cd". A piece without a line feed decodes nothing until a later one or
        // Finish.
        const size_t lineFeed = std::string_view(pending_).substr(fresh).rfind('\n');
        ready = lineFeed == std::string_view::npos ? 0 : fresh + lineFeed + 1;
      }
      if (ready > 0) text_ += ansi_.Decode(std::string_view(pending_).substr(0, ready));
      break;
    }
  }
  // Decoded bytes leave from the front; what remains is the held-back tail.
  pending_.erase(0, ready);
}

FileTextEncoder::FileTextEncoder(FileEncoding encoding, const AnsiCodec& ansi) : encoding_(encoding), ansi_(ansi) {}

std::string FileTextEncoder::Encode(std::u16string_view text) {
  std::string out;
  // The mark goes out with the first call's output only, even when that call's text is empty.
  if (!started_) {
    started_ = true;
    if (encoding_ == FileEncoding::Utf16LeBom) out.assign("\xFF\xFE", 2);
    if (encoding_ == FileEncoding::Utf8Bom) out.assign("\xEF\xBB\xBF");
  }
  // Half a surrogate pair at the end waits for the other half.
  std::u16string joined;
  // The high surrogate held from the last piece is put in front, so that a pair reaches the
  // converter whole.
  if (held_) {
    joined.reserve(text.size() + 1);
    joined.push_back(held_);
    joined.append(text);
    text = joined;
    held_ = 0;
  }
  // UTF-16LE writes each unit on its own, so only UTF-8 and ANSI need the two halves together.
  if (!text.empty() && IsHighSurrogate(text.back()) && encoding_ != FileEncoding::Utf16LeBom) {
    held_ = text.back();
    text.remove_suffix(1);
  }
  switch (encoding_) {
    case FileEncoding::Utf16LeBom:
      out.reserve(out.size() + text.size() * 2);
      for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
      break;
    case FileEncoding::Utf8Bom:
      AppendUtf16AsUtf8(out, text);
      break;
    case FileEncoding::Ansi:
      if (!text.empty()) out += ansi_.Encode(text);
      break;
  }
  return out;
}

std::string FileTextEncoder::Finish() {
  // Encode of an empty text writes the mark if Encode was never called, so an empty document still
  // gets it. It also puts a held surrogate back into held_.
  std::string out = Encode(u"");
  // In UTF-8 the lone half comes out as U+FFFD through AppendUtf16AsUtf8; UTF-16LE never holds
  // one.
  if (held_) {
    const char16_t last[] = {held_};
    held_ = 0;
    // Alone at the end, as EncodeFileText meets it.
    if (encoding_ == FileEncoding::Utf8Bom) AppendUtf16AsUtf8(out, std::u16string_view(last, 1));
    if (encoding_ == FileEncoding::Ansi) out += ansi_.Encode(std::u16string_view(last, 1));
  }
  return out;
}

}  // namespace velmor
