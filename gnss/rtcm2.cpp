// RTCM 2 messages: the decoder of an assembled frame and the encoders with the word packer that turns
// a message into the transmitted 6-of-8 byte stream.
#include <cmath>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/rtcm2.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr double kSc2Rad = 3.1415926535898;  // semicircles to radians
// Bit positions count 24 data bits per word, without the six parity bits, so the first two words
// fill bits 0 to 47. Both the decoders and the encoders use this layout; parity_poll_msg adds the
// parity at the very end.
constexpr int kBodyStart = 48;               // first bit after the two header words
constexpr int kMaxWords = 33;                // two header words and 31 body words
// At 8 bits each, 90 characters take 720 bits, which is 30 words, so the text and the two header
// words stay within kMaxWords. The terminator at index 90 also fits the 128-byte messageText.
constexpr int kMaxText = 90;                 // characters of type 16
constexpr int kMaxCorrBlocks = 19;           // satellites of an encoded type 1 or 9

double p2(int e) {
    return std::ldexp(1.0, e);
}

// Bit reader over the assembled frame (frameLength bytes), starting at bit `pos`.
RtcmBitReader frameReader(const RtcmControl* rtcm, int pos) {
    // The reader is bounded by the received length, not by the buffer size, so fits() and ok()
    // keep a decoder away from bytes left over from an earlier, longer frame.
    return RtcmBitReader(rtcm->frameBuffer, rtcm->frameLength * 8, pos);
}

// ---- decoders ----

int decode_type1(RtcmControl* rtcm) {
    trace(4, "decode_type1: len=%d\n", rtcm->frameLength);
    RtcmBitReader r = frameReader(rtcm, kBodyStart);
    while (r.fits(40)) {
        int fact = static_cast<int>(r.u(1));
        int udre = static_cast<int>(r.u(2));
        int prn = static_cast<int>(r.u(5));
        int prc = r.s(16);
        int rrc = r.s(8);
        int iod = static_cast<int>(r.u(8));
        // Five bits cannot hold 32, so satellite 32 travels as 0. The other decoders here undo
        // this in the same way and the encoders apply it.
        if (prn == 0) prn = 32;
        // Both skips come after the whole block has been read, which keeps the reader aligned on
        // the next block. With no correction table the blocks are read and dropped, and the result
        // is still RTCM2_CORR.
        if (!rtcm->rtcm2Corrections) continue;
        int sat = satno(SYS_GPS, prn);
        if (sat < 1 || sat > kRtcm2NCorr) continue;
        Rtcm2Correction& c = rtcm->rtcm2Corrections[sat - 1];
        c.t0 = rtcm->epochTime;
        // The scale bit selects a step 16 times coarser: a raw value of 1000 gives 20.0 with the
        // bit clear and 320.0 with it set. The rate uses the same ratio.
        c.prc = prc * (fact ? 0.32 : 0.02);
        c.rrc = rrc * (fact ? 0.032 : 0.002);
        c.iod = iod;
        c.udre = udre;
    }
    return RTCM2_CORR;
}

int decode_type3(RtcmControl* rtcm) {
    trace(4, "decode_type3: len=%d\n", rtcm->frameLength);
    // Six header bytes and three 32-bit coordinates make 18 bytes. Checking first means a short
    // frame leaves the stored position untouched.
    if (rtcm->frameLength < 18) {
        trace(2, "rtcm2 3 length error: len=%d\n", rtcm->frameLength);
        return RTCM2_ERROR;
    }
    RtcmBitReader r = frameReader(rtcm, kBodyStart);
    // Coordinates are signed centimetres, so a raw value of 123456 becomes 1234.56 m.
    for (double& x : rtcm->station.referencePosition) x = r.s(32) * 0.01;
    return RTCM2_STATION;
}

// zcnt: seconds of the hour from the header.
int decode_type14(RtcmControl* rtcm, double zcnt) {
    trace(4, "decode_type14: len=%d\n", rtcm->frameLength);
    if (rtcm->frameLength < 9) {
        trace(2, "rtcm2 14 length error: len=%d\n", rtcm->frameLength);
        return RTCM2_ERROR;
    }
    RtcmBitReader r = frameReader(rtcm, kBodyStart);
    int week = static_cast<int>(r.u(10));
    int hour = static_cast<int>(r.u(8));
    int leaps = static_cast<int>(r.u(6));
    // Only ten bits of the week are transmitted, so the full week number has to be restored before
    // it is turned into a time.
    week = adjgpsweek(week);
    rtcm->epochTime = gpst2time(week, hour * 3600.0 + zcnt);
    rtcm->navigation.leapSeconds = leaps;
    return RTCM2_TIME;
}

