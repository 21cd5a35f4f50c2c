// RINEX observation and navigation writers.
#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/rinex.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

// Letter r of this string, entry r of kNavSys and row r of tobs, nobs and mask all describe the
// same system. The writers use one index for all of them, so the order can change only in every
// table at once.
constexpr const char* kSysLetters = "GREJSCI";
constexpr int kNavSys[kRnxNSys] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_SBS, SYS_CMP, SYS_IRN};
constexpr double kUraNominal[] = {2.0,  2.8,   4.0,   5.7,   8.0,    11.3,   16.0,  32.0,
                                  64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0, 4096.0};

// Indices 0 to 14 read the table, so 3 gives 5.7. Every other index, negative ones included, gives
// 8192.
double uravalue(int ura) {
    return ura >= 0 && ura < 15 ? kUraNominal[ura] : 8192.0;
}

// Navigation number field: 19 characters.
void outnavf(FILE* fp, double value) {
    // The mantissa is written as a point and twelve digits, so the exponent is one more than in
    // the usual scientific form. For 1234.5, log10 is about 3.09 and e becomes 4; dividing by
    // 10^-8 gives 123450000000, printed as .123450000000E+04. Magnitudes below 1e-99 take e = 0
    // and print as zero digits, which also keeps log10 away from 0.
    double e = std::fabs(value) < 1e-99 ? 0.0 : std::floor(std::log10(std::fabs(value)) + 1.0);
    std::fprintf(fp, " %s.%012.0fE%+03.0f", value < 0.0 ? "-" : " ",
                 std::fabs(value) / std::pow(10.0, e - 12.0), e);
}

// Integer fields get the same floating form, so 5 is written as .500000000000E+01.
void outnavf(FILE* fp, int value) {
    outnavf(fp, static_cast<double>(value));
}

// The text takes 19 characters plus the terminator. The size 32 is fixed here, so the caller's
// buffer must hold that many bytes.
void nowText(char* date) {
    double ep[6];
    time2epoch(gpst2utc(timeget()), ep);
    std::snprintf(date, 32, "%04.0f%02.0f%02.0f %02.0f%02.0f%02.0f UTC", ep[0], ep[1], ep[2], ep[3], ep[4],
                  ep[5]);
}

// Program, runner and date are each cut to 20 columns and comments to 60, so the label always
// starts in column 61. Empty comment entries are skipped, and gaps in the array leave no blank
// lines.
void pgmAndComments(FILE* fp, const RinexOptions* opt) {
    char date[32];
    nowText(date);
    std::fprintf(fp, "%-20.20s%-20.20s%-20.20s%-20s\n", opt->prog, opt->runby, date, "PGM / RUN BY / DATE");
    for (const auto& c : opt->comment) {
        if (c[0]) std::fprintf(fp, "%-60.60s%-20s\n", c, "COMMENT");
    }
}

// The whole mask is compared, not its single bits: GPS alone gives the GPS text, while GPS with
// GLONASS matches no case and becomes mixed.
const char* sysText3(int navsys, bool galileoSpelled) {
    switch (navsys) {
        case SYS_GPS:
            return "G: GPS";
        case SYS_SBS:
            return "S: SBAS Payload";
        case SYS_GLO:
            return "R: GLONASS";
        case SYS_GAL:
            return galileoSpelled ? "E: Galileo" : "E: Galielo";
        case SYS_QZS:
            return "J: QZSS";
        case SYS_CMP:
            return "C: BeiDou";
        case SYS_IRN:
            return "I: IRNSS";
        default:
            return "M: Mixed";
    }
}

// Version 2 has one type list for all systems, held in row 0; version 3 has one list per system.
// The observation rows must use the same count as the header, or their columns no longer line up
// with the types.
int typeCount(const RinexOptions* opt, int row) {
    return opt->rnxver <= 2.99 ? opt->nobs[0] : opt->nobs[row];
}

// Expects a single system bit. Anything else gives -1, which the observation writer tests before
// it uses the row as an index.
int rowOf(int sys) {
    for (int i = 0; i < kRnxNSys; i++) {
        if (kNavSys[i] == sys) return i;
    }
    return -1;
}

bool anyOf(const char* code, std::initializer_list<const char*> list) {
    for (const char* c : list) {
        if (!std::strcmp(code, c)) return true;
    }
    return false;
}

// BeiDou B1I (attributes I, Q, X) is band 1 in RINEX 3.00 and 3.01 and band 2 from
// 3.02 on; the decoders and readers give it as band 1, some as band 2.
bool isB1I(const char* code) {
    // The test of code[1] has to come before strchr, because strchr also finds the terminating
    // zero and a lone "1" would pass. The string must end after two characters: "2I" passes, "7I"
    // and "1IX" do not.
    return (code[0] == '1' || code[0] == '2') && code[1] && std::strchr("IQX", code[1]) && !code[2];
}

