// The production board test on the simulated board in its fixture: each test's
// reply lines (their CRCs checked by zlib under Debian's python), the borrowed
// ports handed back, the PPS edge rules, the power-switch feedback, the baseband
// RAM test, the self check's reload fields, the blink, the UDP service and the
// burn-in series.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hal/board/board_test.h"
#include "hal/board/status_led.h"
#include "hal/bringup.h"
#include "hal/command/port_commands.h"
#include <mutex>
#include "hal/command/command_dispatch.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "baseband_board.h"
#include "free_port.h"
#include "module_fixture.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/serial_map.h"
#include "platform/settings.h"
#include "ptl/maint_commands.h"
#include "sim/board_bus.h"
#include "sim/fixture_sim.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/event_timer.h"
#include "sim/canbus.h"
#include "stream/can.h"
#include "stream/serial.h"
#include "hal_record.h"
#include "joined_threads.h"

using namespace module_test;

namespace {

// Lines of the text that start with "#" and end with CR LF.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t p = text.find('#'); p != std::string::npos; p = text.find('#', p + 1)) {
        const size_t e = text.find("\r\n", p);
        if (e == std::string::npos) break;
        out.push_back(text.substr(p, e + 2 - p));
        p = e;
    }
    return out;
}

// Every line's CRC checked by zlib (from the character after "#", or from "#"
// with fromHash); the count of lines that agree.
int OracleGood(const std::vector<std::string>& ls, bool fromHash = false) {
    char path[] = "/tmp/bt_lines_XXXXXX";
    const int fd = mkstemp(path);
    std::string all;
    for (const std::string& l : ls) all += l.substr(0, l.size() - 2) + "\n";
    (void)!write(fd, all.data(), all.size());
    close(fd);
    const std::string cmd =
        std::string(
            "/usr/bin/python3 -c \"import zlib,sys\nn=0\nfor l in open(sys.argv[1]):\n"
            " l=l.rstrip('\\n'); t,c=l.rsplit('*',1); t=t[") +
        (fromHash ? "0" : "1") +
        ":]\n if '%08x' % (~zlib.crc32(t.encode(),0xFFFFFFFF)&0xFFFFFFFF)==c: n+=1\nprint(n)\" " + path;
    FILE* p = popen(cmd.c_str(), "r");
    int n = -1;
    if (p) {
        if (fscanf(p, "%d", &n) != 1) n = -1;
        pclose(p);
    }
    unlink(path);
    return n;
}

class BoardTestFixture : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ResetBasebandBoard();
        BoardTest_SetSettleMs(0);
        platformSetSetting("net.listen_address", "127.0.0.1");
    }
    void TearDown() override {
        ProcBoardTest_DeInit();
        BoardSim_WirePpsTestLine(-1);
        BoardSim_SetFixture(false, 0, 0, 0, 0);
        if (hal_)
            for (int i = 1; i < HAL_STREAM_NUM; ++i) Str_Close(&hal_->streams[i]);
        record_.Release();
        hal_ = nullptr;
        for (const char* k : {"board_type", "board_model", "fixture", "fixture_pos", "fixture_switch_fault",
                              "net.listen_address"})
            platformClearSetting(k);
        for (int i = 0; i < 3; ++i) serialMapClear(i);
        BoardTest_SetSettleMs(1000);
        RootFixture::TearDown();
    }
    void serialMapClear(int i) {
        const std::string dev = "/tyCo/" + std::to_string(i);
        serialMapSet(dev.c_str(), "");
    }

    // A receiver state of the board type with the baseband stream, brought up.
    void bringUp(int boardType, bool seated) {
        platformSetSetting("board_type", std::to_string(boardType));
        platformSetSetting("fixture", seated ? "1" : "0");
        BoardSim_BusReset();
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        hal_->boardType = boardType;
        std::memcpy(hal_->boardModel, "P33H", 4);  // model row 8: a fixture board
        std::memcpy(hal_->batchNumber, "SIM00001", 8);
        ASSERT_EQ(BasebandStreamsUp(hal_, 1.0), 1);
        ASSERT_TRUE(BoardSim_Running(0));
    }
    // COM<id> on an echo plug.
    void openSerial(int id, SimEchoPlug& plug) {
        const std::string dev = "/tyCo/" + std::to_string(id - 1);
        plug.Map(dev.c_str());
        Stream* s = &hal_->streams[ProcHal_TypeId2Stream(id)];
        ASSERT_EQ(Str_Open(s, STR_SERIAL, STR_MODE_R | STR_MODE_W, (dev + ":115200").c_str()), 1);
    }
    std::string run(int test, int choice = 0, const char* server = "") {
        BoardTestRequest r{};
        r.test = test;
        r.choice = choice;
        std::snprintf(r.server, sizeof r.server, "%s", server);
        std::vector<char> reply(kReplySize, 0);
        EXPECT_EQ(ProcBoardTest_Processing(&r, reply.data()), -1);
        return reply.data();
    }
    // A station retries a failed loop-back; so do these tests: the echo plug is a
    // thread of this host, which a loaded machine may hold past the board test's
    // ten reads of 1 ms (a broken path fails every try).
    template <class Attempt, class Good>
    static auto retried(const Attempt& attempt, const Good& good) {
        auto r = attempt();
        for (int i = 1; i < 3 && !good(r); ++i) r = attempt();
        return r;
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
};

}  // namespace

