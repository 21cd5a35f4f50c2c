// RTCM 3 base-station output: a base station's memory port in RTCMV3 mode
// subscribed to observation, navigation, station, descriptor and bias messages,
// fed scripted epochs through the solution step; the bytes read back by pyrtcm
// (an independent RTCM 3 decoder, which also checks every CRC-24Q) field by field.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/output/schedule.h"
#include "hal/output/pack.h"
#include "hal/output/rtcm_out.h"
#include "hal/output/send.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "run_command.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "stream/stream.h"
#include "temp_dir.h"
#include "console_capture.h"
#include "time_from_road.h"

using namespace module_test;

namespace {

// The week doesn't fit the 10-bit week field of message 1019: 2300 % 1024 = 252 is what DF076
// carries.
constexpr int kWeek = 2300;
// A whole second, so stepping by one second from here makes a one-second ONTIME log due at each
// epoch.
constexpr double kTow0 = 345600.0;
constexpr double kCms = 299792.458;  // metres per light-millisecond
// Given to the millimetre. Message 1005 counts in 0.1 mm, so the decoded position can be compared
// to within half of that step.
constexpr double kBase[3] = {-2694685.473, -4293642.366, 3857878.924};

// One decoded message: its number and pyrtcm's fields.
struct Msg {
    int number = 0;
    std::map<std::string, std::string> f;
    // The accessors use at(), so a field absent from the message throws and fails the test instead
    // of reading as zero. Call has() first where absence is acceptable.
    double d(const std::string& k) const { return std::stod(f.at(k)); }
    long i(const std::string& k) const { return std::stol(f.at(k)); }
    bool has(const std::string& k) const { return f.count(k) != 0; }
    // A text value (written "s" + hex).
    std::string s(const std::string& k) const {
        // Hex keeps a text with a space, such as "KAVEX Q7", in one piece when Decode splits its
        // line at white space. "s4b41" is read as 4b, then 41, giving "KA"; an odd trailing digit
        // is dropped.
        const std::string& v = f.at(k);
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); i += 2)
            out += static_cast<char>(std::stoi(v.substr(i, 2), nullptr, 16));
        return out;
    }
};

// Finds the folder that holds pyrtcm. The environment variable wins unchecked, then the first
// candidate with a readable pyrtcm. If none matches, a default path still comes back, so the
// caller's own check can name it in its failure text.
std::string OracleFolder() {
    if (const char* env = getenv("RCV_ORACLES_PYTHON")) return env;
    // beside the repository, or beside its worktree folder
    for (const char* up : {"/../shared/oracles/python", "/../../shared/oracles/python"}) {
        const std::string folder = std::string(RCV_SOURCE_DIR) + up;
        if (access((folder + "/pyrtcm").c_str(), R_OK) == 0) return folder;
    }
    return std::string(RCV_SOURCE_DIR) + "/../shared/oracles/python";
}

// Writes the bytes to a temporary file and runs the field-dump script on it. Each non-empty output
// line becomes one Msg, in the order printed, so the tests can check message order as well as
// content.
std::vector<Msg> Decode(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.write("out.rtcm3", bytes);
    const std::string cmd = "PYTHONPATH='" + OracleFolder() + "' /usr/bin/python3 '" + RCV_SOURCE_DIR +
                            "/tests/hal/tools/rtcm_fields.py' '" + path + "'";
    std::vector<Msg> msgs;
    for (const std::string& line : commandLines(cmd)) {
        if (line.empty()) continue;
        // This check doesn't stop the loop: a line of another shape, such as an error text, marks
        // the test failed and is still parsed.
        EXPECT_EQ(line.rfind("msg ", 0), 0u) << line;
        std::istringstream ls(line);
        std::string word;
        Msg m;
        ls >> word >> m.number;
        while (ls >> word) {
            // Splits at the first '=' so that a later one stays in the value. Words without '='
            // are ignored, and a repeated key keeps its last value.
            const size_t eq = word.find('=');
            if (eq != std::string::npos) m.f[word.substr(0, eq)] = word.substr(eq + 1);
        }
        msgs.push_back(m);
    }
    return msgs;
}

// Builds the index pyrtcm appends to repeated fields: 1 gives "_01", 12 gives "_12". Indices start
// at 1, so callers loop from 1 to n inclusive.
std::string Suffix(int k) {
    char s[16];
    std::snprintf(s, sizeof s, "_%02d", k);
    return s;
}

// Text of a pyrtcm character group (DF030_01 ..).
std::string Text(const Msg& m, const char* df, int n) {
    std::string s;
    for (int k = 1; k <= n; ++k) s += m.s(df + Suffix(k));
    return s;
}

// Carrier frequency (Hz) of a signal, from the signal plans.
double Freq(int sys, const std::string& sig, int k) {
    // GPS and GLONASS bands go by the first character alone, so "2X" and "2W" give the same
    // frequency. GLONASS adds the channel offset: k = -7 gives 1602 - 3.9375 = 1598.0625 MHz in
    // the first band.
    if (sys == SYS_GPS) return sig[0] == '1' ? 1575.42e6 : sig[0] == '2' ? 1227.60e6 : 1176.45e6;
    if (sys == SYS_GLO) return sig[0] == '1' ? 1602e6 + k * 562.5e3 : 1246e6 + k * 437.5e3;
    return sig == "2I" ? 1561.098e6 : sig == "7I" ? 1207.14e6 : 1268.52e6;  // BeiDou B1I, B2I, B3I
}

