// OEM4 frames, observation logs and tracking status, against frames of the
// independent packer (tools/novatel_pack.py).
#include <cmath>

#include "gnss/rtk.h"
#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "rcv/oem4.h"
#include "rcv/raw_codes.h"

namespace {

// The bits are 0x0400, 0x0800 and 0x1000. Tests that need a lock to be absent pass their own
// flags: 0x1000 keeps code lock alone, 0x1400 leaves out the parity bit.
constexpr uint32_t kLocked = 0x1C00;  // phase lock, parity known, code lock

// Puts the signal type at bit 21, the system at bit 16 and the flags below them. Nothing is
// masked, so a system above 31 would spill into the signal type. Example: Status(1, 5) is 0xA00000
// | 0x10000 | 0x1C00 = 0xA11C00.
uint32_t Status(int sys, int sig, uint32_t flags = kLocked) {
    return static_cast<uint32_t>(sig) << 21 | static_cast<uint32_t>(sys) << 16 | flags;
}

// One observation record, by default GPS satellite 1 on L1 with all three locks held, so a test
// sets just the members it is about. The accumulated Doppler is negative because the decoder turns
// its sign: -1.15e8 here is a phase of +1.15e8 cycles.
struct Rec {
    int prn = 1, glofreq = 0;
    double psr = 2.2e7, psrsd = 0.1, adr = -1.15e8, adrsd = 0.004, dopp = -1234.5, cn0 = 44.75, lock = 50.0;
    uint32_t status = Status(0, 0);
    std::string json() const {
        return Js()
            .n("prn", prn)
            .n("glofreq", glofreq)
            .n("psr", psr)
            .n("psrsd", psrsd)
            .n("adr", adr)
            .n("adrsd", adrsd)
            .n("dopp", dopp)
            .n("cn0", cn0)
            .n("locktime", lock)
            .n("status", status)
            .str();
    }
};

// No nobs key is written here; HeaderCases builds its own JSON where the count must disagree with
// the records. An empty list gives a message without records, which EpochsAndEmptyMessages relies
// on.
std::string Range(const char* log, int ms, const std::vector<Rec>& recs, int msgtype = 0, int week = 2300) {
    std::vector<std::string> r;
    for (const Rec& x : recs) r.push_back(x.json());
    return Js()
        .s("log", log)
        .n("week", week)
        .n("ms", ms)
        .n("msgtype", msgtype)
        .raw("records", JsList(r))
        .str();
}

// A set keeps satellites in the order they first appeared, so they are looked up by number, not by
// index. The pointer leads into the receiver's own set, and the next Feed may change what it
// points to.
const ObsData* Find(const RawState* raw, int sat) {
    for (int i = 0; i < raw->obs.count; i++) {
        if (raw->obs.data[i].sat == sat) return &raw->obs.data[i];
    }
    return nullptr;
}

// Signal types of every system: satellite, code and slot, or skipped.
TEST(Oem4Obs, SignalTable) {
    // sys and sig are the numbers packed into the status word, and prn is the number as the log
    // carries it. GLONASS rows show the offset of 37: 38 becomes slot 1 and 64 becomes slot 27,
    // while 37 itself is refused.
    struct Case {
        int sys, sig, prn;
        int wantSys, wantPrn;
        uint8_t code;
        int slot;  // -1: skipped
    } cases[] = {
        {0, 0, 3, SYS_GPS, 3, kCode1C, 0},
        {0, 5, 3, SYS_GPS, 3, kCode1P, 0},
        {0, 9, 3, SYS_GPS, 3, kCode2D, 1},
        {0, 14, 3, SYS_GPS, 3, kCode5Q, 2},
        {0, 16, 3, SYS_GPS, 3, kCode1L, 0},
        {0, 17, 3, SYS_GPS, 3, kCode2X, 1},
        {1, 0, 38, SYS_GLO, 1, kCode1C, 0},
        {1, 1, 40, SYS_GLO, 3, kCode2C, 1},
        {1, 5, 64, SYS_GLO, 27, kCode2P, 1},
        {1, 6, 45, SYS_GLO, 8, kCode3Q, 2},
        {2, 0, 131, SYS_SBS, 131, kCode1C, 0},
        {2, 6, 131, SYS_SBS, 131, kCode5I, 2},
        {3, 1, 11, SYS_GAL, 11, kCode1B, 0},
        {3, 2, 11, SYS_GAL, 11, kCode1C, 0},
        {3, 12, 11, SYS_GAL, 11, kCode5Q, 1},
        {3, 17, 11, SYS_GAL, 11, kCode7Q, 1},
        {3, 20, 11, SYS_GAL, 11, kCode8Q, 2},
        {4, 0, 30, SYS_CMP, 30, kCode2I, 0},
        {4, 4, 30, SYS_CMP, 30, kCode2I, 0},
        {4, 1, 30, SYS_CMP, 30, kCode7I, 1},
        {4, 5, 30, SYS_CMP, 30, kCode7I, 1},
        {4, 2, 30, SYS_CMP, 30, kCode6I, 2},
        {4, 6, 30, SYS_CMP, 30, kCode6I, 2},
        {4, 7, 30, SYS_CMP, 30, kCode1I, 0},
        {4, 9, 30, SYS_CMP, 30, kCode5I, 1},
        {5, 0, 194, SYS_QZS, 194, kCode1C, 0},
        {5, 17, 194, SYS_QZS, 194, kCode2X, 1},
        {6, 0, 4, SYS_IRN, 4, kCode5X, 0},
        // unknown system, signal type and satellite: the record is skipped
        {7, 0, 3, 0, 0, 0, -1},
        {0, 3, 3, 0, 0, 0, -1},
        {3, 6, 11, 0, 0, 0, -1},
        {0, 0, 33, 0, 0, 0, -1},
        {1, 0, 37, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        Rec r;
        r.prn = c.prn;
        r.status = Status(c.sys, c.sig);
        // A new receiver for each row, so no row sees the set left by the one before.
        RawPtr raw = MakeRaw(2);
        // The result is 1 for skipped records too: the message itself was read, and the empty set
        // is what shows that its record was dropped.
        ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 1000, {r}))), 1) << c.sys << "/" << c.sig;
        if (c.slot < 0) {
            EXPECT_EQ(raw->obs.count, 0) << c.sys << "/" << c.sig;
            continue;
        }
        ASSERT_EQ(raw->obs.count, 1) << c.sys << "/" << c.sig;
        const ObsData& o = raw->obs.data[0];
        EXPECT_EQ(o.sat, satno(c.wantSys, c.wantPrn)) << c.sys << "/" << c.sig;
        EXPECT_EQ(o.code[c.slot], c.code) << c.sys << "/" << c.sig;
        // The code alone would not prove that the measurement went into the same slot as its
        // label.
        EXPECT_NE(o.range[c.slot], 0.0) << c.sys << "/" << c.sig;
    }
}