TEST_F(BoardTestFixture, SelfTestLineAndMissingRequest) {
    bringUp(4, false);
    EXPECT_EQ(run(10), "#SELFTEST,OK,OK,OK,OK*8f9ba884\r\n");
    EXPECT_EQ(ProcBoardTest_Processing(nullptr, nullptr), -2);
    EXPECT_EQ(run(16), "") << "an unknown test id runs nothing";
    EXPECT_EQ(run(-1), "");
    EXPECT_EQ(run(14, 0), "") << "IMUTEST START writes nothing";
    const std::string imu = run(14, 2);
    EXPECT_EQ(imu.rfind("#IMUTEST,1.0002,2.0003,3.0004,1.0002,2.0003,3.0004*", 0), 0u);
    EXPECT_EQ(OracleGood(lines(imu)), 1);
}

TEST_F(BoardTestFixture, LocationOnAndOffTheFixture) {
    bringUp(4, false);
    EXPECT_EQ(ProcBoardTest_OnBoardCheck(), 0);
    BoardLocation loc{7, 7};
    EXPECT_EQ(GetBoardLocation(&loc), 0);
    EXPECT_EQ(loc.fixture, 0);
    EXPECT_EQ(loc.position, 0);
    EXPECT_NE(run(0).find(",0,0,SIM00001*"), std::string::npos);

    BoardSim_SetFixture(true, 1, 0, 1, 1);
    EXPECT_EQ(ProcBoardTest_OnBoardCheck(), 1);
    EXPECT_EQ(GetBoardLocation(&loc), 0);
    EXPECT_EQ(loc.fixture, 1);
    EXPECT_EQ(loc.position, 14);
    const std::string r = run(0);
    EXPECT_NE(r.find("#BOARDTEST,LOCATIONINFO,"), std::string::npos);
    EXPECT_NE(r.find(",1,14,SIM00001*"), std::string::npos) << r;
    EXPECT_EQ(OracleGood(lines(r)), 1);
    // The fixture takes the serial ports' interface modes to NONE.
    EXPECT_EQ(hal_->streams[2].rxMode + hal_->streams[2].txMode, 0);
}

TEST_F(BoardTestFixture, FixtureCheckOnlyOnFixtureModelsAndTypes) {
    bringUp(9, true);  // a burn-in board type
    EXPECT_EQ(ProcBoardTest_OnBoardCheck(), 0);
    hal_->boardType = 4;
    EXPECT_EQ(ProcBoardTest_OnBoardCheck(), 1);
    std::memcpy(hal_->boardModel, "W83L", 4);  // row 9: no fixture
    EXPECT_EQ(ProcBoardTest_OnBoardCheck(), 0);
}

