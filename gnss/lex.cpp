// QZSS LEX messages: logs, frame-file conversion, decoding of types 10, 11 and 12, satellite state
// and ionospheric delay.
#include "gnss/lex.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/rtcm.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

// Metres per second; lexeph2pos squares it in the relativistic clock term.
constexpr double kClight = 299792458.0;
constexpr uint32_t kLexPreamble = 0x1ACFFC1D;
// Total width of one ephemeris block; decode_lexeph's last field ends exactly here, at 386 + 7 *
// 13 = 477. It is also the stride between blocks, so a changed field width has to be carried
// through both.
constexpr int kEphBits = 477;
// A line from lexoutmsg with fields of normal width takes 11 + 424 + 1 = 436 characters, so fgets
// returns it whole.
constexpr int kLogLine = 1024;
constexpr double kUraTable[16] = {0.08, 0.11, 0.15, 0.21, 0.3,  0.43, 0.6,  0.85,
                                  1.2,  1.7,  2.4,  3.4,  4.85, 6.85, 9.65, 9.65};

// Scale factor for the binary fixed-point fields; a power of two is exact in a double, so scaling
// adds no rounding.
double p2(int e) {
    return std::ldexp(1.0, e);
}

// Time text for traces that show two times at once (time_str has one buffer per thread).
struct TimeText {
    char s[64];
    TimeText(GnssTime t, int n) { time2str(t, s, n); }
};

// ---- log files ----

// One integer field of a log line: optional sign and up to 9 digits, within int range.
bool readInt(const char*& p, int* out) {
    while (*p == ' ' || *p == '\t') p++;
    // Remembered before the sign so that strtol converts sign and digits together, while p moves
    // on past the field for the caller's next read.
    const char* start = p;
    if (*p == '-' || *p == '+') p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') p++, digits++;
    // Nine digits give at most 999,999,999, which fits a 32-bit int, so the cast below cannot
    // overflow. A lone sign has no digits and fails here.
    if (digits == 0 || digits > 9) return false;
    *out = static_cast<int>(std::strtol(start, nullptr, 10));
    return true;
}

// PRN, type and alert at the start of a log line and the text after ": ".
bool parseLogLine(const char* buff, int* prn, int* type, int* alert, const char** data) {
    const char* p = buff;
    if (!readInt(p, prn) || !readInt(p, type) || !readInt(p, alert)) return false;
    // Searches for colon plus space, the separator lexoutmsg writes. In "193 12 0 : 5A..." the
    // three numbers are read first and the data starts at "5A".
    const char* colon = std::strstr(buff, ": ");
    if (!colon) return false;
    *data = colon + 2;
    return true;
}

// The data bytes from two-character hexadecimal pairs; a pair that does not parse leaves 0.
void parseHex(const char* p, uint8_t* msg) {
    // Stops at 212 bytes or at the end of the text. A shorter line leaves the remaining bytes as
    // the caller set them, so msg must be zeroed beforehand.
    for (int j = 0; j < kLexMsgBytes && *p; j++) {
        char pair[3] = {p[0], p[1], '\0'};
        unsigned v = 0;
        if (std::sscanf(pair, "%2X", &v) == 1) msg[j] = static_cast<uint8_t>(v);
        // With an odd number of characters left, stepping two on would jump over the terminator
        // and read beyond the string.
        if (!p[1]) break;
        p += 2;
    }
}

// Leaves an empty list that can be filled again, since realloc on a null pointer allocates afresh.
void freeList(LexMessageList* lex) {
    std::free(lex->data);
    lex->data = nullptr;
    lex->count = lex->capacity = 0;
}

// ---- decoding ----

void decode_lextof(const LexMessage* msg, GnssTime* tof, GnssTime* toe) {
    trace(3, "decode_lextof:\n");
    // The first 33 bits, time of week and week number, are laid out alike in types 10, 11 and 12;
    // the 16 bits after them, counted in units of 15 s, belong to types 10 and 11 only.
    int tow = static_cast<int>(getbitu(msg->msg, 0, 20));
    int week = static_cast<int>(getbitu(msg->msg, 20, 13));
    int toes = static_cast<int>(getbitu(msg->msg, 33, 16));
    trace(3, "decode_lextof: tow=%d week=%d toe=%d\n", tow, week, toes);
    *tof = gpst2time(week, tow);
    *toe = gpst2time(week, toes * 15.0);
    // The message has one week number, that of the time of frame, so toe may land a week off near
    // the week change. With tow = 604790 and toes = 0, tt is -604790; adding 604800 puts toe 10 s
    // after tof.
    double tt = timediff(*toe, *tof);
    if (tt < -302400.0)
        *toe = timeadd(*toe, 604800.0);
    else if (tt > 302400.0)
        *toe = timeadd(*toe, -604800.0);
    // The level is tested first so that the two texts are formatted only when they will be
    // printed.
    if (gettracelevel() >= 4) {
        TimeText a(*tof, 3), b(*toe, 3);
        trace(4, "decode_lextof: tof=%s toe=%s\n", a.s, b.s);
    }
}

