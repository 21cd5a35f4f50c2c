#include "mainapp/mainapp_solve_spp.h"

#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "ipc/kxipc.h"

namespace {

constexpr int kObsCountOffset = 4;
constexpr int kObsOffset = 80;
constexpr int kObsMax = 128;
constexpr int kObsSize = 136;

constexpr int kPosBlock = 0;
constexpr int kPsrBlock = 1488;
constexpr int kTowOffset = 2232;
constexpr int kSatTable = 2240;
constexpr int kSatEntry = 56;
constexpr int kRecObs = 13328;
constexpr int kRecObsMax = 192;
constexpr int kCountMaster = 39440;
constexpr int kCountSlave = 39444;
constexpr int kCountThird = 39448;

static_assert(sizeof(ObsData) == kObsSize && sizeof(Solution) == 688);
static_assert(kObsOffset + kObsMax * kObsSize <= SHM_OBS_SIZE);
static_assert(kRecObs + kRecObsMax * kObsSize <= kCountMaster && kCountThird + 4 <= SHM_RTK_SIZE);

// Bounded writes into the record.
struct Writer {
    uint8_t* buf;
    int size;
    void put(int off, const void* p, int n) {
        if (off >= 0 && n >= 0 && off <= size - n) std::memcpy(buf + off, p, static_cast<size_t>(n));
    }
    void i32(int off, int32_t v) { put(off, &v, 4); }
    void f64(int off, double v) { put(off, &v, 8); }
};

// The observations, master first, then slave, and their counts.
void WriteObservations(Writer& w, const ObsData* all, int count) {
    int k = 0, nm = 0, ns = 0;
    for (int pass = 1; pass <= 2; pass++) {
        for (int i = 0; i < count && k < kRecObsMax; i++) {
            if (all[i].receiver != pass) continue;
            w.put(kRecObs + kObsSize * k++, &all[i], kObsSize);
            (pass == 1 ? nm : ns)++;
        }
    }
    w.i32(kCountMaster, nm);
    w.i32(kCountSlave, ns);
    w.i32(kCountThird, 0);
}

constexpr double kLight = 299792458.0;
constexpr double kResidualMax = 7.0;  // m
constexpr int kRemovalsMax = 3;
constexpr double kFixServesS = 2.0;  // s after the whole-second fix its carried-forward start serves

// Whether a time of week lies on the grid of the interval (within 1 ms).
bool OnGrid(double tow, double interval) {
    const double k = std::round(tow / interval);
    return std::fabs(tow - k * interval) <= 0.001;
}

// An epoch between whole seconds: a least-squares fix of the satellites the last whole-second
// fix used, started from that fix carried forward by its velocity. 1 with out filled, 0 when
// there is no whole-second fix of the last two seconds or the estimate fails.
int SolveBetween(MainAppSpp* st, const NavData* nav, const ObsData* obs, int n, Solution* out) {
    const Solution& last = st->rtk.sol[0];
    if (n <= 0 || last.stat == 0) return 0;
    const GnssTime t = obs[0].time;
    const double dt = timediff(t, last.time);
    // The fix serves the second after it and, when that second's whole-second epoch was lost on
    // the way or not solved, the second after that one too.
    if (!(dt > 0.0 && dt < kFixServesS)) return 0;
    ProcessingOptions opt = st->opt;
    std::memset(opt.excluded_satellites, 1, sizeof opt.excluded_satellites);
    int used = 0;
    for (int i = 0; i < n; i++) {
        const int sat = obs[i].sat;
        if (sat < 1 || sat > MAXSAT || !st->rtk.ssat[sat - 1].vs) continue;
        if (st->opt.excluded_satellites[sat - 1] == 1) continue;
        opt.excluded_satellites[sat - 1] = 0;
        used++;
    }
    if (used < 4) return 0;
    double *rs, *dts, *azel, *vare, *resp;
    int *svh, *iarr;
    getsatpts(&st->work, st->work.selector, &rs, &dts, &azel, &svh, &vare, &resp, &iarr);
    satposs(t, obs, n, nav, opt.ephemeris, rs, dts, vare, svh, nullptr);
    double x0[kPntNx] = {0};
    for (int k = 0; k < 3; k++) x0[k] = last.rr[k] + dt * last.rr[3 + k];
    for (int k = 0; k < 5; k++) x0[3 + k] = last.dtr[k];
    x0[3] += dt * last.ddtr;
    double x[kPntNx];
    int vsat[kPntMaxObs] = {0};
    double Q[kPntNp * kPntNp] = {0};
    // A satellite whose residual leaves the 7 m the positioning accepts (an ephemeris that
    // changed since the last fix, a jump in its range) is left out and the fix made again.
    for (int attempt = 0;; attempt++) {
        std::memcpy(x, x0, sizeof x);
        if (!estpos_cs(obs, n, nav, &opt, x, rs, dts, vare, svh, 0, vsat, resp, Q)) return 0;
        int worst = -1;
        for (int i = 0; i < n; i++) {
            if (vsat[i] && std::fabs(resp[i]) > kResidualMax &&
                (worst < 0 || std::fabs(resp[i]) > std::fabs(resp[worst])))
                worst = i;
        }
        if (worst < 0) break;
        if (attempt >= kRemovalsMax || --used < 5) return 0;
        opt.excluded_satellites[obs[worst].sat - 1] = 1;
    }
    *out = last;
    out->time = timeadd(t, -x[3] / kLight);
    for (int k = 0; k < 3; k++) out->rr[k] = x[k];
    for (int k = 0; k < 5; k++) out->dtr[k] = x[3 + k];
    out->qr[0] = static_cast<float>(Q[0]);
    out->qr[1] = static_cast<float>(Q[kPntNp + 1]);
    out->qr[2] = static_cast<float>(Q[2 * (kPntNp + 1)]);
    out->qr[3] = static_cast<float>(Q[1]);
    out->qr[4] = static_cast<float>(Q[kPntNp + 2]);
    out->qr[5] = static_cast<float>(Q[2]);
    for (int k = 0; k < 5; k++) out->qdtr[k] = static_cast<float>(Q[(3 + k) * (kPntNp + 1)]);
    int ns = 0;
    for (int i = 0; i < n; i++) ns += vsat[i] != 0;
    out->ns = static_cast<uint8_t>(ns);
    out->failcode = 0;
    out->stat = 5;
    for (int s = 0; s < MAXSAT; s++) out->used[s] = 0;
    for (int i = 0; i < n; i++)
        if (vsat[i] && obs[i].sat >= 1 && obs[i].sat <= MAXSAT) out->used[obs[i].sat - 1] = 1;
    return 1;
}

}  // namespace

