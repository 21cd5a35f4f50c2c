// CAN ports on the simulated bus: controllers and nodes, the data-port path,
// filters (socket and hardware), raw and protocol frames in both directions,
// error and partial frames, and the release of a closed port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "console_capture.h"
#include "gnss/gtime.h"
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
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/receive/odometer.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "ptl/sensor_records.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "imu_clock_test.h"
#include "sim/canbus.h"
#include "stream/can.h"
#include "stream/stream.h"
#include "hal_record.h"

namespace {

// Plays the far end of a simulated CAN bus against the CAN port code. A test opens a port from a
// path string, and a bus node from canbusNodeOpen() sends it frames or receives what it writes;
// Read_CANCOM() gives back bare payload bytes, so frame limits are visible only at the node. The
// fixture writes settings first, then initialises controllers, then nodes, and ports come last
// because each step uses the one before. CanOdometerTest adds the shared-memory side for wheel
// speeds, and the last test repeats the traffic through the stream layer.
CanFrame Frame(uint32_t id, std::vector<uint8_t> data) {
    CanFrame f{};
    f.id = id;
    f.length = static_cast<uint8_t>(data.size());
    // An empty vector may give a null pointer, so it is not copied from. The copy stops at 8
    // bytes, while the length field keeps the vector's size.
    if (!data.empty()) std::memcpy(f.data, data.data(), data.size() > 8 ? 8 : data.size());
    return f;
}

// A frame-set record as the vehicle packers build it.
void PutRecord(std::vector<uint8_t>& set, uint32_t id, uint8_t length, uint8_t fill) {
    uint8_t r[16] = {};
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    r[4] = length;
    for (int i = 0; i < 8; ++i) r[5 + i] = static_cast<uint8_t>(fill + i);
    set.insert(set.end(), r, r + 16);
}

// Reads until `want` payload bytes arrived or a second passed.
std::vector<uint8_t> ReadAll(CanComPort* port, size_t want) {
    std::vector<uint8_t> got;
    uint8_t buf[8192];
    for (int i = 0; i < 200 && got.size() < want; ++i) {
        int n = Read_CANCOM(port, buf, sizeof(buf));
        if (n < 0) break;
        if (n == 0) usleep(5000);
        got.insert(got.end(), buf, buf + (n > 0 ? n : 0));
    }
    return got;
}

class CanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The simulated bus is shared by the tests in this process, so it is reset before the
        // settings are applied and again at the end.
        canbusReset();
        CanSettings* s = CAN_GetSettings();
        // A controller entry holds its enable flag and bit rate, a node entry its bound flag and
        // the index of its controller.
        s->controller[0] = {1, 500000};
        s->controller[1] = {1, 250000};
        s->node[0] = {1, 0};  // node 0 on can0
        s->node[1] = {1, 1};  // node 1 on can1
        s->node[2] = {1, 0};  // node 2 on can0
        s->node[3] = {0, 0};  // node 3 unbound
        // Controllers come before nodes, as a bound node keeps a pointer into CANPort.
        CANPort_Init();
        CANNode_Init();
        LoadClockModel(true, 0.0);
    }
    void TearDown() override {
        // Ports go before the socket count is checked, so a socket that outlives its port fails
        // the test that opened it.
        for (CanComPort* p : ports_) Close_CANCOM(p);
        EXPECT_EQ(canbusSocketCount(), 0);
        canbusReset();
    }
    // Keeps a port that opened so that TearDown closes it; a test must not close such a port
    // itself. A refused path gives null and is not kept.
    CanComPort* Open(const char* path) {
        char message[STR_MSG_LEN] = "";
        CanComPort* p = Open_CANCOM(path, message);
        if (p) ports_.push_back(p);
        return p;
    }
    std::vector<CanComPort*> ports_;
};

