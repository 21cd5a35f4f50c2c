// RTCM 3 State Space Representation (SSR) messages: orbit, clock, code bias, combined orbit and clock,
// URA, high-rate clock and phase bias, both ways between the frame and the per-satellite SsrCorrection
// records of the codec record.
//
// The encoders write through the bounded frame writer: a satellite block that would pass the end of the
// frame buffer ends the message, the header then counts the satellites actually written, and the cut is
// traced. A message above the RTCM 3 payload limit is still refused by gen_rtcm3.
#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

// Update interval in seconds, indexed by the 4-bit header field, so the 16 entries cover every
// value readHeader can index with. encode_ssr_head takes the first entry that is not below the
// requested interval, which needs the list to stay ascending.
const double ssrudint[16] = {1, 2, 5, 10, 15, 30, 60, 120, 240, 300, 600, 900, 1800, 3600, 7200, 10800};

// clang-format off
const char* const codes_gps[17] = {"1C", "1P", "1W", "1Y", "1M", "2C", "2D", "2S", "2L", "2X", "2P", "2W", "2Y", "2M", "5I", "5Q", "5X"};
// As in the other signal tables here, the position of a code is its 5-bit indicator in the
// message: "2P" travels as 3. Reordering or inserting entries changes the wire format.
const char* const codes_glo[4] = {"1C", "1P", "2C", "2P"};
// With 19 entries this is the longest signal table, and it sets the row width of the lookup array
// in indicatorCode.
const char* const codes_gal[19] = {"1A", "1B", "1C", "1X", "1Z", "5I", "5Q", "5X", "7I", "7Q", "7X", "8L", "8Q", "8X", "6A", "6B", "6C", "6X", "6Z"};
const char* const codes_qzs[13] = {"1C", "1S", "1L", "2S", "2L", "2X", "5I", "5Q", "5X", "6S", "6L", "6X", "1X"};
const char* const codes_bds[9] = {"1I", "1Q", "1X", "7I", "7Q", "7X", "6I", "6Q", "6X"};
const char* const codes_sbs[4] = {"1C", "5I", "5Q", "5X"};
// clang-format on

