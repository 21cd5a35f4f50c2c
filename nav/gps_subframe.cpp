// GPS and QZSS LNAV subframe fields, scales, IODE test and week settlement.
#include "nav/gps_subframe.h"
#include "nav/nav_scales.h"

#include <cmath>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/eph_slip.h"
#include "runtime/trace.h"

namespace {

// Reads fixed bit fields out of one subframe, scales them and stores them in the caller's records.
// decode_frame picks the handler from the subframe number; subframes 4 and 5 then choose by data
// ID and page ID, with data ID 3 going to the QZSS decoder. Subframes 1 and 2 must be decoded into
// the same Ephemeris before 3, which compares their issue numbers with its own and only then fixes
// the week of toe, toc and ttr. Angles arrive in semicircles and leave in radians through kNavPi.
void traceBuff(int n, const uint8_t* buff) {
    if (gettracelevel() < 5) return;
    char line[128];
    int k = snprintf(line, sizeof line, "decode_subfrm%d: buff=", n);
    // The 21 characters of the heading and 60 hex digits make 81, so all 30 bytes fit in the
    // 128-byte line.
    for (int i = 0; i < 30 && k < static_cast<int>(sizeof line) - 4; i++)
        k += snprintf(line + k, sizeof line - k, "%02X", buff[i]);
    trace(5, "%s\n", line);
}

void decodeSubfrm1(const uint8_t* buff, Ephemeris* eph) {
    trace(4, "decode_subfrm1:\n");
    traceBuff(1, buff);
    const double tow = getbitu(buff, 24, 17) * 6.0;
    // The message carries the week modulo 1024, so adjgpsweek has to supply the missing cycles.
    // This is the week of transmission, provisional until subframe 3 is accepted.
    const int week = adjgpsweek(static_cast<int>(getbitu(buff, 48, 10)));
    eph->week = week;
    eph->code = static_cast<int32_t>(getbitu(buff, 58, 2));
    eph->uraIndex = static_cast<int32_t>(getbitu(buff, 60, 4));
    eph->health = static_cast<int16_t>(getbitu(buff, 64, 6));
    // IODC is split: its top two bits are at 70, its low eight at 168. Top bits 1 and low byte
    // 0x2C give 0x12C, and that low byte is what subframe 3 must match.
    eph->iodc = static_cast<int32_t>((getbitu(buff, 70, 2) << 8) | getbitu(buff, 168, 8));
    eph->flag = static_cast<int32_t>(getbitu(buff, 72, 1));
    // The raw value -128 marks the delay as not available and is stored as zero rather than as a
    // real delay of -128 * 2^-31 s.
    const int tgd = getbits(buff, 160, 8);
    eph->groupDelay[0] = tgd == -128 ? 0.0 : tgd * P2_31;
    const double toc = getbitu(buff, 176, 16) * 16.0;
    eph->af2 = getbits(buff, 192, 8) * P2_55;
    eph->af1 = getbits(buff, 200, 16) * P2_43;
    eph->af0 = getbits(buff, 216, 22) * P2_31;
    eph->ttr = gpst2time(week, tow);
    eph->toc = gpst2time(week, toc);
}

void decodeSubfrm2(const uint8_t* buff, Ephemeris* eph) {
    trace(4, "decode_subfrm2:\n");
    traceBuff(2, buff);
    eph->iode = static_cast<int32_t>(getbitu(buff, 48, 8));
    eph->crs = getbits(buff, 56, 16) * P2_5;
    eph->meanMotionDelta = getbits(buff, 72, 16) * P2_43 * kNavPi;
    eph->meanAnomaly = getbits(buff, 88, 32) * P2_31 * kNavPi;
    eph->cuc = getbits(buff, 120, 16) * P2_29;
    eph->eccentricity = getbitu(buff, 136, 32) * P2_33;
    eph->cus = getbits(buff, 168, 16) * P2_29;
    const double sqrtA = getbitu(buff, 184, 32) * P2_19;
    // The message sends the square root of the axis, so it is squared here.
    eph->semiMajorAxis = sqrtA * sqrtA;
    // Only seconds of the week are known here; eph->toe itself waits for subframe 3 to settle the
    // week.
    eph->toeSeconds = getbitu(buff, 216, 16) * 16.0;
    // A clear flag means a 4-hour fit; a set flag stores 0.0, which gives no definite length.
    eph->fitInterval = getbitu(buff, 232, 1) ? 0.0 : 4.0;
}

int decodeSubfrm3(const uint8_t* buff, Ephemeris* eph) {
    trace(4, "decode_subfrm3:\n");
    traceBuff(3, buff);
    eph->cic = getbits(buff, 48, 16) * P2_29;
    eph->ascendingNode = getbits(buff, 64, 32) * P2_31 * kNavPi;
    eph->cis = getbits(buff, 96, 16) * P2_29;
    eph->inclination = getbits(buff, 112, 32) * P2_31 * kNavPi;
    eph->crc = getbits(buff, 144, 16) * P2_5;
    eph->perigee = getbits(buff, 160, 32) * P2_31 * kNavPi;
    eph->ascendingNodeRate = getbits(buff, 192, 24) * P2_43 * kNavPi;
    const int iode = static_cast<int>(getbitu(buff, 216, 8));
    eph->inclinationRate = getbits(buff, 224, 14) * P2_43 * kNavPi;
    // All three subframes must belong to one issue: IODE 0x2C fits IODC 0x12C. On a mismatch the
    // orbit fields above are already overwritten, but toe, toc, ttr and week stay as they were, so
    // a result of 0 means the record is not a consistent set.
    if (iode != eph->iode || iode != (eph->iodc & 0xFF)) return 0;

    // Settle the week from the transmission time: toe lies within half a week of it.
    int week = 0;
    double tow = time2gpst(eph->ttr, &week);
    const double toc = time2gpst(eph->toc, nullptr);
    // With tow 601200 and toe 0, toe is below 298800, so it belongs to the next week. The week
    // goes up and tow becomes -3600, which keeps ttr at the same instant.
    if (eph->toeSeconds < tow - 302400.0) {
        week++;
        tow -= 604800.0;
    } else if (eph->toeSeconds > tow + 302400.0) {
        // The opposite case: tow 3600 with toe 590400 puts toe in the previous week, and tow
        // becomes 608400.
        week--;
        tow += 604800.0;
    }
    eph->week = week;
    eph->toe = gpst2time(week, eph->toeSeconds);
    // toc keeps its own seconds but takes the week settled for toe.
    eph->toc = gpst2time(week, toc);
    eph->ttr = gpst2time(week, tow);
    return 3;
}

// Page 18: Klobuchar coefficients and UTC parameters; the leap count of the page.
void decodeIonUtc(const uint8_t* buff, double* ion, double* utc, int* leaps) {
    if (ion) {
        ion[0] = getbits(buff, 56, 8) * P2_30;
        ion[1] = getbits(buff, 64, 8) * P2_27;
        ion[2] = getbits(buff, 72, 8) * P2_24;
        ion[3] = getbits(buff, 80, 8) * P2_24;
        ion[4] = getbits(buff, 88, 8) * 2048.0;
        ion[5] = getbits(buff, 96, 8) * 16384.0;
        ion[6] = getbits(buff, 104, 8) * 65536.0;
        ion[7] = getbits(buff, 112, 8) * 65536.0;
    }
    if (utc) {
        // The page sends A1 before A0, and dtLSF after WN_LSF and DN, hence the indices out of
        // order.
        utc[1] = getbits(buff, 120, 24) * P2_50;
        utc[0] = getbits(buff, 144, 32) * P2_30;
        utc[2] = getbitu(buff, 176, 8) * 4096.0;
        utc[3] = getbitu(buff, 184, 8);
        utc[4] = getbits(buff, 192, 8);
        utc[6] = getbitu(buff, 200, 8);
        utc[7] = getbitu(buff, 208, 8);
        utc[5] = getbits(buff, 216, 8);
    }
    // Same field as utc[4], read again so that the count is delivered even when utc is null.
    if (leaps) *leaps = getbits(buff, 192, 8);
}

int decodeSubfrm4(const uint8_t* buff, Almanac* alm, double* ion, double* utc, int* leaps) {
    const int dataid = static_cast<int>(getbitu(buff, 48, 2));
    const int svid = static_cast<int>(getbitu(buff, 50, 6));
    trace(4, "decode_subfrm4: dataid=%d\n", dataid);
    traceBuff(4, buff);
    if (dataid == 3) return decode_qzs_subfrm45(buff, alm, ion, utc);
    if (dataid != 1) return 4;
    // Almanac pages are shared out: satellites 25-32 come here, 1-24 in subframe 5.
    if (svid >= 25 && svid <= 32) {
        decode_almanac(buff, satno(SYS_GPS, svid), alm);
        return 0;
    }
    if (svid == 56) {
        decodeIonUtc(buff, ion, utc, leaps);
        // The leap count is a whole number, so this tests for zero. The outputs have been written
        // by then; only the result changes from 9 to 0.
        if (utc && std::fabs(utc[4]) < 1e-6) return 0;
        return 9;
    }
    if (svid == 63) {
        if (alm) {
            for (int prn = 1; prn <= 32; prn++) {
                const int sat = satno(SYS_GPS, prn);
                // Four bits per satellite: PRN 1 at bit 56, PRN 32 at bit 180.
                alm[sat - 1].svConfig = static_cast<int32_t>(getbitu(buff, 56 + 4 * (prn - 1), 4));
            }
        }
        return 100;
    }
    return 0;
}

int decodeSubfrm5(const uint8_t* buff, Almanac* alm, double* ion, double* utc) {
    const int dataid = static_cast<int>(getbitu(buff, 48, 2));
    const int svid = static_cast<int>(getbitu(buff, 50, 6));
    trace(4, "decode_subfrm5: dataid=%d\n", dataid);
    traceBuff(5, buff);
    if (dataid == 3) return decode_qzs_subfrm45(buff, alm, ion, utc);
    if (dataid != 1) return 5;
    if (svid >= 1 && svid <= 24) {
        decode_almanac(buff, satno(SYS_GPS, svid), alm);
        return 0;
    }
    if (svid == 51 && alm) {
        const double toa = getbitu(buff, 56, 8) * 4096.0;
        const int wna = static_cast<int>(getbitu(buff, 64, 8));
        for (int prn = 1; prn <= 32; prn++) {
            Almanac& a = alm[satno(SYS_GPS, prn) - 1];
            // The reference week applies only to an almanac already held with the same reference
            // time; other entries get -1. The 8-bit week is stored without resolving its cycle.
            a.week = (a.semiMajorAxis > 0.0 && a.toaSeconds == toa) ? wna : -1;
        }
        return 104;
    }
    return 0;
}

}  // namespace