TEST(CanFrameLayout, KernelLayoutFieldByField) {
    struct Case {
        CanFrame frame;
        uint8_t kernel[16];
    };
    // The kernel layout has the identifier low byte first, the length at byte 4, three padding
    // bytes and the data from byte 8. The top bits of the identifier are flags: 0x98FEBF0B is the
    // 29-bit 0x18FEBF0B with the extended flag 0x80000000, and 0x20000004 carries the error flag.
    const Case cases[] = {
        {Frame(0x310, {1, 2, 3}), {0x10, 0x03, 0, 0, 3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0}},
        {Frame(0x98FEBF0B, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}),
         {0x0B, 0xBF, 0xFE, 0x98, 8, 0, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}},
        {Frame(0x20000004, {}), {0x04, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Left unset on purpose of the comparison below: the 16 bytes match only if the conversion
        // also writes the padding and the unused data bytes as zero.
        uint8_t k[16];
        CanFrameToKernel(&c.frame, k);
        EXPECT_EQ(0, std::memcmp(k, c.kernel, 16)) << std::hex << c.frame.id;
        CanFrame back;
        CanFrameFromKernel(c.kernel, &back);
        EXPECT_EQ(back.id, c.frame.id);
        EXPECT_EQ(back.length, c.frame.length);
        EXPECT_EQ(0, std::memcmp(back.data, c.frame.data, c.frame.length));
    }
}

TEST_F(CanTest, ControllersNodesAndBitRates) {
    EXPECT_EQ(CANPort[0].present, 1);
    EXPECT_EQ(CANPort[0].up, 1);
    EXPECT_STREQ(CANPort[1].name, "can1");
    EXPECT_EQ(canbusBitrateCode(0), 0x40);
    EXPECT_EQ(canbusBitrateCode(1), 0x10);
    EXPECT_EQ(CANNode[1].controller, &CANPort[1]);
    EXPECT_EQ(CANNode[3].controller, nullptr);

    const struct {
        int rate, code;
    } rates[] = {{1000000, 0x01}, {100000, 0x02}, {125000, 0x04}, {200000, 0x08},
                 {250000, 0x10},  {400000, 0x20}, {500000, 0x40}, {300000, -1}};
    for (const auto& r : rates) {
        ConsoleCapture console;
        // The call returns 1 for 300000 too, although the device has no code for it; the refusal
        // shows only in the trace and in the code -1.
        EXPECT_EQ(CANPort_SetBitrate(0, r.rate), 1);
        EXPECT_EQ(canbusBitrateCode(0), r.code) << r.rate;
        EXPECT_EQ(CANPort[0].bitRate, r.rate);  // stored even when the device refuses it
        // Ties the trace to the refusal in both directions: it must appear for the refused rate
        // and stay away for the others. The capture is new for each rate, so an earlier trace
        // cannot count.
        EXPECT_EQ(console.has("CANPort 0 set bitrate err\n"), r.code < 0) << r.rate;
    }

    // An absent controller is left alone; a node bound to a controller index that
    // does not exist keeps none.
    canbusSetPresent(1, 0);
    CAN_GetSettings()->node[2] = {1, 5};
    ConsoleCapture console;
    // Both steps run again because the changed settings and the missing controller are picked up
    // at initialisation.
    CANPort_Init();
    CANNode_Init();
    EXPECT_EQ(CANPort[1].present, 0);
    EXPECT_EQ(CANPort_SetBitrate(1, 500000), 0);
    EXPECT_EQ(CANNode[2].controller, nullptr);
    // This trace counts from 1: node index 2 is NODE3 and controller index 5 is Port6.
    EXPECT_TRUE(console.has("CAN NODE3 bind to CAN Port6 err\n"));
}

TEST_F(CanTest, OpenPathsAndRefusals) {
    struct Case {
        const char* path;
        int node, protocol, pgn, priority, address, extended;
        bool sockets;
    };
    // After the port name a path gives node, protocol, parameter group, priority and source
    // address. The address is hexadecimal with or without 0x, so 10 means 0x10, while the other
    // numbers are decimal.
    const Case cases[] = {
        {"CCOM1 1 J1939 126720 7 FE", 1, 2, 126720, 7, 0xFE, 1, true},
        {"CCOM2 0 NONE 0 3 10", 0, 0, 0, 3, 0x10, 0, true},
        {"CCOM2 0 NONE 0 3 0x1f", 0, 0, 0, 3, 0x1F, 0, true},
        {"CCOM2 0 HONGQI_H9 0 0 0", 0, 17, 0, 0, 0, 0, true},
        {"CCOM2 0 NOSUCH 5 1 1", 0, 0, 5, 1, 1, 0, true},  // unknown name: raw data
        {"CCOM4 -1 NONE 0 0 0", -1, 0, 0, 0, 0, 0, false},
        {"CCOM4 3 NONE 0 0 0", 3, 0, 0, 0, 0, 0, false},  // node not bound
    };
    // The values lie just outside the limits: priority 7, address 0xFF, nodes -1 to 3 and an
    // 18-bit parameter group, for which 262144 = 2^18 is the first too large.
    const char* refused[] = {
        "CCOM1 1 J1939 126720 8 FE",
        "CCOM1 1 J1939 262144 7 FE",
        "CCOM1 1 J1939 -1 7 FE",
        "CCOM1 1 J1939 126720 7 100",
        "CCOM1 1 J1939 126720 7 ZZ",
        "CCOM1 1 J1939 126720 7 0x",
        "CCOM1 1 J1939 126720 7 0x100",
        "CCOM1 4 J1939 126720 7 FE",
        "CCOM1 -2 J1939 126720 7 FE",
        "CCOM1 1 J1939 126720 7",  // five fields
        "CCOM3",                   // a name only
        " ",                       // the default path of CCOM3
        "",
    };
    for (const char* path : refused) {
        ConsoleCapture console;
        EXPECT_EQ(Open(path), nullptr) << path;
        EXPECT_TRUE(console.has("CANCOM Open Invalid Args\n")) << path;
    }
    for (const Case& c : cases) {
        ConsoleCapture console;
        CanComPort* p = Open(c.path);
        ASSERT_NE(p, nullptr) << c.path;
        EXPECT_EQ(p->open, 1);
        EXPECT_EQ(p->node, c.node) << c.path;
        EXPECT_EQ(p->protocol, c.protocol) << c.path;
        EXPECT_EQ(p->pgn, c.pgn) << c.path;
        EXPECT_EQ(p->priority, c.priority) << c.path;
        EXPECT_EQ(p->sourceAddress, c.address) << c.path;
        EXPECT_EQ(p->extended, c.extended) << c.path;
        // A port on node -1 or on an unbound node opens as well, but without descriptors.
        EXPECT_EQ(GetFd_CANCOM(p, 1) > 0, c.sockets) << c.path;
        EXPECT_EQ(GetFd_CANCOM(p, 0) > 0, c.sockets) << c.path;
        // The buffers are there even for a port without sockets, so output can be queued on it.
        EXPECT_NE(p->io.sendRing, nullptr);
        EXPECT_NE(p->io.rxBuffer, nullptr);
        EXPECT_NE(p->io.rtcm, nullptr);
    }
    ConsoleCapture console;
    EXPECT_NE(Open("CCOM4 3 NONE 0 0 0"), nullptr);
    // Here the node number is the index from the path, not counted from 1 as in the bind trace.
    EXPECT_TRUE(console.has("CAN NODE3 is not binded yet\n"));
}

TEST_F(CanTest, OwnFilterProtocolFiltersAndHardwareList) {
    struct Case {
        const char* path;
        int controller;
        std::vector<CanKernelFilter> list;
    };
    // The first entry is the port's own identifier. With J1939 it is priority << 26 | group << 8 |
    // address: 0x1C000000 + 0x1EF0000 + 0xFE = 0x1DEF00FE, all 29 bits compared. Otherwise it is
    // priority << 8 | address, 0x300 + 0x10 = 0x310, with 11 bits compared. J1939WSPD adds the two
    // wheel-speed identifiers behind it.
    const Case cases[] = {
        {"CCOM1 1 J1939 126720 7 FE", 1, {{0x1DEF00FE, 0x1FFFFFFF}}},
        {"CCOM1 0 NONE 0 3 10", 0, {{0x310, 0x7FF}}},
        {"CCOM1 0 J1939WSPD 0 2 0B", 0, {{0x20B, 0x7FF}, {0x18FEBF0B, 0x1FFFFFFF}, {0x18F00503, 0x1FFFFFFF}}},
    };
    for (const Case& c : cases) {
        ConsoleCapture console;
        ASSERT_NE(Open(c.path), nullptr) << c.path;
        std::vector<CanKernelFilter> hw = canbusHwFilters(c.controller);
        // The port of the second case is still open on controller 0 when the third opens, yet
        // three entries are expected: the list is the one set by the latest open.
        ASSERT_EQ(hw.size(), c.list.size()) << c.path;
        for (size_t i = 0; i < hw.size(); ++i) {
            EXPECT_EQ(hw[i].id, c.list[i].id) << c.path;
            EXPECT_EQ(hw[i].mask, c.list[i].mask) << c.path;
        }
        char line[96];
        std::snprintf(line, sizeof(line), "filter num 0 id 0x%X mask 0x%X\n", c.list[0].id, c.list[0].mask);
        EXPECT_TRUE(console.has(line)) << c.path;
        EXPECT_TRUE(console.has("set can filter num " + std::to_string(c.list.size()) + "\n"));
    }
}

TEST_F(CanTest, RawDataBothWays) {
    CanComPort* p = Open("CCOM1 0 NONE 0 3 10");
    ASSERT_NE(p, nullptr);
    int node = canbusNodeOpen(0);

    std::vector<uint8_t> out(20);
    for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(0x40 + i);
    // Raw data is cut into frames of at most 8 bytes, so 20 bytes leave as 8, 8 and 4. The result
    // counts payload bytes, not frames.
    EXPECT_EQ(Write_CANCOM(p, out.data(), 20), 20);
    const int lengths[] = {8, 8, 4};
    size_t at = 0;
    for (int len : lengths) {
        CanFrame f;
        ASSERT_EQ(canbusNodeRecv(node, &f, 1000), 1);
        EXPECT_EQ(f.id, 0x310u);
        ASSERT_EQ(f.length, len);
        EXPECT_EQ(0, std::memcmp(f.data, out.data() + at, len));
        // Moves through the sent bytes by the frame's length, so a lost, repeated or reordered
        // piece fails the comparison.
        at += len;
    }
    EXPECT_EQ(p->io.sent, 20);

    // Only the port's own identifier passes its filter; the payloads of the frames
    // let through arrive back to back.
    CanFrame a = Frame(0x310, {1, 2, 3, 4, 5, 6, 7, 8});
    CanFrame other = Frame(0x311, {9, 9});
    CanFrame b = Frame(0x310, {10, 11});
    canbusNodeSend(node, &a);
    canbusNodeSend(node, &other);
    canbusNodeSend(node, &b);
    // Ten bytes are the 8 and 2 of the two matching frames; the bytes 9, 9 of the foreign one must
    // not appear between them.
    std::vector<uint8_t> got = ReadAll(p, 10);
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11}));
    EXPECT_EQ(p->io.received, 10);
    EXPECT_EQ(canbusCounters().hwFiltered, 1u);  // the controller kept 0x311 off

    // A read with nothing waiting is not an error and keeps the receive path.
    uint8_t buf[64];
    // Zero means nothing is waiting; -1 is kept for a port that cannot receive.
    EXPECT_EQ(Read_CANCOM(p, buf, sizeof(buf)), 0);
    EXPECT_GT(GetFd_CANCOM(p, 1), 0);
    EXPECT_EQ(p->error, 0);
}

