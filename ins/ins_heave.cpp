/*
 * Keeps a sliding mean of the user point's height and gives the current height less that mean as
 * heave. A reset must come first, because it sets the window, and a step with a window of 0 does
 * nothing.
 */
#include "ins/ins_heave.h"

#include <cmath>
#include <cstring>

#include "ins/igt_cmn.h"
#include "ins/igt_config.h"
#include "runtime/trace.h"

void ins_heave_filter(ins_state* ins, const ins_config* config, int reset) {
    if (config->process.vehicleMode != 2) return;
    HeaveFilter& f = ins->heave;
    const int dir = config->process.direction;
    if (reset) {
        const double requested = std::ceil(ins->imu.rate * config->tuning.heaveWindow);
        double window = requested;
        if (!(window >= 1.0)) window = 1.0;  // also a rate that is not a number
        if (window > HEAVE_RING) window = HEAVE_RING;
        if (window != requested && gettracelevel() >= 1)
            trace(1, "Bad Heave Window: %.0f, used %.0f\n", requested, window);
        std::memset(&f, 0, sizeof f);
        f.time = time_init(dir);
        f.window = static_cast<uint32_t>(window);
        f.capacity = HEAVE_RING;
        return;
    }
    if (f.window < 1 || f.window > HEAVE_RING) return;
    const MechState& m = ins->mech;
    double p[3], geo[3];
    tran_la_pos(m.pos, config->arms.userPoint, m.att, p);
    ecef2geodetic(p, geo);
    const double h = geo[2];
    if (time_diff(dir, m.time, f.time) <= 1e-9) return;
    f.time = m.time;
    // The index moves before the write, so a full ring's slot still holds the height that leaves
    // the window: with window 3, heights 1, 2, 3, then 5 take the sum from 6 to 9.
    f.index = (f.index + 1) % f.window;
    if (f.count < f.window) {
        ++f.count;
        f.sum += h;
    } else {
        f.sum += h - f.ring[f.index];
    }
    f.mean = f.sum / f.count;
    f.ring[f.index] = h;
    f.heave = h - f.mean;
}
