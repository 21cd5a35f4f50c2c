/*
 * Turns NovAtel OEM3 logs into observations, GPS ephemerides, ionosphere and UTC parameters, and
 * SBAS messages held in RawState. The byte and file inputs pass kOem3Spec and Oem3Decode to the
 * shared framing code, so a framed message comes back to decode_oem3, which checks length and
 * checksum before it picks a handler. RGEB and RGED unpack different layouts into the same Oem3Obs
 * record, and StoreObs merges the records of one epoch into raw->obs. Slip detection relies on the
 * time, lock time and parity that StoreObs keeps per satellite and slot between frames.
 */
#include "rcv/oem3.h"

#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rcv/oem4.h"  // obsindex
#include "rcv/raw_codes.h"
#include "rcv/lnav_store.h"
#include "runtime/trace.h"

namespace {

constexpr int B = 12;  // body offset
constexpr double kLamL1 = 0.1902936727984, kLamL2 = 0.2442102134246;

// A length with the top bit set would turn negative as an int, so it is reported as -1 and falls
// below the layout's minimum of 12.
int Oem3FrameLen(const uint8_t* buff) {
    uint32_t len = static_cast<uint32_t>(buff[8]) | buff[9] << 8 | buff[10] << 16 |
                   static_cast<uint32_t>(buff[11]) << 24;
    return len > 0x7FFFFFFFu ? -1 : static_cast<int>(len);
}

int Oem3Decode(RawState* raw) {
    return decode_oem3(raw);
}

// A frame shorter than its 12-byte header is refused: its checksum would cover
// less than the header and its handlers would read past it.
const RawFrameLayout kOem3Spec = {
    .sync = {0xAA, 0x44, 0x11},
    .syncLen = 3,
    .headLen = 12,
    .frameLen = Oem3FrameLen,
    .minLen = 12,
    .maxLen = kRawBuffBytes,
    .trailer = 0,
    .lengthError = "oem3 length error: len=%d\n",
    .fileBound = 4096,
};

// Values other than 1 and 2 count as GPS, so an unknown system is not refused here.
int SysOf(uint32_t v) {
    return v == 1 ? SYS_GLO : v == 2 ? SYS_SBS : SYS_GPS;
}

// One observation record of RGEB or RGED.
struct Oem3Obs {
    int sys, prn, slot, parity;
    double psr, phase, doppler, cn0, lockt;
};

// Needs raw->time already set to the epoch of the record. The lock history is updated before a
// place in raw->obs is sought, so it stays current even when the set is full and the observation
// is dropped.
void StoreObs(RawState* raw, const Oem3Obs& o, const char* satError) {
    int sat = satno(o.sys, o.prn);
    if (!sat) {
        trace(2, satError, o.sys, o.prn);
        return;
    }
    int i = sat - 1, s = o.slot;
    int lost = 0;
    GnssTime& last = raw->obstime[i][s];
    if (last.time != 0) {
        double tt = timediff(raw->time, last);
        // A lock time that grew by less than the elapsed time means tracking restarted; 0.05 s is
        // allowed for rounding. With 100.0 s stored, 100.5 s now and 1 s elapsed, 0.55 < 1 flags a
        // loss. A changed parity flag counts too, because the phase may then jump by half a cycle.
        if (o.lockt - raw->locktime[i][s] + 0.05 < tt || o.parity != raw->halfcyc[i][s]) lost = 1;
    }
    last = raw->time;
    raw->locktime[i][s] = o.lockt;
    raw->halfcyc[i][s] = static_cast<uint8_t>(o.parity);
    // A different epoch empties the set, while records of the same epoch add to it, so L1 and L2
    // of a satellite end up in one entry.
    if (raw->obs.data && std::fabs(timediff(raw->obs.data[0].time, raw->time)) > 1e-9) raw->obs.count = 0;
    int idx = obsindex(&raw->obs, raw->time, sat);
    if (idx < 0) return;
    ObsData& d = raw->obs.data[idx];
    d.phase[s] = o.phase;
    d.range[s] = o.psr;
    d.doppler[s] = static_cast<float>(o.doppler);
    d.snr[s] = Oem4Snr(o.cn0);
    // Bit 0 is the loss of lock and bit 1 is set while parity is unknown, hence the inversion:
    // lost 1 with parity 0 gives 1 ^ 2 = 3, lost 0 with parity 1 gives 2 ^ 2 = 0.
    d.lli[s] = static_cast<uint8_t>((lost | o.parity << 1) ^ 2);
    d.code[s] = s == 0 ? kCode1C : kCode2P;
}

int DecodeRgeb(RawState* raw, RawFieldReader& rd) {
    trace(3, "decode_rgeb: len=%d\n", raw->len);
    int64_t n = rd.u4(B + 12);
    // The count is a full 32-bit value from the frame; held in 64 bits, 44 * n cannot overflow and
    // slip past this check. Two records need 32 + 88 = 120 bytes.
    if (raw->len != 32 + 44 * n) {
        trace(2, "oem3 regb length error: len=%d nobs=%d\n", raw->len, static_cast<int>(n));
        return -1;
    }
    raw->time = gpst2time(adjgpsweek(static_cast<int>(rd.u4(B))), rd.r8(B + 4));
    for (int64_t k = 0; k < n; k++) {
        int p = B + 20 + static_cast<int>(k) * 44;
        uint32_t stat = rd.u4(p + 40);
        Oem3Obs o{};
        o.sys = SysOf((stat >> 15) & 7);
        o.prn = static_cast<int>(rd.u4(p));
        o.parity = (stat >> 10) & 1;
        o.slot = (stat >> 20) & 1;
        o.psr = rd.r8(p + 4);
        o.phase = -rd.r8(p + 16);
        o.doppler = rd.r4(p + 28);
        o.cn0 = rd.r4(p + 32);
        o.lockt = rd.r4(p + 36);
        StoreObs(raw, o, "oem3 regb satellite number error: sys=%d prn=%d\n");
    }
    return 1;
}

int DecodeRged(RawState* raw, RawFieldReader& rd) {
    trace(3, "decode_rged: len=%d\n", raw->len);
    int n = rd.u2(B);
    if (raw->len != 24 + 20 * n) {
        trace(2, "oem3 regd length error: len=%d nobs=%d\n", raw->len, n);
        return -1;
    }
    raw->time = gpst2time(adjgpsweek(rd.u2(B + 2)), rd.u4(B + 4) * 0.01);
    for (int k = 0; k < n; k++) {
        int p = B + 12 + k * 20;
        uint32_t w0 = rd.u4(p), w2 = rd.u4(p + 8), w3 = rd.u4(p + 12), w4 = rd.u4(p + 16);
        double adr = rd.i4(p + 4) / 256.0;
        Oem3Obs o{};
        o.prn = static_cast<int>(w0 & 0x3F);
        o.cn0 = ((w0 >> 6) & 0x1F) + 20.0;
        o.lockt = (w0 >> 11) / 32.0;
        // The word holds a signed 28-bit Doppler above the top 4 bits of a 36-bit pseudorange. For
        // 0xFFFFF001 the arithmetic shift gives -256, so -1.0, and the low nibble 1 adds
        // 4294967296 / 128 = 33554432 m to the range.
        o.doppler = (static_cast<int32_t>(w2) >> 4) / 256.0;
        o.psr = (static_cast<double>(w2 & 0xF) * 4294967296.0 + w3) / 128.0;
        o.parity = (w4 >> 18) & 1;
        o.sys = SysOf((w4 >> 23) & 7);
        o.slot = (w4 >> 28) & 1;
        double lam = o.slot == 0 ? kLamL1 : kLamL2;
        // The accumulated phase is sent without its rollovers, so the multiple of 8388608 cycles
        // that brings the phase closest to the pseudorange is added. A range of 115,610,780 cycles
        // with adr 1,000,000 gives 13.90, so 14 rolls and a phase of 116,440,512.
        double rolls = std::floor((o.psr / lam + adr) / 8388608.0 + 0.5);
        o.phase = rolls * 8388608.0 - adr;
        StoreObs(raw, o, "oem3 regd satellite number error: sys=%d prn=%d\n");
    }
    return 1;
}

int DecodeRepb(RawState* raw, RawFieldReader& rd) {
    trace(3, "decode_repb: len=%d\n", raw->len);
    if (raw->len != 108) {
        trace(2, "oem3 repb length error: len=%d\n", raw->len);
        return -1;
    }
    int prn = static_cast<int>(rd.u4(B));
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "oem3 repb satellite number error: prn=%d\n", prn);
        return -1;
    }
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    if (!RawLnavEphemeris(raw->buff + B + 4, &eph)) {
        trace(2, "oem3 repb subframe error: prn=%d\n", prn);
        return -1;
    }
    // Set again so that the satellite stored is the one of the log's PRN, whatever the subframe
    // decoder left in the field.
    eph.sat = static_cast<int16_t>(sat);
    return RawStoreEph(raw, eph, eph.iode == raw->nav.eph[sat - 1].iode);
}

