// The receiver's own BeiDou observation message (1104 on the wire, requested as 2104): round trip, the
// format test that tells it from SBAS MSM4, slots, not-available phase, phase folding, lock indicator and
// the split of epochs with more than 31 satellites.
#include "rtcm3_test_util.h"

namespace {

// Metres that light travels in one millisecond. A range on the wire is a number of whole
// milliseconds plus a remainder in steps of 0.02 m.
constexpr double kCms = 299792.458;
// Wavelengths in metres, used to turn ranges into carrier cycles; they follow the order of the 2,
// 7 and 6 codes in bdsObs.
constexpr double kLamB1 = 0.19203948631027648, kLamB2 = 0.2483493695843067, kLamB3 = 0.2363324646044209;

// Derives an observation from the PRN and epoch number alone, so a failing value can be recomputed
// by hand. The phase is the range in cycles plus an offset that differs per slot and grows by 80
// cycles per epoch.
ObsData bdsObs(int prn, GnssTime t, int epoch) {
    ObsData o{};
    o.time = t;
    o.sat = static_cast<uint8_t>(satno(SYS_CMP, prn));
    const char* codes[3] = {prn % 2 ? "2I" : "2Q", prn % 3 ? "7I" : "7Q", "6I"};
    const double lams[3] = {kLamB1, kLamB2, kLamB3};
    for (int j = 0; j < 3; j++) {
        o.code[j] = code(codes[j]);
        o.range[j] = 3.6e7 + prn * 12345.67 + j * 1.5 + epoch * 150.0;
        o.phase[j] = o.range[j] / lams[j] + 321.7 * (j + 1) + epoch * 80.0;
        o.snr[j] = static_cast<uint8_t>(150 + prn + j);
    }
    return o;
}

TEST(Rtcm3Bds1104, RoundTripRequestedAs2104) {
    const GnssTime t0 = testEpoch();
    RtcmRecord out, in;
    out->stationId = 77;
    // The receiving record starts ten seconds early, so the epoch time checked below has to come
    // from the message.
    in->epochTime = timeadd(t0, -10.0);
    const int prns[] = {1, 6, 14, 19, 33, 46};
    for (int epoch = 0; epoch < 2; epoch++) {
        GnssTime t = timeadd(t0, epoch);
        out->epochTime = t;
        for (size_t i = 0; i < std::size(prns); i++) out->observations.data[i] = bdsObs(prns[i], t, epoch);
        out->observations.count = static_cast<int>(std::size(prns));
        auto f = generated(out.get(), 2104, 1);
        // Bit positions count from the start of the frame, whose header takes 24 bits. The station
        // follows the message number at 36, then the time at 48, the sync flag at 78, the
        // satellite count at 79 and the band mask at 88.
        EXPECT_EQ(getbitu(f.data(), 24, 12), 1104u);
        EXPECT_EQ(getbitu(f.data(), 79, 5), std::size(prns));
        EXPECT_EQ(getbitu(f.data(), 88, 3), 7u);
        EXPECT_EQ(out->rtcm3MessageCount[0], epoch + 1u);
        // The last argument of generated sets the sync flag, which says that more of the epoch
        // follows, and input reports that as 4. A closing message gives 1.
        ASSERT_EQ(feedFrame(in.get(), f), 4);
        EXPECT_EQ(in->stationId, 77);
        EXPECT_EQ(timediff(in->epochTime, t), 0.0);
        ASSERT_EQ(in->observations.count, int(std::size(prns)));
        for (int i = 0; i < out->observations.count; i++) {
            const ObsData& o = out->observations.data[i];
            const ObsData* d = findSat(in.get(), o.sat);
            ASSERT_NE(d, nullptr);
            const double lams[3] = {kLamB1, kLamB2, kLamB3};
            for (int j = 0; j < 3; j++) {
                EXPECT_EQ(d->code[j], o.code[j]) << int(o.sat) << " slot " << j;
                // Rounding to 0.02 m costs up to half a step, 0.01 m; the small excess allows for
                // floating point.
                EXPECT_NEAR(d->range[j], o.range[j], 0.0100001) << int(o.sat) << " slot " << j;
                // Whole cycles may be lost on the way, so the test looks at the distance to the
                // nearest integer. Half a phase step of 0.0005 m is 0.00025 m, divided by the
                // wavelength to get cycles.
                double dc = d->phase[j] - o.phase[j];
                EXPECT_NEAR(dc, std::round(dc), 0.00026 / lams[j]) << int(o.sat) << " slot " << j;
                EXPECT_EQ(d->snr[j], o.snr[j]);
                EXPECT_EQ(d->lli[j], epoch == 0 ? 1 : 0);  // lock starts at 0, then 1 s
            }
        }
    }
}

// A hand-packed 1104 of `nsat` satellites with the given mask, padded to `payloadBytes`.
std::vector<uint8_t> own1104(GnssTime t, int nsat, int mask, int payloadBytes, int ppr = 1000, int lock = 10,
                             int sync = 0) {
    TestPacker p;
    // The message time is milliseconds of the BeiDou week, hence the conversion from GPS time.
    // Rounding keeps an inexact double from ending up one millisecond short.
    uint32_t bdsMs = static_cast<uint32_t>(std::lround(time2bdt(gpst2bdt(t), nullptr) * 1000.0));
    p.u(12, 1104).u(12, 5).u(30, bdsMs).u(1, sync).u(5, nsat).u(1, 0).u(3, 0).u(3, mask);
    int nsig = __builtin_popcount(mask);
    for (int i = 0; i < nsat; i++) {
        p.u(6, 20 + i);
        // A signal takes 2 + 24 + 20 + 7 + 8 + 8 = 69 bits: code, range remainder, phase minus
        // range, lock, whole milliseconds and strength. The second signal present gets the Q code,
        // whichever band it is.
        for (int k = 0; k < nsig; k++)
            p.u(2, k == 1 ? 1 : 0).u(24, 1234567).s(20, ppr).u(7, lock).u(8, 120).u(8, 160);
    }
    // When the fields are longer than payloadBytes, no padding is added and the resize below cuts
    // them off. The CRC is computed afterwards, so the frame stays intact and just its length is
    // wrong.
    if (p.bits() <= payloadBytes * 8) p.zeros(payloadBytes * 8 - p.bits());
    auto bytes = p.bytes();
    bytes.resize(static_cast<size_t>(payloadBytes));
    return makeFrame(bytes);
}

// The payload length has to match the satellite count and mask exactly. One satellite with three
// signals needs 67 + 6 + 3 x 69 = 280 bits, or 35 bytes, so 34 and 36 are refused. Two satellites
// with one signal need 217 bits, rounded up to 28 bytes.
TEST(Rtcm3Bds1104, FormatTestByLength) {
    const GnssTime t = testEpoch();
    const struct {
        int nsat, mask, payload;
        bool own;
    } cases[] = {
        {1, 7, 35, true},  {1, 7, 34, false}, {1, 7, 36, false},  {2, 4, 28, true},
        {2, 4, 27, false}, {2, 4, 29, false}, {31, 1, 299, true},
    };
    for (const auto& c : cases) {
        RtcmRecord in;
        in->epochTime = t;
        int r = feedFrame(in.get(), own1104(t, c.nsat, c.mask, c.payload));
        const ObsData* d = findSat(in.get(), satno(SYS_CMP, 20));
        SCOPED_TRACE(std::to_string(c.nsat) + " sats, mask " + std::to_string(c.mask) + ", " +
                     std::to_string(c.payload) + " bytes");
        if (c.own) {
            EXPECT_EQ(r, 1);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(in->observations.count, c.nsat);
            EXPECT_NEAR(d->range[0], 120 * kCms + 1234567 * 0.02, 1e-6);
        } else {
            EXPECT_EQ(d, nullptr);  // handed to the SBAS MSM4 decoder
        }
    }
}

TEST(Rtcm3Bds1104, SlotsMissingPhaseFoldingAndLoss) {
    const GnssTime t = testEpoch();
    RtcmRecord in;
    in->epochTime = t;
    const int sat = satno(SYS_CMP, 20);
    // mask 5: B1 in slot 0, B3 (Q code) in slot 1
    ASSERT_EQ(feedFrame(in.get(), own1104(t, 1, 5, 27)), 1);
    const ObsData* d = findSat(in.get(), sat);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->code[0], code("2I"));
    EXPECT_EQ(d->code[1], code("6Q"));
    EXPECT_EQ(d->code[2], 0);
    const double P = 120 * kCms + 1234567 * 0.02;
    // The phase field is a distance relative to the range: 1000 steps of 0.0005 m add 0.5 m to P.
    EXPECT_NEAR(d->phase[1], P / kLamB3 + 1000 * 0.0005 / kLamB3, 1e-6);
    // phase not available: no range and phase, but lock, strength and code
    ASSERT_EQ(feedFrame(in.get(), own1104(timeadd(t, 1), 1, 4, 18, -524288, 3)), 1);
    d = findSat(in.get(), sat);
    EXPECT_EQ(d->range[0], 0.0);
    EXPECT_EQ(d->phase[0], 0.0);
    EXPECT_EQ(d->lli[0], 1);  // 3 after 10
    EXPECT_EQ(d->snr[0], 160);
    EXPECT_EQ(d->code[0], code("2I"));

