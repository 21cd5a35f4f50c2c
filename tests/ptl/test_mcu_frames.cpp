// Frames of the auxiliary microcontroller: layout, CRC against crcmod, round trips
// of every writer and reader, refusals and the status printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "console_capture.h"
#include "ptl/config_logs.h"
#include "ptl/mcu_frames.h"
#include "run_command.h"
#include "runtime/trace.h"

namespace {

// Multi-byte values have differing bytes, so a swapped order shows: week 2345 is 0x0929 and must
// leave as 29 09. Fields not set here stay zero.
McuFrameHead Head(uint16_t id) {
    McuFrameHead h{};
    h.messageId = id;
    h.port = 0xC3;
    h.week = 2345;
    h.milliseconds = 345678123;
    h.reserved[0] = 0x5A;
    h.reserved[1] = 0xA5;
    return h;
}

// Gives nearly every field its own value, so that a field written to the wrong place shows up in
// the layout, round trip and printer tests. Changing a number here means changing the expected
// bytes and lines there.
McuStatusInfo Status() {
    McuStatusInfo s{};
    const McuFrameHead h = Head(MCU_STATUS_MESSAGE_ID);
    // This depends on McuStatusInfo starting with the same fields in the same order as
    // McuFrameHead; moving one of them would fill the record wrongly without a compile error.
    std::memcpy(static_cast<void*>(&s), &h, sizeof h);  // the record's first 16 bytes are the head
    for (int i = 0; i < 16; ++i) s.boardId[i] = static_cast<uint8_t>(0xB0 + i);
    // The texts are copied without a terminating zero, so they must be read by length.
    std::memcpy(s.idBlock, "SN0123456789", 12);
    std::memcpy(s.fpgaVersion, "F1.2", 4);
    std::memcpy(s.armVersion, "A3.4", 4);
    std::memcpy(s.basebandVersion, "PB5.67", 6);
    std::memcpy(s.idTail, "CK89", 4);
    s.ppsMMcu = -12345;
    s.ppsSMcu = 67890;
    s.secondCounter = 1;
    s.ppsBias = -1.25f;
    // Each signal gets a number, a first level from 40 and a second level from 30. The eighth one
    // holds 8, 47 and 37, and that 37 is the G2_CNR_S line in the printer test.
    for (int i = 0; i < MCU_SIGNALS; ++i) {
        s.bestSignal[i][0] = static_cast<uint8_t>(i + 1);
        s.bestSignal[i][1] = static_cast<uint8_t>(40 + i);
        s.bestSignal[i][2] = static_cast<uint8_t>(30 + i);
    }
    s.posSats = 21;
    s.posType = 4;
    s.lat = 30.123456789;
    s.lon = -114.987654321;
    s.height = 45.6789f;
    s.diffAge = -3;
    s.headingSats = 17;
    s.headingType = 5;
    s.heading = 271.37f;
    s.pitch = -2.25f;
    s.baseline = 1.5f;
    s.fpgaTemp = -7;
    // Scaled integers: the printer shows 1205 as 12.05, the current 87 as 0.87 and temperStm32 415
    // as 41.5.
    s.voltage = 1205;
    s.current = 87;
    s.resetCur = 3;
    s.rfmVcc = 330;
    s.rfsVcc = 331;
    s.nMaster = 40;
    s.nSlave = 38;
    s.temperStm32 = 415;
    return s;
}

std::string Hex(const uint8_t* p, int n) {
    std::string s;
    char h[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(h, sizeof h, "%02x", p[i]);
        s += h;
    }
    return s;
}

// Builds the value from single bytes, so neither alignment nor the host's byte order matters. The
// top byte is cast first because a shift by 24 in a signed int would overflow from 0x80 upwards.
uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TEST(McuFrames, StatusFrameLayoutAndCrc) {
    const McuStatusInfo s = Status();
    uint8_t f[256];
    // 28 header bytes, 160 body bytes and 4 CRC bytes make 192.
    ASSERT_EQ(PtlSTM32_SetStatInfo(f, sizeof f, &s), 192);
    // The values appear low byte first: the id 4006 is 0x0FA6 and gives A6 0F, the body length 160
    // gives A0 00, and the milliseconds 345678123 are 0x149AA12B and give 2B A1 9A 14.
    const uint8_t head[28] = {0xAA, 0x44, 0x12, 28,   0xA6, 0x0F, 0, 0xC3, 0xA0, 0x00, 0,    0,    0, 0,
                              0x29, 0x09, 0x2B, 0xA1, 0x9A, 0x14, 0, 0,    0,    0,    0x5A, 0xA5, 0, 0};
    // Comparing hex text makes a failure print both byte rows.
    EXPECT_EQ(Hex(f, 28), Hex(head, 28));
    // Body fields at their offsets, least significant byte first.
    EXPECT_EQ(f[28], 0xB0);
    EXPECT_EQ(std::memcmp(f + 28 + 16, "SN0123456789", 12), 0);
    EXPECT_EQ(static_cast<int32_t>(Le32(f + 28 + 66)), -12345);
    EXPECT_EQ(f[28 + 82], 1);   // B1 PRN
    EXPECT_EQ(f[28 + 83], 40);  // B1 CNR
    EXPECT_EQ(f[28 + 84], 30);  // B1 CNR_S
    EXPECT_EQ(f[28 + 106], 21);
    double lat;
    uint64_t bits = 0;
    // Collects the eight bytes as an integer and copies its bits into a double, so the latitude
    // can be compared exactly, without a tolerance.
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(f[28 + 108 + i]) << (8 * i);
    std::memcpy(&lat, &bits, 8);
    EXPECT_EQ(lat, 30.123456789);
    EXPECT_EQ(f[28 + 158] | f[28 + 159] << 8, 415);

    // The CRC covers header and body, 192 - 4 = 188 bytes, and is worked out by a separate
    // program, so a mistake in our own CRC code cannot confirm itself.
    std::string cmd =
        "/usr/bin/python3 -c \"import crcmod,sys; f=crcmod.mkCrcFun(0x104C11DB7, initCrc=0, "
        "rev=True, xorOut=0); print('%08x' % f(bytes.fromhex(sys.argv[1])))\" " +
        Hex(f, 188);
    std::vector<std::string> out = commandLines(cmd);
    ASSERT_EQ(out.size(), 1u);
    char ours[9];
    std::snprintf(ours, sizeof ours, "%08x", Le32(f + 188));
    EXPECT_EQ(out[0], ours);
    EXPECT_EQ(PtlSTM32_GetFrameID(f, 192), 4006);
}

// Comparing whole records with memcmp means a field that a writer or reader leaves out is noticed
// without being listed here. Byte positions are pinned separately, for the status frame, in
// StatusFrameLayoutAndCrc.
TEST(McuFrames, EveryWriterAndReaderRoundTrip) {
    uint8_t f[256];
    {
        McuCtrlInfo in{Head(11), 0x42, {}, 0xDEADBEEF}, out;
        // The body is one byte and a 32-bit value, so the frame takes 28 + 5 + 4 = 37 bytes.
        ASSERT_EQ(PtlSTM32_SetCtrl(f, 256, &in), 37);
        ASSERT_EQ(PtlSTM32_GetCtrl(f, 37, &out), 0);
        EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    }
    {
        McuPowerInfo in{Head(12), 1, {}}, out;
        ASSERT_EQ(PtlSTM32_SetPowerOnOff(f, 256, &in), 33);
        ASSERT_EQ(PtlSTM32_GetPowerOnOff(f, 33, &out), 0);
        EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    }
    {
        McuFeedInfo in{Head(13), 0x77, {}}, out;
        ASSERT_EQ(PtlSTM32_SetFeed(f, 256, &in), 33);
        ASSERT_EQ(PtlSTM32_GetFeed(f, 33, &out), 0);
        EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    }
    {
        McuBoardParam in{};
        in.head = Head(14);
        for (int i = 0; i < 16; ++i) in.boardId[i] = static_cast<uint8_t>(i * 7);
        std::memcpy(in.sn, "SERIAL-0001", 11);
        std::memcpy(in.fpgaVer, "1234", 4);
        std::memcpy(in.armVer, "5678", 4);
        std::memcpy(in.pbVer, "ABCDEF", 6);
        in.value = 0x01020304;
        McuBoardParam out;
        ASSERT_EQ(PtlSTM32_SetBoardParam(f, 256, &in), 98);
        ASSERT_EQ(PtlSTM32_GetBoardParam(f, 98, &out), 0);
        EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    }
    {
        McuStatusInfo in = Status(), out;
        ASSERT_EQ(PtlSTM32_SetStatInfo(f, 256, &in), 192);
        ASSERT_EQ(PtlSTM32_GetStatInfo(f, 192, &out), 0);
        EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    }
}

TEST(McuFrames, Refusals) {
    ConsoleCapture console;
    tracelevel(0);
    uint8_t f[256];
    // The fill byte shows below that a refused write leaves the buffer untouched.
    std::memset(f, 0xEE, sizeof f);
    McuPowerInfo power{Head(12), 1, {}};
    // The frame would need only 33 bytes, but a writer asks for room for the largest frame, 256,
    // whatever it writes.
    EXPECT_EQ(PtlSTM32_SetPowerOnOff(f, 255, &power), -97);
    EXPECT_EQ(f[0], 0xEE);
    EXPECT_TRUE(console.has("ptl/PtlSTM32@"));
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= MAX_FRAME_LEN)\n"));
    McuStatusInfo s = Status();
    EXPECT_EQ(PtlSTM32_SetStatInfo(f, 255, &s), -97);
    EXPECT_EQ(PtlSTM32_SetStatInfo(f, 256, nullptr), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= MAX_FRAME_LEN) && (p != NULL)\n"));
    const McuFrameHead head = Head(MCU_STATUS_MESSAGE_ID);
    EXPECT_EQ(SetPtlHeaderB(f, 27, &head), -97);
    // The result counts bits: 28 bytes give 224.
    EXPECT_EQ(SetPtlHeaderB(f, 28, &head), 224);
    EXPECT_EQ(PtlSTM32_GetFrameID(f, 27), -97);
    EXPECT_EQ(PtlSTM32_GetFrameID(nullptr, 28), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= HEADER_LEN)\n"));