TEST_F(BoardTestFixture, SerialLoopBacks) {
    bringUp(4, true);
    SimEchoPlug p1, p2, p3;
    openSerial(1, p1);
    openSerial(3, p3);
    p3.corrupt = 7;
    auto starts = [](const std::string& text, const char* head) { return text.rfind(head, 0) == 0; };
    const std::string all = retried([&] { return run(1, 0); },
                                    [&](const std::string& r) {
                                        const std::vector<std::string> l = lines(r);
                                        return l.size() == 3 && starts(l[0], "#BOARDTEST,SERIAL,OK,COM1,") &&
                                               starts(l[2], "#BOARDTEST,SERIAL,ERR,COM3,128,");
                                    });
    const std::vector<std::string> ls = lines(all);
    ASSERT_EQ(ls.size(), 3u) << all;
    EXPECT_EQ(ls[0].rfind("#BOARDTEST,SERIAL,OK,COM1,128,128,Match*", 0), 0u) << all;
    EXPECT_EQ(ls[1].rfind("#BOARDTEST,SERIAL,ERR,COM2,*", 0), 0u) << "a closed port: empty detail";
    EXPECT_EQ(ls[2].rfind("#BOARDTEST,SERIAL,ERR,COM3,128,128,Mismatch*", 0), 0u) << all;
    EXPECT_EQ(OracleGood(ls), 3);
    p1.plugged = false;
    const std::string shortCount = run(1, 1);
    EXPECT_EQ(shortCount.rfind("#BOARDTEST,SERIAL,ERR,COM1,0,128,Mismatch*", 0), 0u) << shortCount;
    // Handed back open, and still usable.
    p1.plugged = true;
    EXPECT_EQ(hal_->streams[2].state, 1);
    const std::string again = retried(
        [&] { return run(1, 1); }, [&](const std::string& r) { return starts(r, "#BOARDTEST,SERIAL,OK,"); });
    EXPECT_EQ(again.rfind("#BOARDTEST,SERIAL,OK,COM1,128,128,Match*", 0), 0u) << again;
    // With reconfiguring: the port runs at 921,600 baud afterwards.
    char text[64];
    EXPECT_EQ(retried([&] { return TestSerialOnce(1, 1, text); }, [](int r) { return r == 0; }), 0) << text;
    EXPECT_EQ(static_cast<SerialPort*>(hal_->streams[2].object)->rate, 921600);
    EXPECT_EQ(TestSerialOnce(4, 0, text), -1);
}

// Edges on the PPS test line on manual time: each edge is put on the line once
// the clock stands at its time, and its interrupt routine has run before the
// clock moves on, so the routine's stamps are the edge times exactly.  The clock
// stops where it stands (the board's clock never jumps).
class ManualEdges {
  public:
    explicit ManualEdges(int line) : line_(line), start_(tickgetus()) { clockSetManual(start_); }
    ~ManualEdges() { clockSetReal(); }
    // Waits (real time) until the PPS test has enabled its interrupt.
    static bool WaitArmed() {
        return waitFor([] { return BoardTest_PpsArmed(); }, 5000);
    }
    void Edge(int64_t afterUs, int level) {
        // Counted before the edge: the test task may read it before this thread runs on.
        const int taken = BoardTest_PpsEdgesTaken();
        clockAdvanceUs(afterUs);
        last_ = tickgetus();
        BoardSim_DrivePin(line_, level);
        BoardSim_GpioIdle(1000);
        // The test task reads the edge's level before the next edge; an edge
        // that ends the measurement is not read.
        waitFor([&] { return BoardTest_PpsEdgesTaken() > taken || !BoardTest_PpsArmed(); }, 3000);
    }

    int64_t last() const { return last_; }  // the time of the latest edge
    int64_t start() const { return start_; }

  private:
    int line_;
    int64_t start_;
    int64_t last_ = 0;
};

