#include "sim/gnss_scenario.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "sim/gnss_nav_messages.h"
#include "sim/vehicle_sim.h"
#include "platform/settings.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kOmgE = 7.2921151467e-5;
constexpr double kDopplerUnit = 93.75e6 / 8589934592.0;
constexpr double kFreqL1 = 1575.42e6;
constexpr int kMaxRecords = 168;

// One signal of the scenario: its observation block type and carrier.
struct SignalRow {
    int sys;
    const char* code;
    int type;
    double chipRate;
    double freq;   // Hz (GLONASS: channel 0)
    double dfreq;  // GLONASS Hz per channel
};
constexpr SignalRow kSignals[] = {
    {SYS_GPS, "1C", 3, 1.023e6, 1575.42e6, 0},     {SYS_GPS, "2X", 5, 1.023e6, 1227.6e6, 0},
    {SYS_GPS, "2W", 7, 10.23e6, 1227.6e6, 0},      {SYS_GPS, "5I", 9, 10.23e6, 1176.45e6, 0},
    {SYS_QZS, "1C", 3, 1.023e6, 1575.42e6, 0},     {SYS_QZS, "2X", 5, 1.023e6, 1227.6e6, 0},
    {SYS_QZS, "5I", 9, 10.23e6, 1176.45e6, 0},     {SYS_GLO, "1C", 4, 0.511e6, 1602e6, 562500.0},
    {SYS_GLO, "2C", 6, 0.511e6, 1246e6, 437500.0}, {SYS_GAL, "1B", 10, 2.046e6, 1575.42e6, 0},
    {SYS_GAL, "7I", 11, 10.23e6, 1207.14e6, 0},    {SYS_GAL, "5I", 12, 10.23e6, 1176.45e6, 0},
    {SYS_CMP, "2I", 0, 2.046e6, 1561.098e6, 0},    {SYS_CMP, "7I", 1, 2.046e6, 1207.14e6, 0},
    {SYS_CMP, "6I", 2, 10.23e6, 1268.52e6, 0},     {SYS_CMP, "1I", 13, 2.046e6, 1575.42e6, 0},
    {SYS_CMP, "5I", 14, 10.23e6, 1176.45e6, 0},    {SYS_IRN, "5X", 15, 1.023e6, 1176.45e6, 0},
};

// Signal index of the raw record by signal type (the inverse of the baseband's table).
constexpr int kTypeToIndex[18] = {0, 1, 2, 3, 6, 4, 7, 8, -1, 5, 9, 10, 11, 12, 13, 14, 15, 16};

const ScenarioSignal kDefaultSignals[] = {
    {SYS_GPS, "1C", 45}, {SYS_GPS, "2X", 42}, {SYS_GPS, "2W", 38}, {SYS_GPS, "5I", 44}, {SYS_GLO, "1C", 44},
    {SYS_GLO, "2C", 41}, {SYS_GAL, "1B", 44}, {SYS_GAL, "5I", 45}, {SYS_GAL, "7I", 44}, {SYS_CMP, "2I", 43},
    {SYS_CMP, "7I", 42}, {SYS_CMP, "6I", 43}, {SYS_QZS, "1C", 44},
};

// The receiver's own GLONASS biases (variant 1), m, channels -7..+7: code L1, code
// L2, phase L1, phase L2.
constexpr double kGloOwn[4][15] = {
    {-0.132, 0, 0, -0.211, 0.071, 0.517, -0.215, 0, -0.064, 0.699, 0.031, 0.296, -0.144, -0.516, 0},
    {-25.758, 0, 0, -9.545, -5.211, -1.421, -0.506, 0, 0.214, 0.941, -1.066, 0.138, -0.308, 0.123, 0},
    {-0.007, 0, 0, 0.022, -0.03, -0.081, 0.053, 0, -0.053, 0.083, 0.03, -0.022, 0.112, 0.059, 0},
    {-0.111, 0, 0, -0.035, -0.088, 0.104, 0.051, 0, -0.049, -0.101, 0.09, 0.039, -0.01, -0.06, 0},
};

const SignalRow* FindSignal(int sys, const char* code) {
    for (const SignalRow& r : kSignals) {
        if (r.sys == sys && std::strcmp(r.code, code) == 0) return &r;
    }
    return nullptr;
}

char SysLetter(int sys) {
    switch (sys) {
        case SYS_GPS:
            return 'G';
        case SYS_GLO:
            return 'R';
        case SYS_GAL:
            return 'E';
        case SYS_QZS:
            return 'J';
        case SYS_CMP:
            return 'C';
        case SYS_IRN:
            return 'I';
        default:
            return 'S';
    }
}

int BitLength(uint32_t v) {
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n;
}

uint32_t Shift(uint32_t v, int d) {
    if (d >= 0) return d >= 32 ? 0 : v << d;
    return -d >= 32 ? 0 : v >> -d;
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int GloChannel(const NavData* nav, int sat) {
    if (!nav || !nav->geph) return 0;
    for (int i = 0; i < nav->ng; i++) {
        if (nav->geph[i].sat == sat) return nav->geph[i].frequency;
    }
    return 0;
}

struct SatSignal {
    const SignalRow* row;
    double cn0;
    ScenarioTruth truth;
    double phaseRange;  // rho + c (b - dts) + trop - iono + phase delay (m)
};

}  // namespace

namespace {

// The baseband's C/N0 rule up to its logarithm: the whole number g it reads as
// 10 log10(100 g) dB-Hz (0 reads as 0).  It never falls as the power word grows.
uint32_t CnoRatio(uint32_t power, uint32_t noise) {
    int n = BitLength(power), o = BitLength(noise);
    uint32_t pn = Shift(power, 30 - n), nn = Shift(noise, 31 - o);
    uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(pn) << 15) / nn);
    uint32_t g = q * q;
    g = g + (g >> 2);
    int d = n - o - 13;
    return Shift(Shift(g, d), d) >> 1;
}

}  // namespace

double GnssScenario::CnoOfWords(uint32_t power, uint32_t noise) {
    if (noise == 0) return 0.0;
    const uint32_t g = CnoRatio(power, noise);
    return g == 0 ? 0.0 : 10.0 * std::log10(g * 100.0);
}