// DF402 of a lock time (ms).
int LockIndicator(double ms) {
    // Below 32 ms the indicator is 0, which also keeps log2 away from zero. Above that it rises by
    // one per doubling, up to 15: 2000 ms gives log2(62.5) = 5.97, floor 5, plus 1 = 6.
    if (ms < 32) return 0;
    return std::min(15, static_cast<int>(std::floor(std::log2(ms / 32.0))) + 1);
}

// gpsd's decoder (whose packet layer drops a frame with a bad CRC-24Q) reads the
// same bytes: every message, the station position and the descriptor texts.
void GpsdecodeAgrees(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.write("out.rtcm3", bytes);
    std::vector<std::string> types;
    for (const std::string& line : commandLines("gpsdecode -j < '" + path + "'")) {
        if (line.empty()) continue;
        const size_t at = line.find("\"type\":");
        // A fatal assertion can only return from a function without a result, which is why this
        // helper is void and checks its findings itself.
        ASSERT_NE(at, std::string::npos) << line;
        // "type": with its quotes and colon is 7 characters long, so the four-digit message number
        // starts at +7.
        types.push_back(line.substr(at + 7, 4));
        if (types.back() == "1005") {
            EXPECT_NE(line.find("\"x\":-2694685.4730,\"y\":-4293642.3660,\"z\":3857878.9240"),
                      std::string::npos)
                << line;
            EXPECT_NE(line.find("\"station_id\":1234"), std::string::npos) << line;
        }
        if (types.back() == "1033") {
            EXPECT_NE(line.find("\"receiver\":\"KAVEX Q7\""), std::string::npos) << line;
        }
    }
    // The same sequence the pyrtcm test expects, so a frame that gpsd drops or reads out of order
    // shows up here.
    EXPECT_EQ(types, (std::vector<std::string>{"1005", "1033", "1230", "1019", "1074", "1084", "1124"}));
}

// One constellation of a scripted epoch: consecutive satellites that all carry the same signals. A
// null entry ends the signal list, and an entry's position is its index j in the observation
// arrays.
struct SysPlan {
    int sys;
    int first, count;  // PRNs (GLONASS slots)
    const char* sigs[3];
};

