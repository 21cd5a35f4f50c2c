// GLONASS string check and decoders.
#include "nav/glo_string.h"
#include "nav/nav_scales.h"

#include <cmath>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/glonass_hamming.h"
#include "nav/gps_subframe.h"
#include "runtime/trace.h"

namespace {

// Sign-magnitude field: the first bit the sign (1 negative), then the magnitude.
double sm(const uint8_t* b, int pos, int len) {
    // Not two's complement, so getbits would misread it: the five bits 10011 mean -3 here, where
    // getbits would give -13.
    const double mag = static_cast<double>(getbitu(b, pos + 1, len - 1));
    return getbitu(b, pos, 1) ? -mag : mag;
}

// Byte-parity table of the check (256 entries).
constexpr auto kXor8 = [] {
    // Built at compile time; an entry is 1 when its index has an odd number of set bits, so 7
    // gives 1 and 3 gives 0.
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        int p = 0;
        for (int v = i; v; v >>= 1) p ^= v & 1;
        t[i] = static_cast<uint8_t>(p);
    }
    return t;
}();

// A time of day (s, UTC) moved by whole days to lie within half a day of tod.
double nearDay(double t, double tod) {
    // With tod 100, a t of 86000 becomes -400, late on the previous day. A single shift is enough
    // for the values decode_glostr passes, which start at -10800.
    if (t < tod - 43200.0)
        t += 86400.0;
    else if (t > tod + 43200.0)
        t -= 86400.0;
    return t;
}

}  // namespace

// Reads 11 bytes of str and changes none of them: a string is accepted or refused, not corrected.
int test_glostr(const uint8_t* str) {
    int failed = 0;
    bool overallFailed = false;
    for (int k = 0; k < 8; k++) {
        int p = 0;
        // XORing the parities of the masked bytes gives the parity of all bits the mask selects; 1
        // means that check failed.
        for (int i = 0; i < 11; i++) p ^= kXor8[str[i] & glonass_hamming::kMasks[k][i]];
        if (p) {
            failed++;
            if (k == 7) overallFailed = true;
        }
    }
    // Two failures pass only if the last check is one of them: 2 and 7 pass, while 2 and 3, or 7
    // alone, are refused.
    return failed == 0 || (failed == 2 && overallFailed);
}

// Expects strings 1-4 at bits 0, 80, 160 and 240. The caller must set geph->tof to an approximate
// GPS time beforehand, as it supplies the day the strings lack. Fields are stored before the
// checks, so geph is valid only when 1 is returned.
int decode_glostr(const uint8_t* buff, GloEphemeris* geph) {
    trace(3, "decode_glostr:\n");
    // string 1
    const int frn1 = static_cast<int>(getbitu(buff, 1, 4));
    const int p1 = static_cast<int>(getbitu(buff, 7, 2));
    const double tkH = getbitu(buff, 9, 5), tkM = getbitu(buff, 14, 6), tkS = getbitu(buff, 20, 1) * 30.0;
    // Sent in kilometres, as are the accelerations and positions; 1e3 converts to metres.
    geph->velocity[0] = sm(buff, 21, 24) * P2_20 * 1e3;
    geph->acceleration[0] = sm(buff, 45, 5) * P2_30 * 1e3;
    geph->position[0] = sm(buff, 50, 27) * P2_11 * 1e3;
    // string 2
    const int frn2 = static_cast<int>(getbitu(buff, 81, 4));
    const int bn = static_cast<int>(getbitu(buff, 85, 3));
    const int p2 = static_cast<int>(getbitu(buff, 88, 1));
    const int tb = static_cast<int>(getbitu(buff, 89, 7));
    geph->velocity[1] = sm(buff, 101, 24) * P2_20 * 1e3;
    geph->acceleration[1] = sm(buff, 125, 5) * P2_30 * 1e3;
    geph->position[1] = sm(buff, 130, 27) * P2_11 * 1e3;
    // string 3
    const int frn3 = static_cast<int>(getbitu(buff, 161, 4));
    const int p3 = static_cast<int>(getbitu(buff, 165, 1));
    geph->gammaN = sm(buff, 166, 11) * P2_40;
    geph->mode = static_cast<int32_t>(getbitu(buff, 178, 2));
    const int ln = static_cast<int>(getbitu(buff, 180, 1));
    geph->velocity[2] = sm(buff, 181, 24) * P2_20 * 1e3;
    geph->acceleration[2] = sm(buff, 205, 5) * P2_30 * 1e3;
    geph->position[2] = sm(buff, 210, 27) * P2_11 * 1e3;
    // string 4
    const int frn4 = static_cast<int>(getbitu(buff, 241, 4));
    geph->tauN = sm(buff, 245, 22) * P2_30;
    geph->dTauN = sm(buff, 267, 5) * P2_30;
    geph->age = static_cast<int32_t>(getbitu(buff, 272, 5));
    const int p4 = static_cast<int>(getbitu(buff, 291, 1));
    geph->accuracyIndex = static_cast<int32_t>(getbitu(buff, 292, 4));
    const int slot = static_cast<int>(getbitu(buff, 310, 5));
    geph->satType = static_cast<int32_t>(getbitu(buff, 315, 2));

    geph->iode = tb;
    // No channel number is read from these four strings, so the field is reset to 0.
    geph->frequency = 0;
    // Only the top bit of bn counts: 4-7 give 1, 0-3 give 0. The full value is kept in flags.
    geph->health = bn >> 2;
    // Layout: p1 in bits 0-1, p2, p3 and p4 in bits 2, 3 and 4, bn in bits 5-7, ln in bit 8. With
    // p1 1, p3 1, bn 4 and the rest 0 this is 1 + 8 + 128 = 137.
    geph->flags = p1 | (p2 << 2) | (p3 << 3) | (p4 << 4) | (bn << 5) | (ln << 8);
    geph->slot = static_cast<int16_t>(slot);

    if (frn1 != 1 || frn2 != 2 || frn3 != 3 || frn4 != 4) {
        trace(3, "decode_glostr error: frn=%d %d %d %d\n", frn1, frn2, frn3, frn4);
        return 0;
    }
    const int sat = satno(SYS_GLO, slot);
    if (!sat) {
        trace(2, "decode_glostr error: slot=%d\n", slot);
        return 0;
    }
    geph->sat = static_cast<int16_t>(sat);

    // Frame and ephemeris times: GLONASS time is UTC(SU) + 3 h.
    int week = 0;
    // The split is done on the UTC time, so tod is a UTC time of day that can be compared with the
    // string times.
    const double tow = time2gpst(gpst2utc(geph->tof), &week);
    const double tod = std::fmod(tow, 86400.0);
    // Subtracting 10800 s turns Moscow time into UTC and may go below zero. For 01:00:00 it gives
    // -7200, which with tod 79000 becomes 79200, or 22:00 UTC.
    const double tof = nearDay(tkH * 3600.0 + tkM * 60.0 + tkS - 10800.0, tod);
    // tb counts 15-minute steps of the Moscow day, hence the factor 900.
    const double toe = nearDay(tb * 900.0 - 10800.0, tod);
    // tow - tod is the start of the UTC day within the week; utc2gpst then restores the leap
    // seconds removed above. tof is overwritten only here, after tow and tod were taken from it.
    geph->tof = utc2gpst(gpst2time(week, tow - tod + tof));
    geph->toe = utc2gpst(gpst2time(week, tow - tod + toe));
    return 1;
}

