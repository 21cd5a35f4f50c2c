// RINEX headers, observation types, navigation records and the file readers.
#include "gnss/rinex.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/num_cast.h"
#include "gnss/paths.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {
// Reads RINEX text into observations, navigation records, precise clocks and station data, by
// whole file, record by record or byte by byte. A whole file goes from readrnxt through
// readrnxfile to readrnxfp, which lets readrnxh parse the header and then picks a body reader by
// file type. The header leaves a type table with one row per system, and set_index turns each row
// into a SignalIndex that maps columns to frequency slots, so the header has to come before the
// observations. RinexControl users call init_rnxctr, open_rnxctr, input_rnxctr repeatedly and
// free_rnxctr last. The byte reader keeps its tables in RinexStreamState between calls.
std::atomic<uint64_t> g_unslotted{0};
}  // namespace

// Running total, for the whole process, of non-zero observation values that found no frequency
// slot, in file and stream decoding alike. Nothing resets it. Relaxed order is enough because the
// count guards no other data.
uint64_t rinex_unslotted() {
    return g_unslotted.load(std::memory_order_relaxed);
}

namespace {

// The time system named in a "TIME OF FIRST OBS" line (column 48); unchanged when
// the name is none of these.
void TimeSystemOfFirstObs(const char* buff, int* tsys) {
    // The codes are the ones readrnxh sets from the version line. Code 1 matters later: readrnxobs
    // converts epochs from UTC to GPS time when it sees it.
    static constexpr struct {
        const char* name;
        int code;
    } kSystems[] = {{"GPS", 0}, {"GLO", 1}, {"GAL", 3}, {"QZS", 4}, {"BDT", 5}, {"IRN", 6}};
    for (const auto& t : kSystems)
        if (!std::strncmp(buff + 48, t.name, 3)) {
            *tsys = t.code;
            return;
        }
}

// The position of a letter here is the row number in the type table, in kNavSys, in kDefCodes and
// in the SignalIndex arrays, so the four orders have to change together. Row 5, for example, is
// 'C' and SYS_CMP.
constexpr const char* kSysCodes = "GREJSCI";  // rows of the observation-type table
// The position is the stored type number that the decoders switch on: 0 pseudorange, 1 phase, 2
// Doppler, 3 signal strength.
constexpr const char* kObsCodes = "CLDS";     // kinds of observation
// The position of a band digit selects the character within a kDefCodes string: GPS band 2 is
// position 1, which gives 'W', so a bare "L2" becomes "L2W".
constexpr const char* kFrqCodes = "1256789";  // band digits of the default attributes
constexpr int kNavSys[kRnxNSys] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_SBS, SYS_CMP, SYS_IRN};
// default attribute by system (column) and band (row of kFrqCodes)
constexpr const char* kDefCodes[kRnxNSys] = {
    "CWX    ",  // G
    "CC     ",  // R
    "X XXXX ",  // E
    "CXXX   ",  // J
    "C X    ",  // S
    "X  XX  ",  // C
    "  A   A",  // I
};
// Upper bounds in ascending order; uraindex relies on that order and on there being 15 entries.
constexpr double kUraEph[] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                              96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};

// t moved by whole periods (a week for a time of week, a day for a time of day) to within half a period
// of ref.
GnssTime nearestTo(GnssTime t, GnssTime ref, double period) {
    // Shifts by one period at most, so t must already lie within one and a half periods of ref.
    // With a week as period, a time 604000 s after ref is more than 302400 s off and moves to 800
    // s before it.
    double dt = timediff(t, ref);
    if (dt < -period / 2) return timeadd(t, period);
    if (dt > period / 2) return timeadd(t, -period);
    return t;
}

// Position, velocity and acceleration (km, km/s, km/s^2) of a GLONASS or SBAS record, in m.
void readStateVector(const double* data, double position[3], double velocity[3], double acceleration[3]) {
    // The state values sit in groups of three with a step of four: x in 3 to 5, y in 7 to 9, z in
    // 11 to 13. The skipped indexes 6, 10 and 14 hold other fields, which decode_geph and
    // decode_seph pick up themselves.
    for (int i = 0; i < 3; i++) {
        position[i] = data[3 + i * 4] * 1e3;
        velocity[i] = data[4 + i * 4] * 1e3;
        acceleration[i] = data[5 + i * 4] * 1e3;
    }
}

int lineLen(const char* s) {
    return dint(std::strlen(s));
}

// Copies columns [i, i + n) of src (stopping at its end) into dst and removes trailing blanks.
void setstr(char* dst, const char* src, int i, int n) {
    // The length is taken first so that a line shorter than the column range is never read past
    // its end; a field wholly beyond the end gives an empty string. dst needs room for n + 1
    // characters.
    int len = lineLen(src);
    char* p = dst;
    for (int k = i; k < i + n && k < len; k++) *p++ = src[k];
    *p = '\0';
    while (p > dst && p[-1] == ' ') *--p = '\0';
}

// Reads one line of at most size - 1 characters; the rest of an over-long line is read past.
bool readLine(FILE* fp, char* buff, int size) {
    if (!std::fgets(buff, size, fp)) return false;
    int len = lineLen(buff);
    // A full buffer without a newline at its end means that the line goes on. Without draining it,
    // the remainder would come back from the next call as a line of its own and shift the line
    // counts that the decoders depend on.
    if (len == size - 1 && buff[len - 1] != '\n') {
        int c;
        while ((c = std::fgetc(fp)) != EOF && c != '\n') {
        }
    }
    return true;
}

// Header labels start at column 60. A shorter line yields an empty string rather than a pointer
// beyond its terminator, so later searches simply find nothing.
const char* label(const char* buff) {
    return lineLen(buff) > 60 ? buff + 60 : "";
}

bool hasLabel(const char* buff, const char* lbl) {
    return std::strstr(label(buff), lbl) != nullptr;
}

// System mask of the "-SYS=" option.
int sysMask(const char* opt) {
    // With no option string or no "-SYS=" in it, every system is allowed. Once "-SYS=" is present
    // the mask starts empty, so only the listed letters count.
    if (!opt) return SYS_ALL;
    const char* p = std::strstr(opt, "-SYS=");
    if (!p) return SYS_ALL;
    int mask = SYS_NONE;
    // The list ends at a blank or at the end of the string, and characters that are no system
    // letter are passed over: "-SYS=G,R" gives GPS and GLONASS.
    for (p += 5; *p && *p != ' '; p++) {
        switch (*p) {
            case 'G':
                mask |= SYS_GPS;
                break;
            case 'R':
                mask |= SYS_GLO;
                break;
            case 'E':
                mask |= SYS_GAL;
                break;
            case 'J':
                mask |= SYS_QZS;
                break;
            case 'C':
                mask |= SYS_CMP;
                break;
            case 'I':
                mask |= SYS_IRN;
                break;
            case 'S':
                mask |= SYS_SBS;
                break;
            default:
                break;
        }
    }
    return mask;
}

// Index of the first bound that is not below value, or 15 when value exceeds them all. A value of
// 5.0 is above 4.85 but not above 6.85, so it gives 3; 2.0 gives 0.
int uraindex(double value) {
    int i = 0;
    for (; i < 15; i++) {
        if (kUraEph[i] >= value) break;
    }
    return i;
}

// Version-3 type list of one "SYS / # / OBS TYPES" line and its continuations.
void readTypesV3(FILE* fp, char* buff, RinexTypeTable tobs) {
    const char* p = std::strchr(kSysCodes, buff[0]);
    // strchr also matches the terminator of kSysCodes, so an empty line would otherwise pass as a
    // row behind the last system.
    if (buff[0] == '\0' || !p) {
        trace(2, "invalid system code: sys=%c\n", buff[0]);
        return;
    }
    int row = dint(p - kSysCodes);
    int n = dint(str2num(buff, 3, 3));
    int nt = 0;
    for (int j = 0, k = 7; j < n; j++, k += 4) {
        // One line carries 13 types, at columns 7, 11 and so on to 55. The step to 59 calls for
        // the continuation line, which overwrites buff; with 15 types the 14th is read from column
        // 7 of the second line.
        if (k > 58) {
            if (!readLine(fp, buff, kRnxLineBuf)) break;
            k = 7;
        }
        // The last entry of a row is kept for the empty string that ends the list. Types beyond
        // that are dropped, while the loop still reads through their continuation lines.
        if (nt < kRnxMaxType - 1) setstr(tobs[row][nt++], buff, k, 3);
    }
    tobs[row][nt][0] = '\0';
    // This has to come before the defaults are filled in: the BeiDou row of kDefCodes has an 'X'
    // for band 1 but only a blank for band 2.
    if (row == 5) {  // BeiDou B1 band digit of version 3.02
        for (int i = 0; i < nt; i++) {
            if (tobs[row][i][1] == '2') tobs[row][i][1] = '1';
        }
    }
    for (int i = 0; i < nt; i++) {
        if (tobs[row][i][2]) continue;
        const char* q = std::strchr(kFrqCodes, tobs[row][i][1]);
        // An empty band digit would match the terminator of kFrqCodes and index behind the
        // defaults, hence the separate test. A type with an unknown band keeps its two characters.
        if (tobs[row][i][1] == '\0' || !q) continue;
        tobs[row][i][2] = kDefCodes[row][q - kFrqCodes];
        tobs[row][i][3] = '\0';
        trace(2, "set default for unknown code: sys=%c code=%s\n", buff[0], tobs[row][i]);
    }
}

// Version-2 type list.
void readTypesV2(FILE* fp, char* buff, double ver, RinexTypeTable tobs) {
    // Same order as the first six rows of the type table, so the index s below serves for both.
    static constexpr int kV2Sys[6] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_SBS, SYS_CMP};
    int n = dint(str2num(buff, 0, 6));
    int nt = 0;
    for (int i = 0, j = 10; i < n; i++, j += 6) {
        // Nine types fit on a line, at columns 10, 16 and so on to 58; the tenth is read from
        // column 10 of the next line.
        if (j > 58) {
            if (!readLine(fp, buff, kRnxLineBuf)) break;
            j = 10;
        }
        if (nt >= kRnxMaxType - 1) continue;
        if (ver <= 2.99) {
            char str[4];
            setstr(str, buff, j, 2);
            // A version-2 list names no system, so each type is converted once per system into the
            // same column of six rows. Where a system has no such signal, convcode leaves three
            // blanks rather than an empty string, which keeps the later columns aligned with the
            // data lines.
            for (int s = 0; s < 6; s++) convcode(ver, kV2Sys[s], str, tobs[s][nt]);
        }
        nt++;
    }
    tobs[0][nt][0] = '\0';
}

