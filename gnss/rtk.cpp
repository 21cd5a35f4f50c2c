// RTK control record, option defaults, status file and message text.
#include "gnss/rtk.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/paths.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

// Sizes and initialises the RTK filter record, supplies option defaults and lookup tables, and
// turns a solution into text lines. The rtkNum functions lay out one state vector: base,
// ionosphere, troposphere, hardware bias, then ambiguities. rtkinit allocates from those counts
// while rtkgetib and rtkoutstat compute indexes from them, so changing one count moves every state
// behind it. A record needs rtkinit before use and rtkfree afterwards. The status stream is shared
// by the process behind its own lock; rtkoutstat does not touch it and fills the caller's buffer
// instead.
constexpr double kClight = 299792458.0;
constexpr double kR2D = 57.29577951308232;

ProcessingOptions makePrcoptDefault() {
    // Value-initialisation zeroes the record, so an option not assigned below starts at 0.
    ProcessingOptions o{};
    o.mode = 0;
    o.solution_type = 0;
    o.frequencies = 2;
    o.systems = SYS_GPS;
    o.elevation_mask = 15.0 * M_PI / 180.0;
    o.ephemeris = 0;
    o.ambiguity_mode = 1;
    o.glonass_ambiguity_mode = 1;
    o.outlier_reset = 5;
    o.code_error[0] = 100.0;
    o.code_error[1] = 0.003;
    o.code_error[2] = 0.003;
    o.doppler_error = 1.0;
    o.prediction_noise = 0.01;
    o.velocity_window_max = 900.0;
    o.velocity_window_rate = 10.0;
    o.validation_threshold = 3.0;
    o.code_window = 30.0;
    o.max_dop = 30.0;
    return o;
}

// The status file: one stream and the template it was opened from.
struct StatusFile {
    std::mutex lock;
    FILE* fp = nullptr;
    char path[1024] = "";
};
// The function-local static is built on first use, and C++ makes that construction thread-safe, so
// a caller can take the lock at once.
StatusFile& statusFile() {
    static StatusFile s;
    return s;
}

// Bounded appending of formatted text to a buffer of kRtkStatBufSize characters.
struct Out {
    char* buf;
    int len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        // One character is kept for the terminator. Once a line has been cut, len stays at
        // kRtkStatBufSize - 1 and later calls add nothing.
        if (len >= kRtkStatBufSize - 1) return;
        va_list ap;
        va_start(ap, fmt);
        int w = vsnprintf(buf + len, static_cast<size_t>(kRtkStatBufSize - len), fmt, ap);
        va_end(ap);
        if (w < 0) return;
        // vsnprintf returns the length the full text would have had, not what it stored, so len is
        // clamped. With len 32760 and a 20-character line, 7 characters fit and len becomes 32767.
        len = (len + w < kRtkStatBufSize - 1) ? len + w : kRtkStatBufSize - 1;
    }
};

}  // namespace

// Filled by a function call during static initialisation, so a static initialiser in another
// source file must not count on these values being set yet.
const ProcessingOptions prcopt_default = makePrcoptDefault();

// Designated initialisers have to follow the member order of SolutionOptions; moving a member
// there means moving it here.
const SolutionOptions solopt_default = {
    .position_format = 0,
    .time_system = 0,
    .time_format = 1,
    .time_decimals = 3,
    .angle_format = 0,
    .output_header = 1,
    .output_velocity = 0,
    .datum = 0,
    .height_type = 0,
    .nmea_interval = {0.0, 0.0},
    .separator = " ",
    .max_solution_std = 0.0,
};

// Entry n - 1 belongs to n degrees of freedom: 10.8 for 1, 149 for 100. Check the count before
// indexing, as there is no entry for 0.
const double chisqr[100] = {
    10.8, 13.8, 16.3, 18.5, 20.5, 22.5, 24.3, 26.1, 27.9, 29.6,  //
    31.3, 32.9, 34.5, 36.1, 37.7, 39.3, 40.8, 42.3, 43.8, 45.3,  //
    46.8, 48.3, 49.7, 51.2, 52.6, 54.1, 55.5, 56.9, 58.3, 59.7,  //
    61.1, 62.5, 63.9, 65.2, 66.6, 68.0, 69.3, 70.7, 72.1, 73.4,  //
    74.7, 76.0, 77.3, 78.6, 80.0, 81.3, 82.6, 84.0, 85.4, 86.7,  //
    88.0, 89.3, 90.6, 91.9, 93.3, 94.7, 96.0, 97.4, 98.7, 100,   //
    101,  102,  103,  104,  105,  107,  108,  109,  110,  112,   //
    113,  114,  115,  116,  118,  119,  120,  122,  123,  125,   //
    126,  127,  128,  129,  131,  132,  133,  134,  135,  137,   //
    138,  139,  140,  142,  143,  144,  145,  147,  148,  149,
};