// A RINEX 3 type of the BeiDou row as the header's version labels it (out: 4 bytes).
void bdsType(double ver, const char* type, char* out) {
    std::snprintf(out, 4, "%s", type);
    // "C1I" becomes "C2I" for version 3.02, and "C2I" becomes "C1I" for 3.01. Other types and all
    // version 2 types are only copied. Testing out[0] first keeps an empty type from being read
    // past its terminator.
    if (ver > 2.99 && out[0] && isB1I(out + 1)) out[1] = ver >= 3.02 ? '2' : '1';
}

// Whether the observation code (two characters) answers the type of the row.
bool matchType(double ver, int sys, const char* type, const char* code) {
    // The band digit is ignored for B1I and only the attribute must agree, so a stored "1I"
    // answers both "C1I" and "C2I". Without this a table labelled one way would find no values
    // stored the other way.
    if (ver > 2.99 && sys == SYS_CMP && isB1I(code) && type[0] && isB1I(type + 1)) return code[1] == type[2];
    // Only band and attribute are compared. The first letter of the type says which quantity is
    // wanted, and outrnxobsb picks that after the slot is found.
    if (ver > 2.99) return !std::strcmp(code, type + 1);
    // From here on the types are the two-character ones of version 2, and the order of the tests
    // matters: named code types come first, then the letter bands of 2.12, then the plain band
    // digit. A "C1" for Galileo is not caught here and falls through to the last line, where any
    // code of band 1 answers it.
    if (!std::strcmp(type, "C1") &&
        (sys == SYS_GPS || sys == SYS_SBS || sys == SYS_GLO || sys == SYS_QZS || sys == SYS_CMP))
        return !std::strcmp(code, "1C");
    if (!std::strcmp(type, "P1")) return anyOf(code, {"1P", "1W", "1Y", "1N"});
    if (!std::strcmp(type, "C2") && (sys == SYS_GPS || sys == SYS_QZS))
        return anyOf(code, {"2C", "2S", "2L", "2X"});
    if (!std::strcmp(type, "C2") && sys == SYS_GLO) return !std::strcmp(code, "2C");
    if (!std::strcmp(type, "P2")) return anyOf(code, {"2D", "2P", "2W", "2Y", "2N"});
    // The letter bands have no digit to compare with, so they are settled before the last line.
    // "LC" accepts the codes 2S, 2L and 2X, and "LA" accepts 1C.
    if (ver >= 2.12 && type[1] == 'C') return anyOf(code, {"2S", "2L", "2X"});
    if (ver >= 2.12 && type[1] == 'B') return anyOf(code, {"1S", "1L", "1X"});
    if (ver >= 2.12 && type[1] == 'A') return !std::strcmp(code, "1C");
    if (ver >= 2.12 && type[1] == 'D') return sys == SYS_GLO && !std::strcmp(code, "2C");
    // The BeiDou band that version 2 types call 2 is looked up under band 1 here. Left to the last
    // line, "L2" would be compared with "1I" by digit and find nothing.
    if (sys == SYS_CMP && type[1] == '2') return anyOf(code, {"1I", "1Q", "1X"});
    // Any code of the band will do: "L2" is answered by "2W" as well as by "2C". Which one is
    // written then depends on the slot order in outrnxobsb.
    return code[0] == type[1];
}

void outrnxobsf(FILE* fp, double obs, int lli) {
    // A value takes 14 columns and its two flags the other 2. Zero stands for no value and is left
    // blank. The limit of 1e9 fits the width: -999999999.999 just fills the 14 columns.
    if (obs == 0.0 || std::fabs(obs) >= 1e9)
        std::fprintf(fp, "              ");
    else
        std::fprintf(fp, "%14.3f", obs);
    // Only the low three bits are written, and 0 leaves the column blank. The flag is written even
    // when the value itself is blank. The second column, for signal strength, stays blank.
    if (lli & 7)
        std::fprintf(fp, "%1.1d ", lli & 7);
    else
        std::fprintf(fp, "  ");
}

// Version line and program/comment lines of a navigation header.
void navHead(FILE* fp, const RinexOptions* opt, const char* type, const char* sys) {
    // Version and blanks fill 20 columns, type and system 20 each, so the label starts in column
    // 61.
    std::fprintf(fp, "%9.2f           %-20s%-20s%-20s\n", opt->rnxver, type, sys, "RINEX VERSION / TYPE");
    pgmAndComments(fp, opt);
}

int endNavHeader(FILE* fp) {
    return std::fprintf(fp, "%60s%-20s\n", "", "END OF HEADER") != EOF;
}

// RINEX 3 writes a satellite id with a two-digit number ("G08"); version 2 keeps the
// blank its readers have always been given ("G 8").
void padId(double ver, char* id) {
    // The test of id[0] keeps an empty id from being read past its end. Ids with two digits, such
    // as "G12", are left alone.
    if (ver > 2.99 && id[0] && id[1] == ' ') id[1] = '0';
}

