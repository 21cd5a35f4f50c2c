// RTCM 3 legacy observation messages 1001-1004 and 1009-1012: round trips, the decoder's edge cases,
// the station-id rule and options, and the split of large epochs into several messages.
#include "rtcm3_test_util.h"

namespace {

// Carrier wavelengths in metres for 1575.42 MHz and 1227.60 MHz, that is kC divided by the
// frequency. They hold for the GPS and SBAS satellites here; GLONASS wavelengths depend on the
// channel and are worked out in that test.
constexpr double kLam1 = 0.19029367279836487;
constexpr double kLam2 = 0.24421021342456825;
constexpr double kC = 299792458.0;

uint8_t code(const char* t) {
    return obs2code(t, nullptr);
}

// Builds a dual-frequency observation whose values differ per satellite, so a mixed-up entry
// shows. Satellite 7 with no offset gets an L1 range of 20700000.1234 m and an L2 range 5.37 m
// longer. Both phases, in cycles, come from the L1 range plus a fixed bias, so phase and range
// move together when `offset` changes and no false slip arises between epochs.
ObsData gpsObs(int sat, GnssTime t, double offset = 0.0) {
    ObsData o{};
    o.time = t;
    o.sat = static_cast<uint8_t>(sat);
    o.range[0] = 2.0e7 + sat * 1.0e5 + 0.1234 + offset;
    o.range[1] = o.range[0] + 5.37;
    o.phase[0] = o.range[0] / kLam1 + 1234.567;
    o.phase[1] = o.range[0] / kLam2 - 321.25;
    o.code[0] = code("1C");
    o.code[1] = code("2W");
    o.snr[0] = static_cast<uint8_t>(160 + sat % 40);
    o.snr[1] = static_cast<uint8_t>(120 + sat % 40);
    return o;
}

// Overwrites the record's set in place and touches nothing else: completion flag, epoch time and
// lock state stay as they were. The caller must keep `obs` within the size of the data array.
void setObs(RtcmControl* rtcm, const std::vector<ObsData>& obs) {
    rtcm->observations.count = static_cast<int>(obs.size());
    for (size_t i = 0; i < obs.size(); i++) rtcm->observations.data[i] = obs[i];
}

// Difference of two phases is a whole number of cycles.
void expectWholeCycles(double got, double want, const char* what) {
    // A round trip does not keep the whole-cycle ambiguity, so only the fraction can be compared.
    // A difference of -1234.001 passes, being 0.001 from a whole number, while 0.25 fails. The
    // 0.003 limit leaves room for the 0.5 mm phase step, about 0.0026 cycles on L1.
    double d = got - want;
    EXPECT_NEAR(d, std::round(d), 0.003) << what;
}

// Both records live through all three epochs of a message type, because the loss-of-lock result
// depends on what encoder and decoder remember from the epoch before. A fresh pair per epoch would
// report every satellite as lost.
TEST(Rtcm3Obs, GpsAndSbasRoundTripWhatTheMessagesCarry) {
    GnssTime t0 = testEpoch();
    const int sats[] = {1, 7, 32, satno(SYS_SBS, 120), satno(SYS_SBS, 138)};
    for (int type : {1002, 1004}) {
        RtcmRecord enc, dec;
        enc->stationId = 1234;
        // The message carries only a time within the week, so the decoder needs a rough time to
        // start from. Being 100 s off must not matter.
        dec->epochTime = timeadd(t0, -100.0);
        for (int epoch = 0; epoch < 3; epoch++) {
            GnssTime t = timeadd(t0, 30.0 * epoch);
            std::vector<ObsData> obs;
            for (int s : sats) obs.push_back(gpsObs(s, t, epoch * 100.0));
            // Departs from the default 1C/2W pair so that the code indicator is seen in more than
            // one state on each frequency.
            obs[1].code[0] = code("1P");
            obs[2].code[1] = code("2P");
            obs[3].code[1] = code("2C");
            if (epoch == 2) obs[0].lli[0] = obs[0].lli[1] = 1;  // cycle slip on the first satellite
            setObs(enc.get(), obs);
            enc->epochTime = t;
            ASSERT_EQ(feedFrame(dec.get(), generated(enc.get(), type)), 1) << type;
            EXPECT_EQ(dec->stationId, 1234);
            EXPECT_EQ(timediff(dec->epochTime, t), 0.0);
            ASSERT_EQ(dec->observations.count, 5);
            for (const ObsData& o : obs) {
                const ObsData* d = findSat(dec.get(), o.sat);
                ASSERT_NE(d, nullptr) << int(o.sat);
                EXPECT_EQ(timediff(d->time, t), 0.0);
                // The L1 range travels in 0.02 m steps, so rounding costs at most 0.01 m; the
                // extra 1e-7 absorbs floating-point error.
                EXPECT_NEAR(d->range[0], o.range[0], 0.0100001);
                expectWholeCycles(d->phase[0], o.phase[0], "L1 phase");
                EXPECT_EQ(d->code[0], o.code[0]);
                EXPECT_EQ(d->snr[0], o.snr[0]);
                // lock: a slip or the first epoch comes back as loss of lock
                int lost = (epoch == 0 || (epoch == 2 && o.sat == sats[0])) ? 1 : 0;
                EXPECT_EQ(d->lli[0], lost) << "epoch " << epoch << " sat " << int(o.sat);
                if (type == 1004) {
                    // L2 is sent as a difference from L1 in 0.02 m steps, so two roundings of up
                    // to 0.01 m can add up.
                    EXPECT_NEAR(d->range[1], o.range[1], 0.0200001);
                    expectWholeCycles(d->phase[1], o.phase[1], "L2 phase");
                    EXPECT_EQ(d->code[1], o.code[1]);
                    EXPECT_EQ(d->snr[1], o.snr[1]);
                    EXPECT_EQ(d->lli[1], lost);
                } else {
                    EXPECT_EQ(d->range[1], 0.0);
                    EXPECT_EQ(d->phase[1], 0.0);
                }
            }
        }
    }
}

TEST(Rtcm3Obs, GlonassRoundTripNeedsItsEphemeris) {
    GnssTime t = testEpoch();
    const int k[] = {-7, 0, 6};
    const int slots[] = {1, 10, 24};
    // The cases are L1 and L2 with known channels, L1 and L2 without ephemerides, and L1 only with
    // known channels.
    for (auto [type, withEph] : {std::pair{1012, true}, {1012, false}, {1010, true}}) {
        RtcmRecord enc, dec;
        enc->epochTime = t;
        dec->epochTime = timeadd(t, 3.0);
        std::vector<ObsData> obs;
        for (int i = 0; i < 3; i++) {
            int sat = satno(SYS_GLO, slots[i]);
            // Each channel shifts the carriers by 562.5 kHz on L1 and 437.5 kHz on L2. Channel -7
            // gives 1598.0625 MHz, a wavelength of about 0.1876 m, and phases built with any other
            // wavelength would not come back as whole-cycle differences.
            double l1 = kC / (1602e6 + k[i] * 562.5e3), l2 = kC / (1246e6 + k[i] * 437.5e3);
            ObsData o = gpsObs(sat, t);
            o.phase[0] = o.range[0] / l1 + 77.7;
            o.phase[1] = o.range[0] / l2 + 33.3;
            o.code[0] = code(i == 1 ? "1P" : "1C");
            o.code[1] = code(i == 2 ? "2C" : "2P");
            obs.push_back(o);
            if (withEph) {
                // Only the encoder gets the ephemeris. The decoder has to take the channel from
                // the message itself, which is what the `gloChannel` check relies on.
                GloEphemeris& g = enc->navigation.geph[slots[i] - 1];
                g.sat = static_cast<int16_t>(sat);
                g.frequency = k[i];
            }
        }
        setObs(enc.get(), obs);
        ASSERT_EQ(feedFrame(dec.get(), generated(enc.get(), type)), 1);
        EXPECT_EQ(timediff(dec->epochTime, t), 0.0);
        for (int i = 0; i < 3; i++) {
            const ObsData* d = findSat(dec.get(), obs[i].sat);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->code[0], obs[i].code[0]);
            if (type == 1012) {
                EXPECT_NEAR(d->range[1], obs[i].range[1], 0.0200001);
                EXPECT_EQ(d->code[1], obs[i].code[1]);
            } else {
                EXPECT_EQ(d->range[1], 0.0);
                EXPECT_EQ(d->phase[1], 0.0);
            }
            if (withEph) {
                EXPECT_EQ(d->gloChannel, k[i]);
                EXPECT_NEAR(d->range[0], obs[i].range[0], 0.0100001);
                expectWholeCycles(d->phase[0], obs[i].phase[0], "G1");
                if (type == 1012) expectWholeCycles(d->phase[1], obs[i].phase[1], "G2");
            } else {  // channel written 0, phase fields invalid
                // The field holds the channel plus 7, so a written 0 reads back as -7. That equals
                // the real channel of the first satellite, so -7 alone does not tell a missing
                // ephemeris from a true channel.
                EXPECT_EQ(d->gloChannel, -7);
                // An invalid L1 phase takes the L1 range with it, yet the L2 range checked above
                // still arrives.
                EXPECT_EQ(d->range[0], 0.0);
                EXPECT_EQ(d->phase[0], 0.0);
                EXPECT_EQ(d->phase[1], 0.0);
            }
        }
    }
}

