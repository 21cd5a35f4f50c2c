// The port, network, CAN and timing-output commands through the dispatcher:
// their refusals and printed lines, and what each changes (the device's line
// settings, the reopened port, the interface, the CAN object, the event output).
#include <arpa/inet.h>
#include <fcntl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "imu_clock_test.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/command/port_commands.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/board/board_test.h"
#include "hal/board/status_led.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/receive/receive_task.h"
#include "ipc/kxipc.h"
#include "ipc/lte_queue.h"
#include "module_fixture.h"
#include "platform/netsim.h"
#include "platform/ping.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "ptl/command_tables.h"
#include "runtime/dlink.h"
#include "runtime/ini.h"
#include "sim/board_bus.h"
#include "source/board_state.h"
#include "stream/can.h"
#include "stream/serial.h"
#include "stream/stream.h"
#include "hal_record.h"

using namespace module_test;

namespace {

// Feeds command lines to the dispatcher as if they had arrived on a port, and compares the full
// reply text and the state each line leaves behind. The fixture builds a started record with
// default settings and a port id on each stream, and takes it down again after each test. Refusals
// and simple settings are tables run row by row on that one record, so a row can depend on the
// rows before it. The other tests put pseudo-terminals, loopback sockets or the simulated board
// behind the ports and look at what arrived there. Port ids differ from stream slots, and port()
// converts between them.
constexpr int kCom1 = 1, kCom2 = 2, kCom3 = 3, kIcom1 = 5, kIcom2 = 6, kNcom1 = 9, kCcom1 = 13;

// Holds one command's outcome. The reply is a copy, so it stays valid when the next command
// overwrites the shared reply buffer.
struct Answer {
    int result;
    std::string reply;
};

// Adds the line end and passes the same port for both port arguments, so a line that names no port
// acts on the port it came from. The buffer is allocated once per thread and reused; its text is
// copied up to the first zero byte.
Answer Dispatch(const std::string& text, int port = kCom1) {
    static thread_local std::vector<char> reply(kReplySize);
    const std::string line = text + "\r\n";
    Answer a;
    a.result = decode_novatelCmd(line.data(), static_cast<int>(line.size()), port, port, reply.data(),
                                 kReplySize, 0);
    a.reply = reply.data();
    return a;
}

// Builds the success prompt, with any printed lines after it: Ok("TRANS OFF\r\n") gives
// "<OK\r\n[COM1]\r\nTRANS OFF\r\n". The port is the one the line arrived on, not the one the
// command changes.
std::string Ok(const std::string& after = "", const char* port = "COM1") {
    return std::string("<OK\r\n[") + port + "]\r\n" + after;
}
// The reason goes in front of the prompt and further text behind it. Some commands leave the
// reason empty and explain themselves afterwards, so Err("", "Invalid Port") gives
// "<ERROR:\r\n[COM1]\r\nInvalid Port".
std::string Err(const std::string& text, const std::string& after = "", const char* port = "COM1") {
    return "<ERROR:" + text + "\r\n[" + port + "]\r\n" + after;
}

// The master side of a pseudo-terminal.
class Pty {
  public:
    // The slave can be opened only after grantpt and unlockpt have succeeded. If a step fails, the
    // slave name stays empty, which a test can check.
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
        // Without O_NONBLOCK a write larger than the terminal's buffer would block the thread that
        // also has to read the other side, and the test would hang.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (master_ >= 0) close(master_);
    }
    int master() const { return master_; }
    const std::string& slave() const { return slave_; }

  private:
    int master_ = -1;
    std::string slave_;
};

// One table row. Without a check in "after" only the reply is compared; with one, the check runs
// on the record right after the command.
struct Case {
    std::string line;
    std::string reply;
    std::function<bool(const HalModuleState&)> after = nullptr;
};

class PortCommandTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        platformSetSetting("net.listen_address", "127.0.0.1");
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        ProcIni_Default(hal_);
        // The timing test shows that type 3 makes FREQUENCYOUT refuse output 0, so the tests start
        // from -1 and set another type only where they need that refusal.
        hal_->config.imuType = -1;
        // Each slot gets the port id that belongs to its family and its index in the family. The
        // dispatcher's port ids and the slots are different numbers: COM2 has id 2 but lies in
        // slot 3.
        for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
            Stream* s = &hal_->streams[slot];
            Str_Init(s);
            int index = 0;
            const int family = ProcHal_StreamIndex2Type(slot, &index);
            s->portId = ProcHal_ComIndex2Type(index, family);
        }
        // The static makes the list's initialisation run once per process, while the emptying
        // below runs for each test. If that single call failed, the stored false fails every test
        // of this fixture instead of only the first.
        static bool made = DBLinkInitial() == 0;
        ASSERT_TRUE(made);
        dlink_emptyFF(DBLink_Get());
        netsimReset();
    }
    void TearDown() override {
        // The streams and the subscription list are cleared while the record still exists, since
        // hal_ points into it. Shared memory goes after the record, and the root fixture's own
        // clean-up comes last.
        for (Stream& s : hal_->streams) Str_Close(&s);
        dlink_emptyFF(DBLink_Get());
        record_.Release();
        KXIPC_DeInit();
        platformClearSetting("net.listen_address");
        netsimReset();
        RootFixture::TearDown();
    }
    // Takes a port id, not a slot; indexing hal_->streams with the id would reach another port.
    Stream& port(int id) { return hal_->streams[ProcHal_TypeId2Stream(id)]; }
    // Rows run in order on one record and nothing is reset between them, so a listing row reads
    // what an earlier row stored. EXPECT lets the rest of the table run after a failure, and the
    // printed line tells which row it was.
    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const Answer a = Dispatch(c.line);
            EXPECT_EQ(a.reply, c.reply) << c.line;
            if (c.after) {
                EXPECT_TRUE(c.after(*hal_)) << c.line;
            }
        }
    }
    // A serial port on a pseudo-terminal.
    void OpenSerial(int id, Pty& pty) {
        // Device names count from 0 and ports from 1, so COM2 opens "/tyCo/1". The name must be
        // mapped to the pseudo-terminal before Str_Open looks it up. A failed assertion here
        // leaves only this helper, so the calling test goes on.
        const std::string dev = "/tyCo/" + std::to_string(id - 1);
        serialMapSet(dev.c_str(), pty.slave());
        ASSERT_EQ(Str_Open(&port(id), STR_SERIAL, STR_MODE_R | STR_MODE_W, (dev + ":115200").c_str()), 1);
    }
    // Takes bytes out of the send queue, so a second call returns only what was queued since. One
    // call yields at most 4096 bytes; longer output needs repeated calls. An error and an empty
    // queue both come back as an empty string.
    std::string Queued(int id) {
        char buf[4096];
        const int n = Str_GetSendBufData(&port(id), buf, sizeof buf);
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
};

// ---------------------------------------------------------------- ports

