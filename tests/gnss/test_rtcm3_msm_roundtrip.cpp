// MSM7 round trip of a whole epoch of every system: encoded, decoded, encoded again from what was decoded
// and decoded again, with the rough range of every satellite read off the wire, and pyrtcm (an independent
// decoder, run by tools/msm_pyrtcm.py) reading the same frames. One GLONASS satellite has its L2
// pseudorange 200 m beyond L1, farther than a rough range taken from L1 alone lets the fine field reach.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>
#include <sstream>

#include "gnss/rtcm3_internal.h"
#include "rtcm3_test_util.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

constexpr double kCms = 299792.458;
constexpr double kGrid = kCms / 1024.0;            // rough range step
constexpr double kRangeLsb = kCms / 536870912.0;   // 2^-29 ms
constexpr double kPhaseLsb = kCms / 2147483648.0;  // 2^-31 ms
constexpr double kRateLsb = 0.0001;

struct SysCase {
    int sys, base;
    std::vector<int> prns;
    std::vector<const char*> codes;  // one per slot
};

// NavIC has a single signal in the MSM table; every other system two or three.
const std::vector<SysCase> kSystems = {
    {SYS_GPS, 1070, {3, 9, 22}, {"1C", "2W", "5X"}}, {SYS_GLO, 1080, {2, 7, 11}, {"1C", "2P", ""}},
    {SYS_GAL, 1090, {4, 27}, {"1X", "7X", "5X"}},    {SYS_SBS, 1100, {125, 133}, {"1C", "", "5I"}},
    {SYS_QZS, 1110, {193, 194}, {"1C", "2L", ""}},   {SYS_CMP, 1120, {8, 24, 41}, {"2I", "", "6I"}},
    {SYS_IRN, 1130, {2, 5}, {"5X", "", ""}},
};
constexpr int kFarGlo = 7;  // the GLONASS satellite whose L2 lies 200 m beyond L1

double lambdaOf(const RtcmControl* rtcm, int sat, uint8_t c) {
    return satwavelen(sat, code2index(sat, c) - 1, c, &rtcm->navigation);
}

// Largest error of a value held in single precision (the Doppler).
double floatError(double v) {
    return std::fabs(v) * 6e-8;
}

double gridOf(double range) {
    return std::floor(range / kGrid + 0.5) * kGrid;
}

void addGloEphemerides(RtcmControl* rtcm, GnssTime t) {
    for (int prn : kSystems[1].prns) {
        GloEphemeris& g = rtcm->navigation.geph[prn - 1];
        g.sat = static_cast<int16_t>(satno(SYS_GLO, prn));
        g.frequency = prn - 6;
        g.toe = g.tof = t;
    }
}

void fillEpoch(RtcmControl* out, GnssTime t) {
    int n = 0;
    for (const SysCase& sc : kSystems) {
        for (int prn : sc.prns) {
            int sat = satno(sc.sys, prn);
            ObsData& o = out->observations.data[n++];
            o = ObsData{};
            o.time = t;
            o.sat = static_cast<uint8_t>(sat);
            // L1 100 m above a grid point: the nearest grid point leaves L2 at 300 m for the far satellite
            double first = gridOf(2.1e7 + prn * 87654.321) + 100.0 + (prn % 5) * 7.3;
            for (int j = 0; j < 3; j++) {
                if (!*sc.codes[j]) continue;
                o.code[j] = code(sc.codes[j]);
                double lam = lambdaOf(out, sat, o.code[j]);
                EXPECT_GT(lam, 0.0) << sc.codes[j] << " sat " << sat;
                o.range[j] = first + ((sc.sys == SYS_GLO && prn == kFarGlo) ? 200.0 * j : 2.345 * j);
                o.phase[j] = o.range[j] / lam + 5432.1 + 17.37 * j;
                o.doppler[j] = static_cast<float>((-412.3456 + prn * 5.4321 + j * 0.0123) / lam);
                o.snr[j] = static_cast<uint8_t>(4 * (35 + j) + 1);
            }
        }
    }
    out->observations.count = n;
}

