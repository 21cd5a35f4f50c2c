// The receive task's road from a port to the command layer and back: a TCP
// server port read in-process, its replies moved to the clients by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "hal/base/task_loop.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "hal/receive/receive_task.h"
#include "hal/output/send.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"
#include "ptl/command_tables.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "stream/stream.h"
#include "gnss/rtcm.h"
#include "hal/receive/rtcm_in.h"
#include "hal_record.h"
#include "joined_threads.h"

using namespace module_test;

namespace {

class ReceiveTest : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        platformSetSetting("net.listen_address", "127.0.0.1");
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        dlink_emptyFF(DBLink_Get());
    }
    void TearDown() override {
        for (int fd : clients_) ::close(fd);
        for (Stream& s : hal_->streams) {
            if (s.state == 1) Str_Close(&s);
        }
        dlink_emptyFF(DBLink_Get());
        record_.Release();
        KXIPC_DeInit();
        platformClearSetting("net.listen_address");
        RootFixture::TearDown();
    }
    // A TCP server on the slot with the slot's port id and the given receive mode.
    void openServer(int slot, int rxMode) {
        port_ = FreePort();
        Stream* s = &hal_->streams[slot];
        Str_Init(s);
        int index = 0;
        const int family = ProcHal_StreamIndex2Type(slot, &index);
        s->portId = ProcHal_ComIndex2Type(index, family);
        s->rxMode = rxMode;
        ASSERT_NE(Str_Open(s, STR_TCPSVR, STR_MODE_R | STR_MODE_W, (":" + std::to_string(port_)).c_str()), 0);
        slot_ = slot;
    }
    int connectClient() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        clients_.push_back(fd);
        return fd;
    }
    static void sendAll(int fd, const std::string& data) {
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            off += static_cast<size_t>(n);
        }
    }
    // Serves the slot (as the receive task would) and moves the send ring to the
    // clients for about `ms`; what the client received.
    std::string serve(int fd, int ms) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int client = -1;
            ProcRcv_Stream(hal_, slot_, &client);
            while (Str_SendPiece(&hal_->streams[slot_]) > 0) {
            }
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return got;
    }
    std::vector<LogSubscription> list() {
        std::vector<LogSubscription> out;
        DBLink* l = DBLink_Get();
        for (int i = 0; i < dlink_size(l); ++i) out.push_back(*dlink_get(l, i));
        return out;
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
    int port_ = 0, slot_ = 0;
    std::vector<int> clients_;
};

TEST_F(ReceiveTest, FirstLineSentRightAfterConnectingIsAnswered) {
    openServer(6, kModeAuto);
    int fd = connectClient();
    // The line goes out before the server has accepted: the read that accepts
    // and reports the changed connection also carries the line.
    sendAll(fd, "LOG BESTPOSA ONTIME 1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(serve(fd, 300), "<OK\r\n[ICOM1]\r\n");
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].port, 5);
    EXPECT_EQ(list()[0].period, 1000);
}

TEST_F(ReceiveTest, LinesShortLongAndBinary) {
    openServer(6, kModeAuto);
    int fd = connectClient();
    serve(fd, 100);
    std::string frame = "\xAA\x44\x12\x1C";
    frame += std::string(24, '\x01') + "\x00\x00\xff\xfe" + "binary\r\n";
    sendAll(fd, std::string("ABC\n") + "KAVEX\r\n" + std::string(10000, 'L') + "\r\n" + "UNLOG BESTPOSB\r\n" +
                    std::string(20000, 'M') + "\r\nKAVEX\r\n" + frame + "LOG BESTPOSA\r\n");
    std::string got = serve(fd, 600);
    EXPECT_EQ(got,
              "<ERROR:\r\n[ICOM1]\r\n"
              "<ERROR:Requested log does not exist\r\n[ICOM1]\r\n"
              "<ERROR:\r\n[ICOM1]\r\n"
              "<ERROR:Invalid Message ID\r\n[ICOM1]\r\n"  // the frame's text tail after its last binary byte
              "<OK\r\n[ICOM1]\r\n");
}

TEST_F(ReceiveTest, RestrictedPortDropsTheRestOfTheChunkAfterARefusedLine) {
    openServer(7, kModeNone);
    int fd = connectClient();
    serve(fd, 100);
    sendAll(fd, "LOG BESTPOSA\r\nUNLOGALL\r\nLOG BESTVELA\r\n");
    EXPECT_EQ(serve(fd, 300), "<OK\r\n[ICOM2]\r\n");
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].logIndex, 104);
    sendAll(fd, "FOO\r\nLOG BESTVELA\r\n");
    EXPECT_EQ(serve(fd, 300), "") << "an unknown word ends the chunk too, its reply dropped";
    sendAll(fd, "LOG BESTVELA\r\n");
    EXPECT_EQ(serve(fd, 300), "<OK\r\n[ICOM2]\r\n");
    EXPECT_EQ(list().size(), 2u);
}

