#include "agentlibs/os/module_file.h"

#include "agentlibs/os/sized_read.h"

namespace velmor {

std::wstring ModuleFileName(HMODULE module) {
  const std::optional<std::wstring> path =
      ReadSized<std::wstring>(MAX_PATH, [module](wchar_t* buffer, std::size_t capacity) {
        const DWORD n = GetModuleFileNameW(module, buffer, static_cast<DWORD>(capacity));
        if (n == 0) return SizedReadStep::Failed();
        if (n < capacity) return SizedReadStep::Filled(n);
        // Cut short: the call gives no size, so the helper doubles the buffer.
        return SizedReadStep::Needs(capacity);
      });
  return path.value_or(std::wstring());
}

}  // namespace velmor
