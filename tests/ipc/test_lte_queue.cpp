// The LTE-modem queue "/mqEC20": requests on the wire and the status word.
#include <mqueue.h>

#include <array>
#include <fstream>
#include <memory>

#include "hal/hal_state.h"
#include "ipc_fixture.h"
#include "hal_record.h"

using namespace ipc_test;

namespace {

using Wire = std::array<uint8_t, EC20_REQUEST_SIZE>;

// Each test starts with a bare state record and no modem queue, so a test that needs the queue
// creates it itself.
class Ec20Test : public LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        hal_.Bare();
    }
    void TearDown() override {
        hal_.Release();
        // The result is ignored because a test may never have opened the queue, or may have closed
        // it already.
        KXIPC_EC20_DeInit_MSGQ();
        LinkTest::TearDown();
    }
    HalRecord hal_;
};

}  // namespace

// The 16 bytes hold type and port id as four bytes each, low byte first, then the address in
// reading order, the server port and two zero bytes. Port 9000 is 0x2328, so it goes out as 0x28,
// 0x23.
TEST(Ec20Wire, RequestsEncodeFieldByField) {
    struct Case {
        Ec20Request req;
        Wire wire;
    } cases[] = {
        {{EC20_COMCONFIG, 3, {}, 0}, {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{EC20_TCPCONFIG, 2, {192, 168, 1, 20}, 9000},
         {1, 0, 0, 0, 2, 0, 0, 0, 192, 168, 1, 20, 0x28, 0x23, 0, 0}},
        {{EC20_LTE, 1, {}, 0}, {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Wire out;
        // A non-zero fill exposes any byte the packer leaves unwritten, padding included.
        out.fill(0xCC);
        Ec20_PackRequest(c.req, out.data());
        EXPECT_EQ(out, c.wire) << c.req.type;
    }
}

TEST_F(Ec20Test, ConfigurationGoesAsTwoRequests) {
    ASSERT_GE(KXIPC_EC20_Init_MSGQ(1), 0);
    hal_->lte.ec20PortId = 4;
    const uint8_t addr[4] = {10, 0, 0, 7};
    std::memcpy(hal_->lte.ec20ServerAddr, addr, 4);
    hal_->lte.ec20ServerPort = 2101;
    ASSERT_EQ(KXIPC_EC20_Init_CFG(), 0);

    // Read as the modem's program would: its own descriptor on the queue.
    mqd_t q = mq_open(platformIpcName("/mqEC20").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(q, (mqd_t)-1);
    const Wire want[2] = {{0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                          {1, 0, 0, 0, 4, 0, 0, 0, 10, 0, 0, 7, 0x35, 0x08, 0, 0}};
    for (const Wire& w : want) {
        Wire got{};
        unsigned prio = 0;
        // mq_receive fails if the buffer is smaller than the queue's message size, so passing 16
        // also checks that size.
        ASSERT_EQ(mq_receive(q, reinterpret_cast<char*>(got.data()), 16, &prio), 16);
        EXPECT_EQ(got, w);
        // Equal priorities keep the queue first in, first out, so the COM request arrives before
        // the TCP one.
        EXPECT_EQ(prio, 1u);
    }
    mq_close(q);
}

TEST_F(Ec20Test, SendAndReceiveOnTheQueue) {
    ASSERT_GE(KXIPC_EC20_Init_MSGQ(1), 0);
    Wire w{2, 0, 0, 0, 1};
    EXPECT_EQ(KXIPC_EC20_MSGQ_SEND(w.data(), 16), 0);
    EXPECT_EQ(KXIPC_EC20_MSGQ_SEND(w.data(), 17), -1);  // longer than a message
    Wire got{};
    EXPECT_EQ(KXIPC_EC20_MSGQ_RECEIVE(got.data(), 16), 16);
    EXPECT_EQ(got, w);
    EXPECT_EQ(KXIPC_EC20_MSGQ_RECEIVE(got.data(), 16), -1);  // nothing waiting

    // If the file cannot be opened, the extraction leaves the 10 in place.
    long limit = 10;
    std::ifstream("/proc/sys/fs/mqueue/msg_max") >> limit;
    limit = std::min(10L, limit);
    for (long i = 0; i < limit; ++i) ASSERT_EQ(KXIPC_EC20_MSGQ_SEND(w.data(), 16), 0);
    EXPECT_EQ(KXIPC_EC20_MSGQ_SEND(w.data(), 16), -1);  // full, never blocks

    // A leftover queue is replaced by a new, empty one.
    ASSERT_GE(KXIPC_EC20_Init_MSGQ(1), 0);
    // The messages from the fill loop were never read, so an empty result shows they went with the
    // old queue.
    EXPECT_EQ(KXIPC_EC20_MSGQ_RECEIVE(got.data(), 16), -1);
    EXPECT_EQ(KXIPC_EC20_DeInit_MSGQ(), 0);
    // Without O_CREAT the open succeeds only if the name still exists, so this proves it was
    // unlinked.
    EXPECT_EQ(mq_open(platformIpcName("/mqEC20").c_str(), O_RDONLY), (mqd_t)-1);
}

TEST_F(Ec20Test, WithoutQueueOrStateNothingIsSent) {
    hal_->lte.ec20PortId = 2;
    EXPECT_EQ(KXIPC_EC20_Init_CFG(), -1);  // no queue
    EXPECT_EQ(KXIPC_EC20_MSGQ_SEND("0123456789abcdef", 16), -1);
    char buf[16];
    EXPECT_EQ(KXIPC_EC20_MSGQ_RECEIVE(buf, 16), -1);

    ASSERT_GE(KXIPC_EC20_Init_MSGQ(1), 0);
    HalRecord none(HalRecord::kNone);
    EXPECT_EQ(KXIPC_EC20_Init_CFG(), -1);  // no state
    // The queue exists here, so this shows the failed configuration left no partial request
    // behind.
    EXPECT_EQ(KXIPC_EC20_MSGQ_RECEIVE(buf, 16), -1);
    EXPECT_EQ(KXIPC_EC20_STAT_SET(0x13), -1);
    EXPECT_EQ(KXIPC_EC20_STAT_GET(nullptr), 0u);
}

// The upper 16 bits are a signed SNR: 0x000F is 15, 0xFFF6 is -10. Low bits are flags: 0x13 sets
// bits 0, 1 and 4 for reset, COM and TCP, while 0x0C sets bits 2 and 3 for GPRS and LTE.
TEST_F(Ec20Test, StatusWordAndItsText) {
    struct Case {
        uint32_t word;
        const char* text;
    } cases[] = {
        {0x000F0013,
         "Reset stat   : OK\nCOM   connect: OK\nTCP   connect: OK\nGPRS  stat   : ERR\nLTE   stat   : ERR\n"
         "SNR(dB)      : 15\n"},
        {0xFFF6000C,
         "Reset stat   : ERR\nCOM   connect: ERR\nTCP   connect: ERR\nGPRS  stat   : OK\nLTE   stat   : OK\n"
         "SNR(dB)      : -10\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KXIPC_EC20_STAT_SET(c.word), 0);
        char text[EC20_STAT_TEXT_SIZE];
        EXPECT_EQ(KXIPC_EC20_STAT_GET(text), c.word);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(KXIPC_EC20_STAT_GET(nullptr), c.word);
    }
}
