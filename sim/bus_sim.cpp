// SPI devices of the simulated board and the two simulated baseband processors.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <string>
#include <thread>

#include "gnss/gtime.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/board_periph.h"
#include "sim/board_sim.h"
#include "sim/imu_sim.h"
#include "sim/fixture_sim.h"
#include "sim/sim_internal.h"
#include "sim/timing_sim.h"

namespace {

constexpr int64_t kWeekNs = 604800LL * 1000000000LL;
constexpr int64_t kSecNs = 1000000000LL;
constexpr uint32_t kCmd = 0x8000, kAck = 0x8004, kTic = 0x8010, kTimeMend = 0x8020;
constexpr uint32_t kFpgaVer = 0x8060, kPbVer = 0x8068, kRunning = 0x806C, kTemp = 0x8080;
constexpr uint32_t kObsWeek = 0x8400, kObsSec = 0x8404, kObsFrac = 0x8408, kObsRec = 0x840C;
constexpr uint32_t kNavMsg = 0xC50C, kFlags = 0x1FC00, kIer = 0x1FC14, kRunWord = 0x1FFFC;
constexpr uint32_t kProgramSize = 0x8000;
constexpr size_t kLogCap = 200000;
constexpr size_t kLostKept = 100000;

// Registers of each command bit's group, logged when the bit is set.
struct Group {
    int bit;
    uint32_t first;
    int words;
};
constexpr Group kGroups[] = {
    {1, 0x8034, 3},  {2, 0x8040, 1},   {3, 0x8044, 1},  {5, 0x8050, 1},  {6, 0x8054, 1},
    {7, 0x8058, 1},  {8, 0x805C, 1},   {9, 0x8088, 1},  {10, 0, 0},      {11, 0x8084, 1},
    {12, 0x8098, 4}, {13, 0xD54C, 64}, {14, 0xD64C, 5}, {15, 0x80AC, 1},
};

struct Side {
    std::vector<uint8_t> mem = std::vector<uint8_t>(SIM_PB_WINDOW, 0);
    bool started = false;
    int64_t startUs = 0;
    SimAck ack = SimAck::Immediate;
    int64_t ackDelayUs = 0;
    int64_t ackDueUs = -1;
    uint32_t takenBits = 0;  // command bits taken since the host last cleared the word
    int64_t nextEpochUs = -1;
    int64_t nextEpochTicNs = 0;
    int epochs = 0;
    std::array<int64_t, 16> putOutUs{};  // the last epochs' put-out times, a ring by epochs
    SimEpochLateness lateness;
    std::vector<SimLostEpoch> lost;  // kLostKept at most
    bool lastLate = false;           // the epoch in the window was put out late
    GnssTime lastTime{};             // the time the module stamps the epoch in the window
    // The host thread that last took the epoch flag (the module's reader), its
    // times when the epoch in the window was put out, and the time the
    // interrupt dispatcher (which wakes it) had waited then.
    int readerTid = 0;
    bool timesAtFireKnown = false;
    SimThreadTimes readerAtFire;
    int64_t dispatcherWaitAtFireNs = 0;
    int64_t firedUs = -1;     // when the epoch in the window was put out
    int64_t firedDueUs = -1;  // and when it was due
    // The host read the records of the epoch in the window since it was put out.
    bool blockRead = false;
    // The epoch before it: its flag taken, its block not read when this one was
    // put out, with the loss it was judged; it is lost once the host reads this
    // block before taking its flag (the host went on to read the one before),
    // and was dropped by the host when it takes the flag first.
    bool unreadBefore = false;
    SimLostEpoch unreadBeforeLoss{};
    // The next epoch made ahead of its due time (real time only): the board has
    // the observations ready when the epoch comes, as the hardware does, and only
    // puts them in the window and raises the line then.
    bool ready = false;
    int64_t readyTicNs = 0;
    uint64_t readyPlan = 0;
    SimEpochTime readyTime{};
    SimEpochData readyData;
    bool flagZeroOnce = false, fracChangeOnce = false;
    uint32_t fracChangeBy = 1;
    int stuckOffset = -1;
    uint8_t stuckValue = 0;
    int64_t stallAfterTakenUs = 0;
};

struct Fault {
    int skip = 0;
    int count = 0;
    uint32_t shortBy = 0;
    int64_t stallUs = 0;    // the next transfer hangs this long (the bus stays free)
    bool stalling = false;  // a transfer hangs now
};

struct Bus {
    std::mutex m;
    std::condition_variable cv;
    Side side[2];
    std::vector<uint8_t> plain[8];  // devices 3-10
    Fault fault[SPI_DEVICE_NUM];
    std::vector<SimTransfer> transfers;  // room for kLogCap made once: logging never allocates
    std::vector<SimCommand> commands;
    SimEpochSource source;
    int64_t clockStartUs = 0;
    int64_t bdtStartNs = 0;
    int64_t runDelayUs = 2000;
    uint32_t fpgaVersion = 0, pbVersion = 0;
    uint32_t tempWord = 0;  // die temperature: T = word * 503.975 / 65536 - 273.15 (deg C)
    std::vector<std::pair<uint32_t, double>> mendScript;  // value, seconds held (last: forever)
    double offsetSetting[2] = {0, 0};
    double oscPpm = 0;
    double cpuPpm = 0;  // processor clock error: ticks run (1 + ppm 1e-6) per true second
    SimTiming timing;   // oscillator, TICs, PPS timers, event latches and outputs
    bool threadStarted = false;
    size_t logCap = kLogCap;  // entries kept per log; 0: no logs ("sim_bus_log" 0)
    // An epoch's observations are made outside the bus lock (the host's transfers go
    // on meanwhile), one epoch at a time; set while the source runs.
    bool making = false;
    int sourceChanges = 0;  // threads waiting to plug in another epoch source
    // Counts every change of the epochs' plan (a new schedule, a stop, a reset, a
    // new source): an epoch made ahead under an older plan is not used.
    uint64_t plan = 0;
};

// How long before its due time the board thread makes an epoch: half the
// interval, at most 10 ms.
int64_t leadUs(int64_t intervalUs) {
    return std::min<int64_t>(intervalUs / 2, 10000);
}

Bus& B() {
    static Bus* b = [] {
        Bus* made = new Bus;  // lives as long as the process (its thread is detached)
        made->transfers.reserve(kLogCap);
        simNameBoardLock(&made->m, "bus lock");
        return made;
    }();
    return *b;
}

uint32_t rd32(const std::vector<uint8_t>& m, uint32_t a) {
    return m[a] | (m[a + 1] << 8) | (m[a + 2] << 16) | (static_cast<uint32_t>(m[a + 3]) << 24);
}
void wr32(std::vector<uint8_t>& m, uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[a + i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Where true time stands on the platform clock, for programs outside the board
// (a benchmark that maps the time of an epoch to the moment it was made):
// "<board>/clock" holds one line, the true BeiDou nanoseconds and the platform
// microsecond of the same instant, the processor-clock error in ppm, and the time
// of day (Unix microseconds) at platform microsecond 0.
void writeClockAnchor(const Bus& b) {
    const std::string path = BoardSim_Dir() + "/clock";
    const std::string tmp = path + ".new";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return;  // no board directory (a bare test root): nothing to tell
    std::fprintf(f, "%lld %lld %.6f %lld\n", static_cast<long long>(b.bdtStartNs),
                 static_cast<long long>(b.clockStartUs), b.cpuPpm, static_cast<long long>(clockWallUsAt(0)));
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) std::remove(tmp.c_str());
}

void readSettings(Bus& b) {
    b.clockStartUs = tickgetus();
    b.logCap = platformSettingInt("sim_bus_log", 1) != 0 ? kLogCap : 0;
    std::string start = platformSetting("sim_bdt_start", "");
    if (!start.empty()) {
        long week = std::strtol(start.c_str(), nullptr, 10);
        const char* comma = std::strchr(start.c_str(), ',');
        double sec = comma ? std::strtod(comma + 1, nullptr) : 0.0;
        b.bdtStartNs = week * kWeekNs + static_cast<int64_t>(sec * 1e9 + 0.5);
    } else {
        // The clock as UTC: BeiDou time began at 2006-01-01 00:00:00 UTC and is 4 s ahead since 2017.
        b.bdtStartNs = (clockWallUsAt(b.clockStartUs) - 1136073600LL * 1000000LL + 4000000LL) * 1000LL;
    }
    b.runDelayUs = platformSettingInt("pb_run_delay_us", 2000);
    b.fpgaVersion = static_cast<uint32_t>(
        std::strtoul(platformSetting("pb_fpga_version", "0x20241001").c_str(), nullptr, 0));
    b.pbVersion =
        static_cast<uint32_t>(std::strtoul(platformSetting("pb_version", "0x00010203").c_str(), nullptr, 0));
    // The FPGA die runs some degrees above the board (45 deg C by default).
    const double fpgaTemp = std::strtod(platformSetting("fpga_temp", "52.0").c_str(), nullptr);
    b.tempWord = static_cast<uint32_t>(std::lround((fpgaTemp + 273.15) * 65536.0 / 503.975)) & 0xFFFF;
    b.oscPpm = std::strtod(platformSetting("osc_ppm", "0").c_str(), nullptr);
    b.cpuPpm = std::strtod(platformSetting("cpu_clock_ppm", "0").c_str(), nullptr);
    for (int s = 0; s < 2; ++s) {
        b.offsetSetting[s] =
            std::strtod(platformSetting("pb" + std::to_string(s) + "_tic_offset", "0").c_str(), nullptr);
    }
    writeClockAnchor(b);
    b.mendScript.clear();
    std::string script = platformSetting("pb_timemend", "0:2,4");
    size_t pos = 0;
    while (pos <= script.size()) {
        size_t end = script.find(',', pos);
        std::string item = script.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!item.empty()) {
            uint32_t value = static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 0));
            size_t colon = item.find(':');
            double held = colon == std::string::npos ? -1.0 : std::strtod(item.c_str() + colon + 1, nullptr);
            b.mendScript.emplace_back(value, held);
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
}

void ensureInit(Bus& b);
void delayedAck(Bus& b, Side& s, int index, int64_t now);

bool running(const Bus& b, const Side& s, int64_t now) {
    return s.started && now >= s.startUs + b.runDelayUs;
}

int64_t bdtNs(const Bus& b, int64_t nowUs) {
    if (b.cpuPpm == 0) return b.bdtStartNs + (nowUs - b.clockStartUs) * 1000;
    const long double ticks = static_cast<long double>(nowUs - b.clockStartUs) * 1000.0L;
    return b.bdtStartNs + static_cast<int64_t>(std::llround(ticks / (1.0L + b.cpuPpm * 1e-6L)));
}

int sideIndex(const Bus& b, const Side& s) {
    return static_cast<int>(&s - b.side);
}

long double trueNs(const Bus& b, int64_t nowUs) {
    return static_cast<long double>(bdtNs(b, nowUs));
}

int64_t ticNs(const Bus& b, const Side& s, int64_t nowUs) {
    return std::llround(simTicNs(b.timing, sideIndex(b, s), trueNs(b, nowUs)));
}

// The fraction of the current true second (BeiDou and GPS seconds share it).
double trueFraction(const Bus& b) {
    const int64_t ns = bdtNs(b, tickgetus());
    return static_cast<double>(((ns % 1000000000) + 1000000000) % 1000000000) * 1e-9;
}

// The platform microsecond at or just after a true time.
int64_t usOf(const Bus& b, long double ns) {
    const long double scale = 1.0L + b.cpuPpm * 1e-6L;
    return b.clockStartUs +
           static_cast<int64_t>(std::ceil(static_cast<double>((ns - b.bdtStartNs) * scale / 1000.0L) - 1e-9));
}

// The platform microsecond at which the side's TIC reaches tic.
int64_t usOfTic(const Bus& b, const Side& s, int64_t tic) {
    return usOf(b, simTicToTrue(b.timing, sideIndex(b, s), static_cast<long double>(tic)));
}

void ticWords(int64_t tic, uint32_t* week, uint32_t* sec, uint32_t* frac) {
    int64_t w = floorDiv(tic, kWeekNs);
    int64_t rest = tic - w * kWeekNs;
    *week = static_cast<uint32_t>(w);
    *sec = static_cast<uint32_t>(rest / kSecNs);
    *frac = static_cast<uint32_t>((rest % kSecNs) / 100000);
}

uint32_t timeMend(const Bus& b, const Side& s, int64_t now) {
    double t = (now - s.startUs) / 1e6;
    for (const auto& [value, held] : b.mendScript) {
        if (held < 0 || t < held) return value;
        t -= held;
    }
    return b.mendScript.empty() ? 0 : b.mendScript.back().first;
}

// dueUs: when the epoch that raises it was due (-1: not raised by an epoch).
void updateLine(Side& s, int index, int64_t dueUs = -1) {
    const bool high = rd32(s.mem, kIer) == 1 && rd32(s.mem, kFlags) != 0;
    simPinInput(104 + index, high ? 1 : 0, dueUs);
}

void schedule(Bus& b, Side& s) {
    s.nextEpochUs = -1;
    s.ready = false;
    ++b.plan;
    const uint32_t oicr = rd32(s.mem, 0x8088) & 0xFF;
    if (!s.started || oicr == 0) return;
    const int64_t interval = oicr * 10LL * 1000000LL;
    const int64_t from = std::max(tickgetus(), s.startUs + b.runDelayUs);
    const int64_t k = floorDiv(ticNs(b, s, from), interval) + 1;
    s.nextEpochTicNs = k * interval;
    s.nextEpochUs = std::max(usOfTic(b, s, s.nextEpochTicNs), from);
    b.cv.notify_all();
}

void stop(Side& s, int index) {
    s.started = false;
    s.nextEpochUs = -1;
    s.ready = false;
    s.ackDueUs = -1;
    wr32(s.mem, kRunning, 0);
    updateLine(s, index);
}

// The time of the side's next epoch, as the source is given it.
SimEpochTime epochTime(const Bus& b, const Side& s, int index) {
    SimEpochTime t{};
    t.side = index;
    ticWords(s.nextEpochTicNs, &t.week, &t.second, &t.fraction);
    const long double epochTrueNs = simTicToTrue(b.timing, index, static_cast<long double>(s.nextEpochTicNs));
    t.gpsTime = simGpsOf(epochTrueNs);
    t.counterOffset = static_cast<double>((static_cast<long double>(s.nextEpochTicNs) - epochTrueNs) / 1e9L);
    return t;
}

// The side's reader and the interrupt dispatcher (0 before it runs) now; false
// when unknown.
bool readerTimes(const Side& s, SimThreadTimes* reader, int64_t* dispatcherWaitNs) {
    SimThreadTimes d;
    const int dispatcherTid = simGpioDispatcherTid();
    if (!simThreadTimes(s.readerTid, reader) || (dispatcherTid && !simThreadTimes(dispatcherTid, &d)))
        return false;
    *dispatcherWaitNs = d.waitedNs;
    return true;
}

// An epoch left unread from one put-out to the next was the host's when over
// that interval its reader or the dispatcher waited runnable for a processor
// more than a quarter of it, or the board itself stalled as long, or the reader
// is runnable now, woken but kept off: it ran less than a quarter interval since,
// or the side's interrupt waits for a dispatcher kept off.
bool readerKeptOff(const Side& s, int64_t intervalUs) {
    SimThreadTimes r;
    int64_t dispatcherWaitNs = 0;
    if (s.firedUs >= 0 && simBoardStalledWithin(s.firedUs, tickgetus()) > intervalUs / 4) return true;
    const int64_t quarterNs = intervalUs * 1000 / 4;
    // One reader takes both basebands' epochs: a routine of either line that
    // the host keeps back keeps it from this side's epoch too.
    if (simGpioRoutineKeptOff(104, quarterNs) || simGpioRoutineKeptOff(105, quarterNs)) return true;
    if (!s.timesAtFireKnown || !readerTimes(s, &r, &dispatcherWaitNs)) return false;
    const int64_t waited = r.waitedNs - s.readerAtFire.waitedNs + dispatcherWaitNs - s.dispatcherWaitAtFireNs;
    return waited > quarterNs || (r.runnable && r.ranNs - s.readerAtFire.ranNs < quarterNs);
}

// Counts and lists an epoch overwritten unread.
void noteOverwritten(Side& s, const SimLostEpoch& loss) {
    ++s.lateness.overwritten;
    s.lateness.overwrittenLate += loss.why == SimEpochLoss::OverwrittenLate;
    s.lateness.overwrittenStarved += loss.why == SimEpochLoss::OverwrittenStarved;
    if (s.lost.size() < kLostKept) {
        s.lost.push_back(loss);
        s.lost.back().notedUs = tickgetus();
    }
}

// When the module could have had an epoch due at dueUs, for its line's
// lateness: a board already behind puts its epochs out at its own pace, which
// the module keeps.  The slave's epoch is due no sooner than its master's epoch
// of the same time was put out (plus their counters' offset), which is what the
// module waits on; any other no sooner than an interval after the side's last
// one was put out.  Only lateness beyond that pace is the host's doing to the
// module.
int64_t pacedDueUs(const Side& s, const Side* master, const GnssTime& stamp, int64_t dueUs) {
    if (master && master->firedDueUs >= 0 && std::fabs(timediff(master->lastTime, stamp)) < 1e-6)
        return std::max(dueUs, master->firedUs + (dueUs - master->firedDueUs));
    if (s.firedDueUs >= 0) return std::max(dueUs, s.firedUs + (dueUs - s.firedDueUs));
    return dueUs;
}

// Puts an epoch the source made into the side's memory and raises its line;
// dueUs: when it was due.  An epoch whose flag the host has not taken yet is
// overwritten unread.  master: the master side, when this is the slave.
void fireEpoch(Side& s, int index, const SimEpochTime& t, const SimEpochData& data, int64_t dueUs,
               const Side* master) {
    const int64_t interval = (rd32(s.mem, 0x8088) & 0xFF) * 10000LL;
    const bool late = tickgetus() - dueUs > interval / 4;
    const GnssTime stamp = bdt2gpst(bdt2time(static_cast<int>(t.week), t.second + t.fraction * 1e-4));
    const int64_t pacedUs = pacedDueUs(s, master, stamp, dueUs);
    auto note = [&s](GnssTime when, SimEpochLoss why) {
        if (s.lost.size() < kLostKept) s.lost.push_back({when, why, "", tickgetus()});
    };
    s.lateness.late += late;
    if (late) note(stamp, SimEpochLoss::Late);
    auto judged = [&] {
        const bool byLateness = late || s.lastLate;  // either squeezed the host's time to read it
        SimLostEpoch loss{s.lastTime, byLateness                   ? SimEpochLoss::OverwrittenLate
                                      : readerKeptOff(s, interval) ? SimEpochLoss::OverwrittenStarved
                                                                   : SimEpochLoss::Overwritten};
        if (loss.why == SimEpochLoss::Overwritten && s.timesAtFireKnown) {
            // The reader's wait, then the interrupt dispatcher's (which wakes it).
            char reader[96], dispatcher[96], doing[64];
            simThreadWait(s.readerTid, &s.readerAtFire, reader, sizeof reader);
            simThreadWait(simGpioDispatcherTid(), nullptr, dispatcher, sizeof dispatcher);
            simGpioDispatcherDoing(doing, sizeof doing);
            std::snprintf(loss.readerWait, sizeof loss.readerWait, "%s, dispatcher %s %s", reader,
                          dispatcher[0] ? dispatcher : "unknown", doing);
        }
        return loss;
    };
    // Served: the module enabled the side's interrupt routine and its reader has
    // taken an epoch since the reset.
    const bool flagged = rd32(s.mem, kFlags) & 1u;
    s.unreadBefore = false;
    if (flagged && (s.readerTid == 0 || !simGpioServed(104 + index))) {
        ++s.lateness.unserved;
    } else if (flagged && !s.blockRead) {
        noteOverwritten(s, judged());
    } else if (!flagged && !s.blockRead && s.firedUs >= 0 && s.readerTid != 0) {
        s.unreadBefore = true;
        s.unreadBeforeLoss = judged();
    }
    s.blockRead = false;
    s.lastLate = late;
    s.lastTime = stamp;
    s.timesAtFireKnown = readerTimes(s, &s.readerAtFire, &s.dispatcherWaitAtFireNs);
    s.firedUs = tickgetus();
    s.firedDueUs = dueUs;
    const uint32_t week = t.week, sec = t.second, frac = t.fraction;
    wr32(s.mem, kObsWeek, week & 0x3FFF);
    wr32(s.mem, kObsSec, sec);
    wr32(s.mem, kObsFrac, frac);
    std::fill(s.mem.begin() + kObsRec, s.mem.begin() + kObsRec + 168 * 52, 0);
    for (size_t i = 0; i < data.records.size() && i < 168; ++i) {
        std::memcpy(&s.mem[kObsRec + 52 * i], data.records[i].data(), 52);
    }
    uint32_t flags = rd32(s.mem, kFlags) | 1u;
    for (const auto& [channel, msg] : data.messages) {
        if (channel < 0 || channel >= 72) continue;
        std::memcpy(&s.mem[kNavMsg + 52 * channel], msg.data(), 52);
        const uint32_t word = kFlags + 4 * (1 + channel / 32);
        wr32(s.mem, word, rd32(s.mem, word) | (1u << (channel % 32)));
        flags |= 4u;
    }
    wr32(s.mem, kFlags, flags);
    s.putOutUs[static_cast<size_t>(s.epochs) % s.putOutUs.size()] = tickgetus();
    ++s.epochs;
    updateLine(s, index, pacedUs);
}

void wr32(std::vector<uint8_t>& m, uint32_t a, uint32_t v);

// The next timed thing of the timing model (PPS edges, event-output changes,
// injected events) in platform microseconds, -1 when none; kind 2 timing of a
// side, kind 3 an injected event.
int64_t timingDue(const Bus& b, int* which, int* kind) {
    int64_t best = -1;
    for (int i = 0; i < 2; ++i) {
        if (!b.side[i].started) continue;
        const int64_t us = usOf(b, simTimingNext(b.timing, i));
        if (best < 0 || us < best) best = us, *which = i, *kind = 2;
    }
    if (!b.timing.events.empty()) {
        const int64_t us = usOf(b, b.timing.events.front());
        if (best < 0 || us < best) best = us, *which = 0, *kind = 3;
    }
    return best;
}

void runTiming(Bus& b, int which, int kind, int64_t us) {
    if (kind == 2) {
        Side& s = b.side[which];
        simTimingRun(b.timing, which, trueNs(b, us), [&](uint32_t a, uint32_t v) { wr32(s.mem, a, v); });
        return;
    }
    const long double ns = b.timing.events.front();
    b.timing.events.erase(b.timing.events.begin());
    simEventLatch(
        b.timing, ns, [&](int side, uint32_t a, uint32_t v) { wr32(b.side[side].mem, a, v); },
        [&](int side, uint32_t a) { return rd32(b.side[side].mem, a); });
    simPinPulse(b.timing.eventLine, usOf(b, ns));
}

// Makes one epoch's observations with the bus lock given up (lk held on entry
// and on return); b.making tells other threads one is being made.
SimEpochData makeUnlocked(Bus& b, const SimEpochTime& t, std::unique_lock<std::mutex>* lk) {
    // A board behind its epochs makes one after the other: a change of source
    // would never find it between two.
    b.cv.wait(*lk, [&] { return b.sourceChanges == 0 && !b.making; });
    const SimEpochSource source = b.source;
    b.making = true;
    lk->unlock();
    SimEpochData data;
    if (source) source(t, &data);
    lk->lock();
    b.making = false;
    b.cv.notify_all();
    return data;
}

// Makes every event due by now, earliest first.  An epoch's observations are
// made with the bus lock given up (lk); without lk (a host transfer, which never
// waits for an epoch's making) the events stop at the first due epoch, which the
// board thread makes.  Without epochs, due epochs are left to the board thread
// and everything else due is made.
void runDue(Bus& b, int64_t now, std::unique_lock<std::mutex>* lk, bool epochs = true) {
    for (;;) {
        int which = -1;
        int kind = 0;  // 0 acknowledgement, 1 epoch, 2 timing, 3 injected event
        int64_t best = 0;
        for (int i = 0; i < 2; ++i) {
            Side& s = b.side[i];
            if (s.ackDueUs >= 0 && s.ackDueUs <= now && (which < 0 || s.ackDueUs < best)) {
                which = i, kind = 0, best = s.ackDueUs;
            }
            if (epochs && s.nextEpochUs >= 0 && s.nextEpochUs <= now && (which < 0 || s.nextEpochUs < best)) {
                which = i, kind = 1, best = s.nextEpochUs;
            }
        }
        int tWhich = -1, tKind = 0;
        const int64_t tDue = timingDue(b, &tWhich, &tKind);
        if (tDue >= 0 && tDue <= now && (which < 0 || tDue < best)) which = tWhich, kind = tKind, best = tDue;
        if (which < 0) return;
        Side& s = b.side[which];
        if (kind >= 2) {
            runTiming(b, which, kind, kind == 2 ? now : best);
        } else if (kind == 0) {
            delayedAck(b, s, which, best);
        } else {
            const uint32_t oicr = rd32(s.mem, 0x8088) & 0xFF;
            if (s.ready && s.readyPlan == b.plan && s.readyTicNs == s.nextEpochTicNs) {
                s.ready = false;
                fireEpoch(s, which, s.readyTime, s.readyData, best, which == 1 ? &b.side[0] : nullptr);
                s.nextEpochTicNs += oicr * 10LL * 1000000LL;
                s.nextEpochUs = usOfTic(b, s, s.nextEpochTicNs);
                continue;
            }
            if (!lk) return;
            if (b.making) {  // another thread makes an epoch: after it, look again
                b.cv.wait(*lk);
                continue;
            }
            const SimEpochTime t = epochTime(b, s, which);
            const int64_t tic = s.nextEpochTicNs;
            const SimEpochData data = makeUnlocked(b, t, lk);
            // A stop or a new schedule meanwhile: the epoch made is not the one due.
            if (s.nextEpochUs < 0 || s.nextEpochTicNs != tic) continue;
            fireEpoch(s, which, t, data, best, which == 1 ? &b.side[0] : nullptr);
            const int64_t next = s.nextEpochTicNs + oicr * 10LL * 1000000LL;
            s.nextEpochTicNs = next;
            s.nextEpochUs = usOfTic(b, s, next);
        }
    }
}

// The side whose next epoch is to be made ahead now (within its lead and not
// made yet), earliest first; -1 when none.  *wakeUs: when the next one will be.
int aheadDue(const Bus& b, int64_t now, int64_t* wakeUs) {
    int which = -1;
    *wakeUs = -1;
    for (int i = 0; i < 2; ++i) {
        const Side& s = b.side[i];
        if (s.nextEpochUs < 0 || (s.ready && s.readyPlan == b.plan)) continue;
        const int64_t interval = (rd32(s.mem, 0x8088) & 0xFF) * 10000LL;
        const int64_t at = s.nextEpochUs - leadUs(interval);
        if (at <= now) {
            if (which < 0 || s.nextEpochUs < b.side[which].nextEpochUs) which = i;
        } else if (*wakeUs < 0 || at < *wakeUs) {
            *wakeUs = at;
        }
    }
    return which;
}

// Makes the side's next epoch ahead with the bus lock given up (lk held on entry
// and on return); kept when the plan did not change meanwhile.
void makeAhead(Bus& b, int which, std::unique_lock<std::mutex>* lk) {
    Side& s = b.side[which];
    const SimEpochTime t = epochTime(b, s, which);
    const int64_t tic = s.nextEpochTicNs;
    const uint64_t plan = b.plan;
    SimEpochData data = makeUnlocked(b, t, lk);
    if (b.plan != plan || s.nextEpochUs < 0 || s.nextEpochTicNs != tic) return;
    s.ready = true;
    s.readyTicNs = tic;
    s.readyPlan = plan;
    s.readyTime = t;
    s.readyData = std::move(data);
}

void boardThread() {
    Bus& b = B();
    std::unique_lock<std::mutex> lk(b.m);
    for (;;) {
        runDue(b, tickgetus(), &lk);
        int64_t ahead = -1;
        if (!clockIsManual() && !b.making) {
            const int which = aheadDue(b, tickgetus(), &ahead);
            if (which >= 0) {
                makeAhead(b, which, &lk);
                continue;  // what became due meanwhile first
            }
        }
        const int64_t now = tickgetus();  // making an epoch takes time
        int tWhich = -1, tKind = 0;
        int64_t due = timingDue(b, &tWhich, &tKind);
        for (const Side& s : b.side) {
            for (int64_t t : {s.ackDueUs, s.nextEpochUs, ahead}) {
                if (t >= 0 && (due < 0 || t < due)) due = t;
            }
        }
        int64_t waitUs = 100000;
        if (due >= 0 && !clockIsManual()) waitUs = std::clamp<int64_t>(due - now, 0, 100000);
        b.cv.wait_for(lk, std::chrono::microseconds(waitUs));
    }
}

void ensureInit(Bus& b) {
    if (b.threadStarted) return;
    b.threadStarted = true;
    for (auto& p : b.plain) p.assign(SIM_PB_WINDOW, 0);
    readSettings(b);
    std::thread(boardThread).detach();
}

// Refreshes the words the running program keeps current.
void refresh(Bus& b, Side& s, int index, int64_t now) {
    if (s.ackDueUs >= 0 && now >= s.ackDueUs) delayedAck(b, s, index, now);
    if (!running(b, s, now)) return;
    uint32_t week, sec, frac;
    ticWords(ticNs(b, s, now), &week, &sec, &frac);
    wr32(s.mem, kTic, week & 0x3FFF);
    wr32(s.mem, kTic + 4, sec);
    wr32(s.mem, kTic + 8, frac & 0xFFFF);
    wr32(s.mem, kTimeMend, timeMend(b, s, now));
    wr32(s.mem, kRunning, 0x5AA5);
    wr32(s.mem, kFpgaVer, b.fpgaVersion);
    wr32(s.mem, kPbVer, b.pbVersion);
    wr32(s.mem, kTemp, b.tempWord);
}

bool programMatches(const Side& s) {
    const std::vector<uint8_t>& ref = BoardSim_ReferenceProgram();
    return std::equal(ref.begin(), ref.end(), s.mem.begin());
}

int32_t signExtend(uint32_t v, int bits) {
    const uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return static_cast<int32_t>((v ^ m) - m);
}

void takeEffect(Bus& b, Side& s, int bit, int64_t now) {
    const int i = sideIndex(b, s);
    const long double ns = trueNs(b, now);
    switch (bit) {
        case 1: {  // TIC set
            const int64_t target = (rd32(s.mem, 0x803C) & 0xFFFF) * kWeekNs +
                                   static_cast<int64_t>(rd32(s.mem, 0x8038) & 0xFFFFF) * kSecNs +
                                   static_cast<int64_t>(rd32(s.mem, 0x8034) & 0x3FFF) * 100000;
            simTicSet(b.timing, i, ns, static_cast<long double>(target));
            schedule(b, s);
            break;
        }
        case 2:  // TMCR: the TIC's counts per 1e-4 s
            simTmcrSet(b.timing, i, ns, rd32(s.mem, 0x8040));
            schedule(b, s);
            break;
        case 3: {  // TAR: signed 4-bit seconds, signed 15-bit 1e-4 s
            const uint32_t tar = rd32(s.mem, 0x8044);
            simTicStep(
                b.timing, i, ns,
                static_cast<long double>(signExtend(tar >> 16, 4) * kSecNs + signExtend(tar, 15) * 100000LL));
            schedule(b, s);
            break;
        }
        case 5:
            b.timing.side[i].ppsEnabled = (rd32(s.mem, 0x8050) & 1u) != 0;
            break;
        case 7:
            simPpsCounts(b.timing, i, rd32(s.mem, 0x8058));
            break;
        case 8:
            if (rd32(s.mem, 0x805C) == 1) simPpsReset(b.timing, i, ns);
            break;
        case 9:
            schedule(b, s);
            break;
        case 12:
            simEventOutSet(b.timing, i, ns, rd32(s.mem, 0x8098), rd32(s.mem, 0x809C), rd32(s.mem, 0x80A0),
                           rd32(s.mem, 0x80A4), rd32(s.mem, 0x1FC6C));
            break;
        case 15: {  // TIC number: n counts, taken 21 counts late
            const int64_t n = rd32(s.mem, 0x80AC);
            simTicStep(b.timing, i, ns, (n - 21) * 1e5L / b.timing.side[i].tmcr);
            schedule(b, s);
            break;
        }
        default:
            break;
    }
}

// Takes the command bits: logs each group's registers and makes it take effect.
void take(Bus& b, Side& s, int index, uint32_t fresh, int64_t now) {
    s.takenBits |= fresh;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(fresh & (1u << bit))) continue;
        SimCommand c{index, bit, {}};
        for (const Group& g : kGroups) {
            if (g.bit != bit) continue;
            for (int w = 0; w < g.words; ++w)
                c.regs.emplace_back(g.first + 4 * w, rd32(s.mem, g.first + 4 * w));
        }
        if (b.logCap > 0) {
            if (b.commands.size() >= b.logCap)
                b.commands.erase(b.commands.begin(), b.commands.begin() + b.logCap / 2);
            b.commands.push_back(std::move(c));
        }
        takeEffect(b, s, bit, now);
    }
}