void GnssScenario::CnoWords(double cn0, uint32_t* power, uint32_t* noise) {
    // With noise 2^10 the rule reads about 10 power^2 / 4^11 (before the logarithm).
    *noise = 1024;
    const double est = std::sqrt(std::pow(10.0, cn0 / 10.0) / 100.0 * 4194304.0 / 10.0);
    // The word within 64 of the estimate whose reading is closest to cn0, the smallest
    // of equals.  Words of one ratio read alike and the ratio never falls as the word
    // grows, so the closest reading is the first word of the ratio just below cn0's
    // or just above it: found by halving on the ratio, with the ratio on either side
    // of those two tried too, since the logarithm decides where the two meet.
    const int64_t lo = std::max<int64_t>(1, static_cast<int64_t>(est) - 64);
    const int64_t hi = static_cast<int64_t>(est) + 64;
    auto ratio = [&](int64_t p) { return CnoRatio(static_cast<uint32_t>(p), *noise); };
    auto firstAtLeast = [&](uint64_t g) {  // the first word in [lo, hi] of ratio g or more; hi + 1 if none
        int64_t a = lo, b = hi + 1;
        while (a < b) {
            const int64_t m = a + (b - a) / 2;
            if (ratio(m) >= g)
                b = m;
            else
                a = m + 1;
        }
        return a;
    };
    const double target = std::pow(10.0, cn0 / 10.0) / 100.0;  // the ratio read as cn0
    const int64_t above = firstAtLeast(
        target >= 4294967296.0 ? uint64_t{1} << 32 : static_cast<uint64_t>(std::ceil(std::max(0.0, target))));
    const int64_t below = above > lo ? firstAtLeast(ratio(above - 1)) : hi + 1;
    int64_t tried[4] = {below > lo && below <= hi ? firstAtLeast(ratio(below - 1)) : hi + 1, below, above,
                        above <= hi ? firstAtLeast(uint64_t{ratio(above)} + 1) : hi + 1};
    uint32_t best = static_cast<uint32_t>(std::max(1.0, est));
    double bestErr = 1e9;
    for (int64_t p : tried) {  // in ascending order: the smallest word of equal readings wins
        if (p > hi) continue;
        const double err = std::fabs(CnoOfWords(static_cast<uint32_t>(p), *noise) - cn0);
        if (err < bestErr) {
            bestErr = err;
            best = static_cast<uint32_t>(p);
        }
    }
    *power = best;
}

double GnssScenario::DefaultDelay(int sys, int prn, const char* code, int k) {
    std::string c(code);
    int col = k + 7;
    bool ch = col >= 0 && col < 15;
    switch (sys) {
        case SYS_GPS:
        case SYS_QZS:
            if (c == "2X" || c == "2L") return 153.0;
            if (c == "2W") return 155.5;
            if (c == "5I") return 107.0;
            return -12.0;
        case SYS_GLO:
            if (c == "2C") return -(149.0 + (ch ? kGloOwn[1][col] : 0.0));
            return -(146.0 + (ch ? kGloOwn[0][col] : 0.0));
        case SYS_GAL:
            if (c == "5I") return 106.0;
            if (c == "7I") return 30.0;
            return -12.0;
        case SYS_CMP:
            if (c == "7I") return prn > 18 ? 34.0 : -6.0;
            if (c == "6I") return 124.0;
            if (c == "5I") return 109.0;
            return 0.0;
        case SYS_IRN:
            return -11.0;
        default:
            return 0.0;
    }
}

double GnssScenario::DefaultPhaseDelay(const char* code, int k) {
    int col = k + 7;
    if (col < 0 || col >= 15) return 0.0;
    return std::strcmp(code, "2C") == 0 ? -kGloOwn[3][col] : -kGloOwn[2][col];
}

GnssScenario::GnssScenario(ScenarioConfig config) : config_(std::move(config)), rng_(config_.noiseSeed) {
    if (config_.signals.empty())
        config_.signals.assign(std::begin(kDefaultSignals), std::end(kDefaultSignals));
    lastTime_ = config_.start;
}

GnssScenario::~GnssScenario() {
    if (synth_) {
        GnssScenario_FreeNav(synth_);
        std::free(synth_);
    }
}

const NavData* GnssScenario::NavAt(GnssTime t) {
    if (config_.nav) return config_.nav;
    // Renewed when t passes to another reference time of any system.
    const GnssTime utc = gpst2utc(t);
    const int64_t key[3] = {static_cast<int64_t>(std::floor((t.time + t.sec + 3600.0) / 7200.0)),
                            static_cast<int64_t>(std::floor((t.time + t.sec - 14.0 + 1800.0) / 3600.0)),
                            static_cast<int64_t>(std::floor((utc.time + utc.sec + 450.0) / 900.0))};
    if (synth_ && std::equal(key, key + 3, synthKey_)) return synth_;
    if (!synth_) {
        synth_ = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
        if (!synth_) return nullptr;
    }
    ConstellationOptions opt;
    opt.systems = config_.systems;
    opt.groupDelays = config_.groupDelays;
    if (!GnssScenario_MakeConstellation(t, opt, synth_)) return nullptr;
    std::copy(key, key + 3, synthKey_);
    return synth_;
}

double GnssScenario::GroupDelay(const NavData* nav, int sat, const char* code) {
    if (!nav || !code) return 0.0;
    int prn = 0;
    const int sys = satsys(sat, &prn);
    if (sys == SYS_GLO) {
        if (code[0] != '2' || !nav->geph) return 0.0;
        for (int i = 0; i < nav->ng; i++) {
            if (nav->geph[i].sat == sat) return -nav->geph[i].dTauN * kC;
        }
        return 0.0;
    }
    const Ephemeris* eph = nullptr;
    for (int i = 0; nav->eph && i < nav->n && !eph; i++) {
        if (nav->eph[i].sat == sat) eph = &nav->eph[i];
    }
    if (!eph) return 0.0;
    if (sys == SYS_CMP) {
        if (std::strcmp(code, "2I") == 0) return eph->groupDelay[0] * kC;
        if (std::strcmp(code, "7I") == 0) return eph->groupDelay[1] * kC;
        return 0.0;
    }
    if (sys != SYS_GPS && sys != SYS_QZS && sys != SYS_GAL) return 0.0;
    if (code[0] == '5') return 0.0;
    const SignalRow* row = FindSignal(sys, code);
    if (!row) return 0.0;
    const double r = kFreqL1 / row->freq;
    return r * r * eph->groupDelay[0] * kC;
}

bool GnssScenario::CopyNavBlock(NavBlock* block, GnssTime* at) {
    if (!block) return false;
    std::lock_guard<std::mutex> lk(lock_);
    const NavData* nav = NavAt(lastTime_);
    if (!nav) return false;
    GnssScenario_FillNavBlock(nav, block);
    if (at) *at = lastTime_;
    return true;
}

bool GnssScenario::WriteNavBlock(const std::string& hostPath) {
    std::lock_guard<std::mutex> lk(lock_);
    const NavData* nav = NavAt(lastTime_);
    return nav && GnssScenario_WriteNavFile(nav, lastTime_, hostPath);
}