TEST(Oem4Obs, RangebFields) {
    // The phase deviation is kept in steps of 1/512 in one byte, so 0.2 loses its fraction, and
    // 1.0 is held at 255 instead of wrapping to 0.
    Rec a;
    a.prn = 7;
    a.adrsd = 0.2;  // 102.4 -> 102
    // Same satellite as a with another signal, so both share one entry: three records end up as
    // two satellites.
    Rec b = a;
    b.status = Status(0, 9, 0x1000);  // code lock only, parity unknown
    Rec g;
    g.prn = 38;  // GLONASS slot 1
    // The log carries the channel plus 7, so 3 stands for channel -4.
    g.glofreq = 7 - 4;
    // Bit 28 on top of the lock flags is what comes back as 0x40 in lli below.
    g.status = Status(1, 0, kLocked | 1u << 28);
    g.adrsd = 1.0;  // 512 -> 255
    RawPtr raw = MakeRaw(2);
    // Asks for the msgtype text compared below. Tests that don't read that text leave outtype
    // alone.
    raw->outtype = 1;
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 345600250, {a, b, g}))), 1);
    // The length in brackets is 28 header bytes, 4 for the record count and 3 x 44 for the
    // records, 164 in all, without the CRC. nobs counts records, not satellites, so it is 3
    // although the set holds 2.
    EXPECT_STREQ(raw->msgtype,
                 (std::string("OEM4   43 ( 164): msg=0 ") + time_str(raw->time, 2) + " nobs= 3").c_str());
    EXPECT_EQ(Gpst(raw->time), 345600.25);
    ASSERT_EQ(raw->obs.count, 2);
    const ObsData* o = Find(raw.get(), satno(SYS_GPS, 7));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->range[0], a.psr);
    EXPECT_EQ(o->phase[0], -a.adr);
    EXPECT_FLOAT_EQ(o->doppler[0], -1234.5f);
    EXPECT_EQ(o->snr[0], 179);  // 44.75 x 4
    // First epoch and parity known, so neither the loss bit (1) nor the parity bit (2) may be set.
    EXPECT_EQ(o->lli[0], 0);
    EXPECT_EQ(o->trackByteA[0], 102);
    EXPECT_FLOAT_EQ(o->lockTime[0], 50.0f);
    EXPECT_EQ(o->trackStatus[0], a.status);
    // slot 1: code lock without phase lock: no phase, no Doppler; parity unknown
    EXPECT_EQ(o->range[1], a.psr);
    EXPECT_EQ(o->phase[1], 0.0);
    EXPECT_EQ(o->doppler[1], 0.0f);
    EXPECT_EQ(o->lli[1], 2);
    EXPECT_EQ(o->code[1], kCode2D);
    const ObsData* r = Find(raw.get(), satno(SYS_GLO, 1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lli[0], 0x40);
    EXPECT_EQ(r->trackByteA[0], 255);
    // The channel is stored at index slot - 1 even though no GLONASS ephemeris has arrived.
    EXPECT_EQ(raw->nav.geph[0].sat, satno(SYS_GLO, 1));
    EXPECT_EQ(raw->nav.geph[0].frequency, -4);
}

