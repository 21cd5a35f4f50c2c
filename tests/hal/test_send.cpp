// The send path: packets enter a port's ring whole or not at all, the send task
// moves the ring to the device, a blocked device costs almost nothing and loses no
// byte while the ring holds, and the distribution operations pick their ports.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>
#include <memory>
#include <string>
#include <thread>

#include "console_capture.h"
#include "hal/hal_state.h"
#include "hal/output/send.h"
#include "ipc/kxipc.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"
#include "stream/stream_fixture.h"
#include "stream/serial.h"
#include "stream/tcpip.h"
#include "platform/serial_map.h"
#include "hal_record.h"

namespace {

using stream_test::Drain;
using stream_test::TcpBound;
using stream_test::WaitFor;

constexpr int kIcom1 = 6;  // slot of ICOM1 (port id 5)

class SendPath : public ::testing::Test {
  protected:
    stream_test::ShortLimits limits_{60000, 60000};
    void SetUp() override {
        hal_.Bare();
        __atomic_store_n(&hal_->runFlag, 1, __ATOMIC_RELEASE);
        tracelevel(1);
    }
    void TearDown() override {
        __atomic_store_n(&hal_->runFlag, 0, __ATOMIC_RELEASE);
        if (task_.joinable()) {
            sigval v{};
            sigqueue(getpid(), taskSignal_, v);
            task_.join();
        }
        for (Stream& s : hal_->streams) Str_Close(&s);
        hal_.Release();
        for (int fd : fds_) close(fd);
    }
    Stream& slot(int i) { return hal_->streams[i]; }
    // ICOM1 as a TCP server on a loopback port with one client joined; the client.
    int OpenTcpServer(int rcvbuf = 0) {
        EXPECT_EQ(Str_Open(&slot(kIcom1), STR_TCPSVR, 3, ":0"), 1);
        slot(kIcom1).portId = 5;
        auto* server = static_cast<TcpServer*>(slot(kIcom1).object);
        int peer = stream_test::TcpConnect(GetLocalPort(GetFd_TcpSvr(server, -1)), rcvbuf);
        fds_.push_back(peer);
        char buf[16];
        EXPECT_TRUE(WaitFor([&] {
            Str_Read(&slot(kIcom1), buf, sizeof buf, 0, nullptr);
            int n = 0;
            for (const TcpConnection& c : server->clients) n += c.state == 2;
            return n == 1;
        }));
        return peer;
    }
    void OpenMemory(int s, int portId, int txMode, const char* path = "m::100") {
        ASSERT_EQ(Str_Open(&slot(s), STR_MEMBUF, 3, path), 1);
        slot(s).portId = portId;
        slot(s).txMode = txMode;
    }
    std::string MemoryOut(int s) {
        std::string out;
        char buf[4096];
        int n;
        while ((n = Str_GetSendData(&slot(s), buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }
    void StartTask(int signal = kSendSignal) {
        taskSignal_ = signal;
        task_ = std::thread([h = hal_.get(), signal] {
            if (signal == kSendSignal)
                ProcSend_Main(h);
            else
                ProcSend_NoDelay(h);
        });
    }
    // Takes bytes with take (which may also pace the reader) until want bytes have
    // come; gives up only when nothing came for 20 s, so a loaded machine slows
    // the reader down but does not change the outcome.
    static std::string ReadAll(size_t want, const std::function<ssize_t(char*, size_t)>& take) {
        std::string got;
        char buf[2000];
        auto last = std::chrono::steady_clock::now();
        while (got.size() < want && std::chrono::steady_clock::now() - last < std::chrono::seconds(20)) {
            const ssize_t n = take(buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                last = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return got;
    }
    // COM2 in the slot on the pseudo-terminal, its driver queue with room for 100
    // bytes only.
    void OpenCom2WithDriverRoom100(stream_test::Pty& pty, int com2) {
        serialMapSet("/tyCo/1", pty.slave());
        ASSERT_EQ(Str_Open(&slot(com2), STR_SERIAL, 3, "/tyCo/1:115200"), 1);
        slot(com2).portId = 2;
        Serial_SetOutQueueReader([](int, int* pending) {
            *pending = SERIAL_TXQ_SIZE - 100;
            return 0;
        });
    }
    double TaskCpuSeconds() {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(task_.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return -1;
        return ts.tv_sec + ts.tv_nsec * 1e-9;
    }

    HalRecord hal_;
    std::thread task_;
    int taskSignal_ = kSendSignal;
    std::vector<int> fds_;
};

TEST_F(SendPath, APacketEntersTheRingWholeOrNotAtAll) {
    ConsoleCapture console;
    OpenTcpServer();
    const std::string fill(STR_SEND_RING - 1000, 'f');
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, fill.data(), static_cast<int>(fill.size()), 1);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot(kIcom1)), STR_SEND_RING - 1000);
    EXPECT_EQ(console.count("send buffer full"), 0);

    // 3,000 bytes into 1,000 free: none of it is queued (no broken frame at the
    // peer); the ring is emptied and the loss traced once.
    const std::string packet(3000, 'p');
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, packet.data(), 3000, 1);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot(kIcom1)), 0);
    EXPECT_EQ(console.count("Stream ICOM1 send buffer full, flush it now\n"), 1);
    // The next packet goes in whole.
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, packet.data(), 3000, 1);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot(kIcom1)), 3000);

    // A memory port keeps everything, dropping its oldest bytes, without a trace.
    OpenMemory(16, 17, kTxNovatel, "m::10");
    ProcPackDist_Send2Stream(hal_.get(), 16, -1, "0123456789abcdef", 16, 0);
    ProcPackDist_Send2Stream(hal_.get(), 16, -1, "XY", 2, 0);
    EXPECT_EQ(MemoryOut(16), "23456789abcdefXY");
    EXPECT_EQ(console.count("send buffer full"), 1);

    // Nothing for a closed stream, a missing state or bytes, or a bad slot.
    ProcPackDist_Send2Stream(hal_.get(), 3, -1, "x", 1, 0);
    ProcPackDist_Send2Stream(nullptr, kIcom1, -1, "x", 1, 0);
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, nullptr, 1, 0);
    ProcPackDist_Send2Stream(hal_.get(), 22, -1, "x", 1, 0);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot(kIcom1)), 3000);
}