// Takes the two strings of one satellite, at bits 0 and 80. alm is filled before the string
// numbers are checked, so ignore it when 0 is returned.
int decode_glo_almanac(const uint8_t* buff, GloAlmanac* alm) {
    trace(3, "decode_glo_almanac:\n");
    const int frn1 = static_cast<int>(getbitu(buff, 1, 4));
    const int frn2 = static_cast<int>(getbitu(buff, 81, 4));
    alm->health = static_cast<int32_t>(getbitu(buff, 5, 1));
    alm->mode = static_cast<int32_t>(getbitu(buff, 6, 2));
    alm->slot = static_cast<int32_t>(getbitu(buff, 8, 5));
    alm->tau = sm(buff, 13, 10) * P2_18;
    alm->lambda = sm(buff, 23, 21) * P2_20 * kNavPi;
    alm->inclination = sm(buff, 44, 18) * P2_20 * kNavPi;
    alm->eccentricity = getbitu(buff, 62, 15) * P2_20;
    alm->perigee = sm(buff, 85, 16) * P2_15 * kNavPi;
    alm->tLambda = getbitu(buff, 101, 21) * P2_5;
    alm->dT = sm(buff, 122, 22) * P2_9;
    alm->dTdot = sm(buff, 144, 7) * P2_14;
    // Unlike the sign-magnitude fields this one is read as two's complement: 31 gives -1 and 25
    // gives -7.
    alm->channel = getbits(buff, 151, 5);
    // A pair starts on an even string: 6 and 7 pass, 7 and 8 do not.
    if (frn1 % 2 != 0 || frn2 != frn1 + 1) {
        trace(3, "decode_glo_almanac error: frn=%d %d\n", frn1, frn2);
        return 0;
    }
    // The sent value is a correction to this mean inclination, added only once the pair is
    // accepted.
    alm->inclination += 1.09955742875643;  // 63 deg
    return 1;
}

// Stores values common to the whole system, not to one satellite. They reach the caller through
// nav, since the return is 0 in every case.
int decode_glo_str5(const uint8_t* str, NavData* nav) {
    trace(3, "decode_glo_str5:\n");
    const int frn = static_cast<int>(getbitu(str, 1, 4));
    if (frn != 5) trace(3, "decode_glo_str5 error: frn=%d\n", frn);
    nav->gloNA = static_cast<int32_t>(getbitu(str, 5, 11));
    nav->gloTauC = sm(str, 16, 32) * P2_31;
    nav->gloN4 = static_cast<int32_t>(getbitu(str, 49, 5));
    nav->gloTauGps = sm(str, 54, 22) * P2_30;
    return 0;
}

// The three fields are written to nav before the string number is tested, so pass only string 14
// if the stored values must be kept.
int decode_glo_str14(const uint8_t* str, NavData* nav) {
    trace(3, "decode_glo_str14:\n");
    const int frn = static_cast<int>(getbitu(str, 1, 4));
    nav->gloB1 = sm(str, 5, 11) * P2_10;
    nav->gloB2 = sm(str, 16, 10) * P2_16;
    nav->gloKP = static_cast<int32_t>(getbitu(str, 26, 2));
    if (frn != 14) {
        trace(3, "decode_glo_str14 error: frn=%d\n", frn);
        return 0;
    }
    return 1;
}
