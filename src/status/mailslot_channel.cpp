/*
 * Wraps a Win32 mailslot: the receiving side creates it once and keeps its handle in handle_,
 * while each send opens the slot by name, writes one message and closes it again.
 */
#include "status/mailslot_channel.h"

#include <vector>

namespace velmor {

bool MailslotChannel::create() {
  if (handle_) return true;
  HANDLE h = CreateMailslotW(name_.c_str(), 0, MAILSLOT_WAIT_FOREVER, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_.reset(h);
  return true;
}

bool MailslotChannel::send(const std::wstring& text) const {
  UniqueFileHandle slot(
      CreateFileW(name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!slot) return false;
  // A mailslot message is delivered whole: text and terminator in one write.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  DWORD written = 0;
  return WriteFile(slot.get(), text.c_str(), bytes, &written, nullptr) && written == bytes;
}

bool MailslotChannel::receive(std::wstring& out) {
  if (!handle_ && !create()) return false;
  DWORD nextSize = 0;
  DWORD waiting = 0;
  if (!GetMailslotInfo(handle_.get(), nullptr, &nextSize, &waiting, nullptr) || waiting == 0 ||
      nextSize == MAILSLOT_NO_MESSAGE) {
    return false;
  }
  // Room for 2*nextSize+1 units while at most nextSize units are read, so zero units always follow
  // the data: for nextSize 10, 21 units with at most 10 filled.
  std::vector<wchar_t> buffer((static_cast<size_t>(nextSize) * 4) / sizeof(wchar_t) + 1, L'\0');
  DWORD got = 0;
  if (!ReadFile(handle_.get(), buffer.data(), nextSize * 2, &got, nullptr)) {
    out.clear();
    return false;
  }
  // A message with no zero unit is taken whole; an odd trailing byte is dropped.
  const size_t units = got / sizeof(wchar_t);
  size_t length = 0;
  while (length < units && buffer[length] != L'\0') ++length;
  out.assign(buffer.data(), length);
  return true;
}

}  // namespace velmor
