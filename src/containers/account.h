// Which account a container copy is stamped with.
#pragma once

namespace velmor {

// True when the calling thread runs under the local system account: the textual
// security identifier of the account whose name the system reports is S-1-5-18.
bool IsSystemAccount();

}  // namespace velmor