TEST_F(CanTest, ProtocolFrameSetsSkipBadRecordsAndCountSentBytes) {
    CanComPort* p = Open("CCOM1 1 J1939 126720 7 FE");
    ASSERT_NE(p, nullptr);
    int node = canbusNodeOpen(1);

    std::vector<uint8_t> set;
    PutRecord(set, 0x9CEF00FE, 8, 0x10);
    PutRecord(set, 0x9CEF00FE, 0, 0x20);  // skipped
    // The identifier goes out exactly as the record gives it, here without the extended flag, and
    // need not be the port's own.
    PutRecord(set, 0x18FEF100, 3, 0x30);  // sent
    PutRecord(set, 0x9CEF00FE, 9, 0x40);  // skipped
    set.resize(set.size() + 8, 0xEE);     // a trailing part of a record: ignored
    // The two good records carry 8 + 3 = 11 payload bytes. Skipped records do not stop the ones
    // behind them and add nothing to the count.
    EXPECT_EQ(Write_CANCOM(p, set.data(), static_cast<int>(set.size())), 11);
    CanFrame f;
    ASSERT_EQ(canbusNodeRecv(node, &f, 1000), 1);
    EXPECT_EQ(f.id, 0x9CEF00FEu);
    EXPECT_EQ(f.length, 8);
    EXPECT_EQ(f.data[0], 0x10);
    ASSERT_EQ(canbusNodeRecv(node, &f, 1000), 1);
    EXPECT_EQ(f.id, 0x18FEF100u);
    EXPECT_EQ(f.length, 3);
    // The fill byte counts up from 0x30, so the third byte is 0x32; this shows that the payload is
    // taken from byte 5 of the record.
    EXPECT_EQ(f.data[2], 0x32);
    EXPECT_EQ(canbusNodeRecv(node, &f, 50), 0);

    // Frames the controller did not take are not counted.
    canbusSetPresent(1, 0);
    // 64 bytes are the four whole records. The two good ones fail on the absent controller, so the
    // result is 0 and not an error.
    EXPECT_EQ(Write_CANCOM(p, set.data(), 64), 0);
    canbusSetPresent(1, 1);

    // Two whole records and a trailing half: two frames.
    std::vector<uint8_t> forty;
    PutRecord(forty, 0x9CEF00FE, 8, 0);
    PutRecord(forty, 0x9CEF00FE, 8, 0);
    forty.resize(40);
    // 40 bytes are 2 x 16 + 8, so two frames of 8 bytes go out and the half record is dropped.
    EXPECT_EQ(Write_CANCOM(p, forty.data(), 40), 16);
    EXPECT_EQ(canbusNodeRecv(node, &f, 1000), 1);
    EXPECT_EQ(canbusNodeRecv(node, &f, 1000), 1);
    EXPECT_EQ(canbusNodeRecv(node, &f, 50), 0);
}

