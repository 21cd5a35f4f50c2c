// Port input speeds against a 921,600-baud line (92,160 bytes/s): the framed
// raw-stream reader on a clean stream of observation and RTCM frames and on a
// hostile stream (random bytes, one in four a sync byte), and the RTCM input
// (ProcRcv_Rtcm) on MSM7 epochs of GPS, GLONASS, Galileo and BeiDou.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "gnss/gtime.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/receive/rtcm_in.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "rcv/kavex_frame.h"
#include "rcv/raw_state.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"
#include "source/baseband_records.h"
#include "tests/hal_record.h"

namespace {

// Ten bit times per byte, giving 92,160.
constexpr double kLineBytesPerSecond = 921600.0 / 10.0;

// `bytes` is the amount handled in one iteration. The counter flag makes the library multiply by
// the iterations and divide by the elapsed time, so 921,600 bytes handled in 0.1 s show as 100
// times the line.
void Rate(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["x_line_rate"] = benchmark::Counter(static_cast<double>(bytes) / kLineBytesPerSecond,
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

// Builds ten pairs of frames, an observation frame with 30 channels followed by an RTCM frame with
// 600 filler bytes, so the reader has to switch between the two kinds.
std::vector<uint8_t> CleanStream() {
    auto block = std::make_unique<ObsBlock>();
    std::memset(block.get(), 0, sizeof(ObsBlock));
    block->header = {1000, 100000, 2500, 1, 30, 3, {0, 0}};
    for (int ch = 0; ch < 30; ++ch) {
        // Master and slave records get the same words, so both halves of the block are populated
        // for all 30 channels.
        for (ObsChannelRecord* r : {&block->master[ch], &block->slave[ch]}) {
            uint32_t* w = r->words;
            w[0] = static_cast<uint32_t>(ch);
            w[1] = static_cast<uint32_t>(1 + ch % 30);
            w[2] = 3;
            w[3] = 300u << 16;
            w[4] = 64;
            w[5] = 1234;
            w[6] = 700;
            // Two values share the word: 70 in the low 12 bits and 5 above them, together 20,550.
            w[7] = 70 + (5u << 12);
            w[9] = 4000;
            w[10] = 1000000u + static_cast<uint32_t>(ch);
            // A negative value goes in as two's complement, here 4,294,962,296.
            w[11] = static_cast<uint32_t>(-5000);
            w[12] = 0x10;
            w[13] = 1;
            w[14] = 0x0F03;
        }
    }
    // `frame` is scratch space for both packers; what they write is copied to `out` before the
    // next call overwrites it.
    std::vector<uint8_t> out, frame(70000);
    for (int i = 0; i < 10; ++i) {
        // The fraction goes from 0 to 9000 in steps of 1000, so the ten observation frames differ
        // in time.
        block->header.fraction = static_cast<uint32_t>(i * 1000);
        const int n = ProcDATA_Pack_Obs(block.get(), frame.data(), static_cast<int>(frame.size()));
        out.insert(out.end(), frame.begin(), frame.begin() + n);
        std::vector<uint8_t> rtcm(600, 0x5A);
        const int m = ProcDATA_Pack_RTCM(rtcm.data(), static_cast<int>(rtcm.size()), frame.data(), 4096);
        out.insert(out.end(), frame.begin(), frame.begin() + m);
    }
    return out;
}

std::vector<uint8_t> HostileStream() {
    std::mt19937 rng(7);
    std::vector<uint8_t> out(1 << 20);
    // Three in four bytes are random and the rest are 0x01. The random ones hit 0x01 once in 256
    // as well, so the real share is slightly over a quarter.
    for (uint8_t& b : out) b = rng() % 4 ? static_cast<uint8_t>(rng()) : 0x01;
    return out;
}

// Feeds the stream byte by byte into one reader state that lives through all iterations, so
// whatever the end of the stream leaves unfinished carries over into the next pass.
void Kavex(benchmark::State& state, const std::vector<uint8_t>& stream) {
    // Keeps trace output out of the timing.
    tracelevel(0);
    // calloc hands init_raw a zeroed state.
    auto* raw = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    auto* slave = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    init_raw(raw, 16);
    init_raw(slave, 16);
    // Links the second state to the first; the input loop below passes only the first one.
    kavex_setslave(raw, slave);
    long results = 0;
    for (auto _ : state) {
        for (uint8_t b : stream) results += input_kavex(raw, b) != 0;
    }
    // Using the count keeps the compiler from dropping the work that produced it.
    benchmark::DoNotOptimize(results);
    Rate(state, stream.size());
    // free_raw releases what a state holds and must come before std::free releases the state
    // itself.
    free_raw(raw);
    free_raw(slave);
    std::free(raw);
    std::free(slave);
}

void BM_KavexClean(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count;
    // being static, the stream is built once.
    static const std::vector<uint8_t> s = CleanStream();
    Kavex(state, s);
}
BENCHMARK(BM_KavexClean)->Unit(benchmark::kMillisecond);

void BM_KavexHostile(benchmark::State& state) {
    static const std::vector<uint8_t> s = HostileStream();
    Kavex(state, s);
}
BENCHMARK(BM_KavexHostile)->Unit(benchmark::kMillisecond);

// The set-up order matters: root and IPC tag first, then the simulator and shared memory, then the
// module record. The encoder builds the whole stream before the timed loop, so the loop measures
// input alone.
void BM_RtcmMsm7FourSystems(benchmark::State& state) {
    char tmpl[] = "/tmp/rcv_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary root");
        return;
    }
    const std::string root = tmpl;
    platformSetRoot(root);
    platformSetIpcTag("bench_rtcm_" + std::to_string(getpid()));
    BoardSim_Init();
    KXIPC_Init(1);
    ProcSHM_Init(1);
    tracelevel(0);
    HalRecord record(HalRecord::kStarted);
    HalModuleState* hal = record.get();
    ProcSHM_SetPid(48, getpid());
    hal->mainAppReady = 1;
    hal->board->timeStatus[0] = 3;
    hal->rcv.nfreq = 3;
    hal->rcv.config = &hal->config;
    hal->config.navSys = 0xFF;
    hal->config.rtkTimeout = 30.0;
    const double ep[6] = {2024, 3, 10, 12, 34, 56};
    // The calendar time is UTC. GPS time was 18 s ahead in 2024, so 12:34:56 becomes 12:35:14.
    const GnssTime t0 = utc2gpst(epoch2time(ep));
    hal->epochTime = t0;

    // Encoder and decoder are separate, so the decoder knows only what it took from the stream.
    auto enc = std::make_unique<RtcmControl>();
    auto dec = std::make_unique<RtcmControl>();
    init_rtcm(enc.get());
    init_rtcm(dec.get());
    enc->stationId = 1;
    // The three coordinates lie about 6,373 km from the origin when read as Earth-centred metres,
    // a plausible place on the surface.
    enc->station.referencePosition[0] = -2267800.0;
    enc->station.referencePosition[1] = 5009340.0;
    enc->station.referencePosition[2] = 3221000.0;
    std::vector<uint8_t> stream;
    // Appends the frame right away, because the encoder's one buffer is reused by the next
    // message. A message that cannot be generated is left out.
    auto add = [&](int type, int sync) {
        if (gen_rtcm3(enc.get(), type, sync))
            stream.insert(stream.end(), enc->frameBuffer, enc->frameBuffer + enc->frameBytes);
    };
    // The station position is sent once, ahead of the first observations.
    add(1005, 0);
    const struct {
        int sys, first, count, type;
        const char* codes[2];
    } systems[] = {{SYS_GPS, 1, 10, 1077, {"1C", "2W"}},
                   {SYS_GLO, 1, 8, 1087, {"1C", "2C"}},
                   {SYS_GAL, 1, 8, 1097, {"1C", "7Q"}},
                   {SYS_CMP, 1, 12, 1127, {"2I", "7I"}}};
    for (int e = 0; e < 20; ++e) {
        const GnssTime t = timeadd(t0, 1.0 + e);
        enc->epochTime = t;
        for (size_t s = 0; s < 4; ++s) {
            int n = 0;
            for (int p = 0; p < systems[s].count; ++p) {
                // Each system starts again at index 0, so the encoder holds one system's
                // satellites at a time and each MSM message is built from those.
                ObsData& o = enc->observations.data[n++];
                o = ObsData{};
                o.time = t;
                o.sat = static_cast<uint8_t>(satno(systems[s].sys, systems[s].first + p));
                // Channels run from -4 to 3 for the eight satellites, within the GLONASS range of
                // -7 to 6.
                o.gloChannel = systems[s].sys == SYS_GLO ? static_cast<int8_t>(p - 4) : 0;
                for (int f = 0; f < 2; ++f) {
                    o.code[f] = obs2code(systems[s].codes[f], nullptr);
                    o.range[f] = 2.1e7 + p * 1000.0 + f;
                    // Range over a wavelength of roughly 0.19 m gives cycles: 2.1e7 / 0.19 is
                    // about 1.1e8. The same wavelength serves all signals here.
                    o.phase[f] = o.range[f] / 0.19;
                    o.doppler[f] = 100.0f;
                    o.snr[f] = 180;
                }
            }
            enc->observations.count = n;
            // The flag is 1 for the first three systems and 0 for BeiDou. It announces further
            // messages of the same epoch, so the epoch is complete with the fourth.
            add(systems[s].type, s + 1 < 4 ? 1 : 0);
        }
    }
    RtcmObsStash* stash = new RtcmObsStash{};
    for (auto _ : state) {
        // Clears the count of base observations before each pass; the decoder and the stash keep
        // their state.
        hal->rtcmIn.baseEpoch.n = 0;
        ProcRcv_Rtcm(hal, dec.get(), stream.data(), static_cast<int>(stream.size()), 2, stash);
    }
    Rate(state, stream.size());
    delete stash;
    free_rtcm(enc.get());
    free_rtcm(dec.get());
    // The module record goes before the IPC and the simulator it was set up on, and the directory
    // is removed last.
    record.Release();
    KXIPC_DeInit();
    BoardSim_DeInit();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_RtcmMsm7FourSystems)->Unit(benchmark::kMillisecond);

}  // namespace

RCV_BENCH_MAIN()
