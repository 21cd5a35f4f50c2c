// Decoding of observation blocks: the signal table, time and length checks, lock
// timers, the L2 rules, the C/N0 byte and the faults mended in them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "rawobs_test_util.h"
#include "rcv/raw_state.h"
#include "rcv/rawobs.h"

namespace {

// Feeds synthetic observation blocks to decode_rawobs and checks the observations, lock timers and
// status words it leaves in the RawState. A test fills TestRecords, puts them in a TestBlock, and
// the fixture turns that into bytes and decodes them. The state lives for a whole test, so blocks
// of equal time add to one epoch and a later time starts a new one; tests that want a fresh start
// reset obs.count or advance the block's second. The last test calls the small conversion routines
// directly, without a state.
constexpr double kC = 299792458.0;

class RawObs : public ::testing::Test {
  protected:
    // The record is zeroed before init_raw fills it in.
    void SetUp() override {
        raw = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
        ASSERT_EQ(init_raw(raw, 0), 1);
    }
    void TearDown() override {
        // free_raw releases what the state owns but not the record itself, so the order cannot be
        // swapped.
        free_raw(raw);
        std::free(raw);
    }
    // Records start at byte 32, or at 17312 for antenna 1. 17312 is 32 + 288 * 60, so the second
    // antenna's records follow a full set of 288 for the first.
    int Decode(const TestBlock& b, int ant = 0, int size = 17312) {
        std::vector<uint8_t> bytes = b.Bytes(size, ant == 1 ? 17312 : 32);
        return decode_rawobs(raw, bytes.data(), static_cast<int>(bytes.size()), ant);
    }
    // Null means the satellite was not stored. The pointer goes into the state's own array, so it
    // has to be fetched again after another Decode.
    const ObsData* Find(int sat) const {
        for (int i = 0; i < raw->obs.count; i++) {
            if (raw->obs.data[i].sat == sat) return &raw->obs.data[i];
        }
        return nullptr;
    }
    // A record with a chosen signal travel time in seconds; the expected pseudorange is tau * kC,
    // about 20985472 m for 0.07.
    static TestRecord Rec(int type, int prn, double tau = 0.07) {
        TestRecord r;
        r.type = type;
        r.prn = prn;
        SetTravelTime(r, 0.0, tau);
        return r;
    }
    RawState* raw = nullptr;
};

// Every signal type: system, code, slot, status-word numbers, pseudorange.
TEST_F(RawObs, EverySignalType) {
    // stSys and stSig are the numbers expected in bits 16-18 and 21-25 of the tracking status
    // word.
    struct Case {
        int type, prn, sys;
        const char* code;
        int stSys, stSig;
    };
    // Types 0 to 2 come twice because the geostationary BeiDou PRNs 2, 3 and 60 have signal
    // numbers 4 higher: type 1 gives 1 for PRN 20 and 5 for PRN 60. Type 3 comes three times
    // because the PRN decides between GPS, QZSS and SBAS.
    const Case cases[] = {
        {0, 20, SYS_CMP, "2I", 4, 0},   {0, 3, SYS_CMP, "2I", 4, 4},    {1, 20, SYS_CMP, "7I", 4, 1},
        {1, 60, SYS_CMP, "7I", 4, 5},   {2, 20, SYS_CMP, "6I", 4, 2},   {2, 2, SYS_CMP, "6I", 4, 6},
        {3, 5, SYS_GPS, "1C", 0, 0},    {3, 195, SYS_QZS, "1C", 5, 0},  {4, 7, SYS_GLO, "1C", 1, 0},
        {5, 5, SYS_GPS, "2X", 0, 17},   {6, 7, SYS_GLO, "2C", 1, 1},    {9, 5, SYS_GPS, "5I", 0, 14},
        {10, 11, SYS_GAL, "1B", 3, 1},  {11, 11, SYS_GAL, "7I", 3, 17}, {12, 11, SYS_GAL, "5I", 3, 12},
        {13, 30, SYS_CMP, "1I", 4, 7},  {14, 30, SYS_CMP, "5I", 4, 9},  {15, 3, SYS_IRN, "5X", 6, 0},
        {16, 30, SYS_CMP, "7I", 4, 10}, {17, 5, SYS_GPS, "1C", 0, 16},  {3, 130, SYS_SBS, "1C", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " prn " << c.prn);
        raw->obs.count = 0;
        TestBlock b;
        b.second += static_cast<uint32_t>(&c - cases);  // a new epoch each
        TestRecord r = Rec(c.type, c.prn, 0.0712345);
        r.channel = 37;
        b.records = {r};
        ASSERT_EQ(Decode(b), 1);
        int sat = satno(c.sys, c.prn);
        const ObsData* d = Find(sat);
        // A negative slot means the signal has no place in an observation of this satellite, and
        // then no observation may appear at all.
        int slot = code2index(sat, obs2code(c.code, nullptr)) - 1;
        if (slot < 0) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->code[slot], obs2code(c.code, nullptr));
        EXPECT_NEAR(d->range[slot], 0.0712345 * kC, 0.01);
        uint32_t w = d->trackStatus[slot];
        EXPECT_EQ((w >> 16) & 7, static_cast<uint32_t>(c.stSys));
        EXPECT_EQ((w >> 21) & 0x1F, static_cast<uint32_t>(c.stSig));
        EXPECT_EQ((w >> 5) & 0x1F, 5u);  // channel 37, low 5 bits
        EXPECT_EQ(w & 0x1F, 4u);
        EXPECT_TRUE(w & (1u << 20));
        EXPECT_EQ(d->receiver, 1);
    }
}

