// Serial ports through pseudo-terminals: the path grammar, the rate table, the
// line settings, bytes both ways, and a slow reader that loses nothing.
#include <sys/ioctl.h>
#include <termios.h>

#include "platform/serial_map.h"
#include "stream/serial.h"
#include "stream_fixture.h"

using namespace stream_test;

namespace {

// Runs the serial side of the stream layer against a pseudo-terminal, so no hardware is needed.
// The plain tests check path parsing, rates, options words and the name map without opening a
// port. The fixture maps "/tyCo/1" to the slave end, so a stream opened on that path talks to the
// master end the test holds. Bytes then go in through the master and out through Str_Read, or in
// through Str_Write or the send ring and out through the master. The map outlives a test, so the
// fixture clears its entry afterwards.
class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        serialMapSet("/tyCo/1", pty.slave());
    }
    void TearDown() override { serialMapSet("/tyCo/1", ""); }
    // Valid only after a successful open, since a failed one leaves the object null.
    SerialPort* port() { return static_cast<SerialPort*>(slot.s.object); }
    // Line settings belong to the terminal, not to a descriptor, so a second open of the slave
    // reads back what the port set.
    termios Settings() {
        termios tio{};
        int fd = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        tcgetattr(fd, &tio);
        close(fd);
        return tio;
    }
    // Declared before the slot and therefore destroyed after it.
    Pty pty;
    Slot slot;
};

}  // namespace

TEST(SerialPath, FieldsLeftOffTakeTheDefaults) {
    struct Case {
        const char* path;
        const char* device;
        int rate, dataBits;
        char parity;
        int stopBits;
        const char* flow;
        int options;
    };
    // The parser upper-cases parity but keeps odd values as given; only the options word falls
    // back. Row six parses as 6, 'X', 3 and still yields 0x0F, the word for 8N1.
    const Case cases[] = {
        {"/tyCo/1", "/tyCo/1", 9600, 8, 'N', 1, "", 0x0F},
        {"/tyCo/1:115200", "/tyCo/1", 115200, 8, 'N', 1, "", 0x0F},
        {"/tyCo/2:115200:8:N:1:N", "/tyCo/2", 115200, 8, 'N', 1, "N", 0x0F},
        {"/tyCo/3:4800:7:e:2", "/tyCo/3", 4800, 7, 'E', 2, "", 0x6B},
        {"/tyCo/3:4800:7:O", "/tyCo/3", 4800, 7, 'O', 1, "", 0xCB},
        {"/tyCo/1:9600:6:x:3:CTS", "/tyCo/1", 9600, 6, 'X', 3, "CTS", 0x0F},  // 6 bits: 8; 3 stop bits: 1
        {"", "", 9600, 8, 'N', 1, "", 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SerialPath p;
        ASSERT_EQ(SerialParsePath(c.path, &p), 0);
        EXPECT_STREQ(p.device, c.device);
        EXPECT_EQ(p.rate, c.rate);
        EXPECT_EQ(p.dataBits, c.dataBits);
        EXPECT_EQ(p.parity, c.parity);
        EXPECT_EQ(p.stopBits, c.stopBits);
        EXPECT_STREQ(p.flow, c.flow);
        EXPECT_EQ(SerialHwOptions(p.dataBits, p.parity, p.stopBits), c.options);
    }
    SerialPath p;
    // An overlong device name is refused, not cut.
    EXPECT_EQ(SerialParsePath(std::string(300, 'd').c_str(), &p), -1);
}

TEST(SerialPath, RateTable) {
    for (int r : kSerialRates) EXPECT_EQ(SerialRateValid(r), 1) << r;
    // The match is exact: 115201 fails although it is one off a listed rate.
    for (int r : {0, -9600, 14400, 115201, 1000000, 110}) EXPECT_EQ(SerialRateValid(r), 0) << r;
}

// The termios flags requested for an options word (a pty keeps only some of them).
TEST(SerialPath, OptionsWordToTermios) {
    struct Case {
        int options;
        tcflag_t size;
        bool stopb, parenb, parodd;
    };
    // Read against the flags, 0x0C selects 8 data bits and 0x08 selects 7, 0x20 adds the second
    // stop bit, 0x40 turns parity on and 0x80 makes it odd. So 0x6B holds 0x40, 0x20 and 0x08: 7
    // bits, even, two stop bits.
    const Case cases[] = {
        {0x0F, CS8, false, false, false},
        {0x6B, CS7, true, true, false},
        {0xCB, CS7, false, true, true},
        {0x2F, CS8, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        termios tio{};
        // These flags start set so that the checks below prove they are cleared; from a zeroed
        // struct they would pass anyway.
        tio.c_lflag = ICANON | ECHO;
        tio.c_iflag = IXON | ICRNL;
        tio.c_cflag = CRTSCTS;
        SerialApplyOptions(&tio, c.options);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stopb);
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parenb);
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.parodd);
        EXPECT_TRUE(tio.c_cflag & CLOCAL);
        EXPECT_TRUE(tio.c_cflag & CREAD);
        EXPECT_FALSE(tio.c_cflag & CRTSCTS);  // never flow control
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
    }
}

