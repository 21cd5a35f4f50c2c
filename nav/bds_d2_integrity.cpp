/*
 * Turns repeated receptions of the D2 integrity pages into voted values per satellite, all kept in
 * the caller's D2Integrity record. Subframe 2 stores the sender's health bits and the satellite
 * list, votes on the UDRE indices and takes one clock correction; subframe 3 relies on that stored
 * health and list for two further corrections. Each quantity has a leading value and an alternate
 * with counters, and the alternate takes over once it has been counted more often. A page counts
 * as a repeat only if the call just before had the same page and subframe, so the order of calls
 * shapes the vote.
 */
#include "nav/bds_d2_integrity.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/trace.h"

namespace {

constexpr int kPrns = 63;

bool isParityBit(int p) {
    // Words are 30 bits long with their check bits at 22-29, so 52-59 are skipped in word 2. Word
    // 1 is exempt, and its bits are read as they stand.
    return p >= 30 && p % 30 >= 22;
}

// Reads n information bits from position *pos on, stepping over the check bits
// of words 2-10; *pos ends after the last bit read.
uint32_t infoBits(const uint8_t* buff, int* pos, int n) {
    uint32_t v = 0;
    int p = *pos;
    for (int k = 0; k < n; p++) {
        // Past the end of the page the read stops short, and v then holds fewer than n bits.
        if (p >= 300) break;
        if (isParityBit(p)) continue;
        v = (v << 1) | ((buff[p >> 3] >> (7 - (p & 7))) & 1u);
        k++;
    }
    *pos = p;
    return v;
}

uint32_t infoAt(const uint8_t* buff, int pos, int n) {
    return infoBits(buff, &pos, n);
}

double deltaT(uint32_t raw13) {
    int32_t v = static_cast<int32_t>(raw13);
    // Sign extension of 13 bits: 0x1FFF becomes -1 and gives -0.1, 0x1000 becomes -4096 and gives
    // -409.6.
    if (v & 0x1000) v -= 0x2000;
    return v * 0.1;
}

// Common entry: the sending PRN a GEO satellite, page 1-6; sets the repeat flag.
bool enter(int prn, int page, const uint8_t* buff, D2Integrity* d2, int sub, int* repeat) {
    if (!buff || !d2 || prn < 1 || prn > kPrns || (prn > 5 && prn <= 58) || page < 1 || page > 6)
        return false;
    *repeat = d2->lastpage == page && d2->lastsub == sub;
    // Stored only after the comparison above, and before the caller looks at SatH2, so a page
    // dropped for its health still counts as the last one received.
    d2->lastsub = static_cast<uint8_t>(sub);
    d2->lastpage = static_cast<uint8_t>(page);
    return true;
}

void voteUdre(D2Integrity* d2, int prn, int repeat, int g) {
    const int i = prn - 1;
    const int u = d2->udre[i];
    if (g == 15 && u != 15) {
        // A change to or from 15 is held back: the counter runs from 0 to 31 over 31 ignored
        // receptions, and the 32nd falls through and is adopted below.
        if (d2->udreto15[i] <= 30) {
            d2->udreto15[i]++;
            return;
        }
    } else if (g != 15 && u == 15) {
        if (d2->udrefrom15[i] <= 30) {
            d2->udrefrom15[i]++;
            return;
        }
    }
    // The first sight of a page, or the end of a held-back change, restarts the vote with g as
    // both leader and alternate. The zero counts mean not yet confirmed.
    if (!repeat || d2->udreto15[i] != 0 || d2->udrefrom15[i] != 0) {
        d2->udre[i] = d2->udrealt[i] = static_cast<uint8_t>(g);
        d2->udrecount[i] = d2->udrealtcount[i] = 0;
    } else if (g == u) {
        d2->udrecount[i]++;
    } else {
        trace(3, "decode_bds_d2_subfrm2: UDRE Error:%d:%d.\n", u, g);
        if (g == d2->udrealt[i]) {
            d2->udrealtcount[i]++;
        } else if (d2->udrealtcount[i] < d2->udrecount[i]) {
            // A new challenger starts at 0. With leader 5 at count 3, the first 7 becomes the
            // alternate, the next four raise it to 4, and the swap below makes 7 the leader.
            d2->udrealt[i] = static_cast<uint8_t>(g);
            d2->udrealtcount[i] = 0;
        } else {
            // The alternate has at least as many counts as the leader here, so the leader is the
            // one given up for the new value.
            d2->udre[i] = static_cast<uint8_t>(g);
            d2->udrecount[i] = 0;
        }
        if (d2->udrecount[i] < d2->udrealtcount[i]) {
            std::swap(d2->udre[i], d2->udrealt[i]);
            std::swap(d2->udrecount[i], d2->udrealtcount[i]);
        }
    }
    // Any index that gets this far breaks a run of held-back changes, so the 31 ignored receptions
    // must come without another accepted index between them.
    d2->udreto15[i] = d2->udrefrom15[i] = 0;
}

bool allNonZero(const uint8_t* a) {
    for (int i = 0; i < kPrns; i++)
        if (a[i] == 0) return false;
    return true;
}

int placePrn(const D2Integrity* d2, int place) {  // place counted from 1
    if (place < 1 || place > 18) return 0;
    // Unused places hold 0, which callers take as no satellite there.
    const int p = d2->bdid[place - 1];
    return p >= 1 && p <= kPrns ? p : 0;
}

}  // namespace

