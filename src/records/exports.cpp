// Exported record functions: nine kinds, four forms each. The Ex forms hand the
// record and the target to the kind's line writer; the plain forms are the Ex
// forms with an empty target (the local record file).
#include "common/mainapi/logged_export.h"
#include "records/record_writer.h"
#include "velmor.h"

using namespace velmor;

// Memory running out while a line is composed ends the call with 6017 and
// writes nothing.
constexpr int kRecordOutOfMemory = VELMOR_E_CANNOT_DO;

// The plain forms call the Ex forms' bodies: one call of the caller, one line in
// the call log.
#define VELMOR_DEFINE_RECORD_EXPORTS(Kind, Record, Code, Text3Required)                                       \
  VELMOR_LOGGED_EXPORT(VELMOR_Add##Kind##RecordExA, (Record * record, const char* target), (record, target),  \
                       kRecordOutOfMemory) {                                                                   \
    return WriteRecordNarrow(RecordKind{Code, Text3Required}, record, target);                                 \
  }                                                                                                            \
  VELMOR_LOGGED_EXPORT(VELMOR_Add##Kind##RecordExW, (Record * record, const wchar_t* target), (record, target), \
                       kRecordOutOfMemory) {                                                                   \
    return WriteRecordWide(RecordKind{Code, Text3Required}, record, target);                                   \
  }                                                                                                            \
  VELMOR_LOGGED_EXPORT(VELMOR_Add##Kind##RecordA, (Record * record), (record), kRecordOutOfMemory) {           \
    return VELMOR_Add##Kind##RecordExABody(record, "");                                                        \
  }                                                                                                            \
  VELMOR_LOGGED_EXPORT(VELMOR_Add##Kind##RecordW, (Record * record), (record), kRecordOutOfMemory) {           \
    return VELMOR_Add##Kind##RecordExWBody(record, L"");                                                       \
  }

constexpr bool kText3Required = true;
constexpr bool kText3Optional = false;

/* Common to all 36 record exports:
   VELMOR_Add<Kind>RecordExA(record, target) / ...ExW(record, target) append one
   line for the record to the record file of target (narrow / wide text; null or
   empty: the local record file <work directory>\ivm\conf\detfile.swd; else
   <target root>\<target's directory>\kvd\detfile.swd, the kvd directory created
   when missing). VELMOR_Add<Kind>RecordA(record) / ...W(record): the same for
   the local record file. All text fields of the record hold narrow text for the
   A forms and wide text for the W forms. Optional fields that hold no text are
   set to the empty wide string in the caller's structure once the required
   texts are there, before the line is composed. Text fields are read up to
   their terminators; their capacity is not read.
   Returns VELMOR_OK when the line was appended, or, checked in this order:
     VELMOR_E_CANNOT_DO record is null;
     VELMOR_E_TEXT1_MISSING / VELMOR_E_TEXT2_MISSING text1 / text2 holds no text;
       VELMOR_E_TEXT3_MISSING text3 holds no text (kinds that require it;
       nothing of the record is changed);
     VELMOR_E_LINE_TOO_LONG the line would exceed 2047 characters;
     VELMOR_E_CANNOT_OPEN target longer than 255 characters, target unknown to
       the agent, agent work directory or target root not configured, or the
       record file path longer than 259 characters;
     VELMOR_E_CANNOT_CREATE_DIRECTORY the kvd directory of a named target cannot
       be created;
     VELMOR_E_CANNOT_OPEN the record file cannot be opened or written;
     VELMOR_E_CANNOT_DO memory ran out or no identifier could be made. */

/* Software detected (2600), SWDetectedRecord: text1, text2 required. Columns:
   "2600 = "text1, text2, text3, text4, empty, text5, text6, text7, 6 empty,
   text8, identifier. */
VELMOR_DEFINE_RECORD_EXPORTS(SWDetected, SWDetectedRecord, kSWDetectedCode, kText3Optional)

/* Software no longer detected (2601), SWUndetectedRecord: text1, text2
   required. Columns: "2601 = "text1, text2, "-", "-", 10 empty, text3,
   identifier. */
VELMOR_DEFINE_RECORD_EXPORTS(SWUndetected, SWUndetectedRecord, kSWUndetectedCode, kText3Optional)

/* Install (2602), InstallRecord: text1, text2, text3 required. Columns:
   "2602 = "text1, text2, text3, empty, date, time, text4, text5, 4 empty, text6,
   identifier. */
VELMOR_DEFINE_RECORD_EXPORTS(Install, InstallRecord, kInstallCode, kText3Required)

/* Uninstall (2603), UninstallRecord: text1, text2, text3 required. Columns:
   "2603 = "text1, text2, text3, text4, date, time, text5, text6, 4 empty, text7,
   identifier. */
VELMOR_DEFINE_RECORD_EXPORTS(Uninstall, UninstallRecord, kUninstallCode, kText3Required)

/* Library delivered (2604), InstallRecord: text1, text2 required; columns as
   Install. */
VELMOR_DEFINE_RECORD_EXPORTS(LibraryDelivery, InstallRecord, kLibraryDeliveryCode, kText3Optional)

/* Library removed (2605), InstallRecord: text1, text2 required; columns as
   Install. */
VELMOR_DEFINE_RECORD_EXPORTS(LibraryRemoval, InstallRecord, kLibraryRemovalCode, kText3Optional)

/* Activate (2606), UninstallRecord: text1, text2, text3 required; columns as
   Uninstall. */
VELMOR_DEFINE_RECORD_EXPORTS(Activate, UninstallRecord, kActivateCode, kText3Required)

/* Configure (2607), UninstallRecord: text1, text2, text3 required; columns as
   Uninstall. */
VELMOR_DEFINE_RECORD_EXPORTS(Configure, UninstallRecord, kConfigureCode, kText3Required)

/* Reinstall (2608), InstallRecord: text1, text2, text3 required; columns as
   Install. */
VELMOR_DEFINE_RECORD_EXPORTS(Reinstall, InstallRecord, kReinstallCode, kText3Required)
