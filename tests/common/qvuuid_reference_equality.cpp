// The by-reference equality overload, which C++20 callers see only on request.
#define VELMOR_QVUUID_REFERENCE_EQUALITY
#include "velmor/qvuuid.h"

bool EqualThroughReferenceOverload(const QVUUID& a, QVUUID& b) { return a.operator==(b); }
