// Precise ephemerides and clocks.
#include "gnss/precise.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/antenna_files.h"
#include "gnss/gtime.h"
#include "gnss/matrix.h"
#include "gnss/models.h"
#include "gnss/paths.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

constexpr double kClight = 299792458.0;
constexpr double kOmge = 7.2921151467e-5;
// Grows with the square of the time outside the window: 900 s past the last epoch adds 5e-7 * 900
// * 900 / 2, about 0.2 m, to the orbit deviation.
constexpr double kOrbitExtrapErr = 5e-7;  // m/s^2
constexpr double kClockExtrapErr = 1e-3;  // m/s
constexpr double kBadValue = 999999.999999;
constexpr int kMaxFiles = 1024;
constexpr int kPephGrowth = 256;
constexpr int kFcbFirstCapacity = 2048;
constexpr int kSp3Line = 1024;
constexpr int kDcbLine = 256;
constexpr int kFcbLine = 1024;

// Path buffers of the wild-card expansion.
class PathBuffers {
  public:
    // Allocates all buffers or none: the first failed malloc frees the earlier ones and ok_ stays
    // false, so callers must test ok() before using paths().
    PathBuffers() {
        for (int i = 0; i < kMaxFiles; i++) {
            paths_[i] = static_cast<char*>(std::malloc(kPathBufSize));
            if (!paths_[i]) {
                release();
                return;
            }
            paths_[i][0] = '\0';
        }
        ok_ = true;
    }
    ~PathBuffers() { release(); }
    PathBuffers(const PathBuffers&) = delete;
    PathBuffers& operator=(const PathBuffers&) = delete;
    bool ok() const { return ok_; }
    char** paths() { return paths_; }

  private:
    void release() {
        for (char*& p : paths_) {
            std::free(p);
            p = nullptr;
        }
        ok_ = false;
    }
    char* paths_[kMaxFiles] = {};
    bool ok_ = false;
};

int cmppephv(const void* a, const void* b) {
    return cmppeph(static_cast<const PreciseEphemeris*>(a), static_cast<const PreciseEphemeris*>(b));
}
int cmpfcbv(const void* a, const void* b) {
    return cmpfcb(static_cast<const FcbRecord*>(a), static_cast<const FcbRecord*>(b));
}

// Zero means no data throughout the stored records, so a value of exactly zero is dropped here
// like the bad-value marker.
bool validValue(double v) {
    return v != 0.0 && std::fabs(v - kBadValue) >= 1e-6;
}

// Header of an SP3 file. ns 0 when the start time does not parse.
void readsp3h(FILE* fp, char* type, int* ns, double* bfact, char* tsys) {
    trace(3, "readsp3h:\n");
    char buff[kSp3Line];
    *ns = 0;
    // The header is taken as 22 lines picked by position; the file is left at the line after them,
    // where readsp3b expects the first epoch.
    for (int i = 0; i < 22 && std::fgets(buff, sizeof(buff), fp); i++) {
        if (i == 0) {
            *type = std::strlen(buff) > 2 ? buff[2] : ' ';
            GnssTime t;
            if (str2time(buff, 3, 28, &t) != 0) return;
        } else if (i == 2) {
            *ns = static_cast<int>(str2num(buff, 4, 2));
            if (*ns < 0) *ns = 0;
        } else if (i == 12) {
            size_t len = std::strlen(buff), k = 0;
            for (size_t c = 9; c < len && k < 3; c++) tsys[k++] = buff[c];
            tsys[k] = '\0';
        } else if (i == 14) {
            bfact[0] = str2num(buff, 3, 10);
            bfact[1] = str2num(buff, 14, 12);
        }
    }
}

// Appends one epoch; false (list released) when it cannot grow.
bool addpeph(NavData* nav, const PreciseEphemeris* peph) {
    if (nav->ne >= nav->nemax) {
        int cap = nav->nemax + kPephGrowth;
        void* p = std::realloc(nav->peph, sizeof(PreciseEphemeris) * static_cast<size_t>(cap));
        if (!p) {
            trace(1, "readsp3b malloc error n=%d\n", cap);
            std::free(nav->peph);
            nav->peph = nullptr;
            // The counts go to zero with the pointer, so the list reads as empty and a later file
            // can start a new one.
            nav->ne = nav->nemax = 0;
            return false;
        }
        nav->peph = static_cast<PreciseEphemeris*>(p);
        nav->nemax = cap;
    }
    nav->peph[nav->ne++] = *peph;
    return true;
}

