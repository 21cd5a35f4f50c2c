// The simulated board's buses: SPI devices 0-10 and GPIO lines 0-127 behind the
// platform's tables (platform/spi.h, platform/gpio.h), the two baseband
// processors as 128 KiB register windows, and the hooks and logs through which
// tests script and watch them.
//
// Devices: 0 is the flash file of the board (erase sets whole 64 KiB sectors to
// 0xFF); 1 and 2 the basebands (master, slave); 3-10 plain register files of
// 128 KiB, except an IMU device with a chip attached (sim/imu_sim.h).  A transfer
// past the end of a window moves what fits (a short result).  True time runs
// from the platform clock, slowed by the processor-clock error "cpu_clock_ppm".
//
// A baseband window is plain little-endian memory until run word 1 (0x1FFFC) is
// written while program memory 0x0000-0x7FFF equals the reference program; the
// program then starts, and after the delay "pb_run_delay_us" (default 2,000 us)
// it runs: 0x806C reads 0x5AA5 and the version words hold "pb_fpga_version" and
// "pb_version".  Run word 0, or the reset pin driven low (GPIO 113 or 119 for the
// master, 106 for the slave), stops it.  While it runs:
//   - setting a bit of the command word (0x8000) logs the group's registers, makes
//     the group take effect and acknowledges (0x8004 := 0x8000) as the test chose:
//     at once, never, not this once, or after a delay (then the bits still set in
//     the command word at that moment are taken: one the host cleared meanwhile
//     is lost);
//   - the TIC (0x8010-0x801B) is true BeiDou time plus the side's offset at the
//     start, read as one consistent 12 bytes; true BeiDou time is the platform
//     clock from the start time "sim_bdt_start" ("week,second"; default the
//     clock's own time), the side's offset "pb<side>_tic_offset" seconds
//     (default 0); from there it runs on the shared oscillator ("osc_ppm") through
//     the TMCR (bit 2); TIC set (bit 1), TAR (bit 3) and TIC number (bit 15, a
//     write of n counts moves it by n - 21 counts) move it; the PPS timer
//     (bits 5, 7, 8; 0x8024 latched per edge), event latches and event outputs
//     (bit 12) are described in sim/timing_sim.h;
//   - the time-mend word (0x8020) follows the script "pb_timemend": pairs
//     "value:seconds" separated by commas and a last value that holds forever,
//     counted from the program's start (default "0:2,4").  The simulated baseband
//     reports 0 while its time counter has not been set from navigation data and
//     4 once it counts in steady BeiDou time; the module does not interpret it;
//   - every OICR x 10 ms on the side's TIC grid an epoch: 0x8400-0x8408 hold the
//     epoch's TIC, 0x840C up to 168 raw records from the epoch source, flag word 0
//     bit 0; navigation messages at 0xC50C + 52 x channel with flag bit 2 and the
//     channel bits in flag words 1-3.  Writing flag words clears the written bits.
//     GPIO 104 (master) / 105 (slave) is high while IER is 1 and flag word 0 is
//     non-zero.
// The board writes where true time stands on the platform clock to "<board>/clock"
// whenever it (re)reads its settings or the processor-clock error changes: one
// line "<true BeiDou ns> <platform us> <cpu_clock_ppm>" of the same instant.
// Real time: a board thread makes each epoch's observations ahead of its due
// time (half the interval, at most 10 ms, before) and at the due time puts them
// in the window and raises the line, as the hardware has an epoch ready when it
// comes; an epoch not made by then (the thread was held up) is made when due.
// Manual time: every
// clockAdvanceUs makes the events that became due, in order, before it returns.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "gnss/gnss_types.h"
#include "platform/gpio.h"
#include "platform/spi.h"
#include "platform/timer.h"

constexpr uint32_t SIM_PB_WINDOW = 0x20000;

const SpiBusOps* BoardSim_SpiOps();
const GpioOps* BoardSim_GpioOps();
// The board's EPIT timers (platform/timer.h): device "imx-epit" units 1 and 2,
// timer "imxEpit", "epit_hz" ticks per second (default 24,000,000).
const TimerOps* BoardSim_TimerOps();
int BoardSim_TimerExpiries(int unit);  // expiries of the unit's timer since reset
// The board's timed events after a manual clock advance (clockRegisterAdvanceHook).
void BoardSim_AdvanceHook(int64_t nowUs);

// Back to power-up for tests: windows, logs, faults, scripts and GPIO state
// cleared; settings read again.  The epoch source stays.
void BoardSim_BusReset();

// The deterministic 32 KiB baseband program (the reference the basebands accept).
const std::vector<uint8_t>& BoardSim_ReferenceProgram();

// ---- logs (the newest 200,000 entries of each are kept; with the setting
// "sim_bus_log" 0, as the module's program runs, none) ----
struct SimTransfer {
    int device;
    char op;  // 'r', 'w', 'e'
    uint32_t address;
    uint32_t length;
    int result;
};
std::vector<SimTransfer> BoardSim_TakeTransfers();

