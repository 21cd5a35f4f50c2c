// The output stand-in keeps only the newest 1 MiB of what the module hands it,
// unless a test collects everything.
#include <gtest/gtest.h>

#include <string>

#include "hal/neighbours_output.h"

namespace {

size_t collectedBytes(std::string* last = nullptr) {
    size_t n = 0;
    for (const DistPiece& p : ProcPackDist_TakeCollected()) {
        n += p.data.size();
        if (last) *last = p.data;
    }
    return n;
}

TEST(OutputStandIn, KeepsTheNewestMebibyteUnlessATestCollectsEverything) {
    std::string piece;
    for (int i = 0; i < 4096; ++i) {  // 16 MiB handed over
        piece.assign(4096, static_cast<char>('a' + i % 26));
        EXPECT_EQ(ProcPackDist_Dist(nullptr, 18, piece.data(), static_cast<int>(piece.size()), 0), 4096);
    }
    std::string last;
    size_t kept = collectedBytes(&last);
    EXPECT_LE(kept, 1u << 20);
    EXPECT_GE(kept, (1u << 20) - 4096);
    EXPECT_EQ(last, piece);  // the newest piece is kept

    ProcPackDist_CollectForTest(true);
    for (int i = 0; i < 1024; ++i) ProcPackDist_Dist(nullptr, 18, piece.data(), static_cast<int>(piece.size()), 0);
    EXPECT_EQ(collectedBytes(), 4096u * 1024);
    ProcPackDist_CollectForTest(false);
}

}  // namespace
