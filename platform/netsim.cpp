/*
 * Keeps the simulated state of one network interface, its default route and its PHY registers in
 * one structure under one mutex. The settings are read on first use and again on a reset; changes
 * made in between live in memory only. Interface counters have a second source: when a setting
 * names a host interface, they are read from the kernel's statistics files instead of the
 * structure.
 */
#include "platform/netsim.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/settings.h"

namespace {

struct NetState {
    bool loaded = false;
    uint8_t address[4] = {};
    int prefix = 24;
    bool dhcp = false;
    bool hasRoute = false;
    uint8_t gateway[4] = {};
    NetIfStats stats{};
    bool phyPresent = true;
    int phyWrites = 0;
    std::map<int, uint16_t> phyRegs;  // (bus address << 8 | register) -> value
};

std::mutex g_mutex;
NetState g_state;

constexpr const char* kIfName = "eth0";

// The caller must hold g_mutex. Once loaded it returns at once, so the settings do not overwrite
// later changes.
void LoadLocked() {
    if (g_state.loaded) return;
    g_state = NetState{};
    std::string addr = platformSetting("net.eth0.address", "192.168.1.100");
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) == 1) std::memcpy(g_state.address, &a, 4);
    g_state.phyPresent = platformSettingInt("net.phy_present", 1) != 0;
    g_state.loaded = true;
}

bool Known(const char* ifname) {
    return ifname && std::strcmp(ifname, kIfName) == 0;
}

bool ReadCounter(const std::string& dir, const char* name, uint64_t* out) {
    std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    unsigned long long v = 0;
    bool ok = std::fscanf(f, "%llu", &v) == 1;
    std::fclose(f);
    // Written only on success, so a counter that cannot be read keeps the caller's value, 0 in
    // HostStats.
    if (ok) *out = v;
    return ok;
}

// Host counters of the interface named by the setting; an error number, or 0.
int HostStats(const std::string& host, NetIfStats* s) {
    // The name becomes part of a path: a slash is refused here and a leading dot below, so it
    // stays one directory name. "eth0.5" passes.
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return EINVAL;
    }
    if (host.empty() || host[0] == '.') return EINVAL;
    std::string dir = "/sys/class/net/" + host + "/statistics";
    NetIfStats r{};
    // This counter also tells whether the interface exists; the others may be missing and then
    // stay 0.
    if (!ReadCounter(dir, "rx_packets", &r.rxPackets)) return ENODEV;
    ReadCounter(dir, "multicast", &r.rxMulticast);
    ReadCounter(dir, "rx_errors", &r.rxErrors);
    ReadCounter(dir, "rx_dropped", &r.rxDropped);
    ReadCounter(dir, "tx_packets", &r.txPackets);
    ReadCounter(dir, "tx_errors", &r.txErrors);
    ReadCounter(dir, "collisions", &r.collisions);
    ReadCounter(dir, "rx_bytes", &r.rxBytes);
    ReadCounter(dir, "tx_bytes", &r.txBytes);
    *s = r;
    return 0;
}

}  // namespace

int netsimIfAddress(const char* ifname, uint8_t address[4]) {
    if (!Known(ifname) || !address) return -1;
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    std::memcpy(address, g_state.address, 4);
    return 0;
}

int netsimIfConfig(const char* ifname, const NetIfRequest* request) {
    if (!Known(ifname) || !request) return EINVAL;
    if (!request->dhcp && (request->prefix < 0 || request->prefix > 32)) return EINVAL;
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    // No lease is simulated: switching to DHCP keeps the last address and prefix.
    if (request->dhcp) {
        g_state.dhcp = true;
    } else {
        g_state.dhcp = false;
        std::memcpy(g_state.address, request->address, 4);
        g_state.prefix = request->prefix;
    }
    return 0;
}

int netsimIfDhcp(const char* ifname) {
    if (!Known(ifname)) return 0;
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    return g_state.dhcp ? 1 : 0;
}

int netsimIfPrefix(const char* ifname) {
    if (!Known(ifname)) return -1;
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    return g_state.prefix;
}

int netsimRouteAddDefault(const uint8_t gateway[4]) {
    if (!gateway) return EINVAL;
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    // There is one default route, and only a reset clears it, so a second add is refused until
    // then.
    if (g_state.hasRoute) return EEXIST;
    g_state.hasRoute = true;
    std::memcpy(g_state.gateway, gateway, 4);
    return 0;
}

int netsimDefaultRoute(uint8_t gateway[4]) {
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    if (!g_state.hasRoute) return 0;
    // A null gateway just asks whether a route exists.
    if (gateway) std::memcpy(gateway, g_state.gateway, 4);
    return 1;
}

int netsimIfStats(const char* ifname, NetIfStats* stats) {
    if (!Known(ifname)) return ENODEV;
    if (!stats) return EINVAL;
    // Looked up at each call and not kept in g_state. While it is set, counters stored by
    // netsimSetIfStats are not returned.
    std::string host = platformSetting("net.ifstat_host", "");
    if (!host.empty()) return HostStats(host, stats);
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    *stats = g_state.stats;
    return 0;
}

void netsimSetIfStats(const char* ifname, const NetIfStats& stats) {
    if (!Known(ifname)) return;
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    g_state.stats = stats;
}

int netsimPhyAcquire(const char* name, int unit) {
    if (!name || std::strcmp(name, "genericPhy") != 0 || unit != 1) return -1;
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    // The 0 is also the handle that netsimPhyWrite insists on.
    return g_state.phyPresent ? 0 : -1;
}

int netsimPhyWrite(int handle, int busAddress, int reg, uint16_t value) {
    if (handle != 0 || busAddress < 0 || busAddress > 31 || reg < 0 || reg > 31) return -1;
    std::lock_guard<std::mutex> lk(g_mutex);
    LoadLocked();
    // The register number fits in the low eight bits, so keys cannot collide: bus address 1,
    // register 4 gives 1 * 256 + 4 = 260.
    g_state.phyRegs[busAddress << 8 | reg] = value;
    ++g_state.phyWrites;
    return 0;
}

int netsimPhyWriteCount() {
    std::lock_guard<std::mutex> lk(g_mutex);
    return g_state.phyWrites;
}

uint16_t netsimPhyRegister(int busAddress, int reg) {
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = g_state.phyRegs.find(busAddress << 8 | reg);
    // A register that was not written since the last load reads as 0.
    return it == g_state.phyRegs.end() ? 0 : it->second;
}

void netsimReset() {
    std::lock_guard<std::mutex> lk(g_mutex);
    // Clearing the flag makes LoadLocked rebuild the whole state, dropping the route, counters and
    // PHY writes. Both steps share one lock, so no caller sees the state in between.
    g_state.loaded = false;
    LoadLocked();
}
