/*
 * Repairs and corrects pseudoranges and phases in place, treating a value of 0 as no measurement.
 * Ranges that hold only a part below one millisecond of light travel get their whole milliseconds
 * back from a reference: another slot of the entry, the master's entry for the same satellite, or
 * a prediction from orbit and receiver clock. The bias corrections add to the stored values on
 * each call, so a set must pass through them once. The master/slave offset comes from a cluster of
 * range differences. Observation loops stop at 64 entries.
 */
#include "rcv/bias_corr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "runtime/trace.h"
#include "source/board_state.h"

// Columns 0 to 3 are added for a whole system; the others are subtracted for single signal codes,
// so a negative entry there lengthens the range. kavex_setgnssifb replaces row 1 at run time.
double g_icb[3][15] = {
    {0, 104, 10, 0, 112, 0, 153, 153, -27, 125, 128, 126, 0, 116, 0},
    {12, 146, 12, 11, 124, -6, 165, 167.5, -3, 42, 118, 119, 0, 34, 109},
    {11, 149, 10, 12, 0, -3, 169, 172.2, 0, 45, 0, 0, 0, 0, 113},
};

namespace {

constexpr int kRawObsMaxSet = 64;  // entries of an observation set

constexpr double kClight = 299792458.0;
constexpr double kMs = 299792.458;  // one millisecond of light travel (m)
constexpr uint8_t CODE_1C = 1, CODE_2L = 17, CODE_2X = 18, CODE_2W = 20, CODE_5I = 24, CODE_7I = 27,
                  CODE_6I = 42, CODE_1I = 47;
constexpr double kGloF1 = 1.602e9, kGloDF1 = 562500.0, kGloF2 = 1.246e9, kGloDF2 = 437500.0;

// Holds the semaphore of the receiver settings for one scope; with no settings or no semaphore it
// neither takes nor gives. Copying is deleted because a copy would give the semaphore twice.
class SettingsLock {
  public:
    SettingsLock() {
        RcvSettings* s = Rcv_GetSettings();
        sem_ = s ? s->lock : nullptr;
        if (sem_) semTake(sem_, WAIT_FOREVER);
    }
    ~SettingsLock() {
        if (sem_) semGive(sem_);
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

  private:
    SEM_ID sem_;
};

// Together with SubMs this splits nonzero values without overlap: exactly 299,792.458 m counts as
// below a millisecond. Zero is in neither class.
bool Whole(double p) {
    return std::fabs(p) > kMs;
}

bool SubMs(double p) {
    return p != 0.0 && std::fabs(p) <= kMs;
}

// Range minus satellite clock from the broadcast ephemeris; false when unusable.
bool EphRange(GnssTime t, int sat, const NavData* nav, const double* rr, double* out) {
    double rs[6], dts[2], var;
    int svh = 0;
    if (!nav || !satpos(t, t, sat, 0, nav, rs, dts, &var, &svh, nullptr) || svh != 0) return false;
    double e[3];
    double r = geodist(rs, rr, e);
    if (r <= 0.0) return false;
    *out = r - kClight * dts[0];
    return true;
}

bool AlmRange(GnssTime t, int sat, const NavData* nav, const double* rr, double* out) {
    if (!nav || !nav->alm || sat < 1 || sat > nav->na) return false;
    double rs[3] = {0, 0, 0}, dts = 0.0;
    alm2pos(t, &nav->alm[sat - 1], rs, &dts);
    if (rs[0] == 0.0 && rs[1] == 0.0 && rs[2] == 0.0) return false;
    double e[3];
    double r = geodist(rs, rr, e);
    if (r <= 0.0) return false;
    *out = r - kClight * dts;
    return true;
}

// Slots 0-2 of one entry against the reference u; the count of repairs.
template <typename GetU>
int RepairEntry(ObsData& d, double& u, GetU&& getU, const char* who) {
    int n = 0;
    for (int f = 0; f < kNFreq; f++) {
        double& p = d.range[f];
        if (!SubMs(p)) continue;
        double old = p;
        // An L2W value below a millisecond is taken as an offset from slot 0: 5.2 with 22,000,000
        // there becomes 22,000,005.2. The loop handles slot 0 first, so it may have been repaired
        // just before.
        if (d.code[f] == CODE_2W) {
            if (d.code[0] == CODE_1C && Whole(d.range[0])) {
                p += d.range[0];
                trace(4, "%s: %s, f = %d, CODE_L2W, old_psr = %.3f, new_psr = %.3f\n", who, satid(d.sat),
                      f + 1, old, p);
                n++;
            } else {
                p = 0.0;
            }
            continue;
        }
        if (u == 0.0) u = getU();
        if (u != 0.0) {
            // Adds the whole milliseconds that bring p nearest to u. With u = 22,000,000 and p =
            // 115,000 the quotient is 73.0005, m is 73 and p becomes 21,999,849.434. The reference
            // must be right to within half a millisecond, about 149.9 km, or m is wrong.
            double m = std::round((u - p) / kMs);
            p += m * kMs;
            trace(4, "%s: %s, f = %d, satpos, old_psr = %.3f, new_psr = %.3f\n", who, satid(d.sat), f + 1,
                  old, p);
            n++;
        } else {
            // Without a reference the value is cleared, so that later steps see no measurement
            // instead of a false short range; this does not count as a repair.
            p = 0.0;
        }
    }
    return n;
}

}  // namespace

int kavex_estpsrms(GnssTime t, ObsSet* obs, const NavData* nav, Solution* sol, int flag) {
    if (!sol) return 0;
    double clk = sol->dtr[0];
    if (flag == 1) {
        // Flag 1 moves the clock by whole milliseconds, at most five. At the threshold 1000 * s is
        // 0.51, which already rounds to 1; 200,000 m becomes -99,792.458 m. Below it the clock
        // jumps across zero: 1,000 m becomes -298,792.458 m.
        if (std::fabs(clk) > 152894.15358) {
            double s = clk / kClight;
            s = s < -0.005 ? -0.005 : s > 0.005 ? 0.005 : s;
            clk -= std::round(1000.0 * s) * kMs;
        } else {
            clk += clk > 0.0 ? -kMs : kMs;
        }
        sol->dtr[0] = clk;
    }
    if (!obs || !obs->data) return 0;
    double rnorm = norm1(sol->rr, 3);
    double age = std::fabs(timediff(sol->time, t));
    bool usable = sol->stat != 0 && age <= 20.0 && rnorm >= 10000.0 && flag >= 0 && std::fabs(clk) <= kMs;

    // Second chance for flag 0: the position may be up to an hour old, and the clock is estimated
    // afresh from whole ranges. The result serves only the predictions below and is not written to
    // sol.
    if (flag == 0 && !usable && (sol->stat == 0 || sol->stat == 7 || std::fabs(clk) > kMs) &&
        rnorm > 10000.0 && age <= 3600.0) {
        int count = 0;
        double mean = 0.0;
        long bin = 0;
        bool broken = false;
        for (int i = 0; i < obs->count && i < kRawObsMaxSet && !broken; i++) {
            const ObsData& d = obs->data[i];
            int prn = 0;
            if (satsys(d.sat, &prn) == SYS_CMP && prn >= 1 && prn <= 5) continue;
            bool have = false, tried = false;
            double g = 0.0;
            for (int f = 0; f < kNFreq; f++) {
                double p = d.range[f];
                if (!(p > 11991698.32 && p < 47966793.28) || d.snr[f] < 141) continue;
                if (!tried) {
                    tried = true;
                    have = EphRange(t, d.sat, nav, sol->rr, &g);
                }
                if (!have) continue;
                double r = p - g;
                // All residuals must fall in the same millisecond, or the estimate is dropped.
                // Floor puts -0.2 ms in bin -1; truncation would put it with +0.2 ms in bin 0.
                long b = static_cast<long>(std::floor(1000.0 * r / kClight));
                if (count == 0) {
                    bin = b;
                } else if (b != bin) {
                    broken = true;
                    break;
                }
                mean += (r - mean) / ++count;
            }
        }
        // At least five ranges are needed; several slots of one satellite count separately.
        if (!broken && count > 4) {
            clk = mean;
            usable = true;
        }
    }

    int changed = 0;
    for (int i = 0; i < obs->count && i < kRawObsMaxSet; i++) {
        ObsData& d = obs->data[i];
        double u = 0.0;
        for (int f = kNFreq - 1; f >= 0; f--) {
            if (Whole(d.range[f])) {
                u = d.range[f];
                break;
            }
        }
        // RepairEntry calls this only when the entry has no whole range of its own. clk is in
        // metres, so it adds directly to the range minus satellite clock.
        auto predicted = [&]() {
            if (!usable) return 0.0;
            double g = 0.0;
            if (EphRange(t, d.sat, nav, sol->rr, &g)) return clk + g;
            if (AlmRange(t, d.sat, nav, sol->rr, &g)) return clk + g;
            return 0.0;
        };
        changed += RepairEntry(d, u, predicted, "estpsrms");
    }
    return changed;
}

// x is the master range minus the slave range in metres, while kavex_est_msdelay gives that
// difference in seconds. An x of 0 leaves the set untouched.
int kavex_estpsrms_slave(GnssTime, double x, const ObsSet* master, ObsSet* slave) {
    if (!slave || !slave->data || std::fabs(x) < 1e-12) return 0;
    int changed = 0;
    for (int i = 0; i < slave->count && i < kRawObsMaxSet; i++) {
        ObsData& d = slave->data[i];
        double u = 0.0;
        for (int f = 0; f < kNFreq && u == 0.0; f++) {
            if (Whole(d.range[f])) u = d.range[f];
        }
        if (u == 0.0 && master && master->data) {
            for (int j = 0; j < master->count && j < kRawObsMaxSet && u == 0.0; j++) {
                const ObsData& m = master->data[j];
                if (m.sat != d.sat) continue;
                for (int f = 0; f < kNFreq; f++) {
                    if (Whole(m.range[f])) {
                        u = m.range[f] - x;
                        break;
                    }
                }
            }
        }
        // There is no orbit prediction here: without an own or a master range, the values below a
        // millisecond are cleared.
        changed += RepairEntry(
            d, u, [] { return 0.0; }, "estpsrms_slave");
    }
    return changed;
}

void kavex_icbcorr(ObsSet* obs, const RcvSettings* settings, int v) {
    if (!obs || !obs->data || obs->count <= 0 || v < 0 || v > 2) return;
    const double* c = g_icb[v];
    int nfreq = settings ? settings->nfreq : 3;
    if (nfreq > kNFreq) nfreq = kNFreq;
    for (int i = 0; i < obs->count && i < kRawObsMaxSet; i++) {
        ObsData& d = obs->data[i];
        int prn = 0;
        int sys = satsys(d.sat, &prn);
        int nf = sys == SYS_IRN ? kNFreq : nfreq;
        for (int f = 0; f < nf; f++) {
            double& p = d.range[f];
            if (p == 0.0) continue;
            uint8_t code = d.code[f];
            switch (sys) {
                case SYS_GPS:
                case SYS_QZS:
                    // With row 1, an L2W range changes by 12 - 167.5 = -155.5 m.
                    p += c[0];
                    if (code == CODE_2L || code == CODE_2X)
                        p -= c[6];
                    else if (code == CODE_2W)
                        p -= c[7];
                    else if (code == CODE_5I)
                        p -= c[11];
                    break;
                case SYS_GLO:
                    p += c[1];
                    if (code == 14) p -= c[8];
                    break;
                case SYS_GAL:
                    p += c[2];
                    if (code == CODE_5I)
                        p -= c[10];
                    else if (code == CODE_7I)
                        p -= c[9];
                    break;
                // BeiDou has no system-wide column, so a code outside this list stays unchanged.
                // The 7I column depends on the satellite: in row 2, PRN 10 gains 3 m and PRN 20
                // gains nothing.
                case SYS_CMP:
                    if (code == CODE_5I)
                        p -= c[14];
                    else if (code == CODE_7I)
                        p -= prn > 18 ? c[13] : c[5];
                    else if (code == CODE_6I)
                        p -= c[4];
                    else if (code == CODE_1I)
                        p -= c[12];
                    break;
                case SYS_IRN:
                    p += c[3];
                    break;
                default:
                    break;
            }
        }
    }
}

void kavex_golifbcorr(ObsSet* obs, const RcvSettings* settings) {
    if (!obs || !obs->data || !settings) return;
    const GloBiasSet& set = settings->own_glo_bias;
    if (Rcv_PosMode(settings) == 0 && !set.cpbInstalled) return;
    int nfreq = settings->nfreq > kNFreq ? kNFreq : settings->nfreq;
    if (nfreq < 1) return;
    for (int i = 0; i < obs->count && i < kRawObsMaxSet; i++) {
        ObsData& d = obs->data[i];
        if (satsys(d.sat, nullptr) != SYS_GLO) continue;
        int k = d.gloChannel;
        // Keeps col within 0 to 14; channel 0 maps to column 7.
        if (k < -7 || k > 7) continue;
        int col = k + 7;
        double lam1 = kClight / (kGloF1 + k * kGloDF1), lam2 = kClight / (kGloF2 + k * kGloDF2);
        for (int f = 0; f < nfreq; f++) {
            if (d.range[f] != 0.0) d.range[f] += set.bias[f == 0 ? 0 : 1][col];
            // The biases are in metres and the phase in cycles, hence the division: on channel 1
            // lam1 is 0.18707 m, so 0.01 m adds about 0.053 cycle.
            if (d.phase[f] != 0.0) d.phase[f] += f == 0 ? set.bias[3][col] / lam1 : set.bias[4][col] / lam2;
        }
    }
}

int cmppsr(const void* a, const void* b) {
    double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
    return d > 1e-9 ? 1 : d < -1e-9 ? -1 : 0;
}

// Finds the largest group of master-minus-slave range differences that fits in a window and
// returns its mean in seconds, so outliers drop out. A return of 0 also stands for no reliable
// result.
double kavex_est_msdelay(const ObsSet* master, const ObsSet* slave, double b) {
    if (!master || !slave || !master->data || !slave->data) return 0.0;
    const SourceServices* sv = Source_Services();
    int hw = sv && sv->hardwareMode ? sv->hardwareMode() : 0;
    const RcvBoardState* bs = Source_GetRcvState();
    int level = bs && bs->slaveAlignState == 6 ? 2 : 1;
    // Geometry alone can shift a difference by up to b either way, hence 2 * b plus a margin: a 10
    // m baseline gives a window of 50 m.
    double w = b > 0.0 ? 2.0 * b + 30.0 : 30.0;
    if (hw == 1) w = 1.0;

    double d[kRawObsMaxSet];
    int n = 0;
    for (int i = 0; i < master->count && i < kRawObsMaxSet; i++) {
        const ObsData& m = master->data[i];
        if (!Whole(m.range[0])) continue;
        int prn = 0;
        if (satsys(m.sat, &prn) == SYS_CMP && !(prn >= 6 && prn <= 58) && hw != 1) continue;
        for (int j = 0; j < slave->count && j < kRawObsMaxSet; j++) {
            const ObsData& s = slave->data[j];
            if (s.sat != m.sat || std::fabs(timediff(s.time, m.time)) > 0.001 || !Whole(s.range[0])) continue;
            d[n++] = m.range[0] - s.range[0];
            break;
        }
    }
    trace(level, "delay_num:%d\n", n);
    if (n < 5) return 0.0;
    std::qsort(d, n, sizeof d[0], cmppsr);
    tracemat(1, d, 1, n, 6, 1);
    int best = 0, bi = 0;
    for (int i = 0; i <= n - 5; i++) {
        if (n - i <= best) break;
        // Tries the longest run first, so the first fit is the best for this start. With w = 30
        // and differences 0, 100, 105, 110, 112, 120, start 0 fails and start 1 gives a run of
        // five.
        for (int j = n; j >= i + 5; j--) {
            if (d[j - 1] - d[i] < w) {
                if (j - i > best) {
                    best = j - i;
                    bi = i;
                }
                break;
            }
        }
    }
    trace(level, "max_num:%d\n", best);
    // A group of up to ten needs more than 60 % of the differences: 5 of 8 pass, 5 of 9 do not.
    // From eleven on, the share no longer matters.
    if (best < 5 || (best <= 10 && !(best > 0.6 * n))) return 0.0;
    double mean = 0.0;
    for (int i = bi; i < bi + best; i++) mean += d[i];
    mean /= best;
    trace(1, "delay:%.3f ns\n", mean * 1e9 / kClight);
    return mean / kClight;
}

void kavex_setgnssifb(const double* values) {
    if (!values) return;
    SettingsLock lock;
    std::memcpy(g_icb[1], values, sizeof g_icb[1]);
}

void kavex_getgnssifb(double* values) {
    if (!values) return;
    SettingsLock lock;
    std::memcpy(values, g_icb[1], sizeof g_icb[1]);
}

int kavex_loggnssifb(char* text) {
    if (!text) return 0;
    double row[15];
    kavex_getgnssifb(row);
    int n = std::sprintf(text, "GNSS IFB:\r\n");
    for (double v : row) n += std::snprintf(text + n, 256 - n, " %.3f", v);
    n += std::snprintf(text + n, 256 - n, "\r\n");
    return n;
}

int is_geo(int sat) {
    int prn = 0;
    return satsys(sat, &prn) == SYS_CMP && prn >= 1 && prn <= 5 ? 1 : 0;
}

// Fills four groups of six, where two neighbours share a value through v / 2. The third group is
// 1.5 times the first two, so code[15] is 1.5 * sqrt(3.81) / 2 = 1.464. In the last group x scales
// the code values but not the phase values.
void kavex_initvar(IcbVarRecord* rec, double x) {
    if (!rec) return;
    double code[24], phase[24];
    for (int g = 0; g < 3; g++) {
        double a = g == 2 ? 1.5 : 1.0;
        const double cv[3] = {a * std::sqrt(2.81) / 2, a * std::sqrt(3.81) / 2, a * std::sqrt(2.81) / 2};
        const double pv[3] = {a * 2 * std::sqrt(9e-6), a * 2 * std::sqrt(1.8e-5), a * 2 * std::sqrt(9e-6)};
        for (int v = 0; v < 6; v++) {
            code[g * 6 + v] = cv[v / 2];
            phase[g * 6 + v] = pv[v / 2];
        }
    }
    const double c3[3] = {x * std::sqrt(1.95) / 2, x * std::sqrt(1.95) / 2, x * std::sqrt(0.92) / 2};
    for (int v = 0; v < 6; v++) {
        code[18 + v] = c3[v / 2];
        phase[18 + v] = 2 * std::sqrt(9e-6);
    }
    rec->flag[0] = rec->flag[1] = 1;
    std::memcpy(rec->code, code, sizeof code);
    std::memcpy(rec->phase, phase, sizeof phase);
}
