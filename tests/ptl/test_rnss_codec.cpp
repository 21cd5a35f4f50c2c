// Sentence record codecs: each field writer's sentence read back by its parser
// gives the record again (to the written decimals and the parser's stated cuts);
// the input sentence CTR, the version sentence, and the parsers' refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ptl/rnss_codec.h"
#include "ptl/rnss_input.h"

namespace {

// Runs one writer and returns the bytes it reports as a string. The buffer is static and reused by
// the next call, so the text is copied out before returning. A result of zero or less gives an
// empty string, which is how the tests below see a refused record.
std::string Write(const std::function<int(char*)>& set) {
    static char out[1024];
    const int n = set(out);
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

// Writes the record, parses it into a cleared copy, lets `fix` restore what the
// parser drops, and writes again: both sentences must be equal.
template <class Rec>
void RoundTrip(const char* name, const Rec& rec, int (*set)(char*, const void*, const Rec*),
               int (*get)(const char*, int, Rec*), const std::function<void(const Rec&, Rec&)>& fix = {}) {
    // Names the record in failure output, as one test runs this template for many record types.
    SCOPED_TRACE(name);
    const std::string first = Write([&](char* o) { return set(o, nullptr, &rec); });
    // A fatal assertion inside this helper returns from the helper alone, so the remaining round
    // trips of the calling test still run.
    ASSERT_FALSE(first.empty());
    // Starting from zeros makes a field the parser leaves unread print as 0 or empty the second
    // time, which shows up in the final comparison.
    Rec back{};
    ASSERT_EQ(get(first.c_str(), static_cast<int>(first.size()), &back), 0) << first;
    if (fix) fix(rec, back);
    // The comparison is between texts, not structs, so digits a record carries beyond the written
    // decimals cannot fail it. It must come after the fix, which puts back what the parser does
    // not return.
    EXPECT_EQ(Write([&](char* o) { return set(o, nullptr, &back); }), first);
}

TEST(RnssCodec, WritersReadBack) {
    RnssGga gga{12, 34, 56.78, 31,      30.1234567, 'S', 121, 15.7654321, 'W',
                4,  12, 0.8,   20.1234, -3.456,     1.5, 25,  1};
    // The hemisphere letters are restored here, so this round trip does not prove that the parser
    // returns them; GSI and PJK below do.
    RoundTrip<RnssGga>("GGA", gga, PtlRN_SetGGA, PtlRN_GetGGA, [](const RnssGga& a, RnssGga& b) {
        b.ns = a.ns;
        b.ew = a.ew;
        b.talker = a.talker;
    });
    // The speed of 18.52 km/h is exactly 10 knots. A parser that returned the sentence's knots
    // unchanged would give 10 and miss the check below.
    RnssRmc rmc{23, 59, 59.99, 'A', 1, 2.5, 'N', 2, 3.25, 'E', 18.52, 1.0, 5, 3, 2024, 1.5, 'W', 'D', 2};
    RoundTrip<RnssRmc>("RMC", rmc, PtlRN_SetRMC, PtlRN_GetRMC, [](const RnssRmc& a, RnssRmc& b) {
        b.talker = a.talker;
        EXPECT_NEAR(b.speed, a.speed, 1e-3);  // km/h back, not knots
        EXPECT_NEAR(b.course, a.course, 1e-3);
    });
    // The satellite list has zeros between and after its used slots and 66 in the twelfth, so a
    // parser that closed up empty fields would move satellites and change the second sentence.
    RnssGsa gsa{'M', 3, {1, 2, 0, 12, 0, 0, 0, 0, 0, 0, 0, 66}, 1.2, 0.8, 0.9, 1.0, 3};
    RoundTrip<RnssGsa>("GSA", gsa, PtlRN_SetGSA, PtlRN_GetGSA,
                       [](const RnssGsa& a, RnssGsa& b) { b.talker = a.talker; });
    RnssGsv gsv{};
    gsv.total = 2;
    // The line index counts from 0: index 1 is the second line, which carries slots 4 and 5 of the
    // six satellites.
    gsv.curIndex = 1;
    gsv.count = 6;
    for (int k = 0; k < 6; ++k) {
        gsv.prn[k] = k + 1;
        gsv.elev[k] = 10.5 + k;
        gsv.az[k] = 100.25 + k;
        gsv.snr[k] = 40 + k;
    }
    RoundTrip<RnssGsv>("GSV", gsv, PtlRN_SetGSV, PtlRN_GetGSV, [](const RnssGsv& a, RnssGsv& b) {
        b.talker = a.talker;
        EXPECT_EQ(b.prn[4], 5);
        EXPECT_EQ(b.prn[0], 0);  // the other line's slots are not touched
    });
    // The seconds are whole because the parser drops their fraction; 56.78 would come back as 56
    // and the sentences would differ.
    RnssZda zda{12, 34, 56.0, 5, 3, 2024, 1};
    RoundTrip<RnssZda>("ZDA", zda, PtlRN_SetZDA, PtlRN_GetZDA,
                       [](const RnssZda& a, RnssZda& b) { b.talker = a.talker; });
    // The last member is 0, which the cleared copy already holds, so no fix is passed.
    RnssDop dop{1, 2, 3.45, {1.2, 0.8, 0.9, 1.06, 1.6}, 0};
    RoundTrip<RnssDop>("DOP", dop, PtlRN_SetDOP, PtlRN_GetDOP);
    RnssOri ori{1, 2, 3.45, 4, 2.5, 30.1234567, -5.25, -0.461061, -1.160484, 1.5622741, 1};
    RoundTrip<RnssOri>("ORI", ori, PtlRN_SetORI, PtlRN_GetORI,
                       [](const RnssOri& a, RnssOri& b) { b.talker = a.talker; });
    RnssAvr avr{1234.5, -20.25, 2.0, 1, 10, 1};
    RoundTrip<RnssAvr>("AVR", avr, PtlRN_SetAVR, PtlRN_GetAVR,
                       [](const RnssAvr& a, RnssAvr& b) { b.talker = a.talker; });
    RnssHdt hdt{359.123456, 1};
    RoundTrip<RnssHdt>("HDT", hdt, PtlRN_SetHDT, PtlRN_GetHDT,
                       [](const RnssHdt& a, RnssHdt& b) { b.talker = a.talker; });
    RnssEnu enu{};
    enu.hour = 1;
    enu.sec = 2.5;
    // The values grow with the slot, north is negative and the flags alternate, so a parser that
    // shifted a column or swapped two components would change the text.
    for (int k = 0; k < 6; ++k) {
        enu.e[k] = 1.2345 * k;
        enu.n[k] = -2.5 * k;
        enu.u[k] = 0.0125 * k;
        enu.flag[k] = k & 1;
    }
    enu.quality = 4;
    enu.sats = 9;
    enu.age = 1.5;
    enu.talker = 1;
    RoundTrip<RnssEnu>("ENU", enu, PtlRN_SetENU, PtlRN_GetENU,
                       [](const RnssEnu& a, RnssEnu& b) { b.talker = a.talker; });
    // With nothing but the talker set, this shows that the parser accepts the layout, not that it
    // returns the values.
    RnssSpi spi{};
    spi.talker = 1;
    RoundTrip<RnssSpi>("SPI", spi, PtlRN_SetSPI, PtlRN_GetSPI,
                       [](const RnssSpi& a, RnssSpi& b) { b.talker = a.talker; });
    RnssDhv dhv{};
    dhv.v[3] = 1.25;
    dhv.talker = 1;
    RoundTrip<RnssDhv>("DHV", dhv, PtlRN_SetDHV, PtlRN_GetDHV, [](const RnssDhv& a, RnssDhv& b) {
        // The record's character is a zero byte, which is written as an empty field. Without
        // restoring it, the second sentence would end in a 0 that the first does not have.
        EXPECT_EQ(b.c, '0');  // the empty field reads as "0"
        b.c = a.c;
        b.talker = a.talker;
    });
    RnssBas bas{1.5, -2.25, 3.125};
    RoundTrip<RnssBas>("BAS", bas, PtlRN_SetBAS, PtlRN_GetBAS);
    // The talker alone is restored, so the parser itself has to bring back the letters N and W.
    RnssGsi gsi{12, 0,  1.123456789, 31,   30.12345678, 'N', 1,  0.5, 'W', 3487738.169232, 333734.110706,
                4,  12, 0.9,         20.5, -3.25,       1,   25, 0.0, 2};
    RoundTrip<RnssGsi>("GSI", gsi, PtlRN_SetGSI, PtlRN_GetGSI,
                       [](const RnssGsi& a, RnssGsi& b) { b.talker = a.talker; });
    RnssFpd fpd{2304, 218114.78, 30, 5, 0, 31.5, 121.25, 20, 1, 2, -3, 2, 8, 9, 11, 1};
    RoundTrip<RnssFpd>("FPD", fpd, PtlRN_SetFPD, PtlRN_GetFPD,
                       [](const RnssFpd& a, RnssFpd& b) { b.talker = a.talker; });
    RnssHpd hpd{2304, 1.5, 30, 5, 0, 31.5, 121.25, 20, 1, 2, 3, 4, 5, 6, 0.5, -0.5, 0.25, 2, 8, 9, 4, 1};
    RoundTrip<RnssHpd>("HPD", hpd, PtlRN_SetHPD, PtlRN_GetHPD,
                       [](const RnssHpd& a, RnssHpd& b) { b.talker = a.talker; });
    RnssNtr ntr{12, 34, 56.78, 4, 500.1, 400.009, 299.989, -9.961, 25, 1};
    RoundTrip<RnssNtr>("NTR", ntr, PtlRN_SetNTR, PtlRN_GetNTR,
                       [](const RnssNtr& a, RnssNtr& b) { b.talker = a.talker; });
    RnssTra tra{12, 34, 56.78, 30, -5, 0, 4, 10, 1.5, 25, 1};
    RoundTrip<RnssTra>("TRA", tra, PtlRN_SetTRA, PtlRN_GetTRA,
                       [](const RnssTra& a, RnssTra& b) { b.talker = a.talker; });
    RnssAtr atr{12, 34, 56.78, 4, 2, 400.009, 299.989, 9.961, 5, 30.25, 5.5, 1};
    RoundTrip<RnssAtr>("ATR", atr, PtlRN_SetATR, PtlRN_GetATR,
                       [](const RnssAtr& a, RnssAtr& b) { b.talker = a.talker; });
    RnssShr shr{12, 34, 56.5, 30.125, 1, -2, 0.25, 0.1, 0.1, 0.2, 1, 1};
    // The INS flag is put back here instead of a talker.
    RoundTrip<RnssShr>("SHR", shr, PtlRN_SetSHR, PtlRN_GetSHR,
                       [](const RnssShr& a, RnssShr& b) { b.insFlag = a.insFlag; });
    RnssGst gst{12, 34, 56.75, 0.2, 0.3, 0.2, 0, 0.3, 0.25, 0.2, 1};
    RoundTrip<RnssGst>("GST", gst, PtlRN_SetGST, PtlRN_GetGST,
                       [](const RnssGst& a, RnssGst& b) { b.talker = a.talker; });
    // No fix is passed: the minus sign and the letter S of the northing must both survive the
    // parser.
    RnssPjk pjk{12, 34, 56.78, 3, 5, 2024, -3487738.169, 'S', 333734.111, 'E', 3, 12, 0.8, 1, 20.5};
    RoundTrip<RnssPjk>("PJK", pjk, PtlRN_SetPJK, PtlRN_GetPJK);
    RnssKsxt ksxt{2024, 3, 5, 12, 34, 56.75,   121.25,  31.5,  20.1234, 30,  5,    45,  5.091,
                  0,    3, 3, 10, 12, 299.989, 400.009, 9.961, 3.6,     3.6, -0.5, 1.5, 7};
    RoundTrip<RnssKsxt>("KSXT", ksxt, PtlRN_SetKSXT, PtlRN_GetKSXT, [](const RnssKsxt& a, RnssKsxt& b) {
        b.age = a.age;  // the two final fields are dropped
        b.baseSats = a.baseSats;
    });
}

// These functions do not fit the round-trip template: the AVR parser takes no length and relies on
// the terminating zero, and the YBM parser accepts its line without filling the record.
TEST(RnssCodec, PtnlAvrAndYbm) {
    RnssPtnlAvr rec{12, 34, 56.78, 30.0, -1.5, 2.0, 3, 1.2, 10};
    const std::string s = Write([&](char* o) { return SetPTNL_AVR(o, nullptr, &rec); });
    RnssPtnlAvr back{};
    EXPECT_EQ(GetPTNL_AVR(s.c_str(), &back), 0);
    EXPECT_EQ(Write([&](char* o) { return SetPTNL_AVR(o, nullptr, &back); }), s);
    EXPECT_EQ(GetPTNL_AVR("$PTNL,AVR,123456.78", &back), 0);  // missing fields: still 0
    EXPECT_EQ(GetPTNL_AVR(nullptr, &back), -1);
    RnssYbm ybm{};
    // A value other than 0 is preset so that a parser writing to the record would be noticed.
    ybm.lat = 5;
    EXPECT_EQ(PtlRN_GetYBM("$GPYBM,KX12345678,,1.0", 20, &ybm), 0);
    EXPECT_EQ(ybm.lat, 5);  // nothing read
}

TEST(RnssCodec, EdgeCases) {
    // ZDA keeps whole seconds.
    RnssZda zda{};
    EXPECT_EQ(PtlRN_GetZDA("$GPZDA,123456.78,05,03,2024,8,0*00", 34, &zda), 0);
    EXPECT_EQ(zda.hour, 12);
    EXPECT_EQ(zda.minute, 34);
    EXPECT_EQ(zda.sec, 56.0);
    // GSV line 3 of 2.
    RnssGsv gsv{};
    EXPECT_EQ(PtlRN_GetGSV("$GPGSV,2,3,06,01,1,2,3*00", 26, &gsv), -1);
    EXPECT_EQ(PtlRN_GetGSV("$GPGSV,20,17,80,01,1,2,3*00", 28, &gsv), -1);  // beyond the record's 16 lines
    // Index 16 would be the seventeenth line, one past the last that the record holds. The first
    // check shows that nothing is written, the second that the code is exactly -1.
    gsv.curIndex = 16;
    EXPECT_EQ(Write([&](char* o) { return PtlRN_SetGSV(o, nullptr, &gsv); }), "");
    EXPECT_EQ(PtlRN_SetGSV(std::string(64, ' ').data(), nullptr, &gsv), -1);
    // GSV line of fewer than four satellites: count mod 4 slots.
    EXPECT_EQ(PtlRN_GetGSV("$GPGSV,2,2,05,07,1.5,2.5,3.5*00", 31, &gsv), 0);
    EXPECT_EQ(gsv.prn[4], 7);
    EXPECT_EQ(gsv.snr[4], 3.5);
    // Lines over 1,024 bytes, missing fields, null arguments.
    const std::string longLine = "$GPGGA," + std::string(1100, '1');
    RnssGga gga{};
    // The line has 7 + 1,100 = 1,107 bytes; its length alone gives -5.
    EXPECT_EQ(PtlRN_GetGGA(longLine.c_str(), static_cast<int>(longLine.size()), &gga), -5);
    EXPECT_EQ(PtlRN_GetGGA("$GPGGA,123456.78,3130.0,N", 25, &gga), -1);
    // Fields are stored as they are read, so a call that returns -1 can leave the record partly
    // filled. Callers must look at the result before using it.
    EXPECT_EQ(gga.hour, 12);  // read before the gap
    EXPECT_EQ(PtlRN_GetGGA(nullptr, 10, &gga), -1);
    EXPECT_EQ(PtlRN_GetDOP("$GPDOP,1", 8, nullptr), -1);
    // A line without a terminating zero is read no further than its length.
    char raw[16];
    // The sentence fills all 16 bytes, leaving no room for a zero. The tail 00 is accepted
    // although the XOR of these characters is 03, so this parser does not compare the checksum.
    std::memcpy(raw, "$GPHDT,12.5,T*00", 16);
    RnssHdt hdt{};
    EXPECT_EQ(PtlRN_GetHDT(raw, 16, &hdt), 0);
    EXPECT_EQ(hdt.heading, 12.5);
}

TEST(RnssCodec, ControlSentenceAndVersion) {
    // The frame test accepts different talkers and lower case, and gives a different code for
    // another sentence (-7) than for a null pointer (-1).
    EXPECT_EQ(PtlRN_GetFrameID("$GPCTR,10,1,0"), 0);
    EXPECT_EQ(PtlRN_GetFrameID("$bdctr,10,1,0"), 0);
    EXPECT_EQ(PtlRN_GetFrameID("$GPGGA,1"), -7);
    EXPECT_EQ(PtlRN_GetFrameID(nullptr), -1);
    CtrRecord ctr{};
    EXPECT_EQ(PtlRN_GetCTR("$GPCTR,10,1", 11, &ctr), -1);
    // The three fields are complete this time and the line is 14 + 1,020 = 1,034 bytes long, so
    // the refusal comes from the length.
    const std::string longCtr = "$GPCTR,10,1,0," + std::string(1020, '0');
    EXPECT_EQ(PtlRN_GetCTR(longCtr.c_str(), static_cast<int>(longCtr.size()), &ctr), -5);

    RnssVersion v{};
    std::strcpy(v.firmware, "KX1.2.3");
    std::strcpy(v.fpga, "F100");
    std::strcpy(v.arm, "A200");
    std::strcpy(v.baseband, "B300");
    std::strcpy(v.positioning, "P400");
    std::strcpy(v.kernel, "K500");
    std::strcpy(v.webServer, "W600");
    std::strcpy(v.bootRom, "R800");
    std::string s = Write([&](char* o) { return PtlRN_SetVER(o, 8192, &v); });
    // One version string is left empty in the record, and its field still keeps its comma between
    // W600 and R800.
    EXPECT_EQ(s.substr(0, s.find('*')), "$BDVER,KX1.2.3,F100,A200,B300,P400,K500,W600,,R800");
    std::memset(v.fpga, 'X', sizeof v.fpga);  // no terminator: cut at the field
    s = Write([&](char* o) { return PtlRN_SetVER(o, 8192, &v); });
    // The 27 characters reach two into the following field. They show nine X, a comma and then A2,
    // so the unterminated text does not run on into its neighbour.
    EXPECT_EQ(s.substr(0, 27), "$BDVER,KX1.2.3,XXXXXXXXX,A2");
    RnssAws aws{11, {1.5, 2, -3}};
    s = Write([&](char* o) { return PtlRN_SetAWS(o, nullptr, &aws); });
    EXPECT_EQ(s.substr(0, s.find('*')), "$BDAWS,11,1.500,2.000,-3.000");
}

}  // namespace
