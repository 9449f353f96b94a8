#include <cwchar>
#include <string>

#include "status/job_status.h"
#include "status/mailslot_channel.h"

namespace velmor {

void SendJobProgress(std::wstring_view text, int value) {
  const MailslotChannel channel(kProgressMailslot);
  // Fire and forget: with no agent listening the message is lost, by design.
  (void)channel.send(L"[" + std::to_wstring(value) + L"]" + std::wstring(text));
}

}  // namespace velmor