// The wheel-speed frames reach the odometer intake through the port: one
// record per frame in queue 1015 (raw odometer log on) and one speed packet per
// configured wheel in shared channel 3.
class CanOdometerTest : public CanTest {
  protected:
    void SetUp() override {
        CanTest::SetUp();
        // The process number in the tag keeps test processes running at the same time out of each
        // other's shared memory.
        platformSetIpcTag("can" + std::to_string(getpid()));
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        ProcSHM_SetPid(48, getpid());                // this process stands for MainApp
        // The second value is the source number that comes back in the records, 14 and 17; the
        // position in dmi is the input number in the speed packets.
        hal_->dmi[0] = DmiSetting{1, 14, 13, 0, 0};  // J1939 front left on CCOM1
        hal_->dmi[1] = DmiSetting{1, 17, 13, 0, 0};  // J1939 rear right 1
        hal_->outputFlags[4] = 1;
        hal_->outputFlags[5] = 1;
    }
    // Ports close first, while the module state and the shared memory they feed still exist.
    void TearDown() override {
        CanTest::TearDown();
        record_.Release();
        KXIPC_DeInit();
    }
    // Empties the queue, so each call returns only the records added since the last one.
    std::vector<DmiRecord> Records() {
        std::vector<DmiRecord> out;
        DmiRecord r;
        while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueDmiId, &r, sizeof r) == 1) out.push_back(r);
        return out;
    }
    // Empties the channel like Records() does for the queue.
    static std::vector<DmiSpeedPacket> Packets() {
        std::vector<DmiSpeedPacket> out;
        DmiSpeedPacket p;
        while (ProcSHM_Pop_Msg(SHM_CH_DMI, 0, &p, sizeof p) == 1) out.push_back(p);
        return out;
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
};

