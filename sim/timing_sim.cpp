// Timing of the simulated basebands: oscillator, time counters, PPS timers,
// event latches and event outputs (see timing_sim.h).
#include "sim/timing_sim.h"

#include <algorithm>
#include <cmath>

#include "gnss/gtime.h"

namespace {

constexpr long double kWeekNs = 604800.0L * 1e9L;
constexpr long double kSecNs = 1e9L;
constexpr long double kPhaseOne = 2251799813685248.0L;  // 2^51
constexpr size_t kEdgeCap = 100000;

long double countRate(const SimOsc& o) {
    return kSimF0 * (1.0L + o.ppm * 1e-6L) / kSecNs;  // counts per ns
}

// Counts of one TIC nanosecond.
long double ticCountsPerNs(const SimSideTiming& s) {
    // TMCR is counts per 1e-4 s, which is 1e5 ns: 4,687.5 gives 0.046875 counts per ns.
    return s.tmcr / 1e5L;
}

// Moves the TIC's base to now without changing its reading; ticBaseNs is computed first because
// simTicNs still needs the old base count.
void rebaseTic(SimTiming& t, int side, long double nowNs) {
    SimSideTiming& s = t.side[side];
    const long double c = simOscCount(t.osc, nowNs);
    s.ticBaseNs = simTicNs(t, side, nowNs);
    s.ticBaseCount = c;
}

// With inc = 2^41 a period is 1,024 counts, and width 255 is high for 256 of them, 0.25 in
// widthPhase.
long double phaseAt(const SimEventOut& o, long double count) {
    return o.basePhase + (count - o.baseCount) * static_cast<long double>(o.inc) / kPhaseOne;
}

long double countOfPhase(const SimEventOut& o, long double phase) {
    return o.baseCount + (phase - o.basePhase) * kPhaseOne / static_cast<long double>(o.inc);
}

long double widthPhase(const SimEventOut& o) {
    return (static_cast<long double>(o.width) + 1.0L) * static_cast<long double>(o.inc) / kPhaseOne;
}

int idleLevel(const SimEventOut& o) {
    return o.polarity ? 0 : 1;
}

// A count just after (dir 1) or before (dir -1) c: a millionth of a count, or four
// units of the last place when counts are so large (the oscillator counts from the
// simulation's start, which may lie far behind a test's manual clock) that a
// millionth would be lost.
long double Beside(long double c, int dir) {
    const long double ulp = std::nextafter(std::fabs(c), HUGE_VALL) - std::fabs(c);
    return c + dir * std::max(1e-6L, 4.0L * ulp);
}

// Level and next transition of an output from the count on.
void planOutput(SimEventOut& o, long double count) {
    // -1 stays for an output that is undriven, off or without increment; the inc test below also
    // keeps countOfPhase from dividing by 0.
    o.nextCount = -1;
    if (!o.driven) {
        o.level = 0;
        return;
    }
    if (o.off || o.inc == 0) {
        o.level = idleLevel(o);
        return;
    }
    const long double ph = phaseAt(o, count);
    const long double k = std::floor(ph);
    // The pulse sits at the start of each period. With inc 2^41, width 255 and both bases 0, count
    // 100 is in the pulse and the next transition is at 256; count 300 is past it and the next is
    // at 1,024.
    const bool high = ph - k < widthPhase(o);
    o.level = high ? 1 - idleLevel(o) : idleLevel(o);
    o.nextCount = countOfPhase(o, high ? k + widthPhase(o) : k + 1.0L);
}

}  // namespace

long double simOscCount(const SimOsc& o, long double ns) {
    return o.baseCount + (ns - o.baseNs) * countRate(o);
}

long double simOscTime(const SimOsc& o, long double count) {
    return o.baseNs + (count - o.baseCount) / countRate(o);
}

// The count so far is settled at the old rate before ppm changes. Edges and transitions already
// planned are counts, so they stand and only their true times move.
void simOscSetPpm(SimOsc& o, long double nowNs, double ppm) {
    o.baseCount = simOscCount(o, nowNs);
    o.baseNs = nowNs;
    o.ppm = ppm;
}

long double simTicNs(const SimTiming& t, int side, long double nowNs) {
    const SimSideTiming& s = t.side[side];
    return s.ticBaseNs + (simOscCount(t.osc, nowNs) - s.ticBaseCount) / ticCountsPerNs(s);
}

long double simTicToTrue(const SimTiming& t, int side, long double ticNs) {
    const SimSideTiming& s = t.side[side];
    return simOscTime(t.osc, s.ticBaseCount + (ticNs - s.ticBaseNs) * ticCountsPerNs(s));
}

