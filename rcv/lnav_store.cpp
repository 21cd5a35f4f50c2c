/*
 * Decodes navigation subframes that a caller has already put into raw->subfrm, 30 bytes for each.
 * RawLnavDecode acts by subframe id: 3 tries an ephemeris from the first three subframes, while 4
 * and 5 update almanac, ionosphere and UTC data in raw->nav. The results go straight into the
 * navigation data of the given RawState.
 */
#include "rcv/lnav_store.h"

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/gps_subframe.h"
#include "runtime/trace.h"

namespace {

// ArrayToUtc must use the same order. The array is filled before decode_frame runs, so values it
// does not write go back unchanged.
void UtcToArray(const UtcParams& u, double* a) {
    a[0] = u.utcBias, a[1] = u.utcDrift, a[2] = u.refTime, a[3] = u.refWeek;
    a[4] = u.leapNow, a[5] = u.leapFuture, a[6] = u.leapWeek, a[7] = u.leapDay;
}

void ArrayToUtc(const double* a, UtcParams* u) {
    u->utcBias = a[0], u->utcDrift = a[1], u->refTime = a[2], u->refWeek = a[3];
    u->leapNow = a[4], u->leapFuture = a[5], u->leapWeek = a[6], u->leapDay = a[7];
}

// A reference week below 256 is put next to the GPS week of the message time.
void WidenUtcWeek(const RawState* raw, UtcParams* u) {
    if (u->refWeek >= 256.0) return;
    int w;
    time2gpst(raw->time, &w);
    // The 256-week cycle of the message time is added first, then moved by one cycle if more than
    // 128 weeks off: in week 2305, a value of 255 gives 2559 and then 2303.
    int week = static_cast<int>(u->refWeek) + (w / 256) * 256;
    if (week < w - 128) {
        week += 256;
    } else if (week > w + 128) {
        week -= 256;
    }
    u->refWeek = week;
}

int decode_ephem(int sat, RawState* raw) {
    trace(4, "decode_ephem: sat=%2d\n", sat);
    Ephemeris eph{};
    if (!RawLnavEphemeris(raw->subfrm[sat - 1], &eph)) return 0;
    const Ephemeris& old = raw->nav.eph[sat - 1];
    eph.sat = static_cast<int16_t>(sat);
    return RawStoreEph(raw, eph, eph.iode == old.iode && eph.iodc == old.iodc);
}

// Subframe 4 (sub = 4) or 5 of a GPS or QZSS satellite: almanacs, ionosphere, UTC.
void decode_almsub(int sat, RawState* raw, int sub) {
    trace(4, sub == 4 ? "decode_alm1 : sat=%2d\n" : "decode_alm2 : sat=%2d\n", sat);
    const uint8_t* sf = raw->subfrm[sat - 1] + 30 * (sub - 1);
    IonUtcRecord& iu = raw->nav.ionUtc;
    bool qzs = satsys(sat, nullptr) == SYS_QZS;
    // For GPS, subframe 5 updates only the almanac, so the ionosphere and UTC records are left
    // alone.
    if (!qzs && sub == 5) {
        decode_frame(sf, nullptr, raw->nav.alm, nullptr, nullptr, nullptr);
        return;
    }
    UtcParams& up = qzs ? iu.utcQzs : iu.utcGps;
    double utc[8];
    UtcToArray(up, utc);
    int leaps = raw->nav.leapSeconds;
    int ret = decode_frame(sf, nullptr, raw->nav.alm, qzs ? iu.ionQzs : iu.ionGps, utc, &leaps);
    ArrayToUtc(utc, &up);
    raw->nav.leapSeconds = leaps;
    if (ret == 9) WidenUtcWeek(raw, &up);
}

int decode_alm1(int sat, RawState* raw) {
    decode_almsub(sat, raw, 4);
    return 9;
}

int decode_alm2(int sat, RawState* raw) {
    decode_almsub(sat, raw, 5);
    return 0;
}

}  // namespace

int RawLnavDecode(RawState* raw, int sat, int id) {
    // sat - 1 indexes the subframe and ephemeris tables, so it is bounded before any use.
    if (sat < 1 || sat > kMaxSat) return 0;
    switch (id) {
        case 3:
            return decode_ephem(sat, raw);
        case 4:
            return decode_alm1(sat, raw);
        case 5:
            return decode_alm2(sat, raw);
        default:
            return 0;
    }
}

bool RawLnavEphemeris(const uint8_t* sub, Ephemeris* eph) {
    for (int k = 0; k < 3; k++) {
        // The first wrong id stops the loop with eph partly written; decode_ephem therefore passes
        // a local record and not the stored one.
        if (decode_frame(sub + 30 * k, eph, nullptr, nullptr, nullptr, nullptr) != k + 1) return false;
    }
    return true;
}
