// The module's start-up and shutdown: a full start in a temporary root with the
// MainApp stand-in as a child process, the refusal of a second start, exit
// requests at every stage, and the watchdog expiry with its reboot or console move.
#include <arpa/inet.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hal/hal_state.h"
#include "hal/receive/shared_words.h"
#include "gnss/gtime.h"
#include "hal/shell.h"
#include "trace_tap.h"
#include "hal/startup.h"
#include "stream/stream.h"
#include "runtime/trace.h"
#include "ipc/kxipc.h"
#include "free_port.h"
#include "module_fixture.h"
#include "sim/board_periph.h"
#include "platform/serial_map.h"

using namespace module_test;

namespace {

const char* const kTaskNames[] = {
    "tHal",        "tMonitor", "tPack",     "tPackNoDelay", "tSend", "tSendNoDelay", "tFile",
    "tRecv",       "tCANCOM",  "tRecvPrio", "tFPGA",        "tOBS",  "tNAV",         "tIMURead",
    "tIMUProcess", "tEvent",   "tINSRLT",   "tUpload",      "tLog",  "tNFS",         "tShellCon"};

std::string collectedLog() {
    std::string all;
    for (const DistPiece& p : TraceTap::Take()) {
        if (p.outputMode == 18) all += p.data;
    }
    return all;
}

}  // namespace

constexpr const char* kIcom1 = "net_1_config = UDP 127.0.0.1:9\n";

class StartupTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // No module port binds a fixed TCP port in the tests: ICOM1 sends to the discard port.
        seedConfig(testConfig(kIcom1));
        TraceTap::Install();
        TraceTap::Take();
    }
    void TearDown() override {
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        for (const char* k : {"watchdog_ms", "board_type"}) platformClearSetting(k);
        serialMapSet("/tyCo/1", "");
        RootFixture::TearDown();
    }
    std::string simPath() const { return std::string(RCV_BINARY_DIR) + "/apps/mainapp_sim"; }
    bool shmExists() const { return std::filesystem::exists("/dev/shm" + platformIpcName("/myshm")); }
    void expectAllGone() {
        for (const char* t : kTaskNames) EXPECT_EQ(taskNameToId(t), TASK_ID_ERROR) << t;
        EXPECT_FALSE(shmExists());
        EXPECT_EQ(mq_open(platformIpcName("/myMSGQ").c_str(), O_RDONLY), (mqd_t)-1);
        EXPECT_EQ(GetGlobalHal(), nullptr);
    }
};

TEST_F(StartupTest, FullStartWaitsForLateMainAppThenExchangesEpochs) {
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
    taskDelay(sysClkRateGet() / 2);
    HalModuleState* hal = ModuleState(GetGlobalHal());
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(__atomic_load_n(&hal->mainAppReady, __ATOMIC_ACQUIRE), 0);  // still waiting for MainApp

    setenv("RCV_MAINAPP_OBS_DUMP", "obs.dump", 1);
    pid_t sim = spawnChild({simPath(), "--root", root_, "--tag", tag_});
    unsetenv("RCV_MAINAPP_OBS_DUMP");
    ASSERT_GT(sim, 0);
    EXPECT_TRUE(waitFor([&] { return __atomic_load_n(&hal->mainAppReady, __ATOMIC_ACQUIRE) == 1; }, 10000));
    // The solution step copies each solution of MainApp (its time first) into the state.
    EXPECT_TRUE(waitFor(
        [&] {
            GnssTime t{};
            std::memcpy(&t, hal->solution, sizeof t);
            return t.time != 0;
        },
        10000));
    int level = -1;
    EXPECT_EQ(ProcSHM_LoadTraceLevel(&level), 1);
    EXPECT_EQ(level, gettracelevelapp());
    // The epochs the stand-in popped (each appended whole to its dump).
    EXPECT_TRUE(waitFor(
        [&] {
            std::error_code ec;
            auto size = std::filesystem::file_size(root_ + "/obs.dump", ec);
            return !ec && size >= 17504;
        },
        10000));

    // The start-up lines, in order, reach the LOG ports.
    std::string log;
    EXPECT_TRUE(
        waitFor([&] { return (log += collectedLog()).find("Load eph start\n") != std::string::npos; }, 5000));
    const char* order[] = {
        "HAL:    Init Done\n", "Firmware Ver: V1.00_sim 100\n", "PORT:   Config Done\n", "maxfd ",
        "stream init ok\n",    "HAL Ver 22-05-05-83\n",         "Load eph start\n"};
    size_t at = 0;
    for (const char* line : order) {
        size_t p = log.find(line, at);
        EXPECT_NE(p, std::string::npos) << line;
        if (p != std::string::npos) at = p;
    }

    EXPECT_EQ(HalExit(), OK);
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    expectAllGone();
    EXPECT_EQ(reapChild(sim, 10000), 0);  // the stand-in ends when the block goes
}