TEST_F(CanOdometerTest, WheelSpeedFramesReachTheOdometerQueueAndChannel) {
    LoadClockModel(true, 2500000.0);  // receiver time runs 2.5 s ahead of the tick
    CanComPort* p = Open("CCOM1 0 J1939WSPD 0 2 0B");
    ASSERT_NE(p, nullptr);
    int node = canbusNodeOpen(0);
    // F = 0x0A00 / 256 = 10 km/h; wheel bytes 0x7D (0 relative) and 0x8D (+1 km/h).
    CanFrame wheel = Frame(0x98FEBF0B, {0x00, 0x0A, 0x7D, 0xFF, 0xFF, 0x8D, 0xFF, 0xFF});
    CanFrame own = Frame(0x20B, {0x55});
    CanFrame stray = Frame(0x98FEC00B, {9});  // another parameter group: filtered out
    canbusNodeSend(node, &wheel);
    canbusNodeSend(node, &own);
    canbusNodeSend(node, &stray);
    int64_t before = tickgetus();
    // Nine bytes are the 8 of the wheel frame and the 1 of the port's own frame. The wheel frame
    // is both decoded and passed on as data.
    std::vector<uint8_t> got = ReadAll(p, 9);
    int64_t after = tickgetus();
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x0A, 0x7D, 0xFF, 0xFF, 0x8D, 0xFF, 0xFF, 0x55}));

    std::vector<DmiRecord> recs = Records();
    // The port's own frame was read as well but carries no wheel speed, so it adds no record.
    ASSERT_EQ(recs.size(), 1u);
    // One bit for each configured wheel, inputs 0 and 1.
    EXPECT_EQ(recs[0].present, 0x3u);
    EXPECT_EQ(recs[0].source[0], 14);
    EXPECT_EQ(recs[0].value[0], 160);  // (125 x 0.0625 - 7.8125 + 10) x 16
    EXPECT_EQ(recs[0].source[1], 17);
    // (141 x 0.0625 - 7.8125 + 10) x 16 = 11 x 16, as the value is held in sixteenths of a km/h.
    EXPECT_EQ(recs[0].value[1], 176);
    // The receive tick is not known in advance, so it is only bounded by the ticks taken around
    // the read.
    EXPECT_GE(static_cast<int64_t>(recs[0].rxTick), before);
    EXPECT_LE(static_cast<int64_t>(recs[0].rxTick), after);
    // Receiver time in microseconds is the offset plus the tick. A tick of 700000 gives 3200000,
    // split into 3 whole seconds and 0.2 in sec.
    double x = 2500000.0 + static_cast<double>(recs[0].rxTick);
    EXPECT_EQ(recs[0].time.time, static_cast<int64_t>(x / 1e6));
    EXPECT_NEAR(recs[0].time.sec, (x - static_cast<double>(recs[0].time.time) * 1e6) / 1e6, 1e-9);
    const std::vector<DmiSpeedPacket> packets = Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].input, 0);
    // The packet is in metres per second: 160 sixteenths are 10 km/h, divided by 3.6 about 2.78.
    EXPECT_DOUBLE_EQ(packets[0].speed, (160 * 0.0625) * 0.2777777777777778);
    EXPECT_EQ(packets[1].input, 1);
    EXPECT_DOUBLE_EQ(packets[1].speed, (176 * 0.0625) * 0.2777777777777778);

    // Without a clock model the last offset is used and the failure is traced.
    LoadClockModel(false, 0.0);
    ConsoleCapture console;
    canbusNodeSend(node, &wheel);
    ReadAll(p, 8);
    recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    // The expected time still uses 2500000, the offset seen with the first frame, and not the 0.0
    // loaded with the failing model.
    EXPECT_EQ(recs[0].time.time,
              static_cast<int64_t>((2500000.0 + static_cast<double>(recs[0].rxTick)) / 1e6));
    EXPECT_TRUE(console.has("CCOM: Get clock para fail\n"));
    // Takes the packets of the second frame out of the shared channel.
    Packets();
}