// Fixture for a base station with one RTCM port. A test opens it with Port, adds logs with
// Subscribe, feeds an epoch through Step and collects what was sent with Out. The subscription
// list and the table of message types live outside the fixture, so both are reset for each test.
class RtcmOut : public HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        for (Stream& s : hal_->streams) Str_Init(&s);
        hal_->config.obsInterval = 1.0;
        // Mode 1 makes the receiver a base; with 0 it is a rover and the port stays silent.
        hal_->config.rtkMode = 1;
        std::memcpy(hal_->config.basePos, kBase, sizeof kBase);
        hal_->diffStationId = 1234;
        ASSERT_NO_FATAL_FAILURE(TimeFromRoad());
        // The list is shared by the whole process, so subscriptions left by an earlier test would
        // add messages to this one.
        dlink_emptyFF(DBLink_Get());
        ProcRtcmOut_DefaultType();
        tracelevel(1);
    }
    void TearDown() override {
        // Subscriptions go first, then streams and output records. The base class comes last
        // because the loop above it still needs hal_.
        dlink_emptyFF(DBLink_Get());
        for (Stream& s : hal_->streams) Str_Close(&s);
        ProcRtcmOut_ReleaseAll();
        HalFixture::TearDown();
    }
    void Port(int txMode = kTxRtcmV3) {
        ASSERT_EQ(Str_Open(&hal_->streams[kSlot], STR_MEMBUF, 3, "m::1000000"), 1);
        // Ports are numbered from 1 and stream slots from 0. Subscribe names the same number, 17
        // for slot 16, which ties a subscription to this stream.
        hal_->streams[kSlot].portId = kSlot + 1;
        hal_->streams[kSlot].txMode = txMode;
    }
    // Drains the port in pieces of up to 8192 bytes until nothing is left, so the next call
    // returns only what later steps have sent.
    std::string Out() {
        std::string out;
        char buf[8192];
        int n;
        while ((n = Str_GetSendData(&hal_->streams[kSlot], buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }
    // Adds a log to this port, due once per second. logIndex is a row number that
    // ProcRtcmOut_ComType2RtcmType turns into a message: row 294 stands for 1074.
    void Subscribe(int logIndex) {
        LogSubscription s{};
        s.active = 1;
        s.port = kSlot + 1;
        s.logIndex = static_cast<uint16_t>(logIndex);
        s.format = 2;
        s.trigger = 2;  // ONTIME 1
        s.period = 1000;
        ASSERT_EQ(dlink_append_last(DBLink_Get(), &s), 0);
    }
    // Most values are fixed, but several depend on the PRN, so an ephemeris sent for the wrong
    // satellite is noticed: PRN 3 has IODE 43, PRN 5 has 45. The field check rebuilds the same
    // record to get its expected values.
    static Ephemeris GpsEph(int prn, double toe) {
        Ephemeris e{};
        e.sat = static_cast<int16_t>(satno(SYS_GPS, prn));
        e.system = SYS_GPS;
        e.prn = static_cast<uint8_t>(prn);
        e.iode = 40 + prn;
        e.iodc = 40 + prn;
        e.uraIndex = 2;
        e.week = kWeek;
        e.code = 1;
        e.toe = e.toc = gpst2time(kWeek, toe);
        e.ttr = gpst2time(kWeek, toe - 30);
        e.toeSeconds = toe;
        // Squared because message 1019 carries the square root: PRN 3 has to come back as 5153.63.
        e.semiMajorAxis = std::pow(5153.6 + prn * 0.01, 2);
        e.eccentricity = 0.01 + prn * 1e-4;
        e.inclination = 0.3 * M_PI;
        e.ascendingNode = -0.5 * M_PI + prn * 0.01;
        e.perigee = 0.25 * M_PI;
        e.meanAnomaly = 0.1 * prn;
        e.meanMotionDelta = 4.5e-9;
        e.ascendingNodeRate = -8.0e-9;
        e.inclinationRate = 1.0e-10;
        e.crc = 210.5;
        e.crs = -30.25;
        e.cuc = 1.5e-6;
        e.cus = 8.0e-6;
        e.cic = 1.0e-7;
        e.cis = -5.0e-8;
        e.fitInterval = 4;
        e.af0 = 1.0e-4 * prn;
        e.af1 = -2.0e-12;
        e.groupDelay[0] = -1.0e-8;
        return e;
    }
    // The scripted epoch: range, phase, Doppler, C/N0 and half-cycle flag of
    // every observation, derived from satellite, slot and epoch.
    std::unique_ptr<SolutionRecord> Epoch(double tow, const std::vector<SysPlan>& plan) {
        auto r = std::make_unique<SolutionRecord>();
        std::memset(r.get(), 0, sizeof *r);
        r->tow = tow;
        r->pos.sol.time = gpst2time(kWeek, tow);
        r->pos.sol.stat = 5;
        std::memcpy(r->pos.sol.rr, kBase, sizeof kBase);
        int n = 0;
        for (const SysPlan& p : plan) {
            for (int k = 0; k < p.count; ++k) {
                // n runs on across the constellations, so observations lie without gaps in plan
                // order. The plan's total must fit r->obs; the largest plan used here has 72
                // satellites.
                ObsData& o = r->obs[n++];
                const int prn = p.first + k;
                o.time = r->pos.sol.time;
                o.sat = static_cast<uint8_t>(satno(p.sys, prn));
                o.receiver = 1;
                // Slot 1 gets channel -7 and slot 10 gets 2. GloEphemerides uses the same rule, so
                // observation and ephemeris agree on the frequency.
                o.gloChannel = static_cast<int8_t>(p.sys == SYS_GLO ? prn - 8 : 0);
                for (int j = 0; j < 3 && p.sigs[j]; ++j) {
                    o.code[j] = obs2code(p.sigs[j], nullptr);
                    // Ranges differ by satellite, signal and time, so swapped cells are noticed.
                    // PRN 3, j = 1, two seconds after the start: 20500000 + 300000 + 17 + 1 +
                    // 0.123 = 20800018.123 m.
                    const double rho = 2.05e7 + 1.0e5 * prn + 17.0 * j + 0.5 * (tow - kTow0) + 0.123;
                    const double lam =
                        299792458.0 /
                        Freq(p.sys, j == 1 && p.sys == SYS_GPS ? "2W" : p.sigs[j], o.gloChannel);
                    o.range[j] = rho;
                    // Phase in cycles follows the range with an offset that is constant in time
                    // and below one cycle, so successive epochs show no jump that could look like
                    // a cycle slip.
                    o.phase[j] = rho / lam + 0.25 * j + 0.0625;
                    o.doppler[j] = static_cast<float>(-1000.0 + 10.0 * prn);
                    // Stored in quarter dB-Hz: PRN 3 with j = 1 gives 36 + 4 = 40, stored as 160.
                    // The range 36 to 47 keeps the product within eight bits.
                    o.snr[j] = static_cast<uint8_t>(4 * (36 + (prn + j) % 12));
                    // Bit 1 marks an unresolved half cycle, here on the first signal of every
                    // fifth PRN. Bit 0, the slip flag, stays clear so that lock times keep
                    // growing.
                    o.lli[j] = (prn % 5 == 0 && j == 0) ? 2 : 0;
                    o.lockTime[j] = 100;
                }
            }
        }
        r->nMaster = n;
        return r;
    }
    // Puts the record on the solution channel, then runs the output step once. The push has to
    // come first, as the output step takes the epoch from that channel.
    void Step(const SolutionRecord& rec) {
        ProcSHM_Push_Msg(SHM_CH_RTK, 0, &rec, sizeof rec);
        ProcPackDist_App(hal_, 5);
    }
    // Covers slots 1 to 10, the GLONASS satellites of kPlan. Call it before the first Step.
    void GloEphemerides() {
        for (int slot = 1; slot <= 10; ++slot) {
            GloEphemeris g{};
            g.sat = static_cast<int16_t>(satno(SYS_GLO, slot));
            g.slot = static_cast<int16_t>(slot);
            g.frequency = slot - 8;
            g.toe = g.tof = gpst2time(kWeek, kTow0);
            ProcSHM_Push_Msg(SHM_CH_NAV, slot, &g, sizeof g);
        }
    }
    static constexpr int kSlot = 16;
};

// The sizes give 16 x 3 = 48, 10 x 2 = 20 and 14 x 3 = 42 cells. Each stays within the 64 cells
// one MSM message can hold, so each system needs a single message. The field test indexes this
// list, so the order matters.
const std::vector<SysPlan> kPlan = {
    {SYS_GPS, 1, 16, {"1C", "2X", "5Q"}},
    {SYS_GLO, 1, 10, {"1C", "2C", nullptr}},
    {SYS_CMP, 1, 14, {"2I", "7I", "6I"}},
};

TEST_F(RtcmOut, BaseEpochsFieldByFieldThroughPyrtcm) {
    // Without the decoder every later comparison would fail for an unrelated reason, so its
    // absence stops the test here.
    ASSERT_EQ(access((OracleFolder() + "/pyrtcm").c_str(), R_OK), 0)
        << "pyrtcm not found in " << OracleFolder();
    // The clock correction step relabels GPS code 18 as 20. These two lines tie the numbers to 2X
    // and 2W, on which the signal matching below depends.
    ASSERT_EQ(obs2code("2X", nullptr), 18);
    ASSERT_EQ(obs2code("2W", nullptr), 20);
    Port();
    // The subscription order differs on purpose from the expected sending order, in which station,
    // bias and navigation messages precede the observations.
    for (int row : {294, 298, 314, 292, 332, 333, 326}) Subscribe(row);  // 1074 1084 1124 1005 1033 1230 1019
    // Three satellites against four epochs, so the rotation is seen to wrap. They must be stored
    // before the first Step, which already expects a 1019.
    for (int prn : {3, 5, 9}) {
        Ephemeris e = GpsEph(prn, kTow0);
        ProcSHM_Push_Msg(SHM_CH_NAV, e.sat, &e, sizeof e);
    }
    GloEphemerides();

    std::map<int, std::vector<int>> ephSats;  // epoch -> 1019 satellites
    std::vector<Msg> last;
    for (int epoch = 0; epoch < 4; ++epoch) {
        auto rec = Epoch(kTow0 + epoch, kPlan);
        Step(*rec);
        const std::string bytes = Out();
        std::vector<Msg> msgs = Decode(bytes);
        if (epoch == 3) GpsdecodeAgrees(bytes);
        std::vector<int> numbers;
        for (const Msg& m : msgs) {
            numbers.push_back(m.number);
            if (m.number == 1019) ephSats[epoch].push_back(static_cast<int>(m.i("DF009")));
        }
        // Each due message once; the observation messages last, as one packet.
        EXPECT_EQ(numbers, (std::vector<int>{1005, 1033, 1230, 1019, 1074, 1084, 1124})) << "epoch " << epoch;
        last = msgs;
        // Epoch 0 checks a fresh lock (indicator 0), epoch 2 a lock of 2000 ms (indicator 6).
        if (epoch == 0 || epoch == 2) {
            SCOPED_TRACE("epoch " + std::to_string(epoch));
            // MSM4 messages: header, satellites and every cell at field resolution.
            for (const Msg& m : msgs) {
                if (m.number != 1074 && m.number != 1084 && m.number != 1124) continue;
                const int sys = m.number == 1074 ? SYS_GPS : m.number == 1084 ? SYS_GLO : SYS_CMP;
                EXPECT_EQ(m.i("DF003"), 1234);
                // DF393 says that more MSM messages of the same epoch follow. BeiDou goes out last
                // and so carries 0.
                EXPECT_EQ(m.i("DF393"), m.number == 1124 ? 0 : 1);
                std::map<int, double> rough;
                const int nsat = static_cast<int>(m.i("NSat"));
                // The rough range is whole milliseconds plus a fraction. GPS PRN 3 at about
                // 20800000 m is 69 ms plus roughly 0.381 ms; the cells below add only a small fine
                // part to it.
                for (int k = 1; k <= nsat; ++k)
                    rough[std::stoi(m.s("PRN" + Suffix(k)))] =
                        m.d("DF397" + Suffix(k)) + m.d("DF398" + Suffix(k));
                const SysPlan& p = sys == SYS_GPS ? kPlan[0] : sys == SYS_GLO ? kPlan[1] : kPlan[2];
                EXPECT_EQ(nsat, p.count);
                const int ncell = static_cast<int>(m.i("NCell"));
                // Every satellite has every planned signal, so the count is exact: GLONASS with
                // two signals and ten slots gives 20.
                int want = 0;
                for (const char* s : p.sigs) want += s ? p.count : 0;
                EXPECT_EQ(ncell, want);
                for (int c = 1; c <= ncell; ++c) {
                    const int prn = std::stoi(m.s("CELLPRN" + Suffix(c)));
                    std::string sig = m.s("CELLSIG" + Suffix(c));
                    int j = -1;
                    for (int q = 0; q < 3; ++q) {
                        if (!p.sigs[q]) continue;
                        // GPS 2X leaves the receiver labelled 2W, so that is the name to look for
                        // in the decoded cell.
                        const std::string planned = (sys == SYS_GPS && q == 1) ? "2W" : p.sigs[q];
                        if (sig.find(planned) != std::string::npos) j = q;
                    }
                    ASSERT_GE(j, 0) << sig;
                    // the observation as scripted
                    const ObsData* o = nullptr;
                    for (int i = 0; i < rec->nMaster; ++i)
                        if (rec->obs[i].sat == satno(sys, prn)) o = &rec->obs[i];
                    ASSERT_NE(o, nullptr);
                    const double lam =
                        299792458.0 / Freq(sys, sys == SYS_GPS && j == 1 ? "2W" : p.sigs[j], o->gloChannel);
                    const double r = rough.at(prn);
                    // Rounding may cost half a step of DF400: 2^-24 ms is about 17.9 mm, so about
                    // 8.9 mm is allowed. The extra 1e-6 covers floating-point error.
                    EXPECT_NEAR((r + m.d("DF400" + Suffix(c))) * kCms, o->range[j],
                                0.5 * std::ldexp(kCms, -24) + 1e-6);
                    // The phase is turned from cycles into metres first. DF401 is finer, 2^-29 ms
                    // or about 0.56 mm, so the tolerance is about 0.28 mm.
                    EXPECT_NEAR((r + m.d("DF401" + Suffix(c))) * kCms, o->phase[j] * lam,
                                0.5 * std::ldexp(kCms, -29) + 1e-6);
                    EXPECT_EQ(m.i("DF420" + Suffix(c)), o->lli[j] >> 1 & 1);
                    EXPECT_EQ(m.i("DF403" + Suffix(c)), o->snr[j] / 4);
                    // lock: the cells of half-cycle satellites restart nothing (no slip flag)
                    EXPECT_EQ(m.i("DF402" + Suffix(c)), LockIndicator(epoch * 1000.0));
                }
            }
        }
    }
    // The navigation round robin: one GPS ephemeris per second.
    EXPECT_EQ(ephSats[0], std::vector<int>{3});
    EXPECT_EQ(ephSats[1], std::vector<int>{5});
    EXPECT_EQ(ephSats[2], std::vector<int>{9});
    // After PRN 9 the rotation starts again, which is why the 1019 examined below belongs to PRN
    // 3.
    EXPECT_EQ(ephSats[3], std::vector<int>{3});

    // These messages are from epoch 3, the last one stepped.
    for (const Msg& m : last) {
        SCOPED_TRACE(m.number);
        if (m.number == 1005) {
            EXPECT_EQ(m.i("DF003"), 1234);
            EXPECT_NEAR(m.d("DF025"), kBase[0], 0.00005 + 1e-9);
            EXPECT_NEAR(m.d("DF026"), kBase[1], 0.00005 + 1e-9);
            EXPECT_NEAR(m.d("DF027"), kBase[2], 0.00005 + 1e-9);
        } else if (m.number == 1033) {
            EXPECT_EQ(m.i("DF003"), 1234);
            EXPECT_EQ(Text(m, "DF228", static_cast<int>(m.i("DF227"))), "KAVEX Q7");
            EXPECT_EQ(m.i("DF229"), 8);
        } else if (m.number == 1230) {
            EXPECT_EQ(m.i("DF003"), 1234);
            EXPECT_EQ(m.i("DF421"), 1);
        } else if (m.number == 1019) {
            const Ephemeris e = GpsEph(3, kTow0);
            EXPECT_EQ(m.i("DF009"), 3);
            EXPECT_EQ(m.i("DF076"), kWeek % 1024);
            EXPECT_EQ(m.i("DF071"), e.iode);
            EXPECT_EQ(m.i("DF085"), e.iodc);
            EXPECT_EQ(m.i("DF077"), e.uraIndex);
            // Ephemeris times are sent in units of 16 s, so 8 is half a step. The tolerances below
            // are likewise half of each field's step, such as 2^-32 for a clock offset sent in
            // steps of 2^-31.
            EXPECT_NEAR(m.d("DF093"), kTow0, 8);
            EXPECT_NEAR(m.d("DF081"), kTow0, 8);
            EXPECT_NEAR(m.d("DF084"), e.af0, std::ldexp(1.0, -32));
            EXPECT_NEAR(m.d("DF090"), e.eccentricity, std::ldexp(1.0, -34));
            EXPECT_NEAR(m.d("DF092"), std::sqrt(e.semiMajorAxis), std::ldexp(1.0, -20));
            // Angles are sent in semicircles, hence the division by pi.
            EXPECT_NEAR(m.d("DF088"), e.meanAnomaly / M_PI, std::ldexp(1.0, -32));
            EXPECT_NEAR(m.d("DF095"), e.ascendingNode / M_PI, std::ldexp(1.0, -32));
            EXPECT_NEAR(m.d("DF097"), e.inclination / M_PI, std::ldexp(1.0, -32));
            EXPECT_NEAR(m.d("DF099"), e.perigee / M_PI, std::ldexp(1.0, -32));
            EXPECT_NEAR(m.d("DF086"), e.crs, std::ldexp(1.0, -6));
            EXPECT_NEAR(m.d("DF098"), e.crc, std::ldexp(1.0, -6));
            EXPECT_NEAR(m.d("DF101"), e.groupDelay[0], std::ldexp(1.0, -32));
            EXPECT_EQ(m.i("DF102"), 0);
        }
    }
}

// The rows' message numbers, 2104 for RTCM1104 and nothing for RTCM1105; a split
// GPS epoch; a rover; a port in another output mode.
TEST_F(RtcmOut, MessageRowsSplitEpochsAndWhoSendsNothing) {
    struct Row {
        int row, msg;
    };
    for (Row r : {Row{292, 1005}, Row{294, 1074}, Row{305, 1097}, Row{306, 2104}, Row{307, 0}, Row{309, 0},
                  Row{310, 1114}, Row{321, 1137}, Row{322, 1003}, Row{326, 1019}, Row{331, 1048},
                  Row{332, 1033}, Row{333, 1230}, Row{334, 0}, Row{291, 0}, Row{337, 0}, Row{-1, 0}})
        EXPECT_EQ(ProcRtcmOut_ComType2RtcmType(r.row), r.msg) << r.row;
    int sys = 0, group = 0;
    // 2104 is the number used internally for the BeiDou message that is sent as 1104. The plain
    // 1104 is refused below, so the two can't be confused.
    EXPECT_EQ(ProcRtcmOut_CheckType(2104, &sys, &group), 1);
    EXPECT_EQ(sys, SYS_CMP);
    EXPECT_EQ(group, kRtcmGroupObs);
    EXPECT_EQ(ProcRtcmOut_CheckType(1042, &sys, &group), 1);
    EXPECT_EQ(sys, SYS_CMP);
    EXPECT_EQ(group, kRtcmGroupNav);
    EXPECT_EQ(ProcRtcmOut_CheckType(1104, &sys, &group), 0);

    // A full observation slot set takes no seventh system's message.
    ProcRtcmOut_ResetType(kRtcmGroupObs);
    for (int msg : {1074, 1084, 1094, 1114, 1124, 1134}) EXPECT_EQ(ProcRtcmOut_SetType(msg), 1);
    EXPECT_EQ(ProcRtcmOut_SetType(1077), 1);  // same system: replaces
    EXPECT_EQ(ProcRtcmOut_GetType(SYS_GPS, kRtcmGroupObs), 1077);
    EXPECT_EQ(ProcRtcmOut_GetsysIndex(SYS_SBS), -1);
    EXPECT_EQ(ProcRtcmOut_SetType(1001), 0);
    // The calls above changed the shared table; without this the port below would start from those
    // types.
    ProcRtcmOut_DefaultType();

    Port();
    Subscribe(306);  // RTCM1104
    // This row has no message number, so it must add nothing: the frame size check below proves
    // that only one message was sent.
    Subscribe(307);  // RTCM1105
    auto rec = Epoch(kTow0, {{SYS_CMP, 1, 5, {"2I", "7I", nullptr}}});
    Step(*rec);
    // pyrtcm reads 1104 as the standard's SBAS message, so the frame is read here:
    // one frame, its CRC-24Q and its number.
    const std::string frame = Out();
    // Makes sure the header, the message number and the checksum can be read before they are
    // indexed.
    ASSERT_GE(frame.size(), 8u);
    const auto* b = reinterpret_cast<const uint8_t*>(frame.data());
    // The length is ten bits: the low two of byte 1 and all of byte 2. It counts the payload only,
    // so 6 is added for the 3 header and 3 checksum bytes.
    const size_t len = ((b[1] & 3u) << 8 | b[2]) + 6;
    EXPECT_EQ(b[0], 0xD3);
    EXPECT_EQ(frame.size(), len) << "one message";
    // The checksum covers the frame from its first byte up to, but not including, its own three
    // bytes.
    EXPECT_EQ(rtk_crc24q(b, static_cast<int>(len - 3)),
              static_cast<uint32_t>(b[len - 3] << 16 | b[len - 2] << 8 | b[len - 1]));
    // The number is the first 12 payload bits: 1104 is 0x450, so byte 3 is 0x45 and the upper half
    // of byte 4 is 0.
    EXPECT_EQ(b[3] << 4 | b[4] >> 4, 1104);  // the receiver's own BeiDou message carries 1104
    std::vector<Msg> msgs;

    // 22 GPS satellites with 3 signals: 66 cells go out as two 1074 parts.
    dlink_emptyFF(DBLink_Get());
    Subscribe(294);
    Step(*Epoch(kTow0 + 1, {{SYS_GPS, 1, 22, {"1C", "2X", "5Q"}}}));
    msgs = Decode(Out());
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].number, 1074);
    // The first part announces another message, the second closes the epoch. The satellite counts
    // add up to 22, so none is lost or sent twice.
    EXPECT_EQ(msgs[0].i("DF393"), 1);
    EXPECT_EQ(msgs[1].i("DF393"), 0);
    EXPECT_EQ(msgs[0].i("NSat") + msgs[1].i("NSat"), 22);

    // A port in NOVATEL mode and a rover send nothing.
    hal_->streams[kSlot].txMode = kTxNovatel;
    // The subscription is still active and the time has moved on a second, so the silence comes
    // from the port's mode alone.
    Step(*Epoch(kTow0 + 2, kPlan));
    EXPECT_TRUE(Out().empty());
    hal_->streams[kSlot].txMode = kTxRtcmV3;
    // The port is back in RTCM mode, which leaves the rover setting as the only reason for the
    // silence.
    hal_->config.rtkMode = 0;
    Step(*Epoch(kTow0 + 3, kPlan));
    EXPECT_TRUE(Out().empty());
}

