// SBAS messages, correction decoding and the corrections computed from them.
#include "gnss/sbas.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/models.h"
#include "gnss/paths.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

// Reads SBAS messages from files or receiver words, decodes them into the correction store of
// NavData and computes satellite, ionospheric and tropospheric corrections from it. sbsupdatecorr
// picks a decoder by message type, and sbssatcorr and sbsioncorr later read what the decoders
// stored. Order matters: the type 1 mask gives meaning to the slots that fast and long-term
// corrections refer to, and the type 18 mask does the same for the type 26 delays, with IODP and
// IODI numbers tying each pair together. sbstropcorr needs no message and keeps one cache under a
// lock; NavData is used here without one.
constexpr double kClight = 299792458.0;
constexpr double kPi = 3.1415926535897932;
constexpr double kR2D = 180.0 / kPi;
constexpr double kD2R = kPi / 180.0;
constexpr int kLineSize = 256;
constexpr int kMsgFirstCapacity = 1024;
constexpr int kSbasEphEntries = 46;  // PRN 120-142, then the replaced ones
constexpr int kSbasPrnMin = 120;
constexpr int kSbasPrnCount = 23;

// ---------------------------------------------------------------------------------------------
// IGP band tables

template <size_t N>
constexpr std::array<int16_t, N> makeList(std::initializer_list<int16_t> head, int from, int to, int step,
                                          std::initializer_list<int16_t> tail) {
    // Copies the head, the stepped range with both ends included, and the tail, in that order. N
    // has to equal the number of values: too many fails at compile time, too few leaves zeros at
    // the end that would read as a coordinate. For kListA the sum is 2 + 23 + 3 = 28.
    std::array<int16_t, N> a{};
    size_t k = 0;
    for (int16_t v : head) a[k++] = v;
    for (int v = from; v <= to; v += step) a[k++] = static_cast<int16_t>(v);
    for (int16_t v : tail) a[k++] = v;
    return a;
}

// Latitudes of one meridian from south to north. B stops at 55 degrees on both sides, C adds 65
// and 75, and A and D are C with one more point, at 85 north and 85 south respectively.
constexpr auto kListA = makeList<28>({-75, -65}, -55, 55, 5, {65, 75, 85});
constexpr auto kListB = makeList<23>({}, -55, 55, 5, {});
constexpr auto kListC = makeList<27>({-75, -65}, -55, 55, 5, {65, 75});
constexpr auto kListD = makeList<28>({-85, -75, -65}, -55, 55, 5, {65, 75});
// Longitudes of one parallel from west to east. The 180 degree meridian appears only as -180,
// which is why sbsioncorr turns a corner at 180 into -180 before it compares.
constexpr auto kListE = makeList<72>({}, -180, 175, 5, {});
constexpr auto kListF = makeList<36>({}, -180, 170, 10, {});
constexpr auto kListG = makeList<12>({}, -180, 150, 30, {});
constexpr auto kListH = makeList<12>({}, -170, 160, 30, {});

// A run of consecutive mask bits whose grid points share one coordinate. Bit i of the run takes
// its other coordinate from list[i - first]. The pointer refers to one of the constant lists
// above, so nothing owns or frees it.
struct IgpSegment {
    int16_t fixed;        // longitude (bands 0-8) or latitude (bands 9-10)
    const int16_t* list;  // the other coordinate
    int16_t size;         // elements of the list
    uint8_t first, last;  // mask bits covered (1-based)
};

#define SEG(x, L, f, l) \
    { x, L.data(), static_cast<int16_t>(L.size()), f, l }
// The row is the band number, 0 to 8. Bits past the last segment of a row, such as 201 in band 8,
// belong to no grid point and are skipped by decode_sbstype18.
constexpr IgpSegment igpband1[9][8] = {
    {SEG(-180, kListA, 1, 28), SEG(-175, kListB, 29, 51), SEG(-170, kListC, 52, 78),
     SEG(-165, kListB, 79, 101), SEG(-160, kListC, 102, 128), SEG(-155, kListB, 129, 151),
     SEG(-150, kListC, 152, 178), SEG(-145, kListB, 179, 201)},
    {SEG(-140, kListD, 1, 28), SEG(-135, kListB, 29, 51), SEG(-130, kListC, 52, 78),
     SEG(-125, kListB, 79, 101), SEG(-120, kListC, 102, 128), SEG(-115, kListB, 129, 151),
     SEG(-110, kListC, 152, 178), SEG(-105, kListB, 179, 201)},
    {SEG(-100, kListC, 1, 27), SEG(-95, kListB, 28, 50), SEG(-90, kListA, 51, 78), SEG(-85, kListB, 79, 101),
     SEG(-80, kListC, 102, 128), SEG(-75, kListB, 129, 151), SEG(-70, kListC, 152, 178),
     SEG(-65, kListB, 179, 201)},
    {SEG(-60, kListC, 1, 27), SEG(-55, kListB, 28, 50), SEG(-50, kListD, 51, 78), SEG(-45, kListB, 79, 101),
     SEG(-40, kListC, 102, 128), SEG(-35, kListB, 129, 151), SEG(-30, kListC, 152, 178),
     SEG(-25, kListB, 179, 201)},
    {SEG(-20, kListC, 1, 27), SEG(-15, kListB, 28, 50), SEG(-10, kListC, 51, 77), SEG(-5, kListB, 78, 100),
     SEG(0, kListA, 101, 128), SEG(5, kListB, 129, 151), SEG(10, kListC, 152, 178),
     SEG(15, kListB, 179, 201)},
    {SEG(20, kListC, 1, 27), SEG(25, kListB, 28, 50), SEG(30, kListC, 51, 77), SEG(35, kListB, 78, 100),
     SEG(40, kListD, 101, 128), SEG(45, kListB, 129, 151), SEG(50, kListC, 152, 178),
     SEG(55, kListB, 179, 201)},
    {SEG(60, kListC, 1, 27), SEG(65, kListB, 28, 50), SEG(70, kListC, 51, 77), SEG(75, kListB, 78, 100),
     SEG(80, kListC, 101, 127), SEG(85, kListB, 128, 150), SEG(90, kListA, 151, 178),
     SEG(95, kListB, 179, 201)},
    {SEG(100, kListC, 1, 27), SEG(105, kListB, 28, 50), SEG(110, kListC, 51, 77), SEG(115, kListB, 78, 100),
     SEG(120, kListC, 101, 127), SEG(125, kListB, 128, 150), SEG(130, kListD, 151, 178),
     SEG(135, kListB, 179, 201)},
    {SEG(140, kListC, 1, 27), SEG(145, kListB, 28, 50), SEG(150, kListC, 51, 77), SEG(155, kListB, 78, 100),
     SEG(160, kListC, 101, 127), SEG(165, kListB, 128, 150), SEG(170, kListC, 151, 177),
     SEG(175, kListB, 178, 200)},
};
// Row 0 is band 9 and row 1 is band 10. Here the fixed value is the latitude and the list holds
// longitudes, the reverse of igpband1.
constexpr IgpSegment igpband2[2][5] = {
    {SEG(60, kListE, 1, 72), SEG(65, kListF, 73, 108), SEG(70, kListF, 109, 144), SEG(75, kListF, 145, 180),
     SEG(85, kListG, 181, 192)},
    {SEG(-60, kListE, 1, 72), SEG(-65, kListF, 73, 108), SEG(-70, kListF, 109, 144),
     SEG(-75, kListF, 145, 180), SEG(-85, kListH, 181, 192)},
};
#undef SEG

