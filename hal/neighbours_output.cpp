// Stand-in for the output subsystem's distribution; see the header.
#include "hal/neighbours_output.h"

#include <condition_variable>
#include <mutex>

namespace {

struct Collector {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    int waiting = 0;
    std::vector<DistPiece> pieces;
};

Collector& collector() {
    static Collector* c = new Collector;  // lives for the whole process
    return *c;
}

}  // namespace

int ProcPackDist_Dist(HalState* /*state*/, int outputMode, const void* data, int length, int noDelay) {
    if (!data || length <= 0) return 0;
    Collector& c = collector();
    std::unique_lock lk(c.m);
    ++c.waiting;
    c.cv.wait(lk, [&] { return !c.held; });
    --c.waiting;
    c.pieces.push_back({outputMode, noDelay, std::string(static_cast<const char*>(data), length)});
    return length;
}

std::vector<DistPiece> ProcPackDist_TakeCollected() {
    Collector& c = collector();
    std::lock_guard lk(c.m);
    std::vector<DistPiece> out;
    out.swap(c.pieces);
    return out;
}

void ProcPackDist_HoldForTest(bool hold) {
    Collector& c = collector();
    std::lock_guard lk(c.m);
    c.held = hold;
    c.cv.notify_all();
}

int ProcPackDist_WaitingForTest() {
    Collector& c = collector();
    std::lock_guard lk(c.m);
    return c.waiting;
}
