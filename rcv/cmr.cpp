/*
 * Decodes Trimble CMR and CMR+ packets into base station observations and station data. input_cmr
 * collects bytes into one packet, DecodePacket checks it and passes it to the CMR or CMR+ decoder,
 * and observations go on through OutputCmrObs and ReferenceCmrObs into raw->obs. Times and ranges
 * arrive as remainders, which are completed with rover data that update_cmr must have supplied
 * beforehand. The working state hangs on raw->rcvdata between init_cmr and free_cmr. High-speed
 * type 4 messages rely on the table filled by the latest type 0 message.
 */
#include "rcv/cmr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "gnss/gtime.h"
#include "gnss/paths.h"  // tracet, traceobs
#include "gnss/satno.h"
#include "rcv/raw_format.h"
#include "rcv/rtk_server.h"

namespace {

// GPS L1 and L2 carrier wavelengths in metres. GLONASS wavelengths differ by satellite and come
// from satwavelen instead.
constexpr double kLamL1 = 0.19029367279836487;
constexpr double kLamL2 = 0.24421021342456825;
constexpr double kRangeMs = 299792.458;  // one light-millisecond (m)
constexpr uint8_t kC1C = 1, kC1P = 2, kC2C = 14, kC2P = 19, kC2W = 20;
constexpr int kFileBound = 4096;

struct NameRow {
    int id;
    const char* name;
};
// The rows known here; sorted by id.
constexpr NameRow kReceivers[] = {
    {1, "TRIMBLE 4000A"},  {3, "TRIMBLE 4000SE"}, {4, "TRIMBLE 4000SE"}, {62, "TRIMBLE BD960"},
    {63, "TRIMBLE NETR8"}, {121, "LEICA L2"},     {254, "VRS"},          {255, "UNKNOWN"},
    {257, "LEICA 10"},     {1053, "CHC X91+S"},
};
constexpr NameRow kAntennas[] = {
    {0, "UNKNOWN_EXT     NONE"},   {1, "TRM4000ST_INT   NONE"},   {99, "NOV503+CR       SPKE"},
    {254, "RELNULLANTENNA  NONE"}, {255, "GPPNULLANTENNA  NONE"}, {256, "TRM29659.00     TCWD"},
    {581, "NAVSF3040       NONE"},
};

// Binary search, so a row added out of id order can make existing rows unreachable. Null means
// that the id is not listed.
const char* Lookup(const NameRow* rows, int n, int id) {
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (rows[mid].id == id) return rows[mid].name;
        if (rows[mid].id < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

const char* CmrTypeName(unsigned type) {
    static const char* const names[] = {"GPS Observables", "ECEF Reference Station Coordinates",
                                        "Reference Station Description", "GLONASS Observables",
                                        "High Speed GPS Observables"};
    return type < 5 ? names[type] : "Unknown";
}
const char* CmrPlusTypeName(unsigned type) {
    static const char* const names[] = {"Reference Station Information", "ECEF Reference Station Coordinates",
                                        "Reference Station Description"};
    return type >= 1 && type <= 3 ? names[type - 1] : "Unknown";
}

// Indexed by the 4-bit signal field, then by frequency (0 for L1, 1 for L2). It applies to type 3
// blocks; type 0 uses 28 + 2 * field.
constexpr uint8_t kSnrTable[16][2] = {{0, 0},   {30, 4},  {32, 8},  {34, 12}, {36, 16}, {38, 20},
                                      {40, 24}, {42, 28}, {44, 32}, {46, 36}, {48, 40}, {50, 44},
                                      {52, 48}, {54, 52}, {56, 56}, {58, 60}};

// Bit fields, most significant bit first, bounded by the bytes given: a field
// past the end reads 0 and marks the reader short.
struct BitReader {
    const uint8_t* p;
    int bytes;
    // Once false it stays false, so a caller can read a whole block and test it once at the end.
    bool ok = true;
    // pos counts bits from the start of p, and len may be up to 32.
    uint32_t u(int pos, int len) {
        if (pos < 0 || pos + len > bytes * 8) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = pos; i < pos + len; i++) v = (v << 1) | ((p[i / 8] >> (7 - i % 8)) & 1u);
        return v;
    }
    int32_t s(int pos, int len) {
        uint32_t v = u(pos, len);
        // Copies the sign bit upwards: 20 bits of 0xFFFFF become -1. The len < 32 test also keeps
        // the shift by len defined.
        if (len < 32 && (v & (1u << (len - 1)))) v |= ~((1u << len) - 1);
        return static_cast<int32_t>(v);
    }
};

CmrState* State(RawState* raw) {
    // rcvdata is cast only when the format is 14, since the pointer may belong to another decoder
    // otherwise. The public functions that take a RawState depend on this null result to do
    // nothing before init_cmr or after free_cmr.
    return raw && raw->format == 14 ? static_cast<CmrState*>(raw->rcvdata) : nullptr;
}

void SetFlag(CmrState* c, uint32_t bit, bool on) {
    if (on)
        c->flags |= bit;
    else
        c->flags &= ~bit;
}

GnssTime Split(double s) {
    GnssTime t;
    // floor keeps the fraction at 0 or above for negative input too: -0.25 becomes -1 and 0.75.
    t.time = static_cast<int64_t>(std::floor(s));
    t.sec = s - static_cast<double>(t.time);
    return t;
}

const NavData* WavelengthNav(RawState* raw, CmrState* c) {
    // Once update_cmr has attached a server, its navigation data takes precedence over that of
    // raw.
    return c->svr ? &c->svr->nav : &raw->nav;
}

// Station information of a CMR+ sub-message (4 bytes).
void StationInformation(RawState* raw, CmrState* c, const uint8_t* body) {
    uint32_t status = (static_cast<uint32_t>(body[0]) << 8) | body[1];
    const char* rcv = CmrReceiverName(body[2]);
    const char* ant = CmrAntennaName(body[3]);
    std::memset(raw->station.receiverType, 0, sizeof raw->station.receiverType);
    std::memset(raw->station.antennaDescriptor, 0, sizeof raw->station.antennaDescriptor);
    std::strncpy(raw->station.receiverType, rcv, 63);
    std::strncpy(raw->station.antennaDescriptor, ant, 63);
    tracet(3, "CMR: Reference station information received. RECEIVER=\"%s\", ANTENNA=\"%s\"\n", rcv, ant);
    SetFlag(c, kCmrLowBatteryPlus, status & (1u << 11));
    SetFlag(c, kCmrLowMemoryPlus, status & (1u << 10));
    // This bit means that L2 is enabled, so the flag is its inverse, unlike the two above.
    SetFlag(c, kCmrL2DisabledPlus, !(status & (1u << 8)));
}

// Walks the joined CMR+ sub-messages.  A sub-message that cannot be walked past
// (length below 2 or past the joined bytes) ends the walk; what was parsed stays.
void ParseCmrPlus(RawState* raw, CmrState* c) {
    int p = 0;
    while (p < c->plusLen) {
        if (p + 2 > c->plusLen) break;
        unsigned type = c->plus[p];
        int len = c->plus[p + 1];
        // The length includes the two header bytes. A length of 0 would leave p where it is and
        // the loop would never end.
        if (len < 2 || p + len > c->plusLen) {
            tracet(2, "CMR: CMR+ message type %u of length %d cannot be walked; message ended.\n", type, len);
            break;
        }
        tracet(3, "CMR: CMR+ Message type=%u (%s), Length=%u.\n", type, CmrPlusTypeName(type),
               static_cast<unsigned>(len));
        const uint8_t* body = c->plus + p + 2;
        int blen = len - 2;
        switch (type) {
            case 1:
                if (blen >= 4)
                    StationInformation(raw, c, body);
                else
                    tracet(2, "CMR: CMR+ station information of %d bytes ignored.\n", blen);
                break;
            case 2:
                // Three axes of six bytes each, the amount SetStationCoordinates reads without a
                // check of its own.
                if (blen >= 18)
                    SetStationCoordinates(raw, body);
                else
                    tracet(2, "CMR: CMR+ station coordinates of %d bytes ignored.\n", blen);
                break;
            case 3:
                SetStationDescription(raw, body, blen);
                break;
            default:
                tracet(2, "CMR: Unsupported CMR+ message type %u ignored.\n", type);
                break;
        }
        p += len;
    }
    // Empties the join buffer whether or not the walk got to its end, so the next message starts
    // afresh.
    c->plusLen = 0;
    c->page = 0;
}

void DropPlus(CmrState* c, int last) {
    tracet(2, "CMR: Buffer would overflow. %d CMR+ messages discarded.\n", last + 1);
    // With the length at 0, the remaining pages of this message are refused by DecodeCmrPlus until
    // a page 0 arrives.
    c->plusLen = 0;
}

int DecodeCmrPlus(RawState* raw, CmrState* c, int n) {
    const uint8_t* m = c->msg;
    int station = m[4], page = m[5], last = m[6];
    tracet(3, "CMR: Trimble Packet Type=0x94 (CMR+), Base Station=%u, Page=%d of %d.\n",
           static_cast<unsigned>(station), page, last);
    if (!CheckStation(raw, station)) return 0;
    // Station, page and last page take the first three of the n data bytes; the rest is
    // sub-message data.
    int bytes = n - 3;
    if (bytes < 0) return 0;
    const uint8_t* data = m + 7;
    // A message of one page needs no joining and is parsed at once. It replaces whatever was being
    // joined.
    if (page == 0 && last == 0) {
        std::memcpy(c->plus, data, bytes);
        c->plusLen = bytes;
        ParseCmrPlus(raw, c);
        return 5;
    }
    if (page == 0) {
        c->plusLen = 0;
        c->page = 0;
        if (bytes > kCmrPlusBytes) {
            DropPlus(c, last);
            return 0;
        }
        std::memcpy(c->plus, data, bytes);
        c->plusLen = bytes;
        return 0;
    }
    bool lastPage = page == last && c->plusLen > 0;
    if (!lastPage) {
        // A page before the last must directly follow the one before. After pages 0 and 1, page 3
        // of 5 empties the buffer, and later pages are ignored until the next page 0.
        if (c->plusLen == 0 || page != c->page + 1) {
            c->plusLen = 0;
            return 0;
        }
    }
    // Has to come before the copy, as page sizes are set by the sender and the buffer is fixed.
    if (c->plusLen + bytes > kCmrPlusBytes) {
        DropPlus(c, last);
        return 0;
    }
    std::memcpy(c->plus + c->plusLen, data, bytes);
    c->plusLen += bytes;
    if (!lastPage) {
        c->page = page;
        return 0;
    }
    ParseCmrPlus(raw, c);
    return 5;
}

// One type-0 or type-3 satellite block at byte p; false when it does not fit.
bool DecodeBlock(BitReader& b, int& p, int type, CmrObservation& o) {
    int pos = p * 8;
    uint32_t b0 = b.u(pos, 8);
    int prn = static_cast<int>(b0 >> 3);
    // Five bits cannot hold 32, so PRN 32 is sent as 0.
    o.sat = static_cast<uint8_t>(prn == 0 ? 32 : prn);
    bool pcode = b0 & 4, valid = b0 & 2, l2 = b0 & 1;
    uint32_t code = b.u(pos + 8, 24);
    int32_t cmc = b.s(pos + 32, 20);
    uint32_t q1 = b.u(pos + 52, 4);
    o.slip[0] = static_cast<uint8_t>(b.u(pos + 56, 8));
    // The unit is an eighth of an L1 cycle: a count of 8,000 is 1,000 cycles, or 190.29 m. For
    // type 3 the value stays in cycles here, and DecodeObservables multiplies it by the wavelength
    // of the satellite.
    o.p[0] = code * 0.125 * (type == 3 ? 1.0 : kLamL1);
    // This is carrier minus code in 1/256 cycle, so 2,560 means 10 cycles; ReferenceCmrObs adds
    // the code part. Without the valid bit the phase stays 0, which later steps take as absent.
    if (valid) o.l[0] = cmc / 256.0;
    o.code[0] = pcode ? kC1P : kC1C;
    o.snr[0] = static_cast<uint8_t>(type == 3 ? kSnrTable[q1][0] : 28 + 2 * q1);
    p += 8;
    if (l2) {
        pos = p * 8;
        uint32_t f = b.u(pos, 8);
        int32_t off = b.s(pos + 8, 16);
        int32_t c2 = b.s(pos + 24, 20);
        uint32_t q2 = b.u(pos + 44, 4);
        o.slip[1] = static_cast<uint8_t>(b.u(pos + 48, 8));
        // Both bits are needed for an L2 range. The value is its difference from the L1 range in
        // centimetres, so -150 means 1.5 m shorter, and ReferenceCmrObs makes it absolute.
        if ((f & 0xA0) == 0xA0) {
            o.p[1] = off * 0.01;
            if (type == 3) {
                o.code[1] = (f & 0x40) ? kC2C : kC2P;
            } else if (f & 0x40) {
                o.code[1] = kC2W;
                o.lli[1] = 4;
            } else {
                o.code[1] = kC2P;
            }
        }
        if ((f & 0x18) == 0x18) o.l[1] = c2 / 256.0;
        o.snr[1] = static_cast<uint8_t>(type == 3 ? kSnrTable[q2][1] : 28 + 2 * q2);
        // An L2 part adds 7 bytes to the 8 of L1, so block lengths vary and p must be advanced
        // even when the caller then drops the satellite.
        p += 7;
    }
    // Tested once here for the whole block; fields past the end have read as 0 by then, so the
    // record must not be used on false.
    return b.ok;
}

void SlipDetect(CmrState* c, CmrObservation& o) {
    // Needs the system-wide satellite number, not the PRN, or GPS and GLONASS satellites would
    // share counters.
    int s = o.sat - 1;
    for (int f = 0; f < 2; f++) {
        // A changed counter marks a slip: 7 then 7 does nothing, 7 then 8 sets bit 0. The first
        // sighting is not a slip, because there is nothing to compare with.
        if (c->seen[s][f] && c->slip[s][f] != o.slip[f]) o.lli[f] |= 1;
        c->slip[s][f] = o.slip[f];
        c->seen[s][f] = 1;
    }
}

int DecodeObservables(RawState* raw, CmrState* c, int type, int n) {
    // Covers the four framing bytes and the n data bytes but not the checksum and end byte, so bit
    // positions count from the start of the packet. Bit 35 is thus in byte 4.
    BitReader b{c->msg, 4 + n};
    int station = static_cast<int>(b.u(35, 5));
    int nsat = static_cast<int>(b.u(43, 5));
    if (!b.ok || 4 + n < 10) {
        tracet(2, "CMR: Observation message of %d bytes too short. Message discarded.\n", n);
        return 0;
    }
    if (!CheckStation(raw, station)) return 0;
    if (type == 3) tracet(2, "CMR: WARNING: CMR type 3 (GLONASS) support is untested.\n");
    CmrMessage msg{};
    msg.type = type;
    if (type == 4) {
        // Ten bits in steps of 4 ms: 250 is 1.0 s. This is a position within a short cycle, not a
        // full time; OutputCmrObs completes it.
        double s = b.u(56, 10) * 4 * 0.001;
        msg.time.time = static_cast<int64_t>(std::floor(s));
        msg.time.sec = s - std::floor(s);
    } else {
        // Milliseconds within a 240 s cycle: 125,500 gives 125 s and a fraction of 0.5.
        double s = b.u(48, 18) * 0.001;
        msg.time.time = static_cast<int64_t>(std::floor(s));
        msg.time.sec = s - std::floor(s);
        if (type == 3) msg.time = utc2gpst(msg.time);
    }
    // Satellite blocks start after four framing bytes and six header bytes.
    int p = 10;
    for (int i = 0; i < nsat; i++) {
        if (type == 4) {
            if (p + 5 > 4 + n) break;
            CmrObservation o{};
            o.index = i;
            int32_t change = b.s(p * 8, 24);
            p += 5;
            if (static_cast<uint32_t>(change) == 0xFF800000u) change = 0;  // 0x800000: no value
            // A type 4 block does not name its satellite: the i-th block belongs to the i-th entry
            // of the reference table. An entry with satellite 0 has not been filled, and its block
            // is dropped.
            o.sat = c->ref[i].sat;
            o.l[0] = change / 256.0;
            if (o.sat != 0 && change != 0) msg.obs[msg.nsat++] = o;
            continue;
        }
        CmrObservation o{};
        o.index = i;
        if (!DecodeBlock(b, p, type, o)) {
            tracet(2, "CMR: Satellite block %d runs past the message. Message ended.\n", i);
            // Blocks decoded before this one are kept and still output.
            break;
        }
        int prn = o.sat;
        int sat = satno(type == 3 ? SYS_GLO : SYS_GPS, prn);
        if (sat == 0) {
            tracet(1,
                   type == 3 ? "CMR: GLONASS satellite number error, PRN=%d.\n"
                             : "CMR: GPS satellite number error, PRN=%d.\n",
                   prn);
            // DecodeBlock has already moved p past this block, so the next satellite is read from
            // the right place.
            continue;
        }
        o.sat = static_cast<uint8_t>(sat);
        if (type == 3) {
            double lam = satwavelen(sat, 0, o.code[0], WavelengthNav(raw, c));
            if (lam == 0.0) {
                tracet(0, "CMR: internal error; satwavelen() failure.\n");
                continue;
            }
            // Completes the range that DecodeBlock left in cycles. This depends on the frequency
            // channel of the satellite, hence the need for navigation data.
            o.p[0] *= lam;
        }
        SlipDetect(c, o);
        msg.obs[msg.nsat++] = o;
    }
    if (msg.nsat == 0) return 0;
    return OutputCmrObs(raw, &msg);
}

int DecodeCmr(RawState* raw, CmrState* c, int n) {
    const uint8_t* m = c->msg;
    unsigned version = m[4] >> 5, type = m[5] >> 5;
    tracet(3, "CMR: Trimble Packet Type=0x93 (CMR), CMR Type=%u (%s), CMR Version=%u, Length=%d.\n", type,
           CmrTypeName(type), version, n + 6);
    // Versions 0 to 3 are accepted for each type, and version 4 for type 4 alone.
    if (version >= 4 && !(type == 4 && version == 4)) {
        tracet(2, "CMR: Unsupported CMR type %u message version: %u\n", type, version);
        return -1;
    }
    switch (type) {
        case 0:
        case 3:
        case 4:
            return DecodeObservables(raw, c, static_cast<int>(type), n);
        case 1:
        case 2: {
            // Station data: the status bits live in header byte 5, the body
            // follows the 6-byte header (data position 6, packet position 10).
            const uint8_t* body = m + 10;
            // n includes the six header bytes. Type 1 needs 18 more for the coordinates, type 2 at
            // least the length byte of its text.
            if ((type == 1 && n < 6 + 18) || (type == 2 && n < 7)) {
                tracet(2, "CMR: Station data message of %d bytes too short. Message discarded.\n", n);
                return 0;
            }
            if (!CheckStation(raw, m[4] & 0x1F)) return 0;
            SetFlag(c, kCmrLowBattery12, m[5] & 0x10);
            SetFlag(c, kCmrLowMemory12, m[5] & 0x08);
            SetFlag(c, kCmrL2Disabled12, !(m[5] & 0x02));
            if (type == 1) {
                SetStationCoordinates(raw, body);
            } else {
                int len = body[0];
                int room = n - 7;  // text bytes inside the packet
                // The stated text length is cut to what the packet holds: with n = 12 there is
                // room for 5 characters, even if the length byte says 8.
                SetStationDescription(raw, body + 1, len < room ? len : room);
            }
            return 5;
        }
        default:
            tracet(2, "CMR: Unsupported CMR message type %u ignored.\n", type);
            return 0;
    }
}

int DecodePacket(RawState* raw, CmrState* c) {
    uint8_t* m = c->msg;
    int n = m[3];
    // Six bytes surround the n data bytes: start, status, packet type and length before them,
    // checksum and end byte after them.
    int len = n + 6;
    if (m[len - 1] != 0x03) {
        tracet(2, "CMR: Message did not end with an ETX character. Some data lost.\n");
        c->nbyte = 0;
        CheckMessageFlags(raw);
        return 0;
    }
    uint8_t sum = 0;
    // The sum modulo 256 runs from the status byte to the last data byte; the start byte is left
    // out.
    for (int i = 1; i <= 3 + n; i++) sum = static_cast<uint8_t>(sum + m[i]);
    if (sum != m[4 + n]) {
        tracet(2, "CMR: Message checksum failure. Message discarded.\n");
        c->nbyte = 0;
        CheckMessageFlags(raw);
        return 0;
    }
    c->nbyte = 0;
    RawMsgType(raw, "CMR: 0x%02X (%4d)", m[2], len);
    // Status bits are taken only after the checksum has matched, but before the packet type is
    // checked.
    SetFlag(c, kCmrLowBatteryPacket, m[1] & 0x02);
    SetFlag(c, kCmrLowMemoryPacket, m[1] & 0x01);
    if (m[2] != 0x93 && m[2] != 0x94) {
        tracet(2, "CMR: Message is not CMR or CMR+. Message discarded.\n");
        return 0;
    }
    // Falls back on the system clock only while no receiver time is set; an existing time is not
    // touched.
    if (raw->time.time == 0 && raw->time.sec == 0.0) raw->time = utc2gpst(timeget());
    int ret = m[2] == 0x93 ? DecodeCmr(raw, c, n) : DecodeCmrPlus(raw, c, n);
    CheckMessageFlags(raw);
    return ret;
}

template <typename T>
T* Make(size_t count) {
    return static_cast<T*>(Raw_Calloc(sizeof(T) * count));
}

}  // namespace

// Gives an empty text for an unlisted id, never null, because StationInformation passes the result
// straight to strncpy.
const char* CmrReceiverName(int id) {
    const char* s = Lookup(kReceivers, static_cast<int>(std::size(kReceivers)), id);
    return s ? s : "";
}
const char* CmrAntennaName(int id) {
    const char* s = Lookup(kAntennas, static_cast<int>(std::size(kAntennas)), id);
    return s ? s : "UNKNOWN EXT     NONE";
}

int init_cmr(RawState* raw) {
    if (!raw || raw->format != 14) return 0;
    auto* c = Make<CmrState>(1);
    if (!c) {
        tracet(0, "CMR: init_cmr(); unable to allocate CMR dependent private data structure.\n");
        return 0;
    }
    // Attached before the buffers are allocated so that free_cmr can find the structure and
    // release a partial set on failure. That works only if the members not yet allocated are null.
    raw->rcvdata = c;
    const char* fail = nullptr;
    if (!(c->plus = Make<uint8_t>(kCmrPlusBytes))) {
        fail = "CMR: init_cmr(); unable to allocate CMR+ message buffer.\n";
    } else if (!(c->msg = Make<uint8_t>(kCmrMessageBytes))) {
        fail = "CMR: init_cmr(); unable to allocate CMR message buffer.\n";
    } else if (!(c->rover = Make<CmrRoverEntry>(kMaxSat))) {
        fail = "CMR: init_cmr(); unable to allocate rover observables table.\n";
    } else if (!(c->ref = Make<CmrObservation>(kCmrMaxObs))) {
        fail = "CMR: init_cmr(); unable to allocate high speed GPS observations reference table.\n";
    }
    if (fail) {
        tracet(0, "%s", fail);
        free_cmr(raw);
        return 0;
    }
    return 1;
}

void free_cmr(RawState* raw) {
    CmrState* c = State(raw);
    if (!c) return;
    std::free(c->plus);
    std::free(c->msg);
    std::free(c->rover);
    std::free(c->ref);
    std::free(c);
    // Makes a second call harmless, as State then returns null.
    raw->rcvdata = nullptr;
}

int input_cmr(RawState* raw, uint8_t data) {
    CmrState* c = State(raw);
    if (!c) return 0;
    uint8_t* m = c->msg;
    // While no packet is open, the first four bytes of msg act as a sliding window over the
    // stream. A packet opens when the window shows the start byte, a known type and a non-zero
    // length; its four bytes are then already in place.
    if (c->nbyte == 0) {
        m[0] = m[1];
        m[1] = m[2];
        m[2] = m[3];
        m[3] = data;
        if (data != 0 && m[0] == 0x02 && (m[2] == 0x93 || m[2] == 0x94)) {
            c->nbyte = 4;
            // The largest packet is 255 + 6 = 261 bytes, which msg has to hold.
            c->msgLen = data + 6;
        }
        CheckMessageFlags(raw);
        return 0;
    }
    m[c->nbyte++] = data;
    if (c->nbyte < c->msgLen) {
        CheckMessageFlags(raw);
        return 0;
    }
    int ret = DecodePacket(raw, c);
    c->nbyte = 0;
    return ret;
}

int input_cmrf(RawState* raw, FILE* fp) {
    // Limits the work of one call to kFileBound bytes. A result of 0 therefore means no message
    // yet, not the end of the file, and the caller can call again.
    for (int i = 0; i < kFileBound; i++) {
        int ch = std::fgetc(fp);
        if (ch == EOF) return -2;
        int ret = input_cmr(raw, static_cast<uint8_t>(ch));
        if (ret) return ret;
    }
    return 0;
}

int update_cmr(RawState* raw, RtkServer* svr, const ObsSet* obs) {
    CmrState* c = State(raw);
    if (!c) return 0;
    c->svr = svr;
    if (!obs || !obs->data) return 0;
    int n = obs->count < kCmrMaxObs ? obs->count : kCmrMaxObs;
    for (int i = 0; i < n; i++) {
        const ObsData& o = obs->data[i];
        // The table has kMaxSat entries and is indexed by the number itself, so kMaxSat is
        // excluded. Receiver 2 marks base observations, the value ReferenceCmrObs writes, and
        // these must not serve as rover data.
        if (o.sat < 1 || o.sat >= kMaxSat || o.receiver == 2) continue;
        CmrRoverEntry& e = c->rover[o.sat];
        // Only a later observation replaces an entry, so old or repeated sets cannot move it back.
        if (timediff(o.time, e.time) > 0.0) {
            e.time = o.time;
            e.p = o.range[0];
            e.valid = 1;
        }
    }
    return 0;
}

int CheckStation(RawState* raw, int id) {
    CmrState* c = State(raw);
    if (!c) return 0;
    const char* p = std::strstr(raw->opt, "-STA=");
    unsigned want = 0;
    // The option restricts input to one station: with -STA=5, messages from others are dropped. If
    // no number follows it, each station is accepted.
    if (p && std::sscanf(p, "-STA=%u", &want) == 1 && want != static_cast<unsigned>(id)) {
        tracet(2, "CMR: Message with wrong Base Station ID (%d) ignored.\n", id);
        return 0;
    }
    // Station 0 doubles as "not set yet"; it affects only which line is logged.
    if (c->station == 0)
        tracet(2, "CMR: Base Station ID set to %d.\n", id);
    else if (c->station != id)
        tracet(2, "CMR: Base Station ID changed from %d to %d.\n", c->station, id);
    c->station = id;
    return 1;
}

void SetStationCoordinates(RawState* raw, const uint8_t* body) {
    BitReader b{body, 18};
    auto axis = [&](int byte) {
        // Each coordinate is a 34-bit signed count of millimetres, read as 32 high bits and 2 low
        // bits because the reader returns 32 at most. High 1,000 and low 3 give 4,003 mm; high -1
        // and low 3 give -1 mm.
        return (static_cast<double>(b.s(byte * 8, 32)) * 4.0 + b.u(byte * 8 + 32, 2)) * 0.001;
    };
    // The 14 bits that complete each six-byte group, signed and in millimetres. The three groups
    // carry antenna height, east offset and north offset in that order.
    auto small = [&](int byte) { return b.s(byte * 8 + 34, 14) * 0.001; };
    StationInfo& sta = raw->station;
    sta.referencePosition[0] = axis(0);
    sta.referencePosition[1] = axis(6);
    sta.referencePosition[2] = axis(12);
    sta.antennaHeight = small(0);
    sta.antennaDelta[0] = small(6);
    sta.antennaDelta[1] = small(12);
    sta.antennaDelta[2] = 0.0;
    sta.deltaType = 0;
    tracet(
        3,
        "CMR: Reference station coordinates received. X=%f, Y=%f, Z=%f, East offset=%f, North offset=%f, Up "
        "offset=0.0, Height=%f\n",
        sta.referencePosition[0], sta.referencePosition[1], sta.referencePosition[2], sta.antennaDelta[0],
        sta.antennaDelta[1], sta.antennaHeight);
}

void SetStationDescription(RawState* raw, const uint8_t* text, int length) {
    char* name = raw->station.name;
    std::memset(name, 0, sizeof raw->station.name);
    // At most eight characters are used, whatever length is given, and a negative length counts as
    // 0.
    int n = length < 8 ? length : 8;
    if (n < 0) n = 0;
    auto blank = [](uint8_t ch) { return ch == 0 || ch == ' ' || (ch >= '\t' && ch <= '\r'); };
    int a = 0;
    while (a < n && blank(text[a])) a++;
    while (n > a && blank(text[n - 1])) n--;
    // Blanks and control characters at both ends are cut off: "  BASE1 " becomes "BASE1". Text
    // that is all blank leaves the name empty.
    std::memcpy(name, text + a, n - a);
    tracet(3, "CMR: Reference station decription received. STATION=\"%s\"\n", name);
}

void CheckMessageFlags(RawState* raw) {
    CmrState* c = State(raw);
    // Called for each input byte, so the text is rebuilt only when a flag has changed since the
    // last time.
    if (!c || c->flags == c->flagsSeen) return;
    char* t = c->flagText;
    t[0] = '\0';
    const struct {
        uint32_t mask;
        const char* text;
    } parts[] = {{0x07, "Low battery at the base"},
                 {0x38, "Low memory at the base"},
                 {0xC0, "L2 disabled at the base"}};
    for (const auto& part : parts) {
        // Each mask joins the bits that different message kinds set for one condition, so a
        // condition is named once. One bit in 0x07 and one in 0xC0 give "Low battery at the base,
        // L2 disabled at the base."
        if (!(c->flags & part.mask)) continue;
        if (t[0]) std::strcat(t, ", ");
        std::strcat(t, part.text);
    }
    if (t[0]) std::strcat(t, ".");
    c->flagsSeen = c->flags;
}

int OutputCmrObs(RawState* raw, CmrMessage* msg) {
    CmrState* c = State(raw);
    if (!c || !raw->obs.data) return 0;
    raw->obs.count = 0;
    // Length in seconds of the cycle within which the message time counts: 4 for high-speed
    // messages, 240 for the others.
    double period = msg->type == 4 ? 4.0 : 240.0;
    int ret = 0;
    bool full = false;
    // Without a server there is no rover time or range, so the message time is passed on as it
    // came and the rover range of 0 turns off the range completion.
    if (!c->svr) {
        for (int i = 0; i < msg->nsat && ret >= 0; i++) {
            if (raw->obs.count >= kRawObsMax) break;
            ret = ReferenceCmrObs(raw, msg->time, msg->type, &msg->obs[i], 0.0);
        }
    } else {
        for (int i = 0; i < msg->nsat && ret >= 0; i++) {
            if (raw->obs.count >= kRawObsMax) {
                full = true;
                break;
            }
            CmrObservation& o = msg->obs[i];
            if (o.sat < 1 || o.sat >= kMaxSat) continue;
            const CmrRoverEntry& e = c->rover[o.sat];
            // A satellite that the rover has not observed cannot be completed and is left out.
            if (!e.valid) continue;
            // t - (t mod period) + message time, kept as whole seconds and
            // fraction so that no precision is lost on the 1970-based count.
            int64_t p = static_cast<int64_t>(period);
            // Start of the rover's current cycle plus the message time. With rover time 1,000 s,
            // cycle 240 s and message time 45 s, 1,000 - 40 + 45 gives 1,005 s. Adding p before
            // the second remainder keeps it from going negative.
            int64_t whole = e.time.time - ((e.time.time % p) + p) % p + msg->time.time;
            GnssTime full = Split(static_cast<double>(whole - e.time.time) + msg->time.sec);
            full.time += e.time.time;
            // Near a cycle boundary the result can fall most of a cycle away: rover 1,199 s and
            // message time 2 s give 962 s. Such a pairing is skipped rather than shifted.
            if (std::fabs(timediff(full, e.time)) >= 60.0) continue;
            ret = ReferenceCmrObs(raw, full, msg->type, &o, e.p);
        }
    }
    if (raw->obs.count > 0 || full) {
        tracet(2, "CMR: Base observations referenced and output:\n");
        traceobs(2, raw->obs.data, raw->obs.count);
    }
    if (ret < 0) return -1;
    return raw->obs.count > 0 ? 1 : 0;
}

int ReferenceCmrObs(RawState* raw, GnssTime time, int type, CmrObservation* rec, double roverRange) {
    CmrState* c = State(raw);
    if (!c || !raw->obs.data || raw->obs.count >= kRawObsMax) return 0;
    double lam1 = kLamL1, lam2 = kLamL2;
    // GLONASS wavelengths depend on the satellite. A failure returns -1, which ends the loop in
    // OutputCmrObs.
    if (type == 3) {
        const NavData* nav = WavelengthNav(raw, c);
        lam1 = satwavelen(rec->sat, 0, -1, nav);
        lam2 = satwavelen(rec->sat, 1, -1, nav);
        if (lam1 == 0.0 || lam2 == 0.0) {
            tracet(0, "CMR: internal error; satwavelen() failure.\n");
            return -1;
        }
    }
    if (type != 4 && roverRange != 0.0) {
        // The message holds the range modulo one light-millisecond, and the rover range supplies
        // the whole ones. A rover range of 22,000,000 m holds 73 of them, 21,884,849.434 m, so a
        // message range of 120,000 m becomes 22,004,849.434 m.
        double ms = roverRange - std::fmod(roverRange, kRangeMs);
        rec->p[0] += ms;
        // This and the next two lines need p[0] already completed, because the L1 phase, L2 range
        // and L2 phase are sent relative to it. A value of 0 means absent and must stay 0.
        if (rec->l[0] != 0.0) rec->l[0] += rec->p[0] / lam1;
        if (rec->p[1] != 0.0) rec->p[1] += rec->p[0];
        if (rec->l[1] != 0.0) rec->l[1] += rec->p[0] / lam2;
    }
    int idx = rec->index;
    if (idx >= 0 && idx < kCmrMaxObs) {
        if (type == 4) {
            // Saved first, because the next line overwrites the whole record with the reference
            // entry.
            double change = rec->l[0];
            *rec = c->ref[idx];
            // With a server the phase is the reference phase plus the change; without one the bare
            // change is output. The table entry itself is not altered, so each change counts from
            // the last type 0 message.
            rec->l[0] = c->svr ? c->ref[idx].l[0] + change : change;
        } else if (type == 0) {
            // Stored after completion, so the table holds full ranges and phases when a rover
            // range was available. Type 3 does not feed the table.
            c->ref[idx] = *rec;
        }
    }
    ObsData& o = raw->obs.data[raw->obs.count];
    // The slots of raw->obs are reused from message to message, so fields not set below must be
    // cleared.
    std::memset(&o, 0, sizeof o);
    o.receiver = 2;
    o.time = time;
    o.sat = rec->sat;
    for (int f = 0; f < 2; f++) {
        o.range[f] = rec->p[f];
        o.phase[f] = rec->l[f];
        o.code[f] = rec->code[f];
        // Stored in quarter units: 40 becomes 160. A value of 0 stays 0 for no measurement.
        o.snr[f] = rec->snr[f] ? static_cast<uint8_t>(rec->snr[f] * 4.0 + 0.5) : 0;
        o.lli[f] = rec->lli[f];
    }
    raw->time = time;
    raw->obs.count++;
    return 1;
}