// Loss of lock from the lock time against the elapsed time, per slot, across epochs.
// C/N0 to the 0.25 dB-Hz byte: 0 outside 0-255 dB-Hz, and the byte saturates
// instead of wrapping from 63.75 dB-Hz on (RANGEB floats reach it).
TEST(Oem4Obs, SignalToNoiseByte) {
    // The upper limit is exclusive: 254.9 x 4 = 1019.6 is capped at 255, while 255.0 already
    // counts as out of range and gives 0. 63.6 x 4 = 254.4 still fits and loses its fraction.
    struct Case {
        double cn0;
        int snr;
    } cases[] = {{0.0, 0},     {44.75, 179}, {63.6, 254}, {63.75, 255},
                 {100.5, 255}, {254.9, 255}, {255.0, 0},  {-1.0, 0}};
    for (const Case& c : cases) {
        Rec r;
        r.cn0 = c.cn0;
        RawPtr raw = MakeRaw(2);
        ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 1000, {r}))), 1);
        EXPECT_EQ(raw->obs.data[0].snr[0], c.snr) << c.cn0;
    }
}

TEST(Oem4Obs, LockLossRule) {
    // Lock is lost when the lock time grew by less than the elapsed time, with a small tolerance.
    // Over 1 s, growth of 0.96 passes and growth of 0.9 does not, although the lock time still
    // rose. The largest RANGECMPB value, 65535.96875 = (2^21 - 1) / 32, cannot grow further and is
    // therefore exempt.
    struct Case {
        const char* log;
        double lock1, lock2, dt;
        int lost;
    } cases[] = {
        {"RANGEB", 100.0, 2.0, 1.0, 1},
        {"RANGEB", 100.0, 101.0, 1.0, 0},
        {"RANGEB", 100.0, 100.9, 1.0, 1},
        {"RANGEB", 100.0, 100.96, 1.0, 0},
        {"RANGECMPB", 100.0, 2.0, 1.0, 1},
        {"RANGECMPB", 100.0, 101.0, 1.0, 0},
        {"RANGECMPB", 65535.96875, 65535.96875, 10.0, 0},  // saturated lock time never loses lock
        {"RANGECMPB", 65000.0, 10.0, 10.0, 1},
    };
    for (const Case& c : cases) {
        // One receiver takes both messages of a row, since the rule compares the new lock time
        // with the one it remembers from the first.
        RawPtr raw = MakeRaw(2);
        Rec r;
        r.lock = c.lock1;
        ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range(c.log, 1000, {r}))), 1);
        // With no earlier epoch there is nothing to compare, so the first message may not report a
        // loss. The mask leaves the other lli bits out of the check.
        EXPECT_EQ(raw->obs.data[0].lli[0] & 1, 0);
        r.lock = c.lock2;
        ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range(c.log, 1000 + static_cast<int>(c.dt * 1000), {r}))), 1);
        ASSERT_EQ(raw->obs.count, 1);
        EXPECT_EQ(raw->obs.data[0].lli[0] & 1, c.lost) << c.log << " " << c.lock1 << " -> " << c.lock2;
    }
}