TEST_F(PortCommandTest, PortCommandRefusalsAndEmptyForms) {
    // Missing and wrong parameters have different texts, so each row fixes which parameter the
    // parser stopped at. A first word that cannot be read as a later parameter counts as a port:
    // "COM COM1 576000" has an invalid rate, but "COM 576000" has an invalid port, because the
    // number is no accepted rate. NTRIPCONFIG treats BOTH in the same way. SEND has two length
    // refusals: 99 characters make an invalid message, 130 are too long as input.
    Run({
        {"COM", Err("Empty port")},
        {"SERIALCONFIG", Err("Empty port")},
        {"COM COM1", Err("Empty baud rate")},
        {"COM COM1 0", Err("Invalid baud rate")},
        {"COM COM1 576000", Err("Invalid baud rate")},
        {"COM 576000", Err("Invalid port")},
        {"COM COM1 9600 X", Err("Invalid parity")},
        {"COM COM1 9600 N 9", Err("Invalid databits")},
        {"COM COM1 9600 N 8 3", Err("Invalid stopbits")},
        {"COM COM1 9600 N 8 1 FOO", Err("Invalid handshake")},
        {"COM COM1 9600 N 8 1 N MAYBE", Err("Invalid echo")},
        {"SERIALCONFIG COM1 9600 N 8 1 N MAYBE", Err("Invalid break")},
        {"COM ICOM1 9600", Err("Invalid Com Paras")},
        {"ICOMCONFIG", Err("Empty protocol")},
        {"ICOMCONFIG COM1 TCP :2000", Err("Invalid port")},
        {"ICOMCONFIG ICOM1 FTP", Err("Invalid protocol")},
        {"ICOMCONFIG FTP", Err("Invalid port")},
        {"ICOMCONFIG ICOM1 TCP", Err("Empty endpoint")},
        {"ICOMCONFIG ICOM1 TCP " + std::string(80, 'a'), Err("Invalid endpoint")},
        {"ICOMCONFIG ICOM1 TCP :2000 SOME", Err("Invalid bindInterface")},
        {"NTRIPCONFIG", Err("Empty NTRIP type")},
        {"NTRIPCONFIG NCOM1", Err("Empty NTRIP type")},
        {"NTRIPCONFIG NCOM1 BOTH", Err("Invalid NTRIP type")},
        {"NTRIPCONFIG BOTH", Err("Invalid port")},
        {"NTRIPCONFIG NCOM1 CLIENT", Err("Empty protocol")},
        {"NTRIPCONFIG NCOM1 CLIENT V3", Err("Invalid protocol")},
        {"NTRIPCONFIG NCOM1 CLIENT V1 h:1", Err("Empty mountpoint")},
        {"NTRIPCONFIG NCOM1 CLIENT V1 h:1 MP " + std::string(30, 'u'), Err("strlen(UserName) >= 30")},
        {"NTRIPCONFIG COM1 CLIENT V1 h:1 MP", Err("Invalid NCom Paras")},
        {"INTERFACEMODE", Err("Empty rxtype")},
        {"INTERFACEMODE COM1 CMR NONE", Err("RxType Invalid;")},
        {"INTERFACEMODE COM1 AUTO GENERIC", Err("TxType Invalid;")},
        {"INTERFACEMODE FOO AUTO", Err("Invalid port")},
        {"INTERFACEMODE COM1 AUTO", Err("Empty txtype")},
        {"INTERFACEMODE COM1 AUTO AUTO MAYBE", Err("Invalid responses")},
        {"INTERFACEMODE LOG1 AUTO AUTO", Err("Invalid Port;")},
        {"SEND", Err("Empty message")},
        {"SEND COM2 \"a\"b\"", Err("Invalid message")},
        {"SEND COM2 \"abc", Err("Invalid message")},
        {"SEND COM9 \"abc\"", Err("Invalid port")},
        {"SEND COM2 \"" + std::string(99, 'x') + "\"", Err("Invalid message")},
        {"SEND COM2 \"" + std::string(130, 'x') + "\"", Err("Input is too long")},
        {"SENDHEX", Err("Empty length")},
        {"SENDHEX COM2", Err("Empty length")},
        {"SENDHEX FOO 414243", Err("Invalid port")},
        {"SENDHEX COM2 701 41", Err("Invalid length")},
        {"SENDHEX COM2 3", Err("Empty message")},
        {"SENDHEX COM2 2 414243", Err("Invalid message")},
        {"SENDHEX COM2 2 41424", Err("Invalid message")},
        {"TRANS MAYBE", Err("Invalid Switch")},
        {"TRANS ON", Err("Invalid Port1")},
        {"TRANS ON COM2 FOO", Err("Invalid Port2")},
        {"WIND COM3", Err("Empty Switch")},
        {"WIND COM3 MAYBE", Err("Invalid Switch")},
        {"WIND LOG1 ON", Err("", "Invalid Port")},
        {"NMEATALKER", Err("Empty talker")},
        {"NMEATALKER XX", Err("Invalid talker")},
        {"NMEAVERSION", Err("Empty version number")},
        {"NMEAVERSION V50", Err("Invalid version number")},
        {"NMEAVERSION V41", Ok()},
    });
}

TEST_F(PortCommandTest, ComProgramsTheDeviceAndRefusedRatesChangeNothing) {
    Pty pty;
    ASSERT_FALSE(pty.slave().empty());
    OpenSerial(kCom2, pty);
    // The descriptor is fetched again on each call, so the lambda stays right even if a command
    // reopened the port and replaced its object.
    auto termiosOf = [&] {
        termios t{};
        tcgetattr(static_cast<SerialPort*>(port(kCom2).object)->fd, &t);
        return t;
    };
    // From COM2 itself: THISPORT is the line's port, 8N1 by default.
    EXPECT_EQ(Dispatch("COM COM2 9600 E 7 2", kCom2).reply, Ok("", "COM2"));
    // This line follows 9600 E 7 2, so the checks below show that omitted parameters return to
    // their defaults and do not keep the previous values.
    EXPECT_EQ(Dispatch("COM 115200", kCom2).reply, Ok("", "COM2"));
    termios t = termiosOf();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    EXPECT_EQ(Dispatch("COM COM2 9600 E 7 2").reply, Ok());
    t = termiosOf();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // A pseudo-terminal keeps 8 bits without parity whatever it is told: the
    // options word applied to the device shows the rest.
    const int options = static_cast<SerialPort*>(port(kCom2).object)->options;
    // SER_CS8 serves as the mask of the data-bit field here, which must then hold the 7-bit code.
    // In the next line the enable bit without the odd bit means even parity.
    EXPECT_EQ(options & SER_CS8, SER_CS7);
    EXPECT_EQ(options & (SER_PARENB | SER_PARODD), SER_PARENB);
    // The settings array counts from 0, so COM2 is entry 1, and COM4 further down is entry 3.
    EXPECT_EQ(hal_->serial[1].parity, 2) << "E is stored as parity code 2";
    const Answer log = Dispatch("LOG COMCONFIG");
    EXPECT_NE(log.reply.find("COM2 9600 E 7 2 IN:AUTO OUT:AUTO \r\n"), std::string::npos) << log.reply;

    // 900 passes the parser and is refused by the device's table: nothing changes,
    // the port keeps serving (the stored setting would otherwise be saved).
    EXPECT_EQ(Dispatch("COM COM2 900").reply, Err("Invalid Com Paras"));
    // Three places must agree after the refusal: the stream is still open, the stored rate is
    // still 9600, and so is the rate read back from the device.
    EXPECT_EQ(port(kCom2).state, 1);
    EXPECT_EQ(hal_->serial[1].baud, 9600u);
    EXPECT_EQ(cfgetospeed(&(t = termiosOf())), B9600);

    // A serial port that is not open: the setting is stored for its next start.
    EXPECT_EQ(Dispatch("SERIALCONFIG COM4 57600 O 8 1 N ON").reply, Ok());
    EXPECT_EQ(hal_->serial[3].baud, 57600u);
    EXPECT_EQ(hal_->serial[3].parity, 1);
}

