#include "velmor.h"

/* VELMOR_RemoveTargets - kept for callers of the interface; removes nothing.
   Always returns 6017. */
VELMOR_API int VELMOR_CALL VELMOR_RemoveTargets(int, int) { return VELMOR_E_CANNOT_DO; }