// The record is built as a good type 3 and then retyped, so the type alone causes the drop. The
// block still returns 1: an unknown record does not make the block fail.
TEST_F(RawObs, UnknownTypesAreDropped) {
    for (int type : {8, 18, 31, 255, -1}) {
        TestBlock b;
        b.records = {Rec(3, 5)};
        b.records[0].type = type;
        EXPECT_EQ(Decode(b), 1);
        EXPECT_EQ(raw->obs.count, 0) << type;
    }
}

TEST_F(RawObs, TimeMergeAndStatus) {
    TestBlock b;
    // The fraction counts tenths of a millisecond, so 5000 is the half second in the expected
    // time.
    b.fraction = 5000;
    b.records = {Rec(3, 5)};
    ASSERT_EQ(Decode(b), 1);
    // The block is stamped in BeiDou time, which runs 14 s behind GPS time; the state holds GPS
    // time.
    GnssTime t = bdt2gpst(bdt2time(1000, 100000.5));
    EXPECT_NEAR(timediff(raw->time, t), 0.0, 1e-9);
    EXPECT_EQ(raw->flag, 4);
    EXPECT_EQ(raw->biasrow, 1);
    b.records = {Rec(3, 6)};
    ASSERT_EQ(Decode(b), 1);
    EXPECT_EQ(raw->obs.count, 2) << "same time merges";
    b.second++;
    ASSERT_EQ(Decode(b), 1);
    EXPECT_EQ(raw->obs.count, 1) << "a new epoch replaces";

    // Index 4 is GPS PRN 5. A block refused for its status must also wipe the lock timers, so that
    // tracking is not taken as unbroken across it.
    raw->locktime[4][0] = 3.0;
    raw->obstime[4][0] = raw->time;
    for (uint32_t st : {0u, 1u}) {
        b.status = st;
        EXPECT_EQ(Decode(b), -1);
        EXPECT_EQ(raw->locktime[4][0], 0.0);
        EXPECT_EQ(raw->obstime[4][0].time, 0);
    }
}

TEST_F(RawObs, LengthsAndCounts) {
    TestBlock b;
    // 288 records fill the block, going through PRN 1 to 32 nine times, so repeated satellites
    // must be accepted as well.
    for (int i = 0; i < 288; i++) b.records.push_back(Rec(3, 1 + i % 32));
    EXPECT_EQ(Decode(b, 0, 17312), 1);
    EXPECT_EQ(Decode(b, 2, 17312), 1);
    // For antenna 0 a buffer of two-antenna size gives 46 instead of 1, while antenna 1 needs that
    // size in full: 34592 passes and 34591 fails.
    EXPECT_EQ(Decode(b, 0, 34592), 46);
    EXPECT_EQ(Decode(b, 1, 34592), 1);
    EXPECT_EQ(Decode(b, 1, 34591), -1);
    EXPECT_EQ(Decode(b, 0, 17311), -1);
    // One record above the limit is refused although the buffer has room for it; -1 switches the
    // override off again.
    b.countOverride = 289;
    EXPECT_EQ(Decode(b, 0, 34592), -1);
    b.countOverride = -1;
    // Shorter than the 32 bytes that precede the first record, down to an empty buffer.
    for (int len : {0, 8, 31}) {
        std::vector<uint8_t> bytes = b.Bytes(len);
        EXPECT_EQ(decode_rawobs(raw, bytes.data(), len, 0), -1) << len;
    }
}

