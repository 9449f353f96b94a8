// The line writer shared by the four exports of each record kind: checks the
// caller's record, composes its line and appends it to the target's record file.
#pragma once

#include "velmor.h"

namespace velmor {

// Record codes: the number that opens each kind's line.
enum RecordCode : int {
  kSWDetectedCode = 2600,
  kSWUndetectedCode = 2601,
  kInstallCode = 2602,
  kUninstallCode = 2603,
  kLibraryDeliveryCode = 2604,
  kLibraryRemovalCode = 2605,
  kActivateCode = 2606,
  kConfigureCode = 2607,
  kReinstallCode = 2608,
};

struct RecordKind {
  RecordCode code;
  bool text3Required;  // Install, Reinstall, Uninstall, Activate, Configure
};

// Narrow records (the A exports): every text field and the target hold narrow
// text. Wide records (the W exports): wide text. Record is one of the four
// record structures. The process-wide current string type of QVStrBuf is set to
// 0 (narrow) or 1 (wide) and held for the whole time it is read, so calls of
// both widths may run at once on several threads.
// Statuses, in the order they are checked: 6017 (null record), 110, 111, 5000,
// then the empty optional fields are filled with the empty wide string, then
// 6017 (no identifier), 5001, 4 (target over 255 characters, target or work
// directory unknown, path too long), 6004, 4 (file cannot be opened or
// written), 6017 (line conversion failed).
template <class Record>
[[nodiscard]] int WriteRecordNarrow(const RecordKind& kind, Record* record, const char* target);
template <class Record>
[[nodiscard]] int WriteRecordWide(const RecordKind& kind, Record* record, const wchar_t* target);

}  // namespace velmor
