// RTCM 3 codec benchmarks: input throughput on a clean legacy stream, on a synthetic mix shaped like a
// base station's output (MSM7 of four systems, legacy observations, ephemerides, station messages, all
// made by this project's own encoder: a round trip, not a recording) and on hostile input, as MB/s and
// as a ratio to the byte rate of a 921,600-baud line (10 bit times a byte: 92,160 bytes/s); decode time
// of one 1004 and one 1019 frame, and the time and size of init_rtcm.
// With RCV_RTCM_MIX_FILE set, BM_InputSyntheticMix also writes its stream to that file (for timing
// other decoders on the same bytes).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

constexpr double kLineBytesPerSecond = 921600.0 / 10.0;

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

void addObs(RtcmControl* out, int sys, int prn, std::initializer_list<const char*> codes, double t) {
    ObsData& o = out->observations.data[out->observations.count++];
    o = ObsData{};
    o.time = out->epochTime;
    o.sat = static_cast<uint8_t>(satno(sys, prn));
    for (const char* c : codes) {
        uint8_t code = obs2code(c, nullptr);
        int slot = code2index(o.sat, code) - 1;
        if (slot < 0) continue;
        double lam = satwavelen(o.sat, slot, code, &out->navigation);
        o.code[slot] = code;
        o.range[slot] = 2.1e7 + prn * 54321.123 + slot * 1.7 + t * (prn * 37.0 - 600.0);
        o.phase[slot] = lam > 0 ? o.range[slot] / lam + 77.7 : 0.0;
        o.doppler[slot] = lam > 0 ? static_cast<float>(-(prn * 37.0 - 600.0) / lam) : 0.0f;
        o.snr[slot] = static_cast<uint8_t>(150 + prn);
    }
}

void setEphemeris(RtcmControl* out, int sat, GnssTime t) {
    Ephemeris& e = out->navigation.eph[sat - 1];
    e.sat = static_cast<int16_t>(sat);
    e.iode = e.iodc = sat % 200;
    e.semiMajorAxis = 26560000.0;
    e.eccentricity = 0.01;
    e.inclination = 0.95;
    e.toe = e.toc = t;
    e.toeSeconds = time2gpst(t, &e.week);
}

// About `bytes` made by this project's own encoder, shaped like a four-system base station at 1 Hz
// (a synthetic mix, not a recording): every epoch MSM7 of GPS, GLONASS, Galileo and BeiDou (64
// observations, the BeiDou set split over several messages) and the legacy 1004 and 1012 of the same
// epoch; one ephemeris of each system an epoch, and every 10 epochs 1005, 1033 and 1230.
std::vector<uint8_t> syntheticMixStream(size_t bytes) {
    Record out;
    fillOutput(out.get());
    const GnssTime t0 = benchEpoch();
    for (int s = 1; s <= 24; s++) {
        GloEphemeris& g = out->navigation.geph[s - 1];
        g.sat = static_cast<int16_t>(satno(SYS_GLO, s));
        g.frequency = s % 14 - 7;
        g.toe = g.tof = t0;
        g.position[0] = 1.2e7;
    }
    for (int p = 1; p <= 36; p++) setEphemeris(out.get(), satno(SYS_GAL, p), t0);
    for (int p = 1; p <= 63; p++) setEphemeris(out.get(), satno(SYS_CMP, p), gpst2bdt(t0));
    const int ephSats[4][2] = {{SYS_GPS, 32}, {SYS_GLO, 24}, {SYS_GAL, 36}, {SYS_CMP, 63}};
    const int ephTypes[4] = {1019, 1020, 1046, 1042};
    std::vector<uint8_t> s;
    auto append = [&](int type, int sync) {
        if (!gen_rtcm3(out.get(), type, sync)) return false;
        s.insert(s.end(), out->frameBuffer, out->frameBuffer + out->frameBytes);
        return true;
    };
    for (int epoch = 0; s.size() < bytes; epoch++) {
        RtcmControl* o = out.get();
        o->epochTime = timeadd(t0, epoch);
        o->observations.count = 0;
        for (int p = 1; p <= 12; p++) addObs(o, SYS_GPS, p, {"1C", "2W", "5X"}, epoch);
        for (int p = 1; p <= 8; p++) addObs(o, SYS_GLO, p, {"1C", "2P"}, epoch);
        for (int p = 1; p <= 10; p++) addObs(o, SYS_GAL, p, {"1X", "7X", "5X"}, epoch);
        for (int p = 19; p <= 52; p++) addObs(o, SYS_CMP, p, {"2I", "5X", "6I"}, epoch);
        // the base-station output's loop: ask again while the encoder leaves epochComplete at 0
        o->epochComplete = 1;
        const int msm[4] = {1077, 1087, 1097, 1127};
        for (int k = 0; k < 4; k++)
            for (int guard = 0; guard < 64; guard++)
                if (!append(msm[k], 1) || o->epochComplete) break;
        append(1004, 1);
        append(1012, 0);
        for (int k = 0; k < 4; k++) {
            o->ephemerisSatellite = satno(ephSats[k][0], 1 + epoch % ephSats[k][1]);
            append(ephTypes[k], 0);
        }
        if (epoch % 10 == 0)
            for (int type : {1005, 1033, 1230}) append(type, 0);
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
    state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(s.size()) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ratio_to_921600_baud"] = benchmark::Counter(
        static_cast<double>(s.size()) / kLineBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

void BM_InputClean(benchmark::State& state) {
    static const auto s = cleanStream(1 << 20);
    runStream(state, s);
}
BENCHMARK(BM_InputClean)->Unit(benchmark::kMillisecond);

void BM_InputSyntheticMix(benchmark::State& state) {
    static const auto s = syntheticMixStream(1 << 20);
    if (const char* file = std::getenv("RCV_RTCM_MIX_FILE")) {
        if (FILE* f = std::fopen(file, "wb")) {
            std::fwrite(s.data(), 1, s.size(), f);
            std::fclose(f);
        }
    }
    runStream(state, s);
}
BENCHMARK(BM_InputSyntheticMix)->Unit(benchmark::kMillisecond);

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