// The INS configuration built at start-up from the configured IMU type is the
// one MainApp reads at +240 of the shared block: type 3 runs the ADIS16505-2
// model in device mode 2; type 0 has no model and says so (its axes are those
// ProcIni_ImuDefault gives a board model without a row of its own).
TEST_F(StartupTest, InsConfigurationOfTheImuTypeReachesTheSharedBlock) {
    struct Case {
        const char* type;
        int32_t id;
        const char* name;
        double rate;
        int32_t axes[3];
    };
    const Case cases[] = {{"3", 25, "ADIS16505-2", 100.0, {0, 1, 2}}, {"0", -1, "", 0.0, {0, 1, 2}}};
    for (const Case& c : cases) {
        seedConfig(testConfig(kIcom1, std::string("[INS]\ntype = ") + c.type + "\n"));
        std::filesystem::remove(platformMapPath(std::string("/ram0/cnf.ini")));
        TraceTap::Take();
        ASSERT_NE(Hal(), TASK_ID_ERROR) << c.type;
        ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000)) << c.type;
        const std::string shm = "/dev/shm" + platformIpcName("/myshm");
        auto word = [](const std::string& b, size_t off) {
            int32_t v = 0;
            if (b.size() >= off + 4) std::memcpy(&v, b.data() + off, 4);
            return v;
        };
        std::string block;
        EXPECT_TRUE(waitFor([&] { return word(block = readFile(shm), 240) == 2; }, 10000))
            << c.type;  // mode 2
        ASSERT_GE(block.size(), 240u + 2424u);
        const char* model = block.data() + 240 + 16;
        EXPECT_EQ(word(block, 240 + 8), c.id) << c.type;
        EXPECT_EQ(word(block, 240 + 16), c.id) << c.type;
        EXPECT_STREQ(model + 8, c.name) << c.type;
        double rate;
        std::memcpy(&rate, model + 80, sizeof rate);
        EXPECT_EQ(rate, c.rate) << c.type;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(word(block, 240 + 16 + 168 + 4 * i), c.axes[i]) << c.type;
        if (c.id == -1) {
            std::string log;
            EXPECT_TRUE(waitFor(
                [&] {
                    return (log += collectedLog()).find("-1.0: Warning - Config: No IMU ID\n") !=
                           std::string::npos;
                },
                5000));
        }
        EXPECT_EQ(HalExit(), OK);
        EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    }
}

// The stand-in in script mode: 30 solutions at 10 Hz as fast as tPack takes them,
// each through the solution step (the copy in the state, one steering per second).
TEST_F(StartupTest, ScriptedMainAppDrivesTheSolutionStep) {
    const std::string script = root_ + "/script.txt";
    writeFile(script,
              "start 2300 345600.0\nstep 0.1\ncount 30\npace fast\nquality 4\n"
              "pos -2694685.0 -4293642.0 3857878.0\nmaster 20\n");
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
    HalModuleState* hal = ModuleState(GetGlobalHal());
    ASSERT_NE(hal, nullptr);
    pid_t sim = spawnChild({simPath(), "--root", root_, "--tag", tag_, "--script", script});
    ASSERT_GT(sim, 0);
    auto lastSow = [&] {
        GnssTime t{};
        if (hal->stateLock) semTake(hal->stateLock, WAIT_FOREVER);
        std::memcpy(&t, hal->solution, sizeof t);
        if (hal->stateLock) semGive(hal->stateLock);
        return time2gpst(t, nullptr);
    };
    EXPECT_TRUE(waitFor([&] { return std::fabs(lastSow() - 345602.9) < 1e-6; }, 20000)) << lastSow();
    EXPECT_GE(hal->secondsSeen, 3u);
    EXPECT_EQ(HalExit(), OK);
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    expectAllGone();
    EXPECT_EQ(reapChild(sim, 10000), 0);
}