// Writes no line end, because the caller adds three number fields to the same line. The two id
// forms take 23 columns and the number form 22; the callers indent the following lines by 4 or 3
// blanks to match, so that the fields stand under each other. prn is used only in the number form.
void epochLine(FILE* fp, const RinexOptions* opt, GnssTime t, const char* code, int prn, bool idForm,
               bool twoDigit) {
    double ep[6];
    time2epoch(t, ep);
    char id[8];
    std::snprintf(id, sizeof id, "%s", code);
    padId(opt->rnxver, id);
    if (idForm && !twoDigit) {
        std::fprintf(fp, "%-3s %04.0f %2.0f %2.0f %2.0f %2.0f %2.0f", id, ep[0], ep[1], ep[2], ep[3], ep[4],
                     ep[5]);
    } else if (idForm) {
        std::fprintf(fp, "%-3s %02d %2.0f %2.0f %2.0f %2.0f %4.1f", id, static_cast<int>(ep[0]) % 100, ep[1],
                     ep[2], ep[3], ep[4], ep[5]);
    } else {
        std::fprintf(fp, "%2d %02d %2.0f %2.0f %2.0f %2.0f %4.1f", prn, static_cast<int>(ep[0]) % 100, ep[1],
                     ep[2], ep[3], ep[4], ep[5]);
    }
}

}  // namespace

// The buffer needs four bytes. A satellite whose system has no letter returns 0 and leaves the
// buffer unwritten. Numbers below 10 get a blank, which padId turns into a zero for version 3.
int sat2code(int sat, char* code) {
    int prn;
    char letter;
    switch (satsys(sat, &prn)) {
        case SYS_GPS:
            letter = 'G';
            break;
        case SYS_GLO:
            letter = 'R';
            break;
        case SYS_GAL:
            letter = 'E';
            break;
        case SYS_SBS:
            // The offsets bring the numbers down to two digits: SBAS 120 is written "S20" and QZSS
            // 193 "J 1".
            letter = 'S', prn -= 100;
            break;
        case SYS_QZS:
            letter = 'J', prn -= 192;
            break;
        case SYS_CMP:
            letter = 'C';
            break;
        case SYS_IRN:
            letter = 'I';
            break;
        default:
            return 0;
    }
    code[0] = letter;
    code[1] = prn < 10 ? ' ' : static_cast<char>('0' + prn / 10 % 10);
    code[2] = static_cast<char>('0' + prn % 10);
    code[3] = '\0';
    return 1;
}