int decode_type16(RtcmControl* rtcm) {
    trace(4, "decode_type16: len=%d\n", rtcm->frameLength);
    RtcmBitReader r = frameReader(rtcm, kBodyStart);
    int n = 0;
    while (n < kMaxText && r.fits(8)) rtcm->messageText[n++] = static_cast<char>(r.u(8));
    rtcm->messageText[n] = '\0';
    trace(3, "rtcm2 16 message: %s\n", rtcm->messageText);
    return RTCM2_TEXT;
}

// Floating-point fields of type 17: bit position, width, signed, scale exponent, semicircles.
struct EphField {
    int pos;
    int width;
    bool sign;
    int scale;
    bool angle;
    double Ephemeris::*member;
};
constexpr EphField kEphFields[] = {
    {58, 14, true, -43, true, &Ephemeris::inclinationRate},
    {96, 16, true, -43, false, &Ephemeris::af1},
    {112, 8, true, -55, false, &Ephemeris::af2},
    {120, 16, true, -5, false, &Ephemeris::crs},
    {136, 16, true, -43, true, &Ephemeris::meanMotionDelta},
    {152, 16, true, -29, false, &Ephemeris::cuc},
    {168, 32, false, -33, false, &Ephemeris::eccentricity},
    {200, 16, true, -29, false, &Ephemeris::cus},
    {264, 32, true, -31, true, &Ephemeris::ascendingNode},
    {296, 16, true, -29, false, &Ephemeris::cic},
    {312, 32, true, -31, true, &Ephemeris::inclination},
    {344, 16, true, -29, false, &Ephemeris::cis},
    {360, 32, true, -31, true, &Ephemeris::perigee},
    {392, 16, true, -5, false, &Ephemeris::crc},
    {408, 24, true, -43, true, &Ephemeris::ascendingNodeRate},
    {432, 32, true, -31, true, &Ephemeris::meanAnomaly},
    {474, 22, true, -31, false, &Ephemeris::af0},
};
// Integer fields of type 17.
enum { E_WEEK, E_IODE, E_TOC, E_SQRTA, E_TOE, E_IODC, E_PRN, E_TGD, E_CODE, E_URA, E_HEALTH, E_FLAG, E_N };
// These fields need individual treatment (week restoration, squaring, 16-second units, satellite
// 32 as 0), so only position and width are tabulated. The rows must stay in the order of the E_
// enumerators, which index them. Together with kEphFields they cover bits 48 to 524 except bits
// 501 to 503.
constexpr struct {
    int pos, width;
} kEphInts[E_N] = {{48, 10}, {72, 8},  {80, 16}, {216, 32}, {248, 16}, {464, 10},
                   {496, 5}, {504, 8}, {512, 2}, {514, 4},  {518, 6},  {524, 1}};
// One past the last field, the single bit at 524. Padded to whole words this becomes 528 bits, the
// 66 bytes that decode_type17 requires.
constexpr int kType17Bits = 525;

