// The file task: one request per call, the time stamp, the store and flash
// copies of the navigation files, the flash image (its CRC-24Q checked by
// python3-crcmod), and the flash steps timed between baseband interrupts and IMU
// samples on the test clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console_capture.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/base/file_request.h"
#include "hal/hal_state.h"
#include "hal/storage/file_task.h"
#include "module_fixture.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "sim/board_bus.h"
#include "source/bus_access.h"
#include "source/imu.h"
#include "stream/stream.h"
#include "hal_record.h"

using namespace module_test;

namespace {

constexpr int64_t kStart = 1'000'000'000;  // the test clock at the start, us
constexpr int64_t kBasebandUs = 100'000;   // baseband interrupts, 10 Hz
constexpr int64_t kImuUs = 5'000;          // IMU samples, 200 Hz

FpgaObject g_fpga{};
ImuObject g_imu{};
bool g_interrupts = false;  // the two streams interrupt on schedule

// The stream objects hold the tick of the last interrupt due by now.
void refreshTicks() {
    if (!g_interrupts) return;
    const int64_t now = tickgetus();
    g_fpga.masterTick.store(static_cast<uint64_t>(now - (now - kStart) % kBasebandUs));
    g_imu.tick.store(static_cast<uint64_t>(now - (now - kStart) % kImuUs));
}

// The task's naps move the test clock.
void napOnTestClock(int ticks) {
    clockAdvanceUs(static_cast<int64_t>(ticks) * 1'000'000 / sysClkRateGet());
    refreshTicks();
}

struct FlashStep {
    char op;
    uint32_t address;
    int64_t sinceBaseband, sinceImu;  // us since the last interrupt of each
};
std::vector<FlashStep> g_steps;

void noteStep(char op, uint32_t address, uint32_t) {
    const int64_t now = tickgetus();
    g_steps.push_back({op, address, now - static_cast<int64_t>(g_fpga.masterTick.load()),
                       now - static_cast<int64_t>(g_imu.tick.load())});
}

const FileTaskHooks kHooks{napOnTestClock, noteStep};

class FileTaskTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        BoardSim_BusReset();
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        hal_->runFlag = 1;
        hal_->config.obsInterval = 0.1;
        hal_->config.imuType = -1;
        hal_->config.insConfig.imu.interval = 0.005;
        // Naps of whole milliseconds: the test clock does not stay in step with the IMU.
        savedRate_ = sysClkRateGet();
        sysClkRateSet(1000);
        clockSetManual(kStart);
        g_interrupts = false;
        g_fpga.masterTick.store(0);  // long past: the baseband does not interrupt
        g_imu.tick.store(0);
        g_steps.clear();
        attach(0, STR_FPGA, &g_fpga);
        ProcFile_SetHooksForTest(&kHooks);
    }
    void TearDown() override {
        ProcFile_SetHooksForTest(nullptr);
        clockSetReal();
        for (int slot : {0, 1}) detach(slot);
        sysClkRateSet(savedRate_);
        record_.Release();
        RootFixture::TearDown();
    }
    void detach(int slot) {
        Stream& s = hal_->streams[slot];
        if (s.object != &g_fpga && s.object != &g_imu) return;
        s.type = 0;
        s.state = 0;
        s.object = nullptr;
    }
    void attach(int slot, int type, void* object) {
        Stream& s = hal_->streams[slot];
        s.type = type;
        s.state = 1;
        s.object = object;
    }
    // Queues a request carrying a copy of the data.
    void queue(const char* path, const std::string& data, int write = 1, int storeCopy = 0,
               uint32_t handle = 0) {
        FileWriteRequest req{};
        req.write = static_cast<uint8_t>(write);
        req.readBack = 1;
        req.binary = 1;
        req.storeCopy = static_cast<uint8_t>(storeCopy);
        std::snprintf(req.path, sizeof req.path, "%s", path);
        req.dataHandle = handle ? handle : FileBuf_Alloc(data.data(), static_cast<uint32_t>(data.size()));
        req.dataLength = static_cast<uint32_t>(data.size());
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueFileId, &req, sizeof req), 1);
    }
    static std::string flash(uint32_t address, uint32_t length) {
        std::string out(length, '\0');
        EXPECT_EQ(flash_read(out.data(), address, length), 0);
        return out;
    }
    static uint32_t areaOf(const char* path) {
        int address = -1;
        GetUpdateAddrSize(path, &address);
        EXPECT_GE(address, 0);
        return static_cast<uint32_t>(address);
    }
    // The CRC-24Q of the file's bytes, computed by python3-crcmod.
    std::string oracleCrc(const std::string& boardPath) {
        const std::string cmd =
            "/usr/bin/python3 -c \"import "
            "crcmod,sys\nf=crcmod.mkCrcFun(0x1864CFB,initCrc=0,rev=False,xorOut=0)\n"
            "print('%06x' % f(open(sys.argv[1],'rb').read()))\" " +
            host(boardPath);
        FILE* p = popen(cmd.c_str(), "r");
        char text[16] = "";
        if (p) {
            if (!fgets(text, sizeof text, p)) text[0] = 0;
            pclose(p);
        }
        return std::string(text, strnlen(text, 6));
    }
    static std::string hex(const std::string& bytes) {
        std::string out;
        char two[3];
        for (unsigned char c : bytes) {
            std::snprintf(two, sizeof two, "%02x", c);
            out += two;
        }
        return out;
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
    int savedRate_ = 100;
};

}  // namespace

