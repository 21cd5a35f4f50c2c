// Solution file reading and the solution and satellite-status buffers.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/num_cast.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "gnss/solution_io.h"
#include "runtime/trace.h"

namespace {

// Degrees to radians, for the latitudes and longitudes of solution files and the azimuth and
// elevation of status lines.
constexpr double kD2R = 3.1415926535897932 / 180.0;
// Each value array passed to tonum has this many entries and tonum stops there, so a line with
// more fields cannot overrun it. Both uses must keep the same bound.
constexpr int kMaxField = 64;

// Square that keeps the sign, for covariance terms written as signed roots: 0.5 becomes 0.25 and
// -0.5 becomes -0.25. A plain square would lose the direction of the correlation.
double sqvar(double v) {
    return v < 0.0 ? -v * v : v * v;
}

// Printable ASCII by value, independent of the locale; assemble uses it to tell text from other
// bytes.
bool printable(uint8_t c) {
    return c >= 0x20 && c <= 0x7E;
}

// Numbers of the text split at the separator; empty fields are skipped. At most kMaxField values.
int tonum(const char* buff, const char* sep, double* v) {
    // Skipped fields close up the numbering: with a comma, "1,,2" gives v[0] = 1, v[1] = 2 and a
    // count of 2. Text that is not a number still takes its place, as 0.0.
    int n = 0;
    size_t len = std::strlen(sep);
    // An empty separator would match at p without moving it, and the loop would never end.
    if (len == 0) {
        sep = " ";
        len = 1;
    }
    const char* p = buff;
    while (n < kMaxField) {
        const char* q = std::strstr(p, sep);
        size_t flen = q ? static_cast<size_t>(q - p) : std::strlen(p);
        if (flen > 0) {
            char field[128];
            // A field longer than 127 characters is cut to fit the local copy; p still moves past
            // the whole field.
            size_t k = flen < sizeof(field) - 1 ? flen : sizeof(field) - 1;
            std::memcpy(field, p, k);
            field[k] = '\0';
            v[n++] = std::atof(field);
        }
        if (!q) break;
        p = q + len;
    }
    return n;
}

// Returns either a literal or buf, so the result lives only as long as the caller's buffer, which
// must hold 64 bytes. The two characters backslash and t stand for a tab; an unset separator means
// one blank.
const char* sepOf(const SolutionOptions* opt, char* buf) {
    if (!opt->separator[0]) return " ";
    if (!std::strcmp(opt->separator, "\\t")) return "\t";
    std::snprintf(buf, 64, "%s", opt->separator);
    return buf;
}

// Time at the start of a data line; the rest of the line (after the separator) or null.
const char* decode_soltime(const char* buff, const SolutionOptions* opt, GnssTime* time) {
    trace(4, "decode_soltime:\n");
    char sb[64];
    const char* sep = sepOf(opt, sb);
    size_t len = std::strlen(sep);
    double v[6];
    // The calendar form is tried first, whatever the position format. It needs all six numbers
    // with their slashes and colons; anything else falls through to the forms below.
    if (std::sscanf(buff, "%lf/%lf/%lf %lf:%lf:%lf", v, v + 1, v + 2, v + 3, v + 4, v + 5) >= 6) {
        // Two-digit years turn at 80: 79 becomes 2079 and 80 becomes 1980.
        if (v[0] < 100.0) v[0] += v[0] < 80.0 ? 2000.0 : 1900.0;
        *time = epoch2time(v);
        // Times are kept as GPS time. UTC (1) is converted directly; JST (2) first loses its nine
        // hours to become UTC. Any other value is taken as GPS time already.
        if (opt->time_system == 1)
            *time = utc2gpst(*time);
        else if (opt->time_system == 2)
            *time = utc2gpst(timeadd(*time, -9 * 3600.0));
        // sscanf does not tell where it stopped, so the end of the time is found by hand: past the
        // second colon, then over the digits and point of the seconds. In "2024/01/02 03:04:05.000
        // 35.1" the result points at "35.1".
        const char* p = std::strchr(buff, ':');
        if (!p || !(p = std::strchr(p + 1, ':'))) return nullptr;
        for (p++; (*p >= '0' && *p <= '9') || *p == '.';) p++;
        return std::strncmp(p, sep, len) == 0 ? p + len : p;  // never past the terminator
    }
    // Position format 5 has blanks in the date and never uses the week form, so a line that fails
    // here is refused.
    if (opt->position_format == 5) {
        if (std::sscanf(buff, "%lf %lf %lf %lf:%lf:%lf", v, v + 1, v + 2, v + 3, v + 4, v + 5) >= 6) {
            // Twelve hours come off the written time: 2024 01 02 12:00:00 is stored as 00:00:00 of
            // the same day. No time-system conversion is applied in this form.
            if (v[0] < 100.0) v[0] += v[0] < 80.0 ? 2000.0 : 1900.0;
            *time = timeadd(epoch2time(v), -12 * 3600.0);
            const char* p = std::strchr(buff, ':');
            if (!p || !(p = std::strchr(p + 1, ':'))) return nullptr;
            for (p++; (*p >= '0' && *p <= '9') || *p == '.';) p++;
            return std::strncmp(p, sep, len) == 0 ? p + len : p;
        }
        return nullptr;
    }
    char* end;
    // Last form: GPS week and seconds of week. An end pointer equal to the start means that no
    // number was there.
    double week = std::strtod(buff, &end);
    if (end == buff) return nullptr;
    const char* p = end;
    // A separator other than a blank must follow the week directly. With a blank, further blanks
    // are skipped too, because columns may be padded.
    if (std::strncmp(p, sep, len) == 0)
        p += len;
    else if (*sep != ' ')
        return nullptr;
    while (*sep == ' ' && *p == ' ') p++;
    double tow = std::strtod(p, &end);
    if (end == p) return nullptr;
    // Seconds of week run from 0 up to, but not including, 604800, the length of a week; a value
    // outside the ranges shows that the line is not a data line of this form.
    if (week < 0.0 || week > 3000.0 || tow < 0.0 || tow >= 604800.0) return nullptr;
    *time = gpst2time(dint(week), tow);
    p = end;
    return std::strncmp(p, sep, len) == 0 ? p + len : p;
}

// Rotates an east/north/up covariance at pos into ECEF and keeps six of the nine elements, in the
// order xx, yy, zz, xy, yz, zx that Solution uses. The matrix is symmetric, so the other three
// repeat these.
void enuCovToSol(const double* pos, const double* Q, float* q) {
    double P[9];
    covecef(pos, Q, P);
    q[0] = dflt(P[0]);
    q[1] = dflt(P[4]);
    q[2] = dflt(P[8]);
    q[3] = dflt(P[1]);
    q[4] = dflt(P[5]);
    q[5] = dflt(P[2]);
}

// Decodes what follows the time on a latitude/longitude/height line. The index i moves through the
// values in file order, and fields after the position are optional: those absent keep the zeros
// set by decode_solpos.
int decode_solllh(const char* buff, const SolutionOptions* opt, Solution* sol) {
    trace(4, "decode_solllh:\n");
    char sb[64];
    double val[kMaxField], pos[3], Q[9] = {};
    int n = tonum(buff, sepOf(opt, sb), val), i = 0;
    if (opt->angle_format == 0) {
        if (n < 3) return 0;
        pos[0] = val[i++] * kD2R;
        pos[1] = val[i++] * kD2R;
        pos[2] = val[i++];
    } else {
        // In degrees, minutes and seconds each angle takes three values: 0-2 latitude, 3-5
        // longitude, 6 height. Hence seven values are needed instead of three.
        if (n < 7) return 0;
        pos[0] = dms2deg(val) * kD2R;
        pos[1] = dms2deg(val + 3) * kD2R;
        pos[2] = val[6];
        i += 7;
    }
    pos2ecef(pos, sol->rr);
    if (i < n) sol->stat = dbyte(val[i++]);
    if (i < n) sol->ns = dbyte(val[i++]);
    if (i + 3 <= n) {
        // The file gives deviations north, east, up, while the matrix is ordered east, north, up.
        // The first value therefore goes to Q[4] and the second to Q[0].
        Q[4] = val[i] * val[i];
        i++;
        Q[0] = val[i] * val[i];
        i++;
        Q[8] = val[i] * val[i];
        i++;
        if (i + 3 < n) {
            // Mixed terms come as north-east, east-up, up-north and are set on both sides of the
            // diagonal, since covecef is given the full matrix.
            Q[1] = Q[3] = sqvar(val[i++]);
            Q[2] = Q[6] = sqvar(val[i++]);
            Q[5] = Q[7] = sqvar(val[i++]);
        }
        enuCovToSol(pos, Q, sol->qr);
    }
    if (i < n) sol->age = dflt(val[i++]);
    if (i < n) sol->ratio = dflt(val[i++]);
    if (i + 3 <= n) {
        double enu[3];
        // Velocity is also written north, east, up, so the first two values change places before
        // the rotation to ECEF at the same position.
        enu[1] = val[i++];
        enu[0] = val[i++];
        enu[2] = val[i++];
        enu2ecef(pos, enu, sol->rr + 3);
    }
    if (i + 3 <= n) {
        double Qv[9] = {};
        Qv[4] = val[i] * val[i];
        i++;
        Qv[0] = val[i] * val[i];
        i++;
        Qv[8] = val[i] * val[i];
        i++;
        if (i + 3 <= n) {
            Qv[1] = Qv[3] = sqvar(val[i++]);
            Qv[2] = Qv[6] = sqvar(val[i++]);
            Qv[5] = Qv[7] = sqvar(val[i++]);
        }
        enuCovToSol(pos, Qv, sol->qv);
    }
    // The position has been converted to ECEF, so the type is 0 even though the file held angles.
    sol->type = 0;
    return 1;
}

// Shared by ECEF lines (type 0) and east/north/up baselines (type 1). The values go into rr as
// written, with no rotation, so sol->type is what tells a reader which frame rr and qr are in.
int decode_solxyz(const char* buff, const SolutionOptions* opt, Solution* sol, int type) {
    trace(4, type ? "decode_solenu:\n" : "decode_solxyz:\n");
    char sb[64];
    double val[kMaxField];
    int n = tonum(buff, sepOf(opt, sb), val), i = 0;
    if (n < 3) return 0;
    for (int j = 0; j < 3; j++) sol->rr[j] = val[i++];
    if (i < n) sol->stat = dbyte(val[i++]);
    if (i < n) sol->ns = dbyte(val[i++]);
    if (i + 3 <= n) {
        // The deviations and mixed terms already stand in the order of qr, so they are only
        // squared, the mixed ones with their sign kept.
        for (int j = 0; j < 3; j++, i++) sol->qr[j] = dflt(val[i] * val[i]);
        if (i + 3 <= n) {
            for (int j = 3; j < 6; j++) sol->qr[j] = dflt(sqvar(val[i++]));
        }
    }
    if (i < n) sol->age = dflt(val[i++]);
    if (i < n) sol->ratio = dflt(val[i++]);
    // Velocity and its covariance are read for ECEF lines only; on a baseline line further values
    // are ignored.
    if (type == 0) {
        if (i + 3 <= n) {
            for (int j = 3; j < 6; j++) sol->rr[j] = val[i++];
        }
        if (i + 3 <= n) {
            for (int j = 0; j < 3; j++, i++) sol->qv[j] = dflt(val[i] * val[i]);
            if (i + 3 <= n) {
                for (int j = 3; j < 6; j++) sol->qv[j] = dflt(sqvar(val[i++]));
            }
        }
    }
    sol->type = dbyte(type);
    return 1;
}

// Takes just three ECEF coordinates, separated by blanks whatever the options say. No quality is
// read, so the status is set to 1 (fixed).
int decode_solgsi(const char* buff, Solution* sol) {
    trace(4, "decode_solgsi:\n");
    double val[kMaxField];
    int n = tonum(buff, " ", val);
    if (n < 3) return 0;
    for (int j = 0; j < 3; j++) sol->rr[j] = val[j];
    sol->stat = 1;
    return 1;
}

int decode_solpos(const char* buff, const SolutionOptions* opt, Solution* sol) {
    trace(4, "decode_solpos: buff=%s\n", buff);
    // Decoding works on a local record that is copied out only on success, so a refused line
    // leaves the caller's solution as it was.
    Solution s{};
    s.timeOffset = kSolTimeOffsetEmpty;
    const char* p = decode_soltime(buff, opt, &s.time);
    if (!p) return 0;
    int r = 0;
    switch (opt->position_format) {
        case 0:
            r = decode_solllh(p, opt, &s);
            break;
        case 1:
            r = decode_solxyz(p, opt, &s, 0);
            break;
        case 2:
            r = decode_solxyz(p, opt, &s, 1);
            break;
        case 5:
            r = decode_solgsi(p, &s);
            break;
        // Other formats have no data lines to decode here. Format 3, set by readsolopt for
        // sentence files, ends here for a line that decode_sol did not recognise as a sentence.
        default:
            return 0;
    }
    if (!r) return 0;
    // Quality codes end at 7 (dead reckoning); a larger one is stored as 0, none.
    if (s.stat > 7) s.stat = 0;
    *sol = s;
    return 1;
}

// decode_sol sends status lines of several kinds here, but the literal "$POS," in the pattern lets
// only position lines through; for the others no value is converted and the result is 0.
int decode_solssss(const char* buff, Solution* sol) {
    trace(4, "decode_solssss:\n");
    int week, stat;
    double tow, pos[3], sd[3];
    int n = std::sscanf(buff, "$POS,%d,%lf,%d,%lf,%lf,%lf,%lf,%lf,%lf", &week, &tow, &stat, pos, pos + 1,
                        pos + 2, sd, sd + 1, sd + 2);
    // The count is tested first because week, stat and pos are set only if they were converted.
    // Six values reach up to the third coordinate. An all-zero position or status 0 means no
    // solution.
    if (n < 6 || week < 1 || (pos[0] == 0.0 && pos[1] == 0.0 && pos[2] == 0.0) || stat == 0) return 0;
    // The deviations count only as a complete set: if one is absent, all three become zero.
    if (n < 9) sd[0] = sd[1] = sd[2] = 0.0;
    Solution s{};
    s.timeOffset = kSolTimeOffsetEmpty;
    s.time = gpst2time(week, tow);
    for (int i = 0; i < 3; i++) {
        s.rr[i] = pos[i];
        s.qr[i] = dflt(sd[i] * sd[i]);
    }
    s.stat = dbyte(stat > 7 ? 0 : stat);
    *sol = s;
    return 1;
}

// Reads the base position after the first colon of a header line into rb as ECEF. Format 1 is
// taken as ECEF already, any other as latitude, longitude and height in the angle format of the
// options. With too few values rb keeps its previous content.
void decode_refpos(const char* buff, const SolutionOptions* opt, double* rb) {
    trace(3, "decode_refpos: buff=%s\n", buff);
    const char* p = std::strchr(buff, ':');
    if (!p) return;
    char sb[64];
    double val[kMaxField];
    int n = tonum(p + 1, sepOf(opt, sb), val);
    if (n < 3) return;
    if (opt->position_format == 1) {
        for (int i = 0; i < 3; i++) rb[i] = val[i];
        return;
    }
    double pos[3];
    if (opt->angle_format == 0) {
        pos[0] = val[0] * kD2R;
        pos[1] = val[1] * kD2R;
        pos[2] = val[2];
    } else {
        if (n < 7) return;
        pos[0] = dms2deg(val) * kD2R;
        pos[1] = dms2deg(val + 3) * kD2R;
        pos[2] = val[6];
    }
    pos2ecef(pos, rb);
}

// Recognises a sentence by '$' or '#' followed by a two-letter talker, or by the two proprietary
// heads, which are compared whole because their first letters are not in the table.
bool sentencePrefix(const char* b, int len) {
    static constexpr const char* kTalkers[] = {"GP", "GA", "GL", "GN", "GB", "BD",
                                               "BE", "PA", "QZ", "HE", "IN"};
    if (len < 6 || (b[0] != '#' && b[0] != '$'))
        return !std::strncmp(b, "$PTNL", 5) || !std::strncmp(b, "$KSXT", 5);
    for (const char* t : kTalkers) {
        if (!std::strncmp(b + 1, t, 2)) return true;
    }
    return !std::strncmp(b, "$PTNL", 5) || !std::strncmp(b, "$KSXT", 5);
}

int decode_sol(const char* buff, const SolutionOptions* opt, Solution* sol, double* rb) {
    trace(4, "decode_sol: buff=%s\n", buff);
    int len = dint(std::strlen(buff));
    // Sentences are tested before the status keys below. The two sets cannot collide: none of
    // those keys begins with a talker's two letters.
    if (sentencePrefix(buff, len)) return decode_nmea(buff, sol, nullptr);
    static constexpr const char* kStatKeys[] = {"POS",    "VELACC", "CLK", "ION", "TROP",
                                                "HWBIAS", "TRPG",   "AMB", "SAT"};
    if (len >= 7 && buff[0] == '$') {
        for (const char* k : kStatKeys) {
            if (!std::strncmp(buff + 1, k, std::strlen(k))) return decode_solssss(buff, sol);
        }
    }
    // Header lines never yield a solution, but a reference position in them updates rb as a side
    // effect.
    if (buff[0] == '%') {
        if (std::strstr(buff, "ref pos") || std::strstr(buff, "slave pos")) decode_refpos(buff, opt, rb);
        return 0;
    }
    return decode_solpos(buff, opt, sol);
}

void readsolopt(FILE* fp, SolutionOptions* opt) {
    trace(3, "readsolopt:\n");
    char line[kSolBufSize];
    // Only the first 100 lines are searched for header text. A later header line overrides what an
    // earlier one set.
    for (int i = 0; i < 100 && std::fgets(line, sizeof(line), fp); i++) {
        if (line[0] != '%' && line[0] != '+' && line[0] != '$') continue;
        if (std::strstr(line, "GPST"))
            opt->time_system = 0;
        else if (std::strstr(line, "UTC"))
            opt->time_system = 1;
        else if (std::strstr(line, "JST"))
            opt->time_system = 2;
        struct Label {
            const char* text;
            int format;
            int angle;
        };
        // A column title tells both the position format and the angle format; the first title
        // found in the line decides.
        static constexpr Label kLabels[] = {
            {"x-ecef(m)", 1, 0}, {"latitude(d'\")", 0, 1}, {"latitude(deg)", 0, 0}, {"e-baseline(m)", 2, 0}};
        bool found = false;
        for (const Label& l : kLabels) {
            const char* p = std::strstr(line, l.text);
            if (!p) continue;
            opt->position_format = l.format;
            opt->angle_format = l.angle;
            const char* c = p + std::strlen(l.text);
            // The separator is the character right after the title: "latitude(deg),longitude(deg)"
            // gives a comma. A title that ends the line gives a blank.
            opt->separator[0] = *c && *c != '\n' && *c != '\r' ? *c : ' ';
            opt->separator[1] = '\0';
            found = true;
            break;
        }
        // A line with a column title is finished here, so a '$' elsewhere in it cannot turn the
        // file into format 3.
        if (found) continue;
        if (std::strstr(line, "+SITE/INF")) {
            opt->position_format = 5;
            opt->time_system = 0;
            std::strcpy(opt->separator, " ");
        } else if (std::strchr(line, '$')) {
            // Format 3 stands for sentences; decode_sol recognises those by their start, without
            // looking at the format.
            opt->position_format = 3;
            opt->time_system = 1;
        }
    }
}

// qsort passes untyped pointers; this and the next function only restore the types for the public
// comparisons.
int qcmpsol(const void* a, const void* b) {
    return cmpsol(static_cast<const Solution*>(a), static_cast<const Solution*>(b));
}

int qcmpsolstat(const void* a, const void* b) {
    return cmpsolstat(static_cast<const SolutionStatus*>(a), static_cast<const SolutionStatus*>(b));
}

// Appends a character to a line buffer; true when a line is complete (then in buff, terminated).
bool assemble(char* buff, int32_t* nb, uint8_t data) {
    // The index lives in the caller's buffer between calls, so a value out of range starts a new
    // line instead of writing outside buff.
    if (*nb < 0 || *nb >= kSolBufSize) *nb = 0;
    // A '$' starts a new line even in the middle of one, so a sentence after leftover text is
    // taken from its first character.
    if (data == '$' || (!printable(data) && data != '\r' && data != '\n')) *nb = 0;
    if (*nb < kSolBufSize - 1) buff[(*nb)++] = static_cast<char>(data);
    // A line ends at the line feed, which stays in the buffer, or when kSolBufSize - 1 characters
    // are stored. A longer line is therefore handed on in pieces, and the terminator still fits in
    // the last place.
    if (data != '\n' && *nb < kSolBufSize - 1) return false;
    buff[*nb] = '\0';
    *nb = 0;
    return true;
}

}  // namespace