void decode_lexhealth(const LexMessage* msg, GnssTime tof, NavData* nav) {
    trace(3, "decode_lexhealth: tof=%s\n", time_str(tof, 0));
    // 35 slots of 5 bits from bit 49 end at bit 224, where the first ephemeris begins. Slots 0 to
    // 2 are QZSS PRN 193 to 195 and slots 3 to 34 are GPS PRN 1 to 32, so j = 3 gives PRN 1.
    for (int j = 0; j < 35; j++) {
        int health = static_cast<int>(getbitu(msg->msg, 49 + 5 * j, 5));
        int sat = j < 3 ? satno(SYS_QZS, 193 + j) : satno(SYS_GPS, j - 2);
        if (!sat) continue;
        // Only tof and health are written, for every slot with a satellite number, whether or not
        // an ephemeris follows. The record's sat and toe therefore decide in lexeph2pos whether
        // there is an ephemeris at all.
        nav->lexeph[sat - 1].tof = tof;
        nav->lexeph[sat - 1].health = static_cast<uint8_t>(health);
        trace(4, "sat=%2d health=%d\n", sat, health);
    }
}

// One ephemeris at bit p; the next starts 477 bits later whatever it holds.
void decode_lexeph(const LexMessage* msg, GnssTime toe, int p, NavData* nav) {
    trace(3, "decode_lexeph: toe=%s\n", time_str(toe, 0));
    const uint8_t* b = msg->msg;
    int prn = static_cast<int>(getbitu(b, p, 8));
    if (prn == 255) return;  // empty slot
    // Built in a local record, so a PRN that is rejected further down leaves NavData untouched.
    LexEphemeris e;
    memset(&e, 0, sizeof(e));
    e.ura = static_cast<uint8_t>(getbitu(b, p + 8, 4));
    for (int k = 0; k < 3; k++) {
        // Each position component is 33 bits wide, read as a signed upper 32 bits and an unsigned
        // lowest bit. All ones gives hi = -1 and lo = 1, so -1 * 2 + 1 = -1, scaled to -0.015625
        // m.
        double hi = getbits(b, p + 12 + 33 * k, 32);
        double lo = getbitu(b, p + 44 + 33 * k, 1);
        e.pos[k] = (hi * 2.0 + lo) * p2(-6);
        e.vel[k] = getbits(b, p + 111 + 28 * k, 28) * p2(-15);
        e.acc[k] = getbits(b, p + 195 + 24 * k, 24) * p2(-24);
        e.jerk[k] = getbits(b, p + 267 + 20 * k, 20) * p2(-32);
    }
    // Clock offset, drift and the group delays are in seconds (drift in s/s); the trace below
    // multiplies by 1e9 to show nanoseconds.
    e.af0 = getbits(b, p + 327, 26) * p2(-35);
    e.af1 = getbits(b, p + 353, 20) * p2(-48);
    e.tgd = getbits(b, p + 373, 13) * p2(-35);
    for (int k = 0; k < 7; k++) e.isc[k] = getbits(b, p + 386 + 13 * k, 13) * p2(-35);

    int sat = 0;
    if (prn >= 1 && prn <= 32)
        sat = satno(SYS_GPS, prn);
    else if (prn >= 193 && prn <= 195)
        sat = satno(SYS_QZS, prn);
    if (!sat) {
        trace(2, "lex ephemeris prn error prn=%d\n", prn);
        return;
    }
    LexEphemeris& stored = nav->lexeph[sat - 1];
    e.toe = toe;
    e.sat = sat;
    // decode_lexhealth has already stored these two for the current frame; without carrying them
    // over, the whole-record assignment would reset them to zero.
    e.tof = stored.tof;
    e.health = stored.health;
    stored = e;
    if (gettracelevel() >= 4) {
        trace(4, "sat=%2d toe=%s pos=%.3f %.3f %.3f vel=%.5f %.5f %.5f\n", sat, time_str(toe, 0), e.pos[0],
              e.pos[1], e.pos[2], e.vel[0], e.vel[1], e.vel[2]);
        trace(4, "clk=%11.3f %8.5f tgd=%7.3f\n", e.af0 * 1e9, e.af1 * 1e9, e.tgd * 1e9);
        trace(4, "isc=%6.3f %6.3f %6.3f %6.3f %6.3f %6.3f %6.3f\n", e.isc[0] * 1e9, e.isc[1] * 1e9,
              e.isc[2] * 1e9, e.isc[3] * 1e9, e.isc[4] * 1e9, e.isc[5] * 1e9, e.isc[6] * 1e9);
    }
}