TEST_F(FileTaskTest, OneRequestPerCallStampedAndCopied) {
    hal_->epochTime = GnssTime{1'800'000'000, 0.25};
    const std::string alm(22176, 'a');
    queue("/ram0/alm.dat", alm, 1, 1);  // through the board's file store
    queue("/ram0/other.txt", "second");
    ConsoleCapture con;
    EXPECT_EQ(ProcFile_Process(hal_), 1);
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueFileId), 1)
        << "the second waits for its own signal";
    const std::string file = readFile(host("/ram0/alm.dat"));
    ASSERT_EQ(file.size(), alm.size() + 16);
    EXPECT_EQ(file.compare(0, alm.size(), alm), 0);
    GnssTime stamp{};
    std::memcpy(&stamp, file.data() + alm.size(), 16);
    EXPECT_EQ(stamp.time, 1'800'000'000);
    EXPECT_EQ(stamp.sec, 0.25);
    EXPECT_EQ(LoadRomFile("/ram0/alm.dat"), 1) << "the store holds the copy";
    EXPECT_TRUE(con.has("save file:/ram0/alm.dat\n"));
    EXPECT_TRUE(con.has("Copy alm file to flash...\n"));
    EXPECT_TRUE(con.has("Alm file to flash done.\n"));
    EXPECT_TRUE(g_steps.empty()) << "no flash programmed for a store copy";

    EXPECT_EQ(ProcFile_Process(hal_), 1);
    EXPECT_EQ(readFile(host("/ram0/other.txt")).substr(0, 6), "second");
    EXPECT_EQ(ProcFile_Process(hal_), 0) << "the queue is empty";
    EXPECT_EQ(FileBuf_Count(), 0) << "every request's buffer is released";
}

TEST_F(FileTaskTest, WriteZeroOnlyCopiesTheFileIntoItsFlashArea) {
    std::string eph(65896, '\0');
    for (size_t i = 0; i < eph.size(); ++i) eph[i] = static_cast<char>(i * 7 + 3);
    writeFile(host("/ram0/eph.dat"), eph);
    const std::string neighbour = flash(areaOf("/ram0/alm.dat"), 16);
    queue("/ram0/eph.dat", "", 0);
    ConsoleCapture con;
    EXPECT_EQ(ProcFile_Process(hal_), 1);
    EXPECT_EQ(readFile(host("/ram0/eph.dat")), eph) << "the file is not rewritten";
    EXPECT_TRUE(con.has("Copy nav file to flash...\n"));
    EXPECT_TRUE(con.has("File /ram0/eph.dat Flash Update Success"));
    // The image: LE length, the bytes, CRC-24Q most significant byte first.
    const uint32_t at = areaOf("/ram0/eph.dat");
    const std::string image = flash(at, static_cast<uint32_t>(eph.size()) + 7);
    EXPECT_EQ(hex(image.substr(0, 4)), "68010100");
    EXPECT_EQ(image.substr(4, eph.size()), eph);
    EXPECT_EQ(hex(image.substr(4 + eph.size())), oracleCrc("/ram0/eph.dat"));
    // 65,903 bytes: two erase blocks, 258 writes.
    int erases = 0, writes = 0;
    for (const FlashStep& s : g_steps) (s.op == 'e' ? erases : writes)++;
    EXPECT_EQ(erases, 2);
    EXPECT_EQ(writes, 258);
    EXPECT_EQ(flash(areaOf("/ram0/alm.dat"), 16), neighbour) << "the neighbouring area is left alone";
}

TEST_F(FileTaskTest, FlashStepsKeepClearOfBasebandAndImuInterrupts) {
    g_interrupts = true;
    hal_->config.imuType = 12;
    attach(1, STR_IMU, &g_imu);
    refreshTicks();
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 3);
    writeFile(host("/ram0/eph.dat"), data);
    BoardSim_TakeTransfers();
    ProcFile_UpdateFlash("/ram0/eph.dat");

    int erases = 0, writes = 0;
    for (const SimTransfer& t : BoardSim_TakeTransfers()) {
        if (t.device != 0) continue;
        erases += t.op == 'e';
        writes += t.op == 'w';
    }
    EXPECT_EQ(erases, 2);
    EXPECT_EQ(writes, 391);
    ASSERT_EQ(g_steps.size(), 393u);
    int bad = 0;
    for (const FlashStep& s : g_steps) {
        // 20 ms clear of a baseband interrupt on either side, 2 ms of an IMU sample.
        const bool clear = s.sinceBaseband >= 20000 && kBasebandUs - s.sinceBaseband >= 20000 &&
                           s.sinceImu >= 2000 && kImuUs - s.sinceImu >= 2000;
        bad += !clear;
    }
    EXPECT_EQ(bad, 0);
    const uint32_t at = areaOf("/ram0/eph.dat");
    const std::string image = flash(at, 100007);
    EXPECT_EQ(hex(image.substr(0, 4)), "a0860100");
    EXPECT_EQ(image.substr(4, data.size()), data);
    EXPECT_EQ(hex(image.substr(100004)), oracleCrc("/ram0/eph.dat"));
}

