// The board's network interface as simulated state: address and prefix or DHCP,
// the default route, the interface counters and the PHY registers.  The calls
// change and report this state only; nothing here touches the host's interfaces
// or routes.  The counters come from the simulated state, or, when the setting
// "net.ifstat_host" names a host interface, are read (read-only) from the host's
// /sys/class/net/<name>/statistics.
//
// Settings read when the state is first used or reset: "net.eth0.address"
// (dotted, default 192.168.1.100, prefix 24) and "net.phy_present" (default 1).
// All state is under one mutex.
#pragma once

#include <cstdint>

// One interface change, given as values (never as command text).
struct NetIfRequest {
    int dhcp;            // non-zero: take the address by DHCP
    uint8_t address[4];  // otherwise this address ...
    int prefix;          // ... with this prefix length (0-32)
};

struct NetIfStats {
    uint64_t rxPackets, rxMulticast, rxErrors, rxDropped;
    uint64_t txPackets, txMulticast, txErrors;
    uint64_t collisions, unknownProtocol;
    uint64_t rxBytes, txBytes;
};

// 0 with the interface's current address, -1 for an unknown interface.
int netsimIfAddress(const char* ifname, uint8_t address[4]);
// 0 when applied; EINVAL for an unknown interface or a prefix outside 0-32.
int netsimIfConfig(const char* ifname, const NetIfRequest* request);
// 1 while the interface takes its address by DHCP; its prefix length.
int netsimIfDhcp(const char* ifname);
int netsimIfPrefix(const char* ifname);
// Adds the default route: 0, or EEXIST when a default route exists.
int netsimRouteAddDefault(const uint8_t gateway[4]);
// 1 with the default gateway when one is set, else 0.
int netsimDefaultRoute(uint8_t gateway[4]);

// 0 with the counters, else an error number (ENODEV unknown interface).
int netsimIfStats(const char* ifname, NetIfStats* stats);
void netsimSetIfStats(const char* ifname, const NetIfStats& stats);

// PHY access through the MII bus: a handle (0 or more), or -1 when absent.
int netsimPhyAcquire(const char* name, int unit);
int netsimPhyWrite(int handle, int busAddress, int reg, uint16_t value);  // 0, -1 bad handle
int netsimPhyWriteCount();
uint16_t netsimPhyRegister(int busAddress, int reg);

// Back to the initial state (tests).
void netsimReset();