// A delayed acknowledgement: the baseband takes what the command word holds then
// (a bit the host cleared meanwhile is never taken) and acknowledges it.
void delayedAck(Bus& b, Side& s, int index, int64_t now) {
    const uint32_t cmd = rd32(s.mem, kCmd);
    take(b, s, index, cmd & ~s.takenBits, now);
    wr32(s.mem, kAck, cmd);
    s.ackDueUs = -1;
}

void commandWritten(Bus& b, Side& s, int index, uint32_t before, int64_t now) {
    const uint32_t after = rd32(s.mem, kCmd);
    if (after == 0) s.takenBits = 0;  // the host cleared the word
    const uint32_t fresh = after & ~before;
    if (!fresh || !running(b, s, now)) return;
    if (s.ack == SimAck::Delayed) {
        if (s.ackDueUs < 0) s.ackDueUs = now + s.ackDelayUs;
        b.cv.notify_all();
        return;
    }
    take(b, s, index, fresh, now);
    switch (s.ack) {
        case SimAck::Immediate:
            wr32(s.mem, kAck, after);
            break;
        case SimAck::Delayed:
            break;
        case SimAck::Never:
            break;
        case SimAck::SkipOnce:
            s.ack = SimAck::Immediate;
            break;
    }
}

bool covers(uint32_t address, uint32_t n, uint32_t reg) {
    return reg + 4 > address && reg < address + n;
}

