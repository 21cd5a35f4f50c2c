/*
 * Turns a solution and the per-satellite status into NMEA text. The writers build a sentence piece
 * by piece with Put, which carries the running length, and end it with NmeaCloseXor; GSA and GSV
 * may write several sentences and close each from its own start, so a checksum covers one
 * sentence. Times pass through NmeaUtcEpoch, positions through SolPos and NmeaDegMin. Status 0
 * makes GGA, RMC and GSA write blank data fields, while GSV goes by the satellites alone. The
 * state kept between calls is the RMC course, shared by all callers.
 */
#include "gnss/nmea_out.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"

// The GSA group table refers to these positions in its last column, so reordering the texts would
// make a talker select another constellation.
const char NMEATalkerStr[kNmeaTalkerNum][32] = {"GN", "GP", "BD", "GL", "GA", "GQ", "GI"};

namespace {

constexpr double kR2D = 180.0 / 3.14159265358979323846;
constexpr double kKnot = 0.514444444;  // m/s per knot
constexpr int kNmeaSats = 198;

// The remembered course of the solution-file RMC (degrees).
std::atomic<double> g_fileCourse{0.0};

// Appends a formatted piece at text + n, never past kNmeaOutMax; the new length.
__attribute__((format(printf, 3, 4))) int Put(char* text, int n, const char* format, ...) {
    // Besides stopping a full buffer, this keeps the size below positive; a negative one would
    // become huge as size_t.
    if (n >= kNmeaOutMax) return n;
    va_list ap;
    va_start(ap, format);
    int m = std::vsnprintf(text + n, static_cast<size_t>(kNmeaOutMax - n), format, ap);
    va_end(ap);
    if (m < 0) return n;
    // vsnprintf returns the length it wanted, not what it stored, so a cut piece gives the index
    // of the terminating null: n 8190 and m 10 give 8191.
    return n + m < kNmeaOutMax ? n + m : kNmeaOutMax - 1;
}

// Geodetic position of a solution (finite values only).
void SolPos(const Solution* sol, double* pos) {
    double r[3] = {NmeaFinite(sol->rr[0]), NmeaFinite(sol->rr[1]), NmeaFinite(sol->rr[2])};
    ecef2pos(r, pos);
    for (int i = 0; i < 3; ++i) pos[i] = NmeaFinite(pos[i]);
}

// PRN as the GSV and GSA lines print it; 0 for a satellite they do not list.
int ListedPrn(int sat, int* sys) {
    int prn = 0;
    *sys = satsys(sat, &prn);
    // SBAS PRNs are shifted down and GLONASS slots up so that they do not collide with GPS
    // numbers: 120 prints as 33, slot 1 as 65.
    if (*sys == SYS_SBS) return prn - 87;
    if (*sys == SYS_GLO) return prn + 64;
    return prn;
}

}  // namespace

const char* NmeaTalkerText(int talker) {
    return talker >= 0 && talker < kNmeaTalkerNum ? NMEATalkerStr[talker] : NMEATalkerStr[0];
}

double NmeaFinite(double x) {
    return std::isfinite(x) ? x : 0.0;
}

void NmeaUtcEpoch(GnssTime gpst, int roundUp, double* ep) {
    GnssTime t = gpst2utc(gpst);
    if (!std::isfinite(t.sec)) t.sec = 0.0;
    // Two-decimal printing would turn 59.996 s into 60.00. Carrying into the whole seconds before
    // the calendar split lets minute, hour and date follow.
    if (roundUp && t.sec >= 0.995) {
        t.time += 1;
        t.sec = 0.0;
    }
    time2epoch(t, ep);
}

void NmeaDegMin(double angleDeg, double* deg, double* min) {
    double dms[3];
    // The sign is dropped because the writers print it as a hemisphere letter: -33.5 gives 33
    // degrees and 30 minutes.
    deg2dms(std::fabs(NmeaFinite(angleDeg)), dms, 7);
    *deg = dms[0];
    *min = dms[1] + dms[2] / 60.0;
}

int NmeaCloseXor(char* text, int n) {
    unsigned x = 0;
    for (int i = 1; i < n; ++i) x ^= static_cast<uint8_t>(text[i]);
    // Six bytes hold the star, two digits, CR, LF and the terminating null; the returned length
    // leaves out the null and so grows by 5.
    return n + std::snprintf(text + n, 6, "*%02X\r\n", x);
}

