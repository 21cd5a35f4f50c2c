// The framed raw-stream reader: framing, trailer and CRC checks, the length
// limits, results that leave a frame for the caller, packed observation epochs
// from the landed frame packers (checked against the block decoder of the same
// records) and from the older packed form, RTCM chunks, and the file input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "hal/data_queue.h"
#include "rawobs_test_util.h"
#include "rcv/kavex_frame.h"
#include "rcv/raw_format.h"
#include "rcv/raw_state.h"
#include "source/baseband_records.h"

namespace {

struct FreeDeleter {
    void operator()(RawState* r) const { std::free(r); }
};
struct Raw {
    std::unique_ptr<RawState, FreeDeleter> p{static_cast<RawState*>(std::calloc(1, sizeof(RawState)))};
    Raw() { EXPECT_EQ(init_raw(p.get(), 16), 1); }
    ~Raw() { free_raw(p.get()); }
    RawState* operator->() { return p.get(); }
    RawState* get() { return p.get(); }
};

// A frame of the type around the payload: L, CRC-32 (least significant byte first), 00 FF.
std::vector<uint8_t> Frame(int type, const std::vector<uint8_t>& payload, bool goodCrc = true) {
    const int L = static_cast<int>(payload.size()) + 4;
    std::vector<uint8_t> f = {0x01, static_cast<uint8_t>(type), static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L)};
    f.insert(f.end(), payload.begin(), payload.end());
    uint32_t crc = rtk_crc32(f.data(), L);
    if (!goodCrc) crc ^= 1;
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    f.push_back(0x00);
    f.push_back(0xFF);
    return f;
}

struct Result {
    int r;
    int len;
    std::vector<uint8_t> held;  // what the frame left at raw->buff (46, 47, 48)
};

std::vector<Result> Feed(RawState* raw, const std::vector<uint8_t>& bytes) {
    std::vector<Result> out;
    for (uint8_t b : bytes) {
        const int r = input_kavex(raw, b);
        if (!r) continue;
        Result x{r, raw->len, {}};
        if (r == 46 || r == 47 || r == 48) {
            EXPECT_LE(raw->len, raw->nbyte);
            x.held.assign(raw->buff, raw->buff + std::min(raw->len, raw->nbyte));
        }
        out.push_back(x);
    }
    return out;
}

std::vector<int> Codes(const std::vector<Result>& rs) {
    std::vector<int> v;
    for (const Result& r : rs) v.push_back(r.r);
    return v;
}

TEST(KavexFrame, FramingTrailerAndCrc) {
    Raw raw;
    const std::vector<uint8_t> rtcm = {0xD3, 0x00, 0x02, 0x12, 0x34, 0xAA, 0xBB, 0xCC};
    // Noise before the first sync byte, then an RTCM chunk.
    std::vector<uint8_t> s = {0x55, 0xFF, 0x00};
    const auto f13 = Frame(13, rtcm);
    s.insert(s.end(), f13.begin(), f13.end());
    auto rs = Feed(raw.get(), s);
    ASSERT_EQ(Codes(rs), (std::vector<int>{48}));
    EXPECT_EQ(rs[0].len, static_cast<int>(rtcm.size()));
    EXPECT_EQ(rs[0].held, rtcm);

    // A wrong CRC drops a type-17 frame; as type 13 the same bytes pass (no CRC test).
    // (Payloads hold no 0x01: a dropped frame is searched for the next sync byte.)
    auto bad17 = Frame(17, std::vector<uint8_t>(14, 0x20), false);
    auto bad13 = bad17;
    bad13[1] = 13;
    s = bad17;
    s.insert(s.end(), bad13.begin(), bad13.end());
    EXPECT_EQ(Codes(Feed(raw.get(), s)), (std::vector<int>{48}));

    // A bad trailer: the frame is dropped and the next one is found.
    auto tail = Frame(13, rtcm);
    tail.back() = 0xFE;
    s = tail;
    s.insert(s.end(), f13.begin(), f13.end());
    EXPECT_EQ(Codes(Feed(raw.get(), s)), (std::vector<int>{48}));

    // 0x01 0x11 0x00 0x06: a type-17 frame of 12 bytes, too short for an epoch.
    EXPECT_EQ(Codes(Feed(raw.get(), Frame(17, {0xAB, 0xCD}))), (std::vector<int>{-1}));
    // Unknown and navigation types are consumed with 0; the next frame still decodes.
    s = Frame(5, {7, 2, 3});
    const auto f19 = Frame(19, std::vector<uint8_t>(52, 0x11));
    s.insert(s.end(), f19.begin(), f19.end());
    s.insert(s.end(), f13.begin(), f13.end());
    EXPECT_EQ(Codes(Feed(raw.get(), s)), (std::vector<int>{48}));
}

