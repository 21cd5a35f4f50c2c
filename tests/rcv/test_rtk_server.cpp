// The RTK server record: starting values, slot modes, failed allocations and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "rcv/rtk_server.h"

namespace {

// Checks a zero-filled server record through initialisation, allocation failures and release. The
// tests take a record from MakeServer, run rtksvrinit on it and leave cleanup to the smart
// pointer. Its deleter has a fixed order: rtksvrfree first, then the semaphore, which rtksvrfree
// leaves in place, and the record's own memory last, because the earlier steps still read it. The
// failure counter lives outside the record, so a test that sets it also resets it to 0.
struct ServerFree {
    void operator()(RtkServer* s) const {
        rtksvrfree(s);
        if (s->lock) semDelete(s->lock);
        std::free(s);
    }
};
using ServerPtr = std::unique_ptr<RtkServer, ServerFree>;

// The zero fill matters when initialisation fails: lock is then still null and the deleter skips
// semDelete.
ServerPtr MakeServer() {
    return ServerPtr(static_cast<RtkServer*>(std::calloc(1, sizeof(RtkServer))));
}

TEST(RtkServer, InitSetsSlotsNavigationAndObservationArrays) {
    ServerPtr svr = MakeServer();
    ASSERT_EQ(rtksvrinit(svr.get()), 1);

    // slot modes and state counts; slot 3 untouched
    struct {
        int slot, mode, nx, na;
        bool pppBlocks;
    } const kSlots[] = {
        {0, prcopt_default.mode, rtkNumStates(&prcopt_default), rtkNumFixed(&prcopt_default), false},
        {1, 9, 14, 4, true},
        {2, 10, 14, 4, true},
        {4, 4, -1, -1, false},
    };
    for (const auto& s : kSlots) {
        SCOPED_TRACE(s.slot);
        const RtkControl& rtk = svr->rtk[s.slot];
        EXPECT_EQ(rtk.opt.mode, s.mode);
        // A negative nx means the table has no counts for the slot; slot 4 is checked by formula
        // further down, where two frequencies would give 21 + 198 * 2 = 417.
        if (s.nx >= 0) {
            EXPECT_EQ(rtk.nx, s.nx);
            EXPECT_EQ(rtk.na, s.na);
        }
        EXPECT_EQ(rtk.solbuf != nullptr, s.pppBlocks);
        EXPECT_EQ(rtk.sol[0].timeOffset, kSolTimeOffsetEmpty);
        for (const SlotIndex& g : rtk.opt.slot_index) {
            EXPECT_EQ(g.first, 0);
            EXPECT_EQ(g.second, 1);
            EXPECT_EQ(g.third, 2u);
        }
    }
    EXPECT_EQ(svr->rtk[3].nx, 0);
    EXPECT_EQ(svr->rtk[3].x, nullptr);
    // mode 4 with the default frequencies: base + ambiguity states per frequency
    EXPECT_EQ(svr->rtk[4].nx, 21 + 198 * svr->rtk[4].opt.frequencies);

    const NavData& nav = svr->nav;
    EXPECT_EQ(nav.n, 396);
    EXPECT_EQ(nav.ng, 54);
    EXPECT_EQ(nav.ns, 46);
    // ASSERT stops at the first wrong entry. The checks that follow read the last element of each
    // array, where a fill loop that ends early would show.
    for (int i = 0; i < nav.n; i++) ASSERT_EQ(nav.eph[i].sat, 0);
    EXPECT_EQ(nav.eph[395].system, 255);
    EXPECT_EQ(nav.geph[53].slot, -1);
    EXPECT_EQ(nav.alm[197].system, 255);
    EXPECT_EQ(nav.alm[197].health, -1);
    for (const ObsSet& set : svr->obs) {
        ASSERT_NE(set.data, nullptr);
        EXPECT_EQ(set.capacity, 64);
        EXPECT_EQ(set.count, 0);
    }
    EXPECT_EQ(svr->dvalue, 10.0);
    EXPECT_NE(svr->lock, nullptr);
    EXPECT_EQ(svr->files[0][0], '\0');
    EXPECT_EQ(svr->raw[0].nav.eph, nullptr);  // decoders cleared, not initialised
    EXPECT_EQ(svr->solopt[1].time_decimals, solopt_default.time_decimals);
}

// Each of the ten arrays failing in turn: 0, and release frees exactly what was made (ASan).
TEST(RtkServer, FailedAllocationLeavesArraysForRelease) {
    for (int n = 1; n <= 10; n++) {
        SCOPED_TRACE(n);
        ServerPtr svr = MakeServer();
        RtkSvr_FailAllocation(n);
        EXPECT_EQ(rtksvrinit(svr.get()), 0);
        RtkSvr_FailAllocation(0);
        EXPECT_EQ(svr->lock, nullptr);
    }
    // Only ten arrays are allocated, so a failure set for the eleventh never triggers.
    ServerPtr svr = MakeServer();
    RtkSvr_FailAllocation(11);
    EXPECT_EQ(rtksvrinit(svr.get()), 1);
    RtkSvr_FailAllocation(0);
}

TEST(RtkServer, FreeReleasesArraysAndControlStates) {
    ServerPtr svr = MakeServer();
    ASSERT_EQ(rtksvrinit(svr.get()), 1);
    // The deleter runs rtksvrfree again at scope end, so release must also work on a record
    // already released.
    rtksvrfree(svr.get());
    EXPECT_EQ(svr->nav.eph, nullptr);
    EXPECT_EQ(svr->obs[5].data, nullptr);
    EXPECT_EQ(svr->rtk[1].solbuf, nullptr);
    EXPECT_EQ(svr->rtk[0].nx, 0);
    EXPECT_NE(svr->lock, nullptr);  // the semaphore stays
}

}  // namespace
