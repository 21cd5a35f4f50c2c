// Solution logs: every log in every form against frames an independent writer
// (tests/ptl/tools/solution_check.py --golden: Python formatting, struct, crcmod)
// builds from the same records, on fixtures and random records; RANGECMP against a
// Python bit packer; the edge cases; decoders reading back what the encoders wrote
// and refusing a frame one byte short; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console_capture.h"
#include "gnss/satno.h"
#include "log_header.h"
#include "novatel_oracle.h"
#include "ptl/agric_log.h"
#include "ptl/solution_logs.h"
#include "runtime/trace.h"

namespace {

// The least capacity the encoders accept: the refusal test passes kCap - 1 and gets 0 or -97. Text
// and binary buffers alike are this size, so a refusal in the other tests is not due to room.
constexpr int kCap = MAX_NOVATEL_FRAME_LEN;

// A fixed header for the tests that spell out expected text. AgricHeaderFacts depends on these
// numbers: idle 50 appears as "50" and 345600.5 s as 345600500 ms.
LogHeaderInfo Header(int messageId) {
    return TestLogHeader(messageId, {.idle = 50.0f, .seconds = 345600.5});
}

// JSON has no literal for NaN or infinity, so they travel as quoted words, and the sign of a NaN
// is kept because the logs print "nan" and "-nan" differently. Finite values use 17 significant
// digits, enough to restore the exact double. A float argument widens to double without loss, so
// the checker formats the same value as the encoder.
std::string Num(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "\"-nan\"" : "\"nan\"";
    if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}
// The wide parameter takes signed and unsigned fields up to 32 bits unchanged, and a uint8_t comes
// out as a number, not as a character.
std::string Int(long long v) {
    return std::to_string(v);
}
// Nothing is escaped, so a quote or backslash in the text would break the JSON line. The callers
// pass log names, hex digits and numeric station ids, which need no escaping.
std::string Str(const char* s) {
    return std::string("\"") + s + "\"";
}

// {"k": v, ...} from pairs whose values are already JSON.
std::string Obj(std::initializer_list<std::pair<const char*, std::string>> kv) {
    // The string starts as "{", so a size above 1 means a pair is already there and a comma is
    // due. Values go in raw, which lets Obj and Arr results nest; a plain string has to pass
    // through Str first.
    std::string s = "{";
    for (const auto& [k, v] : kv) s += (s.size() > 1 ? ", \"" : "\"") + std::string(k) + "\": " + v;
    return s + "}";
}
// An empty vector gives "[]", which is how a record with no satellites or channels reaches the
// checker.
std::string Arr(const std::vector<std::string>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
    return s + "]";
}

// The header a frame of this form starts with, from the header writers.
std::string HeadOf(const LogHeaderInfo& hd, const char* ascii, const char* abbrev, int form) {
    char text[kNovatelHeaderTextMax];
    if (form == 1)
        return std::string(text, static_cast<size_t>(PtlNovatelOut_SetNovatelHeaderA(text, ascii, &hd)));
    if (form == 0)
        return std::string(text, static_cast<size_t>(PtlNovatelOut_SetNovatelHeaderAA(text, abbrev, &hd)));
    std::vector<uint8_t> b(kCap);
    // The binary writer returns a length in bits, hence the division by 8. The bytes may include
    // zeros, so the string is built with an explicit length and later passed on as hex.
    int bits = PtlNovatelOut_SetNovatelHeaderB(b.data(), kCap, &hd);
    return std::string(reinterpret_cast<char*>(b.data()), static_cast<size_t>(bits / 8));
}

// Frames compared against the checker's in one run.
struct Golden {
    // Three parallel lists: index i of each belongs to the same frame. They have to grow together,
    // as check() pairs the checker's line i with frames[i] and names it with what[i].
    std::vector<std::string> queries, frames, what;
    // Queues one encoded frame with the record it came from. The frame is turned into hex at once,
    // so the caller may reuse its buffer for the next encoder call.
    void add(const char* log, int form, const std::string& head, const std::string& rec, const void* frame,
             int n, const std::string& label) {
        // A fatal assertion leaves only this function, not the calling test. A refused encode is
        // reported and adds to none of the lists, which keeps them aligned while the test goes on.
        ASSERT_GT(n, 0) << label;
        queries.push_back(Obj({{"log", Str(log)},
                               {"form", Int(form)},
                               {"head", Str(HexOf(head.data(), head.size()).c_str())},
                               {"rec", rec}}));
        frames.push_back(HexOf(frame, static_cast<size_t>(n)));
        what.push_back(label);
    }
    // Writes one query per line, runs the checker once over the whole batch and compares its
    // output line by line in the same order.
    void check() {
        TempDir dir;
        const std::string path = dir.path() + "/q.json";
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const std::string& q : queries) std::fprintf(f, "%s\n", q.c_str());
        // Closing the file flushes it. The checker opens it by name in another process and would
        // otherwise see a truncated list.
        std::fclose(f);
        std::vector<std::string> out = commandLines(
            "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/solution_check.py --golden " + path);
        // A checker that stops early prints fewer lines. Returning here keeps the loop below from
        // indexing past the end of out.
        ASSERT_EQ(out.size(), frames.size());
        // Counts mismatches and stops after five, since one wrong field would otherwise print
        // thousands of long hex frames.
        int bad = 0;
        for (size_t i = 0; i < frames.size() && bad < 5; ++i)
            if (out[i] != frames[i]) {
                ++bad;
                ADD_FAILURE() << what[i] << "\n ours: " << frames[i] << "\n gold: " << out[i];
            }
        // Emptying the lists lets the same object collect a second batch without sending the first
        // one again.
        queries.clear();
        frames.clear();
        what.clear();
    }
};

// A generator with a fixed seed. A test that creates its own LogRng gets the same sequence on each
// run, so "record 17" in a failure message can be reproduced. Records depend on the order of
// draws: adding or removing one changes the values that follow it in that test. The standard
// distributions are not specified bit for bit, so another C++ library may give other records.
struct LogRng {
    std::mt19937_64 g{20261214};
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
    // The double drawn lies below hi, but rounding to float can land exactly on hi, so a range
    // such as 0 to 1 may yield 1.0f.
    float flt(double lo, double hi) { return static_cast<float>(real(lo, hi)); }
    // Both ends are included. The generators use it as a coin as well: pick(0, 3) is non-zero in
    // three cases out of four, so "pick(0, 3) ? 0 : x" yields x about a quarter of the time.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
};

// ---- records and their JSON ----

std::string VelJson(const BestVelocity& v) {
    // The keys are the names the checker looks up, so a rename here needs the same rename in
    // solution_check.py. The same holds for the other JSON builders below.
    return Obj({{"type", Int(v.velType)},
                {"latency", Num(v.latency)},
                {"age", Num(v.age)},
                {"hs", Num(v.horSpeed)},
                {"track", Num(v.track)},
                {"vs", Num(v.vertSpeed)},
                {"reserved", Num(v.reserved)}});
}

BestVelocity RandomVel(LogRng& r) {
    BestVelocity v{};
    // 0 to 17 are the indexes the encoders accept; 18 is refused in
    // EncodersRefuseBadArgumentsAndIndexes.
    v.velType = r.pick(0, 17);
    v.latency = r.flt(0, 1);
    v.age = r.flt(0, 1000);
    v.horSpeed = r.real(0, 300);
    v.track = r.real(-180, 180);
    v.vertSpeed = r.real(-50, 50);
    // Mostly zero, with a fraction now and then, because BESTVEL prints this field with one
    // decimal while PSRVEL rounds it to a whole number.
    v.reserved = r.pick(0, 3) ? 0.0f : r.flt(-5, 5);
    return v;
}

// Both station ids are passed whichever log is meant. HEADING carries the rover id alone and
// HEADING2 both, and the checker learns which one applies from the log name in the query.
std::string HeadingJson(const HeadingInfo& h) {
    return Obj({{"status", Int(h.solStatus)},
                {"type", Int(h.posType)},
                {"length", Num(h.length)},
                {"heading", Num(h.heading)},
                {"pitch", Num(h.pitch)},
                {"hsd", Num(h.headingSigma)},
                {"psd", Num(h.pitchSigma)},
                {"rover", Str(h.roverId)},
                {"master", Str(h.masterId)},
                {"ntrk", Int(h.nTracked)},
                {"nsol", Int(h.nSolution)},
                {"nobs", Int(h.nObs)},
                {"nmf", Int(h.nMulti)},
                {"src", Int(h.source)},
                {"ext", Int(h.extStatus)},
                {"gb", Int(h.galBdsMask)},
                {"gg", Int(h.gpsGloMask)}});
}