TEST_F(ReceiveTest, Com2OnBoardTypeNineIsNotInterpreted) {
    hal_->boardType = 9;
    hal_->board->boardType = 9;
    openServer(3, kModeAuto);
    int fd = connectClient();
    serve(fd, 100);
    sendAll(fd, "LOG BESTPOSA\r\nKAVEX\r\n");
    EXPECT_EQ(serve(fd, 300), "");
    EXPECT_TRUE(list().empty());
    hal_->boardType = 2;
    hal_->board->boardType = 2;
    sendAll(fd, "KAVEX\r\n");
    EXPECT_EQ(serve(fd, 300), "<ERROR:\r\n[COM2]\r\n");
}

TEST_F(ReceiveTest, DescriptorSetAndTransPair) {
    openServer(6, kModeAuto);
    int fd = connectClient();
    serve(fd, 100);
    ProcRcv_UpdateFdSet(hal_, 0);
    EXPECT_GE(hal_->maxFd, 0);
    int inSet = 0;
    for (int b = 0; b < 256; ++b) inSet += __builtin_popcount(hal_->rcvFdSet[b]);
    EXPECT_EQ(inSet, 2) << "the listening socket and the client";
    EXPECT_EQ(ProcRcv_Stream(hal_, 22, nullptr), -1);
    EXPECT_EQ(ProcRcv_Stream(nullptr, 1, nullptr), -1);
    EXPECT_EQ(ProcRcv_Stream(hal_, 8, nullptr), -3) << "a closed port reads nothing";

    EXPECT_EQ(ProcRcv_IsTransMode(hal_, 1), 0);
    hal_->transPort[0] = 1;
    hal_->transPort[1] = 5;
    EXPECT_EQ(ProcRcv_IsTransMode(hal_, 5), 1);
    EXPECT_EQ(ProcRcv_IsTransMode(hal_, 2), 0);
    hal_->transPort[1] = 0;
    EXPECT_EQ(ProcRcv_IsTransMode(hal_, 1), 0);
}

TEST_F(ReceiveTest, DmiPortMovesToThePrioritySet) {
    openServer(6, kModeAuto);
    int fd = connectClient();
    serve(fd, 100);
    auto bits = [](const uint8_t* set) {
        int n = 0;
        for (int b = 0; b < 256; ++b) n += __builtin_popcount(set[b]);
        return n;
    };
    ProcRcv_UpdateFdSet(hal_, 1);
    EXPECT_EQ(bits(hal_->rcvFdSet), 2);
    EXPECT_EQ(bits(hal_->rcvPrioFdSet), 0);
    EXPECT_EQ(PorcRcv_GetStreamPrio(&hal_->streams[6]), 0);
    hal_->dmi[0] = DmiSetting{1, 1, 5, 0, 0};  // DMI1 on ICOM1
    EXPECT_EQ(PorcRcv_GetStreamPrio(&hal_->streams[6]), 1);
    ProcRcv_UpdateFdSet(hal_, 0);  // the normal set alone: the port leaves it
    EXPECT_EQ(bits(hal_->rcvFdSet), 0);
    EXPECT_EQ(bits(hal_->rcvPrioFdSet), 0);
    ProcRcv_UpdateFdSet(hal_, 1);
    EXPECT_EQ(bits(hal_->rcvPrioFdSet), 2);
    hal_->dmi[0].on = 0;
    ProcRcv_UpdateFdSet(hal_, 1);
    EXPECT_EQ(bits(hal_->rcvFdSet), 2);
    EXPECT_EQ(bits(hal_->rcvPrioFdSet), 0);
    // Board type 9: COM3 always belongs there.
    Stream com3{};
    com3.portId = 3;
    EXPECT_EQ(PorcRcv_GetStreamPrio(&com3), 0);
    hal_->boardType = 9;
    hal_->board->boardType = 9;
    EXPECT_EQ(PorcRcv_GetStreamPrio(&com3), 1);
    EXPECT_EQ(PorcRcv_GetStreamPrio(nullptr), -1);
}

// The update port's own chunks go to the frame decoder (the firmware-update
// tests); while an update belongs to another port, a chunk is dropped.
TEST_F(ReceiveTest, FirmwareUpdateOnAnotherPortDropsTheChunks) {
    openServer(6, kModeAuto);
    int fd = connectClient();
    serve(fd, 100);
    hal_->updateState = 3;
    hal_->firmwareUpdate = 3;
    sendAll(fd, "LOG BESTPOSA\r\n");
    EXPECT_EQ(serve(fd, 200), "");
    EXPECT_TRUE(list().empty());
    hal_->firmwareUpdate = 0;
    sendAll(fd, "LOG BESTPOSA\r\n");
    EXPECT_EQ(serve(fd, 200), "<OK\r\n[ICOM1]\r\n");
}

