// The CAN-over-serial converter on a pseudo-terminal: record cutting, resynchronising
// on a bad head, bursts decoded whole, the task loop and its wake-up, and random bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "dmi_observer.h"
#include "hal/receive/odometer.h"
#include "hal/vehicle/can_converter.h"
#include "imu_clock_test.h"
#include "joined_threads.h"
#include "platform/serial_map.h"
#include "runtime/trace.h"
#include "stream/stream.h"
#include "stream/stream_fixture.h"

using namespace stream_test;

namespace {

std::vector<uint8_t> Record(int wheel0) {
    std::vector<uint8_t> r(67, 0);
    r[0] = 0x8F;
    r[1] = 0x01;
    r[2] = 0x3B;
    uint8_t* d = r.data() + 3;
    d[1] = static_cast<uint8_t>(0xE0 | (wheel0 >> 8));  // top bits are not part of the value
    d[2] = static_cast<uint8_t>(wheel0);
    d[3] = 0x01, d[4] = 0x02, d[41] = 0x03, d[42] = 0x04, d[43] = 0x1F, d[44] = 0xFF;
    return r;
}

class CanConverter : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        serialMapSet("/tyCo/1", pty.slave());
        ASSERT_EQ(Str_Open(&slot.s, STR_SERIAL, 3, "/tyCo/1:115200"), 1);
        ring = rngCreate(ZLG_RING_SIZE);
        LoadClockModel(true, 1500000.0);  // receiver time 1.5 s ahead of the tick
        ProcRcv_DMI_TakeCollected();
    }
    void TearDown() override {
        rngDelete(ring);
        serialMapSet("/tyCo/1", "");
    }
    // Writes the bytes and waits until the terminal has them all for the port to
    // read (the terminal hands them over in a task of its own).
    void Send(const std::vector<uint8_t>& bytes) {
        int before = 0;
        const int watch = open(pty.slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(watch, 0);
        ioctl(watch, FIONREAD, &before);
        EXPECT_EQ(write(pty.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(WaitFor(
            [&] {
                int queued = 0;
                return ioctl(watch, FIONREAD, &queued) == 0 &&
                       queued >= before + static_cast<int>(bytes.size());
            },
            20000));
        close(watch);
    }
    int Service() { return ProcZLGCAN100IE_Service(&slot.s, ring, &offset); }

    Pty pty;
    Slot slot;
    Rng* ring = nullptr;
    double offset = 0;
};

}  // namespace

TEST_F(CanConverter, WholeRecordsOnly) {
    std::vector<uint8_t> r = Record(0x0123);
    Send(std::vector<uint8_t>(r.begin(), r.begin() + 66));
    EXPECT_EQ(Service(), 0);
    EXPECT_EQ(rngNBytes(ring), 66);  // left in place
    Send({r[66]});
    EXPECT_EQ(Service(), 1);
    EXPECT_EQ(rngNBytes(ring), 0);
    std::vector<CanWheelSpeedList> lists = ProcRcv_DMI_TakeCollected();
    ASSERT_EQ(lists.size(), 1u);
    const CanWheelSpeedList& l = lists[0];
    ASSERT_EQ(l.count, 4);
    const int sources[4] = {53, 54, 55, 56}, values[4] = {0x0123, 0x0102, 0x0304, 0x1FFF};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.source[i], sources[i]);
        EXPECT_EQ(l.sample[i].value, values[i]);
        EXPECT_EQ(l.sample[i].gear, 0);
    }
    EXPECT_GT(l.tick, 0);
    EXPECT_EQ(offset, 1500000.0);
    const double x = 1500000.0 + static_cast<double>(l.tick);
    EXPECT_EQ(l.time.time, static_cast<int64_t>(std::floor(x / 1e6)));
    EXPECT_NEAR(l.time.sec, (x - static_cast<double>(l.time.time) * 1e6) / 1e6, 1e-9);

    // Without a clock model the last offset stays and the failure is traced,
    // once while it lasts (not once a record), and again after the model came back.
    LoadClockModel(false, 0.0);
    for (int round = 0; round < 2; ++round) {
        ConsoleCapture console;
        for (int i = 0; i < 3; ++i) {
            Send(r);
            EXPECT_EQ(Service(), 1);
        }
        EXPECT_EQ(offset, 1500000.0);
        EXPECT_EQ(console.count("ProcZLGCAN100IE_UartRecv: Get clock para fail\n"), 1) << console.text();
        LoadClockModel(true, 1500000.0);
        Send(r);
        EXPECT_EQ(Service(), 1);
        LoadClockModel(false, 0.0);
    }
}

TEST_F(CanConverter, NoListBeforeTheReceiverTimeIsKnown) {
    LoadClockModel(false, 0.0);
    offset = std::nan("");  // as the task starts
    Send(Record(5));
    EXPECT_EQ(Service(), 1);
    EXPECT_TRUE(ProcRcv_DMI_TakeCollected().empty());
    LoadClockModel(true, 1500000.0);
    Send(Record(6));
    EXPECT_EQ(Service(), 1);
    std::vector<CanWheelSpeedList> lists = ProcRcv_DMI_TakeCollected();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].sample[0].value, 6);
    EXPECT_EQ(offset, 1500000.0);
}