namespace {

// Per-system layout: message numbers, id/IODE/IODCRC widths, PRN offset and the signal table.
struct SsrSystem {
    int sys;
    int base;       // kind 1; kind n is base + n - 1
    int phaseBias;  // kind 7
    // Field widths in bits. A width of 0 for iodCrcBits means the system has no such field in its
    // satellite block.
    int idBits, iodeBits, iodCrcBits, countBits;
    // PRN = transmitted id + prnOffset. QZSS id 1 is PRN 193, SBAS id 0 is PRN 120 and BeiDou id 0
    // is PRN 1.
    int prnOffset;
    const char* const* codes;
    // Must equal the length of `codes`: it bounds both the table lookups and the check on received
    // indicators.
    int ncodes;
};
// indicatorCode uses a row's position here as an index into an array of six rows, so a new system
// needs that array and its fill loop enlarged too.
const SsrSystem kSystems[] = {
    {SYS_GPS, 1057, 2065, 6, 8, 0, 6, 0, codes_gps, 17},
    {SYS_GLO, 1063, 2066, 5, 8, 0, 6, 0, codes_glo, 4},
    {SYS_GAL, 1240, 2067, 6, 10, 0, 6, 0, codes_gal, 19},
    {SYS_QZS, 1246, 2068, 4, 8, 0, 4, 192, codes_qzs, 13},
    {SYS_SBS, 1252, 2069, 6, 9, 24, 6, 120, codes_sbs, 4},
    {SYS_CMP, 1258, 2070, 6, 10, 24, 6, 1, codes_bds, 9},
};

// Returns a pointer into kSystems, not a copy, because indicatorCode derives the row number from
// the address.
const SsrSystem* ssrSystem(int sys) {
    for (const SsrSystem& s : kSystems)
        if (s.sys == sys) return &s;
    return nullptr;
}

// Observation code of each indicator of a system's table, looked up once.
uint8_t indicatorCode(const SsrSystem& s, int indicator) {
    // Built on the first call and shared by all later ones. Cells past a system's last signal stay
    // 0 from the value initialisation, and callers treat code 0 as "no code".
    static const auto table = [] {
        struct {
            uint8_t code[6][19];
        } t{};
        for (int k = 0; k < 6; k++)
            for (int i = 0; i < kSystems[k].ncodes; i++)
                t.code[k][i] = obs2code(kSystems[k].codes[i], nullptr);
        return t;
    }();
    // The subtraction is valid only when `s` refers to an element of kSystems itself. The
    // indicator is not checked here, so callers must keep it below s.ncodes.
    return table.code[&s - kSystems][indicator];
}

// Correction kind whose interval, IOD (and datum) describe a message of kind 1-7.
SsrKind headerKind(int kind) {
    // The combined kind 4 shares the default with kind 1: its header values come from the orbit
    // entry, although the message carries clocks as well.
    switch (kind) {
        case 2:
            return SSR_CLOCK;
        case 3:
            return SSR_CBIAS;
        case 5:
            return SSR_URA;
        case 6:
            return SSR_HRCLOCK;
        case 7:
            return SSR_PBIAS;
        default:
            return SSR_ORBIT;
    }
}

// Header length in bits (from the start of the frame) of kind 1-7.
int headerBits(int kind, const SsrSystem& s) {
    // The terms are the 24 bits ahead of the payload, message number, epoch, interval, sync flag,
    // IOD, provider, solution and satellite count. GPS orbit gives 24+12+20+4+1+4+16+4+6+1 = 92.
    // This sum must stay in step with readHeader and encode_ssr_head.
    int bits = 24 + 12 + (s.sys == SYS_GLO ? 17 : 20) + 4 + 1 + 4 + 16 + 4 + s.countBits;
    if (kind == 1 || kind == 4) bits += 1;
    if (kind == 7) bits += 2;
    return bits;
}

// Decoded header fields. One header serves every satellite of the message, and stamp copies its
// interval and IOD into each record.
struct SsrHead {
    int sync = 0, iod = 0, refd = 0, nsat = 0, provid = 0, solid = 0, udi = 0;
    double udint = 0.0;
};

// Reads the header of kind 1-7; -1 when the frame is shorter than the header.
int readHeader(RtcmControl* rtcm, const SsrSystem& s, int kind, SsrHead* h, RtcmBitReader* r) {
    const int type = rtcm3Type(rtcm);
    // frameLength counts bytes from the start of the frame. A 92-bit header therefore needs at
    // least 12 bytes, since 11 bytes hold only 88 bits.
    if (8 * rtcm->frameLength < headerBits(kind, s)) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    // Bit 36 is just past the 24 leading bits and the 12-bit message number, which rtcm3Type has
    // already supplied.
    r->seek(36);
    // GLONASS epochs are seconds of the day in 17 bits, the other systems send seconds of the week
    // in 20 bits. This has to come before any use of epochTime below and in stamp.
    if (s.sys == SYS_GLO)
        adjday_glot(rtcm, r->u(17));
    else
        adjweek(rtcm, r->u(20));
    h->udi = static_cast<int>(r->u(4));
    h->udint = ssrudint[h->udi];
    h->sync = static_cast<int>(r->u(1));
    // The datum flag exists only in messages with orbits and sits between the sync flag and the
    // IOD. Reading it for another kind would shift every later field by one bit.
    if (kind == 1 || kind == 4) h->refd = static_cast<int>(r->u(1));
    h->iod = static_cast<int>(r->u(4));
    h->provid = static_cast<int>(r->u(16));
    h->solid = static_cast<int>(r->u(4));
    if (kind == 7) r->skip(2);  // dispersive bias and Melbourne-Wuebbena consistency
    h->nsat = static_cast<int>(r->u(s.countBits));
    // The time string is formatted only when a trace or a description will use it.
    if (gettracelevel() >= 4 || rtcm->describeMessages) {
        char ts[64];
        time2str(rtcm->epochTime, ts, 2);
        const char* fmt =
            (kind == 1 || kind == 4)
                ? "decode_ssr1_head: time=%s sys=%d nsat=%d sync=%d iod=%d provid=%d solid=%d\n"
            : kind == 7 ? "decode_ssr7_head: time=%s sys=%d nsat=%d sync=%d iod=%d provid=%d solid=%d\n"
                        : "decode_ssr2_head: time=%s sys=%d nsat=%d sync=%d iod=%d provid=%d solid=%d\n";
        trace(4, fmt, ts, s.sys, h->nsat, h->sync, h->iod, h->provid, h->solid);
        rtcmDescribe(rtcm, " %s nsat=%2d iod=%2d udi=%2d sync=%d", ts, h->nsat, h->iod, h->udi, h->sync);
    }
    // Zero satellites is a valid result; callers treat only negative values as failure.
    return h->nsat;
}

// Time, interval and IOD are kept per correction kind, so a satellite's orbit and clock can come
// from different messages without overwriting each other's reference values.
void stamp(SsrCorrection& c, SsrKind k, const RtcmControl* rtcm, const SsrHead& h) {
    c.t0[k] = rtcm->epochTime;
    c.updateInterval[k] = h.udint;
    c.iod[k] = h.iod;
}

// Satellite number of a block, traced when unknown.
int blockSatellite(const RtcmControl* rtcm, const SsrSystem& s, int id) {
    int prn = id + s.prnOffset;
    int sat = satno(s.sys, prn);
    // The caller gets 0 and skips the satellite. Its bits have been consumed by then, so the next
    // block is still read from the right position.
    if (!sat) trace(2, "rtcm3 %d satellite number error: prn=%d\n", rtcm3Type(rtcm), prn);
    return sat;
}

// Handles kinds 1-6; phase bias has its own decoder. Each block is read completely into locals
// before the satellite is looked up, so an unknown satellite changes no record and leaves the
// reader aligned. Returns -1 for an unknown system or a short header.
int decodeKind(RtcmControl* rtcm, int sys, int kind) {
    const SsrSystem* s = ssrSystem(sys);
    if (!s) return -1;
    const int type = rtcm3Type(rtcm);
    RtcmBitReader r = rtcm3Reader(rtcm);
    SsrHead h;
    if (readHeader(rtcm, *s, kind, &h, &r) < 0) return -1;
    const bool orbit = kind == 1 || kind == 4, clock = kind == 2 || kind == 4;
    // Smallest size of one satellite block. Orbit adds 22+20+20+21+19+19 = 121 bits and clock
    // 22+21+27 = 70, so a GPS combined block takes 6+8+121+70 = 205. For code biases only the
    // 5-bit count is included, as the entries are checked one by one.
    int bits = s->idBits;
    if (orbit) bits += s->iodeBits + s->iodCrcBits + 121;
    if (clock) bits += 70;
    if (kind == 3) bits += 5;
    if (kind == 5) bits += 6;
    if (kind == 6) bits += 22;
    // A frame that ends before the announced count stops the loop quietly: satellites already
    // stored are kept and the normal return value is used.
    for (int i = 0; i < h.nsat && r.fits(bits); i++) {
        int id = static_cast<int>(r.u(s->idBits));
        int iode = 0, iodcrc = 0, ura = 0;
        double deph[3] = {0}, ddeph[3] = {0}, dclk[3] = {0}, hrclk = 0.0;
        float cbias[kMaxCode] = {0};
        if (orbit) {
            iode = static_cast<int>(r.u(s->iodeBits));
            iodcrc = static_cast<int>(r.u(s->iodCrcBits));
            // The first component has a finer step but two more bits, so all three cover the same
            // range: 2^21 * 1E-4 and 2^19 * 4E-4 are both 209.7152.
            deph[0] = r.s(22) * 1E-4;
            deph[1] = r.s(20) * 4E-4;
            deph[2] = r.s(20) * 4E-4;
            // The rates are balanced in the same way: 2^20 * 1E-6 and 2^18 * 4E-6 both give
            // 1.048576.
            ddeph[0] = r.s(21) * 1E-6;
            ddeph[1] = r.s(19) * 4E-6;
            ddeph[2] = r.s(19) * 4E-6;
        }
        if (clock) {
            dclk[0] = r.s(22) * 1E-4;
            dclk[1] = r.s(21) * 1E-6;
            dclk[2] = r.s(27) * 2E-8;
        }
        if (kind == 3) {
            int nbias = static_cast<int>(r.u(5));
            // Each entry is 5 bits of indicator and 14 of bias, 19 in all. If an indicator
            // repeats, the later entry wins.
            for (int j = 0; j < nbias && r.fits(19); j++) {
                int mode = static_cast<int>(r.u(5));
                double bias = r.s(14) * 0.01;
                // The 5-bit field can reach 31, beyond the end of every signal table. The check
                // comes after the bias has been read, so skipping the entry keeps the reader
                // aligned.
                if (mode >= s->ncodes) {
                    trace(2, "rtcm3 %d not supported mode: mode=%d\n", type, mode);
                    continue;
                }
                uint8_t code = indicatorCode(*s, mode);
                // Observation codes count from 1 while the bias arrays start at 0, hence the -1;
                // code 0 has no slot and is dropped.
                if (code) cbias[code - 1] = static_cast<float>(bias);
            }
        }
        if (kind == 5) ura = static_cast<int>(r.u(6));
        if (kind == 6) hrclk = r.s(22) * 1E-4;
        int sat = blockSatellite(rtcm, *s, id);
        if (!sat) continue;
        SsrCorrection& c = rtcm->ssrCorrections[sat - 1];
        if (orbit) {
            stamp(c, SSR_ORBIT, rtcm, h);
            c.iode = iode;
            c.iodCrc = iodcrc;
            c.datum = h.refd;
            for (int k = 0; k < 3; k++) {
                c.orbit[k] = deph[k];
                c.orbitRate[k] = ddeph[k];
            }
        }
        if (clock) {
            stamp(c, SSR_CLOCK, rtcm, h);
            for (int k = 0; k < 3; k++) c.clock[k] = dclk[k];
        }
        // The whole array is replaced, so a signal missing from this message goes to 0 instead of
        // keeping an earlier bias.
        if (kind == 3) {
            stamp(c, SSR_CBIAS, rtcm, h);
            memcpy(c.codeBias, cbias, sizeof(c.codeBias));
        }
        if (kind == 5) {
            stamp(c, SSR_URA, rtcm, h);
            c.ura = ura;
        }
        if (kind == 6) {
            stamp(c, SSR_HRCLOCK, rtcm, h);
            c.highRateClock = hrclk;
        }
        // encodeKind sends only satellites with this flag set.
        c.updated = 1;
    }
    // The sync flag announces further messages for the same epoch, so 10 is returned only once the
    // flag is clear.
    return h.sync ? 0 : 10;
}

// Signal indicators of a satellite's non-zero biases (code biases, or phase biases when `phase`).
int biasIndicators(const SsrSystem& s, const SsrCorrection& c, bool phase, int* ind) {
    // A bias of exactly zero counts as absent. This agrees with the decoders, which leave 0 for
    // signals that were not sent. `ind` receives at most s.ncodes entries, in table order.
    int n = 0;
    for (int i = 0; i < s.ncodes; i++) {
        uint8_t code = indicatorCode(s, i);
        if (!code) continue;
        if (phase ? c.phaseBias[code - 1] != 0.0 : c.codeBias[code - 1] != 0.0f) ind[n++] = i;
    }
    return n;
}

// Collects the satellites first because the header, written before the blocks, carries their
// count. Returns 1 with frameBits set, or 0 when the message cannot be built.
int encodeKind(RtcmControl* rtcm, int sys, int kind, int sync) {
    trace(3, "encode_ssr%d: sys=%d sync=%d\n", kind, sys, sync);
    const SsrSystem* s = ssrSystem(sys);
    if (!s || (kind == 7 && sys == SYS_SBS)) return 0;
    const SsrKind hk = headerKind(kind);

    int sats[kMaxSat], n = 0;
    double udint = 0.0;
    int iod = 0, refd = 0;
    // There is one header for all satellites, so interval, IOD and datum end up being those of the
    // highest-numbered updated satellite; the records are expected to agree. With no updated
    // satellite, a message with a count of 0 is still written.
    for (int sat = 1; sat <= kMaxSat; sat++) {
        if (satsys(sat, nullptr) != sys || !rtcm->ssrCorrections[sat - 1].updated) continue;
        const SsrCorrection& c = rtcm->ssrCorrections[sat - 1];
        sats[n++] = sat;
        udint = c.updateInterval[hk];
        iod = c.iod[hk];
        refd = c.datum;
    }
    const int pos = encode_ssr_head(kind, rtcm, sys, n, udint, sync, iod, refd);
    if (!pos) return 0;
    // Keeps the last 3 bytes of the buffer free, the size of the CRC that closes an RTCM 3 frame.
    const int limit = (kRtcmFrameBufferSize - 3) * 8;
    const bool orbit = kind == 1 || kind == 4, clock = kind == 2 || kind == 4;
    RtcmBitWriter w = rtcm3Writer(rtcm, pos);
    int written = 0;
    for (int k = 0; k < n; k++) {
        const int sat = sats[k];
        const SsrCorrection& c = rtcm->ssrCorrections[sat - 1];
        int ind[kMaxCode], nb = 0;
        int bits = s->idBits;
        if (orbit) bits += s->iodeBits + s->iodCrcBits + 121;
        if (clock) bits += 70;
        if (kind == 3) {
            nb = biasIndicators(*s, c, false, ind);
            bits += 5 + 19 * nb;
        }
        if (kind == 5) bits += 6;
        if (kind == 6) bits += 22;
        if (kind == 7) {
            nb = biasIndicators(*s, c, true, ind);
            // 22 bits are the signal count (5), yaw angle (9) and yaw rate (8). Each signal takes
            // 5+1+2+4+20+17 = 49, so a QZSS satellite with two signals needs 4+22+98 = 124.
            bits += 22 + 49 * nb;
        }
        // Tested before the first bit of the block is written, so a satellite is either complete
        // in the message or absent from it.
        if (w.pos() + bits > limit) break;
        int prn = 0;
        satsys(sat, &prn);
        // Inverse of blockSatellite: QZSS PRN 193 is sent as id 1.
        w.u(s->idBits, static_cast<uint32_t>(prn - s->prnOffset));
        if (orbit) {
            w.u(s->iodeBits, static_cast<uint32_t>(c.iode));
            w.u(s->iodCrcBits, static_cast<uint32_t>(c.iodCrc));
            // Values are rounded to the nearest step: an orbit component of 1.23456 becomes 12346
            // and decodes as 1.2346. Widths and steps must match those in decodeKind.
            w.s(22, rtcmRoundI(c.orbit[0] / 1E-4));
            w.s(20, rtcmRoundI(c.orbit[1] / 4E-4));
            w.s(20, rtcmRoundI(c.orbit[2] / 4E-4));
            w.s(21, rtcmRoundI(c.orbitRate[0] / 1E-6));
            w.s(19, rtcmRoundI(c.orbitRate[1] / 4E-6));
            w.s(19, rtcmRoundI(c.orbitRate[2] / 4E-6));
        }
        if (clock) {
            w.s(22, rtcmRoundI(c.clock[0] / 1E-4));
            w.s(21, rtcmRoundI(c.clock[1] / 1E-6));
            w.s(27, rtcmRoundI(c.clock[2] / 2E-8));
        }
        if (kind == 3) {
            w.u(5, static_cast<uint32_t>(nb));
            for (int j = 0; j < nb; j++) {
                w.u(5, static_cast<uint32_t>(ind[j]));
                w.s(14, rtcmRoundI(c.codeBias[indicatorCode(*s, ind[j]) - 1] / 0.01));
            }
        }
        if (kind == 5) w.u(6, static_cast<uint32_t>(c.ura));
        if (kind == 6) w.s(22, rtcmRoundI(c.highRateClock / 1E-4));
        if (kind == 7) {
            w.u(5, static_cast<uint32_t>(nb));
            // 256 steps span 180 degrees, so the 9 bits cover a full turn; 90 degrees is sent as
            // 128.
            w.u(9, static_cast<uint32_t>(rtcmRoundI(c.yawAngle / 180.0 * 256.0)));
            // One step is 180/8192, about 0.022, and the signed 8-bit field spans -2.8125 to just
            // under +2.8125.
            w.s(8, rtcmRoundI(c.yawRate / 180.0 * 8192.0));
            for (int j = 0; j < nb; j++) {
                uint8_t code = indicatorCode(*s, ind[j]);
                w.u(5, static_cast<uint32_t>(ind[j]));
                w.u(1, 0);  // integer indicator
                w.u(2, 0);  // wide-lane integer indicator
                w.u(4, 0);  // discontinuity counter
                w.s(20, rtcmRoundI(c.phaseBias[code - 1] / 1E-4));
                w.u(17, static_cast<uint32_t>(rtcmRoundI(c.phaseBiasStd[code - 1] / 1E-4)));
            }
        }
        written++;
    }
    // The satellite count is the last header field, so it starts countBits before the first block.
    // For a GPS orbit message the blocks start at bit 92 and the count is rewritten at bit 86.
    if (written < n) {
        trace(2, "encode_ssr%d: sys=%d frame full: %d of %d satellites encoded\n", kind, sys, written, n);
        RtcmBitWriter count = rtcm3Writer(rtcm, pos - s->countBits);
        count.u(s->countBits, static_cast<uint32_t>(written));
    }
    if (!w.ok()) return 0;
    rtcm->frameBits = w.pos();
    return 1;
}

}  // namespace

