// RTCM 3 SSR messages: every kind of every system both ways, truncated messages, code-bias replacement,
// phase-bias results, satellite-id offsets, the update-interval index, the frame limit of gen_rtcm3 and
// the bounded encoder.
#include "gnss/rtcm3_internal.h"
#include "rtcm3_test_util.h"

namespace {

// One row per satellite system. `first` numbers kind 1 and kinds 2 to 6 follow it without gaps, so
// GPS kind 4 is 1057 + 3 = 1060; kind 7 lies outside that run and has its own field.
struct SysCase {
    int sys, first, phaseBias;  // message numbers of kind 1 and kind 7 (0 none)
    // Lowest and highest PRN of the system, to try the id offset at both ends.
    int prns[2];
    // Order matters: in the GPS and BeiDou messages built by hand below, the position in this list
    // is the signal indicator on the wire, such as 11 for 2W and 6 for BeiDou 6I.
    std::vector<const char*> codes;  // the system's signal table
};
// GPS has to stay the first row, as the two size tests take their signals from kSystems[0].
const SysCase kSystems[] = {
    {SYS_GPS,
     1057,
     2065,
     {1, 32},
     {"1C", "1P", "1W", "1Y", "1M", "2C", "2D", "2S", "2L", "2X", "2P", "2W", "2Y", "2M", "5I", "5Q", "5X"}},
    {SYS_GLO, 1063, 2066, {1, 27}, {"1C", "1P", "2C", "2P"}},
    {SYS_GAL,
     1240,
     2067,
     {1, 36},
     {"1A", "1B", "1C", "1X", "1Z", "5I", "5Q", "5X", "7I", "7Q", "7X", "8L", "8Q", "8X", "6A", "6B", "6C",
      "6X", "6Z"}},
    {SYS_QZS,
     1246,
     2068,
     {193, 202},
     {"1C", "1S", "1L", "2S", "2L", "2X", "5I", "5Q", "5X", "6S", "6L", "6X", "1X"}},
    {SYS_SBS, 1252, 0, {120, 142}, {"1C", "5I", "5Q", "5X"}},
    {SYS_CMP, 1258, 2070, {1, 63}, {"1I", "1Q", "1X", "7I", "7Q", "7X", "6I", "6Q", "6X"}},
};

// Loads one correction with values for the seven kinds. `k` changes the orbit and the IODE, so two
// satellites swapped on the way would show. The first and last signals get a code bias and the
// second a phase bias.
void fillCorrection(SsrCorrection& c, int k, const std::vector<const char*>& codes) {
    for (int i = 0; i < SSR_NKIND; i++) {
        c.updateInterval[i] = 5.0;
        c.iod[i] = 9;
    }
    c.updateInterval[SSR_CBIAS] = 20.0;  // sent as index 5 (30 s)
    c.iode = 200 + k;
    c.iodCrc = 0x123456;
    c.datum = 1;
    c.ura = 0x2B;
    const double o[3] = {0.1234, -0.5678, 1.2}, r[3] = {0.001, -0.002, 0.0005},
                 k3[3] = {-0.4321, 0.0012, 2.4e-6};
    for (int i = 0; i < 3; i++) {
        c.orbit[i] = o[i] * (k + 1);
        c.orbitRate[i] = r[i];
        c.clock[i] = k3[i];
    }
    c.highRateClock = -0.0567;
    c.codeBias[code(codes.front()) - 1] = 1.23f;
    c.codeBias[code(codes.back()) - 1] = -4.56f;
    c.phaseBias[code(codes[1]) - 1] = 0.1234;
    c.phaseBiasStd[code(codes[1]) - 1] = 0.0101f;
    // 90 is exactly 128 steps of 180/256 degrees and survives the trip unchanged, while -0.5 falls
    // between two steps of 180/8192.
    c.yawAngle = 90.0;
    c.yawRate = -0.5;
    c.updated = 1;
}

// Encodes two satellites per system and kind, feeds the frame to a second record and compares the
// fields. Tolerances are half a step of the field, the most that rounding can move a value, plus a
// little for floating point.
TEST(Rtcm3Ssr, EveryKindOfEverySystemBothWays) {
    const GnssTime t = testEpoch();
    for (const SysCase& sc : kSystems) {
        for (int kind = 1; kind <= 7; kind++) {
            const int type = kind == 7 ? sc.phaseBias : sc.first + kind - 1;
            RtcmRecord out, in;
            out->epochTime = t;
            // The receiver starts 30 s behind, so equal times further down prove that the decoder
            // moved its clock to the epoch in the message.
            in->epochTime = timeadd(t, -30.0);
            int sats[2];
            for (int k = 0; k < 2; k++) {
                sats[k] = satno(sc.sys, sc.prns[k]);
                fillCorrection(out->ssrCorrections[sats[k] - 1], k, sc.codes);
            }
            if (kind == 7 && !type) {
                EXPECT_EQ(encode_ssr7(out.get(), sc.sys, 0), 0);
                continue;
            }
            SCOPED_TRACE("type " + std::to_string(type));
            // Sync 1 announces more messages of the same epoch, so kinds 1 to 6 return 0; sync 0
            // closes the epoch and returns 10. Kind 7 returns 20 either way.
            for (int sync : {1, 0}) {
                ASSERT_EQ(gen_rtcm3(out.get(), type, sync), 1);
                std::vector<uint8_t> f(out->frameBuffer, out->frameBuffer + out->frameBytes);
                EXPECT_EQ(feedFrame(in.get(), f), kind == 7 ? 20 : sync ? 0 : 10);
            }
            EXPECT_EQ(timediff(in->epochTime, t), 0.0);
            for (int k = 0; k < 2; k++) {
                const SsrCorrection& o = out->ssrCorrections[sats[k] - 1];
                const SsrCorrection& d = in->ssrCorrections[sats[k] - 1];
                EXPECT_EQ(d.updated, kind == 7 ? 0 : 1);
                // Indexed by kind, so entry 0 is padding. The combined kind 4 is looked up under
                // the orbit, and its clock time is checked separately below.
                const SsrKind kinds[8] = {SSR_ORBIT, SSR_ORBIT, SSR_CLOCK,   SSR_CBIAS,
                                          SSR_ORBIT, SSR_URA,   SSR_HRCLOCK, SSR_PBIAS};
                const SsrKind hk = kinds[kind];
                EXPECT_EQ(timediff(d.t0[hk], t), 0.0);
                EXPECT_EQ(d.updateInterval[hk], hk == SSR_CBIAS ? 30.0 : 5.0);
                EXPECT_EQ(d.iod[hk], 9);
                if (kind == 1 || kind == 4) {
                    EXPECT_EQ(d.iode, o.iode & (sc.sys == SYS_GAL || sc.sys == SYS_CMP ? 1023
                                                : sc.sys == SYS_SBS                    ? 511
                                                                                       : 255));
                    EXPECT_EQ(d.iodCrc, sc.sys == SYS_SBS || sc.sys == SYS_CMP ? o.iodCrc : 0);
                    EXPECT_EQ(d.datum, 1);
                    const double units[3] = {1E-4, 4E-4, 4E-4}, rates[3] = {1E-6, 4E-6, 4E-6};
                    for (int i = 0; i < 3; i++) {
                        EXPECT_NEAR(d.orbit[i], o.orbit[i], units[i] / 2 + 1e-12);
                        EXPECT_NEAR(d.orbitRate[i], o.orbitRate[i], rates[i] / 2 + 1e-15);
                    }
                }
                if (kind == 2 || kind == 4) {
                    EXPECT_NEAR(d.clock[0], o.clock[0], 0.5E-4 + 1e-12);
                    EXPECT_NEAR(d.clock[1], o.clock[1], 0.5E-6 + 1e-15);
                    EXPECT_NEAR(d.clock[2], o.clock[2], 1E-8 + 1e-15);
                    EXPECT_EQ(timediff(d.t0[SSR_CLOCK], t), 0.0);
                }
                if (kind == 3) {
                    // Runs over the whole code table, so a bias stored under a wrong code fails
                    // too.
                    for (int c = 0; c < kMaxCode; c++) EXPECT_NEAR(d.codeBias[c], o.codeBias[c], 0.005) << c;
                }
                if (kind == 5) {
                    EXPECT_EQ(d.ura, 0x2B);
                }
                if (kind == 6) {
                    EXPECT_NEAR(d.highRateClock, o.highRateClock, 0.5E-4);
                }
                if (kind == 7) {
                    for (int c = 0; c < kMaxCode; c++) {
                        EXPECT_NEAR(d.phaseBias[c], o.phaseBias[c], 0.5E-4) << c;
                        EXPECT_NEAR(d.phaseBiasStd[c], o.phaseBiasStd[c], 0.5E-4) << c;
                    }
                    EXPECT_EQ(d.yawAngle, 90.0);
                    // Half a step: -0.5 is -22.76 steps, sent as -23, which reads back as about
                    // -0.505.
                    EXPECT_NEAR(d.yawRate, -0.5, 90.0 / 8192.0);
                }
            }
        }
    }
}

// A GPS message header of kind 1-6 (kinds 1 and 4 with the datum bit) followed by the packer's bits.
TestPacker gpsHead(int type, uint32_t tow, int sync, int nsat) {
    TestPacker p;
    // Interval index 2 means 5 s, and the 4-bit 3 further on is the IOD; the code-bias test checks
    // both. The header takes 67 bits, or 68 with the datum bit.
    p.u(12, type).u(20, tow).u(4, 2).u(1, sync);
    if (type == 1057 || type == 1060) p.u(1, 0);
    p.u(4, 3).u(16, 0).u(4, 0).u(6, nsat);
    return p;
}

uint32_t gpsTow(GnssTime t) {
    // Rounded, because a time a hair below a whole second would otherwise be cut to the second
    // before.
    return static_cast<uint32_t>(std::lround(time2gpst(t, nullptr)));
}

TEST(Rtcm3Ssr, TruncatedMessages) {
    const GnssTime t = testEpoch();
    RtcmRecord in;
    in->epochTime = t;
    // two orbit blocks (6 + 8 + 121 bits each), the message one byte short of the second
    TestPacker p = gpsHead(1057, gpsTow(t), 0, 2);
    // 68 header bits and two blocks of 135 make 338 bits, padded to 43 bytes. Without the last
    // byte 336 bits remain: the first block is complete at bit 203, the second lacks two bits.
    for (int prn : {3, 4}) p.u(6, prn).u(8, 5).s(22, 1000).s(20, 0).s(20, 0).s(21, 0).s(19, 0).s(19, 0);
    auto bytes = p.bytes();
    bytes.pop_back();
    ASSERT_EQ(feedFrame(in.get(), makeFrame(bytes)), 10);
    EXPECT_EQ(in->ssrCorrections[2].updated, 1);
    EXPECT_NEAR(in->ssrCorrections[2].orbit[0], 0.1, 1e-12);
    EXPECT_EQ(in->ssrCorrections[3].updated, 0);
    // a message shorter than its header is refused
    for (int type : {1057, 1058, 2065, 1063}) {
        TestPacker h;
        // 52 bits become 7 bytes, or 56 bits, less than the shortest of these headers, the 65 bits
        // of GLONASS 1063.
        h.u(12, type).u(40, 0);
        EXPECT_EQ(feedFrame(in.get(), makeFrame(h.bytes())), -1) << type;
    }
    EXPECT_EQ(in->rtcm3MessageCount[58], 0u);
}

TEST(Rtcm3Ssr, CodeBiasesReplaceAndUnsupportedIndicators) {
    const GnssTime t = testEpoch();
    RtcmRecord in;
    in->epochTime = t;
    // satellite 5: 1C and 2W, then a message with 5X (indicator 16) and an unsupported indicator 17
    TestPacker a = gpsHead(1059, gpsTow(t), 0, 1);
    a.u(6, 5).u(5, 2).u(5, 0).s(14, 150).u(5, 11).s(14, -20);
    ASSERT_EQ(feedFrame(in.get(), makeFrame(a.bytes())), 10);
    const SsrCorrection& c = in->ssrCorrections[4];
    EXPECT_NEAR(c.codeBias[code("1C") - 1], 1.5, 1e-6);
    EXPECT_NEAR(c.codeBias[code("2W") - 1], -0.2, 1e-6);
    TestPacker b = gpsHead(1059, gpsTow(t) + 5, 1, 1);
    // The GPS list has 17 signals, so 16 is its last indicator and 17 lies past the end. An
    // unknown indicator does not fail the message.
    b.u(6, 5).u(5, 2).u(5, 16).s(14, 33).u(5, 17).s(14, 44);
    ASSERT_EQ(feedFrame(in.get(), makeFrame(b.bytes())), 0);
    EXPECT_EQ(c.codeBias[code("1C") - 1], 0.0f);
    EXPECT_EQ(c.codeBias[code("2W") - 1], 0.0f);
    EXPECT_NEAR(c.codeBias[code("5X") - 1], 0.33, 1e-6);
    // Exactly one nonzero bias shows that the value of indicator 17 was dropped and not stored
    // under some other code.
    int nonzero = 0;
    for (float v : c.codeBias) nonzero += v != 0.0f;
    EXPECT_EQ(nonzero, 1);
    EXPECT_EQ(c.updateInterval[SSR_CBIAS], 5.0);
    EXPECT_EQ(c.iod[SSR_CBIAS], 3);
}

TEST(Rtcm3Ssr, PhaseBiasResultsAndSatelliteIdOffsets) {
    const GnssTime t = testEpoch();
    RtcmRecord in;
    in->epochTime = t;
    // BeiDou phase bias with the multiple-message bit: 20, no `updated`; id 0 is PRN 1
    TestPacker p;
    // Two more bits stand before the satellite count than in kinds 1 to 6, which makes this header
    // 69 bits long.
    p.u(12, 2070).u(20, gpsTow(t)).u(4, 0).u(1, 1).u(4, 1).u(16, 0).u(4, 0).u(2, 0).u(6, 1);
    // One satellite with one bias: yaw 128 x 180/256 = 90 degrees, yaw rate -16 steps, indicator 6
    // (6I), bias -1234 x 1E-4, deviation 99 x 1E-4.
    p.u(6, 0).u(5, 1).u(9, 128).s(8, -16).u(5, 6).u(1, 1).u(2, 1).u(4, 3).s(20, -1234).u(17, 99);
    ASSERT_EQ(feedFrame(in.get(), makeFrame(p.bytes())), 20);
    const SsrCorrection& c = in->ssrCorrections[satno(SYS_CMP, 1) - 1];
    EXPECT_EQ(c.updated, 0);
    EXPECT_NEAR(c.phaseBias[code("6I") - 1], -0.1234, 1e-9);
    EXPECT_NEAR(c.phaseBiasStd[code("6I") - 1], 0.0099, 1e-7);
    EXPECT_EQ(c.yawAngle, 90.0);
    EXPECT_NEAR(c.yawRate, -16 * 180.0 / 8192.0, 1e-12);
    // an empty phase-bias message is still 20
    TestPacker e;
    e.u(12, 2065).u(20, gpsTow(t)).u(4, 0).u(1, 0).u(4, 1).u(16, 0).u(4, 0).u(2, 0).u(6, 0);
    EXPECT_EQ(feedFrame(in.get(), makeFrame(e.bytes())), 20);

    // satellite ids on the wire: SBAS PRN 120 and BeiDou PRN 1 as 0, QZSS PRN 193 as 1
    const struct {
        // `idPos` counts from the start of the frame: 24 bits of frame header plus 67 of message
        // header give 91. The QZSS header is two bits shorter, the GLONASS one three.
        int sys, prn, type, idPos, idBits;
        unsigned id;
    } ids[] = {{SYS_SBS, 120, 1253, 91, 6, 0},
               {SYS_CMP, 1, 1259, 91, 6, 0},
               {SYS_QZS, 193, 1247, 89, 4, 1},
               {SYS_GLO, 27, 1064, 88, 5, 27}};
    for (const auto& c2 : ids) {
        RtcmRecord out, back;
        out->epochTime = back->epochTime = t;
        out->ssrCorrections[satno(c2.sys, c2.prn) - 1].updated = 1;
        auto f = generated(out.get(), c2.type);
        // The raw bits are checked first, since a round trip alone would also pass if encoder and
        // decoder shared a wrong offset.
        EXPECT_EQ(getbitu(f.data(), c2.idPos, c2.idBits), c2.id) << c2.type;
        EXPECT_EQ(feedFrame(back.get(), f), 10);
        EXPECT_EQ(back->ssrCorrections[satno(c2.sys, c2.prn) - 1].updated, 1) << c2.type;
    }
}

TEST(Rtcm3Ssr, HeaderOfAnEmptyMessageAndUpdateIntervals) {
    // With no satellite marked updated the message is a bare header, and the interval index falls
    // back to 0.
    RtcmRecord out;
    out->epochTime = testEpoch();
    auto f = generated(out.get(), 1058);
    EXPECT_EQ(getbitu(f.data(), 85, 6), 0u);  // count
    EXPECT_EQ(getbitu(f.data(), 56, 4), 0u);  // interval index
    EXPECT_EQ(getbitu(f.data(), 36, 20), gpsTow(out->epochTime));
    // The index is the first whose interval is not shorter than the request: 1.5 s goes up to
    // index 1, 7200 s is exactly index 14, and longer requests end at index 15.
    const struct {
        double seconds;
        unsigned index;
    } intervals[] = {{0, 0}, {1, 0}, {1.5, 1}, {20, 5}, {30, 5}, {7200, 14}, {7201, 15}, {1e6, 15}};
    for (const auto& iv : intervals) {
        SsrCorrection& c = out->ssrCorrections[0];
        c.updated = 1;
        c.updateInterval[SSR_CLOCK] = iv.seconds;
        EXPECT_EQ(getbitu(generated(out.get(), 1058).data(), 56, 4), iv.index) << iv.seconds;
    }
}

// The RTCM 3 payload limit: 1059 with 28 satellites and 411 biases fills 1,023 bytes; 27 satellites
// with 412 biases need 1,024 and are refused.
TEST(Rtcm3Ssr, FrameLimitOfTheGenerator) {
    // A satellite costs 11 bits and a bias 19: 67 + 28 x 11 + 411 x 19 = 8,184 bits, exactly 1,023
    // bytes, but 67 + 27 x 11 + 412 x 19 = 8,192 bits, one byte more.
    const struct {
        int nsat, biases;
        int result;
    } cases[] = {{28, 411, 1}, {27, 412, 0}};
    for (const auto& c : cases) {
        RtcmRecord out;
        out->epochTime = testEpoch();
        int left = c.biases;
        for (int s = 1; s <= c.nsat; s++) {
            SsrCorrection& sc = out->ssrCorrections[s - 1];
            sc.updated = 1;
            // Divides what is left among the remaining satellites, so the last one uses up the
            // remainder and the total is exact. The counts stay between 14 and 16, within the 17
            // GPS signals.
            int n = left / (c.nsat - s + 1);
            left -= n;
            // k + 1 keeps the values away from 0, since a zero bias is not sent and would upset
            // the count.
            for (int k = 0; k < n; k++) sc.codeBias[code(kSystems[0].codes[k]) - 1] = 0.01f * (k + 1);
        }
        EXPECT_EQ(gen_rtcm3(out.get(), 1059, 0), c.result) << c.nsat;
        if (c.result) {
            EXPECT_EQ(out->frameLength - 3, 1023);
            RtcmRecord in;
            in->epochTime = out->epochTime;
            EXPECT_EQ(feedFrame(in.get(),
                                std::vector<uint8_t>(out->frameBuffer, out->frameBuffer + out->frameBytes)),
                      10);
        } else {
            EXPECT_EQ(out->frameBytes, 0);
        }
    }
}

// Satellites that do not fit the frame buffer end the message; the count says how many were written.
TEST(Rtcm3Ssr, EncoderStopsAtTheLastSatelliteThatFits) {
    RtcmRecord out;
    out->epochTime = testEpoch();
    for (int s = 1; s <= 32; s++) {
        SsrCorrection& c = out->ssrCorrections[s - 1];
        c.updated = 1;
        for (const char* cd : kSystems[0].codes) c.phaseBias[code(cd) - 1] = 0.5;
    }
    // The pattern reveals writes beyond the part of the buffer the encoder may use.
    memset(out->frameBuffer, 0xAA, sizeof(out->frameBuffer));
    // This call bypasses gen_rtcm3, so the write position behind the 24-bit frame header is set by
    // hand.
    out->frameBits = 24;
    ASSERT_EQ(encode_ssr7(out.get(), SYS_GPS, 0), 1);
    // 93 header bits, then 6 + 22 + 17 x 49 = 861 bits per satellite within 1,197 bytes
    const int fit = ((kRtcmFrameBufferSize - 3) * 8 - 93) / 861;
    // (9,576 - 93) / 861 gives 11. The count must name these 11 satellites and not the 32 offered,
    // or a decoder would look for blocks that were not written.
    EXPECT_EQ(getbitu(out->frameBuffer, 87, 6), unsigned(fit));
    EXPECT_EQ(out->frameBits, 93 + fit * 861);
    EXPECT_EQ(out->frameBuffer[kRtcmFrameBufferSize - 1], 0xAA);
    EXPECT_EQ(out->frameBuffer[kRtcmFrameBufferSize - 2], 0xAA);
    // 9,564 bits less the 24 of the frame header need 1,193 payload bytes.
    EXPECT_EQ(gen_rtcm3(out.get(), 2065, 0), 0);  // still above the payload limit
}

}  // namespace
