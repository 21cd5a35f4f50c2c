// Solution text output: option lines, header lines and epoch lines.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/nmea_out.h"
#include "gnss/solution_io.h"
#include "runtime/trace.h"

namespace {

// Angles in the option and solution records are in radians; this factor is applied just where text
// is written.
constexpr double kR2D = 180.0 / 3.1415926535897932;

// Bounded text writer over a kSolBufSize buffer.
struct Out {
    char* p;
    int n = 0;
    // The terminator makes the buffer an empty string at once, so a writer that gives up with 0
    // after creating its Out leaves no old text behind.
    explicit Out(char* b) : p(b) { p[0] = '\0'; }
    // The format attribute counts the implicit object as argument 1, so the format string is
    // argument 2 and its values start at 3.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (n >= kSolBufSize - 1) return;
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf returns the length the text would have had, not what fitted, so the next line
        // clips it. With n at 8190 and ten more characters to write, one character and the
        // terminator fit, n becomes 8191 and later calls do nothing.
        int k = std::vsnprintf(p + n, static_cast<size_t>(kSolBufSize - n), fmt, ap);
        va_end(ap);
        if (k > 0) n += k < kSolBufSize - n ? k : kSolBufSize - 1 - n;
    }
};

// An empty separator means one blank, and the two characters backslash and t mean a real tab. Any
// other text is cut to 63 characters in buf, which must have 64 bytes and outlive the use of the
// returned pointer.
const char* sep(const SolutionOptions* opt, char* buf) {
    if (!opt->separator[0]) return " ";
    if (!std::strcmp(opt->separator, "\\t")) return "\t";
    std::snprintf(buf, 64, "%s", opt->separator);
    return buf;
}

double sqvar(double covar) {
    return covar < 0.0 ? -std::sqrt(-covar) : std::sqrt(covar);
}

// The test is written so that zero, negative and NaN variances all print as 0.
double stdOf(double var) {
    return var > 0.0 ? std::sqrt(var) : 0.0;
}

// Shared by timeText and outsolheads, so the width of the time title follows the same limit of 0
// to 20 decimals as the time itself.
int timeDecimals(const SolutionOptions* opt) {
    return opt->time_decimals <= 0 ? 0 : opt->time_decimals >= 20 ? 20 : opt->time_decimals;
}

void timeText(const Solution* sol, const SolutionOptions* opt, const char* s, char* out) {
    GnssTime time = sol->time;
    // The two shifts build on each other: system 1 stops at UTC, system 2 goes on from UTC to nine
    // hours ahead. Week and seconds below are taken from the shifted time, so they are not GPS
    // time for these systems.
    if (opt->time_system >= 1) time = gpst2utc(time);
    if (opt->time_system >= 2) time = timeadd(time, 9 * 3600.0);
    int dec = timeDecimals(opt);
    if (opt->time_format) {
        time2str(time, out, dec);
        return;
    }
    int week;
    double gpst = time2gpst(time, &week);
    // A time that would round up to the full week moves to second 0 of the next one. With three
    // decimals the limit is 0.0005 s: 604799.9996 would print as 604800.000, so week 2200 becomes
    // 2201 with 0.000.
    if (86400 * 7 - gpst < 0.5 / std::pow(10.0, dec)) {
        week++;
        gpst = 0.0;
    }
    // Six places hold the largest second, 604799, and decimals add their number plus the point:
    // three decimals give a width of 10. The caller's buffer must hold 160 characters.
    std::snprintf(out, 160, "%4d%s%*.*f", week, s, 6 + (dec <= 0 ? 0 : dec + 1), dec, gpst);
}