void simTimingStart(SimTiming& t, int side, long double nowNs, long double offsetNs) {
    SimSideTiming& s = t.side[side];
    // Resetting the struct would drop the wire callbacks, so they are carried over.
    auto w0 = std::move(s.out[0].wire);
    auto w1 = std::move(s.out[1].wire);
    s = SimSideTiming{};
    s.out[0].wire = std::move(w0);
    s.out[1].wire = std::move(w1);
    s.ticBaseNs = nowNs + offsetNs;
    s.ticBaseCount = simOscCount(t.osc, nowNs);
    s.lastEdgeCount = s.ticBaseCount;
    simPpsReset(t, side, nowNs);
}

// The PPS edges are counts and do not follow a moved TIC: the shift shows in the 0x8024 latch
// until simPpsReset aligns them again.
void simTicSet(SimTiming& t, int side, long double nowNs, long double ticNs) {
    SimSideTiming& s = t.side[side];
    s.ticBaseNs = ticNs;
    s.ticBaseCount = simOscCount(t.osc, nowNs);
}

void simTicStep(SimTiming& t, int side, long double nowNs, long double stepNs) {
    rebaseTic(t, side, nowNs);
    t.side[side].ticBaseNs += stepNs;
}

void simTmcrSet(SimTiming& t, int side, long double nowNs, uint32_t word) {
    const double tmcr = (word >> 16) + (word & 0xFFFF) * 1e-4;
    if (tmcr <= 0) return;  // a counter that does not advance is not modelled
    // Settles the time so far at the old rate; otherwise counts already past would be rescaled.
    // Word 0x124F1388 is 4687 + 5000 x 1e-4 = 4,687.5.
    rebaseTic(t, side, nowNs);
    t.side[side].tmcr = tmcr;
}

void simPpsCounts(SimTiming& t, int side, uint32_t counts) {
    // Zero is ignored: simTimingRun divides by this period, and edges 0 counts apart would never
    // get past now.
    if (counts > 0) t.side[side].ppsCounts = counts;
}

void simPpsReset(SimTiming& t, int side, long double nowNs) {
    SimSideTiming& s = t.side[side];
    // The second chosen is strictly ahead: a TIC of 12.3 s gives 13 s, 32,812,500 counts on at
    // nominal TMCR, and exactly 12 s gives 13 s too.
    const long double next = (std::floor(simTicNs(t, side, nowNs) / kSecNs) + 1.0L) * kSecNs;
    s.resetEdgeCount = s.ticBaseCount + (next - s.ticBaseNs) * ticCountsPerNs(s);
}

void simEventOutSet(SimTiming& t, int side, long double nowNs, uint32_t lo, uint32_t hi, uint32_t level,
                    uint32_t width, uint32_t direction) {
    SimSideTiming& s = t.side[side];
    const long double count = simOscCount(t.osc, nowNs);
    const int which = (hi & 0x80000000u) ? 1 : 0;
    SimEventOut& o = s.out[which];
    const uint64_t inc = (static_cast<uint64_t>(hi & 0x7FFFFFFFu) << 32) | lo;
    if (inc != o.inc) {
        // The phase reached so far is taken with the old increment, so a new rate does not make it
        // jump; an output that had no increment starts at phase 0.
        o.basePhase = o.inc ? phaseAt(o, count) : 0.0L;
        o.baseCount = count;
        o.inc = inc;
    }
    // Bit 31 of the width word names an output, as bit 31 of hi does; a width for the other output
    // is not taken.
    if (((width >> 31) & 1u) == static_cast<uint32_t>(which)) o.width = width & 0x7FFFFFFFu;
    for (int k = 0; k < 2; ++k) {
        SimEventOut& e = s.out[k];
        e.polarity = (level >> k) & 1u;
        e.off = (level >> (2 + k)) & 1u;
        e.driven = (direction >> (k == 0 ? 5 : 1)) & 1u;
        planOutput(e, count);
    }
}

void simEventOutDirection(SimTiming& t, int side, long double nowNs, uint32_t direction) {
    const long double count = simOscCount(t.osc, nowNs);
    for (int k = 0; k < 2; ++k) {
        SimEventOut& e = t.side[side].out[k];
        const bool driven = (direction >> (k == 0 ? 5 : 1)) & 1u;
        // An unchanged output is left alone, since planning it again would pass over a transition
        // already due but not yet run.
        if (driven == e.driven) continue;
        e.driven = driven;
        planOutput(e, count);
    }
}

long double simTimingNext(const SimTiming& t, int side) {
    const SimSideTiming& s = t.side[side];
    long double best =
        simOscTime(t.osc, s.resetEdgeCount >= 0 ? s.resetEdgeCount : s.lastEdgeCount + s.ppsCounts);
    for (const SimEventOut& o : s.out) {
        if (o.wire && o.nextCount >= 0) best = std::min(best, simOscTime(t.osc, o.nextCount));
    }
    return best;
}