std::vector<ScenarioTruth> GnssScenario::TakeTruth() {
    std::lock_guard<std::mutex> lk(lock_);
    std::vector<ScenarioTruth> out(truth_.begin(), truth_.end());
    truth_.clear();
    return out;
}

void GnssScenario::KeepTruth(size_t rows) {
    std::lock_guard<std::mutex> lk(lock_);
    config_.truthRows = rows;
    while (truth_.size() > rows) truth_.pop_front();
}

bool GnssScenario::WriteTruth(const std::string& path, const std::vector<ScenarioTruth>& rows) {
    FILE* fp = std::fopen(path.c_str(), "a");
    if (!fp) return false;
    for (const ScenarioTruth& r : rows) {
        int week = 0;
        double tow = time2gpst(r.time, &week);
        int prn = 0;
        satsys(r.sat, &prn);
        std::fprintf(fp,
                     "%d %d %.7f %.12e %d %d %d %d %.4f %.4f %.4f %.12e %.4f %.4f %.6f %.1f %.15e %.4f %.4f "
                     "%.4f %.4f\n",
                     r.side, week, tow, r.b, r.sat, prn, r.type, r.code, r.rs[0], r.rs[1], r.rs[2], r.dts[0],
                     r.rho, r.P, r.Pdot, r.N, r.lambda, r.delay, r.iono, r.trop, r.tgd);
    }
    return std::fclose(fp) == 0;
}

namespace {

// Where the receiver's antenna of a side is at an epoch: ECEF position and velocity
// (m, m/s) and its geodetic position.
struct AntennaAt {
    double rr[3], vr[3], geo[3];
};

AntennaAt AntennaAtEpoch(const ScenarioConfig& cf, GnssTime t, double dt, int side) {
    AntennaAt a{};
    if (cf.motion) {
        cf.motion(t, a.rr, a.vr);
    } else {
        for (int i = 0; i < 3; i++) {
            a.vr[i] = cf.vel[i];
            a.rr[i] = cf.pos[i] + cf.vel[i] * dt;
        }
    }
    if (side == 1)
        for (int i = 0; i < 3; i++) a.rr[i] += cf.baseline[i];
    ecef2pos(a.rr, a.geo);
    return a;
}

// The scenario's signals of a system that the baseband knows.
std::vector<SatSignal> SignalsOfSystem(const ScenarioConfig& cf, int sys) {
    std::vector<SatSignal> sigs;
    for (const ScenarioSignal& s : cf.signals) {
        if (s.sys != sys) continue;
        if (const SignalRow* row = FindSignal(sys, s.code)) sigs.push_back({row, s.cn0, {}, 0.0});
    }
    return sigs;
}

// A satellite as the antenna sees it at reception time t: position and velocity at
// transmission, clock, geometric range, line of sight, light time.
struct SatGeometry {
    double rs[6], dts[2], rho, e[3], tau, azel[2];
};

// The light-time iteration; false when the satellite has no healthy orbit.
bool SatelliteAtTransmission(GnssTime t, int sat, const NavData* nav, const AntennaAt& a, SatGeometry* g) {
    double var;
    int svh = 0;
    bool ok = false;
    g->rho = 0.0;
    g->tau = 0.075;
    for (int it = 0; it < 4; it++) {
        GnssTime ts = timeadd(t, -g->tau);
        if (!satpos(ts, ts, sat, 0, nav, g->rs, g->dts, &var, &svh, nullptr) || svh != 0) break;
        g->rho = geodist(g->rs, a.rr, g->e);
        g->tau = g->rho / kC;
        ok = g->rho > 0.0;
    }
    if (ok) satazel(a.geo, g->e, g->azel);
    return ok;
}

// The range rate with the Earth's rotation (m/s).
double RangeRate(const SatGeometry& g, const AntennaAt& a) {
    const double* rs = g.rs;
    const double* e = g.e;
    return (rs[3] - a.vr[0]) * e[0] + (rs[4] - a.vr[1]) * e[1] + (rs[5] - a.vr[2]) * e[2] +
           kOmgE / kC * (rs[4] * a.rr[0] + rs[1] * a.vr[0] - rs[3] * a.rr[1] - rs[0] * a.vr[1]);
}

// The code phase words of a record (ms, whole chips, 1/65536 chips); false when the
// signal is not carried ("2W" without "1C", or out of the window against it).
bool CodePhaseWords(const SignalRow& row, double pseudorange, double p1c, double rx, uint32_t* ms,
                    uint32_t* whole, uint32_t* frac) {
    *ms = *whole = *frac = 0;
    if (row.type == 7) {
        if (p1c == 0.0) return false;  // "2W" is carried against "1C"
        double x = -(pseudorange - p1c) / kC * row.chipRate;
        double total = (x >= -8.0 && x < 0.0) ? x + 8.0 : x + 24.0;
        if (total < 0.0) return false;
        *whole = static_cast<uint32_t>(std::floor(total));
        *frac = static_cast<uint32_t>(std::lround((total - *whole) * 65536.0));
    } else {
        double tx = rx - pseudorange / kC;
        tx -= std::floor(tx);
        double msd = std::floor(tx * 1000.0);
        double chips = (tx - msd * 1e-3) * row.chipRate;
        double w = std::floor(chips);
        *ms = static_cast<uint32_t>(msd);
        *whole = static_cast<uint32_t>(w);
        *frac = static_cast<uint32_t>(std::lround((chips - w) * 65536.0));
    }
    if (*frac >= 65536) {
        *frac -= 65536;
        (*whole)++;
    }
    return true;
}

// The carrier phase words of a record (whole cycles and 1/65536 cycles).
void CarrierWords(const SignalRow& row, double cycles, double ambiguity, int32_t* whole, uint32_t* frac) {
    double v = -(cycles + ambiguity) - (row.type == 5 ? 0.2213361701714324 : 0.0);
    double vw = std::floor(v);
    uint32_t vf = static_cast<uint32_t>(std::lround((v - vw) * 65536.0));
    if (vf >= 65536) {
        vf -= 65536;
        vw += 1.0;
    }
    *whole = static_cast<int32_t>(vw);
    *frac = vf;
}

// The words of one observation record, in the baseband's layout.
struct RecordWords {
    uint32_t state, ms, whole, frac;
    int32_t carrierWhole;
    uint32_t carrierFrac, power, doppler, noise, lock;
};

std::array<uint8_t, 52> PackRecord(const RecordWords& w) {
    std::array<uint8_t, 52> rec{};
    Put32(&rec[4], w.state);
    Put16(&rec[8], w.frac);
    Put16(&rec[10], w.whole);
    Put32(&rec[12], w.ms);
    Put32(&rec[16], static_cast<uint32_t>(w.carrierWhole));
    Put16(&rec[20], w.carrierFrac);
    Put32(&rec[24], w.power);
    Put32(&rec[28], w.doppler);
    Put32(&rec[32], w.noise);
    Put16(&rec[36], w.lock);
    return rec;
}

}  // namespace