TEST_F(BoardTestFixture, PpsLoopBack) {
    bringUp(4, true);
    ProcBoardTest_OnBoardCheck();
    // A station retries a failed loop-back; so does this test (rarely, on a
    // loaded machine, an edge is not seen within the test's 2 s wait).
    std::string r, tried;
    int64_t lastEdge = 0;
    for (int attempt = 0; attempt < 3 && r.rfind("#BOARDTEST,PPS,OK,", 0) != 0; ++attempt) {
        tried += r;
        BoardSim_DrivePin(28, 0);  // each attempt's first edge rises (the last one left the line high)
        ManualEdges edges(28);
        Threads t;  // the measurement ends by itself after its wait for an edge
        t.all.emplace_back([&] { r = run(2); });
        ASSERT_TRUE(ManualEdges::WaitArmed());
        for (int i = 0; i < 11; ++i) edges.Edge(i ? 100000 : 1000, (i + 1) % 2);
        t.all[0].join();
        lastEdge = edges.last();
    }
    EXPECT_EQ(r.rfind("#BOARDTEST,PPS,OK,10,", 0), 0u) << tried << r;
    // The last tick and the last good tick are the tenth edge's time exactly.
    const std::string stamp = std::to_string(lastEdge);
    EXPECT_NE(r.find("," + stamp + "," + stamp + ",1,1*"), std::string::npos) << stamp << " " << r;
    EXPECT_EQ(OracleGood(lines(r)), 1);
    // Event output 1 was set up as the loop-back's source: 200 ms period, 100 ms pulse.
    EXPECT_EQ(hal_->board->freqOut[1].period, 200000000u);
    EXPECT_EQ(hal_->board->freqOut[1].width, 100000000u);
    EXPECT_EQ(hal_->board->freqOut[1].enable, 1);
    // The event-input interrupt is open again and the test line released.
    EventInInfo* ev = GetEventInInfoPtr();
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(vxbGpioIntEnable(28, PPSTestIsr, nullptr), -1) << "line 28 freed";
    // Without edges: ERR after the 2 s wait for the first one, 0 edges.
    BoardTest_SetSettleMs(0);
    EXPECT_EQ(run(2).rfind("#BOARDTEST,PPS,ERR,0,", 0), 0u);
}

TEST(PpsEdgeRule, Table) {
    struct Row {
        int prev, level;
        uint64_t gap;
        bool good;
    };
    for (const Row& r : {Row{1, 0, 100500, true}, Row{0, 1, 101001, false}, Row{0, 1, 101000, true},
                         Row{0, 1, 99000, true}, Row{0, 1, 98999, false}, Row{1, 1, 100000, false}}) {
        EXPECT_EQ(PPSEdgeGood(r.prev, r.level, r.gap), r.good) << r.gap;
    }
}

TEST_F(BoardTestFixture, PpsEdgesThenAGapTooLongCountOne) {
    bringUp(4, true);
    ProcBoardTest_OnBoardCheck();
    std::string r;
    int64_t start = 0;
    {
        ManualEdges edges(28);
        start = edges.start();
        Threads t;  // the measurement ends by itself after its wait for an edge
        t.all.emplace_back([&] { r = run(2); });
        ASSERT_TRUE(ManualEdges::WaitArmed());
        edges.Edge(1000, 1);    // the first edge
        edges.Edge(100500, 0);  // counts
        edges.Edge(101001, 1);  // too late: ends the measurement
        t.all[0].join();
    }
    EXPECT_EQ(r.rfind("#BOARDTEST,PPS,ERR,1,", 0), 0u) << r;
    EXPECT_NE(r.find("," + std::to_string(start + 202501) + "," + std::to_string(start + 101500) + ",1,0*"),
              std::string::npos)
        << "last tick, last good tick, levels: " << r;

    // SetFreqOut refused (no receiver state): ERR, 0 edges and zeros.
    std::vector<char> reply(kReplySize, 0);
    {
        HalRecord none(HalRecord::kNone);
        EXPECT_EQ(ProcBoardTest_PPS(reply.data()), -1);
    }
    EXPECT_EQ(std::string(reply.data()).rfind("#BOARDTEST,PPS,ERR,0,0.000,0,0,0,0*", 0), 0u) << reply.data();
}

TEST_F(BoardTestFixture, PowerFeedback) {
    bringUp(4, false);
    ProcBoardTest_OnBoardCheck();
    EXPECT_EQ(run(3), "") << "off the fixture: no line";
    BoardSim_SetFixture(true, 0, 0, 0, 0);
    ProcBoardTest_OnBoardCheck();
    const std::string ok = run(3);
    EXPECT_EQ(ok.rfind("#BOARDTEST,PWRFEEDBACK,OK,", 0), 0u) << ok;
    EXPECT_EQ(OracleGood(lines(ok)), 1);
    for (const char* fault : {"5", "6"}) {
        platformSetSetting("fixture_switch_fault", fault);
        simFixtureReset();
        BoardSim_SetFixture(true, 0, 0, 0, 0);
        EXPECT_EQ(run(3).rfind("#BOARDTEST,PWRFEEDBACK,ERR,", 0), 0u) << fault;
    }
}