void decode_almanac(const uint8_t* buff, int sat, Almanac* alm) {
    trace(4, "decode_almanac: sat=%2d\n", sat);
    // sat - 1 is the array index, so numbers outside 1 to kMaxSat must stop here.
    if (!buff || !alm || sat <= 0 || sat > kMaxSat) return;
    Almanac& a = alm[sat - 1];
    int prn = 0;
    const int sys = satsys(sat, &prn);
    a.sat = static_cast<int16_t>(sat);
    a.system = static_cast<uint8_t>(sys);
    a.prn = static_cast<uint8_t>(prn);
    a.eccentricity = getbitu(buff, 56, 16) * P2_21;
    a.toaSeconds = getbitu(buff, 72, 8) * 4096.0;
    // Only an offset from a reference inclination; the reference is chosen by system at the end.
    const double di = getbits(buff, 80, 16) * P2_19 * kNavPi;
    a.ascendingNodeRate = getbits(buff, 96, 16) * P2_38 * kNavPi;
    a.health = static_cast<int16_t>(getbitu(buff, 112, 8));
    const double sqrtA = getbitu(buff, 120, 24) * P2_11;
    a.semiMajorAxis = sqrtA * sqrtA;
    a.ascendingNode = getbits(buff, 144, 24) * P2_23 * kNavPi;
    a.perigee = getbits(buff, 168, 24) * P2_23 * kNavPi;
    a.meanAnomaly = getbits(buff, 192, 24) * P2_23 * kNavPi;
    // The 11-bit af0 is split into a signed high byte and three low bits. High -1 and low 5 give
    // -8 + 5 = -3, so the sign comes from the high part alone.
    a.af0 = ((getbits(buff, 216, 8) * 8) + static_cast<int>(getbitu(buff, 235, 3))) * P2_20;
    a.af1 = getbits(buff, 224, 11) * P2_38;
    if (sys == SYS_QZS && GetQzssSatType(prn)) {
        a.inclination = di;
    } else if (sys == SYS_QZS) {
        // The other QZSS satellites use references of 0.25 semicircle (45 degrees) and
        // eccentricity 0.06.
        a.inclination = di + 0.78539816339745;
        a.eccentricity += 0.06;
    } else {
        // GPS reference of 0.3 semicircle, 54 degrees.
        a.inclination = di + 0.94247779607694;
    }
}