int DecodeIonb(RawState* raw, RawFieldReader& rd) {
    if (raw->len != 76) {
        trace(2, "oem3 ionb length error: len=%d\n", raw->len);
        return -1;
    }
    for (int i = 0; i < 8; i++) raw->nav.ionUtc.ionGps[i] = rd.r8(B + 8 * i);
    return 9;
}

int DecodeUtcb(RawState* raw, RawFieldReader& rd) {
    trace(3, "decode_utcb: len=%d\n", raw->len);
    if (raw->len != 52) {
        trace(2, "oem3 utcb length error: len=%d\n", raw->len);
        return -1;
    }
    UtcParams& u = raw->nav.ionUtc.utcGps;
    u.utcBias = rd.r8(B);
    u.utcDrift = rd.r8(B + 8);
    u.refTime = rd.u4(B + 16);
    u.refWeek = adjgpsweek(static_cast<int>(rd.u4(B + 20)));
    raw->nav.leapSeconds = rd.i4(B + 28);
    return 9;
}

// FRMB reads to body offset 53, so a frame shorter than 65 bytes is refused.
int DecodeFrmb(RawState* raw, RawFieldReader& rd) {
    trace(3, "decode_frmb: len=%d\n", raw->len);
    if (raw->len < 65) {
        trace(2, "oem3 frmb length error: len=%d\n", raw->len);
        return -1;
    }
    int week = adjgpsweek(static_cast<int>(rd.u4(B)));
    double tow = rd.r8(B + 4);
    int prn = static_cast<int>(rd.u4(B + 12));
    uint32_t nbits = rd.u4(B + 20);
    // The time is taken before the bit count is tested, so a frame that is then ignored still
    // moves raw->time.
    raw->time = gpst2time(week, tow);
    if (nbits != 250) return 0;
    if (prn < 120 || prn > 142) {
        trace(2, "oem3 frmb satellite number error: prn=%d\n", prn);
        return -1;
    }
    raw->sbasmsg.week = week;
    raw->sbasmsg.tow =
        static_cast<int32_t>(time2gpst(raw->time, nullptr));  // the message time's whole seconds
    raw->sbasmsg.prn = prn;
    rd.bytes(B + 24, raw->sbasmsg.msg, 29);
    return 3;
}

}  // namespace

