#include "records/record_line.h"


namespace velmor {
namespace {

// One step of a layout: a text field (by its number), a run of tabs, the date
// and time columns, fixed text, or the identifier.
struct Piece {
  enum Kind { Text, Tabs, DateTime, Fixed, Identifier } kind;
  int value = 0;                  // Text: field number 1..8; Tabs: how many
  std::u16string_view fixed = {};
};

constexpr Piece T(int number) { return {Piece::Text, number}; }
constexpr Piece Tab(int count = 1) { return {Piece::Tabs, count}; }
constexpr Piece kDateTime{Piece::DateTime};
constexpr Piece kIdentifier{Piece::Identifier};

// Columns (1-based): Install 1 code+text1, 2 text2, 3 text3, 5 date, 6 time,
// 7 text4, 8 text5, 13 text6, 14 identifier; Uninstall the same with text4 in
// column 4 and text5..7 in 7, 8, 13; the detection layouts have 16 columns with
// the identifier last.
constexpr Piece kInstallLayout[] = {T(1), Tab(), T(2), Tab(), T(3), Tab(2), kDateTime, T(4), Tab(), T(5), Tab(5),
                                    T(6), Tab(), kIdentifier};
constexpr Piece kUninstallLayout[] = {T(1), Tab(), T(2), Tab(), T(3), Tab(), T(4), Tab(), kDateTime, T(5), Tab(),
                                      T(6), Tab(5), T(7), Tab(), kIdentifier};
constexpr Piece kDetectedLayout[] = {T(1), Tab(), T(2), Tab(), T(3), Tab(), T(4), Tab(2), T(5), Tab(), T(6), Tab(),
                                     T(7), Tab(7), T(8), Tab(), kIdentifier};
// Columns 3 and 4 of a no-longer-detected record are always "-".
constexpr Piece kUndetectedLayout[] = {T(1), Tab(), T(2), {Piece::Fixed, 0, u"\t-\t-"}, Tab(11), T(3), Tab(),
                                       kIdentifier};

struct LayoutTable {
  const Piece* begin;
  const Piece* end;
};

template <size_t N>
constexpr LayoutTable TableOf(const Piece (&pieces)[N]) {
  return {pieces, pieces + N};
}

LayoutTable TableFor(RecordLayout layout) {
  switch (layout) {
    case RecordLayout::Install: return TableOf(kInstallLayout);
    case RecordLayout::Uninstall: return TableOf(kUninstallLayout);
    case RecordLayout::SWDetected: return TableOf(kDetectedLayout);
    case RecordLayout::SWUndetected: break;
  }
  return TableOf(kUndetectedLayout);
}

constexpr int kMinYearDigits = 4;
constexpr int kTwoDigits = 2;
constexpr char16_t kTab = u'\t';
constexpr char16_t kLineFeed = u'\n';
constexpr char16_t kCarriageReturn = u'\r';
constexpr char16_t kLineBreakStandIn = u' ';
constexpr std::u16string_view kCodeSeparator = u" = ";

void AppendNumber(std::u16string& out, long long value, int minDigits) {
  if (value < 0) {
    out += u'-';
    value = -value;
  }
  char16_t digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < minDigits; ++i) out += u'0';
  while (n > 0) out += digits[--n];
}

// A caller's text never ends a record line early: a line break in a field would
// turn the rest of the record, or a forged record, into a line of its own for
// the agent. Each CR or LF becomes a space, so the record keeps its columns and
// its length.
void AppendFieldText(std::u16string& line, std::u16string_view text) {
  const size_t start = line.size();
  line += text;
  if (line.size() > kMaxRecordLineChars) return;  // refused as too long anyway
  for (size_t i = start; i < line.size(); ++i) {
    if (line[i] == kLineFeed || line[i] == kCarriageReturn) line[i] = kLineBreakStandIn;
  }
}

}  // namespace

std::u16string FormatRecordDateTime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
  std::u16string out;
  AppendNumber(out, year, kMinYearDigits);
  out += u'-';
  AppendNumber(out, month, kTwoDigits);
  out += u'-';
  AppendNumber(out, day, kTwoDigits);
  out += kTab;
  AppendNumber(out, hour, kTwoDigits);
  out += u':';
  AppendNumber(out, minute, kTwoDigits);
  out += u":00";  // records carry no seconds
  out += kTab;
  return out;
}

std::optional<std::u16string> ComposeRecordLine(const RecordLineParts& parts) {
  std::u16string line;
  line.reserve(kMaxRecordLineChars + 1);
  AppendNumber(line, parts.code, 1);
  line += kCodeSeparator;
  const LayoutTable table = TableFor(parts.layout);
  for (const Piece* piece = table.begin; piece != table.end; ++piece) {
    switch (piece->kind) {
      case Piece::Text: AppendFieldText(line, parts.texts[static_cast<size_t>(piece->value - 1)]); break;
      case Piece::Tabs: line.append(static_cast<size_t>(piece->value), kTab); break;
      case Piece::DateTime:
        line += FormatRecordDateTime(parts.year, parts.month, parts.day, parts.hour, parts.minute);
        break;
      case Piece::Fixed: line += piece->fixed; break;
      case Piece::Identifier: AppendFieldText(line, parts.identifier); break;
    }
    // Stop as soon as the line is too long: a caller's text may be huge.
    if (line.size() >= kMaxRecordLineChars) break;
  }
  line += kLineFeed;
  if (line.size() > kMaxRecordLineChars) return std::nullopt;
  return line;
}

}  // namespace velmor