// RANGECMPB: the packer wraps the accumulated Doppler to its 32-bit field; the
// decoder rebuilds the whole phase from the pseudorange.
TEST(Oem4Obs, RangecmpbFieldsAndPhase) {
    // sys, sig and prn are as in the log. The rows are chosen by which wavelength the decoder has
    // to use, because a wrong one would rebuild a phase that is off by far more than the tolerance
    // below.
    struct Case {
        int sys, sig, prn, glofreq;
        double psr, phaseMinusRange;  // phase = psr / lambda + offset (cycles)
    } cases[] = {
        {0, 0, 9, 0, 2.2345678e7, 12.5},  // GPS L1
        {0, 9, 9, 0, 2.4e7, -300.25},     // GPS L2, second slot wavelength
        {0, 0, 12, 0, 6.7e7, 0.75},       // large range: many 2^23 rolls
        {1, 0, 40, 7 + 5, 1.99e7, 3.0},   // GLONASS without ephemeris: fallback wavelength
        {3, 20, 5, 0, 2.8e7, -7.5},       // Galileo E5a+b in slot 2
    };
    for (const Case& c : cases) {
        // Handles just the systems in the table: anything other than 0 or 1 is taken as Galileo,
        // so a row for another system needs this line extended.
        int sys = c.sys == 0 ? SYS_GPS : c.sys == 1 ? SYS_GLO : SYS_GAL;
        int prn = sys == SYS_GLO ? c.prn - 37 : c.prn;
        int slot = c.sig == 9 ? 1 : c.sig == 20 ? 2 : 0;
        // The GLONASS value is the speed of light over 1602 MHz, without a channel shift, because
        // the receiver holds no ephemeris. Slot 2 of Galileo E5a+b has its own frequency, so
        // lam_carr[2] would be wrong there.
        double lam = sys == SYS_GLO                ? 0.18713636579275905
                     : sys == SYS_GAL && slot == 2 ? 299792458.0 / 1191.795e6
                                                   : lam_carr[slot];
        // Rounded to the log's step of 1/128 m, so the field holds the value exactly and it can be
        // compared for equality.
        double psr = std::round(c.psr * 128.0) / 128.0;
        double phase = std::round((psr / lam + c.phaseMinusRange) * 256.0) / 256.0;
        double adr = -phase;
        // Brings the value into -2^23 to 2^23 by whole rolls of 2^24 cycles. In the first row
        // about -117427343 gains 7 x 16777216 and becomes about 13169; the decoder has to find
        // those 7 rolls again from the pseudorange.
        adr -= std::floor((adr + 8388608.0) / 16777216.0) * 16777216.0;  // into the i32 field's range
        // Written by hand instead of through Rec, because the packed deviation byte and bytes 22
        // and 23 are set directly. In 0x50 the upper four bits are the phase deviation code 5
        // expected in trackByteA.
        std::string rec = Js().n("status", Status(c.sys, c.sig))
                              .n("dopp", -2345.5)
                              .n("psr", psr)
                              .n("adr", adr)
                              .n("sd", 0x50)
                              .n("prn", c.prn)
                              .n("locktime", 123.5)
                              .n("cn0", 47)
                              .n("glofreq", c.glofreq)
                              .n("q22", 0)
                              .n("q23", 9)
                              .str();
        RawPtr raw = MakeRaw(2);
        ASSERT_EQ(Feed(raw.get(), 2,
                       Pack1(Js().s("log", "RANGECMPB")
                                 .n("week", 2300)
                                 .n("ms", 1000)
                                 .raw("records", "[" + rec + "]")
                                 .str())),
                  1);
        ASSERT_EQ(raw->obs.count, 1) << c.prn;
        const ObsData& o = raw->obs.data[0];
        EXPECT_EQ(o.sat, satno(sys, prn));
        EXPECT_EQ(o.range[slot], psr);
        // The rebuilt phase passes through a division by the wavelength, so it is compared within
        // a tolerance, unlike the pseudorange.
        EXPECT_NEAR(o.phase[slot], phase, 1e-6) << c.prn << " slot " << slot;
        EXPECT_FLOAT_EQ(o.doppler[slot], -2345.5f);
        EXPECT_EQ(o.snr[slot], 47 * 4);
        EXPECT_FLOAT_EQ(o.lockTime[slot], 123.5f);
        EXPECT_EQ(o.trackByteA[slot], 5);  // byte 22 is 0: the carrier-phase deviation code
        EXPECT_EQ(o.trackByteB[slot], 9);
        // The offset of 7 is taken off for every system: the GPS and Galileo rows send 0 and
        // expect -7.
        EXPECT_EQ(o.gloChannel, c.glofreq - 7);
    }
}

