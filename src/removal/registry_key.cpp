#include "removal/registry_key.h"

namespace velmor {
namespace {

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

}  // namespace

LONG RegistryKey::open(REGSAM access) {
  return advapi32::RegOpenKeyExW(root_, path_.c_str(), 0, access, key_.put());
}

LONG RegistryKey::readString(const wchar_t* valueName, wchar_t* buffer, DWORD bufferBytes) const {
  if (!key_) return ERROR_FILE_NOT_FOUND;
  const DWORD capacity = bufferBytes / sizeof(wchar_t);
  if (capacity == 0) return ERROR_MORE_DATA;

  // Ask for the type alone first: a number must not land in a text buffer.
  DWORD type = REG_NONE;
  LONG status = advapi32::RegQueryValueExW(key_.get(), valueName, nullptr, &type, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  if (!IsStringType(type)) return ERROR_INVALID_DATA;

  DWORD size = capacity * sizeof(wchar_t);
  status = advapi32::RegQueryValueExW(key_.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (status != ERROR_SUCCESS) return status;
  // The value may have been replaced between the two reads.
  if (!IsStringType(type)) return ERROR_INVALID_DATA;

  // Registry strings may be stored without their terminator: terminate here,
  // and treat a text that fills the whole buffer unterminated as too long.
  const DWORD chars = size / sizeof(wchar_t);
  if (chars > 0 && buffer[chars - 1] == L'\0') return ERROR_SUCCESS;
  if (chars >= capacity) return ERROR_MORE_DATA;
  buffer[chars] = L'\0';
  return ERROR_SUCCESS;
}

}  // namespace velmor
