// Paths, keyword replacement, compressed-file names, ephemeris orders and the library's idle entry
// points.
#include "gnss/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "runtime/trace.h"

namespace {

// Copies src into a buffer of kPathBufSize bytes; false (dst empty) when it does not fit.
bool copyPath(char* dst, const char* src) {
    size_t len = strlen(src);
    if (len >= static_cast<size_t>(kPathBufSize)) {
        dst[0] = '\0';
        return false;
    }
    memcpy(dst, src, len + 1);
    return true;
}

// Directory part of a path: up to and including the last "/", or the last "\" when there is none.
const char* fileNamePart(const char* path) {
    // Returns a pointer into path itself, just past the last separator, so subtracting path gives
    // the directory length that expath uses. A backslash counts only when there is no slash;
    // without either, the whole path is the name.
    const char* p = strrchr(path, '/');
    if (!p) p = strrchr(path, '\\');
    return p ? p + 1 : path;
}

void toLower(char* s) {
    // tolower is defined only for unsigned char values and EOF, so a negative char has to be
    // converted first.
    for (; *s; s++) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

// Whole-name, case-insensitive match of a name against a pattern in which "*" is any run.
bool matchName(const char* name, const char* pattern) {
    // The added ^ and $ turn a search for pieces into a whole-name match: for the pattern *.21o
    // the last piece is .21o$, which site.21o.bak lacks. Pieces must occur in order, so each
    // search starts after the previous find.
    char s1[kPathBufSize + 4], s2[kPathBufSize + 4];
    if (snprintf(s1, sizeof(s1), "^%s$", name) >= static_cast<int>(sizeof(s1))) return false;
    if (snprintf(s2, sizeof(s2), "^%s$", pattern) >= static_cast<int>(sizeof(s2))) return false;
    toLower(s1);
    toLower(s2);
    const char* p = s1;
    char* piece = s2;
    while (true) {
        char* star = strchr(piece, '*');
        if (star) *star = '\0';
        if (*piece) {
            const char* found = strstr(p, piece);
            if (!found) return false;
            p = found + strlen(piece);
        }
        if (!star) return true;
        piece = star + 1;
    }
}

int timeKeywordIn(const char* s) {
    static const char* const kKeys[] = {"%Y", "%y", "%m", "%d", "%h", "%M",
                                        "%S", "%n", "%W", "%D", "%H", "%t"};
    for (const char* k : kKeys) {
        if (strstr(s, k)) return 1;
    }
    return 0;
}

// Narrows a 64-bit difference to int and keeps its sign. A plain cast could turn 4000000000 into a
// negative number and reverse the order.
int sign64(int64_t d) {
    if (d > INT_MAX) return INT_MAX;
    if (d < INT_MIN) return INT_MIN;
    return static_cast<int>(d);
}

// Orders by the first pair of times, then by the second, then by satellite. The differences are
// formed in 64 bits so that they cannot overflow.
template <typename T>
int cmpTimes(const GnssTime& t1a, const GnssTime& t1b, const GnssTime& t2a, const GnssTime& t2b, const T& sa,
             const T& sb) {
    int32_t a = static_cast<int32_t>(t1a.time), b = static_cast<int32_t>(t1b.time);
    if (a != b) return sign64(static_cast<int64_t>(a) - b);
    a = static_cast<int32_t>(t2a.time);
    b = static_cast<int32_t>(t2b.time);
    if (a != b) return sign64(static_cast<int64_t>(a) - b);
    return sign64(static_cast<int64_t>(sa) - sb);
}

}  // namespace

// Wildcards work in the last part of path only; the directory part is taken literally. Each
// paths[i] must hold kPathBufSize bytes. A directory that cannot be opened gives 0, the same as no
// match.
int expath(const char* path, char* paths[], int nmax) {
    trace(3, "expath  : path=%s nmax=%d\n", path, nmax);
    char dir[kPathBufSize] = "";
    const char* pattern = fileNamePart(path);
    size_t dirLen = static_cast<size_t>(pattern - path);
    if (dirLen >= sizeof(dir)) return 0;
    memcpy(dir, path, dirLen);
    dir[dirLen] = '\0';

    DIR* dp = opendir(dirLen ? dir : ".");
    if (!dp) return 0;
    int n = 0;
    while (struct dirent* d = readdir(dp)) {
        // Reading stops at nmax before the sort, so a small nmax yields the entries readdir gave
        // first, not the alphabetically first ones.
        if (n >= nmax) break;
        if (d->d_name[0] == '.') continue;
        if (!matchName(d->d_name, pattern)) continue;
        int len = snprintf(paths[n], kPathBufSize, "%s%s", dir, d->d_name);
        if (len < 0 || len >= kPathBufSize) continue;  // would not fit: leave it out
        n++;
    }
    closedir(dp);

    char tmp[kPathBufSize];
    for (int i = 0; i < n - 1; i++) {
        for (int j = i + 1; j < n; j++) {
            if (strcmp(paths[i], paths[j]) > 0) {
                strcpy(tmp, paths[i]);
                strcpy(paths[i], paths[j]);
                strcpy(paths[j], tmp);
            }
        }
    }
    for (int i = 0; i < n; i++) trace(3, "expath  : file=%s\n", paths[i]);
    return n;
}

// Makes the directory that would hold path, one level only: a/b/c.txt creates a/b and needs a to
// exist. A path without a slash gives 0. A failing mkdir gives -1, also when the directory is
// already there.
int createdir(const char* path) {
    const char* p = strrchr(path, '/');
    if (!p) return 0;
    char buff[kPathBufSize];
    size_t len = static_cast<size_t>(p - path);
    if (len >= sizeof(buff)) return -1;
    memcpy(buff, path, len);
    buff[len] = '\0';
    return mkdir(buff, 0777) == 0 ? 0 : -1;
}

// Builds the result in a local buffer and copies it back only when all of it fits, so str is
// unchanged on -1. Inserted text is not searched again, which lets rep contain pat. str must hold
// kPathBufSize bytes.
int repstr(char* str, const char* pat, const char* rep) {
    if (!*str || !*pat) return 0;
    char buff[kPathBufSize];
    size_t lenPat = strlen(pat), lenRep = strlen(rep), out = 0;
    bool found = false;
    const char* p = str;
    for (const char* q; (q = strstr(p, pat)) != nullptr; p = q + lenPat) {
        size_t lenText = static_cast<size_t>(q - p);
        if (out + lenText + lenRep >= sizeof(buff)) return -1;
        memcpy(buff + out, p, lenText);
        out += lenText;
        memcpy(buff + out, rep, lenRep);
        out += lenRep;
        found = true;
    }
    if (!found) return 0;
    size_t lenRest = strlen(p);
    if (out + lenRest >= sizeof(buff)) return -1;
    memcpy(buff + out, p, lenRest + 1);
    memcpy(str, buff, out + lenRest + 1);
    return 1;
}

// Returns 1 when a keyword was replaced, 0 when none was, and -1 on overflow or when time is zero
// but a time keyword remains. Overflow empties rpath; the zero-time case leaves it with the
// station names filled in.
int reppath(const char* path, char* rpath, GnssTime time, const char* rov, const char* base) {
    if (!copyPath(rpath, path)) return -1;
    if (!strchr(rpath, '%')) return 0;
    int stat = 0, r;
    if (rov && *rov) {
        if ((r = repstr(rpath, "%r", rov)) < 0) goto overflow;
        stat |= r;
    }
    if (base && *base) {
        if ((r = repstr(rpath, "%b", base)) < 0) goto overflow;
        stat |= r;
    }
    if (time.time == 0) return timeKeywordIn(rpath) ? -1 : stat;
    {
        // C++ forbids a goto past initialised variables into their scope, so these live in a block
        // that ends before the overflow label.
        double ep[6], ep0[6] = {2000, 1, 1, 0, 0, 0};
        time2epoch(time, ep);
        ep0[0] = ep[0];
        int week = 0;
        double tow = time2gpst(time, &week);
        int dow = static_cast<int>(std::floor(tow / 86400.0));
        int doy = static_cast<int>(std::floor(timediff(time, epoch2time(ep0)) / 86400.0)) + 1;
        int hour = static_cast<int>(ep[3]);

        struct Keyword {
            const char* key;
            char text[16];
        } keys[15];
        snprintf(keys[0].text, 16, "%02d", (hour / 3) * 3);
        snprintf(keys[1].text, 16, "%02d", (hour / 6) * 6);
        snprintf(keys[2].text, 16, "%02d", (hour / 12) * 12);
        snprintf(keys[3].text, 16, "%04.0f", ep[0]);
        snprintf(keys[4].text, 16, "%02.0f", std::fmod(ep[0], 100.0));
        snprintf(keys[5].text, 16, "%02.0f", ep[1]);
        snprintf(keys[6].text, 16, "%02.0f", ep[2]);
        snprintf(keys[7].text, 16, "%02.0f", ep[3]);
        snprintf(keys[8].text, 16, "%02.0f", ep[4]);
        // The floor is needed because %.0f rounds: 59.7 would otherwise print as 60.
        snprintf(keys[9].text, 16, "%02.0f", std::floor(ep[5]));
        snprintf(keys[10].text, 16, "%03d", doy);
        snprintf(keys[11].text, 16, "%04d", week);
        snprintf(keys[12].text, 16, "%d", dow);
        snprintf(keys[13].text, 16, "%c", 'a' + hour);
        snprintf(keys[14].text, 16, "%02d", (static_cast<int>(ep[4]) / 15) * 15);
        // %ha, %hb and %hc must stand before %h, which would otherwise replace their first two
        // characters and leave a stray letter. The order must also match the text indexes above.
        static const char* const kNames[15] = {"%ha", "%hb", "%hc", "%Y", "%y", "%m", "%d", "%h",
                                               "%M",  "%S",  "%n",  "%W", "%D", "%H", "%t"};
        for (int i = 0; i < 15; i++) {
            keys[i].key = kNames[i];
            if ((r = repstr(rpath, keys[i].key, keys[i].text)) < 0) goto overflow;
            stat |= r;
        }
    }
    return stat;
overflow:
    trace(2, "reppath: path too long: %s\n", path);
    rpath[0] = '\0';
    return -1;
}

int reppaths(const char* path, char* rpaths[], int nmax, GnssTime ts, GnssTime te, const char* rov,
             const char* base) {
    trace(3, "reppaths: path =%s nmax=%d rov=%s base=%s\n", path, nmax, rov ? rov : "", base ? base : "");
    if (ts.time == 0 || te.time == 0 || timediff(ts, te) > 0.0 || nmax <= 0) return 0;
    // The step follows the finest keyword in path. The search for %h also catches %ha, %hb and
    // %hc, so those paths are stepped hourly too.
    double tint = 86400.0;
    if (strstr(path, "%S") || strstr(path, "%M") || strstr(path, "%t")) {
        tint = 900.0;
    } else if (strstr(path, "%h") || strstr(path, "%H")) {
        tint = 3600.0;
    }
    int week = 0;
    double tow = time2gpst(ts, &week);
    // The start is rounded down to a multiple of the step within the week, so that the file
    // covering ts is included: with a daily step, tow 100000 becomes 86400.
    GnssTime time = gpst2time(week, std::floor(tow / tint) * tint);
    if (timediff(time, te) > 0.0) return 0;
    int n = 0;
    while (timediff(time, te) <= 0.0 && n < nmax) {
        if (reppath(path, rpaths[n], time, rov, base) < 0) break;
        // Coarse keywords give the same name for several steps. A repeat of the previous name is
        // not counted, and the next step writes over its slot.
        if (n == 0 || strcmp(rpaths[n], rpaths[n - 1])) n++;
        time = timeadd(time, tint);
    }
    for (int i = 0; i < n; i++) trace(3, "reppaths: rpath=%s\n", rpaths[i]);
    return n;
}

// Derives the unpacked name in up to two stages: site0010.21d.Z becomes site0010.21d and then
// site0010.21o. Because execcmd runs nothing, a result of 1 says that a name was derived, not that
// the file exists. Without a known suffix the result is 0 and uncfile is not written.
int rtk_uncompress(const char* file, char* uncfile) {
    trace(3, "rtk_uncompress: file=%s\n", file);
    char work[kPathBufSize], cmd[3 * kPathBufSize + 64];
    if (!copyPath(work, file)) {
        uncfile[0] = '\0';
        return 0;
    }
    char* p = strrchr(work, '.');
    if (!p) return 0;
    int stat = 0;
    if (!strcmp(p, ".z") || !strcmp(p, ".Z") || !strcmp(p, ".gz") || !strcmp(p, ".GZ") ||
        !strcmp(p, ".zip") || !strcmp(p, ".ZIP")) {
        size_t len = static_cast<size_t>(p - work);
        memcpy(uncfile, work, len);
        uncfile[len] = '\0';
        snprintf(cmd, sizeof(cmd), "gzip -f -d -c \"%s\" > \"%s\"", work, uncfile);
        execcmd(cmd);
        strcpy(work, uncfile);
        stat = 1;
    }
    p = strrchr(work, '.');
    if (p && !strcmp(p, ".tar")) {
        char dir[kPathBufSize] = "";
        if (const char* slash = strrchr(work, '/')) {
            size_t len = static_cast<size_t>(slash - work);
            memcpy(dir, work, len);
            dir[len] = '\0';
        }
        size_t len = static_cast<size_t>(p - work);
        memcpy(uncfile, work, len);
        uncfile[len] = '\0';
        snprintf(cmd, sizeof(cmd), "tar -C \"%s\" -xf \"%s\"", dir, work);
        execcmd(cmd);
        stat = 1;
    } else if (p && strlen(p) >= 4 && (p[3] == 'd' || p[3] == 'D')) {
        strcpy(uncfile, work);
        // Index 3 of the extension is the type letter, as the d in .21d; its case is kept.
        uncfile[p - work + 3] = p[3] == 'D' ? 'O' : 'o';
        snprintf(cmd, sizeof(cmd), "crx2rnx < \"%s\" > \"%s\"", work, uncfile);
        execcmd(cmd);
        stat = 1;
    }
    trace(3, "rtk_uncompress: stat=%d\n", stat);
    return stat;
}

int execcmd(const char* cmd) {
    (void)cmd;  // nothing is ever run: command texts are not handed to a shell
    return 0;
}

int isrtkintr(GnssTime time, double interval) {
    double tow = time2gpst(time, nullptr);
    // Both values are rounded to whole hundredths of a second, as a remainder on raw doubles would
    // suffer from rounding. A tow of 30.0 with interval 15 gives 3000 % 1500 = 0, so it is on the
    // interval.
    long n = static_cast<long>(tow * 100.0 + 0.5);
    long d = static_cast<long>(interval * 100.0 + 0.5);
    if (d <= 0) return 0;  // no interval: never on it
    return n % d == 0 ? 1 : 0;
}

int cmpeph(const Ephemeris* a, const Ephemeris* b) {
    return cmpTimes(a->ttr, b->ttr, a->toe, b->toe, static_cast<int>(a->sat), static_cast<int>(b->sat));
}

int cmpgeph(const GloEphemeris* a, const GloEphemeris* b) {
    return cmpTimes(a->tof, b->tof, a->toe, b->toe, static_cast<int>(a->sat), static_cast<int>(b->sat));
}

int cmpseph(const SbasEphemeris* a, const SbasEphemeris* b) {
    return cmpTimes(a->tof, b->tof, a->t0, b->t0, a->sat, b->sat);
}

// This decoder entry point and the two after it ignore their input and return 0.
int input_lexr(RawState*, uint8_t) {
    return 0;
}
int input_lexrf(RawState*, FILE*) {
    return 0;
}
int gen_lexr(const char*, uint8_t*) {
    return 0;
}

// The tracing functions from here down have empty bodies: callers still evaluate the arguments,
// but nothing is written.
void traceopen(const char*) {}
void traceclose() {}
void tracet(int, const char*, ...) {}
void traceobs(int, const ObsData*, int) {}
void tracenav(int, const NavData*) {}
void tracegnav(int, const NavData*) {}
void tracehnav(int, const NavData*) {}
void tracepeph(int, const NavData*) {}
void tracepclk(int, const NavData*) {}
void traceb(int, const uint8_t*, int) {}
void tracemat_diag(int, const double*, int, int, int, int) {}
