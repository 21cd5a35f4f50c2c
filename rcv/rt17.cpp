/*
 * Decodes an RT17 byte stream into the raw decoder state. input_rt17 cuts packets out of the
 * stream, and DecodePacket verifies them and routes them by type. Page gathers GENOUT and RAWDATA
 * pages in r->msg until the last one is in, then has them decoded to a station position, a time or
 * an epoch; RETSVDATA packets are decoded singly to ephemerides and ionosphere data. Type 17
 * epochs carry no week number, so GetWeek and SetWeek keep the week and its source in Rt17State.
 * init_rt17 must have made that state first.
 */
#include "rcv/rt17.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/paths.h"  // tracet, traceobs
#include "gnss/satno.h"
#include "rcv/raw_format.h"

namespace {

// Semicircles to radians with the value of pi that the GPS interface specification fixes; a more
// exact pi would not match the broadcast orbit terms.
constexpr double kSc2Rad = 3.1415926535898;
constexpr uint8_t kC1C = 1, kC1P = 2, kC2C = 14, kC2P = 19, kC2W = 20;
constexpr uint8_t kGenout = 0x40, kRetsv = 0x55, kRawdata = 0x57;
constexpr int kFileBound = 4096;

struct NameRow {
    int id;
    const char* name;
};
constexpr NameRow kGsofNames[] = {
    {1, "Position Time"},
    {2, "Latitude Longitude Height"},
    {3, "ECEF Position"},
    {4, "Local Datum LLH Position"},
    {5, "Local Zone ENU Position"},
    {6, "ECEF Delta"},
    {7, "Tangent Plane Delta"},
    {8, "Velocity Data"},
    {9, "DOP Information"},
    {10, "Clock Information"},
    {11, "Position VCV Information"},
    {12, "Position Sigma Information"},
    {13, "SV Brief Information"},
    {14, "SV Detailed Information"},
    {15, "Receiver Serial Number"},
    {16, "Current Time UTC"},
    {26, "Position Time UTC"},
    {27, "Attitude Information"},
    {33, "All SV Brief Information"},
    {34, "All SV Detailed Information"},
    {35, "Received Base Information"},
    {37, "Battery and Memory Information"},
    {40, "L-Band Status Information"},
    {41, "Base Position and Quality Indicator"},
};
constexpr NameRow kRawdataNames[] = {
    {0, "Real-time GPS Survey Data, type 17"},  {1, "Position Record, type 11"},          {2, "Event Mark"},
    {6, "Real-time GNSS Survey Data, type 27"}, {7, "Enhanced Position Record, type 29"},
};
constexpr NameRow kRetsvNames[] = {
    {0, "SV Flags"},
    {1, "GPS Ephemeris"},
    {2, "GPS Almanac"},
    {3, "ION / UTC Data"},
    {4, "Disable Satellite, depreciated"},
    {5, "Enable Satellite, depreciated"},
    {7, "Extended GPS Almanac"},
    {8, "GLONASS Almanac"},
    {9, "GLONASS Ephemeris"},
    {11, "Galileo Ephemeris"},
    {12, "Galileo Almanac"},
    {14, "QZSS Ephemeris"},
    {16, "QZSS Almanac"},
    {20, "SV Flags"},
    {21, "BeiDou Ephemeris"},
    {22, "BeiDou Almanac"},
};

template <size_t N>
const char* NameOf(const NameRow (&rows)[N], int id) {
    for (const NameRow& r : rows) {
        if (r.id == id) return r.name;
    }
    return "Unknown";
}

Rt17State* State(RawState* raw) {
    // rcvdata belongs to this decoder only under format 12. For other formats the null result
    // turns the public functions into no-ops.
    return raw && raw->format == 12 ? static_cast<Rt17State*>(raw->rcvdata) : nullptr;
}

// Signal-to-noise byte of an expanded block (0.25 dB-Hz), saturated.
uint8_t SnrByte(double snr) {
    double v = snr * 4.0;
    // Truncates, so 44.3 gives 177. The range is tested first because converting an out-of-range
    // double is undefined; a NaN fails both tests and gives 0.
    return v >= 0.0 && v < 256.0 ? static_cast<uint8_t>(v) : v >= 256.0 ? 255 : 0;
}
// Doppler in single precision; values a float cannot hold become 0.
float Doppler(double d) {
    return std::fabs(d) < 3.0e38 ? static_cast<float>(d) : 0.0f;
}

void ClearMessage(Rt17State* r) {
    // Page takes msgBytes 0 as the sign that no message is in progress.
    r->msgBytes = r->msgLen = 0;
    r->page = r->reply = 0;
}

// ---- GENOUT ----

int DecodeGsof(RawState* raw, Rt17State* r) {
    // Move the GSOF bytes of every gathered packet to the front.
    int out = 0;
    // Each stored packet is 4 header bytes, n data bytes and 2 trailer bytes, so the next one
    // starts n + 6 further on. The first 3 data bytes are the page header, which leaves n - 3 from
    // offset 7. Data only moves towards the front, so packets still to be read are not
    // overwritten.
    for (int p = 0; p + 4 <= r->msgBytes;) {
        int n = r->msg[p + 3];
        int take = n - 3;
        if (p + n + 6 > r->msgBytes) break;
        if (take > 0) {
            std::memmove(r->msg + out, r->msg + p + 7, take);
            out += take;
        }
        p += n + 6;
    }
    int ret = 0;
    RawFieldReader rd(r->msg, out, true);
    for (int p = 0; p + 2 <= out;) {
        int type = rd.u1(p), len = rd.u1(p + 1);
        tracet(3, "RT17: Trimble packet type=0x40 (GENOUT), GSOF record type=%d (%s), Length=%d.\n", type,
               NameOf(kGsofNames, type), len);
        // A record that claims more than was gathered ends the walk, since no later record start
        // can be found.
        if (p + 2 + len > out) {
            tracet(2, "RT17: GSOF record type %d of length %d runs past the message. Message ended.\n", type,
                   len);
            break;
        }
        // The handled types each set ret anew, so the result is that of the last handled record in
        // the message.
        switch (type) {
            case 1:
            case 26:
            case 41:
                ret = 0;
                // Milliseconds of week take 4 bytes and the week number 2.
                if (len < 6) {
                    tracet(2,
                           type == 1 ? "RT17: GSOF Position Time message record length %d < 6 bytes. Record "
                                       "discarded.\n"
                           : type == 26 ? "RT17: GSOF Position Time UTC message record length %d < 6 bytes. "
                                          "Record discarded.\n"
                                        : "RT17: GSOF Base Position and Quality Indicator message record "
                                          "length %d < 6 bytes. "
                                          "Record discarded.\n",
                           len);
                    break;
                }
                SetWeek(raw, rd.i4(p + 2) * 0.001, rd.u2(p + 6));
                break;
            case 16:
                ret = 0;
                if (len < 9) {
                    tracet(2,
                           "RT17: GSOF Current Time message record length %d < 9 bytes. Record discarded.\n",
                           len);
                    break;
                }
                // Bit 0 of the flag byte after the first 8 data bytes decides whether the time is
                // used.
                if (rd.u1(p + 10) & 1) SetWeek(raw, rd.i4(p + 2) * 0.001, rd.u2(p + 6));
                break;
            case 3: {
                ret = 0;
                if (len < 24) {
                    tracet(2, "RT17: GSOF ECEF Position record length %d < 24 bytes. Record discarded.\n",
                           len);
                    break;
                }
                StationInfo& sta = raw->station;
                for (int i = 0; i < 3; i++) {
                    sta.referencePosition[i] = rd.r8(p + 2 + 8 * i);
                    sta.antennaDelta[i] = 0.0;
                }
                sta.antennaHeight = 0.0;
                sta.deltaType = 0;
                ret = 5;
                break;
            }
            case 15:
                ret = 0;
                if (len < 15) {
                    tracet(
                        2,
                        "RT17: GSOF Receiver Serial Number record length %d < 15 bytes. Record discarded.\n",
                        len);
                    break;
                }
                std::snprintf(raw->station.receiverSerial, sizeof raw->station.receiverSerial, "%u",
                              static_cast<unsigned>(rd.u4(p + 2)));
                break;
            default:
                tracet(3, "RT17: GSOF message not processed.\n");
                break;
        }
        p += 2 + len;
    }
    return ret;
}

// ---- RAWDATA ----

// Joins the record bytes of every gathered page at the front; returns their count.
int JoinRecords(Rt17State* r, uint8_t firstFlags) {
    int out = 0;
    bool warned = false;
    for (int p = 0; p + 8 <= r->msgBytes;) {
        // RAWDATA pages have one header byte more than GENOUT, the interpretation flags, so n - 4
        // record bytes start at offset 8.
        int n = r->msg[p + 3];
        if (p + n + 6 > r->msgBytes) break;
        if (r->msg[p + 7] != firstFlags && !warned) {
            tracet(2, "RT17: Inconsistent Record Interpretation Flags within a single RAWDATA message.\n");
            warned = true;
        }
        int take = n - 4;
        if (take > 0) {
            std::memmove(r->msg + out, r->msg + p + 8, take);
            out += take;
        }
        p += n + 6;
    }
    return out;
}

int DecodeType17(RawState* raw, Rt17State* r, int len, uint8_t interp) {
    RawFieldReader rd(r->msg, len, true);
    double t = rd.r8(0) * 0.001;
    int nsat = rd.u1(16);
    // Written as a negated comparison so that a NaN is refused too.
    if (!rd.ok() || !(std::fabs(t) < 1.0e9)) {
        tracet(2, "RT17: Type 17 record of %d bytes too short or without a time. Message discarded.\n", len);
        return 0;
    }
    GnssTime time = gpst2time(GetWeek(raw, t), t);
    if (nsat == 0) {
        raw->obs.count = 0;
        raw->time = time;
        return 0;
    }
    if (!raw->obsbuf.data || !raw->obs.data) return 0;
    bool concise = interp & 1, enhanced = interp & 2;
    int n = 0, p = 17;
    // The epoch is built in obsbuf. n counts only satellites that were accepted: one with an
    // unknown PRN leaves n alone, and the next block reuses its entry.
    for (int i = 0; i < nsat && i < kRawObsMax; i++) {
        ObsData& o = raw->obsbuf.data[n];
        std::memset(&o, 0, sizeof o);
        o.time = time;
        int prn = rd.u1(p);
        uint8_t f1 = rd.u1(p + 1), f2 = rd.u1(p + 2);
        double l1 = 0.0, l2 = 0.0, diff = 0.0;
        // Lengths depend on the flag bits: a concise block has 6 bytes, 21 more for L1, 13 for L2
        // and 3 if enhanced, 43 in all. The expanded form has 8, 40, 24 and 12, together 84. A
        // wrong step here would misread every later satellite.
        if (concise) {
            p += 6;
            if (f1 & 0x40) {
                o.snr[0] = rd.u1(p);
                o.range[0] = rd.r8(p + 1);
                l1 = rd.r8(p + 9);
                o.doppler[0] = rd.r4(p + 17);
                p += 21;
            }
            if (f1 & 0x01) {
                o.snr[1] = rd.u1(p);
                l2 = rd.r8(p + 1);
                diff = rd.r4(p + 9);
                p += 13;
            }
            if (enhanced) p += 3;
        } else {
            if (!(rd.u1(p + 3) & 1)) {
                tracet(2, "RT17: Type 17 expanded block without its flags3 bit. Message ended.\n");
                return 0;
            }
            p += 8;
            if (f1 & 0x40) {
                o.snr[0] = SnrByte(rd.r8(p));
                o.range[0] = rd.r8(p + 8);
                l1 = rd.r8(p + 16);
                o.doppler[0] = Doppler(rd.r8(p + 24));
                p += 40;  // SNR, range, phase, Doppler and 8 bytes not read
            }
            if (f1 & 0x01) {
                o.snr[1] = SnrByte(rd.r8(p));
                l2 = rd.r8(p + 8);
                diff = rd.r8(p + 16);
                p += 24;
            }
            if (enhanced) {
                o.doppler[1] = Doppler(rd.r8(p + 4));
                p += 12;
            }
        }
        // Checked before the block's values are accepted; on failure raw->obs still holds the
        // previous epoch.
        if (!rd.ok()) {
            tracet(2, "RT17: Type 17 satellite block %d runs past the record. Message discarded.\n", i);
            return 0;
        }
        if (f1 & 0x10) o.phase[0] = -l1;
        // L2 range is sent as a difference: 22000000.0 m on L1 and 3.5 m give 22000003.5 m.
        // Without flag bit 0x20 both L2 phase and range stay zero.
        if (f1 & 0x20) {
            o.phase[1] = -l2;
            o.range[1] = o.range[0] + diff;
        }
        o.code[0] = (f2 & 1) ? kC1P : kC1C;
        // Bit 2 of the second flag byte takes precedence over bit 1, so W tracking wins when both
        // are set.
        o.code[1] = (f2 & 4) ? kC2W : (f2 & 2) ? kC2P : kC2C;
        for (int f = 0; f < 2; f++) {
            // A code without a range is cleared, so that an unused frequency does not look
            // tracked.
            if (o.range[f] == 0.0) o.code[f] = 0;
        }
        o.lli[0] = (f1 & 2) ? 1 : 0;
        o.lli[1] = (f1 & 4) ? 1 : 0;
        if ((f2 & 4) && o.range[1] != 0.0) o.lli[1] |= 4;
        int sat = satno(SYS_GPS, prn);
        if (!sat) {
            tracet(2, "RT17: Satellite number error, PRN=%d.\n", prn);
            continue;
        }
        o.sat = static_cast<uint8_t>(sat);
        n++;
    }
    std::memcpy(raw->obs.data, raw->obsbuf.data, sizeof(ObsData) * n);
    raw->obs.count = n;
    raw->time = time;
    // An epoch in which no satellite was accepted still empties the set and moves the time, but is
    // not reported.
    if (n == 0) return 0;
    tracet(2, "RT17: Observations output:\n");
    traceobs(2, raw->obs.data, n);
    return 1;
}

int DecodeRawdata(RawState* raw, Rt17State* r) {
    // Type and flags must be read before JoinRecords, which moves record bytes over the first
    // page's header.
    int type = r->msg[4];
    uint8_t interp = r->msg[7];
    tracet(3, "RT17: Trimble packet type=0x57 (RAWDATA), Recordtype=%d (%s), Length=%d.\n", type,
           NameOf(kRawdataNames, type), r->msgLen);
    int len = JoinRecords(r, interp);
    if (type == 7) {
        RawFieldReader rd(r->msg, len, true);
        int block = rd.u1(0);
        // The block needs 7 bytes: its length, 2 for the week and 4 for the milliseconds of week.
        if (block < 7 || !rd.has(0, 7)) {
            tracet(2, "RT17: Enhanced Position record block #1 length %d < 7 bytes. Record discarded.\n",
                   block);
            return 0;
        }
        SetWeek(raw, rd.i4(3) * 0.001, rd.u2(1));
        return 0;
    }
    if (type == 0) return DecodeType17(raw, r, len, interp);
    tracet(3, "RT17: Packet not processed.\n");
    return 0;
}

// Gathers one GENOUT or RAWDATA page; decodes the message at its last page.
int Page(RawState* raw, Rt17State* r) {
    const uint8_t* k = r->pkt;
    bool gen = k[2] == kGenout;
    // GENOUT counts pages from 0 and has a byte for the last page number. RAWDATA counts from 1
    // and packs both in one byte: 0x23 is page 2 of 3.
    int page = gen ? k[5] : k[5] >> 4;
    int last = gen ? k[6] : k[5] & 0x0F;
    int reply = gen ? k[4] : k[6];
    const char* kind = gen ? "GENOUT" : "RAWDATA";
    if (r->msgBytes == 0) {
        if (page != (gen ? 0 : 1)) {
            if (gen)
                tracet(3, "RT17: First GENOUT packet is not page #0. Packet discarded.\n");
            else
                tracet(2, "RT17: First RAWDATA packet is not page #1. Packet discarded.\n");
            return 0;
        }
        r->reply = reply;
    } else if (reply != r->reply || page != r->page + 1) {
        tracet(2, "RT17: %s packet sequence number mismatch or page out of order. %u %s packets discarded.\n",
               kind, static_cast<unsigned>(page), kind);
        ClearMessage(r);
        return 0;
    }
    if (r->msgBytes + r->pktBytes > kRt17MessageBytes) {
        tracet(2, "RT17: Buffer would overflow. %u %s packets discarded.\n", static_cast<unsigned>(page),
               kind);
        ClearMessage(r);
        return 0;
    }
    // Packets are stored whole, header and trailer included, because the joining loops find their
    // way by the length bytes.
    std::memcpy(r->msg + r->msgBytes, r->pkt, r->pktBytes);
    r->msgBytes += r->pktBytes;
    r->msgLen += r->pktLen;
    if (page != last) {
        r->page = page;
        return 0;
    }
    int ret = gen ? DecodeGsof(raw, r) : DecodeRawdata(raw, r);
    ClearMessage(r);
    return ret;
}

// ---- RETSVDATA ----

int DecodeGpsEphemeris(RawState* raw, Rt17State* r) {
    tracet(3, "RT17: DecodeGPSEphemeris(); Length=%d\n", r->pktLen);
    // The last field read is the flag word at 176 to 179; checksum and end mark make it 182.
    if (r->pktLen < 182) {
        tracet(2, "RT17: RETSVDATA packet length %d < 182 bytes. GPS ephemeris packet discarded.\n",
               r->pktLen);
        return -1;
    }
    RawFieldReader rd(r->pkt, r->pktLen, true);
    int prn = rd.u1(5);
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        tracet(2, "RT17: GPS ephemeris satellite number error, PRN=%d.\n", prn);
        return -1;
    }
    int week = rd.u2(6), iodc = rd.u2(8), iode = rd.u1(11);
    tracet(3, "RT17: DecodeGPSEphemeris(); SAT=%d, IODC=%d, IODE=%d, WEEK=%d.\n", sat, iodc, iode, week);
    if (r->week && r->week != week) {
        tracet(2, "RT17: Currently set or assumed GPS week does not match received ephemeris week.\n");
        tracet(2, "RT17: Set or assumed GPS week: %d  Received ephemeris week: %d\n", r->week, week);
    }
    // A week set by the user is never touched. Otherwise the ephemeris week is taken when there is
    // none yet, when it is later, or when the present one was only guessed from the clock.
    if (!(r->flags & kRt17WeekUser) && (r->week == 0 || r->week < week || (r->flags & kRt17WeekClock))) {
        if (r->week == 0)
            tracet(2, "RT17: Initial GPS WEEK number unknown; WEEK number %d assumed for now.\n", week);
        else
            tracet(2, "RT17: Changing assumed week number from %d to %d.\n", r->week, week);
        r->week = week;
        r->flags = (r->flags | kRt17WeekEph) & ~kRt17WeekClock;
    }
    uint32_t flags = rd.u4(176);
    Ephemeris eph{};
    eph.sat = static_cast<int16_t>(sat);
    eph.system = SYS_GPS;
    eph.prn = static_cast<uint8_t>(prn);
    eph.iode = iode;
    eph.iodc = iodc;
    eph.uraIndex = static_cast<int32_t>((flags >> 11) & 0x0F);
    eph.health = static_cast<int16_t>((flags >> 4) & 0x7F);
    eph.week = week;
    eph.code = static_cast<int32_t>((flags >> 1) & 3);
    eph.flag = static_cast<int32_t>(flags & 1);
    // The times use the week sent in this packet, so a wrong assumed week in r->week does not
    // shift them.
    eph.ttr = gpst2time(week, rd.i4(12));
    eph.toc = gpst2time(week, rd.i4(16));
    eph.toeSeconds = rd.u4(20);
    eph.toe = gpst2time(week, eph.toeSeconds);
    eph.groupDelay[0] = rd.r8(24);
    eph.af2 = rd.r8(32);
    eph.af1 = rd.r8(40);
    eph.af0 = rd.r8(48);
    eph.crs = rd.r8(56);
    eph.meanMotionDelta = rd.r8(64) * kSc2Rad;
    eph.meanAnomaly = rd.r8(72) * kSc2Rad;
    eph.cuc = rd.r8(80) * kSc2Rad;
    eph.eccentricity = rd.r8(88);
    eph.cus = rd.r8(96) * kSc2Rad;
    double sqrtA = rd.r8(104);
    eph.semiMajorAxis = sqrtA * sqrtA;
    eph.cic = rd.r8(112) * kSc2Rad;
    eph.ascendingNode = rd.r8(120) * kSc2Rad;
    eph.cis = rd.r8(128) * kSc2Rad;
    eph.inclination = rd.r8(136) * kSc2Rad;
    eph.crc = rd.r8(144);
    eph.perigee = rd.r8(152) * kSc2Rad;
    eph.ascendingNodeRate = rd.r8(160) * kSc2Rad;
    eph.inclinationRate = rd.r8(168) * kSc2Rad;
    eph.fitInterval = Rt17FitInterval((flags >> 10) & 1, iodc);
    // The last argument says whether the stored record is the same issue. The satellite is
    // compared too, because a zeroed record would otherwise match an IODE of 0.
    return RawStoreEph(raw, eph, raw->nav.eph[sat - 1].iode == iode && raw->nav.eph[sat - 1].sat == sat);
}

