// The framed raw-stream reader: framing, trailer and CRC checks, the length
// limits, results that leave a frame for the caller, packed observation epochs
// from the landed frame packers (checked against the block decoder of the same
// records) and from the older packed form, RTCM chunks, navigation frames made
// from the ICD encoders' messages, and the file input.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "hal/base/data_queue.h"
#include "nav/proc_nav.h"
#include "nav_msg_util.h"
#include "rawobs_test_util.h"
#include "rcv/kavex_frame.h"
#include "rcv/rawobs.h"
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
    std::vector<uint8_t> f = {0x01, static_cast<uint8_t>(type), static_cast<uint8_t>(L >> 8),
                              static_cast<uint8_t>(L)};
    f.reserve(f.size() + payload.size() + 6);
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
    // An unknown type is consumed with 0, a navigation message of no known message
    // type with -1; the next frame still decodes.
    s = Frame(5, {7, 2, 3});
    const auto f19 = Frame(19, std::vector<uint8_t>(52, 0x11));
    s.insert(s.end(), f19.begin(), f19.end());
    s.insert(s.end(), f13.begin(), f13.end());
    EXPECT_EQ(Codes(Feed(raw.get(), s)), (std::vector<int>{-1, 48}));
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
    const std::string cmd =
        "/usr/bin/python3 -c \"import crcmod,sys; f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, "
        "rev=True, xorOut=0); print('%08x' % f(bytes.fromhex(sys.argv[1])))\" " +
        hex;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[32] = {};
    ASSERT_NE(std::fgets(out, sizeof out, p), nullptr);
    pclose(p);
    const uint32_t want = static_cast<uint32_t>(std::stoul(out, nullptr, 16));
    uint32_t inFrame = 0;
    for (int k = 0; k < 4; ++k)
        inFrame |= static_cast<uint32_t>(frame[static_cast<size_t>(L + k)]) << (8 * k);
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

// ---- Navigation frames ----

// A baseband message of the ICD encoder and the words 3-12 its word decoding must
// leave: the payload of a message frame (16, 19) and the words of an older
// subframe frame (10, 18).
struct Encoded {
    NavMessage msg{};
    std::vector<uint32_t> words;
    std::vector<uint32_t> GloWords() const { return {words.begin(), words.begin() + 3}; }  // a string's three
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b(52);
        for (int i = 0; i < 52; ++i) b[static_cast<size_t>(i)] = navMsgByte(&msg, i);
        return b;
    }
};

Encoded Encode(const std::string& kind, const std::vector<uint8_t>& data, int number) {
    Encoded e;
    for (const std::string& l : commandLines("/usr/bin/python3 " + navToolPath("icd_encode.py") + " msg " +
                                             kind + " " + toHex(data) + " 0 " + std::to_string(number))) {
        if (l.rfind("msg ", 0) == 0) e.msg = navMessageFromBytes(fromHex(l.substr(4)));
        if (l.rfind("want ", 0) == 0) {
            const NavMessage w = navMessageFromBytes(fromHex(l.substr(5)));
            e.words.assign(w.words + 3, w.words + 13);
        }
    }
    return e;
}

// Older subframe frame: PRN and signal type in four bytes (18) or in the low bytes
// of four words (10), then the words, least significant byte first.
std::vector<uint8_t> SubframeFrame(int type, int prn, int sigType, std::vector<uint32_t> words,
                                   bool goodCrc = true) {
    std::vector<uint32_t> head = {0, static_cast<uint32_t>(prn), static_cast<uint32_t>(sigType), 0};
    std::vector<uint8_t> p;
    if (type == 18) {
        for (uint32_t h : head) p.push_back(static_cast<uint8_t>(h));
    } else {
        words.insert(words.begin(), head.begin(), head.end());
    }
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) p.push_back(static_cast<uint8_t>(w >> (8 * k)));
    return Frame(type, p, goodCrc);
}