// Reads the header layout that has the datum flag, shared by kinds 1 and 4. The outputs are
// written only on success, and bitpos is then the first bit of the first satellite block.
int decode_ssr1_head(RtcmControl* rtcm, int sys, int* sync, int* iod, double* udint, int* refd, int* bitpos) {
    const SsrSystem* s = ssrSystem(sys);
    if (!s) return -1;
    RtcmBitReader r = rtcm3Reader(rtcm);
    SsrHead h;
    if (readHeader(rtcm, *s, 1, &h, &r) < 0) return -1;
    *sync = h.sync;
    *iod = h.iod;
    *udint = h.udint;
    *refd = h.refd;
    *bitpos = r.pos();
    return h.nsat;
}

// Same as decode_ssr1_head for the layout without the datum flag (kinds 2, 3, 5 and 6). Kind 7
// does not fit, because its header has two extra bits before the count.
int decode_ssr2_head(RtcmControl* rtcm, int sys, int* sync, int* iod, double* udint, int* bitpos) {
    const SsrSystem* s = ssrSystem(sys);
    if (!s) return -1;
    RtcmBitReader r = rtcm3Reader(rtcm);
    SsrHead h;
    if (readHeader(rtcm, *s, 2, &h, &r) < 0) return -1;
    *sync = h.sync;
    *iod = h.iod;
    *udint = h.udint;
    *bitpos = r.pos();
    return h.nsat;
}

