#include "runtime/env_log.h"
#include "sim/imu_drive.h"
#include "sim/sim_internal.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gnss/gtime.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "sim/board_bus.h"
#include "sim/imu_sim.h"

namespace {

// Uniform in (0, 1) from a xorshift state.
double uniform(uint64_t* s) {
    *s ^= *s << 13;
    *s ^= *s >> 7;
    *s ^= *s << 17;
    return ((*s >> 11) + 0.5) / 9007199254740992.0;
}

double gauss(uint64_t* s) {
    const double u = uniform(s), v = uniform(s);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

int32_t saturate(double x, int bits) {
    const double top = bits >= 32 ? 2147483647.0 : std::ldexp(1.0, bits - 1) - 1.0;
    if (x > top) return static_cast<int32_t>(top);
    if (x < -top - 1.0) return static_cast<int32_t>(-top - 1.0);
    return static_cast<int32_t>(x);
}

bool triple(const char* key, double* out) {
    const std::string text = platformSetting(key, "");
    if (text.empty()) return true;
    return std::sscanf(text.c_str(), "%lf,%lf,%lf", &out[0], &out[1], &out[2]) == 3 &&
           std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

bool number(const char* key, double* out) {
    const std::string text = platformSetting(key, "");
    if (text.empty()) return true;
    char* end = nullptr;
    const double x = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end || !std::isfinite(x) || x < 0) return false;
    *out = x;
    return true;
}

struct Drive {
    std::mutex m;  // start and stop
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<long> samples{0}, skipped{0};
    std::atomic<int64_t> busyNs{0};
    std::mutex skippedLock;
    std::vector<GnssTime> skippedAt;             // the first kSkippedKept of this drive
    std::vector<SimImuOverwritten> overwritten;  // likewise
    long lastIndex = -1;                         // the sample made last
    GnssTime lastAt{};
    std::chrono::steady_clock::time_point lastSet{};  // when the board put it in the chip
};
constexpr size_t kSkippedKept = 100000;

// The board's side of the per-sample log (RCV_IMU_SAMPLE_LOG, as the module's):
// each sample made, with its true time and whether it replaced one unread.
FILE* sampleLog() {
    static FILE* const file = OpenEnvLog("RCV_IMU_SAMPLE_LOG");
    return file;
}

Drive& D() {
    static Drive* d = new Drive;
    return *d;
}

// afterStall: the board skipped samples just before this one (its thread was
// kept off the processor), so the last sample stood unread over the host's stall.
void makeSample(const SimImuDriveConfig& c, long index, uint64_t* rng, ImuGenTruth* truth,
                bool afterStall = false) {
    const auto t0 = std::chrono::steady_clock::now();
    int32_t gyro[3], accel[3];
    ImuGenTruth tr;
    SimImuDrive_Words(c, index, rng, gyro, accel, &tr);
    const auto set = std::chrono::steady_clock::now();
    std::string wait;
    const SimImuOverwrite over = BoardSim_ImuSetSample(gyro, accel, index, &wait);
    const GnssTime at = gpst2time(tr.week, tr.sow);
    if (FILE* f = sampleLog())
        std::fprintf(f, "%lld B make %ld %.6f over %d%s%s\n", static_cast<long long>(tickgetus()), index,
                     tr.sow, static_cast<int>(over), wait.empty() ? "" : " wait ", wait.c_str());
    {
        Drive& d = D();
        std::lock_guard<std::mutex> lk(d.skippedLock);
        // A sample replaced less than three quarters of a sample after the board
        // put it in the chip was the board's own lateness (it put two out close
        // together), whatever the read task did: the host's, as a starved reader.
        // So was one replaced after the board itself stalled.
        const double period = c.model.rate > 0 ? 1.0 / c.model.rate : 0.0;
        const bool boardLate =
            afterStall || std::chrono::duration<double>(set - d.lastSet).count() < 0.75 * period;
        if (over != SimImuOverwrite::None && d.lastIndex >= 0 && d.overwritten.size() < kSkippedKept)
            d.overwritten.push_back({d.lastAt, over == SimImuOverwrite::ReaderKeptOff || boardLate,
                                     boardLate ? std::string() : wait});
        d.lastIndex = index;
        d.lastAt = at;
        d.lastSet = set;
    }
    D().busyNs.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    BoardSim_InjectEvent(at);
    D().samples.fetch_add(1);
    if (truth) *truth = tr;
}

void run(SimImuDriveConfig c) {
    // The edges come when due: the default timer slack would give each one up to
    // 50 us late, on top of the host's own wake-up delay.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    Drive& d = D();
    ImuGenTrajectory& tr = c.vehicle.trajectory;
    tr.rate = c.model.rate;
    uint64_t rng = c.options.seed ? c.options.seed : 1;
    long k = -1;
    while (!d.stop.load()) {
        const double now = timediff(BoardSim_TrueGpsTime(), c.vehicle.origin);
        // The newest sample due: edges given back to back would find the line
        // still masked by the first, and the first's time would carry the
        // newest words.
        const long due = static_cast<long>(std::floor(now * tr.rate + 1e-9));
        bool stalled = false;
        if (k < 0) {
            k = due + 1;
        } else if (due > k) {
            d.skipped.fetch_add(due - k);
            {
                std::lock_guard<std::mutex> lk(d.skippedLock);
                for (long i = k; i < due && d.skippedAt.size() < kSkippedKept; ++i)
                    d.skippedAt.push_back(timeadd(c.vehicle.origin, static_cast<double>(i) / tr.rate));
            }
            // Stalled from the first sample skipped to now.
            const int64_t nowUs = tickgetus();
            simNoteBoardStall(nowUs - static_cast<int64_t>((now - static_cast<double>(k) / tr.rate) * 1e6),
                              nowUs);
            stalled = true;
            k = due;
        }
        const double wait = static_cast<double>(k) / tr.rate - now;
        if (wait > 0) {
            ::usleep(static_cast<useconds_t>(std::min(wait, 0.05) * 1e6) + 1);
            continue;
        }
        makeSample(c, k++, &rng, nullptr, stalled);
    }
}

}  // namespace

bool SimImuDrive_OptionsFromSettings(ImuGenOptions* out) {
    ImuGenOptions o;
    o.gyroNoise = 1e-4;
    o.accNoise = 2e-3;
    double seed = 1;
    const bool ok = triple("sim_imu_gyro_bias", o.gyroBias) && triple("sim_imu_acc_bias", o.accBias) &&
                    number("sim_imu_gyro_noise", &o.gyroNoise) && number("sim_imu_acc_noise", &o.accNoise) &&
                    number("sim_imu_seed", &seed);
    if (!ok) return false;
    o.seed = static_cast<uint64_t>(seed);
    *out = o;
    return true;
}

void SimImuDrive_Words(const SimImuDriveConfig& c, long index, uint64_t* rng, int32_t gyro[3],
                       int32_t accel[3], ImuGenTruth* truth) {
    ImuGenTrajectory tr = c.vehicle.trajectory;
    tr.rate = c.model.rate;
    imu_gen_truth(tr, index, truth);
    const ImuGenOptions& o = c.options;
    double g[3], a[3];
    for (int k = 0; k < 3; ++k) {
        g[k] = truth->gyro[k] + o.gyroBias[k] + (rng && o.gyroNoise > 0 ? o.gyroNoise * gauss(rng) : 0.0);
        a[k] = truth->force[k] + o.accBias[k] + (rng && o.accNoise > 0 ? o.accNoise * gauss(rng) : 0.0);
    }
    double rg[3], ra[3];
    imu_gen_encode(c.model, g, a, rg, ra);
    for (int k = 0; k < 3; ++k) {
        gyro[k] = saturate(rg[k], c.wordBits);
        accel[k] = saturate(ra[k], c.wordBits);
    }
}

void BoardSim_ImuDriveStart(const SimImuDriveConfig& config) {
    BoardSim_ImuDriveStop();
    Drive& d = D();
    std::lock_guard<std::mutex> lk(d.m);
    d.stop.store(false);
    {
        std::lock_guard<std::mutex> skl(d.skippedLock);
        d.skippedAt.clear();
        d.overwritten.clear();
        d.lastIndex = -1;
    }
    d.thread = std::thread(run, config);
}

void BoardSim_ImuDriveStop() {
    Drive& d = D();
    std::lock_guard<std::mutex> lk(d.m);
    if (!d.thread.joinable()) return;
    d.stop.store(true);
    d.thread.join();
}

void BoardSim_ImuDriveSample(const SimImuDriveConfig& config, long index, ImuGenTruth* truth) {
    static thread_local uint64_t rng = 0;
    if (!rng) rng = config.options.seed ? config.options.seed : 1;
    makeSample(config, index, &rng, truth);
}

SimImuDriveCounts BoardSim_ImuDriveCounts() {
    Drive& d = D();
    SimImuDriveCounts c;
    c.samples = d.samples.load();
    c.skipped = d.skipped.load();
    c.busyNs = static_cast<double>(d.busyNs.load());
    return c;
}

std::vector<GnssTime> BoardSim_ImuSkippedTimes() {
    Drive& d = D();
    std::lock_guard<std::mutex> lk(d.skippedLock);
    return d.skippedAt;
}

std::vector<SimImuOverwritten> BoardSim_ImuOverwrittenSamples() {
    Drive& d = D();
    std::lock_guard<std::mutex> lk(d.skippedLock);
    return d.overwritten;
}
