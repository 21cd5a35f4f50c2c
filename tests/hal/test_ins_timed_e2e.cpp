// Timed INS output end to end, in real time: the module on the simulated board with an
// IMU configured, its tINSRLT on the board's EPIT timer, the IMU clock model anchored
// by the test.  After "LOG INSUPDATESTATUSA ONTIME 0.05" on a TCP port the published INS rate
// becomes 20 Hz (the first tick only notes its time and an adjustment needs more than
// 1 s since the last, so at 1 s ticks it comes on the second tick after the first);
// from the first tick of the new period on, the gathered instants are consecutive
// multiples of 0.05 s of GPS time, never repeated, and each brings exactly one
// INSUPDATESTATUS (ASCII) frame to the port with its time (the INS never aligns here:
// its status log comes at every instant, its position logs at none) (a loaded host may delay a tick past its
// instant: the frames are read until 3 s of them came without a gap).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "gnss/gtime.h"
#include "gnss/solution.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "imu_clock_test.h"
#include "module_fixture.h"

using namespace module_test;

namespace {

constexpr int kWeek = 2300;
constexpr double kStartSow = 345600.25;  // GPS time at the anchor

// The module's configuration for this test: icom1 a TCP port on the loopback, an IMU.
void ConfigureModule(int port) {
    platformSetSetting("net.listen_address", "127.0.0.1");
    seedConfig(testConfig("net_1_config = TCP :" + std::to_string(port) + "\nnet_1_mode = AUTO AUTO\n",
                          "[INS]\ntype = 3\n"));
}

void ClearModuleConfiguration() {
    platformClearSetting("net.listen_address");
}

// Everything the port sends, read by a thread of its own.
class PortReader {
  public:
    explicit PortReader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
    ~PortReader() {
        stop_ = true;
        thread_.join();
    }
    std::string Text() {
        std::lock_guard<std::mutex> lk(m_);
        return text_;
    }

  private:
    void Run() {
        char buf[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            std::lock_guard<std::mutex> lk(m_);
            text_.append(buf, static_cast<size_t>(n));
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string text_;
    std::thread thread_;
};

// Milliseconds of week of every "#INSUPDATESTATUSA,port,seq,idle,status,week,sow;" frame, counted.
std::map<int64_t, int> StatusLogTimes(const std::string& text, int* badWeek) {
    std::map<int64_t, int> out;
    for (size_t at = 0; (at = text.find("#INSUPDATESTATUSA,", at)) != std::string::npos; ++at) {
        int week = 0;
        double sow = 0;
        if (std::sscanf(text.c_str() + at, "#INSUPDATESTATUSA,%*[^,],%*[^,],%*[^,],%*[^,],%d,%lf", &week,
                        &sow) != 2)
            continue;
        if (week != kWeek) ++*badWeek;
        ++out[std::llround(sow * 1000.0)];
    }
    return out;
}

class InsTimedE2E : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        port_ = FreePort();
        ASSERT_GT(port_, 0);
        ConfigureModule(port_);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        ClearModuleConfiguration();
        LoadClockModel(false, 0);
        RootFixture::TearDown();
    }
    // The clock model: the tick of the anchor reads as kStartSow; kept fresh (it is
    // refused 10 s after its last anchor) with the same mapping.
    void Anchor() {
        const double gpsUs = static_cast<double>(gpst2time(kWeek, kStartSow).time) * 1e6 + 0.25e6;
        if (!anchored_) offset_ = gpsUs - static_cast<double>(tickgetus());
        anchored_ = true;
        LoadClockModel(true, offset_);
    }
    int port_ = 0, fd_ = -1;
    bool anchored_ = false;
    double offset_ = 0;
};

}  // namespace

