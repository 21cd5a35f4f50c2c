// The stream layer: open outcomes per type, memory ports and their readers, the
// send-ring queries, state texts, release on close, and close racing the users.
#include <atomic>
#include <memory>

#include "hal/shell.h"
#include "gnss/rtcm.h"
#include "hal/hal_state.h"
#include "stream/port_io.h"
#include "stream/tcpip.h"
#include "stream_fixture.h"
#include "hal_record.h"

using namespace stream_test;

namespace {

MemoryPort* Mem(Slot& slot) {
    return static_cast<MemoryPort*>(slot.s.object);
}

std::string Output(Slot& slot) {
    std::string out;
    char buf[256];
    int n;
    while ((n = Str_GetSendData(&slot.s, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

}  // namespace

TEST(StreamLayer, OpenOutcomeByType) {
    struct Case {
        int type;
        int result;
        int state;
        bool object;
    };
    const Case cases[] = {
        {0, 1, 0, false},  {5, 1, 0, false},  {8, 1, 0, false},  {9, 1, 0, false},
        {18, 1, 0, false}, {-3, 1, 0, false}, {2, 0, -1, false}, {14, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Slot slot;
        EXPECT_EQ(Str_Open(&slot.s, c.type, 3, "m::100"), c.result);
        EXPECT_EQ(slot.s.state, c.state);
        EXPECT_EQ(slot.s.object != nullptr, c.object);
        EXPECT_STREQ(slot.s.path, "m::100");
        char buf[8] = "x";
        if (!c.object) {
            EXPECT_EQ(Str_Read(&slot.s, buf, sizeof buf, 0, nullptr), 0);
            EXPECT_EQ(Str_Write(&slot.s, buf, 1, 0, 0), 0);
            EXPECT_EQ(Str_PackPush(&slot.s, 0, buf, 1), 0);
            EXPECT_EQ(Str_Stat(&slot.s, buf), c.state);  // no object: the state, no text
            EXPECT_STREQ(buf, "x");
        }
        Str_Close(&slot.s);
        EXPECT_EQ(slot.s.state, 0);
        EXPECT_EQ(slot.s.type, 0);
        EXPECT_EQ(slot.s.path[0], 0);
    }
}

TEST(StreamLayer, TypeNames) {
    const std::pair<int, const char*> names[] = {
        {1, "Serial"},  {2, "File"},    {3, "TCPSVR"},  {4, "TCPCLI"},  {5, "UNKNOWN"}, {6, "NTRIP"},
        {7, "NTRIP"},   {9, "UNKNOWN"}, {10, "NTRIPC"}, {11, "NTRIPC"}, {12, "UDPSVR"}, {13, "UDPCLI"},
        {14, "MEMBUF"}, {15, "CAN"},    {16, "FPGA"},   {17, "IMU"},    {0, "UNKNOWN"}, {99, "UNKNOWN"}};
    for (auto [type, name] : names) EXPECT_STREQ(Str_Type(type), name) << type;
}

TEST(MemoryPort, PathGivesSizeNameAndRtcmRecord) {
    struct Case {
        const char* path;
        int opens;
        const char* name;
        int size;
        bool rtcm;
    };
    const Case cases[] = {
        {"log.txt", 1, "log.txt", 1048576, false},
        {"EC20::10000", 1, "EC20", 65536, true},
        {"kxWeb::100000", 1, "kxWeb", 1048576, false},
        {"a::ff", 1, "a", 255, false},
        {"a::", 1, "a", 1048576, false},  // no size text: the default
        {"a::xyz", 0, "", 0, false},
        {"a::-10", 0, "", 0, false},
        {"a::10z", 0, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Slot slot;
        ASSERT_EQ(Str_Open(&slot.s, STR_MEMBUF, 3, c.path), c.opens);
        if (!c.opens) {
            EXPECT_EQ(slot.s.state, -1);
            continue;
        }
        EXPECT_STREQ(Mem(slot)->name, c.name);
        EXPECT_EQ(Mem(slot)->size, c.size);
        EXPECT_EQ(rngFreeBytes(Mem(slot)->output.ring), c.size);
        EXPECT_EQ(Mem(slot)->rtcm != nullptr, c.rtcm);
        EXPECT_EQ(Mem(slot)->open, 1);
    }
}

// A packet short of room drops as many oldest bytes as it is long (never more
// than are held) and is then stored as far as it fits.
TEST(MemoryPort, PushDropsOldestThenStores) {
    struct Case {
        const char* held;
        const char* packet;
        const char* after;
    };
    const Case cases[] = {
        {"0123456789", "abcd", "0123456789abcd"},                    // fits
        {"0123456789", "abcdefgh", "89abcdefgh"},                    // drops 8 although 2 would do
        {"0123456789", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},  // longer than all: empties, keeps 16
        {"", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packet);
        Slot slot;
        ASSERT_EQ(Str_Open(&slot.s, STR_MEMBUF, 3, "m::10"), 1);  // 16 bytes
        if (*c.held) {
            EXPECT_EQ(Str_PackPush(&slot.s, 0, c.held, static_cast<int>(strlen(c.held))), 0);
        }
        EXPECT_EQ(Str_PackPush(&slot.s, 0, c.packet, static_cast<int>(strlen(c.packet))), 0);
        EXPECT_EQ(Output(slot), c.after);
        EXPECT_EQ(Mem(slot)->sent, static_cast<int>(strlen(c.after)));
    }
}

TEST(MemoryPort, ReadersAndReceivePath) {
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_MEMBUF, 3, "log.txt::1000"), 1);
    EXPECT_EQ(Str_Write(&slot.s, "abc", 3, 0, 0), 0);  // output goes through the send ring only
    EXPECT_EQ(Mem(slot)->written, 0);

    const char* text = "#LOG,1*00\r\n#LOG,2";
    EXPECT_EQ(Str_PackPush(&slot.s, 0, text, static_cast<int>(strlen(text))), 0);
    char line[64] = {};
    EXPECT_EQ(Str_GetSendLine(&slot.s, line, sizeof line), 11);
    EXPECT_EQ(std::string(line, 11), "#LOG,1*00\r\n");
    EXPECT_EQ(Str_GetSendLine(&slot.s, line, sizeof line), 0);  // a partial line stays
    EXPECT_EQ(Str_PackPush(&slot.s, 0, "*11\r\n", 5), 0);
    EXPECT_EQ(Str_GetSendLine(&slot.s, line, sizeof line), 11);
    EXPECT_EQ(std::string(line, 11), "#LOG,2*11\r\n");
    EXPECT_EQ(Mem(slot)->written, static_cast<int>(strlen(text)) + 5);
    EXPECT_EQ(Mem(slot)->sent, 22);

    // Another module puts bytes into the input buffer; the receive task reads them.
    FBufferPush(&Mem(slot)->input, "LOG VERSION\r\n", 13);
    char buf[64];
    EXPECT_EQ(Str_Read(&slot.s, buf, sizeof buf, 0, nullptr), 13);
    EXPECT_EQ(Mem(slot)->received, 13);
    EXPECT_EQ(Str_Read(&slot.s, buf, sizeof buf, 0, nullptr), 0);

    std::vector<char> stat(STR_STAT_LEN);
    EXPECT_EQ(Str_Stat(&slot.s, stat.data()), 3);  // moved a byte just now
    EXPECT_EQ(std::string(stat.data()),
              "membuf:\n  state   = 1\n  rcvbuf(free/used) = 16384 | 0\n"
              "  sndbuf(free/used) = 4096 | 0\n  total(write/send/recv)  = 22 | 22 | 13\n");
    slot.s.lastActive -= STR_ACTIVE_MS;
    EXPECT_EQ(Str_Stat(&slot.s, stat.data()), 2);

    // The readers need an open memory port.
    slot.s.state = 0;
    EXPECT_EQ(Str_GetSendData(&slot.s, buf, sizeof buf), 0);
    Slot other;
    ASSERT_EQ(Str_Open(&other.s, 5, 3, "x"), 1);
    EXPECT_EQ(Str_GetSendLine(&other.s, buf, sizeof buf), 0);
}

TEST(StreamLayer, SendRingQueriesAndPieces) {
    ShortLimits limits;
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    std::string data = Pattern(100);
    EXPECT_EQ(Str_PackPush(&slot.s, 7, data.data(), 100), 100);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot.s), 100);  // the bytes waiting, not the free space
    EXPECT_EQ(Str_CheckSendRng(&slot.s), 100);
    EXPECT_NE(Str_GetSendBuf(&slot.s), nullptr);
    EXPECT_EQ(Str_GetTxBufFreeBytes(&slot.s), STR_SEND_PIECE);
    char buf[40];
    EXPECT_EQ(Str_GetSendBufData(&slot.s, buf, 40), 40);
    EXPECT_EQ(std::string(buf, 40), data.substr(0, 40));
    Str_Flush(&slot.s, 1);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot.s), 0);