namespace {

// The satellite's terms that every signal of it shares at the epoch.
struct SatTerms {
    int sat, sys, prn, k;  // k: GLONASS frequency channel
    SatGeometry g;
    double rate;        // range rate (m/s)
    double clockRange;  // c (b - dts) (m)
    double clockRate;   // c (bdot - dts') (m/s)
    double trop;        // m
    double ionL1;       // code ionosphere delay on L1 (m)
};

// A code-noise draw (m) of the scenario's generator.
double CodeNoise(double sigma, uint64_t* rng) {
    auto next = [rng]() {
        *rng ^= *rng << 13;
        *rng ^= *rng >> 7;
        *rng ^= *rng << 17;
        return ((*rng >> 11) + 0.5) / 9007199254740992.0;
    };
    return sigma * std::sqrt(-2.0 * std::log(next())) * std::cos(2.0 * M_PI * next());
}

}  // namespace

namespace {

// The truth and phase range of each signal of a satellite; the "1C" pseudorange
// (0 without that signal) that "2W" is carried against.
double SignalRanges(const ScenarioConfig& cf, const NavData* nav, const SatTerms& s, int side, GnssTime t,
                    double b, uint64_t* rng, std::vector<SatSignal>* sigs) {
    double p1c = 0.0;
    for (SatSignal& sig : *sigs) {
        const SignalRow& row = *sig.row;
        double freq = row.freq + s.k * row.dfreq;
        double lambda = kC / freq;
        char key[8];
        std::snprintf(key, sizeof key, "%c%s", SysLetter(s.sys), row.code);
        auto over = cf.delays.find(key);
        // The decoder knows the channel of a GLONASS signal reported by channel only.
        int kd = cf.glonassByChannel ? s.k : 0;
        double delay =
            over != cf.delays.end() ? over->second : GnssScenario::DefaultDelay(s.sys, s.prn, row.code, kd);
        double pdelay =
            s.sys == SYS_GLO && over == cf.delays.end() ? GnssScenario::DefaultPhaseDelay(row.code, kd) : 0.0;
        double iono = s.ionL1 * (kFreqL1 / freq) * (kFreqL1 / freq);
        double noise = 0.0;
        if (cf.noiseSeed && cf.codeNoise > 0.0) noise = CodeNoise(cf.codeNoise, rng);
        ScenarioTruth& tr = sig.truth;
        tr.side = side;
        tr.time = t;
        tr.b = b;
        tr.sat = s.sat;
        tr.type = row.type;
        tr.code = obs2code(row.code, nullptr);
        std::memcpy(tr.rs, s.g.rs, sizeof tr.rs);
        tr.dts[0] = s.g.dts[0];
        tr.dts[1] = s.g.dts[1];
        tr.rho = s.g.rho;
        tr.tgd = cf.groupDelays ? GnssScenario::GroupDelay(nav, s.sat, row.code) : 0.0;
        tr.P = s.g.rho + s.clockRange + delay + s.trop + iono + tr.tgd + noise;
        tr.Pdot = s.rate + s.clockRate;
        tr.lambda = lambda;
        tr.delay = delay;
        tr.iono = iono;
        tr.trop = s.trop;
        tr.elevation = s.g.azel[1];
        sig.phaseRange = s.g.rho + s.clockRange + s.trop - iono + pdelay;
        if (std::strcmp(row.code, "1C") == 0) p1c = tr.P;
    }
    return p1c;
}

// What a tracking channel (side, satellite, block type) keeps from epoch to epoch.
using ChannelKey = std::tuple<int, int, int>;
struct ChannelState {
    std::map<ChannelKey, double>* ambiguity;  // N
    std::map<ChannelKey, int>* lockCount;
};

// The observation record of a signal (its truth gets the ambiguity); false when the
// signal is not carried.
bool SignalRecord(const ScenarioConfig& cf, const SatTerms& s, int side, int index, double p1c, double rx,
                  ChannelState channels, SatSignal* sig, std::array<uint8_t, 52>* rec) {
    const SignalRow& row = *sig->row;
    ScenarioTruth& tr = sig->truth;
    bool msClear = false, slip = false;
    for (auto& [cs, ct] : cf.msFlagClear) msClear |= cs == s.sat && (ct < 0 || ct == row.type);
    for (auto& [ls, le] : cf.lossOfLock) slip |= ls == s.sat && le == index;
    RecordWords w{};
    if (!CodePhaseWords(row, tr.P, p1c, rx, &w.ms, &w.whole, &w.frac)) return false;
    const ChannelKey key = std::make_tuple(side, s.sat, row.type);
    double cycles = sig->phaseRange / tr.lambda;
    auto amb = channels.ambiguity->find(key);
    if (amb == channels.ambiguity->end() || slip)
        amb = channels.ambiguity->insert_or_assign(key, -std::floor(cycles)).first;
    tr.N = amb->second;
    CarrierWords(row, cycles, tr.N, &w.carrierWhole, &w.carrierFrac);
    w.doppler = static_cast<uint32_t>(static_cast<int32_t>(std::lround(-tr.Pdot / tr.lambda / kDopplerUnit)));
    GnssScenario::CnoWords(sig->cn0, &w.power, &w.noise);
    int& lc = (*channels.lockCount)[key];
    if (slip) lc = 0;
    w.lock = static_cast<uint32_t>(std::min(128 + lc++, 32767));
    uint32_t flags = (msClear ? 0u : 1u) | 2u | (slip ? 8u : 0u);
    uint32_t prnWord = s.sys == SYS_GLO && cf.glonassByChannel ? static_cast<uint32_t>(100 + s.k)
                                                               : static_cast<uint32_t>(s.prn);
    w.state = (static_cast<uint32_t>(cf.trackingState) & 0xF) | (prnWord & 0xFF) << 5 |
              static_cast<uint32_t>(kTypeToIndex[row.type]) << 16 | flags << 28;
    *rec = PackRecord(w);
    return true;
}

// The records of one satellite, and how it is placed.
struct SatRecords {
    double elevation;
    std::vector<std::array<uint8_t, 52>> records;
    int sat;
    double tau;  // light time (s)
};

// The records of the highest satellites first, at most kMaxRecords of them; the
// satellites placed with their light time.
std::vector<std::pair<int, double>> PlaceRecords(std::vector<SatRecords>* sats, SimEpochData* out) {
    std::stable_sort(sats->begin(), sats->end(),
                     [](const SatRecords& a, const SatRecords& b) { return a.elevation > b.elevation; });
    out->records.clear();
    std::vector<std::pair<int, double>> placedSats;
    for (const SatRecords& sr : *sats) {
        bool any = false;
        for (const auto& rec : sr.records) {
            if (out->records.size() < kMaxRecords) {
                out->records.push_back(rec);
                any = true;
            }
        }
        if (any) placedSats.emplace_back(sr.sat, sr.tau);
    }
    return placedSats;
}

// The truth rows of what was placed (the highest first), the newest `keep` kept.
void KeepPlacedTruth(std::vector<ScenarioTruth> rows, size_t placed, size_t keep,
                     std::deque<ScenarioTruth>* truth) {
    std::stable_sort(rows.begin(), rows.end(), [](const ScenarioTruth& a, const ScenarioTruth& b) {
        return a.elevation > b.elevation;
    });
    if (rows.size() > placed) rows.resize(placed);
    if (keep == 0) return;
    const size_t from = rows.size() > keep ? rows.size() - keep : 0;
    truth->insert(truth->end(), rows.begin() + static_cast<std::ptrdiff_t>(from), rows.end());
    while (truth->size() > keep) truth->pop_front();
}

}  // namespace