// Fills one working record per epoch, in SI units, and appends a copy of it through addpeph. An
// epoch is a '*' line followed by ns * perSat satellite lines.
void readsp3b(FILE* fp, char type, int ns, const double* bfact, const char* tsys, int index, int opt,
              NavData* nav) {
    trace(3, "readsp3b: type=%c ns=%d index=%d opt=%d\n", type, ns, index, opt);
    int perSat = type == 'P' ? 1 : 2;
    static PreciseEphemeris const kZero{};
    PreciseEphemeris* peph = static_cast<PreciseEphemeris*>(std::malloc(sizeof(PreciseEphemeris)));
    if (!peph) {
        trace(1, "readsp3b malloc error n=%d\n", 1);
        return;
    }
    char buff[kSp3Line];
    while (std::fgets(buff, sizeof(buff), fp)) {
        if (std::strncmp(buff, "EOF", 3) == 0) break;
        GnssTime time;
        if (buff[0] != '*' || str2time(buff, 3, 28, &time) != 0) {
            trace(2, "sp3 invalid epoch %31.31s\n", buff);
            continue;
        }
        if (std::strcmp(tsys, "UTC") == 0) time = utc2gpst(time);
        *peph = kZero;
        peph->time = time;
        peph->index = index;
        // Set once a position or clock value is stored; an epoch without one is not appended, and
        // velocities read before it are dropped.
        bool holds = false;
        bool predClk = false, predOrb = false;
        for (int j = 0; j < ns * perSat && std::fgets(buff, sizeof(buff), fp); j++) {
            size_t len = std::strlen(buff);
            // Skipped lines still count towards ns * perSat, which keeps the loop aligned with the
            // next epoch line.
            if (len < 4 || (buff[0] != 'P' && buff[0] != 'V')) continue;
            int sys = buff[1] == ' ' ? SYS_GPS : code2sys(buff[1]);
            int prn = static_cast<int>(str2num(buff, 2, 2));
            // The two digits of the file cannot hold the PRNs of these systems, so an offset is
            // added: J01 becomes PRN 193.
            if (sys == SYS_SBS)
                prn += 100;
            else if (sys == SYS_QZS)
                prn += 192;
            int sat = satno(sys, prn);
            if (!sat) continue;
            if (buff[0] == 'P') {
                predClk = len >= 76 && buff[75] == 'P';
                predOrb = len >= 80 && buff[79] == 'P';
            }
            for (int k = 0; k < 4; k++) {
                bool pred = k < 3 ? predOrb : predClk;
                // Values are filtered one by one: opt 1 can drop a predicted clock and keep the
                // coordinates beside it. Bits 1 and 2 together drop everything.
                if ((opt & 1) && pred) continue;
                if ((opt & 2) && !pred) continue;
                double val = str2num(buff, 4 + k * 14, 14);
                double exp = str2num(buff, 61 + k * 3, k < 3 ? 2 : 3);
                double base = bfact[k < 3 ? 0 : 1];
                if (!validValue(val)) continue;
                if (buff[0] == 'P') {
                    // Kilometres to metres and microseconds to seconds: 26000.5 becomes 26000500
                    // m, a clock of 100 becomes 1e-4 s.
                    peph->pos[sat - 1][k] = k < 3 ? val * 1000.0 : val * 1e-6;
                    holds = true;
                    if (base > 0.0 && exp > 0.0) {
                        // The deviation is base to the power of exp, in mm or ps: 1.25 to the
                        // power 10 is 9.3 mm, stored as 0.0093 m.
                        peph->std[sat - 1][k] =
                            static_cast<float>(std::pow(base, exp) * (k < 3 ? 1e-3 : 1e-12));
                    }
                } else if (holds) {
                    peph->vel[sat - 1][k] = k < 3 ? val * 0.1 : val * 1e-10;
                    if (base > 0.0 && exp > 0.0) {
                        peph->vst[sat - 1][k] =
                            static_cast<float>(std::pow(base, exp) * (k < 3 ? 1e-7 : 1e-16));
                    }
                }
            }
        }
        if (holds && !addpeph(nav, peph)) break;
    }
    std::free(peph);
}

