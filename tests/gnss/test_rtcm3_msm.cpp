// RTCM 3 MSM: round trips of MSM4-MSM7 for every system driven the way the base-station output drives
// the encoder, the split of large epochs, the decoder's rules (code replacement, GLONASS channel, unknown
// signals, rough range not available, epochs, MSM1/2 and MSM3) and the lock-time indicators.
#include <random>

#include "gnss/orbit.h"
#include "gnss/rtcm3_internal.h"
#include "rtcm3_test_util.h"

namespace {

constexpr double kC = 299792458.0;
// MSM ranges are expressed in milliseconds of light travel, so this converts them to metres.
constexpr double kCms = 299792.458;

// Sends one epoch the way the base-station output does: sent marks cleared, epochComplete set before
// the first message, each system's message requested (sync 1 while further systems follow) and requested
// again while the encoder leaves epochComplete at 0; a failed request moves on to the next system.
std::vector<std::vector<uint8_t>> sendEpoch(RtcmControl* out, const std::vector<int>& types,
                                            int lastSync = 0) {
    // `receiver` holds the sent mark. A mark left over from an earlier epoch or type would keep a
    // satellite out of the new messages.
    for (int i = 0; i < out->observations.count; i++) out->observations.data[i].receiver = 0;
    out->epochComplete = 1;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k < types.size(); k++) {
        int sync = k + 1 < types.size() ? 1 : lastSync;
        // The limit of 100 stops the test from hanging if the encoder never reports the system as
        // complete.
        for (int guard = 0; guard < 100; guard++) {
            if (!gen_rtcm3(out, types[k], sync)) break;
            // The frame is copied out because the next call to gen_rtcm3 writes into the same
            // buffer.
            frames.emplace_back(out->frameBuffer, out->frameBuffer + out->frameBytes);
            if (out->epochComplete) break;
        }
    }
    return frames;
}

// Wavelength of an observation slot as the encoder and decoder see it.
double lambdaOf(const RtcmControl* rtcm, int sat, uint8_t c) {
    // code2index counts slots from 1 while satwavelen takes them from 0. For GLONASS the channel
    // is read from `navigation`, so the ephemeris must be filled in before this is called.
    int slot = code2index(sat, c);
    return satwavelen(sat, slot - 1, c, &rtcm->navigation);
}

// `base` plus the MSM number gives the message type: 1070 + 4 = 1074. An empty code stands for an
// unused slot.
struct SysCase {
    int sys, base;
    std::vector<int> prns;
    std::vector<const char*> codes;  // one per slot
};

// A synthetic epoch of every system; GLONASS satellites get ephemerides with channels -7..+6.
std::vector<SysCase> epochSystems() {
    // The two BeiDou rows share one message type and must stay next to each other, because the
    // type list of the round trip drops a repeat only when it directly follows.
    return {
        {SYS_GPS, 1070, {1, 5, 12, 17, 24, 32}, {"1C", "2W", "5X"}},
        {SYS_GLO, 1080, {1, 3, 8, 14, 24}, {"1C", "2P", "3X"}},
        {SYS_GAL, 1090, {2, 11, 19, 36}, {"1X", "7X", "5X"}},
        {SYS_SBS, 1100, {120, 127, 142}, {"1C", "", "5I"}},
        {SYS_QZS, 1110, {193, 195, 202}, {"1C", "2L", "5X"}},
        {SYS_CMP, 1120, {3, 14}, {"2I", "7I", "6I"}},       // BeiDou-2
        {SYS_CMP, 1120, {19, 30, 46}, {"2I", "5X", "6I"}},  // BeiDou-3
        {SYS_IRN, 1130, {1, 7}, {"5X", "", ""}},
    };
}

void fillEpoch(RtcmControl* out, GnssTime t, int epoch) {
    int n = 0;
    for (const SysCase& sc : epochSystems()) {
        for (int prn : sc.prns) {
            int sat = satno(sc.sys, prn);
            EXPECT_GT(sat, 0);
            // The ephemeris goes in before the signal loop, which needs the channel to get a
            // wavelength. (prn % 14) - 7 gives -6 for slot 1, 1 for slot 8, -7 for slot 14 and 3
            // for slot 24.
            if (sc.sys == SYS_GLO) {
                GloEphemeris& g = out->navigation.geph[prn - 1];
                g.sat = static_cast<int16_t>(sat);
                g.frequency = (prn % 14) - 7;
                g.toe = g.tof = t;
            }
            ObsData& o = out->observations.data[n++];
            o = ObsData{};
            o.time = t;
            o.sat = static_cast<uint8_t>(sat);
            for (int j = 0; j < 3; j++) {
                if (!*sc.codes[j]) continue;
                o.code[j] = code(sc.codes[j]);
                double lam = lambdaOf(out, sat, o.code[j]);
                EXPECT_GT(lam, 0.0) << sc.codes[j] << " sat " << sat;
                // The largest range, for PRN 202, is about 40,450 km or 135 ms, below the 255 that
                // marks an absent rough range. The slots of a satellite differ by a few metres, so
                // they can share one rough range.
                o.range[j] = 2.05e7 + prn * 98765.4321 + j * 3.21 + epoch * 190.0;
                // The added cycles are an arbitrary ambiguity. The decoder need not return it, so
                // the round trip compares phases modulo whole cycles.
                o.phase[j] = o.range[j] / lam + 12345.678 - j * 77.7 + epoch * 1000.3;
                // A satellite has one rough rate for all its signals and small corrections for
                // each. Dividing a single rate by each wavelength keeps the signals consistent
                // with that.
                o.doppler[j] = static_cast<float>((-300.25 + prn * 3.3) / lam);  // one range rate
                // Gives 30 to 54 dB-Hz in quarter units. The second slot gets an extra quarter,
                // which the finer field of MSM6/7 can keep and the whole-dB field of MSM4/5
                // cannot, hence the looser tolerance for the latter.
                o.snr[j] = static_cast<uint8_t>(4 * (30 + (prn + j) % 25) + (j == 1 ? 1 : 0));
                o.lli[j] = (prn % 3 == 0) ? 2 : 0;  // half-cycle ambiguity on some satellites
            }
        }
    }
    out->observations.count = n;
}