// PRN 103 names frequency channel 3, not a slot. The decoder finds the slot through an ephemeris
// with that frequency, here the one of slot 9.
TEST_F(RawObs, GlonassFrequencyChannelToSlot) {
    TestBlock b;
    GnssTime t = bdt2gpst(bdt2time(1000, 100000));
    GloEphemeris& g = raw->nav.geph[8];  // slot 9
    g.sat = static_cast<int16_t>(satno(SYS_GLO, 9));
    g.frequency = 3;
    // The ephemeris must be less than 1800 s from the block's time: 1799 finds the slot, and at
    // exactly 1800 the record is dropped.
    for (double age : {1799.0, 1800.0}) {
        raw->obs.count = 0;
        g.toe = timeadd(t, age);
        b.records = {Rec(4, 103)};
        ASSERT_EQ(Decode(b), 1);
        const ObsData* d = Find(satno(SYS_GLO, 9));
        if (age < 1800.0) {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->gloChannel, 3);
        } else {
            EXPECT_EQ(raw->obs.count, 0);
        }
    }
}

// What each tracking state lets through: 10 nothing, 11 and 13 the range, 14 phase and Doppler
// too, 15 also the parity bits.
TEST_F(RawObs, TrackingStateTable) {
    struct Case {
        int s;
        bool range, phase, parity;
    };
    for (Case c : {Case{10, false, false, false}, Case{11, true, false, false}, Case{13, true, false, false},
                   Case{14, true, true, false}, Case{15, true, true, true}}) {
        SCOPED_TRACE(c.s);
        raw->obs.count = 0;
        TestBlock b;
        TestRecord r = Rec(3, 5);
        // The tracking state sits from bit 8 upwards, so state 15 gives 0x0F07.
        r.flags = static_cast<uint16_t>(0x0007 | c.s << 8);  // half cycle added
        r.carrierWhole = 1000;
        r.doppler = 1000;
        b.records = {r};
        ASSERT_EQ(Decode(b), 1);
        const ObsData* d = Find(5);
        if (!c.range) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->phase[0] != 0.0, c.phase);
        EXPECT_EQ(d->doppler[0] != 0.0f, c.phase);
        if (c.phase) {
            // The sign is reversed and the half cycle counted in: 1000 whole cycles become -(1000
            // + 0.5).
            EXPECT_DOUBLE_EQ(d->phase[0], -1000.5);
            // One Doppler step is 93.75 MHz / 2^33, about 0.0109 Hz, so 1000 steps are about 10.9
            // Hz.
            EXPECT_NEAR(d->doppler[0], 1000 * 93.75e6 / 8589934592.0, 1e-4);
        }
        uint32_t w = d->trackStatus[0];
        EXPECT_EQ(w & 0x1F, c.phase ? 4u : 3u);
        // Parity shows in two places of the status word, bits 11 and 28, which must agree.
        EXPECT_EQ((w >> 11) & 1, c.parity ? 1u : 0u);
        EXPECT_EQ((w >> 28) & 1, c.parity ? 1u : 0u);
        EXPECT_EQ(d->lli[0] & 0x40, 0x40);
    }
}

// With flag bit 0 clear the whole milliseconds are unknown, and the range keeps the signed
// remainder, at most half a millisecond or about 149896 m.
TEST_F(RawObs, MillisecondFlagClearLeavesSubMillisecondPart) {
    TestBlock b;
    // 71.2345 ms leaves +0.2345 ms, about 70301 m; 71.7 ms leaves -0.3 ms, about -89938 m. 69.5 ms
    // lies on the edge, where either sign passes.
    for (double tau : {0.0712345, 0.0717, 0.0695}) {
        raw->obs.count = 0;
        TestRecord r = Rec(3, 5, tau);
        r.flags &= ~1;
        b.records = {r};
        ASSERT_EQ(Decode(b), 1);
        double p = Find(5)->range[0];
        EXPECT_LE(std::fabs(p), 0.0005 * kC + 1e-6);
        EXPECT_NEAR(std::remainder(tau * kC - p, 0.001 * kC), 0.0, 0.01);
    }
}