int NmeaQuality(int status) {
    // The parser's kSolqNmea reverses this map for qualities 1 to 6; status 3 has no quality of
    // its own and prints 0.
    static constexpr int kMap[8] = {0, 4, 5, 0, 2, 1, 3, 6};
    return status >= 0 && status < 8 ? kMap[status] : 0;
}

int outnmea_gga(char* buff, const Solution* sol, int baseId, int talker) {
    if (!buff || !sol) return 0;
    const char* tk = NmeaTalkerText(talker);
    int n = 0;
    if (sol->stat == 0) {
        n = Put(buff, n, "$%sGGA,,,,,,,,,,,,,,", tk);
        return NmeaCloseXor(buff, n);
    }
    double ep[6], pos[3], latD, latM, lonD, lonM;
    NmeaUtcEpoch(sol->time, 1, ep);
    SolPos(sol, pos);
    NmeaDegMin(pos[0] * kR2D, &latD, &latM);
    NmeaDegMin(pos[1] * kR2D, &lonD, &lonM);
    const double h = geoidh(pos);
    double age = NmeaFinite(sol->age);
    // The finite test has to come first, since a NaN would pass this comparison and be printed.
    if (age > 1000.0) age = 0.0;
    const int quality = NmeaQuality(sol->stat);
    // Height goes out as height above the geoid plus the geoid height, which decode_gga adds up
    // again: 100 m with a geoid height of 30 m prints 70.000 and 30.000.
    n = Put(buff, n,
            "$%sGGA,%02.0f%02.0f%05.2f,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%d,%02d,%.1f,%.3f,M,%.3f,M,", tk,
            ep[3], ep[4], ep[5], latD, latM, pos[0] >= 0 ? "N" : "S", lonD, lonM, pos[1] >= 0 ? "E" : "W",
            quality, sol->ns, NmeaFinite(sol->dop[2]), pos[2] - h, h);
    // The differential age and station belong to a differential solution
    // (DGPS, RTK fixed, RTK float) alone; any other leaves both fields empty.
    const bool differential = quality == 2 || quality == 4 || quality == 5;
    n = differential ? Put(buff, n, "%.3f,%04d", age, baseId) : Put(buff, n, ",");
    return NmeaCloseXor(buff, n);
}

int outnmea_rmc(char* buff, const Solution* sol, int talker) {
    if (!buff || !sol) return 0;
    const char* tk = NmeaTalkerText(talker);
    int n = 0;
    if (sol->stat == 0) {
        n = Put(buff, n, "$%sRMC,,,,,,,,,,,,", tk);
        return NmeaCloseXor(buff, n);
    }
    double ep[6], pos[3], enu[3], latD, latM, lonD, lonM;
    NmeaUtcEpoch(sol->time, 1, ep);
    SolPos(sol, pos);
    const double v[3] = {NmeaFinite(sol->rr[3]), NmeaFinite(sol->rr[4]), NmeaFinite(sol->rr[5])};
    ecef2enu(pos, v, enu);
    const double speed = std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]);
    // At low speed the direction is mostly noise, so the last stored course is kept and printed
    // again; it is 0 until a first fast enough epoch.
    if (speed >= 0.2) {
        // East comes first in atan2, which gives an angle clockwise from north: due west yields
        // -90 and becomes 270.
        double dir = std::atan2(enu[0], enu[1]) * kR2D;
        if (dir < 0.0) dir += 360.0;
        g_fileCourse.store(dir);
    }
    NmeaDegMin(pos[0] * kR2D, &latD, &latM);
    NmeaDegMin(pos[1] * kR2D, &lonD, &lonM);
    // These are the statuses that NmeaQuality maps to the differential qualities 4, 5 and 2.
    const char* mode = (sol->stat == 1 || sol->stat == 2 || sol->stat == 4) ? "D" : "A";
    n = Put(buff, n,
            "$%sRMC,%02.0f%02.0f%05.2f,A,%02.0f%010.7f,%s,%03.0f%010.7f,%s,%5.3f,%4.1f,%02.0f%02.0f%02d,%.1f,"
            "%s,%s",
            tk, ep[3], ep[4], ep[5], latD, latM, pos[0] >= 0 ? "N" : "S", lonD, lonM, pos[1] >= 0 ? "E" : "W",
            speed / kKnot, g_fileCourse.load(), ep[2], ep[1], static_cast<int>(ep[0]) % 100, 0.0, "E", mode);
    return NmeaCloseXor(buff, n);
}