int DecodeIonUtc(RawState* raw, Rt17State* r) {
    tracet(3, "RT17: DecodeIONAndUTCData, Length=%d.\n", r->pktLen);
    if (r->pktLen <= 128) {
        tracet(2, "RT17: RETSVDATA packet length %d < 129 bytes. GPS ION / UTC data packet discarded.\n",
               r->pktLen);
        return -1;
    }
    RawFieldReader rd(r->pkt, r->pktLen, true);
    IonUtcRecord& iu = raw->nav.ionUtc;
    for (int i = 0; i < 8; i++) iu.ionGps[i] = rd.r8(6 + 8 * i);
    iu.utcGps.utcBias = rd.r8(70);
    iu.utcGps.utcDrift = rd.r8(78);
    iu.utcGps.refTime = rd.r8(86);
    // A zero tow asks for the week without touching the rollover check in GetWeek.
    iu.utcGps.refWeek = GetWeek(raw, 0.0);
    double leap = rd.r8(94);
    // The bound comes before the cast, since converting a huge double is undefined; a NaN gives 0
    // as well.
    raw->nav.leapSeconds = std::fabs(leap) < 1.0e6 ? static_cast<int32_t>(leap) : 0;
    return 9;
}

int DecodeRetsv(RawState* raw, Rt17State* r) {
    int sub = r->pkt[4];
    tracet(3, "RT17: Trimble packet type=0x55 (RETSVDATA), Subtype=%d (%s), Length=%d.\n", sub,
           NameOf(kRetsvNames, sub), r->pktLen);
    switch (sub) {
        case 1:
            return DecodeGpsEphemeris(raw, r);
        case 3:
            return DecodeIonUtc(raw, r);
        case 9:
            tracet(3, "DecodeGLONASSEphemeris(); not yet implemented.\n");
            return 0;
        case 11:
            tracet(3, "DecodeGalileoEphemeris(); not yet implemented.\n");
            return 0;
        case 14:
            tracet(3, "DecodeQZSSEphemeris(); not yet implemented.\n");
            return 0;
        case 21:
            tracet(3, "DecodeBeidouEphemeris(); not yet implemented.\n");
            return 0;
        default:
            tracet(3, "RT17: Packet not processed.\n");
            return 0;
    }
}

