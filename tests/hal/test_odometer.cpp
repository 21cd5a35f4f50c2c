// Odometer intake: the source-code table (speed, gear, kind and position), the
// three sample forms, the raw-log queue and the speed packets, and the OBD probe
// requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/hal_fixture.h"
#include "hal/module_fixture.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/receive/odometer.h"
#include "ipc/kxipc.h"
#include "ptl/sensor_records.h"
#include "stream/can.h"

using namespace module_test;

namespace {

// Feeds odometer samples to the intake and reads back what comes out on two paths: raw records in
// the module's data queue and speed packets in a shared-memory channel. The input settings decide
// which samples are taken, by matching source codes, and the output flags decide whether anything
// is taken and whether a raw record is kept. Both readers empty their queue, so a test must drain
// one step's output before it counts the next. The remaining tests cover the source-code table on
// its own and the probe requests for OBD inputs.
class Odometer : public HalFixture {
  protected:
    void SetUp() override {
        // The base set-up must have succeeded before the lines below write through hal_; a fatal
        // failure there ends this set-up at once.
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        ProcSHM_SetPid(48, getpid());  // this process stands for MainApp
        hal_->outputFlags[4] = 1;      // some input enabled
        hal_->outputFlags[5] = 1;      // raw odometer log on
    }
    void Input(int k, int source, int port = 13) { hal_->dmi[k] = DmiSetting{1, source, port, 0, 0}; }
    // Pops until the queue gives no more, so a call returns just what was queued since the last
    // one, and a second call in a row returns nothing.
    std::vector<DmiRecord> Records() {
        std::vector<DmiRecord> out;
        DmiRecord r;
        while (ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueDmiId, &r, sizeof r) == 1) out.push_back(r);
        return out;
    }
    static std::vector<DmiSpeedPacket> Packets() {
        std::vector<DmiSpeedPacket> out;
        DmiSpeedPacket p;
        while (ProcSHM_Pop_Msg(SHM_CH_DMI, 0, &p, sizeof p) == 1) out.push_back(p);
        return out;
    }
    // Each triple is a source code, the sample value and its second word, which carries the gear
    // code. Time and tick are fixed so that tests can find them again in the output.
    static CanWheelSpeedList List(std::initializer_list<std::array<int32_t, 3>> entries) {
        CanWheelSpeedList l{};
        l.time = GnssTime{1700000000, 0.25};
        l.tick = 123456789;
        for (const auto& e : entries) {
            // The count is also the next free slot, so it is raised only after both arrays are
            // filled. The list holds 12 samples, so callers must pass no more than that.
            l.source[l.count] = e[0];
            l.sample[l.count] = {e[1], e[2]};
            ++l.count;
        }
        return l;
    }
};