// Builds the ephemeris in a local record and copies it to the navigation table only after the
// reads and the satellite number have been checked, so a rejected message leaves the stored entry
// intact.
int decode_type17(RtcmControl* rtcm) {
    trace(4, "decode_type17: len=%d\n", rtcm->frameLength);
    if (rtcm->frameLength < 66) {
        trace(2, "rtcm2 17 length error: len=%d\n", rtcm->frameLength);
        return RTCM2_ERROR;
    }
    Ephemeris e;
    // Members that the message does not carry stay zero instead of holding stack contents.
    memset(&e, 0, sizeof(e));
    RtcmBitReader r = frameReader(rtcm, 0);
    for (const EphField& f : kEphFields) {
        // Seeking for each field makes the table order irrelevant and steps over the integer
        // fields lying in between.
        r.seek(f.pos);
        double v = f.sign ? static_cast<double>(r.s(f.width)) : static_cast<double>(r.u(f.width));
        e.*f.member = v * p2(f.scale) * (f.angle ? kSc2Rad : 1.0);
    }
    uint32_t iv[E_N];
    for (int k = 0; k < E_N; k++) {
        r.seek(kEphInts[k].pos);
        iv[k] = r.u(kEphInts[k].width);
    }
    if (!r.ok()) return RTCM2_ERROR;
    // The square root of the semi-major axis is transmitted in units of 2^-19, so it is scaled
    // before being squared.
    double sqrtA = iv[E_SQRTA] * p2(-19);
    e.semiMajorAxis = sqrtA * sqrtA;
    e.iode = static_cast<int32_t>(iv[E_IODE]);
    e.iodc = static_cast<int32_t>(iv[E_IODC]);
    e.toeSeconds = iv[E_TOE] * 16.0;
    // The integer table is read unsigned, so the sign of this 8-bit field is restored by the
    // casts: raw 0xFE becomes -2, giving -2 * 2^-31.
    int tgd = static_cast<int8_t>(static_cast<uint8_t>(iv[E_TGD]));
    e.groupDelay[0] = tgd * p2(-31);
    e.code = static_cast<int32_t>(iv[E_CODE]);
    e.uraIndex = static_cast<int32_t>(iv[E_URA]);
    e.health = static_cast<int16_t>(iv[E_HEALTH]);
    e.flag = static_cast<int32_t>(iv[E_FLAG]);
    e.week = adjgpsweek(static_cast<int>(iv[E_WEEK]));
    // Both reference times are sent in 16-second units and placed in the same transmitted week. A
    // raw value of 450 means second 7200 of that week.
    e.toe = gpst2time(e.week, e.toeSeconds);
    e.toc = gpst2time(e.week, iv[E_TOC] * 16.0);
    e.ttr = rtcm->epochTime;
    e.fitInterval = 0.0;

    int prn = iv[E_PRN] ? static_cast<int>(iv[E_PRN]) : 32;
    int sat = satno(SYS_GPS, prn);
    if (!sat || !rtcm->navigation.eph) return RTCM2_ERROR;
    e.sat = static_cast<int16_t>(sat);
    rtcm->navigation.eph[sat - 1] = e;
    // Tells the caller which table entry was just replaced. encode_type17 reads the same member to
    // choose the satellite it sends.
    rtcm->ephemerisSatellite = sat;
    return RTCM2_EPH;
}

// Types 18 and 19.
int decode_obs(RtcmControl* rtcm, int type) {
    trace(4, "decode_type%d: len=%d\n", type, rtcm->frameLength);
    if (rtcm->frameLength < 9) {
        trace(2, "rtcm2 %d length error: len=%d\n", type, rtcm->frameLength);
        return RTCM2_ERROR;
    }
    RtcmBitReader r = frameReader(rtcm, kBodyStart);
    int freq = static_cast<int>(r.u(2));
    r.skip(2);
    double usec = r.u(20);
    // Value 0 selects slot 0 and value 2 selects slot 1. Odd values have no slot here and reject
    // the message before the observation set is touched.
    if (freq & 1) {
        trace(2, "rtcm2 %d not supported frequency: freq=%d\n", type, freq);
        return RTCM2_ERROR;
    }
    const int slot = freq >> 1;
    ObsSet& set = rtcm->observations;
    // Starts as "more to come", and each block overwrites it, so the last block read decides
    // whether the epoch is complete.
    int sync = 1;
    bool any = false;
    if (rtcm->frameLength >= 15 && set.count < kRtcmMaxObs && set.data) {
        while (r.fits(48) && set.count < kRtcmMaxObs) {
            sync = static_cast<int>(r.u(1));
            int pcode = static_cast<int>(r.u(1));
            int glo = static_cast<int>(r.u(1));
            int prn = static_cast<int>(r.u(5));
            uint32_t loss = 0;
            int32_t cp = 0;
            uint32_t pr = 0;
            if (type == 18) {
                r.skip(3);  // data quality
                loss = r.u(5);
                cp = r.s(32);
            } else {
                r.skip(8);  // data quality, multipath error
                pr = r.u(32);
            }
            any = true;
            if (prn == 0) prn = 32;
            int sys = glo ? SYS_GLO : SYS_GPS;
            int sat = satno(sys, prn);
            if (!sat) {
                trace(2, "rtcm2 %d satellite number error: sys=%d prn=%d\n", type, sys, prn);
                continue;
            }
            GnssTime time = timeadd(rtcm->epochTime, usec * 1e-6);
            // For GLONASS the z-count follows UTC, as encode_head writes it, so the leap seconds
            // are added to bring the observation to GPS time.
            if (glo) time = utc2gpst(time);

            // A new epoch starts if the previous one was handed over or the time differs. Clearing
            // epochComplete here lets the remaining blocks of this message append instead of
            // emptying the set again. The slot index is reset because the entries are about to be
            // rewritten in place.
            if (rtcm->epochComplete ||
                (set.count > 0 && std::fabs(timediff(set.data[0].time, time)) > 1e-9)) {
                set.count = 0;
                rtcm->epochComplete = 0;
                rtcmObsSlotsReset(rtcm);
            }
            int i = 0;
            while (i < set.count && set.data[i].sat != sat) i++;
            if (i == set.count) {
                if (set.count >= kRtcmMaxObs) break;
                memset(&set.data[i], 0, sizeof(ObsData));
                set.data[i].time = time;
                set.data[i].sat = static_cast<uint8_t>(sat);
                set.count++;
            }
            ObsData& o = set.data[i];
            if (type == 18) {
                // The transmitted phase has the opposite sign and counts 1/256 cycle: raw -256000
                // is +1000.0 cycles.
                o.phase[slot] = -static_cast<double>(cp) / 256.0;  // -2^31 has no int negation
                // The message carries a running loss-of-lock count, not a slip flag. Any change
                // from the last count for this satellite and slot is reported as a slip, and the
                // new count is kept so that it is reported once.
                if (loss != rtcm->lossCount[sat - 1][slot]) {
                    o.lli[slot] = 1;
                    rtcm->lossCount[sat - 1][slot] = static_cast<uint16_t>(loss);
                }
            } else {
                o.range[slot] = pr * 0.02;
            }
            o.code[slot] = rtcmCode(slot == 0 ? (pcode ? "1P" : "1C") : (pcode ? "2P" : "2C"));
        }
    }
    // A message without a single block never completes an epoch, whatever the set already holds.
    rtcm->epochComplete = (any && !sync) ? 1 : 0;
    return rtcm->epochComplete;
}