// Order by time for sorting and searching. Times within 1e-9 s count as equal, so rounding in the
// time arithmetic does not decide the order.
int cmpsol(const Solution* a, const Solution* b) {
    double tt = timediff(a->time, b->time);
    if (tt < -1e-9) return -1;
    if (tt > 1e-9) return 1;
    return 0;
}

int cmpsolstat(const SolutionStatus* a, const SolutionStatus* b) {
    double tt = timediff(a->time, b->time);
    if (tt < -1e-9) return -1;
    if (tt > 1e-9) return 1;
    return 0;
}

// Sets the buffer up without freeing an earlier array; call freesolbuf first on one in use. A
// linear buffer starts with no storage and grows in addsol. A ring gets all its storage here, and
// if that fails nmax stays 0, which makes addsol refuse.
void initsolbuf(SolutionBuffer* solbuf, int cyclic, int nmax) {
    trace(3, "initsolbuf: cyclic=%d nmax=%d\n", cyclic, nmax);
    solbuf->n = solbuf->nmax = solbuf->start = solbuf->end = solbuf->nb = 0;
    solbuf->cyclic = cyclic;
    solbuf->data = nullptr;
    solbuf->rb[0] = solbuf->rb[1] = solbuf->rb[2] = 0.0;
    if (cyclic) {
        // The ring always leaves one slot unused, so two slots are the least that can hold a
        // solution.
        if (nmax <= 2) nmax = 2;
        solbuf->data = static_cast<Solution*>(std::malloc(sizeof(Solution) * static_cast<size_t>(nmax)));
        if (!solbuf->data) {
            trace(1, "initsolbuf: memory allocation error\n");
            return;
        }
        solbuf->nmax = nmax;
    }
}

