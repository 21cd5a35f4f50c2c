// Container operations on observation and navigation records, carrier wavelengths and the
// navigation text file.
#include "gnss/records.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/paths.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;

// Carrier wavelengths (m) of the tables below.
constexpr double kLamL1 = 0.19029367279836487;
constexpr double kLamE5b = 0.2483493695843067;
constexpr double kLamL5 = 0.25482804879085386;
constexpr double kLamB1I = 0.19203948631027648;
constexpr double kLamB3I = 0.2363324646044209;
constexpr double kLamGloG3 = 0.24940617541232504;

// Indexed by the zero-based frequency slot. satwavelen also uses this table for satellite numbers
// outside its other ranges, so a change here reaches beyond one system.
constexpr double kLamGps[7] = {kLamL1,
                               0.24421021342456825,
                               kLamL5,
                               0.23444180488758554,
                               kLamE5b,
                               0.251547000952345,
                               0.12030059774609274};
// A 0.0 entry means the slot has no wavelength, which is also what satwavelen returns for a slot
// past the end. Slot 4 repeats the value of slot 1.
constexpr double kLamGal[5] = {kLamL1, kLamE5b, kLamL5, 0.0, kLamE5b};
constexpr double kLamBds2[3] = {kLamB1I, kLamE5b, kLamB3I};

// Observation codes used by the BeiDou-3 wavelength rule.
struct CodeLambda {
    int code;
    double lambda;
};
// Searched by observation code rather than by slot. A code missing from this table yields 0.0.
constexpr CodeLambda kBds3Codes[] = {
    {18, kLamB1I}, {40, kLamB1I}, {41, kLamB1I},  // 2X 2I 2Q
    {27, kLamE5b}, {28, kLamE5b}, {29, kLamE5b},  // 7I 7Q 7X
    {2, kLamL1},   {12, kLamL1},  {47, kLamL1},   // 1P 1X 1I
    {24, kLamL5},  {25, kLamL5},  {26, kLamL5},   // 5I 5Q 5X
    {33, kLamB3I}, {42, kLamB3I}, {43, kLamB3I},  // 6X 6I 6Q
};

// Entries a store can hold in a list: the larger of count and capacity (the count never exceeds
// what was allocated).
int listSize(const void* list, int n, int nmax) {
    // A null list counts as empty whatever its counters say, so callers can use the result alone
    // as their index bound.
    if (!list) return 0;
    int size = n > nmax ? n : nmax;
    return size > 0 ? size : 0;
}

// Sorts the list, compacts it in place and shrinks the allocation to fit. Only neighbours are
// compared, so cmp must bring together the entries that differs treats as equal; the first of each
// run survives. Callers must pass a non-null list with n > 0, which keeps at least one entry and
// so a non-zero size for realloc.
template <typename T>
int uniqList(T*& list, int& n, int& nmax, int (*cmp)(const void*, const void*),
             bool (*differs)(const T&, const T&), const char* name, const char* err) {
    trace(3, "%s: n=%d\n", name, n);
    qsort(list, static_cast<size_t>(n), sizeof(T), cmp);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        // Compares with the last kept entry, not the previous input. For one satellite with sorted
        // iode 10, 10, 11, the second 10 is skipped, 11 moves to index 1 and kept ends at 2.
        if (kept == 0 || differs(list[i], list[kept - 1])) list[kept++] = list[i];
    }
    n = kept;
    T* shrunk = static_cast<T*>(realloc(list, sizeof(T) * static_cast<size_t>(kept)));
    if (!shrunk) {
        // err serves as the format string, so it must contain exactly one %d.
        trace(1, err, kept);
        // A failed realloc leaves the old block allocated, so it is freed here. The list then ends
        // up empty, with pointer and counters agreeing.
        free(list);
        list = nullptr;
        n = nmax = 0;
        return 0;
    }
    list = shrunk;
    nmax = kept;
    trace(4, "%s: n=%d\n", name, n);
    return 1;
}

