/*
 * Waits for a container copy to be consumed, or the executor to stop.
 */
#pragma once

namespace velmor {

[[nodiscard]] int WaitForContainer(int seconds, const wchar_t* container);

}  // namespace velmor
