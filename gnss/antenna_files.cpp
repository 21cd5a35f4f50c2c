// Antenna, station-position, tide-loading and earth-rotation files.
#include "gnss/antenna_files.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

// Parses text files of antenna, station and earth-rotation data line by line and looks values up
// in the tables built from them. readpcv picks one of two antenna parsers by file extension; both
// fill a zeroed record and hand it to addpcv, which grows the caller's list, and searchpcv later
// returns a pointer into that list. readerp appends rows to the caller's table in a similar way
// and geterp interpolates between them, so both tables must be filled before they are searched.
// readpos and readblq build no table and scan their file on each call.
constexpr int kLineSize = 256;
constexpr int kPcvGrowth = 256;
constexpr int kErpFirstCapacity = 128;
constexpr double kD2R = 0.017453292519943295;
constexpr double kAs2R = 4.84813681109536e-6;  // arc second to rad

// Reads up to n blank-separated numbers from s; stops at the first text that is not a number.
int decodef(const char* s, int n, double* v) {
    // strtod leaves end at p when it converts nothing, which ends the loop at text or at the end
    // of the line. Elements of v past the returned count keep what they held, so callers either
    // clear v first or test the count.
    int i = 0;
    const char* p = s;
    while (i < n) {
        char* end;
        double x = std::strtod(p, &end);
        if (end == p) break;
        v[i++] = x;
        p = end;
    }
    return i;
}

// Copies at most n characters of s from column col (fewer when the text ends) and terminates.
void copyField(char* dst, size_t dstSize, const char* s, size_t col, size_t n) {
    size_t len = std::strlen(s);
    size_t k = 0;
    // A text shorter than col gives an empty field instead of a read past its terminator.
    if (col < len) {
        for (const char* p = s + col; *p && k < n && k + 1 < dstSize; p++) dst[k++] = *p;
    }
    dst[k] = '\0';
}

// Appends one record, growing the list by kPcvGrowth; on allocation failure the list is released.
void addpcv(const AntennaPcv* pcv, AntennaPcvList* pcvs) {
    if (pcvs->count >= pcvs->capacity) {
        int cap = pcvs->capacity + kPcvGrowth;
        // A failed realloc leaves the old block allocated, hence the explicit free below. The data
        // pointer must be null or a heap block.
        void* p = std::realloc(pcvs->data, sizeof(AntennaPcv) * static_cast<size_t>(cap));
        if (!p) {
            trace(1, "addpcv: memory allocation error\n");
            std::free(pcvs->data);
            pcvs->data = nullptr;
            pcvs->count = pcvs->capacity = 0;
            return;
        }
        pcvs->data = static_cast<AntennaPcv*>(p);
        pcvs->capacity = cap;
    }
    // The record is copied, so the parser may clear and refill its own. Growth can move the array,
    // so a pointer from searchpcv must not be kept across a further append.
    pcvs->data[pcvs->count++] = *pcv;
}