// Writes latitude, longitude and height. The ECEF covariance is rotated to east, north, up at the
// position itself, giving a 3 x 3 matrix with the variances at 0, 4 and 8.
void outpos(Out& o, const Solution* sol, const char* s, const SolutionOptions* opt) {
    trace(3, "outpos  :\n");
    double pos[3], P[9], Q[9], vel[3];
    ecef2pos(sol->rr, pos);
    soltocov(sol, P);
    covenu(pos, P, Q);
    // Taking off the geoid height turns the ellipsoidal height into one above the geoid. It comes
    // after covenu and changes the height only, so latitude and longitude stay valid for the
    // velocity rotation below.
    if (opt->height_type == 1) pos[2] -= geoidh(pos);
    if (opt->angle_format == 1) {
        double dms1[3], dms2[3];
        deg2dms(pos[0] * kR2D, dms1, 5);
        deg2dms(pos[1] * kR2D, dms2, 5);
        // With a separator of one character, degrees, minutes and seconds take 4 + 1 + 2 + 1 + 8 =
        // 16 places, the width of the first row of kPositionHeadings.
        o.add("%s%4.0f%s%02.0f%s%08.5f%s%4.0f%s%02.0f%s%08.5f", s, dms1[0], s, dms1[1], s, dms1[2], s,
              dms2[0], s, dms2[1], s, dms2[2]);
    } else {
        o.add("%s%14.9f%s%14.9f", s, pos[0] * kR2D, s, pos[1] * kR2D);
    }
    // Q runs east, north, up but the titles run north, east, up, so index 4 is printed before 0.
    // The mixed terms follow as north-east (1), east-up (2) and up-north (5).
    o.add("%s%10.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%6.2f%s%6.1f", s, pos[2], s,
          sol->stat, s, sol->ns, s, stdOf(Q[4]), s, stdOf(Q[0]), s, stdOf(Q[8]), s, sqvar(Q[1]), s,
          sqvar(Q[2]), s, sqvar(Q[5]), s, sol->age, s, sol->ratio);
    if (opt->output_velocity) {
        // P and Q are used again for the velocity, which works because the position figures are
        // already in the text. The velocity too is printed north, east, up, hence the indices 1,
        // 0, 2.
        ecef2enu(pos, sol->rr + 3, vel);
        soltocov_vel(sol, P);
        covenu(pos, P, Q);
        o.add("%s%10.5f%s%10.5f%s%10.5f%s%9.5f%s%8.5f%s%8.5f%s%8.5f%s%8.5f%s%8.5f", s, vel[1], s, vel[0], s,
              vel[2], s, stdOf(Q[4]), s, stdOf(Q[0]), s, stdOf(Q[8]), s, sqvar(Q[1]), s, sqvar(Q[2]), s,
              sqvar(Q[5]));
    }
    o.add("\n");
}

void outecef(Out& o, const Solution* sol, const char* s, const SolutionOptions* opt) {
    trace(3, "outecef:\n");
    // The stored covariance is already in ECEF axes and goes out without rotation, in the order x,
    // y, z, xy, yz, zx that the titles name.
    o.add("%s%14.4f%s%14.4f%s%14.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%6.2f%s%6.1f", s,
          sol->rr[0], s, sol->rr[1], s, sol->rr[2], s, sol->stat, s, sol->ns, s, stdOf(sol->qr[0]), s,
          stdOf(sol->qr[1]), s, stdOf(sol->qr[2]), s, sqvar(sol->qr[3]), s, sqvar(sol->qr[4]), s,
          sqvar(sol->qr[5]), s, sol->age, s, sol->ratio);
    if (opt->output_velocity) {
        o.add("%s%10.5f%s%10.5f%s%10.5f%s%9.5f%s%8.5f%s%8.5f%s%8.5f%s%8.5f%s%8.5f", s, sol->rr[3], s,
              sol->rr[4], s, sol->rr[5], s, stdOf(sol->qv[0]), s, stdOf(sol->qv[1]), s, stdOf(sol->qv[2]), s,
              sqvar(sol->qv[3]), s, sqvar(sol->qv[4]), s, sqvar(sol->qv[5]));
    }
    o.add("\n");
}

