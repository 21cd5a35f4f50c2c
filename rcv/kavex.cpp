/*
 * Takes one navigation message of 13 words, works out its system and satellite, tests it and files
 * its bits in that satellite's row of raw->subfrm; once the row holds a full set, the set is
 * decoded into raw->nav. Control runs from decode_rawmsg through decodemsg, the word tests and
 * checkmsg to the system's collector. The order matters: checkmsg feeds GPS and BeiDou time to
 * updatetime, and several decoders refuse to run while raw->flag is below 2. Each system lays out
 * the row in its own way, so an offset has meaning only together with the satellite's system.
 */
#include "rcv/kavex.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "nav/bds_d2_integrity.h"
#include "nav/bds_subframe.h"
#include "nav/gal_irn_subframe.h"
#include "nav/glo_string.h"
#include "nav/gps_subframe.h"
#include "nav/proc_nav.h"
#include "rcv/checknav.h"
#include "rcv/lnav_store.h"
#include "rcv/navtime.h"
#include "rcv/raw_state.h"
#include "rcv/rawobs.h"
#include "runtime/trace.h"

namespace {

constexpr int kGpsSubBytes = 30;
// The 15 strings of 10 bytes fill bytes 0 to 149 of the row; the number of the frame they belong
// to follows in two bytes, low byte first.
constexpr int kGloFrameAt = 150;
// Words 0 to 10 take 16 bytes each and end at byte 175, so the two 15-byte page halves kept here
// and at 365 do not touch them.
constexpr int kGalEvenAt = 350;
constexpr int kGalOddAt = 365;
// The four 33-byte subframes end at byte 131; the 600 symbols of a block take 75 bytes from here.
constexpr int kIrnBlockAt = 300;
constexpr int kD2SharedSlot = 10;  // D2 subframes 2-5 share the slot at 380
constexpr double kPi = 3.1415926535898;

// PRNs outside 6 to 58 are handled as geostationary satellites sending D2 messages; those inside
// send D1. The two formats differ in page cycle, row layout and decoder, so all BeiDou code here
// branches on this test.
bool isBdsGeo(int prn) {
    return !(prn >= 6 && prn <= 58);
}

bool ephAll(const RawState* raw) {
    return std::strstr(raw->opt, "-EPHALL") != nullptr;
}

// The ephemeris list entry of sat, null when the list cannot hold it.
Ephemeris* ephSlot(RawState* raw, int sat) {
    if (sat < 1 || sat > kMaxSat || !raw->nav.eph || raw->nav.nmax < sat) return nullptr;
    return &raw->nav.eph[sat - 1];
}

// Demands room for kMaxSat entries because callers index the list by sat - 1 without a further
// bounds check.
Almanac* almList(RawState* raw) {
    return raw->nav.alm && raw->nav.namax >= kMaxSat ? raw->nav.alm : nullptr;
}

// Stamps the identity from sat, over whatever the decoder left in eph, before copying it into the
// list. Returns 2 for a new ephemeris and 0 when the list has no entry for sat, in which case
// ephsat stays as it was.
int storeEph(RawState* raw, int sat, Ephemeris* eph) {
    Ephemeris* slot = ephSlot(raw, sat);
    if (!slot) return 0;
    int prn = 0;
    const int sys = satsys(sat, &prn);
    eph->sat = static_cast<int16_t>(sat);
    eph->system = static_cast<uint8_t>(sys);
    eph->prn = static_cast<uint8_t>(prn);
    *slot = *eph;
    raw->ephsat = sat;
    return 2;
}

// UTC parameters of a system as the decoders' 8-double array.
void utcToArray(const UtcParams& u, double* a) {
    const double v[8] = {u.utcBias, u.utcDrift,   u.refTime,  u.refWeek,
                         u.leapNow, u.leapFuture, u.leapWeek, u.leapDay};
    std::memcpy(a, v, sizeof v);
}
void arrayToUtc(const double* a, UtcParams* u) {
    *u = UtcParams{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]};
}

// The first 12 symbols are the low bits of word 12, then words 11 down to 3 give 32 each: 12 + 9 *
// 32 = 300. The last 4 of the 304 bits stay zero.
void readSymbols(const NavMessage& m, uint8_t* out300) {  // 300 symbols as 38 bytes (MSB first)
    std::memset(out300, 0, 38);
    int p = 0;
    for (int b = 11; b >= 0; b--, p++) setbitu(out300, p, 1, (m.words[12] >> b) & 1u);
    for (int w = 11; w >= 3; w--)
        for (int b = 31; b >= 0; b--, p++) setbitu(out300, p, 1, (m.words[w] >> b) & 1u);
}

void copyBits(uint8_t* dst, int dpos, const uint8_t* src, int spos, int n) {
    for (int i = 0; i < n; i++) setbitu(dst, dpos + i, 1, getbitu(src, spos + i, 1));
}

// ---- NavIC --------------------------------------------------------------------

int navicHalves(RawState* raw, int sat, NavMessage* m, const uint8_t** block) {
    uint8_t half[38];
    readSymbols(*m, half);
    uint8_t* blk = raw->subfrm[sat - 1] + kIrnBlockAt;
    const uint32_t sync = getbitu(half, 0, 16);
    // 0x146F is the bitwise complement of 0xEB90, so a first half received with inverted polarity
    // is recognised too. The inversion itself is not undone here.
    if (sync == 0xEB90 || sync == 0x146F) {
        copyBits(blk, 0, half, 0, 300);
        return 0;
    }
    copyBits(blk, 300, half, 0, 300);
    *block = blk;
    return 1;
}