TEST_F(BoardTestFixture, ZervaRamCountsAStuckByteAndReloads) {
    bringUp(4, true);
    std::string r = run(4);
    std::vector<std::string> ls = lines(r);
    ASSERT_EQ(ls.size(), 2u) << r;
    EXPECT_EQ(ls[0].rfind("#BOARDTEST,ZERVARAM,OK,ZERVA_0,0*", 0), 0u);
    EXPECT_EQ(ls[1].rfind("#BOARDTEST,ZERVARAM,OK,ZERVA_1,0*", 0), 0u);
    EXPECT_EQ(OracleGood(ls), 2);
    EXPECT_TRUE(BoardSim_Running(0));
    EXPECT_TRUE(BoardSim_Running(1));
    BoardSim_StuckProgramByte(1, 100, 0x00);
    r = run(4);
    EXPECT_NE(r.find("#BOARDTEST,ZERVARAM,ERR,ZERVA_1,1*"), std::string::npos) << r;
    BoardSim_StuckProgramByte(1, -1, 0);
}

TEST_F(BoardTestFixture, SelfCheckReportsAFailedReload) {
    bringUp(4, true);
    std::string r = run(11);
    EXPECT_EQ(r.rfind("#SELFCHECK,OK,CORVELLOCKSTAT,OK,", 0), 0u) << r;
    EXPECT_NE(r.find("ZERVARAM,OK,0,0,PBLOAD,OK,OK,OK,IMUPROBE,OK,1,VOLTMONITOR,OK,"), std::string::npos)
        << r;
    EXPECT_EQ(OracleGood(lines(r)), 1);
    Str_Close(&hal_->streams[0]);  // no baseband stream: nothing reloads
    r = run(11);
    EXPECT_NE(r.find("ZERVARAM,ERR,-1,-1,PBLOAD,ERR,ERR,ERR,"), std::string::npos) << r;
}

TEST_F(BoardTestFixture, HaltResumeClockOutAndCorvel) {
    bringUp(4, true);
    EXPECT_EQ(run(5), "");
    EXPECT_FALSE(BoardSim_Running(0));
    EXPECT_FALSE(BoardSim_Running(1));
    EXPECT_EQ(hal_->board->ledEnable, 0);
    EXPECT_EQ(run(6), "");
    EXPECT_TRUE(waitFor([] { return BoardSim_Running(0) && BoardSim_Running(1); }, 1000));
    EXPECT_EQ(hal_->board->ledEnable, 1);

    struct Row {
        int choice;
        int level0, level1;
    };
    for (const Row& row : {Row{0, 1, 0}, Row{1, 1, 1}, Row{2, 0, 0}}) {
        BoardSim_TakePinLog();
        EXPECT_EQ(run(12, row.choice), "");
        std::vector<SimPinEvent> log = BoardSim_TakePinLog();
        std::vector<int> levels;
        for (const SimPinEvent& e : log)
            if (e.what == 'v') levels.push_back(e.value);
        ASSERT_EQ(levels.size(), 2u) << row.choice;
        EXPECT_EQ(levels[0], row.level0);
        EXPECT_EQ(levels[1], row.level1);
    }
    const std::string rf = run(9);
    const std::vector<std::string> ls = lines(rf);
    ASSERT_EQ(ls.size(), 2u) << rf;
    EXPECT_EQ(ls[0].rfind("#BOARDTEST,CORVELLOCKSTAT,OK,CORVEL_0,", 0), 0u);
    EXPECT_EQ(OracleGood(ls), 2);
}

TEST_F(BoardTestFixture, BlinkTogglesTheProcessorLedUntilUnlocked) {
    bringUp(4, true);
    ProcLED_Init();
    BoardSim_TakePinLog();
    run(7);
    ASSERT_TRUE(waitFor([] { return BoardTest_BlinkRunning(); }, 1000));
    run(7);  // ignored while the blink runs
    usleep(330000);
    run(8);
    ASSERT_TRUE(waitFor([] { return !BoardTest_BlinkRunning(); }, 1000));
    int toggles = 0;
    for (const SimPinEvent& e : BoardSim_TakePinLog())
        if (e.what == 'v' && (e.line == 78 || e.line == 90)) ++toggles;
    EXPECT_GE(toggles, 4);
    EXPECT_LE(toggles, 10);
    usleep(120000);
    EXPECT_EQ(BoardSim_TakePinLog().size(), 0u) << "the blink ended";
}