int decode_qzs_subfrm45(const uint8_t* buff, Almanac* alm, double* ion, double* utc) {
    const int id = static_cast<int>(getbitu(buff, 43, 3));
    const uint32_t tow = getbitu(buff, 24, 17);
    const int svid = static_cast<int>(getbitu(buff, 50, 6));
    // Called for each QZSS page before it is sorted, with tow as the raw 6-second count, not
    // seconds.
    ProcessQzssTPT(id, tow, svid);
    if (svid >= 1 && svid <= 9) {
        const int sat = satno(SYS_QZS, 192 + svid);
        if (sat) decode_almanac(buff, sat, alm);
        return 0;
    }
    if (svid == 56) {
        decodeIonUtc(buff, ion, utc, nullptr);
        return 9;
    }
    if (svid == 51 && alm) {
        const double toa = getbitu(buff, 56, 8) * 4096.0;
        const int wna = static_cast<int>(getbitu(buff, 64, 8));
        for (int prn = 193; prn <= 202; prn++) {
            const int sat = satno(SYS_QZS, prn);
            Almanac& a = alm[sat - 1];
            // decode_almanac sets a.sat, so entries without a decoded almanac are passed over.
            if (a.sat != sat) continue;
            // Unlike the GPS page, a differing reference time leaves the old week in place.
            if (a.toaSeconds == toa) a.week = wna;
            // health word of PRN 193 + i at bit 72 + 6 i (ten words within the page)
            a.health = static_cast<int16_t>(getbitu(buff, 72 + 6 * (prn - 193), 6));
        }
        return 104;
    }
    return 0;
}

int decode_frame(const uint8_t* buff, Ephemeris* eph, Almanac* alm, double* ion, double* utc, int* leaps) {
    const int id = static_cast<int>(getbitu(buff, 43, 3));
    trace(3, "decodefrm: id=%d\n", id);
    switch (id) {
        case 1:
            if (eph) decodeSubfrm1(buff, eph);
            return 1;
        case 2:
            if (eph) decodeSubfrm2(buff, eph);
            return 2;
        case 3:
            // Without an ephemeris there is no issue test, and the result is simply 3.
            return eph ? decodeSubfrm3(buff, eph) : 3;
        case 4:
            return decodeSubfrm4(buff, alm, ion, utc, leaps);
        case 5:
            return decodeSubfrm5(buff, alm, ion, utc);
        default:
            return 0;
    }
}