// Every segment's bit range spans exactly its list.
template <size_t R, size_t C>
constexpr bool segmentsFit(const IgpSegment (&t)[R][C]) {
    for (size_t i = 0; i < R; i++) {
        for (size_t j = 0; j < C; j++) {
            // A range longer than its list would let decode_sbstype18 read past the end of the
            // list, and a shorter one would leave points out, so either stops the build.
            if (t[i][j].last - t[i][j].first + 1 != t[i][j].size) return false;
        }
    }
    return true;
}
static_assert(segmentsFit(igpband1) && segmentsFit(igpband2));

// ---------------------------------------------------------------------------------------------
// Variance tables and the tropospheric model parameters

double varfcorr(int udre) {
    // The index is the stored udre, which is the transmitted value plus one: a transmitted 4 is
    // stored as 5 and gives 0.4678. Values above 14 are rejected by sbsfastcorr before it gets
    // here.
    static const double kVar[14] = {0.052,  0.0924, 0.1444, 0.283,  0.4678, 0.8315,   1.2992,
                                    1.8709, 2.5465, 3.326,  5.1968, 20.787, 230.9661, 2078.695};
    return (udre >= 1 && udre <= 14) ? kVar[udre - 1] : 0.0;
}

// Unlike the two variance tables, this one is indexed by the value as transmitted. An ai of 0 or
// out of range gets the largest degradation, the same as 15.
double degfcorr(int ai) {
    static const double kDeg[16] = {0.0,    0.00005, 0.00009, 0.00012, 0.00015, 0.0002, 0.0003, 0.00045,
                                    0.0006, 0.0009,  0.0015,  0.0021,  0.0027,  0.0033, 0.0046, 0.0058};
    return (ai >= 1 && ai <= 15) ? kDeg[ai] : 0.0058;
}

// give is the transmitted value plus one, so the first entry belongs to 1. sbsioncorr uses only
// points with give above 0.
double varicorr(int give) {
    static const double kVar[15] = {0.0084, 0.0333, 0.0749, 0.1331, 0.2079, 0.2994, 0.4075,  0.5322,
                                    0.6735, 0.8315, 1.1974, 1.8709, 3.326,  20.787, 187.0826};
    return (give >= 1 && give <= 15) ? kVar[give - 1] : 0.0;
}

// P0, T0, e0, beta0, lambda0, then the seasonal variations, at latitudes 15, 30, 45, 60, 75.
constexpr double kMet[5][10] = {
    {1013.25, 299.65, 26.31, 0.0063, 2.77, 0.0, 0.0, 0.0, 0.0, 0.0},
    {1017.25, 294.15, 21.79, 0.00605, 3.15, -3.75, 7.0, 8.85, 0.00025, 0.33},
    {1015.75, 283.15, 11.66, 0.00558, 2.57, -2.25, 11.0, 7.24, 0.00032, 0.46},
    {1011.75, 272.15, 6.78, 0.00539, 1.81, -1.75, 15.0, 5.36, 0.00081, 0.74},
    {1013.0, 263.65, 4.11, 0.00453, 1.55, -0.5, 14.5, 3.39, 0.00062, 0.3},
};

// Tropospheric cache: last position and its zenith delays (zh 0: empty).
struct TropCache {
    double pos[3];
    double zh, zw;
};
// Held only while g_trop is copied in or out, so the position and the delays in a copy belong
// together.
std::mutex g_tropLock;
TropCache g_trop = {{0.0, 0.0, 0.0}, 0.0, 0.0};

// ---------------------------------------------------------------------------------------------
// Helpers

int nsatOf(const SbasSatCorrections* s) {
    // The count is limited to the array bounds, so loops over the slots stay inside sat[] whatever
    // the store holds.
    return s->nsat < 0 ? 0 : (s->nsat > kMaxSat ? kMaxSat : s->nsat);
}

int nigpOf(const SbasIonoBand* b) {
    return b->nigp < 0 ? 0 : (b->nigp > kSbasNIgp ? kSbasNIgp : b->nigp);
}

GnssTime msgTime(const SbasMessage* msg) {
    return gpst2time(msg->week, msg->tow);
}

// Reference time from a time of day (s) near the message time.
GnssTime dayTime(const SbasMessage* msg, double tod) {
    // Picks the day that puts the result within half a day of the message. With a message at
    // second 86390 of its day and a coded time of 16, d is -86374, which becomes +26 and lands
    // just after midnight.
    double d = tod - static_cast<double>(msg->tow % 86400);
    if (d <= -43200.0)
        d += 86400.0;
    else if (d > 43200.0)
        d -= 86400.0;
    return gpst2time(msg->week, msg->tow + d);
}

// Position of the n-th comma after p (1-based), or null.
const char* nthComma(const char* p, int n) {
    // The search starts one character past p, so a comma at p itself is not counted. Once a comma
    // is missing the null is kept and returned.
    for (int i = 0; i < n && p; i++) p = std::strchr(p + 1, ',');
    return p;
}

