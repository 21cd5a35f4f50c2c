// UBX navigation-data messages: RXM-SFRB, RXM-SFRBX and TRK-SFRBX into the
// subframe store and the navigation data of the RawState.
#include <cstring>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "gnss/sbas.h"
#include "nav/bds_subframe.h"
#include "nav/gal_irn_subframe.h"
#include "nav/glo_string.h"
#include "nav/gps_subframe.h"
#include "rcv/lnav_store.h"
#include "rcv/ubx.h"
#include "runtime/trace.h"

namespace {

constexpr int P = 6;              // payload offset in the frame
// Seven words of 16 bytes, types 0 to 6, fill bytes 0 to 111 of the row, so the mask sits right
// behind them.
constexpr int kGalSetByte = 112;  // Galileo: set of word types received
// Fifteen strings of 10 bytes fill bytes 0 to 149; the identifier takes the two bytes after them.
constexpr int kGloFrameId = 150;  // GLONASS: frame identifier of the strings stored

// Ten words of 24 data bits as subframe of the satellite's row.
int SaveSubframe(RawState* raw, int sat, const uint32_t* words) {
    // The subframe id sits just above the two lowest bits of the second 24-bit word.
    int id = (words[1] >> 2) & 7;
    trace(4, "save_subfrm: sat=%2d id=%d\n", sat, id);
    if (id < 1 || id > 5) return 0;
    // Ten words of 24 bits make 30 bytes, so subframe 3 starts at byte 60.
    uint8_t* sf = raw->subfrm[sat - 1] + 30 * (id - 1);
    for (int k = 0; k < 10; k++) setbitu(sf, 24 * k, 24, words[k] & 0xFFFFFF);
    return RawLnavDecode(raw, sat, id);
}

// Takes GPS and QZSS words that still carry parity. An id outside 1 to 5 is rejected here with -1,
// whereas SaveSubframe alone would return 0 for it.
int decode_nav(RawState* raw, int sat, int off) {
    RawFieldReader rd(raw->buff, raw->len - 2);
    // 6 header bytes, off, 40 bytes of words and 2 checksum bytes add up to off + 48.
    if (raw->len < off + 48) {
        trace(2, "ubx rawsfrbx length error: sat=%d len=%d\n", sat, raw->len);
        return -1;
    }
    uint32_t words[10];
    // Drops the six parity bits; what remains above the 24 data bits is masked off in
    // SaveSubframe.
    for (int k = 0; k < 10; k++) words[k] = rd.u4(P + off + 4 * k) >> 6;
    int id = (words[1] >> 2) & 7;
    if (id < 1 || id > 5) {
        trace(2, "ubx rawsfrbx subfrm id error: sat=%2d\n", sat);
        return -1;
    }
    return SaveSubframe(raw, sat, words);
}

// Words of the frame as most-significant-byte-first bytes.
void WordsBigEndian(RawFieldReader& rd, int off, int n, uint8_t* out) {
    // Puts the bits in the order getbitu counts them: the value 0x12345678 becomes bytes 12 34 56
    // 78. The output needs 4 * n bytes.
    for (int k = 0; k < n; k++) {
        uint32_t w = rd.u4(off + 4 * k);
        for (int j = 0; j < 4; j++) out[4 * k + j] = static_cast<uint8_t>(w >> (24 - 8 * j));
    }
}

// Joins the two halves of a Galileo I/NAV page into one 128-bit word, files it by type and decodes
// once types 0 to 6 are all present.
int decode_enav(RawState* raw, int sat, int off) {
    RawFieldReader rd(raw->buff, raw->len - 2);
    if (raw->len < off + 44) {
        trace(2, "ubx rawsfrbx length error: sat=%d len=%d\n", sat, raw->len);
        return -1;
    }
    uint8_t page[32];
    WordsBigEndian(rd, P + off, 8, page);
    const uint8_t* even = page;
    const uint8_t* odd = page + 16;
    if (getbitu(even, 1, 1) == 1 || getbitu(odd, 1, 1) == 1) return 0;  // alert page
    if (getbitu(even, 0, 1) != 0 || getbitu(odd, 0, 1) != 1) {
        trace(2, "ubx rawsfrbx gal page even/odd error: sat=%2d\n", sat);
        return -1;
    }
    uint8_t crcBuff[25] = {};
    // The CRC covers 114 + 82 = 196 bits. Starting at bit 4 right-aligns them in 25 bytes, and the
    // leading zero bits do not change a CRC that starts from 0.
    int j = 4;
    for (int i = 0; i < 114; i++, j++) setbitu(crcBuff, j, 1, getbitu(even, i, 1));
    for (int i = 0; i < 82; i++, j++) setbitu(crcBuff, j, 1, getbitu(odd, i, 1));
    if (rtk_crc24q(crcBuff, 25) != getbitu(odd, 82, 24)) {
        trace(2, "ubx rawsfrbx gal page crc error: sat=%2d\n", sat);
        return -1;
    }
    int type = static_cast<int>(getbitu(even, 2, 6));
    if (type > 6) return 0;
    uint8_t* row = raw->subfrm[sat - 1];
    // Word type 2 opens a new collection, so words received before it cannot complete the set.
    if (type == 2) row[kGalSetByte] = 0;
    uint8_t* word = row + 16 * type;
    j = 0;
    // 112 bits from the even half and 16 from the odd half, each after its two flag bits, fill the
    // 16 bytes.
    for (int i = 2; i < 114; i++, j++) setbitu(word, j, 1, getbitu(even, i, 1));
    for (int i = 2; i < 18; i++, j++) setbitu(word, j, 1, getbitu(odd, i, 1));
    row[kGalSetByte] = static_cast<uint8_t>(row[kGalSetByte] | 1u << type);
    // Types 2, 4, 6, 1, 3, 5, 0 take the mask through 0x04, 0x14, 0x54, 0x56, 0x5E, 0x7E to 0x7F.
    // It then stays full until the next type 2, so further words decode again, and the comparison
    // below detects a repeat.
    if (row[kGalSetByte] != 0x7F) return 0;
    Ephemeris eph{};
    if (!decode_gal_inav(row, &eph)) return 0;
    if (eph.sat != sat) {
        trace(2, "ubx rawsfrbx gal svid error: sat=%2d %2d\n", sat, eph.sat);
        return -1;
    }
    const Ephemeris& old = raw->nav.eph[sat - 1];
    bool same =
        eph.iode == old.iode && timediff(eph.toe, old.toe) == 0.0 && timediff(eph.toc, old.toc) == 0.0;
    return RawStoreEph(raw, eph, same);
}

// Stores BeiDou subframes of 300 bits in slots of 38 bytes, parity included, and decodes when the
// last piece of the ephemeris arrives.
int decode_cnav(RawState* raw, int sat, int off) {
    RawFieldReader rd(raw->buff, raw->len - 2);
    if (raw->len < off + 48) {
        trace(2, "ubx rawsfrbx length error: sat=%d len=%d\n", sat, raw->len);
        return -1;
    }
    uint32_t words[10];
    for (int k = 0; k < 10; k++) words[k] = rd.u4(P + off + 4 * k) & 0x3FFFFFFF;
    int id = (words[0] >> 12) & 7;
    if (id < 1 || id > 5) {
        trace(2, "ubx rawsfrbx subfrm id error: sat=%2d\n", sat);
        return -1;
    }
    int prn;
    satsys(sat, &prn);
    uint8_t* row = raw->subfrm[sat - 1];
    Ephemeris eph{};
    int ok;
    if (prn >= 6 && prn <= 58) {  // D1
        uint8_t* sf = row + 38 * (id - 1);
        for (int k = 0; k < 10; k++) setbitu(sf, 30 * k, 30, words[k]);
        // The D1 ephemeris spans subframes 1 to 3, so only the third triggers decoding; 4 and 5
        // are just stored.
        if (id != 3) return 0;
        ok = decode_bds_d1(row, &eph, nullptr);
    } else {  // D2
        // D2 spreads the ephemeris over ten pages of subframe 1. The row is therefore indexed by
        // page number, and page 10 triggers decoding.
        if (id != 1) return 0;
        int pgn = (words[1] >> 14) & 0xF;
        if (pgn < 1 || pgn > 10) {
            trace(2, "ubx rawsfrbx page number error: sat=%2d\n", sat);
            return -1;
        }
        uint8_t* pg = row + 38 * (pgn - 1);
        for (int k = 0; k < 10; k++) setbitu(pg, 30 * k, 30, words[k]);
        if (pgn != 10) return 0;
        ok = decode_bds_d2(row, &eph, nullptr);
    }
    if (!ok) return 0;
    const Ephemeris& old = raw->nav.eph[sat - 1];
    bool same = timediff(eph.toe, old.toe) == 0.0 && eph.iode == old.iode && eph.iodc == old.iodc;
    eph.sat = static_cast<int16_t>(sat);
    return RawStoreEph(raw, eph, same);
}

// Collects GLONASS strings by number and decodes on string 4, the last one carrying the
// satellite's own ephemeris.
int decode_gnav(RawState* raw, int sat, int off, int frq) {
    RawFieldReader rd(raw->buff, raw->len - 2);
    if (raw->len < off + 24) {
        trace(2, "ubx rawsfrbx gnav length error: len=%d\n", raw->len);
        return -1;
    }
    uint8_t str[16];
    WordsBigEndian(rd, P + off, 4, str);
    if (!test_glostr(str)) {
        trace(2, "ubx rawsfrbx glo string hamming error: sat=%2d\n", sat);
        return -1;
    }
    int m = static_cast<int>(getbitu(str, 1, 4));
    if (m < 1 || m > 15) {
        trace(2, "ubx rawsfrbx glo string no error: sat=%2d\n", sat);
        return -1;
    }
    uint8_t* row = raw->subfrm[sat - 1];
    if (row[kGloFrameId] != str[12] || row[kGloFrameId + 1] != str[13]) {
        // A changed identifier means a new frame: clearing strings 1 to 4 keeps decode_glostr from
        // mixing two frames.
        std::memset(row, 0, 40);
        row[kGloFrameId] = str[12];
        row[kGloFrameId + 1] = str[13];
    }
    std::memcpy(row + 10 * (m - 1), str, 10);
    if (m != 4) return 0;
    GloEphemeris geph{};
    geph.tof = raw->time;
    if (!decode_glostr(row, &geph) || geph.sat != sat) return 0;
    // The message holds the frequency number plus 7, so 8 stands for channel +1.
    geph.frequency = frq - 7;
    int slot;
    satsys(sat, &slot);
    if (slot < 1 || slot > kNSatGlo || !raw->nav.geph) return 0;
    return RawStoreGeph(raw, geph, slot, geph.iode == raw->nav.geph[slot - 1].iode);
}

int decode_snav(RawState* raw, int sat, int off) {
    RawFieldReader rd(raw->buff, raw->len - 2);
    if (raw->len < off + 40) {
        trace(2, "ubx rawsfrbx snav length error: len=%d\n", raw->len);
        return -1;
    }
    int prn, week;
    satsys(sat, &prn);
    // The message is stamped one second before raw->time. Subtracting before the split handles the
    // week change: time of week 0 becomes 604799 of the previous week.
    double tow = time2gpst(timeadd(raw->time, -1.0), &week);
    uint8_t buff[32];
    WordsBigEndian(rd, P + off, 8, buff);
    raw->sbasmsg.week = week;
    raw->sbasmsg.tow = static_cast<int32_t>(tow);
    raw->sbasmsg.prn = prn;
    std::memcpy(raw->sbasmsg.msg, buff, 29);
    // Keeps 28 * 8 + 2 = 226 bits, the 250-bit message without its 24 parity bits.
    raw->sbasmsg.msg[28] &= 0xC0;
    return 3;
}

// RXM-SFRBX (gnss id at payload 0, words at 8) and TRK-SFRBX (at 1, words at 13).
int DecodeSfrbx(RawState* raw, int at, int off, const char* name) {
    RawFieldReader rd(raw->buff, raw->len - 2);
    int gnss = rd.u1(P + at), svid = rd.u1(P + at + 1), frq = rd.u1(P + at + 3);
    RawMsgType(raw, "UBX %s (%4d): sys=%d prn=%3d", name, raw->len, gnss, svid);
    const char* low = at == 0 ? "rxmsfrbx" : "trksfrbx";
    int sys, prn;
    if (!Ubx_GnssSys(gnss, svid, &sys, &prn)) {
        trace(2, "ubx %s sys id error: sys=%d\n", low, gnss);
        return -1;
    }
    int sat = satno(sys, prn);
    if (!sat) {
        trace(2, "ubx %s sat number error: sys=%d prn=%d\n", low, sys, prn);
        return -1;
    }
    // Each decoder checks the frame length itself, because the word count depends on the system:
    // ten for GPS, QZSS and BeiDou, eight for Galileo and SBAS, four for GLONASS.
    switch (sys) {
        case SYS_GPS:
        case SYS_QZS:
            return decode_nav(raw, sat, off);
        case SYS_SBS:
            return decode_snav(raw, sat, off);
        case SYS_GLO:
            return decode_gnav(raw, sat, off, frq);
        case SYS_GAL:
            return decode_enav(raw, sat, off);
        default:
            return decode_cnav(raw, sat, off);
    }
}

}  // namespace

