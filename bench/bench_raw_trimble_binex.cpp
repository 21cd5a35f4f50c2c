// BINEX (11), RT17 (12) and CMR (14) through input_raw: MB/s on a clean and a
// hostile stream, also as a multiple of a 921,600-baud line (92,160 B/s, counter
// "x921600"); ns per CMR type-0 message of 12 satellites, RT17 type-17 message of
// 12 satellites and BINEX 0x7F-05 record of 20 satellites.
#include <benchmark/benchmark.h>

#include "bench/raw_bench.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gnss/bits.h"
#include "rcv/raw_format.h"

namespace {

// Packs fields of any width up to 32 bits, highest bit first. `n` counts the bits written, and
// unused bits of the last byte stay zero.
struct BitOut {
    std::vector<uint8_t> b;
    int n = 0;
    void put(uint32_t v, int len) {
        for (int i = len - 1; i >= 0; i--) {
            // At a byte boundary a new zero byte is opened. From empty, put(5, 3) sets bits 7 and
            // 5, giving 0xA0 and n = 3.
            if (n % 8 == 0) b.push_back(0);
            if ((v >> i) & 1) b.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
            n++;
        }
    }
};

// Wraps data in a Trimble packet: four bytes in front, a checksum and the end byte 0x03 behind.
// The length is a single byte, so data may hold at most 255 bytes.
std::vector<uint8_t> Trimble(uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f;
    f.reserve(data.size() + 6);
    for (uint8_t b : {uint8_t{0x02}, uint8_t{0x00}, type, static_cast<uint8_t>(data.size())}) f.push_back(b);
    for (uint8_t b : data) f.push_back(b);
    uint8_t sum = 0;
    // The sum starts at index 1: it leaves out the start byte and covers status, type, length and
    // data.
    for (size_t i = 1; i < f.size(); i++) sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x03);
    return f;
}

// The header takes 48 bits and each satellite 64 for L1 and 56 for L2, so 12 satellites make 6 +
// 12 * 15 = 186 bytes, within one packet.
std::vector<uint8_t> CmrType0(int nsat, uint32_t ms) {
    BitOut o;
    o.put(1, 8);
    o.put(static_cast<uint32_t>(nsat), 8);
    // 18 bits hold up to 262,143 ms; larger times would lose their upper bits.
    o.put(ms, 18);
    o.put(0, 14);
    for (int i = 0; i < nsat; i++) {
        // Five bits limit the satellite number to 31.
        o.put(static_cast<uint32_t>(i + 1), 5);
        o.put(3, 3);  // phase valid, L2 follows
        o.put(1234567u + i, 24);
        o.put(0x12345, 20);
        o.put(9, 4);
        o.put(3, 8);
        o.put(0xF8, 8);
        o.put(0x1234, 16);
        o.put(0x54321, 20);
        o.put(7, 4);
        o.put(1, 8);
    }
    return Trimble(0x93, o.b);
}

std::vector<uint8_t> Rt17Type17(int nsat, double ms) {
    // 17 bytes ahead of the satellites and 34 for each: 425 bytes for 12, too many for one packet.
    std::vector<uint8_t> rec(17 + 34 * nsat);
    RawFieldWriter w(rec.data(), static_cast<int>(rec.size()), true);
    w.r8(0, ms);
    w.u1(16, static_cast<uint32_t>(nsat));
    for (int i = 0; i < nsat; i++) {
        int p = 17 + 34 * i;
        w.u1(p, static_cast<uint32_t>(i + 1));
        w.u1(p + 1, 0x40 | 0x10);
        // Moves past the satellite's six leading bytes, so the offsets below count from its
        // measurement block.
        p += 6;
        w.u1(p, 45);
        w.r8(p + 1, 2.1e7 + i);
        w.r8(p + 9, 1.1e8);
        w.r4(p + 17, -1000.0f);
    }
    std::vector<uint8_t> out;
    // Rounds up: (425 + 239) / 240 = 2 pages, of 240 and 185 bytes.
    int pages = static_cast<int>((rec.size() + 239) / 240);
    for (int k = 0; k < pages; k++) {
        // The second byte holds the page number in its upper half and the page count in its lower
        // half, 0x12 and then 0x22 for two pages, so there can be at most 15. The 7 is the same on
        // all pages of a record. With these four bytes a full page is 244, which fits the packet's
        // length byte.
        std::vector<uint8_t> d = {0, static_cast<uint8_t>((k + 1) << 4 | pages), 7, 1};
        size_t a = 240u * k, e = std::min(rec.size(), a + 240);
        d.insert(d.end(), rec.begin() + static_cast<long>(a), rec.begin() + static_cast<long>(e));
        std::vector<uint8_t> pk = Trimble(0x57, d);
        out.insert(out.end(), pk.begin(), pk.end());
    }
    return out;
}

