// One fuzz input through the raw-format dispatch: shared by the libFuzzer target
// (fuzz_raw.cpp) and the corpus replay test (tests/rcv/test_raw_fuzz_corpus.cpp).
//
// Input layout:
//   byte 0: format = 2 + byte 0 % 17 (every row of the dispatch table, 2-18);
//   byte 1: bit 0 sealed frames (below), bit 1 file input (through a memory file),
//           bit 2 message-type text on, bits 3-7 the option set (kOptions);
//   rest:   raw bytes, or in sealed mode chunks [u16 little-endian length][bytes]:
//           the harness makes each chunk one frame of the format with a correct
//           length field and checksum, so mutations reach the message decoders.
// A format that has no sealer yet gets its chunks as they are.  A later format adds
// its sealer to kSealers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gnss/bits.h"
#include "rcv/kavex_frame.h"
#include "rcv/raw_format.h"

namespace rawfuzz {

// OEM4 and Tersus: sync, 28-byte header taken from the chunk (zero-filled), body
// length patched, CRC-32 appended.
inline void SealOem4(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 25 ? n - 25 : 0;
    if (body > 32764 - 28) body = 32764 - 28;
    size_t start = out.size();
    out.insert(out.end(), {0xAA, 0x44, 0x12});
    for (size_t i = 0; i < 25; i++) out.push_back(i < n ? in[i] : 0);
    out[start + 8] = static_cast<uint8_t>(body);
    out[start + 9] = static_cast<uint8_t>(body >> 8);
    if (body) out.insert(out.end(), in + 25, in + 25 + body);
    uint32_t crc = rtk_crc32(out.data() + start, static_cast<int>(28 + body));
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// OEM3: sync, checksum, type from the chunk, frame length patched, XOR made 0.
inline void SealOem3(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 4 ? n - 4 : 0;
    if (body > 32768 - 12) body = 32768 - 12;
    size_t start = out.size();
    out.insert(out.end(), {0xAA, 0x44, 0x11, 0});
    for (size_t i = 0; i < 4; i++) out.push_back(i < n ? in[i] : 0);
    uint32_t len = static_cast<uint32_t>(12 + body);
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
    if (body) out.insert(out.end(), in + 4, in + 4 + body);
    uint8_t x = 0;
    for (size_t i = start; i < out.size(); i++) x ^= out[i];
    out[start + 3] = x;
}

// Trimble packets (RT17 and CMR): chunk = status, type, data (at most 255 bytes);
// a type the format does not take becomes one it does; checksum and ETX appended.
inline void SealTrimble(const uint8_t* in, size_t n, std::vector<uint8_t>& out, const uint8_t* types,
                        int ntypes) {
    uint8_t status = n > 0 ? in[0] : 0, type = n > 1 ? in[1] : types[0];
    bool known = false;
    for (int i = 0; i < ntypes; i++) known = known || types[i] == type;
    if (!known) type = types[type % ntypes];
    size_t body = n > 2 ? n - 2 : 0;
    if (body > 255) body = 255;
    if (body == 0) body = 1;
    size_t start = out.size();
    out.insert(out.end(), {0x02, status, type, static_cast<uint8_t>(body)});
    for (size_t i = 0; i < body; i++) out.push_back(2 + i < n ? in[2 + i] : 0);
    uint8_t sum = 0;
    for (size_t i = start + 1; i < out.size(); i++) sum = static_cast<uint8_t>(sum + out[i]);
    out.push_back(sum);
    out.push_back(0x03);
}
inline void SealRt17(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    static const uint8_t types[] = {0x40, 0x55, 0x57};
    SealTrimble(in, n, out, types, 3);
}
inline void SealCmr(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    static const uint8_t types[] = {0x93, 0x94};
    SealTrimble(in, n, out, types, 2);
}

// BINEX: chunk = record id, message; the length field (1-4 bytes) and the XOR or
// CRC-16 check are made.
inline void SealBinex(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    static const uint8_t ids[] = {0x00, 0x01, 0x02, 0x03, 0x7D, 0x7E, 0x7F};
    uint8_t id = n > 0 ? in[0] : 0x7F;
    bool known = false;
    for (uint8_t k : ids) known = known || k == id;
    if (!known) id = ids[id % 7];
    size_t L = n > 1 ? n - 1 : 0;
    if (L > 4000) L = 4000;
    size_t start = out.size();
    out.push_back(0xE2);
    out.push_back(id);
    if (L < 0x80) {
        out.push_back(static_cast<uint8_t>(L));
    } else {
        out.push_back(static_cast<uint8_t>(0x80 | (L >> 7)));
        out.push_back(static_cast<uint8_t>(L & 0x7F));
    }
    if (L) out.insert(out.end(), in + 1, in + 1 + L);
    size_t body = out.size() - start - 1;
    if (body < 128) {
        uint8_t x = 0;
        for (size_t i = start + 1; i < out.size(); i++) x ^= out[i];
        out.push_back(x);
    } else {
        uint16_t c = rtk_crc16(out.data() + start + 1, static_cast<int>(body));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
}

// UBX: sync, class and id from the chunk (zero-filled), payload length patched,
// Fletcher checksum appended.
inline void SealUbx(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 2 ? n - 2 : 0;
    if (body > 32760) body = 32760;
    size_t start = out.size();
    out.insert(out.end(), {0xB5, 0x62, n > 0 ? in[0] : uint8_t{0}, n > 1 ? in[1] : uint8_t{0},
                           static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8)});
    if (body) out.insert(out.end(), in + 2, in + 2 + body);
    uint8_t a = 0, b = 0;
    for (size_t i = start + 2; i < out.size(); i++) {
        a = static_cast<uint8_t>(a + out[i]);
        b = static_cast<uint8_t>(b + a);
    }
    out.push_back(a);
    out.push_back(b);
}

// SkyTraq: sync, payload length (big-endian) patched, the chunk as payload, XOR
// checksum and CR LF appended.
inline void SealStq(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 32761 ? 32761 : n;
    out.insert(out.end(), {0xA0, 0xA1, static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body)});
    uint8_t cs = 0;
    for (size_t i = 0; i < body; i++) cs ^= in[i];
    out.insert(out.end(), in, in + body);
    out.insert(out.end(), {cs, 0x0D, 0x0A});
}

// SuperStar II: 0x01, the chunk's first byte as id and its complement, data
// length patched (at most 255), 16-bit sum appended.
inline void SealSs2(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 1 ? n - 1 : 0;
    if (body > 255) body = 255;
    uint8_t id = n > 0 ? in[0] : 0;
    size_t start = out.size();
    out.insert(out.end(), {0x01, id, static_cast<uint8_t>(id ^ 0xFF), static_cast<uint8_t>(body)});
    if (body) out.insert(out.end(), in + 1, in + 1 + body);
    uint16_t sum = 0;
    for (size_t i = start; i < out.size(); i++) sum = static_cast<uint16_t>(sum + out[i]);
    out.push_back(static_cast<uint8_t>(sum));
    out.push_back(static_cast<uint8_t>(sum >> 8));
}

// SBF: sync, CRC, block id from the chunk's first two bytes, length patched (a
// multiple of 4 as the receiver sends), the rest of the chunk as the block from the
// time of week on, zero-filled; CRC-16 over the block from the id.
inline void SealSbf(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 2 ? n - 2 : 0;
    if (body > 32768 - 8) body = 32768 - 8;
    size_t len = (8 + body + 3) & ~size_t{3};
    if (len > 32768) len = 32768;
    size_t start = out.size();
    out.insert(out.end(), {0x24, 0x40, 0, 0, n > 0 ? in[0] : uint8_t{0}, n > 1 ? in[1] : uint8_t{0},
                           static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8)});
    for (size_t i = 0; i < len - 8; i++) out.push_back(i < body ? in[2 + i] : 0);
    uint16_t crc = rtk_crc16(out.data() + start + 4, static_cast<int>(len - 4));
    out[start + 2] = static_cast<uint8_t>(crc);
    out[start + 3] = static_cast<uint8_t>(crc >> 8);
}