int decode_ssr1(RtcmControl* rtcm, int sys) {
    return decodeKind(rtcm, sys, 1);
}
int decode_ssr2(RtcmControl* rtcm, int sys) {
    return decodeKind(rtcm, sys, 2);
}
int decode_ssr3(RtcmControl* rtcm, int sys) {
    return decodeKind(rtcm, sys, 3);
}
int decode_ssr4(RtcmControl* rtcm, int sys) {
    return decodeKind(rtcm, sys, 4);
}
int decode_ssr5(RtcmControl* rtcm, int sys) {
    return decodeKind(rtcm, sys, 5);
}
int decode_ssr6(RtcmControl* rtcm, int sys) {
    return decodeKind(rtcm, sys, 6);
}

// Follows the pattern of decodeKind with a nested list of signals per satellite. Once the header
// is read, the result for systems other than SBAS is 20, whatever the sync flag says.
int decode_ssr7(RtcmControl* rtcm, int sys) {
    const SsrSystem* s = ssrSystem(sys);
    if (!s) return -1;
    const int type = rtcm3Type(rtcm);
    RtcmBitReader r = rtcm3Reader(rtcm);
    SsrHead h;
    if (readHeader(rtcm, *s, 7, &h, &r) < 0) return -1;
    if (sys == SYS_SBS) return h.sync ? 0 : 10;  // no SBAS phase biases
    if (h.nsat == 0) return 20;
    for (int i = 0; i < h.nsat && r.fits(s->idBits + 22); i++) {
        int id = static_cast<int>(r.u(s->idBits));
        int nbias = static_cast<int>(r.u(5));
        int yaw = static_cast<int>(r.u(9));
        int yawRate = r.s(8);
        double bias[kMaxCode] = {0};
        float std[kMaxCode] = {0};
        for (int j = 0; j < nbias && r.fits(49); j++) {
            int mode = static_cast<int>(r.u(5));
            // These 7 bits are not stored but must be stepped over to reach the bias.
            r.skip(1 + 2 + 4);  // integer, wide-lane integer, discontinuity counter
            double b = r.s(20) * 1E-4;
            double sd = r.u(17) * 1E-4;
            if (mode >= s->ncodes) {
                trace(2, "rtcm3 %d not supported mode: mode=%d\n", type, mode);
                continue;
            }
            uint8_t code = indicatorCode(*s, mode);
            if (!code) continue;
            bias[code - 1] = b;
            std[code - 1] = static_cast<float>(sd);
        }
        int sat = blockSatellite(rtcm, *s, id);
        if (!sat) continue;
        SsrCorrection& c = rtcm->ssrCorrections[sat - 1];
        stamp(c, SSR_PBIAS, rtcm, h);
        // Undoes the encoder's scaling: a field of 128 is 90 degrees.
        c.yawAngle = yaw * 180.0 / 256.0;
        c.yawRate = yawRate * 180.0 / 8192.0;
        // Both arrays are replaced as a whole, so signals absent from the block are reset to 0
        // together with their deviations.
        memcpy(c.phaseBias, bias, sizeof(c.phaseBias));
        memcpy(c.phaseBiasStd, std, sizeof(c.phaseBiasStd));
    }
    return 20;
}