TEST(Rtcm3Msm, RoundTripOfEverySystemDrivenLikeTheBaseStationOutput) {
    const GnssTime t0 = testEpoch();
    for (int msm = 4; msm <= 7; msm++) {
        SCOPED_TRACE("MSM" + std::to_string(msm));
        RtcmRecord out, in;
        out->stationId = 321;
        // MSM carries the time within the week, so the decoder needs an approximate time to find
        // the week. One hour off is close enough and shows that the time is really updated from
        // the message.
        in->epochTime = timeadd(t0, -3600.0);
        std::vector<int> types;
        // Consecutive rows with the same type are merged, so BeiDou is requested once for both of
        // its generations.
        for (const SysCase& sc : epochSystems())
            if (types.empty() || types.back() != sc.base + msm) types.push_back(sc.base + msm);
        for (int epoch = 0; epoch < 2; epoch++) {
            const GnssTime t = timeadd(t0, epoch);
            fillEpoch(out.get(), t, epoch);
            // MSM4 and MSM6 have no field for the GLONASS channel, so the decoder needs the
            // ephemerides to turn metres into cycles.
            memcpy(in->navigation.geph, out->navigation.geph, sizeof(GloEphemeris) * kRtcmNGeph);
            out->epochTime = t;
            auto frames = sendEpoch(out.get(), types);
            ASSERT_EQ(frames.size(), types.size());
            std::vector<int> results;
            for (const auto& f : frames) results.push_back(feedFrame(in.get(), f));
            // feedFrame returns 4 while more messages of the epoch are to come and 1 when the set
            // is complete. The last type alone is sent with sync 0.
            std::vector<int> want(types.size(), 4);
            want.back() = 1;
            EXPECT_EQ(results, want);
            EXPECT_EQ(in->epochComplete, 1);
            EXPECT_EQ(in->stationId, 321);
            EXPECT_EQ(timediff(in->epochTime, t), 0.0);
            ASSERT_EQ(in->observations.count, out->observations.count);

            // MSM6 and 7 have the high-resolution fields; MSM5 and 7 have range rates and the
            // extended satellite information.
            const bool ext = msm >= 6, rates = msm == 5 || msm == 7;
            for (int i = 0; i < out->observations.count; i++) {
                const ObsData& o = out->observations.data[i];
                const ObsData* d = findSat(in.get(), o.sat);
                ASSERT_NE(d, nullptr) << int(o.sat);
                SCOPED_TRACE("sat " + std::to_string(o.sat) + " epoch " + std::to_string(epoch));
                EXPECT_EQ(timediff(d->time, t), 0.0);
                int prn = 0;
                int sys = satsys(o.sat, &prn);
                // The channel travels in the extended satellite information, so it is compared for
                // MSM5 and MSM7 alone.
                if (sys == SYS_GLO && rates) {
                    EXPECT_EQ(d->gloChannel, (prn % 14) - 7);
                }
                for (int j = 0; j < 3; j++) {
                    if (!o.code[j]) {
                        EXPECT_EQ(d->code[j], 0);
                        continue;
                    }
                    double lam = lambdaOf(out.get(), o.sat, o.code[j]);
                    EXPECT_EQ(d->code[j], o.code[j]) << "slot " << j;
                    EXPECT_NEAR(d->range[j], o.range[j], ext ? 0.0003 : 0.009) << "slot " << j;
                    double dc = d->phase[j] - o.phase[j];
                    // The error must be a whole number of cycles. The tolerance is given in metres
                    // and divided by the wavelength to become cycles.
                    EXPECT_NEAR(dc, std::round(dc), (ext ? 0.00008 : 0.0003) / lam) << "slot " << j;
                    if (rates)
                        EXPECT_NEAR(d->doppler[j], o.doppler[j], 0.00006 / lam + 2e-4) << "slot " << j;
                    else
                        EXPECT_EQ(d->doppler[j], 0.0f);
                    EXPECT_NEAR(d->snr[j], o.snr[j], ext ? 0.25 : 2.0) << "slot " << j;
                    // the first epoch starts the lock (indicator 0, loss of lock); 1 s later DF402 5
                    // (512-1,023 ms) and DF407 (1000 + 2,048) / 16
                    EXPECT_EQ(d->lockTime[j], epoch == 0 ? 0 : ext ? 190 : 5) << "slot " << j;
                    // Bit 2 is the half-cycle flag, passed through from the input; bit 1 is loss
                    // of lock, expected in the first epoch because the lock time starts at 0
                    // there.
                    EXPECT_EQ(d->lli[j], (o.lli[j] & 2) | (epoch == 0 ? 1 : 0)) << "slot " << j;
                    // Bits 16 to 20 of the tracking word hold a number for the satellite system,
                    // with 0 for GPS.
                    EXPECT_EQ((d->trackStatus[j] >> 16) & 0x1F, uint32_t(sys == SYS_GLO   ? 1
                                                                         : sys == SYS_SBS ? 2
                                                                         : sys == SYS_GAL ? 3
                                                                         : sys == SYS_CMP ? 4
                                                                         : sys == SYS_QZS ? 5
                                                                         : sys == SYS_IRN ? 6
                                                                                          : 0));
                }
            }
        }
        EXPECT_STREQ(in->msmSignalText[0], "L1C,L2W,L5X");
        // Signals are listed in the order of their ids in the mask, not by slot: 6I has id 8 and
        // 7I id 14, so 6I comes first. Both BeiDou rows appear in one text because they share a
        // message.
        EXPECT_STREQ(in->msmSignalText[5], "L2I,L6I,L7I,L5X");
    }
}

// Sets up `n` observations of one system with the given signal codes (rotating over the satellites).
void fillSystem(RtcmControl* out, int sys, const std::vector<int>& prns,
                const std::vector<std::vector<const char*>>& codes, GnssTime t) {
    int n = 0;
    for (size_t k = 0; k < prns.size(); k++) {
        ObsData& o = out->observations.data[n++];
        o = ObsData{};
        o.time = t;
        o.sat = static_cast<uint8_t>(satno(sys, prns[k]));
        // Satellites take the code sets in turn. With two GPS sets of three codes sharing 1C, a
        // message must announce five signals although each satellite has three.
        const auto& cs = codes[k % codes.size()];
        for (size_t j = 0; j < cs.size(); j++) {
            o.code[j] = code(cs[j]);
            o.range[j] = 2.2e7 + prns[k] * 1111.111 + j;
            o.phase[j] = o.range[j] / lambdaOf(out, o.sat, o.code[j]) + 100.5;
            o.snr[j] = 160;
        }
    }
    out->observations.count = n;
}

// Counts the set bits, so applied to the satellite mask it gives the number of satellites in a
// message.
int maskCount(const std::vector<uint8_t>& f, int pos, int len) {
    int n = 0;
    for (int k = 0; k < len; k++) n += getbitu(f.data(), pos + k, 1);
    return n;
}