int decode_type22(RtcmControl* rtcm) {
    trace(4, "decode_type22: len=%d\n", rtcm->frameLength);
    if (rtcm->frameLength < 9) {
        trace(2, "rtcm2 22 length error: len=%d\n", rtcm->frameLength);
        return RTCM2_ERROR;
    }
    RtcmBitReader r = frameReader(rtcm, kBodyStart);
    StationInfo& st = rtcm->station;
    // One step is 1/256 cm, hence 100 * 256 = 25600 steps per metre. The signed byte reaches at
    // most 127 / 25600, about 5 mm.
    for (double& d : st.antennaDelta) d = r.s(8) / 25600.0;
    // Cleared before the optional part, so a height from an earlier message does not survive one
    // that has none.
    st.antennaHeight = 0.0;
    if (rtcm->frameLength >= 12) {
        // The deltas end at bit 72 and five bits are skipped. The flag at bit 77 and the 18-bit
        // height end exactly at bit 96, which is why 12 bytes are required. The largest height is
        // 262143 / 25600, about 10.24 m.
        r.seek(77);
        int noHeight = static_cast<int>(r.u(1));
        uint32_t height = r.u(18);
        if (!noHeight) st.antennaHeight = height / 25600.0;
        for (int k = 0; k < 3 && r.fits(8); k++) r.u(8);  // L2 deltas, not used
    }
    st.deltaType = 1;
    return RTCM2_STATION;
}

// ---- encoders ----

// Frame header; the length field stays 0 for the packer.
void encode_head(RtcmControl* rtcm, RtcmBitWriter& w, int type, int sys) {
    trace(4, "encode_head: type=%d sys=%d\n", type, sys);
    GnssTime t = rtcm->epochTime;
    // GLONASS headers count in UTC plus three hours. The whole hours do not affect the z-count;
    // the leap seconds do.
    if (sys == SYS_GLO) t = timeadd(gpst2utc(t), 10800.0);
    double tow = time2gpst(t, nullptr);
    // The z-count is the second of the hour in 0.6 s steps, truncated: 1234.5 s gives 2057, which
    // stands for 1234.2 s.
    int zcnt = static_cast<int>(std::fmod(tow, 3600.0) / 0.6);
    w.u(8, 0x66);
    w.u(6, static_cast<uint64_t>(type));
    w.u(10, static_cast<uint64_t>(rtcm->stationId));
    w.u(13, static_cast<uint64_t>(zcnt));
    w.u(3, static_cast<uint64_t>(rtcm->sequenceNumber));
    w.u(5, 0);
    w.u(3, static_cast<uint64_t>(rtcm->stationHealth));
    rtcm->sequenceNumber = (rtcm->sequenceNumber + 1) & 7;
}