TEST(Rtcm3Obs, HeaderOnlyMessagesCarryNoSatellites) {
    GnssTime t = testEpoch();
    for (int type : {1001, 1003, 1009, 1011}) {
        for (int sync : {0, 1}) {
            RtcmRecord enc, dec;
            enc->epochTime = t;
            enc->stationId = 9;
            // The set holds one GPS and one GLONASS satellite, so whichever system the type
            // belongs to, the empty result comes from the message and not from a lack of
            // observations.
            setObs(enc.get(), {gpsObs(3, t), gpsObs(satno(SYS_GLO, 5), t)});
            dec->epochTime = timeadd(t, 1000.0);
            EXPECT_EQ(feedFrame(dec.get(), generated(enc.get(), type, sync)), sync ? 4 : 1) << type;
            EXPECT_EQ(dec->observations.count, 0) << type;
            EXPECT_EQ(dec->epochComplete, sync ? 0 : 1);
            EXPECT_EQ(timediff(dec->epochTime, t), 0.0) << type;
        }
    }
}

// 1004 header (GPS) with `nsat` announced, then the given satellite blocks.
struct Block1004 {
    // Fields are raw integers as packed on the wire. The defaults give an L1 range of 70 *
    // 299792.458 + 1000000 * 0.02 = 21005472.06 m, an L2 range 2 m longer, and phase offsets from
    // the L1 range of 1 m (2000 * 0.0005) and 1.5 m.
    int id;
    int pr = 1000000;
    int ppr1 = 2000;
    int lock1 = 50;
    int amb = 70;
    int pr21 = 100;
    int ppr2 = 3000;
    int lock2 = 50;
};
// Packs the message by hand, so a test can send what the encoder would not. `nsat` is written as
// given and is not checked against `blocks`. The header takes 64 bits, and a satellite takes 58
// bits, 74 for 1002 or 125 for 1004. Field order and widths must stay exact, since one wrong width
// shifts everything after it.
std::vector<uint8_t> frame1004(GnssTime t, int staid, int sync, int nsat,
                               const std::vector<Block1004>& blocks, int type = 1004) {
    TestPacker p;
    // Rounding to the nearest millisecond matters: truncation could turn a time held just below a
    // whole millisecond into the one before.
    double tow = time2gpst(t, nullptr);
    p.u(12, type)
        .u(12, staid)
        .u(30, static_cast<uint64_t>(std::llround(tow * 1000)))
        .u(1, sync)
        .u(5, nsat)
        .u(1, 0)
        .u(3, 0);
    for (const Block1004& b : blocks) {
        p.u(6, b.id).u(1, 0).u(24, b.pr).s(20, b.ppr1).u(7, b.lock1);
        if (type == 1002 || type == 1004) p.u(8, b.amb).u(8, 180);
        if (type == 1004) p.u(2, 0).s(14, b.pr21).s(20, b.ppr2).u(7, b.lock2).u(8, 150);
    }
    return makeFrame(p.bytes());
}