    // A reader needs the whole frame of its kind; nothing is written on refusal.
    ASSERT_EQ(PtlSTM32_SetStatInfo(f, 256, &s), 192);
    McuStatusInfo out;
    // Fills the record with a known pattern, so the id still reading 0x1111 proves that the
    // refused calls wrote nothing to it.
    std::memset(&out, 0x11, sizeof out);
    EXPECT_EQ(PtlSTM32_GetStatInfo(f, 27, &out), -97);
    // One byte short of header and body, 28 + 160 = 188.
    EXPECT_EQ(PtlSTM32_GetStatInfo(f, 187, &out), -97);
    EXPECT_EQ(out.messageId, 0x1111);
    EXPECT_EQ(PtlSTM32_GetStatInfo(f, 188, &out), 0);  // the CRC is not read
    EXPECT_EQ(PtlSTM32_GetStatInfo(f, 188, nullptr), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= HEADER_LEN) && (p != NULL)\n"));
    McuCtrlInfo ctrl;
    EXPECT_EQ(PtlSTM32_GetCtrl(f, 32, &ctrl), -97);
    // The buffer still holds a status frame, yet the control reader accepts it once 28 + 5 = 33
    // bytes are there. A caller has to pick the reader by PtlSTM32_GetFrameID first.
    EXPECT_EQ(PtlSTM32_GetCtrl(f, 33, &ctrl), 0);
}