TEST(Rtcm3Msm, LargeEpochsAreSplitUntilEverySatelliteIsSent) {
    const GnssTime t = testEpoch();
    std::vector<int> gps13, gps13rev, gps12, bds43, bds35;
    for (int p = 1; p <= 13; p++) gps13.push_back(p);
    // The reversed list checks that the split does not depend on the observations being sorted by
    // satellite.
    gps13rev.assign(gps13.rbegin(), gps13.rend());
    gps12.assign(gps13.begin(), gps13.end() - 1);
    for (int p = 19; p <= 61; p++) bds43.push_back(p);
    bds35.assign(bds43.begin(), bds43.begin() + 35);
    const std::vector<std::vector<const char*>> gps5 = {{"1C", "2W", "5X"}, {"1C", "2L", "5Q"}};
    const std::vector<std::vector<const char*>> bds3 = {{"2I", "5X", "6I"}};
    const std::vector<std::vector<const char*>> bds4 = {{"2I", "5X", "6I"}, {"2X", "5X", "6I"}};
    // The cell mask has a bit for each satellite and announced signal, at most 64 in a message. 12
    // x 5 = 60 fits while 13 x 5 = 65 does not; with three signals 21 satellites make 63 cells and
    // a 22nd would make 66.
    struct Case {
        const char* what;
        int sys, type;
        std::vector<int> prns;
        std::vector<std::vector<const char*>> codes;
        std::vector<int> perMessage;  // satellites in each message
    } cases[] = {
        {"12 x 5 signals fit", SYS_GPS, 1077, gps12, gps5, {12}},
        {"13 x 5 signals", SYS_GPS, 1074, gps13, gps5, {12, 1}},
        {"13 x 5 signals, reversed order", SYS_GPS, 1075, gps13rev, gps5, {12, 1}},
        {"43 x 3 signals", SYS_CMP, 1124, bds43, bds3, {21, 21, 1}},
        {"35 x 4 signals", SYS_CMP, 1127, bds35, bds4, {15, 15, 5}},
    };
    for (const Case& c : cases) {
        for (int lastSync : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + " sync " + std::to_string(lastSync));
            RtcmRecord out, in;
            out->epochTime = t;
            in->epochTime = t;
            fillSystem(out.get(), c.sys, c.prns, c.codes, t);
            auto frames = sendEpoch(out.get(), {c.type}, lastSync);
            ASSERT_EQ(frames.size(), c.perMessage.size());
            for (size_t k = 0; k < frames.size(); k++) {
                // The satellite mask starts at bit 97, behind 24 bits of frame header and 73 bits
                // of message header.
                EXPECT_EQ(maskCount(frames[k], 97, 64), c.perMessage[k]) << "message " << k;
                // Bit 78 is the sync flag. Each part except the last must announce more data; the
                // last one passes on what the caller asked for.
                EXPECT_EQ(getbitu(frames[k].data(), 78, 1), k + 1 < frames.size() ? 1u : unsigned(lastSync));
                // The conditional applies to the whole `||` expression: 4 for any part with sync
                // set, 1 for a final part with sync 0.
                EXPECT_EQ(feedFrame(in.get(), frames[k]), k + 1 < frames.size() || lastSync ? 4 : 1);
            }
            EXPECT_EQ(in->observations.count, int(c.prns.size()));
            for (int i = 0; i < out->observations.count; i++) {
                const ObsData& o = out->observations.data[i];
                const ObsData* d = findSat(in.get(), o.sat);
                ASSERT_NE(d, nullptr) << "sat " << int(o.sat) << " lost";
                for (int j = 0; j < 3; j++) {
                    EXPECT_EQ(d->code[j], o.code[j]) << "sat " << int(o.sat) << " slot " << j;
                    EXPECT_NEAR(d->range[j], o.range[j], 0.01) << "sat " << int(o.sat) << " slot " << j;
                }
            }
        }
    }
}

TEST(Rtcm3Msm, EncoderFieldRules) {
    const GnssTime t = testEpoch();
    RtcmRecord out, in;
    out->epochTime = in->epochTime = t;
    // GPS 2D goes out as 2P (signal id 9); a slot without pseudorange takes the rough range of another
    ObsData o{};
    o.time = t;
    o.sat = 9;
    o.code[0] = code("1C");
    o.code[1] = code("2D");
    // Slot 0 keeps its code but has range 0, which is the missing pseudorange the comment above
    // refers to.
    o.range[1] = 2.1e7 + 0.5;
    o.phase[1] = o.range[1] / 0.2442102134245683;
    out->observations.data[0] = o;
    // GLONASS slot 5 without its ephemeris: extended information 15
    ObsData g = o;
    g.sat = static_cast<uint8_t>(satno(SYS_GLO, 5));
    g.code[1] = code("2C");
    out->observations.data[1] = g;
    out->observations.count = 2;

    auto f = generated(out.get(), 1074);
    // The signal mask follows the 64-bit satellite mask, at 97 + 64 = 161. Signal id k is the bit
    // 32 - k, counted from the lowest.
    EXPECT_EQ(getbitu(f.data(), 161, 32), (1u << (32 - 2)) | (1u << (32 - 9)));  // ids 2 and 9
    // one satellite, two cells: integer ms at 195, modulo at 203, fine pseudoranges at 213 and 228
    EXPECT_EQ(getbitu(f.data(), 195, 8), unsigned(std::floor(o.range[1] / kCms)));
    // -16384 is the lowest value of a signed 15-bit field and marks a fine pseudorange as not
    // available.
    EXPECT_EQ(getbits(f.data(), 213, 15), -16384);
    EXPECT_NE(getbits(f.data(), 228, 15), -16384);
    ASSERT_EQ(feedFrame(in.get(), f), 1);
    // The signal goes out under another id, so the decoder cannot restore 2D and reports 2P.
    EXPECT_EQ(findSat(in.get(), 9)->code[1], code("2P"));
    EXPECT_NEAR(findSat(in.get(), 9)->range[1], o.range[1], 0.01);
    EXPECT_EQ(findSat(in.get(), 9)->range[0], 0.0);

    // In MSM5 the extended information of 4 bits follows the integer milliseconds, which makes its
    // position 193 + 2 + 8 = 203.
    auto fg = generated(out.get(), 1085);
    EXPECT_EQ(getbitu(fg.data(), 193 + 2 + 8, 4), 15u);  // two cells, then the integer ms
}