// Gear codes have no common meaning across sources: code 3 gives -1 for source 33 but 1 for source
// 64. Rows without a packet leave speed and gear unchecked, and the codes 65 and -1 show that
// values outside the table give kind 0 and position 0.
TEST(OdometerTable, SpeedGearKindAndPosition) {
    struct Case {
        int source;
        int32_t v, g;
        bool packet;
        double speed;
        int gear, kind, pos;
    };
    const Case cases[] = {
        {0, 5, 0, false, 0, 0, 1, 0},
        {1, 5, 0, false, 0, 0, 2, 0},
        {3, 5, 0, false, 0, 0, 0, 0},
        {4, 36, 0, true, 36 * 0.2777777777777778, 0, 2, 0},
        {7, 100, 2, true, 100 * 0.02, 0, 5, -1},
        {10, 1000, 2, true, (1000 * 0.06875) * 0.2777777777777778, -1, 5, -2},
        {13, 1000, 4, true, (1000 * 0.06875) * 0.2777777777777778, 1, 5, 1},
        {19, 160, 0, true, (160 * 0.0625) * 0.2777777777777778, 0, 5, 1},
        {28, 1000, 4, true, (1000 * 0.01) * 0.335, 1, 5, -2},
        {33, 100, 3, true, (100 * 0.01) * 0.2777777777777778, -1, 5, 2},
        {36, 100, 17, true, (100 * 0.05625) * 0.2777777777777778, 1, 5, 0},
        {37, 1000, 4, true, 1000 * 0.00863, 1, 5, 0},
        {55, 10, 7, true, (10 * 0.05625) * 0.2777777777777778, -1, 5, -1},
        {58, 10, 6, true, (10 * 0.01) * 0.2777777777777778, 1, 5, 2},
        {58, 10, 2, true, (10 * 0.01) * 0.2777777777777778, 0, 5, 2},
        {64, 10, 3, true, (10 * 0.01) * 0.2777777777777778, 1, 5, 1},
        {65, 10, 3, false, 0, 0, 0, 0},
        {-1, 10, 3, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The starting values -1 and 9 appear nowhere among the expected results, so an output
        // that was left unwritten fails the comparison.
        double speed = -1;
        int32_t gear = 9;
        EXPECT_EQ(DmiSpeedOf(c.source, c.v, c.g, &speed, &gear), c.packet) << c.source;
        if (c.packet) {
            // The comparison is exact, so the expected products are grouped as in the table rows;
            // multiplying in another order could change the last bit.
            EXPECT_EQ(speed, c.speed) << c.source;
            EXPECT_EQ(gear, c.gear) << c.source;
        }
        // The pair is overwritten with kind and position. Starting from 7 proves that the zeros
        // are written, and the call returns 0 even for unknown codes.
        int32_t pair[2] = {7, 7};
        EXPECT_EQ(ProcRcv_DMI_SourceExchange(c.source, pair), 0);
        EXPECT_EQ(pair[0], c.kind) << c.source;
        EXPECT_EQ(pair[1], c.pos) << c.source;
    }
    EXPECT_NEAR((1000 * 0.06875) * 0.2777777777777778, 19.097, 1e-3);
    EXPECT_EQ(ProcRcv_DMI_SourceExchange(10, nullptr), -1);
}

TEST_F(Odometer, PulseCountGoesToEveryCountInput) {
    Input(0, 0);
    Input(3, 0);
    Input(1, 10);
    DmiPulseCount p{};
    p.time = GnssTime{1700000000, 0.5};
    p.count = 4711;
    ASSERT_EQ(ProcRcv_DMI_Process(&p, sizeof p, DMI_FORM_PULSE), 0);
    const auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    // Inputs 0 and 3 have the count source, giving bits 1 + 8 = 0x09. Input 1 is on with source
    // 10, so its bit and value stay zero.
    EXPECT_EQ(recs[0].present, 0x09u);
    EXPECT_EQ(recs[0].value[0], 4711);
    EXPECT_EQ(recs[0].value[3], 4711);
    EXPECT_EQ(recs[0].value[1], 0);
    EXPECT_EQ(recs[0].time.time, 1700000000);
    EXPECT_TRUE(Packets().empty());  // source 0 has no speed
    // Wrong size for the form, an unknown form, no count input: nothing taken.
    EXPECT_EQ(ProcRcv_DMI_Process(&p, 23, DMI_FORM_PULSE), -1);
    EXPECT_EQ(ProcRcv_DMI_Process(&p, sizeof p, 3), -1);
    // Input 1 is still on, but its source is not a pulse count, so the sample finds no taker.
    hal_->dmi[0].on = hal_->dmi[3].on = 0;
    EXPECT_EQ(ProcRcv_DMI_Process(&p, sizeof p, DMI_FORM_PULSE), -1);
    EXPECT_TRUE(Records().empty());
}

TEST_F(Odometer, CanListMapsEntriesToInputsAndMakesPackets) {
    Input(2, 13);
    Input(5, 10);
    // Input 2 wants source 13 and input 5 wants source 10, the reverse of the list order. Source
    // 99 matches no input and is passed over without failing the call.
    const CanWheelSpeedList l = List({{10, 1000, 2}, {13, 500, 4}, {99, 1, 1}});
    const unsigned before = hal_->dmiCount;
    ASSERT_EQ(ProcRcv_DMI_Process(&l, sizeof l, DMI_FORM_CAN), 0);
    const auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].present, (1u << 2) | (1u << 5));
    EXPECT_EQ(recs[0].value[5], 1000);
    EXPECT_EQ(recs[0].second[5], 2);
    EXPECT_EQ(recs[0].source[5], 10);
    EXPECT_EQ(recs[0].value[2], 500);
    EXPECT_EQ(recs[0].rxTick, 123456789u);
    const auto packets = Packets();
    // Packets come in input order, not list order: input 2 is first although its source is the
    // second entry.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].input, 2);
    EXPECT_EQ(packets[0].gear, 1);
    EXPECT_EQ(packets[1].input, 5);
    EXPECT_DOUBLE_EQ(packets[1].speed, (1000 * 0.06875) * 0.2777777777777778);
    EXPECT_EQ(packets[1].gear, -1);
    EXPECT_EQ(packets[1].time.time, 1700000000);
    // The counter rises by two for this one call, in line with the two packets rather than the
    // single record.
    EXPECT_EQ(hal_->dmiCount - before, 2u);

    // A later entry for the same input overwrites the earlier one.
    const CanWheelSpeedList twice = List({{13, 1, 0}, {13, 2, 0}});
    ASSERT_EQ(ProcRcv_DMI_Process(&twice, sizeof twice, DMI_FORM_CAN), 0);
    EXPECT_EQ(Records().at(0).value[2], 2);
    // Discards the packets of the repeated entry; otherwise they would be counted in the next
    // check.
    Packets();

    // Raw logs off: no record, the packets still go; an empty or unmatched list: -1.
    hal_->outputFlags[5] = 0;
    ASSERT_EQ(ProcRcv_DMI_Process(&l, sizeof l, DMI_FORM_CAN), 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(Packets().size(), 2u);
    const CanWheelSpeedList none = List({});
    EXPECT_EQ(ProcRcv_DMI_Process(&none, sizeof none, DMI_FORM_CAN), -1);
    const CanWheelSpeedList other = List({{20, 1, 0}});
    EXPECT_EQ(ProcRcv_DMI_Process(&other, sizeof other, DMI_FORM_CAN), -1);
    // The odometer switched off everywhere: nothing is taken.
    hal_->outputFlags[4] = 0;
    EXPECT_EQ(ProcRcv_DMI_Process(&l, sizeof l, DMI_FORM_CAN), -1);
    EXPECT_EQ(ProcRcv_DMI_Process(nullptr, sizeof l, DMI_FORM_CAN), -1);
}

