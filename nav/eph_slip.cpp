// QZSS transmission patterns and the raw subframe store.
#include "nav/eph_slip.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/bitfuncs.h"
#include "nav/glonass_hamming.h"
#include "nav/glonass_time_mark.h"
#include "runtime/trace.h"

namespace {

// Keeps raw navigation subframes in one byte array, m_SavedEph, and plays them back as the bits a
// satellite sends at a given time; it also learns which page QZSS sends when. SaveEph brings a
// subframe close to its sent form and files it at the offset from GetFrameLocation. Get8BitEph
// asks GetNavStatus what is on air, borrows a page from another satellite if the slot is empty,
// refreshes the time fields on request and cuts out eight bits. The pattern in g_tpt selects the
// QZSS page for subframes 4 and 5, and a copy of it lives in the same array.
constexpr uint32_t kCountsPerWeek = 100800;

// Two modes share these fields. With hasTPT 0 the tables are runs being recorded, and first4 and
// first5 are the counts of their entry 0; with hasTPT 1 they are repeating patterns, and the error
// fields track pages that disagree. All zero is the start state.
struct TptState {
    uint8_t table4[kTptTableSize];
    uint8_t table5[kTptTableSize];
    int len4, len5;  // pattern length once learned, run length while learning
    int hasTPT;
    uint32_t first4, first5;
    int errors4, errors5;
    uint32_t lastError4, lastError5;
    uint32_t lastSow;
};

// Guards g_tpt and m_SavedEph. Recursive because locked functions call each other, such as
// QzssSow2Svid calling QzssSow2Pnum.
std::recursive_mutex g_lock;
TptState g_tpt{};
uint8_t m_SavedEph[kSavedEphSize];

const uint8_t kDefaultTable4[] = {51, 56};
const uint8_t kDefaultTable5[] = {1, 61, 2, 61, 7, 61, 3, 61, 0, 61, 0, 61, 0, 61, 0, 61, 0, 61, 55, 61};

int floorMod(long a, int n) {
    const long r = a % n;
    // C++ remainders take the dividend's sign. Count 0 of subframe 5 has page index -1, which must
    // become position 19 in a pattern of 20.
    return static_cast<int>(r < 0 ? r + n : r);
}

// Pattern position of a count: subframe 4 pages have counts 4 mod 5, subframe 5 pages 0 mod 5.
long pageIndex(int subframe, uint32_t count) {
    return (static_cast<long>(count) - (subframe == 4 ? 4 : 5)) / 5;
}

void writeCopy(int len4, const uint8_t* table4, int len5, const uint8_t* table5) {
    uint8_t* copy = m_SavedEph + kStoreTptCopy;
    // The copy holds 64 entries per table; a longer pattern is saved as not learned.
    const int l4 = (len4 > 0 && len4 <= kTptCopyEntries) ? len4 : 0;
    const int l5 = (len5 > 0 && len5 <= kTptCopyEntries) ? len5 : 0;
    copy[0] = static_cast<uint8_t>(l4);
    copy[1] = static_cast<uint8_t>(l5);
    // Clearing first leaves no entries of an older, longer pattern behind.
    memset(copy + 2, 0, 2 * kTptCopyEntries);
    if (l4 && table4) memcpy(copy + 2, table4, static_cast<size_t>(l4));
    if (l5 && table5) memcpy(copy + 2 + kTptCopyEntries, table5, static_cast<size_t>(l5));
}

// Pattern of a learning run: the period of its first five entries, rotated so that
// position 0 belongs to the counts whose page index is a multiple of the period.
int extractPattern(uint8_t* table, int runLen, long firstIndex) {
    int period = 0;
    // The shortest shift at which the first five entries recur is taken; a run below six entries
    // has nothing to compare and gives 0.
    for (int n = 1; n + 4 < runLen; n++) {
        if (memcmp(table, table + n, 5) == 0) {
            period = n;
            break;
        }
    }
    if (period == 0) return 0;
    int shift = -1;
    // With period 2 and first index 7, index 8 is the first multiple, so shift is 1 and pattern[0]
    // takes table[1].
    for (int j = 0; j < period; j++) {
        if (floorMod(firstIndex + j, period) == 0) {
            shift = j;
            break;
        }
    }
    if (shift < 0) return 0;
    // Rotating in place would overwrite entries still to be read.
    uint8_t pattern[kTptTableSize];
    for (int k = 0; k < period; k++) pattern[k] = table[(shift + k) % period];
    memcpy(table, pattern, static_cast<size_t>(period));
    return period;
}

void learnPage(uint8_t* table, int* len, uint32_t* first, uint32_t count, int svid, int subframe) {
    if (count != g_tpt.lastSow) {
        int pos = *len < 0 ? 0 : *len;
        // A run must be gapless, one page every 5 counts: with first 104 and three entries, only
        // count 119 extends it. A missed page or the week's wrap to a lower count restarts it at
        // entry 0.
        if (count < *first || count - *first != 5u * static_cast<uint32_t>(pos)) pos = 0;
        if (pos >= kTptTableSize - 1) pos = 0;  // a run never grows past the working table
        table[pos] = static_cast<uint8_t>(svid);
        *len = pos + 1;
        trace(2, "QZSS TPT%d[%u]=%d;\n", subframe, count, svid);
        if (*len == 1) *first = count;
    } else if (*len > 0 && table[*len - 1] != svid) {
        // Two SVIDs for the same count contradict each other, so the whole run is discarded.
        trace(2, "QZSS TPT%d Error[%u]=%d %d;\n", subframe, count, table[*len - 1], svid);
        *len = 0;
    }
}

void checkPage(const uint8_t* table, int* len, int* errors, uint32_t* lastError, uint32_t count, int svid,
               int subframe) {
    if (*len <= 0) return;
    const int pos = floorMod(pageIndex(subframe, count), *len);
    if (table[pos] == svid) return;
    trace(2, "QZSS TPT%d Changed[%u]=%d %d;\n", subframe, count, table[pos], svid);
    *lastError = count;
    // The eleventh mismatch drops the pattern; up to ten are tolerated, and forgetOldErrors clears
    // them in time.
    if (++*errors > 10) {
        *errors = 0;
        *lastError = 0;
        *len = 0;
    }
}

void forgetOldErrors(int len, int* errors, uint32_t* lastError, uint32_t count) {
    if (len <= 0 || *errors == 0) return;
    // Allows for the week wrap: last error 100790 and count 5 are 15 counts apart.
    const uint32_t since = count >= *lastError ? count - *lastError : count - *lastError + kCountsPerWeek;
    // Two full passes of the pattern without a new mismatch, each page taking 5 counts: for 20
    // pages, more than 200 counts.
    if (since > 2u * 5u * static_cast<uint32_t>(len)) {
        *errors = 0;
        *lastError = 0;
    }
}

}  // namespace