int pbRead(Bus& b, int index, uint32_t address, uint8_t* out, uint32_t n) {
    Side& s = b.side[index];
    const int64_t now = tickgetus();
    runDue(b, now, nullptr);
    refresh(b, s, index, now);
    std::memcpy(out, &s.mem[address], n);
    if (address <= kObsRec && address + n > kObsRec) {
        if (s.unreadBefore) noteOverwritten(s, s.unreadBeforeLoss);
        s.unreadBefore = false;
        s.blockRead = true;
    }
    if (s.flagZeroOnce && covers(address, n, kFlags)) {
        s.flagZeroOnce = false;
        for (uint32_t a = kFlags; a < kFlags + 4; ++a) {
            if (a >= address && a < address + n) out[a - address] = 0;
        }
    }
    if (s.fracChangeOnce && covers(address, n, kObsFrac)) {
        s.fracChangeOnce = false;
        wr32(s.mem, kObsFrac, rd32(s.mem, kObsFrac) + s.fracChangeBy);
    }
    return static_cast<int>(n);
}

int pbWrite(Bus& b, int index, uint32_t address, const uint8_t* in, uint32_t n) {
    Side& s = b.side[index];
    const int64_t now = tickgetus();
    runDue(b, now, nullptr);
    refresh(b, s, index, now);
    uint32_t oldFlags[5];
    for (int i = 0; i < 5; ++i) oldFlags[i] = rd32(s.mem, kFlags + 4 * i);
    const uint32_t oldCmd = rd32(s.mem, kCmd);
    std::memcpy(&s.mem[address], in, n);
    if (s.stuckOffset >= 0 && static_cast<uint32_t>(s.stuckOffset) < kProgramSize)
        s.mem[s.stuckOffset] = s.stuckValue;
    bool line = false;
    for (int i = 0; i < 5; ++i) {
        const uint32_t reg = kFlags + 4 * i;
        if (!covers(address, n, reg)) continue;
        wr32(s.mem, reg, oldFlags[i] & ~rd32(s.mem, reg));  // written bits clear the flags
        line = true;
    }
    if ((oldFlags[0] & 1u) && !(rd32(s.mem, kFlags) & 1u)) {
        s.readerTid = static_cast<int>(::syscall(SYS_gettid));
        s.unreadBefore = false;
        if (s.stallAfterTakenUs > 0) b.fault[index + 1].stallUs = std::exchange(s.stallAfterTakenUs, 0);
    }
    if (covers(address, n, kIer)) line = true;
    if (covers(address, n, 0x1FC6C) && s.started)
        simEventOutDirection(b.timing, index, trueNs(b, now), rd32(s.mem, 0x1FC6C));
    if (covers(address, n, kCmd)) commandWritten(b, s, index, oldCmd, now);
    if (covers(address, n, kRunWord)) {
        const uint32_t run = rd32(s.mem, kRunWord);
        if (run == 1 && !s.started && programMatches(s)) {
            s.started = true;
            s.startUs = now;
            s.ackDueUs = -1;
            s.takenBits = 0;
            simTimingStart(b.timing, index, trueNs(b, now),
                           static_cast<long double>(b.offsetSetting[index]) * 1e9L);
            schedule(b, s);
        } else if (run == 0 && s.started) {
            stop(s, index);
        }
    }
    if (line) updateLine(s, index);
    return static_cast<int>(n);
}

