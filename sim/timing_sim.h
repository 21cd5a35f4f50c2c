// The simulated basebands' timing, used by the bus model (bus_sim.cpp) under its
// lock: one oscillator for both basebands, each side's time counter (TIC) driven
// by it through the time-mark count register, the PPS timer with its difference
// latch, the event latches and the two event outputs.
//
// Times are true BeiDou nanoseconds since the BeiDou epoch, kept as long double
// (a 64-bit mantissa: below 0.1 ns at today's dates); counts are oscillator
// counts since the simulation began.
//
// The model:
//   - the oscillator counts 46,875,000 (1 + e) per true second, e in ppm a
//     setting ("osc_ppm", default 0) that a test may change at any time;
//   - the TIC advances by counts / TMCR (TMCR = high 16 bits + low 16 bits x 1e-4
//     counts per 1e-4 s; nominal 4,687.5); TIC set, TAR and TIC number move it;
//   - a TIC-number write of n counts moves the counter by n - 21 counts: the
//     baseband takes the value 21 counts (0.448 us) after the TIC number was
//     latched, the latency the clock steering adds back to every slave step;
//   - the PPS timer makes an edge every C counts (0x8058; a new C counts from the
//     last edge at once); a PPS reset puts the next edge on the next whole TIC
//     second; at each edge 0x8024 := 4,687,500 + the edge's counts from the whole
//     TIC second (folded into -0.1 s .. 0.9 s); 0x8050 gates the output, and every
//     edge is recorded with its true GPS time and the gate;
//   - an injected event edge latches, on its wired side and input, the counts
//     since the whole TIC second (0x1FC70 / 0x1FC78) and counts the edge
//     (0x1FC74 / 0x1FC7C);
//   - each event output is a phase accumulator of the oscillator: a rising edge
//     every 2^51 / increment counts, high for width + 1 counts, polarity (set:
//     pulses high) and off bits of 0x80A0, driven while its direction bit of
//     0x1FC6C is set (bit 5 output 0, bit 1 output 1); a PPS reset restarts both
//     accumulators of the side on the reset edge.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gnss/gnss_types.h"
#include "sim/board_bus.h"

constexpr long double kSimF0 = 46875000.0L;  // nominal counts per second

struct SimOsc {
    long double baseNs = 0;     // true time of the base
    long double baseCount = 0;  // count at the base
    double ppm = 0;
};

struct SimEventOut {
    uint64_t inc = 0;           // phase increment per count (2^51 = one period per count)
    long double baseCount = 0;  // count where phase = basePhase
    long double basePhase = 0;  // in periods
    uint32_t width = 0;         // high for width + 1 counts
    bool polarity = false, off = false, driven = false;
    int level = 0;               // level on the wire now
    long double nextCount = -1;  // next transition (-1: none)
    std::function<void(GnssTime gps, int level)> wire;
};

struct SimSideTiming {
    long double ticBaseNs = 0;  // TIC (ns, BeiDou scale) at the base count
    long double ticBaseCount = 0;
    double tmcr = 4687.5;  // counts per 1e-4 s
    uint32_t ppsCounts = 46875000;
    long double lastEdgeCount = 0;
    long double resetEdgeCount = -1;  // the edge a PPS reset asked for (-1: none)
    bool ppsEnabled = false;
    SimEventOut out[2];
};

struct SimTiming {
    SimOsc osc;
    SimSideTiming side[2];
    std::vector<SimPpsEdge> edges;    // newest 100,000 kept
    std::vector<long double> events;  // pending injected edges (true ns), sorted
    int eventSide = 0, eventInput = 1, eventLine = 22;
};

long double simOscCount(const SimOsc& o, long double ns);
long double simOscTime(const SimOsc& o, long double count);
void simOscSetPpm(SimOsc& o, long double nowNs, double ppm);

long double simTicNs(const SimTiming& t, int side, long double nowNs);
// True time at which the side's TIC reads tic (for the future, at today's rates).
long double simTicToTrue(const SimTiming& t, int side, long double ticNs);
// A fresh start: TIC = true + offset, nominal TMCR and PPS counts, the PPS
// timer's next edge on the next whole TIC second, outputs off.
void simTimingStart(SimTiming& t, int side, long double nowNs, long double offsetNs);
void simTicSet(SimTiming& t, int side, long double nowNs, long double ticNs);
void simTicStep(SimTiming& t, int side, long double nowNs, long double stepNs);
void simTmcrSet(SimTiming& t, int side, long double nowNs, uint32_t word);
void simPpsCounts(SimTiming& t, int side, uint32_t counts);
void simPpsReset(SimTiming& t, int side, long double nowNs);
// Event output set-up from the bit-12 registers (TMCR low/high, level, width, direction).
void simEventOutSet(SimTiming& t, int side, long double nowNs, uint32_t lo, uint32_t hi, uint32_t level,
                    uint32_t width, uint32_t direction);
// The direction register was written: outputs start or stop driving their wires.
void simEventOutDirection(SimTiming& t, int side, long double nowNs, uint32_t direction);

// The next timed thing of the side (true ns), -1 when none.
long double simTimingNext(const SimTiming& t, int side);
// Does what falls due at or before nowNs of the side; writes registers through
// the callback (address, value).  Returns whether anything was done.
bool simTimingRun(SimTiming& t, int side, long double nowNs,
                  const std::function<void(uint32_t, uint32_t)>& write);
// Latches an event edge at nowNs on the wired side and input.
void simEventLatch(SimTiming& t, long double nowNs, const std::function<void(int, uint32_t, uint32_t)>& write,
                   const std::function<uint32_t(int, uint32_t)>& read);

GnssTime simGpsOf(long double bdtNs);
long double simBdtNsOf(GnssTime gps);
