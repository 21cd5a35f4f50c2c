/*
 * Prints the C library's mallinfo2 figures to the console as a small table, with free, allocated
 * and memory-mapped space on separate rows.
 */
#include "platform/netmem.h"

#include <malloc.h>

#include "platform/os.h"

void memShow() {
    const struct mallinfo2 m = mallinfo2();
    consolePrintf(" status      bytes     blocks\n");
    consolePrintf("-------- ---------- ----------\n");
    consolePrintf("current\n");
    consolePrintf("   free  %10zu %10zu\n", m.fordblks, m.ordblks);
    consolePrintf("  alloc  %10zu\n", m.uordblks);
    consolePrintf("  mmap   %10zu %10zu\n", m.hblkhd, m.hblks);
}
