// pntpos per epoch (a 10 Hz receiver has 100 ms per epoch): a clean warm epoch of 12 satellites (no
// subset search) and the worst case, a cold epoch of four systems (GPS, GLONASS, Galileo, BeiDou;
// 17 satellites) with one faulty satellite, which runs the whole combination and system search.
// Epochs and navigation block: tests/gnss/data/pntpos (tools/spp_gen.py).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gnss/pntpos.h"
#include "gnss/records.h"
#include "gnss/rtk.h"
#include "ipc/kxipc.h"
#include "mainapp/mainapp_solve_spp.h"

namespace {

// Builds the path from the directory of this source file, so the working directory does not matter
// when __FILE__ is absolute: /src/bench/bench_pntpos.cpp leads to
// /src/bench/../tests/gnss/data/pntpos/.
std::string dataPath(const char* name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/gnss/data/pntpos/" + name;
}

// A missing file gives an empty vector; the size checks of the callers turn that into a skipped
// benchmark.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Loads the navigation block and both epochs once. ok turns true only at the very end, when the
// block has its exact size and the epochs hold 12 and 17 satellites, so the benchmarks need to
// check just this flag before they pass those fixed counts to pntpos.
struct Fixture {
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    std::vector<ObsData> clean, worst;
    bool ok = false;
    Fixture() {
        std::vector<uint8_t> b = readFile(dataPath("nav.bin"));
        if (b.size() != sizeof(NavBlock)) return;
        nav->eph = static_cast<Ephemeris*>(std::malloc(sizeof(Ephemeris) * kMaxSat));
        nav->geph = static_cast<GloEphemeris*>(std::malloc(sizeof(GloEphemeris) * kNSatGlo));
        std::memcpy(nav->eph, b.data() + offsetof(NavBlock, eph), sizeof(Ephemeris) * kMaxSat);
        std::memcpy(nav->geph, b.data() + offsetof(NavBlock, geph), sizeof(GloEphemeris) * kNSatGlo);
        std::memcpy(&nav->ionUtc, b.data() + offsetof(NavBlock, ionUtc), sizeof(IonUtcRecord));
        nav->n = nav->nmax = kMaxSat;
        nav->ng = nav->ngmax = kNSatGlo;
        // Runs after the ephemerides are in place, because a GLONASS wavelength depends on the
        // frequency channel stored in the satellite's ephemeris.
        for (int s = 1; s <= kMaxSat; s++) {
            for (int k = 0; k < kNFreq; k++) nav->wavelength[s - 1][k] = satwavelen(s, k, -1, nav);
        }
        clean = epoch("sats12.epoch");
        worst = epoch("four.epoch");
        // Makes the twelfth satellite the faulty one by shortening its first pseudorange by 60 m.
        // The size check covers an epoch that failed to load.
        if (worst.size() > 11) worst[11].range[0] -= 60.0;
        ok = clean.size() == 12 && worst.size() == 17;
    }
    static std::vector<ObsData> epoch(const char* name) {
        std::vector<uint8_t> b = readFile(dataPath(name));
        std::vector<ObsData> obs;
        if (b.size() != 17504) return obs;
        int32_t n;
        std::memcpy(&n, b.data() + 4, 4);
        // The count stands at byte 4 and observation i at 80 + 136 * i, so the third one starts at
        // 352. The cap of 128 keeps a bad count inside the record: 80 + 136 x 128 is 17488, below
        // the 17504 checked above.
        for (int i = 0; i < n && i < 128; i++) {
            ObsData o;
            std::memcpy(&o, b.data() + 80 + 136 * i, sizeof o);
            obs.push_back(o);
        }
        return obs;
    }
};

// The files are read on the first call only; later benchmarks in the same run share the data.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PntposCleanWarm12(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("pntpos vectors missing");
        return;
    }
    ProcessingOptions opt = prcopt_default;
    opt.systems = SYS_GPS | SYS_GAL;
    opt.iono_option = opt.tropo_option = 1;
    RtkControl* rtk = new RtkControl;
    rtkinit(rtk, &opt);
    PositioningWorkArea work{};
    char msg[kPntMsgSize];
    pntpos(f.clean.data(), 12, f.nav, &opt, &rtk->sol[0], &work, rtk->ssat, msg);  // warm from here on
    const Solution warm = rtk->sol[0];
    for (auto _ : state) {
        // pntpos writes its result into sol[0], so the saved solution is put back each time and
        // every iteration starts from the same warm state.
        rtk->sol[0] = warm;
        benchmark::DoNotOptimize(
            pntpos(f.clean.data(), 12, f.nav, &opt, &rtk->sol[0], &work, rtk->ssat, msg));
    }
    // Shows the status of the last solve beside the time, so a fast run that found no solution can
    // be told apart.
    state.counters["stat"] = rtk->sol[0].stat;
    rtkfree(rtk);
    delete rtk;
}
BENCHMARK(BM_PntposCleanWarm12)->Unit(benchmark::kMicrosecond);

void BM_PntposWorstColdFourSystemsOneFault(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("pntpos vectors missing");
        return;
    }
    ProcessingOptions opt = prcopt_default;
    opt.systems = SYS_GPS | SYS_GLO | SYS_GAL | SYS_CMP;
    opt.iono_option = opt.tropo_option = 1;
    RtkControl* rtk = new RtkControl;
    rtkinit(rtk, &opt);
    // Taken straight after rtkinit, before any solve. Restoring it in each iteration keeps the
    // start cold; otherwise the second iteration would begin with the position found by the first.
    const Solution cold = rtk->sol[0];
    PositioningWorkArea work{};
    char msg[kPntMsgSize];
    for (auto _ : state) {
        rtk->sol[0] = cold;
        benchmark::DoNotOptimize(
            pntpos(f.worst.data(), 17, f.nav, &opt, &rtk->sol[0], &work, rtk->ssat, msg));
    }
    state.counters["stat"] = rtk->sol[0].stat;
    rtkfree(rtk);
    delete rtk;
}
BENCHMARK(BM_PntposWorstColdFourSystemsOneFault)->Unit(benchmark::kMillisecond);

// The stand-in's solving step on the same clean epoch: epoch record in, solution record out.
void BM_MainAppSppSolveStep(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> epoch = readFile(dataPath("sats12.epoch"));
    // The solve step takes the epoch as the raw shared-memory record, so the file must have
    // exactly that size; the parsed observations in the fixture are not used here.
    if (!f.ok || epoch.size() != static_cast<size_t>(SHM_OBS_SIZE)) {
        state.SkipWithError("pntpos vectors missing");
        return;
    }
    MainAppSpp* st = new MainAppSpp;
    MainAppSpp_Init(st, SYS_GPS | SYS_GAL, 15.0);
    std::vector<uint8_t> rec(SHM_RTK_SIZE);
    // An untimed first solve supplies the warm solution that each iteration starts from.
    MainAppSpp_Solve(st, f.nav, epoch.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE);
    const Solution warm = st->rtk.sol[0];
    for (auto _ : state) {
        st->rtk.sol[0] = warm;
        benchmark::DoNotOptimize(
            MainAppSpp_Solve(st, f.nav, epoch.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE));
    }
    // The status is read from the output record, not from st, and so reflects what the step
    // actually wrote out.
    state.counters["stat"] = rec[234];
    MainAppSpp_Free(st);
    delete st;
}
BENCHMARK(BM_MainAppSppSolveStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