HeadingInfo RandomHeading(LogRng& r) {
    HeadingInfo h{};
    h.solStatus = r.pick(0, 6);
    h.posType = r.pick(0, 17);
    h.length = r.flt(0, 10);
    h.heading = r.flt(0, 360);
    h.pitch = r.flt(-90, 90);
    h.headingSigma = r.flt(0, 5);
    h.pitchSigma = r.flt(0, 5);
    // In about half of the records the rover id stays empty from the zero initialisation, so the
    // quoted empty string is covered too. Ids have at most four digits, the length the decoder
    // test keeps.
    if (r.pick(0, 1)) std::snprintf(h.roverId, sizeof h.roverId, "%d", r.pick(0, 9999));
    std::snprintf(h.masterId, sizeof h.masterId, "%d", r.pick(0, 9999));
    h.nTracked = static_cast<uint8_t>(r.pick(0, 40));
    h.nSolution = static_cast<uint8_t>(r.pick(0, 40));
    h.nObs = static_cast<uint8_t>(r.pick(0, 40));
    h.nMulti = static_cast<uint8_t>(r.pick(0, 40));
    h.source = static_cast<uint8_t>(r.pick(0, 255));
    h.extStatus = static_cast<uint8_t>(r.pick(0, 255));
    h.galBdsMask = static_cast<uint8_t>(r.pick(0, 255));
    h.gpsGloMask = static_cast<uint8_t>(r.pick(0, 255));
    return h;
}

std::string DopJson(const DopInfo& d) {
    std::vector<std::string> sats;
    // Only the first count satellites go into the list. The checker gets no separate count and has
    // to take it from the length of the array.
    for (uint32_t i = 0; i < d.count; ++i) sats.push_back(Int(d.sats[i]));
    return Obj({{"gdop", Num(d.gdop)},
                {"pdop", Num(d.pdop)},
                {"hdop", Num(d.hdop)},
                {"htdop", Num(d.htdop)},
                {"tdop", Num(d.tdop)},
                {"mask", Num(d.elevMask)},
                {"sats", Arr(sats)}});
}

// The caller passes the room for satellites because RTKDOP takes a longer list than PSRDOP; a
// record with 65 satellites is valid for the first and refused by the second. With room 0 the list
// is empty.
DopInfo RandomDop(LogRng& r, uint32_t room) {
    DopInfo d{};
    d.gdop = r.flt(0.5, 30);
    d.pdop = r.flt(0.5, 30);
    d.hdop = r.flt(0.5, 30);
    // About one record in ten holds a NaN here. The square root of -1 is the one the edge-case
    // test expects to print as "-nan", while quiet_NaN below is positive, so both spellings come
    // up.
    d.htdop = r.pick(0, 9) ? r.flt(0, 30) : std::sqrt(-1.0f);
    d.tdop = r.pick(0, 9) ? r.flt(0, 30) : std::numeric_limits<float>::quiet_NaN();
    d.elevMask = r.flt(0, 30);
    d.count = static_cast<uint32_t>(r.pick(0, static_cast<int>(room)));
    for (uint32_t i = 0; i < d.count; ++i) d.sats[i] = static_cast<uint32_t>(r.pick(1, 198));
    return d;
}

std::string BestSatsJson(const BestSats& s) {
    std::vector<std::string> es;
    // The three flags go over as separate numbers. The encoder packs them into one mask, and the
    // checker must do that packing by itself for the comparison to mean anything.
    for (uint32_t i = 0; i < s.count; ++i) {
        const BestSatsEntry& e = s.entries[i];
        es.push_back(Obj({{"sys", Int(e.system)},
                          {"prn", Int(e.prn)},
                          {"freq", Int(e.gloFreq)},
                          {"status", Int(e.status)},
                          {"flags", Arr({Int(e.flags[0]), Int(e.flags[1]), Int(e.flags[2])})}}));
    }
    return Obj({{"entries", Arr(es)}});
}

BestSats RandomBestSats(LogRng& r) {
    BestSats s{};
    s.count = static_cast<uint32_t>(r.pick(0, kBestSatsMax));
    for (uint32_t i = 0; i < s.count; ++i) {
        BestSatsEntry& e = s.entries[i];
        e.system = static_cast<uint32_t>(r.pick(0, 6));
        e.prn = static_cast<uint16_t>(r.pick(1, 63));
        // System 1 is GLONASS, the one system given a frequency channel here, from -7 to 6. The
        // text form joins it to the slot number, as in "38-7", and omits it when it is 0.
        e.gloFreq = static_cast<int16_t>(e.system == 1 ? r.pick(-7, 6) : 0);
        // 0 to 6 are valid status indexes; 7 is refused.
        e.status = static_cast<uint32_t>(r.pick(0, 6));
        for (uint8_t& fl : e.flags) fl = static_cast<uint8_t>(r.pick(0, 1));
    }
    return s;
}

// The group is not part of TrackStatInfo. It is handed to the encoder as an argument and selects
// the log name, so it has to be added to the query here.
std::string TrackJson(const TrackStatInfo& t, int group) {
    std::vector<std::string> es;
    for (uint32_t i = 0; i < t.count; ++i) {
        const TrackStatEntry& e = t.entries[i];
        es.push_back(Obj({{"prn", Int(e.prn)},
                          {"freq", Int(e.gloFreq)},
                          {"track", Int(e.trackStatus)},
                          {"psr", Num(e.psr)},
                          {"dop", Num(e.doppler)},
                          {"cno", Num(e.cno)},
                          {"lock", Num(e.lockTime)},
                          {"res", Num(e.residual)},
                          {"reject", Int(e.reject)},
                          {"weight", Num(e.weight)}}));
    }
    return Obj({{"status", Int(t.solStatus)},
                {"type", Int(t.posType)},
                {"cutoff", Num(t.cutoff)},
                {"group", Int(group)},
                {"entries", Arr(es)}});
}

void RandomTrack(LogRng& r, TrackStatInfo* t, int maxCount) {
    // Clears the whole struct, not just the used entries. The decoder test compares complete
    // records with memcmp, so leftovers in unused entries or padding would show as differences.
    std::memset(t, 0, sizeof *t);
    t->solStatus = r.pick(0, 6);
    t->posType = r.pick(0, 17);
    t->cutoff = r.pick(0, 3) ? 0.0f : r.flt(0, 20);
    t->count = static_cast<uint32_t>(r.pick(0, maxCount));
    for (uint32_t i = 0; i < t->count; ++i) {
        TrackStatEntry& e = t->entries[i];
        e.prn = static_cast<int16_t>(r.pick(1, 64));
        // The channel runs from 0 to 13 here, not from -7 to 6 as in BESTSATS and SATVIS2.
        e.gloFreq = static_cast<int16_t>(r.pick(0, 13));
        // The generator yields 64 bits and the cast keeps the low 32, so all bits of the status
        // word get exercised.
        e.trackStatus = static_cast<uint32_t>(r.g());
        e.psr = r.real(1.9e7, 4e7);
        e.doppler = r.flt(-5000, 5000);
        // Steps of 0.25 from 0 to 63.75, which a float holds exactly.
        e.cno = static_cast<float>(r.pick(0, 255) * 0.25);
        e.lockTime = r.flt(0, 1e5);
        e.residual = r.pick(0, 3) ? 0.0f : r.flt(-3, 3);
        e.reject = static_cast<uint32_t>(r.pick(0, 6));
        e.weight = r.pick(0, 3) ? 0.0f : r.flt(0, 1);
    }
}

std::string TimeJson(const TimeInfo& t) {
    return Obj({{"clock", Int(t.clockStatus)},
                {"offset", Num(t.offset)},
                {"std", Num(t.offsetStd)},
                {"utcoff", Num(t.utcOffset)},
                {"year", Int(t.year)},
                {"month", Int(t.month)},
                {"day", Int(t.day)},
                {"hour", Int(t.hour)},
                {"minute", Int(t.minute)},
                {"ms", Int(t.ms)},
                {"utc", Int(t.utcStatus)}});
}

TimeInfo RandomTime(LogRng& r) {
    TimeInfo t{};
    t.clockStatus = static_cast<uint32_t>(r.pick(0, 4));
    t.offset = r.real(-1e-3, 1e-3);
    t.offsetStd = r.pick(0, 3) ? 0.0 : r.real(0, 1e-6);
    // The offset is zero or negative, down to -37 s.
    t.utcOffset = -r.pick(0, 37);
    t.year = static_cast<uint32_t>(r.pick(1980, 2099));
    t.month = static_cast<uint8_t>(r.pick(1, 12));
    // Day and month are drawn separately, so dates such as 31 February occur. That is harmless
    // because the fields are compared one by one and not turned into a time.
    t.day = static_cast<uint8_t>(r.pick(1, 31));
    t.hour = static_cast<uint8_t>(r.pick(0, 23));
    t.minute = static_cast<uint8_t>(r.pick(0, 59));
    // Milliseconds within the minute. The range goes up to 60999, not 59999, so a leap second
    // (60.000 to 60.999 s) is covered.
    t.ms = static_cast<uint32_t>(r.pick(0, 60999));
    t.utcStatus = static_cast<uint32_t>(r.pick(0, 2));
    return t;
}