int outnmea_gsa(char* buff, const Solution* sol, const SatStatus* ssat, int talker) {
    if (!buff || !sol || !ssat) return 0;
    const char* tk = NmeaTalkerText(talker);
    int n = 0;
    if (sol->stat == 0) {
        n = Put(buff, n, "$%sGSA,M,1,,,,,,,,,,,,,,,", tk);
        return NmeaCloseXor(buff, n);
    }
    struct Group {
        int sys;   // system bits of the group
        int id;    // system id printed last
        int only;  // the talker index that lists it alone (0 lists every group)
    };
    // SBAS is listed with GPS under system id 1. The last column follows the talker index, not the
    // system id: BeiDou has id 4 but talker 2.
    static constexpr Group kGroups[] = {{SYS_GPS | SYS_SBS, 1, 1}, {SYS_GLO, 2, 3}, {SYS_GAL, 3, 4},
                                        {SYS_CMP, 4, 2},           {SYS_QZS, 5, 5}, {SYS_IRN, 6, 6}};
    const double pdop = NmeaFinite(sol->dop[1]), hdop = NmeaFinite(sol->dop[2]),
                 vdop = NmeaFinite(sol->dop[3]);
    for (const Group& g : kGroups) {
        if (talker != 0 && talker != g.only) continue;
        int prns[kNmeaSats];
        int count = 0;
        for (int sat = 1; sat <= kNmeaSats; ++sat) {
            const SatStatus& s = ssat[sat - 1];
            int sys;
            int prn = ListedPrn(sat, &sys);
            if (!(sys & g.sys) || !s.vs || !(NmeaFinite(s.azel[1]) > 0.0)) continue;
            prns[count++] = prn;
        }
        // A sentence has twelve PRN slots: 14 satellites give two sentences, the second with 2
        // PRNs and 10 empty fields. An empty group writes nothing.
        for (int first = 0; first < count; first += 12) {
            const int start = n;
            n = Put(buff, n, "$%sGSA,M,%d", tk, 3);
            for (int k = first; k < first + 12; ++k)
                n = k < count ? Put(buff, n, ",%02d", prns[k]) : Put(buff, n, ",");
            n = Put(buff, n, ",%3.1f,%3.1f,%3.1f,%d", pdop, hdop, vdop, g.id);
            n = start + NmeaCloseXor(buff + start, n - start);
        }
    }
    return n;
}

int outnmea_gsv(char* buff, const Solution* sol, const SatStatus* ssat) {
    if (!buff || !sol || !ssat) return 0;
    struct Group {
        int sys;
        int max;
        const char* head;
    };
    // The scan runs in satellite number order and stops at max, so the highest numbers are the
    // ones dropped.
    static constexpr Group kGroups[] = {{SYS_GPS | SYS_SBS, 48, "$GPGSV"},
                                        {SYS_GLO, 27, "$GLGSV"},
                                        {SYS_GAL, 36, "$GAGSV"},
                                        {SYS_CMP, 63, "$BDGSV"}};
    int n = 0;
    bool any = false;
    for (const Group& g : kGroups) {
        int sats[kNmeaSats];
        int count = 0;
        for (int sat = 1; sat < kNmeaSats && count < g.max; ++sat) {
            int sys;
            ListedPrn(sat, &sys);
            if ((sys & g.sys) && ssat[sat - 1].vs) sats[count++] = sat;
        }
        if (count == 0) continue;
        any = true;
        // Rounds up to four satellites a line: 9 satellites take 3 lines, and the last is padded
        // with empty fields.
        const int lines = (count - 1) / 4 + 1;
        for (int line = 0; line < lines; ++line) {
            const int start = n;
            n = Put(buff, n, "%s,%d,%d,%02d", g.head, lines, line + 1, count);
            for (int k = 4 * line; k < 4 * line + 4; ++k) {
                if (k >= count) {
                    n = Put(buff, n, ",,,,");
                    continue;
                }
                const SatStatus& s = ssat[sats[k] - 1];
                int sys;
                const int prn = ListedPrn(sats[k], &sys);
                double az = NmeaFinite(s.azel[0]) * kR2D;
                if (az < 0.0) az += 360.0;
                // The stored signal strength counts quarter units, so 180 prints as 45.
                n = Put(buff, n, ",%02d,%02.0f,%03.0f,%02.0f", prn, NmeaFinite(s.azel[1]) * kR2D, az,
                        s.snr[0] * 0.25);
            }
            n = start + NmeaCloseXor(buff + start, n - start);
        }
    }
    // With no satellite in these groups, one sentence with a zero count is written instead of
    // nothing.
    if (!any) {
        n = Put(buff, 0, "$GPGSV,1,1,0,,,,,,,,,,,,,,,,");
        n = NmeaCloseXor(buff, n);
    }
    return n;
}