int DecodePacket(RawState* raw, Rt17State* r) {
    const uint8_t* k = r->pkt;
    int n = k[3];
    // After the 4 header bytes and n data bytes come the checksum at 4 + n and the end mark at 5 +
    // n. The sum runs from byte 1 to the last data byte, leaving out the start mark: with n = 3 it
    // covers bytes 1 to 6.
    if (k[n + 5] != 0x03) {
        tracet(2, "RT17: Prospective packet did not end with an ETX character. Some data lost.\n");
        return 0;
    }
    uint8_t sum = 0;
    for (int i = 1; i <= 3 + n; i++) sum = static_cast<uint8_t>(sum + k[i]);
    if (sum != k[4 + n]) {
        tracet(2, "RT17: Packet checksum failure. Packet discarded.\n");
        return 0;
    }
    RawMsgType(raw, "RT17 0x%02X (%4d)", k[2], r->pktLen);
    switch (k[2]) {
        case kGenout:
        case kRawdata:
            // Page and the record decoders read the page header unchecked, 3 bytes for GENOUT and
            // 4 for RAWDATA, so shorter packets stop here.
            if (n < (k[2] == kGenout ? 3 : 4)) return 0;
            return Page(raw, r);
        case kRetsv:
            return DecodeRetsv(raw, r);
        default:
            tracet(2, "RT17: Packet is not GENOUT, RAWDATA or RETSVDATA. Packet discarded.\n");
            return 0;
    }
}

}  // namespace