TEST(SerialMap, KeysAndLookups) {
    EXPECT_EQ(serialMapKey("/tyCo/1"), "serial.tyco.1");
    EXPECT_EQ(serialMapKey("/tyCo/1;rm"), "");
    EXPECT_EQ(serialMapKey("/"), "");
    serialMapSet("/tyCo/7", "/dev/pts/77");
    char out[64];
    EXPECT_EQ(serialMapDevice("/tyCo/7", out, sizeof out), 11);
    EXPECT_STREQ(out, "/dev/pts/77");
    // Five bytes cannot hold the 11-character name, and the lookup fails instead of returning part
    // of it.
    EXPECT_EQ(serialMapDevice("/tyCo/7", out, 5), -1);
    serialMapSet("/tyCo/7", "");
    EXPECT_EQ(serialMapDevice("/tyCo/7", out, sizeof out), -1);
}

TEST_F(SerialTest, OpensAtTheRateAndMovesBytesBothWays) {
    ASSERT_EQ(Str_Open(&slot.s, STR_SERIAL, 3, "/tyCo/1:115200"), 1);
    EXPECT_EQ(slot.s.state, 1);
    EXPECT_EQ(port()->options, 0x0F);
    termios tio = Settings();
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_lflag & ICANON, 0u);  // raw

    char buf[64];
    EXPECT_EQ(Str_Read(&slot.s, buf, sizeof buf, 0, nullptr), 0);  // nothing waiting
    ASSERT_EQ(write(pty.master(), "LOG VERSION\r\n", 13), 13);
    // Waits for all 13 bytes to be queued, because a read made earlier could return only some of
    // them.
    ASSERT_TRUE(WaitFor([&] {
        int n = 0;
        ioctl(port()->fd, FIONREAD, &n);
        return n == 13;
    }));
    ASSERT_EQ(Str_Read(&slot.s, buf, sizeof buf, 0, nullptr), 13);
    EXPECT_EQ(std::string(buf, 13), "LOG VERSION\r\n");

    EXPECT_EQ(Str_Write(&slot.s, "<OK\r\n", 5, 0, 0), 5);
    std::string got;
    ASSERT_TRUE(WaitFor([&] { return (got += pty.readAll()).size() >= 5; }));
    EXPECT_EQ(got, "<OK\r\n");

    std::vector<char> text(STR_STAT_LEN);
    // The result is 3 because bytes have just moved, while the text has its own state line, 2. The
    // totals are the 5 bytes written and 13 read above, so any transfer added earlier changes
    // them.
    EXPECT_EQ(Str_Stat(&slot.s, text.data()), 3);
    std::string expect = "serial:\n  state   = 2\n  dev     = " + std::to_string(port()->fd) +
                         "\n  error   = 0\n  rcvbuf(free/used) = 131072 | 0\n"
                         "  sndbuf(free/used) = 262144 | 0\n  total(send/recv)  = 5 | 13\n";
    EXPECT_EQ(std::string(text.data()), expect);
    EXPECT_EQ(Str_GetTxBufFreeBytes(&slot.s), STR_SEND_PIECE);

    fd_set set;
    FD_ZERO(&set);
    FD_SET(port()->fd, &set);
    EXPECT_EQ(IsFdSet_Serial(port(), &set), 1);
    EXPECT_EQ(IsFdSet_Serial(nullptr, &set), 0);
    EXPECT_EQ(GetFd_Serial(nullptr), -1);
    EXPECT_EQ(Str_MaxFd(&slot.s), port()->fd);
}