// One epoch as the base-station output sends it: one MSM7 per system, sync 1 while more follow.
std::vector<std::vector<uint8_t>> sendEpoch(RtcmControl* out) {
    for (int i = 0; i < out->observations.count; i++) out->observations.data[i].receiver = 0;
    out->epochComplete = 1;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k < kSystems.size(); k++) {
        EXPECT_EQ(gen_rtcm3(out, kSystems[k].base + 7, k + 1 < kSystems.size()), 1) << kSystems[k].base;
        EXPECT_EQ(out->epochComplete, 1);
        frames.emplace_back(out->frameBuffer, out->frameBuffer + out->frameBytes);
    }
    return frames;
}

void decodeAll(RtcmControl* in, const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<int> results;
    for (const auto& f : frames) results.push_back(feedFrame(in, f));
    std::vector<int> want(frames.size(), 4);
    want.back() = 1;
    EXPECT_EQ(results, want);
}

// Rough range (m) of each satellite of an MSM7 frame, by satellite id, read off the header's masks.
std::map<int, double> roughRanges(const std::vector<uint8_t>& f) {
    const uint8_t* b = f.data();
    std::vector<int> ids;
    for (int k = 0; k < 64; k++)
        if (getbitu(b, 97 + k, 1)) ids.push_back(k + 1);
    int nsig = 0;
    for (int k = 0; k < 32; k++) nsig += static_cast<int>(getbitu(b, 161 + k, 1));
    const int nsat = static_cast<int>(ids.size());
    const int ms = 193 + nsat * nsig, mod = ms + nsat * 8 + nsat * 4;
    std::map<int, double> out;
    for (int i = 0; i < nsat; i++) {
        uint32_t whole = getbitu(b, ms + 8 * i, 8), frac = getbitu(b, mod + 10 * i, 10);
        out[ids[i]] = whole == 255 ? 0.0 : (whole * 1024.0 + frac) * kGrid;
    }
    return out;
}

class MsmRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        t = testEpoch();
        out->stationId = in->stationId = again->stationId = 77;
        addGloEphemerides(out.get(), t);
        addGloEphemerides(again.get(), t);
        in->epochTime = again->epochTime = back->epochTime = timeadd(t, -10.0);
        fillEpoch(out.get(), t);
        out->epochTime = t;
        frames = sendEpoch(out.get());
        decodeAll(in.get(), frames);
        // the decoded epoch goes out again from a second record
        memcpy(again->observations.data, in->observations.data, sizeof(ObsData) * in->observations.count);
        again->observations.count = in->observations.count;
        again->epochTime = in->epochTime;
        framesAgain = sendEpoch(again.get());
        decodeAll(back.get(), framesAgain);
    }
    GnssTime t;
    RtcmRecord out, in, again, back;
    std::vector<std::vector<uint8_t>> frames, framesAgain;
};

TEST_F(MsmRoundTrip, EveryCellKeepsRangeDopplerAndPhase) {
    ASSERT_EQ(in->observations.count, out->observations.count);
    ASSERT_EQ(back->observations.count, out->observations.count);
    for (int i = 0; i < out->observations.count; i++) {
        const ObsData& o = out->observations.data[i];
        const ObsData* d = findSat(in.get(), o.sat);
        const ObsData* d2 = findSat(back.get(), o.sat);
        ASSERT_TRUE(d && d2) << "sat " << int(o.sat);
        for (int j = 0; j < 3; j++) {
            SCOPED_TRACE("sat " + std::to_string(o.sat) + " slot " + std::to_string(j));
            EXPECT_EQ(d->code[j], o.code[j]);
            EXPECT_EQ(d2->code[j], o.code[j]);
            if (!o.code[j]) continue;
            const double lam = lambdaOf(out.get(), o.sat, o.code[j]);
            EXPECT_NEAR(d->range[j], o.range[j], kRangeLsb / 2 + 1e-7);
            EXPECT_NEAR(d2->range[j], d->range[j], 1e-6);
            const double rate = o.doppler[j] * lam;
            EXPECT_NEAR(d->doppler[j] * lam, rate, kRateLsb / 2 + 2 * floatError(rate) + 1e-9);
            EXPECT_NEAR(d2->doppler[j] * lam, d->doppler[j] * lam, 2 * floatError(rate) + 1e-9);
            const double dc = d->phase[j] - o.phase[j], dc2 = d2->phase[j] - d->phase[j];
            EXPECT_NEAR(dc, std::round(dc), (kPhaseLsb / 2 + 1e-7) / lam);
            EXPECT_NEAR(dc2, std::round(dc2),
                        (kPhaseLsb / 2 + 1e-7) / lam);  // the new reference is off the grid
        }
    }
}