// Sorts by time, then by file index, and merges epochs of equal time in place, so the satellites
// of a later file replace those of an earlier one. The list must not be empty: ne would come out
// as 1.
void combpeph(NavData* nav, int opt) {
    trace(3, "combpeph: ne=%d\n", nav->ne);
    std::qsort(nav->peph, static_cast<size_t>(nav->ne), sizeof(PreciseEphemeris), cmppephv);
    if (opt & 4) return;
    int i = 0;
    for (int j = 1; j < nav->ne; j++) {
        PreciseEphemeris* a = &nav->peph[i];
        const PreciseEphemeris* b = &nav->peph[j];
        if (std::fabs(timediff(a->time, b->time)) < 1e-9) {
            for (int k = 0; k < kMaxSat; k++) {
                if (norm1(b->pos[k], 4) <= 0.0) continue;
                for (int m = 0; m < 4; m++) {
                    a->pos[k][m] = b->pos[k][m];
                    a->std[k][m] = b->std[k][m];
                    a->vel[k][m] = b->vel[k][m];
                    a->vst[k][m] = b->vst[k][m];
                }
            }
        } else if (++i < j) {
            // Closes the gap left by merged epochs: times 0, 0, 900, 900 end as 0, 900 with ne 2.
            // When i equals j the epoch is already in place.
            nav->peph[i] = *b;
        }
    }
    nav->ne = i + 1;
    trace(4, "combpeph: ne=%d\n", nav->ne);
}

// The last section heading seen selects the bias slot for the lines below it; lines before a
// heading are skipped.
void readdcbf(const char* file, NavData* nav, const StationInfo* sta) {
    trace(3, "readdcbf: file=%s\n", file);
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        trace(2, "dcb parameters file open error: %s\n", file);
        return;
    }
    int type = 0;
    char buff[kDcbLine];
    while (std::fgets(buff, sizeof(buff), fp)) {
        if (std::strstr(buff, "DIFFERENTIAL (P1-P2) CODE BIASES"))
            type = 1;
        else if (std::strstr(buff, "DIFFERENTIAL (P1-C1) CODE BIASES"))
            type = 2;
        else if (std::strstr(buff, "DIFFERENTIAL (P2-C2) CODE BIASES"))
            type = 3;
        if (!type) continue;
        char str1[kDcbLine] = "", str2[kDcbLine] = "";
        if (std::sscanf(buff, "%255s %255s", str1, str2) < 1) continue;
        double cbias = str2num(buff, 26, 9);
        if (cbias == 0.0) continue;
        // Nanoseconds become metres of range: 1 ns is about 0.30 m.
        double bias = cbias * 1e-9 * kClight;
        if (sta && (std::strcmp(str1, "G") == 0 || std::strcmp(str1, "R") == 0)) {
            int sys = str1[0] == 'G' ? 0 : 1;
            for (int i = 0; i < 3; i++) {
                const char* name = sta[i].name;
                // name may fill its array without a terminator, so its length is bounded and must
                // equal that of str2; a prefix alone does not match.
                size_t n = strnlen(name, sizeof(sta[i].name));
                if (n == std::strlen(str2) && std::strncmp(name, str2, n) == 0) {
                    nav->rbias[i][sys][type - 1] = bias;
                    break;
                }
            }
        } else if (int sat = satid2no(str1)) {
            nav->cbias[sat - 1][type - 1] = bias;
        }
    }
    std::fclose(fp);
}

