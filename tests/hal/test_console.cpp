// Board monitoring and the console move: supply checks by board type, the
// reboot notice and fault text, and a console move between serial ports.
#include <gtest/gtest.h>
#include <pty.h>

#include <cmath>
#include <cstring>

#include "hal/bringup.h"
#include "hal/console.h"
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
#include "hal/output/send.h"
#include "module_fixture.h"
#include "platform/serial_map.h"
#include "sim/board_bus.h"
#include "hal_record.h"

using namespace module_test;

// Fixture holding one started HAL record per test. The simulated rails, the board type, the serial
// port map and the console descriptor live outside that record, so TearDown has to reset them
// itself or one test's settings would reach the next.
class ConsoleTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        // Each stream is initialised before any port is opened, so a port that the test never
        // opens reads state 0.
        for (Stream& s : hal_->streams) Str_Init(&s);
    }
    void TearDown() override {
        vxADC_DeInit();
        platformClearSetting("board_type");
        for (int ch = 0; ch < 7; ++ch) platformClearSetting("adc_" + std::to_string(ch));
        for (int i = 0; i < 4; ++i) serialMapSet(("/tyCo/" + std::to_string(i)).c_str(), "");
        // Descriptor 2 is standard error. A test that moved the console to a pty or to the null
        // device would otherwise leave later output going there.
        consoleFdSet(2);
        record_.Release();
        RootFixture::TearDown();
    }
    // The board type for the module and the simulated board; the converter opened
    // for it, the power-off lines back to power-up.
    void board(int type) {
        // The type is written to the module's own state and to the simulator's setting. Both must
        // agree, or the module would apply the limits of one board to the readings of another. The
        // setting is in place before vxADC_Init opens the converter.
        hal_->boardType = type;
        platformSetSetting("board_type", std::to_string(type));
        BoardSim_BusReset();
        ProcHal_HandDownBoard(hal_);
        vxADC_Init();
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
};

// What the monitor reads on channel index 0-6 of a board type: the rail of the
// first index wired to the same converter input, through the board's divider,
// in the converter's 12-bit steps, times the divider again.
double converterVolts(int type, int index, double rail) {
    // Each table gives the converter input behind channel index 0-6. In q7v20 and w9 the first two
    // entries are both 4, so index 0 and index 1 share one input; in q7v14 the seven inputs
    // differ.
    static const int q7v14[7] = {4, 8, 3, 5, 7, 2, 6}, q7v20[7] = {4, 4, 3, 5, 7, 2, 6},
                     w9[7] = {4, 4, 6, 5, 3, 7, 2};
    const int* table = (type == 2 || type == 3) ? q7v14 : (type == 7 || type == 9 || type == 10) ? w9 : q7v20;
    const double ref = (type == 2 || type == 3) ? 3.1 : 3.3;
    // Stepping back over equal neighbours is enough because the only shared pair is adjacent. For
    // type 4 and index 1 it ends at first = 0, so the divider of index 0 scales the rail down and
    // the divider of index 1 scales the code back up.
    int first = index;
    while (first > 0 && table[first - 1] == table[index]) --first;
    // The cap at 4095 is the largest 12-bit code. On type 7, 3.70 V on index 3 is halved to 1.85
    // V, gives code 2296 and comes back as 3.6996 V, which is why expected values are computed and
    // not written as the nominal rail.
    const double code = std::min(4095.0, std::round(rail / BoardSim_Divider(type, first) / ref * 4096.0));
    return ref * code / 4096.0 * BoardSim_Divider(type, index);
}

TEST_F(ConsoleTest, VoltageMonitorByBoardType) {
    struct Case {
        int boardType;
        int channel;
        const char* rail;
        bool powerOff;
    } cases[] = {
        {4, 3, "2.70", true},                          // VCC_3V10 below 2.75 V on type 4
        {4, 3, "2.80", false}, {7, 3, "3.00", false},  // read as 1.50 V, doubled
        {7, 3, "3.70", true},  {2, 5, "4.05", false},  // antenna range 4.02 - 5.42 V on types 2 and 3
        {2, 5, "4.00", true},  {3, 1, "1.60", true},   // VCC_1V35 checked on types 2 and 3 only
        {4, 1, "1.60", false}, {5, 3, "0.00", false},  // type 5 is not checked
    };
    // Each case moves one rail and leaves the others at their defaults, so a power-off can be put
    // down to that rail. The monitor returns 0 whether or not it cuts the power; only the
    // power-off counter tells the outcomes apart.
    for (const Case& c : cases) {
        board(c.boardType);
        platformSetSetting("adc_" + std::to_string(c.channel), c.rail);
        // Taken after board(), which resets the simulated bus, so the difference covers the
        // monitor call alone.
        const int before = BoardSim_PowerOffCount();
        EXPECT_EQ(ProcHal_VoltMonitor(), 0);
        EXPECT_EQ(BoardSim_PowerOffCount() - before, c.powerOff ? 1 : 0)
            << "type " << c.boardType << " channel " << c.channel << " " << c.rail;
        platformClearSetting("adc_" + std::to_string(c.channel));
    }
    // The antenna voltages are stored on every board type.
    board(12);
    // 4.50 V without a divider would need code 5585, so the converter stops at 4095 and the stored
    // voltage is 3.2992 V.
    platformSetSetting("adc_6", "4.50");
    ProcHal_VoltMonitor();
    EXPECT_NEAR(hal_->antennaVolt[1], converterVolts(12, 6, 4.50), 1e-9);
    EXPECT_NEAR(hal_->antennaVolt[1], 3.3 * 4095 / 4096, 1e-9);  // clipped: type 12 has no divider
}