int navicSubframe(RawState* raw, int sat, const NavMessage& m) {
    uint8_t* row = raw->subfrm[sat - 1];
    uint8_t bytes[33];
    for (int i = 0; i < 33; i++) bytes[i] = navMsgByte(&m, 12 + i);
    // Two bits give 0 to 3, so the copy below stays within the first 132 bytes of the row.
    const int id = static_cast<int>(getbitu(bytes, 27, 2));
    std::memcpy(row + 33 * id, bytes, 33);
    // The ephemeris is spread over subframes 0 and 1, so decoding waits for number 1 and reads
    // number 0 from the row. The others are just stored.
    if (id != 1) {
        trace(4, "KAVEX, decode_gpsrawcanav: sat=%2d\n", sat);
        return 0;
    }
    trace(4, "decode_kavexirnss: len=%d\n", raw->len);
    Ephemeris eph;
    clearEphemeris(&eph);
    if (!decode_irnss_nav(row, &eph)) return 0;
    if (!CheckEphData(raw, sat, eph, SYS_IRN)) return 0;
    return storeEph(raw, sat, &eph);
}

// ---- Galileo ------------------------------------------------------------------

int galileoPage(RawState* raw, int sat, const NavMessage& m) {
    uint8_t part[15];
    for (int i = 0; i < 15; i++) part[i] = navMsgByte(&m, 12 + i);
    if (getbitu(part, 1, 1) == 1) return 0;  // alert page
    uint8_t* row = raw->subfrm[sat - 1];
    const int odd = static_cast<int>(getbitu(part, 0, 1));
    // The half is kept before any CRC test, since the checksum covers both halves and travels in
    // the odd one.
    std::memcpy(row + (odd ? kGalOddAt : kGalEvenAt), part, 15);
    if (!odd) {
        trace(4, "KAVEX, decode_gpsrawcanav: sat=%2d\n", sat);
        return 0;
    }
    const uint8_t* even = row + kGalEvenAt;
    const uint8_t* oddp = row + kGalOddAt;
    // The CRC covers 114 bits of the even half and 82 of the odd, 196 in all. Four leading zero
    // bits fill this up to 25 whole bytes; with a CRC register that starts at zero they do not
    // change the result.
    uint8_t crcbuf[25] = {};
    copyBits(crcbuf, 4, even, 0, 114);
    copyBits(crcbuf, 118, oddp, 0, 82);
    if (rtk_crc24q(crcbuf, 25) != getbitu(oddp, 82, 24)) return -1;
    const int type = static_cast<int>(getbitu(even, 2, 6));
    // The row has places for words 0 to 10. A higher type would write over other data: 16 * 22 =
    // 352 already lies in the stored half pages.
    if (type > 10) return 0;
    uint8_t* word = row + 16 * type;
    // The 128-bit word is split: 112 bits follow the two flag bits of the even half, and the last
    // 16 follow the two flag bits of the odd half.
    for (int i = 0; i < 14; i++) word[i] = static_cast<uint8_t>(getbitu(even, 2 + 8 * i, 8));
    word[14] = static_cast<uint8_t>(getbitu(oddp, 2, 8));
    word[15] = static_cast<uint8_t>(getbitu(oddp, 10, 8));
    if (type == 10) {
        Almanac* alm = almList(raw);
        if (!alm) return 0;
        const int r = decode_gal_almanac(row, alm);
        if (r == 104) update_almtoa(raw, SYS_GAL);
        return r;
    }
    if (type == 5) {
        Ephemeris eph;
        clearEphemeris(&eph);
        trace(4, "decode_kavexgal: len=%d\n", raw->len);
        if (!decode_gal_inav(row, &eph)) return 0;
        // The satellite the decoder found in the words must be the one the message was received
        // for; otherwise the ephemeris would land in the wrong entry.
        if (eph.sat != sat) {
            trace(2, "gal svid error: sat=%2d %2d\n", eph.sat, sat);
            return -1;
        }
        if (!CheckEphData(raw, sat, eph, SYS_GAL)) return 0;
        return storeEph(raw, sat, &eph);
    }
    trace(4, "KAVEX, decode_gpsrawcanav: sat=%2d\n", sat);
    return 0;
}

// ---- GLONASS ------------------------------------------------------------------

void gloSlotTable(RawState* raw) {
    int8_t table[32][2] = {};
    for (int slot = 1; slot <= kGloAlmanacs; slot++) {
        const GloAlmanac& a = raw->nav.galm[slot - 1];
        if (a.slot != slot) return;
        const int k = a.channel;
        // Negative channels wrap to the top of the table: -7 becomes 25, while 6 stays 6.
        const int idx = k < 0 ? k + 32 : k;
        if (idx < 0 || idx > 31) return;
        if (table[idx][0] == 0) {
            table[idx][0] = static_cast<int8_t>(slot);
        } else if (table[idx][1] == 0) {
            table[idx][1] = static_cast<int8_t>(slot);
        } else {
            trace(1, "~~~GlonassSetFrqK Fail: FrqK=%d, NewSatId=%d, Sat1=%d, Sat2=%d\n", idx, slot,
                  table[idx][0], table[idx][1]);
            return;
        }
    }
    int8_t held[32][2];
    GlonassFrq_Get(held);
    if (std::memcmp(held, table, sizeof table) == 0) return;
    trace(2, "Glonass Frq K Change:");
    for (int i = 0; i < 32; i++) trace(2, "%02d %02d", table[i][0], table[i][1]);
    GlonassFrq_Set(table);
}