// The rough range stays the one of the first signal whenever every signal fits it; the far GLONASS
// satellite gets the grid point nearest the middle of its L1 and L2.
TEST_F(MsmRoundTrip, RoughRangeFitsEverySignal) {
    for (size_t k = 0; k < kSystems.size(); k++) {
        for (const auto& [id, rough] : roughRanges(frames[k])) {
            int prn = id + (kSystems[k].sys == SYS_SBS ? 119 : kSystems[k].sys == SYS_QZS ? 192 : 0);
            const ObsData* o = findSat(out.get(), satno(kSystems[k].sys, prn));
            ASSERT_NE(o, nullptr);
            double lo = 1e300, hi = 0;
            for (int j = 0; j < 3; j++)
                if (o->range[j] != 0.0) lo = std::min(lo, o->range[j]), hi = std::max(hi, o->range[j]);
            double want =
                (kSystems[k].sys == SYS_GLO && prn == kFarGlo) ? gridOf((lo + hi) / 2) : gridOf(o->range[0]);
            EXPECT_NEAR(rough, want, 1e-6) << "system " << kSystems[k].sys << " prn " << prn;
            EXPECT_LE(hi - rough, 292.7);
            EXPECT_GE(lo - rough, -292.7);
        }
    }
}

// Signals that no rough range on the grid can hold together (farther apart than the fine field's width)
// keep the first signal's rough range, and the one that does not fit goes out as not available.
TEST(MsmRoughRange, SignalsTooFarApartMarkTheMisfit) {
    RtcmRecord out, in;
    const GnssTime t = testEpoch();
    out->epochTime = t;
    in->epochTime = t;
    ObsData& o = out->observations.data[0];
    o = ObsData{};
    o.time = t;
    o.sat = static_cast<uint8_t>(satno(SYS_GPS, 5));
    const char* codes[3] = {"1C", "2W", "5X"};
    const double first = gridOf(2.2e7) + 20.0;
    const double offsets[3] = {0.0, 100.0, 600.0};
    for (int j = 0; j < 3; j++) {
        o.code[j] = code(codes[j]);
        o.range[j] = first + offsets[j];
        o.snr[j] = 160;
    }
    out->observations.count = 1;
    out->epochComplete = 1;
    auto f = generated(out.get(), 1077);
    EXPECT_NEAR(roughRanges(f).at(5), gridOf(first), 1e-6);
    EXPECT_EQ(feedFrame(in.get(), f), 1);
    const ObsData* d = findSat(in.get(), o.sat);
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(d->range[0], o.range[0], kRangeLsb);
    EXPECT_NEAR(d->range[1], o.range[1], kRangeLsb);
    EXPECT_EQ(d->range[2], 0.0);
}

// ---- pyrtcm as an outside decoder of the same frames ----

std::string oracleFolder() {
    if (const char* env = getenv("RCV_ORACLES_PYTHON")) return env;
    // beside the repository, or beside its worktree folder
    for (const char* up : {"/../shared/oracles/python", "/../../shared/oracles/python"}) {
        const std::string folder = std::string(RCV_SOURCE_DIR) + up;
        if (access((folder + "/pyrtcm").c_str(), R_OK) == 0) return folder;
    }
    return std::string(RCV_SOURCE_DIR) + "/../shared/oracles/python";
}

