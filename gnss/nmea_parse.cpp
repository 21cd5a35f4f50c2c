// Position parser of NMEA-style sentences and ASCII logs.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/num_cast.h"
#include "gnss/solution_io.h"
#include "runtime/trace.h"

namespace {

constexpr double kD2R = 3.1415926535897932 / 180.0;
constexpr int kNmeaBuf = 512;
constexpr int kMaxField = 64;

// These tables are indexed by the quality digit of a sentence and give the solution status; each
// sentence kind numbers its qualities differently. In GGA, 4 (RTK fixed) becomes status 1 and 1
// (single) becomes 5.
constexpr uint8_t kSolqNmea[] = {0, 5, 4, 6, 1, 2, 7, 0, 0};
constexpr uint8_t kSolqOri[] = {0, 2, 1, 2, 1};
constexpr uint8_t kSolqTra[] = {0, 5, 4, 5, 1, 2};
constexpr uint8_t kSolqAvr[] = {0, 5, 2, 1, 4};
constexpr uint8_t kSolqPashr[] = {0, 2, 1};

// The table length is taken from the array type, so tables may differ in size; a quality outside
// the table, negative ones included, gives status 0.
template <size_t N>
uint8_t mapq(const uint8_t (&t)[N], int q) {
    return q >= 0 && static_cast<size_t>(q) < N ? t[q] : 0;
}

// Pointers into the buffer that decode_nmea splits, valid only while that buffer lives. Index 0 is
// the sentence name, and 1 to n are the fields after it.
struct Fields {
    char* v[kMaxField];
    int n = 0;  // fields after the first
    // A field past the end reads as empty text, so num() gives 0 and ch() gives a null character.
    // The decoders rely on this to read optional fields without checking n.
    const char* operator[](int i) const { return i <= n ? v[i] : ""; }
    double num(int i) const { return std::atof((*this)[i]); }
    char ch(int i) const { return (*this)[i][0]; }
};

// The input must not be negative, as floor would round it away from zero; callers apply the
// hemisphere sign to the result. 3345.5 gives 33 + 45.5 / 60 = 33.7583 degrees.
double dmm2deg(double dmm) {
    return std::floor(dmm / 100.0) + std::fmod(dmm, 100.0) / 60.0;
}

// Splits hhmmss.ss and fills only ep[3] to ep[5], so the caller supplies the date: 123519.5 gives
// 12, 35 and 19.5.
void splitTime(double t, double* ep) {
    ep[3] = std::floor(t / 10000.0);
    ep[4] = std::floor((t - ep[3] * 10000.0) / 100.0);
    ep[5] = t - ep[3] * 10000.0 - ep[4] * 100.0;
}

// The previous-date rule: the date of the solution's time and this time of day, UTC to GPS time.
GnssTime byPreviousDate(const Solution* sol, double tod) {
    double ep[6];
    // The date is taken in UTC because the time of day in the sentence is UTC; around midnight the
    // GPS date can already be the next one.
    time2epoch(gpst2utc(sol->time), ep);
    splitTime(tod, ep);
    GnssTime t = utc2gpst(epoch2time(ep));
    double tt = timediff(t, sol->time);
    // More than half a day of difference means midnight lies between the two times. With a
    // previous time of 23:59:59.9 and a new one of 00:00:00.1, tt is -86399.8, and the added day
    // makes the step +0.2 s.
    if (tt < -43200.0)
        t = timeadd(t, 86400.0);
    else if (tt > 43200.0)
        t = timeadd(t, -86400.0);
    return t;
}

// Heading runs clockwise from north and the result is east, north, up: heading 90, pitch 0 and
// length 2 give (2, 0, 0).
void baseline(double heading, double pitch, double len, double* r) {
    double h = heading * kD2R, p = pitch * kD2R;
    r[0] = len * std::cos(p) * std::sin(h);
    r[1] = len * std::cos(p) * std::cos(h);
    r[2] = len * std::sin(p);
}

// The height is taken above the ellipsoid, so callers that read a height above the geoid add the
// separation first.
void setPos(Solution* sol, double latDeg, double lonDeg, double h) {
    double pos[3] = {latDeg * kD2R, lonDeg * kD2R, h};
    pos2ecef(pos, sol->rr);
}

// Gives the sign to multiply a coordinate with; 0 stands for any other letter or a missing field,
// which the callers refuse as a format error.
int hemi(char c, char pos, char neg) {
    return c == pos ? 1 : c == neg ? -1 : 0;
}

// Carries a full date, so it needs no earlier time and can supply the date that GGA and the
// attitude sentences borrow. It returns 2, as ZDA and DOP do, while the position and attitude
// decoders return 1.
int decode_rmc(const Fields& f, Solution* sol) {
    trace(4, "decode_nmearmc: n=%d\n", f.n);
    char st = f.ch(2);
    int ns = hemi(f.ch(4), 'N', 'S'), ew = hemi(f.ch(6), 'E', 'W');
    if (f.n < 1 || (st != 'A' && st != 'V') || !ns || !ew) {
        trace(2, "invalid nmea gprmc format\n");
        return 0;
    }
    double ep[6], date = f.num(9);
    splitTime(f.num(1), ep);
    // The date is ddmmyy: 230394 gives day 23, month 3 and year 94, which becomes 1994, while 24
    // becomes 2024.
    ep[2] = std::floor(date / 10000.0);
    ep[1] = std::floor((date - ep[2] * 10000.0) / 100.0);
    ep[0] = date - ep[2] * 10000.0 - ep[1] * 100.0;
    ep[0] += ep[0] < 80.0 ? 2000.0 : 1900.0;
    sol->time = utc2gpst(epoch2time(ep));
    setPos(sol, ns * dmm2deg(f.num(3)), ew * dmm2deg(f.num(5)), 0.0);
    // A missing mode field reads as a null character and so counts as single, status 5.
    sol->stat = f.ch(12) == 'D' ? 4 : 5;
    sol->ns = 0;
    sol->type = 0;
    trace(5, "decode_nmearmc: %s rr=%.3f %.3f %.3f stat=%d ns=%d vel=%.2f dir=%.0f ang=%.0f mew=%c mode=%c\n",
          time_str(sol->time, 0), sol->rr[0], sol->rr[1], sol->rr[2], sol->stat, sol->ns, f.num(7), f.num(8),
          f.num(10), f.ch(11) ? f.ch(11) : ' ', f.ch(12) ? f.ch(12) : ' ');
    return 2;
}

int decode_gga(const Fields& f, Solution* sol, int* staid) {
    trace(4, "decode_nmeagga: n=%d\n", f.n);
    int ns = hemi(f.ch(3), 'N', 'S'), ew = hemi(f.ch(5), 'E', 'W');
    if (!ns || !ew) {
        trace(2, "invalid nmea gpgga format\n");
        return 0;
    }
    // GGA holds a time of day without a date, so it is refused until another sentence has set the
    // solution time.
    if (sol->time.time == 0) {
        trace(2, "no date info for nmea gpgga\n");
        return 0;
    }
    double lat = f.num(2), lon = f.num(4);
    int q = std::atoi(f[6]);
    // Empty coordinates read as 0 and quality 0 means no fix. The test comes before the first
    // write, so a refused sentence leaves sol as it was.
    if (lat == 0.0 || lon == 0.0 || q == 0) {
        trace(2, "no position info for nmea gpgga\n");
        return 0;
    }
    sol->time = byPreviousDate(sol, f.num(1));
    setPos(sol, ns * dmm2deg(lat), ew * dmm2deg(lon), f.num(9) + f.num(11));
    sol->stat = mapq(kSolqNmea, q);
    // dbyte clamps instead of wrapping: a count of 300 is stored as 255 and a negative one as 0.
    sol->ns = dbyte(std::atoi(f[7]));
    sol->dop[2] = f.num(8);
    sol->age = dflt(f.num(13));
    if (staid) *staid = std::atoi(f[14]);
    sol->type = 0;
    trace(5, "decode_nmeagga: %s rr=%.3f %.3f %.3f stat=%d ns=%d hdop=%.1f ua=%c um=%c\n",
          time_str(sol->time, 0), sol->rr[0], sol->rr[1], sol->rr[2], sol->stat, sol->ns, sol->dop[2],
          f.ch(10) ? f.ch(10) : ' ', f.ch(12) ? f.ch(12) : ' ');
    return 1;
}

int decode_zda(const Fields& f, Solution* sol) {
    trace(4, "decode_nmeazda: n=%d\n", f.n);
    double ep[6];
    splitTime(f.num(1), ep);
    ep[2] = f.num(2);
    ep[1] = f.num(3);
    ep[0] = f.num(4);
    sol->time = utc2gpst(epoch2time(ep));
    // The sentence brings only a time; status 0 marks that rr was not renewed with it.
    sol->stat = sol->ns = 0;
    sol->type = 0;
    trace(5, "decode_nmeazda: %s \n", time_str(sol->time, 0));
    return 2;
}

int decode_dop(const Fields& f, Solution* sol) {
    double ep[6] = {1970, 1, 2, 0, 0, 0};
    splitTime(f.num(1), ep);
    sol->time = utc2gpst(epoch2time(ep));
    // GDOP stands in field 6, behind the others, but goes first in dop, whose order is GDOP, PDOP,
    // HDOP, VDOP. Field 5 is only traced.
    sol->dop[0] = f.num(6);
    sol->dop[1] = f.num(2);
    sol->dop[2] = f.num(3);
    sol->dop[3] = f.num(4);
    sol->stat = sol->ns = 0;
    trace(5, "decode_nmeadop: %s gdop=%.3f pdop=%.3f hdop=%.3f vdop=%.3f tdop=%.3f \n",
          time_str(sol->time, 0), sol->dop[0], sol->dop[1], sol->dop[2], sol->dop[3], f.num(5));
    return 2;
}

// ORI, TRA and PASHR: an attitude baseline by the previous date.
int decode_attitude(Solution* sol, double tod, uint8_t stat, int ns, double heading, double pitch,
                    double len) {
    if (sol->time.time == 0) {
        trace(2, "no date info for nmea ori\n");
        return 0;
    }
    sol->time = byPreviousDate(sol, tod);
    sol->stat = stat;
    sol->ns = dbyte(ns);
    // Type 1 marks rr as a local baseline rather than an ECEF position. A caller without a
    // measured length passes 1.0, which makes rr a unit direction vector.
    baseline(heading, pitch, len, sol->rr);
    sol->type = 1;
    return 1;
}

int decode_hpd(const Fields& f, Solution* sol) {
    int week = std::atoi(f[1]);
    if (week == 0) {
        trace(2, "no date info for gphpd\n");
        return 0;
    }
    int q = std::atoi(f[21]), ns = std::atoi(f[20]);
    if (q == 0 || ns == 0) {
        trace(2, "no position info for nmea gphpd\n");
        return 0;
    }
    double h = f.num(8);
    if (h > 20000.0 || h < -10000.0) {
        trace(2, "high info in nmea hpd error\n");
        return 0;
    }
    // Week and seconds are already GPS time, so neither a previous date nor a leap-second
    // conversion is needed. The coordinates are signed decimal degrees and skip dmm2deg as well.
    sol->time = gpst2time(week, f.num(2));
    setPos(sol, f.num(6), f.num(7), h);
    sol->stat = mapq(kSolqNmea, q);
    sol->ns = dbyte(ns);
    sol->type = 0;
    return 1;
}

int decode_avr(const Fields& f, Solution* sol) {
    if (sol->time.time == 0) {
        trace(2, "no date info for pntl avr\n");
        return 0;
    }
    // Field 1 holds the word AVR, which moves the data up by one: the time is field 2, not field
    // 1.
    sol->time = byPreviousDate(sol, f.num(2));
    sol->stat = mapq(kSolqAvr, std::atoi(f[10]));
    sol->ns = dbyte(std::atoi(f[12]));
    baseline(f.num(3), f.num(5), f.num(9), sol->rr);
    sol->type = 1;
    return 1;
}

// Inverse Gauss-Krueger projection about 111 degrees east (WGS 84, false easting 500 km, unit scale).
void pjkInverse(double northing, double easting, double* latDeg, double* lonDeg) {
    const double r2d = 1.0 / kD2R;
    double phi = northing / 111132.95254791915, next = phi;
    // Finds the latitude whose meridian arc equals the northing by feeding each estimate back into
    // the series. The error shrinks by a factor of about 0.005 per pass, so stopping at a change
    // of 1e-4 degrees leaves roughly 5e-7 degrees.
    for (int i = 0; i < 100; i++) {
        double pr = phi * kD2R;
        next = (northing / 6367449.145823416 + 0.0025188279161202534 * std::sin(2 * pr) -
                2.643541059809952e-6 * std::sin(4 * pr) + 3.4526234225355116e-9 * std::sin(6 * pr)) *
               r2d;
        bool done = std::fabs(next - phi) <= 1e-4;
        phi = next;
        if (done) break;
    }
    double pf = phi * kD2R;
    double t = std::tan(pf), c = std::cos(pf), s = std::sin(pf);
    double eta2 = 0.00673949674227 * c * c;
    double N = 6378137.0 / std::sqrt(1.0 - 0.00669437999014 * s * s);
    // Offset from the central meridian as a fraction of the curvature radius N. An easting of
    // 500000 gives 0, so the longitude is exactly the central meridian and the latitude stays pf.
    double y = (easting - 500000.0) / N;
    double t2 = t * t, t4 = t2 * t2, y2 = y * y, y3 = y2 * y, y4 = y2 * y2, y5 = y4 * y, y6 = y4 * y2;
    // Odd powers of y give the longitude offset and even powers, below, the latitude correction.
    // The constant added last is 111 degrees in radians. The division by the cosine needs a
    // latitude away from the poles.
    double lon =
        (y - y3 * (1 + 2 * t2 + eta2) / 6 + y5 * (5 + 28 * t2 + 24 * t4 + 6 * eta2 + 8 * eta2 * t2) / 120) /
            c +
        1.9373154697137058;
    double lat =
        pf - 0.5 * t * (1 + eta2) *
                 (y2 - y4 * (5 + 3 * t2 + eta2 - 9 * eta2 * t2) / 12 + y6 * (61 + 90 * t2 + 45 * t4) / 360);
    *latDeg = lat * r2d;
    *lonDeg = lon * r2d;
}

int decode_pjk(const Fields& f, Solution* sol) {
    trace(4, "decode_ptnl_pjk: n=%d\n", f.n);
    char q = f.ch(8);
    // Translates this sentence's own digits to GGA qualities so that kSolqNmea can serve below:
    // '3' becomes 4 and ends as status 1, '4' becomes 5 and ends as status 2.
    int qi = q == '4' ? 5 : q == '3' ? 4 : q == '1' ? 1 : 0;
    int ns = hemi(f.ch(5), 'N', 'S'), ew = hemi(f.ch(7), 'E', 'W');
    if (!ns || !ew) {
        trace(2, "invalid nmea gpgga format\n");
        return 0;
    }
    const char* hf = f[11];
    // The number follows a three-character text prefix; a field with nothing after the prefix
    // gives height 0.
    double h = std::strlen(hf) > 3 ? std::atof(hf + 3) : 0.0;
    if (h > 20000.0 || h < -10000.0) {
        trace(2, "high info in nmea pjk error\n");
        return 0;
    }
    double northing = f.num(4), easting = f.num(6);
    int nsat = std::atoi(f[9]);
    if (qi == 0 || nsat == 0 || (northing == 0.0 && easting == 0.0)) {
        trace(2, "no position info for ptnl pjk\n");
        return 0;
    }
    double lat, lon;
    pjkInverse(northing, easting, &lat, &lon);
    double ep[6], date = f.num(3);
    splitTime(f.num(2), ep);
    // The date is mmddyy here, unlike the ddmmyy of RMC: 031524 is month 3, day 15, year 24.
    ep[1] = std::floor(date / 10000.0);
    ep[2] = std::floor((date - ep[1] * 10000.0) / 100.0);
    ep[0] = date - ep[1] * 10000.0 - ep[2] * 100.0;
    ep[0] += ep[0] > 80.0 ? 1900.0 : 2000.0;
    GnssTime t = utc2gpst(epoch2time(ep));
    // The sentence has its own date, so it can set the first time itself; tt is then 0 and no day
    // is shifted.
    if (sol->time.time == 0) sol->time = t;
    double tt = timediff(t, sol->time);
    if (tt < -43200.0)
        t = timeadd(t, 86400.0);
    else if (tt > 43200.0)
        t = timeadd(t, -86400.0);
    sol->time = t;
    setPos(sol, ns * lat, ew * lon, h);
    sol->stat = mapq(kSolqNmea, qi);
    sol->ns = dbyte(nsat);
    sol->type = 0;
    trace(5, "decode_ptnl_pjk: %s rr=%.3f %.3f %.3f stat=%d ns=%d hdop=%.1f ua=%c um=%c\n",
          time_str(sol->time, 0), sol->rr[0], sol->rr[1], sol->rr[2], sol->stat, sol->ns, f.num(10), ' ',
          ' ');
    return 1;
}

int decode_ksxt(const Fields& f, Solution* sol) {
    double lon = f.num(2), lat = f.num(3), h = f.num(4);
    int q = std::atoi(f[10]);
    baseline(f.num(5), f.num(6), 1.0, sol->rr);
    sol->ns = dbyte(std::atoi(f[13]));
    sol->stat = dbyte(q);
    if (h < -10000.0) return 0;
    if (h <= 20000.0 && lat != 0.0 && lon != 0.0 && q != 0) {
        setPos(sol, lat, lon, h);
        sol->type = 1;
        return 1;
    }
    return 0;
}

// The integer solution words give 1, the float ones 2, and an unknown word 0. The INS and
// propagated words count only for the BESTPOS logs; heading logs pass false and get 0 for them.
uint8_t logType(const char* s, bool bestpos) {
    if (!std::strcmp(s, "NARROW_FLOAT") || !std::strcmp(s, "L1_FLOAT")) return 2;
    if (!std::strcmp(s, "NARROW_INT") || !std::strcmp(s, "L1_INT")) return 1;
    if (!std::strcmp(s, "SINGLE")) return 5;
    if (!std::strcmp(s, "PSRDIFF")) return 4;
    if (bestpos && !std::strcmp(s, "INS_RTKFIXED")) return 3;
    if (bestpos && (!std::strcmp(s, "PROPAGATED") || !std::strcmp(s, "INS_PSRDIFF"))) return 5;
    return 0;
}

int decode_log(const Fields& f, const char* name, Solution* sol) {
    bool heading = !std::strcmp(name, "#HEADINGA") || !std::strcmp(name, "#HEADING2A");
    // Fields are split at commas only, so the semicolon closing the log header leaves the last
    // header item and the first body item together in field 9. The second body item is therefore
    // field 10.
    int week = std::atoi(f[5]);
    if (heading) {
        sol->time = gpst2time(week, f.num(6));
        double len = f.num(11);
        // A length of -1 would turn the vector round; 1 keeps it as a plain direction.
        if (len == -1.0) len = 1.0;
        baseline(f.num(12), f.num(13), len, sol->rr);
        sol->stat = logType(f[10], false);
        sol->ns = dbyte(std::atoi(f[19]));
        sol->type = 1;
        return 1;
    }
    const char* refusal = !std::strcmp(name, "#INSPOSA")    ? "no date info for insposa\n"
                          : !std::strcmp(name, "#INSPVAA")  ? "no date info for inspvaa\n"
                          : !std::strcmp(name, "#INSPVAXA") ? "no date info for inspvaxa\n"
                                                            : "no date info for bestposa\n";
    if (f.n < 1 || week == 0) {
        trace(2, "%s", refusal);
        return 0;
    }
    if (!std::strcmp(name, "#BESTPOSA") || !std::strcmp(name, "#BESTGNSSPOSA")) {
        sol->time = gpst2time(week, f.num(6));
        // The two fields are the height above the geoid and the separation, summed to the
        // ellipsoidal height.
        setPos(sol, f.num(11), f.num(12), f.num(13) + f.num(14));
        sol->stat = logType(f[10], true);
        sol->ns = dbyte(std::atoi(f[23]));
        sol->age = dflt(f.num(20));
        sol->solAge = f.num(21);
        sol->type = 0;
        return 1;
    }
    sol->statusWord = static_cast<uint32_t>(std::strtoul(f[8], nullptr, 16));
    sol->ns = 0;
    sol->type = 2;
    if (!std::strcmp(name, "#INSPVAXA")) {
        sol->time = gpst2time(week, f.num(6));
        setPos(sol, f.num(11), f.num(12), f.num(13));
        sol->stat = 1;
        return 1;
    }
    // The log must reach this field: 14 for INSPOSA, 20 for INSPVAA. A shorter one gets status 0
    // and returns 0, but its time and position have been stored by then.
    int statusField = !std::strcmp(name, "#INSPOSA") ? 14 : 20;
    sol->time = gpst2time(week, f.num(10));
    setPos(sol, f.num(11), f.num(12), f.num(13));
    sol->stat = f.n >= statusField ? 1 : 0;
    return sol->stat ? 1 : 0;
}

}  // namespace

