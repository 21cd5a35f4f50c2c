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
#include "novatel_oracle.h"
#include "ptl/agric_log.h"
#include "ptl/solution_logs.h"
#include "runtime/trace.h"

namespace {

constexpr int kCap = MAX_NOVATEL_FRAME_LEN;

LogHeaderInfo Header(int messageId) {
    LogHeaderInfo hd{};
    hd.messageId = static_cast<uint16_t>(messageId);
    hd.port = 2;
    hd.idle = 50.0f;
    hd.timeStatus = 9;
    hd.week = 2300;
    hd.seconds = 345600.5;
    hd.swVersion = 100;
    return hd;
}

std::string Num(double v) {
    if (std::isnan(v)) return std::signbit(v) ? "\"-nan\"" : "\"nan\"";
    if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}
std::string Int(long long v) { return std::to_string(v); }
std::string Str(const char* s) { return std::string("\"") + s + "\""; }

// {"k": v, ...} from pairs whose values are already JSON.
std::string Obj(std::initializer_list<std::pair<const char*, std::string>> kv) {
    std::string s = "{";
    for (const auto& [k, v] : kv) s += (s.size() > 1 ? ", \"" : "\"") + std::string(k) + "\": " + v;
    return s + "}";
}
std::string Arr(const std::vector<std::string>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i];
    return s + "]";
}

// The header a frame of this form starts with, from the header writers.
std::string HeadOf(const LogHeaderInfo& hd, const char* ascii, const char* abbrev, int form) {
    char text[kNovatelHeaderTextMax];
    if (form == 1) return std::string(text, static_cast<size_t>(PtlNovatelOut_SetNovatelHeaderA(text, ascii, &hd)));
    if (form == 0) return std::string(text, static_cast<size_t>(PtlNovatelOut_SetNovatelHeaderAA(text, abbrev, &hd)));
    std::vector<uint8_t> b(kCap);
    int bits = PtlNovatelOut_SetNovatelHeaderB(b.data(), kCap, &hd);
    return std::string(reinterpret_cast<char*>(b.data()), static_cast<size_t>(bits / 8));
}

// Frames compared against the checker's in one run.
struct Golden {
    std::vector<std::string> queries, frames, what;
    void add(const char* log, int form, const std::string& head, const std::string& rec, const void* frame, int n,
             const std::string& label) {
        ASSERT_GT(n, 0) << label;
        queries.push_back(Obj({{"log", Str(log)}, {"form", Int(form)}, {"head", Str(HexOf(head.data(), head.size()).c_str())},
                               {"rec", rec}}));
        frames.push_back(HexOf(frame, static_cast<size_t>(n)));
        what.push_back(label);
    }
    void check() {
        TempDir dir;
        const std::string path = dir.path() + "/q.json";
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const std::string& q : queries) std::fprintf(f, "%s\n", q.c_str());
        std::fclose(f);
        std::vector<std::string> out =
            commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/solution_check.py --golden " + path);
        ASSERT_EQ(out.size(), frames.size());
        int bad = 0;
        for (size_t i = 0; i < frames.size() && bad < 5; ++i)
            if (out[i] != frames[i]) {
                ++bad;
                ADD_FAILURE() << what[i] << "\n ours: " << frames[i] << "\n gold: " << out[i];
            }
        queries.clear();
        frames.clear();
        what.clear();
    }
};


struct LogRng {
    std::mt19937_64 g{20261214};
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
    float flt(double lo, double hi) { return static_cast<float>(real(lo, hi)); }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); }
};

// ---- records and their JSON ----

std::string VelJson(const BestVelocity& v) {
    return Obj({{"type", Int(v.velType)}, {"latency", Num(v.latency)}, {"age", Num(v.age)}, {"hs", Num(v.horSpeed)},
                {"track", Num(v.track)}, {"vs", Num(v.vertSpeed)}, {"reserved", Num(v.reserved)}});
}

BestVelocity RandomVel(LogRng& r) {
    BestVelocity v{};
    v.velType = r.pick(0, 17);
    v.latency = r.flt(0, 1);
    v.age = r.flt(0, 1000);
    v.horSpeed = r.real(0, 300);
    v.track = r.real(-180, 180);
    v.vertSpeed = r.real(-50, 50);
    v.reserved = r.pick(0, 3) ? 0.0f : r.flt(-5, 5);
    return v;
}