TEST(Rtcm3Msm, ElapsedTimeFieldAndLockIndicatorsOnTheWire) {
    const GnssTime t0 = testEpoch();
    RtcmRecord out;
    ObsData o{};
    o.sat = 3;
    o.code[0] = code("1C");
    o.range[0] = 2.2e7;
    o.phase[0] = 2.2e7 / 0.19029367279836487;
    out->observations.data[0] = o;
    out->observations.count = 1;
    // elapsed time since the first MSM: 0, 30 s -> 27, 936 s -> 126, 937 s -> 127
    const struct {
        double dt;
        unsigned field;
    } elapsed[] = {{0, 0}, {30, 27}, {936, 126}, {937, 127}, {5000, 127}};
    // The first frame, with dt 0, sets the time the others are measured from, so that row has to
    // stay first. The field is coded like a lock time: 30 s falls in the row t = 2 i - 24 and
    // gives 27.
    for (const auto& e : elapsed) {
        out->epochTime = timeadd(t0, e.dt);
        out->observations.data[0].time = out->epochTime;
        EXPECT_EQ(getbitu(generated(out.get(), 1074).data(), 82, 7), e.field) << e.dt;
    }
    // lock of 3 s: 4-bit indicator 7, 10-bit indicator (3000 + 12,288) / 64 = 238
    out->observations.data[0].time = out->epochTime;
    // Lock starts are indexed by satellite number - 1 and slot; index 2 is satellite 3.
    out->lockStartTime[2][0] = timeadd(out->epochTime, -3.0);
    auto f4 = generated(out.get(), 1074);
    // 194 is the end of the header and masks with a single cell. Then come 18 bits of satellite
    // data, 15 of fine pseudorange and 22 of fine phase. MSM6 below has 20 and 24 bits in place of
    // the last two.
    EXPECT_EQ(getbitu(f4.data(), 194 + 18 + 15 + 22, 4), 7u);
    auto f6 = generated(out.get(), 1076);
    EXPECT_EQ(getbitu(f6.data(), 194 + 18 + 20 + 24, 10), 238u);
}

// Lock-time indicators at every breakpoint of the published tables: each indicator value i starts at
// t_min(i) and the value before it ends at t_min(i) - 1.
TEST(Rtcm3Msm, LockTimeIndicatorsAtEveryBreakpoint) {
    // DF013 (seconds): rows i = t for 0-23, then t = a i - b
    struct Row {
        int first, last, a, b;
    };
    const Row df013[] = {{0, 23, 1, 0},    {24, 47, 2, 24},     {48, 71, 4, 120},
                         {72, 95, 8, 408}, {96, 119, 16, 1176}, {120, 126, 32, 3096}};
    for (const Row& r : df013)
        for (int i = r.first; i <= r.last; i++) {
            // Indicator 126 starts at 32 x 126 - 3096 = 936 s. Its row has steps of 32 s, but 127
            // takes over at 937 s, so here the interval is a single second.
            int tmin = r.a * i - r.b, tmax = i == 126 ? 936 : tmin + r.a - 1;  // 127 from 937 s
            EXPECT_EQ(rtcmLockDf013(tmin), i) << tmin;
            EXPECT_EQ(rtcmLockDf013(tmax), i) << tmax;
        }
    EXPECT_EQ(rtcmLockDf013(936), 126);
    EXPECT_EQ(rtcmLockDf013(937), 127);
    EXPECT_EQ(rtcmLockDf013(100), 55);
    EXPECT_EQ(rtcmLockDf013(1000), 127);

    // DF402 (ms): 0 below 32, i from 2^(i+4), 15 from 524,288
    EXPECT_EQ(rtcmLockDf402(0), 0);
    EXPECT_EQ(rtcmLockDf402(31), 0);
    // Testing each limit and the value just below it pins both ends of an interval: i = 7 starts
    // at 2,048 ms, and 2,047 ms still gives 6.
    for (int i = 1; i <= 15; i++) {
        int64_t tmin = int64_t{1} << (i + 4);
        EXPECT_EQ(rtcmLockDf402(tmin), i) << tmin;
        EXPECT_EQ(rtcmLockDf402(tmin - 1), i - 1) << tmin - 1;
    }
    EXPECT_EQ(rtcmLockDf402(int64_t{1} << 40), 15);

    // DF407 (ms): the published rows, written out up to 2^12, then the closed form
    // t = 2^(k-5) i - 2^k (k - 5) for i = 32 (k - 4) ... 32 (k - 4) + 31, k = 6 to 25
    const struct {
        int i;
        int64_t t;
    } published[] = {{0, 0},         {63, 63},    {64, 64},    {95, 126},
                     {96, 128},      {127, 252},  {128, 256},  {159, 504},
                     {160, 512},     {191, 1008}, {192, 1024}, {223, 2016},
                     {224, 2048},    {255, 4032}, {256, 4096}, {703, 67108864 - 1048576},
                     {704, 67108864}};
    for (const auto& p : published) EXPECT_EQ(rtcmLockDf407(p.t), p.i) << p.t;
    for (int k = 6; k <= 25; k++) {
        // `a` is the step in ms and `b` the offset of row k. For k = 7 they are 4 and 256, so
        // indicators 96 to 127 start at 128 to 252 ms.
        const int64_t a = int64_t{1} << (k - 5), b = (int64_t{1} << k) * (k - 5);
        for (int i = 32 * (k - 4); i < 32 * (k - 4) + 32; i++) {
            EXPECT_EQ(rtcmLockDf407(a * i - b), i) << "k " << k;
            EXPECT_EQ(rtcmLockDf407(a * i - b + a - 1), i) << "k " << k;
            // The millisecond before the start belongs to the previous indicator, also across the
            // boundary between two rows, so the rows join without gap or overlap.
            EXPECT_EQ(rtcmLockDf407(a * i - b - 1), i - 1) << "k " << k;
        }
    }
    // Very long locks stay at the top value 704, and a negative time counts as 0.
    EXPECT_EQ(rtcmLockDf407(int64_t{1} << 40), 704);
    EXPECT_EQ(rtcmLockDf407(-1), 0);
}

// ---------------------------------------------------------------------------------------------
// Decoder rules, from hand-packed frames