void GnssScenario::Epoch(const SimEpochTime& epoch, SimEpochData* out) {
    std::lock_guard<std::mutex> lk(lock_);
    const ScenarioConfig& cf = config_;
    const int side = epoch.side == 1 ? 1 : 0;
    const GnssTime t = epoch.gpsTime;
    const double dt = timediff(t, cf.start);
    const AntennaAt ant = AntennaAtEpoch(cf, t, dt, side);
    const ScenarioClock& ck = cf.clock[side];
    const double b = ck.counter ? epoch.counterOffset : ck.offset + ck.drift * dt;
    const double bdot = ck.counter ? 0.0 : ck.drift;
    const double rx = epoch.fraction * 1e-4;
    const int index = epochIndex_[side]++;
    lastTime_ = t;
    const NavData* nav = NavAt(t);

    std::vector<SatRecords> sats;
    std::vector<ScenarioTruth> rows;
    for (int sat = 1; sat <= MAXSAT && nav; sat++) {
        SatTerms s{};
        s.sat = sat;
        s.sys = satsys(sat, &s.prn);
        std::vector<SatSignal> sigs = SignalsOfSystem(cf, s.sys);
        if (sigs.empty()) continue;
        if (!SatelliteAtTransmission(t, sat, nav, ant, &s.g)) continue;
        if (s.g.azel[1] < cf.elevationMask) continue;
        s.rate = RangeRate(s.g, ant);
        s.clockRange = kC * (b - s.g.dts[0]);
        s.clockRate = kC * (bdot - s.g.dts[1]);
        s.trop = cf.atmosphere ? tropmodel(t, ant.geo, s.g.azel, 0.7) : 0.0;
        s.ionL1 = cf.atmosphere ? ionmodel(t, nav->ionUtc.ionGps, ant.geo, s.g.azel) : 0.0;
        s.k = s.sys == SYS_GLO ? GloChannel(nav, sat) : 0;

        const double p1c = SignalRanges(cf, nav, s, side, t, b, &rng_, &sigs);
        SatRecords sr{s.g.azel[1], {}, sat, s.g.tau};
        for (SatSignal& sig : sigs) {
            std::array<uint8_t, 52> rec;
            if (!SignalRecord(cf, s, side, index, p1c, rx, {&ambiguity_, &lockCount_}, &sig, &rec)) continue;
            sr.records.push_back(rec);
            rows.push_back(sig.truth);
        }
        if (!sr.records.empty()) sats.push_back(std::move(sr));
    }
    const std::vector<std::pair<int, double>> placedSats = PlaceRecords(&sats, out);
    if (side == 0 && cf.navMessages && nav) NavMessages(t, nav, placedSats, out);
    KeepPlacedTruth(std::move(rows), out->records.size(), cf.truthRows, &truth_);
}