void freesolbuf(SolutionBuffer* solbuf) {
    trace(3, "freesolbuf: n=%d\n", solbuf->n);
    std::free(solbuf->data);
    solbuf->data = nullptr;
    solbuf->n = solbuf->nmax = solbuf->start = solbuf->end = solbuf->nb = 0;
    solbuf->rb[0] = solbuf->rb[1] = solbuf->rb[2] = 0.0;
}

// Returns 1 when stored and 0 when not. A linear buffer may move its array here, so pointers from
// getsol must not be kept across a call.
int addsol(SolutionBuffer* solbuf, const Solution* sol) {
    trace(4, "addsol:\n");
    if (solbuf->cyclic) {
        if (solbuf->nmax <= 1 || !solbuf->data) return 0;
        solbuf->data[solbuf->end] = *sol;
        if (++solbuf->end >= solbuf->nmax) solbuf->end = 0;
        // If end meets start the ring is full, and the oldest solution is dropped while n stays.
        // With nmax 4, three additions give n = 3 and end = 3; the fourth fills slot 3, end wraps
        // to 0, start becomes 1 and n remains 3.
        if (solbuf->start == solbuf->end) {
            if (++solbuf->start >= solbuf->nmax) solbuf->start = 0;
        } else {
            solbuf->n++;
        }
        return 1;
    }
    if (solbuf->n >= solbuf->nmax) {
        int32_t nmax = solbuf->nmax + 8192;
        Solution* p =
            static_cast<Solution*>(std::realloc(solbuf->data, sizeof(Solution) * static_cast<size_t>(nmax)));
        if (!p) {
            trace(1, "addsol: memory allocation error\n");
            // When realloc fails the old block is still allocated. It is released here, so all
            // solutions collected so far are lost and the buffer is empty again.
            std::free(solbuf->data);
            solbuf->data = nullptr;
            solbuf->n = solbuf->nmax = 0;
            return 0;
        }
        solbuf->data = p;
        solbuf->nmax = nmax;
    }
    solbuf->data[solbuf->n] = *sol;
    // The sequence number is the position in order of arrival. It travels with the record when
    // sort_solbuf later reorders the array.
    solbuf->data[solbuf->n].sequence = static_cast<uint64_t>(solbuf->n);
    solbuf->n++;
    return 1;
}