// Each value is the speed of light over a carrier frequency; slot 0 is 299792458 / 1575.42e6 =
// 0.19029 m.
const double lam_carr[7] = {0.19029367279836487, 0.24421021342456825, 0.25482804879085386,
                            0.23444180488758554, 0.2483493695843067,  0.251547000952345,
                            0.12030059774609274};

// ---------------------------------------------------------------------------------------------
// State counts

int rtkNumBase(const ProcessingOptions* opt) {
    return opt->dynamics ? 27 : 21;
}
int rtkNumIono(const ProcessingOptions* opt) {
    return opt->iono_option == 4 ? MAXSAT : 0;
}
// Options below 3 estimate no troposphere; option 3 has one state for each of two stations, higher
// ones three for each.
int rtkNumTrop(const ProcessingOptions* opt) {
    return opt->tropo_option < 3 ? 0 : (opt->tropo_option == 3 ? 2 : 6);
}
int rtkNumHwBias(const ProcessingOptions* opt) {
    return opt->glonass_ambiguity_mode == 2 ? 2 : 0;
}
// These states occupy the front of the vector, so the count is also the index of the first
// ambiguity. Modes 6 to 10 use a fixed size of 4 whatever the other options say.
int rtkNumFixed(const ProcessingOptions* opt) {
    if (opt->mode >= 6 && opt->mode <= 10) return 4;
    return rtkNumBase(opt) + rtkNumIono(opt) + rtkNumTrop(opt) + rtkNumHwBias(opt);
}
// Only modes 2 to 5 add ambiguities: one set of MAXSAT with iono_option 3, otherwise one set per
// frequency. Mode 2 with two frequencies and no dynamics, ionosphere, troposphere or bias states
// gives 21 + 2 * MAXSAT, of which 21 are fixed states.
int rtkNumStates(const ProcessingOptions* opt) {
    if (opt->mode >= 6 && opt->mode <= 10) return 14;
    int namb = 0;
    if (opt->mode >= 2 && opt->mode <= 5) namb = opt->iono_option == 3 ? MAXSAT : MAXSAT * opt->frequencies;
    return rtkNumFixed(opt) + namb;
}

// Index of the ambiguity of satellite sat (from 1) at frequency f (from 0). With only the 21 base
// states, satellite 5 at f = 1 is 21 + MAXSAT + 4. Nothing is range-checked, so sat and f must fit
// the options the record was sized with.
int rtkgetib(int sat, int f, const ProcessingOptions* opt) {
    return rtkNumBase(opt) + rtkNumIono(opt) + rtkNumTrop(opt) + rtkNumHwBias(opt) + MAXSAT * f + sat - 1;
}

void rtkEmptySolution(Solution* sol) {
    memset(sol, 0, sizeof(*sol));
    sol->timeOffset = kSolTimeOffsetEmpty;
}

// ---------------------------------------------------------------------------------------------
// Control record

void rtkinit(RtkControl* rtk, const ProcessingOptions* opt) {
    trace(3, "rtkinit :\n");
    // Overwrites the pointers without freeing them, so a record already in use must go through
    // rtkfree first. It also means opt must not point at rtk->opt, which would be cleared before
    // it is read.
    memset(rtk, 0, sizeof(*rtk));
    rtkEmptySolution(&rtk->sol[0]);
    rtkEmptySolution(&rtk->sol[1]);
    rtkEmptySolution(&rtk->sol[3]);

    rtk->nx = rtkNumStates(opt);
    rtk->na = rtkNumFixed(opt);
    // In other modes solbuf stays null from the memset, which free accepts in rtkfree.
    if (opt->mode >= 6 && opt->mode <= 10) {
        rtk->solbuf = static_cast<Solution*>(calloc(kRtkPppBlocks, sizeof(Solution)));
        if (!rtk->solbuf) fatalerr("rtkinit: solution array allocation error\n");
        for (int i = 0; i < kRtkPppBlocks; i++) rtkEmptySolution(rtk->solbuf + i);
    }
    rtk->x = zeros(rtk->nx, 1);
    rtk->P = zeros(rtk->nx, rtk->nx);
    rtk->xa = zeros(rtk->na, 1);
    rtk->Pa = zeros(rtk->na, rtk->na);
    rtk->neb = 0;
    // The record keeps its own copy because later index calculations must use the options the
    // arrays were sized for. Changing a mode or a state option in it calls for a new rtkinit.
    rtk->opt = *opt;
}