namespace {

// The SV id of an LNAV subframe 4 almanac page (pages 2-5 and 7-10: SVs 25-32), 0 for other pages.
int AlmanacSvOfPage4(int page) {
    static const int kSv[11] = {0, 0, 25, 26, 27, 28, 0, 29, 30, 31, 32};
    return page >= 1 && page <= 10 ? kSv[page] : 0;
}

// A BeiDou almanac page of D1 subframe 4 or 5 (fraid 4, 5; page 1-24) or D2 subframe 5
// (D2 true: fraid 5, page 1-120) with its SOW, for the BDT week; amId the group of the
// extended pages (1: PRN 31-43, 2: 44-56, 3: 57-63).  The almanac set of the 720 s
// superframe, toa the last multiple of 4,096 s at its start.  False for a page that
// carries no almanac data here (grid, time offsets, a satellite the scenario lacks).
bool BdsAlmanacPage(const NavData* nav, int week, int fraid, int page, int sow, int amId, bool d2,
                    uint8_t frame[38]) {
    const double toa = std::floor((sow - sow % 720) / 4096.0) * 4096.0;
    // Page numbers of D1 subframe 5 as D2 subframe 5 numbers them.
    const int healthPage = d2 ? 35 : 7, refPage = d2 ? 36 : 8;  // health words, WNa and toa
    const int extHealthPage = d2 ? 116 : 24;
    if (fraid == 5 && (page == healthPage || page == refPage || page == extHealthPage)) {
        NavFrame_BdsAlmRef(fraid, page, sow, page == refPage ? week : -1, toa,
                           page == extHealthPage ? amId : 0, frame);
        return true;
    }
    int prn = 0, bits = 3;
    if (fraid == 4 && !d2) prn = page;
    if (fraid == 5 && !d2 && page <= 6) prn = 24 + page;
    if (fraid == 5 && d2 && page >= 37 && page <= 60) prn = page - 36;
    if (fraid == 5 && d2 && page >= 95 && page <= 100) prn = page - 70;
    const int ext = d2 ? page - 92 : page;  // extended pages as D1 numbers them (11-23)
    if (fraid == 5 && ext >= 11 && ext <= 23) {
        static const int kBase[4] = {0, 31, 44, 57};
        prn = kBase[amId] + ext - 11;
        bits = amId;
        if (prn > 63) prn = 0;
    }
    const int sat = prn > 0 ? satno(SYS_CMP, prn) : 0;
    if (sat <= 0 || !nav->eph[sat - 1].sat) return false;
    Almanac alm;
    NavAlm_Kepler(nav->eph[sat - 1], week, toa, &alm);
    NavFrame_BdsAlm(&alm, fraid, page, sow, bits, frame);
    return true;
}

// A satellite whose messages are on the air, and the clock that numbers its units:
// the system's week and seconds (GLONASS: UTC seconds, frames on whole 30 s of it),
// the unit's length, and how long after a unit starts its content is complete.
struct NavSat {
    int sat = 0, sys = 0, prn = 0;
    bool bdsGeo = false;
    const Ephemeris* e = nullptr;
    const GloEphemeris* g = nullptr;
    int week = 0;
    double sow = 0.0, period = 6.0, lag = 0.0;
};

// The satellite of a placed record as its messages need it; false for a system
// without messages here or a satellite without ephemeris.
bool NavSatAt(const NavData* nav, int sat, GnssTime ts, NavSat* s) {
    s->sat = sat;
    s->sys = satsys(sat, &s->prn);
    const int sys = s->sys;
    if (sys != SYS_GPS && sys != SYS_QZS && sys != SYS_GAL && sys != SYS_CMP && sys != SYS_GLO) return false;
    s->bdsGeo = sys == SYS_CMP && (s->prn <= 5 || s->prn >= 59);
    s->e = &nav->eph[sat - 1];
    s->g = sys == SYS_GLO && nav->geph && s->prn <= nav->ngmax ? &nav->geph[s->prn - 1] : nullptr;
    if (sys == SYS_GLO ? !s->g || !s->g->sat : !s->e->sat) return false;
    if (sys == SYS_GLO) {
        const GnssTime u = gpst2utc(ts);
        s->sow = static_cast<double>(u.time) + u.sec;
        s->period = 2.0;
    } else if (sys == SYS_CMP) {
        s->sow = time2bdt(gpst2bdt(ts), &s->week);
        if (s->bdsGeo) {
            s->period = 3.0;  // D2 frames; only their first subframe (0.6 s) is sent
            s->lag = 0.6;
        }
    } else if (sys == SYS_GAL) {
        s->sow = time2gst(ts, &s->week);
        s->period = 1.0;
    } else {
        s->sow = time2gpst(ts, &s->week);
    }
    return true;
}

// String n of the 30 s frame spans [2(n - 1), 2n) s of it; strings 6-15 carry the
// almanacs.  Numbered as the observations are (slot, or 100 + frequency channel).
NavMsgBytes GloString(const NavData* nav, const NavSat& s, long long k, bool byChannel) {
    const long long begin = 2 * (k - 1);
    const int n = static_cast<int>(((k - 1) % 15) + 1);
    const long long moscow = begin - 2 * (n - 1) + 10800;  // frame start, Moscow time
    uint8_t str[11];
    if (n > 5) {
        // Strings 6-15 of frame f (0-4) of the 150 s superframe: slots 5f + 1 to
        // 5f + 5 in pairs; frame 4 slots 21-24, then strings 14 and 15 without data.
        const int f = static_cast<int>((moscow % 86400) / 30 % 5);
        const int slot = 5 * f + (n - 6) / 2 + 1;
        GloAlmanacWords alm{};
        if (slot <= 24 && nav->geph && slot <= nav->ngmax && nav->geph[slot - 1].sat) {
            GnssTime day{};
            day.time = moscow - moscow % 86400 - 10800;  // the Moscow day's start, UTC
            NavAlm_Glonass(nav->geph[slot - 1], utc2gpst(day), &alm);
        }
        NavFrame_GloAlm(alm, n, str);
    } else if (n == 5) {
        const long long days = moscow / 86400 - 9496;  // from 1996-01-01
        NavFrame_GloTime(static_cast<int>(days % 1461 + 1), nav->gloTauC, static_cast<int>(days / 1461 + 1),
                         nav->gloTauGps, str);
    } else {
        NavFrame_GloEph(*s.g, n, static_cast<double>(moscow % 86400), str);
    }
    return NavMsg_Glo(str, byChannel ? 100 + s.g->frequency : s.prn);
}

// The LNAV almanac subframe (GPS: subframe 5 and the almanac pages of 4; QZSS: its
// own almanacs, data id 3, subframe 5 pages 1-9 PRN 193-201; page 25 the reference
// page) of the 750 s superframe, toa the last multiple of 4,096 s at its start.
void LnavAlmanac(const NavData* nav, int sys, int sfid, int page, int tow, int almWeek, uint8_t frame[30]) {
    const int start = ((tow - 1) * 6 / 750) * 750;
    const double toa = std::floor(start / 4096.0) * 4096.0;
    const int sv = sfid == 5 ? page : AlmanacSvOfPage4(page);
    const int s = page == 25 ? 0 : sys == SYS_QZS ? satno(SYS_QZS, 192 + sv) : satno(SYS_GPS, sv);
    if (page == 25) {
        NavFrame_LnavAlmRef(sfid, sys == SYS_QZS ? 3 : 1, almWeek, toa, tow, frame);
    } else if (s > 0 && nav->eph[s - 1].sat) {
        Almanac alm;
        NavAlm_Kepler(nav->eph[s - 1], almWeek, toa, &alm);
        NavFrame_LnavAlm(alm, sfid, tow, frame);
    } else {
        NavFrame_LnavDummy(sfid, tow, frame);
    }
}

// The GPS or QZSS LNAV subframe of unit k.
NavMsgBytes LnavSubframe(const NavData* nav, const NavSat& s, long long k) {
    const int tow = static_cast<int>(k == 0 ? 100800 : k);  // HOW TOW count of the subframe
    const int sfid = (tow - 1) % 5 + 1;
    const int page = ((tow - 1) / 5) % 25 + 1;
    const bool qzs = s.sys == SYS_QZS;
    uint8_t frame[30];
    if (sfid <= 3) {
        NavFrame_LnavEph(*s.e, sfid, tow, frame);
    } else if (sfid == 4 && page == 18) {
        NavFrame_LnavIonUtc(qzs ? nav->ionUtc.ionQzs : nav->ionUtc.ionGps,
                            qzs ? nav->ionUtc.utcQzs : nav->ionUtc.utcGps, tow, qzs ? 3 : 1, frame);
    } else if (!qzs ? sfid == 5 || AlmanacSvOfPage4(page) || page == 25
                    : sfid == 5 && (page <= 9 || page == 25)) {
        LnavAlmanac(nav, s.sys, sfid, page, tow, k == 0 ? s.week - 1 : s.week, frame);
    } else {
        NavFrame_LnavDummy(sfid, tow, frame);
    }
    return NavMsg_Lnav(frame, s.prn);
}

// D2 subframe 1 of frame f carries page f mod 10 + 1 (page 1 on whole 30 s); the
// almanac page of subframe 5 of the frame before (its last 0.6 s ended at 3f s) goes
// to held ahead of it.
NavMsgBytes BdsD2Subframe(const NavData* nav, const NavSat& s, long long k, std::deque<NavMsgBytes>* held) {
    const long long f = k < 0 ? k + 604800 / 3 : k;
    uint8_t frame[38];
    const long long before = f > 0 ? f - 1 : 604800 / 3 - 1;
    if (BdsAlmanacPage(nav, s.week, 5, static_cast<int>(before % 120) + 1, static_cast<int>(3 * before),
                       static_cast<int>(before / 120 % 3) + 1, true, frame))
        held->push_back(NavMsg_Bds(frame, true, s.prn));
    NavFrame_BdsD2Eph(*s.e, static_cast<int>(f % 10) + 1, static_cast<int>(3 * f), nav->ionUtc.ionBds, frame);
    return NavMsg_Bds(frame, true, s.prn);
}

// The BeiDou D1 subframe of unit k; false for an almanac page that carries nothing here.
bool BdsD1Subframe(const NavData* nav, const NavSat& s, long long k, NavMsgBytes* msg) {
    const int start = static_cast<int>((k == 0 ? 100800 : k) - 1) * 6;  // SOW of the subframe
    const int fraid = (start / 6) % 5 + 1;
    uint8_t frame[38];
    if (fraid > 3) {
        // Main frame j: page j mod 24 + 1; the extended pages' group turns every 12 min.
        const int j = start / 30;
        if (!BdsAlmanacPage(nav, s.week, fraid, j % 24 + 1, start, j / 24 % 3 + 1, false, frame))
            return false;
    } else {
        NavFrame_BdsD1Eph(*s.e, fraid, start, nav->ionUtc.ionBds, frame);
    }
    *msg = NavMsg_Bds(frame, false, s.prn);
    return true;
}

// The Galileo E1-B page part of unit k.  The nominal subframe (15 pages of 2 s) has
// its word types by page; pages 3 and 4 carry almanac word types 7 and 8 in the even
// subframes of the 720 s frame, 9 and 10 in the odd ones (word type 6 is not sent:
// word 0 in its place).
NavMsgBytes GalPagePart(const NavData* nav, const NavSat& s, long long k) {
    static const int kGalPages[15] = {2, 4, 0, 7, 8, 0, 0, 0, 0, 0, 1, 3, 5, 0, 0};
    const int partStart = static_cast<int>((k == 0 ? 604800 : k) - 1);
    const int pageStart = partStart - partStart % 2;
    const int subframe = (pageStart % 720) / 30;
    int type = kGalPages[(pageStart % 30) / 2];
    uint8_t word[16], even[15], odd[15];
    if (type == 7 || type == 8) {
        // Subframes 2j and 2j + 1 carry the almanacs of SVIDs 3j + 1 to 3j + 3.
        type += 2 * (subframe % 2);
        Almanac alm[3];
        const Almanac* sats[3] = {};
        for (int i = 0; i < 3; i++) {
            const int sat = satno(SYS_GAL, 3 * (subframe / 2) + 1 + i);
            if (sat <= 0 || !nav->eph[sat - 1].sat) continue;
            NavAlm_Galileo(nav->eph[sat - 1], &alm[i]);
            sats[i] = &alm[i];
        }
        NavFrame_GalAlmWord(sats, type, 0, word);
    } else {
        NavFrame_GalWord(*s.e, type, s.week, pageStart, word);
    }
    NavFrame_GalParts(word, even, odd);
    return NavMsg_GalPart(partStart % 2 ? odd : even, s.prn);
}

// The first message channel (0-71) no satellite holds; 72 when all are held.
int FreeNavChannel(const std::map<int, int>& held) {
    int free = 0;
    for (bool used = true; used && free < 72; free += used ? 1 : 0) {
        used = false;
        for (const auto& [s2, c2] : held) used |= c2 == free;
    }
    return free;
}

}  // namespace

