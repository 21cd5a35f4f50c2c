// The memory report of the shell tests; the module's own host table (names the
// module resolves before any system look-up, never written to the host's table)
// is platform/netfs.h.
#pragma once

#include "platform/netfs.h"

// Prints the allocator's report (bytes in use and free, blocks) to the console.
void memShow();
