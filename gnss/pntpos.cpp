// Single-point positioning by subset search with fault exclusion.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "gnss/pntpos.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

// Clock terms in the state are kept in metres; this constant turns the receiver clock back into
// seconds when the solution time is written.
constexpr double kClight = 299792458.0;
constexpr double kE2 = 0.0066943799901413165;  // WGS 84 first eccentricity squared
constexpr double kRe = 6378137.0;
// estpos_cs adds 3 more rows to this bound, enough for the fixed-position rows it appends after
// those of rescode.
constexpr int kRows = kPntMaxObs + 8;  // residual rows: observations and constraints

bool validSat(int sat) {
    return sat >= 1 && sat <= MAXSAT;
}

// The per-call working memory of the estimator: one heap block.
struct Work {
    // calloc zeroes the block, so a record whose trial failed keeps an all-zero exclusion table,
    // which chooseCandidate reads as excluding nothing.
    SubsetRecord rec[kPntRecords];
    ObsData sorted[kPntMaxObs];
    ObsData obs[kPntMaxObs];  // the epoch with the unusable observations' pseudoranges removed
    // Tells which records have had their exclusion table filled, so that the duplicate test in
    // trySubset does not compare against an untouched one.
    bool hasTable[kPntRecords];
};

// Lists the satellites whose table entry is not 1, that is, those still in use. The loop stops 8
// bytes before the end of the buffer, which leaves room for one more number and its blank.
void traceSats(int level, const char* head, const uint8_t* table) {
    if (gettracelevel() < level) return;
    char buf[1024];
    int len = snprintf(buf, sizeof(buf), "%s", head);
    for (int s = 1; s <= MAXSAT && len < static_cast<int>(sizeof(buf)) - 8; s++) {
        if (table[s - 1] != 1) len += snprintf(buf + len, sizeof(buf) - static_cast<size_t>(len), "%d ", s);
    }
    trace(level, "%s\n", buf);
}

void traceState(int level, const char* head, const double* x, int n) {
    if (gettracelevel() < level) return;
    char buf[512];
    int len = snprintf(buf, sizeof(buf), "%s", head);
    for (int i = 0; i < n && len < static_cast<int>(sizeof(buf)) - 24; i++)
        len += snprintf(buf + len, sizeof(buf) - static_cast<size_t>(len), "%.3f ", x[i]);
    trace(level, "%s\n", buf);
}

// An entry of 1 excludes a satellite. Trial sets are built by excluding everything first and then
// clearing entries through include().
void excludeAll(ProcessingOptions* opt) {
    memset(opt->excluded_satellites, 1, sizeof(opt->excluded_satellites));
}

void include(ProcessingOptions* opt, int sat) {
    if (validSat(sat)) opt->excluded_satellites[sat - 1] = 0;
}

// Counts observations, not distinct satellites: two records of the same satellite count twice.
int countIncluded(const ObsData* obs, int n, const uint8_t* table) {
    int h = 0;
    for (int i = 0; i < n; i++) {
        if (validSat(obs[i].sat) && table[obs[i].sat - 1] != 1) h++;
    }
    return h;
}