TEST_F(SendPath, OneWakeUpMovesAPacketInPieces) {
    int peer = OpenTcpServer();
    std::string packet(1300, 0);
    for (int i = 0; i < 1300; ++i) packet[i] = static_cast<char>(i * 7);
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, packet.data(), 1300, 1);
    EXPECT_EQ(ProcSend_Send(hal_.get(), kIcom1, 0), 0);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot(kIcom1)), 0);
    std::string got;
    EXPECT_TRUE(WaitFor([&] {
        Drain(peer, &got);
        return got.size() >= 1300;
    }));
    EXPECT_EQ(got, packet);
    EXPECT_EQ(ProcSend_Send(hal_.get(), 3, 0), 0);  // a closed stream has no ring
}

TEST_F(SendPath, ABlockedDeviceCostsLittleAndLosesNoByteWhileTheRingHolds) {
    int peer = OpenTcpServer(4096);
    StartTask();
    // About 200 KB in 2,000-byte packets: more than the socket buffers hold, less
    // than the ring.
    std::string sent;
    for (int k = 0; k < 100; ++k) {
        std::string p(2000, static_cast<char>('A' + k % 26));
        p[0] = static_cast<char>(k);
        sent += p;
        ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, p.data(), 2000, 0);
    }
    sigval v{};
    v.sival_int = 22;  // no such stream: ignored
    sigqueue(getpid(), kSendSignal, v);
    v.sival_int = kIcom1;
    sigqueue(getpid(), kSendSignal, v);
    // The peer does not read: the device is blocked.
    ASSERT_TRUE(WaitFor([&] { return Str_GetSendBufFreeBytes(&slot(kIcom1)) > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = TaskCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = TaskCpuSeconds() - before;
    EXPECT_GE(used, 0.0);
    RecordProperty("blocked_device_cpu_percent", std::to_string(used * 100));
    EXPECT_LT(used, 0.05) << "a blocked device costs the send task " << used * 100 << " % of a core";
    EXPECT_GT(Str_GetSendBufFreeBytes(&slot(kIcom1)), 0);

    // A slow reader: everything arrives, in order, without another signal.
    const std::string got =
        ReadAll(sent.size(), [&](char* buf, size_t) { return recv(peer, buf, 1024, MSG_DONTWAIT); });
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
}

// At start-up the first packets come before the send tasks can be signalled: a
// wake-up that could not be sent must not stop every later one for that port.
TEST_F(SendPath, AWakeUpThatCouldNotBeSignalledIsTriedAgain) {
    int peer = OpenTcpServer();
    ProcSHM_SetPid(kSendNoDelaySignal, 0);  // tSendNoDelay not reachable yet
    StartTask(kSendNoDelaySignal);
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, "early;", 6, 1);
    ProcSHM_SetPid(kSendNoDelaySignal, getpid());
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, "late;", 5, 1);
    std::string got;
    EXPECT_TRUE(WaitFor([&] {
        Drain(peer, &got);
        return got.size() >= 11;
    }));
    EXPECT_EQ(got, "early;late;");
    ProcSHM_SetPid(kSendNoDelaySignal, 0);
}

