// Handing a secured container to the job executor.
#pragma once

#include <optional>
#include <string>

#include "agentlibs/config/profile.h"
#include "containers/cipher.h"

namespace velmor {

// Copies a block at a time, byte for byte; overwrite 1 replaces an existing
// destination, anything else refuses it. Non-zero on success.
[[nodiscard]] int CopyContainerFile(const wchar_t* source, const wchar_t* destination, int overwrite);

struct CopyAccount {
  std::wstring user, domain;
};
// What the executor's copy of a container is stamped with.
struct CopyStamps {
  std::wstring storedPassword;              // the container's "Password" as stored; empty: no "Validate"
  const wchar_t* resultDirectory = nullptr;  // null: no "ResultDirectory"
  std::optional<CopyAccount> account;        // nullopt: the account keys are left as they are
  containers::ScrambleClock clock = containers::SystemClock;
};

// The bytes of the executor's copy, from the container's bytes and their parsed
// form, stamped in memory: "Validate" (the stored password scrambled once more),
// "ResultDirectory", "UserName"/"DomainName" and, when the copy's stored hash
// matched before the account was stamped, a fresh scrambled "Hash". Every value
// is read as it would read back from the file saved after the previous stamp, so
// the bytes are those of stamping the file key by key. The container's bytes
// unchanged when nothing is stamped; nullopt when a value cannot be scrambled.
[[nodiscard]] std::optional<std::string> StampContainerCopy(std::string bytes, LoadedProfile copy,
                                                            const CopyStamps& stamps);

[[nodiscard]] int ExecuteContainer(const wchar_t* container, const wchar_t* resultDirectory, const wchar_t* password,
                                   int timeoutMs, unsigned char noActivation);

}  // namespace velmor
