// What an uninstaller's exit code means: the codes of Windows Installer, which
// most uninstallers follow. Shared by the removal's log and by velmorctl's result.
#pragma once

namespace velmor {

constexpr int kExitSuccess = 0;
constexpr int kExitUserCancelled = 1602;           // ERROR_INSTALL_USEREXIT
constexpr int kExitFatalError = 1603;              // ERROR_INSTALL_FAILURE
constexpr int kExitUnknownProduct = 1605;          // ERROR_UNKNOWN_PRODUCT
constexpr int kExitProductUninstalled = 1614;      // ERROR_PRODUCT_UNINSTALLED
constexpr int kExitInstallAlreadyRunning = 1618;   // ERROR_INSTALL_ALREADY_RUNNING
constexpr int kExitPackageOpenFailed = 1619;       // ERROR_INSTALL_PACKAGE_OPEN_FAILED
constexpr int kExitPackageRejected = 1625;         // ERROR_INSTALL_PACKAGE_REJECTED
constexpr int kExitPlatformUnsupported = 1633;     // ERROR_INSTALL_PLATFORM_UNSUPPORTED
constexpr int kExitOtherVersionInstalled = 1638;   // ERROR_PRODUCT_VERSION
constexpr int kExitRebootInitiated = 1641;         // ERROR_SUCCESS_REBOOT_INITIATED
constexpr int kExitRebootRequired = 3010;          // ERROR_SUCCESS_REBOOT_REQUIRED

// "a reboot is required to complete the removal" for 3010; null for a code
// without a well-known meaning.
const wchar_t* ExitCodeMeaning(int exitCode);

// 3010 asks for a reboot; with 1641 the uninstaller has started one.
bool ExitCodeNeedsReboot(int exitCode);

}  // namespace velmor