// Time of frame, health and the ephemerides at 224, 701 (and 1,178).
void decode_lexnav(const LexMessage* msg, NavData* nav, int neph, GnssTime* tof) {
    // The time of frame must come first, as the health records store it and toe is resolved
    // against it. Health precedes the ephemerides because decode_lexeph copies it from the stored
    // record.
    GnssTime toe;
    decode_lextof(msg, tof, &toe);
    decode_lexhealth(msg, *tof, nav);
    for (int k = 0; k < neph; k++) decode_lexeph(msg, toe, 224 + kEphBits * k, nav);
}

int decode_lextype10(const LexMessage* msg, NavData* nav, GnssTime* tof) {
    trace(3, "decode_lextype10:\n");
    // Three blocks fill bits 224 to 1654. The result is 1 even when slots are empty or hold a
    // rejected PRN.
    decode_lexnav(msg, nav, 3, tof);
    return 1;
}

void decode_lexion(const LexMessage* msg, GnssTime tof, NavData* nav) {
    trace(3, "decode_lexion: tof=%s\n", time_str(tof, 0));
    const uint8_t* b = msg->msg;
    uint32_t tow = getbitu(b, 1178, 20);
    // All 20 bits set marks an absent model. The model already in NavData then stays and ages out
    // through the tspan test in lexioncorr.
    if (tow == 0xFFFFF) return;  // no model
    int week = static_cast<int>(getbitu(b, 1198, 13));
    LexIonosphere& ion = nav->lexion;
    ion.t0 = gpst2time(week, tow);
    // Sent in minutes, kept in seconds; lexioncorr accepts times up to this far on either side of
    // t0.
    ion.tspan = getbitu(b, 1211, 8) * 60.0;
    // Reference latitude and longitude in units of 1e-5 rad, matching the radians lexioncorr
    // subtracts them from.
    ion.pos0[0] = getbits(b, 1219, 19) * 1e-5;
    ion.pos0[1] = getbits(b, 1238, 20) * 1e-5;
    // First index is the power of the latitude difference, second that of the longitude
    // difference. The message runs through the latitude powers first, and the scale differs
    // between terms, so neither order nor factor can be folded into a simple loop.
    ion.coef[0][0] = getbits(b, 1258, 22) * 0.001;
    ion.coef[1][0] = getbits(b, 1280, 22) * 0.01;
    ion.coef[2][0] = getbits(b, 1302, 22) * 0.01;
    ion.coef[0][1] = getbits(b, 1324, 22) * 0.01;
    ion.coef[1][1] = getbits(b, 1346, 22) * 0.01;
    ion.coef[2][1] = getbits(b, 1368, 22) * 0.1;
    trace(4, "t0=%s tspan=%.0f pos0=%.1f %.1f coef=%.3f %.3f %.3f %.3f %.3f %.3f\n", time_str(ion.t0, 0),
          ion.tspan, ion.pos0[0] * 180.0 / M_PI, ion.pos0[1] * 180.0 / M_PI, ion.coef[0][0], ion.coef[1][0],
          ion.coef[2][0], ion.coef[0][1], ion.coef[1][1], ion.coef[2][1]);
}

int decode_lextype11(const LexMessage* msg, NavData* nav, GnssTime* tof) {
    trace(3, "decode_lextype11:\n");
    // Two blocks end at bit 1178, exactly where the ionosphere model starts.
    decode_lexnav(msg, nav, 2, tof);
    decode_lexion(msg, *tof, nav);
    return 1;
}