// Packets queued while no wake-up could be signalled (before the send tasks are
// registered) and never followed by another: tSend's once-a-second sweep sends them.
TEST_F(SendPath, ARingThatNeverGotAWakeUpIsSentByTheSweep) {
    int peer = OpenTcpServer();
    ProcSHM_SetPid(kSendSignal, 0);  // tSend not reachable yet
    StartTask();
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, "unsignalled;", 12, 0);
    ProcSHM_SetPid(kSendSignal, getpid());
    std::string got;
    // one sweep period and a loaded machine's margin
    EXPECT_TRUE(WaitFor(
        [&] {
            Drain(peer, &got);
            return got.size() >= 12;
        },
        10000));
    EXPECT_EQ(got, "unsignalled;");
    ProcSHM_SetPid(kSendSignal, 0);
}

// Logs as the packing tasks queue them: "#LOGA,<seq>,<body>*<crc>" and CR LF.
std::string TestLog(int seq) {
    std::string body = "#LOGA,ICOM1," + std::to_string(seq) + ",";
    for (int k = 0; body.size() < 200 + static_cast<size_t>(seq % 97); ++k)
        body += std::to_string(seq * 31 + k) + ",";
    char crc[16];
    std::snprintf(crc, sizeof crc, "*%08x\r\n",
                  CalculateBlockCRC32(static_cast<uint32_t>(body.size() - 1),
                                      reinterpret_cast<const uint8_t*>(body.data() + 1)));
    return body + crc;
}

// The sequence numbers of the whole, CRC-good lines of a capture; *bad counts
// the others (the unfinished last line is left out).
std::vector<int> GoodLogs(const std::string& text, int* bad) {
    std::vector<int> seqs;
    *bad = 0;
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = text.substr(at, end - at);
        const size_t star = line.rfind('*');
        unsigned crc = 0;
        if (line.size() < 12 || line[0] != '#' || star == std::string::npos ||
            std::sscanf(line.c_str() + star, "*%8x", &crc) != 1 ||
            crc != CalculateBlockCRC32(static_cast<uint32_t>(star - 1),
                                       reinterpret_cast<const uint8_t*>(line.data() + 1))) {
            ++*bad;
            continue;
        }
        seqs.push_back(std::atoi(line.c_str() + 12));
    }
    return seqs;
}