// One GPS set (subframes 1-3) and one GLONASS set (slot 8, strings 1-4) of the
// synthetic constellation, encoded once for the suite.
class KavexNav : public ::testing::Test {
  protected:
    static constexpr int kGloSlot = 8;
    struct Sets {
        navmsg_test::Nav n;
        Ephemeris gps{};
        GloEphemeris glo{};
        int prn = 0;
        GnssTime gpsEnd{};
        std::vector<Encoded> sub, str;
        Sets() {
            using namespace navmsg_test;
            gps = FirstOf(n.nav, SYS_GPS);
            satsys(gps.sat, &prn);
            int w = 0;
            const double ttr = time2gpst(gps.ttr, &w);
            const int tow1 = 5 * static_cast<int>(ttr / 30.0) + 1;
            gpsEnd = gpst2time(w, 6.0 * (tow1 + 2));
            for (const auto& f : Frames(KeplerLine(gps, tow1))) sub.push_back(Encode("lnav", f, prn));
            glo = n.nav->geph[kGloSlot - 1];
            const auto g = Frames(GloLine(glo));
            for (int k = 0; k < 4; ++k) {
                std::vector<uint8_t> s11 = Slice(g.at(0), 10 * k, 11);
                s11[10] = 0;
                str.push_back(Encode("glo", s11, kGloSlot));
            }
        }
    };
    static Sets* sets;
    static void SetUpTestSuite() { sets = new Sets; }
    static void TearDownTestSuite() {
        delete sets;
        sets = nullptr;
    }
    // A decoder whose time lies at the end of the GPS set's subframe 3 (or at the
    // GLONASS set's frame time), valid.
    static void Timed(RawState* raw, bool glo) {
        raw->flag = 2;
        raw->time = glo ? sets->glo.tof : sets->gpsEnd;
    }
    static void ExpectGpsSet(RawState* raw) {
        const Ephemeris& got = raw->nav.eph[sets->gps.sat - 1];
        EXPECT_EQ(raw->ephsat, sets->gps.sat);
        EXPECT_EQ(got.sat, sets->gps.sat);
        EXPECT_EQ(got.iode, sets->gps.iode);
        EXPECT_EQ(got.semiMajorAxis, sets->gps.semiMajorAxis);
        EXPECT_EQ(got.eccentricity, sets->gps.eccentricity);
        EXPECT_EQ(got.meanAnomaly, sets->gps.meanAnomaly);
        EXPECT_EQ(got.af0, sets->gps.af0);
        EXPECT_EQ(got.toe.time, sets->gps.toe.time);
    }
};
KavexNav::Sets* KavexNav::sets = nullptr;