TEST_F(ConsoleTest, AbnormalVoltageReportOnEveryOpenPort) {
    int master, slave;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    serialMapSet("/tyCo/0", name);
    ASSERT_EQ(Str_Open(&hal_->streams[2], 1, 3, "/tyCo/0:115200:8:N:1:N"), 1);
    // The read loop below drains the pty until read returns no data. On a blocking descriptor it
    // would hang there and the 3000 ms limit could not end the wait.
    fcntl(master, F_SETFL, O_NONBLOCK);
    // Expected voltages pass through converterVolts, so the report is compared with the quantised
    // reading at three decimals, not with the rail that was set.
    auto v = [](int type, int index, double rail) {
        char t[16];
        std::snprintf(t, sizeof t, "%.3f", converterVolts(type, index, rail));
        return std::string(t);
    };
    // The three antenna lines are all expected to show a 5.0 V rail as read on index 4. Only the
    // range text differs between this helper and the next one.
    auto ant23 = [&](int type) {
        return std::string(" ").append(v(type, 4, 5.0)).append(" V (Normal Range: 4.02 - 5.42 V)\n");
    };
    auto ant = [&](int type) {
        return std::string(" ").append(v(type, 4, 5.0)).append(" V (Normal Range: 4.14 - 5.48 V)\n");
    };
    const std::string end = "ADC Detect Abnormal Volt, Shut Down System Now\n";
    // Only VCC_3V10 is out of range in each case, yet the expected report also lists the rails
    // that are within limits. Type 2 has an extra VCC_1V35 line, and each type has its own limits:
    // 3.00 V is too low on type 2, where the range starts at 3.05 V.
    struct Case {
        int boardType;
        const char* rail3V10;
        std::string report;
    } cases[] = {
        {2, "3.00",
         "Volt Monitor: KD_ANT1  " + ant23(2) + "Volt Monitor: KD_ANT2  " + ant23(2) +
             "Volt Monitor: KD_ANT   " + ant23(2) + "Volt Monitor: VCC_1V20  " + v(2, 0, 1.2) +
             " V (Normal Range: 0.99 - 1.26 V\n" + "Volt Monitor: VCC_1V35  " + v(2, 1, 1.35) +
             " V (Normal Range: 1.21 - 1.50 V\n" + "Volt Monitor: VCC_1V80  " + v(2, 2, 1.8) +
             " V (Normal Range: 1.65 - 1.96 V\n" + "Volt Monitor: VCC_3V10  " + v(2, 3, 3.0) +
             " V (Normal Range: 3.05 - 3.20 V\n" + end},
        {4, "2.70",
         "Volt Monitor: KD_ANT1  " + ant(4) + "Volt Monitor: KD_ANT2  " + ant(4) + "Volt Monitor: KD_ANT   " +
             ant(4) + "Volt Monitor: VCC_1V20  " + v(4, 0, 1.2) + " V (Normal Range: 0.99 - 1.36 V\n" +
             "Volt Monitor: VCC_1V80  " + v(4, 2, 1.8) + " V (Normal Range: 1.55 - 2.02 V\n" +
             "Volt Monitor: VCC_3V10  " + v(4, 3, 2.70) + " V (Normal Range: 2.75 - 3.40 V\n" + end},
        {7, "3.70",
         "Volt Monitor: KD_ANT1  " + ant(7) + "Volt Monitor: KD_ANT2  " + ant(7) + "Volt Monitor: KD_ANT   " +
             ant(7) + "Volt Monitor: VCC_1V20  " + v(7, 0, 1.2) + " V (Normal Range: 0.99 - 1.36 V\n" +
             "Volt Monitor: VCC_1V80  " + v(7, 2, 1.8) + " V (Normal Range: 1.55 - 2.02 V\n" +
             "Volt Monitor: VCC_3V10  " + v(7, 3, 3.70) + " V (Normal Range: 2.93 - 3.58 V\n" + end},
    };
    for (const Case& c : cases) {
        platformSetSetting("adc_3", c.rail3V10);
        board(c.boardType);
        ProcHal_VoltMonitor();
        std::string got;
        // Sending and reading are repeated because the report may need more than one pass. The
        // size test only ends the wait; the full comparison afterwards also catches surplus bytes.
        waitFor(
            [&] {
                char buf[512];
                ssize_t n;
                ProcSend_Send(hal_, 2, 0);  // as tSend does: the report waits in the port's ring
                while ((n = read(master, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
                return got.size() >= c.report.size();
            },
            3000);
        EXPECT_EQ(got, c.report) << "type " << c.boardType;
    }
    Str_Close(&hal_->streams[2]);
    close(master);
    close(slave);
}

TEST_F(ConsoleTest, RebootNoticeAndFaultText) {
    // Each line of the notice ends CR LF, whether the cause brings a line end or not.
    const struct {
        const char* cause;
        const char* last;  // the notice's last line, after the clock
    } notices[] = {
        {nullptr, ":[HAL] System will reboot in 3 secs\r\n"},
        {"REBOOT", ":[HAL] Reboot Cause: REBOOT\r\n"},
        {"FRESET\n", ":[HAL] Reboot Cause: FRESET\r\n"},
        {"VESK WDOG OVERTIME\r\n", ":[HAL] Reboot Cause: VESK WDOG OVERTIME\r\n"},
    };
    for (const auto& k : notices) {
        char text[1024];
        // The string is built only after both arguments are evaluated, so text is already filled
        // when it is copied. The returned length sets its end, not a terminator.
        const std::string notice(text, static_cast<size_t>(ProcHal_RebootNotice(k.cause, text)));
        const std::string last(k.last);
        // The last occurrence of the phrase must sit at the first colon of the notice. This proves
        // in one check that the phrase occurs once and that the clock in front of it contains no
        // colon.
        EXPECT_EQ(notice.rfind(":[HAL] System will reboot in 3 secs\r\n"), notice.find(':')) << notice;
        ASSERT_GE(notice.size(), last.size());
        EXPECT_EQ(notice.substr(notice.size() - last.size()), last) << notice;
        // Equal CR and LF counts catch both ways of going wrong: a cause ending in a bare LF that
        // gets no CR, and a cause ending in CR LF that gets a second pair.
        EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), k.cause ? 2 : 1) << notice;
        EXPECT_EQ(std::count(notice.begin(), notice.end(), '\r'), k.cause ? 2 : 1) << notice;
    }

    char fault[64];
    // The fault text depends on this flag: 0 gives the load failure, 1 gives the run error.
    GB_GetStatus()->pbLoaded = 0;
    ASSERT_EQ(ProcHal_GetRebootMsg(fault), 0);
    EXPECT_STREQ(fault, "PB Load Failed\n");
    GB_GetStatus()->pbLoaded = 1;
    ASSERT_EQ(ProcHal_GetRebootMsg(fault), 0);
    EXPECT_STREQ(fault, "/tMainApp Run Err\n");
    EXPECT_EQ(ProcHal_GetRebootMsg(nullptr), -1);
}

// Port number n of the redirect call stands for streams[n + 2]. While the console holds a port its
// stream reads state 0, and the next move restores it to 1.
TEST_F(ConsoleTest, ConsoleMovesBetweenSerialPorts) {
    int master[3], slave[3];
    for (int i = 0; i < 3; ++i) {
        char name[128];
        ASSERT_EQ(openpty(&master[i], &slave[i], name, nullptr, nullptr), 0);
        serialMapSet(("/tyCo/" + std::to_string(i)).c_str(), name);
    }
    // COM1 and COM3 open; COM2 closed.
    Stream* com1 = &hal_->streams[2];
    Stream* com2 = &hal_->streams[3];
    Stream* com3 = &hal_->streams[4];
    ASSERT_EQ(Str_Open(com1, 1, 3, "/tyCo/0:115200:8:N:1:N"), 1);
    ASSERT_EQ(Str_Open(com3, 1, 3, "/tyCo/2:115200:8:N:1:N"), 1);

    // Both refusals come before any successful move: 4 is outside the accepted ports, and 1 names
    // a closed one, whose state must stay 0.
    EXPECT_EQ(ProcHal_RedirectConsole(4), -1);
    EXPECT_EQ(ProcHal_RedirectConsole(1), -1);  // COM2 is not open
    EXPECT_EQ(com2->state, 0);

    ASSERT_EQ(ProcHal_RedirectConsole(0), 0);
    EXPECT_EQ(com1->state, 0);  // out of the module's use
    ASSERT_EQ(ProcHal_RedirectConsole(2), 0);
    EXPECT_EQ(com1->state, 1);  // handed back
    EXPECT_EQ(com3->state, 0);
    // The stream states only show the bookkeeping. Reading this text from the third pty's master
    // shows that console output really goes to the new port.
    consolePrintf("on com3\n");
    fcntl(master[2], F_SETFL, O_NONBLOCK);
    std::string got;
    EXPECT_TRUE(waitFor(
        [&] {
            char buf[256];
            ssize_t n;
            while ((n = read(master[2], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
            return got.find("on com3") != std::string::npos;
        },
        3000))
        << got;

    ASSERT_EQ(ProcHal_RedirectConsole(-1), 0);  // to the null device: COM3 back too
    EXPECT_EQ(com3->state, 1);
    ProcHal_ConsoleShellEnd();
    for (int i = 0; i < 3; ++i) {
        close(master[i]);
        close(slave[i]);
    }
}