struct SimCommand {
    int side;
    int bit;                                          // command bit 0-31
    std::vector<std::pair<uint32_t, uint32_t>> regs;  // the group's registers when set
};
std::vector<SimCommand> BoardSim_TakeCommands();

struct SimPinEvent {
    int line;
    char what;  // 'a' alloc, 'f' free, 'd' direction, 'v' level
    int value;
};
std::vector<SimPinEvent> BoardSim_TakePinLog();
int BoardSim_GpioOutLevel(int line);  // the level an output line is driven to
int BoardSim_GpioRuns(int line);      // how often the line's routine ran
// Waits (real time, at most ms) until the dispatcher has nothing pending.
bool BoardSim_GpioIdle(int ms);

// ---- baseband windows (no log, no effects) ----
uint32_t BoardSim_Peek(int side, uint32_t address);
void BoardSim_Poke(int side, uint32_t address, uint32_t value);
bool BoardSim_Running(int side);  // the program runs (0x806C reads 0x5AA5)

enum class SimAck { Immediate, Delayed, Never, SkipOnce };
// How the side acknowledges commands (delayUs for Delayed).
void BoardSim_SetAck(int side, SimAck mode, int64_t delayUs = 0);

// ---- faults ----
// After `skip` transfers to the device, the next `count` fail (-1, nothing moved)
// or, with shortBy > 0, move that many bytes fewer than asked.
void BoardSim_FailTransfers(int device, int count, uint32_t shortBy = 0, int skip = 0);
// The next transfer to the device hangs for `us` microseconds before it is made,
// as a stuck device would; the bus stays free for the other devices meanwhile.
void BoardSim_StallNextTransfer(int device, int64_t us);
bool BoardSim_TransferStalled(int device);  // a transfer to the device hangs now
// The transfer to the side's baseband after the host next takes its observation
// flag hangs for `us` microseconds (the host's reader stalls between taking the
// flag and reading the block).
void BoardSim_StallAfterFlagTaken(int side, int64_t us);
// Holds one of the board's locks from the calling thread until *release is
// true (looked at every millisecond), as the board's own thread does when the
// host keeps it off the processor in the middle of its work: "bus lock" (every
// transfer waits meanwhile), "interrupt-line lock" (the module's calls on its
// lines, and the delivery of their interrupts), "timer lock", "IMU chip lock".
// False at once for a lock not made yet.  BoardSim_BoardLockHeld tells that
// such a hold has its lock now.
bool BoardSim_HoldBoardLock(const char* name, const std::atomic<bool>* release);
bool BoardSim_BoardLockHeld();
// The next read of flag word 0 of the side reads 0.
void BoardSim_FlagZeroOnce(int side);
// The next read of the observation fraction (0x8408) changes it by `by` just after.
void BoardSim_FractionChangeOnce(int side, uint32_t by = 1);
// Program memory byte at offset always reads value (offset < 0: no stuck byte).
void BoardSim_StuckProgramByte(int side, int offset, uint8_t value);

// ---- epoch source ----
struct SimEpochTime {
    int side;
    uint32_t week;         // the epoch's TIC time: BeiDou week,
    uint32_t second;       // second of week
    uint32_t fraction;     // and fraction in 1e-4 s
    GnssTime gpsTime;      // true GPS time of the epoch
    double counterOffset;  // the side's TIC minus true BeiDou time, s
};
struct SimEpochData {
    std::vector<std::array<uint8_t, 52>> records;                   // raw records, at most 168 used
    std::vector<std::pair<int, std::array<uint8_t, 52>>> messages;  // (channel 0-71, NavMessage bytes)
};
using SimEpochSource = std::function<void(const SimEpochTime& epoch, SimEpochData* out)>;
// Where the GNSS scenario plugs in (empty function: empty epochs).  The source
// runs outside the board's bus lock (the host's transfers go on meanwhile), one
// epoch at a time; once this returns, the source it replaced is no longer running.
void BoardSim_SetEpochSource(SimEpochSource source);
int BoardSim_EpochCount(int side);
// When the board put out the side's last epochs (up to 16, oldest first), in
// microseconds of the platform tick: a board behind puts them out at its own pace.
std::vector<int64_t> BoardSim_RecentEpochsPutOut(int side);
// The board's own timing of a side's epochs since the reset, the floor beside
// the host's reading of them: those it put out more than a quarter interval
// after their due time (its thread did not get the processor in time), those
// it put out over an epoch whose flag the host had not taken yet, or whose flag
// it had taken but whose block it had not read yet and then read the new one
// instead (overwritten unread; an epoch whose block was read before its flag
// was taken is not), of these the ones where it put out either epoch late itself, and of
// the others the ones where the host thread that takes the flag (or the
// interrupt dispatcher that wakes it) waited runnable for a processor more than
// a quarter interval between the two epochs: the host kept the reader off.
// An epoch put out over unread before the module served the side (an interrupt
// routine connected to its line and enabled since, and a first epoch taken) is
// not counted there but apart (unserved): the module does not read that
// baseband yet (its reader starts after the line is set up), or at all
// (single-antenna operation reads only the master).
struct SimEpochLateness {
    int late = 0;
    int overwritten = 0;
    int overwrittenLate = 0;
    int overwrittenStarved = 0;
    int unserved = 0;
};
SimEpochLateness BoardSim_EpochLateness(int side);
// The same epochs one by one (the first 100,000 since the reset), each at the
// time the module stamps it (its TIC time, as GPS time): put out late, or
// overwritten unread for the board's lateness, with the reader kept off the
// processor, or with neither (the module's own loss).  An epoch put out late
// and then overwritten is listed twice.  An epoch of the module's own loss
// carries what its reader waited on when the next was put out over it (state,
// kernel routine, system call and major page faults since the epoch came),
// then what the interrupt dispatcher that wakes the reader waited on and was
// doing (the routine it was in, the routines due).  notedUs:
// when the board listed it (microseconds of the platform tick), which is when
// the module met the loss; a board behind its epochs lists an epoch long after
// its time.
enum class SimEpochLoss { Late, OverwrittenLate, OverwrittenStarved, Overwritten };
struct SimLostEpoch {
    GnssTime time;
    SimEpochLoss why;
    char readerWait[320] = "";
    int64_t notedUs = -1;
};
std::vector<SimLostEpoch> BoardSim_LostEpochs(int side);

