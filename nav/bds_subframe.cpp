// BeiDou D1 and D2 subframes: ephemeris, Klobuchar coefficients, almanacs, health,
// almanac weeks, UTC parameters and the D2 grid ionosphere.
#include "nav/bds_subframe.h"
#include "nav/nav_scales.h"

#include <cmath>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/gps_subframe.h"
#include "runtime/trace.h"

namespace {

// GIVE of the GIVEI 0-15 (m).
constexpr double m_pGIVEI[16] = {0.3, 0.6, 0.9, 1.2, 1.5, 1.8, 2.1,  2.4,
                                 2.7, 3.0, 3.6, 4.5, 6.0, 9.0, 15.0, 45.0};

// A field split by check bits: the parts joined, the sign from the first.
uint32_t u2(const uint8_t* b, int p1, int l1, int p2, int l2) {
    // The gap between the parts is the 8 check bits in mid-subframe: 9 bits at 73 end at 81, and
    // the next 8 start at 90. The widths together must not exceed 32.
    return (getbitu(b, p1, l1) << l2) | getbitu(b, p2, l2);
}

int32_t s2(const uint8_t* b, int p1, int l1, int p2, int l2) {
    // getbits extends the sign of the first part, and the shift is done unsigned so that a
    // negative value shifts cleanly. With l2 = 2, a first part of -1 and a second of 3 give -4 | 3
    // = -1.
    return static_cast<int32_t>(static_cast<uint32_t>(getbits(b, p1, l1)) << l2) |
           static_cast<int32_t>(getbitu(b, p2, l2));
}

uint32_t sow(const uint8_t* b) {
    // The 20 bits straddle words 1 and 2; bits 26-29 between the parts are the check bits of word
    // 1.
    return u2(b, 18, 8, 30, 12);
}

// The k-th 9-bit health word from bit 50 of a page, read over the information bits
// only (a word's bits 22-29 are its check bits).
uint32_t healthWord(const uint8_t* b, int k) {
    uint32_t v = 0;
    int info = 20 + 9 * k;  // information-bit index after word 1 (bit 50 is index 20 of word 2's 22)
    for (int i = 0; i < 9; i++, info++) {
        // Each word after the first offers 22 information bits. For k = 0 the index starts at 20,
        // which is bit 50; index 22 moves on to bit 60, so the first health word is bits 50, 51
        // and 60-66.
        const int word = 1 + info / 22, pos = 30 * word + info % 22;
        v = (v << 1) | getbitu(b, pos, 1);
    }
    return v;
}

void setHealth(Almanac* alm, int firstPrn, int lastPrn, const uint8_t* b) {
    if (!alm) return;
    for (int prn = firstPrn; prn <= lastPrn; prn++) {
        const int sat = satno(SYS_CMP, prn);
        // A PRN without a satellite number is skipped, since the number less one is the index into
        // alm.
        if (sat) alm[sat - 1].health = static_cast<int16_t>(healthWord(b, prn - firstPrn));
    }
}

void readIonD1(const uint8_t* b, double* ion) {
    // Elements 0-3 are the alpha and 4-7 the beta coefficients, in rising order. Only 4 and 7 are
    // cut by check bits.
    ion[0] = getbits(b, 126, 8) * P2_30;
    ion[1] = getbits(b, 134, 8) * P2_27;
    ion[2] = getbits(b, 150, 8) * P2_24;
    ion[3] = getbits(b, 158, 8) * P2_24;
    ion[4] = s2(b, 166, 6, 180, 2) * 2048.0;
    ion[5] = getbits(b, 182, 8) * 16384.0;
    ion[6] = getbits(b, 190, 8) * 65536.0;
    ion[7] = s2(b, 198, 4, 210, 4) * 65536.0;
}

// D2 page 2 (given at its own slot).
void readIonD2(const uint8_t* b, double* ion) {
    // Positions count from the start of the page 2 slot, so the caller must pass that slot and not
    // the whole buffer. The order and scales match readIonD1, but other coefficients are split.
    ion[0] = s2(b, 46, 6, 60, 2) * P2_30;
    ion[1] = getbits(b, 62, 8) * P2_27;
    ion[2] = getbits(b, 70, 8) * P2_24;
    ion[3] = s2(b, 78, 4, 90, 4) * P2_24;
    ion[4] = getbits(b, 94, 8) * 2048.0;
    ion[5] = getbits(b, 102, 8) * 16384.0;
    ion[6] = s2(b, 110, 2, 120, 6) * 65536.0;
    ion[7] = getbits(b, 126, 8) * 65536.0;
}

// Week and times from the BDT week, SOW of the first subframe and toe/toc seconds:
// the transmission in the week broadcast, toe and toc in the week nearest to it.
void settleTimes(Ephemeris* eph, int week, double sow1, double toc) {
    // The transmission time has to be taken before week is adjusted. toeSeconds must already be
    // decoded, since it alone decides the week used for both toe and toc. With sow1 = 604200 and
    // toe = 0, toe lies more than half a week back, so both go into week + 1.
    eph->ttr = bdt2gpst(bdt2time(week, sow1));
    if (eph->toeSeconds > sow1 + 302400.0)
        week--;
    else if (eph->toeSeconds < sow1 - 302400.0)
        week++;
    eph->week = week;
    eph->toe = bdt2gpst(bdt2time(week, eph->toeSeconds));
    eph->toc = bdt2gpst(bdt2time(week, toc));
}

int utcPage(const uint8_t* b, double* utc) {
    if (!utc) return 0;
    // Elements 2 and 3 are not written here, so the caller's values stay in them.
    utc[0] = s2(b, 90, 22, 120, 10) * P2_30;
    utc[1] = s2(b, 130, 12, 150, 12) * P2_50;
    utc[4] = s2(b, 50, 2, 60, 6);
    utc[5] = getbits(b, 66, 8);
    utc[6] = getbitu(b, 74, 8);
    utc[7] = getbitu(b, 162, 8);
    // Both fields are whole numbers, so this is a test for non-zero. The array has been filled
    // even when 0 is returned.
    return (std::fabs(utc[4]) >= 1e-6 && std::fabs(utc[5]) >= 1e-6) ? 9 : 0;
}

// Page 8 (D2 page 36): health of PRN 20-30, WNa, toa and the almanac weeks.
int almanacWeekPage(const uint8_t* b, Almanac* alm) {
    setHealth(alm, 20, 30, b);
    if (!alm) return 104;
    const int wna = static_cast<int>(getbitu(b, 189, 8));
    // The scale is the same 4096 s as in decode_bds_almanac, which makes the exact comparison
    // below valid: both sides are whole multiples of 4096.
    const double toa = u2(b, 197, 5, 210, 3) * 4096.0;
    for (int prn = 1; prn <= 63; prn++) {
        Almanac& a = alm[satno(SYS_CMP, prn) - 1];
        // Only almanacs already stored with this very toa receive the week; the others are marked
        // -1. An almanac that arrives later has to wait for the next week page. The week is kept
        // as the 8 bits sent, without its higher part.
        a.week = (a.semiMajorAxis > 0.0 && a.toaSeconds == toa) ? wna : -1;
    }
    return 104;
}

// Pages 11-23 (D2 103-115), sent only by a satellite whose AmEpID is 3.
int extendedAlmanac(const uint8_t* b, int pnum, Almanac* alm, const uint8_t* table, int prn) {
    // The table is filled from pages 1-6 in decode_bds_d1_subfrm5, so these pages are ignored
    // until one of those has given 3 for the same sender.
    if (!table || prn < 1 || prn > 63 || table[prn - 1] != 3) return 0;
    const int amid = static_cast<int>(getbitu(b, 290, 2));
    // With group 3, page 17 gives 57 + 17 - 11 = 63, the highest PRN; later pages would run past
    // it. Groups 1 and 2 use all 13 pages, for PRN 31-43 and 44-56.
    if (amid == 0 || (amid == 3 && pnum > 17)) return 0;
    const int base[4] = {0, 31, 44, 57};
    uint8_t discard = 0;
    decode_bds_almanac(b, satno(SYS_CMP, base[amid] + pnum - 11), alm, &discard);
    return 0;
}

// Page 24 (D2 116): health of PRN 31-43, 44-56 or 57-63 by AmID.
int extendedHealth(const uint8_t* b, Almanac* alm, const uint8_t* table, int prn) {
    if (!table || prn < 1 || prn > 63 || table[prn - 1] != 3) return 0;
    // AmID sits at bit 215 on this page, not at 290 as on the almanac pages.
    const int amid = static_cast<int>(getbitu(b, 215, 2));
    if (amid == 0) return 0;
    const int first[4] = {0, 31, 44, 57}, last[4] = {0, 43, 56, 63};
    setHealth(alm, first[amid], last[amid], b);
    return 104;
}

void gridPage(const uint8_t* b, int pnum, IonoGrid* grid) {
    struct Piece {
        int p1, l1, p2, l2;
    };
    // Each point takes 13 bits, 9 of delay followed by 4 of GIVEI. An l2 of 0 marks a point that
    // no check bits cut in two.
    static constexpr Piece kPoints[13] = {
        {50, 2, 60, 11},   {71, 11, 90, 2},   {92, 13, 0, 0},  {105, 7, 120, 6}, {126, 13, 0, 0},
        {139, 3, 150, 10}, {160, 12, 180, 1}, {181, 13, 0, 0}, {194, 8, 210, 5}, {215, 13, 0, 0},
        {228, 4, 240, 9},  {249, 13, 0, 0},   {270, 13, 0, 0}};
    // Each half of the grid has 160 points: 12 full pages carry 156, and its last page the
    // remaining 4.
    const int count = (pnum == 13 || pnum == 73) ? 4 : 13;
    // Number of the page's first point: page 1 gives 1, page 13 gives 157, page 61 gives 161 and
    // page 73 gives 317, so the two runs of pages join without a gap.
    const int v = pnum <= 13 ? 13 * pnum - 12 : 13 * pnum - 632;
    for (int k = 0; k < count; k++) {
        const Piece& p = kPoints[k];
        const uint32_t raw = p.l2 ? u2(b, p.p1, p.l1, p.p2, p.l2) : getbitu(b, p.p1, p.l1);
        const uint32_t dtau = raw >> 4, givei = raw & 0xFu;
        const int idx = bdsGridIndex(v + k);
        if (idx < 0 || idx >= kIonoGridPoints) continue;
        // The largest usable delay is 509 * 0.125 = 63.625 m. The two codes above it carry no
        // delay, so the point is reset and an older value cannot linger.
        if (dtau >= 510) {
            grid->delay[idx] = 0.0;
            grid->variance[idx] = 15.0f;
        } else {
            grid->delay[idx] = dtau * 0.125;
            // The value stored is GIVE / 3, not squared: GIVEI 3 gives 1.2 / 3 = 0.4.
            grid->variance[idx] = static_cast<float>(m_pGIVEI[givei] / 3.0);
        }
    }
}

// D2 subframe 1, pages 3-10: each quantity in pieces (page 1-10, bit within the
// page's slot, width), most significant piece first; a split quantity can run on
// into the next page.  Scales and signs are those of D1.
struct D2Piece {
    int page, bit, width;
};
struct D2Field {
    D2Piece pieces[4];  // width 0: no further piece
    bool twos;          // two's complement, the sign in the first piece
};
// The values index kD2Fields, so both must keep the same order, with kD2Quantities last as it sets
// the size of the table.
enum D2Quantity {
    kD2Af0,
    kD2Af1,
    kD2Af2,
    kD2Aode,
    kD2DeltaN,
    kD2Cuc,
    kD2M0,
    kD2Cus,
    kD2E,
    kD2SqrtA,
    kD2Cic,
    kD2Cis,
    kD2Toe,
    kD2I0,
    kD2Crc,
    kD2Crs,
    kD2OmegaDot,
    kD2Omega0,
    kD2Omega,
    kD2Idot,
    kD2Quantities
};
// The widths of a row add up to the whole quantity, and d2Raw takes the sign bit from that sum.
// M0, for example, has 2 + 22 + 8 = 32 bits.
constexpr D2Field kD2Fields[kD2Quantities] = {
    {{{3, 100, 12}, {3, 120, 12}}, true},                         // a0 (af0)
    {{{3, 132, 4}, {4, 46, 6}, {4, 60, 12}}, true},               // a1 (af1)
    {{{4, 72, 10}, {4, 90, 1}}, true},                            // a2 (af2)
    {{{4, 91, 5}}, false},                                        // AODE
    {{{4, 96, 16}}, true},                                        // delta n
    {{{4, 120, 14}, {5, 46, 4}}, true},                           // Cuc
    {{{5, 50, 2}, {5, 60, 22}, {5, 90, 8}}, true},                // M0
    {{{5, 98, 14}, {5, 120, 4}}, true},                           // Cus
    {{{5, 124, 10}, {6, 46, 6}, {6, 60, 16}}, false},             // e
    {{{6, 76, 6}, {6, 90, 22}, {6, 120, 4}}, false},              // sqrt(A)
    {{{6, 124, 10}, {7, 46, 6}, {7, 60, 2}}, true},               // Cic
    {{{7, 62, 18}}, true},                                        // Cis
    {{{7, 80, 2}, {7, 90, 15}}, false},                           // toe / 8
    {{{7, 105, 7}, {7, 120, 14}, {8, 46, 6}, {8, 60, 5}}, true},  // i0
    {{{8, 65, 17}, {8, 90, 1}}, true},                            // Crc
    {{{8, 91, 18}}, true},                                        // Crs
    {{{8, 109, 3}, {8, 120, 16}, {9, 46, 5}}, true},              // OMEGA dot
    {{{9, 51, 1}, {9, 60, 22}, {9, 90, 9}}, true},                // OMEGA0
    {{{9, 99, 13}, {9, 120, 14}, {10, 46, 5}}, true},             // omega
    {{{10, 51, 1}, {10, 60, 13}}, true},                          // IDOT
};

// The raw value of a D2 quantity from the ten page slots, its pieces joined.
double d2Raw(const uint8_t* pages, D2Quantity q) {
    const D2Field& f = kD2Fields[q];
    uint64_t u = 0;
    int width = 0;
    for (const D2Piece& p : f.pieces) {
        if (p.width == 0) break;
        // Pages count from 1 but slots from 0, hence page - 1. Positions are relative to the whole
        // ten-page buffer, so pages must be passed from its start.
        u = (u << p.width) | getbitu(pages, kBdsSlotBits * (p.page - 1) + p.bit, p.width);
        width += p.width;
    }
    if (f.twos && (u >> (width - 1)) & 1u)
        return static_cast<double>(static_cast<int64_t>(u) - (int64_t{1} << width));
    return static_cast<double>(u);
}

}  // namespace