// NVS BINR: DLE, the chunk (id first) with every DLE doubled, DLE ETX.
inline void SealNvs(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    out.push_back(0x10);
    out.push_back(n > 0 ? in[0] : 0xF5);
    for (size_t i = 1; i < n && i < 16000; i++) {
        out.push_back(in[i]);
        if (in[i] == 0x10) out.push_back(0x10);
    }
    out.insert(out.end(), {0x10, 0x03});
}

// GW10: 0x8B, the chunk's first byte as the type (mapped onto a type with a length),
// the rest as payload cut or zero-filled to the type's length, 8-bit sum.
inline void SealGw10(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    static constexpr uint8_t kTypes[] = {0x02, 0x03, 0x08, 0x20, 0x27, 0x06};
    static constexpr size_t kLens[] = {48, 40, 379, 227, 98, 21};
    size_t k = n > 0 ? in[0] % 6 : 0;
    out.push_back(0x8B);
    out.push_back(kTypes[k]);
    uint8_t sum = kTypes[k];
    for (size_t i = 0; i + 3 < kLens[k]; i++) {
        uint8_t b = i + 1 < n ? in[i + 1] : 0;
        out.push_back(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    out.push_back(sum);
}

// Crescent: "$BIN", id from the chunk's first two bytes, the rest as data, its
// 16-bit sum, CR LF.
inline void SealCres(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 2 ? n - 2 : 0;
    if (body > 32768 - 12) body = 32768 - 12;
    out.insert(out.end(), {'$', 'B', 'I', 'N', n > 0 ? in[0] : uint8_t{96}, n > 1 ? in[1] : uint8_t{0},
                           static_cast<uint8_t>(body), static_cast<uint8_t>(body >> 8)});
    uint16_t sum = 0;
    for (size_t i = 0; i < body; i++) {
        out.push_back(in[2 + i]);
        sum = static_cast<uint16_t>(sum + in[2 + i]);
    }
    out.insert(out.end(), {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), '\r', '\n'});
}

// The receiver's own raw-data frames: chunk = type byte and payload; sync, the
// type (0-23), the big-endian length, CRC-32 and the 00 FF trailer are made here.
inline void SealKavex(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 1 ? n - 1 : 0;
    if (body > 32768 - 10) body = 32768 - 10;
    const size_t start = out.size();
    const size_t L = body + 4;
    out.insert(out.end(), {0x01, static_cast<uint8_t>((n > 0 ? in[0] : 17) % 24),
                           static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L)});
    if (body) out.insert(out.end(), in + 1, in + 1 + body);
    const uint32_t crc = rtk_crc32(out.data() + start, static_cast<int>(L));
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    out.push_back(0x00);
    out.push_back(0xFF);
}

