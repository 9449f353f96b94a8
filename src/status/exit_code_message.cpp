#include <algorithm>
#include <cwchar>

#include "agentlibs/agent_config.h"
#include "agentlibs/files.h"
#include "agentlibs/profile.h"
#include "agentlibs/wide.h"
#include "status/job_status.h"
#include "velmor.h"

namespace velmor {
namespace {
constexpr wchar_t kIpcDirectory[] = L"\\ipc";
constexpr wchar_t kExitMessageFile[] = L"\\ecmsg.ipc";
}  // namespace

int StoreExitCodeMessage(const wchar_t* text) {
  const std::optional<std::wstring> work = GetAgentDirectory();
  if (!work) return VELMOR_E_NO_WORK_DIRECTORY;
  const std::optional<std::wstring> ipc = BuildPath(*work, {kIpcDirectory});
  const std::optional<std::wstring> file = BuildPath(*work, {kIpcDirectory, kExitMessageFile});
  if (!ipc || !file) return VELMOR_E_CANNOT_OPEN;
  (void)zq_wmkdir(ipc->c_str(), kModeIpcDirectory);  // it may exist already
  if (!text) {
    (void)zq_wremove(file->c_str());
    return VELMOR_OK;
  }
  UniqueStdioFile stream = OpenStream(file->c_str(), L"w");
  if (!stream) return VELMOR_E_CANNOT_OPEN;
  // The text-mode stream holds ANSI text (line feeds become CR LF). Converted
  // here, characters the code page lacks become '?': the runtime's own wide
  // put-string would stop at the first of them and lose the rest of the message.
  fputs(SystemAnsiCodec().Encode(AsU16(text)).c_str(), stream.get());
  fflush(stream.get());
  return VELMOR_OK;
}

int TakeExitCodeMessage(wchar_t* buffer) {
  const std::optional<std::wstring> work = GetAgentDirectory();
  if (!work) return VELMOR_E_NO_WORK_DIRECTORY;
  const std::optional<std::wstring> file = BuildPath(*work, {kIpcDirectory, kExitMessageFile});
  if (!file) return VELMOR_E_CANNOT_OPEN;
  if (buffer) {
    buffer[0] = L'\0';
    if (UniqueStdioFile stream = OpenStream(file->c_str(), L"r")) {
      // At most 254 bytes, up to and including a line feed; each decodes to at
      // most one character, so the text and its terminator fit the 255 of buffer.
      char narrow[kExitMessageReadLimit];
      if (fgets(narrow, kExitMessageReadLimit, stream.get())) {
        const std::u16string text = SystemAnsiCodec().Decode(narrow);
        const size_t n = std::min<size_t>(text.size(), kExitMessageReadLimit - 1);
        wmemcpy(buffer, reinterpret_cast<const wchar_t*>(text.data()), n);
        buffer[n] = L'\0';
      }
    }
  }
  (void)zq_wremove(file->c_str());
  return VELMOR_OK;
}

}  // namespace velmor
