// Fuzz harnesses of the text readers: a RINEX file read from memory (whole and record by record), the
// RINEX 3 observation stream, the sentence and log parser, and the solution stream input. Each takes the
// raw input as the text (no layout beyond that).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gnss/rinex.h"
#include "gnss/solution_io.h"

namespace textfuzz {

inline FILE* memoryFile(const uint8_t* data, size_t size) {
    FILE* fp = fmemopen(nullptr, size + 1, "w+");
    if (!fp) return nullptr;
    if (size) std::fwrite(data, 1, size, fp);
    std::rewind(fp);
    return fp;
}

inline int runRinexFile(const uint8_t* data, size_t size) {
    FILE* fp = memoryFile(data, size);
    if (!fp) return 0;
    ObsSet obs{};
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    StationInfo sta{};
    char type;
    GnssTime t0{};
    // observation epochs go through the record-by-record reader below (the whole-file reader's first
    // append reserves 262,144 observations, which would make every run slow; the corpus test runs it)
    readrnxfp(fp, t0, t0, 0.0, "-SYS=GRECJSI -GL1C=0.1", 0, 1, &type, nullptr, nav, &sta);
    std::rewind(fp);
    readrnxfp(fp, t0, t0, 0.0, "", 1, 0, &type, &obs, nav, &sta);
    freeobs(&obs);
    freenav(nav, 0xFF);
    std::free(nav);
    std::rewind(fp);
    auto* rnx = new RinexControl{};
    if (init_rnxctr(rnx)) {
        if (open_rnxctr(rnx, fp)) {
            for (int i = 0; i < 100000 && input_rnxctr(rnx, fp) != -2; i++) {
            }
        }
        free_rnxctr(rnx);
    }
    delete rnx;
    std::fclose(fp);
    return 0;
}

inline int runRinexStream(const uint8_t* data, size_t size) {
    auto* st = new RinexStreamState{};
    std::vector<uint8_t> buff(kRnxStreamLine, 0);
    int nbyte = 0;
    std::vector<ObsData> out(kRnxMaxObs);
    ObsSet obs{0, kRnxMaxObs, out.data()};
    GnssTime time{};
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    for (size_t i = 0; i < size; i++) input_rinex_stream(st, buff.data(), &nbyte, data[i], &obs, &time, nav);
    std::free(nav);
    delete st;
    return 0;
}

inline int runNmea(const uint8_t* data, size_t size) {
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    Solution sol{};
    sol.time.time = 1615809600;
    int staid;
    decode_nmea(line.data(), &sol, &staid);
    return 0;
}

inline int runSolution(const uint8_t* data, size_t size) {
    auto* buf = new SolutionBuffer{};
    initsolbuf(buf, 0, 0);
    SolutionOptions opt[3] = {solopt_default, solopt_default, solopt_default};
    opt[1].position_format = 1;
    opt[1].time_format = 0;
    opt[2].position_format = 0;
    opt[2].angle_format = 1;
    std::strcpy(opt[2].separator, ",");
    GnssTime t0{};
    for (const SolutionOptions& o : opt) {
        for (size_t i = 0; i < size; i++) inputsol(data[i], t0, t0, 0.0, 0, &o, buf);
    }
    freesolbuf(buf);
    delete buf;
    auto* sb = new SolutionStatusBuffer{};
    for (size_t i = 0; i < size; i++) inputsolstat(data[i], t0, t0, 0.0, sb);
    freesolstatbuf(sb);
    delete sb;
    return 0;
}

}  // namespace textfuzz
