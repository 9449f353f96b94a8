#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "agentlibs/config/agent_config.h"
#include "agentlibs/config/agent_files.h"
#include "agentlibs/os/files.h"
#include "agentlibs/text/text_encoding.h"
#include "agentlibs/framework/trace_file.h"
#include "agentlibs/text/wide.h"
#include "status/job_status.h"
#include "velmor.h"

namespace velmor {
namespace {
constexpr wchar_t kWhat[] = L"exit-code message";

// No message to remove is no failure; any other error is named.
void RemoveMessageFile(const std::wstring& file) {
  if (zq_wremove(file.c_str()) == 0) return;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ReportFileFailure(kWhat, file, L"removed", error);
}
}  // namespace

int StoreExitCodeMessage(const wchar_t* text) {
  const std::optional<std::wstring> work = GetAgentDirectory();
  if (!work) return VELMOR_E_NO_WORK_DIRECTORY;
  const std::optional<std::wstring> ipc = InterprocessDirectoryPath(*work);
  const std::optional<std::wstring> file = ExitCodeMessagePath(*work);
  if (!ipc || !file) return VELMOR_E_CANNOT_OPEN;
  (void)zq_wmkdir(ipc->c_str(), kModeIpcDirectory);  // it may exist already
  if (!text) {
    RemoveMessageFile(*file);
    return VELMOR_OK;
  }
  bool notDiskFile = false;
  UniqueStdioFile stream = OpenDiskStream(file->c_str(), L"w", &notDiskFile);
  if (notDiskFile) return NotDiskFile(VELMOR_E_CANNOT_OPEN, kWhat, *file);
  if (!stream) return FileFailure(VELMOR_E_CANNOT_OPEN, kWhat, *file, L"opened for writing");
  // The agent reads this file one byte per character (0 to 255), whatever the
  // system's code page: each character up to U+00FF is stored as that one
  // byte, through a text-mode stream (line feeds become CR LF). A character
  // above U+00FF, which the runtime's own wide put-string would stop at, losing
  // the rest of the message, is stored as '?'.
  fputs(Latin1Codec().Encode(AsU16(text)).c_str(), stream.get());
  fflush(stream.get());
  return VELMOR_OK;
}

int TakeExitCodeMessage(wchar_t* buffer) {
  const std::optional<std::wstring> work = GetAgentDirectory();
  if (!work) return VELMOR_E_NO_WORK_DIRECTORY;
  const std::optional<std::wstring> file = ExitCodeMessagePath(*work);
  if (!file) return VELMOR_E_CANNOT_OPEN;
  if (buffer) {
    buffer[0] = L'\0';
    bool notDiskFile = false;
    if (UniqueStdioFile stream = OpenDiskStream(file->c_str(), L"r", &notDiskFile)) {
      // At most 254 bytes, up to and including a line feed; each byte is the
      // character of that value, as it was written.
      char narrow[kExitMessageReadLimit];
      if (fgets(narrow, kExitMessageReadLimit, stream.get())) {
        const std::u16string text = Latin1Codec().Decode(narrow);
        const size_t n = std::min<size_t>(text.size(), kExitMessageReadLimit - 1);
        wmemcpy(buffer, reinterpret_cast<const wchar_t*>(text.data()), n);
        buffer[n] = L'\0';
      }
    } else if (notDiskFile) {
      (void)NotDiskFile(VELMOR_OK, kWhat, *file);
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      ReportFileFailure(kWhat, *file, L"opened for reading", error);  // there, but not to be had now
    }
  }
  RemoveMessageFile(*file);
  return VELMOR_OK;
}

}  // namespace velmor
