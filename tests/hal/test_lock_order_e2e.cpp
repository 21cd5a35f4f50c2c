// The module in this process with the GNSS scenario feeding the basebands and
// the MainApp stand-in taking the epochs, ICOM1 a TCP server on the loopback
// address: command service and the epoch flow go on together whatever the
// clients and the devices do.
//  - Clients connecting and leaving while epochs flow: every connect and every
//    drop makes the receive task rebuild its descriptor sets while the
//    observation task hands epochs over.  (Run under ThreadSanitizer too, which
//    checks the order of the stream, decoder and receiver-state locks.)
//  - A baseband transfer that hangs for 2 s, with the baseband stream's lock
//    held by the interrupt task, delays no command reply on ICOM1.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../gnss/pntpos_test_util.h"
#include "gnss/gtime.h"
#include "hal/command/command_settings.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "ptl/command_parse.h"
#include "module_e2e.h"
#include "sim/board_bus.h"
#include "sim/gnss_scenario.h"
#include "source/baseband_protocol.h"

using namespace module_test;

namespace {

constexpr int kEpochBytes = 17504;  // one epoch as the stand-in dumps it
constexpr int kMasterBaseband = 1;  // SPI device of the master baseband
using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// "<OK" replies in the text.
int oks(const std::string& text) {
    int n = 0;
    for (size_t at = 0; (at = text.find("<OK", at)) != std::string::npos; ++at) ++n;
    return n;
}

// Sends the command line `times` times and waits up to waitMs for as many "<OK"
// replies: the milliseconds it took, -1 when they did not all come (*got: how many did).
int64_t replyMs(int fd, const std::string& line, int waitMs, int times = 1, int* got = nullptr) {
    std::string l;
    for (int i = 0; i < times; ++i) l += line + "\r\n";
    const auto start = Clock::now();
    std::string text;
    int64_t result = -1;
    if (send(fd, l.data(), l.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(l.size())) {
        while (msSince(start) < waitMs) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
            if (oks(text) >= times) {
                result = msSince(start);
                break;
            }
        }
    }
    if (got) *got = oks(text);
    return result;
}

// A module frozen by a lock-order deadlock never lets the case end by itself: its
// clients wait in connect (nobody accepts), the test joins them, and the tear-down
// waits for tasks stuck in their locks.  While a watch lives, no epoch reaching the
// stand-in for kFreezeMs ends the process at once, saying so, instead of CTest's
// time-out ten minutes later.
constexpr int kFreezeMs = 5000;

class FreezeWatch {
  public:
    explicit FreezeWatch(std::function<long()> epochs)
        : thread_([this, epochs = std::move(epochs)] {
              long last = epochs();
              auto grew = Clock::now();
              while (!stop_.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  const long now = epochs();
                  if (now != last) {
                      last = now;
                      grew = Clock::now();
                  } else if (msSince(grew) > kFreezeMs) {
                      std::fprintf(stderr,
                                   "Failure: no epoch reached the stand-in for %d ms: the module froze "
                                   "(a lock-order deadlock?); the case ends here, without its tear-down\n",
                                   kFreezeMs);
                      std::fflush(nullptr);
                      std::_Exit(1);
                  }
              }
          }) {}
    ~FreezeWatch() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class LockOrderE2E : public ModuleEndToEnd {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_TRUE(loadNavBlock(pntposData("nav.bin"), &nav_));
        auto truth = loadTruth(pntposData("gps9_0.txt"));
        for (int i = 0; i < 3; i++) config_.pos[i] = truth["pos"][i];
        std::vector<ObsData> ep = loadEpoch(pntposData("gps9_0.epoch"));
        ASSERT_FALSE(ep.empty());
        config_.start = ep[0].time;
        config_.nav = &nav_;
        int week = 0;
        const double sow = time2bdt(gpst2bdt(config_.start), &week);
        platformSetSetting("sim_bdt_start", std::to_string(week) + "," + std::to_string(std::floor(sow)));
        platformSetSetting("pb_timemend", "4");
        BoardSim_BusReset();
        ASSERT_NO_FATAL_FAILURE(ServerPort(&icom1_));
        seedConfig(testConfig(TcpServer(1, icom1_)));
    }
    void TearDown() override {
        if (HalIsRunning()) {
            HalExit();
            HalWaitEnd(20 * sysClkRateGet());
        }
        BoardSim_SetEpochSource(nullptr);  // before the scenario goes
        scenario_.reset();
        BoardSim_BusReset();
        for (const char* k : {"sim_bdt_start", "pb_timemend"}) platformClearSetting(k);
        ModuleEndToEnd::TearDown();
        std::free(nav_.eph);
        std::free(nav_.geph);
    }
    // The module with epochs at the rate (Hz) flowing to the stand-in, which dumps them.
    void Start(int hz) {
        scenario_ = std::make_unique<GnssScenario>(config_);
        BoardSim_SetEpochSource(GnssScenario_Source(scenario_.get()));
        ASSERT_NO_FATAL_FAILURE(StartModule());
        SetSingleAntMode(1);
        ASSERT_EQ(SetObsFreq(hz), eNvtOK);
        PtlBpSetOICR(static_cast<uint32_t>(100 / hz), 0);
        setenv("RCV_MAINAPP_OBS_DUMP", "obs.dump", 1);
        StartStandIn();
        unsetenv("RCV_MAINAPP_OBS_DUMP");
        ASSERT_TRUE(waitFor([&] { return std::atomic_ref<int32_t>(hal_->mainAppReady).load() == 1; }, 20000));
        ASSERT_TRUE(waitFor([&] { return Epochs() >= 3; }, 20000)) << "no epochs reach the stand-in";
    }
    // Epochs the stand-in has taken so far.
    long Epochs() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(root_ + "/obs.dump", ec);
        return ec ? 0 : static_cast<long>(size / kEpochBytes);
    }