int bdsGridIndex(int n) {
    // Points 1-160 land on the even indices and 161-320 on the odd ones, in groups of ten that run
    // downwards: points 1 to 10 give 18 down to 0, point 11 gives 38, and points 161 to 170 give
    // 19 down to 1.
    const int b = n < 161 ? -20 : -339;
    return b - 2 * n + 40 * ((n + 9) / 10);
}

int decode_bds_d1(const uint8_t* buff, Ephemeris* eph, double* ion) {
    trace(3, "decode_bds_d1:\n");
    const uint8_t* s1 = buff;
    const uint8_t* s2p = buff + kBdsSlotBytes;
    const uint8_t* s3 = buff + 2 * kBdsSlotBytes;
    // The subframe numbers and times are read first but judged only at the end, after eph and ion
    // have been written. A return of 0 therefore leaves both overwritten, and week, toe, toc and
    // ttr not updated.
    const uint32_t frn1 = getbitu(s1, 15, 3), frn2 = getbitu(s2p, 15, 3), frn3 = getbitu(s3, 15, 3);
    const uint32_t sow1 = sow(s1), sow2 = sow(s2p), sow3 = sow(s3);

    // subframe 1
    eph->health = static_cast<int16_t>(getbitu(buff, 42, 1));
    eph->iodc = static_cast<int32_t>(getbitu(buff, 43, 5));
    eph->uraIndex = static_cast<int32_t>(getbitu(buff, 48, 4));
    const int week = static_cast<int>(getbitu(buff, 60, 13));
    const double toc = u2(buff, 73, 9, 90, 8) * 8.0;
    // The raw unit is 0.1 ns, converted to seconds.
    eph->groupDelay[0] = getbits(buff, 98, 10) * 0.1 * 1e-9;
    eph->groupDelay[1] = s2(buff, 108, 4, 120, 6) * 0.1 * 1e-9;
    if (ion) readIonD1(buff, ion);
    eph->af2 = getbits(buff, 214, 11) * P2_66;
    eph->af0 = s2(buff, 225, 7, 240, 17) * P2_33;
    eph->af1 = s2(buff, 257, 5, 270, 17) * P2_50;
    eph->iode = static_cast<int32_t>(getbitu(buff, 287, 5));
    // subframe 2
    eph->meanMotionDelta = s2(buff, 346, 10, 364, 6) * P2_43 * kNavPi;
    eph->cuc = s2(buff, 370, 16, 394, 2) * P2_31;
    eph->meanAnomaly = s2(buff, 396, 20, 424, 12) * P2_31 * kNavPi;
    eph->eccentricity = u2(buff, 436, 10, 454, 22) * P2_33;
    eph->cus = getbits(buff, 484, 18) * P2_31;
    eph->crc = s2(buff, 502, 4, 514, 14) * P2_6;
    eph->crs = s2(buff, 528, 8, 544, 10) * P2_6;
    const double sqrtA = u2(buff, 554, 12, 574, 20) * P2_19;
    // The broadcast value is the square root of the semi-major axis, while the record holds the
    // axis itself.
    eph->semiMajorAxis = sqrtA * sqrtA;
    // toe: 2 bits in subframe 2, 15 in subframe 3
    eph->toeSeconds = static_cast<double>((getbitu(buff, 594, 2) << 15) | u2(buff, 650, 10, 668, 5)) * 8.0;
    // subframe 3
    eph->inclination = s2(buff, 673, 17, 698, 15) * P2_31 * kNavPi;
    eph->cic = s2(buff, 713, 7, 728, 11) * P2_31;
    eph->ascendingNodeRate = s2(buff, 739, 11, 758, 13) * P2_43 * kNavPi;
    eph->cis = s2(buff, 771, 9, 788, 9) * P2_31;
    eph->inclinationRate = s2(buff, 797, 13, 818, 1) * P2_43 * kNavPi;
    eph->ascendingNode = s2(buff, 819, 21, 848, 11) * P2_31 * kNavPi;
    eph->perigee = s2(buff, 859, 11, 878, 21) * P2_31 * kNavPi;

    if (frn1 != 1 || frn2 != 2 || frn3 != 3) {
        trace(3, "decode_bds_d1 error: frn=%u %u %u\n", frn1, frn2, frn3);
        return 0;
    }
    // Steps of exactly 6 s show that the three subframes follow each other. This matters because
    // toe is joined from subframes 2 and 3, and parts of different data sets would give a false
    // time.
    if (sow2 != sow1 + 6 || sow3 != sow2 + 6) {
        trace(3, "decode_bds_d1 error: sow=%u %u %u\n", sow1, sow2, sow3);
        return 0;
    }
    // Comes last because it needs toeSeconds, and because the times should change only for a set
    // that passed both checks.
    settleTimes(eph, week, sow1, toc);
    return 1;
}

