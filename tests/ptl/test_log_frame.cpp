// Log framing: headers, trailers, the binary header reader and the code maps,
// checked against an independent reader (crcmod) where bytes leave the receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_capture.h"
#include "novatel_oracle.h"
#include "ptl/log_frame.h"
#include "runtime/trace.h"

namespace {

// A valid long header that the tests change field by field. What is not set here stays zero,
// including reserved and isShort, so a short header has to be asked for.
LogHeaderInfo Example() {
    LogHeaderInfo hd{};
    hd.messageId = 5;
    hd.port = 1;  // COM1
    hd.idle = 85.5f;
    hd.timeStatus = 9;
    hd.week = 2200;
    hd.seconds = 345600.5;
    hd.swVersion = 512;
    return hd;
}

// A whole binary frame with a body of the given bytes.
std::string BinaryFrame(const LogHeaderInfo& hd, const std::string& body) {
    // The header writer refuses a buffer below MAX_NOVATEL_FRAME_LEN however small the frame is,
    // so the full size is needed even for an empty body.
    std::vector<uint8_t> buf(MAX_NOVATEL_FRAME_LEN);
    // Returns the header length in bits, or a negative code on refusal, so it must be checked
    // before the division by 8 turns it into a byte offset.
    int bits = PtlNovatelOut_SetNovatelHeaderB(buf.data(), static_cast<int>(buf.size()), &hd);
    if (bits < 0) return "";
    int n = bits / 8;
    // The body must leave room for the CRC in the buffer; the tests pass 40 bytes at most.
    std::memcpy(buf.data() + n, body.data(), body.size());
    int len = PtlNovatelOut_CloseB(buf.data(), n + static_cast<int>(body.size()),
                                   static_cast<int>(buf.size()), hd.isShort);
    // The length is given explicitly because a binary frame may contain zero bytes, which would
    // otherwise end the string early.
    return len > 0 ? std::string(reinterpret_cast<char*>(buf.data()), len) : "";
}

TEST(LogFrame, AsciiAndAbbreviatedHeadersOfTheExample) {
    LogHeaderInfo hd = Example();
    char text[kNovatelHeaderTextMax];
    int n = PtlNovatelOut_SetNovatelHeaderA(text, "LOGLISTA", &hd);
    // Building the string from the returned length checks that length along with the text.
    EXPECT_EQ(std::string(text, n), "#LOGLISTA,COM1,0,85.5,FINESTEERING,2200,345600.500,00000000,0000,512;");
    n = PtlNovatelOut_SetNovatelHeaderAA(text, "LOGLIST", &hd);
    EXPECT_EQ(std::string(text, n),
              "<LOGLIST COM1 0 85.5 FINESTEERING 2200 345600.500 00000000 0000 512\r\n");
    // A short header keeps only the name, week and seconds. The ASCII form also changes its first
    // character from # to %, while the abbreviated form keeps <.
    hd.isShort = 1;
    n = PtlNovatelOut_SetNovatelHeaderA(text, "INSPVASA", &hd);
    EXPECT_EQ(std::string(text, n), "%INSPVASA,2200,345600.500;");
    n = PtlNovatelOut_SetNovatelHeaderAA(text, "INSPVAS", &hd);
    EXPECT_EQ(std::string(text, n), "<INSPVAS 2200 345600.500\r\n");
    // Status 10 is the highest one used as valid in these tests. With 11 the text writer returns
    // 0, where the binary writers return -97.
    hd.timeStatus = 11;
    EXPECT_EQ(PtlNovatelOut_SetNovatelHeaderA(text, "X", &hd), 0);
}

TEST(LogFrame, AsciiTrailerIsTheCrcOfTheTextAfterTheSync) {
    LogHeaderInfo hd = Example();
    char text[MAX_NOVATEL_FRAME_LEN];
    std::vector<std::string> frames;
    for (int isShort : {0, 1}) {
        hd.isShort = static_cast<uint8_t>(isShort);
        int n = PtlNovatelOut_SetNovatelHeaderA(text, "TESTA", &hd);
        // Appends the body directly after the header, and n moves on with it, because CloseA needs
        // the length of everything written so far.
        n += std::snprintf(text + n, sizeof text - n, "1,2.5,\"x\"");
        n = PtlNovatelOut_CloseA(text, n, sizeof text);
        ASSERT_GT(n, 0);
        frames.emplace_back(text, n);
    }
    // All frames go to the independent reader in one call, and the results come back in the same
    // order.
    std::vector<std::string> got = NovatelCheck(frames);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(JsonField(got[0], "crc_ok"), "true") << got[0];
    EXPECT_EQ(JsonField(got[0], "framing"), "ascii");
    EXPECT_EQ(JsonField(got[1], "crc_ok"), "true") << got[1];
    EXPECT_EQ(JsonField(got[1], "framing"), "short_ascii");
    // No room for the trailer: nothing.
    EXPECT_EQ(PtlNovatelOut_CloseA(text, 20, 30), 0);
}

TEST(LogFrame, BinaryHeaderFieldsLengthAndCrc) {
    // The rows pin two different conversions. Seconds round to the nearest millisecond:
    // 345600.4996 gives 345600500 and 604799.9994 gives 604799999. Idle is stored in half percents
    // and cut off: 99.9 doubled is 199.8, which becomes 199.
    struct Case {
        double seconds;
        float idle;
        uint32_t timeStatus;
        int32_t ms;
        int idleByte;
        const char* status;
    };
    const Case cases[] = {
        {345600.4996, 85.5f, 9, 345600500, 171, "FINESTEERING"},
        {1.0, 99.9f, 3, 1000, 199, "COARSE"},
        {0.0, 100.0f, 0, 0, 200, "UNKNOWN"},
        {604799.9994, 0.0f, 10, 604799999, 0, "SATTIME"},
    };
    std::vector<std::string> frames;
    for (const Case& c : cases) {
        LogHeaderInfo hd = Example();
        hd.port = 5;  // ICOM1: code A0
        hd.seconds = c.seconds;
        hd.idle = c.idle;
        hd.timeStatus = c.timeStatus;
        hd.reserved = 0xBEEF;
        frames.push_back(BinaryFrame(hd, std::string(40, 'b')));
        // 28 header bytes, 40 body bytes and 4 CRC bytes make 72.
        ASSERT_EQ(frames.back().size(), 72u);
        // Bytes 8 and 9 hold the body length, low byte first. It leaves out the header and the
        // CRC, hence 40 and not 72.
        EXPECT_EQ(static_cast<uint8_t>(frames.back()[8]), 40);
        EXPECT_EQ(static_cast<uint8_t>(frames.back()[9]), 0);
    }
    LogHeaderInfo shortHd = Example();
    shortHd.isShort = 1;
    frames.push_back(BinaryFrame(shortHd, std::string(40, 's')));
    // The short header takes 12 bytes, so the same body gives 12 + 40 + 4 = 56.
    ASSERT_EQ(frames.back().size(), 56u);

    std::vector<std::string> got = NovatelCheck(frames);
    ASSERT_EQ(got.size(), frames.size());
    // Only the long frames match the table by index. The short frame was added last and is checked
    // through got.back().
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(JsonField(got[i], "crc_ok"), "true");
        EXPECT_EQ(JsonField(got[i], "header_length"), "28");
        // 160 is the code A0 in decimal.
        EXPECT_EQ(JsonField(got[i], "port"), "160");
        EXPECT_EQ(JsonField(got[i], "msg"), "5");
        EXPECT_EQ(JsonField(got[i], "ms"), std::to_string(cases[i].ms));
        EXPECT_EQ(JsonField(got[i], "idle"), std::to_string(cases[i].idleByte));
        EXPECT_EQ(JsonField(got[i], "time_status"), cases[i].status);
        EXPECT_EQ(JsonField(got[i], "reserved"), std::to_string(0xBEEF));
        EXPECT_EQ(JsonField(got[i], "version"), "512");
    }
    EXPECT_EQ(JsonField(got.back(), "framing"), "short_binary");
    EXPECT_EQ(JsonField(got.back(), "crc_ok"), "true");
    EXPECT_EQ(JsonField(got.back(), "body_length"), "40");
    EXPECT_EQ(JsonField(got.back(), "week"), "2200");
}

