/*
 * Builds and tears down the decoder state: observation buffers, navigation arrays and, for formats
 * 12 and 14, the format's own data. Setup zeroes the state, allocates everything, and only then
 * publishes capacities and fills defaults; any failure goes through the same release routine as
 * normal shutdown. Allocations are counted per thread so that a chosen one can be made to fail. A
 * small table of functions offers the same life cycle through an untyped pointer.
 */
#include "rcv/raw_state.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/rtk.h"
#include "gnss/satno.h"
#include "rcv/cmr.h"
#include "rcv/rt17.h"
#include "runtime/trace.h"
#include "source/bus_access.h"

namespace {

constexpr double kClight = 299792458.0;

thread_local int t_failAt = 0;
thread_local int t_allocs = 0;

void* RawAlloc(size_t bytes) {
    ++t_allocs;
    // Tests for equality, so just one allocation fails and later ones succeed again; a t_failAt of
    // zero turns this off.
    if (t_failAt > 0 && t_allocs == t_failAt) return nullptr;
    return std::calloc(1, bytes);
}

template <typename T>
void Release(T*& p) {
    std::free(p);
    p = nullptr;
}

}  // namespace

void* Raw_Calloc(size_t bytes) {
    return RawAlloc(bytes);
}

// Returns the attempts counted since the previous call, the failed one included, and restarts the
// count. With n = 9, init_raw fails on the delay array.
int Raw_FailAllocation(int n) {
    int made = t_allocs;
    t_failAt = n;
    t_allocs = 0;
    return made;
}

int init_raw(RawState* raw, int format) {
    trace(3, "init_raw: format=%d\n", format);
    if (!raw) return 0;
    // Pointers already in raw are dropped without being freed, so a state in use must go through
    // free_raw first.
    std::memset(raw, 0, sizeof(*raw));  // every field zero, times zero, lists empty
    raw->tod = -1;
    // Stays -1 until the shared arrays exist, so a failure before that does not make free_raw call
    // free_rt17 or free_cmr.
    raw->format = -1;

    NavData& nav = raw->nav;
    // The chain stops at the first null; later pointers keep the null from the clearing above,
    // which free_raw can release.
    bool ok = (raw->obs.data = static_cast<ObsData*>(RawAlloc(sizeof(ObsData) * kRawObsMax))) &&
              (raw->obsbuf.data = static_cast<ObsData*>(RawAlloc(sizeof(ObsData) * kRawObsMax))) &&
              (nav.eph = static_cast<Ephemeris*>(RawAlloc(sizeof(Ephemeris) * kNEphRaw))) &&
              (nav.alm = static_cast<Almanac*>(RawAlloc(sizeof(Almanac) * kMaxSat))) &&
              (nav.geph = static_cast<GloEphemeris*>(RawAlloc(sizeof(GloEphemeris) * kNGephRaw))) &&
              (nav.galm = static_cast<GloAlmanac*>(RawAlloc(sizeof(GloAlmanac) * kGloAlmanacs))) &&
              (nav.seph = static_cast<SbasEphemeris*>(RawAlloc(sizeof(SbasEphemeris) * kNSephRaw))) &&
              (nav.ionoGrid = static_cast<IonoGrid*>(RawAlloc(sizeof(IonoGrid))));
    double* delay = nullptr;
    float* variance = nullptr;
    ok = ok && (delay = static_cast<double*>(RawAlloc(sizeof(double) * kIonoGridPoints))) &&
         (variance = static_cast<float*>(RawAlloc(sizeof(float) * kIonoGridPoints)));
    // Attached before the check on ok, because free_raw reaches these two arrays only through the
    // grid.
    if (nav.ionoGrid) {
        nav.ionoGrid->delay = delay;
        nav.ionoGrid->variance = variance;
    }
    if (!ok) {
        free_raw(raw);
        return 0;
    }
    raw->obs.capacity = raw->obsbuf.capacity = kRawObsMax;
    // Counts start at full size because entries are addressed by position, such as sat - 1, and
    // not appended.
    nav.n = nav.nmax = kNEphRaw;
    nav.na = nav.namax = kMaxSat;
    nav.ng = nav.ngmax = kNGephRaw;
    nav.ni = nav.nimax = 1;
    nav.ns = nav.nsmax = kNSephRaw;
    for (int i = 0; i < kNEphRaw; i++) clearEphemeris(&nav.eph[i]);
    for (int i = 0; i < kMaxSat; i++) clearAlmanac(&nav.alm[i]);
    for (int i = 0; i < kNGephRaw; i++) clearGloEphemeris(&nav.geph[i]);
    for (int i = 0; i < kGloAlmanacs; i++) clearGloAlmanac(&nav.galm[i]);

    for (int sat = 1; sat <= kMaxSat; sat++) {
        double* w = nav.wavelength[sat - 1];
        if (satsys(sat, nullptr) == SYS_GLO) {
            // GLONASS satellites get the wavelengths of frequency channel 0, about 0.187 m and
            // 0.241 m.
            w[0] = kClight / 1.602e9;
            w[1] = kClight / 1.246e9;
            w[2] = 0.0;
        } else {
            for (int f = 0; f < kNFreq; f++) w[f] = lam_carr[f];
        }
    }
    initIonoGrid(nav.ionoGrid, delay, variance);
    // station: texts empty and numbers zero by the clearing above

    raw->format = format;
    if ((format == 12 && !init_rt17(raw)) || (format == 14 && !init_cmr(raw))) {
        free_raw(raw);
        return 0;
    }
    return 1;
}