// ---- flash (device 0) ----

int flashIo(char op, uint64_t address, void* buffer, uint32_t n) {
    if (address >= BOARD_FLASH_SIZE) return 0;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, BOARD_FLASH_SIZE - address));
    int fd = ::open(BoardSim_FlashPath().c_str(), (op == 'r' ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t r = op == 'r' ? pread(fd, buffer, n, static_cast<off_t>(address))
                          : pwrite(fd, buffer, n, static_cast<off_t>(address));
    ::close(fd);
    return r < 0 ? -1 : static_cast<int>(r);
}

void logTransfer(Bus& b, int device, char op, uint64_t address, uint32_t length, int result) {
    if (b.logCap == 0) return;
    if (b.transfers.size() >= b.logCap)
        b.transfers.erase(b.transfers.begin(), b.transfers.begin() + b.logCap / 2);
    b.transfers.push_back({device, op, static_cast<uint32_t>(address), length, result});
}

// Applies a scripted fault: -1 (fail), else the length to move.
int64_t faulted(Bus& b, int device, uint32_t length) {
    Fault& f = b.fault[device];
    if (f.count <= 0) return length;
    if (f.skip > 0) {
        --f.skip;
        return length;
    }
    --f.count;
    if (f.shortBy == 0) return -1;
    return length > f.shortBy ? length - f.shortBy : 0;
}

int transfer(char op, int device, uint64_t address, uint8_t* data, uint32_t length) {
    Bus& b = B();
    std::unique_lock<std::mutex> lk(b.m, std::defer_lock);
    simLockAsBoard(lk);
    ensureInit(b);
    if (Fault& f = b.fault[device]; f.stallUs > 0) {
        const int64_t us = f.stallUs;
        f.stallUs = 0;
        f.stalling = true;
        lk.unlock();  // a stuck device, not a stuck bus
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        simLockAsBoard(lk);
        f.stalling = false;
    }
    int64_t want = faulted(b, device, length);
    int result;
    if (want < 0) {
        result = -1;
    } else if (device == 0) {
        lk.unlock();  // the flash file needs no bus state
        result = flashIo(op, address, data, static_cast<uint32_t>(want));
        simLockAsBoard(lk);
    } else {
        uint32_t n = static_cast<uint32_t>(want);
        if (address >= SIM_PB_WINDOW) {
            n = 0;
        } else if (address + n > SIM_PB_WINDOW) {
            n = static_cast<uint32_t>(SIM_PB_WINDOW - address);
        }
        const uint32_t a = static_cast<uint32_t>(address);
        if (n == 0) {
            result = 0;
        } else if (device <= 2) {
            result = op == 'r' ? pbRead(b, device - 1, a, data, n) : pbWrite(b, device - 1, a, data, n);
        } else if (device >= 5 && simImuTransfer(op, device, a, data, n, trueFraction(b))) {
            result = static_cast<int>(n);
        } else {
            std::vector<uint8_t>& m = b.plain[device - 3];
            if (op == 'r') {
                std::memcpy(data, &m[a], n);
            } else {
                std::memcpy(&m[a], data, n);
                if (device <= 4) simRfSpiWrite(device - 3, a, data, n);  // the RF chips' frames
            }
            result = static_cast<int>(n);
        }
    }
    logTransfer(b, device, op, address, length, result);
    return result;
}

int sRead(int device, uint64_t address, void* buffer, uint32_t length) {
    return transfer('r', device, address, static_cast<uint8_t*>(buffer), length);
}
int sWrite(int device, uint64_t address, const void* buffer, uint32_t length) {
    return transfer('w', device, address, const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)), length);
}
int sErase(int device, uint64_t address, uint32_t length) {
    Bus& b = B();
    std::unique_lock<std::mutex> lk(b.m);
    ensureInit(b);
    int result;
    if (faulted(b, device, length) < 0) {
        result = -1;
    } else if (device == 0) {
        const uint64_t first = address & ~static_cast<uint64_t>(SPI_SECTOR_SIZE - 1);
        uint64_t end = (address + length + SPI_SECTOR_SIZE - 1) & ~static_cast<uint64_t>(SPI_SECTOR_SIZE - 1);
        end = std::min<uint64_t>(end, BOARD_FLASH_SIZE);
        result = 0;
        if (first < end) {
            std::vector<uint8_t> ff(end - first, 0xFF);
            lk.unlock();
            result = flashIo('w', first, ff.data(), static_cast<uint32_t>(ff.size()));
            lk.lock();
        }
    } else {
        result = -1;  // only the flash erases
    }
    logTransfer(b, device, 'e', address, length, result);
    return result;
}

}  // namespace