Solution* getsol(SolutionBuffer* solbuf, int index) {
    trace(4, "getsol: index=%d\n", index);
    if (index < 0 || index >= solbuf->n || !solbuf->data) return nullptr;
    // Index 0 is the oldest solution. In a ring the slot wraps: with nmax 4 and start 3, index 2
    // gives 5 - 4 = slot 1. A linear buffer has start 0, so index and slot agree.
    if ((index = solbuf->start + index) >= solbuf->nmax) index -= solbuf->nmax;
    return solbuf->data + index;
}

// Takes one byte of a stream. Returns 0 while no solution results, 1 when one was added and -1 on
// the disconnect line. Line assembly, last time and reference position are kept in solbuf, so each
// stream needs its own.
int inputsol(uint8_t data, GnssTime ts, GnssTime te, double tint, int qflag, const SolutionOptions* opt,
             SolutionBuffer* solbuf) {
    trace(4, "inputsol: data=0x%02x\n", data);
    if (!assemble(solbuf->buff, &solbuf->nb, data)) return 0;
    if (!std::strcmp(solbuf->buff, "$_DISCONNECT\r\n")) {
        trace(3, "disconnect received\n");
        return -1;
    }
    Solution sol{};
    sol.timeOffset = kSolTimeOffsetEmpty;
    // The decoder starts from the last known time. Any positive result updates that time, even if
    // the solution is then screened out, but only a result of 1 goes on to be stored.
    sol.time = solbuf->time;
    int stat = decode_sol(solbuf->buff, opt, &sol, solbuf->rb);
    if (stat > 0) solbuf->time = sol.time;
    if (stat != 1) return 0;
    // Quality flag 0 accepts every status; otherwise the status must match exactly.
    if (!screent(sol.time, ts, te, tint) || (qflag && sol.stat != qflag)) return 0;
    return addsol(solbuf, &sol);
}

