// OEM4-format log encoders: frames read back by the independent packer's reader,
// by our own decoder, and BESTPOSB's position against PROJ's cct.
#include <cmath>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/proj_oracle.h"
#include "gnss/satno.h"
#include "novatel_test_util.h"
#include "rcv/oem4.h"
#include "rcv/oem4_enc.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// std::stod throws on text that is not a number, so a field that doesn't hold one fails the test
// instead of comparing as 0.
double Num(const std::string& line, const char* key) {
    return std::stod(JsonField(line, key));
}

// Everything but satellite and time starts at zero. A slot without a signal-to-noise value gives
// no record, so a test switches a slot on by setting its snr.
ObsData Obs(int sat, GnssTime t) {
    ObsData o{};
    o.sat = static_cast<uint8_t>(sat);
    o.time = t;
    return o;
}

TEST(Oem4Enc, TrackstatbFrames) {
    uint8_t buff[4096];
    Solution sol{};
    // With a count of zero no frame is written, and the null observation pointer is accepted.
    EXPECT_EQ(encode_trackstatb(buff, nullptr, 0, &sol), 0);
    // The header counts whole milliseconds, so 345600.1234 s is expected as 345600123.
    GnssTime t = gpst2time(2300, 345600.1234);
    ObsData o[2] = {Obs(satno(SYS_GPS, 12), t), Obs(satno(SYS_GLO, 3), t)};
    // Slot 1 stays empty between two filled ones, which checks that the encoder goes on past a
    // gap.
    o[0].snr[0] = 180;
    o[0].snr[2] = 150;
    o[0].range[0] = 21234567.125;
    o[0].range[2] = 21234568.5;
    o[0].doppler[0] = -1500.25f;
    o[0].lockTime[2] = 77.5f;
    // These two words reappear below in decimal, as 135306244 and 29400068.
    o[0].trackStatus[0] = 0x08109C04;
    o[0].trackStatus[2] = 0x01C09C04;
    // The log field is the channel plus 7, so -7 is written as glofreq 0.
    o[1].gloChannel = -7;
    sol.stat = 1;
    // One GPS satellite with slots 0 and 2: two records.
    int len = encode_trackstatb(buff, o, 1, &sol);
    // 28 header bytes, 16 before the records, 40 for each of two records and 4 for the CRC.
    EXPECT_EQ(len, 28 + 16 + 80 + 4);
    std::vector<Frame> frames{Frame(buff, buff + len)};
    // Switches the GLONASS satellite on, which adds a third record of 40 bytes.
    o[1].snr[0] = 100;
    sol.stat = 0;
    len = encode_trackstatb(buff, o, 2, &sol);
    EXPECT_EQ(len, 28 + 16 + 120 + 4);
    frames.emplace_back(buff, buff + len);
    auto lines = PackerRead(frames);
    ASSERT_EQ(lines.size(), 2u);
    const std::string& a = lines[0];
    EXPECT_EQ(JsonField(a, "id"), "83");
    EXPECT_EQ(JsonField(a, "crc_ok"), "true");
    // The header's length covers the body alone: 16 + 80, without header and CRC.
    EXPECT_EQ(Num(a, "len"), 96);
    EXPECT_EQ(Num(a, "week"), 2300);
    EXPECT_EQ(Num(a, "ms"), 345600123);
    EXPECT_EQ(Num(a, "hlen"), 28);
    EXPECT_EQ(Num(a, "idle"), 60);
    EXPECT_EQ(Num(a, "timestatus"), 180);
    EXPECT_EQ(Num(a, "solstat"), 0);  // solution status 1 (fixed): computed
    EXPECT_EQ(Num(a, "postype"), 50);
    EXPECT_EQ(Num(a, "n"), 2);
    // snr counts quarters of a dB-Hz, so 180 is written as 45.0, and 150 as 37.5 in the next
    // record.
    EXPECT_NE(
        a.find(
            "{\"prn\": 12, \"glofreq\": 0, \"status\": 135306244, \"psr\": 21234567.125, \"dopp\": -1500.25, "
            "\"cn0\": 45.0, \"locktime\": 0.0, \"rest\": [0.0, 0, 0.0]}"),
        std::string::npos)
        << a;
    EXPECT_NE(
        a.find("{\"prn\": 12, \"glofreq\": 0, \"status\": 29400068, \"psr\": 21234568.5, \"dopp\": 0.0, "
               "\"cn0\": 37.5, \"locktime\": 77.5"),
        std::string::npos)
        << a;
    const std::string& b = lines[1];
    EXPECT_EQ(Num(b, "solstat"), 1);  // no solution
    EXPECT_EQ(Num(b, "postype"), 0);
    // GLONASS slot 3 goes out as 40, with the log's offset of 37.
    EXPECT_NE(b.find("{\"prn\": 40, \"glofreq\": 0,"), std::string::npos) << b;

    // Our decoder reads the frame back: the signal-to-noise values of the epoch.
    RawPtr raw = MakeRaw(2);
    ASSERT_EQ(Feed(raw.get(), 2, frames[0]), 83);
    ASSERT_EQ(raw->obs.count, 1);
    EXPECT_EQ(raw->obs.data[0].sat, o[0].sat);
    EXPECT_EQ(raw->obs.data[0].snr[0], 180);
    EXPECT_EQ(raw->obs.data[0].snr[2], 150);
}