// The first epoch of a signal is flagged as loss of lock with a lock time of 0; the next, 0.1 s
// on, clears the flag and counts 0.1 s.
TEST_F(RawObs, LockTimeAndLossOfLock) {
    TestBlock b;
    TestRecord r = Rec(3, 5);
    r.carrierWhole = 100;
    b.records = {r};
    ASSERT_EQ(Decode(b), 1);
    EXPECT_EQ(Find(5)->lli[0] & 1, 1);
    EXPECT_EQ(Find(5)->lockTime[0], 0.0f);
    b.fraction = 1000;  // 0.1 s later
    ASSERT_EQ(Decode(b), 1);
    EXPECT_EQ(Find(5)->lli[0] & 1, 0);
    EXPECT_NEAR(Find(5)->lockTime[0], 0.1, 1e-6);
    b.fraction = 2000;
    // Below 128 the lock time starts again from 0 even though the epochs follow closely. The track
    // byte holds the counter inverted: 100 gives 155, and 0 gives 255.
    b.records[0].lock = 100;  // counter below 128
    ASSERT_EQ(Decode(b), 1);
    EXPECT_EQ(Find(5)->lockTime[0], 0.0f);
    EXPECT_EQ(Find(5)->trackByteA[0], static_cast<uint8_t>(~100));
    b.records[0].lock = 0;
    b.fraction = 3000;
    ASSERT_EQ(Decode(b), 1);
    EXPECT_EQ(Find(5)->trackByteA[0], 255);
}

// Types 5 (2X) and 7 (2W) compete for the same L2 slot of one satellite.
TEST_F(RawObs, L2CWinsOverPYAndPYTimerIsCleared) {
    TestBlock b;
    TestRecord l1 = Rec(3, 5), l2x = Rec(5, 5), l2w = Rec(7, 5);
    l1.carrierWhole = l2x.carrierWhole = l2w.carrierWhole = 100;
    l2w.codeWhole = 3;
    // Both orders are tried, since the result must not depend on which L2 record is read first.
    for (int order = 0; order < 2; order++) {
        raw->obs.count = 0;
        b.second++;
        b.records =
            order == 0 ? std::vector<TestRecord>{l1, l2w, l2x} : std::vector<TestRecord>{l1, l2x, l2w};
        ASSERT_EQ(Decode(b), 1);
        const ObsData* d = Find(5);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->code[1], 18) << order;
        // The stored phase is the reversed 100 cycles less a fixed part of a cycle, about
        // -100.2213.
        EXPECT_NEAR(d->phase[1], -100.0 - 0.2213361701714324, 1e-12);
        EXPECT_EQ(raw->obstime[4][3].time, 0) << "the 2W lock timer is cleared";
        EXPECT_NE(raw->obstime[4][1].time, 0);
    }
}

// 32 GPS and 33 Galileo satellites make 65 for a list of 64. The last is left out and the block
// still succeeds.
TEST_F(RawObs, SixtyFifthSatelliteIsDropped) {
    TestBlock b;
    for (int prn = 1; prn <= 32; prn++) b.records.push_back(Rec(3, prn));
    for (int prn = 1; prn <= 33; prn++) b.records.push_back(Rec(10, prn));
    ASSERT_EQ(Decode(b), 1);
    EXPECT_EQ(raw->obs.count, 64);
    EXPECT_EQ(Find(satno(SYS_GAL, 33)), nullptr);
}

TEST_F(RawObs, SnrByteAndFaults) {
    struct Case {
        uint32_t power, noise;
        uint8_t snr;
    };
    // power = noise: g >> 1 = 2, 23.01 dB-Hz; power 2^k over noise 1 climbs about 6 dB a step.
    const Case cases[] = {
        {1000, 1000, 92},  {1 << 4, 1, 192}, {1 << 5, 1, 216},
        {1 << 6, 1, 240},  {1 << 7, 1, 255},                // 66.1 dB-Hz: not the low byte of 264
        {1 << 12, 1, 255}, {0, 0, 0},        {5000, 0, 0},  // a zero noise word: 0, no division
    };
    for (const Case& c : cases) {
        raw->obs.count = 0;
        TestBlock b;
        // Gives each case a second of its own, so no case shares an epoch with the one before it.
        b.second += c.power % 97;
        TestRecord r = Rec(3, 5);
        r.power = c.power;
        r.noise = c.noise;
        b.records = {r};
        ASSERT_EQ(Decode(b), 1);
        EXPECT_EQ(Find(5)->snr[0], c.snr) << c.power << "/" << c.noise;
    }
    EXPECT_EQ(CalcCNR(5000, 0), 0u);
    EXPECT_EQ(CalcCNR(0, 0), 0u);
    // 2 stands for 10 * log10(200) = 23.01 dB-Hz, which in quarter dB steps is the 92 of the first
    // case.
    EXPECT_EQ(CalcCNR(1000, 1000), 2u);
    EXPECT_EQ(BDF_CalcCnr(0x0A000000u | (6u << 16)), 0.0f) << "c = 6 above e = 5";
    EXPECT_EQ(BDF_CalcCnr(0x01000000u | (1u << 16)), 0.0f);
    // 0.5 / 0.001 / 0.5 is 1000, so 30 dB-Hz is expected.
    EXPECT_NEAR(BDF_CalcCnr(0x01000000u | 0x18000u), 10 * std::log10(0.5 / 0.001 / 0.5), 1e-4);
}

