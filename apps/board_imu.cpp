#include "apps/board_imu.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "hal/bringup.h"
#include "gnss/gtime.h"
#include "ipc/ins_records.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/imu_drive.h"
#include "sim/imu_sim.h"
#include "source/bus_access.h"
#include "source/imu.h"
#include "platform/task_block.h"

namespace {

std::mutex g_lock;
bool g_have = false;
SimImuDriveConfig g_config;
int g_line = -1;  // the data-ready line

struct ChipRow {
    int type;  // IMU type asked for
    SimImuChip chip;
    int probeAs;  // the type the probe prepares the pins for
    int found;    // the type the probe finds
    uint16_t adisId;
    const char* text;  // Epson product text
    int wordBits;
};

// 0 asks for any chip: the probe tries the ADIS first.
constexpr ChipRow kChips[] = {
    {0, SimImuChip::Adis, 0, 1, 16467, "", 32},      {1, SimImuChip::Adis, 0, 1, 16467, "", 32},
    {3, SimImuChip::Adis, 0, 3, 16505, "", 32},      {10, SimImuChip::Adis, 0, 10, 16465, "", 32},
    {5, SimImuChip::Epson, 0, 5, 0, "G354PDH0", 32}, {6, SimImuChip::Epson, 0, 6, 0, "G365PDF1", 32},
    {7, SimImuChip::Epson, 0, 7, 0, "G370PDF0", 32}, {9, SimImuChip::Epson, 0, 9, 0, "G325PDF0", 32},
    {12, SimImuChip::St, 12, 12, 0, "", 16},         {4, SimImuChip::Packet, 4, 4, 0, "", 32},
    {14, SimImuChip::EpsonBurst, 14, 14, 0, "", 32},
};

ImuGenModel engineModel(int found) {
    static thread_local TaskBlock<ins_config> held;
    ImuGenModel m{};
    if (!held.get()) return m;
    ins_config& cfg = *held.get();
    ProcHal_InsDefaults(found == 3 ? 11 : found, 2, &cfg);
    const ImuModel& im = cfg.imu;
    m.rate = im.rate > 0 ? im.rate : 200.0;
    m.gyroIncrement = im.gyroIncrement != 0;
    m.accIncrement = im.accIncrement != 0;
    m.gyroScale = im.gyroScale;
    m.accScale = im.accScale;
    m.timeOptions = im.timeOptions;
    m.timeOffset = im.timeOffset;
    m.timeModulus = im.timeModulus;
    m.counterScale = im.counterScale;
    m.counterStep = im.counterStep;
    m.counterModulus = im.counterModulus;
    for (int k = 0; k < 3; ++k) m.axes[k] = im.axes[k];
    return m;
}

void detach() {
    BoardSim_ImuDriveStop();
    BoardSim_ImuAttach(SimImuConfig{});
}

void onProbe(int board, int expanded, int requested) {
    std::lock_guard<std::mutex> lk(g_lock);
    detach();
    g_have = false;
    if (platformSettingInt("sim_imu", 1) == 0) return;
    const ChipRow* row = nullptr;
    for (const ChipRow& r : kChips)
        if (r.type == requested) row = &r;
    if (!row) return;  // no chip of that type (13: sentences from outside)
    ImuDevNumSet(board, expanded, row->probeAs);
    ImuIntPinSet(board, expanded);
    const int device = ImuDevNumGet(), line = ImuIntPinGet();
    if (device < 5 || device > 10 || line < 0) return;  // a board without an IMU
    SimImuDriveConfig c;
    std::string why;
    if (!SimVehicle_FromSettings(&c.vehicle, &why) || !SimImuDrive_OptionsFromSettings(&c.options)) {
        std::fprintf(stderr, "sim: no IMU: %s\n",
                     why.empty() ? "a sim_imu_* setting is unusable" : why.c_str());
        return;
    }
    c.model = engineModel(row->found);
    c.wordBits = row->wordBits;
    SimImuConfig chip;
    chip.chip = row->chip;
    chip.device = device;
    if (row->adisId) chip.adisId = row->adisId;
    if (row->text[0]) chip.epsonText = row->text;
    BoardSim_ImuAttach(chip);
    BoardSim_SetEventWiring(line, 0, expanded ? 1 : 0);
    // An interrupt routine done a quarter sample late or more may give its
    // sample a time tag one sample off, and one done a millisecond late a tag
    // that far off its instant: such edges are the board's to count.
    BoardSim_WatchLateEdges(line, static_cast<int64_t>(std::min(250000.0 / c.model.rate, 1000.0)));
    g_line = line;
    g_config = c;
    g_have = true;
    BoardSim_ImuDriveStart(c);
}

// With the setting "sim_imu_late_log" (a file name in the data root), the stop
// writes there a line per sample the board disturbed: "skipped", "late" or
// "lost"; or whose edge waited for the module to enable its interrupt again
// ("held", "held-lost" while the module's read task waited for the host's
// processor, "held-by-module", "held-lost-by-module" otherwise); or that the
// chip replaced with the next before any read took it ("overwritten" while the
// read task, or the interrupt dispatcher that wakes it, waited for the processor
// or the board put the next out late, close behind it; "overwritten-by-module"
// otherwise); then
// the sample's GPS week and seconds of week (an edge's time as the board's clock
// had it, within a few microseconds); an "overwritten-by-module" line goes on
// with what the read task waited on when the next sample replaced it.  The INS output's timer (unit 1) is
// listed beside them the same way, its kinds starting "timer-", at the expiry's time.
void writeLateLog() {
    const std::string name = platformSetting("sim_imu_late_log", "");
    if (name.empty() || name.find('/') != std::string::npos) return;
    FILE* f = std::fopen((platformRoot() + "/" + name).c_str(), "w");
    if (!f) return;
    auto line = [f](const char* kind, GnssTime t, const std::string& wait = {}) {
        int week = 0;
        const double sow = time2gpst(t, &week);
        std::fprintf(f, "%s %d %.6f%s%s\n", kind, week, sow, wait.empty() ? "" : " ", wait.c_str());
    };
    for (const GnssTime& t : BoardSim_ImuSkippedTimes()) line("skipped", t);
    for (const SimImuOverwritten& o : BoardSim_ImuOverwrittenSamples())
        line(o.readerKeptOff ? "overwritten" : "overwritten-by-module", o.at, o.readerWait);
    const GnssTime now = BoardSim_TrueGpsTime();
    const int64_t nowUs = tickgetus();
    auto edges = [&](const std::vector<SimLateEdge>& list, const char* prefix, bool judgesHeld) {
        for (const SimLateEdge& e : list) {
            std::string kind = std::string(prefix) + (e.held   ? (e.lost ? "held-lost" : "held")
                                                      : e.lost ? "lost"
                                                               : "late");
            if (judgesHeld && e.held && !e.starved) kind += "-by-module";
            line(kind.c_str(), timeadd(now, static_cast<double>(e.edgeUs - nowUs) * 1e-6));
        }
    };
    edges(BoardSim_LateEdgeTimes(g_line), "", true);
    edges(BoardSim_TimerLateExpiries(1), "timer-", false);
    std::fclose(f);
}

}  // namespace

void BoardImu_Install() {
    ImuSetProbeObserver(onProbe);
}

void BoardImu_Stop() {
    ImuSetProbeObserver(nullptr);
    std::lock_guard<std::mutex> lk(g_lock);
    detach();
    if (g_have) {
        const SimImuDriveCounts n = BoardSim_ImuDriveCounts();
        long merged = 0;
        const long late = BoardSim_LateEdges(g_line, &merged);
        std::printf(
            "sim IMU: %ld samples, %ld skipped late, %ld given late (%ld of them lost), %.1f us a sample\n",
            n.samples, n.skipped, late, merged,
            n.samples ? n.busyNs / 1e3 / static_cast<double>(n.samples) : 0.0);
        writeLateLog();
    }
    g_have = false;
}

bool BoardImu_Config(SimImuDriveConfig* out) {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_have && out) *out = g_config;
    return g_have;
}