std::vector<uint8_t> Binex7f05(int nsat, uint16_t ms) {
    BitOut o;
    for (uint32_t v : {5u, 0u, 0u, 0x5Au, 0x10u}) o.put(v, 8);
    o.put(ms, 16);
    // The count is stored less one: 20 satellites are written as 19.
    o.put(static_cast<uint32_t>(nsat - 1), 8);
    for (int i = 0; i < nsat; i++) {
        o.put(static_cast<uint32_t>(i % 32 + 1), 8);
        // The upper four bits hold the number of observations that follow for the satellite, here
        // two.
        o.put(2 << 4, 8);
        o.put(0, 8);  // 1C
        o.put(110, 8);
        // The fields below are not byte-sized alone but add up to whole bytes: 2 + 32 + 6 and 2 +
        // 22. A satellite takes 24 bytes in all, so each one starts on a byte boundary.
        o.put(0, 2);
        o.put(328125000u + i, 32);
        o.put(3, 6);
        o.put(0, 2);
        o.put(1000, 22);
        o.put(0x80 | 14, 8);  // 2L with flags
        o.put(0x40 | 0x04, 8);
        o.put(90, 8);
        o.put(0, 4);
        o.put(4567, 20);
        o.put(777, 24);
        o.put(256000, 24);
    }
    std::vector<uint8_t> f = {0xE2, 0x7F};
    size_t L = o.b.size();
    // Lengths from 128 up take two bytes of seven bits, with the top bit of the first as the
    // marker. For 20 satellites L is 488, written as 0x83 0x68 (3 * 128 + 104).
    if (L < 0x80) {
        f.push_back(static_cast<uint8_t>(L));
    } else {
        f.push_back(static_cast<uint8_t>(0x80 | (L >> 7)));
        f.push_back(static_cast<uint8_t>(L & 0x7F));
    }
    f.insert(f.end(), o.b.begin(), o.b.end());
    // Counts the record id, the length bytes and the payload, leaving out the sync byte.
    size_t body = f.size() - 1;
    // The size selects the check: one XOR byte below 128, otherwise a 16-bit CRC with the high
    // byte first. 20 satellites give 491 and so the CRC.
    if (body < 128) {
        uint8_t x = 0;
        for (size_t i = 1; i < f.size(); i++) x ^= f[i];
        f.push_back(x);
    } else {
        uint16_t c = rtk_crc16(f.data() + 1, static_cast<int>(body));
        f.push_back(static_cast<uint8_t>(c >> 8));
        f.push_back(static_cast<uint8_t>(c));
    }
    return f;
}

std::vector<uint8_t> Frame(int format, uint32_t k) {
    switch (format) {
        case 11:
            return Binex7f05(20, static_cast<uint16_t>(k));
        case 12:
            return Rt17Type17(12, 1000.0 * (k + 1));
        default:
            // The time starts again after 200 frames; its largest value, 199,000 ms, stays within
            // the 18 bits of the message.
            return CmrType0(12, 1000 * (k % 200));
    }
}

