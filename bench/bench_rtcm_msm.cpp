// MSM benchmarks: the time to decode one 64-cell MSM7 frame, and the time to encode a four-system MSM7
// epoch (with the split of the large BeiDou set into several messages) as a fraction of a 50 ms epoch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "bench/bench_rtcm_util.h"
#include "gnss/satno.h"

namespace {

// Times decode_rtcm3 on one hand-packed BeiDou frame and gen_rtcm3 on a synthetic epoch, each with
// its own Record. The decode side packs the frame once and copies it back into the record before
// each call. The encode side fills the record once through fillEpoch and addObs, then asks for the
// four message types in turn. Both take their time from benchEpoch, so the input is the same on
// every run.
constexpr double kEpochSeconds = 0.05;  // 20 Hz output

// Appends at count, so count must be reset before an epoch's first call, as fillEpoch does.
void addObs(RtcmControl* out, int sys, int prn, std::initializer_list<const char*> codes) {
    ObsData& o = out->observations.data[out->observations.count++];
    o = ObsData{};
    o.time = out->epochTime;
    o.sat = static_cast<uint8_t>(satno(sys, prn));
    for (const char* c : codes) {
        uint8_t code = obs2code(c, nullptr);
        // code2index counts from 1: a result of 0 becomes slot -1 and the code is skipped.
        int slot = code2index(o.sat, code) - 1;
        if (slot < 0) continue;
        // GLONASS wavelengths depend on the frequency channel, so fillEpoch writes the ephemerides
        // before it adds observations.
        double lam = satwavelen(o.sat, slot, code, &out->navigation);
        o.code[slot] = code;
        o.range[slot] = 2.1e7 + prn * 54321.123 + slot;
        o.phase[slot] = lam > 0 ? o.range[slot] / lam + 77.7 : 0.0;
        o.doppler[slot] = lam > 0 ? static_cast<float>(-300.0 / lam) : 0.0f;
        o.snr[slot] = 180;
    }
}

// GPS 12 x 3, GLONASS 8 x 2, Galileo 10 x 3 and BeiDou 34 x 3 signals: 64 observations.
void fillEpoch(RtcmControl* out) {
    out->epochTime = benchEpoch();
    out->stationId = 12;
    out->observations.count = 0;
    for (int s = 1; s <= 24; s++) {
        GloEphemeris& g = out->navigation.geph[s - 1];
        g.sat = static_cast<int16_t>(satno(SYS_GLO, s));
        // Stays within -7 to 6: s = 1 gives -6, s = 13 gives 6, s = 14 gives -7.
        g.frequency = s % 14 - 7;
        g.toe = g.tof = out->epochTime;
    }
    for (int p = 1; p <= 12; p++) addObs(out, SYS_GPS, p, {"1C", "2W", "5X"});
    for (int p = 1; p <= 8; p++) addObs(out, SYS_GLO, p, {"1C", "2P"});
    for (int p = 1; p <= 10; p++) addObs(out, SYS_GAL, p, {"1X", "7X", "5X"});
    // 34 satellites x 3 signals make 102 cells, more than the 64 one MSM can hold, so this set
    // needs several messages.
    for (int p = 19; p <= 52; p++) addObs(out, SYS_CMP, p, {"2I", "5X", "6I"});
}

void BM_DecodeMsm7With64Cells(benchmark::State& state) {
    // BeiDou MSM7: 16 satellites x 4 signals, every cell present (64 cells)
    std::vector<uint8_t> frame(3 + 1023, 0);
    uint8_t* f = frame.data();
    GnssTime t = benchEpoch();
    int pos = 24;
    // Writes fields back to back, so a wrong width shifts everything after it. Signed values go
    // out in two's complement: -300 in 14 bits is 16084.
    auto put = [&](int len, int64_t v) {
        setbitu(f, pos, len, static_cast<uint32_t>(v));
        pos += len;
    };
    put(12, 1127);
    put(12, 12);
    // BeiDou time of week in milliseconds: 12:34:56 UTC on a Sunday is 12:35:00 BDT, so 45300000.
    put(30, static_cast<int64_t>(time2bdt(gpst2bdt(t), nullptr) * 1000.0));
    put(1, 0);
    put(3, 0);
    put(7, 0);
    put(2, 0);
    put(2, 0);
    put(1, 0);
    put(3, 0);
    for (int k = 1; k <= 64; k++) put(1, k >= 19 && k < 35 ? 1 : 0);
    for (int k = 1; k <= 32; k++) put(1, (k == 2 || k == 4 || k == 8 || k == 24) ? 1 : 0);
    for (int k = 0; k < 64; k++) put(1, 1);
    for (int i = 0; i < 16; i++) put(8, 70 + i);
    for (int i = 0; i < 16; i++) put(4, 0);
    for (int i = 0; i < 16; i++) put(10, 100 * i % 1024);
    for (int i = 0; i < 16; i++) put(14, -300 + i);
    for (int c = 0; c < 64; c++) put(20, 1000 * c - 30000);
    for (int c = 0; c < 64; c++) put(24, 20000 * c - 600000);
    for (int c = 0; c < 64; c++) put(10, 500);
    for (int c = 0; c < 64; c++) put(1, 0);
    for (int c = 0; c < 64; c++) put(10, 700);
    for (int c = 0; c < 64; c++) put(15, 100 * c - 3000);
    // Rounds up to whole bytes: 24 frame header bits, 233 of message header and masks, 16 x 36 of
    // satellite data and 64 x 80 of cell data make 5953 bits, so 745 bytes.
    const int frameLength = (pos + 7) / 8;
    Record in;
    in->epochTime = t;
    int result = 0;
    for (auto _ : state) {
        // Buffer, length and flag are set again so that each pass starts from the same input
        // state.
        memcpy(in->frameBuffer, f, static_cast<size_t>(frameLength));
        in->frameLength = frameLength;
        in->epochComplete = 1;
        result = decode_rtcm3(in.get());
        benchmark::DoNotOptimize(result);
    }
    state.counters["result"] = result;
    state.counters["obs"] = in->observations.count;
}
BENCHMARK(BM_DecodeMsm7With64Cells);

void BM_EncodeFourSystemMsm7Epoch(benchmark::State& state) {
    Record out;
    fillEpoch(out.get());
    const int types[] = {1077, 1087, 1097, 1127};
    int messages = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // the base-station output's loop: clear the marks, ask again while epochComplete stays 0
        for (int i = 0; i < out->observations.count; i++) out->observations.data[i].receiver = 0;
        out->epochComplete = 1;
        messages = 0;
        // The last argument is true for the first three types and false for 1127, the epoch's
        // last.
        for (int k = 0; k < 4; k++) {
            // The guard ends the loop after 64 messages even if epochComplete never becomes
            // nonzero.
            for (int guard = 0; guard < 64; guard++) {
                if (!gen_rtcm3(out.get(), types[k], k < 3)) break;
                messages++;
                benchmark::DoNotOptimize(out->frameBuffer[0]);
                if (out->epochComplete) break;
            }
        }
    }
    state.counters["messages"] = messages;
    const double perEpoch =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    state.counters["us_per_epoch"] = perEpoch * 1e6;
    state.counters["ratio_to_50ms"] = perEpoch / kEpochSeconds;
}
BENCHMARK(BM_EncodeFourSystemMsm7Epoch);

}  // namespace

BENCHMARK_MAIN();