double Rt17FitInterval(int fitFlag, int iodc) {
    // Without the flag the interval is 4 hours. With it, IODC picks the span: 250 gives 14 hours,
    // and a value in no span, such as 600, gives 6.
    if (!fitFlag) return 4.0;
    struct Span {
        int lo, hi;
        double hours;
    };
    static constexpr Span spans[] = {{240, 247, 8},   {248, 255, 14},    {496, 496, 14},   {497, 503, 26},
                                     {504, 510, 50},  {511, 511, 74},    {752, 756, 74},   {757, 763, 98},
                                     {764, 767, 122}, {1008, 1010, 122}, {1011, 1020, 146}};
    for (const Span& s : spans) {
        if (iodc >= s.lo && iodc <= s.hi) return s.hours;
    }
    return 6.0;
}

int init_rt17(RawState* raw) {
    if (!raw || raw->format != 12) return 0;
    auto* r = static_cast<Rt17State*>(Raw_Calloc(sizeof(Rt17State)));
    if (!r) {
        tracet(0, "RT17: unable to allocate RT17 dependent private data structure.\n");
        return 0;
    }
    // Set before the buffers are allocated, so that free_rt17 can find and release a half-built
    // state.
    raw->rcvdata = r;
    if (!(r->msg = static_cast<uint8_t*>(Raw_Calloc(kRt17MessageBytes)))) {
        tracet(0, "RT17: unable to allocate RT17 message buffer.\n");
        free_rt17(raw);
        return 0;
    }
    if (!(r->pkt = static_cast<uint8_t*>(Raw_Calloc(kRt17PacketBytes)))) {
        tracet(0, "RT17: unable to allocate RT17 packet buffer.\n");
        free_rt17(raw);
        return 0;
    }
    return 1;
}