// The ten words need payload bytes 2-41: a frame of 50 bytes.
int Ubx_DecodeRxmSfrb(RawState* raw) {
    trace(4, "decode_rxmsfrb: len=%d\n", raw->len);
    RawFieldReader rd(raw->buff, raw->len - 2);
    int prn = rd.u1(P + 1);
    RawMsgType(raw, "UBX RXM-SFRB  (%4d): prn=%2d", raw->len, prn);
    if (raw->len < 50) {
        trace(2, "ubx rxmsfrb length error: len=%d\n", raw->len);
        return -1;
    }
    // This message has no GNSS id, so the PRN alone separates GPS from SBAS.
    int sys = prn < 120 ? SYS_GPS : SYS_SBS;
    int sat = satno(sys, prn);
    if (!sat) {
        trace(2, "ubx rxmsfrb satellite number error: prn=%d\n", prn);
        return -1;
    }
    uint32_t words[10];
    // Unlike in decode_nav there is no shift: the words are used as 24 data bits without parity.
    for (int k = 0; k < 10; k++) words[k] = rd.u4(P + 2 + 4 * k);
    if (sys == SYS_SBS) {
        SbasMessage msg{};
        if (!sbsdecodemsg(raw->time, prn, words, &msg)) return 0;
        raw->sbasmsg.week = msg.week;
        raw->sbasmsg.tow = msg.tow;
        raw->sbasmsg.prn = msg.prn;
        std::memcpy(raw->sbasmsg.msg, msg.msg, sizeof raw->sbasmsg.msg);
        return 3;
    }
    return SaveSubframe(raw, sat, words);
}

int Ubx_DecodeRxmSfrbx(RawState* raw) {
    trace(4, "decode_rxmsfrbx: len=%d\n", raw->len);
    return DecodeSfrbx(raw, 0, 8, "RXM-SFRBX");
}

// The words start at frame byte 19, so a GPS frame needs at least 61 bytes, against 56 for
// RXM-SFRBX.
int Ubx_DecodeTrkSfrbx(RawState* raw) {
    trace(4, "decode_trksfrbx: len=%d\n", raw->len);
    return DecodeSfrbx(raw, 1, 13, "TRK-SFRBX");
}
