// The job signals: one marker file per signal in the agent's interprocess
// directory (agent_files.h), which the agent reads when the job ends. Raised by
// VELMOR_JobSignal and by a removal whose uninstaller asks for a reboot.
#pragma once

namespace velmor {

// Writes the marker file of every VELMOR_SIGNAL_... bit set in signals, creating
// the interprocess directory when missing. Returns 0, or 4 (VELMOR_E_CANNOT_OPEN)
// when the work directory is not configured, a signal file's path would not fit
// (refused before anything is written) or a file cannot be written.
[[nodiscard]] int WriteJobSignals(unsigned int signals);

}  // namespace velmor