// Without a configured position the self-surveyed one goes out; without either
// no 1005 and "No Base Position" at every due call.
TEST_F(RtcmOut, ReferenceStationWithoutConfiguredPosition) {
    // An all-zero position counts as not configured.
    std::memset(hal_->config.basePos, 0, sizeof hal_->config.basePos);
    Port();
    Subscribe(292);
    {
        ConsoleCapture con;
        // A rover-quality solution does not survey a base position (quality 0).
        auto rec = Epoch(kTow0, kPlan);
        rec->pos.sol.stat = 0;
        Step(*rec);
        rec = Epoch(kTow0 + 1, kPlan);
        rec->pos.sol.stat = 0;
        Step(*rec);
        EXPECT_TRUE(Out().empty());
        EXPECT_EQ(con.count("No Base Position\n"), 2);
    }
    const double surveyed[3] = {-2694000.25, -4293000.5, 3857000.75};
    // Hundreds of metres from the position in the solution record, so a message carrying the wrong
    // one would be noticed.
    std::memcpy(hal_->surveyedBase, surveyed, sizeof surveyed);
    auto rec = Epoch(kTow0 + 2, kPlan);
    rec->pos.sol.stat = 0;
    Step(*rec);
    std::vector<Msg> msgs = Decode(Out());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].number, 1005);
    EXPECT_NEAR(msgs[0].d("DF025"), surveyed[0], 1e-4);
    EXPECT_NEAR(msgs[0].d("DF026"), surveyed[1], 1e-4);
    EXPECT_NEAR(msgs[0].d("DF027"), surveyed[2], 1e-4);
}