// Converts the collected GLONASS almanacs, which refer to the passage of the ascending node, into
// Keplerian entries of the common list. Slots not collected keep their previous entry.
void gloKeplerian(RawState* raw) {
    Almanac* list = almList(raw);
    if (!list) return;
    for (int slot = 1; slot <= kGloAlmanacs; slot++) {
        const GloAlmanac& g = raw->nav.galm[slot - 1];
        if (g.slot != slot) continue;
        const int sat = satno(SYS_GLO, slot);
        if (sat <= 0) continue;
        Almanac& a = list[sat - 1];
        clearAlmanac(&a);
        a.sat = static_cast<int16_t>(sat);
        a.system = static_cast<uint8_t>(SYS_GLO);
        a.prn = static_cast<uint8_t>(slot);
        // The sense of the flag is turned round: 1 in the GLONASS record becomes 0 here, anything
        // else becomes 1.
        a.health = static_cast<int16_t>(g.health == 1 ? 0 : 1);
        a.gloChannel = static_cast<int16_t>(g.channel);
        GnssTime t{};
        // A negative time is raised to 0 first, because converting a negative double to unsigned
        // is undefined in C++.
        GetGloNavTime(&t, static_cast<unsigned>(std::max(0.0, std::trunc(g.tLambda))), raw->nav.gloNA,
                      raw->nav.gloN4, 1);
        a.toa = utc2gpst(t);
        int week = 0;
        a.toaSeconds = time2gpst(a.toa, &week);
        a.week = week;
        // dT corrects a mean period of 43200 s. With dT = -2656 the period is 40544 s, n is about
        // 1.5497e-4 rad/s, and Kepler's third law gives a semi-major axis of about 25508 km.
        const double n = 2.0 * kPi / (43200.0 + g.dT);
        const double A = std::cbrt(3.9860044e14 / (n * n));
        const double e = g.eccentricity;
        a.semiMajorAxis = A;
        a.eccentricity = e;
        a.inclination = g.inclination;
        a.perigee = g.perigee;
        // At the node the true anomaly is minus the argument of perigee. It is turned into the
        // eccentric anomaly here and into the mean anomaly by Kepler's equation on the next line.
        const double E = 2.0 * std::atan(std::tan(-g.perigee / 2.0) * std::sqrt((1.0 - e) / (1.0 + e)));
        a.meanAnomaly = E - e * std::sin(E);
        // The node's longitude turned into right ascension at toa, as an angle
        // of -pi to pi (the sum alone grows to some 44 rad late in the week).
        a.ascendingNode = std::remainder(g.lambda + 7.292115e-5 * a.toaSeconds, 2.0 * kPi);
        const double re = 6378136.0;
        // Slow drift of the node caused by the Earth's oblateness; for inclinations below 90
        // degrees it comes out negative, that is westward.
        a.ascendingNodeRate =
            n * (-0.001623945) * re * re * std::cos(g.inclination) / (A * A * (1.0 - e * e) * (1.0 - e * e));
        a.af0 = g.tau;
        a.af1 = 0.0;
    }
}

// A slot of 0 marks an entry as empty, since the readers compare slot with the entry's own number.
// The other fields may keep old values.
void clearGloAlmSlots(RawState* raw) {
    for (int i = 0; i < 24; i++) raw->nav.galm[i].slot = 0;
}