    // folding by 1,500 cycles against the held reference; none while the reference is 0
    RtcmRecord f;
    f->epochTime = t;
    // This is -150 m, about -781 cycles, and is kept because no reference exists yet. The next
    // phase lies about 1562 cycles higher, so 1500 are taken off and about -719 remain.
    const double phi1 = -300000 * 0.0005 / kLamB1;
    ASSERT_EQ(feedFrame(f.get(), own1104(t, 1, 4, 18, -300000)), 1);
    EXPECT_NEAR(findSat(f.get(), sat)->phase[0], P / kLamB1 + phi1, 1e-6);
    const double phi2 = 300000 * 0.0005 / kLamB1;  // more than 750 cycles above the reference
    ASSERT_EQ(feedFrame(f.get(), own1104(timeadd(t, 1), 1, 4, 18, 300000)), 1);
    EXPECT_NEAR(findSat(f.get(), sat)->phase[0], P / kLamB1 + phi2 - 1500.0, 1e-6);
}

TEST(Rtcm3Bds1104, LockIndicatorAndSatellitesWithoutBands) {
    const GnssTime t = testEpoch();
    RtcmRecord out;
    out->epochTime = t;
    ObsData a = bdsObs(21, t, 0);
    ObsData b{};  // a BeiDou satellite without any B1/B2/B3 code
    b.time = t;
    b.sat = static_cast<uint8_t>(satno(SYS_CMP, 22));
    b.code[0] = code("5X");
    b.range[0] = 3.7e7;
    out->observations.data[0] = a;
    out->observations.data[1] = b;
    out->observations.count = 2;
    generated(out.get(), 2104);  // the first message sets the phase references and starts the lock
    const struct {
        double lockSeconds;
        unsigned indicator;
    } locks[] = {{100, 55}, {1000, 127}, {23, 23}, {24, 24}};
    for (const auto& l : locks) {
        // Rewriting the start times makes the lock at time t last exactly lockSeconds. The
        // indicator grows more slowly than the seconds, so 100 s gives 55, and it stops at 127,
        // the largest value of 7 bits.
        for (int j = 0; j < 3; j++) out->lockStartTime[a.sat - 1][j] = timeadd(t, -l.lockSeconds);
        auto f = generated(out.get(), 2104);
        // header 91 bits, then per satellite 6 + 3 x 69; lock at offset 46 of a block
        EXPECT_EQ(getbitu(f.data(), 91 + 6 + 46, 7), l.indicator) << l.lockSeconds;
        // The mask covers the whole message, so PRN 22 occupies three signal blocks although it
        // has no usable band. Its block starts at bit 91 + 6 + 207 = 304.
        const int second = 91 + 6 + 3 * 69;
        EXPECT_EQ(getbitu(f.data(), second, 6), 22u);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(getbitu(f.data(), second + 6 + k * 69 + 2, 24), 0u);
            EXPECT_EQ(getbits(f.data(), second + 6 + k * 69 + 26, 20), -524288);
        }
    }
}