    NavData nav_{};
    ScenarioConfig config_;
    std::unique_ptr<GnssScenario> scenario_;
    int icom1_ = 0;
};

TEST_F(LockOrderE2E, ClientsComingAndGoingWhileEpochsFlow) {
    ASSERT_NO_FATAL_FAILURE(Start(20));
    auto watch = std::make_unique<FreezeWatch>([this] { return Epochs(); });
    constexpr int kClients = 8;
    constexpr int kChurnMs = 6000;
    std::atomic<bool> stop{false};
    std::atomic<long> connects{0}, replies{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            while (!stop.load()) {
                const int fd = connectLoopback(icom1_);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                ++connects;
                // Half the clients leave at once, half after a burst of commands and their
                // replies: a status log packed while the storage task refreshes what it reports.
                if (c % 2 == 0) {
                    int got = 0;
                    replyMs(fd, "LOG KXCONFIGA ONCE", 500, 10, &got);
                    replies += got;
                }
                close(fd);
            }
        });
    }
    // Epochs go on reaching the stand-in all along.
    long last = Epochs();
    auto lastGrowth = Clock::now();
    int64_t longestStallMs = 0;
    const auto churnStart = Clock::now();
    while (msSince(churnStart) < kChurnMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long now = Epochs();
        if (now != last) {
            last = now;
            lastGrowth = Clock::now();
        }
        longestStallMs = std::max(longestStallMs, msSince(lastGrowth));
    }
    stop = true;
    for (std::thread& t : clients) t.join();
    std::printf("%ld connections, %ld replies, epochs %ld, longest stall %lld ms\n", connects.load(),
                replies.load(), last, static_cast<long long>(longestStallMs));
    EXPECT_GT(connects.load(), 40);
    EXPECT_GT(replies.load(), 100);
    // A loaded machine lags a little; a freeze never ends.
    EXPECT_LT(longestStallMs, 5000) << "the epoch flow stopped";

    // After the churn: a new client is answered, epochs still flow, and the module stops.
    ASSERT_NO_FATAL_FAILURE(Connect(icom1_));
    EXPECT_GE(replyMs(sock_, "UNLOGALL", 5000), 0) << "no reply after the churn";
    const long before = Epochs();
    EXPECT_TRUE(waitFor([&] { return Epochs() > before + 2; }, 5000)) << "no epochs after the churn";
    watch.reset();  // the epochs end with the module
    ASSERT_EQ(HalExit(), OK);
    EXPECT_EQ(HalWaitEnd(20 * sysClkRateGet()), OK) << "a task hangs";
}

TEST_F(LockOrderE2E, StuckBasebandTransferDelaysNoReplyOnAnotherPort) {
    ASSERT_NO_FATAL_FAILURE(Start(10));
    ASSERT_NO_FATAL_FAILURE(Connect(icom1_));
    ASSERT_GE(replyMs(sock_, "UNLOGALL", 5000), 0);

    // The interrupt task's next baseband transfer hangs 2 s with the stream's lock held.
    constexpr int kStallMs = 2000;
    // A receive pass (its select slice is 100 ms) with room for a loaded machine.
    constexpr int kReplyBoundMs = 500;
    BoardSim_StallNextTransfer(kMasterBaseband, kStallMs * 1000LL);
    ASSERT_TRUE(waitFor([] { return BoardSim_TransferStalled(kMasterBaseband); }, 5000));
    const auto stalled = Clock::now();
    // A new client (the receive task rebuilds its sets) and the one connected both get answers.
    const int other = connectLoopback(icom1_);
    ASSERT_GE(other, 0);
    const int64_t newcomer = replyMs(other, "UNLOGALL", 2 * kStallMs);
    const int64_t old = replyMs(sock_, "UNLOGALL", 2 * kStallMs);
    const int64_t inStall = msSince(stalled);
    close(other);
    std::printf("replies in %lld and %lld ms, %lld ms into the stall\n", static_cast<long long>(newcomer),
                static_cast<long long>(old), static_cast<long long>(inStall));
    EXPECT_GE(newcomer, 0);
    EXPECT_LT(newcomer, kReplyBoundMs);
    EXPECT_GE(old, 0);
    EXPECT_LT(old, kReplyBoundMs);
    // The stuck device costs its own epochs only: they flow again afterwards.
    EXPECT_TRUE(waitFor([] { return !BoardSim_TransferStalled(kMasterBaseband); }, 2 * kStallMs));
    const long before = Epochs();
    EXPECT_TRUE(waitFor([&] { return Epochs() > before + 2; }, 10000)) << "no epochs after the stall";
}

}  // namespace