// Files the string, then acts on the ones that complete something: 4 the ephemeris, 5 the
// parameters handled by decode_glo_str5, odd strings from 7 an almanac, and 15 of the last frame
// the whole almanac set. number is the message's raw satellite byte, needed for the channel.
int glonassString(RawState* raw, int sat, int number, const NavMessage& m) {
    const int mnum = KavexNav_GloString(raw, sat, &m.words[3]);
    if (mnum < 1) return 0;
    uint8_t* row = raw->subfrm[sat - 1];
    // Read after KavexNav_GloString, which has just brought the stored frame number up to date.
    const uint32_t frame = row[kGloFrameAt] | (static_cast<uint32_t>(row[kGloFrameAt + 1]) << 8);
    if (mnum == 5) return decode_glo_str5(row + 40, &raw->nav);
    if (mnum == 4) {
        GloEphemeris geph;
        clearGloEphemeris(&geph);
        trace(4, "decode_kavexglo_eph: len=%d %d\n", raw->len, number - 100);
        if (raw->flag < 2) return 0;
        geph.tof = raw->time;
        if (!decode_glostr(row, &geph)) return 0;
        // A message numbered 100 + channel carries its channel; one numbered by
        // slot takes the channel the slot table gives.
        int slotOfMsg = 0;
        satsys(sat, &slotOfMsg);
        const int channel = (number >= 93 && number <= 106) ? number - 100 : GlonassGetFrqK(slotOfMsg);
        geph.frequency = channel;
        int slot = 0;
        // The entry is chosen by the satellite named in the strings, not by sat: for a message
        // numbered by channel, sat was formed from number - 92 and serves just to pick the row.
        if (satsys(geph.sat, &slot) != SYS_GLO || slot < 1 || slot > kNSatGlo) return 0;
        if (!raw->nav.geph || raw->nav.ngmax < slot) return 0;
        GloEphemeris* heldg = &raw->nav.geph[slot - 1];
        // A repeated issue is dropped, unless -EPHALL is set or the health check reports a change,
        // so that the caller is not told of a new ephemeris with each frame.
        if (!ephAll(raw) && geph.iode == heldg->iode && !CheckSvhInToeNoChange(raw, geph.sat, geph.health)) {
            char a[64], b[64];
            std::snprintf(a, sizeof a, "%s", time_str(geph.toe, 1));
            std::snprintf(b, sizeof b, "%s", time_str(heldg->toe, 1));
            trace(3, "check eph %s no change %d %s %s\n", satid(geph.sat), geph.iode, a, b);
            return 0;
        }
        // A reference time more than 30 minutes from the receiver's time is refused.
        if (std::fabs(timediff(geph.toe, raw->time)) > 1800.0) {
            trace(3, "eph %s bad toe: %s\n", satid(geph.sat), time_str(geph.toe, 1));
            return 0;
        }
        geph.slot = static_cast<int16_t>(slot);
        *heldg = geph;
        raw->ephsat = geph.sat;
        // The shift by 8 makes channels -7 to 6 fit an unsigned byte as 1 to 14.
        raw->nav.gloFcn[slot - 1] = static_cast<uint8_t>(channel + 8);
        return 2;
    }
    // An almanac takes two strings, even then odd (6 and 7, 8 and 9), so nothing is decoded until
    // the odd one arrives.
    if (mnum % 2 == 0 || mnum < 7) return 0;
    // Without valid time the stored frame number is 0xFFFF, and 65535 % 5 = 0 would pass for the
    // first frame of a superframe.
    if (raw->flag < 2) return 0;
    const int f = static_cast<int>(frame % 5);
    // The last frame, f = 4, carries four almanacs instead of five; its strings 14 and 15 hold
    // other data and are left to the code below.
    if (mnum <= 13 || (mnum == 15 && f <= 3)) {
        GloAlmanac entry;
        clearGloAlmanac(&entry);
        // The decoder starts at the even string of the pair: for string 7 the offset is 50, where
        // string 6 is stored.
        if (!decode_glo_almanac(row + 10 * (mnum - 2), &entry)) return 0;
        // The position in the superframe fixes the slot: frame 2, string 9 must give 5 * 2 + (9 -
        // 5) / 2 = 12. This catches a frame number that is off, or an odd string paired with a
        // wrong even one.
        if (entry.slot != 5 * f + (mnum - 5) / 2 || entry.slot < 1 || entry.slot > kGloAlmanacs) return 0;
        raw->nav.galm[entry.slot - 1] = entry;
        return 0;
    }
    // String 15 of frame 4: the end of the superframe.
    if (raw->nav.galm[0].slot != 1) {
        clearGloAlmSlots(raw);
        return 0;
    }
    decode_glo_str14(row + 130, &raw->nav);
    // Both conversions read the collected almanacs, so they have to run before the slots are
    // cleared for the next superframe.
    gloSlotTable(raw);
    gloKeplerian(raw);
    clearGloAlmSlots(raw);
    raw->ephsat = satno(SYS_GLO, 1);
    return 104;
}

// ---- checkmsg parts -----------------------------------------------------------

int checkGps(RawState* raw, const uint32_t* w, int sat, int prn) {
    const int id = static_cast<int>((w[1] >> 8) & 7u);
    if (id < 1 || id > 5) {
        trace(2, "kavex gps subframe id error: prn=%2d id=%d\n", prn, id);
        return 0;
    }
    const int t = 6 * static_cast<int>((w[1] >> 13) & 0x1FFFFu);
    // The count gives the start of the next subframe: t % 30 = 6 belongs to subframe 1, and t % 30
    // = 0 to subframe 5.
    const int expect = t % 30 < 6 ? 5 : (t % 30) / 6;
    if (id != expect) {
        trace(2, "kavex gps subframe id error: prn=%2d id=%d sow=%d\n", prn, id, t);
        return 0;
    }
    int week = 0;
    // The week is taken from subframe 1 if its six health bits are zero. In all other cases it
    // stays 0 and the seconds of week alone carry information.
    if (id == 1 && ((w[2] >> 8) & 0x3Fu) == 0) week = adjgpsweek(static_cast<int>((w[2] >> 20) & 0x3FFu));
    trace(2, "eph:%s\n", satid(sat));
    updatetime(raw, gpst2time(week, t));
    return 1;
}

