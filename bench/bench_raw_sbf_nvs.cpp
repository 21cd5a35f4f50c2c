// Raw-format input of the SBF (13), NVS BINR (10), GW10 (8) and Crescent (6)
// decoders through input_raw: MB/s on a clean stream and on a hostile one (sync
// patterns, crafted lengths, bad checksums), each also as a multiple of a
// 921,600-baud line (92,160 B/s, counter "x921600"); ns per SBF MeasEpoch of 30
// satellites with three signals each.
#include <benchmark/benchmark.h>

#include "bench/raw_bench.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gnss/bits.h"
#include "rcv/raw_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// MeasEpoch: n satellites, each one type-1 and two type-2 sub-blocks.
Bytes MeasEpoch(int n, uint32_t towMs) {
    // A 20-byte header plus 44 bytes per satellite: 30 satellites make 1340 bytes.
    const int len = 20 + n * (20 + 2 * 12);
    Bytes f(static_cast<size_t>(len));
    RawFieldWriter w(f.data(), len);
    w.u1(0, 0x24);
    w.u1(1, 0x40);
    w.u2(4, 4027);
    w.u2(6, static_cast<uint32_t>(len));
    w.u4(8, towMs);
    w.u2(12, 2300);
    w.u1(14, static_cast<uint32_t>(n));
    // The two sub-block sizes, 20 and 12, are part of the message and must match the steps used
    // for p and q below.
    w.u1(15, 20);
    w.u1(16, 12);
    for (int k = 0, p = 20; k < n; k++, p += 44) {
        w.u1(p + 1, 0);
        w.u1(p + 2, static_cast<uint32_t>(1 + k));
        w.u4(p + 4, 21000000u + 1000u * static_cast<uint32_t>(k));
        w.i4(p + 8, -123456);
        w.u2(p + 12, 1234);
        w.u1(p + 14, 3);
        w.u1(p + 15, 160);
        w.u2(p + 16, 30);
        // Announces the two type-2 sub-blocks that the inner loop writes right after this one.
        w.u1(p + 19, 2);
        for (int j = 0; j < 2; j++) {
            int q = p + 20 + 12 * j;
            // Signal codes 3 and 4 join code 0 of the type-1 block, which makes three signals per
            // satellite.
            w.u1(q, j == 0 ? 3 : 4);
            w.u1(q + 1, 20);
            w.u1(q + 2, 120);
            w.u2(q + 6, 700);
            w.u2(q + 8, 300);
            w.u2(q + 10, 40);
        }
    }
    // The CRC skips the sync and itself and covers the bytes from offset 4 to the end, 1336 for 30
    // satellites. It has to be written last.
    uint16_t crc = rtk_crc16(f.data() + 4, len - 4);
    w.u2(2, crc);
    return f;
}

// NVS 0xF5 with n GPS blocks, DLE doubled.
Bytes NvsRaw(int n, double towMs) {
    // The payload is laid out without doubling first, so that field offsets stay fixed: 27 + 30 *
    // 20 = 627 bytes for 20 satellites.
    Bytes p(static_cast<size_t>(27 + 30 * n));
    RawFieldWriter w(p.data(), static_cast<int>(p.size()));
    w.r8(0, towMs);
    w.u2(8, 2300);
    for (int k = 0; k < n; k++) {
        int q = 27 + 30 * k;
        w.u1(q, 2);
        w.u1(q + 1, static_cast<uint32_t>(1 + k));
        w.u1(q + 3, 45);
        w.r8(q + 4, 1.1e8 + k);
        w.r8(q + 12, 70.0 + k * 0.01);
        w.r8(q + 20, -1000.0);
        w.u1(q + 28, 0x10);  // a DLE byte to double
    }
    Bytes f = {0x10, 0xF5};
    // A lone 0x10 in the payload could be taken for the start of the closing 0x10 0x03. Doubling
    // covers values that happen to be 0x10 too, such as the number of satellite 16.
    for (uint8_t b : p) {
        f.push_back(b);
        if (b == 0x10) f.push_back(0x10);
    }
    f.insert(f.end(), {0x10, 0x03});
    return f;
}