// Two state variables drive the parse: inAntenna is set between the start and end labels of an
// antenna, and slot is the frequency index being filled, or -1 outside a stored frequency.
int readantex(const char* file, AntennaPcvList* pcvs) {
    trace(3, "readantex: file=%s\n", file);
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        trace(2, "antex pcv file open error: %s\n", file);
        return 0;
    }
    static const AntennaPcv kZero{};
    AntennaPcv pcv = kZero;
    bool inAntenna = false;
    int slot = -1;
    char buff[kLineSize];
    while (std::fgets(buff, sizeof(buff), fp)) {
        // Labels begin at column 60; the length test also keeps buff + 60 inside the text.
        if (std::strlen(buff) < 60 || std::strstr(buff + 60, "COMMENT")) continue;
        const char* label = buff + 60;
        if (std::strstr(label, "START OF ANTENNA")) {
            pcv = kZero;
            inAntenna = true;
            slot = -1;
            continue;
        }
        if (std::strstr(label, "END OF ANTENNA")) {
            addpcv(&pcv, pcvs);
            inAntenna = false;
            continue;
        }
        if (!inAntenna) continue;

        if (std::strstr(label, "TYPE / SERIAL NO")) {
            copyField(pcv.type, sizeof(pcv.type), buff, 0, 20);
            copyField(pcv.code, sizeof(pcv.code), buff, 20, 20);
            // A satellite code such as G01 ends at column 22, so blanks in the next eight columns
            // select the conversion to a satellite number. The offsets below depend on sat, so
            // this line has to precede them in the file.
            if (std::strncmp(buff + 23, "        ", 8) == 0) pcv.sat = satid2no(pcv.code);
        } else if (std::strstr(label, "VALID FROM")) {
            if (str2time(buff, 0, 43, &pcv.validFrom) != 0) continue;
        } else if (std::strstr(label, "VALID UNTIL")) {
            if (str2time(buff, 0, 43, &pcv.validUntil) != 0) continue;
        } else if (std::strstr(label, "START OF FREQUENCY")) {
            char* end;
            // The number is read from behind the system letter: "   G01" gives 1 and slot 0, "
            // G05" gives 5 and slot 2. Other numbers leave slot as it was, which is -1 after an
            // END OF FREQUENCY.
            long f = std::strtol(buff + 4, &end, 10);
            if (end == buff + 4) continue;
            if (f == 1)
                slot = 0;
            else if (f == 2)
                slot = 1;
            else if (f == 5)
                slot = 2;
        } else if (std::strstr(label, "END OF FREQUENCY")) {
            slot = -1;
        } else if (std::strstr(label, "NORTH / EAST / UP")) {
            double neu[3];
            if (slot < 0 || decodef(buff, 3, neu) < 3) continue;
            for (double& v : neu) v *= 1e-3;
            // Satellite offsets keep the file's order. For receivers the first two are swapped to
            // store east, north, up: a row of 1.0 2.0 50.0 mm becomes 0.002, 0.001, 0.050 m.
            if (pcv.sat) {
                pcv.offset[slot][0] = neu[0];
                pcv.offset[slot][1] = neu[1];
            } else {
                pcv.offset[slot][0] = neu[1];
                pcv.offset[slot][1] = neu[0];
            }
            pcv.offset[slot][2] = neu[2];
        }
        // Variation rows are recognised by their leading text, not by a label, so this test stands
        // outside the chain above.
        if (slot >= 0 && std::strstr(buff, "NOAZI")) {
            double* var = pcv.variation[slot];
            for (int i = 0; i < 19; i++) var[i] = 0.0;
            int n = decodef(buff + 8, 19, var);
            for (int i = 0; i < n; i++) var[i] *= 1e-3;
            // A short row is extended with its last value; a row without numbers stays all zero.
            for (int i = n; n > 0 && i < 19; i++) var[i] = var[n - 1];
        }
    }
    std::fclose(fp);
    return 1;
}

// Counts lines within an antenna: a line that does not start with a blank is the header (0), and
// the six lines after it hold offset, 10 and 9 variations for the first frequency, then the same
// for the second.
int readngspcv(const char* file, AntennaPcvList* pcvs) {
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        trace(2, "ngs pcv file open error: %s\n", file);
        return 0;
    }
    static const AntennaPcv kZero{};
    AntennaPcv pcv = kZero;
    int line = 7;  // lines after the sixth of an antenna (or before the first antenna) are ignored
    char buff[kLineSize];
    while (std::fgets(buff, sizeof(buff), fp)) {
        if (std::strlen(buff) >= 62 && buff[61] == '|') continue;
        if (buff[0] != ' ') {
            line = 0;
        } else if (line < 7) {
            line++;
        }
        double neu[3];
        switch (line) {
            case 0:
                pcv = kZero;
                copyField(pcv.type, sizeof(pcv.type), buff, 0, 61);
                pcv.type[std::strcspn(pcv.type, "\r\n")] = '\0';
                break;
            case 1:
            case 4:
                if (decodef(buff, 3, neu) < 3) break;
                pcv.offset[line / 4][0] = neu[1] * 1e-3;
                pcv.offset[line / 4][1] = neu[0] * 1e-3;
                pcv.offset[line / 4][2] = neu[2] * 1e-3;
                break;
            case 2:
            case 3:
            case 5:
            case 6: {
                int f = line >= 5 ? 1 : 0;
                int first = (line == 2 || line == 5) ? 0 : 10;
                int count = first == 0 ? 10 : 9;
                double* var = pcv.variation[f] + first;
                for (int i = 0; i < count; i++) var[i] = 0.0;
                int n = decodef(buff, count, var);
                for (int i = 0; i < n; i++) var[i] *= 1e-3;
                // The sixth line completes the antenna, so one that breaks off earlier is not
                // appended.
                if (line == 6) addpcv(&pcv, pcvs);
                break;
            }
            default:
                break;
        }
    }
    std::fclose(fp);
    return 1;
}