TEST(KavexFrame, LengthFieldsOutsideTheLimitsAreRejectedAtTheFourthByte) {
    Raw raw;
    const auto good = Frame(13, {0xD3, 0, 0});
    struct Case {
        const char* name;
        std::vector<uint8_t> head;
    } cases[] = {
        {"32,769 bytes in all", {0x01, 0x0D, 0x7F, 0xFB}},
        {"type 24", {0x01, 24, 0x00, 0x08}},
        // A length below the header would make a type-13 frame report a
        // negative RTCM byte count: refused like an over-long one.
        {"length 2", {0x01, 0x0D, 0x00, 0x02}},
        {"length 0", {0x01, 0x0D, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> s = c.head;
        s.insert(s.end(), {0x00, 0xFF, 0x00, 0xFF});  // a trailer-like tail a short frame would end on
        s.insert(s.end(), good.begin(), good.end());
        const auto rs = Feed(raw.get(), s);
        ASSERT_EQ(Codes(rs), (std::vector<int>{48})) << c.name;
        EXPECT_EQ(rs[0].len, 3) << c.name;
    }
    // The largest frame (32,768 bytes) is taken whole; an RTCM chunk of 1,210
    // bytes or more is not left for the caller (the buffer is re-synchronised).
    const auto big = Frame(13, std::vector<uint8_t>(32768 - 10, 0x42));
    ASSERT_EQ(big.size(), 32768u);
    EXPECT_EQ(Codes(Feed(raw.get(), big)), (std::vector<int>{48}));
    EXPECT_EQ(raw->nbyte, 0);
    EXPECT_EQ(Codes(Feed(raw.get(), good)), (std::vector<int>{48}));
}

// Results that leave a frame for the caller: the next byte drops it, so each
// frame is decoded once.
TEST(KavexFrame, FramesLeftForTheCallerAreDecodedOnce) {
    Raw raw;
    const auto slave = Frame(21, std::vector<uint8_t>(20, 0x33));
    const auto f13 = Frame(13, {0xD3, 0x00, 0x00, 0x47, 0x9E, 0xA1});
    std::vector<uint8_t> s;
    for (int i = 0; i < 2; ++i) {
        s.insert(s.end(), slave.begin(), slave.end());
        s.insert(s.end(), f13.begin(), f13.end());
    }
    const auto rs = Feed(raw.get(), s);
    ASSERT_EQ(Codes(rs), (std::vector<int>{47, 48, 47, 48}));
    EXPECT_EQ(rs[0].held, slave);
    EXPECT_EQ(rs[1].held, std::vector<uint8_t>(f13.begin() + 4, f13.end() - 6));
    // Nothing left behind once the stream ends on a complete frame.
    EXPECT_EQ(input_kavex(raw.get(), 0x00), 0);
    EXPECT_EQ(raw->nbyte, 0);
    EXPECT_EQ(input_kavex_slave(raw.get(), slave.data(), static_cast<int>(slave.size())), -1);
    EXPECT_EQ(input_kavex_slave(raw.get(), f13.data(), static_cast<int>(f13.size())), 0);
}

// Observation blocks packed by the data queue's frame packer (type 17, both
// antennas) decode to exactly what the block decoder gives for the same records.
class KavexObs : public ::testing::Test {
  protected:
    static TestBlock Block(int firstPrn, int types) {
        TestBlock b;
        b.fraction = 2500;
        const double rx = b.fraction * 1e-4;
        for (int i = 0; i < 6; ++i) {
            TestRecord r;
            r.channel = i;
            r.prn = firstPrn + i;
            r.type = i < 3 ? 3 : (types ? 0 : 5);  // GPS L1 C/A, then BeiDou B1I or GPS L2
            if (r.type == 0) r.prn = 10 + i;
            SetTravelTime(r, rx, 0.07 + 0.001 * i);
            r.carrierFrac = 1000u * (i + 1);
            r.carrierWhole = 100000 + 77 * i;
            r.doppler = -2000 * (i + 1);
            r.power = 64 + i;
            r.aux = 0x1234;
            b.records.push_back(r);
        }
        return b;
    }
    std::vector<uint8_t> BlockBytes() {
        std::vector<uint8_t> m = Block(1, 0).Bytes(kObsBlockWhole, kObsBlockHeader);
        const std::vector<uint8_t> s = Block(11, 1).Bytes(kObsBlockWhole, kObsBlockHalf);
        std::copy(s.begin() + kObsBlockHalf, s.end(), m.begin() + kObsBlockHalf);
        return m;
    }
    static void ExpectSame(const ObsSet& a, const ObsSet& b) {
        ASSERT_EQ(a.count, b.count);
        ASSERT_GT(a.count, 0);
        for (int i = 0; i < a.count; ++i)
            EXPECT_EQ(std::memcmp(&a.data[i], &b.data[i], sizeof(ObsData)), 0) << "observation " << i;
    }
};

TEST_F(KavexObs, PackedEpochOfBothAntennasDecodesLikeTheBlock) {
    const std::vector<uint8_t> bytes = BlockBytes();
    Raw blockMaster, blockSlave;
    ASSERT_EQ(decode_rawobs(blockMaster.get(), bytes.data(), kObsBlockWhole, 0), 46);
    ASSERT_EQ(decode_rawobs(blockSlave.get(), bytes.data(), kObsBlockWhole, 1), 1);

    auto block = std::make_unique<ObsBlock>();
    std::memcpy(block.get(), bytes.data(), sizeof(ObsBlock));
    std::vector<uint8_t> frame(70000);
    const int n = ProcDATA_Pack_Obs(block.get(), frame.data(), static_cast<int>(frame.size()));
    ASSERT_GT(n, 0);
    frame.resize(static_cast<size_t>(n));
    ASSERT_EQ(frame[1], 17);

    Raw master, slave;
    kavex_setslave(master.get(), slave.get());
    EXPECT_EQ(Codes(Feed(master.get(), frame)), (std::vector<int>{1}));
    ExpectSame(blockMaster->obs, master->obs);
    ExpectSame(blockSlave->obs, slave->obs);
    EXPECT_EQ(master->obs.data[0].receiver, 1);
    EXPECT_EQ(slave->obs.data[0].receiver, 2);

    // Without a named slave the slave half is skipped; the master is still decoded.
    Raw alone;
    EXPECT_EQ(Codes(Feed(alone.get(), frame)), (std::vector<int>{1}));
    ExpectSame(blockMaster->obs, alone->obs);

    // The slave half read on its own (antenna 1) and a too-short frame.
    Raw again;
    EXPECT_EQ(input_kavex_slave(again.get(), frame.data(), static_cast<int>(frame.size())), 1);
    ExpectSame(blockSlave->obs, again->obs);
    EXPECT_EQ(decode_rawobsCrc(again.get(), frame.data(), 40, 0), -1);
}

// The frame's CRC is the reflected CRC-32 with initial value 0 and no final
// inversion: checked against crcmod.
TEST_F(KavexObs, FrameCrcAgreesWithCrcmod) {
    const std::vector<uint8_t> bytes = BlockBytes();
    auto block = std::make_unique<ObsBlock>();
    std::memcpy(block.get(), bytes.data(), sizeof(ObsBlock));
    std::vector<uint8_t> frame(70000);
    const int n = ProcDATA_Pack_Obs(block.get(), frame.data(), static_cast<int>(frame.size()));
    ASSERT_GT(n, 10);
    const int L = n - 6;
    std::string hex;
    char h[3];
    for (int i = 0; i < L; ++i) {
        std::snprintf(h, sizeof h, "%02x", frame[static_cast<size_t>(i)]);
        hex += h;
    }
    const std::string cmd = "/usr/bin/python3 -c \"import crcmod,sys; f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, "
                            "rev=True, xorOut=0); print('%08x' % f(bytes.fromhex(sys.argv[1])))\" " + hex;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[32] = {};
    ASSERT_NE(std::fgets(out, sizeof out, p), nullptr);
    pclose(p);
    const uint32_t want = static_cast<uint32_t>(std::stoul(out, nullptr, 16));
    uint32_t inFrame = 0;
    for (int k = 0; k < 4; ++k) inFrame |= static_cast<uint32_t>(frame[static_cast<size_t>(L + k)]) << (8 * k);
    EXPECT_EQ(inFrame, want);
    EXPECT_EQ(rtk_crc32(frame.data(), L), want);
}

// The older packed epoch (type 20), packed here field by field.
TEST(KavexFrame, OlderPackedEpochAndItsOptions) {
    std::vector<uint8_t> payload(64, 0);
    std::vector<uint8_t> f(4 + payload.size(), 0);
    int pos = 32;
    auto put = [&](int len, uint32_t v) {
        setbitu(f.data(), pos, len, v);
        pos += len;
    };
    put(13, 1000);
    put(20, 100000);
    put(14, 2500);
    put(14, 0);
    put(8, 1);
    put(4, 3);
    // One GPS L1 record: PRN 7, state 15, lock counter 0x0201 (loss of lock in the low byte).
    put(9, 4);
    put(8, 7);
    put(8, 3);
    put(1, 0);
    put(16, 0x0201);
    put(32, 5000);
    put(16, 100);
    put(18, 500);
    put(12, 10);
    put(20, 70);
    put(16, 32768);
    setbits(f.data(), pos, 32, 12345);
    pos += 32;
    setbits(f.data(), pos, 32, -1000);
    pos += 32;
    put(32, 0x10);
    put(16, 0x0F00);
    std::vector<uint8_t> body(f.begin() + 4, f.end());
    const auto frame = Frame(20, body);
    Raw raw;
    EXPECT_EQ(Codes(Feed(raw.get(), frame)), (std::vector<int>{1}));
    ASSERT_EQ(raw->obs.count, 1);
    const ObsData& o = raw->obs.data[0];
    EXPECT_EQ(o.sat, satno(SYS_GPS, 7));
    EXPECT_DOUBLE_EQ(o.phase[0], -(32768 / 65536.0 + 12345));
    EXPECT_FLOAT_EQ(o.doppler[0], static_cast<float>(0.011641532182693481 * -1000));
    EXPECT_EQ(o.lli[0] & 1, 1);
    EXPECT_EQ(o.lli[0] & 2, 0);  // bit 4 of the auxiliary word is set
    EXPECT_EQ(o.trackByteA[0], 0x02);
    EXPECT_NEAR(o.snr[0] / 4.0, 10.0 * std::log10(100.0 * 5000), 0.25);
    // "-GL1P" drops GPS L1 records.
    Raw opt;
    std::snprintf(opt->opt, sizeof opt->opt, "-GL1P");
    EXPECT_EQ(Codes(Feed(opt.get(), frame)), (std::vector<int>{1}));
    EXPECT_EQ(opt->obs.count, 0);
    // A wrong CRC on type 20 drops it.
    EXPECT_TRUE(Feed(opt.get(), Frame(20, body, false)).empty());
}

TEST(KavexFrame, FileInputAndTheFormatRow) {
    const auto a = Frame(13, {0xD3, 0x00, 0x00, 0x47, 0x9E, 0xA1});
    const auto b = Frame(21, std::vector<uint8_t>(10, 1));
    std::vector<uint8_t> s = {9, 9, 9};
    s.insert(s.end(), a.begin(), a.end());
    s.insert(s.end(), b.begin(), b.end());
    FILE* fp = fmemopen(s.data(), s.size(), "rb");
    ASSERT_NE(fp, nullptr);
    Raw raw;
    EXPECT_EQ(input_rawf(raw.get(), 16, fp), 48);
    EXPECT_EQ(input_kavexf(raw.get(), fp), 47);
    EXPECT_EQ(input_kavexf(raw.get(), fp), -2);
    std::fclose(fp);
    EXPECT_EQ(input_kavexf(raw.get(), nullptr), -2);
    EXPECT_EQ(Raw_FormatRow(16)->input, &input_kavex);
}

}  // namespace