struct Cell {
    // Raw field values as they go on the wire, for one satellite and signal. In MSM4/5 `cnr` is in
    // whole dB-Hz, so 40 decodes to a stored strength of 160.
    int fpr = 0, fph = 0, lock = 0, half = 0, cnr = 40, rate = 0;
};
struct Sat {
    // Raw rough values of one satellite. The defaults mean 70 + 100 / 1024 ms, about 21,014.7 km.
    // `ext` is the GLONASS channel plus 7 where that system is used.
    int intMs = 70, ext = 0, mod = 100, rrate = 0;
};

// An MSM4/5/6/7 frame (or MSM1/2/3 body fields where `msm` says) with the given masks and values.
std::vector<uint8_t> msmFrame(int type, uint32_t epoch, int sync, const std::vector<int>& sats,
                              const std::vector<int>& sigs, std::vector<int> cells,
                              const std::vector<Sat>& sd, const std::vector<Cell>& cd, int clockSteering = 0,
                              int staid = 5) {
    const int msm = type % 10;
    const bool ext = msm >= 6, rates = msm == 5 || msm == 7;
    // No cell mask means that all cells are present. `cd` then needs one entry for each set bit,
    // satellite by satellite and within that by signal; `sats` and `sigs` must ascend, because the
    // masks keep positions and not the order of the lists.
    if (cells.empty()) cells.assign(sats.size() * sigs.size(), 1);
    TestPacker p;
    p.u(12, type)
        .u(12, staid)
        .u(30, epoch)
        .u(1, sync)
        .u(3, 0)
        .u(7, 0)
        .u(2, clockSteering)
        .u(2, 0)
        .u(1, 0)
        .u(3, 0);
    uint64_t satMask = 0;
    // Satellite 1 is the highest bit and 64 the lowest, so numbers must lie in 1 to 64. Signals
    // follow the same scheme with 1 to 32.
    for (int s : sats) satMask |= 1ull << (64 - s);
    uint32_t sigMask = 0;
    for (int s : sigs) sigMask |= 1u << (32 - s);
    p.u(64, satMask).u(32, sigMask);
    for (int c : cells) p.u(1, c);
    // MSM1 to 3 leave out the whole milliseconds and send the rough range modulo 1 ms.
    if (msm >= 4)
        for (const Sat& s : sd) p.u(8, s.intMs);
    if (rates)
        for (const Sat& s : sd) p.u(4, s.ext);
    // Values are grouped by field: one field for all satellites, then the next. Packing satellite
    // by satellite would shift everything behind the first field.
    for (const Sat& s : sd) p.u(10, s.mod);
    if (rates)
        for (const Sat& s : sd) p.s(14, s.rrate);
    // MSM1 has pseudoranges and no phases, MSM2 phases and no pseudoranges, and the others have
    // both.
    if (msm == 2) {
        for (const Cell& c : cd) p.s(22, c.fph);
    } else {
        for (const Cell& c : cd) p.s(ext ? 20 : 15, c.fpr);
        if (msm >= 2) {
            for (const Cell& c : cd) p.s(ext ? 24 : 22, c.fph);
        }
    }
    // Lock and half-cycle fields describe the phase, so MSM1, which has none, leaves them out.
    if (msm >= 2) {
        for (const Cell& c : cd) p.u(ext ? 10 : 4, c.lock);
        for (const Cell& c : cd) p.u(1, c.half);
    }
    if (msm >= 4)
        for (const Cell& c : cd) p.u(ext ? 10 : 6, c.cnr);
    if (rates)
        for (const Cell& c : cd) p.s(15, c.rate);
    return makeFrame(p.bytes());
}

// Rounding matters because a time a little below a whole millisecond would otherwise be cut to the
// one before.
uint32_t gpsTowMs(GnssTime t) {
    return static_cast<uint32_t>(std::lround(time2gpst(t, nullptr) * 1000.0));
}

class Rtcm3MsmDecode : public ::testing::Test {
  protected:
    void SetUp() override {
        t = testEpoch();
        // Gives the decoder the approximate time it needs to place a time of week in the right
        // week.
        in->epochTime = t;
        ms = gpsTowMs(t);
    }
    RtcmRecord in;
    GnssTime t;
    uint32_t ms = 0;
};

TEST_F(Rtcm3MsmDecode, CellLimitAndLengths) {
    // 16 satellites x 4 signals = 64 cells accepted, 13 x 5 = 65 refused
    std::vector<int> sats16, sats13;
    for (int s = 1; s <= 16; s++) sats16.push_back(s);
    for (int s = 1; s <= 13; s++) sats13.push_back(s);
    auto f64 = msmFrame(1074, ms, 0, sats16, {2, 3, 8, 22}, {}, std::vector<Sat>(16), std::vector<Cell>(64));
    EXPECT_EQ(feedFrame(in.get(), f64), 1);
    EXPECT_EQ(in->observations.count, 16);
    auto f65 =
        msmFrame(1074, ms, 0, sats13, {2, 3, 8, 22, 23}, {}, std::vector<Sat>(13), std::vector<Cell>(65));
    EXPECT_EQ(feedFrame(in.get(), f65), -1);
    // a body cut short by one byte is refused and leaves the set as it was
    auto shortBody = msmFrame(1077, ms, 0, {1, 2}, {2}, {}, std::vector<Sat>(2), std::vector<Cell>(2));
    // Removes the 3 checksum bytes and the last payload byte. makeFrame then adds a matching
    // length and checksum, so the refusal must come from the message decoder: 403 bits are needed
    // and 400 are left.
    std::vector<uint8_t> payload(shortBody.begin() + 3, shortBody.end() - 4);
    EXPECT_EQ(feedFrame(in.get(), makeFrame(payload)), -1);
    EXPECT_EQ(in->observations.count, 16);
}

TEST_F(Rtcm3MsmDecode, EpochsAcrossSystemsAndMessages) {
    // GPS MSM4 with more to come, then Galileo MSM4 of the same epoch: one set
    EXPECT_EQ(feedFrame(in.get(), msmFrame(1074, ms, 1, {4}, {2}, {}, {Sat{}}, {Cell{}})), 4);
    EXPECT_EQ(in->epochComplete, 0);
    EXPECT_EQ(feedFrame(in.get(), msmFrame(1094, ms, 0, {4}, {2}, {}, {Sat{}}, {Cell{}})), 1);
    EXPECT_EQ(in->epochComplete, 1);
    EXPECT_EQ(in->observations.count, 2);
    // an incomplete epoch is dropped by a message 2 ms later
    EXPECT_EQ(feedFrame(in.get(),
                        msmFrame(1074, ms, 1, {4, 5}, {2}, {}, std::vector<Sat>(2), std::vector<Cell>(2))),
              4);
    // The finished set of this same epoch is not extended. Had it been, the Galileo satellite
    // would still be there and the count would be 3.
    EXPECT_EQ(in->observations.count, 2);
    // The two satellites of the unfinished set are discarded, so satellite 6 stands alone
    // afterwards.
    EXPECT_EQ(feedFrame(in.get(), msmFrame(1074, ms + 2, 1, {6}, {2}, {}, {Sat{}}, {Cell{}})), 4);
    EXPECT_EQ(in->observations.count, 1);
    EXPECT_EQ(in->observations.data[0].sat, 6);
}