TEST(Oem4Obs, SignalPriorityOptions) {
    // Without an option either signal of a slot is accepted. An option names the one to keep and
    // drops its rival, as -GL1P does with L1 C/A, but leaves the other slots alone: L5 still
    // passes under -GL1P, and E5a under -EL1B.
    struct Case {
        const char* opt;
        int sys, sig;
        int slot;  // -1 dropped
    } cases[] = {
        {"", 0, 0, 0},       {"", 0, 5, 0},       {"-GL1P", 0, 0, -1}, {"-GL1P", 0, 5, 0},
        {"-GL2X", 0, 9, -1}, {"-GL2X", 0, 17, 1}, {"", 0, 17, 1},      {"-GL1P", 0, 14, 2},
        {"", 1, 1, 1},       {"", 1, 5, 1},       {"-RL2C", 1, 5, -1}, {"-RL2C", 1, 1, 1},
        {"", 3, 1, 0},       {"", 3, 2, 0},       {"-EL1B", 3, 2, -1}, {"-EL1B", 3, 1, 0},
        {"-EL1B", 3, 12, 1},
    };
    for (const Case& c : cases) {
        Rec r;
        r.prn = c.sys == 1 ? 40 : 5;
        r.status = Status(c.sys, c.sig);
        RawPtr raw = MakeRaw(2, c.opt);
        ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 1000, {r}))), 1);
        if (c.slot < 0) {
            EXPECT_EQ(raw->obs.count, 0) << c.opt << " " << c.sys << "/" << c.sig;
        } else {
            ASSERT_EQ(raw->obs.count, 1) << c.opt << " " << c.sys << "/" << c.sig;
            EXPECT_NE(raw->obs.data[0].code[c.slot], 0) << c.opt << " " << c.sys << "/" << c.sig;
        }
    }
    // Two signals of one slot: the later record of the message wins.
    Rec p, l;
    // Different pseudoranges show that the later record replaces the measurement as well as the
    // code.
    p.status = Status(0, 5);
    p.psr = 1.0e7;
    l.status = Status(0, 0);
    RawPtr raw = MakeRaw(2);
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 1000, {p, l}))), 1);
    EXPECT_EQ(raw->obs.data[0].code[0], kCode1C);
    EXPECT_EQ(raw->obs.data[0].range[0], l.psr);
}

TEST(Oem4Frame, HeaderCases) {
    Rec r;
    // Result 0 means the message was passed over, -1 that it was refused. In the rows with nobs,
    // the count promises more records than the body holds. 0x7FFFFFFF records of 44 bytes would
    // overflow a 32-bit product, and that count has to be refused as well.
    struct Case {
        std::string msg;
        int antennaSetup;
        int want;
    } cases[] = {
        {Range("RANGEB", 1000, {r}, 0x01), 0, 0},  // second antenna, first followed
        {Range("RANGEB", 1000, {r}, 0x01), 1, 1},  // second antenna followed
        {Range("RANGECMPB", 1000, {r}, 0x01), 0, 0},
        {Range("RANGEB", 1000, {r}, 0x10), 0, 0},   // ASCII format
        {Range("RANGEB", 1000, {r}, 0, 0), 0, -1},  // week 0
        {Js().s("log", "ANY").n("id", 999).n("week", 2300).raw("crc_ok", "false").str(), 0,
         -1},                                                             // bad CRC, unknown id
        {Js().s("log", "ANY").n("id", 999).n("week", 2300).str(), 0, 0},  // unknown id
        {Js().s("log", "RANGEB").n("week", 2300).n("nobs", 2).raw("records", "[" + r.json() + "]").str(), 0,
         -1},
        {Js().s("log", "RANGECMPB").n("week", 2300).n("nobs", 3).raw("records", "[{}]").str(), 0, -1},
        {Js().s("log", "TRACKSTATB").n("week", 2300).n("nobs", 2).raw("records", "[{}]").str(), 0, -1},
        {Js().s("log", "RANGEB").n("week", 2300).n("nobs", 0x7FFFFFFF).str(), 0, -1},
    };
    for (const Case& c : cases) {
        RawPtr raw = MakeRaw(2);
        // Set before Feed, because the antenna to follow decides whether the message is used.
        raw->station.antennaSetupId = c.antennaSetup;
        EXPECT_EQ(Feed(raw.get(), 2, Pack1(c.msg)), c.want) << c.msg;
    }
}