// A base fixed again (or cleared) while its port stays open: the next station
// message carries the position in force, not the one of the port's opening.
TEST_F(RtcmOut, ReferenceStationFollowsTheFixedPosition) {
    const double moved[3] = {kBase[0] + 3000.5, kBase[1] - 4000.25, kBase[2] + 1500.75};
    const double surveyed[3] = {-2694000.25, -4293000.5, 3857000.75};
    // Stays set throughout: the configured position has to win over it while present, and clearing
    // that one has to bring this one back.
    std::memcpy(hal_->surveyedBase, surveyed, sizeof surveyed);
    Port();
    Subscribe(292);
    const struct {
        const double* fixed;  // the configured base position, null: cleared
        const double* sent;
    } rows[] = {{kBase, kBase}, {moved, moved}, {nullptr, surveyed}, {kBase, kBase}};
    double tow = kTow0;
    for (const auto& r : rows) {
        if (r.fixed)
            std::memcpy(hal_->config.basePos, r.fixed, sizeof hal_->config.basePos);
        else
            std::memset(hal_->config.basePos, 0, sizeof hal_->config.basePos);
        Step(*Epoch(tow, kPlan));
        // Each row needs a new second for the message to be due. The failure texts are built after
        // this line, so they count epochs from 1.
        tow += 1;
        std::vector<Msg> msgs = Decode(Out());
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].number, 1005);
        EXPECT_NEAR(msgs[0].d("DF025"), r.sent[0], 1e-4) << "epoch " << tow - kTow0;
        EXPECT_NEAR(msgs[0].d("DF026"), r.sent[1], 1e-4) << "epoch " << tow - kTow0;
        EXPECT_NEAR(msgs[0].d("DF027"), r.sent[2], 1e-4) << "epoch " << tow - kTow0;
    }
}