// These adapters give the typed comparisons the signature qsort requires, instead of calling them
// through a cast function pointer.
int cmpephv(const void* a, const void* b) {
    return cmpeph(static_cast<const Ephemeris*>(a), static_cast<const Ephemeris*>(b));
}
int cmpgephv(const void* a, const void* b) {
    return cmpgeph(static_cast<const GloEphemeris*>(a), static_cast<const GloEphemeris*>(b));
}
int cmpsephv(const void* a, const void* b) {
    return cmpseph(static_cast<const SbasEphemeris*>(a), static_cast<const SbasEphemeris*>(b));
}
int cmpobsv(const void* a, const void* b) {
    return cmpobs(static_cast<const ObsData*>(a), static_cast<const ObsData*>(b));
}

// The navigation text file stores times as whole seconds, so a restored time has a zero fraction.
GnssTime wholeSeconds(long sec) {
    GnssTime t{};
    t.time = sec;
    t.sec = 0.0;
    return t;
}

}  // namespace

void clearEphemeris(Ephemeris* eph) {
    *eph = Ephemeris{};
    // Zero already means "not recorded" for these two fields, so an empty entry needs a different
    // marker.
    eph->system = 255;
    eph->prn = 255;
}

void clearGloEphemeris(GloEphemeris* geph) {
    *geph = GloEphemeris{};
    geph->slot = -1;
}

void clearAlmanac(Almanac* alm) {
    *alm = Almanac{};
    alm->system = 255;
    alm->health = -1;
}

void navToIonUtc(const NavData* nav, IonUtcRecord* rec) {
    memcpy(rec, &nav->ionUtc, sizeof(*rec));
}

// The leap count nav->leapSeconds lies outside the copied record and keeps its old value.
void ionUtcToNav(const IonUtcRecord* rec, NavData* nav) {
    memcpy(&nav->ionUtc, rec, sizeof(*rec));
}

int navFromBlock(const NavBlock* block, NavData* nav) {
    if (!block || !nav) return 0;
    // Arrays are reused only at exactly the block's dimensions. A list of another capacity, such
    // as one shrunk by uniqnav, is replaced, because the copies below write the full block size.
    if (!nav->eph || nav->nmax != kMaxSat || !nav->geph || nav->ngmax != kNSatGlo) {
        auto* eph = static_cast<Ephemeris*>(malloc(sizeof(block->eph)));
        auto* geph = static_cast<GloEphemeris*>(malloc(sizeof(block->geph)));
        // Both allocations are checked before the old arrays are released, so a failure leaves nav
        // as it was. free accepts the null one of the pair.
        if (!eph || !geph) {
            free(eph);
            free(geph);
            return 0;
        }
        navFreeBlockArrays(nav);
        nav->eph = eph;
        nav->geph = geph;
    }
    memcpy(nav->eph, block->eph, sizeof(block->eph));
    // The count covers empty entries too, keeping satellite s at index s - 1.
    nav->n = nav->nmax = kMaxSat;
    memcpy(nav->geph, block->geph, sizeof(block->geph));
    nav->ng = nav->ngmax = kNSatGlo;
    ionUtcToNav(&block->ionUtc, nav);
    // Must follow the GLONASS copy, because satwavelen reads the frequency channels from
    // nav->geph. A GLONASS satellite whose entry is empty gets 0.0 in slots 0 and 1.
    for (int sat = 1; sat <= kMaxSat; sat++) {
        for (int k = 0; k < kNFreq; k++) nav->wavelength[sat - 1][k] = satwavelen(sat, k, -1, nav);
    }
    return 1;
}

// Clearing the pointers and counters makes a later navFromBlock allocate again and turns a
// repeated call into a free of null. The pointers must be null or heap blocks on entry, so a new
// store has to be zeroed first.
void navFreeBlockArrays(NavData* nav) {
    if (!nav) return;
    free(nav->eph);
    free(nav->geph);
    nav->eph = nullptr;
    nav->geph = nullptr;
    nav->n = nav->nmax = nav->ng = nav->ngmax = 0;
}