TEST(McuFrames, StatusPrinterLines) {
    const McuStatusInfo s = Status();
    EXPECT_EQ(PtlSTM32_LogStatInfo(&s), 0);
    EXPECT_EQ(PtlSTM32_LogStatInfo(nullptr), -97);
    char buf[4096];
    const int n = PtlSTM32_StatInfoText(&s, buf, sizeof buf);
    ASSERT_GT(n, 0);
    // A selection of the printed lines, which must stay in printing order for the search below.
    const char* lines[] = {
        "--------------------------------------------\n",
        "sn:          SN0123456789\n",
        "fpga_ver:    F1.2\n",
        "pb_ver:      PB5.67\n",
        "checksum:    CK89\n",
        "pps_m_mcu:   -12345\n",
        "freq_bias:   -1.25\n",
        "B1_PRN:      1\n",
        "B1_CNR:      40\n",
        "B1_CNR_S:    30\n",
        "G2_CNR_S:    37\n",
        "sol_pos_num: 21\n",
        "lat:         30.12345679\n",
        "lon:         -114.98765432\n",
        "hgt:         45.6789\n",
        "diff:        -3\n",
        "sol_head_num:17\n",
        "heading:     271.37\n",
        "temper_mcu:  -7\n",
        "voltage:     12.05\n",
        "current:     0.87\n",
        "rfs_vcc:     3.31\n",
        "sat_num_s:   38\n",
        "temper_stm32:41.5\n",
        "********************************************\n",
    };
    std::string text(buf, static_cast<size_t>(n));
    // The 24 stands for three lines for each of the eight signals.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 1 + 9 + 24 + 20);
    size_t at = 0;
    for (const char* l : lines) {
        // Each search starts at the previous match, so a line printed too early is not found and
        // the order is checked as well.
        size_t p = text.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << text;
        at = p;
    }
}