std::string VisJson(const SatVis2Record& v) {
    std::vector<std::string> es;
    for (int i = 0; i < v.count; ++i) {
        const SatVis2Entry& e = v.entries[i];
        es.push_back(Obj({{"prn", Int(e.prn)},
                          {"freq", Int(e.gloFreq)},
                          {"health", Int(e.health)},
                          {"el", Num(e.elevation)},
                          {"az", Num(e.azimuth)},
                          {"td", Num(e.trueDoppler)},
                          {"ad", Num(e.appDoppler)}}));
    }
    return Obj({{"sys", Int(v.system)},
                {"visible", Int(v.visible)},
                {"complete", Int(v.almanacComplete)},
                {"entries", Arr(es)}});
}

void RandomVis(LogRng& r, SatVis2Record* v) {
    // ListLogsMatchTheIndependentWriter fills the same object again for each record, so entries of
    // a longer earlier list have to be wiped.
    std::memset(v, 0, sizeof *v);
    v->system = r.pick(0, 6);
    v->visible = r.pick(0, 1);
    v->almanacComplete = r.pick(0, 1);
    v->count = r.pick(0, kSatVis2Max);
    for (int i = 0; i < v->count; ++i) {
        SatVis2Entry& e = v->entries[i];
        e.prn = static_cast<uint16_t>(r.pick(1, 63));
        e.gloFreq = static_cast<int16_t>(v->system == 1 ? r.pick(-7, 6) : 0);
        // Zero in at least three cases out of four, otherwise a value from 0 to 63.
        e.health = static_cast<uint32_t>(r.pick(0, 3) ? 0 : r.pick(0, 0x3F));
        e.elevation = r.real(-90, 90);
        e.azimuth = r.real(0, 360);
        e.trueDoppler = r.real(-5000, 5000);
        e.appDoppler = r.real(-5000, 5000);
    }
}

// Unlike the other builders this one takes the header as well. AGRIC is queued with an empty head,
// so the checker writes the header itself from the "hd" object. The tag, the length and posSigma2
// are not sent; RandomAgric holds the first two fixed and makes posSigma2 equal to posSigma.
std::string AgricJson(const AgricInfo& a, const LogHeaderInfo& hd) {
    const std::string h = Obj({{"idle", Num(hd.idle)},
                               {"ts", Int(hd.timeStatus)},
                               {"week", Int(hd.week)},
                               {"seconds", Num(hd.seconds)},
                               {"reserved", Int(hd.reserved)},
                               {"leap", Int(hd.leapSeconds)},
                               {"delay", Num(hd.outputDelay)},
                               {"msg", Int(hd.messageId)}});
    return Obj({{"hd", h},
                {"year", Int(a.year)},
                {"month", Int(a.month)},
                {"day", Int(a.day)},
                {"hour", Int(a.hour)},
                {"minute", Int(a.minute)},
                {"second", Int(a.second)},
                {"pstat", Int(a.posStatus)},
                {"hstat", Int(a.headStatus)},
                {"ngps", Int(a.nGps)},
                {"nbds", Int(a.nBds)},
                {"nglo", Int(a.nGlo)},
                {"be", Num(a.baseline[0])},
                {"bn", Num(a.baseline[1])},
                {"bu", Num(a.baseline[2])},
                {"se", Num(a.posSigma[0])},
                {"sn", Num(a.posSigma[1])},
                {"su", Num(a.posSigma[2])},
                {"heading", Num(a.heading)},
                {"pitch", Num(a.pitch)},
                {"roll", Num(a.roll)},
                {"speed", Num(a.speed)},
                {"ve", Num(a.vel[0])},
                {"vn", Num(a.vel[1])},
                {"vu", Num(a.vel[2])},
                {"sve", Num(a.velSigma[0])},
                {"svn", Num(a.velSigma[1])},
                {"svu", Num(a.velSigma[2])},
                {"lat", Num(a.lat)},
                {"lon", Num(a.lon)},
                {"hgt", Num(a.hgt)},
                {"x", Num(a.ecef[0])},
                {"y", Num(a.ecef[1])},
                {"z", Num(a.ecef[2])},
                {"vx", Num(a.ecefVel[0])},
                {"vy", Num(a.ecefVel[1])},
                {"vz", Num(a.ecefVel[2])},
                {"blat", Num(a.baseLat)},
                {"blon", Num(a.baseLon)},
                {"bhgt", Num(a.baseHgt)},
                {"slat", Num(a.slaveLat)},
                {"slon", Num(a.slaveLon)},
                {"shgt", Num(a.slaveHgt)},
                {"ms", Int(a.gpsMs)},
                {"age", Num(a.diffAge)},
                {"track", Num(a.speedHeading)},
                {"und", Num(a.undulation)},
                {"hsd", Num(a.headingSigma)},
                {"pdop", Num(a.pdop)}});
}

AgricInfo RandomAgric(LogRng& r) {
    AgricInfo a{};
    // Four characters without a terminator, so the tag must be copied by length and not treated as
    // a C string.
    std::memcpy(a.tag, "GNSS", 4);
    a.length = 236;
    a.year = static_cast<uint8_t>(r.pick(0, 99));
    a.month = static_cast<uint8_t>(r.pick(1, 12));
    a.day = static_cast<uint8_t>(r.pick(1, 31));
    a.hour = static_cast<uint8_t>(r.pick(0, 23));
    a.minute = static_cast<uint8_t>(r.pick(0, 59));
    a.second = static_cast<uint8_t>(r.pick(0, 59));
    a.posStatus = static_cast<uint8_t>(r.pick(0, 6));
    a.headStatus = static_cast<uint8_t>(r.pick(0, 6));
    a.nGps = static_cast<uint8_t>(r.pick(0, 40));
    a.nBds = static_cast<uint8_t>(r.pick(0, 40));
    a.nGlo = static_cast<uint8_t>(r.pick(0, 40));
    for (int k = 0; k < 3; ++k) {
        a.baseline[k] = r.flt(-1e4, 1e4);
        // Both sigma arrays get the same draw. The query carries just posSigma, so differing
        // values would leave the checker unable to write the second set.
        a.posSigma[k] = a.posSigma2[k] = r.flt(0, 10);
        a.vel[k] = r.flt(-50, 50);
        a.velSigma[k] = r.flt(0, 1);
        a.ecef[k] = r.real(-6.4e6, 6.4e6);
        a.ecefVel[k] = r.flt(-50, 50);
    }
    a.heading = r.flt(0, 360);
    a.pitch = r.flt(-90, 90);
    a.speed = r.flt(0, 80);
    a.lat = r.real(-90, 90);
    a.lon = r.real(-180, 180);
    a.hgt = r.real(-100, 3000);
    a.baseLat = r.real(-90, 90);
    a.baseLon = r.real(-180, 180);
    a.baseHgt = r.real(-100, 3000);
    a.slaveLat = r.real(-90, 90);
    a.slaveLon = r.real(-180, 180);
    a.slaveHgt = r.real(-100, 3000);
    // The last millisecond of a GPS week: 604,800 s times 1000, less 1.
    a.gpsMs = static_cast<uint32_t>(r.pick(0, 604799999));
    a.diffAge = r.flt(0, 100);
    a.speedHeading = r.flt(0, 360);
    a.undulation = r.flt(-100, 100);
    a.headingSigma = r.flt(0, 5);
    a.pdop = r.flt(0.5, 10);
    return a;
}

// Starts from the fixed header and varies fields within their valid ranges. Time status stops at
// 10 because the encoders refuse 11.
LogHeaderInfo RandomHeader(LogRng& r, int messageId) {
    LogHeaderInfo hd = Header(messageId);
    hd.port = static_cast<uint8_t>(r.pick(1, 10));
    hd.idle = static_cast<float>(r.pick(0, 1000) / 10.0);
    hd.timeStatus = static_cast<uint32_t>(r.pick(0, 10));
    hd.week = static_cast<uint16_t>(r.pick(1800, 2600));
    // Whole seconds plus whole milliseconds, from 0 to 604799.999, so the time never needs more
    // than three decimals.
    hd.seconds = r.pick(0, 604799) + r.pick(0, 999) / 1000.0;
    return hd;
}

}  // namespace

// ---- every log in every form against the independent writer ----