void free_rt17(RawState* raw) {
    Rt17State* r = State(raw);
    if (!r) return;
    if (r->msg) std::memset(r->msg, 0, kRt17MessageBytes);
    if (r->pkt) std::memset(r->pkt, 0, kRt17PacketBytes);
    std::free(r->msg);
    std::free(r->pkt);
    std::free(r);
    // A null pointer makes State return null, so a second call does nothing.
    raw->rcvdata = nullptr;
}

int input_rt17(RawState* raw, uint8_t data) {
    Rt17State* r = State(raw);
    if (!r) return 0;
    uint8_t* k = r->pkt;
    if (r->pktBytes == 0) {
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = data;
        // The last four bytes slide through k until they look like a header: start mark, any
        // status byte, a known type and a length above 0. A length byte of 16 means a packet of 22
        // bytes; the largest is 255 + 6 = 261, which the packet buffer must hold.
        if (data != 0 && k[0] == 0x02 && (k[2] == kGenout || k[2] == kRetsv || k[2] == kRawdata)) {
            r->pktBytes = 4;
            r->pktLen = data + 6;
        }
        return 0;
    }
    k[r->pktBytes++] = data;
    if (r->pktBytes < r->pktLen) return 0;
    int ret = DecodePacket(raw, r);
    // Reset after good and bad packets alike. The search goes on with the next input byte; the
    // bytes of a refused packet are not searched again.
    r->pktBytes = 0;
    return ret;
}