// A null nav is accepted and gives a GLONASS slot list without entries. opt is read without a test
// and must be given.
int outrnxobsh(FILE* fp, const RinexOptions* opt, const NavData* nav) {
    trace(3, "outrnxobsh:\n");
    if (!fp) return 0;
    const char* sys;
    // Every choice other than GPS alone counts as mixed in version 2, even a single other system.
    if (opt->rnxver <= 2.99)
        sys = opt->navsys == SYS_GPS ? "G (GPS)" : "M (MIXED)";
    else
        sys = sysText3(opt->navsys, false);
    std::fprintf(fp, "%9.2f%-11s%-20s%-20s%-20s\n", opt->rnxver, "", "OBSERVATION DATA", sys,
                 "RINEX VERSION / TYPE");
    pgmAndComments(fp, opt);
    std::fprintf(fp, "%-60.60s%-20s\n", opt->marker, "MARKER NAME");
    std::fprintf(fp, "%-20.20s%-40.40s%-20s\n", opt->markerno, "", "MARKER NUMBER");
    if (opt->rnxver > 2.99) std::fprintf(fp, "%-20.20s%-40.40s%-20s\n", opt->markertype, "", "MARKER TYPE");
    std::fprintf(fp, "%-20.20s%-40.40s%-20s\n", opt->name[0], opt->name[1], "OBSERVER / AGENCY");
    std::fprintf(fp, "%-20.20s%-20.20s%-20.20s%-20s\n", opt->rec[0], opt->rec[1], opt->rec[2],
                 "REC # / TYPE / VERS");
    std::fprintf(fp, "%-20.20s%-20.20s%-20.20s%-20s\n", opt->ant[0], opt->ant[1], opt->ant[2],
                 "ANT # / TYPE");
    double pos[3], del[3];
    for (int i = 0; i < 3; i++) {
        // Coordinates of 1e8 m or more, and values that are not numbers, are written as 0, so they
        // cannot push the label out of its column.
        pos[i] = std::fabs(opt->apppos[i]) < 1e8 ? opt->apppos[i] : 0.0;
        del[i] = std::fabs(opt->antdel[i]) < 1e8 ? opt->antdel[i] : 0.0;
    }
    std::fprintf(fp, "%14.4f%14.4f%14.4f%-18s%-20s\n", pos[0], pos[1], pos[2], "", "APPROX POSITION XYZ");
    std::fprintf(fp, "%14.4f%14.4f%14.4f%-18s%-20s\n", del[0], del[1], del[2], "", "ANTENNA: DELTA H/E/N");
    if (opt->rnxver <= 2.99) {
        std::fprintf(fp, "%6d%6d%-48s%-20s\n", 1, 1, "", "WAVELENGTH FACT L1/2");
        trace(3, "outobstype_ver2:\n");
        const char* lbl = "# / TYPES OF OBSERV";
        int n = opt->nobs[0];
        std::fprintf(fp, "%6d", n);
        int j = 0;
        // Nine types of 6 columns follow the 6 columns of the count, or the same number of blanks
        // on continuation lines, making 60 before the label. With 11 types the first line is
        // closed inside the loop and the second holds two.
        for (int i = 0; i < n; i++) {
            if (j > 0 && j % 9 == 0) std::fprintf(fp, "      ");
            std::fprintf(fp, "%6s", opt->tobs[0][i]);
            if (++j % 9 == 0) std::fprintf(fp, "%-20s\n", lbl);
        }
        // Fills up the last line: 11 types leave 7 places, or 42 blanks. A count divisible by 9
        // has had its label from the loop already, except for 0, where nothing has been labelled
        // yet.
        if (n == 0 || n % 9 != 0) std::fprintf(fp, "%*s%-20s\n", (9 - n % 9) * 6, "", lbl);
    } else {
        trace(3, "outobstype_ver3:\n");
        const char* lbl = "SYS / # / OBS TYPES";
        // Each selected system with types starts its own list. Thirteen types of 4 columns, 6
        // columns in front and 2 blanks behind make the 60 before the label; with 15 types the
        // second line holds two and is filled with 44 blanks.
        for (int r = 0; r < kRnxNSys; r++) {
            if (!(kNavSys[r] & opt->navsys) || !opt->nobs[r]) continue;
            int n = opt->nobs[r];
            std::fprintf(fp, "%c  %3d", kSysLetters[r], n);
            for (int i = 0; i < n; i++) {
                if (i > 0 && i % 13 == 0) std::fprintf(fp, "      ");
                char t[4];
                // Passing version 0 for the other systems keeps bdsType from relabelling their
                // types, since "C1X" also looks like B1I but is valid for GPS.
                bdsType(kNavSys[r] == SYS_CMP ? opt->rnxver : 0.0, opt->tobs[r][i], t);
                std::fprintf(fp, " %3s", t);
                if ((i + 1) % 13 == 0) std::fprintf(fp, "  %-20s\n", lbl);
            }
            if (n % 13 != 0) std::fprintf(fp, "%*s  %-20s\n", (13 - n % 13) * 4, "", lbl);
        }
    }
    if (opt->tint > 0.0) std::fprintf(fp, "%10.3f%50s%-20s\n", opt->tint, "", "INTERVAL");
    double ep[6];
    time2epoch(opt->tstart, ep);
    // The time is written as it stands and labelled GPS, so tstart has to be in GPS time.
    std::fprintf(fp, "  %04.0f%6.0f%6.0f%6.0f%6.0f%13.7f     %-12s%-20s\n", ep[0], ep[1], ep[2], ep[3], ep[4],
                 ep[5], "GPS", "TIME OF FIRST OBS");
    if (opt->tend.time != 0) {  // optional: left out when the caller gives no end
        time2epoch(opt->tend, ep);
        std::fprintf(fp, "  %04.0f%6.0f%6.0f%6.0f%6.0f%13.7f     %-12s%-20s\n", ep[0], ep[1], ep[2], ep[3],
                     ep[4], ep[5], "GPS", "TIME OF LAST OBS");
    }
    if (opt->rnxver >= 3.01) {
        for (int r = 0; r < kRnxNSys; r++) {
            if (!(kNavSys[r] & opt->navsys) || !opt->nobs[r]) continue;
            // One line per written system, with the letter and no shift given. The systems are
            // chosen by the same test as in the type lists, so both name the same ones.
            std::fprintf(fp, "%c %-58s%-20s\n", kSysLetters[r], "", "SYS / PHASE SHIFT");
        }
    }
    if (opt->rnxver >= 3.02) {
        int slots[kNSatGlo], n = 0;
        for (int i = 0; i < kNSatGlo; i++) {
            // gloFcn holds the channel number plus 8, which leaves 0 free for "not known". A
            // stored 1 is written as -7 and a stored 8 as 0.
            if (nav && nav->gloFcn[i] > 0) slots[n++] = i;
        }
        const char* lbl = "GLONASS SLOT / FRQ #";
        // Eight slots go on a line: 10 slots need (10 + 7) / 8 = 2 lines. With no slots one line
        // is still written, carrying the count 0.
        int lines = n == 0 ? 1 : (n + 7) / 8;
        for (int l = 0; l < lines; l++) {
            if (l == 0)
                std::fprintf(fp, "%3d", n);
            else
                std::fprintf(fp, "   ");
            for (int k = 0; k < 8; k++) {
                int i = l * 8 + k;
                // nav is read only for i < n, and n stays 0 when nav is null. Unused places get
                // the same 7 columns as a slot, which holds the label in place.
                if (i < n)
                    std::fprintf(fp, " R%02d %2d", slots[i] + 1, nav->gloFcn[slots[i]] - 8);
                else
                    std::fprintf(fp, " %6s", "");
            }
            std::fprintf(fp, " %-20s\n", lbl);
        }
        // The four code biases are written as 0 and are not taken from nav.
        std::fprintf(fp, " %3s %8.3f", "C1C", 0.0);
        std::fprintf(fp, " %3s %8.3f", "C1P", 0.0);
        std::fprintf(fp, " %3s %8.3f", "C2C", 0.0);
        std::fprintf(fp, " %3s %8.3f", "C2P", 0.0);
        std::fprintf(fp, "%8s%-20s\n", "", "GLONASS COD/PHS/BIS");
    }
    return std::fprintf(fp, "%-60.60s%-20s\n", "", "END OF HEADER") != EOF;
}