// GW10 0x08 with 12 valid records.
Bytes Gw10Raw(double tow) {
    // 10 bytes ahead of the records, 16 records of 23 and one checksum byte: 10 + 368 + 1 = 379.
    Bytes f(379);
    RawFieldWriter w(f.data(), 379, true);
    w.u1(0, 0x8B);
    w.u1(1, 0x08);
    w.r8(2, tow);
    for (int k = 0; k < 16; k++) {
        int p = 10 + 23 * k;
        w.u1(p, static_cast<uint32_t>(1 + k));
        // Sixteen slots are present and filled; the flag marks the first 12 as valid.
        w.u1(p + 1, k < 12 ? 1 : 0);
        w.r8(p + 2, 2.1e7 + k);
        w.u2(p + 16, 45);
        w.i4(p + 18, -256000);
    }
    uint8_t s = 0;
    // The 8-bit sum leaves out the sync byte and the checksum byte itself.
    for (int i = 1; i < 378; i++) s = static_cast<uint8_t>(s + f[static_cast<size_t>(i)]);
    f[378] = s;
    return f;
}

// GW10 needs a week first: a solution frame (type 0x20) sets it.
Bytes Gw10Sol() {
    Bytes f(227);
    f[0] = 0x8B;
    f[1] = 0x20;
    f[37] = 0x04;
    f[38] = 0x03;
    f[39] = 0x20;
    f[40] = 0x21;
    uint8_t s = 0;
    // Same sum as in Gw10Raw, here over bytes 1 to 225.
    for (int i = 1; i < 226; i++) s = static_cast<uint8_t>(s + f[static_cast<size_t>(i)]);
    f[226] = s;
    return f;
}

// Crescent message 96 with 12 channels.
Bytes Cres96(double tow) {
    // 8 header bytes, a body of 300, two checksum bytes and CR LF make 312. The body is 12 bytes
    // plus 12 channels of 24.
    Bytes f(312);
    RawFieldWriter w(f.data(), 312);
    const char* sync = "$BIN";
    for (int i = 0; i < 4; i++) w.u1(i, static_cast<uint8_t>(sync[i]));
    w.u2(4, 96);
    w.u2(6, 300);
    w.u2(10, 2300);
    w.r8(12, tow);
    for (int k = 0; k < 12; k++) {
        int p = 20 + 24 * k;
        // Satellite number in the low byte and 200 in the next: channel 0 gives 0xC801.
        w.u4(p, static_cast<uint32_t>(1 + k) | 200u << 8);
        // The multiplication by 16 leaves the low four bits clear, so the 1 can be set without
        // changing the value above: 0xFFF60001.
        w.u4(p + 4, static_cast<uint32_t>(-40960 * 16) | 1u);
        w.r8(p + 8, 2.1e7 + k);
        w.r8(p + 16, 1.1e7 + k);
    }
    uint16_t sum = 0;
    // The 16-bit sum covers the body alone, bytes 8 to 307.
    for (int i = 8; i < 308; i++) sum = static_cast<uint16_t>(sum + f[static_cast<size_t>(i)]);
    w.u2(308, sum);
    w.u1(310, '\r');
    w.u1(311, '\n');
    return f;
}

// `k` numbers the frames and sets their time, so successive frames differ. Format 6 falls to the
// default.
Bytes Frame(int format, uint32_t k) {
    switch (format) {
        case 13:
            return MeasEpoch(30, 1000 * k);
        case 10:
            return NvsRaw(20, 1000.0 * (k + 1));
        case 8:
            // Clean counts from 0 and so opens a GW10 stream with the solution frame; Hostile asks
            // for frame 1 and gets a raw frame.
            return k == 0 ? Gw10Sol() : Gw10Raw(1.0 * k);
        default:
            return Cres96(1.0 * k);
    }
}