// One message of a line; false when the line is none of the known forms or is incomplete.
bool parseLine(const char* buff, int* week, double* tow, int* prn, const char** data) {
    int msgType, ch, w, n;
    double sec, ep[6];
    const char* p;
    // This is the form sbsoutmsg writes. A line of the date form also starts with three numbers,
    // so the colon followed by a space is what tells them apart.
    if (std::sscanf(buff, "%d %lf %d", &w, &sec, &n) == 3 && (p = std::strstr(buff, ": "))) {
        *week = w;
        *tow = sec;
        *prn = n;
        *data = p + 2;
    } else if (std::sscanf(buff, "%d %lf %lf %lf %lf %lf %lf %d", prn, ep, ep + 1, ep + 2, ep + 3, ep + 4,
                           ep + 5, &msgType) == 8) {
        // Two-digit years from 70 on fall in the 1900s and smaller ones in the 2000s: 14 gives
        // 2014 and 98 gives 1998.
        ep[0] += ep[0] < 70.0 ? 2000.0 : 1900.0;
        *week = 0;  // stays 0 for a time before the GPS epoch
        *tow = time2gpst(epoch2time(ep), week);
        // The message type is printed without padding, so the hex text starts one column later
        // when the type has two digits. The length check keeps data inside the buffer.
        size_t col = msgType >= 10 ? 25 : 24;
        if (std::strlen(buff) < col) return false;
        *data = buff + col;
    } else if (std::strncmp(buff, "#RAWWAASFRAMEA", 14) == 0) {
        // Week and time follow the fifth comma of the header. After the semicolon come the channel
        // and the PRN, and the hex text starts after the third comma counted from there.
        if (!(p = nthComma(buff, 5)) || std::sscanf(p + 1, "%d,%lf", week, tow) < 2) return false;
        if (!(p = std::strchr(p + 1, ';')) || std::sscanf(p + 1, "%d,%d", &ch, prn) < 2) return false;
        if (!(p = nthComma(p, 3))) return false;
        *data = p + 1;
    } else if (std::strncmp(buff, "$FRMA", 5) == 0) {
        if (!(p = std::strchr(buff, ',')) || std::sscanf(p + 1, "%d,%lf,%d", week, tow, prn) < 3)
            return false;
        // p is already at the first comma, so the hex text starts after the sixth comma of the
        // line.
        if (!(p = nthComma(p, 5))) return false;
        *data = p + 1;
        // A week below 1024 is taken as counted from the first rollover: 500 becomes 1524. A full
        // week number passes unchanged.
        if (*week < 1024) *week += 1024;
    } else {
        return false;
    }
    // seconds the 32-bit field and the time conversion can hold
    return *tow >= -1e9 && *tow <= 1e9;
}

// Appends the matching messages of one file to the list, leaving what is already there. A sel of 0
// accepts every PRN. Returns 0 when the file can't be opened or memory runs out.
int readmsgs(const char* file, int sel, GnssTime ts, GnssTime te, SbasMessageList* sbs) {
    trace(3, "readmsgs: file=%s sel=%d\n", file, sel);
    FILE* fp = std::fopen(file, "r");
    if (!fp) {
        trace(2, "sbas message file open error: %s\n", file);
        return 0;
    }
    char buff[kLineSize];
    while (std::fgets(buff, sizeof(buff), fp)) {
        int week = 0, prn = 0;
        double tow = 0.0;
        const char* data = nullptr;
        // Headers, blank lines and damaged records are passed over without ending the read.
        if (!parseLine(buff, &week, &tow, &prn, &data)) continue;
        if (sel != 0 && sel != prn) continue;
        if (!screent(gpst2time(week, tow), ts, te, 0.0)) continue;
        if (sbs->count >= sbs->capacity) {
            // The capacity starts at kMsgFirstCapacity and doubles. The check against 1 << 26
            // below gives up before the doubled capacity can overflow an int. On an empty list
            // realloc gets a null pointer and acts as malloc.
            int cap = sbs->capacity <= 0 ? kMsgFirstCapacity : sbs->capacity * 2;
            void* q = sbs->capacity > (1 << 26)
                          ? nullptr
                          : std::realloc(sbs->data, sizeof(SbasMessage) * static_cast<size_t>(cap));
            if (!q) {
                trace(1, "readsbsmsg malloc error: nmax=%d\n", cap);
                // A failed realloc leaves the old block allocated, so it is freed here. The whole
                // list is dropped, including messages from earlier files, and the zeroed fields
                // leave it ready to grow again.
                std::free(sbs->data);
                sbs->data = nullptr;
                sbs->count = sbs->capacity = 0;
                std::fclose(fp);
                return 0;
            }
            sbs->data = static_cast<SbasMessage*>(q);
            sbs->capacity = cap;
        }
        SbasMessage* m = &sbs->data[sbs->count++];
        m->week = week;
        // Rounds to the nearest whole second, so 345599.6 is stored as 345600.
        m->tow = static_cast<int32_t>(tow + 0.5);
        m->prn = prn;
        std::memset(m->msg, 0, sizeof(m->msg));
        const char* q = data;
        // Takes two hex digits per byte. Short text leaves the remaining bytes at the zero set
        // above, and the test of q[1] keeps q from stepping over the terminator when the number of
        // digits is odd.
        for (int i = 0; i < kSbasMsgBytes && *q; i++) {
            unsigned int b;
            if (std::sscanf(q, "%2X", &b) == 1) m->msg[i] = static_cast<uint8_t>(b);
            if (!q[1]) break;
            q += 2;
        }
        // A message has 226 bits, that is 28 full bytes and two bits of the last one. The six
        // padding bits are cleared so equal messages have equal bytes.
        m->msg[kSbasMsgBytes - 1] &= 0xC0;
    }
    std::fclose(fp);
    return 1;
}

int cmpmsgsv(const void* a, const void* b) {
    return cmpmsgs(static_cast<const SbasMessage*>(a), static_cast<const SbasMessage*>(b));
}

// ---------------------------------------------------------------------------------------------
// Decoders

int decode_sbstype1(const SbasMessage* msg, SbasSatCorrections* sbssat) {
    trace(4, "decode_sbstype1:\n");
    int n = 0;
    // Mask bit i sits at message bit 13 + i. Each set bit takes the next free slot of sat[], and
    // later messages name satellites by that slot order, not by PRN.
    for (int i = 1; i <= 210 && n < kMaxSat; i++) {
        if (!getbitu(msg->msg, 13 + i, 1)) continue;
        int sat;
        if (i <= 37)
            sat = satno(SYS_GPS, i);
        else if (i <= 61)
            sat = satno(SYS_GLO, i - 37);
        else if (i <= 119)
            sat = 0;
        else if (i <= 138)
            sat = satno(SYS_SBS, i);
        else if (i <= 182)
            sat = 0;
        else if (i <= 192)
            sat = satno(SYS_SBS, i + 10);
        else if (i <= 202)
            sat = satno(SYS_QZS, i);
        else
            sat = 0;
        // A set bit uses up a slot even when it maps to no satellite and sat is 0. With bits 5, 70
        // and 120 set, bit 120 has to land in slot 2; leaving out bit 70 would shift every
        // correction after it.
        sbssat->sat[n++].sat = sat;
    }
    // The fast correction, degradation and long-term decoders compare their own IODP with this one
    // and refuse a message made for another mask.
    sbssat->iodp = static_cast<int32_t>(getbitu(msg->msg, 224, 2));
    sbssat->nsat = n;
    trace(5, "decode_sbstype1: nprn=%d iodp=%d\n", n, sbssat->iodp);
    return 1;
}

// Refreshes the accuracy index of up to 51 slots without touching the corrections themselves.
// Slots go in groups of 13, each with its own IODF, so slot 30 uses iodf[2].
int decode_sbstype6(const SbasMessage* msg, SbasSatCorrections* sbssat) {
    trace(4, "decode_sbstype6:\n");
    int iodf[4];
    for (int i = 0; i < 4; i++) iodf[i] = static_cast<int>(getbitu(msg->msg, 14 + i * 2, 2));
    int nsat = nsatOf(sbssat);
    for (int i = 0; i < 51 && i < nsat; i++) {
        SbasFastCorrection& f = sbssat->sat[i].fast;
        // The new accuracy applies only to the fast correction it was issued for. A slot holding
        // another issue keeps its old value.
        if (f.iodf != iodf[i / 13]) continue;
        f.udre = static_cast<int16_t>(getbitu(msg->msg, 22 + i * 4, 4) + 1);
    }
    return 1;
}

