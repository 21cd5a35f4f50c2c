// Satellite and signal numbering.
#include "gnss/satno.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gnss/format.h"
#include "runtime/trace.h"

namespace {

// Converts between satellite numbers, system and PRN pairs, text ids, observation codes and
// frequency slots. kRanges is the basis of the numbering: satno adds a row's offset to a PRN,
// satsys takes it off again, and the id, exclusion and slot functions build on those two. Its rows
// must stay contiguous and ascending in satellite number, because satsys stops at the first row
// whose upper end reaches the number. An observation code is a position in kObsCodes, and the
// first character there gives the frequency index. Code priorities and BDS-3 slot codes can change
// at run time.
struct SysRange {
    int sys;
    int minprn, maxprn;
    int offset;  // satellite number = PRN + offset
};

// Satellite numbers 1..198 in table order.
constexpr SysRange kRanges[] = {
    {SYS_GPS, 1, 32, 0},   {SYS_GLO, 1, 27, 32}, {SYS_GAL, 1, 36, 59},    {SYS_QZS, 193, 202, -97},
    {SYS_CMP, 1, 63, 105}, {SYS_IRN, 1, 7, 168}, {SYS_SBS, 120, 142, 56},
};

// The position is the code value used throughout, so entries cannot be reordered or inserted
// without changing the numeric constants and tables below.
const char* const kObsCodes[MAXCODE + 1] = {
    "",   "1C", "1P", "1W", "1Y", "1M", "1N", "1S", "1L", "1E", "1A", "1B", "1X", "1Z",
    "2C", "2D", "2S", "2L", "2X", "2P", "2W", "2Y", "2M", "2N", "5I", "5Q", "5X", "7I",
    "7Q", "7X", "6A", "6B", "6C", "6X", "6Z", "6S", "6L", "8L", "8Q", "8X", "2I", "2Q",
    "6I", "6Q", "3I", "3Q", "3X", "1I", "1Q", "5A", "5B", "5C", "9A", "9B", "9C", "9X",
};

// Positions in kObsCodes: 47 is "1I", 40 is "2I", 24 is "5I". They have to move together with that
// table.
constexpr uint8_t C_1I = 47, C_1P = 2, C_1X = 12, C_2I = 40, C_2X = 18, C_2Q = 41, C_5I = 24, C_5Q = 25,
                  C_5X = 26, C_6I = 42, C_6X = 33, C_6Q = 43;

// Slot codes of rows 0-5 (row 6, the BDS-3 row, is kept in g_bds3Codes).
constexpr uint8_t kSysCode[6][3] = {
    {47, 18, 24}, {1, 14, 0}, {11, 27, 24}, {47, 18, 24}, {40, 27, 42}, {26, 0, 0},
};
constexpr uint32_t packCodes(uint8_t a, uint8_t b, uint8_t c) {
    return a | (b << 8) | (uint32_t{c} << 16);
}
// Slot 0 sits in the low byte. Keeping all three codes in one atomic word means a reader never
// sees a mix of two configurations, which three separate bytes would allow.
std::atomic<uint32_t> g_bds3Codes{packCodes(40, 24, 42)};

// Code priorities: rows GPS, GLONASS, Galileo, QZSS, SBAS, BDS, IRNSS; columns frequency index 1-7.
constexpr int kPriLen = 16;
// Guards codepris, which setcodepri rewrites while getcodepri may be searching it.
std::mutex g_codepriLock;
// Letters run from highest to lowest priority. Columns are frequency indexes from freqOfDigit
// minus one, not band digits: the 5 band is the third column and the 7 band the fifth.
char codepris[7][7][kPriLen] = {
    {"CPYWMNSL", "PYWCMNDSLX", "IQX", "", "", "", ""},
    {"PC", "PC", "IQX", "", "", "", ""},
    {"CABXZ", "", "IQX", "ABCXZ", "IQX", "IQX", ""},
    {"CSLXZ", "CSLX", "IQX", "SLX", "", "", ""},
    {"C", "", "IQX", "", "", "", ""},
    {"IQX", "IQX", "IQX", "IQX", "IQX", "", ""},
    {"", "", "ABCX", "", "", "", "ABCX"},
};
// Row order of codepris and kPriPrefix; all three must agree. It differs from the kSysCode rows,
// which have no SBAS.
constexpr int kPriSys[7] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_SBS, SYS_CMP, SYS_IRN};
const char* const kPriPrefix[7] = {"-GL", "-RL", "-EL", "-JL", "-SL", "-CL", "-IL"};