TEST_F(InsTimedE2E, OnTimeInspvasComesOnEveryMultipleOfTheInterval) {
    Anchor();
    ASSERT_NE(Hal(), TASK_ID_ERROR);
    ASSERT_TRUE(waitFor([] { return taskNameToId("tINSRLT") != TASK_ID_ERROR; }, 20000));
    HalModuleState* hal = ModuleState(GetGlobalHal());
    ASSERT_NE(hal, nullptr);
    ASSERT_TRUE(waitFor([&] { return canConnect(port_); }, 10000));
    fd_ = connectLoopback(port_);
    ASSERT_GE(fd_, 0);
    PortReader reader(fd_);
    auto rate = [&] { return std::atomic_ref<int32_t>(hal->insRate).load(); };
    {
        // a GNSS solution of this week: the records' weeks come from the last one
        Solution sol{};
        sol.time = gpst2time(kWeek, kStartSow);
        semTake(hal->stateLock, WAIT_FOREVER);
        std::memcpy(hal->solution, &sol, sizeof sol);
        semGive(hal->stateLock);
    }
    // the task is phased and ticking once a second before any INS subscription
    ASSERT_TRUE(waitFor(
        [&] {
            Anchor();
            return std::atomic_ref<double>(hal->insInterval).load() > 0.0;
        },
        5000));

    const std::string log = "LOG INSUPDATESTATUSA ONTIME 0.05\r\n";
    const int64_t logAt = tickgetus();
    ASSERT_EQ(send(fd_, log.data(), log.size(), 0), static_cast<ssize_t>(log.size()));
    ASSERT_TRUE(waitFor(
        [&] {
            Anchor();
            return rate() == 20;
        },
        30000))
        << "rate " << rate() << "\n"
        << reader.Text().substr(0, 2000);
    const double tookS = static_cast<double>(tickgetus() - logAt) * 1e-6;
    EXPECT_DOUBLE_EQ(std::atomic_ref<double>(hal->insInterval).load(), 0.05);

    // The tick that took the interval keeps its 1 s period once more; the frames are
    // read after it.  Each gathered instant gives one INSUPDATESTATUS frame carrying its time.
    // On a loaded host a tick can come more than an interval late and its instant is
    // then skipped (traced, by design), so frames are read until 60 consecutive
    // instants (3 s) came with none skipped.  Nothing may ever repeat or fall off the
    // grid.
    taskDelay(sysClkRateGet() * 3 / 2);
    const size_t from = reader.Text().size();
    std::string text;
    std::map<int64_t, int> frames;
    int badWeek = 0, longestRun = 0;
    const int64_t giveUp = tickgetus() + 120000000;
    while (longestRun < 60 && tickgetus() < giveUp) {
        Anchor();
        taskDelay(sysClkRateGet() / 10);
        text = reader.Text().substr(from);
        text.erase(text.rfind('\n') + 1);  // whole frames only (none: nothing)
        badWeek = 0;
        frames = StatusLogTimes(text, &badWeek);
        // the first frame may have started before the reading did
        if (!frames.empty()) frames.erase(frames.begin());
        int run = 0;
        int64_t prev = -1;
        for (const auto& [ms, count] : frames) {
            run = prev >= 0 && ms - prev == 50 ? run + 1 : 1;
            longestRun = std::max(longestRun, run);
            prev = ms;
        }
    }
    EXPECT_EQ(badWeek, 0);
    int missing = 0, repeated = 0, notMultiple = 0;
    int64_t prev = -1;
    for (const auto& [ms, count] : frames) {
        if (ms % 50 != 0) ++notMultiple;
        if (count != 1) ++repeated;
        if (prev >= 0 && ms - prev > 50) ++missing;
        prev = ms;
    }
    EXPECT_EQ(notMultiple, 0);
    EXPECT_EQ(repeated, 0) << text.substr(0, 3000);
    std::printf("rate 20 Hz %.2f s after the LOG; %zu instants, %d skipped, longest run %d\n", tookS,
                frames.size(), missing, longestRun);
    EXPECT_GE(longestRun, 60) << "an instant skipped in every 3 s";
}