int decode_sbstype7(const SbasMessage* msg, SbasSatCorrections* sbssat) {
    trace(4, "decode_sbstype7\n");
    if (sbssat->iodp != static_cast<int>(getbitu(msg->msg, 18, 2))) return 0;
    // A latency in seconds for the whole system; sbsfastcorr adds it to the age of each fast
    // correction.
    sbssat->tlat = static_cast<int32_t>(getbitu(msg->msg, 14, 4));
    int nsat = nsatOf(sbssat);
    for (int i = 0; i < 51 && i < nsat; i++) {
        sbssat->sat[i].fast.ai = static_cast<int16_t>(getbitu(msg->msg, 22 + i * 4, 4));
    }
    return 1;
}

// Decodes the position, velocity, acceleration and clock of the GEO satellite that sent the
// message. The signed fields are scaled to metres and seconds. The result is stored only if
// nav->seph has room for both halves of the table.
int decode_sbstype9(const SbasMessage* msg, NavData* nav) {
    trace(4, "decode_sbstype9:\n");
    int sat = satno(SYS_SBS, msg->prn);
    if (!sat) {
        trace(2, "invalid prn in sbas type 9: prn=%3d\n", msg->prn);
        return 0;
    }
    const uint8_t* b = msg->msg;
    SbasEphemeris seph{};
    seph.sat = sat;
    // The reference time is sent in units of 16 s within the day, so dayTime has to settle which
    // day is meant.
    seph.t0 = dayTime(msg, getbitu(b, 22, 13) * 16.0);
    seph.tof = msgTime(msg);
    seph.uraIndex = static_cast<int32_t>(getbitu(b, 35, 4));
    seph.health = seph.uraIndex == 15 ? 1 : 0;
    seph.position[0] = getbits(b, 39, 30) * 0.08;
    seph.position[1] = getbits(b, 69, 30) * 0.08;
    seph.position[2] = getbits(b, 99, 25) * 0.4;
    seph.velocity[0] = getbits(b, 124, 17) * 0.000625;
    seph.velocity[1] = getbits(b, 141, 17) * 0.000625;
    seph.velocity[2] = getbits(b, 158, 18) * 0.004;
    seph.acceleration[0] = getbits(b, 176, 10) * 0.0000125;
    seph.acceleration[1] = getbits(b, 186, 10) * 0.0000125;
    seph.acceleration[2] = getbits(b, 196, 10) * 0.0000625;
    seph.af0 = getbits(b, 206, 12) * std::ldexp(1.0, -31);
    seph.af1 = getbits(b, 218, 8) * std::ldexp(1.0, -40);

    // the store holds the latest entry of each PRN and, 23 entries on, the one it replaced
    if (!nav->seph || nav->ns < kSbasEphEntries) return 0;
    int i = msg->prn - kSbasPrnMin;
    // A repeat of the stored ephemeris is dropped. Storing it would push the older entry out and
    // leave the same data in both halves. The 0 returned here becomes -1 in sbsupdatecorr.
    if (std::fabs(timediff(nav->seph[i].t0, seph.t0)) < 1e-3) return 0;
    // The old entry has to be moved before it is overwritten. For PRN 129, i is 9 and the replaced
    // entry goes to index 32.
    nav->seph[i + kSbasPrnCount] = nav->seph[i];
    nav->seph[i] = seph;
    trace(5, "decode_sbstype9: prn=%d\n", msg->prn);
    return 1;
}

// Rebuilds the list of grid points of one band from its mask. Type 26 messages carry no
// coordinates and address points by their order in this list, so the order of the mask bits has to
// be kept.
int decode_sbstype18(const SbasMessage* msg, NavData* nav) {
    trace(4, "decode_sbstype18:\n");
    int band = static_cast<int>(getbitu(msg->msg, 18, 4));
    const IgpSegment* seg;
    int nseg;
    if (band <= 8) {
        seg = igpband1[band];
        nseg = 8;
    } else if (band <= 10) {
        seg = igpband2[band - 9];
        nseg = 5;
    } else {
        return 0;
    }
    SbasIonoBand* ib = &nav->sbasIono[band];
    // Type 26 delays are accepted only while their IODI equals this one.
    ib->iodi = static_cast<int32_t>(getbitu(msg->msg, 22, 2));
    int n = 0;
    for (int i = 1; i <= kSbasNIgp; i++) {
        if (!getbitu(msg->msg, 23 + i, 1)) continue;
        for (int j = 0; j < nseg; j++) {
            if (i < seg[j].first || i > seg[j].last) continue;
            // In band 0, bit 30 falls in the segment that starts at bit 29, so it takes element 1
            // of kListB: latitude -50 on longitude -175.
            int16_t other = seg[j].list[i - seg[j].first];
            SbasIgp& g = ib->igp[n++];
            if (band <= 8) {
                g.lat = other;
                g.lon = seg[j].fixed;
            } else {
                g.lat = seg[j].fixed;
                g.lon = other;
            }
            break;
        }
    }
    ib->nigp = n;
    trace(5, "decode_sbstype18: band=%d nigp=%d\n", band, n);
    return 1;
}

// The long-term correction record of the satellite a half message at p names,
// with its IODE set; null for a satellite outside the mask.
SbasLongTermCorrection* longTermOf(const uint8_t* b, int p, SbasSatCorrections* sbssat) {
    // The number is a position in the satellite mask counted from 1, so slot 0 is number 1. A 0
    // marks an empty record, and the caller then stores nothing.
    int n = static_cast<int>(getbitu(b, p, 6));
    if (n == 0 || n > kMaxSat) return nullptr;
    SbasLongTermCorrection* lc = &sbssat->sat[n - 1].longterm;
    lc->iode = static_cast<int32_t>(getbitu(b, p + 6, 8));
    return lc;
}

