// Handing a secured container to the job executor.
#pragma once

namespace velmor {

// Copies a block at a time, byte for byte; overwrite 1 replaces an existing
// destination, anything else refuses it. Non-zero on success.
[[nodiscard]] int CopyContainerFile(const wchar_t* source, const wchar_t* destination, int overwrite);

[[nodiscard]] int ExecuteContainer(const wchar_t* container, const wchar_t* resultDirectory, const wchar_t* password,
                                   int timeoutMs, unsigned char noActivation);

}  // namespace velmor
