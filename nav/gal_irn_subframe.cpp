// Galileo I/NAV and NavIC L5 decoders.
#include "nav/gal_irn_subframe.h"
#include "nav/nav_scales.h"

#include <cmath>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/gps_subframe.h"
#include "runtime/trace.h"

namespace {

// Turns navigation bits that have already been collected into Ephemeris and Almanac records,
// scaling raw fields to seconds, metres and radians. The two ephemeris decoders fill the record
// first and check it afterwards, so on a return of 0 the record is partly overwritten and must not
// be used. Absolute times come last, once the checks have passed, because the reference week may
// differ from the week of transmission. The almanac decoder instead checks its words first and
// normally consumes them by wiping their type fields, so its buffer is changed.
void clearAlmanacWords(uint8_t* buff) {
    // The byte offsets are 112, 128, 144 and 160. Zeroing one byte wipes the 6-bit word type,
    // which is enough to make the type test in decode_gal_almanac fail until new words arrive.
    for (int type = 7; type <= 10; type++) buff[type * kGalWordBits / 8] = 0;
}

// Bit positions counted from the start of the whole buffer, not of a word. One satellite's entry
// runs across two neighbouring words (7-8, 8-9, 9-10), so the four words are only usable together.
// The second and third entries share the wna and toa in word 9.
struct GalAlmanacPos {
    int svid, dsqrtA, e, omega, di, omega0, omegaDot, m0, af0, af1, health, wna, toa;
};

// clang-format off
constexpr GalAlmanacPos kGalAlm[3] = {
    {.svid = 918, .dsqrtA = 924, .e = 937, .omega = 948, .di = 964, .omega0 = 975, .omegaDot = 991, .m0 = 1002, .af0 = 1034, .af1 = 1050, .health = 1065, .wna = 906, .toa = 908},
    {.svid = 1067, .dsqrtA = 1073, .e = 1086, .omega = 1097, .di = 1113, .omega0 = 1124, .omegaDot = 1140, .m0 = 1174, .af0 = 1190, .af1 = 1206, .health = 1221, .wna = 1162, .toa = 1164},
    {.svid = 1223, .dsqrtA = 1229, .e = 1242, .omega = 1253, .di = 1269, .omega0 = 1290, .omegaDot = 1306, .m0 = 1317, .af0 = 1333, .af1 = 1349, .health = 1364, .wna = 1162, .toa = 1164},
};
// clang-format on

}  // namespace

