// velmorctl record <kind> --text1 ... : append a software record.
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "velmor.h"

namespace velmorctl {
namespace {

// Eight slots cover the largest record structure, SWDetectedRecord with text1 to text8. Kinds with
// fewer fields reject the higher options in RunRecord.
constexpr int kMaxTexts = 8;

// RunRecord fills these options once and hands them to the chosen kind's append function. texts[i]
// holds the value of --text(i+1).
struct RecordOptions {
  std::optional<std::wstring> texts[kMaxTexts];  // --text1 .. --text8; absent: no text
  CalendarDate date{};
  TimeOfDay time{};
  std::optional<std::wstring> target;
  bool narrow = false;
};

// The buffer copies the text: the converted narrow form may go at once.
void SetField(QVStrBuf& field, const std::optional<std::wstring>& text, bool narrow) {
  if (!text) return;
  if (narrow) {
    field = ToAnsi(*text).c_str();
  } else {
    field = reinterpret_cast<const unsigned short*>(text->c_str());
  }
}

// Text fields of each record structure, text1 first.
std::vector<QVStrBuf*> TextFields(InstallRecord& r) {
  return {&r.text1, &r.text2, &r.text3, &r.text4, &r.text5, &r.text6};
}
std::vector<QVStrBuf*> TextFields(UninstallRecord& r) {
  return {&r.text1, &r.text2, &r.text3, &r.text4, &r.text5, &r.text6, &r.text7};
}
std::vector<QVStrBuf*> TextFields(SWDetectedRecord& r) {
  return {&r.text1, &r.text2, &r.text3, &r.text4, &r.text5, &r.text6, &r.text7, &r.text8};
}
std::vector<QVStrBuf*> TextFields(SWUndetectedRecord& r) { return {&r.text1, &r.text2, &r.text3}; }

// Each record kind has four exports: A and W write the local record file, and ExA and ExW take a
// target name.
template <class Record>
struct Exports {
  int(VELMOR_CALL* a)(Record*);
  int(VELMOR_CALL* w)(Record*);
  int(VELMOR_CALL* exA)(Record*, const char*);
  int(VELMOR_CALL* exW)(Record*, const wchar_t*);
};

// Texts are copied by index, so --text2 lands in text2. Only structures that have a date member
// get the date and time, which the requires check decides at compile time. The converted narrow
// target is a temporary that lives until the export call returns.
template <class Record>
int Append(const Exports<Record>& exports, const RecordOptions& o) {
  Record record;
  const std::vector<QVStrBuf*> fields = TextFields(record);
  for (size_t i = 0; i < fields.size(); ++i) SetField(*fields[i], o.texts[i], o.narrow);
  if constexpr (requires { record.date; }) {
    record.date = o.date;
    record.time = o.time;
  }
  if (!o.target) return o.narrow ? exports.a(&record) : exports.w(&record);
  return o.narrow ? exports.exA(&record, ToAnsi(*o.target).c_str()) : exports.exW(&record, o.target->c_str());
}

// A record is built only to count its text fields.
template <class Record>
int TextCount() {
  Record record;
  return static_cast<int>(TextFields(record).size());
}

// Token pasting builds the export names. For example, EXPORTS_OF(Install, InstallRecord) yields
// VELMOR_AddInstallRecordA, ...W, ...ExA and ...ExW. The lambda captures nothing, so it converts
// to the plain function pointer KindEntry needs.
#define EXPORTS_OF(Kind, Record)                                                                  \
  [](const RecordOptions& o) {                                                                    \
    return Append(Exports<Record>{VELMOR_Add##Kind##RecordA, VELMOR_Add##Kind##RecordW,           \
                                  VELMOR_Add##Kind##RecordExA, VELMOR_Add##Kind##RecordExW}, o);  \
  }

struct KindEntry {
  const wchar_t* name;
  int (*texts)();  // how many text fields its record structure has
  int (*append)(const RecordOptions&);
};
// Several kinds share one structure. For example, reinstall, librarydelivery and libraryremoval
// all use InstallRecord with its six texts.
const KindEntry kKinds[] = {
    {L"install", TextCount<InstallRecord>, EXPORTS_OF(Install, InstallRecord)},
    {L"reinstall", TextCount<InstallRecord>, EXPORTS_OF(Reinstall, InstallRecord)},
    {L"uninstall", TextCount<UninstallRecord>, EXPORTS_OF(Uninstall, UninstallRecord)},
    {L"activate", TextCount<UninstallRecord>, EXPORTS_OF(Activate, UninstallRecord)},
    {L"configure", TextCount<UninstallRecord>, EXPORTS_OF(Configure, UninstallRecord)},
    {L"swdetected", TextCount<SWDetectedRecord>, EXPORTS_OF(SWDetected, SWDetectedRecord)},
    {L"swundetected", TextCount<SWUndetectedRecord>, EXPORTS_OF(SWUndetected, SWUndetectedRecord)},
    {L"librarydelivery", TextCount<InstallRecord>, EXPORTS_OF(LibraryDelivery, InstallRecord)},
    {L"libraryremoval", TextCount<InstallRecord>, EXPORTS_OF(LibraryRemoval, InstallRecord)},
};
#undef EXPORTS_OF

constexpr wchar_t kUsage[] =
    L"usage: velmorctl record <kind> --text1 T --text2 T [--text3 T ... --text8 T]\n"
    L"       [--date YYYY-MM-DD --time HH:MM] [--target T] [--narrow]\n";

int RunRecord(const Args& args) {
  if (args.positional().size() != 1) {
    PrintError(kUsage);
    return kUsageError;
  }
  const KindEntry* kind = nullptr;
  // The kind name matches case-insensitively, so "Install" selects install.
  for (const KindEntry& k : kKinds) {
    if (_wcsicmp(k.name, args.positional()[0].c_str()) == 0) kind = &k;
  }
  if (!kind) {
    PrintError(L"velmorctl record: unknown kind '" + args.positional()[0] +
               L"' (install reinstall uninstall activate configure swdetected swundetected librarydelivery "
               L"libraryremoval)\n");
    return kUsageError;
  }
  RecordOptions o;
  for (int i = 0; i < kMaxTexts; ++i) {
    o.texts[i] = args.option(L"text" + std::to_wstring(i + 1));
    // For example, "swundetected --text4 x" fails here: kind->texts() is 3, and i is 3 for
    // --text4.
    if (o.texts[i] && i >= kind->texts()) {
      PrintError(L"velmorctl record: " + std::wstring(kind->name) + L" records have --text1 to --text" +
                 std::to_wstring(kind->texts()) + L" only\n");
      return kUsageError;
    }
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  unsigned year = now.wYear, month = now.wMonth, day = now.wDay, hour = now.wHour, minute = now.wMinute;
  // The trailing %lc catches extra characters. "2026-01-05" scans 3 fields, but "2026-01-05x"
  // scans 4 and is rejected. Without --date or --time, the values from the local clock stand.
  wchar_t rest = 0;
  if (const auto date = args.option(L"date");
      date && (swscanf(date->c_str(), L"%4u-%2u-%2u%lc", &year, &month, &day, &rest) != 3 || month < 1 ||
               month > 12 || day < 1 || day > 31)) {
    PrintError(L"velmorctl record: --date takes YYYY-MM-DD\n");
    return kUsageError;
  }
  if (const auto time = args.option(L"time");
      time && (swscanf(time->c_str(), L"%2u:%2u%lc", &hour, &minute, &rest) != 2 || hour > 23 || minute > 59)) {
    PrintError(L"velmorctl record: --time takes HH:MM\n");
    return kUsageError;
  }
  // Both ranges were checked above, so month, day, hour and minute fit in unsigned char.
  o.date = {static_cast<int>(year), static_cast<unsigned char>(month), static_cast<unsigned char>(day)};
  o.time = {static_cast<unsigned char>(hour), static_cast<unsigned char>(minute)};
  o.target = args.option(L"target");
  o.narrow = args.flag(L"narrow");
  // The export's status is passed through Report and becomes the command's exit code.
  const int status = Report(L"record", kind->append(o));
  ResultFields().text(L"kind", kind->name).text(L"target", o.target.value_or(L""));
  if (status == VELMOR_OK) {
    // An empty --target still goes through an Ex export, yet this line describes it as the local
    // computer.
    Say(std::wstring(L"record: ") + kind->name + L" record appended to the record file of " +
          (o.target && !o.target->empty() ? L"target " + *o.target : std::wstring(L"the local computer")) + L"\n");
  }
  return status;
}

// The first option list names options that take values. "narrow" is listed apart as a flag that
// takes none.
const CommandRegistration record({L"record", L"append a software record (install, uninstall, detected, ...)",
                                  L"usage: velmorctl record <kind> --text1 T --text2 T [--text3 T ... --text8 T]\n"
                                  L"       [--date YYYY-MM-DD --time HH:MM] [--target T] [--narrow]\n"
                                  L"Kinds: install reinstall uninstall activate configure (text3 required),\n"
                                  L"swdetected swundetected librarydelivery libraryremoval. Date and time: now when\n"
                                  L"not given. Without --target the record goes to the local record file\n"
                                  L"<WorkDirectory>\\ivm\\conf\\detfile.swd; with one, to <TargetRoot>\\<target's\n"
                                  L"directory>\\kvd\\detfile.swd. --narrow calls the A exports with ANSI text.\n"
                                  L"example: velmorctl record install --text1 \"Demo App\" --text2 1.0 --text3 setup.exe\n",
                                  L"text1,text2,text3,text4,text5,text6,text7,text8,date,time,target", RunRecord,
                                  L"narrow"});

}  // namespace
}  // namespace velmorctl