// ---- what the GPIO side tells the basebands ----

void simPinDriven(int line, int level) {
    simRfPinDriven(line, level);
    simFixturePinDriven(line, level);
    simPeriphPinDriven(line, level);
    if (level != 0) return;
    int index = (line == 113 || line == 119) ? 0 : line == 106 ? 1 : -1;
    if (index < 0) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    ensureInit(b);
    if (b.side[index].started) stop(b.side[index], index);
}

void simFlashEnsureProgram(bool madeNow) {
    std::vector<uint8_t> area(BOARD_PB_SIZE);
    if (!madeNow) {
        if (flashIo('r', BOARD_PB_OFFSET, area.data(), BOARD_PB_SIZE) != static_cast<int>(BOARD_PB_SIZE))
            return;
        const bool blank = std::all_of(area.begin(), area.end(), [](uint8_t v) { return v == 0xFF; }) ||
                           std::all_of(area.begin(), area.end(), [](uint8_t v) { return v == 0; });
        if (!blank) return;
    }
    area = BoardSim_ReferenceProgram();
    flashIo('w', BOARD_PB_OFFSET, area.data(), BOARD_PB_SIZE);
}

// ---- public ----

const SpiBusOps* BoardSim_SpiOps() {
    static const SpiBusOps ops{.read = sRead, .write = sWrite, .erase = sErase};
    return &ops;
}