void free_raw(RawState* raw) {
    trace(3, "free_raw:\n");
    if (!raw) return;
    NavData& nav = raw->nav;
    Release(raw->obs.data);
    raw->obs.count = raw->obs.capacity = 0;
    Release(raw->obsbuf.data);
    raw->obsbuf.count = raw->obsbuf.capacity = 0;
    Release(nav.eph);
    nav.n = nav.nmax = 0;
    Release(nav.alm);
    nav.na = nav.namax = 0;
    Release(nav.geph);
    nav.ng = nav.ngmax = 0;
    Release(nav.galm);
    Release(nav.seph);
    nav.ns = nav.nsmax = 0;
    // The inner arrays must go before the grid that holds their pointers.
    if (nav.ionoGrid) {
        Release(nav.ionoGrid->delay);
        Release(nav.ionoGrid->variance);
    }
    Release(nav.ionoGrid);
    nav.ni = nav.nimax = 0;
    if (raw->format == 12) free_rt17(raw);
    if (raw->format == 14) free_cmr(raw);
    raw->rcvdata = nullptr;
}

// Joins a split field, first part high: parts 3 and 5 with len2 = 8 give 3 * 256 + 5 = 773. len2
// must stay below 32.
uint32_t getbitu2(const uint8_t* buff, int pos1, int len1, int pos2, int len2) {
    return (getbitu(buff, pos1, len1) << len2) + getbitu(buff, pos2, len2);
}

int IsAccelerateEphRecv(int) {
    return 0;
}

namespace {

void* RawMake() {
    auto* raw = static_cast<RawState*>(std::calloc(1, sizeof(RawState)));
    if (!raw) return nullptr;
    // On failure init_raw has already released its arrays, so only the state itself remains to be
    // freed.
    if (!init_raw(raw, 0)) {
        std::free(raw);
        return nullptr;
    }
    return raw;
}

void RawFree(void* p) {
    auto* raw = static_cast<RawState*>(p);
    if (!raw) return;
    free_raw(raw);
    std::free(raw);
}

// The result points into the state, so it ends with RawFree and must not be freed separately.
NavData* RawNav(void* p) {
    return p ? &static_cast<RawState*>(p)->nav : nullptr;
}

}  // namespace

const RawDecoderOps* Raw_DecoderOps() {
    static const RawDecoderOps ops{.make = RawMake, .free = RawFree, .nav = RawNav};
    return &ops;
}