namespace {

int sort_solbuf(SolutionBuffer* solbuf) {
    trace(4, "sort_solbuf: n=%d\n", solbuf->n);
    // An empty buffer leaves before realloc, whose result for size zero is not dependable.
    if (solbuf->n <= 0) return 0;
    Solution* p =
        static_cast<Solution*>(std::realloc(solbuf->data, sizeof(Solution) * static_cast<size_t>(solbuf->n)));
    if (!p) {
        trace(1, "sort_solbuf: memory allocation error\n");
        std::free(solbuf->data);
        solbuf->data = nullptr;
        solbuf->n = solbuf->nmax = 0;
        return 0;
    }
    solbuf->data = p;
    std::qsort(solbuf->data, static_cast<size_t>(solbuf->n), sizeof(Solution), qcmpsol);
    // The array now has no spare room, so a later addsol grows it first. Here end is the index of
    // the last solution, not the next free slot as in a ring.
    solbuf->nmax = solbuf->n;
    solbuf->start = 0;
    solbuf->end = solbuf->n - 1;
    return 1;
}

}  // namespace

// Merges the solutions of several files into one list ordered by time. Returns 1 if there is at
// least one and 0 otherwise, not the count. Files that cannot be opened are skipped.
int readsolt(char* files[], int nfile, GnssTime ts, GnssTime te, double tint, int qflag,
             SolutionBuffer* solbuf) {
    trace(3, "readsolt: nfile=%d\n", nfile);
    initsolbuf(solbuf, 0, 0);
    for (int i = 0; i < nfile; i++) {
        FILE* fp = std::fopen(files[i], "rb");
        if (!fp) {
            trace(2, "readsolt: file open error %s\n", files[i]);
            continue;
        }
        // Options start from the defaults for each file, so the header of one does not affect the
        // next.
        SolutionOptions opt = solopt_default;
        // Each file is read twice: first for its format, then from the start again, since inputsol
        // needs the options and must also see the header lines that carry the reference position.
        readsolopt(fp, &opt);
        std::rewind(fp);
        int before = solbuf->n, c;
        while ((c = std::fgetc(fp)) != EOF) inputsol(dbyte(c), ts, te, tint, qflag, &opt, solbuf);
        if (solbuf->n == before) trace(2, "readsolt: no solution in %s\n", files[i]);
        std::fclose(fp);
    }
    return sort_solbuf(solbuf);
}

