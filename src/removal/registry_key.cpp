/*
 * Opens the key into key_ and reads its strings through ReadRegistryString, which counts wide
 * characters.
 */
#include "removal/registry_key.h"

#include "agentlibs/os/registry_string.h"

namespace velmor {

LONG RegistryKey::open(REGSAM access) {
  return advapi32::RegOpenKeyExW(root_, path_.c_str(), 0, access, key_.put());
}

LONG RegistryKey::readString(const wchar_t* valueName, wchar_t* buffer, DWORD bufferBytes) const {
  if (!key_) return ERROR_FILE_NOT_FOUND;
  // Bytes become characters here: 520 bytes give 260 characters.
  return ReadRegistryString(key_.get(), valueName, buffer, bufferBytes / sizeof(wchar_t));
}

}  // namespace velmor