// GLONASS code-phase biases.
void readGloBias(const char* buff, NavData* nav) {
    // The position is the index in glocpbias. The line is searched by code, so its four fields may
    // come in any order, and a code that is absent leaves the old bias in place.
    static constexpr const char* kCodes[4] = {"C1C", "C1P", "C2C", "C2P"};
    for (int k = 0; k < 4; k++) {
        char str[4];
        setstr(str, buff, 13 * k + 1, 3);
        for (int b = 0; b < 4; b++) {
            if (std::strcmp(str, kCodes[b]) == 0) nav->glocpbias[b] = str2num(buff, 13 * k + 5, 8);
        }
    }
}

void readGloSlots(const char* buff, NavData* nav) {
    int len = lineLen(buff);
    for (int k = 0; k < 8; k++) {
        // Up to eight entries of seven characters follow one another from column 4, the last at
        // column 53. A line that ends early stops the loop.
        int col = 4 + 7 * k;
        if (col >= len) break;
        char field[8];
        setstr(field, buff, col, 7);
        int prn, fcn;
        if (std::sscanf(field, "R%2d %2d", &prn, &fcn) < 2) continue;
        // The channel number is stored with 8 added so that negative channels fit an unsigned
        // byte: channel -7 becomes 1 and channel 6 becomes 14. Slot numbers outside 1 to kNSatGlo
        // are ignored, which keeps the index inside gloFcn.
        if (prn >= 1 && prn <= kNSatGlo) nav->gloFcn[prn - 1] = dbyte(fcn + 8);
    }
}

// With all false, as for "GLUT", only the bias and drift are taken and the reference time and week
// keep their earlier values.
void setUtc(UtcParams* u, const char* buff, bool all) {
    u->utcBias = str2num(buff, 5, 17);
    u->utcDrift = str2num(buff, 22, 16);
    if (all) {
        u->refTime = str2num(buff, 38, 7);
        u->refWeek = str2num(buff, 45, 5);
    }
}