TEST_F(Rtcm3MsmDecode, HeaderOnlyAndUndecodedMessages) {
    // For these types the result follows the sync flag alone, and the observation in the body is
    // not stored. GLONASS types get epoch 0 because their field is a day of week and a time of
    // day, which a GPS time of week would not fit.
    for (int type : {1071, 1072, 1081, 1092, 1101, 1112, 1121}) {
        int sync0 = feedFrame(in.get(),
                              msmFrame(type, type / 10 == 108 ? 0 : ms, 0, {1}, {2}, {}, {Sat{}}, {Cell{}}));
        EXPECT_EQ(sync0, 1) << type;
        EXPECT_EQ(in->epochComplete, 1);
        EXPECT_EQ(feedFrame(in.get(),
                            msmFrame(type, type / 10 == 108 ? 0 : ms, 1, {1}, {2}, {}, {Sat{}}, {Cell{}})),
                  0)
            << type;
        EXPECT_EQ(in->epochComplete, 0);
        EXPECT_EQ(in->observations.count, 0) << type;
    }
    for (int type : {1131, 1132}) {
        // 7 is a marker value: if it is still there afterwards, the message was ignored
        // completely, sync flag included.
        in->epochComplete = 7;
        EXPECT_EQ(feedFrame(in.get(), msmFrame(type, ms, 0, {1}, {22}, {}, {Sat{}}, {Cell{}})), 0);
        EXPECT_EQ(in->epochComplete, 7);
    }
}

TEST_F(Rtcm3MsmDecode, RoughRangeNotAvailable) {
    Sat none;
    // 255 in the integer milliseconds marks the rough range as not available. Fine values cannot
    // be used without it, so range and phase stay 0, while code, strength (45 x 4 = 180) and lock
    // indicator are kept.
    none.intMs = 255;
    Cell c;
    c.fpr = 1000;
    c.fph = 2000;
    c.lock = 9;
    c.cnr = 45;
    ASSERT_EQ(feedFrame(in.get(), msmFrame(1074, ms, 0, {7}, {2}, {}, {none}, {c})), 1);
    const ObsData* d = findSat(in.get(), 7);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->range[0], 0.0);
    EXPECT_EQ(d->phase[0], 0.0);
    EXPECT_EQ(d->code[0], code("1C"));
    EXPECT_EQ(d->snr[0], 180);
    EXPECT_EQ(d->lockTime[0], 9.0f);
}

TEST_F(Rtcm3MsmDecode, CodeReplacementRules) {
    // within one message: GPS 2W (id 10) then 2X (id 17) in the same slot -> 2X
    ASSERT_EQ(feedFrame(in.get(), msmFrame(1074, ms, 0, {3}, {10, 17}, {}, {Sat{}}, {Cell{}, Cell{}})), 1);
    EXPECT_EQ(findSat(in.get(), 3)->code[1], code("2X"));
    // across messages of one epoch: 2X first, then 2W is dropped; 1X then 1C replaces
    ASSERT_EQ(feedFrame(in.get(), msmFrame(1074, ms + 1000, 1, {3}, {17, 32}, {}, {Sat{}}, {Cell{}, Cell{}})),
              4);
    ASSERT_EQ(feedFrame(in.get(), msmFrame(1074, ms + 1000, 0, {3}, {2, 10}, {}, {Sat{}}, {Cell{}, Cell{}})),
              1);
    // 2X stays whether it arrives before or after 2W, and 1C replaces an earlier 1X. For GPS the
    // outcome thus depends on the code and not on the order of arrival.
    EXPECT_EQ(findSat(in.get(), 3)->code[1], code("2X"));
    EXPECT_EQ(findSat(in.get(), 3)->code[0], code("1C"));
    // GLONASS L1: 1C wins over 1P; Galileo: the first code of a slot stays (1C, 1B dropped)
    Sat g;
    // Extended information 7 means channel 0, so the GLONASS signals have a known wavelength
    // without an ephemeris.
    g.ext = 7;
    ASSERT_EQ(feedFrame(in.get(), msmFrame(1085, 0, 0, {2}, {2, 3}, {}, {g}, {Cell{}, Cell{}})), 1);
    EXPECT_EQ(findSat(in.get(), satno(SYS_GLO, 2))->code[0], code("1C"));
    ASSERT_EQ(feedFrame(in.get(), msmFrame(1094, ms + 2000, 0, {2}, {2, 4}, {}, {Sat{}}, {Cell{}, Cell{}})),
              1);
    EXPECT_EQ(findSat(in.get(), satno(SYS_GAL, 2))->code[0], code("1C"));
}

