// Script mode of the MainApp stand-in: solution records from a script.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "gnss/solution.h"
#include "mainapp/mainapp_sim.h"

// Reads one key and its values per line. Returns 0 on success, -1 for a null argument or a file
// that cannot be opened, otherwise the number of the first bad line, where reading stops. The
// script is reset to its defaults once the file is open, so after a bad line it holds what the
// earlier lines set.
int MainAppSim_LoadScript(const char* path, MainAppScript* sc) {
    if (!path || !sc) return -1;
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    *sc = MainAppScript{};
    char line[512];
    int number = 0;
    int bad = 0;
    while (!bad && std::fgets(line, sizeof line, f)) {
        ++number;
        if (char* c = std::strchr(line, '#')) *c = 0;
        char key[32] = {};
        int used = 0;
        // Blank lines and lines holding only a comment yield no key and are skipped, though they
        // still count in the line number.
        if (std::sscanf(line, "%31s%n", key, &used) != 1) continue;
        const char* rest = line + used;
        std::string k = key;
        char word[32] = {};
        double v[6] = {};
        // Numbers are parsed before the key is known; n is how many were read before the first
        // non-number. The keys that take words or an integer ignore n and parse rest again.
        int n = std::sscanf(rest, "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        if (k == "pace") {
            if (std::sscanf(rest, "%31s", word) != 1)
                bad = number;
            else if (std::strcmp(word, "realtime") == 0)
                sc->realtime = true;
            else if (std::strcmp(word, "fast") == 0)
                sc->realtime = false;
            else
                bad = number;
            continue;
        }
        if (k == "stamps") {
            char path[512] = {};
            if (std::sscanf(rest, "%511s", path) != 1)
                bad = number;
            else
                sc->stamps = path;
            continue;
        }
        if (k == "header") {
            char* end = nullptr;
            // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, so 0x10 gives 16. If end
            // has not moved, there was no number.
            unsigned long w = std::strtoul(rest, &end, 0);
            if (end == rest) bad = number;
            sc->header = static_cast<uint32_t>(w);
            continue;
        }
        // Runs only after its key has matched, because of the && in each branch. "start 2300"
        // gives n = 1 where 2 are needed, so the line is marked bad and the branch is not taken.
        auto need = [&](int count) {
            if (n < count) bad = number;
            return n >= count;
        };
        if (k == "start" && need(2)) {
            sc->week = static_cast<int>(v[0]);
            sc->sow = v[1];
        } else if (k == "step" && need(1)) {
            // A zero or negative step becomes one second, so epochs always advance.
            sc->step = v[0] > 0 ? v[0] : 1.0;
        } else if (k == "count" && need(1)) {
            sc->count = static_cast<int>(v[0]);
        } else if (k == "quality" && need(1)) {
            sc->quality = static_cast<int>(v[0]);
        } else if (k == "failcode" && need(1)) {
            sc->failcode = static_cast<int>(v[0]);
        } else if (k == "ns" && need(1)) {
            sc->ns = static_cast<int>(v[0]);
        } else if (k == "age" && need(1)) {
            sc->age = v[0];
        } else if (k == "pos" && need(3)) {
            std::memcpy(sc->pos, v, sizeof sc->pos);
        } else if (k == "baseline" && need(3)) {
            sc->hasBaseline = true;
            std::memcpy(sc->baseline, v, sizeof sc->baseline);
        } else if (k == "heading" && need(2)) {
            sc->headingQuality = static_cast<int>(v[0]);
            sc->headingNs = static_cast<int>(v[1]);
        } else if (k == "sat" && need(4)) {
            // The number later indexes the satellite table as number - 1, so it is checked here;
            // the row limit keeps the copy inside sats.
            if (v[0] < 1 || v[0] > 198 || sc->satCount >= 198)
                bad = number;
            else
                std::memcpy(sc->sats[sc->satCount++], v, sizeof sc->sats[0]);
        } else if (k == "vel" && need(3)) {
            std::memcpy(sc->vel, v, sizeof sc->vel);
        } else if (k == "cov" && need(3)) {
            // Three values are enough; "cov 1 2 3" leaves the last three terms zero.
            for (int i = 0; i < 6; ++i) sc->cov[i] = i < n ? v[i] : 0;
        } else if (k == "pdop" && need(1)) {
            sc->pdop = v[0];
        } else if (k == "master" && need(1)) {
            sc->master = static_cast<int>(v[0]);
        } else if (k == "slave" && need(1)) {
            sc->slave = static_cast<int>(v[0]);
        } else if (k == "load" && need(1)) {
            sc->load = v[0];
        } else if (k == "solage" && need(1)) {
            sc->solAge = v[0];
        } else if (k == "source" && need(1)) {
            sc->source = static_cast<int>(v[0]);
        } else if (k == "clock" && need(1)) {
            sc->clock = v[0];
        } else if (k == "observations" && need(1)) {
            // Clamped to 0-64, since the count drives the loop that fills the record's obs array.
            sc->observations = static_cast<int>(v[0]) < 0    ? 0
                               : static_cast<int>(v[0]) > 64 ? 64
                                                             : static_cast<int>(v[0]);
        } else if (k == "baseline" && need(3)) {
            sc->hasBaseline = true;
            std::memcpy(sc->baseline, v, sizeof sc->baseline);
        } else if (!bad) {
            bad = number;
        }
    }
    std::fclose(f);
    return bad;
}