// Clears what a file read resets in a station record.
void clearStation(StationInfo* sta) {
    // readrnxfile runs this before it opens the file, so the fields read from one file's header do
    // not linger when the same record is used for the next.
    sta->name[0] = sta->marker[0] = sta->antennaDescriptor[0] = sta->antennaSerial[0] = '\0';
    sta->receiverType[0] = sta->receiverFirmware[0] = sta->receiverSerial[0] = '\0';
    sta->antennaSetupId = sta->itrfYear = sta->deltaType = 0;
    for (int i = 0; i < 3; i++) sta->referencePosition[i] = sta->antennaDelta[i] = 0.0;
    sta->antennaHeight = 0.0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Version-2 type conversion

void convcode(double ver, int sys, const char* str, char* type) {
    // Three blanks stand for "no such signal here". They are not an empty string, so a type list
    // does not end at this entry. type needs room for four characters.
    std::strcpy(type, "   ");
    char x = str[0];
    // An empty str has no second character to look at, so c falls back to the terminator and none
    // of the band tests below match.
    char c = x ? str[1] : '\0';
    auto put = [&](char a, char b, char d) {
        type[0] = a;
        type[1] = b;
        type[2] = d;
        type[3] = '\0';
    };
    // From version 2.12 the letters A to D stand beside the digits as second character, and
    // several old names change meaning. "CA" for GPS becomes "C1C" in 2.12, while "C1" is
    // converted only below 2.12.
    bool v212 = ver >= 2.12;
    // The four pseudorange names are compared whole before the general tests on the second
    // character. Otherwise "C2" would take the branch for '2' and come out as "C2W" for GPS, not
    // as the "C2X" it gets below version 2.12.
    if (!std::strcmp(str, "P1")) {
        if (sys == SYS_GPS)
            put('C', '1', 'W');
        else if (sys == SYS_GLO)
            put('C', '1', 'P');
    } else if (!std::strcmp(str, "P2")) {
        if (sys == SYS_GPS)
            put('C', '2', 'W');
        else if (sys == SYS_GLO)
            put('C', '2', 'P');
    } else if (!std::strcmp(str, "C1")) {
        if (!v212) {
            if (sys == SYS_GPS || sys == SYS_SBS || sys == SYS_GLO || sys == SYS_QZS)
                put('C', '1', 'C');
            else if (sys == SYS_GAL)
                put('C', '1', 'X');
        }
    } else if (!std::strcmp(str, "C2")) {
        if (sys == SYS_GPS)
            put('C', '2', v212 ? 'W' : 'X');
        else if (sys == SYS_GLO)
            put('C', '2', 'C');
        else if (sys == SYS_QZS)
            put('C', '2', 'X');
        else if (sys == SYS_CMP)
            put('C', '1', 'X');
    } else if (c == '1' && !v212) {
        if (sys == SYS_GPS || sys == SYS_SBS || sys == SYS_GLO || sys == SYS_QZS)
            put(x, '1', 'C');
        else if (sys == SYS_GAL)
            put(x, '1', 'X');
    } else if (c == '1') {
        if (sys == SYS_GPS)
            put(x, '1', 'W');
        else if (sys == SYS_GLO)
            put(x, '1', 'P');
        else if (sys == SYS_GAL || sys == SYS_CMP)
            put(x, '1', 'X');
    } else if (v212 && c == 'A') {
        if (sys == SYS_GPS || sys == SYS_SBS || sys == SYS_GLO || sys == SYS_QZS) put(x, '1', 'C');
    } else if (v212 && c == 'B') {
        if (sys == SYS_GPS || sys == SYS_QZS) put(x, '1', 'X');
    } else if (v212 && c == 'C') {
        if (sys == SYS_GPS || sys == SYS_QZS) put(x, '2', 'X');
    } else if (v212 && c == 'D') {
        if (sys == SYS_GLO) put(x, '2', 'C');
    } else if (c == '2') {
        if (sys == SYS_GPS)
            put(x, '2', 'W');
        else if (sys == SYS_GLO)
            put(x, '2', 'P');
        else if (sys == SYS_QZS)
            put(x, '2', 'X');
        else if (sys == SYS_CMP)
            put(x, '1', 'X');
    } else if (c == '5') {
        if (sys == SYS_GPS || sys == SYS_SBS || sys == SYS_GAL || sys == SYS_QZS) put(x, '5', 'X');
    } else if (c == '6') {
        if (sys == SYS_GAL || sys == SYS_QZS || sys == SYS_CMP) put(x, '6', 'X');
    } else if (c == '7') {
        if (sys == SYS_GAL || sys == SYS_CMP) put(x, '7', 'X');
    } else if (c == '8') {
        if (sys == SYS_GAL) put(x, '8', 'X');
    }
    trace(3, "convcode: ver=%.2f sys=%2d type= %s -> %s\n", ver, sys, str, type);
}

// ---------------------------------------------------------------------------------------------
// Headers

void decode_obsh(FILE* fp, char* buff, double ver, int* tsys, RinexTypeTable tobs, NavData* nav,
                 StationInfo* sta) {
    trace(4, "decode_obsh: ver=%.2f\n", ver);
    const char* lbl = label(buff);
    // The tests run in order over one else-if chain, so a line is handled by the first label it
    // contains. Branches with an empty body are labels that are recognised and deliberately leave
    // nothing behind.
    auto is = [&](const char* s) { return std::strstr(lbl, s) != nullptr; };
    if (is("MARKER NAME")) {
        if (sta) setstr(sta->name, buff, 0, 60);
    } else if (is("MARKER NUMBER")) {
        if (sta) setstr(sta->marker, buff, 0, 20);
    } else if (is("MARKER TYPE") || is("OBSERVER / AGENCY")) {
    } else if (is("REC # / TYPE / VERS")) {
        if (sta) {
            setstr(sta->receiverSerial, buff, 0, 20);
            setstr(sta->receiverType, buff, 20, 20);
            setstr(sta->receiverFirmware, buff, 40, 20);
        }
    } else if (is("ANT # / TYPE")) {
        if (sta) {
            setstr(sta->antennaSerial, buff, 0, 20);
            setstr(sta->antennaDescriptor, buff, 20, 20);
        }
    } else if (is("APPROX POSITION XYZ")) {
        if (sta) {
            for (int i = 0, j = 0; i < 3; i++, j += 14) sta->referencePosition[i] = str2num(buff, j, 14);
        }
    } else if (is("ANTENNA: DELTA H/E/N")) {
        if (sta) {
            // The line gives height, east, north, while the record holds east, north, up. A line
            // with 1.5, 0.1, 0.2 is stored as 0.1, 0.2, 1.5.
            double del[3];
            for (int i = 0, j = 0; i < 3; i++, j += 14) del[i] = str2num(buff, j, 14);
            sta->antennaDelta[2] = del[0];
            sta->antennaDelta[0] = del[1];
            sta->antennaDelta[1] = del[2];
        }
    } else if (is("ANTENNA: DELTA X/Y/Z") || is("ANTENNA: PHASECENTER") || is("ANTENNA: B.SIGHT XYZ") ||
               is("ANTENNA: ZERODIR AZI") || is("ANTENNA: ZERODIR XYZ") || is("CENTER OF MASS: XYZ")) {
    } else if (is("SYS / # / OBS TYPES")) {
        // This and the version-2 reader may pull continuation lines into buff, so lbl no longer
        // belongs to the original line afterwards and must not be tested again.
        readTypesV3(fp, buff, tobs);
    } else if (is("WAVELENGTH FACT L1/2")) {
    } else if (is("# / TYPES OF OBSERV")) {
        readTypesV2(fp, buff, ver, tobs);
    } else if (is("SIGNAL STRENGTH UNIT") || is("INTERVAL")) {
    } else if (is("TIME OF FIRST OBS")) {
        TimeSystemOfFirstObs(buff, tsys);
    } else if (is("TIME OF LAST OBS") || is("RCV CLOCK OFFS APPL") || is("SYS / DCBS APPLIED") ||
               is("SYS / PCVS APPLIED") || is("SYS / SCALE FACTOR") || is("SYS / PHASE SHIFTS")) {
    } else if (is("GLONASS SLOT / FRQ #")) {
        // nav is null when readrnxobsb passes on header lines found between epochs; such lines
        // then update types and station data but no navigation data.
        if (nav) readGloSlots(buff, nav);
    } else if (is("GLONASS COD/PHS/BIS")) {
        if (nav) readGloBias(buff, nav);
    } else if (is("LEAP SECONDS")) {
        if (nav) nav->leapSeconds = dint(str2num(buff, 0, 6));
    }
}

void decode_navh(char* buff, NavData* nav) {
    trace(4, "decode_navh:\n");
    if (!nav) return;
    const char* lbl = label(buff);
    IonUtcRecord& iu = nav->ionUtc;
    // Reads four coefficients of twelve columns each. The alpha set goes to the first half of an
    // eight-element array and the beta set to the second, hence the + 4 in the calls.
    auto four = [&](double* v, int col0) {
        for (int i = 0, j = col0; i < 4; i++, j += 12) v[i] = str2num(buff, j, 12);
    };
    if (std::strstr(lbl, "ION ALPHA")) {
        four(iu.ionGps, 2);
    } else if (std::strstr(lbl, "ION BETA")) {
        four(iu.ionGps + 4, 2);
    } else if (std::strstr(lbl, "DELTA-UTC: A0,A1,T,W")) {
        iu.utcGps.utcBias = str2num(buff, 3, 19);
        iu.utcGps.utcDrift = str2num(buff, 22, 19);
        iu.utcGps.refTime = str2num(buff, 41, 9);
        iu.utcGps.refWeek = str2num(buff, 50, 9);
    } else if (std::strstr(lbl, "IONOSPHERIC CORR")) {
        // The system is named in the first four columns, so the coefficients start at column 5
        // here and not at column 2 as in the older lines above. Galileo has a single set of four
        // values.
        if (!std::strncmp(buff, "GPSA", 4))
            four(iu.ionGps, 5);
        else if (!std::strncmp(buff, "GPSB", 4))
            four(iu.ionGps + 4, 5);
        else if (!std::strncmp(buff, "GAL", 3))
            four(iu.ionGal, 5);
        else if (!std::strncmp(buff, "QZSA", 4))
            four(iu.ionQzs, 5);
        else if (!std::strncmp(buff, "QZSB", 4))
            four(iu.ionQzs + 4, 5);
        else if (!std::strncmp(buff, "BDSA", 4))
            four(iu.ionBds, 5);
        else if (!std::strncmp(buff, "BDSB", 4))
            four(iu.ionBds + 4, 5);
        else if (!std::strncmp(buff, "IRNA", 4))
            four(iu.ionIrn, 5);
        else if (!std::strncmp(buff, "IRNB", 4))
            four(iu.ionIrn + 4, 5);
    } else if (std::strstr(lbl, "TIME SYSTEM CORR")) {
        if (!std::strncmp(buff, "GPUT", 4))
            setUtc(&iu.utcGps, buff, true);
        else if (!std::strncmp(buff, "GLUT", 4))
            setUtc(&iu.utcGlo, buff, false);
        else if (!std::strncmp(buff, "GAUT", 4))
            setUtc(&iu.utcGal, buff, true);
        else if (!std::strncmp(buff, "QZUT", 4))
            setUtc(&iu.utcQzs, buff, true);
        else if (!std::strncmp(buff, "BDUT", 4))
            setUtc(&iu.utcBds, buff, true);
        else if (!std::strncmp(buff, "IRUT", 4))
            setUtc(&iu.utcIrn, buff, true);
        // "SBUT": SBAS network time has no set of its own here; read past, so the BeiDou set keeps its values
    } else if (std::strstr(lbl, "LEAP SECONDS")) {
        nav->leapSeconds = dint(str2num(buff, 0, 6));
    }
}

int readrnxh(FILE* fp, double* ver, char* type, int* sys, int* tsys, RinexTypeTable tobs, NavData* nav,
             StationInfo* sta) {
    trace(3, "readrnxh:\n");
    // Defaults are set before the first line is read: until a version line arrives the type is a
    // blank, so header lines fall through the switch on *type without effect.
    char buff[kRnxLineBuf];
    *ver = 2.10;
    *type = ' ';
    *sys = SYS_GPS;
    int nline = 0;
    bool wlflag = false;
    while (readLine(fp, buff, sizeof(buff))) {
        // A line without a label column carries nothing to decode. Blank or cut lines are skipped
        // here, before they are counted or before column 40 is looked at.
        if (lineLen(buff) <= 60) continue;
        if (hasLabel(buff, "RINEX VERSION / TYPE")) {
            *ver = str2num(buff, 0, 9);
            *type = buff[20];
            switch (buff[40]) {
                case ' ':
                case 'G':
                    *sys = SYS_GPS;
                    *tsys = 0;
                    break;
                case 'C':
                    *sys = SYS_CMP;
                    *tsys = 5;
                    break;
                case 'E':
                    *sys = SYS_GAL;
                    *tsys = 3;
                    break;
                case 'I':
                    *sys = SYS_IRN;
                    *tsys = 6;
                    break;
                case 'J':
                    *sys = SYS_QZS;
                    *tsys = 4;
                    break;
                // A mixed file has no single system; its records name their satellites themselves,
                // and readrnxnavb takes the system from there in version 3.
                case 'M':
                    *sys = SYS_NONE;
                    *tsys = 0;
                    break;
                case 'R':
                    *sys = SYS_GLO;
                    *tsys = 1;
                    break;
                case 'S':
                    *sys = SYS_SBS;
                    *tsys = 0;
                    break;
                default:
                    // *sys keeps its GPS default and *tsys keeps the caller's value.
                    trace(2, "not supported satellite system: %c\n", buff[40]);
                    break;
            }
            continue;
        }
        if (hasLabel(buff, "PGM / RUN BY / DATE")) continue;
        if (hasLabel(buff, "COMMENT")) {
            if (std::strstr(buff, "WIDELANE SATELLITE FRACTIONAL BIASES") ||
                std::strstr(buff, "WIDELANE SATELLITE FRACTIONNAL BIASES")) {
                // Stays set to the end of the header, so each later comment line is tried as a
                // satellite bias.
                wlflag = true;
            } else if (wlflag && nav) {
                char str[8] = "";
                double bias = 0.0;
                int sat = 0;
                // Two layouts are accepted. A line starting with "WL" has the satellite at column
                // 3 and the bias from column 40; if that gives no satellite, the other layout with
                // the satellite at column 1 and the bias from column 6 is tried.
                if (!std::strncmp(buff, "WL", 2)) {
                    setstr(str, buff, 3, 3);
                    if (std::sscanf(buff + 40, "%lf", &bias) == 1) sat = satid2no(str);
                }
                if (!sat) {
                    setstr(str, buff, 1, 3);
                    sat = satid2no(str);
                    if (lineLen(buff) <= 6 || std::sscanf(buff + 6, "%lf", &bias) != 1) sat = 0;
                }
                // wlbias is indexed by satellite number less one. A comment that fits neither
                // layout leaves sat at 0 and is ignored.
                if (sat >= 1 && sat <= kMaxSat) nav->wlbias[sat - 1] = bias;
            }
            continue;
        }
        switch (*type) {
            case 'G':
                trace(4, "decode_gnavh:\n");
                if (nav && hasLabel(buff, "LEAP SECONDS")) nav->leapSeconds = dint(str2num(buff, 0, 6));
                break;
            case 'H':
                trace(4, "decode_hnavh:\n");
                if (nav && hasLabel(buff, "LEAP SECONDS")) nav->leapSeconds = dint(str2num(buff, 0, 6));
                break;
            case 'J':
            case 'L':
            case 'N':
                decode_navh(buff, nav);
                break;
            case 'O':
                decode_obsh(fp, buff, *ver, tsys, tobs, nav, sta);
                break;
            default:
                break;
        }
        // Tested after the type-specific decoder, which may have replaced buff with a continuation
        // line. This is the only successful exit; running out of lines returns 0.
        if (hasLabel(buff, "END OF HEADER")) return 1;
        // Gives up on input that shows no version line within 1024 labelled lines. Once the type
        // is known the header may be longer than that.
        if (++nline >= 1024 && *type == ' ') return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Signal index

void set_index(int sys, const char* opt, RinexTypeRow tobs, SignalIndex* ind) {
    int n = 0;
    // Stops at the empty entry that ends the row. Entries of three blanks are counted too, so
    // index i stays equal to the column number in the data lines.
    for (int i = 0; i < kRnxMaxType - 1 && tobs[i][0]; i++, n++) {
        int frq = 0;
        ind->code[i] = obs2code(tobs[i] + 1, &frq);
        const char* p = std::strchr(kObsCodes, tobs[i][0]);
        ind->type[i] = p ? dbyte(p - kObsCodes) : 0;
        ind->pri[i] = dbyte(getcodepri(sys, ind->code[i], opt));
        ind->pos[i] = -1;
        ind->shift[i] = 0.0;
        // Turns the band number into the slot order used for BeiDou: 5 becomes 2, 4 becomes 3 and
        // 2 becomes 1. It must stay an else-if chain, or a 5 that had just become 2 would go on to
        // become 1.
        if (sys == SYS_CMP) {
            if (frq == 5)
                frq = 2;
            else if (frq == 4)
                frq = 3;
            else if (frq == 2)
                frq = 1;
        } else if (sys == SYS_GAL && frq == 5) {
            frq = 2;  // E5b is the second slot of a Galileo observation (E1, E5b, E5a)
        }
        ind->frq[i] = frq;
    }
    const char* fmt = nullptr;
    switch (sys) {
        case SYS_GPS:
            fmt = "-GL%2s=%lf";
            break;
        case SYS_SBS:
            fmt = "-SL%2s=%lf";
            break;
        case SYS_GLO:
            fmt = "-RL%2s=%lf";
            break;
        case SYS_GAL:
            fmt = "-EL%2s=%lf";
            break;
        case SYS_QZS:
            fmt = "-JL%2s=%lf";
            break;
        case SYS_CMP:
            fmt = "-CL%2s=%lf";
            break;
        case SYS_IRN:
            fmt = "-IL%2s=%lf";
            break;
        default:
            break;
    }
    // Tries the pattern at each '-' in the options, so several shifts can be given and unrelated
    // options fail the match. For GPS, "-GL2W=0.25" gives the code "2W" and a shift of 0.25.
    for (const char* p = opt; fmt && p && (p = std::strchr(p, '-')); p++) {
        char str[8];
        double shift;
        if (std::sscanf(p, fmt, str, &shift) < 2) continue;
        for (int i = 0; i < n; i++) {
            int f;
            const char* obs = code2obs(ind->code[i], &f);
            if (!obs || std::strcmp(obs, str) != 0) continue;
            ind->shift[i] = shift;
            trace(2, "phase shift: sys=%2d tobs=%s shift=%.3f\n", sys, tobs[i], shift);
        }
    }
    // Picks one signal per frequency. The code with the highest priority wins, the earlier column
    // wins a tie, and a priority of 0 excludes a type.
    for (int k = 0; k < kNFreq; k++) {
        int best = -1;
        for (int i = 0; i < n; i++) {
            if (ind->frq[i] != k + 1 || ind->pri[i] == 0) continue;
            if (best < 0 || ind->pri[i] > ind->pri[best]) best = i;
        }
        if (best < 0) continue;
        // The slot goes to every type with the winning code, so that range, phase, Doppler and
        // strength in one slot come from the same signal. If 1W beats 1C, C1W and L1W get slot 0
        // while C1C and L1C stay at -1.
        for (int i = 0; i < n; i++) {
            if (ind->code[i] == ind->code[best]) ind->pos[i] = k;
        }
    }
    for (int i = 0; i < n; i++) {
        if (!ind->code[i] || !ind->pri[i] || ind->pos[i] >= 0) continue;
        trace(4, "reject obs type: sys=%2d, obs=%s\n", sys, tobs[i]);
    }
    ind->n = n;
}

// ---------------------------------------------------------------------------------------------
// Navigation records

namespace {

int decode_eph(double ver, int sat, GnssTime toc, const double* data, Ephemeris* eph) {
    trace(4, "decode_eph: ver=%.2f sat=%2d\n", ver, sat);
    int prn;
    int sys = satsys(sat, &prn);
    if (!(sys & (SYS_GPS | SYS_GAL | SYS_QZS | SYS_CMP | SYS_IRN))) {
        trace(3, "ephemeris error: invalid satellite sat=%2d\n", sat);
        return 0;
    }
    // The record is built in a zeroed local and copied out only at the end, so fields a system
    // does not provide read as 0 and a rejected satellite leaves *eph untouched.
    Ephemeris e{};
    e.sat = dshort(sat);
    e.system = dbyte(sys);
    e.prn = dbyte(prn);
    e.toc = toc;
    e.af0 = data[0];
    e.af1 = data[1];
    e.af2 = data[2];
    // The file holds the square root of the semi-major axis: 5153.6 squared gives about 26559593.
    e.semiMajorAxis = data[10] * data[10];
    e.eccentricity = data[8];
    e.inclination = data[15];
    e.ascendingNode = data[13];
    e.perigee = data[17];
    e.meanAnomaly = data[6];
    e.meanMotionDelta = data[5];
    e.inclinationRate = data[19];
    e.ascendingNodeRate = data[18];
    e.crc = data[16];
    e.crs = data[4];
    e.cuc = data[7];
    e.cus = data[9];
    e.cic = data[12];
    e.cis = data[14];
    e.iode = dint(data[3]);
    e.toeSeconds = data[11];
    e.week = dint(data[21]);
    if (sys == SYS_GPS || sys == SYS_QZS) {
        e.iodc = dint(data[26]);
        e.code = dint(data[20]);
        e.flag = dint(data[22]);
        e.toe = gpst2time(e.week, data[11]);
        e.ttr = gpst2time(e.week, data[27]);
        e.groupDelay[0] = data[25];
        // For GPS the fit interval is taken as given. For QZSS the field is a flag: 0 means 2
        // hours, anything else 4.
        e.fitInterval = sys == SYS_GPS ? data[28] : (data[28] == 0.0 ? 2.0 : 4.0);
    } else if (sys == SYS_GAL) {
        e.code = dint(data[20]);
        e.toe = gpst2time(e.week, data[11]);
        e.ttr = gpst2time(e.week, data[27]);
        e.groupDelay[0] = data[25];
        e.groupDelay[1] = data[26];
    } else if (sys == SYS_CMP) {
        // BeiDou times are moved to GPS time. The clock time has to be moved as well as toe and
        // ttr, because it is the reference for nearestTo below.
        e.toc = bdt2gpst(e.toc);
        e.iodc = dint(data[28]);
        e.toe = bdt2gpst(bdt2time(e.week, data[11]));
        e.ttr = bdt2gpst(bdt2time(e.week, data[27]));
        e.groupDelay[0] = data[25];
        e.groupDelay[1] = data[26];
    } else {  // NavIC
        e.toe = gpst2time(e.week, data[11]);
        e.ttr = gpst2time(e.week, data[27]);
        e.groupDelay[0] = data[25];
    }
    e.uraIndex = uraindex(data[23]);
    e.health = dshort(data[24]);
    // The week in the record need not match both times of week when a record lies near the week
    // change. Using the clock time as reference puts toe and ttr in the week next to it.
    e.toe = nearestTo(e.toe, e.toc, 604800.0);
    e.ttr = nearestTo(e.ttr, e.toc, 604800.0);
    // An issue number outside 0 to 1023 is only traced; the record is still returned.
    if (e.iode < 0 || e.iode > 1023) trace(2, "rinex nav invalid: sat=%2d iode=%d\n", sat, e.iode);
    if (e.iodc < 0 || e.iodc > 1023) trace(2, "rinex nav invalid: sat=%2d iodc=%d\n", sat, e.iodc);
    *eph = e;
    return 1;
}

int decode_geph(double ver, int sat, GnssTime toc, const double* data, GloEphemeris* geph) {
    trace(4, "decode_geph: ver=%.2f sat=%2d\n", ver, sat);
    int prn;
    if (satsys(sat, &prn) != SYS_GLO) {
        trace(3, "glonass ephemeris error: invalid satellite sat=%2d\n", sat);
        return 0;
    }
    GloEphemeris g{};
    g.sat = dshort(sat);
    g.slot = dshort(prn);
    int week;
    double tow = time2gpst(toc, &week);
    // Rounds the reference time to the nearest quarter of an hour: a time of week of 8999 s gives
    // floor(9449 / 900) = 10, so 9000 s. tow itself keeps the unrounded value for the steps below.
    toc = gpst2time(week, std::floor((tow + 450.0) / 900.0) * 900.0);
    int dow = dint(std::floor(tow / 86400.0));
    // Up to version 2.99 the frame time is a time of day. Later versions give a time of week,
    // which is cut down to its day so that both go through the same day matching.
    double tod = ver <= 2.99 ? data[2] : std::fmod(data[2], 86400.0);
    // The day is taken from the clock time and may be off by one around midnight. With a reference
    // at 00:15, a frame time of 85500 s (23:45) first lands on the same day and is moved back to
    // the day before.
    GnssTime tof = nearestTo(gpst2time(week, tod + dow * 86400.0), toc, 86400.0);
    // The week and day arithmetic above runs on UTC values, so the change to GPS time has to come
    // last.
    g.toe = utc2gpst(toc);
    g.tof = utc2gpst(tof);
    // The issue number is derived, as the file has none: quarter hours since midnight, three hours
    // ahead of UTC. A time of week of 900 s gives (900 + 10800) / 900 = 13.
    g.iode = dint(std::fmod(tow + 10800.0, 86400.0) / 900.0 + 0.5);
    // The file carries the clock bias with the opposite sign of tauN.
    g.tauN = -data[0];
    g.gammaN = data[1];
    readStateVector(data, g.position, g.velocity, g.acceleration);
    g.health = dint(data[6]);
    g.frequency = dint(data[10]);
    g.age = dint(data[14]);
    // Negative channels may be written as an unsigned byte: 250 becomes -6. A channel outside -7
    // to 13 is only traced and the record is kept.
    if (g.frequency > 128) g.frequency -= 256;
    if (g.frequency < -7 || g.frequency > 13)
        trace(2, "rinex gnav invalid freq: sat=%2d fn=%d\n", sat, g.frequency);
    *geph = g;
    return 1;
}

int decode_seph(double ver, int sat, GnssTime toc, const double* data, SbasEphemeris* seph) {
    trace(4, "decode_seph: ver=%.2f sat=%2d\n", ver, sat);
    int prn;
    if (satsys(sat, &prn) != SYS_SBS) {
        trace(3, "geo ephemeris error: invalid satellite sat=%2d\n", sat);
        return 0;
    }
    SbasEphemeris s{};
    s.sat = sat;
    s.t0 = toc;
    int week;
    time2gpst(toc, &week);
    // The record gives the transmission time as a time of week only. The week comes from the
    // reference time, and nearestTo corrects it when the two lie on different sides of the week
    // change.
    s.tof = nearestTo(gpst2time(week, data[2]), s.t0, 604800.0);
    s.af0 = data[0];
    s.af1 = data[1];
    readStateVector(data, s.position, s.velocity, s.acceleration);
    s.health = dint(data[6]);
    s.uraIndex = uraindex(data[10]);
    *seph = s;
    return 1;
}

// Appends rec and grows the array by 1024 records when it is full; n and nmax are references into
// NavData. When memory runs out the whole array is freed and the counts go to 0, so records read
// earlier are lost as well. The array must come from malloc or be null, and msg must hold exactly
// one integer format.
template <class T>
int appendRecord(T*& arr, int32_t& n, int32_t& nmax, const T& rec, const char* msg) {
    if (n >= nmax) {
        int32_t newmax = nmax + 1024;
        T* p = static_cast<T*>(std::realloc(arr, sizeof(T) * static_cast<size_t>(newmax)));
        if (!p) {
            trace(1, msg, n);
            std::free(arr);
            arr = nullptr;
            n = nmax = 0;
            return -1;
        }
        arr = p;
        nmax = newmax;
    }
    arr[n++] = rec;
    return 1;
}

}  // namespace

// Reads one navigation record. Returns 1 with *type telling which of the three outputs was filled
// (0 eph, 1 geph, 2 seph), 0 for a record that is skipped, and -1 at the end of the input. A
// caller goes on after 0.
int readrnxnavb(FILE* fp, const char* opt, int sys, int* type, double ver, Ephemeris* eph, GloEphemeris* geph,
                SbasEphemeris* seph) {
    trace(4, "readrnxnavb: ver=%.2f sys=%d\n", ver, sys);
    char buff[kRnxLineBuf];
    double data[64] = {};
    // i counts the values read so far and also tells the lines apart: 0 means that the next line
    // opens a record. sp is the column where the values start, 3 in the older layout and 4 where
    // the satellite has a three-character name.
    int i = 0, sp = 3, sat = 0;
    GnssTime toc{};
    int mask = sysMask(opt);
    while (readLine(fp, buff, sizeof(buff))) {
        if (i == 0) {
            if (ver >= 3.0 || sys == SYS_GAL || sys == SYS_QZS) {
                char id[8];
                setstr(id, buff, 0, 3);
                sat = satid2no(id);
                sp = 4;
                // In version 3 the system follows from the satellite of each record, so the
                // caller's value is replaced. That is what makes mixed files work.
                if (ver >= 3.0) sys = satsys(sat, nullptr);
            } else {
                // Older records hold a bare number. SBAS numbers are given less 100, and in a GPS
                // file the numbers 93 to 97 are QZSS satellites 193 to 197.
                int prn = dint(str2num(buff, 0, 2));
                if (sys == SYS_SBS)
                    sat = satno(SYS_SBS, prn + 100);
                else if (sys == SYS_GLO)
                    sat = satno(SYS_GLO, prn);
                else if (prn >= 93 && prn <= 97)
                    sat = satno(SYS_QZS, prn + 100);
                else
                    sat = satno(SYS_GPS, prn);
            }
            // A line without a readable time cannot open a record. Only that one line is used up,
            // so repeated calls step forward until the next record starts.
            if (str2time(buff, sp, 19, &toc) != 0) {
                trace(2, "rinex nav toc error: %23.23s\n", buff);
                return 0;
            }
            for (int j = 0, k = sp + 19; j < 3; j++, k += 19) data[i++] = str2num(buff, k, 19);
        } else {
            for (int j = 0, k = sp; j < 4; j++, k += 19) data[i++] = str2num(buff, k, 19);
            if (sys == SYS_GLO && i >= 15) {
                // The mask is applied only after the full record has been read, so that a rejected
                // system leaves the input at the start of the next record.
                if (!(mask & sys)) return 0;
                *type = 1;
                return decode_geph(ver, sat, toc, data, geph);
            }
            if (sys == SYS_SBS && i >= 15) {
                if (!(mask & sys)) return 0;
                *type = 2;
                return decode_seph(ver, sat, toc, data, seph);
            }
            if (i >= 31) {
                if (!(mask & sys)) return 0;
                *type = 0;
                return decode_eph(ver, sat, toc, data, eph);
            }
        }
    }
    return -1;
}

int readrnxnav(FILE* fp, const char* opt, int sys, NavData* nav, double ver) {
    trace(3, "readrnxnav: ver=%.2f sys=%d\n", ver, sys);
    if (!nav) return 0;
    Ephemeris eph;
    GloEphemeris geph;
    SbasEphemeris seph;
    int type = 0, stat;
    while ((stat = readrnxnavb(fp, opt, sys, &type, ver, &eph, &geph, &seph)) >= 0) {
        // Skipped systems and unreadable lines do not end the file; only a negative result does.
        if (!stat) continue;
        int r = 1;
        if (type == 1)
            r = appendRecord(nav->geph, nav->ng, nav->ngmax, geph, "decode_geph malloc error: n=%d\n");
        else if (type == 2)
            r = appendRecord(nav->seph, nav->ns, nav->nsmax, seph, "decode_seph malloc error: n=%d\n");
        else
            r = appendRecord(nav->eph, nav->n, nav->nmax, eph, "decode_eph malloc error: n=%d\n");
        if (r < 0) return 0;
    }
    // Counts what nav holds in total, including records from files read earlier into the same nav.
    return (nav->n > 0 || nav->ng > 0 || nav->ns > 0) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Observation epochs

namespace {

int sysRow(int sys) {
    for (int i = 0; i < kRnxNSys; i++) {
        if (kNavSys[i] == sys) return i;
    }
    return -1;
}

// One data line (and its version-2 continuations) into obs; store false reads past it.
int decodeObsData(FILE* fp, char* buff, double ver, int mask, const SignalIndex* index, ObsData* obs,
                  bool store) {
    trace(4, "decode_obsdata: ver=%.2f\n", ver);
    char satid[8] = "";
    if (ver > 2.99) {
        // Version 3 names the satellite on its own data line. In version 2 the name stood on the
        // epoch line, and readrnxobsb has already set obs->sat.
        setstr(satid, buff, 0, 3);
        obs->sat = dbyte(satid2no(satid));
    }
    int sys = satsys(obs->sat, nullptr);
    int row = sysRow(sys);
    bool ok = obs->sat != 0 && row >= 0;
    if (!ok) trace(4, "decode_obsdata: unsupported sat sat=%s\n", satid);
    if (!(sys & mask)) ok = false;
    const SignalIndex* ind = row >= 0 ? index + row : index;
    double val[kRnxMaxType] = {};
    uint8_t lli[kRnxMaxType] = {};
    // A satellite of an unsupported system still occupies its lines. In version 2 the header's
    // type list is common to the systems, so the count of row 0 tells how many lines to read past.
    int n = row >= 0 ? ind->n : index[0].n;
    int j = ver <= 2.99 ? 0 : 3;
    for (int i = 0; i < n; i++, j += 16) {
        // A version-2 line holds five values of 16 columns, so a sixth type continues at column 0
        // of the next line. A version-3 satellite has one line, starting at column 3.
        if (ver <= 2.99 && j >= 80) {
            if (!readLine(fp, buff, kRnxLineBuf)) return -1;
            j = 0;
        }
        if (ok) {
            val[i] = str2num(buff, j, 14) + ind->shift[i];
            lli[i] = dbyte(dint(str2num(buff, j + 14, 1)) & 3);
        }
    }
    // The return comes after the loop and not before it, because the continuation lines must be
    // consumed even for a satellite that is not kept.
    if (!ok || !store) return 0;
    for (int s = 0; s < kNFreq; s++) {
        obs->snr[s] = obs->lli[s] = obs->code[s] = 0;
        obs->phase[s] = obs->range[s] = 0.0;
        obs->doppler[s] = 0.0f;
    }
    int pos[kRnxMaxType];
    int prefer[2][2] = {{-1, -1}, {-1, -1}};  // first two pseudorange types of slots 0 and 1
    for (int i = 0; i < n; i++) {
        // Up to version 2.11 types are placed by frequency alone, and competing pseudoranges are
        // settled below for each satellite. Later versions use the slot chosen once per file row
        // by set_index.
        pos[i] = ver <= 2.11 ? ind->frq[i] - 1 : ind->pos[i];
        if (pos[i] < 0 || pos[i] >= kNFreq) pos[i] = -1;
        if (ver <= 2.11 && ind->type[i] == 0 && (pos[i] == 0 || pos[i] == 1)) {
            int* pr = prefer[pos[i]];
            if (pr[0] < 0)
                pr[0] = i;
            else if (pr[1] < 0)
                pr[1] = i;
        }
    }
    // Two pseudoranges of one frequency, such as C1 and P1, compete for one slot. The one with a
    // value wins; if both have one, the higher priority decides and a tie keeps the first. With
    // the choice made per satellite, one that lacks P1 can still deliver C1.
    if (ver <= 2.11) {
        for (int f = 0; f < 2; f++) {
            int a = prefer[f][0], b = prefer[f][1];
            if (a < 0 || b < 0) continue;
            if (val[a] == 0.0 && val[b] == 0.0) {
                pos[a] = pos[b] = -1;
            } else if (val[a] != 0.0 && val[b] == 0.0) {
                pos[b] = -1;
            } else if (val[a] == 0.0 && val[b] != 0.0) {
                pos[a] = -1;
            } else if (ind->pri[b] > ind->pri[a]) {
                pos[a] = -1;
            } else {
                pos[b] = -1;
            }
        }
    }
    for (int i = 0; i < n; i++) {
        int p = pos[i];
        // A blank or zero field means no observation, so it neither overwrites a slot nor counts
        // as unslotted.
        if (val[i] == 0.0) continue;
        if (p < 0) {
            trace(4, "decode_obsdata: no slot sat=%2d type=%d code=%d\n", obs->sat, ind->type[i],
                  ind->code[i]);
            g_unslotted.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        switch (ind->type[i]) {
            case 0:
                obs->range[p] = val[i];
                obs->code[p] = ind->code[i];
                break;
            case 1:
                obs->phase[p] = val[i];
                obs->lli[p] = lli[i];
                break;
            case 2:
                obs->doppler[p] = dflt(val[i]);
                break;
            case 3:
                // Signal strength is kept in quarter units, rounded: 45.25 is stored as 181.
                obs->snr[p] = dbyte(val[i] * 4.0 + 0.5);
                break;
            default:
                break;
        }
    }
    trace(4, "decode_obsdata: time=%s sat=%2d\n", time_str(obs->time, 0), obs->sat);
    return 1;
}

}  // namespace

// Reads one epoch into data, which must hold kRnxMaxObs entries. Returns the number of satellites
// kept, 0 after an event block or when none was kept, and -1 at the end of the input or when it
// breaks off inside an epoch.
int readrnxobsb(FILE* fp, const char* opt, int* tsys, RinexTypeTable tobs, double ver, int* flag,
                ObsData* data, StationInfo* sta) {
    SignalIndex index[kRnxNSys] = {};
    // The index is rebuilt on each call because header lines between epochs may change tobs. Such
    // a block ends the call with 0, so the new types take effect on the next one.
    for (int i = 0; i < kRnxNSys; i++) set_index(kNavSys[i], opt, tobs[i], index + i);
    int mask = sysMask(opt);
    char buff[kRnxLineBuf];
    while (readLine(fp, buff, sizeof(buff))) {
        trace(4, "decode_obsepoch: ver=%.2f\n", ver);
        int nsat;
        if (ver > 2.99) {
            nsat = dint(str2num(buff, 32, 3));
            *flag = dint(str2num(buff, 31, 1));
        } else {
            nsat = dint(str2num(buff, 29, 3));
            *flag = dint(str2num(buff, 28, 1));
        }
        if (nsat <= 0) continue;
        // Flags 3 to 5 announce nsat lines that are not satellites. They are handed to the header
        // decoder, except for flag 5, where they are only read past.
        if (*flag >= 3 && *flag <= 5) {
            for (int i = 0; i < nsat; i++) {
                if (!readLine(fp, buff, sizeof(buff))) return -1;
                if (*flag != 5) decode_obsh(fp, buff, ver, tsys, tobs, nullptr, sta);
            }
            return 0;
        }
        GnssTime time{};
        int sats[kRnxMaxObs] = {};
        if (ver > 2.99) {
            if (buff[0] != '>' || str2time(buff, 1, 28, &time) != 0) {
                trace(2, "rinex obs invalid epoch: epoch=%29.29s\n", buff);
                // Going on with the next line looks for the following epoch line, since the
                // satellite count of a line that cannot be read is of no use.
                continue;
            }
        } else {
            if (str2time(buff, 0, 26, &time) != 0) {
                trace(2, "rinex obs invalid epoch: epoch=%26.26s\n", buff);
                continue;
            }
            for (int i = 0, j = 32; i < nsat; i++, j += 3) {
                // Twelve satellites of three columns each stand on a version-2 epoch line, from
                // column 32 to 67; the thirteenth is on the next line, again at column 32.
                if (j >= 68) {
                    if (!readLine(fp, buff, sizeof(buff))) return -1;
                    j = 32;
                }
                if (i < kRnxMaxObs) {
                    char id[8];
                    setstr(id, buff, j, 3);
                    sats[i] = satid2no(id);
                }
            }
        }
        trace(4, "decode_obsepoch: time=%s flag=%d\n", time_str(time, 3), *flag);
        int n = 0;
        for (int i = 0; i < nsat; i++) {
            if (!readLine(fp, buff, sizeof(buff))) return -1;
            ObsData scratch{};
            // Satellites beyond the capacity of data are decoded into a scratch record, so that
            // their lines are read and the next epoch line is found.
            ObsData* o = n < kRnxMaxObs ? data + n : &scratch;
            *o = ObsData{};
            o->time = time;
            if (ver <= 2.99) o->sat = dbyte(i < kRnxMaxObs ? sats[i] : 0);
            int r = decodeObsData(fp, buff, ver, mask, index, o, n < kRnxMaxObs);
            if (r < 0) return -1;
            // n advances only for a kept satellite, so the next one overwrites the entry of a
            // rejected one and data has no gaps.
            if (r > 0) n++;
        }
        return n;
    }
    return -1;
}

namespace {

// Appends the epochs that pass screent to obs. Returns 1 when something was stored, 0 when nothing
// was, and -1 when memory ran out, in which case the observations already in obs are freed too.
int readrnxobs(FILE* fp, GnssTime ts, GnssTime te, double tint, const char* opt, int rcv, double ver,
               int* tsys, RinexTypeTable tobs, ObsSet* obs, StationInfo* sta) {
    trace(4, "readrnxobs: rcv=%d ver=%.2f tsys=%d\n", rcv, ver, *tsys);
    if (!obs || rcv > 3) return 0;
    ObsData* data = static_cast<ObsData*>(std::calloc(kRnxMaxObs, sizeof(ObsData)));
    if (!data) return 0;
    static_assert(kMaxSat * kNFreq < 1000);
    // Loss-of-lock bits still to be reported, per satellite and slot. They are collected from
    // every epoch, including those that are screened out.
    uint8_t slips[kMaxSat][kNFreq] = {};
    int n, flag = 0, stat = 0;
    while ((n = readrnxobsb(fp, opt, tsys, tobs, ver, &flag, data, sta)) >= 0 && stat >= 0) {
        for (int i = 0; i < n; i++) {
            // Done before the screening, so that ts and te are compared with GPS time.
            if (*tsys == 1) data[i].time = utc2gpst(data[i].time);
            for (int j = 0; j < kNFreq; j++) {
                if (data[i].sat && (data[i].lli[j] & 1)) slips[data[i].sat - 1][j] |= 1;
            }
        }
        if (n > 0 && !screent(data[0].time, ts, te, tint)) continue;
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < kNFreq; j++) {
                if (!data[i].sat) continue;
                // The first kept epoch takes over a loss of lock that happened in skipped ones.
                // When 1 s data are thinned to 30 s, a slip at second 12 shows up at second 30 and
                // is then cleared.
                data[i].lli[j] |= slips[data[i].sat - 1][j];
                slips[data[i].sat - 1][j] = 0;
            }
            data[i].receiver = dbyte(rcv);
            if (obs->count >= obs->capacity) {
                // Starts at 262144 entries and doubles after that, which keeps the number of
                // copies small for long files.
                int32_t nmax = obs->capacity <= 0 ? 262144 : obs->capacity * 2;
                ObsData* p = static_cast<ObsData*>(
                    std::realloc(obs->data, sizeof(ObsData) * static_cast<size_t>(nmax)));
                if (!p) {
                    trace(1, "addobsdata: memalloc error n=%dx%d\n", dint(sizeof(ObsData)), nmax);
                    std::free(obs->data);
                    obs->data = nullptr;
                    obs->count = obs->capacity = 0;
                    stat = -1;
                    break;
                }
                obs->data = p;
                obs->capacity = nmax;
            }
            obs->data[obs->count++] = data[i];
            stat = 1;
        }
    }
    trace(4, "readrnxobs: nobs=%d stat=%d\n", obs->count, stat);
    std::free(data);
    return stat;
}

// Reads satellite clocks into nav->pclk, one record per epoch with an array over satellites. index
// is stored with a new epoch so that combpclk can order records of equal time by file.
int readrnxclk(FILE* fp, const char* opt, int index, NavData* nav) {
    trace(3, "readrnxclk: index=%d\n", index);
    if (!nav) return 0;
    int mask = sysMask(opt);
    char buff[kRnxLineBuf];
    while (readLine(fp, buff, sizeof(buff))) {
        GnssTime time;
        if (str2time(buff, 8, 26, &time) != 0) {
            trace(2, "rinex clk invalid epoch: %34.34s\n", buff);
            continue;
        }
        // Only lines marked "AS" are satellite clocks; lines for stations and other kinds are
        // skipped.
        if (std::strncmp(buff, "AS", 2) != 0) continue;
        char id[8];
        setstr(id, buff, 3, 4);
        int sat = satid2no(id);
        if (!sat || !(satsys(sat, nullptr) & mask)) continue;
        // Compared with the last record only: successive lines of one epoch fill the same record,
        // and a different time opens a new one.
        if (nav->nc <= 0 || std::fabs(timediff(time, nav->pclk[nav->nc - 1].time)) > 1e-9) {
            if (nav->nc >= nav->ncmax) {
                int32_t nmax = nav->ncmax + 1024;
                PreciseClock* p = static_cast<PreciseClock*>(
                    std::realloc(nav->pclk, sizeof(PreciseClock) * static_cast<size_t>(nmax)));
                if (!p) {
                    trace(1, "readrnxclk malloc error: nmax=%d\n", nmax);
                    std::free(nav->pclk);
                    nav->pclk = nullptr;
                    nav->nc = nav->ncmax = 0;
                    return -1;
                }
                nav->pclk = p;
                nav->ncmax = nmax;
            }
            PreciseClock& c = nav->pclk[nav->nc++];
            // Memory from realloc is not cleared. The zeros matter, because combpclk takes a clock
            // of 0.0 as missing.
            std::memset(&c, 0, sizeof(c));
            c.time = time;
            c.index = index;
        }
        PreciseClock& c = nav->pclk[nav->nc - 1];
        c.clk[sat - 1] = str2num(buff, 40, 19);
        c.std[sat - 1] = dflt(str2num(buff, 60, 19));
    }
    return nav->nc > 0 ? 1 : 0;
}

int qcmppclk(const void* a, const void* b) {
    return cmppclk(static_cast<const PreciseClock*>(a), static_cast<const PreciseClock*>(b));
}

int combpclk(NavData* nav) {
    trace(3, "combpclk: nc=%d\n", nav->nc);
    if (nav->nc <= 0) return 0;
    // Sorting puts equal times side by side for the merge below, with the lower file index first.
    std::qsort(nav->pclk, static_cast<size_t>(nav->nc), sizeof(PreciseClock), qcmppclk);
    int i = 0;
    // Compacts the array in place: i is the last record kept and j the one examined. With times
    // t0, t0, t1 the second record is merged into the first, then the third moves to position 1
    // and nc becomes 2.
    for (int j = 1; j < nav->nc; j++) {
        if (std::fabs(timediff(nav->pclk[i].time, nav->pclk[j].time)) < 1e-9) {
            for (int k = 0; k < kMaxSat; k++) {
                // Only clocks that are present are taken over, so for a satellite given twice the
                // later file in the list wins and gaps are filled from either.
                if (nav->pclk[j].clk[k] == 0.0) continue;
                nav->pclk[i].clk[k] = nav->pclk[j].clk[k];
                nav->pclk[i].std[k] = nav->pclk[j].std[k];
            }
        } else if (++i < j) {
            nav->pclk[i] = nav->pclk[j];
        }
    }
    nav->nc = i + 1;
    // Gives back the unused tail. nc is at least 1 here, so this is never a request for zero
    // bytes.
    PreciseClock* p = static_cast<PreciseClock*>(
        std::realloc(nav->pclk, sizeof(PreciseClock) * static_cast<size_t>(nav->nc)));
    if (!p) {
        trace(1, "combpclk malloc error nc=%d\n", nav->nc);
        std::free(nav->pclk);
        nav->pclk = nullptr;
        nav->nc = nav->ncmax = 0;
        return 0;
    }
    nav->pclk = p;
    nav->ncmax = nav->nc;
    trace(4, "combpclk: nc=%d\n", nav->nc);
    return nav->nc;
}

// Owns 1024 path buffers for expath and frees them when it goes out of scope. A copy would free
// the same buffers twice, so it is used as a local only. Check ok before use; the destructor also
// copes with buffers that could not be allocated, as free ignores null.
struct NameList {
    char* names[1024] = {};
    bool ok = true;
    NameList() {
        for (auto& n : names) {
            n = static_cast<char*>(std::malloc(kPathBufSize));
            if (!n) ok = false;
        }
    }
    ~NameList() {
        for (auto& n : names) std::free(n);
    }
};

}  // namespace

// Orders by time and, within 1 ns, by file index. qsort does not keep the order of equal elements,
// so the index is what makes the merge in combpclk repeatable.
int cmppclk(const PreciseClock* a, const PreciseClock* b) {
    double tt = timediff(a->time, b->time);
    if (tt < -1e-9) return -1;
    if (tt > 1e-9) return 1;
    return a->index - b->index;
}

// flag separates the two uses: non-zero accepts only clock files, zero accepts everything but
// them. The test follows the header, so header values may already be in nav and sta when a file is
// turned down. index serves as receiver number for observations and as file index for clocks.
int readrnxfp(FILE* fp, GnssTime ts, GnssTime te, double tint, const char* opt, int flag, int index,
              char* type, ObsSet* obs, NavData* nav, StationInfo* sta) {
    trace(3, "readrnxfp: flag=%d index=%d\n", flag, index);
    double ver;
    int sys, tsys = 0;
    static_assert(sizeof(RinexTypeTable) == kRnxNSys * kRnxMaxType * 4);
    RinexTypeTable tobs = {};
    if (!readrnxh(fp, &ver, type, &sys, &tsys, tobs, nav, sta)) return 0;
    if (flag && *type != 'C') return 0;
    if (!flag && *type == 'C') return 0;
    switch (*type) {
        case 'O':
            return readrnxobs(fp, ts, te, tint, opt, index, ver, &tsys, tobs, obs, sta);
        case 'N':
            return readrnxnav(fp, opt, sys, nav, ver);
        // The types G, H, J and L fix the system by themselves, so the one from the version line
        // is not passed on.
        case 'G':
            return readrnxnav(fp, opt, SYS_GLO, nav, ver);
        case 'H':
            return readrnxnav(fp, opt, SYS_SBS, nav, ver);
        case 'J':
            return readrnxnav(fp, opt, SYS_QZS, nav, ver);
        case 'L':
            return readrnxnav(fp, opt, SYS_GAL, nav, ver);
        case 'C':
            return readrnxclk(fp, opt, index, nav);
        default:
            break;
    }
    trace(2, "unsupported rinex type ver=%.2f type=%c\n", ver, *type);
    return 0;
}

int readrnxfile(const char* file, GnssTime ts, GnssTime te, double tint, const char* opt, int flag, int index,
                char* type, ObsSet* obs, NavData* nav, StationInfo* sta) {
    trace(3, "readrnxfile: file=%s flag=%d index=%d\n", file, flag, index);
    if (sta) clearStation(sta);
    char tmpfile[kPathBufSize];
    // Negative means that unpacking failed, 0 that the file is read as it is, and positive that
    // tmpfile holds the name to open.
    int cstat = rtk_uncompress(file, tmpfile);
    if (cstat < 0) {
        trace(2, "rinex file uncompact error: %s\n", file);
        return 0;
    }
    FILE* fp = std::fopen(cstat ? tmpfile : file, "r");
    if (!fp) {
        trace(2, "rinex file open error: %s\n", cstat ? tmpfile : file);
        return 0;
    }
    int stat = readrnxfp(fp, ts, te, tint, opt, flag, index, type, obs, nav, sta);
    std::fclose(fp);
    // no copy was made of a compressed file: nothing to remove
    return stat;
}

int readrnxt(const char* file, int rcv, GnssTime ts, GnssTime te, double tint, const char* opt, ObsSet* obs,
             NavData* nav, StationInfo* sta) {
    trace(3, "readrnxt: file=%s rcv=%d\n", file, rcv);
    char type = ' ';
    int stat = 0;
    // An empty path means standard input, read as receiver 1.
    if (!*file) {
        return readrnxfp(stdin, ts, te, tint, opt, 0, 1, &type, obs, nav, sta);
    }
    NameList list;
    if (!list.ok) return -1;
    int n = expath(file, list.names, 1024);
    for (int i = 0; i < n; i++) {
        stat = readrnxfile(list.names[i], ts, te, tint, opt, 0, rcv, &type, obs, nav, sta);
        // A file that yields 0 does not end the loop, but a negative result does. The return value
        // is that of the last file read, not a summary.
        if (stat < 0) break;
    }
    // Without a marker name in the header, an observation file lends the station the first four
    // characters of its file name: "/data/abcd0010.21o" gives "abcd". The name comes from the path
    // as given, before expansion.
    if (sta && type == 'O' && !sta->name[0]) {
        const char* p = std::strrchr(file, '/');
        p = p ? p + 1 : file;
        setstr(sta->name, p, 0, 4);
    }
    return stat;
}

int readrnx(const char* file, int rcv, const char* opt, ObsSet* obs, NavData* nav, StationInfo* sta) {
    GnssTime t0{};
    trace(3, "readrnx : file=%s rcv=%d\n", file, rcv);
    return readrnxt(file, rcv, t0, t0, 0.0, opt, obs, nav, sta);
}

int readrnxc(const char* file, NavData* nav) {
    trace(3, "readrnxc: file=%s\n", file);
    NameList list;
    if (!list.ok) return 0;
    int n = expath(file, list.names, 1024);
    GnssTime t0{};
    for (int i = 0; i < n; i++) {
        char type;
        // The position in the expanded list is the file index, so a later file takes precedence in
        // combpclk. A file that yields 0 ends the whole read before the clocks are merged.
        if (readrnxfile(list.names[i], t0, t0, 0.0, "", 1, i, &type, nullptr, nav, nullptr) == 0) return 0;
    }
    return combpclk(nav);
}

// ---------------------------------------------------------------------------------------------
// Record by record

int init_rnxctr(RinexControl* rnx) {
    trace(3, "init_rnxctr:\n");
    rnx->obs.data = static_cast<ObsData*>(std::calloc(kRnxMaxObs, sizeof(ObsData)));
    rnx->nav.eph = static_cast<Ephemeris*>(std::calloc(kMaxSat, sizeof(Ephemeris)));
    rnx->nav.geph = static_cast<GloEphemeris*>(std::calloc(kNSatGlo, sizeof(GloEphemeris)));
    rnx->nav.seph = static_cast<SbasEphemeris*>(std::calloc(23, sizeof(SbasEphemeris)));
    // Checked only after the four allocations, so each pointer is either valid or null and
    // free_rnxctr can clean up a partial failure.
    if (!rnx->obs.data || !rnx->nav.eph || !rnx->nav.geph || !rnx->nav.seph) {
        free_rnxctr(rnx);
        return 0;
    }
    rnx->time = GnssTime{};
    rnx->ver = 0.0;
    rnx->sys = rnx->tsys = 0;
    std::memset(rnx->tobs, 0, sizeof(rnx->tobs));
    rnx->obs.count = 0;
    rnx->obs.capacity = kRnxMaxObs;
    // The navigation arrays are tables with a fixed place per satellite, not lists, so the counts
    // are full from the start. An iode of -1 marks a GPS-type or GLONASS entry that has not been
    // filled.
    rnx->nav.n = rnx->nav.nmax = kMaxSat;
    rnx->nav.ng = rnx->nav.ngmax = kNSatGlo;
    rnx->nav.ns = rnx->nav.nsmax = 23;
    for (int i = 0; i < kMaxSat; i++) {
        clearEphemeris(rnx->nav.eph + i);
        rnx->nav.eph[i].iode = -1;
    }
    for (int i = 0; i < kNSatGlo; i++) {
        clearGloEphemeris(rnx->nav.geph + i);
        rnx->nav.geph[i].iode = -1;
    }
    rnx->ephsat = 0;
    rnx->opt[0] = '\0';
    return 1;
}

void free_rnxctr(RinexControl* rnx) {
    trace(3, "free_rnxctr:\n");
    std::free(rnx->obs.data);
    std::free(rnx->nav.eph);
    std::free(rnx->nav.geph);
    std::free(rnx->nav.seph);
    // Cleared pointers make a second call, or one after a failed init_rnxctr, a no-op for free.
    rnx->obs.data = nullptr;
    rnx->nav.eph = nullptr;
    rnx->nav.geph = nullptr;
    rnx->nav.seph = nullptr;
    rnx->obs.count = rnx->obs.capacity = 0;
    rnx->nav.n = rnx->nav.nmax = rnx->nav.ng = rnx->nav.ngmax = rnx->nav.ns = rnx->nav.nsmax = 0;
}

int open_rnxctr(RinexControl* rnx, FILE* fp) {
    trace(3, "open_rnxctr:\n");
    static constexpr const char* kTypes = "ONGLJHC";
    RinexTypeTable tobs = {};
    double ver;
    char type;
    int sys, tsys = 0;
    // The header goes into locals first, and type, version, system and type table reach rnx only
    // once the file type is accepted. Navigation and station values are written straight into rnx
    // while the header is read.
    if (!readrnxh(fp, &ver, &type, &sys, &tsys, tobs, &rnx->nav, &rnx->sta)) {
        trace(2, "open_rnxctr: rinex header read error\n");
        return 0;
    }
    if (type == '\0' || !std::strchr(kTypes, type)) {
        trace(2, "open_rnxctr: not supported rinex type type=%c\n", type);
        return 0;
    }
    rnx->type = type;
    rnx->ver = ver;
    rnx->sys = sys;
    rnx->tsys = tsys;
    for (int i = 0; i < kRnxNSys; i++) {
        for (int j = 0; j < kRnxMaxType && tobs[i][j][0]; j++) std::memcpy(rnx->tobs[i][j], tobs[i][j], 4);
    }
    rnx->ephsat = 0;
    return 1;
}

// Reads the next item: 1 for an observation epoch, 2 for an ephemeris, 0 when there is nothing to
// use this time, and -2 at the end of the input. After 2, ephsat names the satellite whose entry
// was replaced.
int input_rnxctr(RinexControl* rnx, FILE* fp) {
    trace(4, "input_rnxctr:\n");
    if (rnx->type == 'O') {
        int flag = 0;
        int n = readrnxobsb(fp, rnx->opt, &rnx->tsys, rnx->tobs, rnx->ver, &flag, rnx->obs.data, &rnx->sta);
        if (n < 0) {
            rnx->obs.count = 0;
            return -2;
        }
        rnx->obs.count = n;
        if (n == 0) return 0;
        rnx->time = rnx->obs.data[0].time;
        return 1;
    }
    int sys;
    switch (rnx->type) {
        case 'G':
            sys = SYS_GLO;
            break;
        case 'H':
            sys = SYS_SBS;
            break;
        case 'J':
            sys = SYS_QZS;
            break;
        case 'L':
            sys = SYS_GAL;
            break;
        case 'N':
            sys = rnx->sys;
            break;  // the header's system, as the whole-file reader passes it
        default:
            return 0;
    }
    Ephemeris eph;
    GloEphemeris geph;
    SbasEphemeris seph;
    int type = 0;
    int stat = readrnxnavb(fp, rnx->opt, sys, &type, rnx->ver, &eph, &geph, &seph);
    if (stat < 0) return -2;
    if (stat == 0) return 0;
    int prn;
    if (type == 1) {
        satsys(geph.sat, &prn);
        rnx->nav.geph[prn - 1] = geph;
        rnx->time = geph.tof;
        rnx->ephsat = geph.sat;
    } else if (type == 2) {
        satsys(seph.sat, &prn);
        // The table has 23 places for PRN 120 to 142, so 120 goes to place 0.
        rnx->nav.seph[prn - 120] = seph;
        rnx->time = seph.tof;
        rnx->ephsat = seph.sat;
    } else {
        // The satellite number less one is the place, so a newer record replaces the older one of
        // the same satellite.
        rnx->nav.eph[eph.sat - 1] = eph;
        rnx->time = eph.ttr;
        rnx->ephsat = eph.sat;
    }
    return 2;
}

// ---------------------------------------------------------------------------------------------
// RINEX 3 observation stream

namespace {

// BeiDou band rewrite and default attributes of one row.
void fixRow(int row, RinexTypeTable tobs) {
    // Runs again over the whole row after each header line. Repeating it changes nothing, as a
    // type that has its attribute is skipped and band 2 is already rewritten.
    for (int i = 0; i < kRnxMaxType && tobs[row][i][0]; i++) {
        char* t = tobs[row][i];
        if (row == 5 && t[1] == '2') t[1] = '1';
        if (t[2]) continue;
        const char* q = std::strchr(kFrqCodes, t[1]);
        if (t[1] == '\0' || !q) continue;
        t[2] = kDefCodes[row][q - kFrqCodes];
        t[3] = '\0';
        trace(2, "set default for unknown code: sys=%c code=%s\n", kSysCodes[row], t);
    }
}

// Number of types already stored in a row, which is where a continuation line goes on.
int countRow(const RinexTypeRow row) {
    int n = 0;
    while (n < kRnxMaxType - 1 && row[n][0]) n++;
    return n;
}

// Forgets the current epoch but not headerDone, the type table or the index, so after an over-long
// line decoding can resume without a new header.
void clearEpoch(RinexStreamState* st) {
    st->epochTime = GnssTime{};
    st->epochSeen = 0;
    st->lines = 0;
    st->nobs = 0;
    st->nsat = 0;
}

// Decodes one satellite line into the next free entry of st->data. nobs grows only at the end, so
// a line with an unknown satellite leaves no entry, and lines beyond kRnxMaxObs are dropped.
void decodeStreamData(RinexStreamState* st, const char* buff) {
    if (st->nobs >= kRnxMaxObs) return;
    ObsData* o = st->data + st->nobs;
    char satid[8];
    setstr(satid, buff, 0, 3);
    int sat = satid2no(satid);
    int row = sysRow(satsys(sat, nullptr));
    if (!sat || row < 0) {
        trace(4, "decode_obsdata: unsupported sat sat=%s\n", satid);
        return;
    }
    *o = ObsData{};
    o->time = st->epochTime;
    o->sat = dbyte(sat);
    const SignalIndex* ind = st->index + row;
    for (int k = 0; k < ind->n; k++) {
        int p = ind->pos[k];
        // Differs from decodeObsData: a type that won no slot is placed by its frequency. Only a
        // type whose frequency lies outside 1 to kNFreq is counted as unslotted.
        if (p < 0 && ind->frq[k] >= 1 && ind->frq[k] <= kNFreq) p = ind->frq[k] - 1;
        double v = str2num(buff, 3 + 16 * k, 14) + ind->shift[k];
        int lli = dint(str2num(buff, 17 + 16 * k, 1)) & 3;
        if (v == 0.0) continue;
        if (p < 0) {
            trace(4, "decode_obsdata: no slot sat=%2d type=%d code=%d\n", sat, ind->type[k], ind->code[k]);
            g_unslotted.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        switch (ind->type[k]) {
            case 0:
                o->range[p] = v;
                o->code[p] = ind->code[k];
                break;
            case 1:
                o->phase[p] = v;
                o->lli[p] = dbyte(lli);
                break;
            case 2:
                o->doppler[p] = dflt(v);
                break;
            case 3:
                o->snr[p] = dbyte(v * 4.0 + 0.5);
                break;
            default:
                break;
        }
    }
    st->nobs++;
}

int endLine(RinexStreamState* st, ObsSet* obs, GnssTime* time) {
    // Lines are counted whether or not they gave an observation; with nsat at 3 the third line
    // completes the epoch even if one satellite was unknown.
    if (++st->lines < st->nsat) return 0;
    int n = st->nobs;
    if (obs && obs->data) {
        // The count is limited to the caller's capacity before copying. A capacity of 0 or less
        // sets no limit, so the caller then has to provide room for kRnxMaxObs entries.
        if (obs->capacity > 0 && n > obs->capacity) n = obs->capacity;
        std::memcpy(obs->data, st->data, sizeof(ObsData) * static_cast<size_t>(n));
        obs->count = n;
    }
    if (time) *time = st->epochTime;
    // Must follow the copy and the hand-over of the time, since it resets both nobs and epochTime.
    clearEpoch(st);
    return 1;
}

}  // namespace

void sigindex(int sys, RinexTypeRow tobs, SignalIndex* ind) {
    set_index(sys, "", tobs, ind);
    if (sys != SYS_CMP) return;
    // the stream's BeiDou remap changes only 5 to 2 and 4 to 3: undo the 2-to-1 step and redo the slots
    int n = ind->n;
    for (int i = 0; i < n; i++) {
        int f;
        obs2code(tobs[i] + 1, &f);
        // Band 2 keeps its number here, where set_index makes it 1. As the frequency numbers
        // change, the slots given by set_index no longer hold and the selection below is made
        // afresh.
        ind->frq[i] = f == 5 ? 2 : f == 4 ? 3 : f;
        ind->pos[i] = -1;
    }
    for (int k = 0; k < kNFreq; k++) {
        int best = -1;
        for (int i = 0; i < n; i++) {
            if (ind->frq[i] != k + 1 || ind->pri[i] == 0) continue;
            if (best < 0 || ind->pri[i] > ind->pri[best]) best = i;
        }
        if (best < 0) continue;
        for (int i = 0; i < n; i++) {
            if (ind->code[i] == ind->code[best]) ind->pos[i] = k;
        }
    }
}

// Takes one header line at a time. Lines arrive singly, so this version cannot read ahead for
// continuations and keeps its place in typesRow and typesLeft instead.
void decode_obsh(RinexStreamState* st, const char* buff, int* tsys, NavData* nav) {
    trace(4, "decode_obsh: stream\n");
    const char* lbl = label(buff);
    if (std::strstr(lbl, "SYS / # / OBS TYPES")) {
        const char* p = buff[0] ? std::strchr(kSysCodes, buff[0]) : nullptr;
        int row, ntype, nt;
        if (p) {
            row = dint(p - kSysCodes);
            ntype = dint(str2num(buff, 3, 3));
            // A line with a system letter starts its row anew, replacing types from an earlier
            // header.
            nt = 0;
        } else if (st->typesLeft > 0 && st->typesRow >= 0) {
            row = st->typesRow;
            ntype = st->typesLeft;
            nt = countRow(st->tobs[row]);
        } else {
            trace(2, "invalid system code: sys=%c\n", buff[0]);
            return;
        }
        int nread = 0;
        // Stops at the announced number, at 13 types or at column 55, the last type column of a
        // line, whichever comes first.
        for (int k = 7; nread < ntype && nread < 13 && k <= 55; k += 4, nread++) {
            if (nt < kRnxMaxType - 1) setstr(st->tobs[row][nt++], buff, k, 3);
        }
        st->tobs[row][nt][0] = '\0';
        st->typesRow = row;
        st->typesLeft = ntype - nread;
        fixRow(row, st->tobs);
    } else if (std::strstr(lbl, "TIME OF FIRST OBS")) {
        TimeSystemOfFirstObs(buff, tsys);
    } else if (std::strstr(lbl, "GLONASS SLOT / FRQ #")) {
        if (nav) readGloSlots(buff, nav);
    } else if (std::strstr(lbl, "GLONASS COD/PHS/BIS")) {
        if (nav) readGloBias(buff, nav);
    } else if (std::strstr(lbl, "LEAP SECONDS")) {
        if (nav) nav->leapSeconds = dint(str2num(buff, 0, 6));
    }
}

// Takes one byte and acts when a line is complete. Returns 32 when the header ends, 1 when an
// epoch ends, otherwise 0. buff must hold kRnxStreamLine bytes and, like *nbyte, has to be kept by
// the caller between calls.
int input_rinex_stream(RinexStreamState* st, uint8_t* buff, int* nbyte, uint8_t data, ObsSet* obs,
                       GnssTime* time, NavData* nav) {
    trace(5, "input_rinex: data=%02x\n", data);
    // An impossible fill level is reset before anything is stored; the current byte is dropped
    // with it.
    if (*nbyte < 0 || *nbyte >= kRnxStreamLine - 1) {
        clearEpoch(st);
        std::memset(buff, 0, kRnxStreamLine);
        *nbyte = 0;
        return 0;
    }
    buff[(*nbyte)++] = data;
    if (data != '\n') {
        if (*nbyte >= kRnxStreamLine - 1) {  // the line fills the buffer without an end: drop it
            clearEpoch(st);
            std::memset(buff, 0, kRnxStreamLine);
            *nbyte = 0;
        }
        return 0;
    }
    // There is room for the terminator: *nbyte was at most kRnxStreamLine - 2 before the byte was
    // added, so this index is at most the last one.
    buff[*nbyte] = '\0';
    const char* line = reinterpret_cast<const char*>(buff);
    int ret = 0;
    if (!st->headerDone) {
        if (std::strstr(line, "END OF HEADER")) {
            // The index is built once, when the type lists are complete. Satellite lines depend on
            // it, and headerDone keeps them from being decoded earlier.
            for (int i = 0; i < kRnxNSys; i++) sigindex(kNavSys[i], st->tobs[i], st->index + i);
            st->headerDone = 1;
            ret = 32;
        } else {
            int tsys = 0;
            decode_obsh(st, line, &tsys, nav);
        }
    } else if (!st->epochSeen) {
        int n = dint(str2num(line, 32, 3));
        int flag = dint(str2num(line, 31, 1));
        GnssTime t{};
        if (n <= 0) {
            st->nsat = 0;
            decodeStreamData(st, line);
            ret = endLine(st, obs, time);
        } else if (flag >= 3 && flag <= 5) {
            // The lines that follow an event are counted down like satellite lines, so that the
            // next epoch line is recognised when they have passed.
            st->epochSeen = 1;
            st->nsat = n;
        } else if (line[0] == '>' && str2time(line, 1, 28, &t) == 0) {
            // The epoch line only sets the time and the number of lines to expect. Each of the
            // next n lines then takes the branch for a seen epoch until endLine closes it.
            st->epochTime = t;
            st->nsat = n;
            st->epochSeen = 1;
        } else {
            st->nsat = 0;
            if (flag <= 2 || flag == 6) decodeStreamData(st, line);
            ret = endLine(st, obs, time);
        }
    } else {
        decodeStreamData(st, line);
        ret = endLine(st, obs, time);
    }
    // Clears the used part and its terminator, so the next line starts in an empty buffer. line
    // points into buff and is not valid after this.
    std::memset(buff, 0, static_cast<size_t>(*nbyte) + 1);
    *nbyte = 0;
    return ret;
}
