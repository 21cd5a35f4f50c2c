// MSM bit positions against the independent packer (tools/rtcm_pack.py, written from the RTCM MSM field
// tables): frames packed by the oracle from raw values are decoded by input_rtcm3 and checked against raw
// value x scale, and the frames of our encoder are unpacked by the oracle and checked field by field.
// The signal ids are mapped with the table below, copied from the codec's published signal-id table.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "rtcm3_test_util.h"

namespace {

// Shell command prefix; runOracle appends the mode ("pack" or "unpack") and an input redirect to
// it.
const std::string kOracle =
    std::string("/usr/bin/python3 ") + RCV_SOURCE_DIR + "/tests/gnss/tools/rtcm_pack.py";
// Speed of light in metres per second, and below it in metres per millisecond, because MSM ranges
// are counted in milliseconds of light travel.
constexpr double kC = 299792458.0;
constexpr double kCms = 299792.458;

// Signal id -> code text, per system, for the ids the tests use.
const std::map<int, std::map<int, std::string>> kSigIds = {
    {SYS_GPS, {{2, "1C"}, {3, "1P"}, {10, "2W"}, {15, "2S"}, {16, "2L"}, {22, "5I"}, {24, "5X"}}},
    {SYS_GLO, {{2, "1C"}, {8, "2C"}, {9, "2P"}, {11, "3I"}, {13, "3X"}}},
    {SYS_GAL, {{2, "1C"}, {5, "1X"}, {14, "7I"}, {16, "7X"}, {22, "5I"}, {24, "5X"}}},
    {SYS_QZS, {{2, "1C"}, {16, "2L"}, {17, "2X"}, {22, "5I"}, {24, "5X"}}},
    {SYS_SBS, {{2, "1C"}, {22, "5I"}, {24, "5X"}}},
    {SYS_CMP, {{2, "2I"}, {4, "2X"}, {8, "6I"}, {14, "7I"}, {22, "5I"}, {24, "5X"}}},
    {SYS_IRN, {{22, "5I"}, {23, "5Q"}, {24, "5X"}}},
};

// ---------------------------------------------------------------------------------------------
// A small JSON reader for the oracle's output (integers, strings, lists, objects).

struct Json {
    // A value carries no type tag: the parser fills the one member that fits and the others keep
    // their defaults.
    int64_t num = 0;
    std::string str;
    std::vector<Json> list;
    std::map<std::string, Json> obj;
    // A missing key gives a shared empty value instead of throwing, so chained lookups need no
    // checks. It then reads as 0, an empty string or an empty list, and has() is the way to tell
    // an absent key from a zero.
    const Json& operator[](const std::string& k) const {
        static const Json none;
        auto it = obj.find(k);
        return it == obj.end() ? none : it->second;
    }
    bool has(const std::string& k) const { return obj.count(k) != 0; }
};

// Recursive descent over the text with i as the shared cursor: each call starts at i and leaves it
// just past the value it read. For {"a":[1,-2]} the outer call reads the key "a" through one
// nested call and the list through another, which itself recurses once per number. Fractions,
// escapes, true, false and null are not supported; std::stoll throws when it finds no digits.
Json parseJson(const std::string& s, size_t& i) {
    Json v;
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) i++;
    if (i >= s.size()) return v;
    char c = s[i];
    if (c == '{' || c == '[') {
        i++;
        while (i < s.size()) {
            while (i < s.size() && (isspace(static_cast<unsigned char>(s[i])) || s[i] == ',')) i++;
            // Commas were skipped like blanks above, so an empty container and the end of a filled
            // one both arrive here. Either closing bracket ends the container, whichever kind
            // opened it.
            if (s[i] == '}' || s[i] == ']') {
                i++;
                break;
            }
            if (c == '{') {
                Json key = parseJson(s, i);
                while (i < s.size() && (isspace(static_cast<unsigned char>(s[i])) || s[i] == ':')) i++;
                v.obj[key.str] = parseJson(s, i);
            } else {
                v.list.push_back(parseJson(s, i));
            }
        }
    } else if (c == '"') {
        // The string ends at the next quote, with no escape handling, so the oracle's keys and
        // texts must not contain a quote.
        size_t e = s.find('"', i + 1);
        v.str = s.substr(i + 1, e - i - 1);
        i = e + 1;
    } else {
        size_t e = i;
        while (e < s.size() && (s[e] == '-' || isdigit(static_cast<unsigned char>(s[e])))) e++;
        v.num = std::stoll(s.substr(i, e - i));
        i = e;
    }
    return v;
}

