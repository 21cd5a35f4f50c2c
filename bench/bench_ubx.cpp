// UBX input through input_raw: MB/s on a clean stream (RXM-RAWX of 32 measurements,
// RXM-SFRBX subframes, NAV-TIMEGPS) and on a hostile one (sync bytes, crafted
// lengths, bad checksums), each also as a multiple of a 921,600-baud line (counter
// "x921600"); ns per RXM-RAWX of 32 measurements.
#include <benchmark/benchmark.h>

#include "bench/raw_bench.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "rcv/raw_format.h"
#include "rcv/ubx.h"

namespace {

// Whole UBX frames are built in memory and fed to input_raw a byte at a time. Seal puts the header
// and checksum round a payload; Rawx and GpsSubframe make the payloads, and Clean and Hostile
// chain such frames, or broken pieces, into streams of at least 1 MiB. Those two are handed as
// template arguments to the shared registration helper, while the single-frame benchmark drives
// the decoder itself and checks the result.
std::vector<uint8_t> Seal(int cls, int id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(payload.size() + 6);
    f[0] = 0xB5;
    f[1] = 0x62;
    f[2] = static_cast<uint8_t>(cls);
    f[3] = static_cast<uint8_t>(id);
    // The length goes low byte first and counts the payload alone: 1040 bytes (0x0410) become
    // 0x10, 0x04. Two bytes hold at most 65535.
    f[4] = static_cast<uint8_t>(payload.size());
    f[5] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), f.begin() + 6);
    uint8_t a = 0, b = 0;
    // The sum skips the two sync bytes and covers class, id, length and payload. b adds up the
    // successive values of a, so swapped bytes also change it; both wrap at 256.
    for (size_t i = 2; i < f.size(); i++) {
        a = static_cast<uint8_t>(a + f[i]);
        b = static_cast<uint8_t>(b + a);
    }
    f.push_back(a);
    f.push_back(b);
    return f;
}

std::vector<uint8_t> Rawx(int n, double tow) {
    // A 16-byte head and 32 bytes per measurement: n=32 gives 1040, or 1048 once sealed. The count
    // is written as one byte, so n must stay below 256.
    std::vector<uint8_t> p(16 + 32 * n);
    RawFieldWriter w(p.data(), static_cast<int>(p.size()));
    w.r8(0, tow);
    w.u2(8, 2300);
    w.u1(11, static_cast<uint32_t>(n));
    static constexpr int kGnss[] = {0, 2, 3, 6};
    for (int k = 0; k < n; k++) {
        int q = 16 + 32 * k;
        w.r8(q, 2.1e7 + 1e5 * k);
        w.r8(q + 8, 1.1e8 + k);
        w.r4(q + 16, -500.0f);
        // System and satellite number together make every measurement distinct: k=0 to 3 is
        // satellite 1 of each of the four systems, and k=31 is satellite 8 of the last.
        w.u1(q + 20, static_cast<uint32_t>(kGnss[k % 4]));
        w.u1(q + 21, static_cast<uint32_t>(1 + k / 4));
        w.u1(q + 23, 7);
        w.u2(q + 24, 3000);
        w.u1(q + 26, 42);
        w.u1(q + 28, 2);
        w.u1(q + 30, 7);
    }
    return Seal(2, 0x15, p);
}

std::vector<uint8_t> GpsSubframe(int prn, int id) {
    std::vector<uint8_t> p(8 + 40);
    RawFieldWriter w(p.data(), static_cast<int>(p.size()));
    w.u1(1, static_cast<uint32_t>(prn));
    w.u1(4, 10);
    // Each word carries 24 data bits above 6 parity bits, hence the shift by 6. The preamble 0x8B
    // fills the top byte, parity stays zero, and so do the eight words after the second.
    w.u4(8, 0x8B0000u << 6);
    w.u4(12, static_cast<uint32_t>(id << 2) << 6);
    return Seal(2, 0x13, p);
}

std::vector<uint8_t> Clean() {
    std::vector<uint8_t> s;
    // Bytes 0xFC, 0x08 are week 2300, the week Rawx writes, so time and measurements agree.
    std::vector<uint8_t> t = Seal(1, 0x20, {0, 0, 0, 0, 0, 0, 0, 0, 0xFC, 0x08, 18, 3, 0, 0, 0, 0});
    s.insert(s.end(), t.begin(), t.end());
    for (int k = 0; s.size() < (1u << 20); k++) {
        // Every fourth frame is a subframe (k=3, 7, 11). Only whole frames are added, so the
        // stream ends on a frame boundary, a little past 1 MiB.
        std::vector<uint8_t> f = k % 4 == 3 ? GpsSubframe(1 + k % 32, 1 + k % 5) : Rawx(32, 1000.0 + k);
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

std::vector<uint8_t> Hostile() {
    // A fixed seed gives the same bytes on each run, which keeps results comparable.
    std::mt19937 rng(7);
    std::vector<uint8_t> s;
    while (s.size() < (1u << 20)) {
        switch (rng() % 4) {
            case 0:
                for (int i = 0; i < 64; i++) s.insert(s.end(), {0xB5, 0x62});
                break;
            case 1: {  // a long frame announced, then noise
                int len = 1000 + static_cast<int>(rng() % 4000);
                s.insert(s.end(),
                         {0xB5, 0x62, 0x02, 0x15, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)});
                // Setting the low bit makes all the noise odd. The second sync byte, 0x62, is
                // even, so no false frame start can occur inside it.
                for (int i = 0; i < len + 2; i++) s.push_back(static_cast<uint8_t>(rng() | 1));
                break;
            }
            case 2:
                // A length of 65535 with no payload behind it: whatever piece comes next stands
                // where the payload should be.
                s.insert(s.end(), {0xB5, 0x62, 0x02, 0x15, 0xFF, 0xFF});
                break;
            default: {
                std::vector<uint8_t> f = Rawx(32, 1000.0);
                // Flips one payload bit after sealing, at index 524 of 1048, so the stored
                // checksum no longer matches.
                f[f.size() / 2] ^= 0x40;
                s.insert(s.end(), f.begin(), f.end());
            }
        }
    }
    return s;
}

// Initialising this constant registers the benchmarks before main starts; nothing reads the value
// afterwards.
[[maybe_unused]] const bool kInputRegistered = RawRegisterCleanHostile<Clean, Hostile, 4>("BM_ubx_input");

void BM_ubx_rxmrawx_32(benchmark::State& st) {
    std::vector<uint8_t> f = Rawx(32, 1000.0);
    BenchRaw raw(4);
    int r = 0;
    for (auto _ : st) {
        for (uint8_t b : f) r = input_raw(raw.p, 4, b);
    }
    // r holds the result for the frame's last byte, so this confirms that the final pass decoded a
    // full message with all 32 measurements.
    if (r != 1 || raw.p->obs.count != 32) st.SkipWithError("unexpected result");
}
BENCHMARK(BM_ubx_rxmrawx_32);

}  // namespace

BENCHMARK_MAIN();