// Units on the air: GPS/QZSS LNAV and BeiDou D1 subframes of 6 s (unit k ends at
// 6k s of the system's week), BeiDou D2 frames of 3 s (subframe 1 of the frame that
// starts at 3k s is sent once its 0.6 s are on the air), Galileo E1-B page parts of
// 1 s, GLONASS strings of 2 s (unit k ends at 2k s of UTC).  A satellite seen for
// the first time sends from the next whole unit on (Galileo: the next whole page).
void GnssScenario::NavMessages(GnssTime t, const NavData* nav,
                               const std::vector<std::pair<int, double>>& placed, SimEpochData* out) {
    for (const auto& [sat, tau] : placed) {
        NavSat s;
        if (!NavSatAt(nav, sat, timeadd(t, -tau), &s))
            continue;  // at the transmission time of what arrives now
        // Unit k ends at k * period; D2: the frame that starts at 3k s, its subframe 1 on the air.
        const long long k = static_cast<long long>(std::floor((s.sow - s.lag) / s.period));
        const long long unit = static_cast<long long>(s.week) * 1000000LL + k;
        auto last = navLastUnit_.find(sat);
        if (last == navLastUnit_.end()) {
            // Galileo starts with the even part of a page (the next part starts at the second `unit`).
            const bool oddNext = s.sys == SYS_GAL && (static_cast<long long>(std::floor(s.sow)) & 1);
            navLastUnit_[sat] = unit + (oddNext ? 1 : 0);
            continue;
        }
        if (unit <= last->second) {
            // A unit held back (the baseband hands over one message a channel and epoch).
            auto held = navHeld_.find(sat);
            auto ch = navChannel_.find(sat);
            if (held != navHeld_.end() && !held->second.empty() && ch != navChannel_.end()) {
                out->messages.emplace_back(ch->second, held->second.front());
                held->second.pop_front();
            }
            continue;
        }
        if (unit > last->second + 1) navHeld_.erase(sat);  // out of sight meanwhile: what was held is stale
        last->second = unit;
        auto ch = navChannel_.find(sat);
        if (ch == navChannel_.end()) {
            const int free = FreeNavChannel(navChannel_);
            if (free >= 72) continue;
            ch = navChannel_.emplace(sat, free).first;
        }
        NavMsgBytes msg{};
        if (s.sys == SYS_GLO) {
            msg = GloString(nav, s, k, config_.glonassByChannel);
        } else if (s.sys == SYS_GPS || s.sys == SYS_QZS) {
            msg = LnavSubframe(nav, s, k);
        } else if (s.bdsGeo) {
            msg = BdsD2Subframe(nav, s, k, &navHeld_[sat]);
        } else if (s.sys == SYS_CMP) {
            if (!BdsD1Subframe(nav, s, k, &msg)) continue;
        } else {
            msg = GalPagePart(nav, s, k);
        }
        std::deque<NavMsgBytes>& held = navHeld_[sat];
        held.push_back(msg);
        out->messages.emplace_back(ch->second, held.front());
        held.pop_front();
    }
}