// Start-up steps the core supply down on board types 2 and 3 (1,175, 1,150 and
// 1,125 mV, 100 ms apart) and switches the i2c pin group off on type 4.
TEST_F(StartupTest, PowerChipStepsAndPinGroupByBoardType) {
    struct Case {
        int type;
        std::vector<int> codes;
        int i2cGroup;
    } cases[] = {{2, {19, 18, 17}, 0}, {4, {}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        BoardSim_DeInit();
        std::filesystem::remove(BoardSim_FlashPath());  // the board record is written with the new type
        platformSetSetting("board_type", std::to_string(c.type));
        ASSERT_EQ(BoardSim_Init(), 0);
        BoardSim_PeriphReset();
        ASSERT_NE(Hal(), TASK_ID_ERROR);
        ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
        std::vector<int> codes;
        std::vector<int64_t> at;
        for (const SimPmicWrite& w : BoardSim_PmicTakeWrites()) {
            EXPECT_EQ(w.reg, 46);
            codes.push_back(w.value);
            at.push_back(w.us);
        }
        EXPECT_EQ(codes, c.codes);
        for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 100000);
        EXPECT_EQ(BoardSim_PinMuxGroup("i2c", 0), c.i2cGroup);
        EXPECT_EQ(HalExit(), OK);
        EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    }
}

TEST_F(StartupTest, SecondStartIsRefusedAndTheRunningModuleKept) {
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
    HalState* hal = GetGlobalHal();

    {
        ConsoleCapture con;  // the first module moved its console to the null device
        TASK_ID second = Hal();
        ASSERT_NE(second, TASK_ID_ERROR);
        EXPECT_EQ(taskWaitEnd(second, 5 * sysClkRateGet()), OK);
        EXPECT_NE(con.text().find("Error: Hal is already running.\n Try HalExit first.\n"),
                  std::string::npos);
    }
    // From another process with the same tag and root: refused before it touches
    // anything, and that process, running no module, ends by itself.
    int out = -1;
    pid_t other =
        spawnChild({std::string(RCV_BINARY_DIR) + "/apps/hal_module", "--root", root_, "--tag", tag_}, &out);
    ASSERT_GT(other, 0);
    std::string text;
    EXPECT_TRUE(waitFor(
        [&] { return drainOutput(out, &text).find("Hal is already running") != std::string::npos; }, 10000))
        << text;
    EXPECT_EQ(reapChild(other, 10000), 1);
    close(out);
    // The tag's objects are machine-wide: another data root with the same tag is
    // refused too, with the sentence that names the tag's setting.
    const std::string otherRoot = root_ + "/other";
    other = spawnChild({std::string(RCV_BINARY_DIR) + "/apps/hal_module", "--root", otherRoot, "--tag", tag_},
                       &out);
    ASSERT_GT(other, 0);
    EXPECT_EQ(reapChild(other, 10000), 1);
    text.clear();
    drainOutput(out, &text);
    EXPECT_NE(text.find("Hal is already running"), std::string::npos) << text;
    EXPECT_NE(
        text.find("\"" + tag_ + "\" already runs on this machine; start this one with its own RCV_IPC_TAG"),
        std::string::npos)
        << text;
    close(out);
    EXPECT_FALSE(std::filesystem::exists(otherRoot + "/board")) << "the refused one touched its data root";

    EXPECT_EQ(GetGlobalHal(), hal);
    EXPECT_TRUE(shmExists());
    EXPECT_NE(taskNameToId("tFPGA"), TASK_ID_ERROR);
    EXPECT_EQ(hal->runFlag, 1);

    // MainApp never came: HalExit still ends the module.
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    expectAllGone();
}