void BoardSim_AdvanceHook(int64_t nowUs) {
    Bus& b = B();
    {
        std::unique_lock<std::mutex> lk(b.m);
        ensureInit(b);
        runDue(b, nowUs, &lk);
    }
    simTimerAdvance(nowUs);
}

const std::vector<uint8_t>& BoardSim_ReferenceProgram() {
    static const std::vector<uint8_t> program = [] {
        std::vector<uint8_t> p(BOARD_PB_SIZE);
        uint32_t x = 0x2F6B3A91u;
        for (auto& v : p) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = static_cast<uint8_t>(x >> 24);
        }
        return p;
    }();
    return program;
}

void BoardSim_BusReset() {
    {
        Bus& b = B();
        std::lock_guard<std::mutex> lk(b.m);
        ensureInit(b);
        for (Side& s : b.side) s = Side{};
        ++b.plan;
        for (auto& p : b.plain) p.assign(SIM_PB_WINDOW, 0);
        for (Fault& f : b.fault) f = Fault{};
        b.transfers.clear();
        b.commands.clear();
        readSettings(b);
        b.timing = SimTiming{};
        simOscSetPpm(b.timing.osc, trueNs(b, tickgetus()), b.oscPpm);
        b.cv.notify_all();
    }
    simGpioReset();
    simFixtureReset();
    simImuReset();
    BoardSim_PeriphReset();
    simTimerReset();
}

