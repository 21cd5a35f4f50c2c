// Shared pieces of the RTCM benchmarks.
#pragma once

#include <memory>

#include "gnss/gtime.h"
#include "gnss/rtcm.h"

// A codec record made and released with the benchmark.
struct Record {
    std::unique_ptr<RtcmControl> p{new RtcmControl};
    Record() { init_rtcm(p.get()); }
    ~Record() { free_rtcm(p.get()); }
    RtcmControl* operator->() { return p.get(); }
    RtcmControl* get() { return p.get(); }
};

inline GnssTime benchEpoch() {
    double ep[6] = {2024, 3, 10, 12, 34, 56};
    return utc2gpst(epoch2time(ep));
}
