// One ICMP echo request to an IPv4 address, answered or not within a time-out.
// The request goes through an ICMP datagram socket, or a raw socket where the
// process may open one; no program is run and no command text is built.
#pragma once

#include <cstdint>

// 0 when the echo came back in time, -1 when it did not (or the send was
// refused, as for a broadcast address), -2 when no ICMP socket could be opened.
int platformPing(const uint8_t address[4], int timeoutMs);
