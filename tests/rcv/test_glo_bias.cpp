// GLONASS bias tables and installers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/os.h"
#include "rcv/bias_corr.h"

#include "rcv/glo_bias.h"

namespace {

// Checks the GLONASS bias tables and the installers that copy biases into a GloBiasSet. Each
// fixture test starts from the 12-row default table and a zeroed set; a receiver descriptor then
// selects the row whose name it begins with. An installer returns 1 when code-phase biases went
// in, 3 when a table row did, and 0 when nothing was installed. The last test checks that writers
// wait for the lock in the receiver settings, which must be registered before the writers run.
class GloBias : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running on a table that was not filled.
    void SetUp() override { ASSERT_EQ(kavex_getdefaultifb(&table, 1), 12); }
    GloIfbTable table{};
    GloBiasSet set{};
};

TEST_F(GloBias, DefaultTable) {
    EXPECT_STREQ(table.rows[0].name, "ONESELF");
    EXPECT_EQ(table.rows[0].useCpb, 0);
    // The second index is the frequency number plus 7, so 0 is k = -7 and 13 is k = +6.
    EXPECT_DOUBLE_EQ(table.rows[0].bias[1][0], -25.758);  // code L2, k = -7
    EXPECT_DOUBLE_EQ(table.rows[0].bias[4][13], -0.06);   // phase L2, k = +6
    EXPECT_EQ(table.rows[0].bias[2][0], 0.0);
    EXPECT_STREQ(table.rows[11].name, "SEPT");
    EXPECT_DOUBLE_EQ(table.rows[11].cpb[3], -143.9944);
    GloIfbTable t2{};
    // Variant 3 has no default table: no rows are given and the count stays 0.
    EXPECT_EQ(kavex_getdefaultifb(&t2, 3), 0);
    EXPECT_EQ(t2.count, 0);
    EXPECT_EQ(kavex_getdefaultifb_backup(&t2, 1), 8);
    EXPECT_STREQ(t2.rows[7].name, "QXWZ VRS");
    EXPECT_DOUBLE_EQ(t2.rows[7].bias[4][3], 1e-6);
}

TEST_F(GloBias, DescriptorInstallsFirstPrefixRow) {
    EXPECT_EQ(kavex_setgloifb(&set, &table, "TRIMBLE NETR9"), 1);
    EXPECT_EQ(set.cpbInstalled, 1);
    EXPECT_DOUBLE_EQ(set.cpb[2], 16.348);
    EXPECT_DOUBLE_EQ(set.bias[0][0], -0.132);  // own variant-1 code L1
    EXPECT_EQ(set.phaseFlags[0], 3);
    // A descriptor that installs nothing leaves the set as it was.
    EXPECT_EQ(kavex_setgloifb(&set, &table, "LEICA GR10"), 0);
    EXPECT_DOUBLE_EQ(set.cpb[0], 16.348) << "code-phase biases stay installed";
}

TEST_F(GloBias, LowerCaseMatchesNothingAndRepeatIsNoop) {
    EXPECT_EQ(kavex_setgloifb(&set, &table, "trimble netr9"), 0);
    EXPECT_EQ(set.phaseFlags[0], 0);
    // a row installed by name: "ONESELF"
    EXPECT_EQ(kavex_setgloifb(&set, &table, "ONESELF X"), 3);
    EXPECT_STREQ(set.name, "ONESELF X");
    EXPECT_EQ(set.phaseFlags[0], 3);
    EXPECT_EQ(set.phaseFlags[7], 0) << "k = 0 has no phase bias";
    EXPECT_EQ(set.phaseFlags[1], 0) << "k = -6 has no phase bias";
    EXPECT_EQ(set.phaseFlags[3], 3);
    // Descriptors are compared after upper-casing, so this one equals the stored "ONESELF X" and
    // is not installed again, although table rows do not match lower case.
    EXPECT_EQ(kavex_setgloifb(&set, &table, "oneself x"), 0) << "same upper-cased descriptor";
}