bool simTimingRun(SimTiming& t, int side, long double nowNs,
                  const std::function<void(uint32_t, uint32_t)>& write) {
    SimSideTiming& s = t.side[side];
    bool any = false;
    // A clock that jumped far ahead (over 1,000 s: manual time given back to the
    // wall clock) skips the edges and output changes in between, also after a
    // reset edge that was still pending when it jumped.
    const long double nowCount = simOscCount(t.osc, nowNs);
    for (SimEventOut& o : s.out) {
        if (o.nextCount >= 0 && nowCount - o.nextCount > 1000.0L * kSimF0) planOutput(o, nowCount);
    }
    for (;;) {
        if (s.resetEdgeCount < 0 && nowCount - s.lastEdgeCount > 1000.0L * s.ppsCounts) {
            // Stops one to two periods short, so an edge is still made: 2,500.4 periods behind
            // moves on by 2,499 and leaves 1.4.
            s.lastEdgeCount += std::floor((nowCount - s.lastEdgeCount) / s.ppsCounts - 1.0L) * s.ppsCounts;
        }
        const long double edgeCount =
            s.resetEdgeCount >= 0 ? s.resetEdgeCount : s.lastEdgeCount + s.ppsCounts;
        const long double edgeNs = simOscTime(t.osc, edgeCount);
        int out = -1;
        long double outNs = 0;
        for (int k = 0; k < 2; ++k) {
            const SimEventOut& o = s.out[k];
            if (!o.wire || o.nextCount < 0) continue;
            const long double ns = simOscTime(t.osc, o.nextCount);
            if (out < 0 || ns < outNs) out = k, outNs = ns;
        }
        // Things are done in time order, one a round. On a tie the PPS edge goes first, since a
        // reset edge restarts the accumulators and plans the outputs anew.
        if (out >= 0 && outNs <= nowNs && outNs < edgeNs) {
            SimEventOut& o = s.out[out];
            const long double c = o.nextCount;
            // Planning from the transition itself could, by rounding, find the same one again and
            // never get on.
            planOutput(o, Beside(c, 1));
            if (o.wire) o.wire(simGpsOf(outNs), o.level);
            any = true;
            continue;
        }
        if (edgeNs > nowNs) return any;
        // A PPS edge.
        const bool wasReset = s.resetEdgeCount >= 0;
        s.lastEdgeCount = edgeCount;
        s.resetEdgeCount = -1;
        const long double tic = simTicNs(t, side, edgeNs);
        long double phase = tic - std::floor(tic / kSecNs) * kSecNs;
        // An edge shortly before a whole second counts as early: 0.95 s becomes -0.05 s, which is
        // -2,343,750 counts at nominal TMCR and latches 2,343,750. The offset equals 0.1 s of
        // nominal counts, so the earliest edge does not go negative there.
        if (phase >= 0.9L * kSecNs) phase -= kSecNs;
        const uint32_t latched =
            static_cast<uint32_t>(4687500 + std::llround(static_cast<double>(phase * ticCountsPerNs(s))));
        write(0x8024, latched);
        if (t.edges.size() >= kEdgeCap) t.edges.erase(t.edges.begin(), t.edges.begin() + kEdgeCap / 2);
        t.edges.push_back({side, simGpsOf(edgeNs), s.ppsEnabled, latched});
        if (wasReset) {
            for (SimEventOut& o : s.out) {
                o.baseCount = edgeCount;
                o.basePhase = 0;
                // From just before the edge the phase is slightly below 0, so with a pulse shorter
                // than the period the next transition is the edge itself, put out in a following
                // round.
                planOutput(o, Beside(edgeCount, -1));  // the rising edge on the reset edge itself
            }
        }
        any = true;
    }
}

void simEventLatch(SimTiming& t, long double nowNs, const std::function<void(int, uint32_t, uint32_t)>& write,
                   const std::function<uint32_t(int, uint32_t)>& read) {
    const int side = t.eventSide;
    const uint32_t input = t.eventInput ? 1u : 0u;
    const long double tic = simTicNs(t, side, nowNs);
    const long double phase = tic - std::floor(tic / kSecNs) * kSecNs;
    // Rounded down, unlike the PPS latch: a TIC of 5.25 s gives 11,718,750 at nominal TMCR.
    const uint32_t counts = static_cast<uint32_t>(std::floor(phase * ticCountsPerNs(t.side[side])));
    write(side, 0x1FC70 + 8 * input, counts);
    write(side, 0x1FC74 + 8 * input, read(side, 0x1FC74 + 8 * input) + 1);
}

GnssTime simGpsOf(long double bdtNs) {
    // Only the second of the week goes through a double, which resolves about 0.1 ns there;
    // seconds since the epoch would resolve only about 0.1 us.
    const long double week = std::floor(bdtNs / kWeekNs);
    const long double sow = (bdtNs - week * kWeekNs) / kSecNs;
    return bdt2gpst(bdt2time(static_cast<int>(week), static_cast<double>(sow)));
}

long double simBdtNsOf(GnssTime gps) {
    int week = 0;
    const double sow = time2bdt(gpst2bdt(gps), &week);
    return week * kWeekNs + static_cast<long double>(sow) * kSecNs;
}