std::vector<SimTransfer> BoardSim_TakeTransfers() {
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    std::vector<SimTransfer> out(b.transfers.begin(), b.transfers.end());
    b.transfers.clear();
    return out;
}

std::vector<SimCommand> BoardSim_TakeCommands() {
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    std::vector<SimCommand> out;
    out.swap(b.commands);
    return out;
}

uint32_t BoardSim_Peek(int side, uint32_t address) {
    if (side < 0 || side > 1 || address > SIM_PB_WINDOW - 4) return 0;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    ensureInit(b);
    refresh(b, b.side[side], side, tickgetus());
    return rd32(b.side[side].mem, address);
}

void BoardSim_Poke(int side, uint32_t address, uint32_t value) {
    if (side < 0 || side > 1 || address > SIM_PB_WINDOW - 4) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    ensureInit(b);
    wr32(b.side[side].mem, address, value);
    updateLine(b.side[side], side);
}

bool BoardSim_Running(int side) {
    if (side < 0 || side > 1) return false;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    ensureInit(b);
    return running(b, b.side[side], tickgetus());
}

void BoardSim_SetAck(int side, SimAck mode, int64_t delayUs) {
    if (side < 0 || side > 1) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    b.side[side].ack = mode;
    b.side[side].ackDelayUs = delayUs;
}