// Embedded SSR messages: header bits, position and width of the satellite count, and the bits per
// satellite; bias messages (perSat 0) have per satellite `biasBase` bits plus 19 per bias, the bias
// count (5 bits) `biasOffset` bits into the satellite's block.
struct SsrLength {
    int type;
    int head;
    // In every row countPos + countBits equals head: the satellite count is the last header field
    // and the satellite blocks follow directly.
    int countPos;
    int countBits;
    int perSat;
    // In each bias row this is biasOffset + 5, the satellite number plus the bias count.
    int biasBase;
    int biasOffset;
};
// Type 1057 with 10 satellites takes 68 + 135 * 10 = 1,418 bits. Type 1059 with two satellites
// holding 3 and 1 biases takes 67 + (11 + 57) + (11 + 19) = 165 bits.
constexpr SsrLength kSsrLengths[] = {
    {1057, 68, 62, 6, 135, 0, 0},
    {1058, 67, 61, 6, 76, 0, 0},
    {1059, 67, 61, 6, 0, 11, 6},
    {1060, 68, 62, 6, 205, 0, 0},
    {1061, 67, 61, 6, 12, 0, 0},
    {1062, 67, 61, 6, 28, 0, 0},
    {1063, 65, 59, 6, 134, 0, 0},
    {1064, 64, 58, 6, 75, 0, 0},
    {1065, 64, 58, 6, 0, 10, 5},
    {1066, 65, 59, 6, 204, 0, 0},
    {1067, 64, 58, 6, 11, 0, 0},
    {1068, 64, 58, 6, 27, 0, 0},
    // Galileo orbit blocks carry a 10-bit IODE: two bits more per satellite than GPS.
    {1240, 68, 62, 6, 137, 0, 0},
    {1241, 67, 61, 6, 76, 0, 0},
    {1242, 67, 61, 6, 0, 11, 6},
    {1243, 68, 62, 6, 207, 0, 0},
    {1244, 67, 61, 6, 12, 0, 0},
    {1245, 67, 61, 6, 28, 0, 0},
    {1246, 66, 62, 4, 133, 0, 0},
    {1247, 65, 61, 4, 74, 0, 0},
    {1248, 65, 61, 4, 0, 9, 4},
    {1249, 66, 62, 4, 203, 0, 0},
    {1250, 65, 61, 4, 10, 0, 0},
    {1251, 65, 61, 4, 26, 0, 0},
};

// Length in bits of the embedded message of number `type` at bit i: >0, 0 for an unsupported number,
// -1 when its counts lie outside the data field (`need` then holds the bits known to be needed).
int ssrLength(RtcmBitReader& r, int type, int i, int* need) {
    const SsrLength* l = nullptr;
    for (const SsrLength& e : kSsrLengths)
        if (e.type == type) l = &e;
    if (!l) return 0;
    r.seek(i + l->countPos);
    int n = static_cast<int>(r.u(l->countBits));
    int len = l->head;
    *need = l->countPos + l->countBits;
    if (!r.ok()) return -1;
    // The product is not checked against the data field here; the caller does that before it
    // copies anything.
    if (l->perSat) return len + l->perSat * n;
    for (int k = 0; k < n; k++) {
        // Bias blocks differ in length, so len doubles as the start of the current block and each
        // count must be read before the next block can be found.
        r.seek(i + len + l->biasOffset);
        int m = static_cast<int>(r.u(5));
        *need = len + l->biasOffset + 5;
        if (!r.ok()) return -1;
        len += l->biasBase + 19 * m;
    }
    return len;
}

// Process-wide store of type 12: the orbit, clock and URA parts gathered per satellite, and the
// decoding record, both used only under the lock. Zero at start (static storage).
struct LexSsrStore {
    std::mutex lock;
    // Survives from one message to the next, so an orbit from one message can be paired with a
    // clock from a later one; work is wiped for each message.
    SsrCorrection held[kMaxSat];
    RtcmControl work;
};
LexSsrStore g_lexSsr;

bool timeSet(const GnssTime& t) {
    // A zeroed record has time 0, which therefore means "never received"; the fractional part is
    // not consulted.
    return t.time != 0;
}