void outenu(Out& o, const Solution* sol, const double* rb, const char* s) {
    trace(3, "outenu  :\n");
    double pos[3], rr[3], enu[3], P[9], Q[9];
    // The baseline is rotated at the base position, not at the rover, so east, north and up are
    // the directions seen from the base.
    for (int i = 0; i < 3; i++) rr[i] = sol->rr[i] - rb[i];
    ecef2pos(rb, pos);
    soltocov(sol, P);
    covenu(pos, P, Q);
    ecef2enu(pos, rr, enu);
    // East comes first here, unlike in outpos, and the mixed terms are printed as 1, 5, 2 to match
    // the titles sden, sdnu, sdue. The line ends here because the baseline format has no velocity
    // columns.
    o.add("%s%14.4f%s%14.4f%s%14.4f%s%3d%s%3d%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%8.4f%s%6.2f%s%6.1f\n", s,
          enu[0], s, enu[1], s, enu[2], s, sol->stat, s, sol->ns, s, stdOf(Q[0]), s, stdOf(Q[4]), s,
          stdOf(Q[8]), s, sqvar(Q[1]), s, sqvar(Q[5]), s, sqvar(Q[2]), s, sol->age, s, sol->ratio);
}

// The index is opt->mode, and the range tests in outprcopts rely on this order: 1 to 5 run from
// dgps to fixed, and 6 to 8 are the ppp modes.
constexpr const char* kModes[] = {"single", "dgps",          "kinematic",  "static",   "moving-base",
                                  "fixed",  "ppp-kinematic", "ppp-static", "ppp-fixed"};
constexpr const char* kFreqs[] = {"L1",          "L1+L2",          "L1+L2+L5",
                                  "L1+L2+L5+L6", "L1+L2+L5+L6+L7", "L1+L2+L5+L6+L7+L8"};
constexpr const char* kSolTypes[] = {"forward", "backward", "combined"};
constexpr const char* kIono[] = {"off", "broadcast", "sbas",    "iono-free", "estimation", "ionex tec",
                                 "qzs", "lex",       "vtec_sf", "vtec_ef",   "gtec"};
constexpr const char* kTrop[] = {"off", "saastamoinen", "sbas", "est ztd", "est ztd+grad"};
constexpr const char* kEph[] = {"broadcast",         "precise",           "broadcast+sbas",
                                "broadcast+ssr apc", "broadcast+ssr com", "qzss lex"};
constexpr const char* kAmb[] = {"off", "continuous", "instantaneous", "fix and hold"};
constexpr const char* kGloAmb[] = {"off", "on", "auto calib", "external calib"};

// The table size is deduced from the array, so a longer table needs no other change. A negative or
// too large index gives an empty text; zero frequencies, for example, ask for index -1.
template <size_t N>
const char* nameOf(const char* const (&t)[N], int i) {
    return i >= 0 && static_cast<size_t>(i) < N ? t[i] : "";
}

}  // namespace