// A ring that does not begin with a record's head (frame information with the low
// nibble 0xF, then 0x01 0x3B) is flushed whole, with a trace of the bytes looked at.
TEST_F(CanConverter, BadHeadFlushesWithTrace) {
    std::vector<uint8_t> midFrame = Record(5);
    midFrame.erase(midFrame.begin(), midFrame.begin() + 10);  // 57 bytes of a record's tail
    const std::vector<uint8_t> next = Record(6);
    midFrame.insert(midFrame.end(), next.begin(), next.end());  // then a whole one: 124 bytes
    std::vector<uint8_t> eightBytes = Record(6);
    eightBytes[0] = 0x88;  // 8 data bytes: the right id, but not this converter's record
    for (const std::vector<uint8_t>& bytes : {midFrame, eightBytes}) {
        ConsoleCapture console;
        Send(bytes);
        EXPECT_EQ(Service(), 0);
        EXPECT_EQ(rngNBytes(ring), 0);  // everything buffered is dropped
        EXPECT_TRUE(ProcRcv_DMI_TakeCollected().empty());
        std::string line = "ProcZLGCAN100IE_RngHasFrame ";
        char h[4];
        for (int i = 0; i < 67; ++i) {
            std::snprintf(h, sizeof h, "%02X ", bytes[static_cast<size_t>(i)]);
            line += h;
        }
        line += "match err, flush " + std::to_string(bytes.size()) + " Bytes\n";
        EXPECT_TRUE(console.has(line)) << console.text();
        // The next record that starts a read is taken.
        Send(Record(7));
        EXPECT_EQ(Service(), 1);
        EXPECT_EQ(ProcRcv_DMI_TakeCollected().size(), 1u);
    }
}

TEST_F(CanConverter, BurstIsDecodedInOneWakeUp) {
    // Two records at once, and a burst of 200 (13,400 bytes, more than the ring):
    // every whole record is decoded, none is lost.
    std::vector<uint8_t> two = Record(1);
    std::vector<uint8_t> b = Record(2);
    two.insert(two.end(), b.begin(), b.end());
    Send(two);
    EXPECT_EQ(Service(), 2);
    EXPECT_EQ(ProcRcv_DMI_TakeCollected().size(), 2u);

    std::vector<uint8_t> burst;
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> r = Record(i);
        burst.insert(burst.end(), r.begin(), r.end());
    }
    std::thread writer([&] {
        size_t at = 0;
        while (at < burst.size()) {
            ssize_t n = write(pty.master(), burst.data() + at, burst.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
            else
                usleep(1000);
        }
    });
    int total = 0;
    for (int i = 0; i < 400 && total < 200; ++i) {
        total += Service();
        usleep(2000);
    }
    writer.join();
    EXPECT_EQ(total, 200);
    std::vector<CanWheelSpeedList> lists = ProcRcv_DMI_TakeCollected();
    ASSERT_EQ(lists.size(), 200u);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(lists[i].sample[0].value, i) << i;
}

TEST_F(CanConverter, TaskLoopEndsOnWake) {
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    std::atomic<bool> run{true};
    {
        Threads task([&] {
            run = false;
            (void)!write(wake[1], "x", 1);
        });
        task.all.emplace_back(
            [&] { ProcZLGCAN100IE_Run(&slot.s, ring, wake[0], [&] { return run.load(); }); });
        const std::vector<uint8_t> r = Record(9);  // read by the task as it comes
        ASSERT_EQ(write(pty.master(), r.data(), r.size()), static_cast<ssize_t>(r.size()));
        ASSERT_TRUE(WaitFor([] { return !ProcRcv_DMI_TakeCollected().empty(); }, 20000));
        run = false;
        ASSERT_EQ(write(wake[1], "x", 1), 1);
        task.all[0].join();  // select has no time-out: only the wake descriptor ends it
    }
    close(wake[0]);
    close(wake[1]);
}

TEST_F(CanConverter, RandomBytesDecodeOnlyValidRecords) {
    std::mt19937 rng(109);
    int valid = 0;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 3000; ++i) {
        if (rng() % 3 == 0) {
            std::vector<uint8_t> r = Record(static_cast<int>(rng() % 0x2000));
            bytes.insert(bytes.end(), r.begin(), r.end());
        } else {
            for (int k = static_cast<int>(rng() % 80); k > 0; --k)
                bytes.push_back(static_cast<uint8_t>(rng()));
        }
    }
    tracelevel(0);
    // Straight into the ring in pieces: every record decoded has a valid head.
    size_t at = 0;
    while (at < bytes.size()) {
        const int n = std::min<int>(static_cast<int>(rng() % 300) + 1, rngFreeBytes(ring));
        const int take = std::min<int>(n, static_cast<int>(bytes.size() - at));
        rngBufPut(ring, bytes.data() + at, take);
        at += static_cast<size_t>(take);
        while (ProcZLGCAN100IE_RngHasFrame(ring)) {
            uint8_t f[67];
            ASSERT_EQ(rngBufGet(ring, f, 67), 67);
            ASSERT_EQ((f[0] & 0x0F), 0x0F);
            ASSERT_EQ(f[1], 0x01);
            ASSERT_EQ(f[2], 0x3B);
            uint8_t copy[67];
            ASSERT_EQ(ProcZLGCAN100IE_FrameDecode(f, 67, copy), 0);
            ++valid;
        }
    }
    EXPECT_GT(valid, 0);
    uint8_t copy[67];
    EXPECT_EQ(ProcZLGCAN100IE_FrameDecode(bytes.data(), 66, copy), -1);
}

TEST(CanConverterRing, InitAndDeInit) {
    EXPECT_EQ(ProcZLGCAN100IE_Init(), 0);
    Rng* first = m_100IERng;
    EXPECT_EQ(ProcZLGCAN100IE_Init(), 0);
    EXPECT_EQ(m_100IERng, first);
    EXPECT_EQ(ProcZLGCAN100IE_DeInit(), 0);
    EXPECT_EQ(m_100IERng, nullptr);
}
