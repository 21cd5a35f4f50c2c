// GREIS input through input_raw: MB/s on a clean stream (epochs of 20 channels:
// RT, SI, full and relative pseudoranges, phases, Doppler, C/N0, lock times) and
// on a hostile one (line feeds before ids, crafted lengths, bad checksums), each
// also as a multiple of a 921,600-baud line (counter "x921600"); ns per epoch.
#include <benchmark/benchmark.h>

#include "bench/raw_bench.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "rcv/javad.h"
#include "rcv/raw_format.h"

namespace {

constexpr int kChannels = 20;

// One message behind a line feed: id, body length in hex, body, checksum.
void Message(std::vector<uint8_t>& s, const char* id, const std::vector<uint8_t>& body) {
    s.push_back('\n');
    const size_t start = s.size();
    char head[6];
    std::snprintf(head, sizeof head, "%.2s%03X", id, static_cast<unsigned>(body.size() + 1));
    s.insert(s.end(), head, head + 5);
    s.insert(s.end(), body.begin(), body.end());
    uint8_t c = 0;
    for (size_t i = start; i < s.size(); i++) {
        c ^= s[i];
        c = static_cast<uint8_t>((c << 2) | (c >> 6));
    }
    s.push_back(c);
}

template <typename F>
std::vector<uint8_t> PerChannel(int bytes, F value) {
    std::vector<uint8_t> b(static_cast<size_t>(bytes * kChannels));
    RawFieldWriter w(b.data(), static_cast<int>(b.size()));
    for (int i = 0; i < kChannels; i++) value(w, bytes * i, i);
    return b;
}

void Epoch(std::vector<uint8_t>& s, uint32_t tod) {
    std::vector<uint8_t> rt(5);
    RawFieldWriter(rt.data(), 5).u4(0, tod);
    Message(s, "~~", rt);
    std::vector<uint8_t> si;
    for (int i = 0; i < kChannels; i++) si.push_back(static_cast<uint8_t>(i < 12 ? 1 + i : 71 + i));
    Message(s, "SI", si);
    Message(s, "rc", PerChannel(4, [](RawFieldWriter& w, int o, int i) { w.i4(o, 7000000 + 1000 * i); }));
    Message(s, "2R",
            PerChannel(4, [](RawFieldWriter& w, int o, int i) { w.r4(o, 1e-9f * static_cast<float>(i)); }));
    Message(s, "PC", PerChannel(8, [](RawFieldWriter& w, int o, int i) { w.r8(o, 1.1e8 + i); }));
    Message(s, "2p", PerChannel(4, [](RawFieldWriter& w, int o, int i) { w.i4(o, 1000 * i); }));
    Message(s, "DC", PerChannel(4, [](RawFieldWriter& w, int o, int i) { w.i4(o, -5000000 + i); }));
    Message(s, "EC", PerChannel(1, [](RawFieldWriter& w, int o, int i) { w.u1(o, 40 + i % 10); }));
    Message(s, "TC", PerChannel(2, [](RawFieldWriter& w, int o, int) { w.u2(o, 100); }));
}

std::vector<uint8_t> Clean() {
    std::vector<uint8_t> s;
    std::vector<uint8_t> rd = {0xE8, 0x07, 2, 4, 0, 0};
    std::vector<uint8_t> rt(5);
    RawFieldWriter(rt.data(), 5).u4(0, 36000000);
    Message(s, "~~", rt);
    Message(s, "RD", rd);
    for (uint32_t k = 1; s.size() < (1u << 20); k++) Epoch(s, 36000000 + 100 * k);
    return s;
}

std::vector<uint8_t> Hostile() {
    std::mt19937 rng(7);
    std::vector<uint8_t> s;
    while (s.size() < (1u << 20)) {
        switch (rng() % 4) {
            case 0:  // ids behind line feeds without a valid length
                for (int i = 0; i < 64; i++) s.insert(s.end(), {'\n', 'r', 'c', 'x'});
                break;
            case 1: {  // a long message announced, then noise
                s.insert(s.end(), {'\n', 'P', 'C', 'F', 'F', 'F'});
                for (int i = 0; i < 0xFFF; i++) s.push_back(static_cast<uint8_t>(rng()));
                break;
            }
            case 2:
                s.insert(s.end(), {'\n', 'S', 'I', '0', '0', '0'});
                break;
            default: {
                std::vector<uint8_t> e;
                Epoch(e, 36000000);
                e[e.size() / 2] ^= 0x40;
                s.insert(s.end(), e.begin(), e.end());
            }
        }
    }
    return s;
}

[[maybe_unused]] const bool kInputRegistered = RawRegisterCleanHostile<Clean, Hostile, 9>("BM_javad_input");

// One epoch of 20 channels, handed out by the next epoch's time message.
void BM_javad_epoch_20(benchmark::State& st) {
    std::vector<uint8_t> s;
    std::vector<uint8_t> rt(5), rd = {0xE8, 0x07, 2, 4, 0, 0};
    RawFieldWriter(rt.data(), 5).u4(0, 36000000);
    Message(s, "~~", rt);
    Message(s, "RD", rd);
    BenchRaw raw(9);
    for (uint8_t b : s) input_raw(raw.p, 9, b);
    std::vector<uint8_t> e[2];
    Epoch(e[0], 36000100);
    Epoch(e[1], 36000200);
    int handed = 0;
    int64_t k = 0;
    for (auto _ : st) {
        for (uint8_t b : e[k++ & 1]) handed += input_raw(raw.p, 9, b) == 1;
    }
    if (st.iterations() > 1 && (handed < st.iterations() - 1 || raw.p->obs.count != kChannels)) {
        std::fprintf(stderr, "handed %d of %lld, %d channels\n", handed,
                     static_cast<long long>(st.iterations()), raw.p->obs.count);
        st.SkipWithError("unexpected result");
    }
}
BENCHMARK(BM_javad_epoch_20);

}  // namespace

BENCHMARK_MAIN();
