// RTCM 3 codec benchmarks: input throughput on a clean mixed stream and on hostile input (as a ratio to
// the byte rate of a 921,600-baud line, taken as 115,200 bytes/s), decode time of one 1004 and one 1019
// frame, and the time and size of init_rtcm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/rtcm.h"
#include "bench/bench_rtcm_util.h"
#include "gnss/satno.h"

namespace {

constexpr double kLineBytesPerSecond = 921600.0 / 8.0;

std::vector<uint8_t> frameOf(RtcmControl* rtcm, int type) {
    if (!gen_rtcm3(rtcm, type, 0)) return {};
    return std::vector<uint8_t>(rtcm->frameBuffer, rtcm->frameBuffer + rtcm->frameBytes);
}

// An output record with 12 GPS, 8 GLONASS satellites, a station and a few ephemerides.
void fillOutput(RtcmControl* out) {
    GnssTime t = benchEpoch();
    out->epochTime = t;
    out->stationId = 12;
    int n = 0;
    for (int s = 1; s <= 20; s++) {
        ObsData& o = out->observations.data[n++];
        o = ObsData{};
        o.time = t;
        o.sat = static_cast<uint8_t>(s <= 12 ? s : satno(SYS_GLO, s - 12));
        o.range[0] = 2.1e7 + s * 123456.789;
        o.range[1] = o.range[0] + 3.1;
        o.phase[0] = o.range[0] / 0.1902936728 + 100.25;
        o.phase[1] = o.range[0] / 0.2442102134 - 50.5;
        o.code[0] = obs2code("1C", nullptr);
        o.code[1] = obs2code("2W", nullptr);
        o.snr[0] = 180;
        o.snr[1] = 150;
        if (s > 12) {
            GloEphemeris& g = out->navigation.geph[s - 13];
            g.sat = o.sat;
            g.frequency = (s % 13) - 6;
            g.tof = g.toe = t;
            g.position[0] = 1.2e7;
        }
    }
    out->observations.count = n;
    StationInfo& st = out->station;
    st.referencePosition[0] = -2148744.1234;
    st.referencePosition[1] = 4426641.5679;
    st.referencePosition[2] = 4044655.9876;
    strcpy(st.antennaDescriptor, "TRM59800.00     SCIS");
    strcpy(st.receiverType, "KAVEX Q7");
    for (int s = 1; s <= 32; s++) {
        Ephemeris& e = out->navigation.eph[s - 1];
        e.sat = static_cast<int16_t>(s);
        e.iode = s;
        e.semiMajorAxis = 26560000.0;
        e.eccentricity = 0.01;
        e.toe = e.toc = t;
        e.toeSeconds = time2gpst(t, &e.week);
    }
}

// About `bytes` of frames as a base station sends them: per epoch 1004, 1012, and now and then
// station data and ephemerides.
std::vector<uint8_t> cleanStream(size_t bytes) {
    Record out;
    fillOutput(out.get());
    std::vector<uint8_t> s;
    for (int epoch = 0; s.size() < bytes; epoch++) {
        for (int type : {1004, 1012}) {
            auto f = frameOf(out.get(), type);
            s.insert(s.end(), f.begin(), f.end());
        }
        if (epoch % 10 == 0)
            for (int type : {1005, 1033, 1230}) {
                auto f = frameOf(out.get(), type);
                s.insert(s.end(), f.begin(), f.end());
            }
        out->ephemerisSatellite = 1 + epoch % 32;
        auto f = frameOf(out.get(), 1019);
        s.insert(s.end(), f.begin(), f.end());
        out->epochTime = timeadd(out->epochTime, 1.0);
    }
    return s;
}

// Hostile bytes: preambles with crafted lengths, frames with broken CRCs, and preamble runs.
std::vector<uint8_t> hostileStream(size_t bytes) {
    Record out;
    fillOutput(out.get());
    auto good = frameOf(out.get(), 1004);
    std::mt19937 rng(11);
    std::vector<uint8_t> s;
    while (s.size() < bytes) {
        switch (rng() % 4) {
            case 0:  // a run of preambles: every one a 979-byte candidate
                s.insert(s.end(), 1000, 0xD3);
                break;
            case 1: {  // headers with the longest length, filled with preambles
                for (int i = 0; i < 20; i++) s.insert(s.end(), {0xD3, 0x03, 0xFF, 0xD3, 0xD3});
                break;
            }
            case 2: {  // frames with a bad CRC
                auto f = good;
                if (!f.empty()) f.back() ^= 0x5A;
                s.insert(s.end(), f.begin(), f.end());
                break;
            }
            default:  // random bytes, half preambles
                for (int i = 0; i < 500; i++) s.push_back(rng() % 2 ? 0xD3 : static_cast<uint8_t>(rng()));
        }
    }
    return s;
}

void runStream(benchmark::State& state, const std::vector<uint8_t>& s) {
    Record in;
    in->epochTime = benchEpoch();
    strcpy(in->options, "-EPHALL");
    int64_t frames = 0;
    for (auto _ : state) {
        for (uint8_t b : s) frames += input_rtcm3(in.get(), b) != 0;
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.size()));
    state.counters["ratio_to_921600_baud"] = benchmark::Counter(
        static_cast<double>(s.size()) / kLineBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

void BM_InputClean(benchmark::State& state) {
    static const auto s = cleanStream(1 << 20);
    runStream(state, s);
}
BENCHMARK(BM_InputClean)->Unit(benchmark::kMillisecond);

void BM_InputHostileMixed(benchmark::State& state) {
    static const auto s = hostileStream(1 << 20);
    runStream(state, s);
}
BENCHMARK(BM_InputHostileMixed)->Unit(benchmark::kMillisecond);

void BM_InputHostilePreambleRun(benchmark::State& state) {
    static const std::vector<uint8_t> s(1 << 20, 0xD3);
    runStream(state, s);
}
BENCHMARK(BM_InputHostilePreambleRun)->Unit(benchmark::kMillisecond);

// One frame fed byte by byte (framing, CRC and decoding) and the decoding alone.
void decodeOne(benchmark::State& state, int type, bool framing) {
    Record out, in;
    fillOutput(out.get());
    out->ephemerisSatellite = 5;
    auto f = frameOf(out.get(), type);
    in->epochTime = out->epochTime;
    strcpy(in->options, "-EPHALL");
    memcpy(in->frameBuffer, f.data(), f.size());
    in->frameLength = static_cast<int>(f.size()) - 3;
    int r = 0;
    for (auto _ : state) {
        if (framing) {
            for (uint8_t b : f) r = input_rtcm3(in.get(), b);
        } else {
            r = decode_rtcm3(in.get());
        }
        benchmark::DoNotOptimize(r);
    }
    if (r <= 0) state.SkipWithError("frame not decoded");
    state.counters["frame_bytes"] = static_cast<double>(f.size());
}
void BM_Decode1004_12Sats(benchmark::State& state) {
    decodeOne(state, 1004, false);
}
void BM_Decode1019(benchmark::State& state) {
    decodeOne(state, 1019, false);
}
void BM_Input1004_12Sats(benchmark::State& state) {
    decodeOne(state, 1004, true);
}
void BM_Input1019(benchmark::State& state) {
    decodeOne(state, 1019, true);
}
BENCHMARK(BM_Decode1004_12Sats);
BENCHMARK(BM_Decode1019);
BENCHMARK(BM_Input1004_12Sats);
BENCHMARK(BM_Input1019);

void BM_InitFree(benchmark::State& state) {
    auto rec = std::make_unique<RtcmControl>();
    for (auto _ : state) {
        init_rtcm(rec.get());
        free_rtcm(rec.get());
    }
    state.counters["record_bytes"] = static_cast<double>(sizeof(RtcmControl));
    state.counters["heap_bytes"] = static_cast<double>(
        kRtcmMaxObs * sizeof(ObsData) + kRtcmNEph * sizeof(Ephemeris) + kRtcmNGeph * sizeof(GloEphemeris));
}
BENCHMARK(BM_InitFree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