int decode_gal_inav(const uint8_t* buff, Ephemeris* eph) {
    int type[6], iod[4];
    for (int i = 0; i < 6; i++) type[i] = static_cast<int>(getbitu(buff, kGalWordBits * i, 6));
    // Words 1 to 4 each carry a 10-bit issue number right after the type; they are compared below.
    for (int i = 0; i < 4; i++) iod[i] = static_cast<int>(getbitu(buff, kGalWordBits * (i + 1) + 6, 10));
    const int timeField = static_cast<int>(getbitu(buff, 6, 2));
    const int wn = static_cast<int>(getbitu(buff, 96, 12));
    const double tow = getbitu(buff, 108, 20);

    eph->iode = eph->iodc = iod[0];
    eph->toeSeconds = getbitu(buff, 144, 14) * 60.0;
    eph->meanAnomaly = getbits(buff, 158, 32) * P2_31 * kNavPi;
    eph->eccentricity = getbitu(buff, 190, 32) * P2_33;
    // The square root is what is sent, so it is squared to get the axis in metres.
    const double sqrtA = getbitu(buff, 222, 32) * P2_19;
    eph->semiMajorAxis = sqrtA * sqrtA;
    eph->ascendingNode = getbits(buff, 272, 32) * P2_31 * kNavPi;
    eph->inclination = getbits(buff, 304, 32) * P2_31 * kNavPi;
    eph->perigee = getbits(buff, 336, 32) * P2_31 * kNavPi;
    eph->inclinationRate = getbits(buff, 368, 14) * P2_43 * kNavPi;
    eph->ascendingNodeRate = getbits(buff, 400, 24) * P2_43 * kNavPi;
    eph->meanMotionDelta = getbits(buff, 424, 16) * P2_43 * kNavPi;
    eph->cuc = getbits(buff, 440, 16) * P2_29;
    eph->cus = getbits(buff, 456, 16) * P2_29;
    eph->crc = getbits(buff, 472, 16) * P2_5;
    eph->crs = getbits(buff, 488, 16) * P2_5;
    eph->uraIndex = static_cast<int32_t>(getbitu(buff, 504, 8));
    const int svid = static_cast<int>(getbitu(buff, 528, 6));
    eph->cic = getbits(buff, 534, 16) * P2_29;
    eph->cis = getbits(buff, 550, 16) * P2_29;
    // Kept local because the week it belongs to is known only after the toe adjustment below.
    const double toc = getbitu(buff, 566, 14) * 60.0;
    eph->af0 = getbits(buff, 580, 31) * P2_34;
    eph->af1 = getbits(buff, 611, 21) * P2_46;
    eph->af2 = getbits(buff, 632, 6) * P2_59;
    eph->groupDelay[0] = getbits(buff, 687, 10) * P2_32;
    eph->groupDelay[1] = getbits(buff, 697, 10) * P2_32;
    // Packs four fields into one word: bit 712 to bit 0, 709-710 to bits 1-2, 711 to bit 6 and
    // 707-708 to bits 7-8; bits 3-5 stay 0. Values 1, 2, 0 and 1 in that order give 1 + 4 + 0 +
    // 128 = 133.
    eph->health = static_cast<int16_t>(getbitu(buff, 712, 1) | (getbitu(buff, 709, 2) << 1) |
                                       (getbitu(buff, 711, 1) << 6) | (getbitu(buff, 707, 2) << 7));

    // Each slot must hold its own word type. An all-zero buffer passes for slot 0 but fails at
    // slot 1, so missing words are caught here.
    for (int i = 0; i < 6; i++) {
        if (type[i] != i) {
            trace(3, "decode_gal_inav error: type=%d %d %d %d %d %d\n", type[0], type[1], type[2], type[3],
                  type[4], type[5]);
            return 0;
        }
    }
    // Word 0 carries a usable week and time of week only when this field is 2; ttr and the week
    // choice below depend on both.
    if (timeField != 2) {
        trace(3, "decode_gal_inav error: word0-time=%d\n", timeField);
        return 0;
    }
    // Words from different issues would mix two orbits into one record, so the four numbers must
    // agree.
    if (iod[0] != iod[1] || iod[0] != iod[2] || iod[0] != iod[3]) {
        trace(3, "decode_gal_inav error: ionav=%d %d %d %d\n", iod[0], iod[1], iod[2], iod[3]);
        return 0;
    }
    const int sat = satno(SYS_GAL, svid);
    if (!sat) {
        trace(2, "decode_gal_inav svid error: svid=%d\n", svid);
        return 0;
    }
    eph->sat = static_cast<int16_t>(sat);
    eph->ttr = gst2time(wn, tow);
    int week = wn;
    // Places toe in the week that brings it within half a week of transmission. With wn 1200, tow
    // 604000 and toe 600 the difference is -603400, so the week becomes 1201 and toe lies 1400 s
    // after ttr.
    const double tt = timediff(gst2time(wn, eph->toeSeconds), eph->ttr);
    if (tt > 302400.0)
        week--;
    else if (tt < -302400.0)
        week++;
    eph->toe = gst2time(week, eph->toeSeconds);
    eph->toc = gst2time(week, toc);
    // Stored on the GPS week count, which is 1024 ahead of the Galileo one; gst2time above still
    // needs the Galileo number.
    eph->week = week + 1024;
    eph->code = 1;
    return 1;
}

