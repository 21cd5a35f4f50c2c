// Trimble packet stream (raw format 12): RAWDATA with RT17 type-17 observations
// and enhanced position records, RETSVDATA GPS ephemerides and ionosphere/UTC,
// GENOUT GSOF records; pages gathered in a private record; GPS week tracking.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_state.h"

constexpr int kRt17MessageBytes = 8192;
constexpr int kRt17PacketBytes = 261;

constexpr uint32_t kRt17WeekUser = 0x01, kRt17WeekEph = 0x02, kRt17WeekClock = 0x04, kRt17WeekOptSeen = 0x08;

// Private record of a format-12 RawState.
struct Rt17State {
    uint8_t* msg;      // 8,192 bytes: gathered packets, then the message's record bytes
    uint8_t* pkt;      // 261 bytes: the packet being received
    double lastTow;    // s, rollover detection of a week set by the user
    uint32_t flags;    // kRt17Week*
    int32_t msgBytes;  // bytes gathered in msg
    int32_t msgLen;    // sum of the gathered packet lengths
    int32_t pktBytes;  // bytes of the packet so far, 0 hunting
    int32_t pktLen;    // n + 6
    int32_t page;      // last page gathered
    int32_t reply;     // reply / transmission number of the message
    int32_t week;      // current GPS week, 0 unknown
};
static_assert(std::is_standard_layout_v<Rt17State>);

int init_rt17(RawState* raw);
void free_rt17(RawState* raw);
// Byte input: codes of the dispatch; 5 when a GSOF ECEF position became the
// station's reference position.
int input_rt17(RawState* raw, uint8_t data);
// File input: bytes until a non-zero result; -2 end of file, 0 after 4,096 bytes.
int input_rt17f(RawState* raw, FILE* fp);

// Week tracking (inner, visible for tests).
int GetWeek(RawState* raw, double tow);
void SetWeek(RawState* raw, double tow, int week);
// Fit interval (hours) of a GPS ephemeris by its fit flag and IODC.
double Rt17FitInterval(int fitFlag, int iodc);