int decode_bds_d2(const uint8_t* buff, Ephemeris* eph, double* ion) {
    trace(3, "decode_bds_d2:\n");
    // Gathered from all ten slots for the checks at the end. As in decode_bds_d1, the fields are
    // written before these checks, so eph and ion are only meaningful when 1 is returned.
    uint32_t pgn[10], sw[10];
    for (int p = 0; p < 10; p++) {
        pgn[p] = getbitu(buff + p * kBdsSlotBytes, 42, 4);
        sw[p] = sow(buff + p * kBdsSlotBytes);
    }
    // page 1
    eph->health = static_cast<int16_t>(getbitu(buff, 46, 1));
    eph->iodc = static_cast<int32_t>(getbitu(buff, 47, 5));
    eph->uraIndex = static_cast<int32_t>(getbitu(buff, 60, 4));
    const int week = static_cast<int>(getbitu(buff, 64, 13));
    const double toc = u2(buff, 77, 5, 90, 12) * 8.0;
    eph->groupDelay[0] = getbits(buff, 102, 10) * 0.1 * 1e-9;
    eph->groupDelay[1] = getbits(buff, 120, 10) * 0.1 * 1e-9;
    // page 2
    if (ion) readIonD2(buff + kBdsSlotBytes, ion);
    // pages 3-10
    eph->af0 = d2Raw(buff, kD2Af0) * P2_33;
    eph->af1 = d2Raw(buff, kD2Af1) * P2_50;
    eph->af2 = d2Raw(buff, kD2Af2) * P2_66;
    eph->iode = static_cast<int32_t>(d2Raw(buff, kD2Aode));
    eph->meanMotionDelta = d2Raw(buff, kD2DeltaN) * P2_43 * kNavPi;
    eph->cuc = d2Raw(buff, kD2Cuc) * P2_31;
    eph->meanAnomaly = d2Raw(buff, kD2M0) * P2_31 * kNavPi;
    eph->cus = d2Raw(buff, kD2Cus) * P2_31;
    eph->eccentricity = d2Raw(buff, kD2E) * P2_33;
    const double sqrtA = d2Raw(buff, kD2SqrtA) * P2_19;
    eph->semiMajorAxis = sqrtA * sqrtA;
    eph->cic = d2Raw(buff, kD2Cic) * P2_31;
    eph->cis = d2Raw(buff, kD2Cis) * P2_31;
    eph->toeSeconds = d2Raw(buff, kD2Toe) * 8.0;
    eph->inclination = d2Raw(buff, kD2I0) * P2_31 * kNavPi;
    eph->crc = d2Raw(buff, kD2Crc) * P2_6;
    eph->crs = d2Raw(buff, kD2Crs) * P2_6;
    eph->ascendingNodeRate = d2Raw(buff, kD2OmegaDot) * P2_43 * kNavPi;
    eph->ascendingNode = d2Raw(buff, kD2Omega0) * P2_31 * kNavPi;
    eph->perigee = d2Raw(buff, kD2Omega) * P2_31 * kNavPi;
    eph->inclinationRate = d2Raw(buff, kD2Idot) * P2_43 * kNavPi;

    for (int p = 0; p < 10; p++) {
        // Slot p must hold page p + 1, because the table in kD2Fields finds each piece by its
        // slot.
        if (pgn[p] != static_cast<uint32_t>(p + 1)) {
            trace(3, "decode_bds_d2 error: pgn=%u %u %u %u %u %u %u %u %u %u\n", pgn[0], pgn[1], pgn[2],
                  pgn[3], pgn[4], pgn[5], pgn[6], pgn[7], pgn[8], pgn[9]);
            return 0;
        }
    }
    for (int p = 1; p < 10; p++) {
        // The pages of one set are 3 s apart, so the ten span 27 s. Several quantities run across
        // a page boundary, and a page from another set would corrupt them unnoticed.
        if (sw[p] != sw[p - 1] + 3) {
            trace(3, "decode_bds_d2 error: sow=%u %u %u %u %u %u %u %u %u %u\n", sw[0], sw[1], sw[2], sw[3],
                  sw[4], sw[5], sw[6], sw[7], sw[8], sw[9]);
            return 0;
        }
    }
    // The SOW of page 1 belongs with the week, which was read from the same page.
    settleTimes(eph, week, sw[0], toc);
    return 1;
}