// Merges the satellites that the last byte updated into the held store and NavData.
void mergeUpdated(RtcmControl* work, SsrCorrection* held, NavData* nav) {
    for (int j = 0; j < kMaxSat; j++) {
        SsrCorrection& w = work->ssrCorrections[j];
        if (!w.updated) continue;
        // Cleared at once because this function runs again after the next byte and would otherwise
        // merge the same update repeatedly.
        w.updated = 0;
        SsrCorrection& p = held[j];
        // URA is only held here; it reaches NavData with the next matching orbit and clock pair,
        // or through the last branch.
        if (timeSet(w.t0[SSR_URA])) {
            p.t0[SSR_URA] = w.t0[SSR_URA];
            p.updateInterval[SSR_URA] = w.updateInterval[SSR_URA];
            p.iod[SSR_URA] = w.iod[SSR_URA];
            p.ura = w.ura;
        }
        // Tested before the orbit because a record seeded from NavData may already carry an orbit
        // time; the reverse order would take a clock update for an orbit update.
        if (timeSet(w.t0[SSR_HRCLOCK])) {
            p.t0[SSR_CLOCK] = w.t0[SSR_HRCLOCK];
            p.updateInterval[SSR_CLOCK] = w.updateInterval[SSR_HRCLOCK];
            p.iod[SSR_CLOCK] = w.iod[SSR_HRCLOCK];
            // The high-rate value is stored as an ordinary clock correction: a constant offset
            // with its rate terms set to zero.
            p.clock[0] = w.highRateClock;
            p.clock[1] = p.clock[2] = 0.0;
            // Orbit and clock are published only as a pair with the same IOD, since mixing two
            // issues would combine corrections that do not belong together. Until then the part
            // just received waits in held.
            if (p.iod[SSR_ORBIT] == w.iod[SSR_HRCLOCK] &&
                timediff(p.t0[SSR_ORBIT], w.t0[SSR_HRCLOCK]) < 60.0) {
                // Writing the merged record back to w also drops its high-rate clock time, which
                // held never carries. A later orbit in the same message then reaches the orbit
                // branch.
                w = p;
                nav->ssr[j] = w;
            }
        } else if (timeSet(w.t0[SSR_ORBIT])) {
            p.t0[SSR_ORBIT] = w.t0[SSR_ORBIT];
            p.updateInterval[SSR_ORBIT] = w.updateInterval[SSR_ORBIT];
            p.iod[SSR_ORBIT] = w.iod[SSR_ORBIT];
            p.iode = w.iode;
            p.datum = w.datum;
            for (int k = 0; k < 3; k++) {
                p.orbit[k] = w.orbit[k];
                p.orbitRate[k] = w.orbitRate[k];
            }
            // Mirror of the test above, so the pair is completed whichever of the two parts
            // arrives last.
            if (p.iod[SSR_CLOCK] == w.iod[SSR_ORBIT] && timediff(p.t0[SSR_CLOCK], w.t0[SSR_ORBIT]) < 60.0) {
                w = p;
                nav->ssr[j] = w;
            }
        } else {
            // With neither a high-rate clock nor an orbit time there is nothing to pair, so the
            // record goes to NavData as it stands.
            nav->ssr[j] = w;
        }
    }
}