// ---- timing: oscillator, PPS timers, event latches, event outputs ----
// The oscillator error in ppm (the setting "osc_ppm" at reset, default 0).
void BoardSim_SetOscillatorPpm(double ppm);
// The side's TIC minus true BeiDou time now, seconds.
double BoardSim_CounterOffset(int side);
GnssTime BoardSim_TrueGpsTime();  // true GPS time now
struct SimPpsEdge {
    int side;
    GnssTime gps;      // true GPS time of the edge
    bool output;       // the PPS output was enabled (0x8050)
    uint32_t latched;  // the 0x8024 value latched
};
std::vector<SimPpsEdge> BoardSim_TakePpsEdges();
// The event line: GPIO line and the baseband input it latches (default GPIO 22,
// master, input 1).  The injected edge raises the line (a short pulse).
void BoardSim_SetEventWiring(int gpioLine, int side, int input);
// An event edge at a true GPS time (at once when that time has passed).
void BoardSim_InjectEvent(GnssTime gps);
// Edges of a GPIO line whose interrupt routine the board started more than
// limitUs after the edge's time while the line's interrupt was enabled (the
// board itself late: its edge thread or its interrupt dispatcher did not get
// the host's processor in time).  A baseband's line (104 master, 105 slave)
// counts its epochs so, each from when it was due, when it raised the line
// with the interrupt enabled (and lists them as held below when it was still
// disabled); a board already behind is held to its own pace instead: the
// slave's epoch is due no sooner than its master's of the same time was put
// out, any other no sooner than an interval after the side's last one.
// Setting a limit restarts the count.  merged: those of them lost, for the
// next edge came while the line was enabled and the late one's routine had
// still not started (one routine ran for both).
void BoardSim_WatchLateEdges(int gpioLine, int64_t limitUs);
long BoardSim_LateEdges(int gpioLine, long* merged = nullptr);
// The edges counted there, each with its time (microseconds of the platform
// tick) and whether it was lost; beside them (held), the edges that came while
// the module still had the line's interrupt disabled and whose routine started
// more than limitUs after them, or were lost to the next such edge.  The first
// 100,000 since the limit was set.  starved (held edges of GPIO lines): the
// thread that enables the interrupt again waited for the host's processor for
// all of the delay but the limit.  notedUs: when the board listed it (the
// routine done, the line enabled again, or the next edge), on the same clock; a
// baseband's epoch put out by a board far behind is listed long after edgeUs.
struct SimLateEdge {
    int64_t edgeUs;
    bool lost;
    bool held = false;
    bool starved = false;
    int64_t notedUs = -1;
};
std::vector<SimLateEdge> BoardSim_LateEdgeTimes(int gpioLine);
// Likewise the expiries of the unit's timer (edgeUs: the expiry's time): those
// whose interrupt routine started a quarter period or more after it, or were
// lost to the next expiry; held: it came while the module still had the timer's
// interrupt disabled.  The first 100,000 since reset.
std::vector<SimLateEdge> BoardSim_TimerLateExpiries(int unit);
// A wire on event output 0/1 of a side: called at each level change with its true time.
void BoardSim_SetEventOutputWire(int side, int output, std::function<void(GnssTime gps, int level)> wire);
int BoardSim_EventOutputLevel(int side, int output);