TEST(Oem4Enc, PositionTypeMap) {
    // Indexed by the solution status. The entries for 8 and 9 are statuses without a position type
    // of their own, which must give 0 instead of reading past the encoder's table.
    const uint32_t want[] = {0, 50, 34, 18, 17, 16, 69, 19, 0, 0};
    for (int stat = 0; stat < 10; stat++) {
        Solution sol{};
        sol.time = gpst2time(2300, 100.0);
        // A point on the equator at the WGS84 radius, so that the conversion to latitude and
        // height has a real position to work on.
        sol.rr[0] = 6378137.0;
        sol.stat = static_cast<uint8_t>(stat);
        uint8_t buff[104];
        ASSERT_EQ(encode_bestposb(buff, &sol), 104);
        RawFieldReader rd(buff, 104);
        // Offset 28 is the first body field, the solution status. It is 1 for stat 0 alone; the
        // position type follows 4 bytes later.
        EXPECT_EQ(rd.u4(28), stat ? 0u : 1u) << stat;
        EXPECT_EQ(rd.u4(32), want[stat]) << stat;
    }
}

TEST(Oem4Enc, BestposbAgainstCctAndPacker) {
    Solution sol{};
    sol.time = gpst2time(2300, 345600.5);
    double pos[3] = {35.6812 * kPi / 180, 139.7671 * kPi / 180, 85.25};
    pos2ecef(pos, sol.rr);
    // The order is xx, yy, zz, xy, yz, zx, as the full matrix P below spells out.
    sol.qr[0] = 4.0f;
    sol.qr[1] = 9.0f;
    sol.qr[2] = 16.0f;
    sol.qr[3] = 0.5f;
    sol.qr[4] = -0.25f;
    sol.qr[5] = 0.125f;
    sol.stat = 1;
    sol.ns = 17;
    sol.age = 2.5f;
    uint8_t buff[104];
    std::memset(buff, 0xFF, sizeof buff);  // no stale byte may go out
    ASSERT_EQ(encode_bestposb(buff, &sol), 104);
    // Offsets within the body, hence the added 28. After the 0xFF fill, a field the encoder
    // skipped would show up here.
    for (int off : {52, 60, 68}) {
        for (int i = 0; i < 4; i++) EXPECT_EQ(buff[28 + off + i], 0) << off;
    }
    auto lines = PackerRead({Frame(buff, buff + 104)});
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines[0];
    EXPECT_EQ(JsonField(l, "crc_ok"), "true");
    EXPECT_EQ(Num(l, "len"), 72);
    EXPECT_EQ(Num(l, "ms"), 345600500);
    EXPECT_EQ(Num(l, "datum"), 61);
    EXPECT_EQ(Num(l, "nsv"), 17);
    EXPECT_EQ(Num(l, "nmulti"), 17);
    EXPECT_EQ(Num(l, "solage"), 0.0);
    EXPECT_EQ(Num(l, "diffage"), 2.5);  // the age of corrections
    // hgt is the height above the geoid. Only its sum with the undulation gives back the
    // ellipsoidal 85.25 m.
    double lat = Num(l, "lat"), lon = Num(l, "lon"), hgt = Num(l, "hgt"), und = Num(l, "undulation");
    EXPECT_NEAR(lat, 35.6812, 1e-9);
    EXPECT_NEAR(lon, 139.7671, 1e-9);
    EXPECT_NEAR(hgt + und, 85.25, 1e-4);
    double N = geoidh(pos);
    EXPECT_NEAR(und, N, 1e-5);
    // standard deviations: east, north, up of the rotated covariance
    double P[9] = {4, 0.5, 0.125, 0.5, 9, -0.25, 0.125, -0.25, 16}, Q[9];
    covenu(pos, P, Q);
    EXPECT_NEAR(Num(l, "latsd"), std::sqrt(Q[0]), 1e-5);
    EXPECT_NEAR(Num(l, "lonsd"), std::sqrt(Q[4]), 1e-5);
    EXPECT_NEAR(Num(l, "hgtsd"), std::sqrt(Q[8]), 1e-5);

    // Read back by our decoder: the station position cct gives for the written values.
    RawPtr raw = MakeRaw(2);
    ASSERT_EQ(Feed(raw.get(), 2, Frame(buff, buff + 104)), 45);
    // cct takes longitude before latitude. The undulation is a 32-bit float in the log, so the
    // same rounding is applied before it is added to the height.
    auto xyz = oracle::cct("+proj=cart +ellps=WGS84",
                           {{lon, lat, hgt + static_cast<double>(static_cast<float>(und)), 0}});
    ASSERT_EQ(xyz.size(), 1u);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(raw->station.referencePosition[i], xyz[0][i], 1e-3) << i;
    // Also compared with the position that went in, which closes the circle from encoder to
    // decoder.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(raw->station.referencePosition[i], sol.rr[i], 1e-3) << i;
}

