// Fuzz harness of the navigation message dispatch: the input is a sequence of
// records, each one control byte and a 52-byte baseband message, all decoded into
// one RawState (made once, as the navigation task keeps its decoder).  Control byte
// bit 0: the receiver time is valid (flag 2); bits 1-7 step the receiver time by
// that many seconds before the message.  Messages are decoded whatever their type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "rcv/kavex.h"
#include "rcv/raw_state.h"

namespace navfuzz {

constexpr size_t kRecord = 53;

inline RawState* state() {
    static RawState* raw = [] {
        auto* r = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
        if (r && init_raw(r, 0) != 1) {
            std::free(r);
            r = nullptr;
        }
        return r;
    }();
    return raw;
}

inline int runOne(const uint8_t* data, size_t size) {
    RawState* raw = state();
    if (!raw) return 0;
    raw->time = gpst2time(2448, 262800.0);
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        const uint8_t control = data[at];
        raw->flag = (control & 1) ? 2 : 0;
        raw->time = timeadd(raw->time, control >> 1);
        NavMessage m;
        for (int i = 0; i < 13; i++) {
            const uint8_t* p = data + at + 1 + 4 * i;
            m.words[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
        const int r = decode_rawmsg(raw, &m);
        if (r != -1 && r != 0 && (raw->ephsat < 0 || raw->ephsat > 198)) std::abort();
    }
    return 0;
}

}  // namespace navfuzz