TEST_F(GloBias, Rtcm1230InstallsOnceAndAgainOnChange) {
    double b[4] = {1, 2, 3, 4};
    EXPECT_EQ(kavex_setgloifb_rtcm1230(&set, b, 0, 1), 1);
    EXPECT_EQ(kavex_setgloifb_rtcm1230(&set, b, 0, 1), 0);
    // A difference of a millionth in one bias is enough to count as new data.
    b[1] += 1e-6;
    EXPECT_EQ(kavex_setgloifb_rtcm1230(&set, b, 0, 1), 1);
    // Bits of the third argument mark biases to be taken as zero: 2 is bit 1, so cpb[1] becomes 0
    // although b[1] is not.
    EXPECT_EQ(kavex_setgloifb_rtcm1230(&set, b, 2, 1), 1);
    EXPECT_EQ(set.cpb[1], 0.0) << "zero flag";
    EXPECT_EQ(kavex_setgloifb_rtcm1230(&set, b, 0, 3), 0);
}

TEST_F(GloBias, RowCountOutsideRangeIsBounded) {
    table.count = 1000;  // a loaded table
    std::memset(table.rows[19].name, 0, 64);
    // The count is cut to the 20 rows the array holds, so a damaged table is not read past its
    // end.
    EXPECT_EQ(GloIfbTable_Rows(&table), 20);
    EXPECT_EQ(kavex_setgloifb(&set, &table, "NOTHING KNOWN"), 3) << "row 12, empty name, matches";
    // A negative count leaves no rows to search, so even a name that is in the table is not found.
    table.count = -5;
    GloBiasSet s2{};
    EXPECT_EQ(kavex_setgloifb(&s2, &table, "NOV"), 0);
}

TEST_F(GloBias, BadInput) {
    // A 64-byte descriptor field without a terminator, in an exact-size heap buffer.
    auto field = std::make_unique<char[]>(64);
    std::memset(field.get(), 'A', 64);
    // Six letters followed by 58 times 'A' fill the field to its last byte, so the length has to
    // be bounded by 64 and not by a terminator.
    std::memcpy(field.get(), "TOPCON", 6);
    EXPECT_EQ(kavex_setgloifb(&set, &table, field.get()), 1);
    EXPECT_DOUBLE_EQ(set.cpb[0], -3.8728);
    // No biases with the zero flag clear: zeros, as with the flag.
    GloBiasSet other{};
    EXPECT_EQ(kavex_setgloifb_rtcm1230(&other, nullptr, 0, 1), 1);
    EXPECT_EQ(other.cpb[3], 0.0);
    EXPECT_EQ(kavex_setgloifb(nullptr, &table, "NOV"), 0);
    EXPECT_EQ(kavex_setgloifb(&other, nullptr, "NOV"), 0);
}

// Installers and the bias-row writer hold the receiver state's binary lock once
// per call (an installer calling another does not take it twice).
TEST(GloBiasLock, WritersWaitForTheStateLock) {
    RcvSettings s{};
    s.lock = semBCreate(SEM_Q_PRIORITY, SEM_FULL);
    ASSERT_NE(s.lock, nullptr);
    // The state keeps using s, so s must outlive the writers.
    Rcv_SetSettings(&s);
    GloIfbTable table{};
    ASSERT_EQ(kavex_getdefaultifb(&table, 1), 12);
    semTake(s.lock, WAIT_FOREVER);
    std::atomic<int> done{0};
    std::thread writer([&] {
        GloBiasSet fresh{};
        if (kavex_setgloifb(&fresh, &table, "TRIMBLE R10") == 1) done++;  // through the 1230 installer
        double row[15];
        kavex_getgnssifb(row);
        // Writes back the row just read, which exercises the writer without changing the biases
        // for other tests.
        kavex_setgnssifb(row);
        done++;
    });
    // Gives the writer 50 ms to start and run into the lock.
    usleep(50000);
    EXPECT_EQ(done.load(), 0) << "the writer waits while the lock is held";
    // Must come before the join, which would otherwise wait for a thread that waits for this lock.
    semGive(s.lock);
    writer.join();
    EXPECT_EQ(done.load(), 2);
    // Taking without waiting succeeds only if the writer's last call released the lock.
    EXPECT_EQ(semTake(s.lock, 0), 0) << "given back";
    semGive(s.lock);
    // The settings are withdrawn before the semaphore is deleted, so that later calls do not use a
    // deleted lock.
    Rcv_SetSettings(nullptr);
    semDelete(s.lock);
}

}  // namespace
