// The parsers of the port, network, CAN and timing-output commands: the records
// they fill (the dispatcher tests in tests/hal see the replies).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ptl/command_parse.h"
#include "ptl/maint_commands.h"
#include "ptl/port_commands.h"
#include "ptl/sensor_records.h"

namespace {

// The parsers take the record as void*, so the compiler cannot check that R is the type the parser
// fills; each call has to pair them correctly. The record is not cleared here, so a reused one
// enters the next parse with its old values.
template <class R>
int Parse(int (*parser)(const char*, int, void*, char*), const std::string& text, R* record,
          std::string* error) {
    // The line end is part of the length handed to the parser.
    const std::string line = text + "\r\n";
    // Zeroed, so a parser that writes no message yields an empty string, which the tests compare
    // against.
    char e[kNvtErrorText] = {};
    const int r = parser(line.data(), static_cast<int>(line.size()), record, e);
    *error = e;
    return r;
}

TEST(PortCommandParsers, SerialFieldsEchoAndBreak) {
    SerialPortConfig c{};
    std::string e;
    ASSERT_EQ(Parse(NVTGetSerialConfig, "SERIALCONFIG COM1 9600 N 8 1 N ON", &c, &e), eNvtOK);
    // The last word of SERIALCONFIG sets break, and echo stays 0.
    EXPECT_EQ(c.brk, 1);
    EXPECT_EQ(c.echo, 0);
    ASSERT_EQ(Parse(NVTGetSerialConfig, "SERIALCONFIG COM1 9600 N 8 1 N OFF", &c, &e), eNvtOK);
    EXPECT_EQ(c.brk, 0);
    // The same words as the first SERIALCONFIG line, but ON now lands in echo. The OFF line had
    // left brk at 0, so the 1 below shows that the parser writes the default itself.
    ASSERT_EQ(Parse(NVTGetCom, "COM COM1 9600 N 8 1 N ON", &c, &e), eNvtOK);
    EXPECT_EQ(c.echo, 1) << "COM reads the echo field first";
    EXPECT_EQ(c.brk, 1) << "break keeps its default";
    ASSERT_EQ(Parse(NVTGetCom, "COM 900", &c, &e), eNvtOK) << "the parser's table holds 900";
    // With the port name left out, 900 is taken as the baud rate, the port becomes 0 and the
    // remaining fields get their defaults.
    EXPECT_EQ(c.port, 0);
    EXPECT_EQ(c.baud, 900u);
    EXPECT_EQ(c.dataBits, 8);
    EXPECT_EQ(c.stopBits, 1);
    ASSERT_EQ(Parse(NVTGetCom, "COM COM4 921600 O 7 2 CTS", &c, &e), eNvtOK);
    EXPECT_EQ(c.port, 4);
    EXPECT_EQ(c.parity, 2);
    EXPECT_EQ(c.handshake, 2);
}

TEST(PortCommandParsers, NetworkRecords) {
    std::string e;
    NetPortConfig n{};
    ASSERT_EQ(Parse(NVTGetICOMConfig, "ICOMCONFIG DISABLED", &n, &e), eNvtOK);
    EXPECT_EQ(n.protocol, 0);
    EXPECT_EQ(n.endPoint[0], 0);
    EXPECT_EQ(n.bindAll, 1);
    ASSERT_EQ(Parse(NVTGetICOMConfig, "ICOMCONFIG ICOM4 udp 10.0.0.1:9000 all", &n, &e), eNvtOK);
    // ICOM4 is stored as 8 and NCOM2 below as 10: the record holds a port number common to the
    // port kinds, not the digit in the name. Keywords are accepted in lower case.
    EXPECT_EQ(n.port, 8);
    EXPECT_EQ(n.protocol, 2);
    EXPECT_STREQ(n.endPoint, "10.0.0.1:9000");
    // A host of 79 characters without a port is still accepted.
    ASSERT_EQ(Parse(NVTGetICOMConfig, "ICOMCONFIG ICOM1 TCP " + std::string(79, 'h'), &n, &e), eNvtOK);

    NtripConfig t{};
    ASSERT_EQ(Parse(NVTGetNTRIPConfig, "NTRIPCONFIG NCOM2 SERVER V2 h:2101 MP", &t, &e), eNvtOK);
    EXPECT_EQ(t.port, 10);
    EXPECT_EQ(t.type, 2);
    EXPECT_EQ(t.protocol, 1);
    EXPECT_STREQ(t.mountPoint, "MP");
    // User and password may be left out, and the user then reads as an empty string.
    EXPECT_EQ(t.user[0], 0);
    EXPECT_EQ(
        Parse(NVTGetNTRIPConfig, "NTRIPCONFIG NCOM1 CLIENT V1 h:1 MP u " + std::string(30, 'p'), &t, &e),
        eNvtERR);
    // The message puts the limit at 30, so 29 characters is the longest password that passes.
    EXPECT_EQ(e, "strlen(PassWord) >= 30");

    IpConfig ip{};
    ASSERT_EQ(Parse(NVTGetIPConfig, "IPCONFIG etha static 10.1.2.3 255.255.0.0 10.1.0.1", &ip, &e), eNvtOK);
    EXPECT_EQ(ip.mode, 2);
    EXPECT_EQ(ip.address[3], 3);
    EXPECT_EQ(ip.netmask[2], 0);
    EXPECT_EQ(ip.gateway[0], 10);

    Ec20Request r{};
    ASSERT_EQ(Parse(NVTGetEC20, "EC20 COMCONFIG COM2", &r, &e), eNvtOK);
    EXPECT_EQ(r.type, 0);
    EXPECT_EQ(r.value, 2);
    ASSERT_EQ(Parse(NVTGetEC20, "EC20 LTE on", &r, &e), eNvtOK);
    EXPECT_EQ(r.value, 1);
    // A command word without arguments gives eNvtEMPTY, a result separate from the eNvtERR of a
    // bad argument.
    EXPECT_EQ(Parse(NVTGetEC20, "EC20", &r, &e), eNvtEMPTY);
    EXPECT_EQ(Parse(NVTGetEC20, "EC20 TCPCONFIG 1.2.3.4 65535", &r, &e), eNvtOK);
    EXPECT_EQ(r.port, 65535);

    SendHexRequest h{};
    ASSERT_EQ(Parse(NVTGetSendHex, "SENDHEX 2 00ff", &h, &e), eNvtOK);
    EXPECT_EQ(h.port, 0);
    // The 2 counts bytes, not hex digits: 00ff is four digits and two bytes. The port was left out
    // and reads 0.
    EXPECT_EQ(h.length, 2);
    EXPECT_EQ(h.data[1], 0xFF);
    SendRequest s{};
    ASSERT_EQ(Parse(NVTGetSend, "SEND \"two  blanks\"", &s, &e), eNvtOK);
    // The quotes are removed and the blanks between them kept, so the message is not split into
    // words.
    EXPECT_STREQ(s.message, "two  blanks");
}

// Every command that takes a network end point refuses a port the socket cannot
// take (it was wrapped modulo 65,536, or 0 left the choice to the kernel).
TEST(PortCommandParsers, EndPointPortsOutsideTheirRangeAreRefused) {
    // The optional third part may be 0, while the port after the host may not. A host without a
    // port passes, but a colon with nothing after it does not. 4294967297 is 2^32 + 1 and would
    // read as port 1 if it wrapped in 32 bits.
    const struct {
        std::string endPoint;
        bool fits;
    } cases[] = {
        {":1", true},
        {":65535", true},
        {"10.0.0.1:9000:0", true},
        {"10.0.0.1:9000:65535", true},
        {"caster", true},
        {":0", false},
        {":65536", false},
        {":99999", false},
        {"10.0.0.1:-1", false},
        {":", false},
        {":80x", false},
        {"10.0.0.1:9000:65536", false},
        {"h:1:", false},
        {":4294967297", false},
    };
    for (const auto& c : cases) {
        std::string e;
        // A fresh record for each case keeps a value from an accepted end point out of the next
        // one.
        NetPortConfig n{};
        EXPECT_EQ(Parse(NVTGetICOMConfig, "ICOMCONFIG ICOM3 TCP " + c.endPoint, &n, &e),
                  c.fits ? eNvtOK : eNvtERR)
            << c.endPoint;
        EXPECT_EQ(e, c.fits ? "" : "Invalid endpoint") << c.endPoint;
        NtripConfig t{};
        EXPECT_EQ(Parse(NVTGetNTRIPConfig, "NTRIPCONFIG NCOM1 CLIENT V1 " + c.endPoint + " MP", &t, &e),
                  c.fits ? eNvtOK : eNvtERR)
            << c.endPoint;
        EXPECT_EQ(e, c.fits ? "" : "Invalid endpoint") << c.endPoint;
        BoardTestRequest b{};
        EXPECT_EQ(Parse(NVTGetBoardTest, "BOARDTEST NORMALTEST " + c.endPoint, &b, &e),
                  c.fits ? eNvtOK : eNvtERR)
            << c.endPoint;
        // BOARDTEST applies the same limits but reports them in its own words.
        EXPECT_EQ(e, c.fits ? "" : "Invalid server config") << c.endPoint;
    }
}

TEST(PortCommandParsers, CanAndOdometerRecords) {
    std::string e;
    CanComConfig c{};
    ASSERT_EQ(Parse(NVTGetCANCOMConfig, "CCOMCONFIG CCOM2 NONE", &c, &e), eNvtOK);
    EXPECT_EQ(c.port, 14);
    // NONE is stored as node -1, because nodes count from 0: NODE4 below becomes 3.
    EXPECT_EQ(c.node, -1);
    EXPECT_EQ(c.pgn, 0u);
    // The port name is left out here, and a PGN of 0 is accepted with ISO15765. With J1939 a PGN
    // of 00 is refused further down.
    ASSERT_EQ(Parse(NVTGetCANCOMConfig, "CCOMCONFIG NODE4 ISO15765 0 0 0", &c, &e), eNvtOK);
    EXPECT_EQ(c.node, 3);
    EXPECT_EQ(c.j1939, 0);
    EXPECT_EQ(c.protocol, 4);
    ASSERT_EQ(Parse(NVTGetCANCOMConfig, "CCOMCONFIG CCOM1 NODE1 J1939 61184xyz 7 a0", &c, &e), eNvtOK)
        << "characters after the PGN's digits are ignored";
    EXPECT_EQ(c.pgn, 61184u);
    // The source address is read as hexadecimal without a prefix, so a0 is 160.
    EXPECT_EQ(c.sourceAddress, 0xA0);
    EXPECT_EQ(c.j1939, 1);
    // A PGN run of digits far beyond 32 bits does not wrap into range.
    EXPECT_EQ(Parse(NVTGetCANCOMConfig, "CCOMCONFIG CCOM1 NODE1 J1939 4294967396 7 a0", &c, &e), eNvtERR);
    // 4294967396 is 2^32 + 100, which would pass as PGN 100 if it wrapped.
    EXPECT_EQ(e, "Invalid pgn");
    EXPECT_EQ(Parse(NVTGetCANCOMConfig, "CCOMCONFIG CCOM1 NODE1 J1939 00 7 a0", &c, &e), eNvtERR);
    // The node number may have a leading zero but nothing after its digits, unlike the PGN.
    EXPECT_EQ(Parse(NVTGetCANCOMConfig, "CCOMCONFIG CCOM1 NODE01 J1939 1 7 a0", &c, &e), eNvtOK);
    EXPECT_EQ(Parse(NVTGetCANCOMConfig, "CCOMCONFIG CCOM1 NODE1X J1939 1 7 a0", &c, &e), eNvtERR);

    CanPortConfig p{};
    ASSERT_EQ(Parse(NVTGetCANPortConfig, "CANCONFIG can2 off 1000k", &p, &e), eNvtOK);
    // CAN ports are stored from 0, so can2 is 1, and the k in 1000k multiplies by 1,000.
    EXPECT_EQ(p.port, 1);
    EXPECT_EQ(p.enabled, 0);
    EXPECT_EQ(p.bitRate, 1000000);
    EXPECT_EQ(NVTCheckCANPortConfig(p), eNvtOK);
    // The check functions judge a filled record rather than text, so the tests change one field by
    // hand and call them again.
    p.bitRate = 4000;
    EXPECT_EQ(NVTCheckCANPortConfig(p), eNvtERR);
    c.port = 3;
    EXPECT_EQ(NVTCheckCANCOMConfig(c), eNvtOK);
    // The J1939 priority has three bits, so 7 is the highest value and 8 the first one refused.
    c.priority = 8;
    EXPECT_EQ(NVTCheckCANCOMConfig(c), eNvtERR);

    DmiRecord d{};
    ASSERT_EQ(Parse(NVTGetRAWDMI, "RAWDMI 1 -2 x 4 5 6 99", &d, &e), eNvtOK);
    EXPECT_EQ(d.value[1], -2);
    EXPECT_EQ(d.value[2], 0) << "a word that is not a number reads 0";
    // The last of the seven words goes to present. The unreadable third word does not fail the
    // line or shift the words after it.
    EXPECT_EQ(d.present, 99u);
    int32_t port = 0;
    EXPECT_EQ(Parse(NVTGetCANCOM, "CANCOM", &port, &e), eNvtEMPTY);
}

TEST(PortCommandParsers, TimingRecords) {
    std::string e;
    Adjust1PpsConfig a{};
    ASSERT_EQ(Parse(NVTGetADJUST1PPS, "ADJUST1PPS TIME", &a, &e), eNvtOK);
    EXPECT_EQ(a.mode, 4);
    EXPECT_EQ(a.period, 0);
    EXPECT_EQ(a.offset, 0);
    // CONTINUOUS is stored as period 1, and the offset may be negative.
    ASSERT_EQ(Parse(NVTGetADJUST1PPS, "ADJUST1PPS MARK CONTINUOUS -1000000000", &a, &e), eNvtOK);
    EXPECT_EQ(a.period, 1);
    EXPECT_EQ(a.offset, -1000000000);
    // MANUAL needs an offset, whereas TIME above passes without one.
    EXPECT_EQ(Parse(NVTGetADJUST1PPS, "ADJUST1PPS MANUAL", &a, &e), eNvtERR);
    EXPECT_EQ(e, "Invalid offset");

    PpsControlConfig p{};
    ASSERT_EQ(Parse(NVTGetPPSCTRL, "PPSCONTROL ENABLE POSITIVE 0.055 2000 junk", &p, &e), eNvtOK);
    // 0.055 lies 0.005 from the table's 0.05. The extra word at the end of the line is ignored.
    EXPECT_FLOAT_EQ(p.period, 0.05f) << "matched within 0.01, the table value stored";
    EXPECT_EQ(p.pulseWidth, 2000);
    ASSERT_EQ(Parse(NVTGetPPSCTRL, "PPSCONTROL DISABLE", &p, &e), eNvtOK);
    // DISABLE puts period and pulse width back to their defaults; the record still held 0.05 and
    // 2000 from the line before.
    EXPECT_FLOAT_EQ(p.period, 1.0f);
    EXPECT_EQ(p.pulseWidth, 1000);

    FreqOutConfig f{};
    ASSERT_EQ(Parse(NVTGetFreqOut, "FREQUENCYOUT enable 2 4", &f, &e), eNvtOK);
    // Width and period are stored at ten times the number typed: 2 gives 20 and 4 gives 40.
    EXPECT_EQ(f.width, 20u);
    EXPECT_EQ(f.period, 40u);
    EXPECT_EQ(f.polarity, 1) << "POSITIVE when missing";
    EXPECT_EQ(f.instance, 0);
    ASSERT_EQ(Parse(NVTGetFreqOut, "FREQUENCYOUT DISABLE 7", &f, &e), eNvtOK);
    // An instance of 7 does not fail the line but reads as 0, while 1 below is kept.
    EXPECT_EQ(f.instance, 0);
    ASSERT_EQ(Parse(NVTGetFreqOut, "FREQUENCYOUT DISABLE 1", &f, &e), eNvtOK);
    EXPECT_EQ(f.instance, 1);
    EXPECT_EQ(Parse(NVTGetFreqOut, "FREQUENCYOUT ENABLE -2 4", &f, &e), eNvtERR);
    // A negative width is refused without a message, so callers must go by the return value, not
    // the text.
    EXPECT_EQ(e, "");
}

}  // namespace