int encode_type1(RtcmControl* rtcm, RtcmBitWriter& w, int type) {
    trace(3, "encode_type1\n");
    if (!rtcm->rtcm2Corrections) return 0;
    encode_head(rtcm, w, type, SYS_GPS);
    int n = 0;
    for (int i = 0; i < kRtcm2NCorr && n < kMaxCorrBlocks; i++) {
        int prn = 0;
        if (satsys(i + 1, &prn) != SYS_GPS) continue;
        const Rtcm2Correction& c = rtcm->rtcm2Corrections[i];
        // Only corrections belonging to the current epoch are sent. If none match, the message
        // still goes out with just its header.
        if (std::fabs(timediff(c.t0, rtcm->epochTime)) > 0.05) continue;
        // The scale bit is always 0, so the values below must use the fine steps of 0.02 and
        // 0.002.
        w.u(1, 0);
        w.u(2, static_cast<uint64_t>(c.udre));
        w.u(5, static_cast<uint64_t>(prn == 32 ? 0 : prn));
        w.s(16, static_cast<int64_t>(c.prc / 0.02));
        w.s(8, static_cast<int64_t>(c.rrc / 0.002));
        w.u(8, static_cast<uint64_t>(c.iod));
        n++;
    }
    return 1;
}

int encode_type3(RtcmControl* rtcm, RtcmBitWriter& w) {
    trace(3, "encode_type3\n");
    encode_head(rtcm, w, 3, SYS_GPS);
    for (double x : rtcm->station.referencePosition) w.s(32, static_cast<int64_t>(x * 100.0));
    return 1;
}

int encode_type14(RtcmControl* rtcm, RtcmBitWriter& w) {
    trace(3, "encode_type14\n");
    int week = 0;
    double tow = time2gpst(rtcm->epochTime, &week);
    encode_head(rtcm, w, 14, SYS_GPS);
    w.u(10, static_cast<uint64_t>(week % 1024));
    // The hour of the week, truncated. The rest of the hour travels in the header z-count, so
    // second 361800 is sent as hour 100 and z-count 3000.
    w.u(8, static_cast<uint64_t>(tow / 3600.0));
    w.u(6, static_cast<uint64_t>(rtcm->navigation.leapSeconds));
    return 1;
}

int encode_type16(RtcmControl* rtcm, RtcmBitWriter& w) {
    trace(3, "encode_type16\n");
    encode_head(rtcm, w, 16, SYS_GPS);
    for (int i = 0; i < kMaxText && rtcm->messageText[i]; i++)
        w.u(8, static_cast<uint8_t>(rtcm->messageText[i]));
    return RTCM2_TEXT;
}