void BoardSim_FailTransfers(int device, int count, uint32_t shortBy, int skip) {
    if (device < 0 || device >= SPI_DEVICE_NUM) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    b.fault[device] = Fault{skip, count, shortBy};
}

void BoardSim_StallNextTransfer(int device, int64_t us) {
    if (device < 0 || device >= SPI_DEVICE_NUM) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    b.fault[device].stallUs = us;
}

void BoardSim_StallAfterFlagTaken(int side, int64_t us) {
    if (side < 0 || side > 1) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    b.side[side].stallAfterTakenUs = us;
}

bool BoardSim_TransferStalled(int device) {
    if (device < 0 || device >= SPI_DEVICE_NUM) return false;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    return b.fault[device].stalling;
}

void BoardSim_FlagZeroOnce(int side) {
    if (side < 0 || side > 1) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    b.side[side].flagZeroOnce = true;
}

void BoardSim_FractionChangeOnce(int side, uint32_t by) {
    if (side < 0 || side > 1) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    b.side[side].fracChangeOnce = true;
    b.side[side].fracChangeBy = by;
}

void BoardSim_StuckProgramByte(int side, int offset, uint8_t value) {
    if (side < 0 || side > 1) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    b.side[side].stuckOffset = offset;
    b.side[side].stuckValue = value;
}

void BoardSim_SetEpochSource(SimEpochSource source) {
    Bus& b = B();
    std::unique_lock<std::mutex> lk(b.m);
    ++b.sourceChanges;
    b.cv.wait(lk, [&] { return !b.making; });  // the old source is done once this returns
    b.source = std::move(source);
    ++b.plan;  // epochs made ahead by the old source are not used
    --b.sourceChanges;
    b.cv.notify_all();
}

int BoardSim_EpochCount(int side) {
    if (side < 0 || side > 1) return 0;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    return b.side[side].epochs;
}

SimEpochLateness BoardSim_EpochLateness(int side) {
    if (side < 0 || side > 1) return {};
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    return b.side[side].lateness;
}

std::vector<int64_t> BoardSim_RecentEpochsPutOut(int side) {
    if (side < 0 || side > 1) return {};
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    const Side& s = b.side[side];
    const int n = std::min<int>(s.epochs, static_cast<int>(s.putOutUs.size()));
    std::vector<int64_t> out;
    for (int i = s.epochs - n; i < s.epochs; ++i)
        out.push_back(s.putOutUs[static_cast<size_t>(i) % s.putOutUs.size()]);
    return out;
}

std::vector<SimLostEpoch> BoardSim_LostEpochs(int side) {
    if (side < 0 || side > 1) return {};
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    return b.side[side].lost;
}

// ---- timing ----

void BoardSim_SetOscillatorPpm(double ppm) {
    Bus& b = B();
    std::unique_lock<std::mutex> lk(b.m);
    ensureInit(b);
    const int64_t now = tickgetus();
    runDue(b, now, &lk);
    simOscSetPpm(b.timing.osc, trueNs(b, now), ppm);
    for (Side& s : b.side) schedule(b, s);
}

double BoardSim_CounterOffset(int side) {
    if (side < 0 || side > 1) return 0;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    ensureInit(b);
    const long double ns = trueNs(b, tickgetus());
    return static_cast<double>((simTicNs(b.timing, side, ns) - ns) / 1e9L);
}

GnssTime BoardSim_TrueGpsTime() {
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    ensureInit(b);
    return simGpsOf(trueNs(b, tickgetus()));
}

std::vector<SimPpsEdge> BoardSim_TakePpsEdges() {
    Bus& b = B();
    std::unique_lock<std::mutex> lk(b.m);
    runDue(b, tickgetus(), &lk);
    std::vector<SimPpsEdge> out;
    out.swap(b.timing.edges);
    return out;
}

void BoardSim_SetEventWiring(int gpioLine, int side, int input) {
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    b.timing.eventLine = gpioLine;
    b.timing.eventSide = side == 1 ? 1 : 0;
    b.timing.eventInput = input == 0 ? 0 : 1;
}

void BoardSim_InjectEvent(GnssTime gps) {
    Bus& b = B();
    std::unique_lock<std::mutex> lk(b.m);
    ensureInit(b);
    const long double ns = simBdtNsOf(gps);
    auto& ev = b.timing.events;
    ev.insert(std::upper_bound(ev.begin(), ev.end(), ns), ns);
    // The edge is given now, not after the epochs due (the board thread makes
    // those): an IMU's data-ready must not wait for the sky's observations.
    runDue(b, tickgetus(), nullptr, false);
    b.cv.notify_all();
}

void BoardSim_SetEventOutputWire(int side, int output, std::function<void(GnssTime gps, int level)> wire) {
    if (side < 0 || side > 1 || output < 0 || output > 1) return;
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    ensureInit(b);
    b.timing.side[side].out[output].wire = std::move(wire);
    b.cv.notify_all();
}

int BoardSim_EventOutputLevel(int side, int output) {
    if (side < 0 || side > 1 || output < 0 || output > 1) return 0;
    Bus& b = B();
    std::unique_lock<std::mutex> lk(b.m);
    ensureInit(b);
    runDue(b, tickgetus(), &lk);
    return b.timing.side[side].out[output].level;
}

void BoardSim_SetCpuClockPpm(double ppm) {
    Bus& b = B();
    std::lock_guard<std::mutex> lk(b.m);
    ensureInit(b);
    const int64_t now = tickgetus();
    b.bdtStartNs = bdtNs(b, now);  // true time stays continuous at the change
    b.clockStartUs = now;
    b.cpuPpm = ppm;
    writeClockAnchor(b);
    b.cv.notify_all();
}