// Writes the header for kinds 1-7 and returns the bit position where the satellite blocks start,
// or 0 on failure. A valid position lies past bit 24, so 0 cannot be mistaken for one.
int encode_ssr_head(int kind, RtcmControl* rtcm, int sys, int nsat, double udint, int sync, int iod,
                    int refd) {
    const SsrSystem* s = ssrSystem(sys);
    if (!s || kind < 1 || kind > 7) return 0;
    const int type = kind == 7 ? s->phaseBias : s->base + kind - 1;
    // Intervals are rounded up to the next table entry: 45 s becomes index 6 (60 s), and 0 becomes
    // index 0 (1 s). Anything above 10800 s keeps index 15.
    int udi = 15;
    for (int i = 0; i < 16; i++)
        if (udint <= ssrudint[i]) {
            udi = i;
            break;
        }
    trace(4, "encode_ssr_head: type=%d sys=%d nsat=%d sync=%d iod=%d udint=%.0f\n", type, sys, nsat, sync,
          iod, udint);
    RtcmBitWriter w = rtcm3Writer(rtcm, 24);
    w.u(12, static_cast<uint32_t>(type));
    if (sys == SYS_GLO) {
        // GLONASS time is UTC plus three hours, hence the 10800 s. The remainder by 86400 turns
        // the second of the week into the second of the day: 22:00 UTC becomes 01:00, sent as
        // 3600.
        double tow = time2gpst(timeadd(gpst2utc(rtcm->epochTime), 10800.0), nullptr);
        w.u(17, static_cast<uint32_t>(rtcmRoundI(std::fmod(tow, 86400.0))));
    } else {
        w.u(20, static_cast<uint32_t>(rtcmRoundI(time2gpst(rtcm->epochTime, nullptr))));
    }
    w.u(4, static_cast<uint32_t>(udi));
    w.u(1, sync ? 1 : 0);
    if (kind == 1 || kind == 4) w.u(1, static_cast<uint32_t>(refd));
    w.u(4, static_cast<uint32_t>(iod));
    w.u(16, 0);  // provider id
    w.u(4, 0);   // solution id
    if (kind == 7) w.u(2, 0);
    // This field has to stay last, because encodeKind finds it by stepping back countBits from the
    // returned position.
    w.u(s->countBits, static_cast<uint32_t>(nsat));
    return w.ok() ? w.pos() : 0;
}