TEST(Oem4Obs, EpochsAndEmptyMessages) {
    Rec r;
    // All the steps share this receiver and depend on their order, as each one checks what the
    // previous message left in the set.
    RawPtr raw = MakeRaw(2);
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 1000, {r}))), 1);
    Rec r2 = r;
    r2.prn = 2;
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 1000, {r2}))), 1);
    EXPECT_EQ(raw->obs.count, 2);  // same epoch: the set grows
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 2000, {}))), 1);
    EXPECT_EQ(raw->obs.count, 2);  // no records: the set as it was
    // Still the same epoch as the first message, although an empty RANGEB for 2000 ms came
    // between: that one must not move the time of the set.
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGECMPB", 1000, {}))), 1);
    EXPECT_EQ(raw->obs.count, 2);  // same epoch
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGECMPB", 3000, {}))), 1);
    EXPECT_EQ(raw->obs.count, 0);  // a new epoch empties the set
    // A full set keeps 64 satellites and drops the rest.
    std::vector<Rec> many;
    // Offers 32 GPS, 32 BeiDou and 10 GLONASS satellites, 74 in all. The first 10 rounds add three
    // each, which makes 30, and later rounds add two, so the 64th is the BeiDou satellite of round
    // 27.
    for (int prn = 1; prn <= 32; prn++) {
        Rec a;
        a.prn = prn;
        many.push_back(a);
        Rec c;
        c.prn = prn;
        c.status = Status(4, 0);
        many.push_back(c);
        Rec g;
        g.prn = 37 + (prn - 1) % 27 + 1;
        g.status = Status(1, 0);
        if (prn <= 10) many.push_back(g);
    }
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 4000, many))), 1);
    EXPECT_EQ(raw->obs.count, 64);
    EXPECT_EQ(raw->obs.data[63].sat,
              satno(SYS_CMP, 27));  // GPS, BDS, GLO interleaved: the 64th new satellite
}

TEST(Oem4Obs, Trackstatb) {
    // Leaves out pseudorange, Doppler and lock time, so the range checked below has to be zero.
    auto rec = [](int prn, uint32_t status, double cn0, int gf = 0) {
        return Js().n("prn", prn).n("status", status).n("cn0", cn0).n("glofreq", gf).str();
    };
    std::vector<std::string> recs = {
        rec(3, Status(0, 0), 41.0),           // GPS L1
        rec(3, Status(0, 9), 35.5),           // GPS L2 of the same satellite
        rec(39, Status(1, 0), 40.0, 9),       // GLONASS slot 2, parity known
        rec(40, Status(1, 0, 0x1400), 40.0),  // GLONASS without parity: skipped
        rec(8, Status(0, 0), 0.0),            // no C/N0: no entry
        rec(33, Status(0, 0), 40.0),          // unknown satellite
    };
    RawPtr raw = MakeRaw(2);
    Rec r;
    // Leaves a satellite at 1000 ms in the set. The status log for 5000 ms has to replace it,
    // otherwise the count below would be 3.
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(Range("RANGEB", 1000, {r}))), 1);
    std::string msg =
        Js().s("log", "TRACKSTATB").n("week", 2300).n("ms", 5000).raw("records", JsList(recs)).str();
    // Returns the log's own id, 83, and not the 1 of an observation epoch, so a caller can tell
    // the two apart.
    ASSERT_EQ(Feed(raw.get(), 2, Pack1(msg)), 83);
    EXPECT_EQ(raw->flag, 83);
    ASSERT_EQ(raw->obs.count, 2);
    EXPECT_EQ(raw->obs.data[0].sat, satno(SYS_GPS, 3));
    // C/N0 in quarter steps: 41.0 x 4 = 164, and 35.5 x 4 = 142 for the second signal.
    EXPECT_EQ(raw->obs.data[0].snr[0], 164);
    EXPECT_EQ(raw->obs.data[0].snr[1], 142);
    EXPECT_EQ(raw->obs.data[0].range[0], 0.0);
    EXPECT_EQ(raw->obs.data[1].sat, satno(SYS_GLO, 2));
    EXPECT_EQ(raw->obs.data[1].snr[0], 160);
    // Slot 2 is index 1, and the sent 9 less 7 is channel 2.
    EXPECT_EQ(raw->nav.geph[1].frequency, 2);
    EXPECT_EQ(Gpst(raw->obs.data[0].time), 5.0);
}

}  // namespace