std::string HeadingJson(const HeadingInfo& h) {
    return Obj({{"status", Int(h.solStatus)}, {"type", Int(h.posType)}, {"length", Num(h.length)},
                {"heading", Num(h.heading)}, {"pitch", Num(h.pitch)}, {"hsd", Num(h.headingSigma)},
                {"psd", Num(h.pitchSigma)}, {"rover", Str(h.roverId)}, {"master", Str(h.masterId)},
                {"ntrk", Int(h.nTracked)}, {"nsol", Int(h.nSolution)}, {"nobs", Int(h.nObs)}, {"nmf", Int(h.nMulti)},
                {"src", Int(h.source)}, {"ext", Int(h.extStatus)}, {"gb", Int(h.galBdsMask)},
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
    for (uint32_t i = 0; i < d.count; ++i) sats.push_back(Int(d.sats[i]));
    return Obj({{"gdop", Num(d.gdop)}, {"pdop", Num(d.pdop)}, {"hdop", Num(d.hdop)}, {"htdop", Num(d.htdop)},
                {"tdop", Num(d.tdop)}, {"mask", Num(d.elevMask)}, {"sats", Arr(sats)}});
}

DopInfo RandomDop(LogRng& r, uint32_t room) {
    DopInfo d{};
    d.gdop = r.flt(0.5, 30);
    d.pdop = r.flt(0.5, 30);
    d.hdop = r.flt(0.5, 30);
    d.htdop = r.pick(0, 9) ? r.flt(0, 30) : std::sqrt(-1.0f);
    d.tdop = r.pick(0, 9) ? r.flt(0, 30) : std::numeric_limits<float>::quiet_NaN();
    d.elevMask = r.flt(0, 30);
    d.count = static_cast<uint32_t>(r.pick(0, static_cast<int>(room)));
    for (uint32_t i = 0; i < d.count; ++i) d.sats[i] = static_cast<uint32_t>(r.pick(1, 198));
    return d;
}

std::string BestSatsJson(const BestSats& s) {
    std::vector<std::string> es;
    for (uint32_t i = 0; i < s.count; ++i) {
        const BestSatsEntry& e = s.entries[i];
        es.push_back(Obj({{"sys", Int(e.system)}, {"prn", Int(e.prn)}, {"freq", Int(e.gloFreq)},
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
        e.gloFreq = static_cast<int16_t>(e.system == 1 ? r.pick(-7, 6) : 0);
        e.status = static_cast<uint32_t>(r.pick(0, 6));
        for (uint8_t& fl : e.flags) fl = static_cast<uint8_t>(r.pick(0, 1));
    }
    return s;
}

std::string TrackJson(const TrackStatInfo& t, int group) {
    std::vector<std::string> es;
    for (uint32_t i = 0; i < t.count; ++i) {
        const TrackStatEntry& e = t.entries[i];
        es.push_back(Obj({{"prn", Int(e.prn)}, {"freq", Int(e.gloFreq)}, {"track", Int(e.trackStatus)},
                          {"psr", Num(e.psr)}, {"dop", Num(e.doppler)}, {"cno", Num(e.cno)}, {"lock", Num(e.lockTime)},
                          {"res", Num(e.residual)}, {"reject", Int(e.reject)}, {"weight", Num(e.weight)}}));
    }
    return Obj({{"status", Int(t.solStatus)}, {"type", Int(t.posType)}, {"cutoff", Num(t.cutoff)},
                {"group", Int(group)}, {"entries", Arr(es)}});
}

void RandomTrack(LogRng& r, TrackStatInfo* t, int maxCount) {
    std::memset(t, 0, sizeof *t);
    t->solStatus = r.pick(0, 6);
    t->posType = r.pick(0, 17);
    t->cutoff = r.pick(0, 3) ? 0.0f : r.flt(0, 20);
    t->count = static_cast<uint32_t>(r.pick(0, maxCount));
    for (uint32_t i = 0; i < t->count; ++i) {
        TrackStatEntry& e = t->entries[i];
        e.prn = static_cast<int16_t>(r.pick(1, 64));
        e.gloFreq = static_cast<int16_t>(r.pick(0, 13));
        e.trackStatus = static_cast<uint32_t>(r.g());
        e.psr = r.real(1.9e7, 4e7);
        e.doppler = r.flt(-5000, 5000);
        e.cno = static_cast<float>(r.pick(0, 255) * 0.25);
        e.lockTime = r.flt(0, 1e5);
        e.residual = r.pick(0, 3) ? 0.0f : r.flt(-3, 3);
        e.reject = static_cast<uint32_t>(r.pick(0, 6));
        e.weight = r.pick(0, 3) ? 0.0f : r.flt(0, 1);
    }
}

std::string TimeJson(const TimeInfo& t) {
    return Obj({{"clock", Int(t.clockStatus)}, {"offset", Num(t.offset)}, {"std", Num(t.offsetStd)},
                {"utcoff", Num(t.utcOffset)}, {"year", Int(t.year)}, {"month", Int(t.month)}, {"day", Int(t.day)},
                {"hour", Int(t.hour)}, {"minute", Int(t.minute)}, {"ms", Int(t.ms)}, {"utc", Int(t.utcStatus)}});
}

TimeInfo RandomTime(LogRng& r) {
    TimeInfo t{};
    t.clockStatus = static_cast<uint32_t>(r.pick(0, 4));
    t.offset = r.real(-1e-3, 1e-3);
    t.offsetStd = r.pick(0, 3) ? 0.0 : r.real(0, 1e-6);
    t.utcOffset = -r.pick(0, 37);
    t.year = static_cast<uint32_t>(r.pick(1980, 2099));
    t.month = static_cast<uint8_t>(r.pick(1, 12));
    t.day = static_cast<uint8_t>(r.pick(1, 31));
    t.hour = static_cast<uint8_t>(r.pick(0, 23));
    t.minute = static_cast<uint8_t>(r.pick(0, 59));
    t.ms = static_cast<uint32_t>(r.pick(0, 60999));
    t.utcStatus = static_cast<uint32_t>(r.pick(0, 2));
    return t;
}

std::string VisJson(const SatVis2Record& v) {
    std::vector<std::string> es;
    for (int i = 0; i < v.count; ++i) {
        const SatVis2Entry& e = v.entries[i];
        es.push_back(Obj({{"prn", Int(e.prn)}, {"freq", Int(e.gloFreq)}, {"health", Int(e.health)},
                          {"el", Num(e.elevation)}, {"az", Num(e.azimuth)}, {"td", Num(e.trueDoppler)},
                          {"ad", Num(e.appDoppler)}}));
    }
    return Obj({{"sys", Int(v.system)}, {"visible", Int(v.visible)}, {"complete", Int(v.almanacComplete)},
                {"entries", Arr(es)}});
}

void RandomVis(LogRng& r, SatVis2Record* v) {
    std::memset(v, 0, sizeof *v);
    v->system = r.pick(0, 6);
    v->visible = r.pick(0, 1);
    v->almanacComplete = r.pick(0, 1);
    v->count = r.pick(0, kSatVis2Max);
    for (int i = 0; i < v->count; ++i) {
        SatVis2Entry& e = v->entries[i];
        e.prn = static_cast<uint16_t>(r.pick(1, 63));
        e.gloFreq = static_cast<int16_t>(v->system == 1 ? r.pick(-7, 6) : 0);
        e.health = static_cast<uint32_t>(r.pick(0, 3) ? 0 : r.pick(0, 0x3F));
        e.elevation = r.real(-90, 90);
        e.azimuth = r.real(0, 360);
        e.trueDoppler = r.real(-5000, 5000);
        e.appDoppler = r.real(-5000, 5000);
    }
}

std::string AgricJson(const AgricInfo& a, const LogHeaderInfo& hd) {
    const std::string h = Obj({{"idle", Num(hd.idle)}, {"ts", Int(hd.timeStatus)}, {"week", Int(hd.week)},
                               {"seconds", Num(hd.seconds)}, {"reserved", Int(hd.reserved)}, {"leap", Int(hd.leapSeconds)},
                               {"delay", Num(hd.outputDelay)}, {"msg", Int(hd.messageId)}});
    return Obj({{"hd", h}, {"year", Int(a.year)}, {"month", Int(a.month)}, {"day", Int(a.day)}, {"hour", Int(a.hour)},
                {"minute", Int(a.minute)}, {"second", Int(a.second)}, {"pstat", Int(a.posStatus)},
                {"hstat", Int(a.headStatus)}, {"ngps", Int(a.nGps)}, {"nbds", Int(a.nBds)}, {"nglo", Int(a.nGlo)},
                {"be", Num(a.baseline[0])}, {"bn", Num(a.baseline[1])}, {"bu", Num(a.baseline[2])},
                {"se", Num(a.posSigma[0])}, {"sn", Num(a.posSigma[1])}, {"su", Num(a.posSigma[2])},
                {"heading", Num(a.heading)}, {"pitch", Num(a.pitch)}, {"roll", Num(a.roll)}, {"speed", Num(a.speed)},
                {"ve", Num(a.vel[0])}, {"vn", Num(a.vel[1])}, {"vu", Num(a.vel[2])}, {"sve", Num(a.velSigma[0])},
                {"svn", Num(a.velSigma[1])}, {"svu", Num(a.velSigma[2])}, {"lat", Num(a.lat)}, {"lon", Num(a.lon)},
                {"hgt", Num(a.hgt)}, {"x", Num(a.ecef[0])}, {"y", Num(a.ecef[1])}, {"z", Num(a.ecef[2])},
                {"vx", Num(a.ecefVel[0])}, {"vy", Num(a.ecefVel[1])}, {"vz", Num(a.ecefVel[2])},
                {"blat", Num(a.baseLat)}, {"blon", Num(a.baseLon)}, {"bhgt", Num(a.baseHgt)},
                {"slat", Num(a.slaveLat)}, {"slon", Num(a.slaveLon)}, {"shgt", Num(a.slaveHgt)}, {"ms", Int(a.gpsMs)},
                {"age", Num(a.diffAge)}, {"track", Num(a.speedHeading)}, {"und", Num(a.undulation)},
                {"hsd", Num(a.headingSigma)}, {"pdop", Num(a.pdop)}});
}

AgricInfo RandomAgric(LogRng& r) {
    AgricInfo a{};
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
    a.gpsMs = static_cast<uint32_t>(r.pick(0, 604799999));
    a.diffAge = r.flt(0, 100);
    a.speedHeading = r.flt(0, 360);
    a.undulation = r.flt(-100, 100);
    a.headingSigma = r.flt(0, 5);
    a.pdop = r.flt(0.5, 10);
    return a;
}

LogHeaderInfo RandomHeader(LogRng& r, int messageId) {
    LogHeaderInfo hd = Header(messageId);
    hd.port = static_cast<uint8_t>(r.pick(1, 10));
    hd.idle = static_cast<float>(r.pick(0, 1000) / 10.0);
    hd.timeStatus = static_cast<uint32_t>(r.pick(0, 10));
    hd.week = static_cast<uint16_t>(r.pick(1800, 2600));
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
            for (const Vel& k : {Vel{"BESTVEL", "BESTVELA", "BESTVEL", 0}, Vel{"BESTGNSSVEL", "BESTGNSSVELA", "BESTGNSSVEL", 1},
                                 Vel{"PSRVEL", "PSRVELA", "PSRVEL", 2}}) {
                int n = form == 2 ? (k.variant == 2 ? PtlNovatelOut_SetPsrVelB(bin.data(), kCap, &hd, &v)
                                                    : PtlNovatelOut_SetBestVelb(bin.data(), kCap, &hd, &v))
                                  : (k.variant == 2 ? PtlNovatelOut_SetPsrVelA(text.data(), kCap, &hd, &v, form)
                                                    : PtlNovatelOut_SetBestVela(text.data(), kCap, &hd, &v, form, k.variant));
                gold.add(k.log, form, HeadOf(hd, k.a, k.aa, form), VelJson(v),
                         form == 2 ? static_cast<void*>(bin.data()) : text.data(), n, std::string(k.log) + " " + lbl);
            }
            for (int variant = 0; variant < 2; ++variant) {
                const char* log = variant ? "HEADING2" : "HEADING";
                int n = form == 2 ? PtlNovatelOut_SetHeadingb(bin.data(), kCap, &hd, &hi, variant)
                                  : PtlNovatelOut_SetHeadinga(text.data(), kCap, &hd, &hi, form, variant);
                gold.add(log, form, HeadOf(hd, variant ? "HEADING2A" : "HEADINGA", log, form), HeadingJson(hi),
                         form == 2 ? static_cast<void*>(bin.data()) : text.data(), n, std::string(log) + " " + lbl);
            }
            int n = form == 2 ? PtlNovatelOut_SetTIMEB(bin.data(), kCap, &hd, &ti)
                              : PtlNovatelOut_SetTIMEA(text.data(), kCap, &hd, &ti, form);
            gold.add("TIME", form, HeadOf(hd, "TIMEA", "TIME", form), TimeJson(ti),
                     form == 2 ? static_cast<void*>(bin.data()) : text.data(), n, "TIME " + lbl);
        }
    }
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
        const DopInfo rtk = RandomDop(r, i == 0 ? 0 : kRtkDopMax);
        const DopInfo psr = RandomDop(r, kPsrDopMax);
        const BestSats sats = RandomBestSats(r);
        RandomTrack(r, track.get(), i < 3 ? 0 : 64);
        RandomVis(r, &vis);
        EnuAverage enu{};
        for (int k = 0; k < 3; ++k) {
            enu.v1[k] = r.real(-10, 10);
            enu.v2[k] = r.real(-10, 10);
            enu.v3[k] = r.real(-3.2, 3.2);
        }
        enu.count = enu.count2 = r.pick(1, 100000);
        const int group = i % 3;
        for (int form = 0; form < 3; ++form) {
            const std::string lbl = " record " + std::to_string(i) + " form " + std::to_string(form);
            auto frame = [&](int) { return form == 2 ? static_cast<void*>(bin.data()) : static_cast<void*>(text.data()); };
            int n = form == 2 ? PtlNovatelOut_SetRtkDopB(bin.data(), kCap, &hd, &rtk)
                              : PtlNovatelOut_SetRtkDopA(text.data(), kCap, &hd, &rtk, form);
            gold.add("RTKDOP", form, HeadOf(hd, "RTKDOPA", "RTKDOP", form), DopJson(rtk), frame(n), n, "RTKDOP" + lbl);
            n = form == 2 ? PtlNovatelOut_SetPsrDopB(bin.data(), kCap, &hd, &psr)
                          : PtlNovatelOut_SetPsrDopA(text.data(), kCap, &hd, &psr, form);
            gold.add("PSRDOP", form, HeadOf(hd, "PSRDOPA", "PSRDOP", form), DopJson(psr), frame(n), n, "PSRDOP" + lbl);
            n = form == 2 ? PtlNovatelOut_SetBestSatsB(bin.data(), kCap, &hd, &sats)
                          : PtlNovatelOut_SetBestSatsA(text.data(), kCap, &hd, &sats, form);
            gold.add("BESTSATS", form, HeadOf(hd, "BESTSATSA", "BESTSATS", form), BestSatsJson(sats), frame(n), n,
                     "BESTSATS" + lbl);
            static const char* kA[3] = {"TRACKSTATA", "TRACKSTATA_1", "TRACKSTATA_2"};
            static const char* kAA[3] = {"TRACKSTAT", "TRACKSTAT_1", "TRACKSTAT_2"};
            n = form == 2 ? PtlNovatelOut_SetTRACKSTATB(bin.data(), kCap, &hd, track.get(), group)
                          : PtlNovatelOut_SetTRACKSTATA(text.data(), kCap, &hd, track.get(), form, group);
            gold.add("TRACKSTAT", form, HeadOf(hd, kA[group], kAA[group], form), TrackJson(*track, group), frame(n), n,
                     "TRACKSTAT" + lbl);
            n = form == 2 ? PtlNovatelOut_SetSATVIS2B(bin.data(), kCap, &hd, &vis)
                          : PtlNovatelOut_SetSATVIS2A(text.data(), kCap, &hd, &vis, form);
            gold.add("SATVIS2", form, HeadOf(hd, "SATVIS2A", "SATVIS2", form), VisJson(vis), frame(n), n,
                     "SATVIS2" + lbl);
        }
        const int n = PtlNovatelOut_SetEnuAvr(text.data(), kCap, &hd, &enu);
        const std::string rec = Obj({{"v1", Arr({Num(enu.v1[0]), Num(enu.v1[1]), Num(enu.v1[2])})},
                                     {"v2", Arr({Num(enu.v2[0]), Num(enu.v2[1]), Num(enu.v2[2])})},
                                     {"att", Arr({Num(enu.v3[0]), Num(enu.v3[1]), Num(enu.v3[2])})},
                                     {"count", Int(enu.count)}});
        gold.add("ENUAVR", 1, HeadOf(hd, "ENUAVR", "ENUAVR", 1), rec, text.data(), n, "ENUAVR " + std::to_string(i));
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
        hd.leapSeconds = static_cast<int8_t>(-r.pick(0, 37));
        hd.outputDelay = r.pick(0, 3) ? r.real(0, 3) : 0.2;
        hd.reserved = static_cast<uint16_t>(r.pick(0, 3) ? 0 : r.pick(0, 65535));
        const AgricInfo a = RandomAgric(r);
        int n = PtlVadarodOut_SetAGRICA(text.data(), kCap, &hd, &a, 1);
        gold.add("AGRIC", 1, "", AgricJson(a, hd), text.data(), n, "AGRICA " + std::to_string(i));
        n = PtlVadarodOut_SetAGRICB(bin.data(), kCap, &hd, &a);
        EXPECT_EQ(n, kAgricFrameLen);
        gold.add("AGRIC", 2, "", AgricJson(a, hd), bin.data(), n, "AGRICB " + std::to_string(i));
    }
    gold.check();
}