SimEpochSource GnssScenario_Source(GnssScenario* scenario) {
    return [scenario](const SimEpochTime& epoch, SimEpochData* out) {
        if (scenario) scenario->Epoch(epoch, out);
    };
}

bool GnssScenario_LoadNavBlock(const std::string& path, NavData* nav) {
    if (!nav) return false;
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return false;
    auto* blk = static_cast<NavBlock*>(std::calloc(1, sizeof(NavBlock)));
    size_t got = blk ? std::fread(blk, 1, sizeof(NavBlock), fp) : 0;
    // A bare block, or eph.dat: the block and its 16-byte time.
    uint8_t trailer[17];
    const size_t more = std::fread(trailer, 1, sizeof trailer, fp);
    bool whole = got == sizeof(NavBlock) && (more == 0 || more == 16);
    std::fclose(fp);
    if (!whole) {
        std::free(blk);
        return false;
    }
    nav->eph = static_cast<Ephemeris*>(std::malloc(sizeof(blk->eph)));
    nav->geph = static_cast<GloEphemeris*>(std::malloc(sizeof(blk->geph)));
    if (!nav->eph || !nav->geph) {
        std::free(blk);
        GnssScenario_FreeNav(nav);
        return false;
    }
    std::memcpy(nav->eph, blk->eph, sizeof(blk->eph));
    nav->n = nav->nmax = MAXSAT;
    std::memcpy(nav->geph, blk->geph, sizeof(blk->geph));
    nav->ng = nav->ngmax = kNSatGlo;
    nav->ionUtc = blk->ionUtc;
    std::free(blk);
    return true;
}

void GnssScenario_FreeNav(NavData* nav) {
    if (!nav) return;
    std::free(nav->eph);
    std::free(nav->geph);
    nav->eph = nullptr;
    nav->geph = nullptr;
    nav->n = nav->nmax = nav->ng = nav->ngmax = 0;
}

namespace {

struct SettingsScenario {
    NavData nav{};
    GnssScenario* scenario = nullptr;
};
std::mutex g_holdersLock;
std::vector<SettingsScenario*> g_holders;

bool IsBdsGeo(int prn) {
    return prn <= 5 || prn >= 59;
}

// A navigation block without BeiDou GEO satellites is given those of the synthetic
// constellation as at t: the sky over the scenario has them, and the receiver learns
// their ephemerides from the air.
void AddBdsGeos(NavData* nav, GnssTime t, bool groupDelays) {
    for (int prn = 1; prn <= 63; prn++) {
        const int sat = satno(SYS_CMP, prn);
        if (IsBdsGeo(prn) && nav->eph[sat - 1].sat) return;
    }
    auto* synth = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    if (!synth) return;
    ConstellationOptions options;
    options.systems = SYS_CMP;
    options.groupDelays = groupDelays;
    if (GnssScenario_MakeConstellation(t, options, synth)) {
        for (int prn = 1; prn <= 63; prn++) {
            const int sat = satno(SYS_CMP, prn);
            if (IsBdsGeo(prn) && synth->eph[sat - 1].sat) nav->eph[sat - 1] = synth->eph[sat - 1];
        }
    }
    GnssScenario_FreeNav(synth);
    std::free(synth);
}

}  // namespace

GnssScenario* GnssScenario_FromSettings() {
    const std::string path = platformSetting("sim_scenario_nav", "");
    const std::string pos = platformSetting("sim_scenario_pos", "-2272222.76,5009087.27,3218269.77");
    if (path.empty()) return nullptr;
    ScenarioConfig cf;
    if (std::sscanf(pos.c_str(), "%lf,%lf,%lf", &cf.pos[0], &cf.pos[1], &cf.pos[2]) != 3) return nullptr;
    // A real sky by default: each can be turned off with its setting at 0.
    cf.atmosphere = platformSettingInt("sim_scenario_atmosphere", 1) != 0;
    cf.groupDelays = platformSettingInt("sim_scenario_group_delays", 1) != 0;
    cf.navMessages = platformSettingInt("sim_scenario_nav_messages", 1) != 0;
    // The receiver rides the simulated vehicle (standing still at pos by default).
    SimVehicle vehicle;
    std::string why;
    if (!SimVehicle_FromSettings(&vehicle, &why)) {
        std::fprintf(stderr, "sim: no GNSS scenario: %s\n", why.c_str());
        return nullptr;
    }
    if (vehicle.trajectory.motion != ImuGenMotion::Stationary) {
        cf.motion = [vehicle](GnssTime t, double* p, double* v) {
            ImuGenTruth truth;
            SimVehicle_Truth(vehicle, t, &truth);
            std::memcpy(p, truth.pos, sizeof truth.pos);
            std::memcpy(v, truth.vel, sizeof truth.vel);
        };
    }
    auto* holder = new SettingsScenario;
    if (path == "synthetic") {
        cf.start = BoardSim_TrueGpsTime();
    } else {
        if (!GnssScenario_LoadNavBlock(path, &holder->nav)) {
            delete holder;
            return nullptr;
        }
        cf.nav = &holder->nav;
        // The BeiDou satellites fly the sets their D1 messages carry (a file's set may
        // have its times off the message's 8 s grid, or values between its steps).
        for (int prn = 1; prn <= 63; prn++) {
            Ephemeris& e = holder->nav.eph[satno(SYS_CMP, prn) - 1];
            if (e.sat && !IsBdsGeo(prn)) NavEph_BdsD1Broadcast(&e);
        }
        for (int i = 0; i < MAXSAT; i++) {
            if (holder->nav.eph[i].sat) {
                cf.start = holder->nav.eph[i].toe;
                break;
            }
        }
        AddBdsGeos(&holder->nav, cf.start, cf.groupDelays);
    }
    holder->scenario = new GnssScenario(cf);
    std::lock_guard<std::mutex> lk(g_holdersLock);
    g_holders.push_back(holder);
    return holder->scenario;
}

bool GnssScenario_WriteNavBlock(GnssScenario* scenario, const char* boardPath) {
    if (!scenario || !boardPath) return false;
    const std::string host = platformMapPath(std::string(boardPath));
    return !host.empty() && scenario->WriteNavBlock(host);
}

void GnssScenario_Release(GnssScenario* scenario) {
    std::lock_guard<std::mutex> lk(g_holdersLock);
    for (auto it = g_holders.begin(); it != g_holders.end(); ++it) {
        if ((*it)->scenario == scenario) {
            delete (*it)->scenario;
            GnssScenario_FreeNav(&(*it)->nav);
            delete *it;
            g_holders.erase(it);
            return;
        }
    }
}