// Runs the oracle once and returns all it prints. popen gives a pipe in one direction only, so the
// input goes through a temporary file redirected to stdin. If that file can't be created the
// result is empty, and the frame count at the end of the calling test then fails.
std::string runOracle(const std::string& args, const std::string& input) {
    char path[] = "/tmp/rtcm_msm_oracleXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) input.size();
    close(fd);
    std::string out;
    FILE* p = popen((kOracle + " " + args + " < " + path).c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // pclose waits for the process, so the file is unlinked only after the oracle has finished
        // with it. A non-zero exit fails the test, but the output read so far is still returned.
        EXPECT_EQ(pclose(p), 0) << "oracle " << args;
    }
    unlink(path);
    return out;
}

std::string hexOf(const std::vector<uint8_t>& f) {
    std::string s;
    // Two hex digits and the terminating null.
    char b[3];
    for (uint8_t c : f) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// Formats a JSON array, such as [1,9,32]; an empty vector gives [].
std::string list(const std::vector<int64_t>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); i++) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

// One satellite system as both tests use it. The message type is base plus the MSM number, so 1070
// and MSM7 give 1077. Keep both id lists ascending: mask bits are read in that order, and the
// first test matches satellites, signals and cells by position. Each signal id must also be in
// kSigIds, where at() throws otherwise.
struct SysInfo {
    int sys, base;
    std::vector<int> ids;   // satellite ids
    std::vector<int> sigs;  // signal ids, one per observation slot
};
const SysInfo kSys[] = {
    {SYS_GPS, 1070, {1, 9, 32}, {2, 10, 24}},  {SYS_GLO, 1080, {1, 5, 24}, {2, 9, 13}},
    {SYS_GAL, 1090, {2, 30, 36}, {5, 16, 22}}, {SYS_SBS, 1100, {1, 9, 23}, {2, 24}},
    {SYS_QZS, 1110, {1, 4, 10}, {2, 17, 22}},  {SYS_CMP, 1120, {3, 12, 16}, {2, 8, 14}},
    {SYS_IRN, 1130, {1, 4, 7}, {24}},
};

// Turns a position in the satellite mask into the number satno expects: SBAS id 1 becomes 120 and
// QZSS id 1 becomes 193, while the other systems use the id as it is.
int prnOf(int sys, int id) {
    return id + (sys == SYS_SBS ? 119 : sys == SYS_QZS ? 192 : 0);
}

// code2index counts from 1, hence the subtraction to get a slot. The navigation data is passed
// along because GLONASS wavelengths depend on the satellite's frequency channel, which
// addGloEphemerides supplies.
double lambdaOf(const RtcmControl* rtcm, int sat, uint8_t code) {
    return satwavelen(sat, code2index(sat, code) - 1, code, &rtcm->navigation);
}

void addGloEphemerides(RtcmControl* rtcm, GnssTime t) {
    for (int slot = 1; slot <= 24; slot++) {
        GloEphemeris& g = rtcm->navigation.geph[slot - 1];
        g.sat = static_cast<int16_t>(satno(SYS_GLO, slot));
        // Spreads the channels over -7 to 6: slot 1 gets -6, slot 5 gets -2 and slot 24 gets 3.
        // Both tests use slot % 14, the channel plus 7, as the GLONASS ext_info, so change this
        // formula together with them.
        g.frequency = slot % 14 - 7;
        g.toe = g.tof = t;
    }
}

// epoch fields of the oracle's JSON and the time they stand for
std::string epochFields(int sys, GnssTime t) {
    if (sys == SYS_GLO) {
        // GLONASS frames carry Moscow time, UTC plus 3 hours, split into day of week and
        // milliseconds of the day. With s = 100000 the day is 1 and the time of day 13600000 ms.
        double s = time2gpst(timeadd(gpst2utc(t), 10800.0), nullptr);
        return "\"glo_dow\":" + std::to_string(int(s / 86400)) +
               ",\"glo_tod\":" + std::to_string(std::llround(std::fmod(s, 86400.0) * 1000.0));
    }
    // BeiDou counts its week in its own time scale, so the epoch is converted before taking the
    // seconds of week; the other systems here use GPS time.
    double tow = sys == SYS_CMP ? time2bdt(gpst2bdt(t), nullptr) : time2gpst(t, nullptr);
    return "\"epoch\":" + std::to_string(std::llround(tow * 1000.0));
}

