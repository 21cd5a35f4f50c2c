// Raw-format input through input_raw: MB/s per format on a clean stream and on a
// hostile one (sync bytes, crafted lengths, bad CRCs), each also as a multiple of a
// 921,600-baud line (92,160 B/s, counter "x921600"); ns per RANGECMPB of 24
// satellites and per GPSEPHEM.
#include <benchmark/benchmark.h>

#include "bench/raw_bench.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gnss/bits.h"
#include "rcv/oem4.h"
#include "rcv/raw_format.h"

namespace {

// The full week number. The RGEB frames store it less 2048, as 252.
constexpr int kWeek = 2300;

// Fills the 28-byte header. The length field counts the body alone, without header or CRC, and
// header bytes not written here stay zero.
void Head(RawFieldWriter& w, int id, int bodyLen, uint32_t ms) {
    const uint8_t sync[] = {0xAA, 0x44, 0x12, 28};
    for (int i = 0; i < 4; i++) w.u1(i, sync[i]);
    w.u2(4, static_cast<uint32_t>(id));
    w.u2(8, static_cast<uint32_t>(bodyLen));
    w.u2(14, kWeek);
    w.u4(16, ms);
}

// The CRC covers header and body, so every field must be set first. It is appended with the low
// byte first, making the frame four bytes longer.
std::vector<uint8_t> SealOem4(std::vector<uint8_t> f) {
    uint32_t crc = rtk_crc32(f.data(), static_cast<int>(f.size()));
    for (int i = 0; i < 4; i++) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return f;
}

// RANGECMPB with n GPS/Galileo/BeiDou records.
std::vector<uint8_t> Rangecmpb(int n, uint32_t ms) {
    // For 24 records this is 28 + 4 + 576 = 608 bytes, and 612 with the CRC.
    std::vector<uint8_t> f(28 + 4 + 24 * n);
    RawFieldWriter w(f.data(), static_cast<int>(f.size()));
    Head(w, 140, 4 + 24 * n, ms);
    w.u4(28, static_cast<uint32_t>(n));
    for (int k = 0; k < n; k++) {
        int p = 32 + 24 * k;
        // The system codes cycle through 0, 3 and 4 for GPS, Galileo and BeiDou.
        int sys = k % 3 == 0 ? 0 : k % 3 == 1 ? 3 : 4;
        // Odd records carry signal 0 and even ones a second signal whose code depends on the
        // system: 9, 12 or 1.
        int sig = k % 2 ? 0 : (sys == 0 ? 9 : sys == 3 ? 12 : 1);
        // Signal from bit 21, system from bit 16, status bits below: record 0 gives 0x01201C04.
        w.u4(p, static_cast<uint32_t>(sig) << 21 | static_cast<uint32_t>(sys) << 16 | 0x1C04);
        // The range is scaled by 128, so 2.1e7 becomes 2,688,000,000, which fits in the 36 bits
        // left above bit 28.
        uint64_t psr = static_cast<uint64_t>((2.1e7 + 1e5 * k) * 128);
        // The Doppler takes the low 28 bits. The mask cuts the negative value to that width
        // (-256,000 becomes 268,179,456); without it the upper sign bits would run into the range.
        uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(-1000 * 256)) & 0xFFFFFFFu) | psr << 28;
        for (int i = 0; i < 8; i++) w.u1(p + 4 + i, static_cast<uint8_t>(bits >> (8 * i)));
        w.i4(p + 12, -123456789);
        // Three records in a row share a number, one for each system, so 24 records use satellites
        // 1 to 8.
        w.u1(p + 17, static_cast<uint32_t>(1 + k / 3));
        // The low 21 bits hold 100 * 32 = 3200 and the bits above hold 25.
        w.u4(p + 18, (100u * 32) | 25u << 21);
    }
    return SealOem4(f);
}

std::vector<uint8_t> Gpsephem(int prn, uint32_t ms) {
    std::vector<uint8_t> f(28 + 224);
    RawFieldWriter w(f.data(), static_cast<int>(f.size()));
    Head(w, 7, 224, ms);
    w.u4(28, static_cast<uint32_t>(prn));
    // Follows the frame's second and wraps at 256, so ephemerides of different times differ in
    // this field too.
    w.u4(28 + 16, static_cast<uint32_t>(ms / 1000 % 256));
    w.u4(28 + 24, kWeek);
    w.r8(28 + 32, 7200.0);
    w.r8(28 + 40, 26560000.0);
    w.r8(28 + 216, 2.0);
    return SealOem4(f);
}

std::vector<uint8_t> Rgeb(int n, uint32_t tow) {
    int len = 32 + 44 * n;
    std::vector<uint8_t> f(len);
    RawFieldWriter w(f.data(), len);
    w.u1(0, 0xAA);
    w.u1(1, 0x44);
    w.u1(2, 0x11);
    w.u4(4, 32);
    // Unlike the length in Head, this one counts the whole frame: 32 + 44 * 24 = 1088 bytes for 24
    // records.
    w.u4(8, static_cast<uint32_t>(len));
    w.u4(12, kWeek - 2048);
    w.r8(16, tow);
    w.u4(24, static_cast<uint32_t>(n));
    for (int k = 0; k < n; k++) {
        int p = 32 + 44 * k;
        w.u4(p, static_cast<uint32_t>(1 + k % 32));
        w.r8(p + 4, 2.1e7);
        w.r8(p + 16, -1.1e8);
        w.r4(p + 32, 45.0f);
        w.r4(p + 36, 100.0f);
        // Records from index 32 on would reuse satellites 1 to 32 with bit 20 set; the 24 records
        // used here leave it clear.
        w.u4(p + 40, 1u << 10 | static_cast<uint32_t>(k >= 32) << 20);
    }
    // Byte 3 is still zero while the XOR is formed. Once it holds the result, the XOR over the
    // whole frame is zero, so no byte may change after this.
    uint8_t x = 0;
    for (uint8_t b : f) x ^= b;
    f[3] = x;
    return f;
}