Bytes Clean(int format) {
    Bytes s;
    for (uint32_t k = 0; s.size() < (1u << 20); k++) {
        Bytes f = Frame(format, k);
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

// The fixed bytes a frame starts with. For GW10 they include the message type, as 0x8B alone says
// nothing about what follows.
Bytes Sync(int format) {
    switch (format) {
        case 13:
            return {0x24, 0x40};
        case 10:
            return {0x10};
        case 8:
            return {0x8B, 0x08};
        default:
            return {'$', 'B', 'I', 'N'};
    }
}

// Sync patterns everywhere, sync with crafted (long) lengths, frames with a bad checksum.
Bytes Hostile(int format) {
    std::mt19937 rng(7);
    Bytes s;
    Bytes sync = Sync(format);
    while (s.size() < (1u << 20)) {
        switch (rng() % 4) {
            case 0:
                for (int i = 0; i < 64; i++) s.insert(s.end(), sync.begin(), sync.end());
                break;
            case 1: {
                s.insert(s.end(), sync.begin(), sync.end());
                // Between 1000 and 4999, and also the number of noise bytes that follow.
                int len = 1000 + static_cast<int>(rng() % 4000);
                // Completes the SBF header: a zero CRC, then 0xBB 0x0F, which is block number 4027
                // with the low byte first, then the length.
                if (format == 13)
                    s.insert(s.end(),
                             {0, 0, 0xBB, 0x0F, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)});
                // Message number 96 followed by the claimed body length, both with the low byte
                // first.
                if (format == 6)
                    s.insert(s.end(), {96, 0, static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)});
                // Gives the message type 0xF5; an NVS frame has no length field and runs until its
                // end mark.
                if (format == 10) s.push_back(0xF5);
                // Bit 5 is set in each noise byte, which rules out 0x10, 0x8B, 0x40 and 'B'. No
                // complete sync pattern can therefore appear, and an NVS message finds no end mark
                // in the noise.
                for (int i = 0; i < len; i++) s.push_back(static_cast<uint8_t>(rng() | 0x20));
                break;
            }
            case 2:
                s.insert(s.end(), sync.begin(), sync.end());
                // For SBF and Crescent these bytes cover the length field, which then reads
                // 65,535.
                for (int i = 0; i < 8; i++) s.push_back(0xFF);
                break;
            default: {
                Bytes f = Frame(format, 1);
                // Changed after the frame was finished, with start and length untouched, so the
                // decoder takes in the frame before it can notice.
                f[f.size() / 2] ^= 0x40;
                s.insert(s.end(), f.begin(), f.end());
            }
        }
    }
    return s;
}

void Throughput(benchmark::State& st, int format, bool hostile) {
    // One slot per format and kind, filled on first use so that later calls reuse the stream.
    // Formats must be below 16.
    static Bytes streams[2][16];
    Bytes& s = streams[hostile][format];
    if (s.empty()) s = hostile ? Hostile(format) : Clean(format);
    RawStreamThroughput(st, s, format);
}

void BM_input_raw_clean(benchmark::State& st) {
    Throughput(st, static_cast<int>(st.range(0)), false);
}
void BM_input_raw_hostile(benchmark::State& st) {
    Throughput(st, static_cast<int>(st.range(0)), true);
}
BENCHMARK(BM_input_raw_clean)->Arg(6)->Arg(8)->Arg(10)->Arg(13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_input_raw_hostile)->Arg(6)->Arg(8)->Arg(10)->Arg(13)->Unit(benchmark::kMillisecond);

void BM_sbf_measepoch_30x3(benchmark::State& st) {
    BenchRaw raw(13);
    Bytes f = MeasEpoch(30, 1000);
    int r = 0;
    for (auto _ : st) {
        for (uint8_t b : f) r = input_raw(raw.p, 13, b);
    }
    // The last byte must report an observation epoch (1), and the count must be 30, not 90: the
    // three signals of a satellite belong in one observation.
    if (r != 1 || raw.p->obs.count != 30) st.SkipWithError("unexpected result");
}
BENCHMARK(BM_sbf_measepoch_30x3);

}  // namespace

BENCHMARK_MAIN();