void readfcbf(const char* file, NavData* nav) {
    trace(3, "readfcbf: file=%s\n", file);
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        trace(2, "fcb parameters file open error: %s\n", file);
        return;
    }
    char buff[kFcbLine];
    while (std::fgets(buff, sizeof(buff), fp)) {
        if (char* p = std::strchr(buff, '#')) *p = '\0';
        double ep1[6], ep2[6], v[6] = {};
        char id[32] = "";
        // Twelve time fields, the satellite and two value pairs make 17; an absent third pair
        // stays zero from the initialiser of v.
        if (std::sscanf(buff, "%lf/%lf/%lf %lf:%lf:%lf %lf/%lf/%lf %lf:%lf:%lf %31s%lf %lf %lf %lf %lf %lf",
                        ep1, ep1 + 1, ep1 + 2, ep1 + 3, ep1 + 4, ep1 + 5, ep2, ep2 + 1, ep2 + 2, ep2 + 3,
                        ep2 + 4, ep2 + 5, id, v, v + 1, v + 2, v + 3, v + 4, v + 5) < 17) {
            continue;
        }
        int sat = satid2no(id);
        if (!sat) continue;
        GnssTime ts = epoch2time(ep1), te = epoch2time(ep2);
        FcbRecord* rec;
        // Only the last record is compared, so lines of one start time must stand together to
        // share a record.
        if (nav->nf > 0 && std::fabs(timediff(ts, nav->fcb[nav->nf - 1].ts)) <= 1e-3) {
            rec = &nav->fcb[nav->nf - 1];
        } else {
            if (nav->nf >= nav->nfmax) {
                // Doubling stops once nfmax exceeds 1 << 24, which keeps cap within an int.
                int cap = nav->nfmax <= 0 ? kFcbFirstCapacity : nav->nfmax * 2;
                void* p = nav->nfmax > (1 << 24)
                              ? nullptr
                              : std::realloc(nav->fcb, sizeof(FcbRecord) * static_cast<size_t>(cap));
                if (!p) {
                    std::free(nav->fcb);
                    nav->fcb = nullptr;
                    nav->nf = nav->nfmax = 0;
                    std::fclose(fp);
                    return;
                }
                nav->fcb = static_cast<FcbRecord*>(p);
                nav->nfmax = cap;
            }
            rec = &nav->fcb[nav->nf++];
            // realloc does not clear memory, and satellites without a line must read as zero.
            std::memset(rec, 0, sizeof(*rec));
            rec->ts = ts;
            rec->te = te;
        }
        for (int j = 0; j < 3; j++) {
            rec->bias[sat - 1][j] = v[j * 2];
            rec->std[sat - 1][j] = v[j * 2 + 1];
        }
    }
    std::fclose(fp);
}

// Neville interpolation of y at 0 over the points x (y is overwritten).
double interppol(const double* x, double* y, int n) {
    // Each pass joins neighbouring estimates at 0. For x = {-1, 1} and y = {3, 5} the result is (1
    // * 3 + 1 * 5) / 2 = 4. The x must differ, since their differences divide.
    for (int j = 1; j < n; j++) {
        for (int i = 0; i < n - j; i++) y[i] = (x[i + j] * y[i] - x[i] * y[i + 1]) / (x[i + j] - x[i]);
    }
    return y[0];
}

// First index of the list whose time is not earlier than time (the last index at most), minus one.
template <typename T>
int searchIndex(const T* list, int n, GnssTime time) {
    // For n of at least 2 both the result and the index after it are valid. With times 0, 900,
    // 1800, a time of 1000 gives 1 and a time of 900 gives 0.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (timediff(list[mid].time, time) < 0.0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo <= 0 ? 0 : lo - 1;
}

}  // namespace

int code2sys(char code) {
    switch (code) {
        case ' ':
        case 'G':
            return SYS_GPS;
        case 'R':
            return SYS_GLO;
        case 'E':
            return SYS_GAL;
        case 'J':
            return SYS_QZS;
        case 'C':
            return SYS_CMP;
        case 'L':
            return SYS_LEO;
        default:
            return SYS_NONE;
    }
}

// Equal times fall back to the file index, because qsort keeps no order among equal elements and
// combpeph relies on later files coming last.
int cmppeph(const PreciseEphemeris* a, const PreciseEphemeris* b) {
    double tt = timediff(a->time, b->time);
    if (tt < -1e-9) return -1;
    if (tt > 1e-9) return 1;
    return a->index < b->index ? -1 : (a->index > b->index ? 1 : 0);
}

int cmpfcb(const FcbRecord* a, const FcbRecord* b) {
    double tt = timediff(a->ts, b->ts);
    return tt < -1e-3 ? -1 : (tt > 1e-3 ? 1 : 0);
}

// Reads header then body of each matching file and combines once at the end. index counts the
// files that open, so it ranks files in expansion order for combpeph.
void readsp3(const char* file, NavData* nav, int opt) {
    trace(3, "readpephs: file=%s\n", file);
    PathBuffers bufs;
    if (!bufs.ok()) return;
    char** efiles = bufs.paths();
    int n = expath(file, efiles, kMaxFiles);
    int index = 0;
    for (int i = 0; i < n; i++) {
        const char* ext = std::strrchr(efiles[i], '.');
        if (!ext) continue;
        ext++;
        // Looks anywhere in the text after the last dot: .sp3c passes, .sp3.gz does not.
        if (!std::strstr(ext, "sp3") && !std::strstr(ext, "SP3") && !std::strstr(ext, "eph") &&
            !std::strstr(ext, "EPH")) {
            continue;
        }
        FILE* fp = std::fopen(efiles[i], "r");
        if (!fp) {
            trace(2, "sp3 file open error %s\n", efiles[i]);
            continue;
        }
        char type = ' ', tsys[4] = "";
        int ns = 0;
        double bfact[2] = {0.0, 0.0};
        readsp3h(fp, &type, &ns, bfact, tsys);
        readsp3b(fp, type, ns, bfact, tsys, index, opt, nav);
        std::fclose(fp);
        index++;
    }
    if (nav->ne > 0 && nav->peph) combpeph(nav, opt);
}