// Writes one epoch. All n observations must belong to it, because only the time of the first is
// written. If the filters drop every satellite, an epoch line announcing 0 satellites still goes
// out.
int outrnxobsb(FILE* fp, const RinexOptions* opt, const ObsData* obs, int n, int flag) {
    trace(3, "outrnxobsb: n=%d\n", n);
    if (!fp || n <= 0) return 0;
    int ind[kRnxMaxObs], ns = 0;
    char ids[kRnxMaxObs][8];
    // The satellites are chosen before anything is written because the epoch line has to announce
    // their number. ind and ids run in parallel, and ns moves on only once every test has passed,
    // so the id of a rejected satellite is overwritten by the next.
    for (int i = 0; i < n && ns < kRnxMaxObs; i++) {
        int sys = satsys(obs[i].sat, nullptr);
        int row = rowOf(sys);
        // The system test comes first: a satellite number without a system (0) is dropped before
        // sat - 1 is used as an index.
        if (!(sys & opt->navsys) || opt->exsats[obs[i].sat - 1]) continue;
        if (!sat2code(obs[i].sat, ids[ns])) continue;
        if (row < 0 || !typeCount(opt, row)) continue;
        padId(opt->rnxver, ids[ns]);
        ind[ns++] = i;
    }
    double ep[6];
    time2epoch(obs[0].time, ep);
    bool v3 = opt->rnxver > 2.99;
    if (v3) {
        std::fprintf(fp, "> %04.0f %2.0f %2.0f %2.0f %2.0f%11.7f  %d%3d%21s\n", ep[0], ep[1], ep[2], ep[3],
                     ep[4], ep[5], flag, ns, "");
    } else {
        std::fprintf(fp, " %02d %2.0f %2.0f %2.0f %2.0f%11.7f  %d%3d", static_cast<int>(ep[0]) % 100, ep[1],
                     ep[2], ep[3], ep[4], ep[5], flag, ns);
        for (int i = 0; i < ns; i++) {
            // Twelve ids fit on a line. The 32 blanks equal the columns of date, flag and count,
            // so continued ids stand under the first ones.
            if (i > 0 && i % 12 == 0) std::fprintf(fp, "\n%32s", "");
            std::fprintf(fp, "%-3s", ids[i]);
        }
    }
    for (int i = 0; i < ns; i++) {
        const ObsData& o = obs[ind[i]];
        int sys = satsys(o.sat, nullptr);
        int row = rowOf(sys);
        int nt = typeCount(opt, row);
        const RinexTypeRow& types = v3 ? opt->tobs[row] : opt->tobs[0];
        if (v3) std::fprintf(fp, "%-3s", ids[i]);
        for (int j = 0; j < nt; j++) {
            // Five values of 16 columns fill a version 2 line. The line end is written before each
            // group, so it also closes the epoch line or the previous satellite; the end of the
            // last line is written after the loops.
            if (!v3 && j % 5 == 0) std::fprintf(fp, "\n");
            int slot = -1;
            for (int k = 0; k < kNFreq; k++) {
                if (!o.code[k]) continue;
                // A masked code is passed over and the search goes on, so another code of the same
                // band may still answer the type. Slots with code 0 were skipped above, which
                // keeps code - 1 from going negative. Codes above 64 lie outside the mask and
                // cannot be excluded.
                if (o.code[k] <= 64 && opt->mask[row][o.code[k] - 1] == '0') continue;
                int f;
                const char* c = code2obs(o.code[k], &f);
                if (c && matchType(opt->rnxver, sys, types[j], c)) {
                    // The first matching slot wins. This matters in version 2, where several slots
                    // may answer one type.
                    slot = k;
                    break;
                }
            }
            if (slot < 0) {
                // A type without a value still takes its 16 columns, because readers tell the
                // values apart by position alone.
                std::fprintf(fp, "%-16s", "");
                continue;
            }
            switch (types[j][0]) {
                case 'C':
                case 'P':
                    outrnxobsf(fp, o.range[slot], 0);
                    break;
                case 'L':
                    // Only phases carry the loss-of-lock flag; the other quantities pass 0 and get
                    // a blank.
                    outrnxobsf(fp, o.phase[slot], o.lli[slot]);
                    break;
                case 'D':
                    outrnxobsf(fp, o.doppler[slot], 0);
                    break;
                case 'S':
                    // Strength is stored in steps of a quarter: 180 is written as 45.000.
                    outrnxobsf(fp, o.snr[slot] * 0.25, 0);
                    break;
                default:
                    break;
            }
        }
        if (v3 && std::fprintf(fp, "\n") == EOF) return 0;
    }
    if (v3) return 1;
    return std::fprintf(fp, "\n") != EOF;
}