    // Without the write bit the send ring is out of reach.
    slot.s.mode = STR_MODE_R;
    EXPECT_EQ(Str_PackPush(&slot.s, 0, buf, 1), 0);
    EXPECT_EQ(Str_GetSendBuf(&slot.s), nullptr);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot.s), 0);
    EXPECT_EQ(Str_SendPiece(&slot.s), 0);
    slot.s.mode = 3;

    // A full ring stores what fits.
    std::string big = Pattern(STR_SEND_RING + 10);
    EXPECT_EQ(Str_PackPush(&slot.s, 0, big.data(), static_cast<int>(big.size())), STR_SEND_RING);
    EXPECT_EQ(Str_PackPush(&slot.s, 0, "x", 1), 0);

    EXPECT_EQ(Str_CheckSendRng(nullptr), -2);
    Slot mem;
    ASSERT_EQ(Str_Open(&mem.s, STR_MEMBUF, 3, "m"), 1);
    EXPECT_EQ(Str_CheckSendRng(&mem.s), -2);
    EXPECT_EQ(Str_GetSendBuf(&mem.s), nullptr);
    EXPECT_EQ(Str_SendPiece(&mem.s), 0);
}

// A full ring gives up the packets that have not begun to leave; the tail of the
// packet whose head already went stays, and the next packet follows it.  Three
// packets of 100 bytes, of which `taken` bytes went to the device.
TEST(StreamLayer, AFullRingGivesUpWholePacketsOnly) {
    ShortLimits limits;
    Slot slot;
    ASSERT_EQ(Str_Open(&slot.s, STR_UDPCLI, 3, "127.0.0.1:9"), 1);
    const std::string data = Pattern(300);
    struct Case {
        int taken, kept;
    };
    for (const Case c : {Case{0, 0}, Case{40, 60}, Case{100, 0}, Case{130, 70}, Case{299, 1}}) {
        SCOPED_TRACE(c.taken);
        Str_Flush(&slot.s, 1);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Str_PackPush(&slot.s, 0, data.data() + 100 * k, 100), 100);
        char buf[400];
        ASSERT_EQ(Str_GetSendBufData(&slot.s, buf, c.taken), c.taken);
        Str_DropQueued(&slot.s);
        ASSERT_EQ(Str_GetSendBufFreeBytes(&slot.s), c.kept);
        ASSERT_EQ(Str_PackPush(&slot.s, 0, "next", 4), 4);
        const int n = Str_GetSendBufData(&slot.s, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), data.substr(c.taken, c.kept) + "next");
    }
    // Packets that left long ago never use up the marks.
    char one[2];
    Str_Flush(&slot.s, 1);
    for (int k = 0; k < 2 * STR_SEND_MARKS; ++k) {
        ASSERT_EQ(Str_PackPush(&slot.s, 0, "ab", 2), 2);
        ASSERT_EQ(Str_GetSendBufData(&slot.s, one, 2), 2);
    }
    for (int k = 0; k < 3; ++k) ASSERT_EQ(Str_PackPush(&slot.s, 0, "cd", 2), 2);
    ASSERT_EQ(Str_GetSendBufData(&slot.s, one, 1), 1);
    Str_DropQueued(&slot.s);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot.s), 1);
    // More packets than marks: the newest merge, and what goes is still whole.
    Str_Flush(&slot.s, 1);
    for (int k = 0; k < STR_SEND_MARKS + 10; ++k) ASSERT_EQ(Str_PackPush(&slot.s, 0, "ab", 2), 2);
    ASSERT_EQ(Str_GetSendBufData(&slot.s, one, 1), 1);
    Str_DropQueued(&slot.s);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&slot.s), 1);
}