TEST(Rtcm3Obs, DecoderEdgeCases) {
    GnssTime t = testEpoch();
    // SBAS id and a rejected id 0
    {
        RtcmRecord rtcm;
        rtcm->epochTime = t;
        // Ids from 40 up stand for SBAS, with 40 meaning PRN 120. The bad id 0 costs only its own
        // block, and the message still completes the epoch.
        EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 1, 0, 2, {{40}, {0}}, 1002)), 1);
        ASSERT_EQ(rtcm->observations.count, 1);
        EXPECT_EQ(rtcm->observations.data[0].sat, satno(SYS_SBS, 120));
    }
    // invalid L1 phase: no L1 range or phase, L2 still given
    {
        RtcmRecord rtcm;
        rtcm->epochTime = t;
        Block1004 b{5};
        // -524288 is -2^19, the lowest value of a signed 20-bit field, and marks the phase as not
        // available.
        b.ppr1 = -524288;
        EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 1, 0, 1, {b})), 1);
        const ObsData& o = rtcm->observations.data[0];
        EXPECT_EQ(o.range[0], 0.0);
        EXPECT_EQ(o.phase[0], 0.0);
        // The L1 range fields still serve as the base for L2 even though L1 itself is reported as
        // zero.
        double pr1 = 1000000 * 0.02 + 70 * 299792.458;
        EXPECT_NEAR(o.range[1], pr1 + 100 * 0.02, 1e-6);
        EXPECT_NEAR(o.phase[1], pr1 / kLam2 + 3000 * 0.0005 / kLam2, 1e-6);
    }
    // a jump of more than 750 cycles against the reference is folded by 1500
    {
        RtcmRecord rtcm;
        rtcm->epochTime = t;
        Block1004 b{5};
        b.ppr1 = static_cast<int>(std::llround(10.0 * kLam1 / 0.0005));  // reference 10 cycles
        feedFrame(rtcm.get(), frame1004(t, 1, 0, 1, {b}));
        b.ppr1 = static_cast<int>(std::llround(810.0 * kLam1 / 0.0005));  // +800 cycles
        GnssTime t2 = timeadd(t, 1.0);
        feedFrame(rtcm.get(), frame1004(t2, 1, 0, 1, {b}));
        double pr1 = 1000000 * 0.02 + 70 * 299792.458;
        // The offset moves from 10 to 810 cycles. The step of 800 exceeds 750, so 1500 is taken
        // off and -690 remains.
        EXPECT_NEAR(rtcm->observations.data[0].phase[0] - pr1 / kLam1, 810.0 - 1500.0, 0.01);
    }
    // loss of lock: indicator 0 twice, then a falling indicator
    {
        RtcmRecord rtcm;
        rtcm->epochTime = t;
        // A zero right after a zero counts as lost, as does the first message, since a new record
        // starts from zero. 40 and 60 rise and are fine; 20 is below 60, so the lock must have
        // restarted.
        const int locks[] = {0, 0, 40, 60, 20};
        const int want[] = {1, 1, 0, 0, 1};
        for (int i = 0; i < 5; i++) {
            Block1004 b{5};
            b.lock1 = locks[i];
            feedFrame(rtcm.get(), frame1004(timeadd(t, i), 1, 0, 1, {b}));
            EXPECT_EQ(rtcm->observations.data[0].lli[0], want[i]) << i;
        }
    }
    // a count claiming more satellites than the frame holds: the blocks present are read, no more
    {
        RtcmRecord rtcm;
        rtcm->epochTime = t;
        EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 1, 0, 31, {{1}, {2}})), 1);
        EXPECT_EQ(rtcm->observations.count, 2);
    }
    // a header cut short is rejected and not counted
    {
        RtcmRecord rtcm;
        // The first 12 bits, 0x3EC, are type 1004, but seven bytes give 56 bits where the header
        // needs 64.
        auto f = makeFrame({0x3E, 0xC0, 0x01, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(feedFrame(rtcm.get(), f), -1);
        EXPECT_EQ(rtcm->rtcm3MessageCount[4], 0u);
    }
}

// The sync flag drives this: 1 means more messages of the epoch follow and yields 4, while 0
// closes the epoch and yields 1.
TEST(Rtcm3Obs, TwoMessagesOfOneEpochAccumulate) {
    GnssTime t = testEpoch();
    RtcmRecord rtcm;
    rtcm->epochTime = t;
    EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 1, 1, 2, {{1}, {2}})), 4);
    EXPECT_EQ(rtcm->epochComplete, 0);
    EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 1, 0, 1, {{3}})), 1);
    EXPECT_EQ(rtcm->epochComplete, 1);
    EXPECT_EQ(rtcm->observations.count, 3);
    // the next epoch starts over
    EXPECT_EQ(feedFrame(rtcm.get(), frame1004(timeadd(t, 1.0), 1, 0, 1, {{4}})), 1);
    EXPECT_EQ(rtcm->observations.count, 1);
}