// Checks subframe id and page number against the seconds of week. D1 subframes last 6 s and D2
// frames 3 s, hence the different divisors. D2 subframes 3 and 4 pass without a page test, and
// among D2 subframes just number 5 updates the time.
int checkBds(RawState* raw, const uint32_t* w, int sat, int prn) {
    const int id = static_cast<int>((w[0] >> 12) & 7u);
    if (id < 1 || id > 5) {
        trace(2, "kavex bds subframe id error: prn=%2d id=%d\n", prn, id);
        return 0;
    }
    // The 20-bit seconds of week are split over two words: the upper 8 bits in the first, the
    // lower 12 in the second.
    const int sow = static_cast<int>(((w[0] >> 4) & 0xFFu) * 4096u + ((w[1] >> 18) & 0xFFFu));
    auto pageRange = [&](int pgn) {
        trace(2, "kavex bds subframe page number error: prn=%2d pgn=%d\n", prn, pgn);
        return 0;
    };
    auto pageMismatch = [&](int pgn) {
        trace(2, "kavex bds subframe page number error: prn=%2d pgn=%d sow=%d\n", prn, pgn, sow);
        return 0;
    };
    if (!isBdsGeo(prn)) {
        if (id != (sow % 30) / 6 + 1) {
            trace(2, "kavex bds subframe id error: prn=%2d id=%d sow=%d\n", prn, id, sow);
            return 0;
        }
        if (id >= 4) {
            const int p = static_cast<int>((w[1] >> 10) & 0x7Fu);
            if (p < 1 || p > 24) return pageRange(p);
            // A page lasts one 30 s frame and 24 pages make a cycle. Taking off the subframe's
            // offset gives the frame start: sow 738 in subframe 4 gives (738 - 18) / 30 = 24, so
            // page 1.
            if (p != ((sow - 6 * (id - 1)) / 30 % 24) + 1) return pageMismatch(p);
        }
        int week = 0;
        if (id == 1 && ((w[1] >> 17) & 1u) == 0) week = static_cast<int>((w[2] >> 17) & 0x1FFFu);
        trace(2, "eph:%s\n", satid(sat));
        // The broadcast seconds mark the start of the subframe; 6 s later it has been received in
        // full.
        updatetime(raw, bdt2gpst(bdt2time(week, sow + 6)));
        return 1;
    }
    if (id == 5) {
        const int p = static_cast<int>((w[1] >> 10) & 0x7Fu);
        if (p < 1 || p > 120) return pageRange(p);
        // Pages advance every 3 s; the cycle is 120 pages here, 10 for subframe 1 and 6 for
        // subframe 2. For sow 45 the three expected pages are 16, 6 and 4.
        if (p != (sow / 3 % 120) + 1) return pageMismatch(p);
    } else if (id == 1) {
        const int p = static_cast<int>((w[1] >> 14) & 0xFu);
        if (p < 1 || p > 10) return pageRange(p);
        if (p != (sow / 3 % 10) + 1) return pageMismatch(p);
    } else if (id == 2) {
        const int p = static_cast<int>((w[1] >> 13) & 0xFu);
        // No separate range test is needed, as the expected page lies between 1 and 6. A mismatch
        // is also recorded in the satellite's page flags.
        if (p != (sow / 3 % 6) + 1) {
            if (prn >= 1 && prn <= 63) raw->nav.bdsPageFlags[prn - 1] |= 2u;
            return pageMismatch(p);
        }
    }
    if (id == 5) {
        trace(2, "eph:%s\n", satid(sat));
        updatetime(raw, bdt2gpst(bdt2time(0, sow + 3)));
    }
    return 1;
}

}  // namespace

// QZSS shares type 1 with GPS and is told apart by the satellite byte, 193 to 202.
int getmsgsys(int type, int number) {
    switch (type) {
        case 1:
            return number >= 193 && number <= 202 ? SYS_QZS : SYS_GPS;
        case 9:
            return SYS_GAL;
        case 20:
        case 21:
            return SYS_GLO;
        case 22:
        case 23:
            return SYS_CMP;
        case 33:
            return SYS_IRN;
        default:
            return 0;
    }
}

int checkmsg(RawState* raw, const uint32_t* w, int sat) {
    if (!raw || !w) return 0;
    int prn = 0;
    switch (satsys(sat, &prn)) {
        case SYS_GPS:
            return checkGps(raw, w, sat, prn);
        case SYS_CMP:
            return checkBds(raw, w, sat, prn);
        case SYS_GLO: {
            const int m = static_cast<int>((w[0] >> 16) & 0xFu);
            if (m == 0) {
                trace(2, "kavex glo subframe id number error: prn=%2d id=%d\n", prn, 0);
                return 0;
            }
            // Packs the 85 bits, 21 from the first word and 32 from each of the other two, into
            // the byte string the Hamming test expects.
            uint8_t str[11] = {};
            int p = 0;
            for (int b = 20; b >= 0; b--, p++) setbitu(str, p, 1, (w[0] >> b) & 1u);
            for (int i = 1; i <= 2; i++)
                for (int b = 31; b >= 0; b--, p++) setbitu(str, p, 1, (w[i] >> b) & 1u);
            if (test_glostr(str)) return 1;
            trace(2, "kavex glo string hamming error: sat=%2d\n", prn);
            return -1;
        }
        // QZSS, Galileo and NavIC have no identity check here and do not update the time. Galileo
        // pages still face their CRC in galileoPage.
        default:
            return 1;
    }
}