// The receive side of a flush empties the receive frame buffer of the network
// and serial ports; a CAN port keeps what it received, and a stream that is not
// open is left alone.
TEST(StreamLayer, ReceiveFlushByType) {
    ShortLimits limits;
    struct Case {
        int type;
        const char* path;
        int state;
        bool emptied;
    };
    const Case cases[] = {
        {STR_TCPSVR, ":0", 1, true},          {STR_UDPSVR, ":0", 1, true},
        {STR_UDPCLI, "127.0.0.1:9", 1, true}, {STR_CAN, "CCOM4 -1 NONE 0 0 0", 1, false},
        {STR_TCPSVR, ":0", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Slot slot;
        ASSERT_EQ(Str_Open(&slot.s, c.type, 3, c.path), 1);
        PortIo* io = Str_PortIo(&slot.s);
        ASSERT_NE(io, nullptr);
        ASSERT_EQ(FBufferPush(io->rxBuffer, "abc", 3), 3);
        slot.s.state = c.state;
        Str_Flush(&slot.s, 0);
        EXPECT_EQ(rngNBytes(io->rxBuffer->ring), c.emptied ? 0 : 3);
        slot.s.state = 1;
    }
}

TEST(StreamLayer, NetworkKindAndStrShow) {
    ShortLimits limits;
    Slot svr, cli, mem;
    ASSERT_EQ(Str_Open(&svr.s, STR_TCPSVR, 3, ":0"), 1);
    int port = GetLocalPort(GetFd_TcpSvr(static_cast<TcpServer*>(svr.s.object), -1));
    ASSERT_EQ(Str_Open(&cli.s, STR_TCPCLI, 3, ("127.0.0.1:" + std::to_string(port)).c_str()), 1);
    ASSERT_EQ(Str_Open(&mem.s, STR_MEMBUF, 3, "m"), 1);
    EXPECT_EQ(Str_IsNet(&svr.s, 1), 1);
    EXPECT_EQ(Str_IsNet(&svr.s, 2), 0);
    EXPECT_EQ(Str_IsNet(&cli.s, 2), 1);
    EXPECT_EQ(Str_IsNet(&cli.s, 1), 0);
    EXPECT_EQ(Str_IsNet(&mem.s, 3), 0);
    EXPECT_EQ(Str_IsCANPtl(&mem.s), 0);

    HalRecord hal(HalRecord::kBare);
    ASSERT_EQ(Str_Open(&hal->streams[16], STR_MEMBUF, 3, "log.txt::100"), 1);
    {
        ConsoleCapture cap;
        StrShow(16);
        StrShow(22);
        StrShow(-1);
        EXPECT_NE(cap.text().find("membuf:\n  state   = 1\n"), std::string::npos) << cap.text();
        EXPECT_EQ(cap.text().find("membuf:", cap.text().find("membuf:") + 1), std::string::npos);
    }
    Str_Close(&hal->streams[16]);
}

// Opening and closing every kind of port many times releases everything: the
// sanitizer build finds any leaked block, and no descriptor stays open.
TEST(StreamLayer, ReopenReleasesEverything) {
    ShortLimits limits;
    Pty pty;
    ASSERT_TRUE(pty.ok());
    platformSetSetting("serial.tyco.1", pty.slave());
    int before = OpenDescriptors();
    Slot slot;
    struct Kind {
        int type;
        const char* path;
    };
    const Kind kinds[] = {{STR_SERIAL, "/tyCo/1:115200"}, {STR_TCPSVR, ":0"},
                          {STR_TCPCLI, "127.0.0.1:9"},    {STR_UDPSVR, ":0"},
                          {STR_UDPCLI, "127.0.0.1:9"},    {STR_MEMBUF, "EC20::100"}};
    for (int round = 0; round < 8; ++round) {
        for (const Kind& k : kinds) {
            ASSERT_EQ(Str_Open(&slot.s, k.type, 3, k.path), 1) << k.path << " " << slot.s.message;
            Str_PackPush(&slot.s, 0, "abc", 3);
            Str_Close(&slot.s);
            EXPECT_EQ(slot.s.object, nullptr);
        }
    }
    // Opening over an open port releases the old one first.
    ASSERT_EQ(Str_Open(&slot.s, STR_TCPSVR, 3, ":0"), 1);
    ASSERT_EQ(Str_Open(&slot.s, STR_MEMBUF, 3, "EC20::100"), 1);
    Str_Close(&slot.s);
    EXPECT_EQ(OpenDescriptors(), before);
    platformClearSetting("serial.tyco.1");
}

// A close in another task never frees the port under a running operation.
TEST(StreamLayer, CloseRacesTheSendRingUsers) {
    ShortLimits limits;
    Slot slot;
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(Str_Open(&slot.s, round % 2 ? STR_TCPSVR : STR_MEMBUF, 3, round % 2 ? ":0" : "m::1000"), 1);
        std::atomic<bool> stop{false};
        std::thread user([&] {
            char buf[64] = {};
            while (!stop.load()) {
                Str_PackPush(&slot.s, 0, "0123456789", 10);
                Str_GetSendBufFreeBytes(&slot.s);
                Str_GetSendBufData(&slot.s, buf, sizeof buf);
                Str_SendPiece(&slot.s);
                Str_GetSendData(&slot.s, buf, sizeof buf);
                Str_Stat(&slot.s, nullptr);
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        Str_Close(&slot.s);
        stop = true;
        user.join();
    }
}