int decode_lextype12(const LexMessage* msg, NavData* nav, GnssTime* tof) {
    trace(3, "decode_lextype12:\n");
    LexSsrStore& store = g_lexSsr;
    // Taken before the store is touched and kept until return, as both work and held are shared by
    // all callers.
    std::lock_guard<std::mutex> guard(store.lock);
    RtcmControl* work = &store.work;
    // Also discards any partly received frame and every time mark of the previous message.
    memset(work, 0, sizeof(*work));

    int week = static_cast<int>(getbitu(msg->msg, 20, 13));
    int tow = static_cast<int>(getbitu(msg->msg, 0, 20));
    *tof = gpst2time(week, tow);
    for (int j = 0; j < kMaxSat; j++) {
        // Seeding from NavData keeps fields that this message does not carry from being zeroed
        // when a record is written back whole.
        work->ssrCorrections[j] = nav->ssr[j];
        work->ssrCorrections[j].updated = 0;
    }

    RtcmBitReader r(msg->msg, kLexMsgBits, 0);
    // Embedded messages start at bit 33, after the time of frame. The bound leaves room for a
    // 12-bit type number within the 1,695 data bits.
    for (int i = 33; i < 1683;) {
        r.seek(i);
        int type = static_cast<int>(r.u(12));
        // Type 0 is the zero fill after the last embedded message.
        if (!r.ok() || type == 0) break;
        int need = 0;
        int len = ssrLength(r, type, i, &need);
        // Without a known length the start of the next message cannot be found, so the rest is
        // given up; messages decoded so far remain in effect.
        if (len == 0) {
            trace(2, "lex 12: unsupported type=%4d\n", type);
            break;
        }
        // Rounded up to whole bytes, as the next message starts a whole number of bytes later:
        // 1,418 bits become 178 bytes, moving i from 33 to 1,457. On a failed length, need serves
        // only the trace.
        int nbytes = ((len < 0 ? need : len) + 7) / 8;
        // i is always 33 plus a multiple of 8, so an accepted message ends at bit 1,689 at the
        // latest. That limits nbytes to 207 and keeps it, with 6 framing bytes, inside frame.
        if (len < 0 || i + nbytes * 8 > kLexMsgBytes * 8) {
            trace(2, "lex 12: invalid ssr size: len=%4d\n", nbytes);
            break;
        }
        // The embedded message as one RTCM 3 frame.
        uint8_t frame[6 + kLexMsgBytes] = {0};
        frame[0] = 0xD3;
        // RTCM 3 has a 10-bit length after six reserved bits: 178 bytes gives the header D3 00 B2.
        frame[1] = static_cast<uint8_t>((nbytes >> 8) & 3);
        frame[2] = static_cast<uint8_t>(nbytes & 0xFF);
        for (int k = 0; k < nbytes; k++) frame[3 + k] = static_cast<uint8_t>(getbitu(msg->msg, i + 8 * k, 8));
        // The embedded message comes without framing, so the CRC-24Q that the RTCM 3 decoder
        // expects is computed here over header and data.
        uint32_t crc = rtk_crc24q(frame, nbytes + 3);
        frame[nbytes + 3] = static_cast<uint8_t>(crc >> 16);
        frame[nbytes + 4] = static_cast<uint8_t>(crc >> 8);
        frame[nbytes + 5] = static_cast<uint8_t>(crc);

        // An SSR epoch is only a time within the week or day, and work was wiped above, so the
        // time of frame is supplied as the full time.
        work->epochTime = *tof;
        for (int k = 0; k < nbytes + 6; k++) {
            // The decoder takes one byte at a time; after an error result the merge is skipped for
            // that byte and feeding goes on.
            if (input_rtcm3(work, frame[k]) == -1) continue;
            mergeUpdated(work, store.held, nav);
        }
        i += nbytes * 8;
    }
    return 1;
}

}  // namespace

int lexreadmsg(const char* file, int sel, LexMessageList* lex) {
    trace(3, "readmsgs: file=%s sel=%d\n", file ? file : "", sel);
    // The list must be valid on entry, all zero when new, because messages are appended and its
    // array is passed to realloc.
    if (!file || !lex) return 0;
    const char* ext = std::strrchr(file, '.');
    if (!ext || (std::strcmp(ext, ".lex") != 0 && std::strcmp(ext, ".LEX") != 0)) return 0;
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        trace(2, "lex message log open error: %s\n", file);
        return 0;
    }
    char buff[kLogLine];
    while (std::fgets(buff, sizeof(buff), fp)) {
        int prn = 0, type = 0, alert = 0;
        const char* data = nullptr;
        if (!parseLogLine(buff, &prn, &type, &alert, &data)) {
            trace(2, "invalid lex log: %s\n", buff);
            continue;
        }
        if (sel != 0 && sel != prn) continue;
        if (lex->count >= lex->capacity) {
            // Capacity goes 1024, 2048, 4096 and so on; -1 stands for a doubling that would
            // overflow int and is handled like a failed allocation.
            int nmax = lex->capacity <= 0 ? 1024 : (lex->capacity > INT_MAX / 2 ? -1 : lex->capacity * 2);
            void* grown =
                nmax > 0 ? std::realloc(lex->data, sizeof(LexMessage) * static_cast<size_t>(nmax)) : nullptr;
            // The result is kept apart from lex->data because a failed realloc leaves the old
            // block allocated, and freeList still needs its address. Messages from files read
            // earlier are lost as well.
            if (!grown) {
                trace(1, "lexreadmsg malloc error: nmax=%d\n", nmax);
                freeList(lex);
                std::fclose(fp);
                return 0;
            }
            lex->data = static_cast<LexMessage*>(grown);
            lex->capacity = nmax;
        }
        LexMessage& m = lex->data[lex->count++];
        // Memory from realloc is not initialised, and parseHex relies on zeros for short lines and
        // unreadable pairs.
        memset(&m, 0, sizeof(m));
        m.prn = prn;
        m.type = type;
        m.alert = alert;
        parseHex(data, m.msg);
    }
    std::fclose(fp);
    return 1;
}