// A port record made while the receiver was a rover: its bias message still goes
// out marked valid once the receiver is a base.
TEST_F(RtcmOut, BiasMessageOfARecordMadeAsRoverIsMarkedValid) {
    hal_->config.rtkMode = 0;
    Port();
    // The record is created here, in rover mode. The switch to base comes afterwards, so the bias
    // message must not depend on the mode seen at creation.
    RtcmControl* rtcm = ProcRtcmOut_PortRecord(hal_, kSlot);
    ASSERT_NE(rtcm, nullptr);
    hal_->config.rtkMode = 1;
    const double biases[4] = {0.5, 0, -0.25, 0};
    ASSERT_EQ(ProcRtcmOut_Glo_Cpb(rtcm, biases), 1);
    // The message is built directly, without subscription or Step, so the frame is read from the
    // record's buffer instead of the port.
    std::vector<Msg> msgs = Decode(
        std::string(reinterpret_cast<const char*>(rtcm->frameBuffer), static_cast<size_t>(rtcm->frameBytes)));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].number, 1230);
    EXPECT_EQ(msgs[0].i("DF421"), 1);
}

// The receiver-clock correction against a hand computation.
TEST_F(RtcmOut, ClockCorrectionByHand) {
    constexpr double c = 299792458.0;
    auto rec = Epoch(kTow0, {{SYS_GPS, 7, 1, {"1C", "2X", nullptr}}});
    // The clock offset is held in metres: 29.9792458 m divided by c is 1e-7 s.
    rec->pos.sol.dtr[0] = 29.9792458;  // 100 ns
    rec->pos.sol.ddtr = 0.75;          // m/s
    ObsData o = rec->obs[0];
    o.receiver = 1;
    o.doppler[0] = -1234.5f;
    ObsSet set{};
    // The set only points at o, so the correction changes o in place. The copy taken below keeps
    // the original values for the comparison.
    set.data = &o;
    set.count = set.capacity = 1;
    const ObsData before = o;
    ProcRtcmOut_PreProc(&set, nullptr, rec.get());
    const double dt = 1e-7, d = 0.75;
    const double lam[2] = {c / 1575.42e6, c / 1227.60e6};
    for (int j = 0; j < 2; ++j) {
        const double D = before.doppler[j];
        // On the first signal the offset takes off 29.979 m. The rate term is 1e-7 x (0.75 -
        // 234.92), about -2.3e-5 m, well above the tolerance, so leaving it out would fail.
        EXPECT_NEAR(o.range[j], before.range[j] - (c * dt + dt * (d + lam[j] * D)), 1e-7) << j;
        EXPECT_NEAR(o.phase[j], before.phase[j] - (c * dt / lam[j] + dt * (d / lam[j] + D)), 1e-6) << j;
        // The main shift is 0.75 / 0.1903, about 3.94 Hz. The tolerance is wider here because
        // Doppler is kept in single precision.
        EXPECT_NEAR(o.doppler[j], D + (d / lam[j] + d * (d / lam[j] + D) / c), 1e-3) << j;
    }
    EXPECT_EQ(o.receiver, 0);  // not sent yet
    EXPECT_EQ(o.code[0], obs2code("1C", nullptr));
    EXPECT_EQ(o.code[1], 20);  // GPS code 18 relabelled
    // A signal without a range must stay at zero and not receive the clock offset, which would
    // make it look like an observation.
    EXPECT_EQ(o.range[2], 0.0);
}

