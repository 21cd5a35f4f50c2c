// INS results, assists and the output post-filter: result_solution_gather plus
// ins_assist_proc per IMU epoch (against the 5 us INS step), get_nav_result per
// call, PostProc_FloatFilter plus PostProc_GetBest per solution (against the
// 50 ms of 20 Hz solutions), and the allocations of one VehKf_Filter call.
#include <benchmark/benchmark.h>

#include "alloc_count.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "ins/ins_assist.h"
#include "ins/ins_result.h"
#include "ins/post_proc.h"
#include "runtime/trace.h"

namespace {

// Measures the stages after mechanization on synthetic data. MakeContext builds one navigating
// context whose configuration, state, result, cache and assist data are used together by the
// gather, assist and query benchmarks. A gather has to fill the result before get_nav_result is
// asked for a time near it. The two filter benchmarks need no context: they advance their own
// solution records, first with a differing status and then with a steady one.
constexpr double kD2R = 3.14159265358979323846 / 180.0;

std::unique_ptr<nav_context> MakeContext() {
    auto ctx = std::make_unique<nav_context>();
    DeviceInfo hdr{};
    hardware_etype2info(10, &hdr, 2);
    igt_ins_config(&ctx->config, 10, &hdr);
    igt_config_init_vehicle(&ctx->config.vehicle);
    igt_config_init_lever_arm(&ctx->config.arms, &ctx->config.vehicle);
    igt_config_init_process(&ctx->config.process, ctx->config.arms.flags);
    // These fields are set after igt_config_init_process, so nothing that call writes can replace
    // them.
    ctx->config.process.vehicleMode = 1;
    ctx->config.process.smoothMode = 1;
    ctx->config.process.smoothKinds = 7;
    ctx->config.process.assistFlags = ASSIST_SELF_CHECK | ASSIST_ENU_OFFSET;
    ins_state& ins = ctx->ins;
    ins.procState = INS_PROC_NAVIGATING;
    ins.imu = ctx->config.imu;
    // Only the state's copy of the IMU model is changed. 100 Hz matches the 0.01 s by which the
    // benchmarks advance the time.
    ins.imu.rate = 100;
    const double geo[3] = {47 * kD2R, 8 * kD2R, 400};
    geodetic2ecef(geo, ins.mech.pos);
    const double eul[3] = {0.01, 0.02, 0.5};
    double Cbn[9], E[9];
    euler2ctm(eul, Cbn);
    ctm_ecef2enu(E, geo[0], geo[1]);
    // Multiplies the transpose of E by Cbn, both stored by rows: E turns ECEF into ENU, so its
    // transpose takes the body axes on from ENU to ECEF. Element (0,1), for example, is
    // E[0]*Cbn[1] + E[3]*Cbn[4] + E[6]*Cbn[7].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += E[k * 3 + i] * Cbn[k * 3 + j];
            ins.mech.att[i * 3 + j] = s;
        }
    // The components 3 and -4 give a speed of 5 m/s.
    ins.mech.vel[0] = 3;
    ins.mech.vel[1] = -4;
    ins.sample.gyro[2] = 0.01;
    ins.sample.scaledAcc[2] = 9.8;
    ins.mech.time = ins.sample.time = 100000;
    result_solution_reset(&ctx->result);
    // A reference, not a copy: the call gets the address of the flags inside the configuration, so
    // a change made through it stays in the context.
    uint32_t& flags = ctx->config.process.assistFlags;
    assist_calibrate_rbv_enable(&ctx->assist, &flags, 3, 0);
    return ctx;
}