int encode_type17(RtcmControl* rtcm, RtcmBitWriter& w) {
    trace(3, "encode_type17\n");
    // The satellite comes from ephemerisSatellite, which must be set before the call. The system
    // check also guards the table index below.
    int sat = rtcm->ephemerisSatellite, prn = 0;
    if (satsys(sat, &prn) != SYS_GPS || !rtcm->navigation.eph) return 0;
    const Ephemeris& e = rtcm->navigation.eph[sat - 1];
    encode_head(rtcm, w, 17, SYS_GPS);
    // The layout gives positions from the frame start: clear the body, then set each field in place.
    const int start = w.pos();
    // The buffer may still hold the previous frame, and bits 501 to 503 belong to no field, so
    // they would otherwise go out with old contents. It also moves w to bit 525, the length from
    // which parity_poll_msg pads, since the field writers below do not advance w.
    w.zeros(kType17Bits - start);
    if (!w.ok()) return 0;
    auto put = [rtcm](int pos, int width, uint64_t v) {
        RtcmBitWriter f(rtcm->frameBuffer, kType17Bits, pos);
        f.u(width, v);
    };
    for (const EphField& f : kEphFields) {
        // The exact inverse of the decoder's scaling, rounded rather than truncated so that a
        // decoded value returns to the same integer.
        int64_t v = rtcmRoundI(e.*f.member / (f.angle ? kSc2Rad : 1.0) / p2(f.scale));
        if (f.sign) {
            RtcmBitWriter fw(rtcm->frameBuffer, kType17Bits, f.pos);
            fw.s(f.width, v);
        } else {
            put(f.pos, f.width, static_cast<uint64_t>(v));
        }
    }
    uint64_t iv[E_N];
    iv[E_WEEK] = static_cast<uint64_t>(e.week % 1024);
    iv[E_IODE] = static_cast<uint64_t>(e.iode);
    iv[E_TOC] = static_cast<uint64_t>(rtcmRoundI(time2gpst(e.toc, nullptr) / 16.0));
    iv[E_SQRTA] = static_cast<uint64_t>(rtcmRoundI(std::sqrt(e.semiMajorAxis) / p2(-19)));
    iv[E_TOE] = static_cast<uint64_t>(rtcmRoundI(e.toeSeconds / 16.0));
    iv[E_IODC] = static_cast<uint64_t>(e.iodc);
    iv[E_PRN] = static_cast<uint64_t>(prn == 32 ? 0 : prn);
    iv[E_TGD] = static_cast<uint64_t>(rtcmRoundI(e.groupDelay[0] / p2(-31)));
    iv[E_CODE] = static_cast<uint64_t>(e.code);
    iv[E_URA] = static_cast<uint64_t>(e.uraIndex);
    iv[E_HEALTH] = static_cast<uint64_t>(e.health);
    iv[E_FLAG] = static_cast<uint64_t>(e.flag);
    for (int k = 0; k < E_N; k++) put(kEphInts[k].pos, kEphInts[k].width, iv[k]);
    return RTCM2_EPH;
}

// Sends one system and one frequency slot per call, chosen by rtcm2OutputSystem and
// rtcm2OutputSlot. Phase encoding also updates the loss counters, so encoding the same epoch twice
// can signal a slip twice.
int encode_obs(RtcmControl* rtcm, RtcmBitWriter& w, int type, int sync) {
    trace(3, "encode_type%d: sync=%d\n", type, sync);
    const ObsSet& set = rtcm->observations;
    if (set.count <= 0 || !set.data) return 0;
    const int slot = rtcm->rtcm2OutputSlot;
    const int sys = rtcm->rtcm2OutputSystem;
    if (slot < 0 || slot >= kNFreq) return 0;

    int week = 0;
    double tow = time2gpst(rtcm->epochTime, &week);
    double within = std::fmod(tow, 3600.0);
    int zcnt = static_cast<int>(within / 0.6);
    // What the truncated z-count leaves out, in microseconds: 1234.5 s gives z-count 2057 and
    // 300000 here. The remainder stays below 0.6 s, so it fits 20 bits, and decode_obs adds it
    // back.
    double usec = (within - zcnt * 0.6) * 1e6;

    encode_head(rtcm, w, type, sys);
    w.u(2, static_cast<uint64_t>(slot * 2));
    w.u(2, 0);
    w.u(20, static_cast<uint64_t>(usec));

    const uint8_t code1P = rtcmCode("1P"), code2P = rtcmCode("2P");
    for (int i = 0; i < set.count; i++) {
        const ObsData& o = set.data[i];
        int prn = 0;
        int osys = satsys(o.sat, &prn);
        if (!osys || osys != sys) continue;
        // Phases flagged with bit 1 of the loss-of-lock indicator are left out of type 18. Type 19
        // still sends the range of the same satellite.
        if (type == 18 && (o.lli[slot] & 2)) continue;
        w.u(1, sync ? 1 : 0);
        w.u(1, (o.code[slot] == code1P || o.code[slot] == code2P) ? 1 : 0);
        w.u(1, osys == SYS_GPS ? 0 : 1);
        w.u(5, static_cast<uint64_t>(prn == 32 ? 0 : prn));
        if (type == 18) {
            uint16_t& loss = rtcm->lossCount[o.sat - 1][slot];
            if (o.lli[slot] & 1) loss++;
            w.u(3, 0);
            w.u(5, loss);
            // Reducing the phase modulo 2^23 cycles keeps it within 32 signed bits after
            // multiplying by 256. For 100000000.5 cycles the remainder is 7725312.5, sent as
            // -1977680000, so the receiving side gets the phase without its multiples of 2^23.
            w.s(32, static_cast<int64_t>(-std::fmod(o.phase[slot], 8388608.0) * 256.0));
        } else {
            w.u(4, 0);
            w.u(4, 0);
            w.u(32, static_cast<uint64_t>(o.range[slot] * 50.0));
        }
    }
    return 1;
}

