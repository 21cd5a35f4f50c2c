// One fuzz input through the RTCM 3 input: shared by the libFuzzer target and the corpus replay test.
//
// Input layout: byte 0 selects the mode; the rest is either
//   raw (bit 0 clear): bytes fed to input_rtcm3 as they are, or
//   framed (bit 0 set): chunks of [2-byte length (low 10 bits used)][payload], each wrapped into a frame
//   with a correct CRC so that mutations reach the message decoders.
// Bits 1-2 choose the options ("", "-EPHALL", "-STA=5", "-EPHALL -STA=0"); bit 3 leaves epochTime zero;
// bit 4 turns on the message descriptions.
// Every frame that decodes with a positive result is re-encoded from a copy of what it stored (observations,
// ephemerides, station and SSR corrections; MSM in as many messages as the encoder splits the epoch into;
// 1104 also as the receiver's own BeiDou message), and the generated frames are decoded again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/rtcm.h"

namespace rtcm3fuzz {

struct Records {
    RtcmControl in, out, check;
};

inline Records* records() {
    static Records* r = new Records;  // large: kept for the life of the process
    return r;
}

inline void copyForOutput(const RtcmControl* from, RtcmControl* to) {
    to->stationId = from->stationId;
    to->epochTime = from->epochTime;
    to->station = from->station;
    to->ephemerisSatellite = from->ephemerisSatellite;
    to->epochComplete = 1;
    int n = from->observations.count;
    if (n < 0) n = 0;
    if (n > to->observations.capacity) n = to->observations.capacity;
    memcpy(to->observations.data, from->observations.data, sizeof(ObsData) * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) to->observations.data[i].receiver = 0;
    to->observations.count = n;
    memcpy(to->navigation.eph, from->navigation.eph, sizeof(Ephemeris) * kRtcmNEph);
    memcpy(to->navigation.geph, from->navigation.geph, sizeof(GloEphemeris) * kRtcmNGeph);
    memcpy(to->ssrCorrections, from->ssrCorrections, sizeof(to->ssrCorrections));
}

// The encoders split a large epoch into several messages (each sends at least one satellite), so the
// loop asks again while epochComplete stays 0, as the base-station output does.
inline void reencode(Records* r, int type) {
    copyForOutput(&r->in, &r->out);
    for (int guard = 0; guard <= kRtcmMaxObs; guard++) {
        if (!gen_rtcm3(&r->out, type, 0)) break;
        for (int i = 0; i < r->out.frameBytes; i++) input_rtcm3(&r->check, r->out.frameBuffer[i]);
        if (r->out.epochComplete) break;
    }
}

inline void feedByte(Records* r, uint8_t b) {
    int ret = input_rtcm3(&r->in, b);
    if (ret > 0) {
        int type = static_cast<int>(getbitu(r->in.lastFrame, 24, 12));
        reencode(r, type);
        if (type == 1104) reencode(r, 2104);  // the receiver's own BeiDou message shares the number
    }
}

inline int runOne(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Records* r = records();
    if (!init_rtcm(&r->in) || !init_rtcm(&r->out) || !init_rtcm(&r->check)) return 0;
    static const char* const kOptions[] = {"", "-EPHALL", "-STA=5", "-EPHALL -STA=0"};
    uint8_t mode = data[0];
    strcpy(r->in.options, kOptions[(mode >> 1) & 3]);
    r->in.describeMessages = (mode >> 4) & 1;
    if (!(mode & 8)) {
        double ep[6] = {2024, 3, 10, 12, 34, 56};
        r->in.epochTime = utc2gpst(epoch2time(ep));
    }
    r->check.epochTime = r->in.epochTime;
    if (!(mode & 1)) {
        for (size_t i = 1; i < size; i++) feedByte(r, data[i]);
    } else {
        uint8_t frame[3 + 1023 + 3];
        size_t i = 1;
        while (i + 2 <= size) {
            size_t len = ((static_cast<size_t>(data[i]) << 8) | data[i + 1]) & 1023;
            i += 2;
            if (len > size - i) len = size - i;
            frame[0] = 0xD3;
            frame[1] = static_cast<uint8_t>(len >> 8);
            frame[2] = static_cast<uint8_t>(len);
            memcpy(frame + 3, data + i, len);
            i += len;
            uint32_t crc = rtk_crc24q(frame, static_cast<int>(len + 3));
            frame[len + 3] = static_cast<uint8_t>(crc >> 16);
            frame[len + 4] = static_cast<uint8_t>(crc >> 8);
            frame[len + 5] = static_cast<uint8_t>(crc);
            for (size_t k = 0; k < len + 6; k++) feedByte(r, frame[k]);
        }
    }
    free_rtcm(&r->in);
    free_rtcm(&r->out);
    free_rtcm(&r->check);
    return 0;
}

}  // namespace rtcm3fuzz
