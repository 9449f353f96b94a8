#include "records/record_writer.h"

#include <array>
#include <optional>
#include <string>

#include "agentlibs/os/srw_lock.h"
#include "agentlibs/os/uuid.h"
#include "agentlibs/text/wide.h"
#include "records/record_file.h"
#include "records/record_line.h"

namespace velmor {
namespace {

constexpr int kNarrowStringType = 0;
constexpr int kWideStringType = 1;
constexpr char16_t kEmptyWideText[] = u"";

// The current string type is one value for the whole process; a record call
// sets it and reads it again while it copies the caller's fields, so calls of
// the other width must wait until this one is done with it.
constinit SrwLock stringTypeLock;

// Each record structure: its layout, its text fields in their own numbering,
// and whether it carries a date and time.
template <class Record>
struct RecordShape;

template <>
struct RecordShape<InstallRecord> {
  static constexpr RecordLayout layout = RecordLayout::Install;
  static constexpr QVStrBuf InstallRecord::*texts[] = {&InstallRecord::text1, &InstallRecord::text2,
                                                       &InstallRecord::text3, &InstallRecord::text4,
                                                       &InstallRecord::text5, &InstallRecord::text6};
  static constexpr bool dated = true;
};

template <>
struct RecordShape<UninstallRecord> {
  static constexpr RecordLayout layout = RecordLayout::Uninstall;
  static constexpr QVStrBuf UninstallRecord::*texts[] = {
      &UninstallRecord::text1, &UninstallRecord::text2, &UninstallRecord::text3, &UninstallRecord::text4,
      &UninstallRecord::text5, &UninstallRecord::text6, &UninstallRecord::text7};
  static constexpr bool dated = true;
};

template <>
struct RecordShape<SWDetectedRecord> {
  static constexpr RecordLayout layout = RecordLayout::SWDetected;
  static constexpr QVStrBuf SWDetectedRecord::*texts[] = {
      &SWDetectedRecord::text1, &SWDetectedRecord::text2, &SWDetectedRecord::text3, &SWDetectedRecord::text4,
      &SWDetectedRecord::text5, &SWDetectedRecord::text6, &SWDetectedRecord::text7, &SWDetectedRecord::text8};
  static constexpr bool dated = false;
};

template <>
struct RecordShape<SWUndetectedRecord> {
  static constexpr RecordLayout layout = RecordLayout::SWUndetected;
  static constexpr QVStrBuf SWUndetectedRecord::*texts[] = {&SWUndetectedRecord::text1, &SWUndetectedRecord::text2,
                                                            &SWUndetectedRecord::text3};
  static constexpr bool dated = false;
};

// Text fields 1 and 2 are always required, field 3 for some kinds.
constexpr size_t kRequiredTexts = 2;
constexpr size_t kText3 = 2;

template <class Record>
int CheckRequiredTexts(const RecordKind& kind, const Record& record) {
  if (!record.text1.buffer) return VELMOR_E_TEXT1_MISSING;
  if (!record.text2.buffer) return VELMOR_E_TEXT2_MISSING;
  if (kind.text3Required && !record.text3.buffer) return VELMOR_E_TEXT3_MISSING;
  return VELMOR_OK;
}

// Optional fields without text get the empty wide string, in the caller's own
// structure: two zero bytes read as an empty string under either string type.
template <class Record>
void FillMissingOptionalTexts(const RecordKind& kind, Record& record) {
  const auto& texts = RecordShape<Record>::texts;
  const size_t firstOptional = kind.text3Required ? kText3 + 1 : kRequiredTexts;
  for (size_t i = firstOptional; i < std::size(texts); ++i) {
    QVStrBuf& field = record.*texts[i];
    if (!field.buffer) field = reinterpret_cast<const unsigned short*>(kEmptyWideText);
  }
}

struct ConvertedRecord {
  std::array<std::wstring, kMaxRecordTexts> texts;
  std::wstring target;
};

const char* BufferText(const char* text) { return text; }
const unsigned short* BufferText(const wchar_t* text) { return reinterpret_cast<const unsigned short*>(text); }

template <class Record, class Char>
int WriteRecord(const RecordKind& kind, Record* record, const Char* target, int stringType) {
  if (!record) return VELMOR_E_CANNOT_DO;
  using Shape = RecordShape<Record>;

  // Everything that reads the current string type happens under the lock.
  ConvertedRecord converted;
  {
    const SrwExclusive hold(stringTypeLock);
    QVStrBuf::setCurrentStringType(stringType);
    QVStrBuf targetBuffer(BufferText(target));
    if (const int status = CheckRequiredTexts(kind, *record); status != VELMOR_OK) return status;
    for (size_t i = 0; i < std::size(Shape::texts); ++i) {
      converted.texts[i] = ConvertRecordField(record->*Shape::texts[i]).value_or(L"");
    }
    converted.target = ConvertRecordField(targetBuffer).value_or(L"");
  }

  // Callers rely on the order: once the required texts are there, the empty
  // optional fields are filled and the line is composed (5001) before the
  // record file of the target is looked for (4, 6004).
  FillMissingOptionalTexts(kind, *record);

  const std::optional<std::wstring> identifier = GetUuid();
  if (!identifier) return VELMOR_E_CANNOT_DO;
  RecordLineParts parts;
  parts.code = kind.code;
  parts.layout = Shape::layout;
  for (size_t i = 0; i < std::size(Shape::texts); ++i) parts.texts[i] = AsU16(converted.texts[i]);
  if constexpr (Shape::dated) {
    parts.year = record->date.year;
    parts.month = record->date.month;
    parts.day = record->date.day;
    parts.hour = record->time.hour;
    parts.minute = record->time.minute;
  }
  parts.identifier = AsU16(*identifier);
  const std::optional<std::u16string> line = ComposeRecordLine(parts);
  if (!line) return VELMOR_E_LINE_TOO_LONG;

  if (converted.target.size() > kMaxRecordTargetChars) return VELMOR_E_CANNOT_OPEN;
  RecordFileLocation location;
  if (const int status = LocateRecordFile(converted.target.c_str(), location); status != VELMOR_OK) return status;
  return AppendToRecordFile(location, AsWide(*line));
}

}  // namespace

template <class Record>
int WriteRecordNarrow(const RecordKind& kind, Record* record, const char* target) {
  return WriteRecord(kind, record, target, kNarrowStringType);
}

template <class Record>
int WriteRecordWide(const RecordKind& kind, Record* record, const wchar_t* target) {
  return WriteRecord(kind, record, target, kWideStringType);
}

#define VELMOR_INSTANTIATE_RECORD_WRITERS(Record)                                         \
  template int WriteRecordNarrow<Record>(const RecordKind&, Record*, const char*); \
  template int WriteRecordWide<Record>(const RecordKind&, Record*, const wchar_t*);
VELMOR_INSTANTIATE_RECORD_WRITERS(InstallRecord)
VELMOR_INSTANTIATE_RECORD_WRITERS(UninstallRecord)
VELMOR_INSTANTIATE_RECORD_WRITERS(SWDetectedRecord)
VELMOR_INSTANTIATE_RECORD_WRITERS(SWUndetectedRecord)
#undef VELMOR_INSTANTIATE_RECORD_WRITERS

}  // namespace velmor