// Checks a page against the known pattern, or adds it to the runs while none is known. Counts must
// arrive in order for learning, since a jump restarts the run.
void ProcessQzssTPT(int subframe, uint32_t count, int svid) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    TptState& s = g_tpt;
    if (s.hasTPT) {
        if (subframe == 5) checkPage(s.table5, &s.len5, &s.errors5, &s.lastError5, count, svid, 5);
        if (subframe == 4) checkPage(s.table4, &s.len4, &s.errors4, &s.lastError4, count, svid, 4);
        // Learning resumes only when both patterns are gone; until then lookups for the dropped
        // one give -1.
        if (s.len4 == 0 && s.len5 == 0) s.hasTPT = 0;
        forgetOldErrors(s.len5, &s.errors5, &s.lastError5, count);
        forgetOldErrors(s.len4, &s.errors4, &s.lastError4, count);
    } else {
        // Taken before lastSow is updated below, so a repeated subframe 5 count does not start the
        // extraction again.
        const bool newCount = count != s.lastSow;
        if (subframe == 5) learnPage(s.table5, &s.len5, &s.first5, count, svid, 5);
        if (subframe == 4) learnPage(s.table4, &s.len4, &s.first4, count, svid, 4);
        // 69 entries let extractPattern test a period of 64, the longest the saved copy holds, as
        // 64 + 4 < 69.
        if (subframe == 5 && newCount && s.len4 >= 69 && s.len5 >= 69) {
            const int n4 = extractPattern(s.table4, s.len4, pageIndex(4, s.first4));
            const int n5 =
                s.len5 >= 6 ? extractPattern(s.table5, s.len5, static_cast<long>(s.first5 / 5) - 1) : 0;
            // The lengths change meaning here from run to period. If neither run repeats, both
            // become 0 and recording starts over.
            s.len4 = n4;
            s.len5 = n5;
            if (n4 || n5) {
                writeCopy(n4, s.table4, n5, s.table5);
                s.errors4 = s.errors5 = 0;
                s.lastError4 = s.lastError5 = 0;
                s.hasTPT = 1;
            }
        }
    }
    s.lastSow = count;
}

int QzssHasGetTPT() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return g_tpt.hasTPT;
}

// Gives -1 while learning, when the tables hold runs that are not yet aligned to the page index.
int QzssSow2Pnum(int subframe, uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!g_tpt.hasTPT || (subframe != 4 && subframe != 5)) return -1;
    const int len = subframe == 4 ? g_tpt.len4 : g_tpt.len5;
    if (len <= 0) return -1;
    return floorMod(pageIndex(subframe, count), len);
}

int QzssPnum2Svid(int subframe, int position) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (!g_tpt.hasTPT || (subframe != 4 && subframe != 5)) return -1;
    const int len = subframe == 4 ? g_tpt.len4 : g_tpt.len5;
    if (position < 0 || position >= len) return -1;
    return subframe == 4 ? g_tpt.table4[position] : g_tpt.table5[position];
}

int QzssSow2Svid(int subframe, uint32_t count) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const int pos = QzssSow2Pnum(subframe, count);
    return pos < 0 ? -1 : QzssPnum2Svid(subframe, pos);
}

int QzssSow2SaveIndex(int subframe, uint32_t count) {
    const int svid = QzssSow2Svid(subframe, count);
    return svid < 0 ? -1 : QzssSvid2Index(svid);
}