// nav is read here, unlike in the other navigation headers, and must not be null when fp is given.
int outrnxnavh(FILE* fp, const RinexOptions* opt, const NavData* nav) {
    trace(3, "outrnxnavh:\n");
    if (!fp) return 0;
    const IonUtcRecord& iu = nav->ionUtc;
    if (opt->rnxver <= 2.99) {
        navHead(fp, opt, "N: GPS NAV DATA", "");
        if (opt->outiono) {
            // The eight GPS coefficients lie in one array, the four alpha terms first and the four
            // beta terms after them. The version 3 lines below split theirs the same way.
            std::fprintf(fp, "  %12.4E%12.4E%12.4E%12.4E%10s%-20s\n", iu.ionGps[0], iu.ionGps[1],
                         iu.ionGps[2], iu.ionGps[3], "", "ION ALPHA");
            std::fprintf(fp, "  %12.4E%12.4E%12.4E%12.4E%10s%-20s\n", iu.ionGps[4], iu.ionGps[5],
                         iu.ionGps[6], iu.ionGps[7], "", "ION BETA");
        }
        if (opt->outtime) {
            std::fprintf(fp, "   ");
            outnavf(fp, iu.utcGps.utcBias);
            outnavf(fp, iu.utcGps.utcDrift);
            std::fprintf(fp, "%9.0f%9.0f %-20s\n", iu.utcGps.refTime, iu.utcGps.refWeek,
                         "DELTA-UTC: A0,A1,T,W");
        }
    } else {
        navHead(fp, opt, "N: GNSS NAV DATA", sysText3(opt->navsys, true));
        if (opt->outiono) {
            auto ion = [&](const char* key, const double* v) {
                std::fprintf(fp, "%-4s %12.4E%12.4E%12.4E%12.4E%7s%-20s\n", key, v[0], v[1], v[2], v[3], "",
                             "IONOSPHERIC CORR");
            };
            if (opt->navsys & SYS_GPS) {
                ion("GPSA", iu.ionGps);
                ion("GPSB", iu.ionGps + 4);
            }
            if (opt->navsys & SYS_GAL) {
                // Galileo has three coefficients, while the line has four places; the last is
                // filled with 0.
                const double g[4] = {iu.ionGal[0], iu.ionGal[1], iu.ionGal[2], 0.0};
                ion("GAL", g);
            }
            if (opt->navsys & SYS_QZS) {
                ion("QZSA", iu.ionQzs);
                ion("QZSB", iu.ionQzs + 4);
            }
            if ((opt->navsys & SYS_IRN) && opt->rnxver >= 3.03) {
                ion("IRNA", iu.ionIrn);
                ion("IRNB", iu.ionIrn + 4);
            }
        }
        if (opt->outtime) {
            auto tc = [&](const char* key, const UtcParams& u) {
                std::fprintf(fp, "%s %17.10E%16.9E%7.0f%5.0f %-5s %-2s %-20s\n", key, u.utcBias, u.utcDrift,
                             u.refTime, u.refWeek, "", "", "TIME SYSTEM CORR");
            };
            if (opt->navsys & SYS_GPS) tc("GPUT", iu.utcGps);
            if (opt->navsys & SYS_GAL) tc("GAUT", iu.utcGal);
            // Some systems' lines wait for a minimum version: QZSS and BeiDou time for 3.02, IRNSS
            // time and ionosphere for 3.03. Below that they are left out even if the system is
            // selected.
            if ((opt->navsys & SYS_QZS) && opt->rnxver >= 3.02) tc("QZUT", iu.utcQzs);
            if ((opt->navsys & SYS_CMP) && opt->rnxver >= 3.02) tc("BDUT", iu.utcBds);
            if ((opt->navsys & SYS_IRN) && opt->rnxver >= 3.03) tc("IRUT", iu.utcIrn);
        }
    }
    if (opt->outleaps) std::fprintf(fp, "%6d%54s%-20s\n", nav->leapSeconds, "", "LEAP SECONDS");
    return endNavHeader(fp);
}

