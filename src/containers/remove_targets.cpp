#include "common/mainapi/logged_export.h"
#include "velmor.h"

/* VELMOR_RemoveTargets - kept for callers of the interface; removes nothing.
   Always returns 6017. */
VELMOR_LOGGED_EXPORT(VELMOR_RemoveTargets, (int reserved1, int reserved2),
                     (reserved1, reserved2), VELMOR_E_CANNOT_DO) {
  return VELMOR_E_CANNOT_DO;
}
