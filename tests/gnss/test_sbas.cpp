// SBAS messages: log files (fixtures in tests/gnss/data/products/sbas), the CRC of messages assembled
// from navigation words (checked against python3-crcmod), the decoders of every message type from
// hand-packed messages, the satellite, ionospheric and tropospheric corrections, and satpos option 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "gnss/sbas.h"
#include "gnss_test_util.h"
#include "temp_dir.h"

namespace {

// Ends in a slash, so a file name or a wildcard can be appended directly.
const std::string kDir = std::string(RCV_SOURCE_DIR) + "/tests/gnss/data/products/sbas/";
constexpr double kC = 299792458.0;
constexpr double kPi = 3.1415926535897932;
constexpr double kD2R = kPi / 180.0;
// Default week of the packed messages and the week msgTime uses. The two must agree, because the
// tests compare decoded times with msgTime for an exact difference of 0.
constexpr int kWeek = 1930;

// Owns the array that the reader allocates and grows. The list has to start as zero counts and a
// null pointer, because the reader appends to whatever is there, and the destructor hands the
// array to free, so it must come from the malloc family.
struct MsgList {
    SbasMessageList l = {0, 0, nullptr};
    ~MsgList() { std::free(l.data); }
};

// A message packed field by field.
struct Msg {
    // Zeroed first, so a field the test doesn't pack reads as 0.
    SbasMessage m{};
    // Writes the 8-bit preamble and the 6-bit type, which leaves the data fields to start at bit
    // 14. Bit positions in this file count from 0 at the first preamble bit, and the message ends
    // before bit 226.
    explicit Msg(int type, int tow = 518400, int prn = 122, int week = kWeek) {
        m.week = week;
        m.tow = tow;
        m.prn = prn;
        setbitu(m.msg, 0, 8, 0x53);
        setbitu(m.msg, 8, 6, static_cast<uint32_t>(type));
    }
    // Overwrites the len bits at pos and returns the message so that calls can be chained. Setting
    // a field twice keeps the last value, which the tests use to turn a good message into a bad
    // one.
    Msg& u(int pos, int len, uint32_t v) {
        setbitu(m.msg, pos, len, v);
        return *this;
    }
    // The same for a signed field, stored in two's complement.
    Msg& s(int pos, int len, int32_t v) {
        setbits(m.msg, pos, len, v);
        return *this;
    }
    // The pointer aims into this object. On a temporary, as in geo(...).p(), it is valid only
    // until the end of the full expression, so it must be used in the same call and not kept.
    const SbasMessage* p() const { return &m; }
};

GnssTime msgTime(int tow) {
    return gpst2time(kWeek, tow);
}

// PRN mask of GPS 1..n (n <= 32) or, above 32, GPS 1-32, five empty bits and GLONASS slots.
void setMask(NavData* nav, int n, int iodp) {
    Msg m(1);
    // Mask bit i counts from 1 and sits at 13 + i, so bit 1 is at position 14, right after the
    // type.
    for (int i = 1; i <= n; i++) m.u(13 + i, 1, 1);
    m.u(224, 2, static_cast<uint32_t>(iodp));
    // ASSERT in a helper returns from the helper alone. A refused mask marks the test as failed,
    // but the caller runs on.
    ASSERT_EQ(sbsupdatecorr(m.p(), nav), 1);
}

std::string hex(const uint8_t* b, int n) {
    std::string s;
    // Two digits and the terminating zero.
    char h[3];
    for (int i = 0; i < n; i++) {
        std::snprintf(h, sizeof(h), "%02X", b[i]);
        s += h;
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Messages and files

TEST(Sbas, LogLinesRoundTrip) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.file("out.sbs");
    std::vector<SbasMessage> msgs;
    // Weeks alternate and the seconds fall, so the file is out of order: k = 0..4 gives
    // 1930/604799, 1931/603799, 1930/602799, 1931/601799, 1930/600799. The reader therefore has to
    // sort, and no two messages share a time.
    for (int k = 0; k < 5; k++) {
        SbasMessage m{};
        m.week = kWeek + (k % 2);
        m.tow = 604799 - k * 1000;
        m.prn = 120 + 2 * k;
        for (int i = 0; i < kSbasMsgBytes; i++) m.msg[i] = static_cast<uint8_t>(i * 29 + k * 71 + 1);
        // A message has 226 bits, 28 whole bytes and two more bits, so only the top two bits of
        // byte 28 count. The reader clears the other six, and the byte comparison below would fail
        // if they were set here.
        m.msg[28] &= 0xC0;
        msgs.push_back(m);
    }
    FILE* fp = std::fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    for (const auto& m : msgs) sbsoutmsg(fp, &m);
    // Closing flushes the lines to disk before the reader opens the file.
    std::fclose(fp);

    MsgList list;
    ASSERT_EQ(sbsreadmsg(path.c_str(), 0, &list.l), 5);
    // Strictly less, because all five messages differ in time.
    for (int i = 1; i < 5; i++) EXPECT_LT(cmpmsgs(&list.l.data[i - 1], &list.l.data[i]), 0);
    // Sorting changed the order, so each message is looked up by week, seconds and PRN before its
    // bytes are compared.
    for (const auto& m : msgs) {
        bool found = false;
        for (int i = 0; i < list.l.count; i++) {
            const SbasMessage& r = list.l.data[i];
            if (r.week == m.week && r.tow == m.tow && r.prn == m.prn) {
                found = true;
                EXPECT_EQ(std::memcmp(r.msg, m.msg, kSbasMsgBytes), 0) << m.prn;
            }
        }
        EXPECT_TRUE(found) << m.prn;
    }
    // the line itself: week, seconds, PRN, type, the bytes
    std::FILE* in = std::fopen(path.c_str(), "r");
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof(line), in), nullptr);
    std::fclose(in);
    char head[32];
    // The type is the top six bits of byte 1. For the first message that byte is 29 + 1 = 30, and
    // 30 >> 2 = 7, padded to two characters.
    std::snprintf(head, sizeof(head), "1930 604799 120 %2d : ", msgs[0].msg[1] >> 2);
    EXPECT_EQ(std::string(line), head + hex(msgs[0].msg, 29) + "\n");
}