// Copies each satellite's record into nav before the temporary list is freed; a satellite without
// one gets zeros, so nothing from an earlier load remains.
int readsap(const char* file, GnssTime time, NavData* nav) {
    trace(3, "readsap : file=%s time=%s\n", file, time_str(time, 0));
    AntennaPcvList pcvs = {0, 0, nullptr};
    if (!readpcv(file, &pcvs)) return 0;
    static const AntennaPcv kZero{};
    for (int i = 0; i < kMaxSat; i++) {
        const AntennaPcv* pcv = searchpcv(i + 1, "", time, &pcvs);
        nav->pcvs[i] = pcv ? *pcv : kZero;
    }
    std::free(pcvs.data);
    return 1;
}

int readdcb(const char* file, NavData* nav, const StationInfo* sta) {
    trace(3, "readdcb : file=%s\n", file);
    for (int i = 0; i < kMaxSat; i++) {
        for (int j = 0; j < 3; j++) nav->cbias[i][j] = 0.0;
    }
    PathBuffers bufs;
    if (!bufs.ok()) return 0;
    char** efiles = bufs.paths();
    int n = expath(file, efiles, kMaxFiles);
    for (int i = 0; i < n; i++) readdcbf(efiles[i], nav, sta);
    return 1;
}

int readfcb(const char* file, NavData* nav) {
    trace(3, "readfcb : file=%s\n", file);
    PathBuffers bufs;
    if (!bufs.ok()) return 0;
    char** efiles = bufs.paths();
    int n = expath(file, efiles, kMaxFiles);
    for (int i = 0; i < n; i++) readfcbf(efiles[i], nav);
    if (nav->nf > 1) std::qsort(nav->fcb, static_cast<size_t>(nav->nf), sizeof(FcbRecord), cmpfcbv);
    return 1;
}