TEST(Rtcm3Bds1104, EpochsOfMoreThan31SatellitesAreSplit) {
    const GnssTime t = testEpoch();
    RtcmRecord out, in;
    out->epochTime = t;
    in->epochTime = t;
    for (int i = 0; i < 40; i++) out->observations.data[i] = bdsObs(i + 1, t, 0);
    out->observations.count = 40;
    out->epochComplete = 1;
    std::vector<unsigned> counts, syncs;
    std::vector<int> results;
    // The 5-bit count limits a message to 31 satellites, and epochComplete is set with the last
    // part. The bound ends the loop should the flag stay clear.
    for (int guard = 0; guard < 10; guard++) {
        auto f = generated(out.get(), 2104, 0);
        counts.push_back(getbitu(f.data(), 79, 5));
        // Sync 0 is requested, yet the first part carries 1 because nine satellites are still to
        // come.
        syncs.push_back(getbitu(f.data(), 78, 1));
        results.push_back(feedFrame(in.get(), f));
        if (out->epochComplete) break;
    }
    EXPECT_EQ(counts, (std::vector<unsigned>{31, 9}));
    EXPECT_EQ(syncs, (std::vector<unsigned>{1, 0}));
    EXPECT_EQ(results, (std::vector<int>{4, 1}));
    EXPECT_EQ(in->observations.count, 40);
}

}  // namespace