TEST_F(Rtcm3MsmDecode, SignalTypeOfTheTrackingStatusWord) {
    // one satellite and one signal a frame: the signal type in bits 21-25 of trackStatus
    const uint32_t bdsMs = ms - 14000;
    // The same BeiDou signal has two types: PRN 5, a geostationary satellite, gives 4 for 2I,
    // while PRN 6 and 58 give 0. Each signal tested on PRN 5 has its counterpart on another PRN.
    struct Case {
        int type, prn, sigid;
        const char* obs;
        uint32_t signalType;
    } cases[] = {
        {1074, 3, 2, "1C", 0},   {1074, 3, 8, "2C", 1},   {1074, 3, 9, "2P", 5},   {1074, 3, 10, "2W", 9},
        {1074, 3, 12, "2M", 17}, {1074, 3, 15, "2S", 17}, {1074, 3, 16, "2L", 17}, {1074, 3, 17, "2X", 17},
        {1074, 3, 22, "5I", 14}, {1074, 3, 32, "1X", 2},  {1094, 4, 5, "1X", 2},   {1124, 6, 5, "1I", 7},
        {1094, 4, 14, "7I", 17}, {1094, 4, 22, "5I", 14}, {1124, 5, 2, "2I", 4},   {1124, 6, 2, "2I", 0},
        {1124, 58, 2, "2I", 0},  {1124, 5, 14, "7I", 5},  {1124, 6, 14, "7I", 1},  {1124, 58, 8, "6I", 2},
        {1124, 5, 8, "6I", 6},   {1124, 6, 3, "2Q", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.obs) + " of message " + std::to_string(c.type) + " prn " +
                     std::to_string(c.prn));
        // A new record for each case keeps codes and tracking words of earlier cases out of the
        // result.
        RtcmRecord rec;
        rec->epochTime = t;
        const int sys = c.type == 1074 ? SYS_GPS : c.type == 1094 ? SYS_GAL : SYS_CMP;
        // BeiDou time runs 14 s behind GPS time, and its messages carry the former; bdsMs allows
        // for that, so all cases describe the same instant.
        ASSERT_EQ(feedFrame(rec.get(), msmFrame(c.type, sys == SYS_CMP ? bdsMs : ms, 0, {c.prn}, {c.sigid},
                                                {}, {Sat{}}, {Cell{}})),
                  1);
        const int sat = satno(sys, c.prn);
        const ObsData* d = findSat(rec.get(), sat);
        ASSERT_NE(d, nullptr);
        const int slot = code2index(sat, code(c.obs)) - 1;
        ASSERT_GE(slot, 0);
        EXPECT_EQ(d->code[slot], code(c.obs));
        // The shift leaves bits 21 to 31, so the comparison also requires the bits above the
        // signal type to be 0.
        EXPECT_EQ(d->trackStatus[slot] >> 21, c.signalType);
    }
}

// The bit reader takes a field with one 8-byte load when the buffer behind the frame is known: every
// width at every bit offset, up to the limit and past it, reads as the byte-wise reader does.
TEST(Rtcm3BitReader, WholeWordLoadsReadAsByteWise) {
    // The fixed seed makes the buffer the same in each run, so a failing position can be
    // reproduced.
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(kRtcmFrameBufferSize);
    for (uint8_t& b : buf) b = static_cast<uint8_t>(rng());
    // 6 bytes is less than one 8-byte load, and with the last limit the final positions have fewer
    // than 8 bytes of buffer behind them. Both are places where a wide load would reach too far.
    for (int limitBytes : {6, 40, kRtcmFrameBufferSize - 8, kRtcmFrameBufferSize}) {
        const int limit = 8 * limitBytes;
        for (int len = 1; len <= 32; len++) {
            // Goes bit by bit within 80 bits of either end, where the two ways of reading can
            // part, and in steps of 37 between. 37 is odd, so the steps still reach all eight bit
            // offsets.
            for (int pos = 0; pos <= limit; pos += pos < 80 || pos > limit - 80 ? 1 : 37) {
                RtcmBitReader plain(buf.data(), limit, pos),
                    fast(buf.data(), limit, pos, kRtcmFrameBufferSize);
                const uint32_t a = plain.u(len), b = fast.u(len);
                ASSERT_EQ(a, b) << "len " << len << " pos " << pos << " limit " << limit;
                // The state after the read has to agree too, in particular when a field runs past
                // the limit, because later reads depend on it.
                ASSERT_EQ(plain.ok(), fast.ok());
                ASSERT_EQ(plain.pos(), fast.pos());
                ASSERT_EQ(RtcmBitReader(buf.data(), limit, pos).s(len),
                          RtcmBitReader(buf.data(), limit, pos, kRtcmFrameBufferSize).s(len));
            }
        }
    }
}

TEST_F(Rtcm3MsmDecode, GlonassChannelFromExtendedInformationOrEphemeris) {
    Sat s7, s15;
    // 7 means channel 0, as the field holds the channel plus 7. 15 means unknown, so for slot 4
    // the decoder has to fall back on the ephemeris set below.
    s7.ext = 7;
    s15.ext = 15;
    Cell c;
    c.fph = 1000;
    c.rate = 500;
    GloEphemeris& g = in->navigation.geph[3];  // slot 4, channel -3
    g.sat = static_cast<int16_t>(satno(SYS_GLO, 4));
    g.frequency = -3;
    // GLONASS epoch: day of week 0, time of day of the test epoch in Moscow time
    double tod = std::fmod(time2gpst(timeadd(gpst2utc(t), 10800.0), nullptr), 86400.0);
    uint32_t glo = static_cast<uint32_t>(std::lround(tod * 1000.0));
    ASSERT_EQ(
        feedFrame(in.get(), msmFrame(1085, glo, 0, {2, 4}, {2, 8}, {}, {s7, s15}, std::vector<Cell>(4, c))),
        1);
    const ObsData* a = findSat(in.get(), satno(SYS_GLO, 2));
    const ObsData* b = findSat(in.get(), satno(SYS_GLO, 4));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->gloChannel, 0);
    EXPECT_EQ(b->gloChannel, -3);
    const double rough = (70 + 100 / 1024.0) * kCms;
    // The fine phase has a unit of 2^-29 ms, so 1000 is about 0.558 m.
    const double fph = 1000 * std::ldexp(1.0, -29) * kCms;
    EXPECT_NEAR(a->phase[0], (rough + fph) / (kC / 1602e6), 1e-6);
    EXPECT_NEAR(a->phase[1], (rough + fph) / (kC / 1246e6), 1e-6);
    EXPECT_NEAR(b->phase[0], (rough + fph) / (kC / (1602e6 - 3 * 562.5e3)), 1e-6);
    // The rate unit is 0.0001 m/s and the rough rate is 0, so 500 means 0.05 m/s or about 0.27 Hz,
    // with the sign of the field kept.
    EXPECT_NEAR(a->doppler[0], 500 * 0.0001 / (kC / 1602e6), 1e-5);
    EXPECT_LT(std::fabs(timediff(in->epochTime, t)), 1e-6);
}