int CheckDataValid(const uint8_t* flags) {
    return flags && allNonZero(flags) ? 1 : 0;
}

int CheckDelt(int prn, int repeat, int index, D2Integrity* d2, double dt) {
    if (!d2 || prn < 1 || prn > kPrns) return 0;
    // Both pairs are alternating bits across the 4-bit index and the 13-bit value: 0101 followed
    // by 0101010101010 (2730) reads as 273.0, and 1010 followed by 1010101010101 reads as -273.1.
    if ((index == 5 && std::fabs(dt - 273.0) < 0.001) || (index == 10 && std::fabs(dt + 273.1) < 0.001)) {
        trace(3, "decode_bds_d2_subfrm: Data Error.\n");
        return 0;
    }
    const int i = prn - 1;
    // A drop from a non-zero correction to zero is discarded 16 times, while dtzero goes from 0 to
    // 16; the 17th zero in a row enters the vote.
    if (std::fabs(d2->dt[i]) > 0.001 && std::fabs(dt) < 0.001 && d2->dtzero[i] <= 15) {
        trace(3, "decode_bds_d2_subfrm2: Discard Data.\n");
        d2->dtzero[i]++;
        return 0;
    }
    d2->dtzero[i] = 0;
    if (!repeat) {
        d2->dtudre[i] = static_cast<uint8_t>(index);
        d2->dt[i] = d2->dtalt[i] = dt;
        d2->dtcount[i] = d2->dtaltcount[i] = 0;
        return 1;
    }
    // Half of the 0.1 resolution, so two values match only when their raw numbers are equal.
    if (std::fabs(dt - d2->dt[i]) <= 0.05) {
        d2->dtcount[i]++;
    } else {
        trace(3, "decode_bds_d2_subfrm2: Data Error.\n");
        if (std::fabs(dt - d2->dtalt[i]) <= 0.05) {
            d2->dtaltcount[i]++;
        } else if (d2->dtaltcount[i] < d2->dtcount[i]) {
            d2->dtalt[i] = dt;
            d2->dtaltcount[i] = 0;
        } else {
            d2->dt[i] = dt;
            d2->dtudre[i] = static_cast<uint8_t>(index);
            d2->dtcount[i] = 0;
        }
        if (d2->dtcount[i] < d2->dtaltcount[i]) {
            std::swap(d2->dt[i], d2->dtalt[i]);
            std::swap(d2->dtcount[i], d2->dtaltcount[i]);
        }
    }
    return 1;
}