// About 1 MB of frames of a format.
std::vector<uint8_t> Clean(int format) {
    std::vector<uint8_t> s;
    // Whole frames are appended until 1 MiB is reached, so the stream never ends inside one. RGEB
    // takes 964 frames of 1088 bytes.
    for (uint32_t k = 0; s.size() < (1u << 20); k++) {
        // Format 3 gets RGEB; the other formats get seven RANGECMPB and then one GPSEPHEM, at
        // times one second apart.
        std::vector<uint8_t> f = format == 3  ? Rgeb(24, k)
                                 : k % 8 == 7 ? Gpsephem(1 + k % 32, 1000 * k)
                                              : Rangecmpb(24, 1000 * k);
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

// Sync bytes everywhere, sync with crafted lengths, frames with a bad CRC or checksum.
std::vector<uint8_t> Hostile(int format) {
    std::mt19937 rng(7);
    std::vector<uint8_t> s;
    // The third sync byte is what separates the two frame families.
    const uint8_t third = format == 3 ? 0x11 : 0x12;
    while (s.size() < (1u << 20)) {
        switch (rng() % 4) {
            case 0:
                for (int i = 0; i < 64; i++) s.insert(s.end(), {0xAA, 0x44, third});
                break;
            case 1: {  // a header claiming a long frame, then noise
                s.insert(s.end(), {0xAA, 0x44, third});
                int len = 1000 + static_cast<int>(rng() % 4000);
                // The length sits at bytes 8 to 11 for format 3 and at 8 to 9 otherwise, low byte
                // first. With len = 1500 the first form gives DC 05 00 00 and the second, less the
                // header, 1472 as C0 05.
                for (int i = 3; i < (format == 3 ? 12 : 10); i++) {
                    uint8_t b = static_cast<uint8_t>(rng());
                    if (format == 3 && i >= 8) b = static_cast<uint8_t>(len >> (8 * (i - 8)));
                    if (format != 3 && i >= 8) b = static_cast<uint8_t>((len - 28) >> (8 * (i - 8)));
                    s.push_back(b);
                }
                // Setting the lowest bit makes the noise odd, so 0xAA and 0x44 cannot occur and no
                // new sync starts in it. There are enough bytes to fill the claimed frame, so its
                // check is reached.
                for (int i = 0; i < len; i++) s.push_back(static_cast<uint8_t>(rng() | 1));
                break;
            }
            case 2: {  // an impossible length
                s.insert(s.end(), {0xAA, 0x44, third});
                for (int i = 3; i < (format == 3 ? 12 : 10); i++) s.push_back(0xFF);
                break;
            }
            default: {
                std::vector<uint8_t> f = format == 3 ? Rgeb(24, 1) : Rangecmpb(24, 1000);
                // One bit flipped after sealing leaves sync and length intact, so the decoder
                // reads the whole frame before the check rejects it.
                f[f.size() / 2] ^= 0x40;
                s.insert(s.end(), f.begin(), f.end());
            }
        }
    }
    return s;
}

void Throughput(benchmark::State& st, int format, bool hostile) {
    // Streams are built on first use and kept for later calls of the same benchmark. The format is
    // the index, so it must be below 16.
    static std::vector<uint8_t> streams[2][16];
    std::vector<uint8_t>& s = streams[hostile][format];
    if (s.empty()) s = hostile ? Hostile(format) : Clean(format);
    RawStreamThroughput(st, s, format);
}

void BM_input_raw_clean(benchmark::State& st) {
    Throughput(st, static_cast<int>(st.range(0)), false);
}
void BM_input_raw_hostile(benchmark::State& st) {
    Throughput(st, static_cast<int>(st.range(0)), true);
}
BENCHMARK(BM_input_raw_clean)->Arg(2)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_input_raw_hostile)->Arg(2)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);

void OneFrame(benchmark::State& st, const std::vector<uint8_t>& f, int want) {
    BenchRaw raw(2);
    // In RTKLIB's options this asks for ephemerides even when unchanged, which matters here
    // because the same GPSEPHEM is sent over and over.
    std::snprintf(raw.p->opt, sizeof raw.p->opt, "-EPHALL");
    int r = 0;
    for (auto _ : st) {
        // `r` is overwritten by each byte, so it ends up as the result of the frame's last byte,
        // where the message completes.
        for (uint8_t b : f) r = input_raw(raw.p, 2, b);
    }
    if (r != want) st.SkipWithError("unexpected result");
}

void BM_rangecmpb_24(benchmark::State& st) {
    OneFrame(st, Rangecmpb(24, 1000), 1);
}
void BM_gpsephem(benchmark::State& st) {
    // In RTKLIB's return codes 2 stands for an ephemeris and 1 for an observation epoch.
    OneFrame(st, Gpsephem(5, 1000), 2);
}
BENCHMARK(BM_rangecmpb_24);
BENCHMARK(BM_gpsephem);

}  // namespace

BENCHMARK_MAIN();