TEST_F(CanOdometerTest, NoListBeforeTheReceiverTimeIsKnown) {
    // Replaces the fixture's working model before the port opens, so no frame has yet been read
    // with a valid offset.
    LoadClockModel(false, 0.0);
    CanComPort* p = Open("CCOM1 0 J1939WSPD 0 2 0B");
    ASSERT_NE(p, nullptr);
    int node = canbusNodeOpen(0);
    CanFrame wheel = Frame(0x98FEBF0B, {0x00, 0x0A, 0x7D, 0xFF, 0xFF, 0x8D, 0xFF, 0xFF});
    ConsoleCapture console;
    canbusNodeSend(node, &wheel);
    EXPECT_EQ(ReadAll(p, 8).size(), 8u);  // the bytes still come
    EXPECT_TRUE(console.has("CCOM: Get clock para fail\n"));
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Packets().empty());

    // From the first offset on, every list goes on.
    LoadClockModel(true, 2500000.0);
    canbusNodeSend(node, &wheel);
    ReadAll(p, 8);
    std::vector<DmiRecord> recs = Records();
    // One record, not two: the list from before the offset was known is dropped, not queued for
    // later.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].time.time,
              static_cast<int64_t>((2500000.0 + static_cast<double>(recs[0].rxTick)) / 1e6));
    EXPECT_EQ(Packets().size(), 2u);
}

TEST_F(CanTest, ErrorFramesAreTracedAndPartialFramesCloseTheReceivePath) {
    CanComPort* p = Open("CCOM1 0 NONE 0 3 10");
    ASSERT_NE(p, nullptr);
    int node = canbusNodeOpen(0);
    ConsoleCapture console;
    // The trace prints the first four bytes as a number with the low byte first, so 78 56 34 12
    // becomes 0x12345678.
    const uint8_t err[8] = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
    canbusInjectError(0, 0x4, err);
    CanFrame a = Frame(0x310, {7, 7});
    canbusNodeSend(node, &a);
    // The error frame was on the bus first, but its eight bytes must not be mixed into the data.
    EXPECT_EQ(ReadAll(p, 2), (std::vector<uint8_t>{7, 7}));
    EXPECT_TRUE(console.has("Can error id 0x20000004 0x12345678\n"));

    // The start of a valid 0x310 frame of length 2, cut after 10 of the 16 bytes a kernel frame
    // has.
    const uint8_t partial[10] = {0x10, 0x03, 0, 0, 2, 0, 0, 0, 1, 2};
    canbusInjectRaw(0, partial, sizeof(partial));
    uint8_t buf[64];
    int n = 0;
    for (int i = 0; i < 100 && (n = Read_CANCOM(p, buf, sizeof(buf))) == 0; ++i) usleep(5000);
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(console.has("Read CCOM frame err n = 10 frame_size = 16 errstat 0\n"));
    // The error stays set and both descriptors are gone, so from here on reading and writing fail
    // with -1 until the port is opened anew.
    EXPECT_EQ(p->error, 1);
    EXPECT_EQ(GetFd_CANCOM(p, 1), -1);
    EXPECT_EQ(GetFd_CANCOM(p, 0), -1);
    EXPECT_EQ(Read_CANCOM(p, buf, sizeof(buf)), -1);
    EXPECT_EQ(Write_CANCOM(p, buf, 4), -1);
    char text[STR_STAT_LEN];
    EXPECT_EQ(State_CANCOM(p, text), -1);
    EXPECT_NE(std::strstr(text, "  error   = 1\n"), nullptr);
}