TEST_F(ReceiveTest, RtcmV3PortFeedsTheDecoderFirstThenTheRestrictedInterpreter) {
    hal_->mainAppReady = 1;
    hal_->board->timeStatus[0] = 3;
    openServer(6, kModeRtcmV3);
    int fd = connectClient();
    serve(fd, 100);
    std::unique_ptr<RtcmControl> enc(new RtcmControl);
    ASSERT_EQ(init_rtcm(enc.get()), 1);
    enc->stationId = 321;
    enc->station.referencePosition[0] = 6378137.0;
    ASSERT_EQ(gen_rtcm3(enc.get(), 1005, 0), 1);
    std::string chunk(reinterpret_cast<const char*>(enc->frameBuffer), static_cast<size_t>(enc->frameBytes));
    free_rtcm(enc.get());
    sendAll(fd, chunk + "\r\nLOG BESTPOSA\r\nFOO\r\nLOG BESTVELA\r\n");
    EXPECT_EQ(serve(fd, 300), "<OK\r\n[ICOM1]\r\n");  // restricted: FOO ends the chunk
    EXPECT_EQ(hal_->rtcmIn.positionStationId, 321);
    EXPECT_DOUBLE_EQ(hal_->rtcmIn.basePosition[0], 6378137.0);
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(ReceiveTest, ThreeClientsEachLineAnsweredOnce) {
    openServer(6, kModeAuto);
    const int a = connectClient(), b = connectClient(), c = connectClient();
    serve(a, 150);
    sendAll(c, "LOG BESTPOSA ONTIME 1\r\n");
    const std::string gotC = serve(c, 300);
    EXPECT_EQ(gotC, "<OK\r\n[ICOM1]\r\n");
    // The reply goes to the server's target of that client, which the send path
    // delivers to every client of the server: once each.
    EXPECT_EQ(serve(b, 100), "<OK\r\n[ICOM1]\r\n");
    EXPECT_EQ(serve(a, 100), "<OK\r\n[ICOM1]\r\n");
    ASSERT_EQ(list().size(), 1u);
    sendAll(a, "KAVEX\r\n");
    EXPECT_EQ(serve(a, 300), "<ERROR:\r\n[ICOM1]\r\n");
    EXPECT_EQ(serve(c, 100), "<ERROR:\r\n[ICOM1]\r\n");
}

// Two clients of one server send their lines in halves, interleaved: each line
// is assembled from its own client's bytes.  A half line that a client leaves
// behind does not join the line of the next client in its slot.
TEST_F(ReceiveTest, EachClientAssemblesItsOwnLines) {
    openServer(6, kModeAuto);
    const int a = connectClient(), b = connectClient();
    std::string got = serve(a, 150);
    for (const auto& [fd, part] : std::vector<std::pair<int, std::string>>{
             {a, "LOG BESTPO"}, {b, "LOG BESTXY"}, {a, "SA ONTIME 1\r\n"}, {b, "ZA ONTIME 2\r\n"}}) {
        sendAll(fd, part);
        got += serve(a, 100);
    }
    got += serve(a, 200);
    EXPECT_EQ(got, "<OK\r\n[ICOM1]\r\n<OK\r\n[ICOM1]\r\n");
    ASSERT_EQ(list().size(), 2u);
    EXPECT_EQ(list()[0].period + list()[1].period, 3000);

    sendAll(b, "UNLOGA");  // and leaves
    serve(a, 100);
    ::close(b);
    clients_.erase(std::find(clients_.begin(), clients_.end(), b));
    serve(a, 200);
    const int c = connectClient();
    serve(a, 150);
    sendAll(c, "LOG BESTUTMA ONCE\r\n");
    EXPECT_EQ(serve(c, 300), "<OK\r\n[ICOM1]\r\n");
    EXPECT_EQ(list().size(), 3u);
}

// A descriptor of the receive task's set closed by another task after the task
// copied the set (a client that left) fails its select with EBADF.  The set is
// rebuilt and served at once: a line that comes right after is taken well
// within the second the task waits after other select errors.  (Each try shows
// it; a loaded host may stall one, so the best of three is judged.)
TEST_F(ReceiveTest, ADescriptorClosedBehindTheTaskDoesNotHoldTheOtherPorts) {
    openServer(6, kModeAuto);
    const int fd = connectClient();
    serve(fd, 100);  // accepted
    hal_->runFlag = 1;
    Threads task([this] { __atomic_store_n(&hal_->runFlag, 0, __ATOMIC_RELEASE); });
    task.all.emplace_back([this] { ProcRcv_Main(hal_); });
    // The reply, moved from the send ring by hand (no send task here).
    auto replied = [&] {
        std::string got;
        return waitFor(
            [&] {
                while (Str_SendPiece(&hal_->streams[slot_]) > 0) {
                }
                char buf[256];
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) got.append(buf, static_cast<size_t>(n));
                return got.find("<OK") != std::string::npos;
            },
            3000);
    };
    sendAll(fd, "LOG BESTPOSA ONTIME 1\r\n");
    ASSERT_TRUE(replied()) << "the task serves the port";
    double best = 1e9;
    for (int attempt = 0; attempt < 3 && best >= 0.5; ++attempt) {
        // A descriptor that is closed, put in the set as if its stream had it.
        const int gone = ::dup(fd);
        ASSERT_GE(gone, 0);
        semTake(hal_->stateLock, WAIT_FOREVER);
        hal_->rcvFdSet[gone / 8] |= static_cast<uint8_t>(1u << (gone % 8));
        hal_->maxFd = std::max(hal_->maxFd, gone);
        ::close(gone);
        semGive(hal_->stateLock);
        // The task meets it within a select slice (0.1 s).
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto t0 = std::chrono::steady_clock::now();
        sendAll(fd, "LOG BESTPOSA ONTIME 1\r\n");
        ASSERT_TRUE(replied());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    __atomic_store_n(&hal_->runFlag, 0, __ATOMIC_RELEASE);
    task.all[0].join();
    EXPECT_LT(best, 0.5) << "the line waited " << best << " s";
}

// The send path accepts clients too: one that connects while trace text goes
// out on a LOG port may be taken by a write, before the receive task sees the
// listening socket (held here before its next select).  The task's set must
// then hold the client, whose line is answered.
TEST_F(ReceiveTest, AClientTheSendPathAcceptedIsRead) {
    openServer(8, kModeNone);
    Stream* s = &hal_->streams[slot_];
    s->txMode = LOG_OUTPUT_MODE;
    int listening = -1;
    ASSERT_EQ(Str_ReadFds(s, &listening, 1), 1);
    auto inSet = [&](int fd) {
        semTake(hal_->stateLock, WAIT_FOREVER);
        const bool in = hal_->rcvFdSet[fd / 8] & (1u << (fd % 8));
        semGive(hal_->stateLock);
        return in;
    };
    hal_->runFlag = 1;
    std::thread task([this] { ProcRcv_Main(hal_); });
    struct Ended {
        HalModuleState* hal;
        std::thread& task;
        ~Ended() {
            __atomic_store_n(&hal->runFlag, 0, __ATOMIC_RELEASE);  // the task reads it as it runs
            task.join();
        }
    } ended{hal_, task};
    ASSERT_TRUE(waitFor([&] { return inSet(listening); }, 3000));

    semTake(hal_->stateLock, WAIT_FOREVER);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // its select slice ends
    const int fd = connectClient();
    const std::string text = "trace text\r\n";
    const int pushed = Str_PackPush(s, -1, text.data(), static_cast<int>(text.size()));
    std::thread send([this] { ProcSend_Send(hal_, slot_, 0); });
    int fds[4] = {};
    const bool accepted = waitFor([&] { return Str_ReadFds(s, fds, 4) == 2; }, 3000);
    semGive(hal_->stateLock);
    send.join();
    ASSERT_GT(pushed, 0);
    ASSERT_TRUE(accepted) << "the write accepts the client";
    EXPECT_TRUE(waitFor([&] { return inSet(fds[1]); }, 1000)) << "the client is watched";

    sendAll(fd, "LOG BESTPOSA ONTIME 1\r\n");
    std::string got;
    EXPECT_TRUE(waitFor(
        [&] {
            while (Str_SendPiece(s) > 0) {
            }
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            return got.find("<OK") != std::string::npos;
        },
        3000))
        << got;
}

// The receive loop's wait between passes ends at the clock's next whole
// millisecond, as a one-tick delay ends at the next tick: never at once, so the
// loop always yields.
TEST(ReceiveLoopNap, EndsAtTheNextMillisecondNeverAtOnce) {
    auto hal = std::make_unique<HalState>();
    hal->runFlag = 1;
    for (int i = 0; i < 50; ++i) {
        const auto before = std::chrono::steady_clock::now();
        HalTaskNapTick(hal.get());
        const auto after = std::chrono::steady_clock::now();
        ASSERT_GE(after, std::chrono::floor<std::chrono::milliseconds>(before) + std::chrono::milliseconds(1))
            << "nap " << i;
    }
}

}  // namespace
