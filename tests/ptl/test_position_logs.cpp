// Position log encoders and decoders: the text forms field by field, the binary
// bodies through an independent reader (struct, crcmod), a BESTPOS frame byte for
// byte, the library's BESTPOSB encoder writing the same frame as the log's,
// decoders reading back what the encoders wrote, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "console_capture.h"
#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "log_header.h"
#include "novatel_oracle.h"
#include "ptl/position_logs.h"
#include "rcv/oem4_enc.h"
#include "runtime/trace.h"

namespace {

// Port, time status, week and version stay at TestLogHeader's defaults. The expected strings below
// spell them out (COM2, FINESTEERING, 2300, 100), so a changed default fails these tests although
// the encoders are unchanged.
LogHeaderInfo Header(int messageId) {
    return TestLogHeader(messageId, {.idle = 70.0f, .seconds = 100.0, .reserved = 0x00AB});  // COM2
}

// Status and position type are indices into the encoders' tables, not the numbers sent in a binary
// frame: type 4 prints as NARROW_INT and goes out as code 50 (0x32 in the golden frame). The two
// masks differ, 0x30 and 0x0a, so that swapped bytes show.
BestPosition Position() {
    BestPosition p{};
    p.solStatus = 0;
    p.posType = 4;  // NARROW_INT
    p.lat = 51.116289150;
    p.lon = -114.038817850;
    p.hgt = 1064.9;
    p.undulation = -16.27f;
    p.latSigma = 0.0123f;
    p.lonSigma = 0.0101f;
    p.hgtSigma = 0.0215f;
    std::strcpy(p.stationId, "1234");
    p.diffAge = 1.5f;
    p.solAge = 0.25f;
    p.nTracked = 20;
    p.nSolution = 18;
    p.nL1 = 18;
    p.nMulti = 18;
    p.galBdsMask = 0x30;
    p.gpsGloMask = 0x0a;
    return p;
}

// Format 1 gives the comma-separated frame with a CRC, format 0 the abbreviated one. A nonzero
// variant switches the log name to BESTGNSSPOS and is paired with message id 1429 instead of 42.
std::string Ascii(const BestPosition& p, int format, int variant = 0) {
    LogHeaderInfo hd = Header(variant ? 1429 : 42);
    std::vector<char> out(16384);
    int n = PtlNovatelOut_SetBestposa(out.data(), 8192, &hd, &p, format, variant);
    // A refused record becomes an empty string; a negative length given to the constructor would
    // be converted to a huge size.
    return std::string(out.data(), n > 0 ? n : 0);
}

TEST(PositionLogs, BestposTextForms) {
    BestPosition p = Position();
    std::string a = Ascii(p, 1);
    const std::string head = "#BESTPOSA,COM2,0,70.0,FINESTEERING,2300,100.000,00000000,00ab,100;";
    const std::string body =
        "SOL_COMPUTED,NARROW_INT,51.11628915000,-114.03881785000,1064.9000,-16.2700,WGS84,"
        "0.0123,0.0101,0.0215,\"1234\",1.500,0.250,20,18,18,18,00,00,30,0a";
    ASSERT_EQ(a.substr(0, head.size() + body.size()), head + body);
    // The 11 extra characters are the asterisk, eight CRC digits, carriage return and line feed.
    EXPECT_EQ(a.size(), head.size() + body.size() + 11);

    // The abbreviated form carries no CRC, so its full text can be compared: two lines, each begun
    // by < and ended by CR LF, with blanks between the fields.
    std::string ab = Ascii(p, 0);
    EXPECT_EQ(ab,
              "<BESTPOS COM2 0 70.0 FINESTEERING 2300 100.000 00000000 00ab 100\r\n"
              "<    SOL_COMPUTED NARROW_INT 51.11628915000 -114.03881785000 1064.9000 -16.2700 WGS84 "
              "0.0123 0.0101 0.0215 \"1234\" 1.500 0.250 20 18 18 18 00 00 30 0a\r\n");

    std::string g = Ascii(p, 1, 1);
    // rfind from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(g.rfind("#BESTGNSSPOSA,COM2,", 0), 0u);
    EXPECT_EQ(Ascii(p, 0, 1).rfind("<BESTGNSSPOS COM2 ", 0), 0u);

    // Without a station id two double quotes stand in its place.
    p.stationId[0] = 0;
    EXPECT_NE(Ascii(p, 1).find(",0.0215,\"\",1.500,"), std::string::npos);

    // Only the two # frames go to the outside reader, since the abbreviated form has no CRC to
    // verify.
    std::vector<std::string> got = NovatelCheck({a, g});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(JsonField(got[0], "crc_ok"), "true") << got[0];
    EXPECT_EQ(JsonField(got[1], "crc_ok"), "true") << got[1];
}

TEST(PositionLogs, BestutmAndBestxyzTextForms) {
    BestUtm u{};
    u.posType = 1;
    u.zone = 11;
    u.letter = 'U';
    u.northing = 5666000.1234;
    u.easting = 707000.5;
    u.hgt = 1000;
    u.datum = 61;
    std::strcpy(u.stationId, "12");
    // This log prints the first mask without padding: 0x0a comes out as a, while 0x0b in the next
    // field comes out as 0b. A two-digit value such as 0x30 would hide the difference.
    u.galBdsMask = 0x0a;
    u.gpsGloMask = 0x0b;
    LogHeaderInfo hd = Header(726);
    std::vector<char> out(16384);
    int n = PtlNovatelOut_SetBestutma(out.data(), 8192, &hd, &u, 1);
    std::string a(out.data(), n);
    // The leading semicolon and the closing asterisk tie the match to the entire body, so an extra
    // field at either end fails.
    EXPECT_NE(a.find(";SOL_COMPUTED,SINGLE,11,U,5666000.1234,707000.5000,1000.0000,0.0000,WGS84,"
                     "0.0000,0.0000,0.0000,\"12\",0.000,0.000,0,0,0,0,0,00,a,0b*"),
              std::string::npos)
        << a;
    n = PtlNovatelOut_SetBestutma(out.data(), 8192, &hd, &u, 0);
    std::string ab(out.data(), n);
    // One blank follows < here, where BESTPOS and BESTXYZ have four.
    EXPECT_NE(ab.find("\r\n< SOL_COMPUTED SINGLE 11 U "), std::string::npos) << ab;
    EXPECT_NE(ab.find(" 0 0 0 0 0 00 a 0b\r\n"), std::string::npos) << ab;

    BestXyz x{};
    x.pos[0] = -1634531.5;
    // The reserved byte also prints as a bare hex digit, c rather than 0c.
    x.reserved = 0xc;
    LogHeaderInfo hx = Header(241);
    n = PtlNovatelOut_SetBestXYZA(out.data(), 8192, &hx, &x, 1);
    std::string xa(out.data(), n);
    // Position and velocity each bring their own status, type, three values and three deviations,
    // so SOL_COMPUTED,NONE appears twice.
    EXPECT_NE(xa.find(";SOL_COMPUTED,NONE,-1634531.5000,0.0000,0.0000,0.0000,0.0000,0.0000,"
                      "SOL_COMPUTED,NONE,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,\"\",0.000,0.000,0.000,"
                      "0,0,0,0,c,00,00,00*"),
              std::string::npos)
        << xa;
    n = PtlNovatelOut_SetBestXYZA(out.data(), 8192, &hx, &x, 0);
    EXPECT_NE(std::string(out.data(), n).find("\r\n<    SOL_COMPUTED NONE -1634531.5000 "),
              std::string::npos);
    std::vector<std::string> got = NovatelCheck({a, xa});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(JsonField(got[0], "crc_ok"), "true");
    EXPECT_EQ(JsonField(got[1], "crc_ok"), "true");
}

// Each frame is copied into its own string because out is reused for the next log. The copies go
// to the outside reader, which shows the codes on the wire, and then to the decoders, which must
// turn those codes back into table indices.
TEST(PositionLogs, BinaryBodiesReadByAnIndependentReaderAndDecodedBack) {
    std::vector<uint8_t> out(16384);
    BestPosition p = Position();
    p.solStatus = 6;  // INVALID_FIX: code 19
    p.posType = 15;   // INS_RTKFIXED: code 56
    LogHeaderInfo hd = Header(42);
    int n = PtlNovatelOut_SetBestposb(out.data(), 8192, &hd, &p);
    // 28 header bytes, 72 of body and 4 of CRC. The UTM frame below has 80 body bytes and the XYZ
    // frame 112.
    ASSERT_EQ(n, 104);
    std::string pos(reinterpret_cast<char*>(out.data()), n);

    BestUtm u{};
    u.solStatus = 1;
    u.posType = 7;
    u.zone = 33;
    u.letter = 'N';
    u.northing = 1.5;
    u.datum = 61;
    // One character more than the field can carry: the frame keeps 9876.
    std::strcpy(u.stationId, "98765");
    LogHeaderInfo hu = Header(726);
    n = PtlNovatelOut_SetBestutmb(out.data(), 8192, &hu, &u);
    ASSERT_EQ(n, 112);
    std::string utm(reinterpret_cast<char*>(out.data()), n);

    BestXyz x{};
    // Index 2 is sent as code 3, so an encoder that wrote the index itself would fail the pstatus
    // check below.
    x.posStatus = 2;
    x.posType = 1;
    x.pos[2] = 4000000.25;
    x.velSigma[1] = 0.5f;
    x.velType = 8;
    x.gpsGloMask = 0x37;
    LogHeaderInfo hx = Header(241);
    n = PtlNovatelOut_SetBestXYZB(out.data(), 8192, &hx, &x);
    ASSERT_EQ(n, 144);
    std::string xyz(reinterpret_cast<char*>(out.data()), n);

    std::vector<std::string> got = NovatelCheck({pos, utm, xyz});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(JsonField(got[0], "crc_ok"), "true");
    EXPECT_EQ(JsonField(got[0], "body_length"), "72");
    // 64 is 0x40, the header code of COM2, and the reserved value 171 is 0xAB.
    EXPECT_EQ(JsonField(got[0], "port"), "64");
    EXPECT_EQ(JsonField(got[0], "reserved"), "171");
    EXPECT_EQ(JsonField(got[0], "status"), "19");
    EXPECT_EQ(JsonField(got[0], "type"), "56");
    EXPECT_EQ(JsonField(got[0], "datum"), "61");
    EXPECT_EQ(JsonField(got[0], "stn"), "1234");
    EXPECT_EQ(JsonField(got[0], "lat"), "51.11628915");
    EXPECT_EQ(JsonField(got[0], "ntrk"), "20");
    EXPECT_EQ(JsonField(got[0], "gb"), "48");
    EXPECT_EQ(JsonField(got[1], "crc_ok"), "true");
    EXPECT_EQ(JsonField(got[1], "zone"), "33");
    // The reader reports the letter as a number; to_string promotes the char to int and gives 78.
    EXPECT_EQ(JsonField(got[1], "letter"), std::to_string('N'));
    EXPECT_EQ(JsonField(got[1], "stn"), "9876");
    // Position type index 7 is code 1 on the wire, and the decoder has to map it back to 7.
    EXPECT_EQ(JsonField(got[1], "type"), "1");
    EXPECT_EQ(JsonField(got[2], "crc_ok"), "true");
    EXPECT_EQ(JsonField(got[2], "pstatus"), "3");
    EXPECT_EQ(JsonField(got[2], "z"), "4000000.25");
    EXPECT_EQ(JsonField(got[2], "svy"), "0.5");
    EXPECT_EQ(JsonField(got[2], "vtype"), "8");
    EXPECT_EQ(JsonField(got[2], "gg"), "55");

    LogHeaderInfo back{};
    BestPosition pb{};
    // Decoders return 0 on success and -97 when they refuse. 104 is the least length this one
    // accepts.
    ASSERT_EQ(PtlNovatelOut_GetBestposb(reinterpret_cast<const uint8_t*>(pos.data()), 104, &back, &pb), 0);
    EXPECT_EQ(back.messageId, 42);
    EXPECT_EQ(back.reserved, 0xAB);
    // Codes 19 and 56 have to come back as indices 6 and 15.
    EXPECT_EQ(pb.solStatus, 6);
    EXPECT_EQ(pb.posType, 15);
    EXPECT_DOUBLE_EQ(pb.lat, p.lat);
    EXPECT_DOUBLE_EQ(pb.hgt, p.hgt);
    EXPECT_FLOAT_EQ(pb.hgtSigma, p.hgtSigma);
    EXPECT_STREQ(pb.stationId, "1234");
    EXPECT_EQ(pb.nMulti, 18);
    EXPECT_EQ(pb.gpsGloMask, 0x0a);
    BestUtm ub{};
    ASSERT_EQ(PtlNovatelOut_GetBestutmb(reinterpret_cast<const uint8_t*>(utm.data()), 112, &back, &ub), 0);
    EXPECT_EQ(ub.solStatus, 1);
    EXPECT_EQ(ub.posType, 7);
    EXPECT_EQ(ub.zone, 33);
    EXPECT_EQ(ub.letter, 'N');
    EXPECT_EQ(ub.datum, 61);  // the UTM record keeps the datum
    // Compared by length, so the check does not depend on a terminator after the four characters.
    EXPECT_EQ(std::string(ub.stationId, 4), "9876");
    BestXyz xb{};
    ASSERT_EQ(PtlNovatelOut_GetBestXYZB(reinterpret_cast<const uint8_t*>(xyz.data()), 144, &back, &xb), 0);
    EXPECT_EQ(xb.posStatus, 2u);
    EXPECT_DOUBLE_EQ(xb.pos[2], 4000000.25);
    EXPECT_FLOAT_EQ(xb.velSigma[1], 0.5f);
    EXPECT_EQ(xb.velType, 8);
    EXPECT_EQ(xb.gpsGloMask, 0x37);
}

// A BESTPOS frame packed field by field from the log's published layout (struct,
// CRC-32 by crcmod): header, body, CRC.
constexpr const char* kGoldenBestpos =
    "aa44121c2a000040480000008cb4fc08a086010000000000ab006400"  // COM2, idle 70 %, fine, 100 s
    "1300000032000000"                                          // INVALID_FIX, NARROW_INT
    "98101890e28e4940"                                          // latitude 51.11628915
    "1110ddfd7b825cc0"                                          // longitude -114.03881785
    "9a99999999a39040"                                          // height 1064.9
    "f62882c13d000000"                                          // undulation -16.27, datum 61
    "f085493c787a253cc520b03c"                                  // deviations
    "31323334"                                                  // station id, four characters
    "0000c03f0000803e"                                          // ages 1.5, 0.25
    "14121110"                                                  // satellite counts
    "0002300a"                                                  // reserved, extended, masks
    "270a95ee";                                                 // CRC-32

TEST(PositionLogs, BestposbFrameByteForByte) {
    BestPosition p = Position();
    p.solStatus = 6;  // INVALID_FIX: code 19
    // Only 1234 reaches the frame; a fifth byte would shift the ages behind it.
    std::strcpy(p.stationId, "12345");
    // The counts become 20, 18, 17 and 16, four different bytes (14 12 11 10 in the golden frame),
    // so a swapped pair shows.
    p.nL1 = 17;
    p.nMulti = 16;
    p.extStatus = 2;
    LogHeaderInfo hd = Header(42);
    // The 0xEE filling exposes frame bytes the encoder leaves unwritten, such as the reserved body
    // byte, which has to be 00.
    std::vector<uint8_t> out(8192, 0xEE);
    ASSERT_EQ(PtlNovatelOut_SetBestposb(out.data(), 8192, &hd, &p), 104);
    EXPECT_EQ(HexOf(out.data(), 104), kGoldenBestpos);

    std::vector<std::string> got = NovatelCheck({std::string(reinterpret_cast<char*>(out.data()), 104)});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(JsonField(got[0], "crc_ok"), "true");
    EXPECT_EQ(JsonField(got[0], "lon"), "-114.03881785");
    EXPECT_EQ(JsonField(got[0], "nl1"), "17");

    LogHeaderInfo back{};
    BestPosition pb{};
    ASSERT_EQ(PtlNovatelOut_GetBestposb(out.data(), 104, &back, &pb), 0);
    const double got3[] = {pb.lat, pb.lon, pb.hgt}, want3[] = {p.lat, p.lon, p.hgt};
    // Exact equality is right here because doubles and floats travel as their raw bytes, with no
    // scaling or rounding.
    for (int i = 0; i < 3; i++) EXPECT_EQ(got3[i], want3[i]) << i;
    const float gotF[] = {pb.undulation, pb.latSigma, pb.lonSigma, pb.hgtSigma, pb.diffAge, pb.solAge};
    const float wantF[] = {p.undulation, p.latSigma, p.lonSigma, p.hgtSigma, p.diffAge, p.solAge};
    for (int i = 0; i < 6; i++) EXPECT_EQ(gotF[i], wantF[i]) << i;
    EXPECT_EQ(pb.solStatus, 6);
    EXPECT_EQ(pb.posType, 4);
    EXPECT_STREQ(pb.stationId, "1234");
    EXPECT_EQ(pb.nL1, 17);
    EXPECT_EQ(pb.extStatus, 2);
    EXPECT_EQ(pb.gpsGloMask, 0x0a);

    // Behind the short header the same body: 12 + 72 + 4 bytes.
    hd.isShort = 1;
    ASSERT_EQ(PtlNovatelOut_SetBestposb(out.data(), 8192, &hd, &p), 88);
    // In hex digits the 28-byte header takes 56 characters and the 72-byte body 144. Header and
    // CRC differ from the golden frame, so they stay out of the comparison.
    EXPECT_EQ(HexOf(out.data() + 12, 72), std::string(kGoldenBestpos).substr(56, 144));
    ASSERT_EQ(PtlNovatelOut_GetBestposb(out.data(), 104, &back, &pb), 0);  // it asks for 104 bytes
    // The decoder has to tell the header kind from the frame, since the body now starts at byte 12
    // instead of 28.
    EXPECT_EQ(back.isShort, 1);
    EXPECT_EQ(pb.lon, p.lon);
    EXPECT_EQ(pb.gpsGloMask, 0x0a);
}

// The library's BESTPOSB encoder and the log's write one frame: its solution as the
// log's record and header facts (port code 0, idle byte 60, fine steering, version 0).
void AsBestPosition(const Solution& sol, LogHeaderInfo* hd, BestPosition* p) {
    constexpr double kR2D = 180.0 / 3.14159265358979323846;
    // Port index whose header code is 0. Idle is sent in half percents, so the 30.0 below gives
    // the byte 60, just as 70 % gives 0x8c in the golden frame.
    constexpr int kNoPort = 24;
    int week;
    double tow = time2gpst(sol.time, &week);
    *hd = TestLogHeader(42, {.port = kNoPort,
                             .idle = 30.0f,
                             .week = static_cast<uint16_t>(week),
                             .seconds = tow,
                             .swVersion = 0});
    double pos[3], P[9], Q[9];
    ecef2pos(sol.rr, pos);
    double N = geoidh(pos);
    // qr holds the covariance as xx, yy, zz, xy, yz, zx. It is spread into a symmetric 3x3 matrix
    // because covenu works on the full one.
    P[0] = sol.qr[0];
    P[4] = sol.qr[1];
    P[8] = sol.qr[2];
    P[1] = P[3] = sol.qr[3];
    P[5] = P[7] = sol.qr[4];
    P[2] = P[6] = sol.qr[5];
    // Rotates the ECEF covariance to east, north, up at pos, which puts the three variances on the
    // diagonal of Q, at 0, 4 and 8.
    covenu(pos, P, Q);
    *p = BestPosition{};
    p->solStatus = sol.stat ? 0 : 1;  // SOL_COMPUTED, INSUFFICIENT_OBS: index and code agree
    p->posType = PVExhchange(sol.stat);
    p->lat = pos[0] * kR2D;
    p->lon = pos[1] * kR2D;
    // The record holds the height above the geoid with the undulation beside it; their sum is the
    // ellipsoidal height from ecef2pos.
    p->hgt = pos[2] - N;
    p->undulation = static_cast<float>(N);
    // East, north, up: the library puts the east deviation first.
    float* sd[3] = {&p->latSigma, &p->lonSigma, &p->hgtSigma};
    // A variance of zero or less gives deviation 0, since the root of a negative number would put
    // a NaN in the frame. The row with qr -1, 2, -3 gets here: at latitude 89.9 its up variance
    // stays near -3.
    for (int i = 0; i < 3; i++) *sd[i] = Q[4 * i] > 0.0 ? static_cast<float>(std::sqrt(Q[4 * i])) : 0.0f;
    p->diffAge = sol.age;
    // The solution has a single satellite count, so it fills all four fields.
    p->nTracked = p->nSolution = p->nL1 = p->nMulti = sol.ns;
}

TEST(PositionLogs, LibraryBestposbWritesTheLogsFrame) {
    constexpr double kD2R = 3.14159265358979323846 / 180.0;
    // The rows cover quality 0 to 7, both hemispheres, satellite counts 0 and 255, and times under
    // half a millisecond from either end of the week, where rounding matters: 604799.9996 s rounds
    // to 604800.000.
    const struct {
        double lat, lon, h, tow;
        uint8_t stat, ns;
        float age;
        float qr[6];
    } cases[] = {
        {35.6812, 139.7671, 85.25, 345600.5, 1, 17, 2.5f, {4, 9, 16, 0.5f, -0.25f, 0.125f}},
        {-33.4489, -70.6693, 570.0, 0.0004, 0, 0, 0.0f, {0, 0, 0, 0, 0, 0}},
        {51.0447, -114.0719, 1045.0, 604799.9996, 2, 11, 0.8f, {0.01f, 0.02f, 0.05f, 0, 0, 0}},
        {-0.5, 179.9, -30.0, 12345.678, 3, 8, 12.0f, {1, 1, 1, 0.9f, 0.9f, 0.9f}},
        {89.9, 10.0, 0.0, 1.001, 4, 255, 1.0f, {-1, 2, -3, 0, 0, 0}},
        {45.0, -90.0, 200.0, 86400.0, 5, 5, 0.0f, {100, 100, 400, 10, 0, 0}},
        {12.5, 45.5, 10.0, 7200.25, 6, 30, 30.0f, {0.5f, 0.5f, 1, 0, 0.1f, 0}},
        {-60.0, 0.0, 3000.0, 500000.0, 7, 4, 0.0f, {9, 9, 9, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Solution sol{};
        sol.time = gpst2time(2300, c.tow);
        double pos[3] = {c.lat * kD2R, c.lon * kD2R, c.h};
        pos2ecef(pos, sol.rr);
        // Copies 24 bytes, so sol.qr must stay six floats in the table's order.
        std::memcpy(sol.qr, c.qr, sizeof c.qr);
        sol.stat = c.stat;
        sol.ns = c.ns;
        sol.age = c.age;
        uint8_t lib[104];
        ASSERT_EQ(encode_bestposb(lib, &sol), 104);
        LogHeaderInfo hd;
        BestPosition p;
        AsBestPosition(sol, &hd, &p);
        std::vector<uint8_t> out(8192);
        ASSERT_EQ(PtlNovatelOut_SetBestposb(out.data(), 8192, &hd, &p), 104) << c.lat;
        // A field off by one bit fails here, so AsBestPosition has to follow the library's
        // arithmetic, including its casts to float.
        EXPECT_EQ(HexOf(lib, 104), HexOf(out.data(), 104)) << c.lat << " " << c.lon;
    }
}

TEST(PositionLogs, Refusals) {
    // Must exist before the first refused call, as the condition texts are read from it. They are
    // expected even at trace level 0.
    ConsoleCapture console;
    tracelevel(0);
    std::vector<uint8_t> out(16384);
    std::vector<char> text(16384);
    BestPosition p = Position();
    LogHeaderInfo hd = Header(42);
    // Each row breaks one rule: status 7, type 18 and type -1 lie outside the tables, time status
    // 11 is not accepted in a header, and 8191 bytes are one short of the demanded 8192.
    const struct {
        uint8_t status;
        int32_t type;
        uint32_t timeStatus;
        int size;
    } cases[] = {{7, 4, 9, 8192}, {0, 18, 9, 8192}, {0, -1, 9, 8192}, {0, 4, 11, 8192}, {0, 4, 9, 8191}};
    for (auto c : cases) {
        p.solStatus = c.status;
        p.posType = c.type;
        hd.timeStatus = c.timeStatus;
        // The binary encoder reports a refusal as -97 and the text encoder as 0, so callers have
        // to test the two differently.
        EXPECT_EQ(PtlNovatelOut_SetBestposb(out.data(), c.size, &hd, &p), -97);
        EXPECT_EQ(PtlNovatelOut_SetBestposa(text.data(), c.size, &hd, &p, 1, 0), 0);
        EXPECT_EQ(PtlNovatelOut_SetBestposa(text.data(), c.size, &hd, &p, 0, 0), 0);
    }
    EXPECT_EQ(console.count("(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)\r\n"), 2);
    BestUtm u{};
    // The last row left hd with time status 9, so the small buffer is the sole reason for this
    // refusal.
    EXPECT_EQ(PtlNovatelOut_SetBestutmb(out.data(), 100, &hd, &u), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)\r\n"));
    EXPECT_EQ(PtlNovatelOut_SetBestXYZB(out.data(), 8192, &hd, nullptr), -97);

    // Decoders: a short frame, and a code in neither table.
    hd.timeStatus = 9;
    p = Position();
    ASSERT_EQ(PtlNovatelOut_SetBestposb(out.data(), 8192, &hd, &p), 104);
    LogHeaderInfo back{};
    BestPosition pb{};
    EXPECT_EQ(PtlNovatelOut_GetBestposb(out.data(), 103, &back, &pb), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= 104) && (hd != NULL) && (pBest != NULL)\r\n"));
    // Byte 28 is the first of the body, the low byte of the solution status; the position type
    // starts at byte 32.
    out[28] = 2;  // no solution status has code 2
    EXPECT_EQ(PtlNovatelOut_GetBestposb(out.data(), 104, &back, &pb), -97);
    // The status is put back so that the type alone is wrong in the next call.
    out[28] = 0;
    out[32] = 99;  // no position type has code 99
    EXPECT_EQ(PtlNovatelOut_GetBestposb(out.data(), 104, &back, &pb), -97);
    BestXyz xb{};
    // 104 bytes are enough for BESTPOS, but this frame needs 144.
    EXPECT_EQ(PtlNovatelOut_GetBestXYZB(out.data(), 104, &back, &xb), -97);
    EXPECT_TRUE(console.has("(maxByteLen >= 144)"));
}

TEST(PositionLogs, MapsAndSignalMasks) {
    const int toIndex[8] = {0, 4, 5, 9, 2, 1, 10, 6};
    for (int q = 0; q < 8; ++q) EXPECT_EQ(PVExhchange(q), toIndex[q]);
    // Inertial types sit 11 places higher: 4 (NARROW_INT) becomes 15 (INS_RTKFIXED). Index 9 is
    // the exception: 20 would be past the table's end, as 18 is already refused, so it shares 17
    // with index 6.
    const int toIns[][2] = {{0, 11}, {1, 12}, {2, 13}, {4, 15}, {5, 16}, {6, 17}, {9, 17}};
    for (auto c : toIns) EXPECT_EQ(PVRTK2INSExchange(c[0]), c[1]);
    // The first seven pairs undo toIndex; index 10, for example, returns to quality 6. Indices 3,
    // 7, 8 and 11, which toIndex does not contain, give 0.
    const int back[][2] = {{1, 5},  {2, 4}, {4, 1}, {5, 2}, {6, 7}, {9, 3},
                           {10, 6}, {3, 0}, {7, 0}, {8, 0}, {11, 0}};
    for (auto c : back) EXPECT_EQ(PVReverseExchange(c[0]), c[1]);
    EXPECT_EQ(GetClockModelStatus(9), 0);
    EXPECT_EQ(GetClockModelStatus(3), 2);
    EXPECT_EQ(GetClockModelStatus(7), 3);
    uint8_t gb = 0, gg = 0;
    PosLog_SignalMasks(0x57FB, &gb, &gg);
    EXPECT_EQ(gb, 0x30);
    EXPECT_EQ(gg, 0x37);
    // gb and gg still hold 0x30 and 0x37 here, so the zeros show that the call overwrites both
    // masks instead of adding bits to them.
    PosLog_SignalMasks(0x0004 | 0x0200 | 0x10000, &gb, &gg);  // B3I, E1, L1C reach no mask
    EXPECT_EQ(gb, 0);
    EXPECT_EQ(gg, 0);
}

}  // namespace
