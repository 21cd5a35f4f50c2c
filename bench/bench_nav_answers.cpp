// The navigation-data logs answered at once by the LOG command: "LOG GPSEPHEMA
// ONCHANGED" with 32 ephemerides and "LOG BDSALMANACA ONCHANGED" with 63 almanacs,
// bytes and microseconds from the command to the last byte queued on the port; one
// ProcPackDist_GetNewEph call over a full system (63 BeiDou slots).
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/hal_state.h"
#include "hal/output/pack.h"
#include "ipc/kxipc.h"
#include "platform/os.h"
#include "platform/settings.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"
#include "stream/stream.h"
#include "tests/hal_record.h"

namespace {

// Measures how fast a LOG command queues its stored navigation data on a port, and what a single
// ephemeris pick costs. Setup brings up a simulated receiver in a temporary directory, with a
// memory stream as port 1, and closes that stream before releasing the state that holds it. Answer
// fills the receiver once; each pass then sends the LOG line, drains the port and cancels the
// request. The round-robin benchmarks fill the shared navigation channel and call
// ProcPackDist_GetNewEph directly, without a command.
struct Setup {
    Setup() {
        char tmpl[] = "/tmp/rcv_bench_nav_XXXXXX";
        dir = mkdtemp(tmpl);
        platformSetRoot(dir);
        platformSetIpcTag("benchnav" + std::to_string(getpid()));
        BoardSim_Init();
        KXIPC_Init(1);
        ProcSHM_Init(1);
        hal = record.Started();
        hal->board->timeStatus[0] = 4;  // fine receiver time, as the observation task leaves it
        hal->epochTime = gpst2time(2300, 345600.0);
        Stream& st = hal->streams[ProcHal_TypeId2Stream(1)];
        Str_Init(&st);  // its lock: start-up's port bring-up is not run here
        Str_Open(&st, STR_MEMBUF, 3, "m::1000000");
        st.portId = 1;
        stream = &st;
        tracelevel(0);
    }
    ~Setup() {
        Str_Close(stream);
        semDelete(stream->lock);
        record.Release();
        KXIPC_DeInit();
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Reads the port in pieces of up to 64 KB until nothing is left and returns the byte count. An
    // ASCII log starts with '#', so counting that character counts the logs.
    long Drain() {
        char buf[65536];
        long all = 0;
        int n;
        while ((n = Str_GetSendData(stream, buf, sizeof buf)) > 0) {
            all += n;
            for (int i = 0; i < n; ++i) logs += buf[i] == '#';
        }
        return all;
    }
    // Running total over all drains, never reset; Answer takes the difference around one drain.
    long logs = 0;
    std::string dir;
    HalRecord record;
    HalModuleState* hal = nullptr;
    Stream* stream = nullptr;
};

// Runs fill once, outside the timing, and then times only the decoding of line. The bytes and
// microseconds reported are means over all passes, while the log count is that of the last pass.
void Answer(benchmark::State& state, const std::string& line, const std::function<void(Setup&)>& fill) {
    Setup s;
    fill(s);
    std::vector<char> reply(kReplySize);
    const std::string unlog = "UNLOGALL\r\n";
    long bytes = 0;
    double us = 0;
    long n = 0, logsPer = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        decode_novatelCmd(line.data(), static_cast<int>(line.size()), 1, 1, reply.data(), kReplySize, 0);
        // The clock stops before the port is drained, so the time ends with the bytes queued and
        // doesn't include reading them back.
        us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        const long before = s.logs;
        bytes += s.Drain();
        logsPer = s.logs - before;
        // Cancels the log request so that the next pass makes it anew. The drain that follows
        // discards any output of this command, keeping it out of the next pass's byte count.
        decode_novatelCmd(unlog.data(), static_cast<int>(unlog.size()), 1, 1, reply.data(), kReplySize, 0);
        s.Drain();
        ++n;
        state.ResumeTiming();
    }
    state.counters["bytes"] = n ? static_cast<double>(bytes) / static_cast<double>(n) : 0;
    state.counters["logs"] = static_cast<double>(logsPer);
    state.counters["us_to_last_byte"] = n ? us / static_cast<double>(n) : 0;
}

void BM_LogGpsEphemOnChanged32(benchmark::State& state) {
    Answer(state, "LOG GPSEPHEMA ONCHANGED\r\n", [](Setup& s) {
        for (int prn = 1; prn <= 32; ++prn) {
            Ephemeris e{};
            // GPS satellite numbers equal the PRN here, so no satno call is needed, unlike for
            // BeiDou below.
            e.sat = static_cast<int16_t>(prn);
            // Reference times lie a minute apart, so no two records are alike: PRN 5 gets the
            // epoch plus 300 s.
            e.toe = e.toc = timeadd(s.hal->epochTime, 60.0 * prn);
            e.ttr = s.hal->epochTime;
            e.semiMajorAxis = 2.656e7 + prn;
            e.eccentricity = 0.01;
            ProcSHM_Push_Msg(SHM_CH_NAV, prn, &e, sizeof e);
        }
    });
}
BENCHMARK(BM_LogGpsEphemOnChanged32)->UseRealTime();

void BM_LogBdsAlmanacOnChanged63(benchmark::State& state) {
    Answer(state, "LOG BDSALMANACA ONCHANGED\r\n", [](Setup& s) {
        for (int prn = 1; prn <= 63; ++prn) {
            Almanac a{};
            a.sat = static_cast<int16_t>(satno(SYS_CMP, prn));
            a.week = 900;
            a.semiMajorAxis = 2.79e7 + prn;
            a.eccentricity = -0.00123456;
            a.ascendingNodeRate = -8.1e-9;
            a.inclination = -0.96;
            a.health = 0x1FF;
            a.toaSeconds = 604799.5;
            // Almanacs are written straight into the receiver's own table, not pushed through the
            // shared channel; satellite numbers start at 1, hence the index sat - 1.
            std::memcpy(s.hal->almanac[a.sat - 1], &a, sizeof a);
        }
    });
}
BENCHMARK(BM_LogBdsAlmanacOnChanged63)->UseRealTime();

// 63 BeiDou slots, each with a usable ephemeris: one round-robin step.
void BM_GetNewEphBeidou63(benchmark::State& state) {
    Setup s;
    for (int prn = 1; prn <= 63; ++prn) {
        Ephemeris e{};
        e.sat = static_cast<int16_t>(satno(SYS_CMP, prn));
        e.toe = s.hal->epochTime;
        ProcSHM_Push_Msg(SHM_CH_NAV, e.sat, &e, sizeof e);
    }
    // Puts the round robin back to its start, so the run doesn't depend on earlier calls in the
    // same process.
    ProcPackDist_ResetRoundRobin();
    Ephemeris eph;
    GloEphemeris geph;
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcPackDist_GetNewEph(SYS_CMP, &eph, &geph, s.hal->epochTime));
    // And the worst case: only the last slot usable, the whole system tried.
    state.counters["found"] = eph.sat;
}
BENCHMARK(BM_GetNewEphBeidou63);

// Fills only PRN 63, so a search has to get past the 62 empty slots, where the full system offers
// a usable one at each step.
void BM_GetNewEphBeidouOneOf63(benchmark::State& state) {
    Setup s;
    Ephemeris e{};
    e.sat = static_cast<int16_t>(satno(SYS_CMP, 63));
    e.toe = s.hal->epochTime;
    ProcSHM_Push_Msg(SHM_CH_NAV, e.sat, &e, sizeof e);
    ProcPackDist_ResetRoundRobin();
    Ephemeris eph;
    GloEphemeris geph;
    for (auto _ : state)
        benchmark::DoNotOptimize(ProcPackDist_GetNewEph(SYS_CMP, &eph, &geph, s.hal->epochTime));
}
BENCHMARK(BM_GetNewEphBeidouOneOf63);

}  // namespace

BENCHMARK_MAIN();