TEST(SolutionLogs, FlatLogsMatchTheIndependentWriter) {
    LogRng r;
    Golden gold;
    std::vector<char> text(kCap);
    std::vector<uint8_t> bin(kCap);
    // Fixtures first: the edge values of the Parts, then random records.
    BestVelocity west{};
    west.velType = 1;
    west.horSpeed = 1;
    west.track = -90;
    west.reserved = 0.6f;
    HeadingInfo h{};
    h.posType = 4;
    h.length = 1.41421354f;
    h.pitch = 45;
    std::strcpy(h.masterId, "1234");
    for (int i = 0; i < 200; ++i) {
        // Record 0 is the fixture, and the conditional then draws nothing, so random values start
        // with the next call to the generator.
        const BestVelocity v = i == 0 ? west : RandomVel(r);
        const HeadingInfo hi = i == 0 ? h : RandomHeading(r);
        const TimeInfo ti = RandomTime(r);
        const LogHeaderInfo hd = RandomHeader(r, 99);
        for (int form = 0; form < 3; ++form) {
            const std::string lbl = "record " + std::to_string(i) + " form " + std::to_string(form);
            struct Vel {
                const char* log;
                const char *a, *aa;
                int variant;
            };
            // Variants 0 and 1 are handed to SetBestVela, which picks BESTVEL or BESTGNSSVEL by
            // them. Variant 2 is not an argument at all; it marks PSRVEL, which has encoders of
            // its own.
            for (const Vel& k : {Vel{"BESTVEL", "BESTVELA", "BESTVEL", 0},
                                 Vel{"BESTGNSSVEL", "BESTGNSSVELA", "BESTGNSSVEL", 1},
                                 Vel{"PSRVEL", "PSRVELA", "PSRVEL", 2}}) {
                // The binary encoder for BESTVEL takes no variant, so the BESTVEL and BESTGNSSVEL
                // frames come from the same call and differ in the query's log name alone.
                int n = form == 2
                            ? (k.variant == 2 ? PtlNovatelOut_SetPsrVelB(bin.data(), kCap, &hd, &v)
                                              : PtlNovatelOut_SetBestVelb(bin.data(), kCap, &hd, &v))
                            : (k.variant == 2
                                   ? PtlNovatelOut_SetPsrVelA(text.data(), kCap, &hd, &v, form)
                                   : PtlNovatelOut_SetBestVela(text.data(), kCap, &hd, &v, form, k.variant));
                gold.add(k.log, form, HeadOf(hd, k.a, k.aa, form), VelJson(v),
                         form == 2 ? static_cast<void*>(bin.data()) : text.data(), n,
                         std::string(k.log) + " " + lbl);
            }
            for (int variant = 0; variant < 2; ++variant) {
                const char* log = variant ? "HEADING2" : "HEADING";
                int n = form == 2 ? PtlNovatelOut_SetHeadingb(bin.data(), kCap, &hd, &hi, variant)
                                  : PtlNovatelOut_SetHeadinga(text.data(), kCap, &hd, &hi, form, variant);
                gold.add(log, form, HeadOf(hd, variant ? "HEADING2A" : "HEADINGA", log, form),
                         HeadingJson(hi), form == 2 ? static_cast<void*>(bin.data()) : text.data(), n,
                         std::string(log) + " " + lbl);
            }
            int n = form == 2 ? PtlNovatelOut_SetTIMEB(bin.data(), kCap, &hd, &ti)
                              : PtlNovatelOut_SetTIMEA(text.data(), kCap, &hd, &ti, form);
            gold.add("TIME", form, HeadOf(hd, "TIMEA", "TIME", form), TimeJson(ti),
                     form == 2 ? static_cast<void*>(bin.data()) : text.data(), n, "TIME " + lbl);
        }
    }
    // One run of the checker covers the whole test: 200 records in 3 forms with 6 logs each (three
    // velocities, two headings, TIME) make 3,600 frames.
    gold.check();
}

TEST(SolutionLogs, ListLogsMatchTheIndependentWriter) {
    LogRng r;
    Golden gold;
    std::vector<char> text(kCap);
    std::vector<uint8_t> bin(kCap);
    auto track = std::make_unique<TrackStatInfo>();
    SatVis2Record vis;
    for (int i = 0; i < 200; ++i) {
        const LogHeaderInfo hd = RandomHeader(r, 83);
        // Record 0 gets room 0, which guarantees one RTKDOP without satellites instead of leaving
        // it to chance.
        const DopInfo rtk = RandomDop(r, i == 0 ? 0 : kRtkDopMax);
        const DopInfo psr = RandomDop(r, kPsrDopMax);
        const BestSats sats = RandomBestSats(r);
        // The first three records have no channels. As group is i % 3, the empty list is tried
        // once under each of the three TRACKSTAT names.
        RandomTrack(r, track.get(), i < 3 ? 0 : 64);
        RandomVis(r, &vis);
        EnuAverage enu{};
        for (int k = 0; k < 3; ++k) {
            enu.v1[k] = r.real(-10, 10);
            enu.v2[k] = r.real(-10, 10);
            enu.v3[k] = r.real(-3.2, 3.2);
        }
        // Both counters get the same value because the query below sends one count. With different
        // values it would matter which one the encoder prints.
        enu.count = enu.count2 = r.pick(1, 100000);
        const int group = i % 3;
        for (int form = 0; form < 3; ++form) {
            const std::string lbl = " record " + std::to_string(i) + " form " + std::to_string(form);
            // Picks the buffer that the encoder of this form has just filled. The argument is
            // unused.
            auto frame = [&](int) {
                return form == 2 ? static_cast<void*>(bin.data()) : static_cast<void*>(text.data());
            };
            int n = form == 2 ? PtlNovatelOut_SetRtkDopB(bin.data(), kCap, &hd, &rtk)
                              : PtlNovatelOut_SetRtkDopA(text.data(), kCap, &hd, &rtk, form);
            gold.add("RTKDOP", form, HeadOf(hd, "RTKDOPA", "RTKDOP", form), DopJson(rtk), frame(n), n,
                     "RTKDOP" + lbl);
            n = form == 2 ? PtlNovatelOut_SetPsrDopB(bin.data(), kCap, &hd, &psr)
                          : PtlNovatelOut_SetPsrDopA(text.data(), kCap, &hd, &psr, form);
            gold.add("PSRDOP", form, HeadOf(hd, "PSRDOPA", "PSRDOP", form), DopJson(psr), frame(n), n,
                     "PSRDOP" + lbl);
            n = form == 2 ? PtlNovatelOut_SetBestSatsB(bin.data(), kCap, &hd, &sats)
                          : PtlNovatelOut_SetBestSatsA(text.data(), kCap, &hd, &sats, form);
            gold.add("BESTSATS", form, HeadOf(hd, "BESTSATSA", "BESTSATS", form), BestSatsJson(sats),
                     frame(n), n, "BESTSATS" + lbl);
            static const char* kA[3] = {"TRACKSTATA", "TRACKSTATA_1", "TRACKSTATA_2"};
            static const char* kAA[3] = {"TRACKSTAT", "TRACKSTAT_1", "TRACKSTAT_2"};
            n = form == 2 ? PtlNovatelOut_SetTRACKSTATB(bin.data(), kCap, &hd, track.get(), group)
                          : PtlNovatelOut_SetTRACKSTATA(text.data(), kCap, &hd, track.get(), form, group);
            gold.add("TRACKSTAT", form, HeadOf(hd, kA[group], kAA[group], form), TrackJson(*track, group),
                     frame(n), n, "TRACKSTAT" + lbl);
            n = form == 2 ? PtlNovatelOut_SetSATVIS2B(bin.data(), kCap, &hd, &vis)
                          : PtlNovatelOut_SetSATVIS2A(text.data(), kCap, &hd, &vis, form);
            gold.add("SATVIS2", form, HeadOf(hd, "SATVIS2A", "SATVIS2", form), VisJson(vis), frame(n), n,
                     "SATVIS2" + lbl);
        }
        // ENUAVR has one text form, so it is encoded once per record outside the form loop and
        // compared as form 1.
        const int n = PtlNovatelOut_SetEnuAvr(text.data(), kCap, &hd, &enu);
        const std::string rec = Obj({{"v1", Arr({Num(enu.v1[0]), Num(enu.v1[1]), Num(enu.v1[2])})},
                                     {"v2", Arr({Num(enu.v2[0]), Num(enu.v2[1]), Num(enu.v2[2])})},
                                     {"att", Arr({Num(enu.v3[0]), Num(enu.v3[1]), Num(enu.v3[2])})},
                                     {"count", Int(enu.count)}});
        gold.add("ENUAVR", 1, HeadOf(hd, "ENUAVR", "ENUAVR", 1), rec, text.data(), n,
                 "ENUAVR " + std::to_string(i));
    }
    gold.check();
}

