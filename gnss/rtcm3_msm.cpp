// RTCM 3 Multiple Signal Messages (MSM) on input: the signal-id tables, the header with its three masks,
// the satellite and signal data of MSM3 to MSM7, and the storage of the cells into the observation set.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

// clang-format off
//                                   id: 1    2     3     4     5     6     7    8     9     10    11    12    13  14  15    16    17    18  19  20  21  22    23    24    25  26  27  28  29  30    31    32
const char* const msm_sig_gps[32] = {"", "1C", "1P", "1W", "1Y", "1M", "",  "2C", "2P", "2W", "2Y", "2M", "", "", "2S", "2L", "2X", "", "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "1S", "1L", "1X"};
// Index i holds the code text of signal id i + 1, so "1C" at index 1 is id 2. Moving an entry
// changes both the decoding and the reverse lookup in to_sigid.
const char* const msm_sig_glo[32] = {"", "1C", "1P", "",   "",   "",   "",  "2C", "2P", "",   "3I", "3Q", "3X", "", "", "",  "",   "",   "", "", "", "", "",   "",   "", "", "", "", "", "",   "",   ""};
const char* const msm_sig_gal[32] = {"", "1C", "1A", "1B", "1X", "1Z", "",  "6C", "6A", "6B", "6X", "6Z", "", "7I", "7Q", "7X", "", "8I", "8Q", "8X", "", "5I", "5Q", "5X", "", "", "", "", "", "",   "",   ""};
const char* const msm_sig_qzs[32] = {"", "1C", "",   "",   "",   "",   "",  "2C", "6S", "6L", "6X", "",   "", "", "2S", "2L", "2X", "", "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "1S", "1L", "1X"};
const char* const msm_sig_sbs[32] = {"", "1C", "",   "",   "",   "",   "",  "",   "",   "",   "",   "",   "", "", "",   "",   "",   "", "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "",   "",   ""};
const char* const msm_sig_cmp[32] = {"", "2I", "2Q", "2X", "1I", "1Q", "1X", "6I", "6Q", "6X", "",  "",   "", "7I", "7Q", "7X", "", "", "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "",   "",   ""};
const char* const msm_sig_irs[32] = {"", "",   "",   "",   "",   "",   "",  "",   "",   "",   "",   "",   "", "", "",   "",   "",   "", "", "", "", "5I", "5Q", "5X", "", "", "", "", "", "",   "",   ""};
// clang-format on

namespace {

constexpr double kClight = 299792458.0;
// Ranges arrive in milliseconds of light travel and are turned into metres by this factor.
constexpr double kCms = 299792.458;  // one light-millisecond (m)
constexpr double kP2_10 = 1.0 / 1024.0;
constexpr double kP2_24 = 5.9604644775390625E-08;
constexpr double kP2_29 = 1.862645149230957E-09;
constexpr double kP2_31 = 4.656612873077393E-10;
// Marks a fine value that was not sent. save_msm_obs tests against -1E12, far below any real value
// in metres or metres per second, so no exact floating-point comparison is needed.
constexpr double kUnset = -1E16;

// Bits per satellite and per cell of MSM1 to MSM7.
constexpr int kSatBits[8] = {0, 10, 10, 10, 18, 36, 18, 36};
// Sums of the field widths read in decodeMsmBody. An MSM4 cell takes 15 + 22 + 4 + 1 + 6 = 48 bits
// and an MSM7 cell 20 + 24 + 10 + 1 + 10 + 15 = 80. The length check relies on them, so a changed
// field width must be changed here too.
constexpr int kCellBits[8] = {0, 15, 27, 42, 48, 63, 65, 80};

// Index of a system in msmSignalText (GPS, GLONASS, Galileo, QZSS, SBAS, BeiDou, NavIC), -1 other.
int msmTextIndex(int sys) {
    // This order is shared with kTables in msmTable and with the systems list in signalCodes. A
    // system added or moved in one place must be added or moved in all of them.
    return systemOrderIndex(sys, {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_SBS, SYS_CMP, SYS_IRN});
}

const char* const* msmTable(int sys) {
    static const char* const* const kTables[7] = {msm_sig_gps, msm_sig_glo, msm_sig_gal, msm_sig_qzs,
                                                  msm_sig_sbs, msm_sig_cmp, msm_sig_irs};
    int i = msmTextIndex(sys);
    return i < 0 ? nullptr : kTables[i];
}

// Observation code and frequency number of every signal id, per system, and the signal id of every
// observation code, looked up once.
struct SignalCodes {
    // The first two arrays are indexed by signal id minus 1. sigid goes the other way, from
    // observation code to an id of 1 to 32, with 0 for a code the system has no id for.
    uint8_t code[7][32];
    uint8_t freq[7][32];
    uint8_t sigid[7][kMaxCode + 1];
};
const SignalCodes& signalCodes() {
    // A function-local static is built on the first call, and the language makes concurrent first
    // calls wait for it.
    static const SignalCodes s = [] {
        SignalCodes c{};
        const int systems[7] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_SBS, SYS_CMP, SYS_IRN};
        for (int k = 0; k < 7; k++) {
            const char* const* table = msmTable(systems[k]);
            for (int i = 0; i < 32; i++) {
                int f = 0;
                c.code[k][i] = obs2code(table[i], &f);
                c.freq[k][i] = static_cast<uint8_t>(f);
            }
            for (int i = 31; i >= 0; i--)  // the first id of a code wins
                if (c.code[k][i]) c.sigid[k][c.code[k][i]] = static_cast<uint8_t>(i + 1);
        }
        return c;
    }();
    return s;
}

// Frequency number used for the wavelength of a code: Galileo E5b and the BeiDou bands are renumbered.
int remapFrequency(int sys, int f) {
    // The caller passes the result minus 1 to satwavelen, so Galileo number 5 becomes 2 and
    // reaches it as index 1. Numbers without a rule here pass through unchanged.
    if (sys == SYS_GAL && f == 5) return 2;
    if (sys == SYS_CMP) {
        if (f == 2) return 1;
        if (f == 4) return 3;
        if (f == 5) return 2;
    }
    if (sys == SYS_IRN) return 1;
    return f;
}

// The satellite mask counts from 1 within a system. Adding the offset gives the PRN that satno
// expects: SBAS entry 1 becomes 120 and QZSS entry 1 becomes 193.
int prnOffset(int sys) {
    return sys == SYS_SBS ? 119 : sys == SYS_QZS ? 192 : 0;
}

// The observation code of a code text, looked up once per text.
struct Codes {
    uint8_t c1C, c1P, c1S, c1L, c1X, c2C, c2P, c2W, c2S, c2L, c2X;
};
const Codes& codes() {
    static const Codes c = [] {
        auto code = [](const char* t) { return obs2code(t, nullptr); };
        return Codes{code("1C"), code("1P"), code("1S"), code("1L"), code("1X"), code("2C"),
                     code("2P"), code("2W"), code("2S"), code("2L"), code("2X")};
    }();
    return c;
}

bool codeIn(uint8_t code, std::initializer_list<uint8_t> set) {
    // 0 means no code. Without this test an empty code would match a set member whose text
    // obs2code could not resolve.
    if (code == 0) return false;
    for (uint8_t c : set)
        if (code == c) return true;
    return false;
}

// Whether a cell of code `now` replaces the code `held` in the same slot.
bool replaces(int sys, uint8_t held, uint8_t now) {
    // The preference runs one way, so the outcome does not depend on the order of the signals: on
    // GPS, 2W followed by 2X ends with 2X, and 2X followed by 2W keeps 2X. For pairs not listed,
    // the cell stored first stays.
    const Codes& c = codes();
    if (sys == SYS_GPS || sys == SYS_QZS) {
        if (codeIn(held, {c.c2P, c.c2W}) && codeIn(now, {c.c2C, c.c2S, c.c2L, c.c2X})) return true;
        if (codeIn(held, {c.c1S, c.c1L, c.c1X}) && codeIn(now, {c.c1C})) return true;
        return false;
    }
    if (sys == SYS_GLO)
        return (codeIn(held, {c.c1P}) && codeIn(now, {c.c1C})) ||
               (codeIn(held, {c.c2P}) && codeIn(now, {c.c2C}));
    return false;
}

// GPS has no case of its own and gets 0 from the default, as does any system not listed.
int systemNumber(int sys) {
    switch (sys) {
        case SYS_GLO:
            return 1;
        case SYS_SBS:
            return 2;
        case SYS_GAL:
            return 3;
        case SYS_CMP:
            return 4;
        case SYS_QZS:
            return 5;
        case SYS_IRN:
            return 6;
        default:
            return 0;
    }
}

// The codes the tracking status word tells apart, each code's kind looked up once.
enum class SignalKind : uint8_t { Other, L1X, L2C, L2SLXM, L2P, L2W, L5IC, L7I, L6B, L6C1I, L2I, L6I };
const SignalKind* signalKinds() {
    static const auto kinds = [] {
        // Value initialisation sets the entries to Other, the enumerator with value 0. Entry 0 and
        // codes that match no text below keep it.
        std::array<SignalKind, kMaxCode + 1> k{};
        for (int code = 1; code <= kMaxCode; code++) {
            const char* t = code2obs(static_cast<uint8_t>(code), nullptr);
            auto is = [t](std::initializer_list<const char*> texts) {
                for (const char* x : texts)
                    if (!strcmp(t, x)) return true;
                return false;
            };
            SignalKind& v = k[code];
            if (is({"1X"}))
                v = SignalKind::L1X;
            else if (is({"2C"}))
                v = SignalKind::L2C;
            else if (is({"2S", "2L", "2X", "2M"}))
                v = SignalKind::L2SLXM;
            else if (is({"2P"}))
                v = SignalKind::L2P;
            else if (is({"2W"}))
                v = SignalKind::L2W;
            else if (is({"5I", "5C"}))
                v = SignalKind::L5IC;
            else if (is({"7I"}))
                v = SignalKind::L7I;
            else if (is({"6B"}))
                v = SignalKind::L6B;
            else if (is({"6C", "1I"}))
                v = SignalKind::L6C1I;
            else if (is({"2I"}))
                v = SignalKind::L2I;
            else if (is({"6I"}))
                v = SignalKind::L6I;
        }
        return k;
    }();
    return kinds.data();
}

// Signal type of the tracking status word.
int signalType(int sys, int prn, uint8_t code) {
    // bds2Geo holds for BeiDou PRNs 6 to 58 and selects a different type for 2I, 7I and 6I. For
    // example, 2I gives 0 on PRN 10 but 4 on PRN 3.
    const bool bds = sys == SYS_CMP, bds2Geo = bds && prn >= 6 && prn <= 58;
    // The table ends at kMaxCode, so a larger code is treated as Other instead of indexing past
    // it.
    switch (code <= kMaxCode ? signalKinds()[code] : SignalKind::Other) {
        case SignalKind::L1X:
            return 2;
        case SignalKind::L2C:
            return 1;
        case SignalKind::L2SLXM:
            return 17;
        case SignalKind::L2P:
            return 5;
        case SignalKind::L2W:
            return 9;
        case SignalKind::L5IC:
            return 14;
        case SignalKind::L7I:
            return bds ? (bds2Geo ? 1 : 5) : 17;
        case SignalKind::L6B:
            return 6;
        case SignalKind::L6C1I:
            return 7;
        case SignalKind::L2I:
            return bds ? (bds2Geo ? 0 : 4) : 0;
        case SignalKind::L6I:
            return bds ? (bds2Geo ? 2 : 6) : 0;
        default:
            return 0;
    }
}

// Frequency channel of the GLONASS ephemeris of a satellite, 0 when there is none.
int gloChannelOf(const RtcmControl* rtcm, int sat) {
    const NavData& nav = rtcm->navigation;
    if (!nav.geph) return 0;
    // Both bounds are needed: ng may be smaller than the array, and kRtcmNGeph stops the loop if
    // ng is larger. The first matching entry wins. A result of 0 can also be a real channel, so
    // callers cannot tell it from a missing ephemeris.
    for (int i = 0; i < nav.ng && i < kRtcmNGeph; i++)
        if (nav.geph[i].sat == sat) return nav.geph[i].frequency;
    return 0;
}

// Appends texts and a number to a bounded text, cutting at the end of the buffer.
struct BoundedText {
    // Points to the caller's buffer and does not own it. It may be null as long as add is not
    // called, which save_msm_obs ensures by testing its own pointer first.
    char* text;
    size_t size;
    size_t used = 0;
    // The test on used + 1 keeps one byte free for the terminator, so the text stays terminated
    // even when it is cut.
    void add(const char* t) {
        while (*t && used + 1 < size) text[used++] = *t++;
        text[used] = '\0';
    }
    void add(int v) {
        char digits[12];
        int n = 0;
        // The magnitude is taken in unsigned arithmetic because negating the smallest int would
        // overflow. Its ten digits and the sign fit in the 12 bytes of digits.
        unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
        do digits[n++] = static_cast<char>('0' + u % 10);
        while ((u /= 10) != 0);
        if (v < 0) digits[n++] = '-';
        char forward[13];
        for (int i = 0; i < n; i++) forward[i] = digits[n - 1 - i];
        forward[n] = '\0';
        add(forward);
    }
};

// Integer light-millisecond ambiguity of an MSM3 rough range from the broadcast ephemeris and the
// station position; 0 when the satellite has no usable ephemeris.
double msm3RoughRange(RtcmControl* rtcm, int sat, double rough) {
    double rs[6] = {0}, dts[2] = {0}, var = 0.0;
    int svh = 0;
    // sat is tested first so that satpos is not called for a satellite without a number. An
    // unhealthy ephemeris is refused as well. The 0.0 returned makes save_msm_obs leave range and
    // phase of this satellite unset.
    if (!sat ||
        !satpos(rtcm->epochTime, rtcm->epochTime, sat, EPHOPT_BRDC, &rtcm->navigation, rs, dts, &var, &svh,
                nullptr) ||
        svh != 0)
        return 0.0;
    const double* p = rtcm->station.referencePosition;
    double geo = std::sqrt((rs[0] - p[0]) * (rs[0] - p[0]) + (rs[1] - p[1]) * (rs[1] - p[1]) +
                           (rs[2] - p[2]) * (rs[2] - p[2]));
    // Picks the whole number of milliseconds that brings the range closest to the computed one.
    // With a clock-corrected distance of 22,000,100 m and rough = 115,000 m, the quotient is
    // 73.0008, so n = 73 and the result is 21,999,849.434 m. The choice holds while the combined
    // error of position and clocks stays under half a millisecond, about 150 km.
    double n = std::round((geo - kClight * dts[0] - rough) / kCms);
    return rough + n * kCms;
}

// One body serves MSM3 to MSM7, with msm choosing which fields exist and how wide they are. All
// fields are first unpacked into local arrays, and observations are stored after the last read has
// succeeded.
int decodeMsmBody(RtcmControl* rtcm, int sys, int msm) {
    const int type = rtcm3Type(rtcm);
    if (msm == 3) {
        // MSM3 carries no whole milliseconds, so they must be computed from station position and
        // ephemerides. A position less than 1 m from the Earth's centre counts as not set.
        const double* p = rtcm->station.referencePosition;
        if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) < 1.0 || !rtcm->navigation.eph ||
            !rtcm->navigation.geph)
            return -1;
    }
    MsmHeader h;
    int sync = 0, iods = 0, pos = 0;
    int ncell = decode_msm_head(rtcm, sys, &sync, &iods, &h, &pos);
    if (ncell < 0) return -1;
    // msm3RoughRange has no term for the receiver clock, so a clock that is off by a large part of
    // a millisecond would give the wrong whole number.
    if (msm == 3 && h.clockSteering != 1) return -1;
    // pos already includes the three leading frame bytes, as does frameLength. An MSM7 with 10
    // satellites, 2 signals and 20 cells needs 213 + 20 * 80 + 10 * 36 = 2173 bits, so at least
    // 272 bytes.
    if (pos + ncell * kCellBits[msm] + h.nsat * kSatBits[msm] > 8 * rtcm->frameLength) {
        trace(2, "rtcm3 %d length error: nsat=%d ncell=%d len=%d\n", type, h.nsat, ncell, rtcm->frameLength);
        return -1;
    }
    const bool ext = msm >= 6, rates = msm == 5 || msm == 7;
    // 64 entries are enough because the satellite mask has 64 bits and decode_msm_head refuses
    // more than 64 cells. r, rr and ex are indexed by satellite, the others by cell.
    double r[64], rr[64], pr[64], cp[64], rrf[64], cnr[64];
    int ex[64], lock[64], half[64];
    // only the satellites' and the cells' entries are ever read
    for (int i = 0, n = std::max<int>(h.nsat, ncell); i < n; i++) {
        r[i] = rr[i] = cnr[i] = 0.0;
        pr[i] = cp[i] = rrf[i] = kUnset;
        // 15 lies above the 13 that save_msm_obs accepts as a GLONASS channel, so it means no
        // channel was given.
        ex[i] = 15;
        lock[i] = half[i] = 0;
    }
    const int nsat = h.nsat;
    RtcmBitReader rd(rtcm->frameBuffer, 8 * rtcm->frameLength, pos, kRtcmFrameBufferSize);
    if (msm >= 4)
        for (int i = 0; i < nsat; i++) {
            // 255 means the range is not available. r then stays 0.0, which the later steps take
            // as missing.
            uint32_t v = rd.u(8);
            if (v != 255) r[i] = v * kCms;
        }
    // The message stores one field for all satellites or cells before the next field begins, so
    // the order of these loops is the order of the bits and must not change.
    if (rates)
        for (int i = 0; i < nsat; i++) ex[i] = static_cast<int>(rd.u(4));
    for (int i = 0; i < nsat; i++) {
        // Read even when the whole milliseconds are missing, to keep the reader aligned. With v =
        // 75 and a field of 512, the rough range is 75.5 ms, or 22,634,330.579 m.
        double mod = rd.u(10) * kP2_10 * kCms;
        if (msm == 3) {
            int prn = h.sats[i] + prnOffset(sys);
            r[i] = msm3RoughRange(rtcm, satno(sys, prn), mod);
        } else if (r[i] != 0.0) {
            r[i] += mod;
        }
    }
    if (rates)
        for (int i = 0; i < nsat; i++) {
            // Whole metres per second, with the most negative 14-bit value reserved for no data.
            // The finer part per cell, in steps of 0.0001 m/s, follows at the end of the message.
            int v = rd.s(14);
            if (v != -8192) rr[i] = v;
        }
    const int prBits = ext ? 20 : 15, cpBits = ext ? 24 : 22;
    // The wider fields add resolution, not reach. Both pseudorange forms span about ±2^-10 ms (293
    // m) around the rough range, and both phase forms about ±2^-8 ms (1171 m).
    const double prUnit = (ext ? kP2_29 : kP2_24) * kCms, cpUnit = (ext ? kP2_31 : kP2_29) * kCms;
    for (int j = 0; j < ncell; j++) {
        int v = rd.s(prBits);
        // The most negative value of the field means no data: -16384 for 15 bits and -524288 for
        // 20. pr then keeps kUnset.
        if (v != -(1 << (prBits - 1))) pr[j] = v * prUnit;
    }
    for (int j = 0; j < ncell; j++) {
        int v = rd.s(cpBits);
        if (v != -(1 << (cpBits - 1))) cp[j] = v * cpUnit;
    }
    // These are raw indicators, 0 to 15 or 0 to 1023 depending on the message, and are passed on
    // without conversion to a time.
    for (int j = 0; j < ncell; j++) lock[j] = static_cast<int>(rd.u(ext ? 10 : 4));
    for (int j = 0; j < ncell; j++) half[j] = static_cast<int>(rd.u(1));
    if (msm >= 4)
        for (int j = 0; j < ncell; j++) cnr[j] = ext ? rd.u(10) * 0.0625 : rd.u(6);
    if (rates)
        for (int j = 0; j < ncell; j++) {
            int v = rd.s(15);
            if (v != -16384) rrf[j] = v * 0.0001;
        }
    if (!rd.ok()) return -1;  // cannot happen after the length check; never store a partial read

    // A null pointer tells save_msm_obs that this message type does not carry the field, so the
    // matching observation member is left alone.
    save_msm_obs(rtcm, sys, &h, r, pr, cp, rates ? rr : nullptr, rates ? rrf : nullptr,
                 msm >= 4 ? cnr : nullptr, lock, rates ? ex : nullptr, half);
    // A set sync bit means more messages of the same epoch follow, so the epoch stays open and 4
    // is returned instead of 1.
    rtcm->epochComplete = sync ? 0 : 1;
    return sync ? 4 : 1;
}

}  // namespace

// Satellite system of an MSM message number (1071-1137), SYS_NONE for others.
int msmSystem(int type) {
    // The last digit is dropped, so 1070 and 1079 also give GPS here. decode_msm rejects last
    // digits outside 1 to 7.
    switch (type / 10) {
        case 107:
            return SYS_GPS;
        case 108:
            return SYS_GLO;
        case 109:
            return SYS_GAL;
        case 110:
            return SYS_SBS;
        case 111:
            return SYS_QZS;
        case 112:
            return SYS_CMP;
        case 113:
            return SYS_IRN;
        default:
            return SYS_NONE;
    }
}

// Returns the number of cells, or -1 when the message is refused. bitpos is set on success alone
// and points to the first bit of the satellite data.
int decode_msm_head(RtcmControl* rtcm, int sys, int* sync, int* iods, MsmHeader* h, int* bitpos) {
    *h = MsmHeader{};
    const int type = rtcm3Type(rtcm);
    // The fixed part ends after 24 frame bits and 169 header bits, 193 in total, which takes 25
    // bytes. Later reads up to the cell mask therefore stay inside the frame.
    if (rtcm->frameLength < 25) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    RtcmBitReader r = rtcm3Reader(rtcm);
    r.skip(12);
    int staid = static_cast<int>(r.u(12));
    if (sys == SYS_GLO) {
        r.skip(3);  // day of week
        // GLONASS sends a day of week and the milliseconds of the day, where the other systems
        // send the milliseconds of the week.
        adjday_glot(rtcm, r.u(27) * 0.001);
    } else {
        double tow = r.u(30) * 0.001;
        // BeiDou time runs 14 s behind GPS time, so this brings the seconds of week to the GPS
        // scale before the week is resolved.
        if (sys == SYS_CMP) tow += 14.0;
        adjweek(rtcm, tow);
    }
    *sync = static_cast<int>(r.u(1));
    *iods = static_cast<int>(r.u(3));
    h->reserved = static_cast<uint8_t>(r.u(7));
    h->clockSteering = static_cast<uint8_t>(r.u(2));
    h->externalClock = static_cast<uint8_t>(r.u(2));
    h->smoothing = static_cast<uint8_t>(r.u(1));
    h->smoothingInterval = static_cast<uint8_t>(r.u(3));
    // the masks a word at a time, first bit first
    const uint64_t satHigh = r.u(32);
    // The upper word is read in its own statement because the order of two calls within one
    // expression is not fixed, and swapped reads would exchange satellites 1-32 with 33-64.
    const uint64_t satMask = (satHigh << 32) | r.u(32);
    for (int k = 0; k < 64; k++)
        if ((satMask >> (63 - k)) & 1) h->sats[h->nsat++] = static_cast<uint8_t>(k + 1);
    const uint32_t sigMask = r.u(32);
    for (int k = 0; k < 32; k++)
        if ((sigMask >> (31 - k)) & 1) h->sigs[h->nsig++] = static_cast<uint8_t>(k + 1);
    if (!test_staid(rtcm, staid)) return -1;

    const int nsat = h->nsat, nsig = h->nsig;
    // Bounds the cell mask and the per-cell arrays in decodeMsmBody. 16 satellites with 4 signals
    // just pass, while 16 with 5 give 80 and are refused.
    if (nsat * nsig > 64) {
        trace(2, "rtcm3 %d number of sats and sigs error: nsat=%d nsig=%d\n", type, nsat, nsig);
        return -1;
    }
    if (193 + nsat * nsig > 8 * rtcm->frameLength) {
        trace(2, "rtcm3 %d length error: len=%d nsat=%d nsig=%d\n", type, rtcm->frameLength, nsat, nsig);
        return -1;
    }
    int ncell = 0;
    // The reader returns at most 32 bits per call, so a mask of 40 cells is taken as 32 and then
    // 8. The mask runs satellite by satellite: signal j of satellite i is at i * nsig + j.
    for (int k = 0; k < nsat * nsig; k += 32) {
        const int bits = std::min(32, nsat * nsig - k);
        const uint32_t word = r.u(bits);
        for (int b = 0; b < bits; b++) {
            h->cellMask[k + b] = static_cast<uint8_t>((word >> (bits - 1 - b)) & 1);
            ncell += h->cellMask[k + b];
        }
    }
    *bitpos = 193 + nsat * nsig;
    // Skips the time formatting when neither the trace nor the description would use it.
    if (gettracelevel() >= 4 || rtcm->describeMessages) {
        char ts[64];
        time2str(rtcm->epochTime, ts, 2);
        trace(4, "decode_head_msm: time=%s sys=%d staid=%d nsat=%d nsig=%d sync=%d iod=%d ncell=%d\n", ts,
              sys, staid, nsat, nsig, *sync, *iods, ncell);
        rtcmDescribe(rtcm, " staid=%4d %s nsat=%2d nsig=%2d iod=%2d ncell=%2d sync=%d", staid, ts, nsat, nsig,
                     *iods, ncell, *sync);
    }
    return ncell;
}

// Walks the cell mask satellite by satellite and puts each present cell into the slot its signal
// maps to. r, rr and ex are indexed by satellite. pr, cp, rrf, cnr, lock and half hold present
// cells alone, packed in mask order, so the running cell counter must stay in step with the mask.
void save_msm_obs(RtcmControl* rtcm, int sys, const MsmHeader* h, const double* r, const double* pr,
                  const double* cp, const double* rr, const double* rrf, const double* cnr, const int* lock,
                  const int* ex, const int* half) {
    const int type = rtcm3Type(rtcm);
    const int sysIdx = msmTextIndex(sys);
    const int nsat = h->nsat, nsig = h->nsig;
    uint8_t code[32] = {0};
    int freq[32] = {0};

    // signal codes and the system's signal list
    char* text = sysIdx >= 0 ? rtcm->msmSignalText[sysIdx] : nullptr;
    BoundedText list{text, sizeof(rtcm->msmSignalText[0])};
    if (text) text[0] = '\0';
    for (int j = 0; j < nsig; j++) {
        int id = h->sigs[j];
        if (sysIdx >= 0 && id >= 1 && id <= 32) {
            code[j] = signalCodes().code[sysIdx][id - 1];
            freq[j] = remapFrequency(sys, signalCodes().freq[sysIdx][id - 1]);
        }
        if (code[j]) {
            if (text) {
                list.add("L");
                list.add(code2obs(code[j], nullptr));
            }
        } else {
            if (text) {
                list.add("(");
                list.add(id);
                list.add(")");
            }
            trace(2, "rtcm3 %d: unknown signal id=%2d\n", type, id);
        }
        if (text && j < nsig - 1) list.add(",");
    }
    trace(3, "rtcm3 %d: signals=%s\n", type, text ? text : "");
    // This only reports. Whether a cell is dropped is decided further down by its slot.
    for (int j = 0; j < nsig; j++)
        if (code[j] && freq[j] >= 4)
            trace(2, "rtcm msm: no space in obs data sys=%d code=%d\n", sys, code[j]);

    // slot of each signal, the same for every satellite of the message but BeiDou's two generations
    int8_t slotOf[2][32];
    // -1 means not looked up yet. Filling by bytes works because the entries are one byte wide.
    memset(slotOf, -1, sizeof(slotOf));
    int cell = 0;
    for (int i = 0; i < nsat; i++) {
        int prn = h->sats[i] + prnOffset(sys);
        int sat = satno(sys, prn);
        if (!sat) {
            trace(2, "rtcm3 %d satellite error: prn=%d\n", type, prn);
            // The cells of a skipped satellite still occupy places in the packed arrays. Without
            // this, the following satellites would receive its values.
            for (int j = 0; j < nsig; j++) cell += h->cellMask[i * nsig + j];
            continue;
        }
        int idx = rtcmObsIndex(rtcm, sat);
        int8_t* slots = slotOf[sys == SYS_CMP && prn > 16 ? 1 : 0];
        for (int j = 0; j < nsig; j++) {
            if (!h->cellMask[i * nsig + j]) continue;
            // Counted before the tests that can skip the cell, for instance when the observation
            // set is full, so that c stays right for the next one.
            const int c = cell++;
            if (idx < 0) continue;
            if (slots[j] < 0) slots[j] = static_cast<int8_t>(code2index(sat, code[j]));
            int slot = slots[j];
            if (slot < 1 || slot > kNFreq) continue;
            const int s = slot - 1;
            ObsData& o = rtcm->observations.data[idx];
            if (o.code[s]) {
                if (!replaces(sys, o.code[s], code[j])) continue;
                trace(2, "overwrite obs: %d ---> %d\n", o.code[s], code[j]);
                // The new cell may lack some of these values, and the old signal's numbers would
                // then remain under the new code.
                o.range[s] = o.phase[s] = 0.0;
                o.doppler[s] = 0.0f;
            }
            double lam = satwavelen(sat, freq[j] - 1, code[j], &rtcm->navigation);
            if (sys == SYS_GLO && ex && ex[i] <= 13) {
                // The extended information carries the channel plus 7, so 0 to 13 stand for -7 to
                // +6. A value of 8 gives k = 1, which is 1602.5625 MHz in the first band and
                // 1246.4375 MHz in the second.
                int k = ex[i] - 7;
                // FDMA bands from the channel; the CDMA G3 band keeps its fixed wavelength
                if (freq[j] == 1) lam = kClight / (1602.0E6 + k * 562.5E3);
                if (freq[j] == 2) lam = kClight / (1246.0E6 + k * 437.5E3);
                o.gloChannel = static_cast<int8_t>(k);
            } else if (lam > 0.0) {
                o.gloChannel = static_cast<int8_t>(sys == SYS_GLO ? gloChannelOf(rtcm, sat) : 0);
            }
            // Range and phase need both the rough and the fine part. If either is missing, the
            // member is not written, because a fine part alone is just an offset of some hundred
            // metres.
            if (r[i] != 0.0 && pr[c] > -1E12) o.range[s] = r[i] + pr[c];
            if (r[i] != 0.0 && lam > 0.0 && cp[c] > -1E12) o.phase[s] = (r[i] + cp[c]) / lam;
            if (rr && rrf && lam > 0.0 && rrf[c] > -1E12)
                o.doppler[s] = static_cast<float>((rrf[c] + rr[i]) / lam);
            // Bit 0 is loss of lock and bit 1 the half-cycle flag. rtcmLossOfLock replaces the
            // held indicator, so a second call for the same cell would compare the value with
            // itself.
            o.lli[s] = static_cast<uint8_t>(rtcmLossOfLock(rtcm, sat, s, lock[c]) | ((half[c] & 1) << 1));
            // Stored in steps of 0.25 dB-Hz, so 45.0 becomes 180. The cap at 255 keeps larger
            // values from wrapping in the 8-bit member.
            if (cnr) o.snr[s] = static_cast<uint8_t>(std::min(255.0, cnr[c] * 4.0));
            o.code[s] = code[j];
            o.lockTime[s] = static_cast<float>(lock[c]);
            // Signal type from bit 21 and system number from bit 16. 6I on BeiDou PRN 10 has type
            // 2 and system 4, which gives 0x440004.
            o.trackStatus[s] = (static_cast<uint32_t>(signalType(sys, prn, code[j])) << 21) |
                               (static_cast<uint32_t>(systemNumber(sys)) << 16) | 4u;
        }
    }
}

// The encoder-side counterpart of the tables: returns the signal id of a code, or 0 when there is
// none. slot is filled before the checks, so it is set even when 0 is returned.
int to_sigid(int sat, uint8_t code, int* slot) {
    if (slot) *slot = code2index(sat, code);
    const int sys = satsys(sat, nullptr);
    const int k = msmTextIndex(sys);
    if (k < 0 || code < 1 || code > kMaxCode) return 0;
    uint8_t c = code;
    if (sys == SYS_GPS) {
        static const uint8_t c1P = obs2code("1P", nullptr), c2P = obs2code("2P", nullptr);
        // These GPS codes are sent under the id of 1P or 2P, even where the table has an id of
        // their own: 1Y goes out as id 3, not 5.
        static const uint8_t sent1P[3] = {obs2code("1Y", nullptr), obs2code("1M", nullptr),
                                          obs2code("1N", nullptr)};
        static const uint8_t sent2P[4] = {obs2code("2D", nullptr), obs2code("2Y", nullptr),
                                          obs2code("2M", nullptr), obs2code("2N", nullptr)};
        for (uint8_t x : sent1P)
            if (c == x) c = c1P;
        for (uint8_t x : sent2P)
            if (c == x) c = c2P;
    }
    return signalCodes().sigid[k][c];
}

int decode_msm3(RtcmControl* rtcm, int sys) {
    return decodeMsmBody(rtcm, sys, 3);
}
int decode_msm4(RtcmControl* rtcm, int sys) {
    return decodeMsmBody(rtcm, sys, 4);
}
int decode_msm5(RtcmControl* rtcm, int sys) {
    return decodeMsmBody(rtcm, sys, 5);
}
int decode_msm6(RtcmControl* rtcm, int sys) {
    return decodeMsmBody(rtcm, sys, 6);
}
int decode_msm7(RtcmControl* rtcm, int sys) {
    return decodeMsmBody(rtcm, sys, 7);
}

int decode_msm(RtcmControl* rtcm, int type) {
    const int sys = msmSystem(type), n = type % 10;
    if (sys == SYS_NONE || n < 1 || n > 7) return 0;
    // MSM1 and MSM2 are read as far as the header, which supplies the time and the sync bit. As no
    // observations are stored, an open epoch returns 0 here instead of 4.
    if (n <= 2) {
        MsmHeader h;
        int sync = 0, iods = 0, pos = 0;
        if (decode_msm_head(rtcm, sys, &sync, &iods, &h, &pos) < 0) return -1;
        rtcm->epochComplete = sync ? 0 : 1;
        return sync ? 0 : 1;
    }
    return decodeMsmBody(rtcm, sys, n);
}
