#include "records/record_file.h"

#include <windows.h>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_files.h"
#include "agentlibs/os/append_lock.h"
#include "agentlibs/os/files.h"
#include "agentlibs/os/handles.h"
#include "agentlibs/os/text_conversion.h"
#include "agentlibs/framework/trace_file.h"
#include "common/mainapi/target_names.h"
#include "velmor.h"

namespace velmor {
namespace {

constexpr int kNarrowStringType = 0;

// The agent reads the file as text written by a text-mode stream: every line
// feed stored as carriage return and line feed.
std::string WithCrLf(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') out += '\r';
    out += *p;
  }
  return out;
}

}  // namespace

int LocateRecordFile(const wchar_t* target, RecordFileLocation& location) {
  // One reading of the configuration answers the target root, the computer's
  // name in the target and the target's directory.
  const AgentConfigRef config = AgentConfig::Load();
  if (target && target[0] != L'\0') {
    const std::wstring root = config->TargetRoot();
    if (root.empty()) return VELMOR_E_CANNOT_OPEN;
    TargetRecord record{NormalizeTargetName(*config, target), L""};
    if (config->LookupTarget(record) != 0 || record.directory.empty()) return VELMOR_E_CANNOT_OPEN;
    std::optional<std::wstring> directory = ProductDirectoryPath(TargetDirectoryPath(root, record.directory));
    std::optional<std::wstring> path = directory ? RecordFilePath(*directory) : std::nullopt;
    if (!path) return VELMOR_E_CANNOT_OPEN;
    location = {std::move(*path), std::move(*directory)};
    return VELMOR_OK;
  }
  std::optional<std::wstring> work = config->AgentDirectory();
  if (!work) return VELMOR_E_CANNOT_OPEN;
  std::optional<std::wstring> path = LocalRecordFilePath(*work);
  if (!path) return VELMOR_E_CANNOT_OPEN;
  // The local record directory belongs to the agent's installation: never created here.
  location = {std::move(*path), L""};
  return VELMOR_OK;
}

int AppendToRecordFile(const RecordFileLocation& location, std::wstring_view line) {
  if (!location.recordDirectory.empty() && !MakeDirectoryIfMissing(location.recordDirectory)) {
    return FileFailure(VELMOR_E_CANNOT_CREATE_DIRECTORY, L"record directory", location.recordDirectory, L"created");
  }
  const std::wstring text(line);
  NarrowString narrow = ToNarrowString(text.c_str(), kModeAnsi);
  if (!narrow) return VELMOR_E_CANNOT_DO;
  const std::string bytes = WithCrLf(narrow.get());

  UniqueFileHandle file(CreateFileW(location.path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return FileFailure(VELMOR_E_CANNOT_OPEN, L"record file", location.path, L"opened for appending");
  if (!IsDiskFile(file.get())) return NotDiskFile(VELMOR_E_CANNOT_OPEN, L"record file", location.path);
  // Threads and processes append to one record file at the same time, and an
  // append-only handle alone does not keep two writers from taking the same end
  // of the file everywhere (Wine). So the end is found and written while the
  // append lock is held. Should the lock not be had, the line is still written:
  // a record is never dropped for want of a lock.
  (void)LockForAppend(file.get());
  LARGE_INTEGER end{};
  DWORD written = 0;
  if (!SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END) ||
      !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    return FileFailure(VELMOR_E_CANNOT_OPEN, L"record file", location.path, L"written");
  }
  return VELMOR_OK;
}

int AppendRecordLine(std::wstring_view line, const wchar_t* target) {
  RecordFileLocation location;
  if (const int status = LocateRecordFile(target, location); status != VELMOR_OK) return status;
  return AppendToRecordFile(location, line);
}

std::optional<std::wstring> ConvertRecordField(QVStrBuf field) {
  if (!field.buffer) return std::nullopt;
  const int mode = QVStrBuf::getCurrentStringType() == kNarrowStringType ? kModeAnsi : kModeWide;
  WideString wide = ToWideString(field.buffer, mode);
  if (!wide) return std::nullopt;
  return std::wstring(wide.get());
}

}  // namespace velmor
