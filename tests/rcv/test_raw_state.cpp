// The raw decoder state: set-up, release, allocation failures, the format seam.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "raw_ptr.h"
#include "gnss/satno.h"
#include "rcv/raw_state.h"
#include "source/bus_access.h"

namespace {

RawPtr MakeRaw() {
    return RawPtr(static_cast<RawState*>(std::calloc(1, sizeof(RawState))));
}

TEST(RawState, InitSetsEmptyListsAndWavelengths) {
    RawPtr raw = MakeRaw();
    ASSERT_EQ(init_raw(raw.get(), 0), 1);
    const NavData& nav = raw->nav;
    EXPECT_EQ(raw->tod, -1);
    EXPECT_EQ(raw->format, 0);
    EXPECT_EQ(raw->obs.count, 0);
    EXPECT_EQ(raw->obs.capacity, 64);
    ASSERT_EQ(nav.n, 396);
    for (int i = 0; i < nav.n; i++) {
        ASSERT_EQ(nav.eph[i].sat, 0);
        uint16_t second = static_cast<uint16_t>(nav.eph[i].system | (nav.eph[i].prn << 8));
        ASSERT_EQ(second, 0xFFFF);
    }
    ASSERT_EQ(nav.na, 198);
    for (int i = 0; i < nav.na; i++) ASSERT_EQ(nav.alm[i].health, -1);
    EXPECT_EQ(nav.ng, 54);
    EXPECT_EQ(nav.ns, 46);
    EXPECT_EQ(nav.galm[26].health, -1);
    ASSERT_NE(nav.ionoGrid, nullptr);
    EXPECT_EQ(nav.ionoGrid->size[0], 20);
    EXPECT_EQ(nav.ionoGrid->delay[320], 0.0);
    int glo = satno(SYS_GLO, 5), bds = satno(SYS_CMP, 20);
    EXPECT_NEAR(nav.wavelength[glo - 1][0], 299792458.0 / 1.602e9, 1e-12);
    EXPECT_NEAR(nav.wavelength[glo - 1][1], 299792458.0 / 1.246e9, 1e-12);
    EXPECT_EQ(nav.wavelength[glo - 1][2], 0.0);
    EXPECT_NEAR(nav.wavelength[bds - 1][0], 299792458.0 / 1575.42e6, 1e-9);
    EXPECT_NEAR(nav.wavelength[bds - 1][2], 299792458.0 / 1176.45e6, 1e-9);
}

TEST(RawState, FailureAtEachAllocationReleasesWhatExists) {
    // 10 allocations: 2 observation arrays, 5 lists, the grid record and its two arrays.
    for (int n = 1; n <= 10; n++) {
        RawPtr raw = MakeRaw();
        Raw_FailAllocation(n);
        EXPECT_EQ(init_raw(raw.get(), 0), 0) << n;
        EXPECT_EQ(Raw_FailAllocation(0), n) << "allocations stop at the failing one";
        EXPECT_EQ(raw->obs.data, nullptr);
        EXPECT_EQ(raw->nav.eph, nullptr);
        EXPECT_EQ(raw->nav.ionoGrid, nullptr);
        EXPECT_EQ(raw->nav.n, 0);
        free_raw(raw.get());  // a second release finds nothing
    }
    RawPtr raw = MakeRaw();
    Raw_FailAllocation(11);
    EXPECT_EQ(init_raw(raw.get(), 0), 1);
    EXPECT_EQ(Raw_FailAllocation(0), 10);
}

// Formats 12 and 14 hang their private records (record and buffers) on the
// state: init_raw fails cleanly at each of those allocations in turn, and the
// record goes with free_raw (ASan shows anything left behind).
TEST(RawState, OtherMakersRecordsFailCleanlyAtEachAllocation) {
    const struct { int format, allocations; } cases[] = {{12, 13}, {14, 15}};
    for (const auto& c : cases) {
        for (int n = 1; n <= c.allocations; n++) {
            RawPtr raw = MakeRaw();
            Raw_FailAllocation(n);
            EXPECT_EQ(init_raw(raw.get(), c.format), 0) << c.format << " " << n;
            Raw_FailAllocation(0);
            EXPECT_EQ(raw->rcvdata, nullptr);
            EXPECT_EQ(raw->obs.data, nullptr);
        }
        RawPtr raw = MakeRaw();
        Raw_FailAllocation(c.allocations + 1);
        EXPECT_EQ(init_raw(raw.get(), c.format), 1) << c.format;
        EXPECT_EQ(Raw_FailAllocation(0), c.allocations);
        EXPECT_NE(raw->rcvdata, nullptr);
        free_raw(raw.get());
        EXPECT_EQ(raw->rcvdata, nullptr);
    }
}

// The RINEX-stream state of format 18 lives inside the record: init_raw leaves it
// in the header phase and a second init_raw starts it afresh.
TEST(RawState, RinexStreamStateStartsInHeader) {
    RawPtr raw = MakeRaw();
    ASSERT_EQ(init_raw(raw.get(), 18), 1);
    EXPECT_EQ(raw->rinexstate.headerDone, 0);
    raw->rinexstate.headerDone = 1;
    raw->rinexstate.nobs = 5;
    free_raw(raw.get());
    ASSERT_EQ(init_raw(raw.get(), 18), 1);
    EXPECT_EQ(raw->rinexstate.headerDone, 0);
    EXPECT_EQ(raw->rinexstate.nobs, 0);
}

TEST(RawState, SmallRoutines) {
    const uint8_t buf[4] = {0xAB, 0xCD, 0xEF, 0x12};
    EXPECT_EQ(getbitu2(buf, 0, 8, 12, 12), (0xABu << 12) + 0xDEFu);
    for (int sat : {1, 50, 198}) EXPECT_EQ(IsAccelerateEphRecv(sat), 0);
}

TEST(RawState, BasebandStreamOps) {
    const RawDecoderOps* ops = Raw_DecoderOps();
    void* raw = ops->make();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(ops->nav(raw)->n, 396);
    ops->free(raw);
    Raw_FailAllocation(3);
    EXPECT_EQ(ops->make(), nullptr);
    Raw_FailAllocation(0);
}

}  // namespace
