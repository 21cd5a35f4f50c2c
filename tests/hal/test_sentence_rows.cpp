// The sentence rows of the packager table and the builders' context drawn from the
// receiver state: rows 0, 2-20, 22-25 and 132 build their sentences through
// ProcPackDist_Pack, rows 249, 250 and 288 through ProcPackDist_Ins; the state's
// settings reach the sentences.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/output/pack.h"
#include "hal/output/self_check.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"
#include "ptl/rnss_sentence.h"
#include "ptl/sensor_records.h"
#include "runtime/dlink.h"
#include "time_from_road.h"
#include "hal_record.h"

using namespace module_test;

namespace {

class SentenceRows : public RootFixture {
  protected:
    // Prepares one solution at 31.5 N, 121.25 E and 20 m, with a heading record whose baseline is
    // known. The rows read the module state as well, so that is started first.
    void SetUp() override {
        RootFixture::SetUp();
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
        ASSERT_NO_FATAL_FAILURE(TimeFromRoad());
        rec_ = std::make_unique<SolutionRecord>();
        std::memset(rec_.get(), 0, sizeof *rec_);
        const double pos[3] = {31.5 * 3.14159265358979323846 / 180, 121.25 * 3.14159265358979323846 / 180,
                               20.0};
        pos2ecef(pos, rec_->pos.sol.rr);
        rec_->pos.sol.time = gpst2time(2300, 345600.0);
        rec_->pos.sol.stat = 1;
        rec_->heading = rec_->pos;
        // The base is taken from the position before the offset is added. The heading rover then
        // lies 2 m due north of it, which makes the expected heading 0.
        std::memcpy(rec_->heading.basePos, rec_->pos.sol.rr, sizeof rec_->heading.basePos);
        const double enu[3] = {0, 2, 0};  // 2 m north
        double b[3];
        enu2ecef(pos, enu, b);
        for (int i = 0; i < 3; ++i) rec_->heading.sol.rr[i] += b[i];
    }
    void TearDown() override {
        record_.Release();
        RootFixture::TearDown();
    }
    // Builds one sentence through the packager table; no output gives an empty string. The buffer
    // is static and reused, so the text is copied out before the next call.
    std::string Pack(int row) {
        LogSubscription sub{};
        sub.logIndex = row;
        sub.port = 1;
        static uint8_t out[kPackOutSize];
        const int n = ProcPackDist_Pack(rec_.get(), &sub, out);
        return n > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : std::string();
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
    std::unique_ptr<SolutionRecord> rec_;
};

TEST_F(SentenceRows, RowsBuildTheirSentences) {
    struct Row {
        int index;
        const char* head;
    };
    // Row 5 has an empty head: the test asks that it has a packager but nothing about its text.
    const Row rows[] = {
        {0, "$GPGGA,"},  {2, "$GPGSV,"},     {3, "$GPRMC,"},     {4, "$GPZDA,"},     {5, ""},
        {6, "$GPDOP,"},  {7, "$GPORI,"},     {8, "$GPAVR,"},     {9, "$GPDHV,"},     {10, "$GPVTG,"},
        {11, "$GPGSI,"}, {12, "$GPFPD,"},    {13, "$GPHPD,"},    {14, "$GPNTR,"},    {15, "$GPTRA,"},
        {16, "$GPATR,"}, {17, "$GPHDT,"},    {18, "$GPGST,"},    {19, "$GPENU,"},    {20, "$GPSPI,"},
        {22, "$BDBAS,"}, {23, "$PSAT,HPR,"}, {24, "$PTNL,AVR,"}, {25, "$PTNL,PJK,"}, {132, "$KSXT,"}};
    for (const Row& r : rows) {
        EXPECT_NE(ProcPackDist_Packager(r.index), nullptr) << r.index;
        const std::string s = Pack(r.index);
        EXPECT_EQ(s.substr(0, std::strlen(r.head)), r.head) << r.index << " " << s;
        // Taking the last two characters throws on text shorter than that, so the row without a
        // head is left out.
        if (*r.head) {
            EXPECT_EQ(s.substr(s.size() - 2), "\r\n") << r.index;
        }
    }
    EXPECT_EQ(ProcPackDist_Packager(1), nullptr);  // GPGGALONG has no builder
    EXPECT_EQ(ProcPackDist_Packager(21), nullptr);
}

TEST_F(SentenceRows, StateReachesTheSentences) {
    EXPECT_EQ(Pack(17).substr(0, 18), "$GPHDT,0.000000,T*");  // north
    // The offset is added to the measured heading, so 0 becomes 20 degrees.
    hal_->headingOffset = 20.0;
    EXPECT_EQ(Pack(17).substr(0, 19), "$GPHDT,20.000000,T*");
    hal_->refStationId = 25;
    const std::string gga = Pack(0);
    // The station number closes the sentence, padded to four digits, so the five characters before
    // the star include its comma.
    EXPECT_EQ(gga.substr(gga.find('*') - 5, 5), ",0025") << gga;
    // Without receiver time the RMC time field is empty, yet the status that follows is still A.
    hal_->board->timeStatus[0] = 0;  // no receiver time
    EXPECT_EQ(Pack(3).substr(0, 9), "$GPRMC,,A");
    // The position copy of the post-filter mode.
    hal_->outputSource = 2;
    rec_->posBest = rec_->pos;
    // pos keeps status 1 while posBest gets 5, so the two sources can be told apart. The quality 1
    // looked for below shows that the fix came from posBest.
    rec_->posBest.sol.stat = 5;
    EXPECT_NE(Pack(0).find(",E,1,"), std::string::npos) << Pack(0);
    // The base satellites of the correction link close $KSXT.
    SelfCheckLink link{};
    link.baseSats = 17;
    link.ageHistory[0] = -1;
    ProcSelfCheck_SetLink(&link);
    const std::string k = Pack(132);
    // The count is the last field and is followed by a comma, so four characters before the star
    // hold ",17,".
    EXPECT_EQ(k.substr(k.find('*') - 4, 4), ",17,") << k;
    // Puts the base count back to 0 so that 17 does not stay in the link state after this test.
    link.baseSats = 0;
    ProcSelfCheck_SetLink(&link);
}

// Passes one INS record through three rows. The batch number set here shows up in the $KXINS head
// as SNKX9.
TEST_F(SentenceRows, InsRows) {
    InsPvaRecord r{};
    r.insStatus = 3;
    r.week = 2300;
    r.sow = 345600.5;
    std::strcpy(hal_->batchNumber, "KX9");
    hal_->boardType = 4;
    LogSubscription sub{};
    uint8_t out[kPackOutSize];
    const std::pair<int, const char*> rows[] = {
        {249, "$PASHR,"}, {250, "$GPYBM,KX12345678,"}, {288, "$KXINS,SNKX9,"}};
    for (auto [index, head] : rows) {
        sub.logIndex = index;
        const int n = ProcPackDist_Ins(&r, &sub, out);
        ASSERT_GT(n, 0) << index;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), std::strlen(head)), head);
    }
    // Row 251 is not an INS sentence row, so nothing is written and the length is 0.
    sub.logIndex = 251;
    EXPECT_EQ(ProcPackDist_Ins(&r, &sub, out), 0);
}

}  // namespace
