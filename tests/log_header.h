// The header of an outgoing log as the log tests build it: the fields a test
// names, the rest as most tests have them (COM2, fine time, week 2300,
// version 100), reserved words and the AGRIC-only fields zero.
#pragma once

#include <cstdint>

#include "ptl/log_frame.h"

struct TestHeaderFields {
    uint8_t port = 2;
    float idle = 0.0f;
    uint32_t timeStatus = 9;
    uint16_t week = 2300;
    double seconds = 0.0;
    uint16_t reserved = 0;
    uint16_t swVersion = 100;
    uint8_t isShort = 0;
};

inline LogHeaderInfo TestLogHeader(int messageId, const TestHeaderFields& f) {
    LogHeaderInfo hd{};
    hd.messageId = static_cast<uint16_t>(messageId);
    hd.port = f.port;
    hd.idle = f.idle;
    hd.timeStatus = f.timeStatus;
    hd.week = f.week;
    hd.seconds = f.seconds;
    hd.reserved = f.reserved;
    hd.swVersion = f.swVersion;
    hd.isShort = f.isShort;
    return hd;
}