TEST(Oem4Enc, BestposBodyBounds) {
    Oem4BestposBody b{};
    b.posType = 50;
    b.lat = 35.5;
    std::memcpy(b.stationId, "ABCD", 4);
    b.gpsGloMask = 0x0b;
    // The body functions work without header and CRC, so 72 bytes is the whole buffer; 71 has to
    // be refused on both sides.
    uint8_t body[72];
    std::memset(body, 0xEE, sizeof body);
    EXPECT_FALSE(encode_bestpos_body(body, 71, &b));  // too small: nothing written
    for (uint8_t c : body) ASSERT_EQ(c, 0xEE);
    ASSERT_TRUE(encode_bestpos_body(body, 72, &b));
    Oem4BestposBody back{};
    EXPECT_FALSE(decode_bestpos_body(body, 71, &back));
    ASSERT_TRUE(decode_bestpos_body(body, 72, &back));
    EXPECT_EQ(back.posType, 50u);
    EXPECT_EQ(back.lat, 35.5);
    // The four characters have no terminating zero, so the length is given.
    EXPECT_EQ(std::string(back.stationId, 4), "ABCD");
    EXPECT_EQ(back.gpsGloMask, 0x0b);
    // The test sets no datum, so the 61 at offset 36 comes from the encoder.
    EXPECT_EQ(RawFieldReader(body, 72).u4(36), 61u);  // the datum
}

TEST(Oem4Enc, Satvis2b) {
    SatVisSet set{};
    set.week = 2300;
    // The fraction lies below a millisecond and must vanish: the header time is 4000000.
    set.tow = 4000.0004;
    set.system = 3;
    set.visibilityValid = 1;
    set.almanacUsed = 0;
    set.count = 2;
    set.sats[0] = {.prn = 11,
                   .frequency = 0,
                   .health = 0,
                   .elevation = 45.5,
                   .azimuth = 123.25,
                   .trueDoppler = -1234.5,
                   .apparentDoppler = -1300.75};
    // A negative satellite number and a negative elevation have to keep their sign through the
    // frame.
    set.sats[1] = {.prn = -3,
                   .frequency = 5,
                   .health = 7,
                   .elevation = -1.0,
                   .azimuth = 359.0,
                   .trueDoppler = 1.0,
                   .apparentDoppler = 2.0};
    uint8_t buff[256];
    int len = encode_satvis2b(buff, &set);
    ASSERT_EQ(len, 28 + 16 + 80 + 4);
    auto lines = PackerRead({Frame(buff, buff + len)});
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines[0];
    EXPECT_EQ(JsonField(l, "id"), "1043");
    EXPECT_EQ(JsonField(l, "crc_ok"), "true");
    EXPECT_EQ(Num(l, "ms"), 4000000);
    EXPECT_EQ(Num(l, "system"), 5);  // Galileo
    EXPECT_EQ(Num(l, "valid"), 1);
    EXPECT_EQ(Num(l, "n"), 2);
    EXPECT_NE(
        l.find(
            "{\"prn\": 11, \"glofreq\": 0, \"health\": 0, \"el\": 45.5, \"az\": 123.25, \"tdop\": -1234.5, "
            "\"adop\": -1300.75}"),
        std::string::npos)
        << l;
    EXPECT_NE(l.find("{\"prn\": -3, \"glofreq\": 5, \"health\": 7, \"el\": -1.0, \"az\": 359.0"),
              std::string::npos)
        << l;
    // Indexed by the system number of SatVisSet: 3 is written as 5, 6 as 9. The codes have gaps,
    // so the number cannot be copied straight into the log.
    const uint32_t sysval[] = {0, 1, 2, 5, 6, 7, 9};
    for (int s = 0; s < 7; s++) {
        set.system = s;
        ASSERT_GT(encode_satvis2b(buff, &set), 0);
        EXPECT_EQ(RawFieldReader(buff, 48).u4(28), sysval[s]);
    }
    // One past the last known system: no frame is written and the length is 0.
    set.system = 7;
    EXPECT_EQ(encode_satvis2b(buff, &set), 0);
}

}  // namespace