// Returns 104 if at least one entry was stored, otherwise 0. With a null alm the SVID sequence is
// still checked and the words are consumed, but the result is 0.
int decode_gal_almanac(uint8_t* buff, Almanac* alm) {
    const int timeField = static_cast<int>(getbitu(buff, 6, 2));
    if (timeField != 2) {
        trace(3, "decode_gal_inav error: word0-time=%d\n", timeField);
        clearAlmanacWords(buff);
        return 0;
    }
    const double tow = getbitu(buff, 108, 20);
    const int wn = static_cast<int>(getbitu(buff, 96, 12));
    // All four words must be present before an entry is read. A failure here clears them all, so
    // collection starts again.
    if (getbitu(buff, 896, 6) != 7 || getbitu(buff, 1024, 6) != 8 || getbitu(buff, 1152, 6) != 9 ||
        getbitu(buff, 1280, 6) != 10 || tow < 720.0) {
        clearAlmanacWords(buff);
        return 0;
    }
    int decoded[3] = {0, 0, 0};
    int prevSat = 0;
    for (int k = 0; k < 3; k++) {
        const GalAlmanacPos& p = kGalAlm[k];
        const int svid = static_cast<int>(getbitu(buff, p.svid, 6));
        // An entry outside 1-36 is skipped, and resetting prevSat means the next one is not
        // compared with anything: SVIDs 5, 0, 9 are accepted.
        if (svid < 1 || svid > 36) {
            prevSat = 0;
            continue;
        }
        const int sat = satno(SYS_GAL, svid);
        // Neighbouring entries must have consecutive satellite numbers: 70, 71, 72 pass, while 70,
        // 72 stop the decode. Entries before the break are already in alm by then.
        if (prevSat && sat != prevSat + 1) return 0;  // the words stay for the next attempt
        prevSat = sat;
        if (!alm) continue;
        Almanac& a = alm[sat - 1];
        a.week = 0;
        a.system = SYS_GAL;
        a.prn = static_cast<uint8_t>(svid);
        a.sat = static_cast<int16_t>(sat);
        // Only the difference from the square root of a nominal 29,600 km axis is sent.
        const double sqrtA = std::sqrt(29600000.0) + getbits(buff, p.dsqrtA, 13) * P2_9;
        a.semiMajorAxis = sqrtA * sqrtA;
        a.eccentricity = getbitu(buff, p.e, 11) * P2_16;
        a.perigee = getbits(buff, p.omega, 16) * P2_15 * kNavPi;
        // The sent value is an offset from 56 degrees, which is the constant in radians.
        a.inclination = getbits(buff, p.di, 11) * P2_14 * kNavPi + 0.9773843811168267;
        a.ascendingNode = getbits(buff, p.omega0, 16) * P2_15 * kNavPi;
        a.ascendingNodeRate = getbits(buff, p.omegaDot, 11) * P2_33 * kNavPi;
        a.meanAnomaly = getbits(buff, p.m0, 16) * P2_15 * kNavPi;
        a.af0 = getbits(buff, p.af0, 16) * P2_19;
        a.af1 = getbits(buff, p.af1, 13) * P2_38;
        a.health = static_cast<int16_t>(getbitu(buff, p.health, 2));
        a.toaSeconds = getbitu(buff, p.toa, 10) * 600.0;
        // Only the low two bits of the week are sent; the rest comes from the current week. With
        // wn 1201 the sum 2225 is cut to 2224, and wna 2 gives 2226.
        a.week = ((wn + 1024) & ~3) + static_cast<int>(getbitu(buff, p.wna, 2));
        a.toa = gpst2time(a.week, a.toaSeconds);
        decoded[k] = 1;
    }
    clearAlmanacWords(buff);
    return (decoded[0] || decoded[1] || decoded[2]) ? 104 : 0;
}