void decode_bds_almanac(const uint8_t* buff, int sat, Almanac* alm, uint8_t* amEpId) {
    trace(4, "decode_almanac: sat=%2d\n", sat);
    int prn = 0;
    // satno's result is passed in unchecked by the callers, so a number that is not a BeiDou
    // satellite is turned away here, before it is used as an index.
    if (!buff || !alm || satsys(sat, &prn) != SYS_CMP || prn < 1 || prn > 63) return;
    Almanac& a = alm[sat - 1];
    a.sat = static_cast<int16_t>(sat);
    a.system = SYS_CMP;
    a.prn = static_cast<uint8_t>(prn);
    const double sqrtA = u2(buff, 50, 2, 60, 22) * P2_11;
    // An empty page stops here: the identity is set, the earlier orbit stays, and amEpId is not
    // written, so the caller's own start value remains.
    if (sqrtA == 0.0) return;
    a.semiMajorAxis = sqrtA * sqrtA;
    a.af1 = getbits(buff, 90, 11) * P2_38;
    a.af0 = getbits(buff, 101, 11) * P2_20;
    a.ascendingNode = s2(buff, 120, 22, 150, 2) * P2_23 * kNavPi;
    a.eccentricity = getbitu(buff, 152, 17) * P2_21;
    const double di = s2(buff, 169, 3, 180, 13) * P2_19 * kNavPi;
    // The broadcast inclination is an offset. For PRN 6-58 it is added to 0.3 semicircles (0.3 *
    // pi = 0.9425 rad), for the others to zero.
    a.inclination = di + ((prn >= 6 && prn <= 58) ? 0.94247779607694 : 0.0);
    a.toaSeconds = getbitu(buff, 193, 8) * 4096.0;
    a.ascendingNodeRate = s2(buff, 201, 1, 210, 16) * P2_38 * kNavPi;
    a.perigee = s2(buff, 226, 6, 240, 18) * P2_23 * kNavPi;
    a.meanAnomaly = s2(buff, 258, 4, 270, 20) * P2_23 * kNavPi;
    if (amEpId) *amEpId = static_cast<uint8_t>(getbitu(buff, 290, 2));
}