// Packs the sparse SVIDs into indexes 0-14. GetNavStatus adds 1 to get the page that selects a
// slot, so a changed mapping would misplace pages already stored.
int QzssSvid2Index(int svid) {
    if (svid >= 0 && svid <= 10) return svid;
    switch (svid) {
        case 51:
            return 11;
        case 55:
            return 12;
        case 56:
            return 13;
        case 61:
            return 14;
        default:
            return -1;
    }
}

void QzssLoadTPT(const uint8_t* copy) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    TptState& s = g_tpt;
    int l4 = copy ? copy[0] : 0, l5 = copy ? copy[1] : 0;
    // Lengths above 64 cannot come from writeCopy and count as absent.
    if (l4 >= 65) l4 = 0;
    if (l5 >= 65) l5 = 0;
    // Both patterns must be present; otherwise both defaults are loaded, so the two tables come
    // from the same source.
    if (l4 && l5) {
        memcpy(s.table4, copy + 2, static_cast<size_t>(l4));
        memcpy(s.table5, copy + 2 + kTptCopyEntries, static_cast<size_t>(l5));
        s.len4 = l4;
        s.len5 = l5;
    } else {
        memcpy(s.table4, kDefaultTable4, sizeof kDefaultTable4);
        memcpy(s.table5, kDefaultTable5, sizeof kDefaultTable5);
        s.len4 = static_cast<int>(sizeof kDefaultTable4);
        s.len5 = static_cast<int>(sizeof kDefaultTable5);
    }
    s.errors4 = s.errors5 = 0;
    s.lastError4 = s.lastError5 = 0;
    s.first4 = s.first5 = 0;
    // Set in either case, so pages are now checked, not learned, until both patterns have been
    // dropped.
    s.hasTPT = 1;
}

// Changes just the saved copy; the pattern in use stays until LoadRawEphFromFlash takes the copy
// up.
void SaveQzssTPT(int len4, const uint8_t* table4, int len5, const uint8_t* table5) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    writeCopy(len4, table4, len5, table5);
}

// Copies the full working tables whatever the lengths, so each buffer needs kTptTableSize bytes.
// While learning, the lengths are those of the runs.
void QzssGetTPT(int* len4, uint8_t* table4, int* len5, uint8_t* table5) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (len4) *len4 = g_tpt.len4;
    if (len5) *len5 = g_tpt.len5;
    if (table4) memcpy(table4, g_tpt.table4, kTptTableSize);
    if (table5) memcpy(table5, g_tpt.table5, kTptTableSize);
}

void QzssResetTPT() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // Goes back to learning from nothing; the copy in m_SavedEph is kept.
    g_tpt = TptState{};
}

void LoadRawEphFromFlash() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    uint8_t copy[2 + 2 * kTptCopyEntries];
    memcpy(copy, m_SavedEph + kStoreTptCopy, sizeof copy);
    QzssLoadTPT(copy);
}

void SaveRawEphToFlash() {
    trace(1, "SaveRawEph:1;");
}

void ClearRawEphFromFlash(int flag) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // Zero marks the slots empty for slotEmpty and sets the saved lengths to 0, so a later load
    // falls back to the default patterns. The pattern in use is unchanged.
    memset(m_SavedEph, 0, sizeof m_SavedEph);
    if (flag) trace(1, "SaveRawEph:1;");
}

int UpdateRawEph() {
    return 0;
}

void RawEphRead(int offset, uint8_t* out, int n) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // A range outside the array is ignored without a report, and out keeps its old contents.
    if (offset < 0 || n < 0 || offset + n > kSavedEphSize) return;
    memcpy(out, m_SavedEph + offset, static_cast<size_t>(n));
}