TEST(SolutionLogs, AgricMatchesTheIndependentWriter) {
    LogRng r;
    Golden gold;
    std::vector<char> text(kCap);
    std::vector<uint8_t> bin(kCap);
    for (int i = 0; i < 200; ++i) {
        LogHeaderInfo hd = RandomHeader(r, 11276);
        // The header field holds the leap seconds as a negative number; AgricHeaderFacts shows -18
        // being printed as 18.
        hd.leapSeconds = static_cast<int8_t>(-r.pick(0, 37));
        hd.outputDelay = r.pick(0, 3) ? r.real(0, 3) : 0.2;
        hd.reserved = static_cast<uint16_t>(r.pick(0, 3) ? 0 : r.pick(0, 65535));
        const AgricInfo a = RandomAgric(r);
        int n = PtlVadarodOut_SetAGRICA(text.data(), kCap, &hd, &a, 1);
        // The empty head tells the two kinds of query apart: here the header fields travel inside
        // the record and the checker's header is compared too. No form 0 is tried, as the encoder
        // refuses it.
        gold.add("AGRIC", 1, "", AgricJson(a, hd), text.data(), n, "AGRICA " + std::to_string(i));
        n = PtlVadarodOut_SetAGRICB(bin.data(), kCap, &hd, &a);
        EXPECT_EQ(n, kAgricFrameLen);
        gold.add("AGRIC", 2, "", AgricJson(a, hd), bin.data(), n, "AGRICB " + std::to_string(i));
    }
    gold.check();
}

// ---- edge cases of the encoders ----

namespace {
// Runs an encoder on a fresh buffer. A refusal, 0 or negative, gives an empty string, so the
// comparison in the test fails with readable text and no negative length is turned into a size.
std::string TextOf(const std::function<int(char*)>& enc) {
    std::vector<char> t(kCap);
    const int n = enc(t.data());
    return n > 0 ? std::string(t.data(), static_cast<size_t>(n)) : std::string();
}
std::string BodyOf(const std::string& frame) {  // between ";" and "*"
    // The first ";" ends the header and the last "*" starts the checksum. A frame lacking either,
    // such as an abbreviated one, gives an empty string.
    const size_t a = frame.find(';'), b = frame.rfind('*');
    return a == std::string::npos || b == std::string::npos ? "" : frame.substr(a + 1, b - a - 1);
}
}  // namespace

TEST(SolutionLogs, EncoderEdgeCases) {
    LogHeaderInfo hd = Header(99);
    BestVelocity v{};
    v.velType = 4;
    // 0.6 tells the two logs apart: BESTVEL below prints "0.6" and PSRVEL prints the same field
    // rounded to "1".
    v.reserved = 0.6f;
    EXPECT_EQ(BodyOf(TextOf([&](char* t) { return PtlNovatelOut_SetBestVela(t, kCap, &hd, &v, 1, 0); })),
              "SOL_COMPUTED,NARROW_INT,0.000,0.000,0.0000,0.000000,0.0000,0.6");
    EXPECT_EQ(BodyOf(TextOf([&](char* t) { return PtlNovatelOut_SetPsrVelA(t, kCap, &hd, &v, 1); })),
              "SOL_COMPUTED,NARROW_INT,0.000,0.000,0.0000,0.000000,0.0000,1");
    const std::string abbrev =
        TextOf([&](char* t) { return PtlNovatelOut_SetBestVela(t, kCap, &hd, &v, 0, 1); });
    // "<" plus the 11 letters of BESTGNSSVEL plus a space make 13 characters.
    EXPECT_EQ(abbrev.substr(0, 13), "<BESTGNSSVEL ");
    EXPECT_NE(abbrev.find("\r\n<    SOL_COMPUTED NARROW_INT 0.000"), std::string::npos);

    HeadingInfo h{};
    std::strcpy(h.masterId, "17");
    const std::string h1 =
        BodyOf(TextOf([&](char* t) { return PtlNovatelOut_SetHeadinga(t, kCap, &hd, &h, 1, 0); }));
    const std::string h2 =
        BodyOf(TextOf([&](char* t) { return PtlNovatelOut_SetHeadinga(t, kCap, &hd, &h, 1, 1); }));
    // Variant 0 prints one id, the empty rover, and then the counts: the master "17" set above
    // must not appear. Variant 1 prints the rover and the master before the counts.
    EXPECT_NE(h1.find(",0.0,0.000000000,0.000000000,\"\",0,0"), std::string::npos) << h1;
    EXPECT_NE(h2.find(",\"\",\"17\",0,0"), std::string::npos) << h2;
    EXPECT_EQ(h1.substr(0, 25), "SOL_COMPUTED,NONE,0.00000");

    // TRACKSTAT without channels ends with the count and a comma.
    auto t = std::make_unique<TrackStatInfo>();
    EXPECT_EQ(
        BodyOf(TextOf([&](char* s) { return PtlNovatelOut_SetTRACKSTATA(s, kCap, &hd, t.get(), 1, 2); })),
        "SOL_COMPUTED,NONE,0.0,0,");
    // BESTSATS: GLONASS slot 5 with frequency 0 and the mask of flags 1, 0, 1.
    BestSats s{};
    s.count = 2;
    s.entries[0] = {1, 5, 0, 0, {1, 0, 1}};
    // The minus sign of the channel doubles as the separator: slot 38, channel -7 becomes "38-7".
    // The flags 0, 1, 0 set bit 1 alone, giving 00000002, as 1, 0, 1 set bits 0 and 2, giving
    // 00000005.
    s.entries[1] = {1, 38, -7, 5, {0, 1, 0}};
    EXPECT_EQ(BodyOf(TextOf([&](char* x) { return PtlNovatelOut_SetBestSatsA(x, kCap, &hd, &s, 1); })),
              "2,GLONASS,5,GOOD,00000005,GLONASS,38-7,UNKNOWN,00000002");
    BestSats empty{};
    const std::string e0 =
        TextOf([&](char* x) { return PtlNovatelOut_SetBestSatsA(x, kCap, &hd, &empty, 0); });
    // The search for the first CR LF skips the header line, so the comparison covers all that
    // follows it.
    EXPECT_EQ(e0.substr(e0.find("\r\n") + 2), "<    0\r\n") << "a count of 0: the count line alone";
    // DOP: the abbreviated line ends with CR LF; a NaN is carried as glibc spells it.
    DopInfo d{};
    d.gdop = 2.0f;
    d.htdop = std::sqrt(-1.0f);
    d.count = 1;
    d.sats[0] = 7;
    const std::string dop = TextOf([&](char* x) { return PtlNovatelOut_SetPsrDopA(x, kCap, &hd, &d, 0); });
    EXPECT_EQ(dop.substr(dop.find("\r\n") + 2), "<    2.0000 0.0000 0.0000 -nan 0.0000 0.0 1 7\r\n");
    // SATVIS2 with a positive GLONASS frequency shows "+".
    SatVis2Record vis{};
    vis.system = 1;
    vis.visible = 1;
    vis.count = 1;
    vis.entries[0] = {3, 2, 0, 45.0, 180.0, 1.5, -1.5};
    EXPECT_EQ(BodyOf(TextOf([&](char* x) { return PtlNovatelOut_SetSATVIS2A(x, kCap, &hd, &vis, 1); })),
              "GLONASS,TRUE,FALSE,1,3+2,0,45.0,180.0,1.500,-1.500");
    // TIME names.
    TimeInfo ti{};
    // The last word of the expected text is INVALID as well, but it comes from utcStatus 0, not
    // from this clock status.
    ti.clockStatus = 3;
    EXPECT_EQ(BodyOf(TextOf([&](char* x) { return PtlNovatelOut_SetTIMEA(x, kCap, &hd, &ti, 1); })),
              "INVALID,0.000000000e+00,0.000000000e+00,0.00000000000,0,0,0,0,0,0,INVALID");
}