// Digits 3 and 5 share index 3, and 6 to 9 map to 4 to 7. An unknown digit gives 0, which callers
// treat as no frequency.
int freqOfDigit(char c) {
    switch (c) {
        case '1':
            return 1;
        case '2':
            return 2;
        case '3':
        case '5':
            return 3;
        case '6':
            return 4;
        case '7':
            return 5;
        case '8':
            return 6;
        case '9':
            return 7;
        default:
            return 0;
    }
}

// The slot-code row of a satellite: 0-6, -1 for SBAS and invalid numbers.
int syscodeRow(int sat) {
    int prn;
    const int sys = satsys(sat, &prn);
    // BDS PRNs above 16 take the configurable row; 1 to 16 fall through to the fixed BDS row.
    if (sys == SYS_CMP && prn > 16) return 6;  // BDS-3
    return systemOrderIndex(sys, {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_CMP, SYS_IRN});
}

// Whether code belongs to the signal family of a configured BDS-3 slot code.
bool sameFamily(uint8_t configured, uint8_t code) {
    // Without this test, code 0 would equal an empty slot and be assigned to it.
    if (configured == 0) return false;  // slot not configured
    if (code == configured) return true;
    switch (configured) {
        case C_1I:
            return code == C_1P || code == C_1X;
        case C_2I:
            return code == C_2X || code == C_2Q;
        case C_5I:
            return code == C_5Q || code == C_5X;
        case C_6I:
            return code == C_6X || code == C_6Q;
        default:
            return false;
    }
}

// Reads an integer as "%d" would: whitespace, optional sign, digits.
bool readInt(const char* s, int* value) {
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise turn a good number into the clamp value. That clamp, 100000, lies beyond every PRN
    // range and leaves room for the offsets satid2no adds.
    errno = 0;
    char* end;
    long v = std::strtol(s, &end, 10);
    if (end == s) return false;
    *value = (errno == ERANGE || v > 100000 || v < -100000) ? 100000 : static_cast<int>(v);
    return true;
}

}  // namespace

// sys must be one system, not a combination, since rows are compared for equality. satno(SYS_QZS,
// 193) is 193 - 97 = 96; a PRN outside its range, or a system without a row such as SYS_LEO, gives
// 0.
int satno(int sys, int prn) {
    if (prn < 1) return 0;
    for (const auto& r : kRanges) {
        if (r.sys == sys) return (prn >= r.minprn && prn <= r.maxprn) ? prn + r.offset : 0;
    }
    return 0;
}

// Inverse of satno. Number 100 passes the row ends 32, 59 and 95, stops at 105 and yields QZSS PRN
// 197. For an invalid number the PRN is set to 0 rather than left alone.
int satsys(int sat, int* prn) {
    int sys = SYS_NONE, p = 0;
    if (sat >= 1 && sat <= MAXSAT) {
        for (const auto& r : kRanges) {
            if (sat <= r.maxprn + r.offset) {
                sys = r.sys;
                p = sat - r.offset;
                break;
            }
        }
    }
    if (prn) *prn = p;
    return sys;
}

int systemOrderIndex(int sys, std::initializer_list<int> order) {
    int i = 0;
    for (int s : order) {
        if (s == sys) return i;
        i++;
    }
    return -1;
}

// Groups are 0 to 4, with BDS at 3 and IRNSS at 4, so they are not interchangeable with the values
// of sysindex, where QZSS has its own place.
int satsysindex(int sat, int* prn) {
    // GPS, QZSS, SBAS and invalid numbers share group 0
    return std::max(0, systemOrderIndex(satsys(sat, prn), {SYS_GPS, SYS_GLO, SYS_GAL, SYS_CMP, SYS_IRN}));
}

int sysindex(int sys) {
    return systemOrderIndex(sys, {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_CMP, SYS_IRN, SYS_LEO});
}

// Names indexes 0 to 5 of sysindex; its SYS_LEO index 6 comes out as "UNKNOWN".
const char* sysindex2name(int index) {
    static const char* const kNames[6] = {"GPS", "GLONASS", "GALILEO", "QZSS", "BEIDOU", "IRNSS"};
    return (index >= 0 && index < 6) ? kNames[index] : "UNKNOWN";
}