void RawEphWrite(int offset, const uint8_t* data, int n) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (offset < 0 || n < 0 || offset + n > kSavedEphSize) return;
    memcpy(m_SavedEph + offset, data, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------------------------
// Raw subframe store

namespace {

constexpr const char* kSrc = "nav/EphSlip";
constexpr int kSlot = 38;     // GPS, QZSS, BeiDou slot
constexpr int kGloSlot = 25;  // GLONASS string slot
constexpr int kMaxFrameNum = 5;
constexpr int kPnumD1_4_5 = 24;
constexpr int kPnumD2_1 = 10;
constexpr int kPnumD2_2_3_4 = 6;
constexpr int kPnumD2_5 = 120;
// Slots per frame; strings 1-15 use the first fifteen, and GetFrameLocation never addresses the
// sixteenth.
constexpr int kMaxStringNum = 16;

// The fail argument is pasted in as code, so a return given there leaves the calling function. The
// do/while makes the macro a single statement.
#define EPH_CHECK(cond, text, fail)                     \
    do {                                                \
        if (!(cond)) {                                  \
            OruLogTrace(0, kSrc, __LINE__, "%s", text); \
            fail;                                       \
        }                                               \
    } while (0)

constexpr const char* kTextSaveEph =
    "(nSatId > 0) && (nSatId <= MAXSAT) && (nFrameId > 0) && (nFrameId <= MAX_FRAME_NUM) && (pEphData != "
    "NULL)";
constexpr const char* kTextFrame =
    "(nSatId > 0) && (nSatId <= MAXSAT) && (nFrameId > 0) && (nFrameId <= MAX_FRAME_NUM)";
constexpr const char* kTextD1 = "(nPnum > 0) && (nPnum <= PNUM_D1_4_5)";
constexpr const char* kTextD2_1 = "(nPnum > 0) && (nPnum <= PNUM_D2_1)";
constexpr const char* kTextD2_234 = "(nPnum > 0) && (nPnum <= PNUM_D2_2_3_4)";
constexpr const char* kTextD2_5 = "(nPnum > 0) && (nPnum <= PNUM_D2_5)";
constexpr const char* kTextString = "(nPnum > 0) && (nPnum <= MAX_STRING_NUM-1)";
constexpr const char* kTextNavStatus =
    "(nSatId > 0) && (nSatId <= MAXSAT) && (pFrameId != NULL) && (pPnum != NULL) && (pBit != NULL)";
constexpr const char* kTextSat = "(nSatId > 0) && (nSatId <= MAXSAT)";
constexpr const char* kTextGet8 = "(nSatId > 0) && (nSatId <= MAXSAT) && (pEphOut != NULL)";

bool isBdsGeoPrn(int prn) {
    return prn >= 1 && prn <= 5;
}

int slotBytes(int sys) {
    return sys == SYS_GLO ? kGloSlot : kSlot;
}

// Looks at the first byte alone: 0 after ClearRawEphFromFlash, 255 after ClearSatRawEphFrm. A slot
// of GLONASS chips cannot start with either, as each pair holds a 0 and a 1.
bool slotEmpty(int loc) {
    return m_SavedEph[loc] == 0 || m_SavedEph[loc] == 255;
}

// 30-bit word w (0-9) of a 300-bit slot, and its writer.
uint32_t slotWord(const uint8_t* slot, int w) {
    return getbitu(slot, 30 * w, 30);
}

void setSlotWord(uint8_t* slot, int w, uint32_t v) {
    uint8_t be[4];
    Bit_DevideU32(be, v << 2);
    Bit_Inject(slot, 30 * w, 300, be, 0, 30);
}

// Remainder of a 15-bit block (first bit the coefficient of x^14) by x^4 + x + 1.
uint32_t bchCheck(uint32_t info11) {
    // Binary long division: info 1 becomes 0x10, bit 4 causes one XOR with 0x13, and the check is
    // 0x3.
    uint32_t r = info11 << 4;
    for (int i = 14; i >= 4; i--)
        if (r & (1u << i)) r ^= 0x13u << (i - 4);
    return r & 0xFu;
}

// De-interleaved layout (11 + 11 information bits, 4 + 4 check bits) to the
// transmission form: the two 15-bit halves bit by bit.
uint32_t bdsInterleave(uint32_t w) {
    // b joins the first 11 information bits with the first 4 check bits, and a joins the second
    // ones; b's bit then goes out ahead of a's in each pair.
    const uint32_t b = (((w >> 19) & 0x7FFu) << 4) | ((w >> 4) & 0xFu);
    const uint32_t a = (((w >> 8) & 0x7FFu) << 4) | (w & 0xFu);
    uint32_t out = 0;
    for (int i = 14; i >= 0; i--) out = (out << 2) | (((b >> i) & 1u) << 1) | ((a >> i) & 1u);
    return out;
}

// The 200 chips of a GLONASS string (85 bits): relative code, meander pairs, time mark.
void gloChips(const uint8_t* str85, uint8_t* out25) {
    memset(out25, 0, kGloSlot);
    int prev = 0;
    for (int j = 0; j < 85; j++) {
        // Each bit is XORed with the previous result, then sent as r and its opposite: data 0, 1,
        // 1 gives r 0, 1, 0 and chips 01 10 01.
        const int r = static_cast<int>(getbitu(str85, j, 1)) ^ prev;
        prev = r;
        setbitu(out25, 2 * j, 1, static_cast<uint32_t>(r));
        setbitu(out25, 2 * j + 1, 1, static_cast<uint32_t>(1 - r));
    }
    for (int k = 0; k < 30; k++) setbitu(out25, 170 + k, 1, kGloTimeMarkChips[k] == '1' ? 1u : 0u);
}

// Recomputes the eight check bits b8..b1 (string bits 77-84) of an 85-bit string.
void gloSetCheckBits(uint8_t* str) {
    // Cleared first so that the old check bits cannot enter the new parities.
    setbitu(str, 77, 8, 0);
    uint8_t beta[8] = {};
    for (int k = 0; k < 7; k++) {
        int p = 0;
        for (int i = 0; i < 11; i++)
            p ^= std::popcount(static_cast<unsigned>(str[i] & glonass_hamming::kMasks[k][i])) & 1;
        beta[k] = static_cast<uint8_t>(p);
        setbitu(str, 85 - (k + 1), 1, beta[k]);  // b(k+1) is string bit 84 - k
    }
    int all = 0;
    for (int i = 0; i < 11; i++)
        all ^= std::popcount(static_cast<unsigned>(str[i] & glonass_hamming::kMasks[7][i])) & 1;
    setbitu(str, 77, 1, static_cast<uint32_t>(all));  // b8: overall parity even
}

}  // namespace

// Rebuilds the parity of a left-aligned 30-bit word from its 24 data bits and the last two bits of
// the word before it. With solve set, the two lowest data bits may change too.
void GPSHammingEncode(uint8_t* word, int d29, int d30, int solve) {
    if (!word) return;
    uint32_t w = getbitu(word, 0, 30);
    uint32_t d = w >> 6;  // d1 in bit 23
    auto parity = [&](uint32_t data) {
        uint32_t x = (static_cast<uint32_t>(d29 & 1) << 25) | (static_cast<uint32_t>(d30 & 1) << 24) | data;
        uint32_t coded = 0;
        encode_word(x, &coded);
        return coded;
    };
    if (solve) {
        // Tries the four values of the two low data bits until the last two parity bits are 0, so
        // that the next word can be coded from zero bits.
        for (uint32_t t = 0; t < 4; t++) {
            const uint32_t cand = (d & ~3u) | t;
            if ((parity(cand) & 3u) == 0) {
                d = cand;
                break;
            }
        }
    }
    const uint32_t coded = parity(d);
    setbitu(word, 0, 30, coded & 0x3FFFFFFFu);
}

// Returns a byte offset into m_SavedEph, or -1 where no slot exists. Page is ignored for frames
// 1-3 except on GLONASS and the BeiDou PRNs 1-5.
int GetFrameLocation(int sat, int frame, int page) {
    EPH_CHECK(sat > 0 && sat <= MAXSAT && frame > 0 && frame <= kMaxFrameNum, kTextFrame, return -1);
    int prn = 0;
    const int sys = satsys(sat, &prn);
    if (sys == SYS_GPS || sys == SYS_QZS) {
        int base;
        if (sys == SYS_GPS && prn >= 1 && prn <= 32)
            base = kStoreGps + (prn - 1) * 2014;
        else if (sys == SYS_QZS && prn >= 193 && prn <= 202)
            base = kStoreQzs + (prn - 193) * 2014;
        else
            return -1;
        if (frame <= 3) return base + kSlot * (frame - 1);
        if (page < 1 || page > 25) return -1;
        // Three single slots, then 25 for each of frames 4 and 5, make 53 slots or 2014 bytes per
        // satellite. PRN 2, frame 5, page 1 lies 2014 + 38 * 28 = 3078 bytes after kStoreGps.
        return base + kSlot * (3 + (frame - 4) * 25 + page - 1);
    }
    if (sys == SYS_CMP && prn >= 6 && prn <= 63) {
        // 3 + 2 * 24 = 51 slots of 38 bytes make 1938.
        const int base = kStoreBds + (prn - 6) * 1938;
        if (frame <= 3) return base + kSlot * (frame - 1);
        EPH_CHECK(page > 0 && page <= kPnumD1_4_5, kTextD1, return -1);
        return base + kSlot * (3 + (frame - 4) * 24 + page - 1);
    }
    if (sys == SYS_CMP && isBdsGeoPrn(prn)) {
        // 10 pages of frame 1, 6 for each of frames 2-4 and 120 of frame 5 make 148 slots, or 5624
        // bytes; frame 5 starts at slot 28.
        const int base = kStoreBdsGeo + (prn - 1) * 5624;
        if (frame == 1) {
            EPH_CHECK(page > 0 && page <= kPnumD2_1, kTextD2_1, return -1);
            return base + kSlot * (page - 1);
        }
        if (frame <= 4) {
            EPH_CHECK(page > 0 && page <= kPnumD2_2_3_4, kTextD2_234, return -1);
            return base + kSlot * (10 + (frame - 2) * 6 + page - 1);
        }
        EPH_CHECK(page > 0 && page <= kPnumD2_5, kTextD2_5, return -1);
        return base + kSlot * (28 + page - 1);
    }
    if (sys == SYS_GLO && prn >= 1 && prn <= 27) {
        EPH_CHECK(page > 0 && page <= kMaxStringNum - 1, kTextString, return -1);
        // Page is the string number here: frame 2, string 3 of PRN 1 is slot 18, at offset 450.
        return kStoreGlo + (prn - 1) * 2000 + ((frame - 1) * kMaxStringNum + page - 1) * kGloSlot;
    }
    return -1;
}

// Works out what a satellite is sending from the time alone. Frame and page count from 1 and bit
// from 0; a QZSS page of 0 means none is known, and GetFrameLocation rejects it for subframes 4
// and 5.
int GetNavStatus(int sat, GnssTime time, int* frame, int* page, int* bit, double* seconds) {
    EPH_CHECK(sat > 0 && sat <= MAXSAT && frame && page && bit, kTextNavStatus, return -1);
    int prn = 0;
    const int sys = satsys(sat, &prn);
    double s;
    if (sys == SYS_GPS || sys == SYS_QZS) {
        s = time2gpst(time, nullptr);
        // At 768 s k is 128, which is frame 4, page 1: the 25 pages of 30 s repeat after 750 s.
        const long k = static_cast<long>(std::floor(s / 6.0));
        *frame = static_cast<int>(k % 5) + 1;
        *page = 1;
        if (*frame >= 4) {
            if (sys == SYS_GPS) {
                *page = static_cast<int>((k / 5) % 25) + 1;
            } else {
                std::lock_guard<std::recursive_mutex> lock(g_lock);
                *page = 0;
                const int len = *frame == 4 ? g_tpt.len4 : g_tpt.len5;
                if (g_tpt.hasTPT && len > 0) {
                    // k numbers the current subframe and is one less than the count pageIndex
                    // takes, hence 3 and 4 in place of 4 and 5.
                    const int pos = floorMod((k - (*frame == 4 ? 3 : 4)) / 5, len);
                    const int svid = *frame == 4 ? g_tpt.table4[pos] : g_tpt.table5[pos];
                    const int idx = QzssSvid2Index(svid);
                    *page = idx < 0 ? 0 : idx + 1;
                }
            }
        }
        *bit = static_cast<int>((s - 6.0 * k) * 1000.0 / 20.0);
    } else if (sys == SYS_GLO) {
        GnssTime day;
        s = time2sec(gpst2utc(time), &day) + 10800.0;
        // The three-hour shift can take s past 86400. The frame number still comes out right, as a
        // day has 2880 of these 30 s frames, a multiple of 5.
        const long r = static_cast<long>(std::floor(s / 30.0));
        *frame = static_cast<int>(r % 5) + 1;
        *page = static_cast<int>(std::floor((s - 30.0 * r) / 2.0)) + 1;
        *bit = static_cast<int>((s - 30.0 * r - 2.0 * (*page - 1)) * 1000.0 / 10.0);
    } else if (sys == SYS_CMP && prn >= 6 && prn <= 63) {
        s = time2bdt(gpst2bdt(time), nullptr);
        const long r = static_cast<long>(std::floor(s / 6.0));
        *frame = static_cast<int>(r % 5) + 1;
        *page = *frame <= 3 ? 1 : static_cast<int>((r / 5) % 24) + 1;
        *bit = static_cast<int>((s - 6.0 * r) * 1000.0 / 20.0);
    } else if (sys == SYS_CMP && isBdsGeoPrn(prn)) {
        s = time2bdt(gpst2bdt(time), nullptr);
        const long r = static_cast<long>(std::floor(s / 0.6));
        *frame = static_cast<int>(r % 5) + 1;
        // Pages cycle separately for each frame number: at 34 s r is 56, so frame 2, and 11 modulo
        // 6 gives page 6.
        const int pages = *frame == 1 ? 10 : *frame <= 4 ? 6 : 120;
        *page = static_cast<int>((r / 5) % pages) + 1;
        *bit = static_cast<int>((s - 0.6 * r) * 1000.0 * 0.5);
    } else {
        return -1;
    }
    if (seconds) *seconds = s;
    return 0;
}

// Codes whatever does not depend on the time. The GPS and QZSS HOW, BeiDou words 1 and 2 and
// GLONASS string 1 are left as given, to be finished on reading.
int SaveEph(int sat, int frame, int page, const uint8_t* data) {
    EPH_CHECK(sat > 0 && sat <= MAXSAT && frame > 0 && frame <= kMaxFrameNum && data, kTextSaveEph,
              return -1);
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    const int loc = GetFrameLocation(sat, frame, page);
    if (loc < 0) return -1;
    uint8_t* slot = m_SavedEph + loc;
    const int sys = satsys(sat, nullptr);
    if (sys == SYS_GPS || sys == SYS_QZS) {
        memcpy(slot, data, kSlot);
        int d29 = 0, d30 = 0;
        for (int w = 0; w < 10; w++) {
            if (w == 0 || w == 2) d29 = d30 = 0;  // after no word, and after the HOW
            if (w != 1) {
                uint8_t word[4];
                Bit_DevideU32(word, slotWord(slot, w) << 2);
                // Word 10 is solved to end in 00, matching the zero bits from which the first word
                // of a subframe is coded.
                GPSHammingEncode(word, d29, d30, w == 9);
                setSlotWord(slot, w, getbitu(word, 0, 30));
            }
            // Read back after coding, as the next word's parity depends on the last two bits now
            // stored.
            const uint32_t v = slotWord(slot, w);
            d29 = static_cast<int>((v >> 1) & 1u);
            d30 = static_cast<int>(v & 1u);
        }
    } else if (sys == SYS_GLO) {
        // String 1 carries the time of day, so its 85 bits stay raw in 11 bytes; the others are
        // stored as chips.
        if (page == 1) {
            memset(slot, 0, kGloSlot);
            memcpy(slot, data, 11);
        } else {
            uint8_t chips[kGloSlot];
            gloChips(data, chips);
            memcpy(slot, chips, kGloSlot);
        }
    } else if (sys == SYS_CMP) {
        memcpy(slot, data, kSlot);
        for (int w = 2; w < 10; w++) setSlotWord(slot, w, bdsInterleave(slotWord(slot, w)));
    } else {
        return -1;
    }
    return 0;
}

void ClearSatRawEphFrm(int sat, GnssTime time) {
    EPH_CHECK(sat > 0 && sat <= MAXSAT, kTextSat, return );
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    int frame = 0, page = 0, bit = 0;
    if (GetNavStatus(sat, time, &frame, &page, &bit, nullptr) != 0) return;
    const int loc = GetFrameLocation(sat, frame, page);
    if (loc < 0) return;
    // 255, unlike 0, also keeps GetAlmFromOtherSat from filling the slot again.
    memset(m_SavedEph + loc, 255, static_cast<size_t>(slotBytes(satsys(sat, nullptr))));
}

// Fills ownSlot with the same page of the first other satellite that has it. Returns 0 if the
// copy's time is within 9 s or the system is GLONASS, 1 if the time is further off, and -1 if
// nothing was copied.
int GetAlmFromOtherSat(int sat, int frame, int page, int ownSlot, GnssTime time) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (sat <= 0 || sat > MAXSAT || ownSlot < 0 || ownSlot + kSlot > kSavedEphSize) return -1;
    if (m_SavedEph[ownSlot] == 255) return -1;
    int prn = 0;
    const int sys = satsys(sat, &prn);
    struct Range {
        int sys, first, last;
    } ranges[2] = {};
    int nr = 0;
    // Pages outside these cases, such as GPS frames 1-3 or GLONASS strings 1-4, get no range and
    // so end in -1.
    if ((sys == SYS_GPS || sys == SYS_QZS) && frame >= 4) {
        ranges[nr++] = {SYS_GPS, 1, 32};
        ranges[nr++] = {SYS_QZS, 193, 202};
    } else if (sys == SYS_CMP && prn >= 6 && frame >= 4) {
        ranges[nr++] = {SYS_CMP, 6, 63};
    } else if (sys == SYS_CMP && isBdsGeoPrn(prn) && frame >= 2) {
        ranges[nr++] = {SYS_CMP, 2, 5};
    } else if (sys == SYS_GLO && page >= 5) {
        ranges[nr++] = {SYS_GLO, 1, 27};
    }
    for (int i = 0; i < nr; i++) {
        for (int p = ranges[i].first; p <= ranges[i].last; p++) {
            const int donor = satno(ranges[i].sys, p);
            if (!donor || donor == sat) continue;
            const int loc = GetFrameLocation(donor, frame, page);
            if (loc < 0 || slotEmpty(loc)) continue;
            const int n = slotBytes(sys);
            // The copy stays in the store, so the next call for this page finds the slot filled.
            memmove(m_SavedEph + ownSlot, m_SavedEph + loc, static_cast<size_t>(n));
            if (sys == SYS_GLO) return 0;
            const uint8_t* own = m_SavedEph + ownSlot;
            double copyTime, now;
            if (sys == SYS_CMP) {
                // The SOW has 8 bits in word 1 and 12 in word 2; the 12 are contiguous because
                // word 2 is stored de-interleaved.
                copyTime = static_cast<double>((getbitu(own, 18, 8) << 12) | getbitu(own, 30, 12));
                now = time2bdt(gpst2bdt(time), nullptr);
            } else {
                copyTime = getbitu(own, 30, 17) * 6.0;
                now = time2gpst(time, nullptr);
            }
            return std::fabs(copyTime - now) > 9.0 ? 1 : 0;
        }
    }
    return -1;
}