TEST_F(CanTest, LoopBackOffKeepsOwnFramesFromLocalSockets) {
    CanComPort* a = Open("CCOM1 0 NONE 0 3 10");
    CanComPort* b = Open("CCOM2 2 NONE 0 3 10");  // node 2 shares can0 and the identifier
    ASSERT_TRUE(a && b);
    int node = canbusNodeOpen(0);
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(Write_CANCOM(a, bytes, 3), 3);
    CanFrame f;
    EXPECT_EQ(canbusNodeRecv(node, &f, 1000), 1);  // on the wire
    // Gives a looped-back frame time to arrive; without the wait the empty reads below would prove
    // little.
    usleep(20000);
    uint8_t buf[64];
    EXPECT_EQ(Read_CANCOM(b, buf, sizeof(buf)), 0);  // not looped back to the other port
    EXPECT_EQ(Read_CANCOM(a, buf, sizeof(buf)), 0);
}

TEST_F(CanTest, PortsWithoutSocketsOpenButCannotMoveData) {
    // Changed after initialisation, so node 1 is still bound when its port opens and only the
    // state of the controller stands in the way.
    CANPort[1].up = 0;  // node 1's controller is down
    // Three ways to end up without sockets: no node, a node without a controller and a controller
    // that is down.
    const char* paths[] = {"CCOM4 -1 NONE 0 0 0", "CCOM4 3 NONE 0 0 0", "CCOM2 1 NONE 0 0 0"};
    for (const char* path : paths) {
        ConsoleCapture console;
        CanComPort* p = Open(path);
        ASSERT_NE(p, nullptr) << path;
        uint8_t buf[64] = {};
        EXPECT_EQ(GetFd_CANCOM(p, 0), -1) << path;
        EXPECT_EQ(GetFd_CANCOM(p, 1), -1) << path;
        EXPECT_EQ(Read_CANCOM(p, buf, sizeof(buf)), -1) << path;
        EXPECT_EQ(Write_CANCOM(p, buf, 8), -1) << path;
        EXPECT_TRUE(console.has("Read CCOM socket err\n"));
        EXPECT_TRUE(console.has("Write CCOM socket err\n"));
        char text[STR_STAT_LEN];
        // The state is 2, open and without error, although reading and writing have just failed; a
        // missing socket is not recorded as an error.
        EXPECT_EQ(State_CANCOM(p, text), 2);
        EXPECT_EQ(std::string(text).rfind("ccom:\n  state   = 1\n  error   = 0\n", 0), 0u) << text;
    }
    ConsoleCapture console;
    Open("CCOM2 1 NONE 0 0 0");
    EXPECT_TRUE(console.has("CAN NODE2 bind to CAN PORT2 not working\n"));
    char text[STR_STAT_LEN];
    // A null port is accepted and described as closed.
    EXPECT_EQ(State_CANCOM(nullptr, text), 0);
    EXPECT_STREQ(text, "ccom:\n  state   = 0\n  error   = 0\n");
}

TEST_F(CanTest, ClosingReleasesSockets) {
    // Opened directly and not through Open(), since TearDown would otherwise close the port a
    // second time. The message buffer may be null.
    CanComPort* p = Open_CANCOM("CCOM1 1 J1939 126720 7 FE", nullptr);
    ASSERT_NE(p, nullptr);
    // A port holds two sockets, one for each direction.
    EXPECT_EQ(canbusSocketCount(), 2);
    Close_CANCOM(p);
    EXPECT_EQ(canbusSocketCount(), 0);
    Close_CANCOM(nullptr);
}