int outprcopts(char* buff, const ProcessingOptions* opt) {
    trace(3, "outprcopts:\n");
    Out o(buff);
    const char* c = "%";
    static constexpr int kSys[] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_CMP, SYS_IRN, SYS_SBS};
    static constexpr const char* kSysNames[] = {"gps",    "glonass", "galileo", "qzss",
                                                "beidou", "irnss",   "sbas"};
    o.add("%s pos mode  : %s\n", c, nameOf(kModes, opt->mode));
    // The frequency option is a count starting at 1, so 2 selects "L1+L2" at index 1. Single and
    // ppp modes have no such line.
    if (opt->mode >= 1 && opt->mode <= 5)
        o.add("%s freqs     : %s\n", c, nameOf(kFreqs, opt->frequencies - 1));
    if (opt->mode > 0) o.add("%s solution  : %s\n", c, nameOf(kSolTypes, opt->solution_type));
    o.add("%s elev mask : %.1f deg\n", c, opt->elevation_mask * kR2D);
    if (opt->mode > 0) {
        o.add("%s dynamics  : %s\n", c, opt->dynamics ? "on" : "off");
        o.add("%s tidecorr  : %s\n", c, opt->tide_correction ? "on" : "off");
    }
    if (opt->mode <= 5) o.add("%s ionos opt : %s\n", c, nameOf(kIono, opt->iono_option));
    o.add("%s tropo opt : %s\n", c, nameOf(kTrop, opt->tropo_option));
    o.add("%s ephemeris : %s\n", c, nameOf(kEph, opt->ephemeris));
    // The list of systems is written only when the mask differs from GPS alone. kSys and kSysNames
    // run in parallel and must keep the same order.
    if (opt->systems != SYS_GPS) {
        o.add("%s navi sys  :", c);
        for (int i = 0; i < 7; i++) {
            if (opt->systems & kSys[i]) o.add(" %s", kSysNames[i]);
        }
        o.add("\n");
    }
    // Only kinematic to fixed (2 to 5) report ambiguity settings; dgps and the ppp modes skip
    // them.
    if (opt->mode >= 2 && opt->mode <= 5) {
        o.add("%s amb res   : %s\n", c, nameOf(kAmb, opt->ambiguity_mode));
        if (opt->systems & SYS_GLO)
            o.add("%s amb glo   : %s\n", c, nameOf(kGloAmb, opt->glonass_ambiguity_mode));
        if (opt->validation_threshold > 0.0) o.add("%s val thres : %.1f\n", c, opt->validation_threshold);
    }
    if (opt->mode == 4 && opt->baseline[0] > 0.0)
        o.add("%s baseline  : %.4f %.4f m\n", c, opt->baseline[0], opt->baseline[1]);
    for (int i = 0; i < 2; i++) {
        // Single mode lists no antenna, the ppp modes list the first one only, and modes 1 to 5
        // list both.
        if (opt->mode == 0 || (i == 1 && opt->mode > 5)) continue;
        o.add("%s antenna%d  : %-21s (%7.4f %7.4f %7.4f)\n", c, i + 1, opt->antenna_type[i],
              opt->antenna_delta[i][0], opt->antenna_delta[i][1], opt->antenna_delta[i][2]);
    }
    return o.n;
}

namespace {

// Titles of the position columns: latitude/longitude in d'" and in degrees, ECEF, baseline.
struct PositionHeading {
    // The widths repeat those of the epoch writers and must change with them, or the titles no
    // longer stand above their columns.
    int width;        // of the first two coordinates
    int heightWidth;  // of the third
    const char* axis[3];
    const char* sd[6];
};
// clang-format off
constexpr PositionHeading kPositionHeadings[] = {
    {.width = 16, .heightWidth = 10, .axis = {"latitude(d'\")", "longitude(d'\")", "height(m)"}, .sd = {"sdn(m)", "sde(m)", "sdu(m)", "sdne(m)", "sdeu(m)", "sdun(m)"}},
    {.width = 14, .heightWidth = 10, .axis = {"latitude(deg)", "longitude(deg)", "height(m)"}, .sd = {"sdn(m)", "sde(m)", "sdu(m)", "sdne(m)", "sdeu(m)", "sdun(m)"}},
    {.width = 14, .heightWidth = 14, .axis = {"x-ecef(m)", "y-ecef(m)", "z-ecef(m)"}, .sd = {"sdx(m)", "sdy(m)", "sdz(m)", "sdxy(m)", "sdyz(m)", "sdzx(m)"}},
    {.width = 14, .heightWidth = 14, .axis = {"e-baseline(m)", "n-baseline(m)", "u-baseline(m)"}, .sd = {"sde(m)", "sdn(m)", "sdu(m)", "sden(m)", "sdnu(m)", "sdue(m)"}},
};
// clang-format on

// Titles of the velocity columns, geodetic and ECEF.
constexpr const char* kVelocityLabels[2][9] = {
    {"vn(m/s)", "ve(m/s)", "vu(m/s)", "sdvn", "sdve", "sdvu", "sdvne", "sdveu", "sdvun"},
    {"vx(m/s)", "vy(m/s)", "vz(m/s)", "sdvx", "sdvy", "sdvz", "sdvxy", "sdvyz", "sdvzx"},
};

}  // namespace