// A later message of the epoch finds its satellite's entry whatever changed the set in between:
// emptied, grown, or rewritten in place by the output side of the same port.
TEST(Rtcm3Obs, LaterMessageFindsItsSatelliteAfterTheSetChanged) {
    const GnssTime t = testEpoch();
    struct Case {
        const char* what;
        std::vector<int> setTo;  // satellites of the set after the change
        bool rewrittenInPlace;
        int sat;  // of the next message
        std::vector<int> want;
    };
    // In the last two cases the satellites sit at other positions than when first decoded.
    // Satellite 2 was second, but that place now holds satellite 4, so it must be appended, giving
    // {3, 4, 2}, instead of overwriting 4.
    const std::vector<Case> cases = {
        {"emptied", {}, false, 2, {2}},
        {"grown", {1, 2, 7}, false, 7, {1, 2, 7}},
        {"rewritten, same count", {3, 1}, true, 1, {3, 1}},
        {"rewritten, satellite gone", {3, 4}, true, 2, {3, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RtcmRecord rtcm;
        rtcm->epochTime = t;
        ASSERT_EQ(feedFrame(rtcm.get(), frame1004(t, 1, 1, 2, {{1}, {2}})), 4);
        std::vector<ObsData> set;
        for (int sat : c.setTo) set.push_back(gpsObs(sat, t));
        setObs(rtcm.get(), set);
        // The rewritten sets hold two entries, as did the decoded one, so the count cannot reveal
        // the change and the remembered positions have to be dropped explicitly. In the other
        // cases the count differs and no reset is given.
        if (c.rewrittenInPlace) rtcmObsSlotsReset(rtcm.get());
        ASSERT_EQ(feedFrame(rtcm.get(), frame1004(t, 1, 1, 1, {{c.sat}})), 4);
        ASSERT_EQ(rtcm->observations.count, static_cast<int>(c.want.size()));
        for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(rtcm->observations.data[i].sat, c.want[i]) << i;
        EXPECT_GT(findSat(rtcm.get(), c.sat)->range[0], 0.0);
    }
}

TEST(Rtcm3Obs, StationIdRuleAndOption) {
    GnssTime t = testEpoch();
    // "-STA=5": a message of station 7 is refused silently, nothing changes
    {
        RtcmRecord rtcm;
        rtcm->epochTime = t;
        // The station option comes second on purpose of the check: it must be found behind another
        // option, not just at the start of the string.
        strcpy(rtcm->options, "-EPHALL -STA=5");
        EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 5, 1, 1, {{1}})), 4);
        EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 7, 0, 1, {{2}})), -1);
        EXPECT_EQ(rtcm->stationId, 5);
        EXPECT_EQ(rtcm->observations.count, 1);
    }
    // another station in the middle of an epoch drops it; the next message starts over
    {
        RtcmRecord rtcm;
        rtcm->epochTime = t;
        EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 5, 1, 1, {{1}})), 4);
        // The return value is the same -1 as with the option, but here the epoch collected so far
        // is discarded and the station id goes back to 0. That zero lets the next message of
        // station 7 be accepted.
        EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 7, 1, 1, {{2}})), -1);
        EXPECT_EQ(rtcm->observations.count, 0);
        EXPECT_EQ(rtcm->stationId, 0);
        EXPECT_EQ(feedFrame(rtcm.get(), frame1004(t, 7, 0, 1, {{2}})), 1);
        EXPECT_EQ(rtcm->stationId, 7);
    }
}

