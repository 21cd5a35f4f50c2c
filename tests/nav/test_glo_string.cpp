/*
 * Checks the GLONASS string decoders against strings built by a Python encoder. Each frame is
 * decoded to an 85-bit string, collect packs the strings into 10-byte slots, and the decoded
 * ephemeris, almanac or time parameters are compared with the encoder's source values. Frame and
 * ephemeris times are tested around Moscow and UTC midnight, with the reception time handed in
 * through the record. The check-bit tests work on the full 11-byte strings instead, flipping bits
 * to see what test_glostr and paritycheck_Hamming let through, alone and together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "nav/glo_string.h"
#include "nav/proc_nav.h"
#include "nav_test_util.h"

namespace {

// Words 3-5 of a decoded string message as 11 bytes (85 bits, bit 0 first).
std::vector<uint8_t> stringBytes(NavMessage m) {
    decodemsg(&m, nullptr);
    EXPECT_EQ((m.words[3] >> 24) & 1, 1u);
    std::vector<uint8_t> s(11, 0);
    // The string is right-aligned in three words: 21 bits in word 3 and 32 each in words 4 and 5,
    // 85 in all. The first 64 bits are 21 + 32 + the top 11 of word 5; the other 21 bits of word 5
    // fill the last three bytes, leaving their three lowest bits zero.
    const uint64_t hi =
        (uint64_t(m.words[3] & 0x1FFFFF) << 43) | (uint64_t(m.words[4]) << 11) | (m.words[5] >> 21);
    for (int i = 0; i < 8; i++) s[i] = uint8_t(hi >> (56 - 8 * i));
    const uint32_t lo = m.words[5] << 11;  // bits 64-84
    for (int i = 0; i < 3; i++) s[8 + i] = uint8_t(lo >> (24 - 8 * i));
    return s;
}

// The strings laid out one after the other, 80 bits each, as the dispatch collects them.
std::vector<uint8_t> collect(const EncoderOutput& e) {
    std::vector<uint8_t> buf(10 * e.frames.size(), 0);
    for (size_t k = 0; k < e.frames.size(); k++) {
        const auto s = stringBytes(e.frames[k].msg);
        // Only 10 of the 11 bytes are kept, which drops the last five bits of the string. Those
        // are check bits, so the check tests below must use stringBytes and not this buffer.
        std::copy(s.begin(), s.begin() + 10, buf.begin() + 10 * k);
    }
    return buf;
}

GnssTime utcToGps(const char* iso) {
    double ep[6];
    sscanf(iso, "%lf-%lf-%lfT%lf:%lf:%lf", &ep[0], &ep[1], &ep[2], &ep[3], &ep[4], &ep[5]);
    return utc2gpst(epoch2time(ep));
}

void near(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-12 + 1e-300) << what;
}

TEST(GloString, EphemerisEqualsTheBroadcastValues) {
    const char* recv = "2026-12-14T09:20:10";
    const auto e = runEncoder("icd_glo.py", "eph 14 9 50 12 15 1 " + std::string(recv));
    ASSERT_EQ(e.frames.size(), 4u);
    const auto buf = collect(e);
    GloEphemeris g{};
    // The strings give only the time of day, so decode_glostr needs the reception time in tof to
    // find the date, and then replaces it with the frame time. It must be set again before each
    // decoding.
    g.tof = utcToGps(recv);
    ASSERT_EQ(decode_glostr(buf.data(), &g), 1);
    EXPECT_EQ(g.sat, satno(SYS_GLO, 9));
    EXPECT_EQ(g.slot, 9);
    EXPECT_EQ(g.iode, 50);
    EXPECT_EQ(g.frequency, 0);
    EXPECT_EQ(g.health, int(e.at("Bn")) >> 2);
    EXPECT_EQ(g.accuracyIndex, int(e.at("FT")));
    EXPECT_EQ(g.age, int(e.at("En")));
    EXPECT_EQ(g.mode, int(e.at("P")));
    EXPECT_EQ(g.satType, int(e.at("M")));
    // Expected layout of flags: P1 in bits 0-1, P2 in bit 2, P3 in bit 3, P4 in bit 4, the three
    // bits of Bn in 5-7 and ln in bit 8. Health above is only the top bit of Bn, hence the shift
    // by 2.
    EXPECT_EQ(g.flags, int(e.at("P1")) | int(e.at("P2")) << 2 | int(e.at("P3")) << 3 | int(e.at("P4")) << 4 |
                           int(e.at("Bn")) << 5 | int(e.at("ln")) << 8);
    const char *pos[] = {"x", "y", "z"}, *vel[] = {"vx", "vy", "vz"}, *acc[] = {"ax", "ay", "az"};
    for (int i = 0; i < 3; i++) {
        near(g.position[i], e.at(pos[i]), pos[i]);
        near(g.velocity[i], e.at(vel[i]), vel[i]);
        near(g.acceleration[i], e.at(acc[i]), acc[i]);
    }
    near(g.tauN, e.at("tau"), "tau");
    near(g.gammaN, e.at("gamma"), "gamma");
    near(g.dTauN, e.at("dtau"), "dtau");
    EXPECT_EQ(double(gpst2utc(g.tof).time), e.at("tof_utc"));
    EXPECT_EQ(double(gpst2utc(g.toe).time), e.at("toe_utc"));

    // positions from the decoded and the source record
    GloEphemeris src = g;
    for (int i = 0; i < 3; i++) {
        src.position[i] = e.at(pos[i]);
        src.velocity[i] = e.at(vel[i]);
        src.acceleration[i] = e.at(acc[i]);
    }
    src.tauN = e.at("tau");
    src.gammaN = e.at("gamma");
    // a plausible state for the integration (the random one may be far from any orbit)
    for (GloEphemeris* x : {&g, &src}) x->health = 0;
    double r1[3], r2[3], c1 = 0, c2 = 0, var = 0;
    geph2pos(timeadd(g.toe, 300), &g, r1, &c1, &var);
    geph2pos(timeadd(g.toe, 300), &src, r2, &c2, &var);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(r1[i], r2[i], 1e-3);
}

// Moscow-time day boundaries against Python's datetime.
TEST(GloString, FrameTimesAcrossTheDay) {
    // Moscow time is UTC + 3 h, half adds 30 s and tb counts quarter hours. In the first row
    // 23:59:30 is 20:59:30 UTC, and tb 95 is 95 * 15 = 1425 min, or 23:45 Moscow time and 20:45
    // UTC. The last row is on the final day of a year.
    struct {
        int hh, mm, half, tb;
        const char* recv;
    } cases[] = {
        {23, 59, 1, 95, "2026-12-14T21:00:10"},  // 23:59:30 MSK just after 21:00 UTC: same UTC day
        {23, 59, 1, 95, "2026-12-15T00:00:10"},  // just after 00:00 UTC: the previous day
        {0, 0, 0, 1, "2026-12-14T21:00:05"},     // 00:00 MSK of the next Moscow day
        {3, 0, 0, 12, "2026-12-15T00:00:01"},   {11, 30, 1, 47, "2026-12-31T08:31:00"},
    };
    for (auto c : cases) {
        const auto e =
            runEncoder("icd_glo.py", "eph 3 4 " + std::to_string(c.tb) + " " + std::to_string(c.hh) + " " +
                                         std::to_string(c.mm) + " " + std::to_string(c.half) + " " + c.recv);
        const auto buf = collect(e);
        GloEphemeris g{};
        g.tof = utcToGps(c.recv);
        ASSERT_EQ(decode_glostr(buf.data(), &g), 1);
        EXPECT_EQ(double(gpst2utc(g.tof).time), e.at("tof_utc")) << c.recv;
        EXPECT_EQ(double(gpst2utc(g.toe).time), e.at("toe_utc")) << c.recv;
    }
}

TEST(GloString, RejectedStringSets) {
    const auto e = runEncoder("icd_glo.py", "eph 15 3 20 5 0 0 2026-12-14T02:00:00");
    auto buf = collect(e);
    auto s5 = runEncoder("icd_glo.py", "str5 1");
    auto five = collect(s5);
    auto bad = buf;
    // Byte 30 is the start of the fourth 10-byte slot, so string 4 is replaced by a string 5 that
    // is valid in itself; the set has to be refused for its string numbers.
    std::copy(five.begin(), five.end(), bad.begin() + 30);  // strings 1, 2, 3, 5
    GloEphemeris g{};
    EXPECT_EQ(decode_glostr(bad.data(), &g), 0);
    const auto z = runEncoder("icd_glo.py", "eph 15 0 20 5 0 0 2026-12-14T02:00:00");  // slot 0
    auto zb = collect(z);
    EXPECT_EQ(decode_glostr(zb.data(), &g), 0);
}

TEST(GloString, HammingCheck) {
    const auto e = runEncoder("icd_glo.py", "str5 4");
    auto s = stringBytes(e.frames.at(0).msg);
    EXPECT_EQ(test_glostr(s.data()), 1);
    int single = 0, dbl = 0;
    for (int i = 0; i < 85; i++) {
        auto f = s;
        // Bit 0 is the highest bit of byte 0. For i = 84 this flips mask 0x08 in byte 10, the last
        // bit of the string; the three bits below it are padding and are not touched.
        f[i / 8] ^= uint8_t(0x80 >> (i % 8));
        single += test_glostr(f.data());
        // The second flip is only sampled here, in steps of 7;
        // BothChecksTogetherCatchOneAndTwoFlips goes through every pair.
        for (int j = i + 1; j < 85; j += 7) {
            auto d = f;
            d[j / 8] ^= uint8_t(0x80 >> (j % 8));
            dbl += test_glostr(d.data());
        }
    }
    // a single flipped bit fails two checks (one the overall parity) at most and passes; two never do
    EXPECT_GT(single, 0);
    EXPECT_EQ(dbl, 0);
    // against the interface-control-document check sums of the Python encoder
    for (int i : {0, 5, 40, 77, 84}) {
        auto f = s;
        f[i / 8] ^= uint8_t(0x80 >> (i % 8));
        const auto sums =
            commandLines("/usr/bin/python3 " + navToolPath("icd_encode.py") + " glocheck " + toHex(f));
        ASSERT_EQ(sums.size(), 1u);
        int ones = 0, total = 0;
        for (char ch : sums[0])
            if (ch == '1') ones++;
        total = ones;
        const bool overall = sums[0].back() == '1';
        // The last digit is the overall parity. One failed sum plus the overall parity makes two
        // ones and passes; two failed sums also make two ones, but with a final 0, and must be
        // refused.
        EXPECT_EQ(test_glostr(f.data()), total == 0 || (total == 2 && overall)) << i << ": " << sums[0];
    }
}

// The word decoder's rule (six of seven sums) and test_glostr (one sum and the overall parity)
// together let no string with one or two flipped bits pass.
TEST(GloString, BothChecksTogetherCatchOneAndTwoFlips) {
    const auto e = runEncoder("icd_glo.py", "str5 6");
    const auto s = stringBytes(e.frames.at(0).msg);
    auto words = [](const std::vector<uint8_t>& b) {
        std::vector<uint32_t> w(3, 0);
        // paritycheck_Hamming gets the string left-aligned, with bit 0 as the top bit of the first
        // word; the eleventh byte leaves the low byte of the third word zero. This differs from
        // the right-aligned words that stringBytes reads.
        for (int i = 0; i < 11; i++) w[i / 4] |= uint32_t(b[i]) << (24 - 8 * (i % 4));
        return w;
    };
    auto passesBoth = [&](const std::vector<uint8_t>& b) {
        const auto w = words(b);
        return paritycheck_Hamming(w.data()) && test_glostr(b.data());
    };
    // The undamaged string has to pass first, since otherwise checks that refuse everything would
    // satisfy the test. The loops then try 85 single flips and 85 * 84 / 2 = 3570 pairs.
    EXPECT_TRUE(passesBoth(s));
    int passed = 0;
    for (int i = 0; i < 85; i++) {
        auto f = s;
        f[i / 8] ^= uint8_t(0x80 >> (i % 8));
        passed += passesBoth(f);
        for (int j = i + 1; j < 85; j++) {
            auto d = f;
            d[j / 8] ^= uint8_t(0x80 >> (j % 8));
            passed += passesBoth(d);
        }
    }
    EXPECT_EQ(passed, 0);
}

TEST(GloString, AlmanacPairs) {
    struct {
        int first, second, hn, channel, valid;
    } cases[] = {{6, 7, 25, -7, 1}, {14, 15, 6, 6, 1}, {8, 9, 31, -1, 1}, {7, 8, 0, 0, 0}};
    // Channel numbers above the positive range stand for negative ones, 32 higher: 25 gives 25 -
    // 32 = -7 and 31 gives -1, while 6 stays 6. A pair has to begin with an even string, so 7 and
    // 8 are refused although they follow each other.
    for (auto c : cases) {
        const auto e = runEncoder("icd_glo.py", "alm 8 " + std::to_string(c.first) + " 17 " +
                                                    std::to_string(c.hn) + " " + std::to_string(c.second));
        const auto buf = collect(e);
        GloAlmanac a{};
        EXPECT_EQ(decode_glo_almanac(buf.data(), &a), c.valid) << c.first;
        if (!c.valid) continue;
        EXPECT_EQ(a.slot, 17);
        EXPECT_EQ(a.channel, c.channel);
        EXPECT_EQ(a.health, int(e.at("Cn")));
        EXPECT_EQ(a.mode, int(e.at("Mn")));
        near(a.tau, e.at("taunA"), "tau");
        near(a.lambda, e.at("lambda"), "lambda");
        // The inclination is sent as an offset from 63 degrees, converted here to radians before
        // the comparison.
        EXPECT_NEAR(a.inclination, e.at("di") + 63.0 * 3.1415926535898 / 180.0, 1e-12);
        near(a.eccentricity, e.at("e"), "e");
        near(a.perigee, e.at("omega"), "omega");
        near(a.tLambda, e.at("tlambda"), "tlambda");
        near(a.dT, e.at("dT"), "dT");
        near(a.dTdot, e.at("dTdot"), "dTdot");
    }
}

TEST(GloString, TimeParameterStrings) {
    NavData nav{};
    const auto s5 = runEncoder("icd_glo.py", "str5 9");
    // A result of 0 is no rejection here, as the fields checked below are filled in. The temporary
    // buffer from collect lives until the end of the whole expression, so passing its data pointer
    // is valid.
    EXPECT_EQ(decode_glo_str5(collect(s5).data(), &nav), 0);
    near(nav.gloTauC, s5.at("tauc"), "tauc");
    near(nav.gloTauGps, s5.at("taugps"), "taugps");
    EXPECT_EQ(nav.gloN4, int(s5.at("N4")));
    EXPECT_EQ(nav.gloNA, int(s5.at("NA")));
    const auto s14 = runEncoder("icd_glo.py", "str14 10 14");
    EXPECT_EQ(decode_glo_str14(collect(s14).data(), &nav), 1);
    near(nav.gloB1, s14.at("B1"), "B1");
    near(nav.gloB2, s14.at("B2"), "B2");
    EXPECT_EQ(nav.gloKP, int(s14.at("KP")));
    // The last argument is the string number: the same kind of request with 12 in place of 14 must
    // return 0.
    const auto s12 = runEncoder("icd_glo.py", "str14 10 12");
    EXPECT_EQ(decode_glo_str14(collect(s12).data(), &nav), 0);
}

}  // namespace