TEST_F(SerialTest, OpenFailures) {
    const char* paths[] = {"/tyCo/1:115201", "/tyCo/1:14400:8:N:1", "/tyCo/9:115200", "/dev/null"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        EXPECT_EQ(Str_Open(&slot.s, STR_SERIAL, 3, p), 0);
        EXPECT_EQ(slot.s.state, -1);
        EXPECT_STREQ(slot.s.message, "");  // a serial open leaves no message
        EXPECT_EQ(slot.s.object, nullptr);
    }
}

TEST_F(SerialTest, Reconfiguration) {
    ASSERT_EQ(Str_Open(&slot.s, STR_SERIAL, 3, "/tyCo/1:9600"), 1);
    struct Case {
        int rate, format, result, options;
    };
    // The format packs data bits in the low byte, stop bits from bit 8 and parity from bit 16 (0
    // none, 1 odd, 2 even). The rows share one port, so order matters: the two refused rows expect
    // 0xCF, left by the third.
    const Case cases[] = {
        {19200, 8 | 1 << 8 | 0 << 16, 0, 0x0F},   {38400, 7 | 2 << 8 | 2 << 16, 0, 0x6B},
        {38400, 8 | 1 << 8 | 1 << 16, 0, 0xCF},   {14400, 8 | 1 << 8, -2, 0xCF},
        {115200, 8 | 1 << 8 | 3 << 16, -2, 0xCF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SetConfig_Serial(port(), c.rate, c.format), c.result);
        EXPECT_EQ(port()->options, c.options);
    }
    // 115200 is a valid rate, yet its bad parity code kept it from being applied.
    EXPECT_EQ(port()->rate, 38400);
    termios tio = Settings();
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B38400));
}

// A pseudo-terminal takes a few kilobytes and then refuses; the send path leaves
// what it refused in the ring, so the slow reader gets every byte in order.
TEST_F(SerialTest, SlowReaderLosesNothing) {
    ASSERT_EQ(Str_Open(&slot.s, STR_SERIAL, 3, "/tyCo/1:921600"), 1);
    // Smaller than the 262144-byte send ring, so the pushes always fit and only the device can
    // hold data back.
    const std::string data = Pattern(200000, 3);
    size_t queued = 0;
    std::string got;
    int refused = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (queued < data.size()) {
                int n = std::min<int>(4096, static_cast<int>(data.size() - queued));
                queued += static_cast<size_t>(Str_PackPush(&slot.s, 0, data.data() + queued, n));
            }
            for (int i = 0; i < 16; ++i) {
                // Zero also means an empty ring, so a refusal counts only while bytes still wait;
                // despite its name, the second call returns the bytes waiting.
                if (Str_SendPiece(&slot.s) == 0 && Str_GetSendBufFreeBytes(&slot.s) > 0) ++refused;
            }
            char buf[700];
            ssize_t n = read(pty.master(), buf, sizeof buf);  // slower than the writer
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            return got.size() == data.size();
        },
        20000));
    EXPECT_EQ(got, data);
    EXPECT_GT(refused, 0);  // the device did refuse
    // Bytes count once, when the device takes them, however often a piece was refused.
    EXPECT_EQ(port()->io.sent, static_cast<int>(data.size()));
}