int decode_nmea(const char* buff, Solution* sol, int* staid) {
    trace(4, "decode_nmea: buff=%s\n", buff);
    char copy[kNmeaBuf];
    // Works on a copy because splitting writes nulls into the text. Input beyond 511 characters is
    // cut, and the test for a star and a newline then refuses a sentence whose end was lost.
    std::strncpy(copy, buff, sizeof(copy) - 1);
    copy[sizeof(copy) - 1] = '\0';
    char* star = std::strchr(copy, '*');
    if (!star || !std::strchr(copy, '\n')) return 0;
    if (copy[0] == '#') {
        unsigned int crc = 0;
        if (std::sscanf(star + 1, "%x", &crc) != 1) return 0;
        // The CRC covers the text between '#' and '*' and has to be computed before the loop below
        // overwrites the commas.
        uint32_t calc = rtk_crc32(reinterpret_cast<const uint8_t*>(copy + 1), dint(star - copy - 1));
        if (calc != crc) return 0;
    }
    Fields f;
    int count = 0;
    // The last field ends at the star; after it neither separator is left and the loop stops. A
    // sentence with a name and two fields gives count 3 and n 2. Fields beyond the 64th are
    // ignored.
    for (char* p = copy; *p && count < kMaxField;) {
        char* q = std::strchr(p, ',');
        if (!q) q = std::strchr(p, '*');
        if (!q) break;
        f.v[count++] = p;
        *q = '\0';
        p = q + 1;
    }
    if (count == 0) return 0;
    f.n = count - 1;
    const char* name = f.v[0];
    // Skips '$' and the two talker letters, so $GPGGA and $GNGGA take the same path. Proprietary
    // names and logs are compared whole instead.
    const char* kind = std::strlen(name) >= 3 ? name + 3 : "";
    if (!std::strcmp(kind, "RMC")) return decode_rmc(f, sol);
    if (!std::strcmp(kind, "GGA")) return decode_gga(f, sol, staid);
    if (!std::strcmp(kind, "ZDA")) return decode_zda(f, sol);
    if (!std::strcmp(kind, "DOP")) return decode_dop(f, sol);
    if (!std::strcmp(kind, "ORI"))
        return decode_attitude(sol, f.num(1), mapq(kSolqOri, std::atoi(f[2])), 0, f.num(4), f.num(5),
                               f.num(3));
    if (!std::strcmp(kind, "TRA"))
        return decode_attitude(sol, f.num(1), mapq(kSolqTra, std::atoi(f[5])), std::atoi(f[6]), f.num(2),
                               f.num(3), 1.0);
    if (!std::strcmp(kind, "HPD")) return decode_hpd(f, sol);
    if (!std::strcmp(name, "$PTNL") && !std::strcmp(f[1], "AVR")) return decode_avr(f, sol);
    if (!std::strcmp(name, "$PTNL") && !std::strcmp(f[1], "PJK")) return decode_pjk(f, sol);
    if (!std::strcmp(name, "$PASHR"))
        return decode_attitude(sol, f.num(1), mapq(kSolqPashr, std::atoi(f[10])), 0, f.num(2), f.num(5), 1.0);
    if (!std::strcmp(name, "$KSXT")) return decode_ksxt(f, sol);
    // decode_log treats a name it does not test for as an INS log, so this list decides what may
    // reach it. A name added here needs its own field layout checked there.
    static constexpr const char* kLogs[] = {"#HEADINGA", "#HEADING2A", "#BESTPOSA", "#BESTGNSSPOSA",
                                            "#INSPOSA",  "#INSPVAA",   "#INSPVAXA"};
    for (const char* l : kLogs) {
        if (!std::strcmp(name, l)) return decode_log(f, name, sol);
    }
    return 0;
}