// Position comes from a degree-10 polynomial over 11 epochs, the clock from the two epochs around
// time. The outputs are zeroed first and stay zero on failure.
int pephpos(GnssTime time, int sat, const NavData* nav, double* rs, double* dts, double* vare, double* varc) {
    if (gettracelevel() >= 4) trace(4, "pephpos : time=%s sat=%2d\n", time_str(time, 3), sat);
    rs[0] = rs[1] = rs[2] = dts[0] = 0.0;
    int ne = nav->ne;
    const PreciseEphemeris* peph = nav->peph;
    if (sat < 1 || sat > kMaxSat || !peph || ne < kPephWindow ||
        timediff(time, peph[0].time) < -kPephExtrap || timediff(time, peph[ne - 1].time) > kPephExtrap) {
        if (gettracelevel() >= 3) trace(3, "no prec ephem %s sat=%2d\n", time_str(time, 0), sat);
        return 0;
    }
    int index = searchIndex(peph, ne, time);
    // Centres the window on index and shifts it at the ends: of 96 epochs, index 50 takes 45 to
    // 55, index 2 takes 0 to 10, index 94 takes 85 to 95.
    int start = index - (kPephWindow - 1) / 2;
    if (start < 0)
        start = 0;
    else if (start + kPephWindow - 1 >= ne)
        start = ne - kPephWindow;

    double t[kPephWindow], p[3][kPephWindow];
    for (int j = 0; j < kPephWindow; j++) {
        const PreciseEphemeris& e = peph[start + j];
        t[j] = timediff(e.time, time);
        const double* pos = e.pos[sat - 1];
        // One missing position fails the call, since a zero point would distort the polynomial.
        if (norm1(pos, 3) <= 0.0) {
            if (gettracelevel() >= 3) trace(3, "prec ephem outage %s sat=%2d\n", time_str(time, 0), sat);
            return 0;
        }
        // Turns each position by the Earth rotation between time and its epoch, about 0.066 rad
        // for 900 s, so that all points share the Earth-fixed frame at time.
        double s = std::sin(kOmge * t[j]), c = std::cos(kOmge * t[j]);
        p[0][j] = c * pos[0] - s * pos[1];
        p[1][j] = s * pos[0] + c * pos[1];
        p[2][j] = pos[2];
    }
    for (int i = 0; i < 3; i++) rs[i] = interppol(t, p[i], kPephWindow);

    double std = 0.0;
    if (vare) {
        const float* sd = peph[index].std[sat - 1];
        std = std::sqrt(static_cast<double>(sd[0]) * sd[0] + static_cast<double>(sd[1]) * sd[1] +
                        static_cast<double>(sd[2]) * sd[2]);
        // t is epoch minus time, so a positive first or a negative last entry means time lies
        // outside the window.
        if (t[0] > 0.0)
            std += kOrbitExtrapErr * t[0] * t[0] / 2.0;
        else if (t[kPephWindow - 1] < 0.0)
            std += kOrbitExtrapErr * t[kPephWindow - 1] * t[kPephWindow - 1] / 2.0;
        *vare = std * std;
    }
    // clock by linear interpolation
    double t0 = timediff(time, peph[index].time), t1 = timediff(time, peph[index + 1].time);
    double c0 = peph[index].pos[sat - 1][3], c1 = peph[index + 1].pos[sat - 1][3];
    double s0 = peph[index].std[sat - 1][3], s1 = peph[index + 1].std[sat - 1][3];
    // t0 and t1 are time minus epoch. At or before the first epoch c0 is held, and the negative t0
    // makes the error term positive.
    if (t0 <= 0.0) {
        dts[0] = c0;
        if (c0 != 0.0) std = s0 * kClight - kClockExtrapErr * t0;
    } else if (t1 >= 0.0) {
        dts[0] = c1;
        if (c1 != 0.0) std = s1 * kClight + kClockExtrapErr * t1;
    } else if (c0 != 0.0 && c1 != 0.0) {
        // With t0 300 and t1 -600 this is (300 * c1 + 600 * c0) / 900, which favours the nearer
        // epoch.
        dts[0] = (c1 * t0 - c0 * t1) / (t0 - t1);
        std = t0 < -t1 ? s0 * kClight + kClockExtrapErr * std::fabs(t0)
                       : s1 * kClight + kClockExtrapErr * std::fabs(t1);
    } else {
        dts[0] = 0.0;
    }
    if (varc) *varc = std * std;
    return 1;
}

// Runs after pephpos on the same dts and varc: outside the clock list it leaves the epoch-list
// clock in place, inside it overwrites it. A gap inside the list returns 0, and peph2pos then
// fails.
int pephclk(GnssTime time, int sat, const NavData* nav, double* dts, double* varc) {
    if (gettracelevel() >= 4) trace(4, "pephclk : time=%s sat=%2d\n", time_str(time, 3), sat);
    int nc = nav->nc;
    const PreciseClock* pclk = nav->pclk;
    if (sat < 1 || sat > kMaxSat || !pclk || nc < 2 || timediff(time, pclk[0].time) < -kPephExtrap ||
        timediff(time, pclk[nc - 1].time) > kPephExtrap) {
        if (gettracelevel() >= 3) trace(3, "no prec clock %s sat=%2d\n", time_str(time, 0), sat);
        return 1;
    }
    int index = searchIndex(pclk, nc, time);
    double t0 = timediff(time, pclk[index].time), t1 = timediff(time, pclk[index + 1].time);
    double c0 = pclk[index].clk[sat - 1], c1 = pclk[index + 1].clk[sat - 1];
    double s0 = pclk[index].std[sat - 1], s1 = pclk[index + 1].std[sat - 1];
    double std;
    if (t0 <= 0.0) {
        if (c0 == 0.0) return 0;
        dts[0] = c0;
        std = s0 * kClight - kClockExtrapErr * t0;
    } else if (t1 >= 0.0) {
        if (c1 == 0.0) return 0;
        dts[0] = c1;
        std = s1 * kClight + kClockExtrapErr * t1;
    } else if (c0 != 0.0 && c1 != 0.0) {
        dts[0] = (c1 * t0 - c0 * t1) / (t0 - t1);
        std = t0 < -t1 ? s0 * kClight + kClockExtrapErr * std::fabs(t0)
                       : s1 * kClight + kClockExtrapErr * std::fabs(t1);
    } else {
        if (gettracelevel() >= 3) trace(3, "prec clock outage %s sat=%2d\n", time_str(time, 0), sat);
        return 0;
    }
    if (varc) *varc = std * std;
    return 1;
}