// A count above the 12 samples the list holds is bounded at 12: the words after
// the samples (reserved area, tick) are never read as samples.
TEST_F(Odometer, CanListCountIsBoundedAtTwelve) {
    Input(0, 14);
    CanWheelSpeedList l = List({});
    l.count = 255;
    l.reserved[0] = 14;  // what an unbounded walk would take as sample 12's source
    // The 12 real slots all hold source 0 and the input wants 14, so nothing matches.
    EXPECT_EQ(ProcRcv_DMI_Process(&l, sizeof l, DMI_FORM_CAN), -1);
    l.source[11] = 14;
    l.sample[11] = {160, 0};
    // The count is still 255, yet the call succeeds through slot 11, the last valid one: too large
    // a count is cut down, not refused.
    ASSERT_EQ(ProcRcv_DMI_Process(&l, sizeof l, DMI_FORM_CAN), 0);
    EXPECT_EQ(Records().at(0).value[0], 160);
}

// The whole-record form already carries its own presence bits and source codes, and reaches the
// raw queue even when its source has no speed.
TEST_F(Odometer, WholeRecordAndHighSourceCodes) {
    Input(1, 70);
    DmiRecord r{};
    r.present = 0x2;
    r.source[1] = 70;  // recorded, but no speed packet
    r.value[1] = 9;
    ASSERT_EQ(ProcRcv_DMI_Process(&r, sizeof r, DMI_FORM_WHOLE), 0);
    const auto recs = Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].value[1], 9);
    EXPECT_TRUE(Packets().empty());
    EXPECT_EQ(ProcRcv_DMI_Process(&r, 111, DMI_FORM_WHOLE), -1);
    EXPECT_EQ(ProcRcv_DMI_DataProcess(nullptr), -1);
}

// A source of -1 asks whether any input is on; another value asks for that source alone.
TEST_F(Odometer, EnabledQueryAndProbeRequests) {
    EXPECT_EQ(ProcRcv_IsDMIEnabled(hal_, -1), 0);
    Input(4, 4, 14);
    Input(2, 4, 3);  // OBD on a serial port: no probe
    EXPECT_EQ(ProcRcv_IsDMIEnabled(hal_, -1), 1);
    EXPECT_EQ(ProcRcv_IsDMIEnabled(hal_, 4), 1);
    EXPECT_EQ(ProcRcv_IsDMIEnabled(hal_, 5), 0);
    EXPECT_EQ(ProcRcv_IsDMIEnabled(nullptr, -1), 0);

    // the ISO 15765 decoder's probe: its two request frames
    uint8_t req[64];
    const int n = PtlCAN_GetProbeData(4, req, sizeof req);
    // The length is passed to memcmp below, where zero would compare nothing and a negative value
    // would turn into a huge size.
    ASSERT_GT(n, 0);
    // The return value is 0 with the switch on or off, so only the queue shows whether a request
    // was made.
    EXPECT_EQ(ProcRcv_SendProbeData(hal_), 0);  // probe switch off
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueCanProbeId), 0);
    hal_->probeOutput = 1;
    EXPECT_EQ(ProcRcv_SendProbeData(hal_), 0);
    CanProbeRequest got{};
    ASSERT_EQ(ProcDATA_Pop_Msg(hal_->dataQueue, kDataQueueCanProbeId, &got, sizeof got), 1);
    EXPECT_EQ(got.port, 14);
    EXPECT_EQ(got.count, n);
    EXPECT_EQ(std::memcmp(got.data, req, n), 0);
    // Two inputs have the OBD source, but the queue is empty after one pop, so the serial one
    // added no request.
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueCanProbeId), 0);
    EXPECT_EQ(ProcRcv_SendProbeData(nullptr), -1);
}

}  // namespace
