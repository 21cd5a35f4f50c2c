#include "mainapp/mainapp_solve_spp.h"

#include <cstring>

#include "gnss/gtime.h"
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
    const int result = pntpos(rover, n, nav, &st->opt, &st->rtk.sol[0], &st->work, st->rtk.ssat, st->msg);
    Solution out;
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

    // observations: master first, then slave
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
    return result;
}