// Accepts a bare PRN or a system letter with a number; text after the digits is ignored. "J01"
// becomes PRN 193 and satellite 96, "S20" becomes PRN 120 and satellite 176, the same as plain
// "120".
int satid2no(const char* id) {
    if (!id) return 0;
    int prn;
    if (readInt(id, &prn)) {
        if (prn >= 1 && prn <= 32) return satno(SYS_GPS, prn);
        if (prn >= 120 && prn <= 142) return satno(SYS_SBS, prn);
        if (prn >= 193 && prn <= 202) return satno(SYS_QZS, prn);
        return 0;
    }
    char code = id[0];
    if (code == '\0' || !readInt(id + 1, &prn)) return 0;
    int sys;
    switch (code) {
        case 'G':
            sys = SYS_GPS;
            break;
        case 'R':
            sys = SYS_GLO;
            break;
        case 'E':
            sys = SYS_GAL;
            break;
        case 'J':
            sys = SYS_QZS;
            prn += 192;
            break;
        case 'C':
            sys = SYS_CMP;
            break;
        case 'I':
            sys = SYS_IRN;
            break;
        case 'S':
            sys = SYS_SBS;
            prn += 100;
            break;
        case 'L':
            sys = SYS_LEO;
            prn -= 1;
            break;
        default:
            return 0;
    }
    return satno(sys, prn);
}

// Writes at most three characters and a terminator, so id needs room for 4. The SBAS form has no
// letter, and satid2no reads it back through its bare-number branch.
void satno2id(int sat, char* id) {
    if (!id) return;
    int prn;
    switch (satsys(sat, &prn)) {
        case SYS_GPS:
            tfp_sprintf(id, "G%02d", prn);
            return;
        case SYS_GLO:
            tfp_sprintf(id, "R%02d", prn);
            return;
        case SYS_GAL:
            tfp_sprintf(id, "E%02d", prn);
            return;
        case SYS_QZS:
            tfp_sprintf(id, "J%02d", prn - 192);
            return;
        case SYS_CMP:
            tfp_sprintf(id, "C%02d", prn);
            return;
        case SYS_IRN:
            tfp_sprintf(id, "I%02d", prn);
            return;
        case SYS_SBS:
            tfp_sprintf(id, "%03d", prn);
            return;
        default:
            id[0] = '\0';
            return;
    }
}

char* satid(int sat) {
    // One buffer per thread: the next call on the same thread overwrites the text, so two results
    // cannot be used in one print call.
    thread_local char buff[64];
    satno2id(sat, buff);
    return buff;
}

int satexclude(int sat, int svh, const ProcessingOptions* opt) {
    // Comes before the per-satellite setting, so a negative health value excludes even a satellite
    // marked 2.
    if (svh < 0) return 1;
    int sys = satsys(sat, nullptr);
    if (opt) {
        uint8_t ex = (sat >= 1 && sat <= MAXSAT) ? opt->excluded_satellites[sat - 1] : 0;
        if (ex == 1) return 1;
        // Setting 2 forces the satellite in, skipping both the system selection and the health
        // test below.
        if (ex == 2) return 0;
        if (!(sys & opt->systems)) return 1;
    }
    // Bit 0 is ignored for QZSS: health 1 becomes 0 and passes, health 3 becomes 2 and is still
    // excluded.
    if (sys == SYS_QZS) svh &= ~1;
    if (svh) {
        trace(3, "unhealthy satellite: sat=%3d svh=%02X\n", sat, svh);
        return 1;
    }
    return 0;
}

// Returns 1 when the signal is below the mask; equality passes, and a disabled mask or an index
// out of range gives 0. The nine mask values stand at 5, 15 up to 85 degrees.
int testsnr(int base, int freq, double el, double snr, const SnrMask* mask) {
    if (!mask || base < 0 || base > 1 || !mask->ena[base] || freq < 0 || freq > 2) return 0;
    double a = (el * 57.29577951308232 + 5.0) / 10.0;
    double fi = std::floor(a);
    const double* v = mask->mask[freq];
    double threshold;
    // Written as a negation so that a NaN elevation also lands here and never reaches the integer
    // conversion below.
    if (!(fi > 0.0)) {
        threshold = v[0];
    } else if (fi >= 9.0) {
        threshold = v[8];
    } else {
        int i = static_cast<int>(fi);
        // Linear interpolation between neighbours. At 30 degrees a is 3.5 and i is 3, so the
        // threshold is half of v[2] (25 degrees) plus half of v[3] (35 degrees).
        threshold = (1.0 - (a - i)) * v[i - 1] + (a - i) * v[i];
    }
    return threshold > snr ? 1 : 0;
}

uint8_t obs2code(const char* obs, int* freq) {
    if (freq) *freq = 0;
    if (!obs) return 0;
    for (int i = 1; i <= MAXCODE; i++) {
        if (std::strcmp(kObsCodes[i], obs) == 0) {
            if (freq) *freq = freqOfDigit(obs[0]);
            return static_cast<uint8_t>(i);
        }
    }
    return 0;
}