namespace {

// Shared by the four single-system headers below, which differ only in system text and trace line.
// It writes no ionosphere, time or leap second lines and therefore needs no nav.
int plainNavHeader(FILE* fp, const RinexOptions* opt, const char* sys, const char* trc) {
    trace(3, "%s", trc);
    if (!fp) return 0;
    navHead(fp, opt, "N: GNSS NAV DATA", sys);
    return endNavHeader(fp);
}

}  // namespace

// Version 2 names GLONASS in the file type, version 3 in the system field. nav is not used and may
// be null.
int outrnxgnavh(FILE* fp, const RinexOptions* opt, const NavData* nav) {
    (void)nav;
    trace(3, "outrnxgnavh:\n");
    if (!fp) return 0;
    if (opt->rnxver <= 2.99)
        navHead(fp, opt, "GLONASS NAV DATA", "");
    else
        navHead(fp, opt, "N: GNSS NAV DATA", "R: GLONASS");
    return endNavHeader(fp);
}

int outrnxhnavh(FILE* fp, const RinexOptions* opt, const NavData* nav) {
    (void)nav;
    trace(3, "outrnxhnavh:\n");
    if (!fp) return 0;
    if (opt->rnxver <= 2.99)
        navHead(fp, opt, "H: GEO NAV MSG DATA", "");
    else
        navHead(fp, opt, "N: GNSS NAV DATA", "S: SBAS Payload");
    return endNavHeader(fp);
}

int outrnxlnavh(FILE* fp, const RinexOptions* opt, const NavData*) {
    return plainNavHeader(fp, opt, "E: Galileo", "outrnxlnavh:\n");
}
int outrnxqnavh(FILE* fp, const RinexOptions* opt, const NavData*) {
    return plainNavHeader(fp, opt, "J: QZSS", "outrnxqnavh:\n");
}
int outrnxcnavh(FILE* fp, const RinexOptions* opt, const NavData*) {
    return plainNavHeader(fp, opt, "C: BeiDou", "outrnxcnavh:\n");
}
int outrnxinavh(FILE* fp, const RinexOptions* opt, const NavData*) {
    return plainNavHeader(fp, opt, "I: IRNSS", "outrnxinavh:\n");
}

// Returns 0 without writing anything if the record is null, its satellite is unknown or its system
// is not selected, so a caller may offer every record.
int outrnxnavb(FILE* fp, const RinexOptions* opt, const Ephemeris* eph) {
    trace(3, "outrnxnavb: sat=%2d\n", eph ? eph->sat : 0);
    if (!fp || !eph) return 0;
    int prn;
    int sys = satsys(eph->sat, &prn);
    if (!sys || !(sys & opt->navsys)) return 0;
    char code[8];
    if (!sat2code(eph->sat, code)) return 0;
    const char* sep;
    // BeiDou records carry BeiDou time, so the clock time is converted here and the transmission
    // time further down.
    GnssTime toc = sys == SYS_CMP ? gpst2bdt(eph->toc) : eph->toc;
    if (opt->rnxver > 2.99 || sys == SYS_GAL || sys == SYS_CMP) {
        epochLine(fp, opt, toc, code, prn, true, false);
        sep = "    ";
    } else if (sys == SYS_QZS) {
        epochLine(fp, opt, toc, code, prn, true, true);
        sep = "    ";
    } else {
        epochLine(fp, opt, toc, code, prn, false, true);
        sep = "   ";
    }
    // Each call begins with the line end of the line before it, so the record needs just one more
    // at the very end. The first call closes the epoch line with its three clock terms.
    auto line = [&](double a, double b, double c, double d) {
        std::fprintf(fp, "\n%s", sep);
        outnavf(fp, a);
        outnavf(fp, b);
        outnavf(fp, c);
        outnavf(fp, d);
    };
    outnavf(fp, eph->af0);
    outnavf(fp, eph->af1);
    outnavf(fp, eph->af2);
    line(eph->iode, eph->crs, eph->meanMotionDelta, eph->meanAnomaly);
    // The record holds the semi-major axis itself, while the file carries its square root, as
    // broadcast.
    line(eph->cuc, eph->eccentricity, eph->cus, std::sqrt(eph->semiMajorAxis));
    line(eph->toeSeconds, eph->cic, eph->ascendingNode, eph->cis);
    line(eph->inclination, eph->crc, eph->perigee, eph->ascendingNodeRate);
    line(eph->inclinationRate, eph->code, eph->week, eph->flag);
    line(uravalue(eph->uraIndex), eph->health, eph->groupDelay[0],
         (sys == SYS_GAL || sys == SYS_CMP) ? eph->groupDelay[1] : static_cast<double>(eph->iodc));
    int week;
    double ttr;
    if (sys == SYS_CMP) {
        ttr = time2bdt(gpst2bdt(eph->ttr), &week);
    } else {
        ttr = time2gpst(eph->ttr, &week);
    }
    // The transmission time is counted from the start of the ephemeris week, so it may be negative
    // or exceed a week. Sent at second 604790 of week 2199 for an ephemeris of week 2200, it
    // becomes -10. Both weeks must be counted in the same time system.
    ttr += (week - eph->week) * 604800.0;
    // The last field depends on the system: iodc for BeiDou, the fit interval for GPS, and for
    // QZSS a flag that is 1 when the interval is above 2. The rest get 0.
    double last = 0.0;
    if (sys == SYS_CMP)
        last = eph->iodc;
    else if (sys == SYS_QZS)
        last = eph->fitInterval > 2.0 ? 1.0 : 0.0;
    else if (sys == SYS_GPS)
        last = eph->fitInterval;
    std::fprintf(fp, "\n%s", sep);
    outnavf(fp, ttr);
    outnavf(fp, last);
    return std::fprintf(fp, "\n") != EOF;
}