TEST(LogFrame, BinaryHeaderReadsBack) {
    LogHeaderInfo hd = Example();
    hd.reserved = 0x1234;
    // 99.5 is a whole number of half percents, so it survives the trip through one byte; 99.9
    // would come back as 99.5.
    hd.idle = 99.5f;
    std::string fr = BinaryFrame(hd, "abcd");
    LogHeaderInfo back{};
    // 28 bytes are enough because the reader needs the header only, not the body or the CRC.
    ASSERT_EQ(PtlNovatelOut_GetNovatelHeaderB(reinterpret_cast<const uint8_t*>(fr.data()), 28, &back), 0);
    EXPECT_EQ(back.messageId, 5);
    EXPECT_EQ(back.port, 1);
    EXPECT_FLOAT_EQ(back.idle, 99.5f);
    EXPECT_EQ(back.timeStatus, 9u);
    EXPECT_EQ(back.week, 2200);
    EXPECT_DOUBLE_EQ(back.seconds, 345600.5);
    EXPECT_EQ(back.reserved, 0x1234);
    EXPECT_EQ(back.swVersion, 512);
    EXPECT_EQ(back.isShort, 0);

    // ICOM1's code A0 reads back as THISPORT; the CCOM and MCOM codes as themselves.
    const struct {
        int port;
        int back;
    } ports[] = {{5, 0}, {2, 2}, {13, 13}, {21, 21}, {11, 11}};
    // With an empty body each frame is 28 + 4 = 32 bytes, the length passed to the reader.
    for (auto p : ports) {
        hd.port = static_cast<uint8_t>(p.port);
        fr = BinaryFrame(hd, "");
        ASSERT_EQ(PtlNovatelOut_GetNovatelHeaderB(reinterpret_cast<const uint8_t*>(fr.data()), 32, &back), 0);
        EXPECT_EQ(back.port, p.back) << p.port;
    }

    LogHeaderInfo s = Example();
    s.isShort = 1;
    s.seconds = 12.25;
    fr = BinaryFrame(s, std::string(20, 'x'));
    // 12 + 20 + 4 = 36 bytes. The reader is not told that the frame is short and has to find that
    // out from its bytes.
    ASSERT_EQ(PtlNovatelOut_GetNovatelHeaderB(reinterpret_cast<const uint8_t*>(fr.data()), 36, &back), 0);
    EXPECT_EQ(back.isShort, 1);
    EXPECT_EQ(back.messageId, 5);
    EXPECT_DOUBLE_EQ(back.seconds, 12.25);
}