const char* code2obs(uint8_t code, int* freq) {
    if (code < 1 || code > MAXCODE) {
        if (freq) *freq = 0;
        return "";
    }
    if (freq) *freq = freqOfDigit(kObsCodes[code][0]);
    return kObsCodes[code];
}

void setcodepri(int sys, int freq, const char* pri) {
    trace(3, "setcodepri:sys=%d freq=%d pri=%s\n", sys, freq, pri ? pri : "");
    if (freq < 1 || freq > 7 || !pri) return;
    std::lock_guard<std::mutex> lock(g_codepriLock);
    for (int row = 0; row < 7; row++) {
        // sys is a bit mask here, so one call can set the same text for several systems, unlike
        // getcodepri, which wants exactly one.
        if (!(sys & kPriSys[row])) continue;
        // A text longer than a cell keeps its first 15 letters (the highest priorities).
        std::strncpy(codepris[row][freq - 1], pri, kPriLen - 1);
        codepris[row][freq - 1][kPriLen - 1] = '\0';
    }
}

// Ranks a code, higher being better: 15 if the option text names it, otherwise 14 minus its place
// in the priority letters. With the default GPS list "CPYWMNSL", 1C gives 14, 1W gives 11 and 1X
// gives 0.
int getcodepri(int sys, uint8_t code, const char* opt) {
    int row = -1;
    for (int i = 0; i < 7; i++) {
        if (kPriSys[i] == sys) row = i;
    }
    int f;
    const char* obs = code2obs(code, &f);
    if (row < 0 || f == 0) return 0;

    if (opt) {
        const char* prefix = kPriPrefix[row];
        for (const char* p = std::strchr(opt, '-'); p; p = std::strchr(p + 1, '-')) {
            if (std::strncmp(p, prefix, 3) != 0) continue;
            // The two characters after the prefix, leading white space skipped ("%2s").
            const char* q = p + 3;
            while (*q == ' ' || (*q >= '\t' && *q <= '\r')) q++;
            char str[3] = {};
            for (int k = 0; k < 2 && q[k] && !(q[k] == ' ' || (q[k] >= '\t' && q[k] <= '\r')); k++)
                str[k] = q[k];
            // An entry for another band is passed over. The first one for this band decides: with
            // "-GL1W", GPS 1W scores 15 and each other band-1 code 0, whatever the priority table
            // says.
            if (str[0] == '\0' || str[0] != obs[0]) continue;
            return str[1] == obs[1] ? 15 : 0;
        }
    }
    std::lock_guard<std::mutex> lock(g_codepriLock);
    const char* p = std::strchr(codepris[row][f - 1], obs[1]);
    return p ? 14 - static_cast<int>(p - codepris[row][f - 1]) : 0;
}

void setsyscode(int sys, const uint8_t* codes) {
    // codes must hold three entries, for slots 0 to 2. A sys other than 255 changes nothing.
    if (sys != 255 || !codes) return;
    g_bds3Codes.store(packCodes(codes[0], codes[1], codes[2]));
}

// Gives the slot counted from 1, or 0 for none, whereas index2code counts slots from 0.
int code2index(int sat, uint8_t code) {
    int f;
    code2obs(code, &f);
    int prn;
    switch (satsys(sat, &prn)) {
        case SYS_GAL:
            if (f == 5) return 2;
            break;
        case SYS_CMP:
            if (prn <= 16) {
                if (f == 2) return 1;
                if (f == 5) return 2;
                if (f == 4) return 3;
                break;
            } else {
                uint32_t row = g_bds3Codes.load();
                for (int slot = 0; slot < 3; slot++) {
                    // Slots are tried in order and the first match wins. With the default codes
                    // 40, 24 and 42, code 25 ("5Q") belongs to the family of 24 and returns 2.
                    if (sameFamily(static_cast<uint8_t>(row >> (8 * slot)), code)) return slot + 1;
                }
                return 0;
            }
        case SYS_IRN:
            return 1;
        default:
            break;
    }
    return f <= 3 ? f : 0;
}

// -1 means no row or a bad slot, while 0 means the slot exists but has no code, as in GLONASS slot
// 2.
int index2code(int sat, int slot) {
    int row = syscodeRow(sat);
    if (row < 0 || slot < 0 || slot > 2) return -1;
    if (row == 6) return static_cast<uint8_t>(g_bds3Codes.load() >> (8 * slot));
    return kSysCode[row][slot];
}

// Expects a PRN as satsys reports it, not a satellite number; PRNs 199 to 201 are satellites 102
// to 104.
int GetQzssSatType(int prn) {
    return (prn >= 199 && prn <= 201) ? 1 : 0;
}