TEST(Rtcm3Obs, LockTimeIndicator) {
    // The pairs sit on both sides of the points where the step gets coarser: 1 s up to 24, then 2,
    // 4, 8, 16 and 32 s, with 127 as the cap from 937 s. For 100 s the result is 48 + (100 - 72) /
    // 4 = 55.
    const struct {
        int seconds, indicator;
    } cases[] = {{0, 0},    {23, 23},  {24, 24},   {71, 47},   {72, 48},   {100, 55},  {167, 71},  {168, 72},
                 {359, 95}, {360, 96}, {743, 119}, {744, 120}, {936, 126}, {937, 127}, {1000, 127}};
    RtcmRecord rtcm;
    GnssTime t = testEpoch();
    for (const auto& c : cases) {
        ObsData o = gpsObs(3, t);
        o.phase[0] = o.phase[1] = 0.0;  // no phase: no slip that would restart the lock
        // Satellite 3 has index 2, and the second index 0 is the first frequency. Moving the start
        // of lock back is enough to simulate a long track without running epochs.
        rtcm->lockStartTime[2][0] = timeadd(t, -c.seconds);
        int lock1 = -1;
        gen_obs_gps(rtcm.get(), &o, nullptr, nullptr, nullptr, &lock1, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr);
        EXPECT_EQ(lock1, c.indicator) << c.seconds;
    }
}