void rtkfree(RtkControl* rtk) {
    trace(3, "rtkfree :\n");
    free(rtk->x);
    free(rtk->P);
    free(rtk->xa);
    free(rtk->Pa);
    free(rtk->solbuf);
    // Nulling the pointers makes a second rtkfree harmless, and with the zero counts rtkoutstat
    // then reads every state as 0.0.
    rtk->x = rtk->P = rtk->xa = rtk->Pa = nullptr;
    rtk->solbuf = nullptr;
    rtk->nx = rtk->na = 0;
}

// Appends one message, prefixed with the time of sol[0], to the record's text. What no longer fits
// is dropped from errbuf, while the trace still gets the whole of buff.
void errmsg(RtkControl* rtk, const char* format, ...) {
    char buff[kRtkErrMsgLen + 1];
    char tstr[64];
    time2str(rtk->sol[0].time, tstr, 2);
    int n = snprintf(buff, sizeof(buff), "%s: ", tstr);
    if (n < 0) n = 0;
    if (n < static_cast<int>(sizeof(buff))) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(buff + n, sizeof(buff) - static_cast<size_t>(n), format, ap);
        va_end(ap);
    }
    // A stored length outside 0 to kRtkErrMsgLen is pulled back into range before it serves as an
    // offset.
    int neb = rtk->neb < 0 ? 0 : (rtk->neb > kRtkErrMsgLen ? kRtkErrMsgLen : rtk->neb);
    int len = static_cast<int>(strlen(buff));
    // With 4,090 characters stored, a 20-character message keeps its first 6, leaving the last
    // byte of errbuf for the terminator.
    if (len > kRtkErrMsgLen - neb) len = kRtkErrMsgLen - neb;
    memcpy(rtk->errbuf + neb, buff, static_cast<size_t>(len));
    rtk->neb = neb + len;
    rtk->errbuf[rtk->neb] = '\0';
    trace(1, "%s", buff);
}

// ---------------------------------------------------------------------------------------------
// Status file

int rtkopenstat(const char* file, int level) {
    trace(3, "rtkopenstat: file=%s level=%d\n", file ? file : "", level);
    // Level 0 or a null name returns 0, the same value as a failed open.
    if (level <= 0 || !file) return 0;
    StatusFile& s = statusFile();
    std::lock_guard<std::mutex> g(s.lock);
    char path[1024];
    if (reppath(file, path, utc2gpst(timeget()), "", "") < 0) {
        trace(1, "rtkopenstat: file open error path=%s\n", file);
        return 0;
    }
    // The new file is opened before the old stream is closed, so when the open fails the earlier
    // stream stays in use.
    FILE* fp = fopen(path, "w");
    if (!fp) {
        trace(1, "rtkopenstat: file open error path=%s\n", path);
        return 0;
    }
    if (s.fp) fclose(s.fp);  // a second open replaces the first stream
    s.fp = fp;
    // Keeps the template as given, not the expanded path.
    snprintf(s.path, sizeof(s.path), "%s", file);
    return 1;
}

void rtkclosestat() {
    trace(3, "rtkclosestat:\n");
    StatusFile& s = statusFile();
    std::lock_guard<std::mutex> g(s.lock);
    // Closing with no open stream does nothing, so repeated calls are fine.
    if (s.fp) fclose(s.fp);
    s.fp = nullptr;
    s.path[0] = '\0';
}