// Weighted least squares with a diagonal measurement covariance: rows scaled by 1/sigma.
int wlsq(const double* H, const double* v, const double* var, int nv, double* dx, double* Q) {
    // Dividing a row and its residual by sigma turns the weighted problem into an ordinary one for
    // lsq. With var = 4 a residual of 6 m enters as 3, and its row of H is halved.
    double Hw[kPntNp * (kRows + 3)], vw[kRows + 3];
    for (int i = 0; i < nv; i++) {
        // Written as a negated comparison so that a NaN variance is refused along with zero and
        // negative ones.
        if (!(var[i] > 0.0)) return -1;
        const double s = std::sqrt(var[i]);
        for (int k = 0; k < kPntNp; k++) Hw[k + i * kPntNp] = H[k + i * kPntNp] / s;
        vw[i] = v[i] / s;
    }
    return lsq(Hw, vw, kPntNp, nv, dx, Q);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Comparators, combinations and scoring

int cmpobssnr(const void* a, const void* b) {
    const ObsData* p = static_cast<const ObsData*>(a);
    const ObsData* q = static_cast<const ObsData*>(b);
    const double tt = timediff(p->time, q->time);
    // Times within 1 ms count as the same epoch, so the later keys decide. These are receiver,
    // then signal code with non-zero codes first, then the stronger signal, then the lower
    // satellite number.
    if (std::fabs(tt) > 0.001) return tt < 0.0 ? -1 : 1;
    if (p->receiver != q->receiver) return p->receiver < q->receiver ? -1 : 1;
    const uint16_t sp = obsCodeStd(p, 0), sq = obsCodeStd(q, 0);
    if (sp != 0 && sq == 0) return -1;
    if (sp == 0 && sq != 0) return 1;
    if (sp != sq) return sp < sq ? -1 : 1;
    if (p->snr[0] != q->snr[0]) return p->snr[0] > q->snr[0] ? -1 : 1;
    // The satellite number settles remaining ties. qsort is not stable, so without it the ranking
    // could differ between platforms.
    return static_cast<int>(p->sat) - static_cast<int>(q->sat);
}

// Lowest score first. Scores within 1e-9 of each other fall back on the trial index, so the
// earlier trial wins and the order does not depend on qsort.
int cmpss(const void* a, const void* b) {
    const SubsetRecord* p = static_cast<const SubsetRecord*>(a);
    const SubsetRecord* q = static_cast<const SubsetRecord*>(b);
    const double d = p->score - q->score;
    if (std::fabs(d) <= 1e-9) return p->index - q->index;
    return d < 0.0 ? -1 : 1;
}

int cmpdouble(const void* a, const void* b) {
    const double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
    if (std::fabs(d) < 1e-9) return 0;
    return d < 0.0 ? -1 : 1;
}

// Prepares p, which needs N + 2 entries, for twiddle. The first combination is the last M
// positions: M = 7 and N = 9 give p = 10, 0, 0, 1..7, -2, so the two best-ranked satellites are
// left out first. p[0] and the -2 at the end act as sentinels for the scans.
void inittwiddle(int M, int N, int* p) {
    p[0] = N + 1;
    for (int i = 1; i <= N - M; i++) p[i] = 0;
    for (int i = N - M + 1, k = 1; i <= N; i++, k++) p[i] = k;
    p[N + 1] = -2;
    if (M == 0) p[1] = 1;
}

// Steps p to the next combination by swapping one member, and returns 1 once none is left.
// Positive entries of p mark chosen positions; 0 and -1 mark free ones. For M = 2 and N = 3 the
// sets are {2,3}, {1,3} and {1,2}, after which the third call returns 1. x, y and z report the
// swap, but subsetSearch reads only p.
int twiddle(int* x, int* y, int* z, int* p) {
    int i, j = 1, k;
    while (p[j] <= 0) j++;
    // When j is 1 this looks at p[0], which holds N + 1 and is never 0, so the branch is taken
    // only when a free position precedes the first chosen one.
    if (p[j - 1] == 0) {
        for (i = j - 1; i != 1; i--) p[i] = -1;
        p[j] = 0;
        *x = *z = 0;
        p[1] = 1;
        *y = j - 1;
        return 0;
    }
    if (j > 1) p[j - 1] = 0;
    do {
        j++;
    } while (p[j] > 0);
    k = j - 1;
    i = j;
    while (p[i] == 0) p[i++] = -1;
    if (p[i] == -1) {
        p[i] = p[k];
        *z = p[k] - 1;
        *x = i - 1;
        *y = k - 1;
        p[k] = -1;
        return 0;
    }
    // The scan has reached the end sentinel at N + 1 without finding a position to move, so the
    // combinations are used up.
    if (i == p[0]) return 1;
    p[j] = p[i];
    *z = p[i] - 1;
    p[i] = 0;
    *x = j - 1;
    *y = i - 1;
    return 0;
}

// Position j + 1 of p stands for ranked[j]. Entries from 1 to N select the satellite, while 0, -1
// and the sentinels do not. The table is filled with 1 first, so nothing remains from the previous
// trial.
void setexsat(const int* ranked, int N, const int* p, uint8_t* table) {
    memset(table, 1, MAXSAT);
    for (int j = 0; j < N; j++) {
        if (p[j + 1] >= 1 && p[j + 1] <= N && validSat(ranked[j])) table[ranked[j] - 1] = 0;
    }
}

// Scores residuals against a = 2 sigma; lower is better. Inside the band the cost is |v|/a, a
// positive outlier costs a flat 1, and a negative one costs 3|v|/a with |v| capped at 15 m. With
// var = 4, so a = 4: v = 2 costs 0.5, v = 10 costs 1, v = -10 costs 7.5 and v = -40 costs 11.25.
double getcost(const double* v, const double* var, int n, int* count) {
    double score = 0.0;
    *count = 0;
    for (int i = 0; i < n; i++) {
        const double a = 2.0 * std::sqrt(var[i]);
        const double av = std::fabs(v[i]);
        if (av < a) {
            score += av / a;
            // Rows with a variance of 0.1 or less add to the score but not to the count, which
            // later stands for the number of well-fitting satellites.
            if (var[i] > 0.1) (*count)++;
        } else if (v[i] > 0.0) {
            score += 1.0;
        } else {
            score += 3.0 * std::min(av, 15.0) / a;
        }
    }
    return score;
}

// ---------------------------------------------------------------------------------------------
// Clock offsets of the groups outside a mask

void checksysres(int* vsat, double* resp, const ObsData* obs, int n, ProcessingOptions* opt, int groups,
                 double* x, double* Q) {
    // Finds a common offset for the groups whose bit is not set in groups, from their residuals at
    // the new state, and moves it from resp into x. With Q given it also rebuilds the exclusion
    // table of opt; with Q null the table is left alone. The mask is passed by value, so the
    // caller's copy does not change.
    if (n > kPntMaxObs) n = kPntMaxObs;
    // Runs downwards so that group 0 comes last: its step has to correct the offsets of the groups
    // added before it.
    for (int g = 4; g >= 0; g--) {
        if (groups & (1 << g)) continue;
        double vals[kPntMaxObs];
        int cnt = 0;
        for (int i = 0; i < n; i++) {
            if (vsat[i] && satsysindex(obs[i].sat, nullptr) == g) vals[cnt++] = resp[i];
        }
        if (cnt < 3) continue;
        double vmin = vals[0], vmax = vals[0];
        for (int i = 1; i < cnt; i++) {
            vmin = std::min(vmin, vals[i]);
            vmax = std::max(vmax, vals[i]);
        }
        int a = 0, m = cnt;
        // A spread above 15 m means outliers are mixed in, so the mean is taken over the largest
        // run of sorted values that spans less than 15 m. For 10, 11, 13 and 60 the run is the
        // first three, with a mean of 11.3.
        if (vmax - vmin > 15.0) {
            qsort(vals, static_cast<size_t>(cnt), sizeof(double), cmpdouble);
            int best = 0, bstart = 0;
            for (int s = 0; s <= cnt - 3; s++) {
                // The runs still to come cannot be longer than the best one found.
                if (cnt - s <= best) break;
                for (int e = cnt - 1; e - s + 1 >= 3; e--) {
                    const int size = e - s + 1;
                    if (vals[e] - vals[s] < 15.0) {
                        if (size > best) {
                            best = size;
                            bstart = s;
                        }
                        break;
                    }
                    if (size - 1 <= best) break;
                }
            }
            // The run must hold at least 3 values, and either more than 10 or more than 60% of the
            // group. In the case of 3 out of 4, 3 > 2.4 passes; 3 out of 5 does not.
            if (best < 3 || (best <= 10 && best <= 0.6 * cnt)) continue;
            a = bstart;
            m = best;
        }
        double mean = 0.0;
        for (int i = a; i < a + m; i++) mean += vals[i];
        mean /= m;
        double sum = 0.0;
        for (int i = a; i < a + m; i++) sum += (vals[i] - mean) * (vals[i] - mean);
        const double sd = std::sqrt(sum / (m - 1));
        // A sample deviation above 5 m means the residuals do not share one offset, so the group
        // keeps its residuals and its state term.
        if (sd > 5.0 || mean == 0.0) continue;
        if (opt->clock_offset_check && std::fabs(mean) > 30.0) continue;
        trace(3, "clock_%d: %.1f %.1f\n", g, mean, sd);
        for (int i = 0; i < n; i++) {
            if (!vsat[i] || satsysindex(obs[i].sat, nullptr) != g) continue;
            resp[i] -= mean;
            if (Q && std::fabs(resp[i]) <= 7.0) include(opt, obs[i].sat);
        }
        // Group offsets are stored relative to x[3]. Raising x[3] therefore lowers the other
        // offsets by the same amount to keep their sums: with x[3] = 100, an offset of 5 and a
        // mean of 8, the values become 108 and -3, still 105 together.
        if (g == 0) {
            x[3] += mean;
            for (int k = 1; k <= 4; k++) {
                if (groups & (1 << k)) x[3 + k] -= mean;
            }
            break;
        }
        x[3 + g] += mean;
        // Group g took no part in the estimate, so its variance is taken from the scatter of its
        // residuals.
        if (Q) Q[(3 + g) + (3 + g) * kPntNp] = sd * sd;
        // Marks the offset as set, so that the group 0 step corrects it too.
        groups |= 1 << g;
    }
    // Starts the table afresh from the adjusted residuals. Satellites of the estimated groups and
    // of the groups just aligned are judged by the same 7 m limit.
    if (Q) {
        excludeAll(opt);
        for (int i = 0; i < n; i++) {
            if (vsat[i] && std::fabs(resp[i]) <= 7.0) include(opt, obs[i].sat);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// One weighted least-squares estimate

int estpos_cs(const ObsData* obs, int n, const NavData* nav, const ProcessingOptions* opt, double* x,
              const double* rs, const double* dts, const double* vare, const int* svh, int screen, int* vsat,
              double* resp, double* Q) {
    // Iterates up to 10 times from the state in x and returns 1 only when the correction is small
    // and the geometry is within max_dop. x is updated in place even when the result is 0, so
    // callers must restore it before another attempt. Row i of H starts at H + i * kPntNp.
    if (n > kPntMaxObs) n = kPntMaxObs;
    double v[kRows + 3], H[kPntNp * (kRows + 3)], var[kRows + 3], azel[2 * kPntMaxObs];
    for (int iter = 0; iter < 10; iter++) {
        int ns;
        int nv = rescode(iter, obs, n, rs, dts, vare, svh, nav, x, opt, v, H, var, azel, vsat, resp, &ns,
                         nullptr, screen);
        if (opt->constraint_mode == 3) {
            // Holds the position to the given coordinates with three rows of 0.1 m sigma. They are
            // skipped while the state has no position, since the residual would then be the full
            // distance from the Earth's centre.
            if (opt->fixed_position[0] != 0.0 && x[0] != 0.0) {
                for (int k = 0; k < 3; k++) {
                    double* h = H + nv * kPntNp;
                    for (int j = 0; j < kPntNp; j++) h[j] = 0.0;
                    h[k] = 1.0;
                    v[nv] = opt->fixed_position[k] - x[k];
                    var[nv] = 0.01;
                    trace(3, "constfixedpos%02d : v=%10.3f\n", k, v[nv]);
                    nv++;
                }
            }
        } else if (opt->constraint_mode == 1 && x[8] != 0.0) {
            // Holds the height near the predicted one. x[8] and x[9] carry the predicted height
            // and its variance from initialState; a height of 0 means no prediction was made and
            // no row is added.
            double pos[3];
            ecef2pos(x, pos);
            const double sinp = std::sin(pos[0]);
            const double N = kRe / std::sqrt(1.0 - kE2 * sinp * sinp);
            // Adding N e² sin(lat) to z moves the origin to where the ellipsoid normal meets the
            // polar axis. d then has length N + height and points straight up, so d/r is the
            // change of height with position. On the equator the shift is 0 and d is the position
            // itself.
            const double d[3] = {x[0], x[1], x[2] + N * kE2 * sinp};
            const double r = norm1(d, 3);
            if (r > 0.0) {
                double* h = H + nv * kPntNp;
                for (int j = 0; j < kPntNp; j++) h[j] = 0.0;
                for (int k = 0; k < 3; k++) h[k] = d[k] / r;
                v[nv] = x[8] - pos[2];
                var[nv] = x[9];
                nv++;
            }
        }
        // geometry figure of the unweighted rows
        double N[kPntNp * kPntNp];
        matmul("NT", kPntNp, kPntNp, nv, 1.0, H, H, 0.0, N);
        // A singular matrix leaves g at 1e9, so ordinary limits reject it. Otherwise g is the root
        // of the three position terms, which sit at k * (kPntNp + 1) on the diagonal: 0, 9 and 18.
        double g = 1e9;
        if (matinv(N, kPntNp) == 0) g = std::sqrt(std::max(N[0] + N[9] + N[18], 0.0));

        double dx[kPntNp];
        // Fewer rows than unknowns cannot fix the state. This is tested before x is touched in
        // this iteration.
        if (nv < kPntNp || wlsq(H, v, var, nv, dx, Q) != 0) return 0;
        for (int k = 0; k < kPntNp; k++) x[k] += dx[k];
        // The norm covers the position, clock and group offset corrections together, in metres.
        if (norm1(dx, kPntNp) < 0.5) {
            if (opt->clock_offset_check == 1) {
                for (int k = 4; k < 8; k++) {
                    // An implausible group offset is turned into a geometry figure of 100, so the
                    // max_dop test below rejects the estimate.
                    if (std::fabs(x[k]) > 30.0) g = 100.0;
                }
            }
            trace(2, "dop=%5.3f,  %.1f %.1f %.1f\n", g, Q[0], Q[9], Q[18]);
            return g <= opt->max_dop ? 1 : 0;
        }
        if (g > opt->max_dop) return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Entry

int pntpos(const ObsData* obs, int n, const NavData* nav, const ProcessingOptions* opt, Solution* sol,
           PositioningWorkArea* work, SatStatus* ssat, char* msg) {
    // Checks the arguments and supplies a message buffer before handing over to pntpos_cs, which
    // writes to msg without testing it. On missing input a solution with a non-zero stat is set to
    // 7, while a stat of 0 stays 0.
    if (msg) msg[0] = '\0';
    if (!sol) return 0;
    if (n <= 0 || !obs || !nav || !opt || !work) {
        if (msg) snprintf(msg, kPntMsgSize, "no observation data");
        sol->failcode = 1;
        if (sol->stat != 0) sol->stat = 7;
        return 0;
    }
    trace(2, "pntpos  : tobs=%s n=%d\n", time_str(obs[0].time, 3), n);
    char local[kPntMsgSize];
    return pntpos_cs(obs, n, nav, opt, sol, work, ssat, msg ? msg : local);
}

namespace {

// The state of one pntpos_cs call, shared by its steps.
struct Epoch {
    // the call
    const ObsData* obsIn;
    // Limited to kPntMaxObs, the size of the per-observation arrays below.
    int n;
    const NavData* nav;
    const ProcessingOptions* optIn;
    Solution* sol;
    SatStatus* ssat;
    char* msg;
    // the working options: the caller's with the exclusion table of the current trial
    ProcessingOptions opt;
    GnssTime t;
    // Also passed on to estvel after the position is solved.
    double dt;  // s since the previous solution
    // x holds position (0-2), receiver clock (3), offsets of groups 1 to 4 (4-7), then predicted
    // height and its variance (8, 9). x0 is the starting state, copied back before a trial because
    // estimates overwrite x even when they fail.
    double x[kPntNx], x0[kPntNx];
    // These arrays lie in the caller's work area and are not freed here.
    double *rs, *dts, *azel, *vare, *resp;
    int *svh, *iarr;
    // Allocated in satellitePositions and released by the finish lambda in pntpos_cs.
    Work* w;
    ObsData* obs;
    // cnt holds the satellites with a position per group, set to 0 for a group that is to be
    // dropped. flagged marks groups that lost an observation to a disabled system or to such a
    // drop; they are not tried alone.
    int cnt[kPntNGroups], flagged[kPntNGroups];
    bool haspos[kPntMaxObs];
    uint32_t prevMask;
    int M;   // satellites a subset needs
    int nu;  // usable observations
    int ranked[kPntMaxRanked];
    int nranked;
    // Rewritten by both residuals() and estimate(), so a mask or count taken from it must be read
    // before the next call.
    int vsat[kPntMaxObs];
    double v[kRows], H[kPntNp * kRows], var[kRows], Q[kPntNp * kPntNp];
    int ns;
    int nrec;
    // Lowest score accepted so far. The starting value of 100 means there is no usable candidate.
    double best;
    // answered means the first estimate is final, and it overrides searching.
    bool searching, answered;
};

// Goes back to the caller's table instead of clearing it, so satellites the caller excluded stay
// out.
void allowAll(Epoch& e) {
    memcpy(e.opt.excluded_satellites, e.optIn->excluded_satellites, MAXSAT);
}

int groupsOfValid(const Epoch& e) {
    int mask = 0;
    for (int i = 0; i < e.n; i++) {
        if (e.vsat[i]) mask |= 1 << satsysindex(e.obs[i].sat, nullptr);
    }
    return mask;
}

// Evaluates the rows at the current x with the current exclusion table, without changing x. It
// overwrites v, H, var, azel, vsat and resp, and returns the number of rows.
int residuals(Epoch& e, int iter, SatStatus* ssat) {
    return rescode(iter, e.obs, e.n, e.rs, e.dts, e.vare, e.svh, e.nav, e.x, &e.opt, e.v, e.H, e.var, e.azel,
                   e.vsat, e.resp, &e.ns, ssat, 0);
}

int estimate(Epoch& e, int screen) {
    return estpos_cs(e.obs, e.n, e.nav, &e.opt, e.x, e.rs, e.dts, e.vare, e.svh, screen, e.vsat, e.resp, e.Q);
}

// 1. whole seconds only
bool wholeSecond(Epoch& e, double tow) {
    // Epochs more than 1 ms past a whole second are refused: a time of week of 345600.2 leaves 0.2
    // and fails.
    const double frac = tow - std::floor(tow);
    if (frac <= 0.001) return true;
    snprintf(e.msg, kPntMsgSize, "not integer sow=%.1f", frac);
    e.sol->failcode = 8;
    return false;
}

// 2. initial state from the previous solution, propagated when recent
void initialState(Epoch& e) {
    Solution* sol = e.sol;
    double* x = e.x;
    e.dt = timediff(e.t, sol->time) + sol->timeOffset;
    const double dt = e.dt;
    for (int k = 0; k < 3; k++) x[k] = sol->rr[k];
    for (int k = 0; k < 5; k++) x[3 + k] = sol->dtr[k];
    // Only a solution less than 300 s old is carried forward with its velocity and clock drift.
    // Otherwise x starts from the stored values, and x[8] stays 0, which switches off the height
    // row in estpos_cs.
    if (dt > 0.0 && dt < 300.0 && sol->stat != 0) {
        for (int k = 0; k < 3; k++) x[k] += dt * sol->rr[3 + k];
        x[3] += dt * sol->ddtr;
        double pos[3], P[9], Qe[9];
        ecef2pos(x, pos);
        soltocov(sol, P);
        covenu(pos, P, Qe);
        const double q = e.opt.prediction_noise;
        x[8] = pos[2];
        // The added variance is (dt² q)², held between q and 100. With q = 0.5, 1 s gives 0.25 and
        // is raised to 0.5, 2 s gives 4, and 10 s gives 2500 and is cut to 100.
        x[9] = Qe[8] + std::min(std::max(q, (dt * dt * q) * (dt * dt * q)), 100.0);
        // Set in advance: the exits without an accepted candidate do not touch stat, so it stays 7
        // there. checkCovariance replaces it otherwise.
        sol->stat = 7;
        sol->ns = 0;
    }
    traceState(2, "x0=", x, kPntNp);
    memcpy(e.x0, x, sizeof(e.x0));
}

// 3. satellite positions and the satellites of each clock group
void satellitePositions(Epoch& e, PositioningWorkArea* work) {
    getsatpts(work, work->selector, &e.rs, &e.dts, &e.azel, &e.svh, &e.vare, &e.resp, &e.iarr);
    satposs(e.t, e.obsIn, e.n, e.nav, e.opt.ephemeris, e.rs, e.dts, e.vare, e.svh, nullptr);

    e.w = static_cast<Work*>(calloc(1, sizeof(Work)));
    if (!e.w) fatalerr("pntpos_cs: memory allocation error\n");
    // A copy, because rankObservations clears pseudoranges and the caller's observations must stay
    // as they are.
    memcpy(e.w->obs, e.obsIn, sizeof(ObsData) * static_cast<size_t>(e.n));
    e.obs = e.w->obs;

    for (int i = 0; i < e.n; i++) {
        const int sat = e.obs[i].sat;
        // a satellite the caller excludes counts as one without a position: it is never used
        e.haspos[i] =
            validSat(sat) && norm1(e.rs + i * 6, 3) > 0.0 && e.optIn->excluded_satellites[sat - 1] != 1;
        // Counted only for enabled systems; minimumSatellites and rankObservations both work from
        // these counts.
        if (e.haspos[i] && (satsys(sat, nullptr) & e.opt.systems)) e.cnt[satsysindex(sat, nullptr)]++;
    }
}

// 4. minimum satellite count
void minimumSatellites(Epoch& e) {
    e.prevMask = e.sol->groupMask;
    // Starts at 6 and adds one for each group that was not in the previous solution and has two or
    // more satellites, as its offset is a new unknown. With only group 0 in the mask and counts 8,
    // 5, 1, 0, 3, groups 1 and 4 raise M to 8.
    e.M = 6;
    for (int g = 0; g <= 4; g++) {
        if (e.prevMask & (1u << g)) continue;
        if (e.cnt[g] >= 2) {
            e.M++;
        } else if (e.cnt[g] == 1) {
            // A lone satellite of a new group would be used up by its own offset, so its group is
            // emptied and rankObservations drops it.
            e.cnt[g] = 0;
        }
    }
}

// 5. unusable observations and the ranked list
void rankObservations(Epoch& e) {
    ObsData* obs = e.obs;
    ObsData* sorted = e.w->sorted;
    int O = 0;
    memcpy(sorted, obs, sizeof(ObsData) * static_cast<size_t>(e.n));
    for (int i = 0; i < e.n; i++) {
        const int g = satsysindex(obs[i].sat, nullptr);
        bool bad = false;
        if (!e.haspos[i]) {
            trace(2, "sv %3d no satpos snr=%.2f \n", obs[i].sat, obs[i].snr[0] * 0.25);
            bad = true;
        } else if (!(satsys(obs[i].sat, nullptr) & e.opt.systems) || e.cnt[g] == 0) {
            e.flagged[g] = 1;
            bad = true;
        }
        if (!bad) continue;
        O++;
        // The SNR is cleared in the sorted copy only, which puts the observation behind usable
        // ones of otherwise equal rank; obs keeps its SNR for the status output.
        sorted[i].snr[0] = 0;
        // an unusable observation gives no row anywhere in this epoch
        for (int k = 0; k < kNFreq; k++) obs[i].range[k] = 0.0;
        sorted[i].range[0] = sorted[i].range[1] = sorted[i].range[2] = 0.0;
    }
    qsort(sorted, static_cast<size_t>(e.n), sizeof(ObsData), cmpobssnr);
    e.nranked = std::min(e.n, kPntMaxRanked);
    for (int i = 0; i < e.nranked; i++) e.ranked[i] = sorted[i].sat;
    // The thresholds on plausible and well-fitting satellites are fractions of this count, not of
    // n.
    e.nu = e.n - O;
}

// 6. first look from the initial state: the satellites whose residuals are
// plausible; their count
int firstLook(Epoch& e) {
    const ObsData* obs = e.obs;
    const int n = e.n;
    allowAll(e);
    residuals(e, -1, nullptr);
    excludeAll(&e.opt);
    for (int i = 0; i < n; i++) {
        if (e.vsat[i] && std::fabs(e.resp[i]) <= 7.0) include(&e.opt, obs[i].sat);
    }
    const int h = countIncluded(obs, n, e.opt.excluded_satellites);
    // Too few fit within 7 m, so the limit is widened to 15 m. With 10 usable observations, 6
    // plausible ones still trigger this and 7 do not.
    if (h < 5 || h <= 0.6 * e.nu) {
        for (int i = 0; i < n; i++) {
            if (e.vsat[i] && std::fabs(e.resp[i]) <= 15.0) include(&e.opt, obs[i].sat);
        }
    }
    // Stands in for the offset of group 0 when that group was not in the previous solution: the
    // offset of the lowest-numbered group that was.
    double o0 = 0.0;
    for (int g = 1; g <= 4; g++) {
        if (e.prevMask & (1u << g)) {
            o0 = e.sol->dtr[g];
            break;
        }
    }
    for (int i = 0; i < n; i++) {
        const int g = satsysindex(obs[i].sat, nullptr);
        // Groups missing from the previous solution are tested once more with a stored offset
        // removed, since their residuals may share a shift larger than the limit.
        if (!e.vsat[i] || (e.prevMask & (1u << g))) continue;
        const double o = g == 0 ? o0 : e.sol->dtr[g];
        if (std::fabs(e.resp[i] - o) <= 7.0) include(&e.opt, obs[i].sat);
    }
    return countIncluded(obs, n, e.opt.excluded_satellites);
}

// 7. first estimate with the plausible satellites
void firstEstimate(Epoch& e) {
    // Takes record 0, so a later search competes with this estimate and both end up in the same
    // sorted list.
    SubsetRecord& r0 = e.w->rec[e.nrec++];
    r0.score = 100.0;
    r0.index = 0;
    if (!estimate(e, 5)) {
        e.searching = true;
        return;
    }
    // Must be read before residuals() replaces vsat: it tells checksysres which groups the
    // estimate has already solved.
    const int mask = groupsOfValid(e);
    allowAll(e);
    residuals(e, -1, nullptr);
    checksysres(e.vsat, e.resp, e.obs, e.n, &e.opt, mask, e.x, e.Q);
    memcpy(r0.exsat, e.opt.excluded_satellites, MAXSAT);
    e.w->hasTable[0] = true;
    memcpy(r0.x, e.x, sizeof(r0.x));
    memcpy(r0.Q, e.Q, sizeof(r0.Q));
    traceSats(2, "sv= ", r0.exsat);
    // score of the residuals after the clock offsets of the other groups
    double vr[kPntMaxObs], vv[kPntMaxObs];
    int k = 0, row = 0;
    for (int i = 0; i < e.n; i++) {
        if (!e.vsat[i]) continue;
        vr[k] = e.resp[i];
        // var has rows only for satellites in use, so its index advances with the valid satellites
        // and not with i.
        vv[k++] = e.var[row++];
    }
    const double score = getcost(vr, vv, k, &r0.count);
    trace(2, "sc= %.2f\n", score);
    r0.score = std::min(score, 100.0);
    // A score of 5 or less is accepted without a search.
    if (r0.score <= 5.0) {
        e.answered = true;
        // True when there is at least one usable observation beyond M, so that a subset can leave
        // something out. The score is kept as the value the search has to beat; if no trial does,
        // this estimate still stands.
        e.best = r0.score;
    } else if (e.M < std::min(e.nu, e.M + 2) && !e.opt.skip_subset_search) {
        e.searching = true;
        if (score < 100.0)
            e.best = r0.score;
        else
            r0.score = 100.0;
    } else {
        // No search is possible or wanted, so this estimate is final. A score capped at 100 still
        // fails the test in pntpos_cs.
        e.answered = true;
        e.best = r0.score;
    }
}

// 9a. the satellites of group s alone as a trial; false when the group may not
// or cannot make one
bool includeGroupAlone(Epoch& e, int s) {
    trace(3, "sys: %d\n", s);
    if (e.flagged[s] || e.n == 0) return false;
    int k = 0;
    for (int i = 0; i < e.n; i++) {
        if (e.haspos[i] && satsysindex(e.obs[i].sat, nullptr) == s) {
            include(&e.opt, e.obs[i].sat);
            k++;
        }
    }
    // Six is the smallest group worth a trial. On false the partly filled table does no harm,
    // because subsetSearch clears it on the next pass.
    return k >= 6;
}

// 9b. one trial of the current exclusion table: estimate, keep the satellites
// with plausible residuals, estimate again and record the candidate; true when
// the candidate is good enough to end the search
bool trySubset(Epoch& e) {
    SubsetRecord* rec = e.w->rec;
    SubsetRecord& r = rec[e.nrec];
    // The record is used up even when the trial fails; the score of 100 then sorts it behind the
    // real candidates.
    r.score = 100.0;
    r.index = e.nrec;
    r.count = 0;
    e.nrec++;
    traceSats(2, "iter=  |", e.opt.excluded_satellites);
    if (!estimate(e, 0)) return false;
    traceState(3, "x= ", e.x, kPntNp);
    const int mask = groupsOfValid(e);
    allowAll(e);
    residuals(e, 0, nullptr);
    checksysres(e.vsat, e.resp, e.obs, e.n, &e.opt, mask, e.x, e.Q);
    excludeAll(&e.opt);
    int j = 0, kmask = 0;
    for (int i = 0; i < e.n; i++) {
        if (e.vsat[i] && std::fabs(e.resp[i]) <= 7.0) {
            include(&e.opt, e.obs[i].sat);
            j++;
            kmask |= 1 << satsysindex(e.obs[i].sat, nullptr);
        }
    }
    int k = 0;
    for (int g = 0; g < kPntNGroups; g++) k += (kmask >> g) & 1;
    bool dup = false;
    // The same set of satellites was already recorded by an earlier trial, so a second estimate
    // would bring nothing new.
    for (int q = 0; q < e.nrec - 1 && !dup; q++)
        dup = e.w->hasTable[q] && memcmp(rec[q].exsat, e.opt.excluded_satellites, MAXSAT) == 0;
    // Needs more satellites than 6 plus the number of groups present: with two groups, at least 9.
    if (dup || j <= k + 6 || !estimate(e, 5)) return false;
    memcpy(r.exsat, e.opt.excluded_satellites, MAXSAT);
    e.w->hasTable[e.nrec - 1] = true;
    int c = 0;
    for (int s = 1; s <= MAXSAT; s++) {
        if (r.exsat[s - 1] != 1) r.sats[c++] = s;
    }
    if (c < MAXSAT) r.sats[c] = 0;
    traceSats(2, "sv= ", r.exsat);
    // The score is taken over the satellites the caller allows, not just the subset. A subset that
    // fits itself but contradicts the others thus scores badly.
    allowAll(e);
    const int nv = residuals(e, -1, nullptr);
    memcpy(r.x, e.x, sizeof(r.x));
    memcpy(r.Q, e.Q, sizeof(r.Q));
    r.score = getcost(e.v, e.var, nv, &r.count);
    trace(2, "sc= %.2f\n", r.score);
    // The negated test also turns away a NaN score. A rejected candidate keeps its record and can
    // still act as a runner-up in chooseCandidate.
    if (!(r.score < e.best)) return false;
    e.best = r.score;
    const double nu = e.nu;
    // Ends the search early on a good score with broad support. With 10 usable observations a
    // score of 2.5 needs 7 well-fitting satellites, and a score of 4 needs 9.
    return (r.score < 3.0 && r.count > 0.6 * nu) ||
           (r.count > 0.8 * nu && (r.score < 5.0 || e.opt.skip_subset_search == 1));
}

// 9. subset search: every M of the N best-ranked satellites, then each group alone
void subsetSearch(Epoch& e) {
    // At most two satellites are left out per trial, which keeps the number of combinations small:
    // M = 7 and N = 9 give 36.
    const int N = std::min(e.nu, e.M + 2);
    if (!(e.M < N && N <= e.nranked)) return;
    int p[kPntMaxRanked + 2];
    inittwiddle(e.M, N, p);
    bool stop = false, combos = true;
    int sysTrial = 0;
    while (!stop && e.nrec < kPntRecords) {
        // Each trial starts from the same state, so its outcome does not depend on the trials
        // before it.
        memcpy(e.x, e.x0, sizeof(e.x));
        excludeAll(&e.opt);
        bool trial = true;
        if (combos)
            setexsat(e.ranked, N, p, e.opt.excluded_satellites);
        else
            trial = includeGroupAlone(e, sysTrial);
        if (trial) stop = trySubset(e);
        if (combos) {
            int a, b, c;
            // The last combination has been tried; the following passes take one group at a time.
            if (twiddle(&a, &b, &c, p)) combos = false;
        } else if (++sysTrial >= kPntNGroups) {
            break;
        }
    }
}

// 10. choice among the candidates: the best, less the satellites that up to
// three close runners-up left out
SubsetRecord& chooseCandidate(Epoch& e) {
    SubsetRecord* rec = e.w->rec;
    // Sorting breaks the match between rec and hasTable, so no trial may be recorded after this
    // point.
    qsort(rec, static_cast<size_t>(e.nrec), sizeof(SubsetRecord), cmpss);
    SubsetRecord& first = rec[0];
    memcpy(e.opt.excluded_satellites, first.exsat, MAXSAT);
    bool removed = false;
    for (int q = 1; q < e.nrec && q <= 3; q++) {
        // Runners-up count only below 1.5 times the best score: with a best of 4.0, 5.9 takes part
        // and 6.0 does not. The list is sorted, so the first miss ends the loop.
        if (!(rec[q].score < 1.5 * first.score)) break;
        trace(3, "intersect: %.1f %.1f\n", first.score, rec[q].score);
        for (int s = 0; s < MAXSAT; s++) {
            if (rec[q].exsat[s] == 1 && e.opt.excluded_satellites[s] != 1) {
                e.opt.excluded_satellites[s] = 1;
                removed = true;
            }
        }
    }
    // The reduced set must still hold M satellites and give an estimate of its own; otherwise the
    // recorded best candidate is used unchanged.
    if (removed && countIncluded(e.obs, e.n, e.opt.excluded_satellites) >= e.M) {
        memcpy(e.x, e.x0, sizeof(e.x));
        if (estimate(e, 0)) {
            memcpy(first.exsat, e.opt.excluded_satellites, MAXSAT);
            memcpy(first.x, e.x, sizeof(first.x));
            memcpy(first.Q, e.Q, sizeof(first.Q));
        }
    }
    // Loads the table, state and covariance of the final choice back into e, which the output and
    // validation steps read.
    memcpy(e.opt.excluded_satellites, first.exsat, MAXSAT);
    memcpy(e.x, first.x, sizeof(first.x));
    memcpy(e.Q, first.Q, sizeof(e.Q));
    return first;
}

// 11. output: the solution of the chosen candidate
void writeSolution(Epoch& e, const SubsetRecord& first) {
    Solution* sol = e.sol;
    const double* x = e.x;
    const double* Q = e.Q;
    sol->type = 0;
    // Moves the receiver's time tag by its clock bias: x[3] = 299.792458 m shifts it by 1
    // microsecond.
    sol->time = timeadd(e.t, -x[3] / kClight);
    for (int k = 0; k < 3; k++) sol->rr[k] = x[k];
    for (int k = 0; k < 5; k++) sol->dtr[k] = x[3 + k];
    sol->qr[0] = static_cast<float>(Q[0]);
    sol->qr[1] = static_cast<float>(Q[9]);
    sol->qr[2] = static_cast<float>(Q[18]);
    // After the three variances come the covariances xy, yz and zx, taken from Q at 1, 10 and 2.
    sol->qr[3] = static_cast<float>(Q[1]);
    sol->qr[4] = static_cast<float>(Q[10]);
    sol->qr[5] = static_cast<float>(Q[2]);
    for (int k = 0; k < 5; k++) sol->qdtr[k] = static_cast<float>(Q[(3 + k) * (kPntNp + 1)]);
    // Counts the satellites that fitted within 2 sigma when the candidate was scored, cut to what
    // 8 bits can hold.
    sol->ns = static_cast<uint8_t>(std::min(first.count, 255));
    sol->nusable = static_cast<uint8_t>(e.nu);
    sol->age = sol->ratio = 0.0f;
    traceState(2, "x =", x, kPntNp);
}

// The residual rows of the output and their normalised sum of squares.
struct Fit {
    int nv;
    double vv;
};

// Evaluates the chosen state with the chosen satellites only and leaves vsat set for the steps
// that follow. e.v is divided by sigma in place, so afterwards it no longer holds metres.
Fit finalResiduals(Epoch& e) {
    const int nv = residuals(e, -1, e.ssat);
    trace(3, "valsol_raim  : n=%d nv=%d\n", e.n, nv);
    double vv = 0.0;
    for (int i = 0; i < nv; i++) {
        e.v[i] /= std::sqrt(e.var[i]);
        vv += e.v[i] * e.v[i];
    }
    return {nv, vv};
}

// The azimuth and elevation pairs of the satellites used.
int usedDirections(const Epoch& e, double* az) {
    int nsv = 0;
    for (int i = 0; i < e.n; i++) {
        if (!e.vsat[i]) continue;
        az[nsv * 2] = e.azel[i * 2];
        az[nsv * 2 + 1] = e.azel[i * 2 + 1];
        nsv++;
    }
    return nsv;
}

// 12. validation: chi-square test of the residuals, then the geometry
bool validate(Epoch& e, const Fit& fit, const double* az, int nsv) {
    const int nv = fit.nv;
    // Eight unknowns leave nv - 8 degrees of freedom, so the test needs at least 9 rows, and the
    // index nv - 9 starts at 0. With 12 rows entry 3 is used; the index stops at 99.
    if (nv >= 9 && fit.vv > 6.0 * chisqr[std::min(nv - 9, 99)]) {
        snprintf(e.msg, kPntMsgSize, "chi-square error nv=%d vv=%.1f cs=%.1f", nv, fit.vv,
                 chisqr[std::min(nv - 9, 99)]);
        e.sol->failcode = 9;
        return false;
    }
    double dop[4] = {0};
    dops(nsv, az, dop, e.opt.elevation_mask);
    if (dop[0] <= 0.0 || dop[0] > e.opt.max_dop) {
        snprintf(e.msg, kPntMsgSize, "gdop error nv=%d gdop=%.1f", nv, dop[0]);
        e.sol->failcode = 8;
        return false;
    }
    // Cleared only when both tests pass. After a failure the velocity and satellite status are
    // still computed, but the solution is marked invalid.
    e.sol->failcode = 0;
    return true;
}

// 14. covariance size: a poor candidate with a large covariance gives no solution
void checkCovariance(Epoch& e, const SubsetRecord& first, int nv, bool valid) {
    Solution* sol = e.sol;
    // A sum of variances, so the limit of 250 is in square metres, about 15.8 m as a root.
    const double sig = static_cast<double>(sol->qr[0]) + sol->qr[1] + sol->qr[2];
    trace(3, "sig=%.3f\n", sig);
    if (first.score > 8.0 && sig > 250.0) {
        trace(2, "qr error nv=%d qr=%.1f\n", nv, sig);
        sol->failcode = 8;
        sol->stat = 0;
    } else {
        sol->stat = valid ? 5 : 0;
    }
}

// 15. per-satellite status
void satelliteStatus(Epoch& e) {
    SatStatus* ssat = e.ssat;
    const ObsData* obs = e.obs;
    for (int s = 0; s < MAXSAT; s++) {
        // Entries of satellites not observed in this epoch are cleared too, so no values from an
        // earlier epoch remain.
        SatStatus& ss = ssat[s];
        ss.vs = ss.vs2 = 0;
        ss.azel[0] = ss.azel[1] = 0.0;
        ss.resp = 0.0;
        ss.snr[0] = 0;
        ss.aux[0] = ss.aux[1] = 0;
        if (e.opt.mode == 5) memset(ss.fixAux, 0, sizeof(ss.fixAux));
    }
    // Rebuilt from the satellites used; the next epoch reads it as prevMask to decide which group
    // offsets are already known.
    e.sol->groupMask = 0;
    for (int i = 0; i < e.n; i++) {
        if (!e.vsat[i] || !validSat(obs[i].sat)) continue;
        ssat[obs[i].sat - 1].vs = ssat[obs[i].sat - 1].vs2 = 1;
        e.sol->groupMask |= 1u << satsysindex(obs[i].sat, nullptr);
    }
    // In this mode the reported residuals and angles cover the satellites the caller allows, not
    // just the chosen ones. It has to follow the loop above, because residuals() overwrites vsat.
    if (e.opt.mode == 5) {
        allowAll(e);
        residuals(e, -1, ssat);
    }
    for (int i = 0; i < e.n; i++) {
        if (!validSat(obs[i].sat)) continue;
        SatStatus& ss = ssat[obs[i].sat - 1];
        ss.sys = static_cast<uint8_t>(satsys(obs[i].sat, nullptr));
        ss.azel[0] = e.azel[i * 2];
        ss.azel[1] = e.azel[i * 2 + 1];
        // Relies on obsIn and obs sharing the same order; only the separate sorted copy is
        // reordered.
        ss.snr[0] = e.obsIn[i].snr[0];
        ss.gloChannel = obs[i].gloChannel;
        ss.resp = e.resp[i];
    }
}

// Steps 11-15 for the chosen candidate; 1 for a valid solution.
int solveFromCandidate(Epoch& e) {
    // The order matters: the choice loads the table and state, finalResiduals sets vsat from them,
    // and the directions, validation and velocity all use that vsat.
    const SubsetRecord& first = chooseCandidate(e);
    writeSolution(e, first);
    const Fit fit = finalResiduals(e);
    double az[2 * kPntMaxObs];
    const int nsv = usedDirections(e, az);
    const bool valid = validate(e, fit, az, nsv);
    // 13. velocity and dilutions of precision
    estvel(e.obs, e.n, e.rs, e.dts, e.dt, e.nav, &e.opt, e.sol, e.azel, e.vsat, e.ssat);
    dops(nsv, az, e.sol->dop, e.opt.elevation_mask);
    checkCovariance(e, first, fit.nv, valid);
    if (e.ssat) satelliteStatus(e);
    return valid ? 1 : 0;
}

}  // namespace

// Solves one epoch. It predicts a state, drops unusable observations and tries one estimate with
// the plausible satellites. If that is missing or scores above 5, it searches subsets, then builds
// the solution from the best candidate. Needs n of at least 1 and a non-null msg; returns 1 for a
// valid solution.
int pntpos_cs(const ObsData* obs_in, int n, const NavData* nav, const ProcessingOptions* opt_in,
              Solution* sol, PositioningWorkArea* work, SatStatus* ssat, char* msg) {
    msg[0] = '\0';
    if (n > kPntMaxObs) n = kPntMaxObs;
    // Value initialisation matters: the group counts, flags, record count and x[8] are relied on
    // to start at zero.
    Epoch e{};
    e.obsIn = obs_in;
    e.n = n;
    e.nav = nav;
    e.optIn = opt_in;
    e.sol = sol;
    e.ssat = ssat;
    e.msg = msg;
    e.opt = *opt_in;
    if (e.opt.mode != 0) e.opt.iono_option = e.opt.tropo_option = 1;
    e.t = obs_in[0].time;
    const double tow = time2gpst(e.t, nullptr);
    trace(2, "pntpos_cs %s %9.2f\n", time_str(e.t, 3), tow);

    // Leaves without finish() because nothing has been allocated yet.
    if (!wholeSecond(e, tow)) return 0;
    initialState(e);
    satellitePositions(e, work);
    minimumSatellites(e);
    rankObservations(e);
    e.best = 100.0;
    // Exits after satellitePositions go through here so that the work block is freed.
    auto finish = [&](int r) {
        free(e.w);
        return r;
    };

    const int h = firstLook(e);
    // More than 4 plausible satellites and more than 60% of the usable ones are needed: with 10
    // usable, at least 7.
    if (h > 4 && h > 0.6 * e.nu) {
        firstEstimate(e);
    } else {
        // 8. too few plausible satellites
        if (e.M >= e.nu) {
            snprintf(msg, kPntMsgSize, "not enough observation data n=%d", e.nu);
            sol->failcode = 1;
            return finish(0);
        }
        e.searching = true;
    }
    if (e.searching && !e.answered) subsetSearch(e);
    // True once some estimate has scored below 100, whether it came from the first attempt or from
    // the search.
    if (e.best < 100.0) return finish(solveFromCandidate(e));

    // 16. no acceptable estimate
    snprintf(msg, kPntMsgSize, "score error nv=%d score=%.1f", e.nu, e.best);
    sol->failcode = 9;
    return finish(0);
}