TEST(SolutionLogs, EncodersRefuseBadArgumentsAndIndexes) {
    ConsoleCapture console;
    // The refusal messages are expected on the console even at trace level 0.
    tracelevel(0);
    std::vector<char> text(kCap);
    std::vector<uint8_t> bin(kCap);
    LogHeaderInfo hd = Header(99);
    LogHeaderInfo late = hd;
    // One above the highest time status accepted, so the header check is what refuses the calls
    // made with this copy.
    late.timeStatus = 11;
    BestVelocity v{};
    HeadingInfo h{};
    TimeInfo ti{};
    DopInfo d{};
    BestSats s{};
    auto t = std::make_unique<TrackStatInfo>();
    SatVis2Record vis{};
    // Capacity below 8,192, time status above 10: ASCII 0, binary -97 with the trace.
    EXPECT_EQ(PtlNovatelOut_SetBestVela(text.data(), kCap - 1, &hd, &v, 1, 0), 0);
    EXPECT_EQ(PtlNovatelOut_SetBestVelb(bin.data(), kCap - 1, &hd, &v), -97);
    // The text has to match character for character, and the spacing around "!=" and ">=" differs
    // from encoder to encoder. It therefore also shows which encoder produced the message.
    EXPECT_TRUE(console.has("(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)"));
    EXPECT_EQ(PtlNovatelOut_SetHeadinga(text.data(), kCap, &late, &h, 1, 0), 0);
    EXPECT_EQ(PtlNovatelOut_SetHeadingb(bin.data(), kCap, &late, &h, 1), -97);
    EXPECT_TRUE(console.has("(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)"));
    EXPECT_EQ(PtlNovatelOut_SetTIMEB(bin.data(), kCap, &late, &ti), -97);
    EXPECT_TRUE(console.has("verifyHD(hd) && (pTime != NULL)"));
    EXPECT_EQ(PtlNovatelOut_SetRtkDopB(bin.data(), kCap, &late, &d), -97);
    EXPECT_TRUE(console.has("verifyHD(hd) && pRtkDop != NULL"));
    EXPECT_EQ(PtlNovatelOut_SetPsrDopB(bin.data(), kCap, nullptr, &d), -97);
    EXPECT_TRUE(console.has("verifyHD(hd) && pBest != NULL"));
    EXPECT_EQ(PtlNovatelOut_SetRangeCmpB(bin.data(), kCap - 1, &hd, nullptr, 0, 0), -97);
    EXPECT_TRUE(
        console.has("(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (p!=NULL)"));
    AgricInfo a{};
    EXPECT_EQ(PtlVadarodOut_SetAGRICB(bin.data(), kCap, &late, &a), -97);
    EXPECT_TRUE(console.has(
        "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && (pAGRIC != NULL))"));
    EXPECT_EQ(PtlVadarodOut_SetAGRICA(text.data(), kCap, &hd, &a, 0), 0) << "no abbreviated AGRIC";
    // Indexes outside their tables.
    v.velType = 18;
    EXPECT_EQ(PtlNovatelOut_SetBestVela(text.data(), kCap, &hd, &v, 1, 0), 0);
    EXPECT_EQ(PtlNovatelOut_SetBestVelb(bin.data(), kCap, &hd, &v), -97);
    ti.utcStatus = 3;
    EXPECT_EQ(PtlNovatelOut_SetTIMEA(text.data(), kCap, &hd, &ti, 1), 0);
    // Restored before the next call; otherwise the refusal below could still come from the UTC
    // status and would prove nothing about the clock status.
    ti.utcStatus = 0;
    ti.clockStatus = 5;
    EXPECT_EQ(PtlNovatelOut_SetTIMEB(bin.data(), kCap, &hd, &ti), -97);
    s.count = 1;
    s.entries[0].status = 7;
    // Here the text encoder answers an invalid index with -97, as the binary one does. The other
    // text encoders in this test return 0, so callers should test for a result above zero.
    EXPECT_EQ(PtlNovatelOut_SetBestSatsA(text.data(), kCap, &hd, &s, 1), -97);
    EXPECT_EQ(PtlNovatelOut_SetBestSatsB(bin.data(), kCap, &hd, &s), -97);
    // The entry is made valid again, so that the count of 65 alone causes the next refusal.
    s.entries[0].status = 0;
    s.count = 65;
    EXPECT_EQ(PtlNovatelOut_SetBestSatsB(bin.data(), kCap, &hd, &s), -97);
    t->count = 1;
    t->entries[0].reject = 7;
    EXPECT_EQ(PtlNovatelOut_SetTRACKSTATB(bin.data(), kCap, &hd, t.get(), 0), -97);
    EXPECT_EQ(PtlNovatelOut_SetTRACKSTATA(text.data(), kCap, &hd, t.get(), 1, 0), 0);
    t->entries[0].reject = 0;
    // Entry 0 is valid again by now, so the refusal comes from a count above the limit and not
    // from the reject code.
    t->count = 289;
    EXPECT_EQ(PtlNovatelOut_SetTRACKSTATB(bin.data(), kCap, &hd, t.get(), 0), -97);
    // The same record is refused as PSRDOP in both forms and accepted as RTKDOP, whose limit is
    // higher; 199 satellites are too many for RTKDOP as well.
    d.count = 65;
    EXPECT_EQ(PtlNovatelOut_SetPsrDopA(text.data(), kCap, &hd, &d, 1), 0);
    EXPECT_EQ(PtlNovatelOut_SetPsrDopB(bin.data(), kCap, &hd, &d), -97);
    EXPECT_GT(PtlNovatelOut_SetRtkDopB(bin.data(), kCap, &hd, &d), 0);
    d.count = 199;
    EXPECT_EQ(PtlNovatelOut_SetRtkDopA(text.data(), kCap, &hd, &d, 1), 0);
    vis.count = 65;
    EXPECT_EQ(PtlNovatelOut_SetSATVIS2B(bin.data(), kCap, &hd, &vis), -97);
    EXPECT_EQ(PtlNovatelOut_SetSATVIS2A(text.data(), kCap, &hd, &vis, 1), 0);
    // With no entries left to complain about, the invalid system index is the only reason for the
    // refusal.
    vis.count = 0;
    vis.system = 7;
    EXPECT_EQ(PtlNovatelOut_SetSATVIS2B(bin.data(), kCap, &hd, &vis), -97);
}

TEST(SolutionLogs, AgricHeaderFacts) {
    std::vector<char> text(kCap);
    std::vector<uint8_t> bin(kCap);
    LogHeaderInfo hd = Header(11276);
    hd.leapSeconds = -18;
    hd.outputDelay = 0.2;
    AgricInfo a{};
    std::memcpy(a.tag, "GNSS", 4);
    a.length = 236;
    a.year = 26;
    int n = PtlVadarodOut_SetAGRICA(text.data(), kCap, &hd, &a, 1);
    std::string s(text.data(), static_cast<size_t>(n));
    // Shows the conversions in the text header: 345600.5 s as 345600500 ms and leap seconds -18 as
    // 18. The final number, 3392, is the one found again in bytes 22 and 23 of the binary frame.
    EXPECT_EQ(s.substr(0, s.find(';') + 1), "#AGRICA,50,GPS,FINE,2300,345600500,0,1,18,3392;");
    EXPECT_EQ(s.substr(s.find(';') + 1, 20), "GNSS,236,26,0,0,0,0,");
    // Time status 3 changes the word FINE to UNKNOWN, and the frame is still written rather than
    // refused.
    hd.timeStatus = 3;
    n = PtlVadarodOut_SetAGRICA(text.data(), kCap, &hd, &a, 1);
    EXPECT_NE(std::string(text.data(), static_cast<size_t>(n)).find(",GPS,UNKNOWN,"), std::string::npos);
    EXPECT_EQ(PtlVadarodOut_SetAGRICB(bin.data(), kCap, &hd, &a), 260);
    EXPECT_EQ(bin[21], 18);
    // Two-byte fields are stored low byte first: 3392 is 0x0D40, so byte 22 holds 0x40 and byte 23
    // holds 0x0D.
    EXPECT_EQ(bin[22] | (bin[23] << 8), 3392);
    // The length field in the header says 232, which is 28 less than the frame's 260 bytes. It is
    // a different number from the 236 that the record itself carries in a.length.
    EXPECT_EQ(bin[6] | (bin[7] << 8), 232);
    EXPECT_EQ(bin[9], 0);
}

// ---- decoders ----