// Reads a directory holding several line formats at once and checks the nine sorted results by
// index. Adding or removing a fixture message shifts those indexes and changes the counts further
// down.
TEST(Sbas, ReaderLineForms) {
    const uint8_t kHx[29] = {0x05, 0x2A, 0x4F, 0x74, 0x99, 0xBE, 0xE3, 0x08, 0x2D, 0x52,
                             0x77, 0x9C, 0xC1, 0xE6, 0x0B, 0x30, 0x55, 0x7A, 0x9F, 0xC4,
                             0xE9, 0x0E, 0x33, 0x58, 0x7D, 0xA2, 0xC7, 0xEC, 0xC0};
    MsgList list;
    // every file of the directory; only .sbs and .ems names are read
    ASSERT_EQ(sbsreadmsg((kDir + "*").c_str(), 0, &list.l), 9);
    const SbasMessage* m = list.l.data;
    auto at = [](const SbasMessage& r) { return gpst2time(r.week, r.tow); };

    // sorted by week: EMS 1970 (before the GPS epoch: week and seconds 0), EMS 2007, $FRMA week 512 -> 1536,
    // the log lines and the receiver frame of week 1930, EMS 2069
    EXPECT_EQ(m[0].week, 0);
    EXPECT_EQ(m[0].tow, 0);
    EXPECT_EQ(m[0].prn, 122);
    EXPECT_EQ(std::memcmp(m[0].msg, kHx, 29), 0);  // type 10: data from character 25
    EXPECT_EQ(timediff(at(m[1]), T(2007, 1, 1)), 0.0);
    EXPECT_EQ(m[1].prn, 127);
    EXPECT_EQ(std::memcmp(m[1].msg, kHx, 29), 0);  // type 9: data from character 24
    // 512 + 1024: the week in the log had rolled over.
    EXPECT_EQ(m[2].week, 1536);
    EXPECT_EQ(m[2].tow, 518405);
    EXPECT_EQ(m[2].prn, 131);
    EXPECT_EQ(std::memcmp(m[2].msg, kHx, 29), 0);
    struct {
        int tow, prn;
        int firstByte, sameFrom, sameTo;  // bytes equal to the data in [sameFrom, sameTo)
    } const logs[] = {
        {518400, 120, 0x05, 0, 10},   // 518399.6 rounded; ten bytes given, the rest 0
        {518400, 122, 0x05, 0, 29},   // the last byte's six low bits cleared
        {518401, 129, 0x00, 1, 29},   // a pair that does not parse gives 0
        {518402, 124, 0xAB, 29, 29},  // an over-long line: 29 bytes, its tail skipped
        {518403, 138, 0x05, 0, 29},   // receiver frame: week and seconds, then channel and PRN
    };
    // Index 3 is the first entry of week 1930, because the three older messages checked above sort
    // before it.
    for (int k = 0; k < 5; k++) {
        const SbasMessage& r = m[3 + k];
        if (logs[k].prn == 124) {
            for (int i = 0; i < 28; i++) EXPECT_EQ(r.msg[i], 0xAB) << i;
            // The last byte keeps its top two bits: 0xAB & 0xC0 = 0x80.
            EXPECT_EQ(r.msg[28], 0x80);
        }
        EXPECT_EQ(r.week, kWeek) << k;
        EXPECT_EQ(r.tow, logs[k].tow) << k;
        EXPECT_EQ(r.prn, logs[k].prn) << k;
        EXPECT_EQ(r.msg[0], logs[k].firstByte) << k;
        // Bytes from sameFrom up to sameTo must equal the data, and those from sameTo to the end
        // must be 0. For PRN 120 that means bytes 0 to 9 equal and 10 to 28 zero. PRN 124 has its
        // own check above.
        for (int i = logs[k].sameFrom; i < 29 && logs[k].prn != 124; i++) {
            EXPECT_EQ(r.msg[i], i < logs[k].sameTo ? kHx[i] : 0) << k << " " << i;
        }
    }
    EXPECT_EQ(timediff(at(m[8]), T(2069, 1, 1)), 0.0);

    // PRN selector and time window
    MsgList sel;
    // PRN 0 in the earlier call took every satellite, while a PRN number keeps that satellite
    // alone.
    EXPECT_EQ(sbsreadmsg((kDir + "*").c_str(), 122, &sel.l), 3);
    MsgList win;
    EXPECT_EQ(sbsreadmsgt((kDir + "a.sbs").c_str(), 0, msgTime(518400), msgTime(518403), &win.l), 4);
    MsgList none;
    // A name with another extension and a file that doesn't exist both give 0 messages.
    EXPECT_EQ(sbsreadmsg((kDir + "c.txt").c_str(), 0, &none.l), 0);
    EXPECT_EQ(sbsreadmsg((kDir + "missing.sbs").c_str(), 0, &none.l), 0);
    // reading more appends and re-sorts
    EXPECT_EQ(sbsreadmsg((kDir + "a.sbs").c_str(), 0, &sel.l), 9);
    // Less or equal, because a message already in the list can be read a second time and then
    // compares equal to its copy.
    for (int i = 1; i < sel.l.count; i++) EXPECT_LE(cmpmsgs(&sel.l.data[i - 1], &sel.l.data[i]), 0);
}