// Antenna deltas, then five zero bits, the flag at bit 77 (0: a height follows) and the height at
// bit 78, as the decoder reads them; three zero L2 delta bytes.
int encode_type22(RtcmControl* rtcm, RtcmBitWriter& w) {
    trace(3, "encode_type22\n");
    const StationInfo& st = rtcm->station;
    // Nothing is sent unless the stored deltas are marked as type 1, as decode_type22 marks them.
    if (st.deltaType != 1) return 0;
    encode_head(rtcm, w, 22, SYS_GPS);
    for (double d : st.antennaDelta) w.s(8, static_cast<int64_t>(d * 25600.0));
    w.u(5, 0);
    bool height = std::fabs(st.antennaHeight) > 1e-9;
    w.u(1, height ? 0 : 1);
    w.u(18, height ? static_cast<uint64_t>(st.antennaHeight * 25600.0) : 0);
    w.u(24, 0);
    return 1;
}

// Pads the message in frameBuffer (bits of w) to whole words, fills the length field and replaces it
// by the transmitted bytes: per word 30 bits with parity, 5 bytes of 0b01 and 6 bits (the word's
// first bit in the byte's lowest bit), then CR LF.
bool parity_poll_msg(RtcmControl* rtcm, RtcmBitWriter& w) {
    int bits = w.pos();
    // The outer modulo avoids appending a whole empty word to a message that already ends on a
    // boundary. A body of 40 bits makes 88 in total, so 8 zeros complete four words.
    w.zeros((24 - bits % 24) % 24);
    // Encoders write without checking each field, so an overflow of the frame buffer is caught
    // here, before any transmitted byte is produced.
    if (!w.ok()) return false;
    int words = w.pos() / 24;
    if (words > kMaxWords) {
        trace(2, "generate rtcm 2 message length error len=%d\n", words * 5 + 2);
        return false;
    }
    // The count excludes the two header words. It must be set before the loop, because the field
    // lies in the second word and is covered by that word's parity.
    setbitu(rtcm->frameBuffer, 40, 5, static_cast<uint32_t>(words - 2));

    // Three data bytes grow to five transmitted ones, so writing in place would overwrite words
    // not yet read. The worst case is 33 * 5 + 2 = 167 bytes.
    uint8_t out[kMaxWords * 5 + 2];
    int n = 0;
    for (int i = 0; i < words; i++) {
        // The parity of a word depends on the last two bits of the word before it. rtcm2Word
        // carries them from word to word and also into the next message, so the messages of a
        // stream must be encoded in transmission order with the same record.
        uint32_t data = ((rtcm->rtcm2Word & 3u) << 24) | getbitu(rtcm->frameBuffer, i * 24, 24);
        uint32_t word = 0;
        encode_word(data, &word);
        rtcm->rtcm2Word = word & 3u;
        for (int k = 0; k < 5; k++) {
            uint32_t group = (word >> (24 - 6 * k)) & 0x3Fu;
            uint8_t b = 0x40;
            for (int j = 0; j < 6; j++)
                if (group & (0x20u >> j)) b |= static_cast<uint8_t>(1u << j);
            out[n++] = b;
        }
    }
    out[n++] = 13;
    out[n++] = 10;
    memcpy(rtcm->frameBuffer, out, static_cast<size_t>(n));
    rtcm->frameBits = n * 8;
    return true;
}

}  // namespace