// Picks the rule by satellite number range and returns metres, or 0.0 where no wavelength is
// known. frq is a zero-based slot. code matters only for satellites 122-168, and nav only for
// GLONASS, where a null nav gives 0.0.
double satwavelen(int sat, int frq, int code, const NavData* nav) {
    if (frq < 0) return 0.0;
    if (sat >= 33 && sat <= 59) {  // GLONASS
        if (!nav) return 0.0;
        if (frq == 2) return kLamGloG3;
        if (frq > 1) return 0.0;
        // Passing capacity 0 limits the search to counted entries and ignores spare allocated
        // ones.
        int n = listSize(nav->geph, nav->ng, 0);
        for (int i = 0; i < n; i++) {
            // Matches by satellite number because uniqnav sorts and compacts this list, after
            // which an index no longer identifies a slot. The first match supplies the channel.
            if (nav->geph[i].sat != sat) continue;
            // Each satellite's channel shifts its carrier. With k = 1, slot 0 is 1602.5625 MHz or
            // about 0.18707 m, and slot 1 is 1246.4375 MHz or about 0.24052 m.
            double k = nav->geph[i].frequency;
            if (frq == 0) return kClight / (1602.0e6 + k * 562.5e3);
            return kClight / (1246.0e6 + k * 437.5e3);
        }
        return 0.0;
    }
    if (sat >= 60 && sat <= 95) return frq < 5 ? kLamGal[frq] : 0.0;
    if (sat >= 106 && sat <= 121) return frq < 3 ? kLamBds2[frq] : 0.0;
    if (sat >= 122 && sat <= 168) {
        // A negative code means the caller has only a slot, so index2code supplies the code to
        // look up.
        int c = code >= 0 ? code : index2code(sat, frq);
        for (const CodeLambda& e : kBds3Codes) {
            if (e.code == c) return e.lambda;
        }
        return 0.0;
    }
    if (sat >= 169 && sat <= 175) return frq == 0 ? kLamL5 : 0.0;
    return frq < 7 ? kLamGps[frq] : 0.0;
}

// Removes duplicates from the three broadcast lists, then rebuilds the wavelength table. Lists
// that are null or have no counted entries are skipped, as uniqList requires. Each processed list
// ends with capacity equal to count, so appending needs a new allocation.
void uniqnav(NavData* nav) {
    trace(3, "uniqnav: neph=%d ngeph=%d nseph=%d\n", nav->n, nav->ng, nav->ns);
    if (nav->eph && nav->n > 0) {
        uniqList<Ephemeris>(
            nav->eph, nav->n, nav->nmax, cmpephv,
            [](const Ephemeris& a, const Ephemeris& b) { return a.sat != b.sat || a.iode != b.iode; },
            "uniqeph", "uniqeph malloc error n=%d\n");
    }
    if (nav->geph && nav->ng > 0) {
        uniqList<GloEphemeris>(
            nav->geph, nav->ng, nav->ngmax, cmpgephv,
            [](const GloEphemeris& a, const GloEphemeris& b) {
                // Health is part of the key, so a health change within one reference time keeps
                // both entries. Only the whole seconds of toe are compared.
                return a.sat != b.sat || a.toe.time != b.toe.time || a.health != b.health;
            },
            "uniqgeph", "uniqgeph malloc error ng=%d\n");
    }
    if (nav->seph && nav->ns > 0) {
        uniqList<SbasEphemeris>(
            nav->seph, nav->ns, nav->nsmax, cmpsephv,
            [](const SbasEphemeris& a, const SbasEphemeris& b) {
                return a.sat != b.sat || a.t0.time != b.t0.time;
            },
            "uniqseph", "uniqseph malloc error ns=%d\n");
    }
    // Runs after the GLONASS list is final. If shrinking that list failed, it is now empty and its
    // channel-dependent wavelengths become 0.0.
    for (int s = 0; s < kMaxSat; s++) {
        for (int f = 0; f < kNFreq; f++) nav->wavelength[s][f] = satwavelen(s + 1, f, -1, nav);
    }
}