int encode_ssr1(RtcmControl* rtcm, int sys, int sync) {
    return encodeKind(rtcm, sys, 1, sync);
}
int encode_ssr2(RtcmControl* rtcm, int sys, int sync) {
    return encodeKind(rtcm, sys, 2, sync);
}
int encode_ssr3(RtcmControl* rtcm, int sys, int sync) {
    return encodeKind(rtcm, sys, 3, sync);
}
int encode_ssr4(RtcmControl* rtcm, int sys, int sync) {
    return encodeKind(rtcm, sys, 4, sync);
}
int encode_ssr5(RtcmControl* rtcm, int sys, int sync) {
    return encodeKind(rtcm, sys, 5, sync);
}
int encode_ssr6(RtcmControl* rtcm, int sys, int sync) {
    return encodeKind(rtcm, sys, 6, sync);
}
int encode_ssr7(RtcmControl* rtcm, int sys, int sync) {
    return encodeKind(rtcm, sys, 7, sync);
}

namespace {

// System and kind (1-7) of an SSR message number; false for other numbers.
bool ssrTypeOf(int type, int* sys, int* kind) {
    for (const SsrSystem& s : kSystems) {
        // Kinds 1-6 are consecutive numbers from the base: 1060 is GPS, 1060 - 1057 + 1 = kind 4.
        if (type >= s.base && type <= s.base + 5) {
            *sys = s.sys;
            *kind = type - s.base + 1;
            return true;
        }
        // SBAS is left out, so 2069 is reported as an unhandled number.
        if (type == s.phaseBias && s.sys != SYS_SBS) {
            *sys = s.sys;
            *kind = 7;
            return true;
        }
    }
    return false;
}

}  // namespace

// Returns 0 for a number that is not a handled SSR message, the same value a decoded message gives
// while more of its epoch is to follow.
int decode_ssr(RtcmControl* rtcm, int type) {
    int sys = 0, kind = 0;
    if (!ssrTypeOf(type, &sys, &kind)) return 0;
    return kind == 7 ? decode_ssr7(rtcm, sys) : decodeKind(rtcm, sys, kind);
}

// Unlike decoding, all seven kinds go through the one encoder.
int encode_ssr(RtcmControl* rtcm, int type, int sync) {
    int sys = 0, kind = 0;
    if (!ssrTypeOf(type, &sys, &kind)) return 0;
    return encodeKind(rtcm, sys, kind, sync);
}