// Whether text holds word.
bool contains(const char* text, std::string_view word) {
    return std::string_view(text).find(word) != std::string_view::npos;
}

}  // namespace

int readpcv(const char* file, AntennaPcvList* pcvs) {
    trace(3, "readpcv: file=%s\n", file);
    const char* ext = std::strrchr(file, '.');
    // Only these two spellings count; a mixed-case ".Atx" goes to the NGS parser.
    int stat = (ext && (std::strcmp(ext, ".atx") == 0 || std::strcmp(ext, ".ATX") == 0))
                   ? readantex(file, pcvs)
                   : readngspcv(file, pcvs);
    if (gettracelevel() >= 4) {
        // The dump covers the whole list, including antennas appended by earlier calls.
        for (int i = 0; i < pcvs->count; i++) {
            const AntennaPcv& p = pcvs->data[i];
            trace(4, "sat=%2d type=%20s code=%s off=%8.4f %8.4f %8.4f  %8.4f %8.4f %8.4f\n", p.sat, p.type,
                  p.code, p.offset[0][0], p.offset[0][1], p.offset[0][2], p.offset[1][0], p.offset[1][1],
                  p.offset[1][2]);
        }
    }
    return stat;
}

const AntennaPcv* searchpcv(int sat, const char* type, GnssTime time, const AntennaPcvList* pcvs) {
    trace(3, "searchpcv: sat=%2d type=%s\n", sat, type ? type : "");
    if (!pcvs || !pcvs->data) return nullptr;
    if (sat) {
        for (int i = 0; i < pcvs->count; i++) {
            const AntennaPcv* p = &pcvs->data[i];
            if (p->sat != sat) continue;
            // A zero time in either bound means that side of the validity period is open. The
            // first record in list order that covers the time wins.
            if (p->validFrom.time != 0 && timediff(p->validFrom, time) > 0.0) continue;
            if (p->validUntil.time != 0 && timediff(p->validUntil, time) < 0.0) continue;
            return p;
        }
        return nullptr;
    }
    // antenna and radome words
    std::string_view words[2];
    // Splits type into at most two words; further words are ignored. The views point into type, so
    // nothing is copied.
    int n = 0;
    std::string_view rest(type ? type : "");
    while (n < 2) {
        size_t b = rest.find_first_not_of(' ');
        if (b == std::string_view::npos) break;
        rest.remove_prefix(b);
        size_t e = rest.find(' ');
        words[n++] = rest.substr(0, e);
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e);
    }
    if (n == 0) return nullptr;
    // First pass: each given word must occur somewhere in the record's type, in any order.
    for (int i = 0; i < pcvs->count; i++) {
        const AntennaPcv* p = &pcvs->data[i];
        bool all = true;
        for (int j = 0; j < n && all; j++) all = contains(p->type, words[j]);
        if (all) return p;
    }
    // Second pass: the radome is dropped and the record's type must begin with the antenna word.
    // For "ANT1 DOME" a record "ANT1 NONE" fails the first pass and is accepted here.
    for (int i = 0; i < pcvs->count; i++) {
        const AntennaPcv* p = &pcvs->data[i];
        if (std::string_view(p->type).substr(0, words[0].size()) == words[0]) {
            trace(2, "pcv without radome is used type=%s\n", type);
            return p;
        }
    }
    return nullptr;
}