void BM_GatherAndAssistPerEpoch(benchmark::State& state) {
    tracelevel(0);  // the status lines are not what is measured
    auto ctx = MakeContext();
    ins_state& ins = ctx->ins;
    long n = 0;
    for (auto _ : state) {
        // Mechanization and sample time move together, so both calls below see one consistent
        // epoch.
        ins.mech.time += 0.01;
        ins.sample.time = ins.mech.time;
        // Once per 100 epochs, which is one second of simulated time, a new signal is marked; the
        // first comes at 100001 s.
        if (++n % 100 == 0) {
            ins.signal.signalTime = ins.signal.filterTime = ins.mech.time;
            ins.signal.status[SIG_STATUS_INIT40] = 1;
        }
        result_solution_gather(&ctx->result, &ins, &ctx->cache, &ctx->assist, ctx.get(), 0);
        ins_assist_proc(&ctx->assist, &ins, ctx.get());
        benchmark::DoNotOptimize(ctx->result);
    }
    // The rate divides by the measured time and the inversion turns that over, leaving time per
    // epoch divided by 5 us. An epoch of 1 us shows as 0.2.
    state.counters["share_of_5us"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 5e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GatherAndAssistPerEpoch);

void BM_GetNavResult(benchmark::State& state) {
    auto ctx = MakeContext();
    // Gathers two epochs 0.01 s apart, so the queries start from a result that has already
    // advanced once.
    result_solution_gather(&ctx->result, &ctx->ins, &ctx->cache, &ctx->assist, ctx.get(), 0);
    ctx->ins.mech.time += 0.01;
    ctx->ins.sample.time = ctx->ins.mech.time;
    result_solution_gather(&ctx->result, &ctx->ins, &ctx->cache, &ctx->assist, ctx.get(), 0);
    ins_output out;
    double d = 0;
    for (auto _ : state) {
        // The offset climbs in 1 ms steps to about one epoch and then returns to 0, so the
        // requested time stays close to result.sow however long the run is.
        d = d > 0.009 ? 0 : d + 0.001;  // a new time each call: a full conversion
        benchmark::DoNotOptimize(
            get_nav_result(&ctx->result, ctx.get(), 6, 4, ctx->result.sow + d, 2, &out, 2300));
    }
}
BENCHMARK(BM_GetNavResult);

void BM_PostFilterPerSolution(benchmark::State& state) {
    tracelevel(0);
    auto rec = std::make_unique<SolutionRecord>();
    std::memset(rec.get(), 0, sizeof *rec);
    const double base[3] = {4300000.0, 600000.0, 4650000.0};
    double baseGeo[3];
    ecef2pos(base, baseGeo);
    std::memcpy(rec->pos.basePos, base, sizeof base);
    // The interval equals the 0.05 s by which t advances per solution; change both together.
    PostProc_InitKf(0.05);
    PostProcSettings filt{}, best{};
    filt.mode = 1;
    best.mode = 2;
    best.ant2[1] = 1.0;
    ins_output ins{};
    ins.status = 3;
    ins.point.pos[0] = baseGeo[0];
    ins.point.pos[1] = baseGeo[1];
    ins.point.sd[2][0] = ins.point.sd[2][1] = ins.point.sd[2][2] = 0.05;
    double t = 100000;
    long n = 0;
    for (auto _ : state) {
        t += 0.05;
        SolutionBlock& p = rec->pos;
        p.sol.time = gpst2time(2300, t);
        const double enu[3] = {100 + 0.5 * (t - 100000), 50, 1}, venu[3] = {10, 0.1, 0};
        double dr[3];
        enu2ecef(baseGeo, enu, dr);
        for (int i = 0; i < 3; ++i) p.sol.rr[i] = base[i] + dr[i];
        enu2ecef(baseGeo, venu, p.sol.rr + 3);
        for (int i = 0; i < 3; ++i) p.sol.qr[i] = p.sol.qv[i] = 0.01f;
        // The increment happens here, and the heading status below reads the same n. Solutions 1
        // and 2 get status 1, those from the third on get 2.
        p.sol.stat = ++n < 3 ? 1 : 2;
        // The copy must come after the position block is filled and before the heading fields are
        // changed. The heading base then becomes the rover position and its own position moves 1 m
        // along ECEF X, which leaves a baseline of exactly that metre.
        rec->heading = rec->pos;
        std::memcpy(rec->heading.basePos, p.sol.rr, sizeof base);
        rec->heading.sol.rr[0] += 1.0;
        rec->heading.sol.stat = n < 3 ? 1 : 2;
        ins.sow = t;
        // Both calls work on the same record, and the selection follows the filter so that it sees
        // this solution's filtered state.
        PostProc_FloatFilter(rec.get(), &filt);
        PostProc_GetBest(rec.get(), &best, &ins);
        benchmark::DoNotOptimize(rec->posBest);
    }
    // Same inversion as above: time per solution over 50 ms, so 50 us shows as 0.001.
    state.counters["ratio_to_50ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 0.05,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PostFilterPerSolution);

void BM_VehKfFilterAllocations(benchmark::State& state) {
    VehicleFilterState kf{};
    VehKf_Init(&kf);
    VehicleFilterInput in{};
    in.time = gpst2time(2300, 1000);
    in.posStat = in.velStat = in.headStat = 1;
    // Indices 0, 4 and 8 are the diagonal of a 3x3 matrix; the other elements stay zero.
    in.P[0] = in.P[4] = in.P[8] = in.Pv[0] = in.Pv[4] = in.Pv[8] = 0.01;
    in.vel[1] = 10;
    VehKf_Filter(&kf, &in);  // pending
    in.posStat = in.headStat = 2;
    // Read after the first call, so whatever initialization and that call allocate is not counted.
    const long before = g_allocs.load();
    for (auto _ : state) {
        // A step of 0.1 s with 1 m of movement agrees with the 10 m/s in vel[1], so the input
        // stays consistent over the run.
        in.time = timeadd(in.time, 0.1);
        in.pos[1] += 1.0;
        benchmark::DoNotOptimize(VehKf_Filter(&kf, &in));
    }
    state.counters["allocs_per_call"] =
        static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VehKfFilterAllocations);

}  // namespace

BENCHMARK_MAIN();