int cmpobs(const ObsData* a, const ObsData* b) {
    double tt = timediff(a->time, b->time);
    // Times within 1 ms count as one epoch, so records 0.4 ms apart are ordered by receiver and
    // then satellite, not by time.
    if (std::fabs(tt) > 1e-3) return tt < 0.0 ? -1 : 1;
    if (a->receiver != b->receiver) return static_cast<int>(a->receiver) - static_cast<int>(b->receiver);
    return static_cast<int>(a->sat) - static_cast<int>(b->sat);
}

// Sorts by epoch, receiver and satellite, drops duplicates and returns the number of epochs. An
// empty set returns 0. The array is not reallocated, so capacity stays as it was.
int sortobs(ObsSet* obs) {
    trace(3, "sortobs: nobs=%d\n", obs->count);
    if (obs->count <= 0 || !obs->data) return 0;
    ObsData* d = obs->data;
    qsort(d, static_cast<size_t>(obs->count), sizeof(ObsData), cmpobsv);
    int kept = 0;
    for (int i = 0; i < obs->count; i++) {
        // A duplicate needs exactly equal times, stricter than the 1 ms of the sort. Two records
        // of one satellite 0.4 ms apart both stay.
        if (kept > 0 && d[i].sat == d[kept - 1].sat && d[i].receiver == d[kept - 1].receiver &&
            timediff(d[i].time, d[kept - 1].time) == 0.0) {
            continue;
        }
        d[kept++] = d[i];
    }
    obs->count = kept;
    int epochs = 0;
    for (int i = 0; i < kept;) {
        // The tolerance is measured from the epoch's first record, not from neighbour to
        // neighbour. Records at 0, 0.8 and 1.6 ms, in that order, count as two epochs.
        int j = i + 1;
        while (j < kept && timediff(d[j].time, d[i].time) <= 1e-3) j++;
        epochs++;
        i = j;
    }
    return epochs;
}

int screent(GnssTime time, GnssTime ts, GnssTime te, double tint) {
    bool onInterval = true;
    // Adding 1 ms before the modulo keeps times just below a multiple from wrapping to nearly
    // tint. With tint 30, 59.9995 s gives 0.0005 and passes, while 60.5 s gives 0.501 and fails. A
    // tint of zero or less turns this test off.
    if (tint > 0.0) onInterval = std::fmod(time2gpst(time, nullptr) + 1e-3, tint) <= 2e-3;
    // Whole seconds of 0 leave that end of the window open. Both limits are included, with about 1
    // ms of tolerance.
    bool afterStart = ts.time == 0 || timediff(time, ts) >= -1e-3;
    bool beforeEnd = te.time == 0 || timediff(time, te) < 1e-3;
    return onInterval && afterStart && beforeEnd ? 1 : 0;
}

namespace {

// Parses into a cleared temporary and then replaces the whole entry. Fields a short line does not
// reach, and those the file never holds, such as week, keep their cleared values.
void readEphLine(const char* p, int sat, Ephemeris* eph) {
    Ephemeris e;
    clearEphemeris(&e);
    e.sat = static_cast<int16_t>(sat);
    e.system = 0;  // a restored entry is not empty; its system and PRN were not recorded
    e.prn = 0;
    long toe = 0, toc = 0, ttr = 0;
    // The order must match the ephemeris row written by savenav, less the leading satellite id.
    // Change both together.
    sscanf(p,
           "%d,%d,%d,%hd,%ld,%ld,%ld,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,"
           "%lf,%lf,%lf,%d,%d",
           &e.iode, &e.iodc, &e.uraIndex, &e.health, &toe, &toc, &ttr, &e.semiMajorAxis, &e.eccentricity,
           &e.inclination, &e.ascendingNode, &e.perigee, &e.meanAnomaly, &e.meanMotionDelta,
           &e.ascendingNodeRate, &e.inclinationRate, &e.crc, &e.crs, &e.cuc, &e.cus, &e.cic, &e.cis,
           &e.toeSeconds, &e.fitInterval, &e.af0, &e.af1, &e.af2, &e.groupDelay[0], &e.code, &e.flag);
    e.toe = wholeSeconds(toe);
    e.toc = wholeSeconds(toc);
    e.ttr = wholeSeconds(ttr);
    *eph = e;
}

void readGephLine(const char* p, int sat, GloEphemeris* geph) {
    GloEphemeris g;
    clearGloEphemeris(&g);
    g.sat = static_cast<int16_t>(sat);
    // Satellite 33 becomes slot 1 and satellite 59 slot 27.
    g.slot = static_cast<int16_t>(sat - 32);  // a restored entry is not empty
    long toe = 0, tof = 0;
    // Mirrors the GLONASS row of savenav field for field. mode, satType and flags are not in the
    // file and stay zero.
    sscanf(p, "%d,%d,%d,%d,%d,%ld,%ld,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &g.iode, &g.frequency,
           &g.health, &g.accuracyIndex, &g.age, &toe, &tof, &g.position[0], &g.position[1], &g.position[2],
           &g.velocity[0], &g.velocity[1], &g.velocity[2], &g.acceleration[0], &g.acceleration[1],
           &g.acceleration[2], &g.tauN, &g.gammaN, &g.dTauN);
    g.toe = wholeSeconds(toe);
    g.tof = wholeSeconds(tof);
    *geph = g;
}

}  // namespace