namespace {

// Brings the time fields of a stored page up to date for the time; GLONASS string 1
// is re-encoded into `chips` (its slot keeps the raw string).
void refreshTimeFields(int sat, int frame, int page, uint8_t* slot, GnssTime time, uint8_t* chips) {
    // Writes to the stored slot itself, so the new time stays there; the caller must hold g_lock.
    int prn = 0;
    const int sys = satsys(sat, &prn);
    if (sys == SYS_GPS || sys == SYS_QZS) {
        // The store keeps the HOW's data bits true (as SaveEph takes them); its parity is
        // that of the word as sent after the TLM word.
        long count = static_cast<long>(time2gpst(time, nullptr) / 6.0) + 1;
        // The count names the start of the next subframe, so the last one of the week carries 0:
        // 604797 s gives 100799 + 1.
        if (count > 100799) count = 0;
        const uint32_t tlm = slotWord(slot, 0);
        const int d29 = static_cast<int>((tlm >> 1) & 1u), d30 = static_cast<int>(tlm & 1u);
        uint32_t hv = slotWord(slot, 1);
        hv = (hv & ~(0x1FFFFu << 13)) | (static_cast<uint32_t>(count) << 13);
        uint8_t how[4];
        Bit_DevideU32(how, hv << 2);
        GPSHammingEncode(how, d29, d30, 1);
        uint32_t sent = getbitu(how, 0, 30);
        // Turns the data bits back to their true form for the store; Get8BitEph complements them
        // on its own copy.
        if (d30) sent ^= 0x3FFFFFC0u;
        setSlotWord(slot, 1, sent);
    } else if (sys == SYS_CMP) {
        const double s = time2bdt(gpst2bdt(time), nullptr);
        uint32_t sow;
        if (isBdsGeoPrn(prn))
            sow = static_cast<uint32_t>(std::floor(s / 3.0)) * 3u;
        else
            sow = static_cast<uint32_t>(std::floor(s / 6.0)) * 6u;
        // word 1: SOW high 8 bits, BCH over its last 15 bits
        uint32_t w1 = slotWord(slot, 0);
        // SOW 604794 splits into 147 here and 2682 for word 2.
        w1 = (w1 & ~(0xFFu << 4)) | (((sow >> 12) & 0xFFu) << 4);
        w1 = (w1 & ~0xFu) | bchCheck((w1 >> 4) & 0x7FFu);
        setSlotWord(slot, 0, w1);
        // word 2 (kept de-interleaved): SOW low 12 bits, its check bits, then interleaved
        uint32_t w2 = slotWord(slot, 1);
        w2 = (w2 & ~(0xFFFu << 18)) | ((sow & 0xFFFu) << 18);
        // The 12 SOW bits reach one bit into the second block, so both checks must be recomputed.
        const uint32_t b = (w2 >> 19) & 0x7FFu, a = (w2 >> 8) & 0x7FFu;
        w2 = (w2 & ~0xFFu) | (bchCheck(b) << 4) | bchCheck(a);
        setSlotWord(slot, 1, w2);
    } else if (sys == SYS_GLO && page == 1 && chips) {
        GnssTime day;
        double s = time2sec(gpst2utc(time), &day) + 10800.0;
        // The hour is written into the string and must stay within 0-23.
        if (s >= 86400.0) s -= 86400.0;
        // The string carries the start of its frame: 01:02:45 Moscow time gives 3750, stored as
        // hour 1, minute 2 and half-minute bit 1.
        const long start = static_cast<long>(std::floor(s / 30.0)) * 30;
        uint8_t str[11];
        memcpy(str, slot, 11);
        setbitu(str, 9, 5, static_cast<uint32_t>(start / 3600));
        setbitu(str, 14, 6, static_cast<uint32_t>((start % 3600) / 60));
        setbitu(str, 20, 1, (start % 60) >= 30 ? 1u : 0u);
        gloSetCheckBits(str);
        memcpy(slot, str, 11);
        gloChips(str, chips);
    }
    (void)frame;
}

}  // namespace