std::vector<uint8_t> Clean(int format) {
    std::vector<uint8_t> s;
    for (uint32_t k = 0; s.size() < (1u << 20); k++) {
        std::vector<uint8_t> f = Frame(format, k);
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

// Sync patterns everywhere, starts with crafted lengths followed by noise, and
// frames with a spoiled byte.
std::vector<uint8_t> Hostile(int format) {
    std::mt19937 rng(7);
    std::vector<uint8_t> s;
    // For RT17 and CMR the start includes the status and type bytes, so the next byte pushed is
    // the length.
    std::vector<uint8_t> start = format == 11   ? std::vector<uint8_t>{0xE2, 0x7F}
                                 : format == 12 ? std::vector<uint8_t>{0x02, 0x00, 0x57}
                                                : std::vector<uint8_t>{0x02, 0x00, 0x93};
    while (s.size() < (1u << 20)) {
        switch (rng() % 3) {
            case 0:
                for (int i = 0; i < 64; i++) s.insert(s.end(), start.begin(), start.end());
                break;
            case 1: {
                s.insert(s.end(), start.begin(), start.end());
                // 0x9F 0x7F claims 31 * 128 + 127 = 4095 bytes for BINEX; 0xFF claims 255 for the
                // other two.
                if (format == 11)
                    s.insert(s.end(), {0x9F, 0x7F});
                else
                    s.push_back(0xFF);
                // 4200 bytes outlast either claimed length. Clearing the two lowest bits rules out
                // 0x02, 0x03 and 0xE2, so the noise holds neither a start nor a Trimble end byte.
                for (int i = 0; i < 4200; i++) s.push_back(static_cast<uint8_t>(rng() & 0xFC));
                break;
            }
            default: {
                std::vector<uint8_t> f = Frame(format, 1);
                // A single flipped bit halfway through leaves the start and length bytes as they
                // were, so the fault shows up only in the check.
                f[f.size() / 2] ^= 0x40;
                s.insert(s.end(), f.begin(), f.end());
            }
        }
    }
    return s;
}

void Throughput(benchmark::State& st, int format, bool hostile) {
    static std::vector<uint8_t> streams[2][16];
    std::vector<uint8_t>& s = streams[hostile][format];
    if (s.empty()) s = hostile ? Hostile(format) : Clean(format);
    // The CMR and RT17 messages built here carry a time but no week, which the option supplies. A
    // clean stream that yields nothing is reported as an error, since its speed would mean little;
    // a hostile one may yield nothing.
    if (RawStreamThroughput(st, s, format, "-WEEK=2300") == 0 && !hostile)
        st.SkipWithError("nothing decoded");
}

void BM_input_raw_clean(benchmark::State& st) {
    Throughput(st, static_cast<int>(st.range(0)), false);
}
void BM_input_raw_hostile(benchmark::State& st) {
    Throughput(st, static_cast<int>(st.range(0)), true);
}
BENCHMARK(BM_input_raw_clean)->Arg(11)->Arg(12)->Arg(14)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_input_raw_hostile)->Arg(11)->Arg(12)->Arg(14)->Unit(benchmark::kMillisecond);

void OneMessage(benchmark::State& st, int format, const std::vector<uint8_t>& f, int want) {
    BenchRaw raw(format, "-WEEK=2300");
    int r = 0;
    for (auto _ : st) {
        // The last byte's result is what remains in `r`. For RT17 that byte ends the second page,
        // where the record becomes complete.
        for (uint8_t b : f) r = input_raw(raw.p, format, b);
    }
    if (r != want) st.SkipWithError("unexpected result");
}

void BM_cmr_type0_12(benchmark::State& st) {
    OneMessage(st, 14, CmrType0(12, 5000), 1);
}
void BM_rt17_type17_12(benchmark::State& st) {
    // Two packets, so the time per iteration includes joining the pages.
    OneMessage(st, 12, Rt17Type17(12, 5000.0), 1);
}
void BM_binex_7f05_20(benchmark::State& st) {
    OneMessage(st, 11, Binex7f05(20, 5), 1);
}
BENCHMARK(BM_cmr_type0_12);
BENCHMARK(BM_rt17_type17_12);
BENCHMARK(BM_binex_7f05_20);

}  // namespace

BENCHMARK_MAIN();