// Builds the record of epoch k from the script alone, so the same k gives the same record. With
// sow 100 and step 0.1, epoch 3 is at 100.3 s. The generated observations come first, then the
// heading block, which takes over the satellite count they set, and last the scripted satellites.
void MainAppSim_ScriptSolution(const MainAppScript& sc, int k, SolutionRecord* rec) {
    if (!rec) return;
    // Clears the whole record, so whatever the script does not set reads as zero.
    std::memset(rec, 0, sizeof *rec);
    // Whole milliseconds keep the epochs on their grid.
    const double sow =
        static_cast<double>(static_cast<long long>((sc.sow + k * sc.step) * 1000.0 + 0.5)) / 1000.0;
    Solution& s = rec->pos.sol;
    s.time = gpst2time(sc.week, sow);
    for (int i = 0; i < 3; ++i) {
        s.rr[i] = sc.pos[i];
        s.rr[3 + i] = sc.vel[i];
    }
    for (int i = 0; i < 6; ++i) s.qr[i] = static_cast<float>(sc.cov[i]);
    s.dtr[0] = sc.clock;
    s.dop[1] = sc.pdop;
    s.stat = static_cast<uint8_t>(sc.quality);
    s.failcode = static_cast<uint8_t>(sc.failcode);
    s.ns = static_cast<uint8_t>(sc.ns);
    s.age = static_cast<float>(sc.age);
    rec->pos.sol.source = static_cast<uint8_t>(sc.source);
    rec->tow = sow;
    rec->nMaster = sc.master;
    rec->nSlave = sc.slave;
    rec->solAge = sc.solAge;
    rec->load = sc.load;
    rec->headerWord = sc.header;
    // Observations of four systems: slot 0 always, slot 1 on two of three, slot 2 on
    // every fourth; each satellite used by both solutions.
    static const int kSys[4] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_CMP};
    // The systems take turns and the number within each rises every fourth index. For i = 5:
    // GLONASS satellite 2, channel 1 - 7 = -6, slots 0 and 1 filled. Slot 2 needs i % 4 == 0, so
    // only GPS satellites have it.
    for (int i = 0; i < sc.observations; ++i) {
        ObsData& o = rec->obs[i];
        const int sys = kSys[i % 4];
        o.time = s.time;
        o.sat = static_cast<uint8_t>(satno(sys, 1 + i / 4));
        o.receiver = 1;
        o.gloChannel = static_cast<int8_t>(sys == SYS_GLO ? (i / 4) % 14 - 7 : 0);
        for (int slot = 0; slot < 3; ++slot) {
            const bool filled = slot == 0 || (slot == 1 && i % 3 != 0) || (slot == 2 && i % 4 == 0);
            if (!filled) continue;
            // At most 120 + 36 + 2 = 158, which fits the byte.
            o.snr[slot] = static_cast<uint8_t>(120 + 4 * (i % 10) + slot);
            o.range[slot] = 2.0e7 + 1000.0 * i + slot;
            o.phase[slot] = 1.05e8 + 5000.0 * i;
            o.doppler[slot] = static_cast<float>(-2000 + 100 * i);
            // Grows by one step per epoch, as for a signal tracked without a break: with a step of
            // 1 s, i = 5 at k = 3 gives 53.
            o.lockTime[slot] = static_cast<float>(10.0 * i + k * sc.step);
            o.trackStatus[slot] = 0x08109C04u + static_cast<uint32_t>(slot);
        }
        // satno gives 0 for a satellite it does not support, which would index before the table.
        if (o.sat >= 1) {
            rec->satStatus[o.sat - 1][1] = 1;
            rec->psr.sol.used[o.sat - 1] = 1;
        }
    }
    // Generated observations take precedence over the script's ns, master and pdop values.
    if (sc.observations > 0) {
        rec->nMaster = sc.observations;
        rec->psr.sol = s;
        rec->psr.sol.ns = static_cast<uint8_t>(sc.observations);
        s.ns = static_cast<uint8_t>(sc.observations);
        // Gives 2.0, 1.75, 1.5 and 1.25 for indexes 0 to 3.
        for (int i = 0; i < 4; ++i) s.dop[i] = rec->psr.sol.dop[i] = 1.0 + 0.25 * (4 - i);
    }
    // The heading block (when a baseline or a heading line is given) and the satellite
    // table's 56-byte heads.
    if (sc.hasBaseline || sc.headingQuality >= 0) {
        Solution& h = rec->heading.sol;
        h.time = s.time;
        // A negative heading quality means none was given: a baseline alone then gets status 1 and
        // the position's satellite count.
        h.stat = static_cast<uint8_t>(sc.headingQuality >= 0 ? sc.headingQuality : 1);
        h.ns = static_cast<uint8_t>(sc.headingQuality >= 0 ? sc.headingNs : s.ns);
        h.dop[1] = sc.pdop;
        for (int i = 0; i < 3; ++i) {
            h.rr[i] = sc.pos[i] + sc.baseline[i];
            rec->heading.basePos[i] = sc.pos[i];
            rec->heading.secondRef[i] = sc.pos[i];
        }
    }
    constexpr double kD2R = 3.14159265358979323846 / 180.0;
    for (int k2 = 0; k2 < sc.satCount; ++k2) {
        const int sat = static_cast<int>(sc.sats[k2][0]);
        // Needs a number of at least 1, which the loader ensures. If a satellite is listed twice,
        // the later row overwrites the earlier.
        uint8_t* e = rec->satStatus[sat - 1];
        e[0] = static_cast<uint8_t>(satsys(sat, nullptr));
        e[1] = 1;
        const double azel[2] = {sc.sats[k2][1] * kD2R, sc.sats[k2][2] * kD2R};
        // Copied as bytes because e + 8 need not be aligned for a double; the two angles, in
        // radians, fill bytes 8 to 23.
        std::memcpy(e + 8, azel, sizeof azel);
        // Stored in quarter units: 45.5 becomes 182, and anything above 63.75 is held at 255.
        const double cn0 = sc.sats[k2][3] * 4.0;
        e[24] = static_cast<uint8_t>(cn0 < 0 ? 0 : (cn0 > 255 ? 255 : cn0));
    }
}