// Decodes the header common to the messages, updates time, sequence number and station id from it,
// and then hands the body to the decoder of its type. Reading starts at bit 8, after the preamble.
int decode_rtcm2(RtcmControl* rtcm) {
    RtcmBitReader h = frameReader(rtcm, 8);
    int type = static_cast<int>(h.u(6));
    trace(3, "decode_rtcm2: type=%2d len=%3d\n", type, rtcm->frameLength);
    int staid = static_cast<int>(h.u(10));
    double zcnt = h.u(13) * 0.6;
    int seqno = static_cast<int>(h.u(3));
    h.skip(5);
    int health = static_cast<int>(h.u(3));
    if (!h.ok()) return RTCM2_ERROR;

    if (zcnt >= 3600.0) {
        trace(2, "rtcm2 modified z-count error: zcnt=%.1f\n", zcnt);
        return RTCM2_ERROR;
    }
    // The z-count gives only the time within an hour, so the first message borrows the hour from
    // the system clock.
    if (timeIsZero(rtcm->epochTime)) rtcm->epochTime = utc2gpst(timeget());
    int week = 0;
    double tow = time2gpst(rtcm->epochTime, &week);
    double hour = std::floor(tow / 3600.0) * 3600.0;
    double z = zcnt;
    // Picks the hour that puts the message within 30 minutes of the time already held. At second
    // 7195 a z-count of 2.4 s lies far behind 3595, so an hour is added and the result is 7202.4.
    if (z < tow - hour - 1800.0)
        z += 3600.0;
    else if (z > tow - hour + 1800.0)
        z -= 3600.0;
    rtcm->epochTime = gpst2time(week, hour + z);

    if (seqno != (rtcm->sequenceNumber + 1) % 8)
        trace(2, "rtcm2 message outage: seqno=%d->%d\n", rtcm->sequenceNumber, seqno);
    rtcm->stationHealth = health;
    rtcm->sequenceNumber = seqno;
    if (rtcm->describeMessages)
        snprintf(rtcm->messageDescription, sizeof(rtcm->messageDescription),
                 "RTCM %2d (%4d) zcnt=%7.1f staid=%3d seqno=%d", type, rtcm->frameLength, zcnt, staid, seqno);

    // These types may set or change the station id. Others must match it once it is non-zero;
    // until then messages from any station are accepted. A mismatch is rejected only after the
    // time, health and sequence number above have been stored.
    if (type == 3 || type == 22 || type == 23 || type == 24) {
        if (rtcm->stationId != staid) trace(2, "rtcm2 station id changed: %d->%d\n", rtcm->stationId, staid);
        rtcm->stationId = staid;
    } else if (rtcm->stationId != 0 && staid != rtcm->stationId) {
        trace(2, "rtcm2 station id invalid: %d %d\n", staid, rtcm->stationId);
        return RTCM2_ERROR;
    }

    int ret = RTCM2_NONE;
    switch (type) {
        case 1:
        case 9:
            // A single correction block needs 6 + 5 = 11 bytes; a shorter message is valid but has
            // nothing to decode.
            ret = rtcm->frameLength < 11 ? RTCM2_CORR : decode_type1(rtcm);
            break;
        case 3:
            ret = decode_type3(rtcm);
            break;
        case 14:
            ret = decode_type14(rtcm, zcnt);
            break;
        case 16:
            ret = decode_type16(rtcm);
            break;
        case 17:
            ret = decode_type17(rtcm);
            break;
        case 18:
        case 19:
            ret = decode_obs(rtcm, type);
            break;
        case 22:
            ret = decode_type22(rtcm);
            break;
        default:
            break;
    }
    // The type comes from six bits, so it is at most 63 and stays inside the 100 counters.
    // Messages with a negative result are not counted.
    if (ret >= 0) rtcm->rtcm2MessageCount[type]++;
    return ret;
}

// Works in two stages in the same buffer: the type's encoder writes plain data bits, then
// parity_poll_msg replaces them with the transmitted bytes. A return of 0 means there is no frame
// to send, although the buffer may have been partly overwritten.
int encode_rtcm2(RtcmControl* rtcm, int type, int sync) {
    trace(3, "encode_rtcm2: type=%d sync=%d\n", type, sync);
    RtcmBitWriter w(rtcm->frameBuffer, kRtcmFrameBufferSize * 8, 0);
    int ret = 0;
    switch (type) {
        case 1:
        case 9:
            ret = encode_type1(rtcm, w, type);
            break;
        case 3:
            ret = encode_type3(rtcm, w);
            break;
        case 14:
            ret = encode_type14(rtcm, w);
            break;
        case 16:
            ret = encode_type16(rtcm, w);
            break;
        case 17:
            ret = encode_type17(rtcm, w);
            break;
        case 18:
        case 19:
            ret = encode_obs(rtcm, w, type, sync);
            break;
        case 22:
            ret = encode_type22(rtcm, w);
            break;
        default:
            break;
    }
    if (!ret) return 0;
    if (!parity_poll_msg(rtcm, w)) return 0;
    return ret;
}
