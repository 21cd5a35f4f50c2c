// Set-up of the board's Ethernet interface "eth0": address and mask or DHCP,
// default gateway, interface counters and PHY reset.  The requests go to the
// simulated network state of platform/netsim.h as values, never as command
// text, and never reach the host's interfaces or routes.  They run in the
// calling task (start-up, command setter, storage task).
#pragma once

#include <cstdint>

// address: 4 bytes; mask: 4 bytes in network order, or null for a /24.
// 1 when the interface was changed (DHCP or a new address), 0 otherwise.
int SetSysIPAddrMask(const uint8_t* address, const uint8_t* mask);
// 0 when the default route is in place, -2 for a gateway whose last byte is 0,
// -1 when the route could not be added.
int SetSysGateWay(const uint8_t* gateway);
// Traces the counters; -1 when the input errors exceed 99 (the caller then
// resets the PHY), else 0 (also when the counters cannot be read).
int GetSysIfStat();
// Restarts auto-negotiation of the PHY, at most once per run.
void ResetPhy();
// The current address and mask of eth0 (mask in network order) and whether it
// takes its address by DHCP: 0, or -1 when the interface is unknown.
int GetSysIPAddrMask(uint8_t address[4], uint8_t mask[4], int* dhcp);
int SetSysBrdAddr();
int SetSysMtu();

// The prefix length of a mask in network order: 32 minus the position of its
// lowest set bit, 24 for null, 0 for a zero mask.
int NetMaskPrefix(const uint8_t* mask);