TEST_F(BoardTestFixture, NormalTest) {
    bringUp(4, true);
    SimEchoPlug p2;
    openSerial(2, p2);
    SimTcpEcho echo;
    ASSERT_GT(echo.Port(), 0);
    const std::string server = "127.0.0.1:" + std::to_string(echo.Port());
    // A run whose serial echo missed is tried again.
    auto normal = [&](const char* server) {
        return retried([&] { return run(13, 0, server); },
                       [](const std::string& r) { return r.find(",COM,ERR,") == std::string::npos; });
    };
    hal_->solSatCount = 8;
    std::string r = normal(server.c_str());
    EXPECT_EQ(r.rfind("#NORMALTEST,SIM00001,OK,COM,OK,ICOM,OK,CAN,OK,PPS,OK,TRACKSTAT,OK*", 0), 0u) << r;
    EXPECT_EQ(OracleGood(lines(r)), 1);
    hal_->solSatCount = 5;
    r = normal(server.c_str());
    EXPECT_EQ(r.rfind("#NORMALTEST,SIM00001,ERR,COM,OK,ICOM,OK,CAN,OK,PPS,OK,TRACKSTAT,ERR*", 0), 0u) << r;
    hal_->solSatCount = 8;
    hal_->boardType = 0;
    r = normal("127.0.0.1:1");
    EXPECT_EQ(r.rfind("#NORMALTEST,000000000000,ERR,COM,OK,ICOM,ERR,", 0), 0u) << r;
}

TEST_F(BoardTestFixture, CanUnsupportedAndClosed) {
    bringUp(4, true);
    hal_->boardType = 5;
    EXPECT_EQ(run(15).rfind("#BOARDTEST,CAN,UNSUPPORTED*", 0), 0u);
    hal_->boardType = 4;
    EXPECT_EQ(run(15).rfind("#BOARDTEST,CAN,ERR,*", 0), 0u) << "CCOM1 not open";
}

TEST_F(BoardTestFixture, UdpServiceAnswersLocationInfoOnly) {
    bringUp(4, true);
    hal_->runFlag = 1;
    BoardSim_SetFixture(true, 1, 0, 1, 1);
    // A port of its own: every module started on this host as board type 4
    // listens on the default one.
    const int port = FreePort(SOCK_DGRAM);
    ASSERT_GT(port, 0);
    const std::string before = platformSetting("boardtest.udp_port");
    platformSetSetting("boardtest.udp_port", std::to_string(port));
    ASSERT_EQ(ProcBoardTest_Init(), 0);
    platformSetSetting("boardtest.udp_port", before);
    const std::string py =
        "/usr/bin/python3 -c \"import "
        "socket\ns=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\ns.settimeout(1.5)\n"
        "for m in [b'boardtest serial com1\\r\\n', b'abc\\n', b'boardtest locationinfo\\r\\n']:\n"
        " s.sendto(m,('127.0.0.1'," +
        std::to_string(port) +
        "))\n"
        "try:\n while True: print(s.recvfrom(4096)[0].decode(), end='')\nexcept Exception: pass\"";
    FILE* p = popen(py.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    const std::vector<std::string> ls = lines(out);
    ASSERT_EQ(ls.size(), 1u) << out;
    EXPECT_NE(ls[0].find(",1,14,SIM00001*"), std::string::npos);
    EXPECT_EQ(OracleGood(ls), 1);
    ProcBoardTest_DeInit();
    // No service on other board types.
    hal_->boardType = 5;
    EXPECT_EQ(ProcBoardTest_Init(), 0);
    EXPECT_EQ(hal_->boardTestStream.state, 0);
}

TEST_F(BoardTestFixture, BurnInSeries) {
    bringUp(9, false);
    SimEchoPlug p1;
    openSerial(1, p1);
    const std::string num = host("/tffs1/BIST.num"), info = host("/tffs1/BIST.info");
    // Boots until the series is complete: a boot whose COM1 echo is missed (on a
    // loaded machine the echo can miss the loop-back's ten reads of 1 ms) counts
    // as one off the fixture, as at a station, which boots again.
    for (int boot = 0; boot < 24 && readFile(num) != "8\n"; ++boot) EXPECT_EQ(ProcBIST_Init(), 0);
    ASSERT_EQ(readFile(num), "8\n");
    for (int boot = 0; boot < 2; ++boot) EXPECT_EQ(ProcBIST_Init(), 0);  // a complete series adds nothing
    EXPECT_EQ(readFile(num), "8\n");
    const std::string all = readFile(info);
    std::vector<std::string> ls = lines(all);
    ASSERT_EQ(ls.size(), 8u) << all;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ls[i].rfind("#BISTRLT," + std::to_string(i + 1) + ",", 0), 0u);
    EXPECT_NE(ls[0].find(",DDR,OK,OK,OK,CORVELLOCKSTAT,OK,"), std::string::npos) << ls[0];
    EXPECT_NE(ls[0].find("ZERVARAM,OK,0,0,PBLOAD,OK,OK,OK,INTERFACESTAT,ERR,ERR,OK,OK,TRACKSTAT,OK,"),
              std::string::npos)
        << "COM2 not plugged: " << ls[0];
    EXPECT_EQ(OracleGood(ls, true), 8);
    EXPECT_EQ(all.substr(0, 1), "\n");

    writeFile(num, "3\n");
    for (int boot = 0; boot < 3 && readFile(num) == "3\n"; ++boot) EXPECT_EQ(ProcBIST_Init(), 0);
    ls = lines(readFile(info));
    ASSERT_EQ(ls.size(), 9u);
    EXPECT_EQ(ls[8].rfind("#BISTRLT,4,", 0), 0u);

    writeFile(num, "");
    p1.plugged = false;  // not in the burn-in fixture: the result file goes, nothing else
    EXPECT_EQ(ProcBIST_Init(), 0);
    EXPECT_FALSE(std::filesystem::exists(info));
    EXPECT_EQ(readFile(num), "");
}