// After start-up the console is the null device: shell entries answer on the
// shell that called them.
TEST_F(StartupTest, ShellEntriesAnswerOnTheCallingShell) {
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tFPGA") != TASK_ID_ERROR; }, 10000));
    ASSERT_TRUE(waitFor([] { return GetGlobalHal() && GetGlobalHal()->runFlag == 1; }, 10000));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    std::string text;
    EXPECT_EQ(ShellExecLine("StrShow 6", p[1]), 1);
    drainOutput(p[0], &text);
    char stat[STR_STAT_LEN] = {};
    Str_Stat(GetGlobalStream(6), stat);
    ASSERT_NE(stat[0], 0);
    const std::string head(stat, std::strchr(stat, '\n') + 1);  // the port's kind; times change
    EXPECT_EQ(text.find(head), 0u) << text;
    EXPECT_NE(text.find("  total(send/recv)  = "), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 10), "value = 0\n");
    text.clear();
    EXPECT_EQ(ShellExecLine("Hal", p[1]), 1);
    drainOutput(p[0], &text);
    EXPECT_EQ(text.find("Error: Hal is already running.\n Try HalExit first.\n"), 0u) << text;
    close(p[0]);
    close(p[1]);
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    expectAllGone();
}

TEST_F(StartupTest, SecondExecutableLeavesTheRunningOnesSocket) {
    const std::string exe = std::string(RCV_BINARY_DIR) + "/apps/hal_module";
    int outA = -1, outB = -1;
    pid_t a = spawnChild({exe, "--root", root_, "--tag", tag_, "--no-start"}, &outA);
    ASSERT_GT(a, 0);
    const std::string sock = root_ + "/run/hal." + tag_ + ".sock";
    struct stat st {};
    ASSERT_TRUE(waitFor([&] { return ::stat(sock.c_str(), &st) == 0; }, 10000));
    ino_t before = st.st_ino;

    pid_t b = spawnChild({exe, "--root", root_, "--tag", tag_, "--no-start"}, &outB);
    ASSERT_GT(b, 0);
    std::string text;
    EXPECT_EQ(reapChild(b, 10000), 1);
    drainOutput(outB, &text);
    EXPECT_NE(text.find("Hal is already running"), std::string::npos) << text;
    ASSERT_EQ(::stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before);  // the first one's socket is untouched

    // With a tag of its own the data root is still the first one's: refused,
    // naming the root and the receiver that holds it.
    int outC = -1;
    pid_t c = spawnChild({exe, "--root", root_, "--tag", tag_ + "x", "--no-start"}, &outC);
    ASSERT_GT(c, 0);
    EXPECT_EQ(reapChild(c, 10000), 1);
    text.clear();
    drainOutput(outC, &text);
    close(outC);
    EXPECT_NE(text.find("The data root " + root_ + " is in use by the receiver of process " +
                        std::to_string(a) + " (IPC tag \"" + tag_ + "\")"),
              std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/run/hal." + tag_ + "x.sock"));

    kill(a, SIGTERM);
    EXPECT_EQ(reapChild(a, 10000), 0);
    close(outA);
    close(outB);
}

TEST_F(StartupTest, ExitRequestedEarlyInStartUpIsKept) {
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    EXPECT_EQ(HalExit(), 0);  // no exit semaphore yet
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    expectAllGone();
    // A new start afterwards works.
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tPack") != TASK_ID_ERROR; }, 10000));
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    expectAllGone();
}

// A stop that waits a second or more for a task says which one and how long,
// on the console it started on.
TEST_F(StartupTest, AStopThatWaitsForATaskNamesIt) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    const int console = consoleFd();
    consoleFdSet(p[1]);
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor(
        [] { return GetGlobalHal() && __atomic_load_n(&GetGlobalHal()->runFlag, __ATOMIC_ACQUIRE) == 1; },
        10000));
    // A task of the module's that ends 1.5 s after the run flag drops.
    ASSERT_EQ(taskNameToId("tINSRLT"), TASK_ID_ERROR) << "no INS in this configuration";
    ASSERT_NE(taskSpawn("tINSRLT", 100, 0, 0,
                        [](long, long, long, long, long, long, long, long, long, long) {
                            while (GetGlobalHal() &&
                                   __atomic_load_n(&GetGlobalHal()->runFlag, __ATOMIC_ACQUIRE) == 1)
                                taskDelay(1);
                            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                        }),
              TASK_ID_ERROR);
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    consoleFdSet(console);
    std::string text;
    drainOutput(p[0], &text);
    // That task alone, though the tasks waited for after it ended later still.
    const size_t line = text.find("HalExit: waited for tINSRLT ended after 1.");
    EXPECT_NE(line, std::string::npos) << text;
    if (line != std::string::npos) {
        EXPECT_EQ(text.find('\n', line) - line, std::strlen("HalExit: waited for tINSRLT ended after 1.5 s"))
            << text;
    }
    EXPECT_EQ(text.find("HalExit: waited for", line + 1), std::string::npos)
        << "one line, for one stop: " << text;
    close(p[0]);
    close(p[1]);
    expectAllGone();
}