// Both subframes sit in one buffer, so s2 equals buff and b2 supplies the offset; fields from bit
// 294 on belong to the second. eph->sat is not set here, so the caller has to fill it in.
int decode_irnss_nav(const uint8_t* buff, Ephemeris* eph) {
    const uint8_t* s2 = buff;
    const int b2 = kIrnSubframeBits;
    const uint32_t towc1 = getbitu(buff, 8, 17), towc2 = getbitu(s2, b2 + 8, 17);
    const int alert1 = static_cast<int>(getbitu(buff, 25, 1)),
              alert2 = static_cast<int>(getbitu(s2, b2 + 25, 1));
    const int auto1 = static_cast<int>(getbitu(buff, 26, 1)),
              auto2 = static_cast<int>(getbitu(s2, b2 + 26, 1));
    const int id1 = static_cast<int>(getbitu(buff, 27, 2)), id2 = static_cast<int>(getbitu(s2, b2 + 27, 2));

    const int week10 = static_cast<int>(getbitu(buff, 30, 10));
    eph->af0 = getbits(buff, 40, 22) * P2_31;
    eph->af1 = getbits(buff, 62, 16) * P2_43;
    eph->af2 = getbits(buff, 78, 8) * P2_55;
    eph->uraIndex = static_cast<int32_t>(getbitu(buff, 86, 4));
    const double toc = getbitu(buff, 90, 16) * 16.0;
    eph->groupDelay[0] = getbits(buff, 106, 8) * P2_31;
    eph->meanMotionDelta = getbits(buff, 114, 22) * P2_41 * kNavPi;
    eph->iode = eph->iodc = static_cast<int32_t>(getbitu(buff, 136, 8));
    // The alert flag goes to bit 2, beside the health bit in bit 0: alert alone gives 4.
    eph->health = static_cast<int16_t>(getbitu(buff, 154, 1) | (alert1 << 2));
    eph->cuc = getbits(buff, 156, 15) * P2_28;
    eph->cus = getbits(buff, 171, 15) * P2_28;
    eph->cic = getbits(buff, 186, 15) * P2_28;
    eph->cis = getbits(buff, 201, 15) * P2_28;
    eph->crc = getbits(buff, 216, 15) * P2_4;
    eph->crs = getbits(buff, 231, 15) * P2_4;
    eph->inclinationRate = getbits(buff, 246, 14) * P2_43 * kNavPi;
    eph->meanAnomaly = getbits(buff, 294, 32) * P2_31 * kNavPi;
    eph->toeSeconds = getbitu(buff, 326, 16) * 16.0;
    eph->eccentricity = getbitu(buff, 342, 32) * P2_33;
    const double sqrtA = getbitu(buff, 374, 32) * P2_19;
    eph->semiMajorAxis = sqrtA * sqrtA;
    eph->ascendingNode = getbits(buff, 406, 32) * P2_31 * kNavPi;
    eph->perigee = getbits(buff, 438, 32) * P2_31 * kNavPi;
    eph->ascendingNodeRate = getbits(buff, 470, 22) * P2_41 * kNavPi;
    eph->inclination = getbits(buff, 492, 32) * P2_31 * kNavPi;

    // The identifier field counts from 0, so subframes 1 and 2 carry 0 and 1.
    if (id1 != 0 || id2 != 1) {
        trace(3, "decode_irnss_nav error: id=%d %d\n", id1, id2);
        return 0;
    }
    // Consecutive counts show that the two subframes were sent one after the other; 100 and 101
    // pass, 100 and 105 do not.
    if (towc2 != towc1 + 1) {
        trace(3, "decode_irnss_nav error: towc=%u %u\n", towc1, towc2);
        return 0;
    }
    if (alert1 != alert2 || auto1 != auto2) {
        trace(3, "decode_irnss_nav error: ionav=%d %d %d %d\n", alert1, alert2, auto1, auto2);
        return 0;
    }
    // A 10-bit week repeats every 1024 weeks, so it is resolved to a full week before any time is
    // built.
    int week = adjgpsweek(week10);
    eph->ttr = gpst2time(week, towc1 * 12.0);
    // The count is in 12 s steps. With towc1 10 and toe 604000, ttr is 120 s and the difference
    // 603880, so toe belongs to the previous week.
    const double tt = timediff(gpst2time(week, eph->toeSeconds), eph->ttr);
    if (tt > 302400.0)
        week--;
    else if (tt < -302400.0)
        week++;
    eph->toe = gpst2time(week, eph->toeSeconds);
    // toc takes the week chosen for toe, not the week of transmission.
    eph->toc = gpst2time(week, toc);
    eph->week = week;
    return 1;
}