void MainAppSpp_Init(MainAppSpp* st, int systems, double elevationMaskDeg) {
    std::memset(st, 0, sizeof(*st));
    st->opt = prcopt_default;
    for (SlotIndex& s : st->opt.slot_index) s = {0, 1, 2};
    st->opt.iono_option = 1;
    st->opt.tropo_option = 1;
    if (systems) st->opt.systems = systems;
    st->opt.elevation_mask = elevationMaskDeg * 3.141592653589793 / 180.0;
    rtkinit(&st->rtk, &st->opt);
    st->work.selector = 0;
    st->posInterval = 1.0;
}

void MainAppSpp_Free(MainAppSpp* st) {
    rtkfree(&st->rtk);
}

int MainAppSpp_Solve(MainAppSpp* st, const NavData* nav, const uint8_t* epoch, int epochSize,
                     uint8_t* solution, int solutionSize) {
    if (!st || !nav || !epoch || !solution || epochSize != SHM_OBS_SIZE || solutionSize != SHM_RTK_SIZE)
        return -1;
    std::memset(solution, 0, SHM_RTK_SIZE);
    Writer w{solution, solutionSize};

    int32_t count;
    std::memcpy(&count, epoch + kObsCountOffset, 4);
    if (count < 0) count = 0;
    if (count > kObsMax) count = kObsMax;
    ObsData all[kObsMax];
    for (int i = 0; i < count; i++) std::memcpy(&all[i], epoch + kObsOffset + i * kObsSize, kObsSize);
    GnssTime t;
    std::memcpy(&t, epoch + kObsOffset, sizeof t);

    // the master antenna's observations (receiver 1), at most 64, go to the positioning
    ObsData rover[kPntMaxObs];
    int n = 0;
    for (int i = 0; i < count && n < kPntMaxObs; i++) {
        if (all[i].receiver == 1) rover[n++] = all[i];
    }
    const Solution previous = st->rtk.sol[0];
    const double tow = time2gpst(t, nullptr);
    const bool whole = tow - std::floor(tow) <= 0.001;
    Solution out;
    if (!whole && n > 0 && st->posInterval < 1.0 && OnGrid(tow, st->posInterval) &&
        SolveBetween(st, nav, rover, n, &out)) {
        w.put(kPosBlock, &out, sizeof out);
        w.put(kPsrBlock, &out, sizeof out);
        w.f64(kTowOffset, tow);
        for (int s = 0; s < MAXSAT; s++) w.put(kSatTable + kSatEntry * s, &st->rtk.ssat[s], kSatEntry);
        WriteObservations(w, all, count);
        return 1;
    }
    const int result = pntpos(rover, n, nav, &st->opt, &st->rtk.sol[0], &st->work, st->rtk.ssat, st->msg);
    if (result == 1) {
        for (int s = 0; s < MAXSAT; s++) st->rtk.sol[0].used[s] = st->rtk.ssat[s].vs;
        out = st->rtk.sol[0];
    } else {
        const uint8_t code = st->rtk.sol[0].failcode;
        st->rtk.sol[0] = previous;
        std::memset(&out, 0, sizeof out);
        out.time = t;
        out.stat = 0;
        out.failcode = code;
    }
    w.put(kPosBlock, &out, sizeof out);
    w.put(kPsrBlock, &out, sizeof out);
    w.f64(kTowOffset, time2gpst(t, nullptr));
    for (int s = 0; s < MAXSAT; s++) w.put(kSatTable + kSatEntry * s, &st->rtk.ssat[s], kSatEntry);

    WriteObservations(w, all, count);
    return result;
}