void readpos(const char* file, const char* rcv, double* pos) {
    trace(3, "readpos: file=%s\n", file);
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        std::fprintf(stderr, "reference position file open error : %s\n", file);
        return;
    }
    size_t len = std::strlen(rcv);
    char buff[kLineSize];
    int rows = 0;
    bool found = false;
    // Only rows that parse count towards kPosMaxRows; comments and malformed lines do not.
    while (!found && rows < kPosMaxRows && std::fgets(buff, sizeof(buff), fp)) {
        if (buff[0] == '%' || buff[0] == '#') continue;
        double lat, lon, hgt;
        char name[kPosNameLen + 1];
        if (std::sscanf(buff, "%lf %lf %lf %15s", &lat, &lon, &hgt, name) < 4) continue;
        rows++;
        // Compares the length of rcv only, so "ABC" matches "ABCD" and an empty rcv takes the
        // first row. A rcv longer than kPosNameLen cannot match, because name is cut by the %15s
        // above.
        if (std::strncmp(name, rcv, len) != 0) continue;
        pos[0] = lat * kD2R;
        pos[1] = lon * kD2R;
        pos[2] = hgt;
        found = true;
    }
    std::fclose(fp);
    if (!found) pos[0] = pos[1] = pos[2] = 0.0;
}

// Both names are cut to 16 characters and upper-cased before comparison, so case does not matter.
// Once the station line is found, the inner loop collects its six rows from the same file
// position.
int readblq(const char* file, const char* sta, double* odisp) {
    char staname[17] = "";
    std::sscanf(sta, "%16s", staname);
    for (char* p = staname; *p; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));

    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        trace(2, "blq file open error: file=%s\n", file);
        return 0;
    }
    char buff[kLineSize];
    while (std::fgets(buff, sizeof(buff), fp)) {
        if (std::strncmp(buff, "$$", 2) == 0 || std::strlen(buff) < 2) continue;
        char name[17] = "";
        // Station names are read from column 2 on; the length test above keeps buff + 2 within the
        // text.
        if (std::sscanf(buff + 2, "%16s", name) < 1) continue;
        for (char* p = name; *p; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        if (std::strcmp(name, staname) != 0) continue;

        int row = 0;
        while (std::fgets(buff, sizeof(buff), fp)) {
            if (std::strncmp(buff, "$$", 2) == 0) continue;
            double v[11];
            if (std::sscanf(buff, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", v, v + 1, v + 2, v + 3,
                            v + 4, v + 5, v + 6, v + 7, v + 8, v + 9, v + 10) < 11) {
                continue;
            }
            // Transposes while storing: the file has one row of 11 constituents per line, the
            // output groups the 6 rows of a constituent. Row 1, constituent 2 goes to element 2 *
            // 6 + 1 = 13.
            for (int j = 0; j < 11; j++) odisp[j * 6 + row] = v[j];
            if (++row == 6) {
                std::fclose(fp);
                return 1;
            }
        }
        // Reached when the file ends before the sixth row; odisp may then hold some rows although
        // 0 is returned.
        break;
    }
    std::fclose(fp);
    trace(2, "no otl parameters: sta=%s file=%s\n", sta, file);
    return 0;
}