int decode_bds_d1_subfrm4(const uint8_t* buff, Almanac* alm) {
    const int pnum = static_cast<int>(getbitu(buff, 43, 7));
    // On these pages the page number is itself the PRN of the almanac. Others are ignored, and 0
    // is returned either way.
    if (pnum >= 1 && pnum <= 24) {
        uint8_t discard = 0;
        decode_bds_almanac(buff, satno(SYS_CMP, pnum), alm, &discard);
    }
    return 0;
}

int decode_bds_d1_subfrm5(const uint8_t* buff, Almanac* alm, double* utc, uint8_t* amEpIdTable, int prn) {
    const int pnum = static_cast<int>(getbitu(buff, 43, 7));
    if (pnum >= 1 && pnum <= 6) {
        // Starts at 0 because an empty almanac page leaves it unset; the sender's table entry then
        // becomes 0, which closes its extended pages.
        uint8_t amep = 0;
        decode_bds_almanac(buff, satno(SYS_CMP, pnum + 24), alm, &amep);
        // Indexed by the satellite that sent the page, not by the one the almanac describes.
        if (amEpIdTable && prn >= 1 && prn <= 63) amEpIdTable[prn - 1] = amep;
        return 0;
    }
    if (pnum == 7) {
        // Nineteen 9-bit words fit on this page; PRN 20-30 follow on page 8. The code 100 is
        // returned even when alm is null and nothing was stored.
        setHealth(alm, 1, 19, buff);
        return 100;
    }
    if (pnum == 8) return almanacWeekPage(buff, alm);
    if (pnum == 10) return utcPage(buff, utc);
    if (pnum >= 11 && pnum <= 23) return extendedAlmanac(buff, pnum, alm, amEpIdTable, prn);
    if (pnum == 24) return extendedHealth(buff, alm, amEpIdTable, prn);
    return 0;
}

