// RTCM 3 station messages: 1005/1006 position and height, 1007/1008/1033 descriptors, 1029 text and
// 1230 GLONASS code-phase biases; round trips, length checks and the texts longer than 31 characters.
#include "rtcm3_test_util.h"

namespace {

// Frame of 1007/1008/1033 with the given texts (counts as given) and setup id.
std::vector<uint8_t> descriptorFrame(int type, int staid, const std::vector<std::string>& texts, int setup) {
    // The setup id comes right behind the first text and the other texts follow it: 1007 has one
    // text, 1008 two and 1033 five.
    TestPacker p;
    p.u(12, type).u(12, staid);
    for (size_t i = 0; i < texts.size(); i++) {
        p.u(8, texts[i].size()).text(texts[i]);
        if (i == 0) p.u(8, setup);
    }
    return makeFrame(p.bytes());
}

TEST(Rtcm3Station, PositionRoundTripRoundsToTenthOfMillimetre) {
    // floor would move each of these by 0.1 mm
    const double pos[][3] = {{-2148744.12344, 4426641.56786, -4044655.98764},
                             {0.00006, -0.00006, 6378137.00009},
                             {1114104.5999, -4850729.7108, 3975521.4643}};
    const double want[][3] = {{-2148744.1234, 4426641.5679, -4044655.9876},
                              {0.0001, -0.0001, 6378137.0001},
                              {1114104.5999, -4850729.7108, 3975521.4643}};
    // Coordinates travel in steps of 0.1 mm: 4426641.56786 is 44266415678.6 steps, sent as
    // 44266415679 and read back as 4426641.5679.
    for (int type : {1005, 1006}) {
        for (int i = 0; i < 3; i++) {
            RtcmRecord enc, dec;
            // 4095 is the largest 12-bit station id; the height 6.5535 below is 65535 steps of 0.1
            // mm, the largest 16-bit value.
            enc->stationId = 4095;
            for (int k = 0; k < 3; k++) enc->station.referencePosition[k] = pos[i][k];
            enc->station.antennaHeight = 6.5535;
            EXPECT_EQ(feedFrame(dec.get(), generated(enc.get(), type)), 5);
            EXPECT_EQ(dec->stationId, 4095);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(dec->station.referencePosition[k], want[i][k], 1e-9) << type;
            // 1005 has no height field, so its decoder leaves delta type and height at 0.
            EXPECT_EQ(dec->station.deltaType, type == 1006 ? 1 : 0);
            EXPECT_NEAR(dec->station.antennaHeight, type == 1006 ? 6.5535 : 0.0, 1e-12);
            // and a decoded position re-encodes to itself
            RtcmRecord again;
            // Compared exactly below: a position already on the 0.1 mm grid must not drift when it
            // is decoded and sent again.
            EXPECT_EQ(feedFrame(again.get(), generated(dec.get(), type)), 5);
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(again->station.referencePosition[k], dec->station.referencePosition[k]);
        }
    }
}

TEST(Rtcm3Station, AntennaHeightOutsideFieldIsSentAsZero) {
    // Both lie outside 0 to 6.5535. Without a range check 7.0 would be 70000 steps and wrap in 16
    // bits to 4464, a plausible but wrong 0.4464.
    for (double h : {7.0, -0.1}) {
        RtcmRecord enc, dec;
        enc->station.antennaHeight = h;
        EXPECT_EQ(feedFrame(dec.get(), generated(enc.get(), 1006)), 5);
        EXPECT_EQ(dec->station.antennaHeight, 0.0) << h;
    }
}

TEST(Rtcm3Station, PositionLengthChecks) {
    RtcmRecord enc;
    auto f1005 = generated(enc.get(), 1005);
    auto f1006 = generated(enc.get(), 1006);
    // Strips the 3-byte frame header and the 3-byte CRC. makeFrame wraps the altered payloads
    // anew, so the length check decides and not the CRC.
    std::vector<uint8_t> p1005(f1005.begin() + 3, f1005.end() - 3), p1006(f1006.begin() + 3, f1006.end() - 3);
    auto longer = p1005;
    longer.push_back(0);  // 23 bytes of header and payload
    auto shorter = p1006;
    shorter.pop_back();
    // A 1005 payload is 19 bytes and a 1006 payload 21. Both altered ones have 20, one too many
    // for 1005 and one too few for 1006.
    struct {
        std::vector<uint8_t> payload;
        int result;
    } cases[] = {{p1005, 5}, {longer, -1}, {p1006, 5}, {shorter, -1}};
    for (auto& c : cases) {
        RtcmRecord dec;
        EXPECT_EQ(feedFrame(dec.get(), makeFrame(c.payload)), c.result) << c.payload.size();
        if (c.result < 0) {
            EXPECT_EQ(dec->rtcm3MessageCount[5] + dec->rtcm3MessageCount[6], 0u);
        }
    }
}

TEST(Rtcm3Station, DescriptorsRoundTrip) {
    RtcmRecord enc;
    enc->stationId = 77;
    StationInfo& st = enc->station;
    strcpy(st.antennaDescriptor, "LEIAR25.R4      LEIT");
    strcpy(st.antennaSerial, "12345678901234567890123456789012345");  // 35: sent as 31
    strcpy(st.receiverType, "KAVEX Q7");
    strcpy(st.receiverFirmware, "0A0B0C0D");
    strcpy(st.receiverSerial, "SN-0001");
    // Above 127, so an id read as a signed byte would come back negative.
    st.antennaSetupId = 200;
    for (int type : {1007, 1008, 1033}) {
        RtcmRecord dec;
        // 1007 carries no serial number, so the old one has to be cleared and not left beside the
        // new antenna.
        strcpy(dec->station.antennaSerial, "old");
        EXPECT_EQ(feedFrame(dec.get(), generated(enc.get(), type)), type == 1033 ? 42 : 5);
        const StationInfo& d = dec->station;
        EXPECT_STREQ(d.antennaDescriptor, st.antennaDescriptor);
        EXPECT_EQ(d.antennaSetupId, 200);
        EXPECT_STREQ(d.antennaSerial, type == 1007 ? "" : "1234567890123456789012345678901");
        EXPECT_STREQ(d.receiverType, type == 1033 ? "KAVEX Q7" : "");
        EXPECT_STREQ(d.receiverFirmware, type == 1033 ? "0A0B0C0D" : "");
        EXPECT_STREQ(d.receiverSerial, type == 1033 ? "SN-0001" : "");
    }
}

TEST(Rtcm3Station, LongTextsKeep31CharactersAndTheFieldsBehindThem) {
    std::string forty(40, 'A'), thirtyTwo(32, 'B');
    RtcmRecord dec;
    EXPECT_EQ(feedFrame(dec.get(), descriptorFrame(1007, 3, {forty}, 17)), 5);
    EXPECT_EQ(std::string(dec->station.antennaDescriptor), std::string(31, 'A'));
    // Right only if the decoder steps over the 40 bytes sent, although it stores 31 of them.
    EXPECT_EQ(dec->station.antennaSetupId, 17);

    RtcmRecord dec33;
    EXPECT_EQ(
        feedFrame(dec33.get(), descriptorFrame(1033, 3, {forty, thirtyTwo, "rx type", "fw", "serial"}, 9)),
        42);
    const StationInfo& d = dec33->station;
    EXPECT_EQ(std::string(d.antennaDescriptor), std::string(31, 'A'));
    EXPECT_EQ(d.antennaSetupId, 9);
    EXPECT_EQ(std::string(d.antennaSerial), std::string(31, 'B'));
    EXPECT_STREQ(d.receiverType, "rx type");
    EXPECT_STREQ(d.receiverFirmware, "fw");
    EXPECT_STREQ(d.receiverSerial, "serial");

    // counts claiming more text than the frame holds are rejected without reading past it
    auto f = descriptorFrame(1008, 3, {"abc", "defgh"}, 1);
    std::vector<uint8_t> payload(f.begin() + 3, f.end() - 3);
    // Byte 3 follows the 12-bit type and the 12-bit station id. It now claims 200 bytes where
    // three are present.
    payload[3] = 200;  // descriptor count
    RtcmRecord bad;
    strcpy(bad->station.antennaDescriptor, "kept");
    EXPECT_EQ(feedFrame(bad.get(), makeFrame(payload)), -1);
    // The counts have to be checked before the first text is stored, or a refused message would
    // leave half its data in the station.
    EXPECT_STREQ(bad->station.antennaDescriptor, "kept");
}

TEST(Rtcm3Station, TextMessage1029) {
    // `units` replaces the true byte count unless it is negative, to build messages whose count
    // disagrees with their text. The fields before the text take 72 bits, or 9 bytes.
    auto frame1029 = [](int staid, const std::string& text, int nchar, int units = -1) {
        TestPacker p;
        p.u(12, 1029).u(12, staid).u(16, 60000).u(17, 3600).u(7, nchar);
        p.u(8, units < 0 ? text.size() : static_cast<size_t>(units)).text(text);
        return makeFrame(p.bytes());
    };
    RtcmRecord rtcm;
    rtcm->stationId = 5;
    strcpy(rtcm->options, "-STA=5");
    EXPECT_EQ(feedFrame(rtcm.get(), frame1029(9, "hello base", 10)), 0);  // no station-id rule
    EXPECT_STREQ(rtcm->messageText, "hello base");
    EXPECT_EQ(rtcm->rtcm3MessageCount[29], 1u);
    std::string t127(127, 'x');
    EXPECT_EQ(feedFrame(rtcm.get(), frame1029(5, t127, 127)), 0);
    EXPECT_EQ(std::string(rtcm->messageText), std::string(126, 'x'));
    // The count of three code units is right here, but 20 characters cannot come from three bytes.
    EXPECT_EQ(feedFrame(rtcm.get(), frame1029(5, "abc", 20)), -1);  // text not inside the frame
    // Type 1029 and station 5 in 8 bytes, one short of the fields before the text.
    EXPECT_EQ(feedFrame(rtcm.get(), makeFrame({0x40, 0x50, 0x05, 0, 0, 0, 0, 0})), -1);
    // The record serves the whole test, so the counter adds up: two messages accepted, two refused
    // and not counted.
    EXPECT_EQ(rtcm->rtcm3MessageCount[29], 2u);

    // UTF-8 text: the code units are the bytes. Whole texts come back whole; a text longer than 126
    // bytes is cut back to a whole character; a code-unit count beyond the frame is refused.
    auto repeat = [](const std::string& t, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += t;
        return out;
    };
    const std::string euros = "a" + repeat("\u20ac", 42);  // 3 bytes each: 127 bytes, 43 characters
    // The stored text ends at the last whole character within 126 bytes: 1 + 41 x 3 = 124 bytes of
    // the euro text remain, as a 42nd euro sign would need 127.
    struct {
        std::string text;
        int nchar, units;
        int result;
        std::string stored;
    } utf8[] = {
        {"Gr\u00fc\u00dfe aus K\u00f6ln", 14, 17, 0, "Gr\u00fc\u00dfe aus K\u00f6ln"},
        {euros, 43, 127, 0, euros.substr(0, 1 + 41 * 3)},
        {repeat("\u00e9", 70), 70, 140, 0, repeat("\u00e9", 63)},  // 126 bytes end on a whole character
        {"abc", 3, 20, -1, "kept"},                                // code units not inside the frame
    };
    for (const auto& c : utf8) {
        // Reset for each row, so that a refused message can show it left the old text alone.
        strcpy(rtcm->messageText, "kept");
        EXPECT_EQ(feedFrame(rtcm.get(), frame1029(5, c.text, c.nchar, c.units)), c.result) << c.text;
        EXPECT_EQ(std::string(rtcm->messageText), c.stored) << c.text;
    }
}

TEST(Rtcm3Station, GlonassCodePhaseBiases) {
    // Biases are 16-bit multiples of 0.02, so 655.34 is the largest at 32767 steps. The highest
    // mask bit stands for the first bias, which makes 0x4 the second one alone; a bias of 0 is
    // left out. 0.039 is 1.95 steps, cut to 1 and read back as 0.02.
    struct {
        double in[4];
        int mask;
        double out[4];
    } cases[] = {
        {{0.06, -0.06, 655.34, -655.34}, 0xF, {0.06, -0.06, 655.34, -655.34}},
        {{0.0, 1.5, 0.0, 0.0}, 0x4, {0.0, 1.5, 0.0, 0.0}},
        {{0.039, -0.039, 0.0, 0.0}, 0xC, {0.02, -0.02, 0.0, 0.0}},  // truncation toward zero
        {{0.0, 0.0, 0.0, 0.0}, 0x0, {0.0, 0.0, 0.0, 0.0}},
    };
    for (auto& c : cases) {
        RtcmRecord enc, dec;
        for (int i = 0; i < 4; i++) enc->station.gloCodePhaseBias[i] = c.in[i];
        enc->station.gloCodePhaseAligned = 1;
        auto f = generated(enc.get(), 1230);
        // 3 bytes of frame header and 4 of fixed fields, 2 per bias sent and 3 of CRC: 10 bytes
        // for an empty mask, 18 for a full one.
        EXPECT_EQ(static_cast<int>(f.size()), 7 + 3 + 2 * __builtin_popcount(c.mask));
        EXPECT_EQ(static_cast<int>(getbitu(f.data(), 52, 4)), c.mask);
        // The preset 99 shows that biases missing from the mask are set to 0 and do not keep an
        // earlier value.
        for (int i = 0; i < 4; i++) dec->station.gloCodePhaseBias[i] = 99.0;
        EXPECT_EQ(feedFrame(dec.get(), f), 32);
        EXPECT_EQ(dec->station.gloCodePhaseAligned, 1);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(dec->station.gloCodePhaseBias[i], c.out[i], 1e-12) << i;
    }
    // an invalid bias reads 0; a length that does not match the mask is rejected
    TestPacker p;
    // Mask 0x9 announces the first and fourth bias. -32768 marks the first as invalid, and 50 x
    // 0.02 gives 1.0 for the fourth.
    p.u(12, 1230).u(12, 1).u(1, 0).u(3, 0).u(4, 0x9).s(16, -32768).s(16, 50);
    RtcmRecord dec;
    EXPECT_EQ(feedFrame(dec.get(), makeFrame(p.bytes())), 32);
    EXPECT_EQ(dec->station.gloCodePhaseBias[0], 0.0);
    EXPECT_NEAR(dec->station.gloCodePhaseBias[3], 1.0, 1e-12);
    auto payload = p.bytes();
    // The mask fixes the payload length at 4 + 2 x 2 = 8 bytes, so a ninth is refused.
    payload.push_back(0);
    EXPECT_EQ(feedFrame(dec.get(), makeFrame(payload)), -1);
}

}  // namespace
