// Navigation-message decoding: the Viterbi add-compare-select (written-out butterflies against a loop
// over the states), decodemsg per message type and for one interrupt's 72 messages, and the ephemeris
// decoders per system.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "nav/bds_subframe.h"
#include "nav/gal_irn_subframe.h"
#include "nav/glo_string.h"
#include "nav/gps_subframe.h"
#include "nav/proc_nav.h"
#include "nav/viterbi27.h"

namespace {

// Times the navigation decoders on pseudo-random input from fixed seeds, so that repeated runs see
// the same data. The Viterbi benchmarks take hard 0 or 255 symbols, two per bit step, and the
// message benchmarks decode a fresh copy of a prepared message each time. The ephemeris benchmarks
// fill a buffer with noise, overwrite the fields that the decoder checks, and then decode that
// unchanged buffer into a cleared record on each pass.
std::vector<uint8_t> softSymbols(int steps) {
    std::mt19937 rng(3);
    std::vector<uint8_t> s(2 * steps);
    for (auto& x : s) x = (rng() & 1) ? 255 : 0;
    return s;
}

// ns per bit step: items are bit steps.
void BM_ViterbiUnrolled(benchmark::State& state) {
    Viterbi27Decoder* vp = create_viterbi27_port(750);
    const auto syms = softSymbols(292);
    for (auto _ : state) {
        // Restarts the decoder on every pass, so that each one times the same 292 steps and not a
        // continuation of the last.
        init_viterbi27_port(vp, 0);
        update_viterbi27_blk_port(vp, syms.data(), 292);
        benchmark::DoNotOptimize(vp->oldMetrics[0]);
    }
    state.SetItemsProcessed(state.iterations() * 292);
    delete_viterbi27_port(vp);
}
BENCHMARK(BM_ViterbiUnrolled);

// Uses the same seed, symbols and step count as BM_ViterbiUnrolled; the two rates compare directly
// only while these stay equal.
void BM_ViterbiLoop(benchmark::State& state) {
    Viterbi27Decoder* vp = create_viterbi27_port(750);
    const auto syms = softSymbols(292);
    for (auto _ : state) {
        init_viterbi27_port(vp, 0);
        update_viterbi27_blk_loop(vp, syms.data(), 292);
        benchmark::DoNotOptimize(vp->oldMetrics[0]);
    }
    state.SetItemsProcessed(state.iterations() * 292);
    delete_viterbi27_port(vp);
}
BENCHMARK(BM_ViterbiLoop);

NavMessage randomMessage(std::mt19937& rng, int type) {
    NavMessage m{};
    for (auto& w : m.words) w = rng();
    // The type goes in after the random fill, which would otherwise overwrite it.
    navMsgSetByte(&m, 7, static_cast<uint8_t>(type));
    return m;
}

std::vector<uint8_t> navicBlock(std::mt19937& rng) {
    std::vector<uint8_t> b(kNavIcSymbolBlock);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // These two bytes are set after the fill for the same reason; the rest of the block stays
    // noise.
    b[0] = 0xEB;
    b[1] = 0x90;
    return b;
}

// One message of the type per iteration (µs per message in the time column).
void BM_decodemsg(benchmark::State& state) {
    std::mt19937 rng(4);
    const int type = static_cast<int>(state.range(0));
    const NavMessage src = randomMessage(rng, type);
    const auto blk = navicBlock(rng);
    for (auto _ : state) {
        // decodemsg gets a writable message, so it works on a copy and src stays as built; the
        // copy is part of the measured time.
        NavMessage m = src;
        decodemsg(&m, blk.data());
        benchmark::DoNotOptimize(m.words[3]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decodemsg)->Arg(1)->Arg(9)->Arg(20)->Arg(22)->Arg(23)->Arg(33)->Unit(benchmark::kMicrosecond);

// One interrupt's worth: 72 channels (24 GPS, 12 GLONASS, 12 BeiDou, 12 Galileo, 12 NavIC); the
// epoch is 50 ms.
void BM_decodemsg72(benchmark::State& state) {
    std::mt19937 rng(5);
    std::vector<NavMessage> msgs;
    const int mix[] = {1, 1, 20, 22, 9, 33};
    // The six entries repeat twelve times over 72 messages; type 1 stands twice in the list and so
    // gets 24 of them.
    for (int i = 0; i < 72; i++) msgs.push_back(randomMessage(rng, mix[i % 6]));
    const auto blk = navicBlock(rng);
    for (auto _ : state) {
        for (const auto& src : msgs) {
            NavMessage m = src;
            decodemsg(&m, blk.data());
            benchmark::DoNotOptimize(m.words[3]);
        }
    }
    // The time column covers the whole batch of 72, while the item rate counts single messages.
    state.SetItemsProcessed(state.iterations() * 72);
}
BENCHMARK(BM_decodemsg72)->Unit(benchmark::kMicrosecond);

std::vector<uint8_t> randomBuffer(size_t n, int seed) {
    std::mt19937 rng(static_cast<uint32_t>(seed));
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Ephemeris decodes per system, with the identity fields set so that every check passes.
void BM_EphemerisGps(benchmark::State& state) {
    SetGpsRefWeek(2300);
    std::vector<std::vector<uint8_t>> sf;
    for (int id = 1; id <= 3; id++) {
        auto b = randomBuffer(30, id);
        setbitu(b.data(), 43, 3, static_cast<uint32_t>(id));
        sf.push_back(b);
    }
    // The same issue number, 77, goes into all three subframes; changing it in only one would make
    // the set inconsistent.
    setbitu(sf[1].data(), 48, 8, 77);  // IODE
    setbitu(sf[2].data(), 216, 8, 77);
    setbitu(sf[0].data(), 168, 8, 77);  // IODC low 8 bits
    for (auto _ : state) {
        // Cleared once per pass and then shared by the three subframes, which fill it between
        // them.
        Ephemeris e{};
        for (const auto& b : sf)
            benchmark::DoNotOptimize(decode_frame(b.data(), &e, nullptr, nullptr, nullptr, nullptr));
    }
}
BENCHMARK(BM_EphemerisGps)->Unit(benchmark::kMicrosecond);

void BM_EphemerisBds(benchmark::State& state) {
    auto b = randomBuffer(3 * kBdsSlotBytes, 7);
    for (int k = 0; k < 3; k++) {
        setbitu(b.data() + k * kBdsSlotBytes, 15, 3, static_cast<uint32_t>(k + 1));
        // The three slots get 1000, 1006 and 1012, six seconds apart. Each value is split into its
        // upper 8 and lower 12 bits: 1000 gives 0 and 1000, and writing the 0 also clears the
        // random bits there.
        const uint32_t sow = 1000 + 6 * k;
        setbitu(b.data() + k * kBdsSlotBytes, 18, 8, sow >> 12);
        setbitu(b.data() + k * kBdsSlotBytes, 30, 12, sow & 0xFFF);
    }
    for (auto _ : state) {
        Ephemeris e{};
        benchmark::DoNotOptimize(decode_bds_d1(b.data(), &e, nullptr));
    }
}
BENCHMARK(BM_EphemerisBds)->Unit(benchmark::kMicrosecond);

void BM_EphemerisGlonass(benchmark::State& state) {
    auto b = randomBuffer(40, 8);
    // The four strings lie 80 bits apart, with their numbers 1 to 4 starting at bits 1, 81, 161
    // and 241.
    for (int s = 0; s < 4; s++) setbitu(b.data(), 80 * s + 1, 4, static_cast<uint32_t>(s + 1));
    // Bit 310 is bit 70 of the fourth string, as 3 * 80 + 70 = 310.
    setbitu(b.data(), 310, 5, 9);
    const GnssTime now = gpst2time(2300, 345600);
    for (auto _ : state) {
        GloEphemeris g{};
        g.tof = now;
        benchmark::DoNotOptimize(decode_glostr(b.data(), &g));
    }
}
BENCHMARK(BM_EphemerisGlonass)->Unit(benchmark::kMicrosecond);

void BM_EphemerisGalileo(benchmark::State& state) {
    auto b = randomBuffer(11 * 16, 9);
    for (int w = 0; w <= 5; w++) setbitu(b.data(), 128 * w, 6, static_cast<uint32_t>(w));
    setbitu(b.data(), 6, 2, 2);
    // Words 1 to 4 must carry one common issue number, or they would not belong to the same
    // ephemeris.
    for (int w = 1; w <= 4; w++) setbitu(b.data(), 128 * w + 6, 10, 300);
    // Bit 528 is bit 16 of word 4 (4 * 128 + 16), directly behind the ten-bit issue number written
    // above.
    setbitu(b.data(), 528, 6, 11);
    for (auto _ : state) {
        Ephemeris e{};
        benchmark::DoNotOptimize(decode_gal_inav(b.data(), &e));
    }
}
BENCHMARK(BM_EphemerisGalileo)->Unit(benchmark::kMicrosecond);

void BM_EphemerisNavIc(benchmark::State& state) {
    auto b = randomBuffer(66, 10);
    setbitu(b.data(), 27, 2, 0);
    setbitu(b.data(), 264 + 27, 2, 1);
    // The two halves, 264 bits each, get consecutive counts, 5000 and 5001.
    setbitu(b.data(), 8, 17, 5000);
    setbitu(b.data(), 264 + 8, 17, 5001);
    // Copies two random bits of the first half into the second, so that both halves agree there.
    setbitu(b.data(), 264 + 25, 2, getbitu(b.data(), 25, 2));
    for (auto _ : state) {
        Ephemeris e{};
        benchmark::DoNotOptimize(decode_irnss_nav(b.data(), &e));
    }
}
BENCHMARK(BM_EphemerisNavIc)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