int outsolheads(char* buff, const SolutionOptions* opt) {
    trace(3, "outsolheads:\n");
    Out o(buff);
    // These formats have no column titles. The result is 0 and the buffer holds an empty string.
    if (opt->position_format >= 3 && opt->position_format <= 5) return 0;
    static constexpr const char* kTimeLabel[] = {"GPST", "UTC ", "JST "};
    static constexpr const char* kDatum[] = {"WGS84", "Tokyo"};
    static constexpr const char* kHeight[] = {"ellipsoidal", "geodetic"};
    const char* c = "%";
    char sb[64];
    const char* s = sep(opt, sb);
    // The option governs just the legend of frames and quality codes; the line of column titles
    // below is written either way.
    if (opt->output_header) {
        o.add("%s (", c);
        if (opt->position_format == 2)
            o.add("e/n/u-baseline=WGS84");
        else if (opt->position_format == 1)
            o.add("x/y/z-ecef=WGS84");
        else
            o.add("lat/lon/height=%s/%s", nameOf(kDatum, opt->datum), nameOf(kHeight, opt->height_type));
        o.add(",Q=1:fix,2:float,3:sbas,4:dgps,5:single,6:ppp,ns=# of satellites)\n");
    }
    int dec = timeDecimals(opt);
    // The title field makes up for the comment sign and two blanks before it. With three decimals
    // and week format, 1 + 2 + 12 = 15 places equal the week (4), a one-character separator and
    // the seconds (10).
    o.add("%s  %-*s%s", c, dec + (opt->time_format ? 17 : 9), nameOf(kTimeLabel, opt->time_system), s);
    // A format without a row gives a null pointer, and the title line then holds the time alone.
    const PositionHeading* h = opt->position_format == 0 ? &kPositionHeadings[opt->angle_format == 1 ? 0 : 1]
                               : opt->position_format == 1 ? &kPositionHeadings[2]
                               : opt->position_format == 2 ? &kPositionHeadings[3]
                                                           : nullptr;
    if (h) {
        o.add("%*s%s%*s%s%*s", h->width, h->axis[0], s, h->width, h->axis[1], s, h->heightWidth, h->axis[2]);
        o.add("%s%3s%s%3s", s, "Q", s, "ns");
        for (const char* sd : h->sd) o.add("%s%8s", s, sd);
        o.add("%s%6s%s%6s", s, "age(s)", s, "ratio");
    }
    // The format also serves as index into kVelocityLabels, which has rows for 0 and 1 only. The
    // baseline format must stay out, as outenu writes no velocity.
    if (opt->output_velocity && (opt->position_format == 0 || opt->position_format == 1)) {
        const char* const* v = kVelocityLabels[opt->position_format];
        // The first deviation is nine wide and the other five are eight, as in the epoch lines.
        o.add("%s%10s%s%10s%s%10s%s%9s", s, v[0], s, v[1], s, v[2], s, v[3]);
        for (int i = 4; i < 9; i++) o.add("%s%8s", s, v[i]);
    }
    o.add("\n");
    return o.n;
}

