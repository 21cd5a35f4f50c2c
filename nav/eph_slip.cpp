// QZSS transmission patterns and the raw subframe store.
#include "nav/eph_slip.h"

#include <cstring>
#include <mutex>

#include "runtime/trace.h"

namespace {

constexpr uint32_t kCountsPerWeek = 100800;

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

std::recursive_mutex g_lock;
TptState g_tpt{};
uint8_t m_SavedEph[kSavedEphSize];

const uint8_t kDefaultTable4[] = {51, 56};
const uint8_t kDefaultTable5[] = {1, 61, 2, 61, 7, 61, 3, 61, 0, 61, 0, 61, 0, 61, 0, 61, 0, 61, 55, 61};

int floorMod(long a, int n) {
    const long r = a % n;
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
    memset(copy + 2, 0, 2 * kTptCopyEntries);
    if (l4 && table4) memcpy(copy + 2, table4, static_cast<size_t>(l4));
    if (l5 && table5) memcpy(copy + 2 + kTptCopyEntries, table5, static_cast<size_t>(l5));
}

// Pattern of a learning run: the period of its first five entries, rotated so that
// position 0 belongs to the counts whose page index is a multiple of the period.
int extractPattern(uint8_t* table, int runLen, long firstIndex) {
    int period = 0;
    for (int n = 1; n + 4 < runLen; n++) {
        if (memcmp(table, table + n, 5) == 0) {
            period = n;
            break;
        }
    }
    if (period == 0) return 0;
    int shift = -1;
    for (int j = 0; j < period; j++) {
        if (floorMod(firstIndex + j, period) == 0) {
            shift = j;
            break;
        }
    }
    if (shift < 0) return 0;
    uint8_t pattern[kTptTableSize];
    for (int k = 0; k < period; k++) pattern[k] = table[(shift + k) % period];
    memcpy(table, pattern, static_cast<size_t>(period));
    return period;
}

void learnPage(uint8_t* table, int* len, uint32_t* first, uint32_t count, int svid, int subframe) {
    if (count != g_tpt.lastSow) {
        int pos = *len < 0 ? 0 : *len;
        if (count < *first || count - *first != 5u * static_cast<uint32_t>(pos)) pos = 0;
        if (pos >= kTptTableSize - 1) pos = 0;  // a run never grows past the working table
        table[pos] = static_cast<uint8_t>(svid);
        *len = pos + 1;
        trace(2, "QZSS TPT%d[%u]=%d;\n", subframe, count, svid);
        if (*len == 1) *first = count;
    } else if (*len > 0 && table[*len - 1] != svid) {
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
    if (++*errors > 10) {
        *errors = 0;
        *lastError = 0;
        *len = 0;
    }
}

void forgetOldErrors(int len, int* errors, uint32_t* lastError, uint32_t count) {
    if (len <= 0 || *errors == 0) return;
    const uint32_t since = count >= *lastError ? count - *lastError : count - *lastError + kCountsPerWeek;
    if (since > 2u * 5u * static_cast<uint32_t>(len)) {
        *errors = 0;
        *lastError = 0;
    }
}

}  // namespace

void ProcessQzssTPT(int subframe, uint32_t count, int svid) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    TptState& s = g_tpt;
    if (s.hasTPT) {
        if (subframe == 5) checkPage(s.table5, &s.len5, &s.errors5, &s.lastError5, count, svid, 5);
        if (subframe == 4) checkPage(s.table4, &s.len4, &s.errors4, &s.lastError4, count, svid, 4);
        if (s.len4 == 0 && s.len5 == 0) s.hasTPT = 0;
        forgetOldErrors(s.len5, &s.errors5, &s.lastError5, count);
        forgetOldErrors(s.len4, &s.errors4, &s.lastError4, count);
    } else {
        const bool newCount = count != s.lastSow;
        if (subframe == 5) learnPage(s.table5, &s.len5, &s.first5, count, svid, 5);
        if (subframe == 4) learnPage(s.table4, &s.len4, &s.first4, count, svid, 4);
        if (subframe == 5 && newCount && s.len4 >= 69 && s.len5 >= 69) {
            const int n4 = extractPattern(s.table4, s.len4, pageIndex(4, s.first4));
            const int n5 = s.len5 >= 6 ? extractPattern(s.table5, s.len5, static_cast<long>(s.first5 / 5) - 1) : 0;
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

int QzssSvid2Index(int svid) {
    if (svid >= 0 && svid <= 10) return svid;
    switch (svid) {
        case 51: return 11;
        case 55: return 12;
        case 56: return 13;
        case 61: return 14;
        default: return -1;
    }
}

void QzssLoadTPT(const uint8_t* copy) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    TptState& s = g_tpt;
    int l4 = copy ? copy[0] : 0, l5 = copy ? copy[1] : 0;
    if (l4 >= 65) l4 = 0;
    if (l5 >= 65) l5 = 0;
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
    s.hasTPT = 1;
}

void SaveQzssTPT(int len4, const uint8_t* table4, int len5, const uint8_t* table5) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    writeCopy(len4, table4, len5, table5);
}

void QzssGetTPT(int* len4, uint8_t* table4, int* len5, uint8_t* table5) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (len4) *len4 = g_tpt.len4;
    if (len5) *len5 = g_tpt.len5;
    if (table4) memcpy(table4, g_tpt.table4, kTptTableSize);
    if (table5) memcpy(table5, g_tpt.table5, kTptTableSize);
}

void QzssResetTPT() {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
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
    memset(m_SavedEph, 0, sizeof m_SavedEph);
    if (flag) trace(1, "SaveRawEph:1;");
}

int UpdateRawEph() {
    return 0;
}

void RawEphRead(int offset, uint8_t* out, int n) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (offset < 0 || n < 0 || offset + n > kSavedEphSize) return;
    memcpy(out, m_SavedEph + offset, static_cast<size_t>(n));
}

void RawEphWrite(int offset, const uint8_t* data, int n) {
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (offset < 0 || n < 0 || offset + n > kSavedEphSize) return;
    memcpy(m_SavedEph + offset, data, static_cast<size_t>(n));
}