// Through the stream layer: the open path refusal, queueing rules, the send
// path's record rule, reading, the state and the release on close.
TEST_F(CanTest, StreamLayerDispatch) {
    Stream s{};
    Str_Init(&s);
    {
        ConsoleCapture console;
        // A refused path gives 0 and leaves the stream in state -1; the same stream can be opened
        // again afterwards.
        EXPECT_EQ(Str_Open(&s, STR_CAN, 3, " "), 0);  // the default path of CCOM3
        EXPECT_EQ(s.state, -1);
        EXPECT_TRUE(console.has("CANCOM Open Invalid Args\n"));
    }

    ASSERT_EQ(Str_Open(&s, STR_CAN, 3, "CCOM1 1 J1939 126720 7 FE"), 1);
    EXPECT_EQ(Str_IsCANPtl(&s), 1);
    EXPECT_GT(Str_MaxFd(&s), 0);
    int node = canbusNodeOpen(1);
    const uint8_t raw[4] = {1, 2, 3, 4};
    EXPECT_EQ(Str_PackPush(&s, STR_RAW_MSG_ID, raw, 4), 0);  // raw data refused with a protocol
    std::vector<uint8_t> set;
    PutRecord(set, 0x9CEF00FE, 8, 0x00);
    PutRecord(set, 0x9CEF00FE, 0, 0x10);  // skipped
    PutRecord(set, 0x9CEF00FE, 2, 0x20);
    EXPECT_EQ(Str_PackPush(&s, 1, set.data(), 48), 48);
    // Of 20 bytes only the first whole record of 16 is queued, as a cut record would shift the
    // ones behind it.
    EXPECT_EQ(Str_PackPush(&s, 1, set.data(), 20), 16);  // whole records only
    // 48 + 16 = 64 bytes leave the ring. This counts bytes taken from the queue, unlike the
    // payload count of Write_CANCOM().
    EXPECT_EQ(Str_SendPiece(&s), 64);                    // every record leaves the ring, the skipped one too
    EXPECT_EQ(Str_GetSendBufFreeBytes(&s), 0);
    CanFrame f;
    // 8 and 2 come from the first push, without its empty record, and the last 8 from the single
    // record of the second push.
    const int lengths[] = {8, 2, 8};
    for (int len : lengths) {
        ASSERT_EQ(canbusNodeRecv(node, &f, 1000), 1);
        EXPECT_EQ(f.length, len);
    }
    EXPECT_EQ(canbusNodeRecv(node, &f, 50), 0);

    // Apart from the extended flag this is the port's own identifier, 0x1DEF00FE, so it passes the
    // filter.
    CanFrame in = Frame(0x9DEF00FE, {5, 6});
    canbusNodeSend(node, &in);
    uint8_t buf[64];
    int n = 0;
    for (int i = 0; i < 200 && n == 0; ++i) {
        n = Str_Read(&s, buf, sizeof(buf), 0, nullptr);
        if (n == 0) usleep(2000);
    }
    EXPECT_EQ(n, 2);
    char text[STR_STAT_LEN];
    EXPECT_EQ(Str_Stat(&s, text), 3);  // moved bytes just now
    // Sent is payload only, 8 + 2 + 8 = 18, and received is the 2 bytes just read.
    EXPECT_NE(std::strstr(text, "  total(send/recv)  = 18 | 2\n"), nullptr) << text;

    Str_Close(&s);
    EXPECT_EQ(canbusSocketCount(), 0);  // closing releases the sockets
    // On a closed stream both calls give 0; -1 is what an open port without sockets returns from a
    // read.
    EXPECT_EQ(Str_Write(&s, raw, 4, 0, 0), 0);
    EXPECT_EQ(Str_Read(&s, buf, sizeof(buf), 0, nullptr), 0);

    ASSERT_EQ(Str_Open(&s, STR_CAN, 3, "CCOM1 0 NONE 0 3 10"), 1);
    EXPECT_EQ(Str_IsCANPtl(&s), 0);
    // The reverse of the refusal above: without a protocol only raw data is queued.
    EXPECT_EQ(Str_PackPush(&s, 5, set.data(), 48), 0);  // a frame set refused without a protocol
    EXPECT_EQ(Str_PackPush(&s, STR_RAW_MSG_ID, raw, 4), 4);
    Str_Close(&s);

    // A port without sockets keeps its output until the send path drains it.
    ASSERT_EQ(Str_Open(&s, STR_CAN, 3, "CCOM4 -1 NONE 0 0 0"), 1);
    EXPECT_EQ(Str_MaxFd(&s), -1);
    EXPECT_EQ(Str_PackPush(&s, STR_RAW_MSG_ID, raw, 4), 4);
    // The four bytes count as taken although no socket exists to send them, so output cannot pile
    // up on such a port.
    EXPECT_EQ(Str_SendPiece(&s), 4);
    EXPECT_EQ(Str_GetSendBufFreeBytes(&s), 0);
    EXPECT_EQ(Str_Read(&s, buf, sizeof(buf), 0, nullptr), -1);
    Str_Close(&s);
    // Closing does not free the lock made by Str_Init(), which is why the stream could be opened
    // again; it is deleted once, after the last close.
    semDelete(s.lock);
}

}  // namespace