TEST_F(PortCommandTest, SendAndSendHexQueueExactlyTheirBytes) {
    Pty pty;
    OpenSerial(kCom3, pty);
    // SEND adds a carriage return and a line feed to the quoted text, while SENDHEX below adds
    // nothing. Its length counts bytes, not digits: 3 goes with the six digits 414243, which
    // become 0x41 0x42 0x43, "ABC".
    EXPECT_EQ(Dispatch("SEND COM3 \"hello world\"").reply, Ok());
    EXPECT_EQ(Queued(kCom3), "hello world\r\n");
    EXPECT_EQ(Dispatch("SENDHEX COM3 3 414243").reply, Ok());
    EXPECT_EQ(Queued(kCom3), "ABC");
    // With no port named, the text goes to the port the line came from, and the prompt carries
    // that port's name too.
    EXPECT_EQ(Dispatch("SEND \"to myself\"", kCom3).reply, Ok("", "COM3"));
    EXPECT_EQ(Queued(kCom3), "to myself\r\n");
}

TEST_F(PortCommandTest, InterfaceModeTransWindAndTalker) {
    // THISPORT is stored as 0 in a TRANS pair, and a pair with a 0 in it is listed as OFF although
    // the command was accepted. Only the pair COM2 COM3 is listed as ON. The first row looks at
    // slot 3 because that is where COM2 lies.
    Run({
        {"INTERFACEMODE COM2 RTCMV3 NOVATEL", Ok(),
         [](const HalModuleState& h) { return h.streams[3].rxMode == 11 && h.streams[3].txMode == 1; }},
        {"TRANS", Ok("TRANS OFF\r\n")},
        {"TRANS ON THISPORT COM2", Ok(),
         [](const HalModuleState& h) { return h.transPort[0] == 0 && h.transPort[1] == 2; }},
        {"TRANS", Ok("TRANS OFF\r\n")},
        {"TRANS ON COM2 COM3", Ok()},
        {"TRANS", Ok("TRANS ON COM2 COM3\r\n")},
        {"TRANS OFF", Ok(),
         [](const HalModuleState& h) { return h.transPort[0] == 0 && h.transPort[1] == 0; }},
        {"NMEATALKER GQ", Ok(), [](const HalModuleState&) { return PtkRnssPackage_GetNMEATALKERID() == 5; }},
        {"LOG NMEATALKER", Ok("NMEATALKER GQ\r\n")},
        {"NMEATALKER auto", Ok(),
         [](const HalModuleState&) { return PtkRnssPackage_GetNMEATALKERID() == 0; }},
    });
    // WIND: the flag of an open stream, listed while set.
    Pty pty;
    OpenSerial(kCom3, pty);
    EXPECT_EQ(Dispatch("WIND").reply, Ok("WIND OFF\r\n"));
    EXPECT_EQ(Dispatch("WIND COM3 ON").reply, Ok("Set COM3 wind mode"));
    EXPECT_EQ(port(kCom3).echo, 1);
    EXPECT_EQ(Dispatch("WIND").reply, Ok("WIND COM3 ON\r\n"));
    // Sent from COM3 without a port name, so the command clears the flag of its own port.
    EXPECT_EQ(Dispatch("WIND OFF", kCom3).reply, Ok("Set COM3 wind mode", "COM3"));
    EXPECT_EQ(port(kCom3).echo, 0);
}

TEST_F(PortCommandTest, IcomConfigReopensAndReportsFailedOpens) {
    const int free = FreePort();
    const std::string ep = ":" + std::to_string(free);
    // The console says where a server port listens; a client says nothing.
    const std::string udp = std::to_string(FreePort(SOCK_DGRAM));
    // The end point chooses the role: ":port" opens a server and "address:port" a client. The rows
    // depend on their order, because the third connects to the TCP server the first one opened,
    // and it turns ICOM3 from a UDP server into a TCP client.
    const struct {
        std::string line;
        int id, type;
        std::string console;
    } opens[] = {
        {"ICOMCONFIG ICOM2 TCP " + ep, kIcom2, STR_TCPSVR,
         "ICOM2: TCP server on port " + std::to_string(free) + " (address 127.0.0.1 only)\n"},
        {"ICOMCONFIG ICOM3 UDP :" + udp, kIcom2 + 1, STR_UDPSVR,
         "ICOM3: UDP server on port " + udp + " (address 127.0.0.1 only)\n"},
        {"ICOMCONFIG ICOM3 TCP 127.0.0.1:" + std::to_string(free), kIcom2 + 1, STR_TCPCLI, ""},
    };
    for (const auto& o : opens) {
        // A new capture for each row keeps the output of one open out of the comparison for the
        // next.
        ConsoleCapture console;
        EXPECT_EQ(Dispatch(o.line).reply, Ok()) << o.line;
        std::string said;  // the console's port lines, among the trace
        std::istringstream text(console.text());
        // Only the lines about server ports are kept, so trace output may change without breaking
        // the test. For the client row the result must be empty.
        for (std::string l; std::getline(text, l);)
            if (l.find(" server on port ") != std::string::npos) said += l + "\n";
        EXPECT_EQ(said, o.console) << o.line;
        EXPECT_EQ(port(o.id).type, o.type) << o.line;
    }
    EXPECT_EQ(port(kIcom2).state, 1);
    EXPECT_STREQ(hal_->net[1].endPoint, ep.c_str());
    EXPECT_EQ(Dispatch("ICOMCONFIG ICOM2 UDP 127.0.0.1:" + std::to_string(free)).reply, Ok());
    EXPECT_EQ(port(kIcom2).type, STR_UDPCLI);
    EXPECT_NE(Dispatch("LOG ICOMCONFIG").reply.find("ICOM2 UDP 127.0.0.1:" + std::to_string(free) + " IN:"),
              std::string::npos);

    // A port already taken: the open fails, the error line says so.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname
    // then tells which. The socket keeps listening while ICOM1 tries the same port, which makes
    // the conflict certain.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof a;
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(Dispatch("ICOMCONFIG ICOM1 TCP :" + std::to_string(ntohs(a.sin_port))).reply,
              Err("ICOM1 Open Err"));
    EXPECT_NE(port(kIcom1).state, 1);
    ::close(taken);
    // DISABLED closes the port without an open attempt: a plain OK.
    EXPECT_EQ(Dispatch("ICOMCONFIG ICOM2 DISABLED").reply, Ok());
    EXPECT_EQ(port(kIcom2).state, 0);
    EXPECT_EQ(hal_->net[1].protocol, 0);
}