TEST_F(Rtcm3MsmDecode, UnknownSignalsAndBoundedSignalText) {
    // Galileo id 18 ("8I") is counted but not stored; the cell after it keeps its position
    Cell c1, c2;
    // Different strengths show which cell was stored: 200 is 4 x 50 from the second one. If the
    // unknown signal did not use up its cell, the result would be 120.
    c1.cnr = 30;
    c2.cnr = 50;
    ASSERT_EQ(feedFrame(in.get(), msmFrame(1094, ms, 0, {5}, {18, 22}, {}, {Sat{}}, {c1, c2})), 1);
    EXPECT_STREQ(in->msmSignalText[2], "(18),L5I");
    const ObsData* d = findSat(in.get(), satno(SYS_GAL, 5));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->code[2], code("5I"));
    EXPECT_EQ(d->snr[2], 200);
    EXPECT_EQ(d->code[0] + d->code[1], 0);

    // all 32 GPS signal ids: 19 known and 13 unknown make 139 characters, cut at 127
    std::vector<int> all;
    std::string full;
    for (int id = 1; id <= 32; id++) {
        all.push_back(id);
        // Rebuilds the expected list from the signal table itself: known ids as L and the code,
        // unknown ones as a number in parentheses, separated by commas.
        std::string t = msm_sig_gps[id - 1];
        if (t.empty()) {
            full += "(";
            full += std::to_string(id);
            full += ")";
        } else {
            full += "L";
            full += t;
        }
        if (id < 32) full += ",";
    }
    ASSERT_GT(full.size(), 127u);
    // The text of the next system lies directly behind the GPS one, so an overrun would change
    // this marker. 127 characters and the terminating zero fill 128 bytes.
    strcpy(in->msmSignalText[1], "untouched");
    ASSERT_EQ(feedFrame(in.get(), msmFrame(1074, ms + 1000, 0, {1}, all, {}, {Sat{}}, std::vector<Cell>(32))),
              1);
    EXPECT_EQ(std::string(in->msmSignalText[0]), full.substr(0, 127));
    EXPECT_STREQ(in->msmSignalText[1], "untouched");
}

TEST_F(Rtcm3MsmDecode, LossOfLockFromTheLockIndicator) {
    // Loss of lock is flagged when the indicator falls, as from 5 to 3, and whenever it is 0, even
    // after another 0. An unchanged or rising value does not set it, and neither does the first
    // message of a satellite.
    const struct { int lock, lli; } steps[] = {{5, 0}, {3, 1}, {3, 0}, {0, 1}, {0, 1}, {7, 0}};
    uint32_t e = ms;
    for (const auto& s : steps) {
        Cell c;
        c.lock = s.lock;
        c.half = 1;
        ASSERT_EQ(feedFrame(in.get(), msmFrame(1074, e, 0, {8}, {2}, {}, {Sat{}}, {c})), 1);
        // The half-cycle bit is set in all steps, so 2 is always added and must not disturb the
        // loss-of-lock bit.
        EXPECT_EQ(findSat(in.get(), 8)->lli[0], s.lli | 2) << "lock " << s.lock;
        e += 1000;
    }
}

// A GPS ephemeris that puts the satellite high above the station.
void addEphemeris(RtcmControl* rtcm, int sat, GnssTime t) {
    Ephemeris& e = rtcm->navigation.eph[sat - 1];
    e.sat = static_cast<int16_t>(sat);
    e.system = SYS_GPS;
    e.prn = static_cast<uint8_t>(sat);
    e.iode = 10;
    int week = 0;
    // Seconds of week and week come from the same call, so they agree with each other and with toe
    // below.
    e.toeSeconds = time2gpst(t, &week);
    e.week = week;
    e.toe = e.toc = t;
    e.semiMajorAxis = 26560000.0;
    e.eccentricity = 0.005;
    e.inclination = 0.96;
    e.ascendingNode = 1.1;
    e.perigee = 0.3;
    e.meanAnomaly = 0.7;
    e.af0 = 1.5e-4;
}

// MSM3 sends ranges modulo 1 ms. The decoder has to predict the whole milliseconds from the
// station position and the satellite orbit, which is why it cannot work without them.
TEST_F(Rtcm3MsmDecode, Msm3NeedsClockSteeringStationAndEphemerides) {
    const int sat = 10;
    addEphemeris(in.get(), sat, t);
    double rs[6], dts[2], var;
    int svh;
    // The test uses the library's own orbit and clock for the satellite, so its geometry agrees
    // with what the decoder can predict.
    ASSERT_EQ(satpos(t, t, sat, EPHOPT_BRDC, &in->navigation, rs, dts, &var, &svh, nullptr), 1);
    // station below the satellite; a true range 5 km longer than the geometric one less the clock
    const double norm = std::sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]);
    double pos[3];
    // The station lies on the line from the Earth's centre to the satellite, 6371 km out, so the
    // satellite is overhead and the distance is simply the difference of the two radii.
    for (int k = 0; k < 3; k++) pos[k] = rs[k] / norm * 6371000.0;
    const double geo = norm - 6371000.0;
    // The extra 5 km stands for an error of the prediction. It is far below half a millisecond
    // (about 150 km), so the whole milliseconds can still be resolved without doubt.
    const double P = geo - kC * dts[0] + 5000.0;
    const double units = std::round(P / kCms * 1024.0);
    Sat s;
    // Splits the range as the message does. `units` counts 1/1024 ms, about 293 m each, and the
    // lower 10 bits are the part that is sent; the whole milliseconds above them are dropped.
    s.mod = static_cast<int>(static_cast<int64_t>(units) & 1023);
    Cell c;
    // The remainder is at most half a unit, 1/2048 ms. In steps of 2^-24 ms that is 8,192 at most,
    // which fits the signed 15-bit field.
    c.fpr = static_cast<int>(std::lround((P - units * kCms / 1024.0) / kCms * std::ldexp(1.0, 24)));
    c.fph = 0;
    auto msm3 = [&](int clk) { return msmFrame(1073, ms, 0, {10, 11}, {2}, {}, {s, s}, {c, c}, clk); };
    // no station position yet, then clock steering 0: refused without touching the set
    EXPECT_EQ(feedFrame(in.get(), msm3(1)), -1);
    for (int k = 0; k < 3; k++) in->station.referencePosition[k] = pos[k];
    EXPECT_EQ(feedFrame(in.get(), msm3(0)), -1);
    EXPECT_EQ(in->observations.count, 0);
    ASSERT_EQ(feedFrame(in.get(), msm3(1)), 1);
    const ObsData* d = findSat(in.get(), sat);
    ASSERT_NE(d, nullptr);
    // Matching the full range proves that the whole milliseconds missing from the message were
    // restored correctly: one too many or too few would be off by almost 300 km.
    EXPECT_NEAR(d->range[0], P, 0.01);
    EXPECT_NE(d->phase[0], 0.0);
    // satellite 11 has no ephemeris: stored without pseudorange and phase
    const ObsData* d11 = findSat(in.get(), 11);
    ASSERT_NE(d11, nullptr);
    EXPECT_EQ(d11->range[0], 0.0);
    EXPECT_EQ(d11->phase[0], 0.0);
    EXPECT_EQ(d11->code[0], code("1C"));
}

}  // namespace