int readsol(char* files[], int nfile, SolutionBuffer* sol) {
    trace(3, "readsol: nfile=%d\n", nfile);
    // Unset time bounds, interval 0 and quality flag 0 ask for no selection.
    GnssTime t0{};
    return readsolt(files, nfile, t0, t0, 0.0, 0, sol);
}

// ---------------------------------------------------------------------------------------------
// Satellite status

void freesolstatbuf(SolutionStatusBuffer* statbuf) {
    trace(3, "freesolstatbuf: n=%d\n", statbuf->n);
    std::free(statbuf->data);
    statbuf->data = nullptr;
    statbuf->n = statbuf->nmax = statbuf->nb = 0;
}

// Capacity doubles from 8192 to 16384, 32768 and so on. If memory runs out, the whole buffer is
// released and 0 returned.
int addsolstat(SolutionStatusBuffer* statbuf, const SolutionStatus* stat) {
    trace(4, "addsolstat:\n");
    if (statbuf->n >= statbuf->nmax) {
        int32_t nmax = statbuf->nmax == 0 ? 8192 : statbuf->nmax * 2;
        SolutionStatus* p = static_cast<SolutionStatus*>(
            std::realloc(statbuf->data, sizeof(SolutionStatus) * static_cast<size_t>(nmax)));
        if (!p) {
            trace(1, "addsolstat: memory allocation error\n");
            freesolstatbuf(statbuf);
            return 0;
        }
        statbuf->data = p;
        statbuf->nmax = nmax;
    }
    statbuf->data[statbuf->n++] = *stat;
    return 1;
}