TEST(LogFrame, Refusals) {
    // Must be in place before the refused calls, because the checks below count the messages those
    // calls print.
    ConsoleCapture console;
    tracelevel(0);
    LogHeaderInfo hd = Example();
    std::vector<uint8_t> buf(MAX_NOVATEL_FRAME_LEN);
    // The spacing belongs to the expected text: this writer prints its condition without spaces
    // around the operators, the Kavex writer prints its own with them.
    const std::string writer = "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)\r\n";
    // One byte below the required 8192.
    EXPECT_EQ(PtlNovatelOut_SetNovatelHeaderB(buf.data(), 8191, &hd), -97);
    EXPECT_EQ(console.count(writer), 1);
    EXPECT_EQ(PtlNovatelOut_SetNovatelHeaderB(nullptr, 8192, &hd), -97);
    hd.timeStatus = 11;
    EXPECT_EQ(PtlNovatelOut_SetNovatelHeaderB(buf.data(), 8192, &hd), -97);
    // The count runs over the whole test: too small a buffer, a null buffer and a bad time status
    // have each printed the line once.
    EXPECT_EQ(console.count(writer), 3);
    EXPECT_TRUE(console.has("log_frame.cpp@")) << console.text();
    EXPECT_EQ(PtlKavexOut_SetKavexHeaderB(buf.data(), 100, &hd), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)\r\n"));
    // The status has to be valid again, or the next call would be refused for the value left over
    // from above.
    hd.timeStatus = 9;
    EXPECT_EQ(PtlKavexOut_SetKavexHeaderB(buf.data(), 8192, &hd), 32);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[3], 0x55);
    hd.isShort = 1;
    // A short header gives 0 here, not the -97 of a refused argument.
    EXPECT_EQ(PtlKavexOut_SetKavexHeaderB(buf.data(), 8192, &hd), 0);

    LogHeaderInfo back{};
    std::string fr = BinaryFrame(Example(), "");
    const uint8_t* p = reinterpret_cast<const uint8_t*>(fr.data());
    EXPECT_EQ(PtlNovatelOut_GetNovatelHeaderB(p, 27, &back), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= HEADER_LEN) && (hd != NULL)\r\n"));
    // The damage goes into a copy, so fr stays a good frame and p, which points into it, stays
    // valid.
    std::string bad = fr;
    bad[7] = 0;  // NOPORT
    EXPECT_EQ(PtlNovatelOut_GetNovatelHeaderB(reinterpret_cast<const uint8_t*>(bad.data()), 32, &back), -97);
    bad = fr;
    bad[13] = 21;  // no such time status
    EXPECT_EQ(PtlNovatelOut_GetNovatelHeaderB(reinterpret_cast<const uint8_t*>(bad.data()), 32, &back), -97);
}

TEST(LogFrame, CodeMaps) {
    // Indexed by the quality number: 1 must give 50 and 4 must give 17. Numbers outside 0 to 7
    // give -1.
    const int qualityCodes[] = {0, 50, 34, 18, 17, 16, 69, 19};
    for (int q = 0; q < 8; ++q) EXPECT_EQ(PVBExhchange(q), qualityCodes[q]) << q;
    EXPECT_EQ(PVBExhchange(8), -1);
    EXPECT_EQ(PVBExhchange(-1), -1);
    EXPECT_EQ(PtlNovatelOut_GetSolStatus(15), 56);
    EXPECT_EQ(PtlNovatelOut_GetSolStatus(18), 0);
    // This map does not undo PVBExhchange: it turns 19 into 6, while PVBExhchange gives 19 for 7.
    EXPECT_EQ(PtlNovatelOut_SolStatB2Index(19), 6);
    EXPECT_EQ(PtlNovatelOut_SolStatB2Index(2), 5);
    EXPECT_STREQ(PtlNovatelOut_GetTimeStatusStr(3), "COARSE");
    // The binary writers list verifyHD in their argument conditions, so it has to turn down a null
    // header by itself.
    EXPECT_EQ(verifyHD(nullptr), 0);
}

}  // namespace