TEST(SolutionLogs, DecodersReadBackAndRefuseAShortFrame) {
    LogRng r;
    std::vector<uint8_t> bin(kCap);
    ConsoleCapture console;
    tracelevel(0);
    LogHeaderInfo back{};
    for (int i = 0; i < 50; ++i) {
        LogHeaderInfo hd = RandomHeader(r, 99);
        hd.port = 1;
        const BestVelocity v = RandomVel(r);
        int n = PtlNovatelOut_SetBestVelb(bin.data(), kCap, &hd, &v);
        BestVelocity vb{};
        // The frame was written by the BESTVEL encoder and is read by the PSRVEL decoder, which
        // works because the two binary bodies share one layout.
        ASSERT_EQ(PtlNovatelOut_GetPsrVelB(bin.data(), n, &back, &vb), 0);
        // Several type indexes share one code in pvtSta and the frame carries the code, so the
        // index read back may differ from the one written. Comparing through the table accepts
        // that.
        EXPECT_EQ(pvtSta[vb.velType], pvtSta[v.velType]) << "types sharing a code read back as the first";
        EXPECT_EQ(vb.horSpeed, v.horSpeed);
        EXPECT_EQ(vb.track, v.track);
        EXPECT_EQ(vb.reserved, v.reserved);
        EXPECT_EQ(back.week, hd.week);
        EXPECT_EQ(back.isShort, hd.isShort);
        for (int variant = 0; variant < 2; ++variant) {
            HeadingInfo h = RandomHeading(r), hb{};
            // Cuts both ids to four characters, the size of an id field in the binary frame; the
            // second id is also what makes HEADING2 four bytes longer.
            h.roverId[4] = h.masterId[4] = 0;
            n = PtlNovatelOut_SetHeadingb(bin.data(), kCap, &hd, &h, variant);
            ASSERT_EQ(PtlNovatelOut_GetHeadingb(bin.data(), n, &back, &hb, variant), 0);
            EXPECT_EQ(hb.solStatus, h.solStatus);
            EXPECT_EQ(hb.heading, h.heading);
            EXPECT_STREQ(hb.roverId, h.roverId);
            // Variant 0 carries no master id, so there is nothing to compare for HEADING.
            if (variant) {
                EXPECT_STREQ(hb.masterId, h.masterId);
            }
            EXPECT_EQ(hb.gpsGloMask, h.gpsGloMask);
        }
        const TimeInfo ti = RandomTime(r);
        TimeInfo tb{};
        n = PtlNovatelOut_SetTIMEB(bin.data(), kCap, &hd, &ti);
        ASSERT_EQ(PtlNovatelOut_GetTIMEB(bin.data(), n, &back, &tb), 0);
        // Both records start zeroed and the whole struct is compared, so a new TimeInfo field that
        // the encoder or decoder skips makes this fail.
        EXPECT_EQ(std::memcmp(&tb, &ti, sizeof tb), 0);
        const DopInfo d = RandomDop(r, kPsrDopMax);
        DopInfo db{};
        n = PtlNovatelOut_SetPsrDopB(bin.data(), kCap, &hd, &d);
        ASSERT_EQ(PtlNovatelOut_GetPsrDopB(bin.data(), n, &back, &db), 0);
        EXPECT_EQ(db.count, d.count);
        EXPECT_EQ(std::memcmp(db.sats, d.sats, 4 * d.count), 0);
        // Takes off the four CRC bytes and one more, which reaches into the list. The decoder must
        // therefore check the length against the count in the frame, not just against the fixed
        // minimum.
        EXPECT_EQ(PtlNovatelOut_GetPsrDopB(bin.data(), n - 5, &back, &db), -97)
            << "a listed satellite cut off";
        const BestSats s = RandomBestSats(r);
        auto sb = std::make_unique<BestSats>();
        n = PtlNovatelOut_SetBestSatsB(bin.data(), kCap, &hd, &s);
        ASSERT_EQ(PtlNovatelOut_GetBestSatsB(bin.data(), n, &back, sb.get()), 0);
        ASSERT_EQ(sb->count, s.count);
        for (uint32_t k = 0; k < s.count; ++k) {
            EXPECT_EQ(sb->entries[k].system, s.entries[k].system);
            EXPECT_EQ(sb->entries[k].gloFreq, s.entries[k].gloFreq);
            EXPECT_EQ(std::memcmp(sb->entries[k].flags, s.entries[k].flags, 3), 0);
        }
        auto t = std::make_unique<TrackStatInfo>(), tb2 = std::make_unique<TrackStatInfo>();
        RandomTrack(r, t.get(), 64);
        // The decoder wants at least 88 bytes, which includes one entry, so the frame of an empty
        // list would be refused. A count of 0 becomes 1, with the zeroed entry left by
        // RandomTrack.
        t->count = t->count ? t->count : 1;
        n = PtlNovatelOut_SetTRACKSTATB(bin.data(), kCap, &hd, t.get(), 1);
        ASSERT_EQ(PtlNovatelOut_GetTRACKSTATB(bin.data(), n, &back, tb2.get()), 0);
        EXPECT_EQ(pvtSta[tb2->posType], pvtSta[t->posType]);
        // Types that share a code come back as the first of them. The codes were compared on the
        // line before, so the index is now aligned to let memcmp judge the rest of the struct.
        tb2->posType = t->posType;
        EXPECT_EQ(std::memcmp(t.get(), tb2.get(), sizeof(TrackStatInfo)), 0);
        SatVis2Record vis{}, visb{};
        RandomVis(r, &vis);
        // As with TRACKSTAT, the 88-byte minimum covers one entry, so at least one has to be sent.
        vis.count = vis.count ? vis.count : 1;
        n = PtlNovatelOut_SetSATVIS2B(bin.data(), kCap, &hd, &vis);
        ASSERT_EQ(PtlNovatelOut_GetSATVIS2B(bin.data(), n, &back, &visb), 0);
        EXPECT_EQ(visb.system, vis.system);
        EXPECT_EQ(visb.count, vis.count);
        EXPECT_EQ(
            std::memcmp(visb.entries, vis.entries, sizeof(SatVis2Entry) * static_cast<size_t>(vis.count)), 0);
    }
    // One byte short of each minimum: refused with the trace text.
    struct Short {
        // Lambdas without captures convert to this plain function pointer, so decoders with
        // different record types fit in one table.
        int (*call)(const uint8_t*, int);
        // The shortest length the decoder accepts; the loop below passes one byte less.
        int min;
        const char* trace;
    };
    static const Short kShort[] = {
        {[](const uint8_t* f, int n) {
             BestVelocity v;
             LogHeaderInfo h;
             return PtlNovatelOut_GetBestVelb(f, n, &h, &v);
         },
         76, "(pData != NULL) && (maxByteLen >= 76) && (hd != NULL) && (pBest != NULL)"},
        {[](const uint8_t* f, int n) {
             HeadingInfo v;
             LogHeaderInfo h;
             // The last argument selects HEADING2, so the minimum is 76 + 1 * 4 = 80. The trace
             // shows the expression from the condition, not the resulting number.
             return PtlNovatelOut_GetHeadingb(f, n, &h, &v, 1);
         },
         80, "(maxByteLen >= 76 + headingType*4) && (hd != NULL) && (pHeading != NULL)"},
        {[](const uint8_t* f, int n) {
             TimeInfo v;
             LogHeaderInfo h;
             return PtlNovatelOut_GetTIMEB(f, n, &h, &v);
         },
         72, "(pData != NULL) && (maxByteLen >= 72) && (hd != NULL) && (pTime != NULL)"},
        {[](const uint8_t* f, int n) {
             DopInfo v;
             LogHeaderInfo h;
             return PtlNovatelOut_GetRtkDopB(f, n, &h, &v);
         },
         60, "(pData != NULL) && (maxByteLen >= 60) && (hd != NULL) && (pRtkDop != NULL)"},
        {[](const uint8_t* f, int n) {
             auto v = std::make_unique<BestSats>();
             LogHeaderInfo h;
             return PtlNovatelOut_GetBestSatsB(f, n, &h, v.get());
         },
         52, "(pData != NULL) && (maxByteLen >= 52) && (hd != NULL) && (pBest != NULL)"},
        {[](const uint8_t* f, int n) {
             auto v = std::make_unique<TrackStatInfo>();
             LogHeaderInfo h;
             return PtlNovatelOut_GetTRACKSTATB(f, n, &h, v.get());
         },
         88, "(pData != NULL) && (maxByteLen >= 88) && (hd != NULL) && (pTRA != NULL)"},
        {[](const uint8_t* f, int n) {
             SatVis2Record v;
             LogHeaderInfo h;
             return PtlNovatelOut_GetSATVIS2B(f, n, &h, &v);
         },
         88, "(pData != NULL) && (maxByteLen >= 88) && (hd != NULL) && (p != NULL)"},
    };
    for (const Short& s : kShort) {
        // The buffer still holds the last SATVIS2 frame whichever decoder is called. That does not
        // matter, since the length has to be refused before the content is looked at.
        EXPECT_EQ(s.call(bin.data(), s.min - 1), -97) << s.trace;
        EXPECT_TRUE(console.has(s.trace)) << s.trace;
    }
}

// ---- RANGECMP ----