// Decodes one "$SAT" line and changes buff while doing so, so the caller's text has lost its
// commas afterwards. stat is written only on success.
int decode_solstat(char* buff, SolutionStatus* stat) {
    trace(4, "decode_solstat: buff=%s\n", buff);
    if (std::strncmp(buff, "$SAT", 4) != 0) return 0;
    // %31s reads up to white space and would swallow the commas and fields after the satellite
    // name, so the commas become blanks first.
    for (char* p = buff; *p; p++) {
        if (*p == ',') *p = ' ';
    }
    int week = 0, frq = 0, vsat = 0, fix = 0, slip = 0, lock = 0, outc = 0, slipc = 0, rejc = 0, f17 = 0,
        f18 = 0, f19 = 0;
    double tow = 0, az = 0, el = 0, resp = 0, resc = 0, snr = 0;
    char id[32] = "";
    int n = std::sscanf(buff, "$SAT%d%lf%31s%d%lf%lf%lf%lf%d%lf%d%d%d%d%d%d%d%d%d", &week, &tow, id, &frq,
                        &az, &el, &resp, &resc, &vsat, &snr, &fix, &slip, &lock, &outc, &slipc, &rejc, &f17,
                        &f18, &f19);
    // At least 15 of the 19 values are required, that is up to slipc. The last four may be absent
    // and then keep their initial zeros.
    if (n <= 14) {
        trace(2, "invalid format of solution status: %s\n", buff);
        return 0;
    }
    int sat = satid2no(id);
    if (!sat) {
        trace(2, "invalid satellite in solution status: %s\n", buff);
        return 0;
    }
    SolutionStatus s{};
    s.time = gpst2time(week, tow);
    s.sat = dbyte(sat);
    s.frq = dbyte(frq);
    s.az = dflt(az * kD2R);
    s.el = dflt(el * kD2R);
    s.resp = dflt(resp);
    s.resc = dflt(resc);
    // Packs three values into one byte: vsat from bit 5, slip from bit 3 and fix from bit 0. With
    // vsat 1, slip 1 and fix 2 the flag is 32 + 8 + 2 = 42.
    s.flag = static_cast<uint8_t>((static_cast<unsigned>(vsat) << 5) + (static_cast<unsigned>(slip) << 3) +
                                  static_cast<unsigned>(fix));
    // Signal strength is stored in quarter units to fit a byte; 45.25, for example, is 181
    // quarters before the half is added for rounding.
    s.snr = dbyte(dint(snr * 4.0 + 0.5));
    // The counters are cut to 16 bits and wrap: 65537 is stored as 1.
    s.lock = static_cast<uint16_t>(lock);
    s.outc = static_cast<uint16_t>(outc);
    s.slipc = static_cast<uint16_t>(slipc);
    s.rejc = static_cast<uint16_t>(rejc);
    s.field17 = dbyte(f17);
    s.field18 = dbyte(f18);
    s.field19 = dbyte(f19);
    *stat = s;
    return 1;
}