// Draws raw field values, has the oracle pack them into frames, feeds each frame to the decoder
// and compares the observations with the values kept in Msg.
TEST(Rtcm3MsmOracle, OracleFramesDecodeToRawTimesScale) {
    const GnssTime t = testEpoch();
    // The fixed seed makes each run use the same values. Adding or removing a call of rnd shifts
    // all values drawn after it.
    uint64_t lcg = 12345;
    auto rnd = [&](int64_t lo, int64_t hi) {  // inclusive
        // The upper 31 bits are used because the low bits of such a generator repeat quickly; they
        // still cover the widest span asked for, 16777215 values.
        lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
        return lo + static_cast<int64_t>((lcg >> 33) % static_cast<uint64_t>(hi - lo + 1));
    };
    // Raw values of one message, kept for the comparison after decoding. The sat lists have one
    // entry per satellite and the cell lists one per set cell, both keyed by the oracle's field
    // names.
    struct Msg {
        int type;
        const SysInfo* si;
        std::string json;
        std::vector<int> cells;
        std::map<std::string, std::vector<int64_t>> sat, cell;
        int64_t reserved, clk, iods, staid;
    };
    std::vector<Msg> msgs;
    for (const SysInfo& si : kSys) {
        // Starts at MSM3; the second test runs MSM1 to MSM7.
        for (int msm = 3; msm <= 7; msm++) {
            Msg m;
            m.type = si.base + msm;
            m.si = &si;
            m.reserved = rnd(0, 127);
            m.clk = msm == 3 ? 1 : rnd(0, 3);
            m.iods = rnd(0, 7);
            m.staid = rnd(1, 4095);
            const int nsat = int(si.ids.size()), nsig = int(si.sigs.size());
            int ncell = 0;
            for (int k = 0; k < nsat * nsig; k++) {
                // Cell 1 is left out so that a decoder ignoring the cell mask would shift all
                // later values. It is the first satellite's second signal, except for SYS_IRN with
                // its single signal, where it leaves the second satellite with no cell at all; the
                // decode loop still expects an observation record for that one.
                m.cells.push_back(k == 1 ? 0 : 1);
                ncell += m.cells.back();
            }
            const bool ext = msm >= 6;
            for (int i = 0; i < nsat; i++) {
                m.sat["rough_int"].push_back(rnd(64, 85));
                m.sat["ext_info"].push_back(si.sys == SYS_GLO ? prnOf(si.sys, si.ids[i]) % 14 : rnd(0, 15));
                m.sat["rough_mod"].push_back(rnd(0, 1023));
                m.sat["rough_rate"].push_back(rnd(-8191, 8191));
            }
            for (int c = 0; c < ncell; c++) {
                // The signed ranges are symmetric and so avoid the most negative value of each
                // field, such as -16384 in 15 bits, which MSM reserves for "no data".
                m.cell["fine_pr"].push_back(ext ? rnd(-524287, 524287) : rnd(-16383, 16383));
                m.cell["fine_ph"].push_back(ext ? rnd(-8388607, 8388607) : rnd(-2097151, 2097151));
                m.cell["lock"].push_back(ext ? rnd(1, 1023) : rnd(1, 15));
                m.cell["half"].push_back(rnd(0, 1));
                m.cell["cnr"].push_back(ext ? rnd(0, 1023) : rnd(0, 63));
                m.cell["fine_rate"].push_back(rnd(-16383, 16383));
            }
            const auto sats = std::vector<int64_t>(si.ids.begin(), si.ids.end());
            const auto sigs = std::vector<int64_t>(si.sigs.begin(), si.sigs.end());
            std::string j = "{\"type\":" + std::to_string(m.type) +
                            ",\"fields\":{\"station_id\":" + std::to_string(m.staid) + "," +
                            epochFields(si.sys, t) + ",\"mmb\":0,\"iods\":" + std::to_string(m.iods) +
                            ",\"reserved\":" + std::to_string(m.reserved) +
                            ",\"clk_steer\":" + std::to_string(m.clk) +
                            ",\"ext_clk\":2,\"smooth\":1,\"smooth_int\":5,\"sats\":" + list(sats) +
                            ",\"sigs\":" + list(sigs) +
                            ",\"cells\":" + list(std::vector<int64_t>(m.cells.begin(), m.cells.end())) +
                            ",\"sat_data\":{";
            // The names are the oracle's JSON keys. Each message gets all of them, although rates
            // are compared just for MSM5 and MSM7.
            const char* satNames[] = {"rough_int", "ext_info", "rough_mod", "rough_rate"};
            const char* cellNames[] = {"fine_pr", "fine_ph", "lock", "half", "cnr", "fine_rate"};
            for (int k = 0; k < 4; k++)
                j += std::string(k ? "," : "") + "\"" + satNames[k] + "\":" + list(m.sat[satNames[k]]);
            j += "},\"cell_data\":{";
            for (int k = 0; k < 6; k++)
                j += std::string(k ? "," : "") + "\"" + cellNames[k] + "\":" + list(m.cell[cellNames[k]]);
            j += "}}}";
            m.json = j;
            msgs.push_back(m);
        }
    }
    // All messages go in one array, so the interpreter starts once; the frames come back as hex
    // words in the same order.
    std::string all = "[";
    for (size_t i = 0; i < msgs.size(); i++) all += (i ? "," : "") + msgs[i].json;
    std::istringstream hexes(runOracle("pack", all + "]"));
    std::string hex;
    size_t n = 0;
    for (; hexes >> hex && n < msgs.size(); n++) {
        const Msg& m = msgs[n];
        const SysInfo& si = *m.si;
        const int msm = m.type % 10;
        SCOPED_TRACE("type " + std::to_string(m.type));
        auto frame = fromHex(hex);
        // A new record per frame keeps lock times, ephemerides and observations of one type from
        // reaching the next.
        RtcmRecord in;
        // A frame holds the time of week or day but no week number, so the decoder needs a clock
        // near the epoch. Starting 100 s early also shows, in the check below, that the time was
        // taken from the frame.
        in->epochTime = timeadd(t, -100.0);
        // an MSM3 needs a station and ephemerides: without any, its rough ranges stay unresolved
        if (msm != 3) addGloEphemerides(in.get(), t);
        for (int k = 0; k < 3; k++) in->station.referencePosition[k] = 4.0e6;
        ASSERT_EQ(feedFrame(in.get(), frame), 1);
        EXPECT_EQ(in->stationId, m.staid);
        EXPECT_LT(std::fabs(timediff(in->epochTime, t)), 1e-6);
        // header through decode_msm_head of the same frame
        MsmHeader h;
        int sync = -1, iods = -1, pos = 0;
        // Parses the header again from the frame still held in the record, so it must come before
        // another frame is fed. The return value is the number of set cells.
        ASSERT_EQ(decode_msm_head(in.get(), si.sys, &sync, &iods, &h, &pos), int(m.cell.at("lock").size()));
        EXPECT_EQ(sync, 0);
        EXPECT_EQ(iods, m.iods);
        EXPECT_EQ(h.reserved, m.reserved);
        EXPECT_EQ(h.clockSteering, m.clk);
        EXPECT_EQ(h.externalClock, 2);
        EXPECT_EQ(h.smoothing, 1);
        EXPECT_EQ(h.smoothingInterval, 5);
        ASSERT_EQ(h.nsat, si.ids.size());
        ASSERT_EQ(h.nsig, si.sigs.size());
        for (size_t k = 0; k < si.ids.size(); k++) EXPECT_EQ(h.sats[k], si.ids[k]);
        for (size_t k = 0; k < si.sigs.size(); k++) EXPECT_EQ(h.sigs[k], si.sigs[k]);
        for (size_t k = 0; k < m.cells.size(); k++) EXPECT_EQ(h.cellMask[k], m.cells[k]);
        // Position of the first satellite field: 24 bits of frame header, 73 bits up to the
        // smoothing interval, 64 of satellite mask and 32 of signal mask make 193, followed by one
        // bit per possible cell. Three satellites with three signals give 202.
        EXPECT_EQ(pos, 193 + int(m.cells.size()));

        // cell values
        const bool ext = msm >= 6, rates = msm == 5 || msm == 7;
        // Metres per count of the fine fields. The pseudorange step is about 0.018 m, or 0.00056 m
        // in MSM6 and MSM7; the phase step is about 0.00056 m, or 0.00014 m.
        const double prUnit = std::ldexp(1.0, ext ? -29 : -24) * kCms,
                     phUnit = std::ldexp(1.0, ext ? -31 : -29) * kCms;
        // Index into the cell lists. It runs on across satellites and moves only for set cells,
        // since the lists hold no entry for a cleared one.
        int c = 0;
        for (size_t i = 0; i < si.ids.size(); i++) {
            const int sat = satno(si.sys, prnOf(si.sys, si.ids[i]));
            const ObsData* d = nullptr;
            for (int k = 0; k < in->observations.count; k++)
                if (in->observations.data[k].sat == sat) d = &in->observations.data[k];
            ASSERT_NE(d, nullptr) << sat;
            // Whole milliseconds plus 1/1024 parts: 70 and 512 give 70.5 ms, about 21135 km.
            const double rough =
                msm == 3 ? 0.0 : (m.sat.at("rough_int")[i] + m.sat.at("rough_mod")[i] / 1024.0) * kCms;
            for (size_t j = 0; j < si.sigs.size(); j++) {
                if (!m.cells[i * si.sigs.size() + j]) continue;
                const uint8_t cd = obs2code(kSigIds.at(si.sys).at(si.sigs[j]).c_str(), nullptr);
                const int s = code2index(sat, cd) - 1;
                ASSERT_GE(s, 0);
                SCOPED_TRACE("sat " + std::to_string(sat) + " sig " + std::to_string(si.sigs[j]));
                EXPECT_EQ(d->code[s], cd);
                double lam = lambdaOf(in.get(), sat, cd);
                // MSM5 and MSM7 name the channel in ext_info, so the wavelength is worked out from
                // the message itself. Only the first two slots depend on the channel; ext_info 1
                // is channel -6, or 1598.625 MHz on the first.
                if (si.sys == SYS_GLO && rates && s < 2) {
                    int k = int(m.sat.at("ext_info")[i]) - 7;
                    lam = kC / (s == 0 ? 1602e6 + k * 562.5e3 : 1246e6 + k * 437.5e3);
                }
                if (msm == 3) {
                    EXPECT_EQ(d->range[s], 0.0);
                } else {
                    EXPECT_NEAR(d->range[s], rough + m.cell.at("fine_pr")[c] * prUnit, 1e-6);
                    EXPECT_NEAR(d->phase[s], (rough + m.cell.at("fine_ph")[c] * phUnit) / lam, 1e-5);
                }
                if (rates) {
                    // The tolerance grows with the value because single precision limits the
                    // stored Doppler.
                    EXPECT_NEAR(d->doppler[s],
                                (m.cell.at("fine_rate")[c] * 0.0001 + m.sat.at("rough_rate")[i]) / lam,
                                std::fabs(d->doppler[s]) * 1e-6 + 1e-6);
                }
                // The raw lock indicator is stored as it is, not converted to a duration.
                EXPECT_EQ(d->lockTime[s], float(m.cell.at("lock")[c]));
                // Bit 1 of lli is the half-cycle flag; the shift drops bit 0, which is not
                // compared here.
                EXPECT_EQ(d->lli[s] >> 1, m.cell.at("half")[c]);
                if (msm >= 4) {
                    // snr counts quarter dB-Hz. The extended field has steps of 1/16, so 403
                    // becomes 100.75 and is cut to 100; the short field has whole steps, so 45
                    // becomes 180.
                    EXPECT_EQ(d->snr[s],
                              ext ? int(m.cell.at("cnr")[c] * 0.0625 * 4) : int(m.cell.at("cnr")[c] * 4));
                }
                c++;
            }
        }
    }
    // Catches an oracle that returned fewer frames than it was given.
    EXPECT_EQ(n, msgs.size());
}

