// Network memory checks of the shell tests: the module's own host table (names
// the module resolves before any system look-up, never written to the host's
// table) and the memory report.
//
// Threads: the table is guarded by its own lock.
#pragma once

#include <netinet/in.h>

constexpr int HOST_TABLE_SIZE = 64;

// Adds a name with its IPv4 address text to the module's table: 0; -1 for a
// malformed address, an empty or over-long name, or a full table.  A name
// already present takes the new address.
int hostAdd(const char* name, const char* address);
// The address of a name in the module's table (an address text is a name like
// any other; nothing is sent to a system resolver): 0 and the address, or -1.
int hostGetByName(const char* name, in_addr* address);
// Empties the table.
void hostTableClear();

// Prints the allocator's report (bytes in use and free, blocks) to the console.
void memShow();
