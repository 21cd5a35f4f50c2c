// RINEX and solution files: reading a 24-hour, 30 s, 40-satellite RINEX 3 observation file against a
// plain fgets pass over the same file, writing epochs, the stream decoder's byte rate, and solution
// lines written and read back.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/rinex.h"
#include "gnss/satno.h"
#include "gnss/solution_io.h"

namespace {

// At 30 s spacing this makes 86,400 s, one day. The spacing is repeated in tint and in epoch(), so
// all three belong together.
constexpr int kEpochs = 2880;
constexpr int kSats = 40;
// Code, phase, Doppler and signal strength for 1C and then 2W, the same two signals in the same
// order as epoch() fills its slots.
const char* const kTypes[] = {"C1C", "L1C", "D1C", "S1C", "C2W", "L2W", "D2W", "S2W"};

// Built on the first call and kept for the whole run, so callers share one object and must not
// delete it.
RinexOptions* options() {
    static RinexOptions* o = [] {
        auto* p = new RinexOptions{};
        p->rnxver = 3.04;
        p->navsys = SYS_GPS | SYS_GLO | SYS_GAL;
        // The fill is the character '1', not the number 1.
        std::memset(p->mask, '1', sizeof(p->mask));
        for (int r : {0, 1, 2}) {
            for (int i = 0; i < 8; i++) std::strcpy(p->tobs[r][i], kTypes[i]);
            p->nobs[r] = 8;
        }
        p->tint = 30.0;
        return p;
    }();
    return o;
}

// Builds epoch k of the day from k alone, so each run writes the same file; the last one, k =
// 2879, falls at 86,370 s.
std::vector<ObsData> epoch(int k) {
    std::vector<ObsData> obs(kSats);
    GnssTime t = gpst2time(2149, 30.0 * k);
    for (int i = 0; i < kSats; i++) {
        ObsData& o = obs[i];
        o = ObsData{};
        o.time = t;
        // Index 0 to 23 gives GPS 1 to 24, 24 to 31 gives GLONASS 1 to 8, and 32 to 39 gives
        // Galileo 1 to 8.
        o.sat = static_cast<uint8_t>(i < 24   ? satno(SYS_GPS, i + 1)
                                     : i < 32 ? satno(SYS_GLO, i - 23)
                                              : satno(SYS_GAL, i - 31));
        o.code[0] = obs2code("1C", nullptr);
        o.code[1] = obs2code("2W", nullptr);
        for (int f = 0; f < 2; f++) {
            // Satellite, epoch and slot all shift the value, so neighbouring fields differ: i = 2,
            // k = 10, f = 1 gives 21,002,011 m.
            o.range[f] = 2.1e7 + i * 1000.0 + k + f;
            o.phase[f] = 1.1e8 + i * 1000.0 + k * 3.0 + f;
            o.doppler[f] = static_cast<float>(-1000.0 + i);
            o.snr[f] = 176;
        }
    }
    return obs;
}

// The file is written once and removed when the program ends.
struct TempFile {
    std::string path;
    // Runs at normal program exit for the static object in obsFile(). A copy of a TempFile would
    // delete the file as soon as it went away.
    ~TempFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

// The first caller pays for writing the file, before its timed loop starts; later callers get the
// same path. The process id in the name keeps parallel runs apart.
const std::string& obsFile() {
    static TempFile file{[] {
        std::string p = "/tmp/bench_rinex_" + std::to_string(getpid()) + ".obs";
        FILE* fp = std::fopen(p.c_str(), "w");
        outrnxobsh(fp, options(), nullptr);
        for (int k = 0; k < kEpochs; k++) {
            std::vector<ObsData> e = epoch(k);
            outrnxobsb(fp, options(), e.data(), kSats, 0);
        }
        std::fclose(fp);
        return p;
    }()};
    return file.path;
}

long fileBytes(const std::string& p) {
    FILE* fp = std::fopen(p.c_str(), "rb");
    std::fseek(fp, 0, SEEK_END);
    long n = std::ftell(fp);
    std::fclose(fp);
    return n;
}

// The baseline opens and closes the file in every pass, as a reader given only a path must, and
// both count the same bytes, so their rates compare directly.
void BM_fgets(benchmark::State& st) {
    const std::string& p = obsFile();
    for (auto _ : st) {
        FILE* fp = std::fopen(p.c_str(), "r");
        char buff[1028];
        long n = 0;
        while (std::fgets(buff, sizeof buff, fp)) n++;
        std::fclose(fp);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(st.iterations() * fileBytes(p));
}
BENCHMARK(BM_fgets)->Unit(benchmark::kMillisecond);

void BM_readrnx(benchmark::State& st) {
    const std::string& p = obsFile();
    for (auto _ : st) {
        ObsSet obs{};
        readrnx(p.c_str(), 1, "", &obs, nullptr, nullptr);
        benchmark::DoNotOptimize(obs.count);
        // A pass loads up to 2,880 x 40 = 115,200 observations, which would pile up over the
        // passes if they were not freed here.
        freeobs(&obs);
    }
    st.SetBytesProcessed(st.iterations() * fileBytes(p));
}
BENCHMARK(BM_readrnx)->Unit(benchmark::kMillisecond);

void BM_outrnxobsb(benchmark::State& st) {
    std::vector<ObsData> e = epoch(1);
    // Writing to the null device leaves formatting and stdio as the cost, without the disk.
    FILE* fp = std::fopen("/dev/null", "w");
    for (auto _ : st) outrnxobsb(fp, options(), e.data(), kSats, 0);
    std::fclose(fp);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_outrnxobsb);

void BM_input_rinex_stream(benchmark::State& st) {
    const std::string& p = obsFile();
    FILE* fp = std::fopen(p.c_str(), "rb");
    std::vector<uint8_t> text(1 << 20);
    // Only the first 1 MiB at most is used, so the text may stop in the middle of an epoch; n
    // holds the bytes really read.
    size_t n = std::fread(text.data(), 1, text.size(), fp);
    std::fclose(fp);
    auto* s = new RinexStreamState{};
    std::vector<uint8_t> line(kRnxStreamLine);
    std::vector<ObsData> out(kRnxMaxObs);
    for (auto _ : st) {
        *s = RinexStreamState{};
        // Decoder state, observation count, time and line position all start afresh, because the
        // text begins again with the file header. Within a pass they must carry over from byte to
        // byte.
        ObsSet obs{0, kRnxMaxObs, out.data()};
        GnssTime t{};
        int nb = 0;
        for (size_t i = 0; i < n; i++) input_rinex_stream(s, line.data(), &nb, text[i], &obs, &t, nullptr);
    }
    delete s;
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}
BENCHMARK(BM_input_rinex_stream)->Unit(benchmark::kMillisecond);

Solution solution(int k) {
    Solution s{};
    s.time = gpst2time(2149, k);
    s.rr[0] = -2148744.3969;
    s.rr[1] = 4426641.2099;
    s.rr[2] = 4044655.8564;
    s.qr[0] = s.qr[1] = s.qr[2] = 4.0f;
    s.stat = 5;
    s.ns = 9;
    return s;
}

void BM_outsols(benchmark::State& st) {
    char buff[kSolBufSize];
    Solution s = solution(0);
    SolutionOptions o = solopt_default;
    for (auto _ : st) benchmark::DoNotOptimize(outsols(buff, &s, nullptr, &o));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_outsols);

void BM_readsolt(benchmark::State& st) {
    constexpr int kLines = 86400;
    // The benchmark library may call this function several times while it settles the number of
    // passes, so the file is written anew on each call, outside the timed loop, and removed at the
    // end.
    std::string p = "/tmp/bench_sol_" + std::to_string(getpid()) + ".pos";
    FILE* fp = std::fopen(p.c_str(), "w");
    SolutionOptions o = solopt_default;
    outsolhead(fp, &o);
    for (int k = 0; k < kLines; k++) {
        Solution s = solution(k);
        outsol(fp, &s, nullptr, &o);
    }
    std::fclose(fp);
    // readsol takes an array of mutable strings, so the entry points into p, which must stay
    // unchanged until the loop is done.
    char* files[1] = {p.data()};
    for (auto _ : st) {
        auto* buf = new SolutionBuffer{};
        readsol(files, 1, buf);
        // This releases what the buffer holds; the struct itself is deleted separately afterwards.
        freesolbuf(buf);
        delete buf;
    }
    // Items are solution lines, 86,400 a pass, so the reported rate is lines per second.
    st.SetItemsProcessed(st.iterations() * kLines);
    std::remove(p.c_str());
}
BENCHMARK(BM_readsolt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