int decode_bds_d2_subfrm2(int prn, int page, const uint8_t* buff, D2Integrity* d2) {
    trace(4, "decode_bds_d2_subfrm2:\n");
    int repeat = 0;
    if (!enter(prn, page, buff, d2, 2, &repeat)) return 0;
    // 1. SatH2.
    const uint32_t sath2 = infoAt(buff, 47, 2);
    // Kept per sender because decode_bds_d2_subfrm3 has no such field of its own to read and
    // checks this copy.
    d2->sath2[prn - 1] = static_cast<uint8_t>(sath2);
    if (sath2 & 2u) {
        trace(3, "decode_bds_d2_subfrm2: SatH2 Error.\n");
        return 0;
    }
    // 2. BDID list.
    uint8_t list[18] = {};
    int n = 0, pos = 49;
    for (int i = 1; i <= 30; i++) {
        // Flag i stands for PRN i, and places are handed out in ascending order: flags 1, 3 and 6
        // give places 1, 2 and 3. Flags beyond the 18th set one are dropped.
        if (infoBits(buff, &pos, 1) && n < 18) list[n++] = static_cast<uint8_t>(i);
    }
    // Page 1 defines the list and later pages must agree with it. A mismatch clears it, so no
    // place maps to a satellite until a page 1 is received again.
    if (page == 1) {
        std::memcpy(d2->bdid, list, sizeof list);
    } else if (std::memcmp(d2->bdid, list, sizeof list) != 0) {
        std::memset(d2->bdid, 0, sizeof d2->bdid);
        return 0;
    }
    // 3. UDRE indices.
    pos = 171;
    for (int k = 0; k < 18; k++) {
        // Read even for an unused place, so that pos stays in step with the place number.
        const int g = static_cast<int>(infoBits(buff, &pos, 4));
        const int p = placePrn(d2, k + 1);
        if (p) voteUdre(d2, p, repeat, g);
    }
    // 4.
    bool allTen = true;
    for (int i = 0; i < kPrns && allTen; i++) allTen = d2->udre[i] == 10;
    if (allTen) {
        trace(3, "decode_bds_d2_subfrm2: Data Error.\n");
        return 0;
    }
    // 5. dt of the page's first place.
    if (const int p = placePrn(d2, 3 * page - 2)) {
        const int idx = static_cast<int>(infoAt(buff, 275, 4));
        if (!CheckDelt(p, repeat, idx, d2, deltaT(infoAt(buff, 279, 13)))) return 0;
    }
    // 6.
    return allNonZero(d2->udrecount) ? 102 : 0;
}

int decode_bds_d2_subfrm3(int prn, int page, const uint8_t* buff, D2Integrity* d2) {
    trace(4, "decode_bds_d2_subfrm3:\n");
    int repeat = 0;
    if (!enter(prn, page, buff, d2, 3, &repeat)) return 0;
    if (d2->sath2[prn - 1] & 2u) {
        trace(3, "decode_bds_d2_subfrm3: SatH2 Error.\n");
        return 0;
    }
    if (const int p = placePrn(d2, 3 * page - 1)) {
        const int idx = static_cast<int>(infoAt(buff, 43, 4));
        // A rejected correction ends the page, so the second place is then not read either.
        if (!CheckDelt(p, repeat, idx, d2, deltaT(infoAt(buff, 47, 13)))) return 0;
    }
    if (const int p = placePrn(d2, 3 * page)) {
        const int idx = static_cast<int>(infoAt(buff, 68, 4));
        if (!CheckDelt(p, repeat, idx, d2, deltaT(infoAt(buff, 72, 13)))) return 0;
    }
    if (page != 6) return 0;
    return allNonZero(d2->dtcount) ? 102 : 0;
}