TEST_F(FileTaskTest, RightTimeRules) {
    // Without a baseband stream no flash step may run.
    detach(0);
    EXPECT_EQ(ProcFile_IsRightTime(), -1);
    attach(0, STR_FPGA, &g_fpga);
    struct Case {
        int64_t sinceBaseband, sinceImu;
        int imuType;
        int want;
    } cases[] = {
        {19999, 2500, 12, -1},
        {20000, 2500, 12, 0},
        {80000, 2500, 12, 0},
        {80001, 2500, 12, -1},
        {50000, 1999, 12, -1},
        {50000, 3000, 12, 0},
        {50000, 3001, 12, -1},
        {50000, 1999, -1, 0},
        {50000, 999999, 12, -1},
        {50000, 1000000, 12, 0},
        // A baseband that stopped interrupting more than a second ago holds nothing up.
        {1100001, 2500, 12, 0},
        {1099999, 2500, 12, -1},
    };
    attach(1, STR_IMU, &g_imu);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sinceBaseband << " " << c.sinceImu << " " << c.imuType);
        hal_->config.imuType = c.imuType;
        const int64_t now = tickgetus();
        g_fpga.masterTick.store(static_cast<uint64_t>(now - c.sinceBaseband));
        g_imu.tick.store(static_cast<uint64_t>(now - c.sinceImu));
        EXPECT_EQ(ProcFile_IsRightTime(), c.want);
    }
}

TEST_F(FileTaskTest, RefusedRequestsAndFiles) {
    ConsoleCapture con;
    // Not a navigation file: not programmed.
    writeFile(host("/ram0/cnf.ini"), "[Hal]\n");
    ProcFile_UpdateFlash("/ram0/cnf.ini");
    EXPECT_TRUE(con.has("File /ram0/cnf.ini get type 21 err\n"));
    ProcFile_UpdateFlash("/ram0/unknown.bin");
    EXPECT_TRUE(con.has("File /ram0/unknown.bin get type -1 err\n"));
    ProcFile_UpdateFlash("/ram0/alm.dat");  // no such file
    EXPECT_TRUE(con.has("File /ram0/alm.dat open err\n"));
    EXPECT_TRUE(g_steps.empty());

    // A stale buffer handle writes nothing, not even an empty file.
    const uint32_t stale = FileBuf_Alloc("xyz", 3);
    FileBuf_Release(stale);
    queue("/ram0/eph.dat", "xyz", 1, 0, stale);
    EXPECT_EQ(ProcFile_Process(hal_), 1);
    EXPECT_FALSE(std::ifstream(host("/ram0/eph.dat")).good());
    EXPECT_TRUE(con.has("write file fail: /ram0/eph.dat\n"));
    EXPECT_TRUE(g_steps.empty()) << "a failed write ends the request before the copy";

    // A file that cannot be opened ends the request too.
    queue("/nodir/x/eph.dat", "abc");
    EXPECT_EQ(ProcFile_Process(hal_), 1);
    EXPECT_TRUE(con.has("open file fail: /nodir/x/eph.dat\n"));
    EXPECT_EQ(FileBuf_Count(), 0);

    // The module stopping while a copy waits for its moment abandons the copy.
    detach(0);
    hal_->runFlag = 0;
    writeFile(host("/ram0/alm.dat"), std::string(100, 'x'));
    ProcFile_UpdateFlash("/ram0/alm.dat");
    EXPECT_TRUE(con.has("File /ram0/alm.dat Flash Update stopped\n"));
    EXPECT_TRUE(g_steps.empty());
}

TEST(FileTaskRandom, RandUByteRange) {
    for (int i = 0; i < 200; ++i) {
        const int a = RandUByteRange(17, 27), b = RandUByteRange(27, 17), c = RandUByteRange(0, 300);
        EXPECT_TRUE(a >= 17 && a <= 26) << a;
        EXPECT_TRUE(b >= 17 && b <= 26) << b;
        EXPECT_TRUE(c >= 0 && c < 44) << c;  // |0 - 300| is 44 in 8 bits
    }
    std::srand(5);
    const int r = std::rand();
    std::srand(5);
    EXPECT_EQ(RandUByteRange(9, 9), static_cast<uint8_t>(r + 9));
}
