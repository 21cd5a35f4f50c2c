#include "platform/netmem.h"

#include <arpa/inet.h>
#include <malloc.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os.h"

namespace {

struct HostEntry {
    std::string name;
    in_addr address;
};

std::mutex g_lock;
std::vector<HostEntry> g_hosts;  // under g_lock

}  // namespace

int hostAdd(const char* name, const char* address) {
    in_addr a{};
    if (!name || !*name || std::strlen(name) > 255 || !address || inet_pton(AF_INET, address, &a) != 1) return -1;
    std::lock_guard<std::mutex> g(g_lock);
    for (HostEntry& e : g_hosts) {
        if (e.name == name) {
            e.address = a;
            return 0;
        }
    }
    if (g_hosts.size() >= HOST_TABLE_SIZE) return -1;
    g_hosts.push_back({name, a});
    return 0;
}

int hostGetByName(const char* name, in_addr* address) {
    if (!name || !address) return -1;
    std::lock_guard<std::mutex> g(g_lock);
    for (const HostEntry& e : g_hosts) {
        if (e.name == name) {
            *address = e.address;
            return 0;
        }
    }
    return -1;
}

void hostTableClear() {
    std::lock_guard<std::mutex> g(g_lock);
    g_hosts.clear();
}

void memShow() {
    const struct mallinfo2 m = mallinfo2();
    consolePrintf(" status      bytes     blocks\n");
    consolePrintf("-------- ---------- ----------\n");
    consolePrintf("current\n");
    consolePrintf("   free  %10zu %10zu\n", m.fordblks, m.ordblks);
    consolePrintf("  alloc  %10zu\n", m.uordblks);
    consolePrintf("  mmap   %10zu %10zu\n", m.hblkhd, m.hblks);
}