// BOARDTEST lines on a port through the command language.
TEST_F(BoardTestFixture, BoardTestThroughTheCommandLanguage) {
    bringUp(4, true);
    std::vector<char> reply(kReplySize, 0);
    const std::string line = "BOARDTEST SELFTEST\r\n";
    decode_novatelCmd(line.data(), static_cast<int>(line.size()), 1, 1, reply.data(), kReplySize, 0);
    EXPECT_EQ(std::string(reply.data()), "<OK\r\n[COM1]\r\n#SELFTEST,OK,OK,OK,OK*8f9ba884\r\n");
    std::fill(reply.begin(), reply.end(), 0);
    const std::string zerva = "BOARDTEST ZERVARAM\r\n";
    decode_novatelCmd(zerva.data(), static_cast<int>(zerva.size()), 1, 1, reply.data(), kReplySize, 0);
    EXPECT_EQ(OracleGood(lines(reply.data())), 2) << reply.data();
}

// CCOM1 with a loop-back device on its bus: a node that sends back every frame.
TEST_F(BoardTestFixture, CanLoopBack) {
    bringUp(4, true);
    canbusReset();
    CanSettings* cs = CAN_GetSettings();
    cs->controller[0] = {1, 500000};
    cs->node[0] = {1, 0};
    CANPort_Init();
    CANNode_Init();
    Stream* s = &hal_->streams[ProcHal_TypeId2Stream(13)];
    ASSERT_EQ(Str_Open(s, STR_CAN, STR_MODE_R | STR_MODE_W, "CCOM1 0 NONE 0 3 10"), 1);
    const int node = canbusNodeOpen(0);
    std::atomic<bool> stop{false};
    std::atomic<int> corrupt{0};
    std::thread echo([&] {
        CanFrame f;
        while (!stop) {
            if (canbusNodeRecv(node, &f, 20) != 1) continue;
            if (corrupt) f.data[0] ^= 0xFF;
            canbusNodeSend(node, &f);
        }
    });
    std::string r = run(15);
    EXPECT_EQ(r.rfind("#BOARDTEST,CAN,OK,24,24,Match*", 0), 0u) << r;
    EXPECT_EQ(OracleGood(lines(r)), 1);
    EXPECT_EQ(s->state, 1) << "handed back open";
    corrupt = 1;
    r = run(15);
    EXPECT_EQ(r.rfind("#BOARDTEST,CAN,ERR,24,24,Mismatch*", 0), 0u) << r;
    stop = true;
    echo.join();
    canbusNodeClose(node);
    Str_Close(s);
    canbusReset();
}