// An epoch that does not fit is dropped whole; a port type without a control
// record takes nothing; bad arguments give 0.
TEST_F(RtcmOut, EpochTooBigAndBadInput) {
    RtcmControl* rtcm = static_cast<RtcmControl*>(std::malloc(sizeof(RtcmControl)));
    // A raw allocation has to be initialised before use. At the end free_rtcm releases what the
    // record holds, then free releases the record itself.
    ASSERT_EQ(init_rtcm(rtcm), 1);
    ProcRtcmOut_Init(rtcm, 7, nullptr);
    auto rec = Epoch(kTow0, kPlan);
    std::vector<uint8_t> out(kRtcmOutCapacity);
    const int whole =
        ProcRtcmOut_Obs(rtcm, rec->nMaster, rec->obs, nullptr, rec.get(), out.data(), kRtcmOutCapacity);
    EXPECT_GT(whole, 0);
    // The same epoch gives the same length again, so nothing is left over from the previous call.
    EXPECT_EQ(ProcRtcmOut_Obs(rtcm, rec->nMaster, rec->obs, nullptr, rec.get(), out.data(), kRtcmOutCapacity),
              whole);
    // One byte short: the whole epoch is dropped ("RTCM Buff too small", a level-2 line).
    EXPECT_EQ(ProcRtcmOut_Obs(rtcm, rec->nMaster, rec->obs, nullptr, rec.get(), out.data(), whole), 0);
    // The room must exceed the epoch's size: exactly whole bytes gives 0, whole + 1 succeeds.
    EXPECT_EQ(ProcRtcmOut_Obs(rtcm, rec->nMaster, rec->obs, nullptr, rec.get(), out.data(), whole + 1),
              whole);
    // More observations than the record holds: the first 64 go out.
    auto big = Epoch(
        kTow0, {{SYS_GPS, 1, 32, {"1C", nullptr, nullptr}}, {SYS_CMP, 1, 40, {"2I", nullptr, nullptr}}});
    EXPECT_GT(ProcRtcmOut_Obs(rtcm, big->nMaster, big->obs, nullptr, big.get(), out.data(), kRtcmOutCapacity),
              0);
    // Of the 72 observations offered, all 32 GPS and the first 32 BeiDou ones are kept.
    EXPECT_EQ(rtcm->observations.count, kRtcmMaxObs);
    EXPECT_EQ(ProcRtcmOut_Obs(rtcm, 0, rec->obs, nullptr, rec.get(), out.data(), kRtcmOutCapacity), 0);
    EXPECT_EQ(ProcRtcmOut_Obs(nullptr, 3, rec->obs, nullptr, rec.get(), out.data(), kRtcmOutCapacity), 0);
    // Satellite number 0 and an SBAS satellite both have no navigation message to send.
    EXPECT_EQ(ProcRtcmOut_Nav(rtcm, nullptr, 0), 0);
    EXPECT_EQ(ProcRtcmOut_Nav(rtcm, nullptr, satno(SYS_SBS, 120)), 0);
    free_rtcm(rtcm);
    std::free(rtcm);

    // A port of a type without a control record, and a closed port, take nothing.
    Stream& s = hal_->streams[kSlot];
    // The stream is made to look open with a non-null object, so it's the type that is refused and
    // not a closed port.
    int object = 0;
    s.type = 8;
    s.state = 1;
    s.object = &object;
    s.txMode = kTxRtcmV3;
    EXPECT_EQ(ProcRtcmOut_PortRecord(hal_, kSlot), nullptr);
    s.type = 0;
    s.state = 0;
    // The pointer refers to a local variable, so it's cleared before Port opens the slot and
    // TearDown closes it.
    s.object = nullptr;
    EXPECT_EQ(ProcRtcmOut_PortRecord(hal_, kSlot), nullptr);
    Port();
    RtcmControl* first = ProcRtcmOut_PortRecord(hal_, kSlot);
    ASSERT_NE(first, nullptr);
    // Asking again returns the same record, so its state carries on from one epoch to the next.
    EXPECT_EQ(ProcRtcmOut_PortRecord(hal_, kSlot), first);
    EXPECT_NE(first, Str_PortIo(&s) ? Str_PortIo(&s)->rtcm : nullptr) << "never the input record";
    // A new record takes the station number and the configured base position from the receiver's
    // state.
    EXPECT_EQ(first->stationId, 1234);
    EXPECT_EQ(first->station.referencePosition[0], kBase[0]);
    // One below and one past the valid slots: both must be refused before the stream array is
    // indexed.
    EXPECT_EQ(ProcRtcmOut_PortRecord(hal_, -1), nullptr);
    EXPECT_EQ(ProcRtcmOut_PortRecord(hal_, HAL_STREAM_NUM), nullptr);
}

}  // namespace