// A client that reads a quarter of the port's rate through a 4 KiB receive
// buffer loses whole logs only (and they are counted), and a fast client beside
// it gets every log: 50 logs at 20 Hz, about 250 KB/s, for 10 s.
TEST_F(SendPath, ASlowTcpClientLosesWholeLogsAndAFastOneLosesNone) {
    int slow = OpenTcpServer(4096);
    auto* server = static_cast<TcpServer*>(slot(kIcom1).object);
    int fast = stream_test::TcpConnect(GetLocalPort(GetFd_TcpSvr(server, -1)));
    fds_.push_back(fast);
    ASSERT_TRUE(WaitFor([&] {
        char none[1];
        Str_Read(&slot(kIcom1), none, sizeof none, 0, nullptr);
        return server->clients[1].state == 2;
    }));
    ProcSHM_SetPid(kSendNoDelaySignal, getpid());
    StartTask(kSendNoDelaySignal);

    std::atomic<bool> producing{true};
    std::atomic<int> queued{0};
    std::string all;
    std::thread producer([&] {
        auto next = std::chrono::steady_clock::now();
        const auto stop = next + std::chrono::seconds(10);
        for (int seq = 0; next < stop; next += std::chrono::milliseconds(50)) {
            std::this_thread::sleep_until(next);
            // The producer never overfills the ring: on a loaded host the send task
            // may run late, and a full ring is flushed for every client (what a
            // producer that outruns its port loses), which is not this case.
            const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (STR_SEND_RING - Str_GetSendBufFreeBytes(&slot(kIcom1)) < 50 * 320 &&
                   std::chrono::steady_clock::now() < patience)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int k = 0; k < 50; ++k, ++seq) {
                const std::string log = TestLog(seq);
                all += log;
                ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, log.data(), static_cast<int>(log.size()), 1);
            }
            queued = seq;
        }
        producing = false;
    });
    std::string slowGot, fastGot;
    const auto start = std::chrono::steady_clock::now();
    long slowAllowed = 0;
    while (producing || fastGot.size() < all.size()) {
        if (!producing && std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) break;
        Drain(fast, &fastGot);
        // The slow client's budget: a quarter of 250 KB/s.
        const long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        char buf[4096];
        const long want = std::min<long>(ms * 62 - slowAllowed, sizeof buf);
        if (want > 0) {
            const ssize_t n = recv(slow, buf, static_cast<size_t>(want), MSG_DONTWAIT);
            if (n > 0) {
                slowGot.append(buf, static_cast<size_t>(n));
                slowAllowed += n;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    producer.join();
    const int total = queued;
    Drain(slow, &slowGot);

    int bad = 0;
    const std::vector<int> fastSeqs = GoodLogs(fastGot, &bad);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(static_cast<int>(fastSeqs.size()), total);
    EXPECT_TRUE(fastGot == all) << fastGot.size() << " of " << all.size() << " bytes";

    const std::vector<int> slowSeqs = GoodLogs(slowGot, &bad);
    EXPECT_EQ(bad, 0) << "spliced or cut logs at the slow client";
    EXPECT_TRUE(std::is_sorted(slowSeqs.begin(), slowSeqs.end()));
    EXPECT_GT(slowSeqs.size(), 100u);
    // What it missed is counted, in whole logs.
    Str_Lock(&slot(kIcom1));
    const uint32_t missed = server->out[0].missedLogs;
    Str_Unlock(&slot(kIcom1));
    EXPECT_GT(missed, 0u);
    EXPECT_LE(slowSeqs.size() + missed, static_cast<size_t>(total));
    RecordProperty("slow_client_logs", std::to_string(slowSeqs.size()));
    RecordProperty("slow_client_missed", std::to_string(missed));
    std::printf("slow client: %zu logs whole, %u missed of %d\n", slowSeqs.size(), missed, total);
    ProcSHM_SetPid(kSendNoDelaySignal, 0);
}

TEST_F(SendPath, ASlowSerialReaderLosesNoByteWhileTheRingHolds) {
    stream_test::Pty pty;
    ASSERT_TRUE(pty.ok());
    serialMapSet("/tyCo/1", pty.slave());
    const int com2 = 3;  // slot of COM2
    ASSERT_EQ(Str_Open(&slot(com2), STR_SERIAL, 3, "/tyCo/1:115200"), 1);
    slot(com2).portId = 2;
    StartTask();
    std::string sent;
    for (int k = 0; k < 100; ++k) {
        std::string p(1000, static_cast<char>('a' + k % 26));
        p[0] = static_cast<char>(k);
        sent += p;
        ProcPackDist_Send2Stream(hal_.get(), com2, -1, p.data(), 1000, 0);
    }
    // One signal once all are queued (a signal sent earlier could be taken, and
    // its wake-up spent, before the later packets were in the ring).
    sigval v{};
    v.sival_int = com2;
    sigqueue(getpid(), kSendSignal, v);
    // The reader takes at most 2,000 bytes every 10 ms: slower than the bytes come.
    const std::string got = ReadAll(sent.size(), [&](char* buf, size_t room) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read(pty.master(), buf, room);
    });
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size();
    Str_Close(&slot(com2));
    serialMapSet("/tyCo/1", "");
}

// A serial port whose driver queue has room for 100 bytes gets one 100-byte write
// per wake-up; the rest of its ring waits for the port's next signal.
TEST_F(SendPath, ASerialPortWithLittleDriverRoomGetsOnePiecePerWakeUp) {
    stream_test::Pty pty;
    ASSERT_TRUE(pty.ok());
    const int com2 = 3;
    ASSERT_NO_FATAL_FAILURE(OpenCom2WithDriverRoom100(pty, com2));
    std::string sent(1000, 'x');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
    ProcPackDist_Send2Stream(hal_.get(), com2, -1, sent.data(), static_cast<int>(sent.size()), 0);
    std::string got;
    auto readAll = [&] {
        char buf[2000];
        for (int quiet = 0; quiet < 20;) {
            const ssize_t n = read(pty.master(), buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                quiet = 0;
            } else {
                ++quiet;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    };
    for (size_t wakeUps = 1; wakeUps <= 2; ++wakeUps) {
        EXPECT_GT(ProcSend_Send(hal_.get(), com2, 0), 0) << "bytes left for the next signal";
        readAll();
        EXPECT_EQ(got, sent.substr(0, 100 * wakeUps));
    }
    Serial_SetOutQueueReader(nullptr);
    Str_Close(&slot(com2));
    serialMapSet("/tyCo/1", "");
}

// A ring that fills while a log is half way to the device gives up the logs that
// have not begun to leave; the half-sent one is finished, so the reader never sees
// a cut log.
TEST_F(SendPath, ARingThatFillsWhileALogIsHalfSentLosesNoTail) {
    ConsoleCapture console;
    stream_test::Pty pty;
    ASSERT_TRUE(pty.ok());
    const int com2 = 3;
    ASSERT_NO_FATAL_FAILURE(OpenCom2WithDriverRoom100(pty, com2));
    const std::string first = TestLog(0);
    ProcPackDist_Send2Stream(hal_.get(), com2, -1, first.data(), static_cast<int>(first.size()), 0);
    for (int seq = 1;; ++seq) {
        const std::string log = TestLog(seq);
        if (Str_GetSendBufFreeBytes(&slot(com2)) + static_cast<int>(log.size()) > STR_SEND_RING) break;
        ProcPackDist_Send2Stream(hal_.get(), com2, -1, log.data(), static_cast<int>(log.size()), 0);
    }
    EXPECT_GT(ProcSend_Send(hal_.get(), com2, 0), 0);  // 100 bytes of the first log left
    const std::string late = TestLog(100000);
    ProcPackDist_Send2Stream(hal_.get(), com2, -1, late.data(), static_cast<int>(late.size()), 0);
    EXPECT_EQ(console.count("Stream COM2 send buffer full, flush it now\n"), 1);
    Serial_SetOutQueueReader(nullptr);
    EXPECT_EQ(ProcSend_Send(hal_.get(), com2, 0), 0);
    const std::string got =
        ReadAll(first.size(), [&](char* buf, size_t room) { return read(pty.master(), buf, room); });
    EXPECT_EQ(got, first);
    Str_Close(&slot(com2));
    serialMapSet("/tyCo/1", "");
}

TEST_F(SendPath, DistributionPicksItsPorts) {
    OpenMemory(16, 17, kTxLog);      // takes the trace text
    OpenMemory(17, 18, kTxNovatel);  // another mode
    OpenMemory(18, 19, kTxLog);      // WIND echo running
    slot(18).echo = 1;
    OpenMemory(19, 20, kTxLog);  // joined by TRANS
    OpenMemory(20, 21, kTxLog);
    hal_->transPort[0] = 20;
    hal_->transPort[1] = 3;
    auto outputs = [&] {
        std::string all;
        for (int s = 16; s <= 20; ++s) all += std::to_string(s) + ":" + MemoryOut(s) + ";";
        return all;
    };
    EXPECT_EQ(ProcPackDist_Dist(hal_.get(), kTxLog, "trace", 5, 0), 2);
    EXPECT_EQ(outputs(), "16:trace;17:;18:;19:;20:trace;");
    // The pair holds only while both are set.
    hal_->transPort[1] = 0;
    EXPECT_EQ(ProcPackDist_Dist(hal_.get(), kTxLog, "t2", 2, 0), 3);
    EXPECT_EQ(outputs(), "16:t2;17:;18:;19:t2;20:t2;");

    EXPECT_EQ(ProcPackDist_Send2AllStream(hal_.get(), "all", 3), 5);
    EXPECT_EQ(outputs(), "16:all;17:all;18:all;19:all;20:all;");
    ProcPackDist_WritePort(hal_.get(), 21, "port", 4, 0);
    ProcPackDist_WriteData("target", 6, 17, 0);  // target 17: slot 17
    ProcPackDist_WriteData("none", 4, 726, 0);   // beyond every target: nothing
    ProcPackDist_WriteData("none", 4, -1, 0);
    EXPECT_EQ(outputs(), "16:;17:target;18:;19:;20:port;");

    int peer = OpenTcpServer();
    (void)peer;
    ProcPackDist_Send2Stream(hal_.get(), kIcom1, -1, "queued", 6, 0);
    ProcPackDist_EmptyPort(hal_.get(), 5);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot(kIcom1)), 0);
    EXPECT_EQ(ProcPackDist_GetInsPackDelay(), 0);
    EXPECT_EQ(ProcSend_GetInsOutPutDelay(), 0);
}

}  // namespace