int input_rt17f(RawState* raw, FILE* fp) {
    for (int i = 0; i < kFileBound; i++) {
        int ch = std::fgetc(fp);
        if (ch == EOF) return -2;
        int ret = input_rt17(raw, static_cast<uint8_t>(ch));
        if (ret) return ret;
    }
    return 0;
}

int GetWeek(RawState* raw, double tow) {
    Rt17State* r = State(raw);
    if (!r) return 0;
    if (!(r->flags & kRt17WeekUser)) {
        // The option is looked up once, on the first call, so a later change of raw->opt has no
        // effect.
        if (!(r->flags & kRt17WeekOptSeen)) {
            r->flags |= kRt17WeekOptSeen;
            const char* p = std::strstr(raw->opt, "-WEEK=");
            if (p) {
                int w = 0;
                if (std::sscanf(p + 6, "%d", &w) == 1 && w > 0) {
                    r->week = w;
                    r->flags |= kRt17WeekUser;
                    tracet(2, "RT17: Initial GPS WEEK explicitly set to %d by user.\n", w);
                } else {
                    tracet(0, "RT17: Invalid -WEEK=n receiver option value.\n");
                }
            }
        }
    }
    if ((r->flags & kRt17WeekUser) && tow != 0.0) {
        // With a week set by the user, a time of week that goes back counts as a new week: 604799
        // followed by 0.5 adds one. Times must therefore be passed in order. Zero means no time,
        // both here and in lastTow.
        if (r->lastTow != 0.0 && r->lastTow > tow) {
            tracet(2, "RT17: GPS WEEK rolled over from %d to %d.\n", r->week, r->week + 1);
            r->week++;
        }
        r->lastTow = tow;
    }
    // Last resort: the week comes from raw->time, or from the system clock if that is zero too. It
    // is marked as a guess, so DecodeGpsEphemeris may replace it.
    if (r->week == 0 && !(r->flags & (kRt17WeekUser | kRt17WeekEph))) {
        if (raw->time.time == 0 && raw->time.sec == 0.0) raw->time = timeget();
        int w = 0;
        time2gpst(raw->time, &w);
        if (tow != 0.0) raw->time = gpst2time(w, tow);
        r->week = w;
        r->flags |= kRt17WeekClock;
        tracet(2, "RT17: Initial GPS WEEK number unknown; WEEK number %d assumed for now.\n", w);
    }
    return r->week;
}

void SetWeek(RawState* raw, double tow, int week) {
    Rt17State* r = State(raw);
    if (!r) return;
    // A user's week stays as it is, although raw->time below still takes the week from the
    // message. The branches only choose the trace text.
    if (!(r->flags & kRt17WeekUser)) {
        if (r->week == 0)
            tracet(2, "RT17: GPS WEEK initially set to %d.\n", week);
        else if (week == r->week + 1)
            tracet(2, "RT17: GPS WEEK rolled over from %d to %d.\n", r->week, week);
        else if (week != r->week)
            tracet(2, "RT17: GPS WEEK changed from %d to %d.\n", r->week, week);
        r->week = week;
    }
    // A zero week or time of week is taken as unknown and leaves raw->time alone.
    if (week != 0 && tow != 0.0) raw->time = gpst2time(week, tow);
}
