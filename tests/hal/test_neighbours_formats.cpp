// Formats 12 and 14 through init_raw and free_raw: the module registers the other
// makers' initialisers before main; their private records come and go with the
// raw decoder state (ASan shows anything left behind).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "hal/neighbours_formats.h"
#include "rcv/raw_state.h"

namespace {

struct FreeDeleter {
    void operator()(RawState* r) const {
        free_raw(r);
        std::free(r);
    }
};
using RawPtr = std::unique_ptr<RawState, FreeDeleter>;

RawPtr MakeRaw() {
    return RawPtr(static_cast<RawState*>(std::calloc(1, sizeof(RawState))));
}

TEST(NeighboursFormats, RegisteredInitialisersHangTheirRecordsAndReleaseThem) {
    RawPtr rt = MakeRaw(), cmr = MakeRaw();
    ASSERT_EQ(init_raw(rt.get(), 12), 1);
    ASSERT_EQ(init_raw(cmr.get(), 14), 1);
    auto* r = static_cast<Rt17Record*>(rt->rcvdata);
    auto* c = static_cast<CmrRecord*>(cmr->rcvdata);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(r->messageBuffer, nullptr);
    EXPECT_NE(r->packetBuffer, nullptr);
    r->messageBuffer[8191] = 1;  // the whole 8,192 bytes are there
    r->packetBuffer[260] = 1;
    EXPECT_NE(c->buffer, nullptr);
    EXPECT_NE(c->baseBuffer, nullptr);
    // Each format's routines touch only their own format.
    EXPECT_EQ(init_cmr(rt.get()), 0);
    free_cmr(rt.get());
    EXPECT_EQ(rt->rcvdata, r);
    free_raw(rt.get());
    free_raw(cmr.get());
    EXPECT_EQ(rt->rcvdata, nullptr);
    EXPECT_EQ(cmr->rcvdata, nullptr);
    // A record of the baseband's own format has none.
    RawPtr own = MakeRaw();
    ASSERT_EQ(init_raw(own.get(), 0), 1);
    EXPECT_EQ(init_rt17(own.get()), 0);
    EXPECT_EQ(own->rcvdata, nullptr);
}

}  // namespace