// Packs the bits sent from the given time on, the earliest in the top bit. Fails if nothing is
// stored or borrowed for the slot on air.
int Get8BitEph(int sat, int flags, GnssTime time, uint8_t* out) {
    EPH_CHECK(sat > 0 && sat <= MAXSAT && out, kTextGet8, return -1);
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    int prn = 0;
    const int sys = satsys(sat, &prn);
    const bool geo = sys == SYS_CMP && isBdsGeoPrn(prn);
    const int nbits = sys == SYS_GLO ? 200 : 300;
    const double slotSeconds = sys == SYS_GLO ? 2.0 : geo ? 0.6 : 6.0;
    uint8_t value = 0;
    int got = 0;
    GnssTime t = time;
    // A second round is needed when the byte crosses a slot end: from bit 297 of 300, three bits
    // come from this slot and five from the next.
    for (int round = 0; round < 2 && got < 8; round++) {
        int frame = 0, page = 0, bit = 0;
        if (GetNavStatus(sat, t, &frame, &page, &bit, nullptr) != 0) return -1;
        const int loc = GetFrameLocation(sat, frame, page);
        if (loc < 0) return -1;
        // Other satellites are searched only if the own slot is empty; a copy with an old time
        // (result 1) is accepted too.
        if (slotEmpty(loc) && GetAlmFromOtherSat(sat, frame, page, loc, t) < 0) {
            if (round == 0) return -1;
            break;  // nothing stored for the next slot: its bits read as 0
        }
        uint8_t* slot = m_SavedEph + loc;
        const bool glo1 = sys == SYS_GLO && page == 1;
        // Works on a copy, because the steps below change words that the store must keep in plain
        // form.
        uint8_t tx[kSlot] = {};
        // Without these flag bits the stored time fields go out as they are.
        if (flags & 0x19) refreshTimeFields(sat, frame, page, slot, t, glo1 ? tx : nullptr);
        if (glo1) {
            if (!(flags & 0x19)) gloChips(slot, tx);
        } else {
            memcpy(tx, slot, static_cast<size_t>(slotBytes(sys)));
        }
        if (sys == SYS_GPS || sys == SYS_QZS) {
            // the HOW as sent: data bits complemented after a TLM word ending in D30 = 1
            if (slotWord(tx, 0) & 1u) setSlotWord(tx, 1, slotWord(tx, 1) ^ 0x3FFFFFC0u);
        } else if (sys == SYS_CMP) {
            setSlotWord(tx, 1, bdsInterleave(slotWord(tx, 1)));  // the store keeps word 2 plain
        }
        const uint8_t* src = tx;
        const int from = round == 0 ? bit : 0;
        for (int k = from; k < nbits && got < 8; k++, got++)
            value = static_cast<uint8_t>((value << 1) | getbitu(src, k, 1));
        // One slot length after the requested time always falls in the next slot, whatever the
        // starting bit.
        t = timeadd(time, slotSeconds);
    }
    // If fewer than eight bits were found they move to the top with zeros after them; three bits
    // shift by 5.
    value = static_cast<uint8_t>(value << (8 - got));
    *out = value;
    return 0;
}