int decode_bds_d2_subfrm5(const uint8_t* buff, Almanac* alm, double* utc, IonoGrid* grid, int gridFlag,
                          uint8_t* amEpIdTable, int prn) {
    const int pnum = static_cast<int>(getbitu(buff, 43, 7));
    if ((pnum >= 1 && pnum <= 13) || (pnum >= 61 && pnum <= 73)) {
        // The grid is decoded only on request and into arrays the caller has already provided;
        // otherwise the page is dropped with 0.
        if (!gridFlag || !grid || !grid->delay || !grid->variance) return 0;
        gridPage(buff, pnum, grid);
        return 101;
    }
    if (pnum == 35) {
        setHealth(alm, 1, 19, buff);
        return 100;
    }
    if (pnum == 36) return almanacWeekPage(buff, alm);
    if ((pnum >= 37 && pnum <= 60) || (pnum >= 95 && pnum <= 100)) {
        uint8_t discard = 0;
        // Pages 37-60 map to PRN 1-24 and 95-100 to 25-30. The AmEpID is discarded, so D2 pages
        // read the table but do not fill it.
        decode_bds_almanac(buff, satno(SYS_CMP, pnum <= 60 ? pnum - 36 : pnum - 70), alm, &discard);
        return 0;
    }
    if (pnum == 102) return utcPage(buff, utc);
    // Shifted to the D1 numbering the helper expects: 103 becomes 11 and 115 becomes 23.
    if (pnum >= 103 && pnum <= 115) return extendedAlmanac(buff, pnum - 92, alm, amEpIdTable, prn);
    if (pnum == 116) return extendedHealth(buff, alm, amEpIdTable, prn);
    return 0;
}
