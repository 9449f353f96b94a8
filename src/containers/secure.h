// Securing a job container: its password and the libraries' accounts and
// passwords scrambled, "Secure" set, the ordering account recorded, and the
// scrambled container hash stored under "Hash".
#pragma once

#include "containers/cipher.h"
#include "velmor/configfile.h"

namespace velmor::containers {

// The work of VELMOR_SecureContainer and VELMOR_SecureContainerEx, with the
// clock as a parameter. Statuses: see the exports.
[[nodiscard]] int SecureContainerFile(const wchar_t* path, const wchar_t* password, ScrambleClock clock = SystemClock);
[[nodiscard]] int SecureContainerConfig(ConfigFile* file, const wchar_t* password, ScrambleClock clock = SystemClock);

}  // namespace velmor::containers
