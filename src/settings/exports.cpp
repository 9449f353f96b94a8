// Exported agent settings: argument checks and narrow conversion, then one
// implementation each.
#include "agentlibs/os/text_conversion.h"
#include "settings/settings.h"
#include "common/mainapi/logged_export.h"
#include "velmor.h"

using namespace velmor;

/* VELMOR_SetServerAddressW - gives the agent a new manager address: the agent
   runs its command "kel setserveraddress <address>" and stores the address.
   address:   wide text, the new manager address.
   reserved1, reserved2, reserved3: accepted and not used.
   Returns VELMOR_OK when the agent accepted the command; VELMOR_E_CANNOT_SET_SERVER when a
   component cannot be created, no agent is running, or the agent refuses the address. */
VELMOR_LOGGED_EXPORT(VELMOR_SetServerAddressW,
                     (const wchar_t* address, const wchar_t* reserved1, int reserved2, int reserved3),
                     (address, reserved1, reserved2, reserved3), VELMOR_E_CANNOT_SET_SERVER) {
  return SetServerAddress(address);
}

/* VELMOR_SetServerAddressA - VELMOR_SetServerAddressW for narrow text in the
   system's ANSI code page: address is converted, passed on and freed again.
   reserved1, reserved2, reserved3: accepted and not used; reserved1 is not read
   (the wide form never uses it, and a caller may leave anything there).
   Returns what the wide form returns, or VELMOR_E_CANNOT_CONVERT when address cannot be converted
   (a null address among others). */
VELMOR_LOGGED_EXPORT(VELMOR_SetServerAddressA,
                     (const char* address, const char* reserved1, int reserved2, int reserved3),
                     (address, reserved1, reserved2, reserved3), VELMOR_E_CANNOT_SET_SERVER) {
  const WideString wideAddress = ToWideString(address, kModeAnsi);
  if (!wideAddress) return VELMOR_E_CANNOT_CONVERT;
  return VELMOR_SetServerAddressWBody(wideAddress.get(), nullptr, reserved2, reserved3);
}

/* VELMOR_GetValidDownloadMethods - reports the download methods offered here.
   methods: receives a bit set: 1 and 2 always, 4 when the data-transport solution
            is registered ([kmon/agent/solutions/xfs] version in the framework
            configuration). Written first, so it holds 3 even on failure.
   Returns VELMOR_OK; VELMOR_E_CANNOT_OPEN when the framework configuration cannot be opened;
   VELMOR_E_CANNOT_DO when methods is null. */
VELMOR_LOGGED_EXPORT(VELMOR_GetValidDownloadMethods, (int* methods), (methods), VELMOR_E_CANNOT_OPEN) {
  if (!methods) return VELMOR_E_CANNOT_DO;
  return GetValidDownloadMethods(*methods);
}

/* VELMOR_SetDownloadMethod - chooses the download method: writes it to
   <target root>\<directory of ".">\kvd\qvjexec\nos.ini ("<method>" CR LF) and
   starts "qv_acmd jobcheck target=. /bg" hidden, without waiting for it.
   method: 1, 2 or 4, and among the methods VELMOR_GetValidDownloadMethods reports.
   Returns VELMOR_OK; VELMOR_E_METHOD_NOT_ALLOWED for a method not allowed (checked before anything
   is read); VELMOR_E_CANNOT_OPEN when the framework configuration cannot be opened, the target root
   is not configured, nos.ini cannot be written or the command cannot be started; VELMOR_E_CANNOT_DO
   when the local target "." is unknown. */
VELMOR_LOGGED_EXPORT(VELMOR_SetDownloadMethod, (int method), (method), VELMOR_E_CANNOT_OPEN) {
  return SetDownloadMethod(method);
}