int outrnxgnavb(FILE* fp, const RinexOptions* opt, const GloEphemeris* geph) {
    trace(3, "outrnxgnavb: sat=%2d\n", geph ? geph->sat : 0);
    if (!fp || !geph) return 0;
    int prn;
    if (satsys(geph->sat, &prn) != SYS_GLO || !(opt->navsys & SYS_GLO)) return 0;
    char code[8];
    if (!sat2code(geph->sat, code)) return 0;
    // GLONASS records are written in UTC, so both times are converted before the epoch line and
    // the seconds are made.
    GnssTime toe = gpst2utc(geph->toe), tof = gpst2utc(geph->tof);
    double tofSec = time2gpst(tof, nullptr);
    const char* sep;
    if (opt->rnxver <= 2.99) {
        // Version 2 wants seconds of the day, version 3 seconds of the week: 259230 becomes 30 in
        // version 2.
        tofSec = std::fmod(tofSec, 86400.0);
        epochLine(fp, opt, toe, code, prn, false, true);
        sep = "   ";
    } else {
        epochLine(fp, opt, toe, code, prn, true, false);
        sep = "    ";
    }
    // The file carries the clock bias as minus tauN, so the sign is turned here.
    outnavf(fp, -geph->tauN);
    outnavf(fp, geph->gammaN);
    outnavf(fp, tofSec);
    for (int i = 0; i < 3; i++) {
        std::fprintf(fp, "\n%s", sep);
        // The record is in metres and the file in kilometres, for velocity and acceleration too.
        // Each line holds one axis, and its fourth field carries an unrelated item: health, then
        // frequency number, then age.
        outnavf(fp, geph->position[i] / 1e3);
        outnavf(fp, geph->velocity[i] / 1e3);
        outnavf(fp, geph->acceleration[i] / 1e3);
        outnavf(fp, i == 0 ? geph->health : i == 1 ? geph->frequency : geph->age);
    }
    return std::fprintf(fp, "\n") != EOF;
}

int outrnxhnavb(FILE* fp, const RinexOptions* opt, const SbasEphemeris* seph) {
    trace(3, "outrnxhnavb: sat=%2d\n", seph ? seph->sat : 0);
    if (!fp || !seph) return 0;
    int prn;
    if (satsys(seph->sat, &prn) != SYS_SBS || !(opt->navsys & SYS_SBS)) return 0;
    char code[8];
    if (!sat2code(seph->sat, code)) return 0;
    const char* sep;
    if (opt->rnxver <= 2.99) {
        // The number form prints prn as given, so 100 is taken off here: 120 becomes 20. The id
        // form of version 3 uses code, where sat2code has already done so.
        epochLine(fp, opt, seph->t0, code, prn - 100, false, true);
        sep = "   ";
    } else {
        epochLine(fp, opt, seph->t0, code, prn, true, false);
        sep = "    ";
    }
    outnavf(fp, seph->af0);
    outnavf(fp, seph->af1);
    // Unlike the GLONASS record, this one stays in GPS time and gives seconds of the week in both
    // versions.
    outnavf(fp, time2gpst(seph->tof, nullptr));
    for (int i = 0; i < 3; i++) {
        std::fprintf(fp, "\n%s", sep);
        outnavf(fp, seph->position[i] / 1e3);
        outnavf(fp, seph->velocity[i] / 1e3);
        outnavf(fp, seph->acceleration[i] / 1e3);
        // The fourth fields are health, the accuracy in metres looked up from its index, and 0 on
        // the third line.
        outnavf(fp, i == 0 ? static_cast<double>(seph->health) : i == 1 ? uravalue(seph->uraIndex) : 0.0);
    }
    return std::fprintf(fp, "\n") != EOF;
}