int readerp(const char* file, ErpTable* erp) {
    trace(3, "readerp: file=%s\n", file);
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        trace(2, "erp file open error: file=%s\n", file);
        return 0;
    }
    char buff[kLineSize];
    while (std::fgets(buff, sizeof(buff), fp)) {
        // Zeroed for each line, so a row without the last two columns gets pole rates of zero.
        // Header text and rows with fewer than five numbers are skipped.
        double v[14] = {};
        if (std::sscanf(buff, "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", v, v + 1, v + 2,
                        v + 3, v + 4, v + 5, v + 6, v + 7, v + 8, v + 9, v + 10, v + 11, v + 12,
                        v + 13) < 5) {
            continue;
        }
        if (erp->count >= erp->capacity) {
            int cap = erp->capacity <= 0 ? kErpFirstCapacity : erp->capacity * 2;
            void* p = erp->capacity > (1 << 29)
                          ? nullptr
                          : std::realloc(erp->data, sizeof(ErpRecord) * static_cast<size_t>(cap));
            if (!p) {
                std::free(erp->data);
                erp->data = nullptr;
                erp->count = erp->capacity = 0;
                std::fclose(fp);
                return 0;
            }
            erp->data = static_cast<ErpRecord*>(p);
            erp->capacity = cap;
        }
        ErpRecord& r = erp->data[erp->count++];
        r.mjd = v[0];
        // Pole values are in 1e-6 arc seconds, times in 1e-7 s: 100000 in the file is 0.1 arc
        // second, about 4.85e-7 rad, and -1234567 is -0.1234567 s.
        r.xp = v[1] * 1e-6 * kAs2R;
        r.yp = v[2] * 1e-6 * kAs2R;
        r.ut1Utc = v[3] * 1e-7;
        r.lod = v[4] * 1e-7;
        r.xpRate = v[12] * 1e-6 * kAs2R;
        r.ypRate = v[13] * 1e-6 * kAs2R;
    }
    std::fclose(fp);
    return 1;
}

int geterp(const ErpTable* erp, GnssTime time, double* erpv) {
    trace(4, "geterp:\n");
    if (!erp || erp->count <= 0 || !erp->data) return 0;
    static const double kEp2000[] = {2000, 1, 1, 12, 0, 0};
    // 51544.5 is the modified Julian date of 2000-01-01 12:00, the epoch subtracted here; twelve
    // hours later gives 51545.0. The time is converted to UTC before it is compared with the rows.
    double mjd = 51544.5 + timediff(gpst2utc(time), epoch2time(kEp2000)) / 86400.0;

    const ErpRecord* d = erp->data;
    int n = erp->count;
    const ErpRecord* edge = nullptr;
    // Dates at or beyond either end are extrapolated from the nearest row. A table of one row
    // always ends up here, so the search below has at least two rows.
    if (mjd <= d[0].mjd)
        edge = &d[0];
    else if (mjd >= d[n - 1].mjd)
        edge = &d[n - 1];
    if (edge) {
        double day = mjd - edge->mjd;
        erpv[0] = edge->xp + edge->xpRate * day;
        erpv[1] = edge->yp + edge->ypRate * day;
        // Length of day is the excess over 86400 s, so UT1-UTC falls by it each day: 0.001 s/day
        // lowers the value by 0.002 s two days after the last row. Before the first row day is
        // negative and the value rises.
        erpv[2] = edge->ut1Utc - edge->lod * day;
        erpv[3] = edge->lod;
        return 1;
    }
    // Bisection keeps d[j].mjd <= mjd < d[k].mjd until j and k are neighbours; it relies on
    // ascending dates.
    int j = 0, k = n - 1;
    while (j < k - 1) {
        int i = (j + k) / 2;
        if (mjd < d[i].mjd)
            k = i;
        else
            j = i;
    }
    // Linear weight of the later row: between 59000 and 59001, a date of 59000.25 gives 0.25.
    double a = d[j].mjd == d[j + 1].mjd ? 0.5 : (mjd - d[j].mjd) / (d[j + 1].mjd - d[j].mjd);
    erpv[0] = (1.0 - a) * d[j].xp + a * d[j + 1].xp;
    erpv[1] = (1.0 - a) * d[j].yp + a * d[j + 1].yp;
    erpv[2] = (1.0 - a) * d[j].ut1Utc + a * d[j + 1].ut1Utc;
    erpv[3] = (1.0 - a) * d[j].lod + a * d[j + 1].lod;
    return 1;
}