int decode_rawmsg(RawState* raw, const NavMessage* msg) {
    if (!raw) return -1;
    // 1.
    NavMessage m;
    if (msg) {
        m = *msg;
    } else {
        for (int i = 0; i < 13; i++) {
            // The words are stored low byte first after a 4-byte header, so the buffer must hold
            // at least 56 bytes.
            const uint8_t* p = raw->buff + 4 + 4 * i;
            m.words[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        }
    }
    const int type = navMsgByte(&m, 7);
    const int number = navMsgByte(&m, 4);
    // 2. NavIC halves.
    const uint8_t* block = nullptr;
    if (type == 33) {
        const int sat = satno(SYS_IRN, number);
        if (sat <= 0) return -1;
        // A first half ends here with 0. Symbol decoding has to wait until both halves are in the
        // block.
        if (!navicHalves(raw, sat, &m, &block)) return 0;
    }
    // 3.
    decodemsg(&m, block);
    // 4.
    int sys = getmsgsys(type, number);
    if (sys == 0) return -1;
    int prn = number;
    // Satellites not yet tied to a slot are numbered 100 + channel. Numbers 93 to 106 map to 1 to
    // 14, which gives each channel a row to collect in: channel -7 arrives as 93 and uses 1.
    if (sys == SYS_GLO && number >= 93 && number <= 106) prn = number - 92;
    const int sat = satno(sys, prn);
    if (sat <= 0) return -1;
    // 5. Word tests.
    bool bad = false;
    // Reads the error marks decodemsg leaves in the words. GPS, QZSS and BeiDou words have 30
    // bits, so a set bit among the top two marks a bad word; NavIC and GLONASS have one flag bit
    // each, and for GLONASS a set bit means good.
    switch (sys) {
        case SYS_IRN:
            bad = (m.words[11] >> 31) & 1u;
            break;
        case SYS_GLO:
            bad = ((m.words[3] >> 24) & 1u) == 0;
            break;
        case SYS_GPS:
        case SYS_QZS:
        case SYS_CMP:
            for (int i = 3; i <= 12; i++) bad = bad || (m.words[i] & 0xC0000000u) != 0;
            break;
        default:
            break;
    }
    if (bad) {
        trace(3, "kavex nav msg crc error:%d\n", sat);
        return -1;
    }
    // 6.
    if (checkmsg(raw, &m.words[3], sat) != 1) return -1;
    switch (sys) {
        case SYS_GPS:
        case SYS_QZS:  // 8.
        case SYS_CMP:  // 9.
            return KavexNav_Subframe(raw, sat, &m.words[3]);
        case SYS_GLO:  // 10.
            return glonassString(raw, sat, number, m);
        case SYS_GAL:  // 11.
            return galileoPage(raw, sat, m);
        case SYS_IRN:  // 12.
            return navicSubframe(raw, sat, m);
        default:
            return -1;
    }
}

// ---- Collection shared with the framed stream's older navigation frames -----

int KavexNav_Subframe(RawState* raw, int sat, const uint32_t* w) {
    if (!raw || !w || sat < 1 || sat > kMaxSat) return -1;
    int prn = 0;
    const int sys = satsys(sat, &prn);
    uint8_t* row = raw->subfrm[sat - 1];
    if (sys == SYS_GPS || sys == SYS_QZS) {
        uint8_t sub[kGpsSubBytes];
        for (int i = 0; i < 10; i++) {
            // Drops the 6 parity bits, leaving 24 data bits per word and 30 bytes per subframe.
            const uint32_t d = (w[i] >> 6) & 0xFFFFFFu;
            sub[3 * i] = static_cast<uint8_t>(d >> 16);
            sub[3 * i + 1] = static_cast<uint8_t>(d >> 8);
            sub[3 * i + 2] = static_cast<uint8_t>(d);
        }
        const int id = static_cast<int>(getbitu(sub, 43, 3));
        if (id < 1 || id > 5) return -1;
        std::memcpy(row + kGpsSubBytes * (id - 1), sub, kGpsSubBytes);
        return decode_kavexgps(raw, sat, id);
    }
    if (sys != SYS_CMP) return -1;
    const int id = static_cast<int>((w[0] >> 12) & 7u);
    const bool geo = isBdsGeo(prn);
    // D1 subframes 1 to 5 go to slots 0 to 4. For D2, pages 1 to 10 of subframe 1 go to slots 0 to
    // 9, since the ephemeris needs them together; the other subframes are decoded on arrival and
    // can share one slot.
    int index = id - 1, page = 0;
    if (geo) {
        if (id == 1) {
            page = static_cast<int>((w[1] >> 14) & 0xFu);
            index = page - 1;
        } else {
            index = kD2SharedSlot;
        }
    }
    if (index < 0 || index > kD2SharedSlot) return -1;
    uint8_t* slot = row + kBdsSlotBytes * index;
    std::memset(slot, 0, kBdsSlotBytes);
    // Unlike GPS, BeiDou words are stored with all 30 bits, parity included, so field positions
    // count in steps of 30.
    for (int i = 0; i < 10; i++) setbitu(slot, 30 * i, 30, w[i] & 0x3FFFFFFFu);
    // The D2 ephemeris is tried once per cycle, when page 10 closes the set.
    if (geo && id == 1 && page != 10) return 0;
    return decode_kavexbds(raw, sat, id);
}

int KavexNav_GloString(RawState* raw, int sat, const uint32_t* w) {
    if (!raw || !w || sat < 1 || sat > kMaxSat) return 0;
    // 85 string bits, bit 0 in the most significant bit of byte 0.
    uint8_t str[11] = {};
    const uint32_t bits[3] = {w[0] & 0x1FFFFFu, w[1], w[2]};
    int p = 0;
    for (int b = 20; b >= 0; b--, p++) setbitu(str, p, 1, (bits[0] >> b) & 1u);
    for (int i = 1; i <= 2; i++)
        for (int b = 31; b >= 0; b--, p++) setbitu(str, p, 1, (bits[i] >> b) & 1u);
    const int mnum = static_cast<int>(getbitu(str, 1, 4));
    uint8_t* row = raw->subfrm[sat - 1];
    // The 30-second frame of the day in Moscow time (unknown without a valid time).
    uint32_t frame = 0xFFFF;
    if (raw->flag >= 2) {
        GnssTime day;
        double sod = time2sec(timeadd(gpst2utc(raw->time), 10800.0), &day);
        // A string is timed at its end, so late ones can fall into the next frame. String 15 of
        // frame 12 ends at second 390, which would count as frame 13; 380 / 30 gives 12.
        if (mnum > 10) sod -= 10.0;
        frame = static_cast<uint32_t>(static_cast<int>(sod) / 30);
    }
    const uint32_t held = row[kGloFrameAt] | (static_cast<uint32_t>(row[kGloFrameAt + 1]) << 8);
    // Strings of different frames must not be combined, so a new frame number empties all 15
    // places. The number is kept just behind them and rewritten.
    if (held != frame) {
        std::memset(row, 0, kGloFrameAt);
        row[kGloFrameAt] = static_cast<uint8_t>(frame);
        row[kGloFrameAt + 1] = static_cast<uint8_t>(frame >> 8);
    }
    if (mnum < 1) return 0;
    // Of the 85 bits the last 5 are Hamming check bits; leaving them out makes a string fit 10
    // bytes.
    std::memcpy(row + 10 * (mnum - 1), str, 10);
    return mnum;
}

// ---- GPS, QZSS and BeiDou assembly ------------------------------------------

int decode_kavexgps(RawState* raw, int sat, int id) {
    if (!raw || sat < 1 || sat > kMaxSat) return 0;
    const int sys = satsys(sat, nullptr);
    uint8_t* row = raw->subfrm[sat - 1];
    // Subframes 1 and 2 are already stored and wait for number 3, which completes the ephemeris.
    if (id == 1 || id == 2) return 0;
    if (id == 3) {
        Ephemeris eph;
        clearEphemeris(&eph);
        trace(4, "decode_ephem: sat=%2d\n", sat);
        if (!RawLnavEphemeris(row, &eph)) return 0;
        const uint32_t t1 = getbitu(row, 24, 17), t2 = getbitu(row + 30, 24, 17),
                       t3 = getbitu(row + 60, 24, 17);
        // Subframe counts rise by one, so 1001, 1002, 1003 belong to one frame. Any gap means that
        // the row mixes subframes of different frames.
        if (t2 != t1 + 1 || t3 != t2 + 1) {
            trace(2, "decode_ephem error: sow=%d %d %d\n", static_cast<int>(t1), static_cast<int>(t2),
                  static_cast<int>(t3));
            return 0;
        }
        if (!CheckEphData(raw, sat, eph, SYS_GPS)) return 0;
        // Clears the lowest health bit for QZSS, so a value of 1 is stored as 0. CheckEphData has
        // seen the value before this change.
        if (sys == SYS_QZS) eph.health = static_cast<int16_t>(eph.health & 0xFE);
        return storeEph(raw, sat, &eph);
    }
    if (id != 4 && id != 5) return 0;
    trace(4, id == 4 ? "decode_alm1 : sat=%2d\n" : "decode_alm2 : sat=%2d\n", sat);
    if (raw->flag < 2) return 0;
    if (sys != SYS_GPS && sys != SYS_QZS) return 0;
    Almanac* alm = almList(raw);
    if (!alm) return 0;
    const uint8_t* sub = row + kGpsSubBytes * (id - 1);
    UtcParams* utcRec = sys == SYS_GPS ? &raw->nav.ionUtc.utcGps : &raw->nav.ionUtc.utcQzs;
    double* ion = sys == SYS_GPS ? raw->nav.ionUtc.ionGps : raw->nav.ionUtc.ionQzs;
    double utc[8];
    // The array starts with the held values, so fields that decode_frame leaves alone survive the
    // copy back.
    utcToArray(*utcRec, utc);
    int r;
    // GPS subframe 5 is decoded for almanacs alone; QZSS may deliver the ionosphere and UTC
    // parameters in either subframe.
    const bool withUtc = !(sys == SYS_GPS && id == 5);
    if (!withUtc) {
        r = decode_frame(sub, nullptr, alm, nullptr, nullptr, nullptr);
    } else {
        r = decode_frame(sub, nullptr, alm, ion, utc, sys == SYS_GPS ? &raw->nav.leapSeconds : nullptr);
        arrayToUtc(utc, utcRec);
    }
    if (r == 104) {
        update_almtoa(raw, sys);
        return 104;
    }
    if (r == 9 && withUtc) {
        // The broadcast weeks are truncated, so the full week is found with the help of the
        // receiver's time. That is one reason for the flag test above.
        utcRec->refWeek = adj_almweek(raw->time, sys, static_cast<int>(utcRec->refWeek));
        utcRec->leapWeek = adj_almweek(raw->time, sys, static_cast<int>(utcRec->leapWeek));
        // The parameters belong to the whole system, so its first satellite is reported rather
        // than the sender.
        raw->ephsat = satno(sys, sys == SYS_QZS ? 193 : 1);
        return 9;
    }
    return r;
}

int decode_kavexbds(RawState* raw, int sat, int id) {
    if (!raw || sat < 1 || sat > kMaxSat) return 0;
    int prn = 0;
    if (satsys(sat, &prn) != SYS_CMP) return 0;
    uint8_t* row = raw->subfrm[sat - 1];
    Almanac* alm = almList(raw);
    // Shared ending of both subframe 5 branches. It must run after arrayToUtc, which would
    // otherwise overwrite the adjusted leap week with the raw one from utc[6].
    auto utc9or104 = [&](int r, double* utc) {
        if (r == 9) {
            raw->nav.ionUtc.utcBds.leapWeek = adj_almweek(raw->time, SYS_CMP, static_cast<int>(utc[6]));
            raw->ephsat = satno(SYS_CMP, 1);
            return 9;
        }
        if (r == 104) {
            update_almtoa(raw, SYS_CMP);
            return 104;
        }
        return r;
    };
    if (!isBdsGeo(prn)) {
        if (id >= 1 && id <= 3) return id == 3 ? decode_kavexbds_eph(raw, sat, 3) : 0;
        if (raw->flag < 2 || !alm) return 0;
        if (id == 4) {
            const int r = decode_bds_d1_subfrm4(row + kBdsSlotBytes * 3, alm);
            if (r == 104) update_almtoa(raw, SYS_CMP);
            return r;
        }
        if (id == 5) {
            double utc[8];
            utcToArray(raw->nav.ionUtc.utcBds, utc);
            const int r = decode_bds_d1_subfrm5(row + kBdsSlotBytes * 4, alm, utc, raw->nav.bdsAmEpId, prn);
            arrayToUtc(utc, &raw->nav.ionUtc.utcBds);
            return utc9or104(r, utc);
        }
        return 0;
    }
    if (id == 1) return decode_kavexbds_eph(raw, sat, 1);
    if (raw->flag < 2) return 0;
    const uint8_t* slot = row + kBdsSlotBytes * kD2SharedSlot;
    const int sow = static_cast<int>(getbitu2(slot, 18, 8, 30, 12));
    // The page comes from the time, not from the page field; both subframes 2 and 3 follow this 18
    // s cycle. For sow 45 it is 45 / 3 % 6 + 1 = 4.
    const int page = (sow / 3 % 6) + 1;
    switch (id) {
        case 2: {
            const int r = decode_bds_d2_subfrm2(prn, page, slot, &raw->d2integrity);
            if (r == 102) {
                raw->ephsat = sat;
                return 102;
            }
            return r;
        }
        case 3:
            return decode_bds_d2_subfrm3(prn, page, slot, &raw->d2integrity);
        case 5: {
            if (!alm) return 0;
            double utc[8];
            utcToArray(raw->nav.ionUtc.utcBds, utc);
            const int r =
                decode_bds_d2_subfrm5(slot, alm, utc, raw->nav.ionoGrid, 1, raw->nav.bdsAmEpId, prn);
            arrayToUtc(utc, &raw->nav.ionUtc.utcBds);
            // Result 101 stamps the ionosphere grid with the receiver's time.
            if (r == 101 && raw->nav.ionoGrid) raw->nav.ionoGrid->time = raw->time;
            return utc9or104(r, utc);
        }
        default:
            return 0;
    }
}

int decode_kavexbds_eph(RawState* raw, int sat, int id) {
    if (!raw) return 0;
    Ephemeris eph;
    clearEphemeris(&eph);
    double ion[8] = {};
    trace(4, "decode_kavexbds_eph: len=%d\n", raw->len);
    int prn = 0;
    satsys(sat, &prn);
    if (id < 1 || id > 5) {
        trace(2, "kavex bds subframe id error: prn=%2d\n", prn);
        return -1;
    }
    if (sat < 1 || sat > kMaxSat) return 0;
    const uint8_t* row = raw->subfrm[sat - 1];
    // ion is a local array, so a set that fails to decode, to pass CheckEphData or to find an
    // entry leaves the held ionosphere parameters untouched.
    const int r = isBdsGeo(prn) ? decode_bds_d2(row, &eph, ion) : decode_bds_d1(row, &eph, ion);
    if (!r) return 0;
    if (!CheckEphData(raw, sat, eph, SYS_CMP)) return 0;
    if (storeEph(raw, sat, &eph) != 2) return 0;
    std::memcpy(raw->nav.ionUtc.ionBds, ion, sizeof ion);
    return 2;
}

// Run after a decoder reports 104: completes the weeks of one system's almanacs, derives their
// reference times and names the system's first satellite in ephsat.
void update_almtoa(RawState* raw, int sys) {
    if (!raw) return;
    raw->ephsat = satno(sys, sys == SYS_QZS ? 193 : 1);
    // GLONASS entries get their week and reference time in gloKeplerian.
    if (sys == SYS_GLO) return;
    Almanac* alm = almList(raw);
    if (!alm) return;
    for (int sat = 1; sat <= kMaxSat; sat++) {
        if (satsys(sat, nullptr) != sys) continue;
        Almanac& a = alm[sat - 1];
        // Without a usable week or a valid receiver time the entry is marked with -1. It stays so
        // on later calls until a decoder writes a new week.
        if (a.week < 1 || raw->flag < 2) {
            a.week = -1;
            continue;
        }
        a.week = adj_almweek(raw->time, sys, a.week);
        // BeiDou weeks and seconds count in BeiDou time and are converted, so that all reference
        // times are on the GPS scale.
        a.toa = sys == SYS_CMP ? bdt2gpst(bdt2time(a.week, a.toaSeconds)) : gpst2time(a.week, a.toaSeconds);
    }
}