// Builds one epoch with all systems, encodes it as MSM1 to MSM7 for each, and compares what the
// oracle unpacks with values worked out from the observations.
TEST(Rtcm3MsmOracle, OurFramesUnpackToTheFieldsOfTheEpoch) {
    const GnssTime t0 = testEpoch();
    RtcmRecord out;
    out->stationId = 2345;
    out->sequenceNumber = 13;  // IODS 5
    addGloEphemerides(out.get(), t0);
    out->msmStartTime = timeadd(t0, -100.0);  // elapsed-time field (100 + 120) / 4 = 55
    int n = 0;
    for (const SysInfo& si : kSys)
        for (int id : si.ids) {
            ObsData& o = out->observations.data[n++];
            o = ObsData{};
            o.time = t0;
            o.sat = static_cast<uint8_t>(satno(si.sys, prnOf(si.sys, id)));
            for (size_t j = 0; j < si.sigs.size(); j++) {
                uint8_t cd = obs2code(kSigIds.at(si.sys).at(si.sigs[j]).c_str(), nullptr);
                int s = code2index(o.sat, cd) - 1;
                o.code[s] = cd;
                double lam = lambdaOf(out.get(), o.sat, cd);
                // Ranges differ by satellite and slot, so swapped fields show up. Slots of one
                // satellite stay within 5 m, which lets them share a rough range.
                o.range[s] = 2.3e7 + id * 76543.21 + j * 2.5;
                o.phase[s] = o.range[s] / lam + 555.55 + j;
                // Dividing a speed by the wavelength gives all signals of a satellite the same
                // range rate, so the expected rough rate can be computed from the id alone.
                o.doppler[s] = static_cast<float>((-500.3 + id * 13.1) / lam);
                o.snr[s] = static_cast<uint8_t>(160 + id + j);
                o.lli[s] = (id % 2) ? 2 : 0;
                out->lockStartTime[o.sat - 1][s] = timeadd(t0, -3.0);
                out->phaseReference[o.sat - 1][s] = 0.0;
            }
        }
    out->observations.count = n;
    out->epochTime = t0;

    // Runs parallel to frames: entry k tells which system and MSM number frame k was made from.
    std::vector<std::pair<const SysInfo*, int>> which;
    std::vector<std::vector<uint8_t>> frames;
    for (int msm = 1; msm <= 7; msm++)
        for (const SysInfo& si : kSys) {
            // a first message sets the phase reference; the second one keeps the 3 s of lock
            generated(out.get(), si.base + msm);
            for (int i = 0; i < n; i++)
                for (int s = 0; s < 3; s++)
                    out->lockStartTime[out->observations.data[i].sat - 1][s] = timeadd(t0, -3.0);
            // The last argument alternates with the MSM number, so both values of the mmb bit are
            // exercised.
            frames.push_back(generated(out.get(), si.base + msm, msm % 2));
            which.push_back({&si, msm});
        }
    std::string input;
    for (const auto& f : frames) input += hexOf(f) + "\n";
    std::istringstream lines(runOracle("unpack", input));
    std::string line;
    size_t k = 0;
    for (; std::getline(lines, line) && k < frames.size(); k++) {
        size_t pos = 0;
        Json j = parseJson(line, pos);
        const SysInfo& si = *which[k].first;
        const int msm = which[k].second;
        SCOPED_TRACE("type " + std::to_string(si.base + msm));
        // Stops here, because the lookups below would read an error reply as zeros and empty
        // lists.
        ASSERT_FALSE(j.has("error")) << line;
        EXPECT_EQ(j["type"].num, si.base + msm);
        const Json& f = j["fields"];
        EXPECT_EQ(f["station_id"].num, 2345);
        if (si.sys == SYS_GLO) {
            double s = time2gpst(timeadd(gpst2utc(t0), 10800.0), nullptr);
            EXPECT_EQ(f["glo_dow"].num, int(s / 86400));
            EXPECT_EQ(f["glo_tod"].num, std::llround(std::fmod(s, 86400.0) * 1000.0));
        } else {
            double tow = si.sys == SYS_CMP ? time2bdt(gpst2bdt(t0), nullptr) : time2gpst(t0, nullptr);
            EXPECT_EQ(f["epoch"].num, std::llround(tow * 1000.0));
        }
        EXPECT_EQ(f["mmb"].num, msm % 2);
        EXPECT_EQ(f["iods"].num, 5);
        EXPECT_EQ(f["reserved"].num, 55);
        EXPECT_EQ(f["clk_steer"].num + f["ext_clk"].num + f["smooth"].num + f["smooth_int"].num, 0);
        ASSERT_EQ(f["sats"].list.size(), si.ids.size());
        for (size_t i = 0; i < si.ids.size(); i++) EXPECT_EQ(f["sats"].list[i].num, si.ids[i]);
        // The frame orders signals by id, so the cell loop follows the sorted ids and finds the
        // slot through the code, not through the position in sigs.
        std::vector<int> sorted = si.sigs;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(f["sigs"].list.size(), sorted.size());
        for (size_t i = 0; i < sorted.size(); i++) EXPECT_EQ(f["sigs"].list[i].num, sorted[i]);
        // All cells must be set, since each satellite above was given all signals of its system.
        for (const Json& c : f["cells"].list) EXPECT_EQ(c.num, 1);

        const bool ext = msm >= 6, rates = msm == 5 || msm == 7;
        const double prUnit = std::ldexp(1.0, ext ? -29 : -24) * kCms,
                     phUnit = std::ldexp(1.0, ext ? -31 : -29) * kCms;
        const Json& sd = f["sat_data"];
        const Json& cdj = f["cell_data"];
        int cell = 0;
        for (size_t i = 0; i < si.ids.size(); i++) {
            const int sat = satno(si.sys, prnOf(si.sys, si.ids[i]));
            const ObsData* o = nullptr;
            for (int q = 0; q < n; q++)
                if (out->observations.data[q].sat == sat) o = &out->observations.data[q];
            ASSERT_NE(o, nullptr);
            // the rough range comes from the first slot with a range
            double P0 = 0.0;
            for (int s = 0; s < 3 && P0 == 0.0; s++) P0 = o->range[s];
            // Rounds to units of 1/1024 ms, about 293 m. A range of 23076543.21 m is 76.975 ms or
            // 78822 units, which splits into 76 whole milliseconds and 998 parts.
            const int64_t units = std::llround(P0 / kCms * 1024.0);
            EXPECT_EQ(sd["rough_mod"].list[i].num, units & 1023);
            // MSM1 to MSM3 send only the part below one millisecond.
            if (msm >= 4) {
                EXPECT_EQ(sd["rough_int"].list[i].num, units >> 10);
            }
            const double rough = units * kCms / 1024.0;
            if (rates) {
                EXPECT_EQ(sd["ext_info"].list[i].num, si.sys == SYS_GLO ? prnOf(si.sys, si.ids[i]) % 14 : 0);
                // Nearest whole metre per second: id 1 has -487.2, sent as -487, and the remaining
                // -0.2 goes into fine_rate as about -2000 steps of 0.0001.
                EXPECT_EQ(sd["rough_rate"].list[i].num, std::floor(-500.3 + si.ids[i] * 13.1 + 0.5));
            }
            for (int sig : sorted) {
                const uint8_t cd = obs2code(kSigIds.at(si.sys).at(sig).c_str(), nullptr);
                const int s = code2index(sat, cd) - 1;
                const double lam = lambdaOf(out.get(), sat, cd);
                SCOPED_TRACE("sat " + std::to_string(sat) + " sig " + std::to_string(sig));
                if (msm != 2) {
                    // Rounding to the nearest step may be off by half a step at most; the small
                    // extra covers floating-point error.
                    EXPECT_NEAR(cdj["fine_pr"].list[cell].num * prUnit, o->range[s] - rough,
                                prUnit / 2 + 1e-9);
                }
                if (msm >= 2) {
                    // The encoder may take whole cycles off the phase to make it fit the field, so
                    // the difference need not be zero, but it must be a whole number of cycles to
                    // within one phase step.
                    double cyc = (lam * o->phase[s] - rough - cdj["fine_ph"].list[cell].num * phUnit) / lam;
                    EXPECT_NEAR(cyc, std::round(cyc), phUnit / lam);
                    // The 3 s of lock are 3000 ms, between 2048 and 4096. The short indicator for
                    // that span is 7; the extended one starts it at 224 and adds 1 per 64 ms, and
                    // 952 / 64 cuts to 14, giving 238.
                    EXPECT_EQ(cdj["lock"].list[cell].num, ext ? 238 : 7);
                    EXPECT_EQ(cdj["half"].list[cell].num, (o->lli[s] >> 1) & 1);
                }
                if (msm >= 4) {
                    // From quarter dB-Hz to 1/16 steps is a factor of 4, so 163 becomes 652; the
                    // short field is rounded to whole dB-Hz, so 163 becomes 41.
                    EXPECT_EQ(cdj["cnr"].list[cell].num,
                              ext ? o->snr[s] * 4 : std::floor(o->snr[s] * 0.25 + 0.5));
                }
                if (rates) {
                    // Two steps of tolerance leave room for the field's rounding and the
                    // single-precision Doppler.
                    EXPECT_NEAR(cdj["fine_rate"].list[cell].num * 0.0001,
                                lam * o->doppler[s] - std::floor(-500.3 + si.ids[i] * 13.1 + 0.5), 0.0002);
                }
                cell++;
            }
        }
    }
    // Fails if the oracle printed fewer lines than the frames it was sent.
    EXPECT_EQ(k, frames.size());
}

}  // namespace