TEST_F(MsmRoundTrip, PyrtcmReadsTheSameValues) {
    const std::string folder = oracleFolder();
    ASSERT_EQ(access((folder + "/pyrtcm").c_str(), R_OK), 0)
        << "pyrtcm not found: looked for " << folder
        << "/pyrtcm (the outside parsers folder; set RCV_ORACLES_PYTHON to its path)";
    TempDir dir;
    std::string bytes;
    for (const auto& f : frames) bytes.append(f.begin(), f.end());
    const std::string path = dir.write("epoch.rtcm3", bytes);
    const std::string cmd = "PYTHONPATH='" + folder + "' /usr/bin/python3 '" + RCV_SOURCE_DIR +
                            "/tests/gnss/tools/msm_pyrtcm.py' '" + path + "'";
    std::vector<std::string> lines = commandLines(cmd);
    ASSERT_FALSE(lines.empty()) << cmd;

    // The cells of each message in wire order: by satellite id, then by signal id.
    std::map<int, std::vector<std::pair<const ObsData*, int>>> wire;
    for (const SysCase& sc : kSystems) {
        std::vector<std::tuple<int, const ObsData*, int>> keyed;
        for (int i = 0; i < in->observations.count; i++) {
            const ObsData& d = in->observations.data[i];
            int prn = 0;
            if (satsys(d.sat, &prn) != sc.sys) continue;
            int id = prn - (sc.sys == SYS_SBS ? 119 : sc.sys == SYS_QZS ? 192 : 0);
            for (int j = 0; j < 3; j++)
                if (d.code[j]) keyed.emplace_back(id * 64 + to_sigid(d.sat, d.code[j], nullptr), &d, j);
        }
        std::sort(keyed.begin(), keyed.end());
        for (const auto& [key, d, j] : keyed) wire[sc.base + 7].emplace_back(d, j);
    }
    std::map<int, size_t> next;
    int cells = 0, sats = 0;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        SCOPED_TRACE(line);
        std::istringstream ls(line);
        std::string kind, sig, range, phase, rate;
        int msg = 0, id = 0;
        ls >> kind >> msg >> id;
        ASSERT_TRUE(wire.count(msg));
        if (kind == "sat") {
            sats++;
            continue;
        }
        ls >> sig >> range >> phase >> rate;
        ASSERT_LT(next[msg], wire[msg].size());
        const auto [d, j] = wire[msg][next[msg]++];
        cells++;
        int prn = 0;
        const int sys = satsys(d->sat, &prn);
        // pyrtcm names SBAS and QZSS satellites by PRN, the others by their mask id
        EXPECT_EQ(id > 64 ? id : id + (sys == SYS_SBS ? 119 : sys == SYS_QZS ? 192 : 0), prn);
        if (sig.size() == 2) {  // pyrtcm has no name for some signal ids
            EXPECT_EQ(sig, code2obs(d->code[j], nullptr));
        }
        const double lam = lambdaOf(out.get(), d->sat, d->code[j]);  // out holds the GLONASS ephemerides
        const double rateM = d->doppler[j] * lam;
        ASSERT_NE(range, "na");
        ASSERT_NE(phase, "na");
        ASSERT_NE(rate, "na");
        EXPECT_NEAR(std::stod(range), d->range[j], 1e-5);
        EXPECT_NEAR(std::stod(phase), d->phase[j] * lam, 1e-4);
        EXPECT_NEAR(std::stod(rate), rateM, floatError(rateM) + 1e-6);
    }
    int want = 0;
    for (int i = 0; i < out->observations.count; i++)
        for (int j = 0; j < 3; j++) want += out->observations.data[i].code[j] != 0;
    EXPECT_EQ(cells, want);
    EXPECT_EQ(sats, out->observations.count);
}

}  // namespace