void lexoutmsg(FILE* fp, const LexMessage* msg) {
    trace(4, "lexoutmsg:\n");
    // The layout has to stay readable by parseLogLine: three integers, then a colon followed by a
    // space.
    std::fprintf(fp, "%3d %2d %1d : ", msg->prn, msg->type, msg->alert);
    for (int i = 0; i < kLexMsgBytes; i++) std::fprintf(fp, "%02X", msg->msg[i]);
    std::fprintf(fp, "\n");
}

int lexconvbin(int type, int frm, const char* infile, const char* outfile) {
    trace(3, "lexconvbin:type=%d infile=%s outfile=%s\n", type, infile ? infile : "", outfile ? outfile : "");
    FILE* ifp = infile ? std::fopen(infile, "rb") : nullptr;
    if (!ifp) {
        trace(1, "lexconvbin infile open error: %s\n", infile ? infile : "");
        return 0;
    }
    // Mode "w" empties an existing output file even if no frame turns out to match.
    FILE* ofp = outfile ? std::fopen(outfile, "w") : nullptr;
    if (!ofp) {
        trace(1, "lexconvbin outfile open error: %s\n", outfile ? outfile : "");
        std::fclose(ifp);
        return 0;
    }
    const size_t len = frm ? 274 : 250;
    // Bit offset of the preamble: the longer frame has 24 extra bytes in front, 274 - 250 = 24, or
    // 192 bits.
    const int o = frm ? 192 : 0;
    uint8_t buff[274];
    int n = 0;
    // Reads whole frames only, so an incomplete one at the end is dropped.
    while (std::fread(buff, len, 1, ifp) == 1) {
        uint32_t preamble = getbitu(buff, o, 32);
        if (preamble != kLexPreamble) {
            trace(1, "lex frame preamble error: preamb=%08X\n", preamble);
            // Skips exactly one frame and does not search for the preamble, so the file must be
            // aligned to frame boundaries from its start.
            continue;
        }
        LexMessage msg;
        memset(&msg, 0, sizeof(msg));
        msg.prn = static_cast<int32_t>(getbitu(buff, o + 32, 8));
        msg.type = static_cast<int32_t>(getbitu(buff, o + 40, 8));
        msg.alert = static_cast<int32_t>(getbitu(buff, o + 48, 1));
        for (int j = 0; j < kLexMsgBytes; j++)
            msg.msg[j] = static_cast<uint8_t>(getbitu(buff, o + 49 + 8 * j, 8));
        // 212 bytes are 1,696 bits, one more than the data part; the last bit read belongs to what
        // follows in the frame and is cleared.
        msg.msg[kLexMsgBytes - 1] &= 0xFE;
        // The carriage return keeps the progress on one console line. The count covers every frame
        // with a good preamble, including those the type filter leaves out.
        std::fprintf(stderr, "frame=%5d prn=%d type=%d alert=%d\r", ++n, msg.prn, msg.type, msg.alert);
        if (type == 0 || type == msg.type) lexoutmsg(ofp, &msg);
    }
    std::fclose(ifp);
    std::fclose(ofp);
    std::fprintf(stderr, "\n");
    return 1;
}

int lexupdatecorr(const LexMessage* msg, NavData* nav, GnssTime* tof) {
    trace(3, "lexupdatecorr: type=%d\n", msg->type);
    switch (msg->type) {
        case 10:
            return decode_lextype10(msg, nav, tof);
        case 11:
            return decode_lextype11(msg, nav, tof);
        case 12:
            return decode_lextype12(msg, nav, tof);
        case 20:
            trace(3, "decode_lextype20:\n");
            // Recognised but not decoded: nav and tof stay as they were.
            return 0;
        default:
            trace(2, "unsupported lex message: type=%2d\n", msg->type);
            return 0;
    }
}