// Types 16 and 19 carry a tracking channel's message; 19 (made by the data
// queue's packer) has its CRC tested, 16 not.  (Feed keeps the non-zero results:
// subframes 1 and 2 give 0.)
TEST_F(KavexNav, MessageFramesGiveTheEphemerisTheyCarry) {
    ASSERT_EQ(sets->sub.size(), 3u);
    struct Case {
        const char* name;
        int type;
        bool goodCrc;
        std::vector<int> want;
    } cases[] = {
        {"19 from the packer", 19, true, {2}},
        {"16, CRC not tested", 16, false, {2}},
        {"19 with a bad CRC", 19, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw;
        Timed(raw.get(), false);
        std::vector<uint8_t> s;
        for (const Encoded& e : sets->sub) {
            std::vector<uint8_t> f(64);
            if (c.type == 19 && c.goodCrc) {
                f.resize(
                    static_cast<size_t>(ProcDATA_Pack_Nav(&e.msg, f.data(), static_cast<int>(f.size()))));
                ASSERT_EQ(f[1], 19);
            } else {
                f = Frame(c.type, e.Bytes(), c.goodCrc);
            }
            s.insert(s.end(), f.begin(), f.end());
        }
        EXPECT_EQ(Codes(Feed(raw.get(), s)), c.want);
        if (c.want.empty()) {
            EXPECT_EQ(raw->nav.eph[sets->gps.sat - 1].sat, 0);
        } else {
            ExpectGpsSet(raw.get());
        }
    }
}

// Types 10 and 18 carry the decoded words of a GPS subframe or a GLONASS string;
// the GLONASS ephemeris takes the slot's channel from the slot table.
TEST_F(KavexNav, OlderSubframeFramesGiveTheEphemerisTheyCarry) {
    ASSERT_EQ(sets->str.size(), 4u);
    struct Case {
        const char* name;
        int type;
        bool glo, goodCrc;
        std::vector<int> want;
    } cases[] = {
        {"GPS in 18", 18, false, true, {2}},
        {"GPS in 10, CRC not tested", 10, false, false, {2}},
        {"GPS in 18 with a bad CRC", 18, false, false, {}},
        {"GLONASS in 10", 10, true, true, {2}},
        {"GLONASS in 18", 18, true, true, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw;
        Timed(raw.get(), c.glo);
        std::vector<uint8_t> s;
        for (const Encoded& e : c.glo ? sets->str : sets->sub) {
            const auto f = c.glo ? SubframeFrame(c.type, kGloSlot, 4, e.GloWords(), c.goodCrc)
                                 : SubframeFrame(c.type, sets->prn, 3, e.words, c.goodCrc);
            s.insert(s.end(), f.begin(), f.end());
        }
        EXPECT_EQ(Codes(Feed(raw.get(), s)), c.want);
        if (c.want.empty()) {
            EXPECT_EQ(raw->nav.eph[sets->gps.sat - 1].sat, 0);
        } else if (!c.glo) {
            ExpectGpsSet(raw.get());
        } else {
            const GloEphemeris& got = raw->nav.geph[kGloSlot - 1];
            EXPECT_EQ(raw->ephsat, sets->glo.sat);
            EXPECT_EQ(got.sat, sets->glo.sat);
            EXPECT_EQ(got.slot, kGloSlot);
            EXPECT_EQ(got.iode, sets->glo.iode);
            EXPECT_EQ(got.frequency, GnssScenario_GloChannel(kGloSlot));
            EXPECT_EQ(got.position[0], sets->glo.position[0]);
            EXPECT_EQ(got.velocity[2], sets->glo.velocity[2]);
            EXPECT_EQ(got.toe.time, sets->glo.toe.time);
            // The same string 4 again: nothing new, unless "-EPHALL".
            const auto again = SubframeFrame(c.type, kGloSlot, 4, sets->str[3].GloWords());
            EXPECT_TRUE(Feed(raw.get(), again).empty());
            std::snprintf(raw->opt, sizeof raw->opt, "-EPHALL");
            EXPECT_EQ(Codes(Feed(raw.get(), again)), (std::vector<int>{2}));
        }
    }
}

// Words that failed their test, frames that name no satellite, other systems,
// and payloads shorter than what the frame type carries (the decoders would read
// on past the frame): each frame gives its one result and stores nothing.
TEST_F(KavexNav, RejectedNavigationFrames) {
    const std::vector<uint32_t>& sf1 = sets->sub[0].words;
    std::vector<uint32_t> marked = sf1;
    marked[4] |= 1u << 30;  // a parity failure mark
    std::vector<uint32_t> gloFailed = sets->str[0].GloWords();
    gloFailed[0] &= ~(1u << 24);
    // A payload cut short, the missing bytes where the CRC goes (not tested for 10, 16).
    auto cut = [](std::vector<uint8_t> f) {
        f.erase(f.end() - 6, f.end() - 2);
        const size_t L = f.size() - 6;
        f[2] = static_cast<uint8_t>(L >> 8);
        f[3] = static_cast<uint8_t>(L);
        return f;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        int want;
    } cases[] = {
        {"GPS word with its failure mark", SubframeFrame(18, sets->prn, 3, marked), -1},
        {"GLONASS string failing its check", SubframeFrame(10, kGloSlot, 4, gloFailed), -1},
        {"PRN 0", SubframeFrame(18, 0, 3, sf1), -1},
        {"signal type of no system", SubframeFrame(18, sets->prn, 8, sf1), -1},
        {"Galileo words: not decoded", SubframeFrame(18, 11, 10, std::vector<uint32_t>(10, 0x12345)), 0},
        {"10 holding nine words", cut(SubframeFrame(10, sets->prn, 3, sf1)), -1},
        {"10 with a cut header", Frame(10, {0, 0, 0, 0, 5, 0, 0, 0}), -1},
        {"16 holding 48 bytes", cut(Frame(16, sets->sub[0].Bytes())), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw;
        Timed(raw.get(), false);
        EXPECT_EQ(Codes(Feed(raw.get(), c.frame)), c.want ? std::vector<int>{c.want} : std::vector<int>{});
        EXPECT_EQ(raw->nav.eph[sets->gps.sat - 1].sat, 0);
        const uint8_t* row = raw->subfrm[sets->gps.sat - 1];
        EXPECT_EQ(std::count(row, row + 30, 0), 30) << "subframe 1 not stored";
    }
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
