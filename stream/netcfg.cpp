/*
 * Sets up and reports on the single interface named by kIf, passing each request to the netsim
 * calls as plain values. The address setter reads the present address first, so asking again for
 * the address in use changes nothing. The mask is kept by callers as four bytes but by the
 * interface as a prefix length, and the setter and getter convert in opposite directions. The only
 * state held here is the PHY flag, which limits the restart that GetSysIfStat's -1 calls for to a
 * single time.
 */
#include "stream/netcfg.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/trace.h"
#include "platform/netsim.h"

namespace {
constexpr const char* kIf = "eth0";
// Set by the one call that performs the reset and never cleared; atomic because ResetPhy tests and
// claims it in separate steps.
std::atomic<int> g_phyReset{0};
}  // namespace

int NetMaskPrefix(const uint8_t* mask) {
    if (!mask) return 24;
    uint32_t m = (uint32_t{mask[0]} << 24) | (uint32_t{mask[1]} << 16) | (uint32_t{mask[2]} << 8) | mask[3];
    // Must come before the loop, which ends only at a set bit.
    if (m == 0) return 0;
    int lowest = 0;
    while (!(m & (1u << lowest))) ++lowest;
    return 32 - lowest;
}

int SetSysIPAddrMask(const uint8_t* address, const uint8_t* mask) {
    if (!address) return 0;
    uint8_t current[4] = {};
    netsimIfAddress(kIf, current);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, current, text, sizeof(text));
    trace(1, "IPADDR:  %s\n", text);

    NetIfRequest req{};
    if (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0) {
        req.dhcp = 1;
        return netsimIfConfig(kIf, &req) == 0 ? 1 : 0;
    }
    if (std::memcmp(address, current, 4) == 0) return 0;
    std::memcpy(req.address, address, 4);
    req.prefix = NetMaskPrefix(mask);
    netsimIfConfig(kIf, &req);
    trace(1, "ifconfig: eth0 inet %d.%d.%d.%d/%d\n", address[0], address[1], address[2], address[3],
          req.prefix);
    return 1;
}

int GetSysIPAddrMask(uint8_t address[4], uint8_t mask[4], int* dhcp) {
    uint8_t a[4] = {};
    if (netsimIfAddress(kIf, a) != 0) return -1;
    if (address) std::memcpy(address, a, 4);
    if (mask) {
        const int prefix = netsimIfPrefix(kIf);
        // Prefix 20 gives (1 << 12) - 1 = 0xFFF, inverted to 0xFFFFF000. Prefix 0 is handled apart
        // because shifting a 32-bit value by 32 is undefined.
        const uint32_t m = prefix <= 0 ? 0u : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1u);
        mask[0] = static_cast<uint8_t>(m >> 24);
        mask[1] = static_cast<uint8_t>(m >> 16);
        mask[2] = static_cast<uint8_t>(m >> 8);
        mask[3] = static_cast<uint8_t>(m);
    }
    if (dhcp) *dhcp = netsimIfDhcp(kIf);
    return 0;
}

int SetSysGateWay(const uint8_t* gateway) {
    if (!gateway || gateway[3] == 0) {
        trace(1, "Invalid GateWay\n");
        return -2;
    }
    int err = netsimRouteAddDefault(gateway);
    // A default route that already exists counts as success, so the call can be repeated.
    if (err != 0 && err != EEXIST) {
        trace(1, "SetSysGateWay add default %d.%d.%d.%d failed errno = %x\n", gateway[0], gateway[1],
              gateway[2], gateway[3], err);
        return -1;
    }
    trace(1, "SetSysGateWay ok\n");
    return 0;
}

int GetSysIfStat() {
    NetIfStats s{};
    int err = netsimIfStats(kIf, &s);
    if (err == ENOMEM) {
        trace(1, "ifstat: out of memory\n");
        return 0;
    }
    if (err != 0) {
        trace(1, "ifstat failed: %d\n", err);
        return 0;
    }
    trace(1, "GetSysIfStat: rx: %u mcast: %u errors: %u dropp: %u\n", static_cast<unsigned>(s.rxPackets),
          static_cast<unsigned>(s.rxMulticast), static_cast<unsigned>(s.rxErrors),
          static_cast<unsigned>(s.rxDropped));
    trace(1, "GetSysIfStat: tx %u mcast: %u errors: %u\n", static_cast<unsigned>(s.txPackets),
          static_cast<unsigned>(s.txMulticast), static_cast<unsigned>(s.txErrors));
    trace(1, "GetSysIfStat: collisions: %u unsupported proto: %u\n", static_cast<unsigned>(s.collisions),
          static_cast<unsigned>(s.unknownProtocol));
    trace(1, "GetSysIfStat: RX: %llu bytes\n", static_cast<unsigned long long>(s.rxBytes));
    trace(1, "GetSysIfStat: TX: %llu bytes\n", static_cast<unsigned long long>(s.txBytes));
    return s.rxErrors > 99 ? -1 : 0;
}

void ResetPhy() {
    if (g_phyReset.load()) return;
    int phy = netsimPhyAcquire("genericPhy", 1);
    if (phy < 0) return;
    // The exchange lets one task through when two pass the first test together. A failed acquire
    // returns before this point and leaves the flag clear, so a later call can try again.
    if (g_phyReset.exchange(1)) return;
    netsimPhyWrite(phy, 1, 0, 0x1200);  // control register: auto-negotiation enabled and restarted
    trace(1, "Reset Phy\n");
}

int SetSysBrdAddr() {
    return 0;
}

int SetSysMtu() {
    return 0;
}