int lexeph2pos(GnssTime time, int sat, const NavData* nav, double* rs, double* dts, double* var) {
    trace(3, "lexsatpos: time=%s sat=%2d\n", time_str(time, 3), sat);
    if (sat <= 0 || sat > kMaxSat) return 0;
    const LexEphemeris& e = nav->lexeph[sat - 1];
    // A record can hold health alone, with sat still 0, so the satellite number is compared before
    // anything else in it is used.
    if (e.sat != sat || !timeSet(e.toe)) {
        trace(2, "no lex ephemeris: time=%s sat=%2d\n", time_str(time, 0), sat);
        return 0;
    }
    double t = timediff(time, e.toe);
    // The polynomial is used up to 360 s either side of toe; beyond that nothing is written to the
    // outputs.
    if (std::fabs(t) > 360.0) {
        trace(2, "lex ephemeris age error: time=%s sat=%2d t=%.3f\n", time_str(time, 0), sat, t);
        return 0;
    }
    for (int k = 0; k < 3; k++) {
        // Third-order expansion about toe, with velocity as its derivative. From pos 0, vel 3000,
        // acc 0.5 and jerk 0, t = 10 gives 30,025 m and 3,005 m/s.
        rs[k] = e.pos[k] + e.vel[k] * t + e.acc[k] * t * t / 2.0 + e.jerk[k] * t * t * t / 6.0;
        rs[k + 3] = e.vel[k] + e.acc[k] * t + e.jerk[k] * t * t / 2.0;
    }
    // Needs rs complete, as the relativistic term is -2 r.v / c^2: r.v = 1e10 m^2/s gives about
    // -2.2e-7 s. TGD and the ISC values are not part of this clock.
    dts[0] = e.af0 + e.af1 * t - 2.0 * dot(rs, rs + 3, 3) / (kClight * kClight);
    dts[1] = e.af1;
    *var = kUraTable[e.ura > 15 ? 15 : e.ura];
    return 1;
}

int lexioncorr(GnssTime time, const NavData* nav, const double* pos, const double* azel, double* delay,
               double* var) {
    trace(4, "lexioncorr: time=%s pos=%.3f %.3f azel=%.3f %.3f\n", time_str(time, 3), pos[0] * 180.0 / M_PI,
          pos[1] * 180.0 / M_PI, azel[0] * 180.0 / M_PI, azel[1] * 180.0 / M_PI);
    *delay = *var = 0.0;
    // Far below ground or with the satellite not above the horizon, the answer is a zero delay
    // that counts as success, whatever the age of the model.
    if (pos[2] < -100.0 || azel[1] <= 0.0) return 1;
    const LexIonosphere& ion = nav->lexion;
    double tt = timediff(time, ion.t0);
    if (std::fabs(tt) > ion.tspan) {
        trace(2, "lex iono age error: tt=%.0f tspan=%.0f\n", tt, ion.tspan);
        return 0;
    }
    const double lat = pos[0], lon = pos[1], az = azel[0], el = azel[1];
    // Sine of the zenith angle at the pierce point. It stays below 0.948, so asin is defined and
    // the root in f never reaches zero.
    double rp = 0.9479796561811984 * std::cos(el);
    // Earth-central angle between receiver and pierce point: about 4.8 degrees at 30 degrees
    // elevation, and zero at the zenith, where the pierce point has the receiver's latitude and
    // longitude.
    double ap = M_PI / 2.0 - el - std::asin(rp);
    double latpp = std::asin(std::sin(lat) * std::cos(ap) + std::cos(lat) * std::sin(ap) * std::cos(az));
    double lonpp =
        lon + std::atan(std::sin(ap) * std::sin(az) /
                        (std::cos(lat) * std::cos(ap) - std::sin(lat) * std::sin(ap) * std::cos(az)));
    trace(4, "lexioncorr: pppos=%.3f %.3f\n", latpp * 180.0 / M_PI, lonpp * 180.0 / M_PI);
    // Slant factor from vertical to line of sight: 1 at the zenith, about 1.75 at 30 degrees and
    // about 3.14 near the horizon.
    double f = 1.0 / std::sqrt(1.0 - rp * rp);
    double dlat = latpp - ion.pos0[0];
    double dlon = lonpp - ion.pos0[1];
    trace(4, "lexioncorr: pos0=%.1f %.1f dlat=%.1f dlon=%.1f\n", ion.pos0[0] * 180.0 / M_PI,
          ion.pos0[1] * 180.0 / M_PI, dlat * 180.0 / M_PI, dlon * 180.0 / M_PI);
    // Six terms in radians from the reference point. With dlat = 0.1, dlon = 0 and latitude
    // coefficients 5, 10 and 20, the sum is 5 + 1 + 0.2 = 6.2 m, times f. At the reference point
    // itself only coef[0][0] counts, as pow(0, 0) is 1.
    for (int n = 0; n <= 2; n++) {
        for (int m = 0; m <= 1; m++) {
            *delay += f * ion.coef[n][m] * std::pow(dlat, n) * std::pow(dlon, m);
            trace(5, "lexioncorr: F=%8.3f Enm[%d][%d]=%8.3f delay=%8.3f\n", f, n, m, ion.coef[n][m], *delay);
        }
    }
    trace(4, "lexioncorr: time=%s delay=%.3f\n", time_str(time, 0), *delay);
    return 1;
}