// Decides first whether the epoch is written at all, then puts the time in front of the fields. rb
// is read for format 2 only.
int outsols(char* buff, const Solution* sol, const double* rb, const SolutionOptions* opt) {
    trace(3, "outsols :\n");
    Out o(buff);
    if (opt->max_solution_std > 0.0) {
        double m = 0.0;
        // The largest of the three position variances decides: 4.0 m2 is a deviation of 2.0 m and
        // fails a limit of 1.0. A limit of zero or less turns the test off.
        for (int i = 0; i < 3; i++) m = sol->qr[i] > m ? sol->qr[i] : m;
        if (std::sqrt(m) > opt->max_solution_std) return 0;
    }
    if (opt->position_format == 3) {  // an RMC and a GGA sentence, no time prefix
        // A negative interval switches these sentences off. Both time limits are passed as empty
        // times, so the interval is the only criterion given.
        if (opt->nmea_interval[0] < 0.0 || !screent(sol->time, GnssTime{}, GnssTime{}, opt->nmea_interval[0]))
            return 0;
        if (sol->stat == 0) return 0;
        int n = outnmea_rmc(buff, sol, 0);
        // The second sentence is written right behind the first, so the result is the length of
        // both together.
        n += outnmea_gga(buff + n, sol, 0, 0);
        return n;
    }
    if (opt->position_format > 3) return 0;
    if (sol->stat == 0) return 0;
    // A base of all zeros counts as unknown; the baseline would otherwise be measured from the
    // centre of the Earth.
    if (opt->position_format == 2 && rb[0] == 0.0 && rb[1] == 0.0 && rb[2] == 0.0) return 0;
    char sb[64], tb[160];
    const char* s = sep(opt, sb);
    timeText(sol, opt, s, tb);
    // The time has no separator after it because each of the three writers below starts its first
    // field with one.
    o.add("%s", tb);
    switch (opt->position_format) {
        case 0:
            outpos(o, sol, s, opt);
            break;
        case 1:
            outecef(o, sol, s, opt);
            break;
        case 2:
            outenu(o, sol, rb, s);
            break;
        default:
            break;
    }
    return o.n;
}

namespace {

// The text is written as one item, so the result is 1 when all of it went out and 0 when not. An n
// of zero or less is passed back and the file is left alone.
int writeOut(FILE* fp, const char* buff, int n) {
    if (n > 0) return static_cast<int>(std::fwrite(buff, static_cast<size_t>(n), 1, fp));
    return n;
}

}  // namespace

int outprcopt(FILE* fp, const ProcessingOptions* opt) {
    char buff[kSolBufSize];
    return writeOut(fp, buff, outprcopts(buff, opt));
}

int outsolhead(FILE* fp, const SolutionOptions* opt) {
    char buff[kSolBufSize];
    return writeOut(fp, buff, outsolheads(buff, opt));
}

int outsol(FILE* fp, const Solution* sol, const double* rb, const SolutionOptions* opt) {
    char buff[kSolBufSize];
    return writeOut(fp, buff, outsols(buff, sol, rb, opt));
}

// No Out is created here, so a result of 0 leaves the buffer untouched and callers must go by the
// result, as writeOut does. The accuracy limit is the one of outsols, which keeps both groups of
// sentences to the same epochs in that respect.
int outsolexs(char* buff, const Solution* sol, const SatStatus* ssat, const SolutionOptions* opt) {
    trace(3, "outsolexs:\n");
    if (opt->max_solution_std > 0.0) {
        double m = 0.0;
        for (int i = 0; i < 3; i++) m = sol->qr[i] > m ? sol->qr[i] : m;
        if (std::sqrt(m) > opt->max_solution_std) return 0;
    }
    // The second interval belongs to these sentences, so they can come at another rate than RMC
    // and GGA or be turned off alone.
    if (opt->position_format != 3 || opt->nmea_interval[1] < 0.0) return 0;
    if (!screent(sol->time, GnssTime{}, GnssTime{}, opt->nmea_interval[1])) return 0;
    int n = outnmea_gsa(buff, sol, ssat, 0);
    n += outnmea_gsv(buff + n, sol, ssat);
    return n;
}

int outsolex(FILE* fp, const Solution* sol, const SatStatus* ssat, const SolutionOptions* opt) {
    char buff[kSolBufSize];
    return writeOut(fp, buff, outsolexs(buff, sol, ssat, opt));
}