// Fills entries of lists the caller has already allocated; it neither allocates nor changes the
// counts. Returns 0 only when the file cannot be opened. Unrecognised lines are skipped.
int readnav(const char* file, NavData* nav) {
    trace(3, "loadnav: file=%s\n", file);
    FILE* fp = fopen(file, "r");
    if (!fp) return 0;
    char buff[4097];
    while (fgets(buff, sizeof(buff), fp)) {
        size_t len = strlen(buff);
        // A full buffer without a newline means the line continues. Its tail is discarded so that
        // the next fgets does not take it for a new row.
        if (len == sizeof(buff) - 1 && buff[len - 1] != '\n') {
            // over-long line: keep its first part, drop the rest
            int c;
            while ((c = fgetc(fp)) != EOF && c != '\n') {
            }
        }
        if (!strncmp(buff, "IONUTC", 6)) {
            IonUtcRecord& r = nav->ionUtc;
            // Cleared first so that a short row cannot mix new values with old ones. The parameter
            // sets of the other systems are left alone.
            memset(r.ionGps, 0, sizeof(r.ionGps));
            r.utcGps = UtcParams{};
            nav->leapSeconds = 0;
            double* ion = r.ionGps;
            UtcParams& u = r.utcGps;
            sscanf(buff, "IONUTC,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d", &ion[0], &ion[1],
                   &ion[2], &ion[3], &ion[4], &ion[5], &ion[6], &ion[7], &u.utcBias, &u.utcDrift, &u.refTime,
                   &u.refWeek, &nav->leapSeconds);
            continue;
        }
        // The id is cut off in place at the first comma, and the rest of the line goes to the row
        // parser.
        char* comma = strchr(buff, ',');
        if (!comma) continue;
        *comma = '\0';
        int sat = satid2no(buff);
        if (sat <= 0) continue;
        if (sat >= 33 && sat <= 59) {
            int i = sat - 33;
            // Rows beyond the allocated list are dropped; a null list has size 0 and drops them
            // all.
            if (i >= listSize(nav->geph, nav->ng, nav->ngmax)) continue;
            readGephLine(comma + 1, sat, &nav->geph[i]);
        } else {
            int i = sat - 1;
            if (i >= listSize(nav->eph, nav->n, nav->nmax)) continue;
            readEphLine(comma + 1, sat, &nav->eph[i]);
        }
    }
    fclose(fp);
    return 1;
}