// Builds body axes from two directions: ez towards the Earth's centre, ey normal to the plane of
// Earth and Sun, ex completing the set. The offsets of two frequencies are then combined and
// turned to ECEF.
void satantoff(GnssTime time, const double* rs, int sat, const NavData* nav, double* dant) {
    if (gettracelevel() >= 4) trace(4, "satantoff: time=%s sat=%2d\n", time_str(time, 3), sat);
    if (sat < 1 || sat > kMaxSat) return;
    double rsun[3], r[3], ex[3], ey[3], ez[3], es[3];
    sunmoonpos(gpst2utc(time), nullptr, rsun, nullptr, nullptr);
    for (int i = 0; i < 3; i++) r[i] = -rs[i];
    if (!normv3(r, ez)) return;
    for (int i = 0; i < 3; i++) r[i] = rsun[i] - rs[i];
    if (!normv3(r, es)) return;
    cross3(ez, es, r);
    // With the Sun in line with satellite and Earth the cross product vanishes, the axes are
    // undefined and dant stays untouched.
    if (!normv3(r, ey)) return;
    cross3(ey, ez, ex);

    int sys = satsys(sat, nullptr);
    int j = 0, k = (sys == SYS_GAL || sys == SYS_SBS) ? 2 : 1;
    double lamj = nav->wavelength[sat - 1][j], lamk = nav->wavelength[sat - 1][k];
    // equal wavelengths form no ionosphere-free combination
    if (lamj == 0.0 || lamk == 0.0 || lamj == lamk) return;
    // For GPS L1 and L2 gamma is (77/60)^2 = 1.647, a is 2.546 and b is -1.546; the weights sum to
    // 1.
    double gamma = (lamk * lamk) / (lamj * lamj);
    double a = gamma / (gamma - 1.0), b = -1.0 / (gamma - 1.0);
    const AntennaPcv* pcv = &nav->pcvs[sat - 1];
    for (int i = 0; i < 3; i++) {
        // Component i of the three axes, so the dot product gives component i of the offset in
        // ECEF.
        double e[3] = {ex[i], ey[i], ez[i]};
        dant[i] = a * dot(pcv->offset[j], e, 3) + b * dot(pcv->offset[k], e, 3);
    }
}

// Evaluates orbit and clock at time and 1 ms later and takes rates from the differences. pephpos
// must run before pephclk, which may leave its clock standing.
int peph2pos(GnssTime time, int sat, const NavData* nav, int opt, double* rs, double* dts, double* var) {
    if (gettracelevel() >= 4) trace(4, "peph2pos: time=%s sat=%2d opt=%d\n", time_str(time, 3), sat, opt);
    if (sat < 1 || sat > kMaxSat) return 0;
    double rss[3], rst[3], dtss[1], dtst[1], vare = 0.0, varc = 0.0;
    double* pvare = var ? &vare : nullptr;
    double* pvarc = var ? &varc : nullptr;
    if (!pephpos(time, sat, nav, rss, dtss, pvare, pvarc) || !pephclk(time, sat, nav, dtss, pvarc)) return 0;
    constexpr double kTt = 1e-3;
    GnssTime tt = timeadd(time, kTt);
    if (!pephpos(tt, sat, nav, rst, dtst, nullptr, nullptr) || !pephclk(tt, sat, nav, dtst, nullptr))
        return 0;

    double dant[3] = {0.0, 0.0, 0.0};
    if (opt) satantoff(time, rss, sat, nav, dant);
    for (int i = 0; i < 3; i++) {
        rs[i] = rss[i] + dant[i];
        rs[i + 3] = (rst[i] - rss[i]) / kTt;
    }
    if (dtss[0] != 0.0) {
        // Removes the periodic relativistic effect; rs must be filled by now. A product of 1e9
        // m^2/s takes off 2.2e-8 s. The difference for dts[1] uses the uncorrected clocks.
        dts[0] = dtss[0] - 2.0 * dot(rs, rs + 3, 3) / kClight / kClight;
        dts[1] = (dtst[0] - dtss[0]) / kTt;
    } else {
        dts[0] = dts[1] = 0.0;
    }
    if (var) *var = vare + varc;
    return 1;
}