int rtkoutstat(RtkControl* rtk, char* buff) {
    const ProcessingOptions& opt = rtk->opt;
    const Solution& sol = rtk->sol[0];
    // Returns before buff is written, so on 0 the caller must not read buff as text.
    if (sol.stat == 0) return 0;
    Out o{buff};
    buff[0] = '\0';
    const int nfreq = (opt.iono_option == 3 || opt.mode == 0) ? 1 : opt.frequencies;
    const bool single = opt.mode == 0;
    int week = 0;
    const double tow = time2gpst(sol.time, &week);
    const int stat = sol.stat;
    // Out-of-range or unallocated states read as 0.0. This matters in modes 6 to 10, where only 4
    // fixed states exist but higher indexes are still asked for.
    auto xf = [&](int i) { return (rtk->x && i >= 0 && i < rtk->nx) ? rtk->x[i] : 0.0; };
    auto xfix = [&](int i) { return (rtk->xa && i >= 0 && i < rtk->na) ? rtk->xa[i] : 0.0; };

    // position
    if (single) {
        o.add("$POS,%d,%.3f,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", week, tow, stat, sol.rr[0], sol.rr[1],
              sol.rr[2], 0.0, 0.0, 0.0);
    } else {
        o.add("$POS,%d,%.3f,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f\n", week, tow, stat, xf(0), xf(1), xf(2),
              xfix(0), xfix(1), xfix(2));
    }
    // velocity and acceleration in the local frame of the solution position
    double pos[3], vel[3] = {0}, acc[3] = {0}, vela[3] = {0}, acca[3] = {0};
    ecef2pos(sol.rr, pos);
    // With dynamics, velocity and acceleration come from states 3 to 8; otherwise velocity comes
    // from the solution and the accelerations print as zero.
    if (opt.mode >= 1 && opt.dynamics) {
        double v[3] = {xf(3), xf(4), xf(5)}, a[3] = {xf(6), xf(7), xf(8)};
        ecef2enu(pos, v, vel);
        ecef2enu(pos, a, acc);
        if (rtk->na > 5) {
            double va[3] = {xfix(3), xfix(4), xfix(5)};
            ecef2enu(pos, va, vela);
        }
        if (rtk->na > 8) {
            double aa[3] = {xfix(6), xfix(7), xfix(8)};
            ecef2enu(pos, aa, acca);
        }
    } else {
        ecef2enu(pos, sol.rr + 3, vel);
    }
    o.add("$VELACC,%d,%.3f,%d,%.4f,%.4f,%.4f,%.5f,%.5f,%.5f,%.4f,%.4f,%.4f,%.5f,%.5f,%.5f\n", week, tow, stat,
          vel[0], vel[1], vel[2], acc[0], acc[1], acc[2], vela[0], vela[1], vela[2], acca[0], acca[1],
          acca[2]);
    // receiver clocks
    o.add("$CLK,%d,%.3f,%d,%d,%.3f,%.3f,%.3f,%.3f\n", week, tow, stat, 1, sol.dtr[0] / kClight * 1e9,
          sol.dtr[1] / kClight * 1e9, sol.dtr[2] / kClight * 1e9, sol.dtr[3] / kClight * 1e9);
    if (single) return o.len;

    const int nb = rtkNumBase(&opt), ni = rtkNumIono(&opt), nt = rtkNumTrop(&opt);
    if (opt.iono_option == 4) {
        for (int sat = 1; sat <= MAXSAT; sat++) {
            const SatStatus& ss = rtk->ssat[sat - 1];
            if (!ss.vs) continue;
            char id[16];
            satno2id(sat, id);
            // Same layout as rtkgetib: the ionosphere states start right after the base states,
            // one per satellite number.
            const int j = nb + sat - 1;
            o.add("$ION,%d,%.3f,%d,%s,%.1f,%.1f,%.4f,%.4f\n", week, tow, stat, id, ss.azel[0] * kR2D,
                  ss.azel[1] * kR2D, xf(j), xfix(j));
        }
    }
    if (opt.tropo_option == 3 || opt.tropo_option == 4) {
        for (int i = 0; i < 2; i++) {
            // Picks the first state of each station. With nb 21 and ni 0, option 3 reads 21 and
            // 22, option 4 reads 21 and 24.
            const int j = nb + ni + (opt.tropo_option == 3 ? i : 3 * i);
            o.add("$TROP,%d,%.3f,%d,%d,%.4f,%.4f\n", week, tow, stat, i + 1, xf(j), xfix(j));
        }
    }
    if (opt.glonass_ambiguity_mode == 2) {
        for (int f = 1; f <= nfreq; f++) {
            const int j = nb + ni + nt + f - 1;
            o.add("$HWBIAS,%d,%.3f,%d,%d,%.4f,%.4f\n", week, tow, stat, f, xf(j), xfix(j));
        }
    }
    return o.len;
}
