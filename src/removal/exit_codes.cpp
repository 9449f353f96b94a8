/*
 * Turns an uninstaller's exit code into a sentence for the removal log, and says whether that code
 * calls for a reboot.
 */
#include "removal/exit_codes.h"

namespace velmor {

// Only the twelve codes named here get a sentence. RemoveWin32Program writes it to the log only
// with an extended keyword and only when it is not null.
const wchar_t* ExitCodeMeaning(int exitCode) {
  switch (exitCode) {
    case kExitSuccess: return L"the uninstaller reports success";
    case kExitUserCancelled: return L"the user cancelled the removal";
    case kExitFatalError: return L"a fatal error occurred during the removal";
    case kExitUnknownProduct: return L"the product is not installed (unknown product)";
    case kExitProductUninstalled: return L"the product is already uninstalled";
    case kExitInstallAlreadyRunning: return L"another installation is already in progress";
    case kExitPackageOpenFailed: return L"the installation package cannot be opened";
    case kExitPackageRejected: return L"system policy forbids this removal";
    case kExitPlatformUnsupported: return L"the installation package is not supported on this processor type";
    case kExitOtherVersionInstalled: return L"another version of this product is installed";
    case kExitRebootInitiated: return L"the uninstaller has started a reboot";
    case kExitRebootRequired: return L"a reboot is required to complete the removal";
    // Any other code, negative ones included, yields null, so no exit-code line is logged.
    default: return nullptr;
  }
}

// Both 3010 and 1641 count. With REBOOTSIGNAL=1, RemoveWin32Program raises the job's reboot signal
// for either one, whatever the removal's result.
bool ExitCodeNeedsReboot(int exitCode) { return exitCode == kExitRebootRequired || exitCode == kExitRebootInitiated; }

}  // namespace velmor