// Builds the eight receiver words for three messages, with the CRC taken from an independent
// implementation, then checks that the decoder restores the bytes and refuses each single-bit
// change.
TEST(Sbas, DecodeMessageCrc) {
    // Messages with their CRC-24Q from python3-crcmod over the 226 bits right-aligned in 29 bytes.
    std::vector<std::array<uint8_t, 29>> msgs(3);
    for (int k = 0; k < 3; k++) {
        // An arbitrary pattern that differs from message to message. The third message is replaced
        // by zeros below, whose CRC is 0 as well because the register starts at 0, so all its
        // words are 0 and must still be accepted.
        for (int i = 0; i < 29; i++) msgs[k][i] = static_cast<uint8_t>((i * 53 + k * 97 + 11) ^ (k << 3));
        msgs[k][28] &= 0xC0;
    }
    msgs[2].fill(0);
    // The script reads each 29-byte hex string as one number and shifts it right by 6, which drops
    // the unused bits and leaves the 226 message bits right-aligned. The six zero bits this puts
    // in front don't change a CRC that starts at 0. The polynomial is written with its leading
    // 25th bit, as crcmod expects.
    std::string cmd =
        "/usr/bin/python3 -c \"import sys, crcmod; f = crcmod.mkCrcFun(0x1864CFB, initCrc=0, rev=False, "
        "xorOut=0); [print(f((int(h, 16) >> 6).to_bytes(29, 'big'))) for h in sys.argv[1:]]\"";
    for (const auto& m : msgs) cmd += " " + hex(m.data(), 29);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint32_t> crcs;
    unsigned long v;
    while (std::fscanf(p, "%lu", &v) == 1) crcs.push_back(static_cast<uint32_t>(v));
    // The exit status is nonzero when Python or crcmod isn't installed, so the test fails here and
    // not with a confusing mismatch later.
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(crcs.size(), msgs.size());

    // Half a millisecond before 518401. With 1 ms added it becomes 518401.0005 and truncates to
    // 518401; without that millisecond it would give 518400.
    const GnssTime t = gpst2time(kWeek, 518400.9995);
    for (size_t k = 0; k < msgs.size(); k++) {
        uint32_t words[8] = {};
        // Bytes go into the words most significant first: byte 0 to bits 31-24 of word 0, byte 3
        // to bits 7-0, byte 27 to bits 7-0 of word 6.
        for (int i = 0; i < 28; i++) words[i / 4] |= static_cast<uint32_t>(msgs[k][i]) << (8 * (3 - i % 4));
        // The last word holds the final two message bits at 25-24 and the 24-bit CRC below them,
        // 26 bits in use.
        words[7] = (static_cast<uint32_t>(msgs[k][28] >> 6) << 24) | crcs[k];
        SbasMessage out{};
        ASSERT_EQ(sbsdecodemsg(t, 130, words, &out), 1) << k;
        EXPECT_EQ(std::memcmp(out.msg, msgs[k].data(), 29), 0) << k;
        EXPECT_EQ(out.week, kWeek);
        EXPECT_EQ(out.tow, 518401);  // seconds plus 1 ms, truncated
        EXPECT_EQ(out.prn, 130);
        // any bit of the message or the CRC changed: refused, the record filled all the same
        for (int w = 0; w < 8; w++) {
            // 7 * 32 + 26 = 250 flips, one for each of the 226 message bits and 24 CRC bits.
            for (int b = 0; b < (w < 7 ? 32 : 26); b++) {
                uint32_t bad[8];
                std::memcpy(bad, words, sizeof(bad));
                bad[w] ^= 1u << b;
                ASSERT_EQ(sbsdecodemsg(t, 130, bad, &out), 0) << k << " " << w << " " << b;
            }
        }
        EXPECT_EQ(out.prn, 130);
        // the six top bits of the last word carry nothing
        uint32_t spare[8];
        std::memcpy(spare, words, sizeof(spare));
        spare[7] |= 0xFC000000u;
        EXPECT_EQ(sbsdecodemsg(t, 130, spare, &out), 1);
        EXPECT_EQ(sbsdecodemsg(GnssTime{0, 0.5}, 130, words, &out), 0);  // reception time not set
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(Sbas, PrnMask) {
    Nav nav;
    nav->sbasSat.sat[0].fast.prc = 5.0;  // corrections survive a new mask
    // Both ends of each PRN range and bits that name no satellite, in rising order, because entry
    // i of the store belongs to the i-th set bit. GLONASS slot = bit - 37, so 38 is slot 1 and 61
    // is slot 24.
    const struct {
        int bit, sat;
    } bits[] = {{1, 1},
                {32, 32},
                {33, 0},
                {37, 0},
                {38, satno(SYS_GLO, 1)},
                {61, satno(SYS_GLO, 24)},
                {62, 0},
                {120, satno(SYS_SBS, 120)},
                {138, satno(SYS_SBS, 138)},
                {139, 0},
                {183, 0},
                {193, satno(SYS_QZS, 193)},
                {202, satno(SYS_QZS, 202)},
                {203, 0},
                {210, 0}};
    Msg m(1);
    for (const auto& b : bits) m.u(13 + b.bit, 1, 1);
    m.u(224, 2, 3);
    ASSERT_EQ(sbsupdatecorr(m.p(), nav.nav), 1);
    EXPECT_EQ(nav->sbasSat.iodp, 3);
    // Set bits that name no satellite still take an entry, with satellite 0; seven of the fifteen
    // here do. Dropping them would shift the entries after them, and later messages address
    // entries by position.
    ASSERT_EQ(nav->sbasSat.nsat, 15);
    for (int i = 0; i < 15; i++) EXPECT_EQ(nav->sbasSat.sat[i].sat, bits[i].sat) << bits[i].bit;
    EXPECT_EQ(nav->sbasSat.sat[0].fast.prc, 5.0);
}

// Packs types 2 to 5 and 0 with the same ramp of values and checks which entries of the mask each
// one fills, then sends corrections in sequence to check the range rate derived from successive
// ones.
TEST(Sbas, FastCorrections) {
    Nav nav;
    setMask(nav.nav, 30, 1);
    // Thirteen corrections of 12 bits fill 18 to 173 and thirteen indicators of 4 bits fill 174 to
    // 225. One count is 0.125 m, so the ramp rises 1 m per entry: with base 0, entry 0 is -5 m and
    // entry 12 is 7 m.
    auto fast = [](int type, int tow, int iodp, int iodf, int prcBase) {
        Msg m(type, tow);
        m.u(14, 2, static_cast<uint32_t>(iodf)).u(16, 2, static_cast<uint32_t>(iodp));
        for (int i = 0; i < 13; i++) {
            m.s(18 + 12 * i, 12, prcBase + 8 * i - 40);
            m.u(174 + 4 * i, 4, static_cast<uint32_t>(i));
        }
        return m;
    };
    // stale IODP: refused, nothing changed
    SbasSatCorrections before = nav->sbasSat;
    EXPECT_EQ(sbsupdatecorr(fast(2, 518400, 2, 1, 0).p(), nav.nav), -1);
    EXPECT_EQ(std::memcmp(&before, &nav->sbasSat, sizeof(before)), 0);

    // Types 2 to 5 start at entry 13 * (type - 2), and type 0 is decoded as type 2. An accepted
    // message returns its type, so the 0 here means success; a refusal is -1.
    struct {
        int type, first, result;
    } const cases[] = {{2, 0, 2}, {3, 13, 3}, {4, 26, 4}, {5, 39, 5}, {0, 0, 0}};
    for (const auto& c : cases) {
        Nav n;
        setMask(n.nav, 30, 1);
        ASSERT_EQ(sbsupdatecorr(fast(c.type, 518400, 1, 2, 0).p(), n.nav), c.result) << c.type;
        for (int j = 0; j < kMaxSat; j++) {
            const SbasFastCorrection& f = n->sbasSat.sat[j].fast;
            int i = j - c.first;
            // The mask has 30 entries. Type 4 therefore fills only 26 to 29, and type 5, starting
            // at 39, fills none, yet it is still accepted.
            if (i >= 0 && i < 13 && j < 30) {
                EXPECT_EQ(f.prc, (8 * i - 40) * 0.125) << c.type << " " << j;
                // The indicator is stored plus one, which leaves 0 to mean that none was received.
                EXPECT_EQ(f.udre, i + 1) << c.type << " " << j;
                EXPECT_EQ(f.iodf, 2);
                EXPECT_EQ(timediff(f.t0, msgTime(518400)), 0.0);
                EXPECT_EQ(f.rrc, 0.0);  // first correction
            } else {
                EXPECT_EQ(f.t0.time, 0) << c.type << " " << j;
            }
        }
    }

    // range-rate corrections: a second correction within 18 s with ai set
    Msg deg(7);
    deg.u(14, 4, 2).u(18, 2, 1);
    // Entry 1 gets a degradation indicator of 0, which turns its range rate off, while its
    // neighbours get 5.
    for (int i = 0; i < 51; i++) deg.u(22 + 4 * i, 4, i == 1 ? 0 : 5);
    ASSERT_EQ(sbsupdatecorr(deg.p(), nav.nav), 7);
    ASSERT_EQ(sbsupdatecorr(fast(2, 518400, 1, 0, 0).p(), nav.nav), 2);
    // Base 24 raises each correction by 24 * 0.125 = 3 m, and 3 m in 6 s gives the rate of 0.5 m/s
    // below.
    ASSERT_EQ(sbsupdatecorr(fast(2, 518406, 1, 0, 24).p(), nav.nav), 2);  // prc 3 m higher after 6 s
    EXPECT_DOUBLE_EQ(nav->sbasSat.sat[0].fast.rrc, 0.5);
    EXPECT_DOUBLE_EQ(nav->sbasSat.sat[0].fast.dt, 6.0);
    EXPECT_EQ(nav->sbasSat.sat[1].fast.rrc, 0.0);  // ai 0
    EXPECT_EQ(nav->sbasSat.sat[1].fast.dt, 0.0);
    ASSERT_EQ(sbsupdatecorr(fast(2, 518425, 1, 0, 0).p(), nav.nav), 2);  // 19 s later
    EXPECT_EQ(nav->sbasSat.sat[0].fast.rrc, 0.0);
    EXPECT_EQ(nav->sbasSat.sat[0].fast.dt, 0.0);
    ASSERT_EQ(sbsupdatecorr(fast(2, 518425, 1, 0, 0).p(), nav.nav), 2);  // same time again
    // With a time step of 0 the division would not give a number, so the rate has to be reset to 0
    // instead.
    EXPECT_EQ(nav->sbasSat.sat[0].fast.rrc, 0.0);
}

// An integrity message is matched by the IODF of each group of 13 entries, a degradation message
// by the IODP of the mask. Both carry 51 indicators, so entries from 51 on must keep what they
// had.
TEST(Sbas, IntegrityAndDegradation) {
    Nav nav;
    setMask(nav.nav, 61, 2);  // 61 entries: GPS 1-32, five empty, GLONASS 1-24
    ASSERT_EQ(nav->sbasSat.nsat, 61);
    // Entries 0 to 12 hold IODF 2, the others 1. The integrity message sends 2, 0, 1, 1 for the
    // four groups, so only group 1 (entries 13 to 25) doesn't match.
    for (int j = 0; j < 61; j++) nav->sbasSat.sat[j].fast.iodf = j < 13 ? 2 : 1;
    nav->sbasSat.sat[55].fast.udre = 9;
    nav->sbasSat.sat[55].fast.ai = 9;

    Msg integ(6);
    integ.u(14, 2, 2).u(16, 2, 0).u(18, 2, 1).u(20, 2, 1);  // groups 0, 1, 2, 3
    for (int i = 0; i < 51; i++) integ.u(22 + 4 * i, 4, static_cast<uint32_t>(i % 15));
    ASSERT_EQ(sbsupdatecorr(integ.p(), nav.nav), 6);
    for (int j = 0; j < 61; j++) {
        // Groups 0, 2 and 3 are updated. Group 3 ends at entry 50, because there are only 51
        // indicators. Group 1 stays at its initial 0.
        int expect = (j < 13 || (j >= 26 && j < 51)) ? j % 15 + 1 : 0;
        if (j == 55) expect = 9;  // beyond the 51 indicators
        EXPECT_EQ(nav->sbasSat.sat[j].fast.udre, expect) << j;
    }

    Msg deg(7);
    deg.u(14, 4, 11).u(18, 2, 3);  // other IODP
    EXPECT_EQ(sbsupdatecorr(deg.p(), nav.nav), -1);
    EXPECT_EQ(nav->sbasSat.tlat, 0);
    // Overwrites the IODP in the same message with the one in force, so the refusal above can only
    // have come from that field.
    deg.u(18, 2, 2);
    for (int i = 0; i < 51; i++) deg.u(22 + 4 * i, 4, static_cast<uint32_t>(i % 16));
    ASSERT_EQ(sbsupdatecorr(deg.p(), nav.nav), 7);
    EXPECT_EQ(nav->sbasSat.tlat, 11);
    // Stored as sent, unlike the UDRE indicator, which is stored plus one.
    for (int j = 0; j < 51; j++) EXPECT_EQ(nav->sbasSat.sat[j].fast.ai, j % 16) << j;
    EXPECT_EQ(nav->sbasSat.sat[55].fast.ai, 9);
}

// The ephemeris array has two halves of 23 entries. PRN 120 + k uses entry k for its current
// message and k + 23 for the one before, which is why 46 entries are required and PRN 121 appears
// at 1 and 24.
TEST(Sbas, GeoNavigationMessage) {
    Nav nav;
    // The time of day is sent in units of 16 s. Several raw values sit at the limits of their
    // field, such as -131072 in 18 bits, 511 and -512 in 10 bits and -2048 in 12 bits, so a wrong
    // sign extension or width shows up.
    auto geo = [](int tow, int prn, int tod16, int ura) {
        Msg m(9, tow, prn);
        m.u(22, 13, static_cast<uint32_t>(tod16)).u(35, 4, static_cast<uint32_t>(ura));
        m.s(39, 30, -1000000).s(69, 30, 2000000).s(99, 25, -3000);
        m.s(124, 17, -100).s(141, 17, 65535).s(158, 18, -131072);
        m.s(176, 10, -512).s(186, 10, 511).s(196, 10, 3);
        m.s(206, 12, -2048).s(218, 8, 127);
        return m;
    };
    // no ephemeris array (or a short one): refused
    EXPECT_EQ(sbsupdatecorr(geo(86390, 121, 1, 3).p(), nav.nav), -1);
    nav->seph = static_cast<SbasEphemeris*>(std::calloc(46, sizeof(SbasEphemeris)));
    // One entry short: the array is allocated in full, so only the count can cause the refusal.
    nav->ns = nav->nsmax = 45;
    EXPECT_EQ(sbsupdatecorr(geo(86390, 121, 1, 3).p(), nav.nav), -1);
    nav->ns = nav->nsmax = 46;
    // 119 and 143 lie just outside the range 120 to 142.
    for (int prn : {119, 143, 0}) EXPECT_EQ(sbsupdatecorr(geo(86390, prn, 1, 3).p(), nav.nav), -1) << prn;

    // 16 s after midnight received at 86,390 s: 26 s later, in the next day
    ASSERT_EQ(sbsupdatecorr(geo(86390, 121, 1, 3).p(), nav.nav), 9);
    const SbasEphemeris& e = nav->seph[1];
    EXPECT_EQ(e.sat, satno(SYS_SBS, 121));
    EXPECT_EQ(timediff(e.t0, msgTime(86390 + 26)), 0.0);
    EXPECT_EQ(timediff(e.tof, msgTime(86390)), 0.0);
    EXPECT_EQ(e.uraIndex, 3);
    EXPECT_EQ(e.health, 0);
    // Steps of 0.08 m for x and y and 0.4 m for z: -1000000 * 0.08 = -80000 and -3000 * 0.4 =
    // -1200. Velocity and acceleration also have a coarser step on z: -131072 * 0.004 = -524.288.
    const double pos[3] = {-80000.0, 160000.0, -1200.0}, vel[3] = {-0.0625, 65535 * 0.000625, -524.288},
                 acc[3] = {-512 * 1.25e-5, 511 * 1.25e-5, 3 * 6.25e-5};
    for (int i = 0; i < 3; i++) {
        EXPECT_DOUBLE_EQ(e.position[i], pos[i]);
        EXPECT_DOUBLE_EQ(e.velocity[i], vel[i]);
        EXPECT_DOUBLE_EQ(e.acceleration[i], acc[i]);
    }
    EXPECT_DOUBLE_EQ(e.af0, -2048 * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e.af1, 127 * std::ldexp(1.0, -40));
    EXPECT_EQ(nav->seph[24].sat, 0);  // the replaced (empty) entry

    // the same reference time again: refused, both halves unchanged
    std::vector<SbasEphemeris> saved(nav->seph, nav->seph + 46);
    // Sent at 86400 with 16 s of day, which gives 86416, the same reference time as 86390 + 26.
    // The URA differs, so a message taken by mistake would change the entry.
    EXPECT_EQ(sbsupdatecorr(geo(86400, 121, 1, 15).p(), nav.nav), -1);
    EXPECT_EQ(std::memcmp(saved.data(), nav->seph, sizeof(SbasEphemeris) * 46), 0);
    // a new reference time: the previous entry moves 23 on; URA 15 marks it unhealthy
    ASSERT_EQ(sbsupdatecorr(geo(86400, 121, 2, 15).p(), nav.nav), 9);
    EXPECT_EQ(std::memcmp(&nav->seph[24], &saved[1], sizeof(SbasEphemeris)), 0);
    EXPECT_EQ(nav->seph[1].health, 1);
    EXPECT_EQ(timediff(nav->seph[1].t0, msgTime(86432)), 0.0);
    // a time of day well before the seconds of the message: the next day
    ASSERT_EQ(sbsupdatecorr(geo(86400 + 80000, 121, 100, 0).p(), nav.nav), 9);
    EXPECT_EQ(timediff(nav->seph[1].t0, msgTime(2 * 86400 + 1600)), 0.0);
}

// The mask of a band turns set bits into grid coordinates, band by band. Each case lists the bits
// to set and the points expected from them, in order, with bits chosen at the ends of the segments
// that share one meridian or parallel.
TEST(Sbas, IonosphericGridMask) {
    Nav nav;
    // Filled beforehand to show that a mask leaves the values of the grid points alone.
    for (auto& b : nav->sbasIono) {
        for (auto& g : b.igp) {
            g.give = 7;
            g.delay = 1.5f;
        }
    }
    struct {
        int band;
        std::vector<int> bits;
        std::vector<std::array<int, 2>> latlon;
    } const cases[] = {
        {0, {1, 28, 29, 201}, {{{-75, -180}}, {{85, -180}}, {{-55, -175}}, {{55, -145}}}},
        {2, {51, 78}, {{{-75, -90}}, {{85, -90}}}},
        {4, {101, 128}, {{{-75, 0}}, {{85, 0}}}},
        {8, {177, 200, 201}, {{{75, 170}}, {{55, 175}}}},  // bit 201 is in no segment of band 8
        {9, {1, 72, 73, 181, 192}, {{{60, -180}}, {{60, 175}}, {{65, -180}}, {{85, -180}}, {{85, 150}}}},
        {10, {181, 192}, {{{-85, -170}}, {{-85, 160}}}},
    };
    for (const auto& c : cases) {
        Msg m(18);
        m.u(14, 4, 4).u(18, 4, static_cast<uint32_t>(c.band)).u(22, 2, 3);
        // Bit 1 sits at 24, after the IODI, and bit 201 at 224.
        for (int b : c.bits) m.u(23 + b, 1, 1);
        ASSERT_EQ(sbsupdatecorr(m.p(), nav.nav), 18) << c.band;
        const SbasIonoBand& ib = nav->sbasIono[c.band];
        EXPECT_EQ(ib.iodi, 3);
        // The count is of the points found and not of the bits set: band 8 has three bits set and
        // two points.
        ASSERT_EQ(ib.nigp, static_cast<int>(c.latlon.size())) << c.band;
        for (size_t i = 0; i < c.latlon.size(); i++) {
            EXPECT_EQ(ib.igp[i].lat, c.latlon[i][0]) << c.band << " " << i;
            EXPECT_EQ(ib.igp[i].lon, c.latlon[i][1]) << c.band << " " << i;
            EXPECT_EQ(ib.igp[i].give, 7);  // only the coordinates are rewritten
        }
    }
    // Bands run from 0 to 10; the two refused here are the first number past them and the largest
    // that fits in 4 bits.
    for (int band : {11, 15}) {
        Msg m(18);
        m.u(18, 4, static_cast<uint32_t>(band)).u(24, 1, 1);
        EXPECT_EQ(sbsupdatecorr(m.p(), nav.nav), -1) << band;
    }
}

// Delays address grid points by band and block of 15, in the order the mask listed them, so the
// mask message has to come first and both must carry the same IODI.
TEST(Sbas, IonosphericDelays) {
    Nav nav;
    Msg mask(18);
    mask.u(18, 4, 3).u(22, 2, 1);
    for (int b = 1; b <= 20; b++) mask.u(23 + b, 1, 1);
    ASSERT_EQ(sbsupdatecorr(mask.p(), nav.nav), 18);
    ASSERT_EQ(nav->sbasIono[3].nigp, 20);

    auto delays = [](int band, int block, int iodi) {
        Msg m(26, 518460);
        m.u(14, 4, static_cast<uint32_t>(band)).u(18, 4, static_cast<uint32_t>(block));
        m.u(217, 2, static_cast<uint32_t>(iodi));
        // The step is 0.125 m: 80 gives 10 m and 3 gives 0.375 m. 511, all nine bits set, marks a
        // delay that can't be used and is stored as 0.
        const uint32_t raw[15] = {80, 511, 8, 16, 3, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
        // Stored plus one, so 2 becomes 3 and 14 becomes 15, but 15 becomes 0, the value the
        // correction skips.
        const uint32_t givei[15] = {2, 4, 15, 14, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        for (int i = 0; i < 15; i++) m.u(22 + 13 * i, 9, raw[i]).u(31 + 13 * i, 4, givei[i]);
        return m;
    };
    SbasIonoBand before = nav->sbasIono[3];
    EXPECT_EQ(sbsupdatecorr(delays(3, 1, 2).p(), nav.nav), -1);  // other IODI
    EXPECT_EQ(std::memcmp(&before, &nav->sbasIono[3], sizeof(before)), 0);
    for (int band : {11, 15}) EXPECT_EQ(sbsupdatecorr(delays(band, 0, 0).p(), nav.nav), -1) << band;

    // Block 1 covers points 15 to 29. The mask has 20, so five are written and the other ten
    // values are dropped.
    ASSERT_EQ(sbsupdatecorr(delays(3, 1, 1).p(), nav.nav), 26);
    const SbasIgp* g = nav->sbasIono[3].igp;
    const struct {
        float delay;
        int give;
    } expect[5] = {{10.0f, 3}, {0.0f, 5}, {1.0f, 0}, {2.0f, 15}, {0.375f, 1}};
    for (int i = 0; i < 15; i++) EXPECT_EQ(g[i].t0.time, 0) << i;  // block 0 untouched
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(g[15 + i].delay, expect[i].delay) << i;
        EXPECT_EQ(g[15 + i].give, expect[i].give) << i;
        EXPECT_EQ(timediff(g[15 + i].t0, msgTime(518460)), 0.0);
    }
    EXPECT_EQ(g[20].t0.time, 0);  // beyond the grid points of the mask
}

// A long-term half message fills 106 bits, either for one satellite with velocity or for two
// without. Type 24 carries one half after six fast corrections, type 25 carries two halves.
TEST(Sbas, LongTermCorrections) {
    // second half at bit 120 with velocity code 1
    auto half1 = [](Msg& m, int p, int n, int iodp, int tod16) {
        m.u(p, 1, 1).u(p + 1, 6, static_cast<uint32_t>(n)).u(p + 7, 8, 77);
        m.s(p + 15, 11, 100).s(p + 26, 11, -200).s(p + 37, 11, 1023).s(p + 48, 11, -50);
        m.s(p + 59, 8, 1).s(p + 67, 8, -2).s(p + 75, 8, 127).s(p + 83, 8, -4);
        m.u(p + 91, 13, static_cast<uint32_t>(tod16)).u(p + 104, 2, static_cast<uint32_t>(iodp));
    };
    auto checkHalf1 = [](const SbasLongTermCorrection& lc, GnssTime t0) {
        EXPECT_EQ(lc.iode, 77);
        EXPECT_DOUBLE_EQ(lc.dpos[0], 12.5);
        EXPECT_DOUBLE_EQ(lc.dpos[1], -25.0);
        EXPECT_DOUBLE_EQ(lc.dpos[2], 1023 * 0.125);
        EXPECT_DOUBLE_EQ(lc.daf0, -50 * std::ldexp(1.0, -31));
        EXPECT_DOUBLE_EQ(lc.dvel[0], std::ldexp(1.0, -11));
        EXPECT_DOUBLE_EQ(lc.dvel[2], 127 * std::ldexp(1.0, -11));
        EXPECT_DOUBLE_EQ(lc.daf1, -4 * std::ldexp(1.0, -39));
        EXPECT_EQ(timediff(lc.t0, t0), 0.0);
    };
    {
        // type 24: six fast corrections of block 1, then the long-term half
        Nav nav;
        setMask(nav.nav, 30, 1);
        // Marker values: type 24 must not derive a range rate or touch the one stored.
        for (auto& s : nav->sbasSat.sat) s.fast.rrc = s.fast.dt = 7.0;
        Msg m(24, 518400);
        for (int i = 0; i < 6; i++)
            m.s(14 + 12 * i, 12, -8 * (i + 1)).u(86 + 4 * i, 4, static_cast<uint32_t>(i + 3));
        // IODP 1, block 1 and IODF 3. Block 1 starts at entry 13, and with six corrections it ends
        // at 18.
        m.u(110, 2, 1).u(112, 2, 1).u(114, 2, 3);
        // 100 * 16 = 1600 s of day. 518400 is a midnight, so the reference time falls 1600 s after
        // the message.
        half1(m, 120, 5, 1, 100);
        ASSERT_EQ(sbsupdatecorr(m.p(), nav.nav), 24);
        for (int j = 0; j < 30; j++) {
            const SbasFastCorrection& f = nav->sbasSat.sat[j].fast;
            if (j >= 13 && j < 19) {
                EXPECT_EQ(f.prc, -(j - 12) * 1.0) << j;
                EXPECT_EQ(f.udre, j - 13 + 4) << j;
                EXPECT_EQ(f.iodf, 3);
                EXPECT_EQ(timediff(f.t0, msgTime(518400)), 0.0);
                EXPECT_EQ(f.rrc, 7.0);  // not touched
                EXPECT_EQ(f.dt, 7.0);
            } else {
                EXPECT_EQ(f.t0.time, 0) << j;
            }
        }
        checkHalf1(nav->sbasSat.sat[4].longterm, msgTime(518400 + 1600));

        Msg stale = m;
        stale.u(110, 2, 2);
        EXPECT_EQ(sbsupdatecorr(stale.p(), nav.nav), -1);
        Msg badHalf = m;
        // 224 is the IODP of the half: 120 + 104.
        badHalf.u(224, 2, 0);
        EXPECT_EQ(sbsupdatecorr(badHalf.p(), nav.nav), -1);
    }
    {
        // type 25: a half without velocity (two satellites), then one with velocity
        Nav nav;
        setMask(nav.nav, 30, 1);
        Msg m(25, 518400);
        m.u(14, 1, 0);
        // Each satellite takes 51 bits, so the second starts at 66 and the IODP of the half at
        // 117. The step is again 0.125 m, in 9 bits here: -256 gives -32 m and 255 gives 31.875 m,
        // the limits of the field.
        m.u(15, 6, 2).u(21, 8, 11).s(29, 9, -256).s(38, 9, 255).s(47, 9, 1).s(56, 10, -512);
        m.u(66, 6, 40).u(72, 8, 12).s(80, 9, 8).s(89, 9, 16).s(98, 9, -8).s(107, 10, 511);
        m.u(117, 2, 1);
        // 5300 * 16 = 84800 s of day against a message sent at midnight. That is more than half a
        // day ahead, so a day is taken off: 84800 - 86400 = -1600 s.
        half1(m, 120, 5, 1, 5400 - 100);  // a time of day in the previous day
        // An old velocity, which a half without velocity has to clear. Left in place, it would be
        // applied to the new position.
        nav->sbasSat.sat[1].longterm.dvel[0] = 3.0;
        ASSERT_EQ(sbsupdatecorr(m.p(), nav.nav), 25);
        const SbasLongTermCorrection& a = nav->sbasSat.sat[1].longterm;
        EXPECT_EQ(a.iode, 11);
        EXPECT_DOUBLE_EQ(a.dpos[0], -32.0);
        EXPECT_DOUBLE_EQ(a.dpos[1], 31.875);
        EXPECT_DOUBLE_EQ(a.dpos[2], 0.125);
        EXPECT_DOUBLE_EQ(a.daf0, -512 * std::ldexp(1.0, -31));
        EXPECT_EQ(a.dvel[0], 0.0);
        EXPECT_EQ(a.daf1, 0.0);
        EXPECT_EQ(timediff(a.t0, msgTime(518400)), 0.0);
        // the mask number is bounded by the 198 entries, not by the mask in force
        const SbasLongTermCorrection& b = nav->sbasSat.sat[39].longterm;
        EXPECT_EQ(b.iode, 12);
        EXPECT_DOUBLE_EQ(b.daf0, 511 * std::ldexp(1.0, -31));
        checkHalf1(nav->sbasSat.sat[4].longterm, msgTime(518400 - 1600));

        // refusals: mask number 0 in the first half stops before the second; bad IODP of either half
        struct {
            const char* what;
            int pos, len;
            uint32_t value;
        } const cases[] = {{"first satellite 0", 15, 6, 0},
                           {"second satellite 0", 66, 6, 0},
                           {"first half IODP", 117, 2, 2},
                           {"second half IODP", 224, 2, 3},
                           {"second half satellite 0", 121, 6, 0}};
        for (const auto& c : cases) {
            Nav n;
            setMask(n.nav, 30, 1);
            Msg bad = m;
            bad.u(c.pos, c.len, c.value);
            EXPECT_EQ(sbsupdatecorr(bad.p(), n.nav), -1) << c.what;
            // With the fault in the first half, the second half must not have been applied. For a
            // fault in the second half only the return value is checked, so -1 must not be read as
            // a promise that the store is unchanged.
            if (c.pos < 120) {
                EXPECT_EQ(n->sbasSat.sat[4].longterm.t0.time, 0) << c.what;
            }
        }
    }
}

// These types return their number without storing anything, and week 0 is refused. A byte copy of
// the whole NavData shows that neither changes a field.
TEST(Sbas, OtherTypesAndWeekZero) {
    Nav nav;
    setMask(nav.nav, 10, 1);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(nav.nav),
                                reinterpret_cast<uint8_t*>(nav.nav) + sizeof(NavData));
    for (int type : {12, 10, 17, 27, 62, 63}) {
        Msg m(type);
        // Data bits are set so that a decoder storing something by mistake would change the copy.
        for (int b = 14; b < 226; b += 3) m.u(b, 1, 1);
        EXPECT_EQ(sbsupdatecorr(m.p(), nav.nav), type);
    }
    Msg zero(2, 518400, 122, 0);
    // The IODP matches the mask, so only week 0 is left to cause the refusal.
    zero.u(16, 2, 1);
    EXPECT_EQ(sbsupdatecorr(zero.p(), nav.nav), -1);
    EXPECT_EQ(std::memcmp(before.data(), nav.nav, sizeof(NavData)), 0);
}

// ---------------------------------------------------------------------------------------------
// Corrections

TEST(Sbas, SatelliteCorrections) {
    const int gps5 = 5, gps7 = 7, geo = satno(SYS_SBS, 120);
    const GnssTime t = msgTime(518400);
    struct {
        const char* what;
        int sat;
        double ltAge, fastAge;  // s; negative: none
        int udre;
        int result;
        bool blankAhead = false;  // an entry of the satellite without a fast correction comes first
    } const cases[] = {
        {"both fresh", gps5, 100.0, 10.0, 5, 1},
        {"fast 30 s old with the latency", gps5, 100.0, 28.0, 5, 1},
        {"fast 30.5 s old with the latency", gps5, 100.0, 28.5, 5, 0},
        {"fast from the future", gps5, 100.0, -32.5, 5, 0},
        {"long-term 1,800 s old", gps5, 1800.0, 10.0, 5, 1},
        {"long-term 1,800.5 s old", gps5, 1800.5, 10.0, 5, 0},
        {"udre 14", gps5, 100.0, 10.0, 14, 1},
        {"udre 15: not monitored", gps5, 100.0, 10.0, 15, 0},
        {"GEO without long-term", geo, -1.0, 10.0, 5, 1},
        {"GPS without long-term", gps7, -1.0, 10.0, 5, 0},
        {"no fast correction", gps5, 100.0, -1e9, 5, 0},
        {"not in the mask", 9, 100.0, 10.0, 5, 0},
        {"an entry without fast time ends the search", gps5, 100.0, 10.0, 5, 0, true},
    };
    for (const auto& c : cases) {
        Nav nav;
        SbasSatCorrections& s = nav->sbasSat;
        s.nsat = 3;
        // The latency is added to the age of the fast correction: 28 s + 2 s = 30 s is the last
        // accepted age, and a time 32.5 s ahead gives -30.5 s and is refused too.
        s.tlat = 2;
        s.sat[0].sat = gps5;
        s.sat[1].sat = geo;
        s.sat[2].sat = gps7;
        int k = c.sat == gps5 ? 0 : (c.sat == geo ? 1 : 2);
        // Satellite 9 is in no entry. Its case fills entry 0 with good data all the same, so the
        // result has to come from the failed lookup.
        SbasSatCorrection& e = s.sat[c.sat == 9 ? 0 : k];
        if (c.ltAge >= 0) {
            e.longterm.t0 = timeadd(t, -c.ltAge);
            const double dpos[3] = {1.0, 2.0, 3.0}, dvel[3] = {0.01, 0.0, -0.02};
            for (int i = 0; i < 3; i++) {
                e.longterm.dpos[i] = dpos[i];
                e.longterm.dvel[i] = dvel[i];
            }
            e.longterm.daf0 = 1e-9;
            e.longterm.daf1 = 1e-12;
        }
        // The age of -1e9 in the table means that no fast correction was received, so its time
        // stays unset.
        if (c.fastAge > -1e8) e.fast.t0 = timeadd(t, -c.fastAge);
        e.fast.prc = 3.0;
        e.fast.udre = static_cast<int16_t>(c.udre);
        e.fast.ai = 4;
        if (c.blankAhead) {
            // e refers to entry 0 here, so it has to be copied to entry 3 before entry 0 is
            // cleared. The lookup stops at the first entry of the satellite, and the complete one
            // behind it isn't reached.
            s.sat[3] = e;
            s.sat[0] = SbasSatCorrection{};
            s.sat[0].sat = gps5;
            s.nsat = 4;
        }

        double rs[6] = {1e7, 2e7, 3e6, 1, 2, 3}, dts[2] = {1e-4, 1e-11}, var = -1.0;
        EXPECT_EQ(sbssatcorr(t, c.sat, nav.nav, rs, dts, &var), c.result) << c.what;
        if (!c.result) {  // outputs untouched
            EXPECT_EQ(rs[0], 1e7) << c.what;
            EXPECT_EQ(dts[0], 1e-4) << c.what;
            EXPECT_EQ(var, -1.0) << c.what;
            continue;
        }
        double age = c.ltAge >= 0 ? c.ltAge : 0.0;
        bool lt = c.ltAge >= 0;
        // The correction grows with its age: at 100 s x moves by 1 + 0.01 * 100 = 2 m and z by 3 -
        // 0.02 * 100 = 1 m. The GEO case has no long-term part and keeps its position.
        EXPECT_NEAR(rs[0], 1e7 + (lt ? 1.0 + 0.01 * age : 0.0), 1e-8) << c.what;
        EXPECT_NEAR(rs[2], 3e6 + (lt ? 3.0 - 0.02 * age : 0.0), 1e-8) << c.what;
        EXPECT_EQ(rs[3], 1.0);
        // The long-term clock terms are in seconds, while the fast correction is in metres and is
        // divided by the speed of light: 3 m is about 10 ns.
        EXPECT_NEAR(dts[0], 1e-4 + (lt ? 1e-9 + 1e-12 * age : 0.0) + 3.0 / kC, 1e-18) << c.what;
        EXPECT_EQ(dts[1], 1e-11);
        const double udreVar[15] = {0, 0.052, 0.0924, 0.1444, 0.283, 0.4678,   0,       0,
                                    0, 0,     0,      0,      0,     230.9661, 2078.695};
        double tf = c.fastAge + 2.0;
        // Variance of the indicator plus a * t * t / 2, with t including the latency. For 10 s and
        // indicator 5: 0.4678 + 0.00015 * 144 / 2 = 0.4786.
        EXPECT_NEAR(var, udreVar[c.udre] + 0.00015 * tf * tf / 2.0, 1e-12) << c.what;
    }
}

// Interpolates the vertical delay between the grid points around the pierce point, with four
// corners or with a triangle of three, then scales it by the slant factor.
TEST(Sbas, IonosphericCorrection) {
    const GnssTime t = msgTime(518400);
    struct Igp {
        int band, lat, lon;
        float delay;
        int give;
        bool set;
    };
    const double up[2] = {0.0, kPi / 2.0};  // zenith: the pierce point is the position, slant factor 1
    // Expected delays are sums of weight times corner delay. At 12, 21 in the cell 10-15, 20-25, x
    // = 1/5 = 0.2 and y = 2/5 = 0.4, so south-west gets 0.8 * 0.6 = 0.48, north-west 0.32,
    // south-east 0.12 and north-east 0.08. With three corners the point must lie inside their
    // triangle. Without north-east the weights are 1 - x - y, y and x, while at 14, 24 the sum x +
    // y is 1.6, so there is no result.
    struct {
        const char* what;
        double lat, lon;
        std::vector<Igp> igps;
        int result;
        double delay;
    } const cases[] = {
        {"four corners",
         12,
         21,
         {{0, 10, 20, 1, 3, true}, {0, 15, 20, 2, 3, true}, {0, 10, 25, 3, 3, true}, {0, 15, 25, 4, 3, true}},
         1,
         0.48 * 1 + 0.32 * 2 + 0.12 * 3 + 0.08 * 4},
        {"later match replaces",
         12,
         21,
         {{0, 10, 20, 9, 3, true},
          {0, 10, 20, 1, 3, true},
          {1, 15, 20, 2, 3, true},
          {2, 10, 25, 3, 3, true},
          {3, 15, 25, 4, 3, true},
          {4, 10, 20, 50, 3, true}},
         1,
         0.48 * 1 + 0.32 * 2 + 0.12 * 3 + 0.08 * 4},
        {"north-east missing, x + y < 1",
         12,
         21,
         {{0, 10, 20, 1, 3, true}, {0, 15, 20, 2, 3, true}, {0, 10, 25, 3, 3, true}},
         1,
         0.4 * 1 + 0.4 * 2 + 0.2 * 3},
        {"north-east missing, x + y > 1",
         14,
         24,
         {{0, 10, 20, 1, 3, true}, {0, 15, 20, 2, 3, true}, {0, 10, 25, 3, 3, true}},
         0,
         0.0},
        {"south-west missing",
         14,
         24,
         {{0, 15, 20, 2, 3, true}, {0, 10, 25, 3, 3, true}, {0, 15, 25, 4, 3, true}},
         1,
         0.2 * 2 + 0.2 * 3 + 0.6 * 4},
        {"north-west missing",
         11,
         23,
         {{0, 10, 20, 1, 3, true}, {0, 10, 25, 3, 3, true}, {0, 15, 25, 4, 3, true}},
         1,
         0.4 * 1 + 0.4 * 3 + 0.2 * 4},
        {"north-west missing, y > x",
         12,
         21,
         {{0, 10, 20, 1, 3, true}, {0, 10, 25, 3, 3, true}, {0, 15, 25, 4, 3, true}},
         0,
         0.0},
        {"south-east missing",
         12,
         21,
         {{0, 10, 20, 1, 3, true}, {0, 15, 20, 2, 3, true}, {0, 15, 25, 4, 3, true}},
         1,
         0.6 * 1 + 0.2 * 2 + 0.2 * 4},
        {"give 0 is never used",
         14,
         24,
         {{0, 10, 20, 1, 3, true}, {0, 15, 20, 2, 3, true}, {0, 10, 25, 3, 3, true}, {0, 15, 25, 4, 0, true}},
         0,
         0.0},
        {"delay time not set",
         14,
         24,
         {{0, 10, 20, 1, 3, true},
          {0, 15, 20, 2, 3, true},
          {0, 10, 25, 3, 3, true},
          {0, 15, 25, 4, 3, false}},
         0,
         0.0},
        {"two corners missing", 12, 21, {{0, 10, 20, 1, 3, true}, {0, 15, 20, 2, 3, true}}, 0, 0.0},
        {"latitude 80: 75 every 10, 85 every 90",
         80,
         72,
         {{9, 75, 70, 1, 3, true}, {9, 85, 0, 2, 3, true}, {9, 75, 80, 3, 3, true}, {9, 85, 90, 4, 3, true}},
         1,
         0.8 * 0.5 * 1 + 0.8 * 0.5 * 2 + 0.2 * 0.5 * 3 + 0.2 * 0.5 * 4},
        {"latitude -80",
         -80,
         72,
         {{10, -85, 40, 1, 3, true},
          {10, -75, 70, 2, 3, true},
          {10, -85, 130, 3, 3, true},
          {10, -75, 80, 4, 3, true}},
         1,
         0.8 * 0.5 * 1 + 0.8 * 0.5 * 2 + 0.2 * 0.5 * 3 + 0.2 * 0.5 * 4},
        {"east edge at 180 is -180",
         12,
         177.5,
         {{0, 10, 175, 1, 3, true},
          {0, 15, 175, 2, 3, true},
          {0, 10, -180, 3, 3, true},
          {0, 15, -180, 4, 3, true}},
         1,
         0.3 * 1 + 0.2 * 2 + 0.3 * 3 + 0.2 * 4},
        {"latitude 60: every 10 degrees",
         60,
         33,
         {{5, 55, 30, 1, 3, true}, {5, 65, 30, 2, 3, true}, {5, 55, 40, 3, 3, true}, {5, 65, 40, 4, 3, true}},
         1,
         0.35 * 1 + 0.35 * 2 + 0.15 * 3 + 0.15 * 4},
    };
    for (const auto& c : cases) {
        Nav nav;
        for (const auto& g : c.igps) {
            SbasIonoBand& b = nav->sbasIono[g.band];
            // Points are appended in table order. "later match replaces" relies on it: the second
            // point at 10, 20 replaces the first, and the one in band 4 comes after all four
            // corners are found and is not used.
            SbasIgp& p = b.igp[b.nigp++];
            p.lat = static_cast<int16_t>(g.lat);
            p.lon = static_cast<int16_t>(g.lon);
            p.delay = g.delay;
            p.give = static_cast<int16_t>(g.give);
            if (g.set) p.t0 = timeadd(t, -100.0);
        }
        const double pos[3] = {c.lat * kD2R, c.lon * kD2R, 10.0};
        // Values no case expects: a failed correction also has to write a delay of 0.
        double delay = -1, var = -1;
        EXPECT_EQ(sbsioncorr(t, nav.nav, pos, up, &delay, &var), c.result) << c.what;
        EXPECT_NEAR(delay, c.delay, 1e-9) << c.what;
        if (c.result) {
            EXPECT_NEAR(var, 0.0749 * 9e-8 * 100.0, 1e-15) << c.what;  // weights sum to 1
        }
    }

    // slant: a uniform grid gives the vertical delay times the slant factor
    Nav nav;
    // Nine bands of eight meridians, 5 degrees apart from -180 to 175, with 23 latitudes each: 184
    // points per band and the same delay everywhere.
    for (int b = 0; b < 9; b++) {
        SbasIonoBand& band = nav->sbasIono[b];
        for (int lat = -55; lat <= 55; lat += 5) {
            for (int k = 0; k < 8; k++) {
                SbasIgp& p = band.igp[band.nigp++];
                p.lat = static_cast<int16_t>(lat);
                p.lon = static_cast<int16_t>(-180 + b * 40 + k * 5);
                p.delay = 2.0f;
                p.give = 5;
                p.t0 = timeadd(t, -10.0);
            }
        }
    }
    const double pos[3] = {35.0 * kD2R, 139.0 * kD2R, 50.0}, azel[2] = {1.0, 30.0 * kD2R};
    double posp[2], delay, var;
    // Must use the earth radius and shell height of the correction itself, or the expected slant
    // factor would differ.
    double fs = ionppp(pos, azel, 6378.1363, 350.0, posp);
    ASSERT_EQ(sbsioncorr(t, nav.nav, pos, azel, &delay, &var), 1);
    EXPECT_NEAR(delay, 2.0 * fs, 1e-9);
    EXPECT_NEAR(var, 0.2079 * 9e-8 * 10.0 * fs * fs, 1e-15);
    // below the horizon, or far below the ground: nothing to correct
    const double low[2] = {0.0, 0.0}, deep[3] = {pos[0], pos[1], -101.0};
    // Returns 1 with zero delay: outside the model's range counts as a valid result and not as a
    // failure.
    EXPECT_EQ(sbsioncorr(t, nav.nav, pos, low, &delay, &var), 1);
    EXPECT_EQ(delay, 0.0);
    EXPECT_EQ(sbsioncorr(t, nav.nav, deep, azel, &delay, &var), 1);
    EXPECT_EQ(var, 0.0);
}

// Compares delays with values computed by a separate script, the variance with its formula, and
// the conditions under which the model returns 0.
TEST(Sbas, TroposphericModel) {
    // expected delays from tests/gnss/tools/sbas_trop_oracle.py
    struct {
        double lat, hgt, el;
        // Year, month, day and hour; an hour left out is 0.
        double date[4];
        double delay;
    } const cases[] = {
        {45.0, 0.0, 90.0, {2017, 1, 28}, 2.379400424818},
        {10.0, 100.0, 30.0, {2017, 7, 1}, 5.073413611219},
        {80.0, 50.0, 15.0, {2017, 3, 1}, 8.827983130558},
        {37.5, 1200.0, 45.0, {2017, 9, 10, 12}, 3.009778440715},
        {-37.5, 1200.0, 45.0, {2017, 9, 10, 12}, 2.935974981173},
        {-60.0, -50.0, 5.0, {2017, 7, 30}, 24.066635193598},
        {52.0, 9000.0, 60.0, {2017, 12, 31}, 0.757678206450},
    };
    for (const auto& c : cases) {
        const double pos[3] = {c.lat * kD2R, 0.3, c.hgt}, azel[2] = {0.5, c.el * kD2R};
        double var;
        GnssTime t = T(c.date[0], c.date[1], c.date[2], c.date[3]);
        EXPECT_NEAR(sbstropcorr(t, pos, azel, &var), c.delay, 1e-9) << c.lat;
        // The mapping function scales a zenith variance of 0.0144 = 0.12 * 0.12 square metres to
        // the elevation of the satellite.
        double s = std::sin(c.el * kD2R), m = 1.001 / std::sqrt(0.002001 + s * s);
        EXPECT_NEAR(var, 0.0144 * m * m, 1e-12) << c.lat;
    }
    double var = -1.0;
    const double pos[3] = {0.7, 0.3, 100.0};
    const double zenith[2] = {0.0, kPi / 2.0};
    sbstropcorr(T(2017, 1, 1), pos, zenith, &var);
    // At the zenith the factor cancels, since 1.001 * 1.001 = 1.002001, and the variance is
    // 0.0144.
    EXPECT_NEAR(var, 0.0144 * 1.001 * 1.001 / 1.002001, 1e-15);
    // The heights lie just past the limits, whereas -50 m and 9000 m in the table above still give
    // a delay.
    struct {
        const char* what;
        double hgt, el;
    } const none[] = {{"elevation 0", 100.0, 0.0},
                      {"below the horizon", 100.0, -0.1},
                      {"101 m below the ellipsoid", -101.0, 0.5},
                      {"above 10 km", 10001.0, 0.5}};
    for (const auto& c : none) {
        const double p[3] = {0.7, 0.3, c.hgt}, azel[2] = {0.0, c.el};
        // Reset each time, so the 0 below must have been written by the call.
        var = -1.0;
        EXPECT_EQ(sbstropcorr(T(2017, 1, 1), p, azel, &var), 0.0) << c.what;
        EXPECT_EQ(var, 0.0) << c.what;
    }
}

// The zenith delays are kept between calls and reused while the position stays nearly the same.
// The calls below depend on their order, because each one compares against what the previous call
// left in the cache.
TEST(Sbas, TroposphericCache) {
    const double azel[2] = {0.0, 0.6};
    const GnssTime t = T(2017, 5, 5);
    const double p0[3] = {0.61, 1.2, 300.0}, half[3] = {0.61, 1.2, 300.5}, more[3] = {0.61, 1.2, 301.5};
    double var;
    double d0 = sbstropcorr(t, p0, azel, &var);
    EXPECT_EQ(sbstropcorr(t, half, azel, &var), d0);                        // 0.5 m higher: cached delays
    EXPECT_EQ(sbstropcorr(timeadd(t, 86400.0 * 100), p0, azel, &var), d0);  // the cache ignores the date
    double d2 = sbstropcorr(t, more, azel, &var);                           // 1.5 m higher: recomputed
    EXPECT_NE(d2, d0);
    // Recomputed, but 1.5 m of height changes the delay by less than a millimetre.
    EXPECT_NEAR(d2, d0, 1e-3);
    // 2e-7 rad is about 1.3 m to the north. The height is that of the previous call, so only the
    // latitude can cause the recomputation.
    const double lat[3] = {0.61 + 2e-7, 1.2, 301.5};
    EXPECT_NE(sbstropcorr(t, lat, azel, &var), d2);

    // concurrent callers at two positions each get their own position's delay
    const double pa[3] = {0.2, 0.1, 10.0}, pb[3] = {-0.9, 2.0, 2000.0};
    const double da = sbstropcorr(t, pa, azel, &var), db = sbstropcorr(t, pb, azel, &var);
    ASSERT_NE(da, db);
    std::vector<std::thread> threads;
    // One counter per thread. Each thread writes its own element, so no lock is needed, and the
    // results are checked only after the join.
    std::vector<int> bad(4, 0);
    for (int k = 0; k < 4; k++) {
        // k is captured by value, because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, k] {
            double v;
            for (int i = 0; i < 500; i++) {
                // Each thread switches position on every call, and odd threads start with the
                // other one, so a cache entry shared without protection would mix up the two
                // delays.
                bool a = (i + k) % 2 == 0;
                if (sbstropcorr(t, a ? pa : pb, azel, &v) != (a ? da : db)) bad[k]++;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int k = 0; k < 4; k++) EXPECT_EQ(bad[k], 0) << k;
}

// Compares the SBAS option with the plain broadcast result for one satellite, first without
// corrections, then with fresh ones, then with expired or mismatched ones.
TEST(Sbas, SatposSbasOption) {
    Nav nav;
    const GnssTime t = msgTime(518400);
    nav->eph = static_cast<Ephemeris*>(std::calloc(1, sizeof(Ephemeris)));
    nav->n = nav->nmax = 1;
    Ephemeris& e = nav->eph[0];
    e.sat = 5;
    // The long-term correction names the ephemeris it belongs to by this IODE, so the two must be
    // equal.
    e.iode = 77;
    e.toe = e.toc = t;
    e.toeSeconds = 518400.0;
    e.week = kWeek;
    e.semiMajorAxis = 26560e3;
    e.eccentricity = 0.01;
    e.inclination = 0.96;
    e.ascendingNode = 1.0;
    e.perigee = 0.5;
    e.meanAnomaly = 0.2;
    e.af0 = 1e-5;
    e.uraIndex = 2;
    double rb[6], db[2], vb;
    int svh;
    // The broadcast state that the corrected results are measured against.
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_BRDC, nav.nav, rb, db, &vb, &svh, nullptr), 1);

    double rs[6], dts[2], var;
    // no entry in the correction store: the broadcast state, unusable
    svh = 0;
    EXPECT_EQ(satpos(t, t, 5, EPHOPT_SBAS, nav.nav, rs, dts, &var, &svh, nullptr), 0);
    EXPECT_EQ(svh, -1);
    // The position is still filled in, so the caller has to look at the return value or at svh.
    EXPECT_EQ(rs[0], rb[0]);

    SbasSatCorrections& s = nav->sbasSat;
    s.nsat = 1;
    s.sat[0].sat = 5;
    SbasSatCorrection& c = s.sat[0];
    // Age 0, so the position and clock offsets enter in full.
    c.longterm.t0 = t;
    c.longterm.iode = 77;
    c.longterm.dpos[0] = 2.0;
    c.longterm.daf0 = 1e-8;
    c.fast.t0 = timeadd(t, -4.0);
    // Negative: the clock moves back by 6 m divided by the speed of light, about 20 ns.
    c.fast.prc = -6.0;
    c.fast.udre = 3;
    ASSERT_EQ(satpos(t, t, 5, EPHOPT_SBAS, nav.nav, rs, dts, &var, &svh, nullptr), 1);
    EXPECT_EQ(svh, 0);
    EXPECT_NEAR(rs[0], rb[0] + 2.0, 1e-6);
    EXPECT_EQ(rs[1], rb[1]);
    EXPECT_EQ(rs[3], rb[3]);
    EXPECT_NEAR(dts[0], db[0] + 1e-8 - 6.0 / kC, 1e-18);
    // The latency is 0 here, so t is the age of 4 s: 0.1444 + 0.0058 * 16 / 2 = 0.1908.
    EXPECT_NEAR(var, 0.1444 + 0.0058 * 16.0 / 2.0, 1e-12);  // ai 0 takes the largest factor

    // expired corrections, or no ephemeris of the correction's IODE
    c.fast.t0 = timeadd(t, -31.0);
    EXPECT_EQ(satpos(t, t, 5, EPHOPT_SBAS, nav.nav, rs, dts, &var, &svh, nullptr), 0);
    EXPECT_EQ(svh, -1);
    // The fast correction is made fresh again, so the refusal below can only come from the IODE.
    c.fast.t0 = t;
    c.longterm.iode = 78;
    // The previous call left -1 here, which would hide a call that doesn't set it.
    svh = 0;
    EXPECT_EQ(satpos(t, t, 5, EPHOPT_SBAS, nav.nav, rs, dts, &var, &svh, nullptr), 0);
    EXPECT_EQ(svh, -1);
}