int input_oem3(RawState* raw, uint8_t data) {
    trace(5, "input_oem3: data=%02x\n", data);
    return RawInputByte(raw, data, kOem3Spec, Oem3Decode);
}

int input_oem3f(RawState* raw, FILE* fp) {
    trace(4, "input_oem3f:\n");
    return RawInputFile(raw, fp, kOem3Spec, Oem3Decode);
}

int decode_oem3(RawState* raw) {
    int len = raw->len;
    RawFieldReader rd(raw->buff, len);
    int type = static_cast<int>(rd.u4(4));
    trace(3, "decode_oem3: type=%3d len=%d\n", type, len);
    if (len < 12 || len > kRawBuffBytes) return -1;
    uint8_t x = 0;
    for (int i = 0; i < len; i++) x ^= raw->buff[i];
    if (x != 0) {
        trace(2, "oem3 checksum error: type=%3d len=%d\n", type, len);
        return -1;
    }
    RawMsgType(raw, "OEM3 %4d (%4d):", type, len);
    switch (type) {
        case 32:
            return DecodeRgeb(raw, rd);
        case 65:
            return DecodeRged(raw, rd);
        case 14:
            return DecodeRepb(raw, rd);
        case 16:
            return DecodeIonb(raw, rd);
        case 17:
            return DecodeUtcb(raw, rd);
        case 54:
            return DecodeFrmb(raw, rd);
        default:
            return 0;
    }
}