// ICOMCONFIG sent on the port it reopens: the receive task stops reading the
// old port's line buffer (freed with its object) and the new server answers.
TEST_F(PortCommandTest, IcomConfigOnItsOwnPortReopensIt) {
    const int first = FreePort(), second = FreePort();
    ASSERT_EQ(Dispatch("ICOMCONFIG ICOM1 TCP :" + std::to_string(first)).reply, Ok());
    ASSERT_EQ(Dispatch("INTERFACEMODE ICOM1 AUTO AUTO").reply, Ok());
    // The slot is looked up once and stays valid through the reopening, which replaces the
    // stream's object but not its place in the array.
    const int slot = ProcHal_TypeId2Stream(kIcom1);
    auto connectTo = [](int p) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    // Plays both the receive and the send task on this thread: each round serves the port once,
    // sends all queued pieces and collects what the client got without waiting. It does not stop
    // early, so 200 ms means 100 rounds of at least 2 ms.
    auto serve = [&](int fd, int ms) {
        std::string got;
        for (int i = 0; i < ms / 2; ++i) {
            int client = -1;
            ProcRcv_Stream(hal_, slot, &client);
            while (Str_SendPiece(&hal_->streams[slot]) > 0) {
            }
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return got;
    };
    const int a = connectTo(first);
    // All three lines go out in one send, so that the two TRANS lines can already be in the old
    // port's line buffer when the first line closes that port.
    const std::string lines = "ICOMCONFIG ICOM1 TCP :" + std::to_string(second) + "\r\nTRANS\r\nTRANS\r\n";
    ASSERT_EQ(::send(a, lines.data(), lines.size(), 0), static_cast<ssize_t>(lines.size()));
    // The returned text is not compared, since the connection it would arrive on is closed by the
    // command itself.
    serve(a, 200);
    EXPECT_EQ(std::string(port(kIcom1).path), ":" + std::to_string(second));
    ::close(a);
    const int b = connectTo(second);
    ASSERT_EQ(::send(b, "TRANS\r\n", 7, 0), 7);
    // Exactly one answer must arrive. A TRANS line left over from the first connection would show
    // up here as a second one.
    EXPECT_EQ(serve(b, 200), Ok("TRANS OFF\r\n", "ICOM1"));
    ::close(b);
}

TEST_F(PortCommandTest, NtripConfigStoresWholeAndNeverPrintsThePassword) {
    const int free = FreePort();
    EXPECT_EQ(
        Dispatch("NTRIPCONFIG NCOM1 CLIENT V2 127.0.0.1:" + std::to_string(free) + " MP user secret").reply,
        Ok());
    // Nobody listens on the chosen port, so the test checks the stream's type and not a finished
    // connection; the command already answers OK when the open succeeds.
    EXPECT_EQ(port(kNcom1).type, STR_NTRIPCLI);
    EXPECT_STREQ(hal_->ntrip[0].password, "secret");
    EXPECT_EQ(hal_->ntrip[0].protocol, 1);
    // The password is stored in clear but listed as eight asterisks whatever its length: "secret"
    // has six letters. The search for the word itself covers the entire reply, not only the
    // password's place.
    const std::string line = Dispatch("LOG NTRIPCONFIG").reply;
    EXPECT_NE(line.find("NCOM1 CLIENT v1 127.0.0.1:" + std::to_string(free) + " MP user ******** IN:"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("secret"), std::string::npos);
    EXPECT_EQ(Dispatch("NTRIPCONFIG NCOM1 DISABLED").reply, Ok());
    EXPECT_EQ(port(kNcom1).state, 0);
    // An end point the stream layer cannot open: the error line says so.
    EXPECT_EQ(Dispatch("NTRIPCONFIG NCOM1 CLIENT V1 nocolon MP").reply, Err("NCOM1 Open Err"));
    EXPECT_NE(port(kNcom1).state, 1);
}

TEST_F(PortCommandTest, McomConfigListsOpenMemoryPorts) {
    EXPECT_EQ(Dispatch("LOG MCOMCONFIG").reply, Ok());
    ASSERT_EQ(Str_Open(&port(18), STR_MEMBUF, STR_MODE_R | STR_MODE_W, "mem2::100"), 1);
    const std::string r = Dispatch("LOG MCOMCONFIG").reply;
    // The size is taken from the opened port and printed in hexadecimal, so the expected text
    // follows the size the port really has.
    const auto* m = static_cast<const MemoryPort*>(port(18).object);
    char want[128];
    std::snprintf(want, sizeof want, "MCOM2 mem2 %x IN:", static_cast<unsigned>(m->size));
    // A position of 0 means that the reply begins with this text; what follows "IN:" is left open.
    EXPECT_EQ(r.find(Ok(want)), 0u) << r;
    EXPECT_EQ(r.find("MCOM1"), std::string::npos) << "a port that is not open is skipped";
}

TEST_F(PortCommandTest, RtcmPtlOutSubscribesItsSevenLogs) {
    const std::string r = Dispatch("LOG RTCMPTLOUT COM3").reply;
    EXPECT_EQ(r, Ok("Set RTCM Protocol Out:\r\n"
                    "COM3 RTCM1074 ONTIME 1.000000\r\nCOM3 RTCM1084 ONTIME 1.000000\r\n"
                    "COM3 RTCM1094 ONTIME 1.000000\r\nCOM3 RTCM1114 ONTIME 1.000000\r\n"
                    "COM3 RTCM1124 ONTIME 1.000000\r\nCOM3 RTCM1006 ONTIME 5.000000\r\n"
                    "COM3 RTCM1033 ONTIME 10.000000\r\n"));
    DBLink* l = DBLink_Get();
    ASSERT_EQ(dlink_size(l), 7);
    // Periods are stored in milliseconds, so the 10 seconds of RTCM1033, the last of the seven,
    // appear as 10000.
    EXPECT_EQ(dlink_get(l, 6)->period, 10000);
    EXPECT_EQ(dlink_get(l, 0)->port, kCom3);
    // Again: the same seven entries are updated, not doubled.
    Dispatch("LOG RTCMPTLOUT COM3");
    EXPECT_EQ(dlink_size(l), 7);
}

TEST_F(PortCommandTest, ReceiveTaskRelaysTransPairsAndEchoesWindPorts) {
    Pty p2, p3;
    OpenSerial(kCom2, p2);
    OpenSerial(kCom3, p3);
    const int slot2 = ProcHal_TypeId2Stream(kCom2), slot3 = ProcHal_TypeId2Stream(kCom3);
    // Writes the bytes to the port's far end and serves the port (as tRecv would)
    // until it has read them all.
    auto feed = [&](Pty& pty, int slot, const std::string& data) {
        // The port's received counter tells when everything has been read. The total is larger
        // than one write can take, so each round writes what fits and then lets the port read. The
        // limit of 3000 rounds turns lost bytes into a failed assertion instead of an endless
        // loop.
        auto* sp = static_cast<SerialPort*>(hal_->streams[slot].object);
        const int start = sp->io.received;
        size_t off = 0;
        for (int i = 0; i < 3000 && static_cast<size_t>(sp->io.received - start) < data.size(); ++i) {
            if (off < data.size()) {
                const ssize_t n =
                    write(pty.master(), data.data() + off, std::min<size_t>(4096, data.size() - off));
                if (n > 0) off += static_cast<size_t>(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            int client = -1;
            ProcRcv_Stream(hal_, slot, &client);
        }
        ASSERT_EQ(static_cast<size_t>(sp->io.received - start), data.size());
    };
    // One call of Queued returns at most 4096 bytes, so the 20000 relayed bytes need at least five
    // calls; the loop ends at the first empty one.
    auto queued = [&](int id) {
        std::string all;
        for (std::string q; !(q = Queued(id)).empty();) all += q;
        return all;
    };

    // A pair with THISPORT in it stays inactive: COM2's lines are commands.
    EXPECT_EQ(Dispatch("TRANS ON THISPORT COM2").reply, Ok());
    feed(p2, slot2, "TRANS\r\n");
    EXPECT_EQ(queued(kCom2), Ok("TRANS OFF\r\n", "COM2"));

    EXPECT_EQ(Dispatch("TRANS ON COM2 COM3").reply, Ok());
    std::string data;
    // Neighbouring bytes differ by 7 or 8 modulo 256, so the data cannot contain "TRANS OFF",
    // which would end the pair. The i / 251 term keeps the pattern from repeating every 256 bytes:
    // byte 0 is 0 and byte 256 is 1, so a lost block shows up in the comparison.
    for (int i = 0; i < 20000; ++i) data.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    feed(p2, slot2, data);
    const std::string relayed = queued(kCom3);
    EXPECT_EQ(relayed.size(), data.size());
    EXPECT_TRUE(relayed == data) << "every byte, in order";
    EXPECT_TRUE(queued(kCom2).empty()) << "nothing is answered";
    feed(p3, slot3, "LOG COMCONFIG\r\n");
    EXPECT_EQ(queued(kCom2), "LOG COMCONFIG\r\n") << "the other way, and not interpreted";
    // The text ends the pair; its port gets the prompt.
    feed(p2, slot2, "abc TRANS OFF\r\n");
    EXPECT_EQ(queued(kCom2), Ok("", "COM2"));
    // The closing text and the "abc" before it arrive in one piece, and none of it may reach COM3.
    EXPECT_TRUE(queued(kCom3).empty());
    EXPECT_EQ(hal_->transPort[0], 0);
    EXPECT_EQ(hal_->transPort[1], 0);
    EXPECT_EQ(ProcRcv_IsTransMode(hal_, kCom2), 0);

    // WIND: COM3 gets back what it sends until WIND OFF.
    EXPECT_EQ(Dispatch("WIND COM3 ON").reply, Ok("Set COM3 wind mode"));
    // "TRANS" is a valid command, so getting the same bytes back shows that the port returns its
    // input and does not interpret it. The unfinished "xyz" must come back as well, without
    // waiting for a line end.
    feed(p3, slot3, "TRANS\r\nxyz");
    EXPECT_EQ(queued(kCom3), "TRANS\r\nxyz");
    feed(p3, slot3, "WIND OFF\r\n");
    EXPECT_EQ(queued(kCom3), Ok("", "COM3"));
    EXPECT_EQ(port(kCom3).echo, 0);
    // The empty line in front gets no answer of its own; only the reply to TRANS is expected.
    feed(p3, slot3, "\r\nTRANS\r\n");
    EXPECT_EQ(queued(kCom3), Ok("TRANS OFF\r\n", "COM3")) << "commands again";
}

// ---------------------------------------------------------------- network

TEST_F(PortCommandTest, NetworkCommandsTable) {
    // IPCONFIG works with or without an interface name. An FTP address without a port stores port
    // 21. The value 65557 is 65536 + 21, which would turn into a valid 21 if it were cut to 16
    // bits, so these rows prove that the range is checked on the full number. The LOG rows read
    // back what the row just before them set.
    Run({
        {"IPCONFIG", Err("Empty address mode")},
        {"IPCONFIG ETHA", Err("Empty address mode")},
        {"IPCONFIG ETHA FOO", Err("Invalid address mode")},
        {"IPCONFIG FOO", Err("Invalid interface name")},
        {"IPCONFIG STATIC", Err("Empty IP address")},
        {"IPCONFIG STATIC 1.2.3", Err("Invalid IP address")},
        {"IPCONFIG STATIC 192.168.7.2 255.255.255.0", Err("Empty gateway")},
        {"IPCONFIG STATIC 192.168.7.2 255.255.256.0 1.1.1.1", Err("Invalid netmask")},
        {"DNSCONFIG", Err("Empty number of DNS servers")},
        {"DNSCONFIG 2", Err("Invalid number of DNS servers")},
        {"DNSCONFIG 1", Err("Empty IP address")},
        {"DNSCONFIG 1 8.8.8.8", Ok()},
        {"LOG DNSCONFIG", Ok("DNSCONFIG 1 8.8.8.8\r\n")},
        {"DNSCONFIG 0", Ok()},
        {"LOG DNSCONFIG", Ok("DNSCONFIG 0\r\n")},
        {"NFSCONFIG", Err("Empty IP address")},
        {"NFSCONFIG 10.0.0.9", Ok()},
        {"LOG NFSCONFIG", Ok("NFSCONFIG 10.0.0.9\r\n")},
        {"FTPCONFIG", Err("Empty IP address")},
        {"FTPCONFIG 10.0.0.8", Ok(), [](const HalModuleState& h) { return h.eth.ftpPort == 21; }},
        {"FTPCONFIG 10.0.0.8 0", Err("Invalid Port")},
        {"FTPCONFIG 10.0.0.8 65557", Err("Invalid Port"),
         [](const HalModuleState& h) { return h.eth.ftpPort == 21; }},
        {"FTPCONFIG 10.0.0.8 2121", Ok()},
        {"LOG FTPCONFIG", Ok("FTPCONFIG 10.0.0.8 2121\r\n")},
        {"PING", Err("Empty IP address")},
        {"PING 1.2.3.256", Err("Invalid IP address")},
        {"EC20 LTE MAYBE", Err("Invalid switch, should be ON/OFF")},
        {"EC20 COMCONFIG COM5", Err("Invalid com, should be com1 - com4")},
        {"EC20 FOO", Err("Invalid Operation")},
        {"EC20 GPRS", Err("Empty Para")},
        {"EC20 TCPCONFIG 1.2.3.4", Err("Empty port")},
        {"EC20 TCPCONFIG 1.2.3.4 65557", Err("Invalid Port")},
    });
}

TEST_F(PortCommandTest, IpConfigActsOnEth0AndRefusesBeforeChanging) {
    // The address is read first because the comparison needs the interface's state before the
    // refused command, whatever the simulated network starts with.
    uint8_t before[4];
    netsimIfAddress("eth0", before);
    // A gateway ending in 0: refused before eth0 changes, with the ERROR prompt.
    EXPECT_EQ(Dispatch("IPCONFIG STATIC 192.168.9.2 255.255.255.0 192.168.9.0").reply,
              Err("", "Set IpConfig illegal gateway args\r\n"));
    uint8_t now[4];
    netsimIfAddress("eth0", now);
    EXPECT_EQ(std::memcmp(now, before, 4), 0) << "the interface is unchanged";
    EXPECT_NE(hal_->eth.mode, 2);

    EXPECT_EQ(Dispatch("IPCONFIG STATIC 192.168.7.2 255.255.255.0 192.168.7.1").reply, Ok());
    netsimIfAddress("eth0", now);
    EXPECT_EQ(std::vector<int>(now, now + 4), (std::vector<int>{192, 168, 7, 2}));
    EXPECT_EQ(netsimIfPrefix("eth0"), 24);
    uint8_t gw[4];
    ASSERT_EQ(netsimDefaultRoute(gw), 1);
    EXPECT_EQ(std::vector<int>(gw, gw + 4), (std::vector<int>{192, 168, 7, 1}));
    EXPECT_EQ(Dispatch("LOG IPSTATUS").reply,
              Ok("IPSTATUS STATIC 192.168.7.2 255.255.255.0 192.168.7.1\r\n"));
    EXPECT_EQ(Dispatch("LOG IPCONFIG").reply,
              Ok("IPCONFIG STATIC 192.168.7.2 255.255.255.0 192.168.7.1\r\n"));
    EthStatus st{};
    EXPECT_EQ(GetEthConfig(&st), -1);
    EXPECT_EQ(st.netmask[2], 255);

    EXPECT_EQ(Dispatch("IPCONFIG DHCP").reply, Ok());
    EXPECT_EQ(netsimIfDhcp("eth0"), 1);
    // Only the beginning is compared, since the address that follows in DHCP mode is not fixed by
    // this test.
    EXPECT_EQ(Dispatch("LOG IPSTATUS").reply.find("<OK\r\n[COM1]\r\nIPSTATUS DHCP "), 0u);
    EXPECT_EQ(Dispatch("LOG IPCONFIG").reply.find("<OK\r\n[COM1]\r\nIPCONFIG DHCP [CURRENT ADDR = "), 0u);
}

TEST_F(PortCommandTest, SaveEthernetDataWritesTheEthSection) {
    Dispatch("IPCONFIG STATIC 192.168.7.2 255.255.255.0 192.168.7.1");
    Dispatch("FTPCONFIG 10.0.0.8 2121");
    EXPECT_EQ(Dispatch("SAVEETHERNETDATA").reply, Ok());
    IniTree* t = cnf_read_config(host("/ram0/cnf.ini").c_str(), '#', '=');
    ASSERT_NE(t, nullptr);
    // cnf_get_value returns 1 when the key is found and leaves its text in t->value. The next
    // lookup replaces that text, so each comparison has to follow its own lookup.
    ASSERT_EQ(cnf_get_value(t, "Eth", "eth"), 1);
    EXPECT_STREQ(t->value, "STATIC 192.168.7.2 255.255.255.0 192.168.7.1");
    ASSERT_EQ(cnf_get_value(t, "Eth", "FTP"), 1);
    EXPECT_STREQ(t->value, "10.0.0.8 2121");
    EXPECT_EQ(cnf_get_value(t, "Eth", "DNS"), 0) << "no all-zero address is written";
    EXPECT_EQ(cnf_get_value(t, "Eth", "NFS"), 0);
    cnf_free(t);
}

TEST_F(PortCommandTest, PingSendsOneEchoWithoutAnyProgram) {
    const uint8_t lo[4] = {127, 0, 0, 1};
    // A return of -2 is told apart from a ping without an answer: where the system refuses the
    // socket the test is skipped, while an unanswered ping still fails below.
    if (platformPing(lo, 1000) == -2) GTEST_SKIP() << "no ICMP socket may be opened here";
    EXPECT_EQ(Dispatch("PING 127.0.0.1").reply, Ok("ping: 127.0.0.1 OK\r\n"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Dispatch("PING 255.255.255.255").reply, Err("", "ping: 255.255.255.255 Failed\r\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
        << "the broadcast send is refused at once";
}

TEST_F(PortCommandTest, Ec20QueuesTheSixteenByteRequest) {
    // The queue has to exist before the command is sent, because the command only posts a request
    // there. This test takes the place of the receiver and reads the request as raw bytes.
    ASSERT_GE(KXIPC_EC20_Init_MSGQ(1), 0);
    EXPECT_EQ(Dispatch("EC20 TCPCONFIG 127.0.0.1 5000").reply, Ok());
    uint8_t m[64];
    const int n = KXIPC_EC20_MSGQ_RECEIVE(m, sizeof m);
    ASSERT_EQ(n, 16);
    // Puts a 32-bit value together from single bytes, lowest first, which fixes the byte order of
    // the message and needs no aligned buffer.
    auto i32 = [&](int at) {
        return static_cast<int32_t>(m[at] | m[at + 1] << 8 | m[at + 2] << 16 | m[at + 3] << 24);
    };
    EXPECT_EQ(i32(0), 1);
    EXPECT_EQ(i32(4), 0);
    EXPECT_EQ(std::vector<int>(m + 8, m + 12), (std::vector<int>{127, 0, 0, 1}));
    // The port follows the four address bytes, low byte first: 5000 is 0x1388, so byte 12 is 0x88
    // and byte 13 is 0x13. The last two bytes of the sixteen must be 0.
    EXPECT_EQ(m[12] | m[13] << 8, 5000);
    EXPECT_EQ(m[14] | m[15], 0);
    EXPECT_EQ(Dispatch("EC20 COMCONFIG COM3").reply, Ok());
    const std::string status = Dispatch("EC20").reply;
    // The reply is compared up to "0x" only, because the status digits after it are not fixed by
    // the test.
    EXPECT_EQ(status.find(Ok("EC20 COMCFG: COM3\r\nEC20 TCPCFG: 127.0.0.1:5000\r\nEC20 STAT: 0x")), 0u)
        << status;
    KXIPC_EC20_DeInit_MSGQ();
    // Without the queue: an error with an empty reason.
    EXPECT_EQ(Dispatch("EC20 GPRS ON").reply, Err(""));
}

// ---------------------------------------------------------------- CAN and odometer

TEST_F(PortCommandTest, CanCommandsTable) {
    // Several refused values lie just outside a field or would fit after being cut. A J1939
    // parameter group number has 18 bits, so 262144 is the first one too large; the priority has 3
    // bits, so 8 is refused; and 262 is 256 + 6, which would pass as 6 in a single byte. The
    // source address is read as hexadecimal and must fit in a byte, so both 1FF and FG fail.
    Run({
        {"CANCONFIG", Err("Empty can port")},
        {"CANCONFIG CAN3", Err("Invalid can port")},
        {"CANCONFIG CAN1", Err("Empty can state")},
        {"CANCONFIG CAN1 MAYBE", Err("Invalid can state")},
        {"CANCONFIG CAN1 ON", Err("Empty can bitrate")},
        {"CANCONFIG CAN1 ON 70K", Err("Invalid can bitrate")},
        {"CANCONFIG CAN1 ON 80K", Ok(),
         [](const HalModuleState&) { return CAN_GetSettings()->controller[0].bitRate == 80000; }},
        {"J1939CONFIG", Err("Empty can node")},
        {"J1939CONFIG NODE5 CAN1", Err("Invalid can node")},
        {"J1939CONFIG NODE2", Err("Empty can port")},
        {"J1939CONFIG NODE2 CAN3", Err("Invalid can port")},
        {"J1939CONFIG NODE2 CAN2", Ok()},
        // Node 1 is on the first controller from the start-up defaults.
        {"LOG J1939CONFIG", Ok("NODE1 CAN1 \r\nNODE2 CAN2 \r\nNODE3 NONE \r\nNODE4 NONE \r\n")},
        {"CCOMCONFIG", Err("Empty port")},
        {"CCOMCONFIG CCOM1", Err("Empty node")},
        {"CCOMCONFIG COM1 NONE", Err("Invalid port")},
        {"CCOMCONFIG CCOM1 NODE5 J1939", Err("Invalid node")},
        {"CCOMCONFIG FOO", Err("Invalid port")},
        {"CCOMCONFIG CCOM1 NODE1 FOO", Err("Invalid protocol")},
        {"CCOMCONFIG CCOM1 NODE1 J1939 262144 6 FF", Err("Invalid pgn")},
        {"CCOMCONFIG CCOM1 NODE1 J1939 61184 8 FF", Err("Invalid priority")},
        {"CCOMCONFIG CCOM1 NODE1 J1939 61184 262 FF", Err("Invalid priority")},
        {"CCOMCONFIG CCOM1 NODE1 J1939 61184 6 1FF", Err("Invalid source addr")},
        {"CCOMCONFIG CCOM1 NODE1 J1939 61184 6 FG", Err("Invalid source addr")},
        {"CCOMCONFIG THISPORT NONE", Err("Invalid CCOM Paras")},
        {"CCOMCONFIG CCOM2 NONE", Ok(), [](const HalModuleState& h) { return h.canPort[1].node == -1; }},
        {"CCOMCONFIG CCOM2 NODE2 CAN10 100 3 0", Ok(),
         [](const HalModuleState& h) {
             // Nodes count from 1 in the command and from 0 in the record, so NODE2 is stored as
             // 1, while NONE in the row before gave -1. The frame type CAN10 leaves j1939 at 0.
             return h.canPort[1].node == 1 && h.canPort[1].j1939 == 0 && h.canPort[1].pgn == 100;
         }},
        {"DMICONFIG DMI7 ENABLE", Err("Invalid DMI port")},
        {"DMICONFIG DMI1", Err("Empty switch")},
        {"DMICONFIG DMI1 ENABLE", Err("Empty DMI source")},
        {"DMICONFIG DMI1 ENABLE NOSUCH COM1", Err("Invalid DMI source")},
        {"DMICONFIG DMI1 ENABLE EXT_COUNT", Err("Empty DMI Input Port")},
        {"DMICONFIG DMI1 ENABLE EXT_COUNT COM4",
         Err("Invalid DMI Input Port. Support COM1 - COM3 / ICOM1 - ICOM4 / CCOM1 - CCOM4")},
        {"RAWDMI", Err("Empty DMI1 input")},
        {"RAWDMI 1 2 3 4 5", Err("Empty DMI6 input")},
        {"RAWDMI 1 2 3 4 5 6", Err("Empty DMI mask")},
        {"CANCOM COM5", Err("Invalid port, should be COM1 - COM4")},
        {"CANCOM ICOM1", Err("Invalid port, should be COM1 - COM4")},
        {"CANCOM COM3", Ok(), [](const HalModuleState& h) { return h.canComPort == 3; }},
        {"CANCOM", Ok("CANCOM COM3\r\n")},
    });
}

TEST_F(PortCommandTest, CanNamesSwapOnBoardsOneTwoFourAndFive) {
    hal_->board->boardType = 2;
    EXPECT_EQ(Dispatch("CANCONFIG CAN1 ON 500K").reply, Ok());
    EXPECT_EQ(Dispatch("CANCONFIG CAN2 OFF 125K").reply, Ok());
    // On board type 2 the names are crossed: CAN1 sets controller 1 and CAN2 controller 0. The
    // listing goes by controller, so CAN2 comes first in it.
    EXPECT_EQ(CAN_GetSettings()->controller[1].bitRate, 500000);
    EXPECT_EQ(CAN_GetSettings()->controller[0].bitRate, 125000);
    EXPECT_EQ(Dispatch("LOG CANCONFIG").reply, Ok("CAN2 OFF  125K \r\nCAN1  ON  500K \r\n"));
    // Only the board type changes here, not the settings. The same two controllers are listed in
    // the same order with their names exchanged, and a new CAN1 command now reaches controller 0.
    hal_->board->boardType = 3;
    EXPECT_EQ(Dispatch("LOG CANCONFIG").reply, Ok("CAN1 OFF  125K \r\nCAN2  ON  500K \r\n"));
    EXPECT_EQ(Dispatch("CANCONFIG CAN1 ON 80K").reply, Ok());
    EXPECT_NE(Dispatch("LOG CANCONFIG").reply.find("CAN1  ON   80K \r\n"), std::string::npos);
}

TEST_F(PortCommandTest, CcomConfigSetsTheOpenPortAndPrintsFromIt) {
    // The CAN ports and nodes are set up before the data port is opened on top of them.
    CANPort_Init();
    CANNode_Init();
    Stream& s = port(kCcom1);
    // The port is opened without a node, so every value checked after the command must have come
    // from the command.
    if (Str_Open(&s, STR_CAN, STR_MODE_R | STR_MODE_W, "CCOM1 -1 NONE 0 0 0") != 1 || !s.object)
        GTEST_SKIP() << "no CAN data port can be opened here";
    EXPECT_EQ(Dispatch("CCOMCONFIG CCOM1 NODE1 J1939 61184 6 FF").reply, Ok());
    const auto* p = static_cast<const CanComPort*>(s.object);
    // NODE1 is index 0. The J1939 keyword also sets the extended flag and protocol 2, and the
    // stream stays open while its port object is changed.
    EXPECT_EQ(p->node, 0);
    EXPECT_EQ(p->pgn, 61184);
    EXPECT_EQ(p->priority, 6);
    EXPECT_EQ(p->sourceAddress, 0xFF);
    EXPECT_EQ(p->extended, 1);
    EXPECT_EQ(p->protocol, 2);
    EXPECT_EQ(s.state, 1);
    EXPECT_EQ(Dispatch("LOG CCOMCONFIG").reply,
              Ok("CCOM1 NODE1       J1939  61184 6 FF  IN:NONE     OUT:NONE     \r\n"));
    // Without a port name the command applies to CCOM1, on which it arrives; node, protocol and
    // numbers all go back to their empty values.
    EXPECT_EQ(Dispatch("CCOMCONFIG NONE", kCcom1).reply, Ok("", "CCOM1"));
    EXPECT_EQ(Dispatch("LOG CCOMCONFIG").reply,
              Ok("CCOM1 NONE         NONE      0 0  0  IN:NONE     OUT:NONE     \r\n"));
}

TEST_F(PortCommandTest, DmiConfigAndRawDmi) {
    EXPECT_EQ(Dispatch("DMICONFIG DMI2 ENABLE EXT_VEL CCOM1").reply, Ok());
    EXPECT_EQ(hal_->dmi[1].sourceType, 2);  // EXT_VEL: kind 2, no wheel position
    EXPECT_EQ(hal_->dmi[1].subId, 0);
    const std::string lines = Dispatch("DMICONFIG").reply;
    EXPECT_NE(lines.find("DMI2 ENABLE   EXT_VEL                    CCOM1 \r\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("DMI1 DISABLE \r\n"), std::string::npos) << lines;

    // RAWDMI needs a time for its record, so without a loaded clock model the line is refused
    // before the inputs are looked at. The same mask, 2, marks the input that DMICONFIG enabled
    // above.
    LoadClockModel(false, 0);
    EXPECT_EQ(Dispatch("RAWDMI 1 2 3 4 5 6 2").reply, Err("Get RAWDMI Input Time Err."));
    LoadClockModel(true, 1e12);
    hal_->outputFlags[4] = 1;  // the output control's odometer byte
    hal_->outputFlags[5] = 1;  // a raw odometer log is on
    // Pops until the queue is empty and returns what it found. The first call below drops its
    // result, so that only records made by the following commands are counted.
    auto takeRecords = [&] {
        std::vector<DmiRecord> out;
        DmiRecord r;
        while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueDmiId, &r, sizeof r) == 1) out.push_back(r);
        return out;
    };
    takeRecords();
    // Only disabled inputs marked: refused.
    EXPECT_EQ(Dispatch("RAWDMI 1 2 3 4 5 6 1").reply,
              Err("Invalid DMI data, Please check whether RAWDMI matches DMICONFIG"));
    // Input 2 present, its type 0x5 in bits 8-11: no reply, the record handed on.
    const Answer a = Dispatch("RAWDMI 10 20 30 40 50 60 " + std::to_string(0x502));
    EXPECT_EQ(a.reply, "");
    const auto got = takeRecords();
    // The mask 0x502 has bit 1 set for input 2 and the value 5 in bits 8 to 11. So the second
    // number, 20, is kept, while the 10 sent for the unmarked first input is stored as 0.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value[1], 20);
    EXPECT_EQ(got[0].value[0], 0);
    EXPECT_EQ(got[0].second[1], 5);
    EXPECT_EQ(got[0].present, 0x502u);
    EXPECT_GE(got[0].time.time, 1000000);
    // Unloads the model again, because it is not part of the record that TearDown releases.
    LoadClockModel(false, 0);
}

// ---------------------------------------------------------------- timing outputs

TEST_F(PortCommandTest, TimingOutputCommands) {
    // Registers this test's board state outside the fixture. It has to be withdrawn at the end of
    // the test, before TearDown releases the record the pointer leads into.
    Source_SetRcvState(hal_->board);
    hal_->board->config = &hal_->config;
    // The baseband runs its program, so that it takes register commands.
    const std::vector<uint8_t>& program = BoardSim_ReferenceProgram();
    ASSERT_EQ(FPGA_Write(0, program.data(), static_cast<uint32_t>(program.size()), 0),
              static_cast<int>(program.size()));
    ASSERT_EQ(FPGA_WriteReg(0x1FFFC, 1, 0), 4);
    // The simulated baseband starts in its own time, so the test polls for up to 2000 rounds of a
    // millisecond and then asserts the state, which stops it here if the start failed.
    for (int i = 0; i < 2000 && !BoardSim_Running(0); ++i) usleep(1000);
    ASSERT_TRUE(BoardSim_Running(0));
    // The offset limit is one second in nanoseconds: 1000000001 is one too many. The accepted 250
    // survives the refused lines after it, because the listing row directly behind it is the only
    // one that reads it. Some FREQUENCYOUT refusals carry no reason, so their rows expect an empty
    // text, for instance when the width equals the period.
    Run({
        {"ADJUST1PPS MANUAL 250", Ok(), [](const HalModuleState& h) { return h.board->ppsOffsetNs == 250; }},
        {"ADJUST1PPS", Ok("ADJUST1PPS MANUAL 250\r\n")},
        {"ADJUST1PPS MANUAL 1000000001", Err("Invalid offset")},
        {"ADJUST1PPS OFF", Err("Invalid Mode")},
        {"ADJUST1PPS TIME", Err("Invalid Mode")},
        {"ADJUST1PPS MARK SOMETIMES 1", Err("Invalid period")},
        {"ADJUST1PPS SOON", Err("Invalid mode")},
        {"PPSCONTROL", Err("Empty switch")},
        {"PPSCONTROL2", Err("Empty switch")},
        {"PPSCONTROL ENABLE POSITIVE 0.3", Err("Invalid period")},
        {"PPSCONTROL ENABLE POSITIVE 1.0 600000", Err("Invalid pulse width")},
        {"PPSCONTROL2 ENABLE POSITIVE 1.0 1000 -1", Err("Invalid estimated error limit")},
        {"PPSCONTROL2 ENABLE POSITIVE 0.25 1000 5", Ok()},
        {"FREQUENCYOUT ENABLE 3 10", Err("")},
        {"FREQUENCYOUT ENABLE 10 10", Err("")},
        {"FREQUENCYOUT ENABLE 10 200000000", Err("")},
        {"FREQUENCYOUT ENABLE", Err("Empty pulsewidth")},
        {"FREQUENCYOUT ENABLE x", Err("Invalid pulsewidth")},
        {"FREQUENCYOUT ENABLE 2", Err("Empty period")},
        {"FREQUENCYOUT ENABLE 2 4 SIDEWAYS", Err("")},
        {"FREQUENCYOUT ENABLE 2 4 POSITIVE 2", Err("")},
        {"FREQUENCYOUT MAYBE", Err("Invalid switch")},
    });
    // The line names no output and therefore means output 0, which is the one refused with this
    // sensor type. The type is set back afterwards so that the next command can be accepted.
    hal_->config.imuType = 3;
    EXPECT_EQ(Dispatch("FREQUENCYOUT ENABLE 2 4").reply,
              Err("Frequency out 0 for INS, modification not supported;"));
    hal_->config.imuType = -1;
    // Discards the commands recorded so far, so that the later call returns only what the accepted
    // FREQUENCYOUT line caused.
    BoardSim_TakeCommands();
    EXPECT_EQ(Dispatch("FREQUENCYOUT ENABLE 50000000 100000000 POSITIVE 1").reply, Ok());
    const FreqOutSetting& o = hal_->board->freqOut[1];
    // The command counts in units of 10 ns and the setting is stored in nanoseconds: a period of
    // 100000000 becomes 1000000000, one second, and a width of 50000000 becomes half a second.
    EXPECT_EQ(o.period, 1000000000u);
    EXPECT_EQ(o.width, 500000000u);
    EXPECT_EQ(o.enable, 1);
    EXPECT_EQ(o.polarity, 1);
    // The event-output registers went to the baseband: 0.5 s of 46,875,000 ticks.
    bool width = false;
    // Half a second at 46,875,000 ticks per second is 23,437,500 ticks. The register holds one
    // less, 23437499, with the top bit set. All recorded commands are searched, so the test does
    // not depend on which of them carries the register.
    for (const SimCommand& c : BoardSim_TakeCommands()) {
        for (const auto& [reg, value] : c.regs)
            width = width || (reg == 0x80A4 && value == (0x80000000u | 23437499u));
    }
    EXPECT_TRUE(width);
    // Each output has its own enable bit, and output 1 is bit 1, the value 0x2.
    EXPECT_TRUE(BoardSim_Peek(0, 0x1FC6C) & 0x2u) << "output 1 enabled";
    EXPECT_NE(Dispatch("FREQUENCYOUT").reply.find("FREQUENCYOUT ENABLE 50000000 100000000 POSITIVE 1;\r\n"),
              std::string::npos);
    EXPECT_EQ(Dispatch("FREQUENCYOUT DISABLE 7").reply, Ok());
    EXPECT_EQ(hal_->board->freqOut[0].enable, 0);
    Source_SetRcvState(nullptr);
}

}  // namespace