TEST(Rtcm3Obs, GlonassTimeOfDayNearMidnight) {
    // Moscow midnight is 21:00 UTC; the receiver is 5 s past it, the message 10 s before it
    double ep[6] = {2024, 3, 10, 21, 0, 5};
    GnssTime now = utc2gpst(epoch2time(ep));
    RtcmRecord rtcm;
    rtcm->epochTime = now;
    TestPacker p;
    // The field is milliseconds of the Moscow day, here 23:59:50, and no satellites follow.
    p.u(12, 1009).u(12, 1).u(27, (86400 - 10) * 1000).u(1, 0).u(5, 0).u(1, 0).u(3, 0);
    EXPECT_EQ(feedFrame(rtcm.get(), makeFrame(p.bytes())), 1);
    // The message belongs to the day before: 10 s before midnight against 5 s after it gives -15
    // s. Keeping the receiver's own day would give +86385 s.
    EXPECT_NEAR(timediff(rtcm->epochTime, now), -15.0, 1e-9);
}

// The satellite count is a 5-bit field, so one message holds at most 31. The 40 GPS and SBAS
// satellites go out as 31 and 9, through repeated calls on the same unchanged set.
TEST(Rtcm3Obs, LargeEpochIsSplitIntoMessagesOf31) {
    GnssTime t = testEpoch();
    for (int type : {1004, 1002, 1012}) {
        const bool glo = type == 1012;
        RtcmRecord enc, dec;
        enc->epochTime = t;
        dec->epochTime = t;
        std::vector<ObsData> obs;
        if (glo) {  // GLONASS has 27 slots: 27 fit one message
            for (int s = 1; s <= 27; s++) obs.push_back(gpsObs(satno(SYS_GLO, s), t));
        } else {
            for (int s = 1; s <= 32; s++) obs.push_back(gpsObs(s, t));
            for (int s = 120; s <= 127; s++) obs.push_back(gpsObs(satno(SYS_SBS, s), t));
        }
        setObs(enc.get(), obs);
        // Must be set before the first call; the loop then reads it after each call to learn
        // whether parts of the epoch remain.
        enc->epochComplete = 1;
        std::vector<int> results, counts;
        int calls = 0;
        do {
            auto f = generated(enc.get(), type, 0);
            // Counts from the start of the frame: 24 bits of frame header, 12 of type, 12 of
            // station, the time and the sync bit. With a 30-bit GPS time that is 79, with a 27-bit
            // GLONASS time 76, and the sync bit lies just before.
            int nsatBitPos = glo ? 76 : 79;
            counts.push_back(static_cast<int>(getbitu(f.data(), nsatBitPos, 5)));
            int syncBit = static_cast<int>(getbitu(f.data(), nsatBitPos - 1, 1));
            results.push_back(feedFrame(dec.get(), f));
            // The caller asks for sync 0 each time, yet a part that leaves satellites over must
            // carry 1, or the decoder would close the epoch after the first 31.
            EXPECT_EQ(syncBit, enc->epochComplete ? 0 : 1);
        } while (!enc->epochComplete && ++calls < 5);
        if (glo) {
            EXPECT_EQ(counts, (std::vector<int>{27}));
            EXPECT_EQ(results, (std::vector<int>{1}));
        } else {
            EXPECT_EQ(counts, (std::vector<int>{31, 9})) << type;
            EXPECT_EQ(results, (std::vector<int>{4, 1})) << type;
        }
        EXPECT_EQ(dec->observations.count, static_cast<int>(obs.size())) << type;
    }
}

}  // namespace