// Reads the 103-bit record that also carries velocity, clock drift and its own reference time. One
// such record fills a half message, while the short form of decode_longcorr0 fits twice.
int decode_longcorr1(const SbasMessage* msg, int p, SbasSatCorrections* sbssat) {
    trace(4, "decode_longcorr1:\n");
    const uint8_t* b = msg->msg;
    SbasLongTermCorrection* plc = longTermOf(b, p, sbssat);
    if (!plc) return 0;
    SbasLongTermCorrection& lc = *plc;
    for (int i = 0; i < 3; i++) {
        lc.dpos[i] = getbits(b, p + 14 + i * 11, 11) * 0.125;
        lc.dvel[i] = getbits(b, p + 58 + i * 8, 8) * std::ldexp(1.0, -11);
    }
    lc.daf0 = getbits(b, p + 47, 11) * std::ldexp(1.0, -31);
    lc.daf1 = getbits(b, p + 82, 8) * std::ldexp(1.0, -39);
    lc.t0 = dayTime(msg, getbitu(b, p + 90, 13) * 16.0);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Satellite corrections

bool sbslongcorr(GnssTime time, int sat, const SbasSatCorrections* sbssat, double* drs, double* ddts) {
    trace(3, "sbslongcorr: sat=%2d\n", sat);
    int nsat = nsatOf(sbssat);
    for (int i = 0; i < nsat; i++) {
        const SbasSatCorrection* p = &sbssat->sat[i];
        // A slot whose reference time is still zero has received no long-term correction and is
        // passed over.
        if (p->sat != sat || p->longterm.t0.time == 0) continue;
        double t = timediff(time, p->longterm.t0);
        // A correction is usable for 30 minutes on either side of its reference time. Outside that
        // the satellite is refused rather than used uncorrected.
        if (std::fabs(t) > 1800.0) {
            if (gettracelevel() >= 2) {
                trace(2, "sbas long-term correction expired: %s sat=%2d t=%5.0f\n", time_str(time, 0), sat,
                      t);
            }
            return false;
        }
        for (int k = 0; k < 3; k++) drs[k] = p->longterm.dpos[k] + p->longterm.dvel[k] * t;
        *ddts = p->longterm.daf0 + p->longterm.daf1 * t;
        trace(5, "sbslongcorr: sat=%2d drs=%7.2f%7.2f%7.2f ddts=%7.2f\n", sat, drs[0], drs[1], drs[2],
              *ddts * kClight);
        return true;
    }
    // A GEO sends its own orbit in type 9, so a missing long-term correction is no failure. drs
    // and ddts are left alone, and sbssatcorr has set them to zero beforehand.
    if (satsys(sat, nullptr) == SYS_SBS) return true;  // no long-term correction for a GEO
    if (gettracelevel() >= 2) trace(2, "no sbas long-term correction: %s sat=%2d\n", time_str(time, 0), sat);
    return false;
}

// Finds the fast range correction of a satellite and its variance, which grows with the square of
// the age. With udre 5, ai 6 and an age of 10 s it is 0.4678 + 0.0003 * 100 / 2 = 0.4828. On
// failure prc and var are not written.
bool sbsfastcorr(GnssTime time, int sat, const SbasSatCorrections* sbssat, double* prc, double* var) {
    trace(3, "sbsfastcorr: sat=%2d\n", sat);
    int nsat = nsatOf(sbssat);
    for (int i = 0; i < nsat; i++) {
        const SbasSatCorrection* p = &sbssat->sat[i];
        if (p->sat != sat) continue;
        if (p->fast.t0.time == 0) break;
        double t = timediff(time, p->fast.t0) + sbssat->tlat;
        // An index above 14 comes from the two highest transmitted values and excludes the
        // satellite, as does an age above 30 s with the latency included.
        if (std::fabs(t) > 30.0 || p->fast.udre > 14) continue;
        *prc = p->fast.prc;
        *var = varfcorr(p->fast.udre) + degfcorr(p->fast.ai) * t * t / 2.0;
        trace(5, "sbsfastcorr: sat=%3d prc=%7.2f sig=%7.2f t=%5.0f\n", sat, *prc, std::sqrt(*var), t);
        return true;
    }
    if (gettracelevel() >= 2) trace(2, "no sbas fast correction: %s sat=%2d\n", time_str(time, 0), sat);
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Messages and files

int cmpmsgs(const SbasMessage* a, const SbasMessage* b) {
    // Orders by week, time and PRN, comparing instead of subtracting so that large values can't
    // overflow. The message bytes play no part, so two messages with the same three keys count as
    // equal.
    if (a->week != b->week) return a->week < b->week ? -1 : 1;
    if (a->tow != b->tow) return a->tow < b->tow ? -1 : 1;
    if (a->prn != b->prn) return a->prn < b->prn ? -1 : 1;
    return 0;
}

// Expands the path, reads each file with one of the four known extensions and sorts the joined
// list by time. New messages are added to those already in sbs, so its fields must be valid on
// entry, and the count returned covers both.
int sbsreadmsgt(const char* file, int sel, GnssTime ts, GnssTime te, SbasMessageList* sbs) {
    trace(3, "sbsreadmsgt: file=%s sel=%d\n", file, sel);
    char* efiles[kSbasMaxFiles] = {};
    bool ok = true;
    for (int i = 0; i < kSbasMaxFiles && ok; i++) {
        efiles[i] = static_cast<char*>(std::malloc(kPathBufSize));
        ok = efiles[i] != nullptr;
    }
    if (ok) {
        int n = expath(file, efiles, kSbasMaxFiles);
        for (int i = 0; i < n; i++) {
            const char* ext = std::strrchr(efiles[i], '.');
            if (!ext) continue;
            if (std::strcmp(ext, ".sbs") && std::strcmp(ext, ".SBS") && std::strcmp(ext, ".ems") &&
                std::strcmp(ext, ".EMS")) {
                continue;
            }
            // The result is not checked: a file that can't be opened is left out and the others
            // are still read.
            readmsgs(efiles[i], sel, ts, te, sbs);
        }
    }
    // Also runs after a failed allocation. The array started out as null pointers, and free
    // accepts null.
    for (char* p : efiles) std::free(p);
    if (!ok) return 0;
    if (sbs->count > 0 && sbs->data) {
        std::qsort(sbs->data, static_cast<size_t>(sbs->count), sizeof(SbasMessage), cmpmsgsv);
    }
    return sbs->count;
}

int sbsreadmsg(const char* file, int sel, SbasMessageList* sbs) {
    trace(3, "sbsreadmsg: file=%s sel=%d\n", file, sel);
    GnssTime ts = {0, 0.0}, te = {0, 0.0};
    return sbsreadmsgt(file, sel, ts, te, sbs);
}

// Writes one line in the form that parseLine tries first, so the output can be read back. The type
// is the top six bits of the second byte, the same field sbsupdatecorr reads.
void sbsoutmsg(FILE* fp, const SbasMessage* msg) {
    trace(4, "sbsoutmsg:\n");
    int type = msg->msg[1] >> 2;
    std::fprintf(fp, "%4d %6d %3d %2d : ", msg->week, msg->tow, msg->prn, type);
    for (int i = 0; i < kSbasMsgBytes; i++) std::fprintf(fp, "%02X", msg->msg[i]);
    std::fprintf(fp, "\n");
}

// Packs eight receiver words into message bytes and checks the parity. Returns 1 only when the CRC
// matches, but msg is already filled by then, so the caller has to test the result. A zero time
// returns 0 and leaves msg untouched.
int sbsdecodemsg(GnssTime time, int prn, const uint32_t* words, SbasMessage* msg) {
    trace(5, "sbsdecodemsg: prn=%d\n", prn);
    if (time.time == 0) return 0;
    double tow = time2gpst(time, &msg->week);
    // The small offset keeps a time just under a whole second from being cut to the one before:
    // 345599.9995 gives 345600.
    msg->tow = static_cast<int32_t>(tow + 0.001);
    msg->prn = prn;
    for (int i = 0; i < 7; i++) {
        for (int j = 0; j < 4; j++) msg->msg[i * 4 + j] = static_cast<uint8_t>(words[i] >> ((3 - j) * 8));
    }
    // The last word holds the final two message bits at bits 25 and 24, above the 24-bit CRC.
    // Shifting right by 18 brings them to the top of the last byte.
    msg->msg[28] = static_cast<uint8_t>((words[7] >> 18) & 0xC0);
    uint8_t f[kSbasMsgBytes];
    // The CRC runs over the 226 bits aligned to the right in 29 bytes. Six zero bits therefore go
    // in front, and each byte joins the low six bits of one message byte to the top two of the
    // next.
    f[0] = msg->msg[0] >> 6;
    for (int i = 1; i < kSbasMsgBytes; i++) {
        f[i] = static_cast<uint8_t>((msg->msg[i - 1] << 2) | (msg->msg[i] >> 6));
    }
    return rtk_crc24q(f, kSbasMsgBytes) == (words[7] & 0xFFFFFF) ? 1 : 0;
}

int decode_sbstype2(const SbasMessage* msg, SbasSatCorrections* sbssat) {
    trace(4, "decode_sbstype2:\n");
    if (sbssat->iodp != static_cast<int>(getbitu(msg->msg, 16, 2))) return 0;
    int type = static_cast<int>(getbitu(msg->msg, 8, 6));
    int iodf = static_cast<int>(getbitu(msg->msg, 14, 2));
    // Types 0 and 2 both start at slot 0. Each later type covers the next 13 slots, so type 4
    // starts at slot 26.
    int first = type == 0 ? 0 : 13 * (type - 2);
    int nsat = nsatOf(sbssat);
    GnssTime t0 = msgTime(msg);
    for (int i = 0; i < 13; i++) {
        int j = first + i;
        if (j >= nsat) break;
        SbasFastCorrection& f = sbssat->sat[j].fast;
        int udrei = static_cast<int>(getbitu(msg->msg, 174 + 4 * i, 4));
        // The previous time and correction have to be saved before they are overwritten, because
        // the rate below is their difference.
        GnssTime t0Past = f.t0;
        double prcPast = f.prc;
        f.t0 = t0;
        f.prc = static_cast<float>(getbits(msg->msg, 18 + i * 12, 12)) * 0.125f;
        f.udre = static_cast<int16_t>(udrei + 1);
        double dt = timediff(f.t0, t0Past);
        // A rate needs an earlier correction at most 18 s old and a nonzero degradation index;
        // otherwise it is set to zero. A change from 1.0 to 1.75 m in 6 s gives 0.125 m/s.
        if (t0Past.time == 0 || dt <= 0.0 || dt > 18.0 || f.ai == 0) {
            f.rrc = 0.0;
            f.dt = 0.0;
        } else {
            f.rrc = (f.prc - prcPast) / dt;
            f.dt = dt;
        }
        f.iodf = iodf;
    }
    trace(5, "decode_sbstype2: type=%d iodf=%d\n", type, iodf);
    return 1;
}

// Reads the 51-bit record without velocity. The rates are set to zero so that values from an
// earlier long record don't linger, and the message time serves as reference time.
int decode_longcorr0(const SbasMessage* msg, int p, SbasSatCorrections* sbssat) {
    trace(4, "decode_longcorr0:\n");
    const uint8_t* b = msg->msg;
    SbasLongTermCorrection* plc = longTermOf(b, p, sbssat);
    if (!plc) return 0;
    SbasLongTermCorrection& lc = *plc;
    for (int i = 0; i < 3; i++) {
        lc.dpos[i] = getbits(b, p + 14 + i * 9, 9) * 0.125;
        lc.dvel[i] = 0.0;
    }
    lc.daf0 = getbits(b, p + 41, 10) * std::ldexp(1.0, -31);
    lc.daf1 = 0.0;
    lc.t0 = msgTime(msg);
    return 1;
}

// Decodes a half message of 106 bits that starts at p. The first bit chooses between two short
// records at p + 1 and p + 52 and one long record. The IODP follows the records, so its place
// depends on that bit, and it is checked before anything is stored.
int decode_longcorrh(const SbasMessage* msg, int p, SbasSatCorrections* sbssat) {
    trace(4, "decode_longcorrh:\n");
    if (getbitu(msg->msg, p, 1) == 0) {
        if (sbssat->iodp != static_cast<int>(getbitu(msg->msg, p + 103, 2))) return 0;
        return decode_longcorr0(msg, p + 1, sbssat) && decode_longcorr0(msg, p + 52, sbssat) ? 1 : 0;
    }
    if (sbssat->iodp != static_cast<int>(getbitu(msg->msg, p + 104, 2))) return 0;
    return decode_longcorr1(msg, p + 1, sbssat);
}

// Returns the message type when the message was used or is of a type not handled here, and -1 when
// it was refused. On -1 part of the message may already be stored, since the decoders write as
// they go.
int sbsupdatecorr(const SbasMessage* msg, NavData* nav) {
    int type = static_cast<int>(getbitu(msg->msg, 8, 6));
    trace(3, "sbsupdatecorr: type=%d\n", type);
    // parseLine leaves week 0 for a date before the GPS epoch, and no reference time can be built
    // from it.
    if (msg->week == 0) return -1;
    SbasSatCorrections* sbssat = &nav->sbasSat;
    const uint8_t* b = msg->msg;
    int ok;
    switch (type) {
        case 0:
        case 2:
        case 3:
        case 4:
        case 5:
            ok = decode_sbstype2(msg, sbssat);
            break;
        case 1:
            ok = decode_sbstype1(msg, sbssat);
            break;
        case 6:
            ok = decode_sbstype6(msg, sbssat);
            break;
        case 7:
            ok = decode_sbstype7(msg, sbssat);
            break;
        case 9:
            ok = decode_sbstype9(msg, nav);
            break;
        case 18:
            ok = decode_sbstype18(msg, nav);
            break;
        // A mixed message: fast corrections for up to six slots, then one long-term half at bit
        // 120. The block number selects the group of 13, so block 2 covers slots 26 to 31.
        case 24: {
            trace(4, "decode_sbstype24:\n");
            ok = 0;
            if (sbssat->iodp != static_cast<int>(getbitu(b, 110, 2))) break;
            int blk = static_cast<int>(getbitu(b, 112, 2));
            int iodf = static_cast<int>(getbitu(b, 114, 2));
            int nsat = nsatOf(sbssat);
            for (int i = 0; i < 6; i++) {
                int j = 13 * blk + i;
                if (j >= nsat) break;
                SbasFastCorrection& f = sbssat->sat[j].fast;
                f.t0 = msgTime(msg);
                f.prc = static_cast<float>(getbits(b, 14 + i * 12, 12)) * 0.125f;
                f.udre = static_cast<int16_t>(getbitu(b, 86 + 4 * i, 4) + 1);
                f.iodf = iodf;
            }
            ok = decode_longcorrh(msg, 120, sbssat);
            break;
        }
        case 25:
            trace(4, "decode_sbstype25:\n");
            // The two halves of 106 bits start at bits 14 and 120 and end exactly at bit 226.
            ok = decode_longcorrh(msg, 14, sbssat) && decode_longcorrh(msg, 120, sbssat);
            break;
        case 26: {
            trace(4, "decode_sbstype26:\n");
            ok = 0;
            int band = static_cast<int>(getbitu(b, 14, 4));
            if (band >= kSbasNBand) break;
            SbasIonoBand* ib = &nav->sbasIono[band];
            if (ib->iodi != static_cast<int>(getbitu(b, 217, 2))) break;
            int blk = static_cast<int>(getbitu(b, 18, 4));
            int nigp = nigpOf(ib);
            for (int i = 0; i < 15; i++) {
                // Each block carries 15 points in mask order, so entry 4 of block 3 is point 49 of
                // the band.
                int j = blk * 15 + i;
                if (j >= nigp) continue;
                unsigned delay = getbitu(b, 22 + i * 13, 9);
                int givei = static_cast<int>(getbitu(b, 31 + i * 13, 4));
                SbasIgp& g = ib->igp[j];
                g.t0 = msgTime(msg);
                g.delay = delay == 0x1FF ? 0.0f : static_cast<float>(delay) * 0.125f;
                // The highest transmitted value would become 16 and is stored as 0, which makes
                // sbsioncorr leave the point out.
                g.give = static_cast<int16_t>(givei + 1 > 15 ? 0 : givei + 1);
            }
            trace(5, "decode_sbstype26: band=%d block=%d\n", band, blk);
            ok = 1;
            break;
        }
        default:
            return type;
    }
    return ok ? type : -1;
}

// ---------------------------------------------------------------------------------------------
// Corrections

int sbssatcorr(GnssTime time, int sat, const NavData* nav, double* rs, double* dts, double* var) {
    trace(3, "sbssatcorr : sat=%2d\n", sat);
    double drs[3] = {0.0, 0.0, 0.0}, ddts = 0.0, prc = 0.0, v = 0.0;
    // Both corrections are fetched before anything is applied. If either is missing, rs and dts
    // keep their values and the caller gets 0.
    if (!sbslongcorr(time, sat, &nav->sbasSat, drs, &ddts)) return 0;
    if (!sbsfastcorr(time, sat, &nav->sbasSat, &prc, &v)) return 0;
    for (int i = 0; i < 3; i++) rs[i] += drs[i];
    // The fast correction is a range in metres, so it is divided by the speed of light to join the
    // clock in seconds; 3 m is about 10 ns.
    dts[0] += ddts + prc / kClight;
    if (var) *var = v;
    trace(5, "sbssatcorr: sat=%2d drs=%6.3f %6.3f %6.3f dclk=%.3f %.3f var=%.3f\n", sat, drs[0], drs[1],
          drs[2], ddts, prc / kClight, v);
    return 1;
}

// Interpolates the vertical delay at the ionospheric pierce point from the corners of its grid
// cell, then scales it to the slant path. Returns 0 with zero outputs when fewer than three
// corners are usable or the point lies outside the triangle of the three.
int sbsioncorr(GnssTime time, const NavData* nav, const double* pos, const double* azel, double* delay,
               double* var) {
    trace(4, "sbsioncorr: pos=%.3f %.3f azel=%.3f %.3f\n", pos[0] * kR2D, pos[1] * kR2D, azel[0] * kR2D,
          azel[1] * kR2D);
    *delay = *var = 0.0;
    // Far below ground or at or under the horizon, the answer is a zero delay that counts as
    // success.
    if (pos[2] < -100.0 || azel[1] <= 0.0) return 1;

    double posp[2];
    double fs = ionppp(pos, azel, 6378.1363, 350.0, posp);
    double lat = posp[0] * kR2D, lon = posp[1] * kR2D;
    // The grid tables run from -180 to 175, so the longitude is brought into the same range.
    if (lon >= 180.0) lon -= 360.0;

    // corners 0 south-west, 1 north-west, 2 south-east, 3 north-east
    double lats[4], lons[4], x, y;
    if (-55.0 <= lat && lat < 55.0) {
        lats[0] = lats[2] = std::floor(lat / 5.0) * 5.0;
        lats[1] = lats[3] = lats[0] + 5.0;
        lons[0] = lons[1] = std::floor(lon / 5.0) * 5.0;
        lons[2] = lons[3] = lons[0] + 5.0;
        // x and y are the position inside the cell, from 0 at the south-west corner to 1 at the
        // east and north edges.
        x = (lon - lons[0]) / 5.0;
        y = (lat - lats[0]) / 5.0;
    } else {
        // Toward the poles the cells are 10 degrees wide with parallels at 55, 65, 75 and 85.
        // Latitude 62 lies between 55 and 65, with y = 0.7.
        lats[0] = lats[2] = std::floor((lat - 5.0) / 10.0) * 10.0 + 5.0;
        lats[1] = lats[3] = lats[0] + 10.0;
        lons[0] = lons[1] = std::floor(lon / 10.0) * 10.0;
        lons[2] = lons[3] = lons[0] + 10.0;
        x = (lon - lons[0]) / 10.0;
        y = (lat - lats[0]) / 10.0;
        if (75.0 <= lat && lat < 85.0) {
            // The points used on the 85 degree parallel are 90 degrees apart, so only the two
            // northern corners move. For longitude 100 they become 90 and 180, and the loop below
            // turns the 180 into -180.
            lons[1] = std::floor(lon / 90.0) * 90.0;
            lons[3] = lons[1] + 90.0;
        } else if (-85.0 <= lat && lat < -75.0) {
            lons[0] = std::floor((lon - 50.0) / 90.0) * 90.0 + 40.0;
            lons[2] = lons[0] + 90.0;
        } else if (lat >= 85.0) {
            for (double& l : lons) l = std::floor(lon / 90.0) * 90.0;
        } else if (lat < -85.0) {
            for (double& l : lons) l = std::floor((lon - 50.0) / 90.0) * 90.0 + 40.0;
        }
    }
    for (double& l : lons) {
        if (l == 180.0) l = -180.0;
    }

    // grid points of the corners
    trace(4, "searchigp: pos=%.3f %.3f\n", lat, lon);
    const SbasIgp* igp[4] = {nullptr, nullptr, nullptr, nullptr};
    int held = 0;
    for (int b = 0; b < kSbasNBand && held < 4; b++) {
        const SbasIonoBand* ib = &nav->sbasIono[b];
        int nigp = nigpOf(ib);
        for (int j = 0; j < nigp && held < 4; j++) {
            const SbasIgp* g = &ib->igp[j];
            // A point named by the mask that has not yet received a delay has a zero time and
            // can't serve as a corner.
            if (g->t0.time == 0) continue;
            for (int c = 0; c < 4; c++) {
                // Exact comparison works here, since the corners and the stored coordinates are
                // all whole degrees.
                if (g->lat == lats[c] && g->lon == lons[c] && g->give > 0) {
                    // The same coordinates can occur in two bands, such as latitude 65. A second
                    // match replaces the first but is not counted again, so held stays the number
                    // of different corners.
                    if (!igp[c]) held++;
                    igp[c] = g;
                    break;
                }
            }
        }
    }

    double w[4] = {0.0, 0.0, 0.0, 0.0};
    bool ok = true;
    if (held == 4) {
        // Bilinear weights, which add up to 1. With x = 0.2 and y = 0.5 they are 0.4, 0.4, 0.1 and
        // 0.1.
        w[0] = (1.0 - x) * (1.0 - y);
        w[1] = (1.0 - x) * y;
        w[2] = x * (1.0 - y);
        w[3] = x * y;
    } else if (held == 3 && !igp[0]) {
        // With one corner missing, the other three span a triangle and the weights follow from the
        // plane through them. A negative weight for the corner opposite the missing one means the
        // point is in the uncovered half. Here w[3] is x + y - 1, so 0.3 and 0.4 are refused.
        w[1] = 1.0 - x;
        w[2] = 1.0 - y;
        w[3] = 1.0 - w[1] - w[2];
        ok = w[3] >= 0.0;
    } else if (held == 3 && !igp[1]) {
        w[0] = 1.0 - x;
        w[3] = y;
        w[2] = 1.0 - w[0] - w[3];
        ok = w[2] >= 0.0;
    } else if (held == 3 && !igp[2]) {
        w[0] = 1.0 - y;
        w[3] = x;
        w[1] = 1.0 - w[0] - w[3];
        ok = w[1] >= 0.0;
    } else if (held == 3 && !igp[3]) {
        w[1] = y;
        w[2] = x;
        w[0] = 1.0 - w[1] - w[2];
        ok = w[0] >= 0.0;
    } else {
        ok = false;
    }
    if (!ok) {
        trace(2, "no sbas iono correction: lat=%3.0f lon=%4.0f\n", lat, lon);
        return 0;
    }
    double d = 0.0, v = 0.0;
    for (int c = 0; c < 4; c++) {
        if (!igp[c]) continue;
        double t = timediff(time, igp[c]->t0);
        d += w[c] * igp[c]->delay;
        v += w[c] * varicorr(igp[c]->give) * 9e-8 * std::fabs(t);
    }
    *delay = d * fs;
    *var = v * fs * fs;
    trace(5, "sbsioncorr: dion=%7.2f sig=%7.2f\n", *delay, std::sqrt(*var));
    return 1;
}

// Computes the tropospheric delay from a table of average weather by latitude and season, with no
// measured data. The zenith delays are cached by position, and only the elevation mapping is
// worked out on each call.
double sbstropcorr(GnssTime time, const double* pos, const double* azel, double* var) {
    trace(4, "sbstropcorr: pos=%.3f %.3f azel=%.3f %.3f\n", pos[0] * kR2D, pos[1] * kR2D, azel[0] * kR2D,
          azel[1] * kR2D);
    // Besides refusing positions the model doesn't cover, the height limits keep the base of the
    // powers below above zero: at 10000 m the lapse takes at most about 63 K off the temperature.
    if (pos[2] < -100.0 || pos[2] > 10000.0 || azel[1] <= 0.0) {
        *var = 0.0;
        return 0.0;
    }
    TropCache cache;
    {
        // The cache is copied out whole and the lock released before the long calculation. Threads
        // that miss at the same time each compute their own values, and the last one to finish
        // leaves its copy.
        std::lock_guard<std::mutex> lock(g_tropLock);
        cache = g_trop;
    }
    // The position counts as unchanged within 1e-7 rad, about 0.6 m on the ground, and 1 m in
    // height. A zh of zero marks the cache as still empty.
    if (cache.zh == 0.0 || std::fabs(pos[0] - cache.pos[0]) > 1e-7 ||
        std::fabs(pos[1] - cache.pos[1]) > 1e-7 || std::fabs(pos[2] - cache.pos[2]) > 1.0) {
        double met[10];
        double alat = std::fabs(pos[0] * kR2D);
        if (alat <= 15.0) {
            for (int i = 0; i < 10; i++) met[i] = kMet[0][i];
        } else if (alat >= 75.0) {
            for (int i = 0; i < 10; i++) met[i] = kMet[4][i];
        } else {
            // The two branches above keep j between 1 and 4, so both rows exist. Latitude 37.5
            // gives j = 2 and a = 0.5, the mean of the rows for 30 and 45 degrees, with a pressure
            // of 1016.5.
            int j = static_cast<int>(alat / 15.0);
            double a = (alat - j * 15.0) / 15.0;
            for (int i = 0; i < 10; i++) met[i] = (1.0 - a) * kMet[j - 1][i] + a * kMet[j][i];
        }
        // The day of year when the seasonal term peaks, about half a year apart between the
        // hemispheres. On that day c is 1 and the full variation is subtracted: at 30 degrees the
        // temperature falls from 294.15 to 287.15.
        double dmin = pos[0] >= 0.0 ? 28.0 : 211.0;
        double c = std::cos(2.0 * kPi * (time2doy(time) - dmin) / 365.25);
        for (int i = 0; i < 5; i++) met[i] -= met[i + 5] * c;
        double p = met[0], t = met[1], e = met[2], beta = met[3], lambda = met[4];
        double zh = 0.022276538615999996 * p / 9.784;
        double zw = 109.65462799999999 / (9.784 * (lambda + 1.0) - 287.054 * beta) * e / t;
        // The ratio of the temperature at the receiver's height to that at sea level. Its powers
        // reduce both sea-level zenith delays to the height.
        double f = 1.0 - beta * pos[2] / t;
        zh *= std::pow(f, 9.80665 / (287.054 * beta));
        zw *= std::pow(f, (lambda + 1.0) * 9.80665 / (287.054 * beta) - 1.0);
        cache = {{pos[0], pos[1], pos[2]}, zh, zw};
        std::lock_guard<std::mutex> lock(g_tropLock);
        g_trop = cache;
    }
    double s = std::sin(azel[1]);
    // Maps the zenith delay to the elevation. The factor is 1 at the zenith, since 1.002001 is
    // 1.001 squared, about 2 at 30 degrees, and stays below 22.4 toward the horizon. The variance
    // scales with its square.
    double m = 1.001 / std::sqrt(0.002001 + s * s);
    *var = 0.12 * 0.12 * m * m;
    return (cache.zh + cache.zw) * m;
}