namespace {
ObsData RandomObs(LogRng& r) {
    ObsData o{};
    static const int kSys[] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_CMP, SYS_QZS};
    const int sys = kSys[r.pick(0, 4)];
    // Numbers are drawn within the range of the system: 193 to 202 for QZSS, 1 to 24 for GLONASS
    // and 1 to 32 for the others.
    const int prn = sys == SYS_QZS ? r.pick(193, 202) : sys == SYS_GLO ? r.pick(1, 24) : r.pick(1, 32);
    o.sat = static_cast<uint8_t>(satno(sys, prn));
    // 1 is the master and 2 the slave receiver. Sets mix the two, so each variant of the encoder
    // has observations to skip.
    o.receiver = static_cast<uint8_t>(r.pick(1, 2));
    o.gloChannel = static_cast<int8_t>(sys == SYS_GLO ? r.pick(-7, 6) : 0);
    for (int s = 0; s < 3; ++s) {
        o.snr[s] = static_cast<uint8_t>(r.pick(0, 5) ? r.pick(0, 255) : 0);
        // About one slot in seven gets a range between -2 and 2 m, around the 1 m limit below
        // which the encoder leaves a slot out.
        o.range[s] = r.pick(0, 6) ? r.real(1.9e7, 4.2e7) : r.real(-2, 2);
        o.phase[s] = r.real(-2.5e8, 2.5e8);
        o.doppler[s] = r.flt(-6000, 6000);
        o.lockTime[s] = r.flt(0, 70000);
        o.trackStatus[s] = static_cast<uint32_t>(r.g());
        o.trackByteA[s] = static_cast<uint8_t>(r.pick(0, 255));
        o.trackByteB[s] = static_cast<uint8_t>(r.pick(0, 255));
    }
    return o;
}

std::string ObsJson(const ObsData& o) {
    int prn = 0;
    // The observation stores a single satellite number. It is split back into system and PRN so
    // the checker does not need the receiver's numbering scheme.
    const int sys = satsys(o.sat, &prn);
    auto three = [](auto get) { return Arr({get(0), get(1), get(2)}); };
    return Obj({{"rcv", Int(o.receiver)},
                {"sys", Int(sys)},
                {"prn", Int(prn)},
                {"chan", Int(o.gloChannel)},
                {"snr", three([&](int s) { return Int(o.snr[s]); })},
                {"psr", three([&](int s) { return Num(o.range[s]); })},
                {"phase", three([&](int s) { return Num(o.phase[s]); })},
                {"dop", three([&](int s) { return Num(o.doppler[s]); })},
                {"lock", three([&](int s) { return Num(o.lockTime[s]); })},
                {"track", three([&](int s) { return Int(o.trackStatus[s]); })},
                {"ba", three([&](int s) { return Int(o.trackByteA[s]); })},
                {"bb", three([&](int s) { return Int(o.trackByteB[s]); })}});
}
}  // namespace

TEST(SolutionLogs, RangeCmpMatchesAnIndependentBitPacker) {
    LogRng r;
    std::vector<uint8_t> bin(kCap);
    LogHeaderInfo hd = Header(140);
    std::vector<std::string> queries, ours;
    for (int i = 0; i < 200; ++i) {
        std::vector<ObsData> obs(static_cast<size_t>(r.pick(0, 64)));
        for (ObsData& o : obs) o = RandomObs(r);
        // These values exceed what the packed fields can hold, so both packers must treat the
        // excess alike. Receiver 1 is needed because set 0 is encoded with variant 0, which would
        // skip a slave observation.
        if (i == 0 && !obs.empty()) {  // the edge values: C/No 0, huge fields
            obs[0].snr[0] = 0;
            obs[0].range[0] = 1e13;
            obs[0].doppler[0] = 1e9f;
            obs[0].lockTime[0] = 1e12f;
            obs[0].receiver = 1;
        }
        const int variant = i % 2;
        const int n = PtlNovatelOut_SetRangeCmpB(bin.data(), kCap, &hd, obs.data(),
                                                 static_cast<int>(obs.size()), variant);
        ASSERT_GT(n, 0);
        // Bit 0 of header byte 6 marks the slave variant. The header is left out of the hex
        // comparison below, so it is checked here.
        EXPECT_EQ(bin[6] & 1, variant);
        std::vector<std::string> js;
        for (const ObsData& o : obs) js.push_back(ObsJson(o));
        queries.push_back(Obj({{"variant", Int(variant)}, {"obs", Arr(js)}}));
        // Compares the body alone: the header in front and the four CRC bytes at the end are
        // dropped.
        ours.push_back(HexOf(bin.data() + HEADER_LEN, static_cast<size_t>(n - HEADER_LEN - 4)));
    }
    TempDir dir;
    const std::string path = dir.path() + "/r.json";
    FILE* f = std::fopen(path.c_str(), "w");
    for (const std::string& q : queries) std::fprintf(f, "%s\n", q.c_str());
    std::fclose(f);
    const std::vector<std::string> gold = commandLines(
        "/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/solution_check.py --rangecmp " + path);
    ASSERT_EQ(gold.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], gold[i]) << "set " << i;
}

TEST(SolutionLogs, RangeCmpEdgeCases) {
    std::vector<uint8_t> bin(kCap);
    LogHeaderInfo hd = Header(140);
    ObsData o{};
    o.sat = static_cast<uint8_t>(satno(SYS_GLO, 5));
    o.receiver = 1;
    o.gloChannel = -3;
    o.snr[0] = 160;  // 40 dB-Hz
    o.range[0] = 2.1e7;
    o.snr[1] = 160;
    o.range[1] = 0.5;  // below 1 m: left out
    o.snr[2] = 0;      // C/No 0: both deviation codes 15
    o.range[2] = 2.2e7;
    int n = PtlNovatelOut_SetRangeCmpB(bin.data(), kCap, &hd, &o, 1, 0);
    // Two records from three slots: slot 1 falls out because its range is 0.5 m, while slot 2
    // stays although its C/No is 0. The first 4 is the record count, the last one the CRC.
    ASSERT_EQ(n, HEADER_LEN + 4 + 2 * kRangeCmpRecordLen + 4);
    EXPECT_EQ(bin[HEADER_LEN], 2);
    const uint8_t* r0 = bin.data() + HEADER_LEN + 4;
    EXPECT_EQ(r0[16] & 0xF, 4) << "pseudorange deviation code at sigma 0.3 m";
    EXPECT_EQ(r0[16] >> 4, 0) << "ADR deviation code";
    EXPECT_EQ(r0[17], 42) << "slot 5 + 37";
    // The five-bit code is split over two bytes: its low three bits are on top of byte 20 and its
    // high two at the bottom of byte 21. For 20, binary 10100, they hold 4 and 2, and 4 | (2 << 3)
    // is 20, which is 40 dB-Hz less 20.
    EXPECT_EQ((r0[20] >> 5) | ((r0[21] & 3) << 3), 20) << "C/No code";
    EXPECT_EQ(r0[21] >> 2, 4) << "frequency channel -3 + 7";
    const uint8_t* r1 = r0 + kRangeCmpRecordLen;
    EXPECT_EQ(r1[16], 0xFF) << "C/No 0: both codes 15";
    // The slave variant takes only slave observations and marks header byte 6.
    n = PtlNovatelOut_SetRangeCmpB(bin.data(), kCap, &hd, &o, 1, 1);
    EXPECT_EQ(bin[6] & 1, 1);
    // The one observation belongs to the master, so a frame is still written but with a count of
    // 0.
    EXPECT_EQ(bin[HEADER_LEN], 0);
    // At capacity no more records are added: 192 observations of three slots.
    std::vector<ObsData> many(192, o);
    // Raises slot 1 above the 1 m limit so all three slots count: 192 * 3 = 576 records are
    // offered, more than a frame can take.
    for (ObsData& m : many) m.range[1] = 2e7;
    n = PtlNovatelOut_SetRangeCmpB(bin.data(), kCap, &hd, many.data(), 192, 0);
    EXPECT_LE(n, kCap);
    // The 8 is the count and the CRC. The integer division drops the part record: with a 28-byte
    // header and 24-byte records, 8,156 / 24 gives 339 records and a frame of 8,172 bytes.
    EXPECT_EQ(n, HEADER_LEN + 4 + (kCap - HEADER_LEN - 8) / kRangeCmpRecordLen * kRangeCmpRecordLen + 4);
}

TEST(SolutionLogs, StdPsr2CodeAtTheTableBoundaries) {
    const struct {
        // Each limit belongs to the lower code: 152 gives 14 and 152.0001 gives 15. A value in
        // between takes the next limit up, so 0.3 lies above 0.253 and within 0.38 and gives 4.
        // Code 15 also covers the other end: 0.0500001 still gives 0, but 0.05, zero and negative
        // values give 15.
        double sigma;
        int code;
    } kRows[] = {{1000, 15},     {152.0001, 15}, {152, 14},  {76, 13},   {38, 12},   {19, 11},
                 {9.5, 10},      {4.75, 9},      {3.375, 8}, {1.281, 7}, {0.854, 6}, {0.57, 5},
                 {0.38, 4},      {0.3, 4},       {0.253, 3}, {0.169, 2}, {0.113, 1}, {0.075, 0},
                 {0.0500001, 0}, {0.05, 15},     {0, 15},    {-1, 15}};
    for (const auto& row : kRows) EXPECT_EQ(StdPsr2Code(row.sigma), row.code) << row.sigma;
}