TEST_F(RawObs, MessageTextStaysWithinItsBuffer) {
    raw->outtype = 1;
    TestBlock b;
    b.records = {Rec(3, 5)};
    // Each decode appends " nobs= 1", 8 characters, so the calls offer 800 in all. The count stays
    // 1 because the same satellite at the same time is merged.
    for (int i = 0; i < 100; i++) ASSERT_EQ(Decode(b), 1);
    // strnlen stops at the buffer's size, so a missing terminator fails the comparison instead of
    // reading past the end.
    EXPECT_LT(strnlen(raw->msgtype, sizeof raw->msgtype), sizeof raw->msgtype);
    EXPECT_EQ(std::strncmp(raw->msgtype, " nobs= 1 nobs= 1", 16), 0);
}

TEST(RawObsHelpers, SmallRoutines) {
    EXPECT_EQ(CalcValidBitU32(0), 0);
    EXPECT_EQ(CalcValidBitU32(1), 1);
    EXPECT_EQ(CalcValidBitU32(3), 2);
    EXPECT_EQ(CalcValidBitU32(0x80000000u), 32);
    EXPECT_EQ(GlonassGetFrqK(10), -7);
    EXPECT_EQ(GlonassGetFrqK(11), 0);
    EXPECT_EQ(GlonassGetFrqK(24), 2);
    // Slot 16 has channel -1; 25 is above the 24 slots and gives 0.
    EXPECT_EQ(GlonassGetFrqK(16), -1);
    EXPECT_EQ(GlonassGetFrqK(25), 0);
    EXPECT_EQ(GetSys(-3), SYS_CMP);
    EXPECT_EQ(GetSys(8), 0);
    EXPECT_EQ(SatFrqPrn2No(3, 195), satno(SYS_QZS, 195));
    EXPECT_EQ(SatFrqPrn2No(10, 4), satno(SYS_GAL, 4));
    // 1071 ms keeps its 0.071 s, and 32768 / 65536 adds half a chip to the 511 at 1.023 MHz.
    EXPECT_NEAR(AlgCalcSatTime(3, 1071, 511, 32768), 0.071 + 511.5 / 1.023e6, 1e-15);
    // Type 7 shifts the code count by 8 below 8 and by 24 from there: 7 becomes -1 and 8 becomes
    // -16 chips at 10.23 MHz. The 999 ms add nothing to the result.
    EXPECT_NEAR(AlgCalcSatTime(7, 999, 7, 0), (7.0 - 8.0) / 10.23e6, 1e-15);
    EXPECT_NEAR(AlgCalcSatTime(7, 999, 8, 0), (8.0 - 24.0) / 10.23e6, 1e-15);
    // Whole seconds fall away: 60.06 s plus the code part leaves 0.06 s plus the code part. Type 9
    // gives 0.
    EXPECT_NEAR(AlgCalcSatTimeOld(3, 5, 10, 3, 100, 0), std::fmod(60 + 0.06 + 100 / 1.023e6, 1.0), 1e-12);
    EXPECT_EQ(AlgCalcSatTimeOld(9, 5, 10, 3, 100, 0), 0.0);
    EXPECT_NEAR(BDF_CalcCnr2Float(2.0), 10 * std::log10(200.0), 1e-4);
    // Zero is answered with 0, where the logarithm would give minus infinity.
    EXPECT_EQ(BDF_CalcCnr2Float(0.0), 0.0f);
}

}  // namespace