// Writes one text row per received ephemeris, then the GPS ionosphere and UTC row, in the form
// readnav accepts. Returns 0 only when the file cannot be opened; a later write error is just
// traced.
int savenav(const char* file, const NavData* nav) {
    trace(3, "savenav: file=%s\n", file);
    FILE* fp = fopen(file, "w");
    if (!fp) return 0;
    char id[32];
    int neph = listSize(nav->eph, nav->n, nav->nmax);
    for (int i = 0; i < kMaxSat && i < neph; i++) {
        const Ephemeris& e = nav->eph[i];
        // Zero whole seconds mark an entry that was never received.
        if (e.ttr.time == 0) continue;
        satno2id(e.sat, id);
        // Times are cut to whole seconds and real values carry 15 significant digits. Only the
        // first group delay is stored.
        fprintf(fp,
                "%s,%d,%d,%d,%d,%d,%d,%d,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,"
                "%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%d,%d\n",
                id, e.iode, e.iodc, e.uraIndex, e.health, static_cast<int>(e.toe.time),
                static_cast<int>(e.toc.time), static_cast<int>(e.ttr.time), e.semiMajorAxis, e.eccentricity,
                e.inclination, e.ascendingNode, e.perigee, e.meanAnomaly, e.meanMotionDelta,
                e.ascendingNodeRate, e.inclinationRate, e.crc, e.crs, e.cuc, e.cus, e.cic, e.cis,
                e.toeSeconds, e.fitInterval, e.af0, e.af1, e.af2, e.groupDelay[0], e.code, e.flag);
    }
    int ngeph = listSize(nav->geph, nav->ng, nav->ngmax);
    for (int i = 0; i < kNSatGlo && i < ngeph; i++) {
        const GloEphemeris& g = nav->geph[i];
        if (g.tof.time == 0) continue;
        satno2id(g.sat, id);
        fprintf(fp,
                "%s,%d,%d,%d,%d,%d,%d,%d,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,"
                "%.14E\n",
                id, g.iode, g.frequency, g.health, g.accuracyIndex, g.age, static_cast<int>(g.toe.time),
                static_cast<int>(g.tof.time), g.position[0], g.position[1], g.position[2], g.velocity[0],
                g.velocity[1], g.velocity[2], g.acceleration[0], g.acceleration[1], g.acceleration[2], g.tauN,
                g.gammaN, g.dTauN);
    }
    const IonUtcRecord& r = nav->ionUtc;
    fprintf(fp, "IONUTC,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%.14E,%d",
            r.ionGps[0], r.ionGps[1], r.ionGps[2], r.ionGps[3], r.ionGps[4], r.ionGps[5], r.ionGps[6],
            r.ionGps[7], r.utcGps.utcBias, r.utcGps.utcDrift, r.utcGps.refTime, r.utcGps.refWeek,
            nav->leapSeconds);
    // The error flag must be read before fclose ends the stream. fclose flushes buffered output,
    // so its own result is checked as well.
    int err = ferror(fp);
    if (fclose(fp) != 0 || err) trace(1, "savenav: write error file=%s\n", file);
    return 1;
}

void freeobs(ObsSet* obs) {
    free(obs->data);
    obs->data = nullptr;
    obs->count = obs->capacity = 0;
}

// Each bit of opt releases one list and resets its pointer and counters: 0x03 drops both broadcast
// ephemeris lists, 0xFF all eight. Repeating a bit is harmless, since free ignores null. The
// NavData object itself and galm are not released.
void freenav(NavData* nav, int opt) {
    if (opt & 0x01) {
        free(nav->eph);
        nav->eph = nullptr;
        nav->n = nav->nmax = 0;
    }
    if (opt & 0x02) {
        free(nav->geph);
        nav->geph = nullptr;
        nav->ng = nav->ngmax = 0;
    }
    if (opt & 0x04) {
        free(nav->seph);
        nav->seph = nullptr;
        nav->ns = nav->nsmax = 0;
    }
    if (opt & 0x08) {
        free(nav->peph);
        nav->peph = nullptr;
        nav->ne = nav->nemax = 0;
    }
    if (opt & 0x10) {
        free(nav->pclk);
        nav->pclk = nullptr;
        nav->nc = nav->ncmax = 0;
    }
    if (opt & 0x20) {
        free(nav->alm);
        nav->alm = nullptr;
        nav->na = nav->namax = 0;
    }
    if (opt & 0x40) {
        // IonoGrid is only declared here, which is enough for free; just the array block itself is
        // released.
        free(nav->ionoGrid);
        nav->ionoGrid = nullptr;
        nav->ni = nav->nimax = 0;
    }
    if (opt & 0x80) {
        free(nav->fcb);
        nav->fcb = nullptr;
        nav->nf = nav->nfmax = 0;
    }
}