// GREIS: line feed, two id characters from the chunk (made printable), the body
// length in three hexadecimal digits, the body and its checksum.
inline void SealJavad(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t body = n > 2 ? n - 2 : 0;
    if (body > 0xFFE) body = 0xFFE;
    out.push_back('\n');
    size_t start = out.size();
    for (size_t i = 0; i < 2; i++) out.push_back(static_cast<uint8_t>(i < n ? '0' + in[i] % 79 : '0'));
    char len[4];
    std::snprintf(len, sizeof len, "%03X", static_cast<unsigned>(body + 1));
    out.insert(out.end(), len, len + 3);
    if (body) out.insert(out.end(), in + 2, in + 2 + body);
    uint8_t c = 0;
    for (size_t i = start; i < out.size(); i++) {
        c ^= out[i];
        c = static_cast<uint8_t>((c << 2) | (c >> 6));
    }
    out.push_back(c);
}

struct Sealer {
    int format;
    void (*seal)(const uint8_t* in, size_t n, std::vector<uint8_t>& out);
};
inline constexpr Sealer kSealers[] = {
    {2, SealOem4}, {3, SealOem3}, {11, SealBinex}, {12, SealRt17},  {14, SealCmr},
    {4, SealUbx},  {5, SealSs2},  {7, SealStq},    {6, SealCres},   {8, SealGw10},
    {10, SealNvs}, {13, SealSbf}, {15, SealOem4},  {16, SealKavex}, {9, SealJavad},
};

inline constexpr const char* kOptions[] = {
    "",
    "-EPHALL",
    "-GL1P",
    "-GL2X",
    "-RL2C",
    "-EL1B",
    "-GALINAV",
    "-GALFNAV",
    "-GL1P -GL2X -RL2C -EL1B -EPHALL",
    "-GALFNAV -EPHALL",
    "-TADJ=0.1 -INVCP",
    "-STD_SLIP=5 -EPHALL",
};

inline std::vector<uint8_t> Stream(int format, bool sealed, const uint8_t* data, size_t size) {
    if (!sealed) return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> out;
    const Sealer* sealer = nullptr;
    for (const Sealer& s : kSealers) {
        if (s.format == format) sealer = &s;
    }
    for (size_t p = 0; p + 2 <= size;) {
        size_t n = data[p] | data[p + 1] << 8;
        p += 2;
        if (n > size - p) n = size - p;
        if (sealer) {
            sealer->seal(data + p, n, out);
        } else {
            out.insert(out.end(), data + p, data + p + n);
        }
        p += n;
    }
    return out;
}

inline int RunOne(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    int format = kRawFormatFirst + data[0] % (kRawFormatLast - kRawFormatFirst + 1);
    uint8_t mode = data[1];
    std::vector<uint8_t> stream = Stream(format, mode & 1, data + 2, size - 2);
    // One record for the process (its pages stay mapped); init_raw clears it per input.
    static RawState* const raw = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    if (!raw || !init_raw(raw, format)) return 0;
    // Format 16 decodes the slave half of two-antenna frames into a second state.
    static RawState* const slave = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    const bool paired = format == 16 && slave && init_raw(slave, format);
    if (paired) kavex_setslave(raw, slave);
    raw->outtype = (mode >> 2) & 1;
    const char* opt = kOptions[(mode >> 3) % (sizeof kOptions / sizeof kOptions[0])];
    std::snprintf(raw->opt, sizeof raw->opt, "%s", opt);
    if (mode & 2) {
        FILE* fp = stream.empty() ? nullptr : fmemopen(stream.data(), stream.size(), "rb");
        if (fp) {
            for (int i = 0; i < 100000 && input_rawf(raw, format, fp) != -2; i++) {
            }
            std::fclose(fp);
        }
    } else {
        for (uint8_t b : stream) {
            const int r = input_raw(raw, format, b);
            // A frame left for the caller is read as the caller would.
            if (paired && (r == 46 || r == 47) && raw->len <= raw->nbyte)
                input_kavex_slave(slave, raw->buff, raw->len);
            if (paired && r == 48 && raw->len <= raw->nbyte) {
                volatile uint8_t sum = 0;
                for (int i = 0; i < raw->len; i++) sum = static_cast<uint8_t>(sum + raw->buff[i]);
            }
        }
    }
    if (paired) free_raw(slave);
    free_raw(raw);
    return 0;
}

}  // namespace rawfuzz