TEST_F(StartupTest, WatchdogInTestModeMovesTheConsoleOnceThenOnlyRecords) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    serialMapSet("/tyCo/1", name);
    fcntl(master, F_SETFL, O_NONBLOCK);
    seedConfig(testConfig(kIcom1, "[Hal]\nTestMode = 1 2\n"));
    platformSetSetting("watchdog_ms", "600000");
    BoardSim_DeInit();
    ASSERT_EQ(BoardSim_Init(), 0);

    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tNFS") != TASK_ID_ERROR; }, 10000));
    HalState* hal = GetGlobalHal();
    ASSERT_TRUE(hal->board->sdReady);
    ASSERT_EQ(LoadWord(hal->streams[3].state), 1);  // COM2 open for the module

    const std::string edr = host("/sd0a/syslog/edrLog.txt");
    auto records = [&] {
        std::string t = readFile(edr);
        size_t n = 0;
        for (size_t p = t.find("\nedrLog GPS Time "); p != std::string::npos;
             p = t.find("\nedrLog GPS Time ", p + 1))
            ++n;
        return n;
    };
    BoardSim_WatchdogExpire();
    EXPECT_TRUE(waitFor([&] { return records() == 1; }, 5000));
    // Out of the module's use: the console task stores the word, without the stream's lock for readers.
    EXPECT_TRUE(waitFor([&] { return LoadWord(hal->streams[3].state) == 0; }, 5000));
    std::string console;
    EXPECT_TRUE(waitFor([&] { return drainOutput(master, &console).find("-> ") != std::string::npos; }, 5000))
        << console;
    EXPECT_NE(console.find("Shell restart, last shell = "), std::string::npos);
    EXPECT_NE(readFile(edr).find("/tMainApp Run Err\n"), std::string::npos);

    // The new console shell runs the module's entries only.
    ASSERT_EQ(write(master, "ls\n", 3), 3);
    EXPECT_TRUE(waitFor(
        [&] { return drainOutput(master, &console).find("undefined symbol: ls") != std::string::npos; },
        5000))
        << console;

    BoardSim_WatchdogExpire();
    EXPECT_TRUE(waitFor([&] { return records() == 2; }, 5000));
    EXPECT_FALSE(BoardSim_WatchdogArmed());

    // The stop wakes tMonitor, which records nothing.
    HalExit();
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK);
    EXPECT_EQ(records(), 2u);
    expectAllGone();
    close(master);
    close(slave);
}

TEST_F(StartupTest, WatchdogExpiryRebootsWithNoticeOnEveryOpenPort) {
    const int port = FreePort();
    seedConfig(testConfig("net_1_config = TCP :" + std::to_string(port) + "\n"));
    std::vector<std::string> env = {"RCV_WATCHDOG_MS=1500"};
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    int out = -1;
    pid_t child =
        spawnChild({std::string(RCV_BINARY_DIR) + "/apps/hal_module", "--root", root_, "--tag", tag_}, &out);
    unsetenv("RCV_WATCHDOG_MS");
    ASSERT_GT(child, 0);

    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(waitFor([&] { return connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }, 10000));
    fcntl(s, F_SETFL, O_NONBLOCK);
    std::string got;
    EXPECT_TRUE(
        waitFor([&] { return drainOutput(s, &got).find("Reboot Cause: ") != std::string::npos; }, 15000))
        << got;
    EXPECT_NE(got.find(":[HAL] System will reboot in 3 secs\r\n"), std::string::npos);
    EXPECT_NE(got.find(":[HAL] Reboot Cause: /tMainApp Run Err\r\n"), std::string::npos);
    EXPECT_EQ(reapChild(child, 15000), BOARD_REBOOT_EXIT);
    close(s);
    close(out);
    EXPECT_NE(readFile(host("/sd0a/syslog/edrLog.txt")).find("/tMainApp Run Err\n"), std::string::npos);
    // The board records the cause with the reboot (the run command names it).
    EXPECT_NE(
        readFile(BoardSim_Dir() + "/events.log").find("reboot, boot type 2, cause: /tMainApp Run Err\n"),
        std::string::npos);
}