int inputsolstat(uint8_t data, GnssTime ts, GnssTime te, double tint, SolutionStatusBuffer* statbuf) {
    if (!assemble(statbuf->buff, &statbuf->nb, data)) return 0;
    SolutionStatus stat;
    // stat has no initial value; its time is looked at only after decode_solstat has filled it.
    if (!decode_solstat(statbuf->buff, &stat) || !screent(stat.time, ts, te, tint)) return 0;
    return addsolstat(statbuf, &stat);
}

int readsolstatt(char* files[], int nfile, GnssTime ts, GnssTime te, double tint,
                 SolutionStatusBuffer* statbuf) {
    trace(3, "readsolstatt: nfile=%d\n", nfile);
    // The earlier array is not freed here, so a buffer in use must go through freesolstatbuf
    // first.
    statbuf->n = statbuf->nmax = statbuf->nb = 0;
    statbuf->data = nullptr;
    for (int i = 0; i < nfile; i++) {
        char path[1100];
        // The status file is named after the solution file with the ending added: "run.pos" leads
        // to "run.pos.stat".
        std::snprintf(path, sizeof(path), "%s.stat", files[i]);
        FILE* fp = std::fopen(path, "r");
        if (!fp) {
            trace(2, "readsolstatt: file open error %s\n", path);
            continue;
        }
        char line[kSolBufSize];
        int before = statbuf->n;
        // Whole lines are read here, so the byte assembler and its index in statbuf are not
        // involved.
        while (std::fgets(line, sizeof(line), fp)) {
            SolutionStatus stat;
            if (decode_solstat(line, &stat) && screent(stat.time, ts, te, tint)) addsolstat(statbuf, &stat);
        }
        if (statbuf->n == before) trace(2, "readsolstatt: no solution in %s\n", path);
        std::fclose(fp);
    }
    trace(4, "sort_solstat: n=%d\n", statbuf->n);
    // Returns before the realloc below, which would otherwise be asked for size zero.
    if (statbuf->n <= 0) return 0;
    SolutionStatus* p = static_cast<SolutionStatus*>(
        std::realloc(statbuf->data, sizeof(SolutionStatus) * static_cast<size_t>(statbuf->n)));
    if (!p) {
        trace(1, "sort_solstat: memory allocation error\n");
        freesolstatbuf(statbuf);
        return 0;
    }
    statbuf->data = p;
    statbuf->nmax = statbuf->n;
    // Lines were collected file by file; sorting by time merges them. Satellites of the same epoch
    // compare equal, and qsort promises no order among them.
    std::qsort(statbuf->data, static_cast<size_t>(statbuf->n), sizeof(SolutionStatus), qcmpsolstat);
    return 1;
}

int readsolstat(char* files[], int nfile, SolutionStatusBuffer* statbuf) {
    GnssTime t0{};
    return readsolstatt(files, nfile, t0, t0, 0.0, statbuf);
}
