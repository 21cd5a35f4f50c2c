// RTCM 3 ephemeris messages: GPS 1019, GLONASS 1020, BeiDou 1042 (and 63), QZSS 1044, Galileo 1045
// and 1046, BeiDou in the GPS layout 1047 and NavIC 1048.
//
// Each message layout is one table of (bit position, width, kind, field, scale); the decoder and the
// encoder of a message walk the same table, so a field can only sit where the table puts it.
#include <cmath>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/rtcm3_internal.h"
#include "gnss/satno.h"
#include "runtime/trace.h"

namespace {

// Converts ephemeris messages to stored Ephemeris or GloEphemeris records and back. Both
// directions pass through a Values array of physical quantities: decoding runs layoutOf and
// readFields, then decodeKepler or decodeGlo, which rebuild full times and fill the satellite's
// slot in rtcm->navigation. Encoding reads the slot chosen by rtcm->ephemerisSatellite, fills
// Values and hands it to writeFields. A decode that stores a record also sets ephemerisSatellite,
// so an encode right after it picks the same satellite. GLONASS decoding needs rtcm->epochTime to
// find the day and sets it from the system clock while it is zero.
constexpr double kSc2Rad = 3.1415926535898;  // semicircles to radians

// 2 to the power -n by repeated halving, which is exact in binary floating point, so P2(5) is
// exactly 0.03125. The tables use it for scale factors.
constexpr double P2(int n) {
    double v = 1.0;
    for (int i = 0; i < n; i++) v *= 0.5;
    return v;
}

// clang-format off
enum Field : uint8_t {
    F_ID, F_WEEK, F_URA, F_CODE, F_IDOT, F_IODE, F_TOC, F_AF2, F_AF1, F_AF0, F_IODC, F_CRS, F_DN, F_M0, F_CUC,
    F_E, F_CUS, F_SQA, F_TOE, F_CIC, F_OMG0, F_CIS, F_I0, F_CRC, F_OMG, F_OMGD, F_TGD1, F_TGD2, F_HEALTH,
    F_FLAG, F_FIT, F_HS_E5A, F_DVS_E5A, F_HS_E5B, F_DVS_E5B, F_HS_E1B, F_DVS_E1B, F_L5_FLAG, F_S_FLAG,
    // GLONASS
    F_G_FCN, F_G_TKH, F_G_TKM, F_G_TKS, F_G_BN, F_G_TB, F_G_VX, F_G_PX, F_G_AX, F_G_VY, F_G_PY, F_G_AY,
    F_G_VZ, F_G_PZ, F_G_AZ, F_G_GAMMA, F_G_TAUN, F_G_DTAUN, F_G_EN, F_G_NT,
    // Shared by the bits that carry no value here. Neither encoder assigns it, so it keeps the
    // zero from Values and those bits go out as zeros.
    F_RESERVED,
    // Must stay last, since it sizes the arrays in Values.
    F_COUNT
};
// clang-format on

// U_ENC, SM_ENC: written by the encoder (unsigned, sign-and-magnitude), not read by the decoder
enum Kind : uint8_t { U, S, SM, U_ENC, SM_ENC };

// One field on the wire: physical value = raw integer * scale. pos counts from the first bit of
// the frame, so the 24 header bits and the 12-bit message number put the first field at 36. Angle
// scales give semicircles; the conversion to radians is done in readFields and writeFields.
struct FieldSpec {
    int16_t pos;
    uint8_t width;
    Kind kind;
    Field field;
    double scale;
};

// Fields sent in semicircles or semicircles per second. An angle left out here would be stored and
// sent without the factor of pi, in both directions alike.
inline bool isAngle(Field f) {
    return f == F_IDOT || f == F_DN || f == F_M0 || f == F_OMG0 || f == F_I0 || f == F_OMG || f == F_OMGD;
}

// clang-format off
const FieldSpec kGps[] = {  // 1019, 1047
    {36, 6, U, F_ID, 1}, {42, 10, U, F_WEEK, 1}, {52, 4, U, F_URA, 1}, {56, 2, U, F_CODE, 1},
    {58, 14, S, F_IDOT, P2(43)}, {72, 8, U, F_IODE, 1}, {80, 16, U, F_TOC, 16}, {96, 8, S, F_AF2, P2(55)},
    {104, 16, S, F_AF1, P2(43)}, {120, 22, S, F_AF0, P2(31)}, {142, 10, U, F_IODC, 1},
    {152, 16, S, F_CRS, P2(5)}, {168, 16, S, F_DN, P2(43)}, {184, 32, S, F_M0, P2(31)},
    {216, 16, S, F_CUC, P2(29)}, {232, 32, U, F_E, P2(33)}, {264, 16, S, F_CUS, P2(29)},
    {280, 32, U, F_SQA, P2(19)}, {312, 16, U, F_TOE, 16}, {328, 16, S, F_CIC, P2(29)},
    {344, 32, S, F_OMG0, P2(31)}, {376, 16, S, F_CIS, P2(29)}, {392, 32, S, F_I0, P2(31)},
    {424, 16, S, F_CRC, P2(5)}, {440, 32, S, F_OMG, P2(31)}, {472, 24, S, F_OMGD, P2(43)},
    {496, 8, S, F_TGD1, P2(31)}, {504, 6, U, F_HEALTH, 1}, {510, 1, U, F_FLAG, 1}, {511, 1, U, F_FIT, 1},
};
// Holds nearly the same fields as kGps but in another order, with a 4-bit satellite number. It
// ends at bit 509, and gen_rtcm3 pads the last byte.
const FieldSpec kQzs[] = {  // 1044
    {36, 4, U, F_ID, 1}, {40, 16, U, F_TOC, 16}, {56, 8, S, F_AF2, P2(55)}, {64, 16, S, F_AF1, P2(43)},
    {80, 22, S, F_AF0, P2(31)}, {102, 8, U, F_IODE, 1}, {110, 16, S, F_CRS, P2(5)},
    {126, 16, S, F_DN, P2(43)}, {142, 32, S, F_M0, P2(31)}, {174, 16, S, F_CUC, P2(29)},
    {190, 32, U, F_E, P2(33)}, {222, 16, S, F_CUS, P2(29)}, {238, 32, U, F_SQA, P2(19)},
    {270, 16, U, F_TOE, 16}, {286, 16, S, F_CIC, P2(29)}, {302, 32, S, F_OMG0, P2(31)},
    {334, 16, S, F_CIS, P2(29)}, {350, 32, S, F_I0, P2(31)}, {382, 16, S, F_CRC, P2(5)},
    {398, 32, S, F_OMG, P2(31)}, {430, 24, S, F_OMGD, P2(43)}, {454, 14, S, F_IDOT, P2(43)},
    {468, 2, U, F_CODE, 1}, {470, 10, U, F_WEEK, 1}, {480, 4, U, F_URA, 1}, {484, 6, U, F_HEALTH, 1},
    {490, 8, S, F_TGD1, P2(31)}, {498, 10, U, F_IODC, 1}, {508, 1, U, F_FIT, 1},
};
// Differs from the GPS table in resolution as well as widths: toc and toe count 8 s steps in 17
// bits, and the two group delays use a decimal scale of 0.1 ns instead of a power of two.
const FieldSpec kBds[] = {  // 1042, 63
    {36, 6, U, F_ID, 1}, {42, 13, U, F_WEEK, 1}, {55, 4, U, F_URA, 1}, {59, 14, S, F_IDOT, P2(43)},
    {73, 5, U, F_IODE, 1}, {78, 17, U, F_TOC, 8}, {95, 11, S, F_AF2, P2(66)}, {106, 22, S, F_AF1, P2(50)},
    {128, 24, S, F_AF0, P2(33)}, {152, 5, U, F_IODC, 1}, {157, 18, S, F_CRS, P2(6)},
    {175, 16, S, F_DN, P2(43)}, {191, 32, S, F_M0, P2(31)}, {223, 18, S, F_CUC, P2(31)},
    {241, 32, U, F_E, P2(33)}, {273, 18, S, F_CUS, P2(31)}, {291, 32, U, F_SQA, P2(19)},
    {323, 17, U, F_TOE, 8}, {340, 18, S, F_CIC, P2(31)}, {358, 32, S, F_OMG0, P2(31)},
    {390, 18, S, F_CIS, P2(31)}, {408, 32, S, F_I0, P2(31)}, {440, 18, S, F_CRC, P2(6)},
    {458, 32, S, F_OMG, P2(31)}, {490, 24, S, F_OMGD, P2(43)}, {514, 10, S, F_TGD1, 1E-10},
    {524, 10, S, F_TGD2, 1E-10}, {534, 1, U, F_HEALTH, 1},
};
// Fields at bits 36 to 509, identical in 1045 and 1046; the two tables part at bit 510. A change
// here moves both messages.
#define GAL_COMMON                                                                                       \
    {36, 6, U, F_ID, 1}, {42, 12, U, F_WEEK, 1}, {54, 10, U, F_IODE, 1}, {64, 8, U, F_URA, 1},          \
    {72, 14, S, F_IDOT, P2(43)}, {86, 14, U, F_TOC, 60}, {100, 6, S, F_AF2, P2(59)},                      \
    {106, 21, S, F_AF1, P2(46)}, {127, 31, S, F_AF0, P2(34)}, {158, 16, S, F_CRS, P2(5)},                 \
    {174, 16, S, F_DN, P2(43)}, {190, 32, S, F_M0, P2(31)}, {222, 16, S, F_CUC, P2(29)},                  \
    {238, 32, U, F_E, P2(33)}, {270, 16, S, F_CUS, P2(29)}, {286, 32, U, F_SQA, P2(19)},                  \
    {318, 14, U, F_TOE, 60}, {332, 16, S, F_CIC, P2(29)}, {348, 32, S, F_OMG0, P2(31)},                  \
    {380, 16, S, F_CIS, P2(29)}, {396, 32, S, F_I0, P2(31)}, {428, 16, S, F_CRC, P2(5)},                  \
    {444, 32, S, F_OMG, P2(31)}, {476, 24, S, F_OMGD, P2(43)}, {500, 10, S, F_TGD1, P2(32)}
const FieldSpec kGalF[] = {  // 1045
    GAL_COMMON, {510, 2, U, F_HS_E5A, 1}, {512, 1, U, F_DVS_E5A, 1}, {513, 7, U_ENC, F_RESERVED, 1},
};
const FieldSpec kGalI[] = {  // 1046
    GAL_COMMON, {510, 10, S, F_TGD2, P2(32)}, {520, 2, U, F_HS_E5B, 1}, {522, 1, U, F_DVS_E5B, 1},
    {523, 2, U, F_HS_E1B, 1}, {525, 1, U, F_DVS_E1B, 1}, {526, 2, U_ENC, F_RESERVED, 1},
};
#undef GAL_COMMON
// Has no IODC and no code field, so those entries of Values stay zero and the decoded record gets
// 0 for both.
const FieldSpec kIrn[] = {  // 1048
    {36, 6, U, F_ID, 1}, {42, 12, U, F_WEEK, 1}, {54, 8, U, F_IODE, 1}, {62, 4, U, F_URA, 1},
    {66, 14, S, F_IDOT, P2(43)}, {80, 16, U, F_TOC, 16}, {96, 8, S, F_AF2, P2(55)},
    {104, 16, S, F_AF1, P2(43)}, {120, 22, S, F_AF0, P2(31)}, {142, 15, S, F_CRS, P2(4)},
    {157, 22, S, F_DN, P2(41)}, {179, 32, S, F_M0, P2(31)}, {211, 15, S, F_CUC, P2(28)},
    {226, 32, U, F_E, P2(33)}, {258, 15, S, F_CUS, P2(28)}, {273, 32, U, F_SQA, P2(19)},
    {305, 16, U, F_TOE, 16}, {321, 15, S, F_CIC, P2(28)}, {336, 32, S, F_OMG0, P2(31)},
    {368, 15, S, F_CIS, P2(28)}, {383, 32, S, F_I0, P2(31)}, {415, 15, S, F_CRC, P2(4)},
    {430, 32, S, F_OMG, P2(31)}, {462, 22, S, F_OMGD, P2(43)}, {484, 8, S, F_TGD1, P2(31)},
    {492, 1, U, F_L5_FLAG, 1}, {493, 1, U, F_S_FLAG, 1},
};
// The wire uses kilometres, hence the factor 1E3: one position step is 2^-11 km, or 0.48828125 m.
// The encode-only entries still need their exact widths, because writeFields checks that every
// field starts where the previous one ended.
const FieldSpec kGlo[] = {  // 1020; positions, velocities and accelerations in metres
    {36, 6, U, F_ID, 1}, {42, 5, U, F_G_FCN, 1}, {47, 4, U_ENC, F_RESERVED, 1}, {51, 5, U, F_G_TKH, 1},
    {56, 6, U, F_G_TKM, 1}, {62, 1, U, F_G_TKS, 1}, {63, 1, U, F_G_BN, 1}, {64, 1, U_ENC, F_RESERVED, 1},
    {65, 7, U, F_G_TB, 1},
    {72, 24, SM, F_G_VX, P2(20) * 1E3}, {96, 27, SM, F_G_PX, P2(11) * 1E3},
    {123, 5, SM, F_G_AX, P2(30) * 1E3},
    {128, 24, SM, F_G_VY, P2(20) * 1E3}, {152, 27, SM, F_G_PY, P2(11) * 1E3},
    {179, 5, SM, F_G_AY, P2(30) * 1E3},
    {184, 24, SM, F_G_VZ, P2(20) * 1E3}, {208, 27, SM, F_G_PZ, P2(11) * 1E3},
    {235, 5, SM, F_G_AZ, P2(30) * 1E3},
    {240, 1, U_ENC, F_RESERVED, 1}, {241, 11, SM, F_G_GAMMA, P2(40)}, {252, 3, U_ENC, F_RESERVED, 1},
    {255, 22, SM, F_G_TAUN, P2(30)}, {277, 5, SM_ENC, F_G_DTAUN, P2(30)}, {282, 5, U_ENC, F_G_EN, 1},
    {287, 1, U_ENC, F_RESERVED, 1}, {288, 4, U_ENC, F_RESERVED, 1}, {292, 11, U_ENC, F_G_NT, 1},
    {303, 2, U_ENC, F_RESERVED, 1}, {305, 1, U_ENC, F_RESERVED, 1}, {306, 11, U_ENC, F_RESERVED, 1},
    {317, 32, U_ENC, F_RESERVED, 1}, {349, 5, U_ENC, F_RESERVED, 1}, {354, 22, U_ENC, F_RESERVED, 1},
    {376, 1, U_ENC, F_RESERVED, 1}, {377, 7, U_ENC, F_RESERVED, 1},
};
// clang-format on

struct Layout {
    int type;
    int sys;
    const FieldSpec* fields;
    int count;
    // Equals bits rounded up to whole bytes: 494 bits for 1048 give 62. It is compared with
    // frameLength, which counts the 3 header bytes but not the CRC.
    int minLength;  // header and payload bytes
    int bits;       // end of the message as written
};

// Takes the array by reference, so the count follows the table and passing a plain pointer does
// not compile.
template <size_t N>
constexpr int countOf(const FieldSpec (&)[N]) {
    return static_cast<int>(N);
}

// The minimum length of 1046 covers its whole layout (528 bits).
const Layout kLayouts[] = {
    {1019, SYS_GPS, kGps, countOf(kGps), 64, 512},   {1047, SYS_CMP, kGps, countOf(kGps), 64, 512},
    {1044, SYS_QZS, kQzs, countOf(kQzs), 64, 509},   {1042, SYS_CMP, kBds, countOf(kBds), 67, 535},
    {63, SYS_CMP, kBds, countOf(kBds), 67, 535},     {1045, SYS_GAL, kGalF, countOf(kGalF), 65, 520},
    {1046, SYS_GAL, kGalI, countOf(kGalI), 66, 528}, {1048, SYS_IRN, kIrn, countOf(kIrn), 62, 494},
    {1020, SYS_GLO, kGlo, countOf(kGlo), 48, 384},
};

const Layout* layoutOf(int type) {
    for (const Layout& l : kLayouts)
        if (l.type == type) return &l;
    return nullptr;
}

// Zero-initialised on purpose: a field the layout lacks reads as 0, which lets decodeKepler and
// encodeKepler handle all their layouts with one common list of assignments.
struct Values {
    double v[F_COUNT] = {};
    bool has[F_COUNT] = {};
    double operator[](Field f) const { return v[f]; }
    // Truncates towards zero, which loses nothing for the fields with scale 1 that it is used on.
    int i(Field f) const { return static_cast<int>(v[f]); }
};

// Reads every field of the layout into physical values (angles in radians).
bool readFields(const RtcmControl* rtcm, const Layout& l, Values& out) {
    RtcmBitReader r = rtcm3Reader(rtcm);
    for (int k = 0; k < l.count; k++) {
        const FieldSpec& f = l.fields[k];
        if (f.kind == U_ENC || f.kind == SM_ENC) continue;
        // Seeks for every field because the skipped encode-only entries leave gaps between the
        // ones that are read.
        r.seek(f.pos);
        double raw = f.kind == U   ? static_cast<double>(r.u(f.width))
                     : f.kind == S ? static_cast<double>(r.s(f.width))
                                   : r.sm(f.width);
        out.v[f.field] = raw * f.scale * (isAngle(f.field) ? kSc2Rad : 1.0);
        out.has[f.field] = true;
    }
    return r.ok();
}

// Writes every field of the layout from physical values: round(value / scale), angles first divided by
// pi; unsigned fields modulo their width.
bool writeFields(RtcmControl* rtcm, const Layout& l, const Values& in) {
    // Starts behind the 24 header bits, which gen_rtcm3 fills in once the payload length is known.
    // The 12-bit type then brings the position to 36, where each table begins.
    RtcmBitWriter w = rtcm3Writer(rtcm, 24);
    w.u(12, static_cast<uint32_t>(l.type));
    for (int k = 0; k < l.count; k++) {
        const FieldSpec& f = l.fields[k];
        if (w.pos() != f.pos) return false;  // tables are contiguous; guard against a broken table
        double x = in.v[f.field];
        if (isAngle(f.field)) x /= kSc2Rad;
        // Inverse of readFields, rounded to the nearest step: a toc of 7200 s with scale 16
        // becomes 450.
        int64_t raw = rtcmRoundI(x / f.scale);
        if (f.kind == S)
            w.s(f.width, raw);
        else if (f.kind == SM || f.kind == SM_ENC)
            w.sm(f.width, raw);
        else
            w.u(f.width, static_cast<uint64_t>(raw));
    }
    // The end position must match the layout too, so a table with missing or extra fields at its
    // tail fails here. frameBits is updated only on success.
    if (!w.ok() || w.pos() != l.bits) return false;
    rtcm->frameBits = w.pos();
    return true;
}

// Division rounded down instead of towards zero, as adjbdtweek needs for negative differences:
// -478 / 1024 is 0 in C++, while this gives -1.
int floorDiv(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

bool sameTime(const GnssTime& a, const GnssTime& b) {
    return timediff(a, b) == 0.0;
}

// Builds a complete record first and touches the stored one only at the end, so a failed or
// repeated message leaves the old record intact. Returns 2 when a record was stored, 0 when it
// matches the stored one and -1 on an error.
int decodeKepler(RtcmControl* rtcm, const Layout& l, const Values& v) {
    const int type = l.type;
    int sys = l.sys;
    int prn = v.i(F_ID);
    // The 4-bit field holds an offset from 192, so 2 means PRN 194. encodeKepler subtracts it
    // again.
    if (type == 1044) prn += 192;
    // In 1019, numbers 40 to 63 stand for SBAS satellites 120 to 143; 45 becomes 125.
    if (type == 1019 && prn >= 40) {
        sys = SYS_SBS;
        prn += 80;
    }
    Ephemeris e;
    memset(&e, 0, sizeof(e));
    e.iode = v.i(F_IODE);
    e.iodc = v.i(F_IODC);
    e.uraIndex = v.i(F_URA);
    // The message carries the square root of the semi-major axis.
    e.semiMajorAxis = v[F_SQA] * v[F_SQA];
    e.eccentricity = v[F_E];
    e.inclination = v[F_I0];
    e.ascendingNode = v[F_OMG0];
    e.perigee = v[F_OMG];
    e.meanAnomaly = v[F_M0];
    e.meanMotionDelta = v[F_DN];
    e.ascendingNodeRate = v[F_OMGD];
    e.inclinationRate = v[F_IDOT];
    e.crc = v[F_CRC];
    e.crs = v[F_CRS];
    e.cuc = v[F_CUC];
    e.cus = v[F_CUS];
    e.cic = v[F_CIC];
    e.cis = v[F_CIS];
    e.toeSeconds = v[F_TOE];
    e.af0 = v[F_AF0];
    e.af1 = v[F_AF1];
    e.af2 = v[F_AF2];
    e.groupDelay[0] = v[F_TGD1];
    e.groupDelay[1] = v[F_TGD2];
    double tocs = v[F_TOC];
    int hs = 0, dvs = 0;
    switch (type) {
        case 1019:
        case 1047:
            e.health = static_cast<int16_t>(v.i(F_HEALTH));
            e.code = v.i(F_CODE);
            e.flag = v.i(F_FLAG);
            // A set fit flag is stored as 0 and a clear one as 4 hours (2 hours for 1044).
            // encodeKepler maps these values back to the flag, so both sides must change together.
            e.fitInterval = v.i(F_FIT) ? 0.0 : 4.0;
            break;
        case 1044:
            e.health = static_cast<int16_t>(v.i(F_HEALTH));
            e.code = v.i(F_CODE);
            e.fitInterval = v.i(F_FIT) ? 0.0 : 2.0;
            break;
        case 1042:
        case 63:
            e.health = static_cast<int16_t>(v.i(F_HEALTH));
            break;
        case 1045:
            hs = v.i(F_HS_E5A);
            dvs = v.i(F_DVS_E5A);
            // Packs the E5a status into bits 4-5 and its validity into bit 3: hs=2 and dvs=1 give
            // 32 + 8 = 40. encodeKepler unpacks the same positions.
            e.health = static_cast<int16_t>((hs << 4) | (dvs << 3));
            e.code = 2;
            break;
        case 1046:
            hs = v.i(F_HS_E1B);
            dvs = v.i(F_DVS_E1B);
            // E5b status goes to bits 7-8 and validity to bit 6, E1-B status to bits 1-2 and
            // validity to bit 0. With E5b at 1 and 0 and E1-B at 1 and 1 the result is 128 + 2 + 1
            // = 131. The description text below shows only the E1-B pair.
            e.health = static_cast<int16_t>((v.i(F_HS_E5B) << 7) | (v.i(F_DVS_E5B) << 6) | (hs << 1) | dvs);
            e.code = 2;
            break;
        case 1048:
            hs = v.i(F_L5_FLAG);
            dvs = v.i(F_S_FLAG);
            e.health = static_cast<int16_t>((hs << 1) | dvs);
            break;
    }
    int week = v.i(F_WEEK);
    // The week on the wire is truncated or counted from another origin, depending on the message.
    // toe and toc always end up in GPS time, while e.week and e.toeSeconds stay in BeiDou time for
    // BeiDou.
    switch (type) {
        case 1019:
        case 1044:
            week = adjgpsweek(week);
            e.toe = gpst2time(week, e.toeSeconds);
            e.toc = gpst2time(week, tocs);
            break;
        case 1047:
        case 63:
        case 1042:
            if (type != 1042) week = adjbdtweek(week);
            e.toe = bdt2gpst(bdt2time(week, e.toeSeconds));
            e.toc = bdt2gpst(bdt2time(week, tocs));
            break;
        default:  // Galileo (its time taken as GPS time), NavIC
            // Moves the 12-bit week to GPS week numbering; encodeKepler takes the 1024 off again.
            week += 1024;
            e.toe = gpst2time(week, e.toeSeconds);
            e.toc = gpst2time(week, tocs);
            break;
    }
    e.week = week;
    e.ttr = rtcm->epochTime;

    trace(4, "decode_type%d: prn=%d iode=%d toe=%.0f\n", type, prn, e.iode, e.toeSeconds);
    if (rtcm->describeMessages) {
        if (type == 1045 || type == 1046 || type == 1048)
            rtcmDescribe(rtcm, " prn=%2d iode=%3d week=%d toe=%6.0f toc=%6.0f hs=%d dvs=%d", prn, e.iode,
                         week, e.toeSeconds, tocs, hs, dvs);
        else if (type == 1044)
            rtcmDescribe(rtcm, " prn=%3d iode=%3d iodc=%3d week=%d toe=%6.0f toc=%6.0f svh=%02X", prn, e.iode,
                         e.iodc, week, e.toeSeconds, tocs, e.health);
        else
            rtcmDescribe(rtcm, " prn=%2d iode=%3d iodc=%3d week=%d toe=%6.0f toc=%6.0f svh=%02X", prn, e.iode,
                         e.iodc, week, e.toeSeconds, tocs, e.health);
    }
    int sat = satno(sys, prn);
    if (!sat) {
        trace(2, "rtcm3 %d satellite number error: prn=%d\n", type, prn);
        return -1;
    }
    if (!rtcm->navigation.eph) return -1;
    e.sat = static_cast<int16_t>(sat);
    Ephemeris& stored = rtcm->navigation.eph[sat - 1];
    // Satellites repeat the same ephemeris many times, so a repeat returns 0 and is not reported
    // as new. The option -EPHALL turns this off. The test of stored.sat makes sure the slot
    // already holds this satellite.
    if (!rtcmOption(rtcm, "-EPHALL") && stored.sat == sat) {
        // What counts as a repeat differs by type. For 1019 and 1042 a change of health alone is
        // enough to store the record again; for the other types it is not.
        bool unchanged = false;
        switch (type) {
            case 1019:
                unchanged = stored.iode == e.iode && stored.health == e.health;
                break;
            case 1047:
            case 63:
                unchanged = sameTime(stored.toe, e.toe) && stored.iode == e.iode && stored.iodc == e.iodc;
                break;
            case 1044:
                unchanged = stored.iode == e.iode && stored.iodc == e.iodc;
                break;
            case 1042:
                unchanged = stored.iode == e.iode && std::fabs(stored.toeSeconds - e.toeSeconds) < 1.0 &&
                            stored.health == e.health;
                break;
            default:
                unchanged = stored.iode == e.iode;
                break;
        }
        if (unchanged) return 0;
    }
    stored = e;
    rtcm->ephemerisSatellite = sat;
    return 2;
}

// GLONASS time of day near the UTC day of epochTime, as GPS time.
GnssTime gloDayTime(const RtcmControl* rtcm, double value) {
    int week = 0;
    double tow = time2gpst(gpst2utc(rtcm->epochTime), &week);
    double tod = std::fmod(tow, 86400.0);
    // Picks the day that puts value within half a day of the epoch. For tb = 1 the caller passes
    // 900 - 10800 = -9900; at an epoch of 80000 s that is below 36800, so it becomes 76500, which
    // is 21:15 UTC or 00:15 in Moscow.
    if (value < tod - 43200.0)
        value += 86400.0;
    else if (value > tod + 43200.0)
        value -= 86400.0;
    return utc2gpst(gpst2time(week, tow - tod + value));
}

int decodeGlo(RtcmControl* rtcm, const Values& v) {
    int prn = v.i(F_ID);
    // The channel is sent with an offset of 7 to keep it non-negative: raw 3 means channel -4.
    int k = v.i(F_G_FCN) - 7;
    double tkh = v[F_G_TKH], tkm = v[F_G_TKM], tks = v[F_G_TKS] * 30.0;
    int tb = v.i(F_G_TB);
    int bn = v.i(F_G_BN);
    trace(4, "decode_type1020: prn=%d tk=%02.0f:%02.0f:%02.0f\n", prn, tkh, tkm, tks);
    rtcmDescribe(rtcm, " prn=%2d tk=%02.0f:%02.0f:%02.0f frq=%2d bn=%d tb=%d", prn, tkh, tkm, tks, k, bn, tb);
    int sat = satno(SYS_GLO, prn);
    if (!sat) {
        trace(2, "rtcm3 1020 satellite number error: prn=%d\n", prn);
        return -1;
    }
    if (!rtcm->navigation.geph) return -1;
    // gloDayTime needs a date, as the message gives only times of day. This comes after the
    // satellite checks, so a rejected message does not set the epoch.
    if (timeIsZero(rtcm->epochTime)) rtcm->epochTime = utc2gpst(timeget());

    GloEphemeris g;
    memset(&g, 0, sizeof(g));
    g.sat = static_cast<int16_t>(sat);
    g.slot = 0;
    // The message has no issue number of its own, so the index of the 15-minute interval serves as
    // one.
    g.iode = tb;
    g.frequency = k;
    g.health = bn;
    // Times in the message are Moscow time, three hours ahead of UTC, hence the 10800 s.
    g.tof = gloDayTime(rtcm, tkh * 3600.0 + tkm * 60.0 + tks - 10800.0);
    g.toe = gloDayTime(rtcm, tb * 900.0 - 10800.0);
    g.position[0] = v[F_G_PX];
    g.position[1] = v[F_G_PY];
    g.position[2] = v[F_G_PZ];
    g.velocity[0] = v[F_G_VX];
    g.velocity[1] = v[F_G_VY];
    g.velocity[2] = v[F_G_VZ];
    g.acceleration[0] = v[F_G_AX];
    g.acceleration[1] = v[F_G_AY];
    g.acceleration[2] = v[F_G_AZ];
    g.tauN = v[F_G_TAUN];
    g.gammaN = v[F_G_GAMMA];

    // Indexed by slot number, unlike eph, which is indexed by satellite number.
    GloEphemeris& stored = rtcm->navigation.geph[prn - 1];
    if (!rtcmOption(rtcm, "-EPHALL") && stored.sat == sat && std::fabs(timediff(g.toe, stored.toe)) < 1.0 &&
        g.health == stored.health)
        return 0;
    stored = g;
    rtcm->ephemerisSatellite = sat;
    return 2;
}

// Seconds of day of a GPS time in Moscow time, and that time itself.
double moscowSecondsOfDay(GnssTime t, GnssTime* moscow) {
    GnssTime m = timeadd(gpst2utc(t), 10800.0);
    if (moscow) *moscow = m;
    double tow = time2gpst(m, nullptr);
    return std::fmod(tow, 86400.0);
}

// Inverse of decodeGlo. Returns false when the slot does not hold the requested satellite, so an
// empty slot is not sent.
bool encodeGlo(RtcmControl* rtcm, const Layout& l, int sat, int prn) {
    if (prn < 1 || prn > kRtcmNGeph || !rtcm->navigation.geph) return false;
    const GloEphemeris& g = rtcm->navigation.geph[prn - 1];
    if (g.sat != sat) return false;
    Values v;
    GnssTime tofMoscow;
    double tof = moscowSecondsOfDay(g.tof, &tofMoscow);
    double toe = moscowSecondsOfDay(g.toe, nullptr);
    v.v[F_ID] = prn;
    v.v[F_G_FCN] = g.frequency + 7;
    // Splits the time of day into hours, minutes and a half-minute flag: 45930 s gives 12, 45 and
    // 1.
    v.v[F_G_TKH] = std::floor(tof / 3600.0);
    v.v[F_G_TKM] = std::floor(std::fmod(tof, 3600.0) / 60.0);
    v.v[F_G_TKS] = rtcmRound(std::fmod(tof, 60.0) / 30.0);
    v.v[F_G_BN] = g.health;
    v.v[F_G_TB] = rtcmRound(toe / 900.0);
    v.v[F_G_VX] = g.velocity[0];
    v.v[F_G_VY] = g.velocity[1];
    v.v[F_G_VZ] = g.velocity[2];
    v.v[F_G_PX] = g.position[0];
    v.v[F_G_PY] = g.position[1];
    v.v[F_G_PZ] = g.position[2];
    v.v[F_G_AX] = g.acceleration[0];
    v.v[F_G_AY] = g.acceleration[1];
    v.v[F_G_AZ] = g.acceleration[2];
    v.v[F_G_GAMMA] = g.gammaN;
    v.v[F_G_TAUN] = g.tauN;
    v.v[F_G_DTAUN] = g.dTauN;
    v.v[F_G_EN] = g.age;
    // day number in the four-year interval
    double ep[6];
    time2epoch(tofMoscow, ep);
    // Counts from 1 on 1 January of the last year divisible by 4: 1 March 2020 is day 61 and 1
    // January 2021 is day 367. The date must be the Moscow one, which is why tofMoscow is kept.
    double ep0[6] = {4.0 * std::floor(ep[0] / 4.0), 1, 1, 0, 0, 0};
    v.v[F_G_NT] = std::floor(timediff(tofMoscow, epoch2time(ep0)) / 86400.0 + 1.0);
    return writeFields(rtcm, l, v);
}

// Fills the values for all Kepler layouts at once and lets the table of the chosen message pick
// the ones it sends. Only the week, toc and fit flag depend on the type beyond the satellite
// number.
bool encodeKepler(RtcmControl* rtcm, const Layout& l, int sat, int prn) {
    if (!rtcm->navigation.eph) return false;
    const Ephemeris& e = rtcm->navigation.eph[sat - 1];
    if (e.sat != sat) return false;
    const int type = l.type;
    Values v;
    v.v[F_ID] = type == 1044 ? prn - 192 : prn;
    v.v[F_URA] = e.uraIndex;
    v.v[F_CODE] = e.code;
    v.v[F_IODE] = e.iode;
    v.v[F_IODC] = e.iodc;
    v.v[F_IDOT] = e.inclinationRate;
    v.v[F_AF2] = e.af2;
    v.v[F_AF1] = e.af1;
    v.v[F_AF0] = e.af0;
    v.v[F_CRS] = e.crs;
    v.v[F_DN] = e.meanMotionDelta;
    v.v[F_M0] = e.meanAnomaly;
    v.v[F_CUC] = e.cuc;
    v.v[F_E] = e.eccentricity;
    v.v[F_CUS] = e.cus;
    v.v[F_SQA] = std::sqrt(e.semiMajorAxis);
    v.v[F_TOE] = e.toeSeconds;
    v.v[F_CIC] = e.cic;
    v.v[F_OMG0] = e.ascendingNode;
    v.v[F_CIS] = e.cis;
    v.v[F_I0] = e.inclination;
    v.v[F_CRC] = e.crc;
    v.v[F_OMG] = e.perigee;
    v.v[F_OMGD] = e.ascendingNodeRate;
    v.v[F_TGD1] = e.groupDelay[0];
    v.v[F_TGD2] = e.groupDelay[1];
    v.v[F_HEALTH] = e.health;
    v.v[F_FLAG] = e.flag;
    const int h = e.health;
    // Unpacks the health word by the bit positions decodeKepler uses: 131 gives E5b 1 and 0, E1-B
    // 1 and 1. Only 1045, 1046 and 1048 send these parts; the other layouts with a health field
    // send the word itself.
    v.v[F_HS_E5A] = (h >> 4) & 3;
    v.v[F_DVS_E5A] = (h >> 3) & 1;
    v.v[F_HS_E5B] = (h >> 7) & 3;
    v.v[F_DVS_E5B] = (h >> 6) & 1;
    v.v[F_HS_E1B] = (h >> 1) & 3;
    v.v[F_DVS_E1B] = h & 1;
    v.v[F_L5_FLAG] = (h >> 1) & 1;
    v.v[F_S_FLAG] = h & 1;
    switch (type) {
        case 1019:
        case 1047:
        case 1044:
            // Keeps the 10 bits the field can hold: week 2200 is sent as 152, and the receiver has
            // to restore the multiple of 1024.
            v.v[F_WEEK] = e.week % 1024;
            break;
        case 63:
            v.v[F_WEEK] = e.week % 8192;
            break;
        case 1042:
            v.v[F_WEEK] = e.week;
            break;
        default:
            v.v[F_WEEK] = (e.week - 1024) & 4095;
            break;
    }
    // toc is stored in GPS time and must go back to BeiDou seconds of week here. toe needs no such
    // step, since toeSeconds was kept in the system's own time.
    if (type == 1042 || type == 1047 || type == 63)
        v.v[F_TOC] = time2bdt(gpst2bdt(e.toc), nullptr);
    else
        v.v[F_TOC] = time2gpst(e.toc, nullptr);
    if (type == 1019 || type == 1047) v.v[F_FIT] = e.fitInterval <= 0.0 ? 1 : 0;
    if (type == 1044) v.v[F_FIT] = e.fitInterval != 2.0 ? 1 : 0;
    return writeFields(rtcm, l, v);
}

}  // namespace

// Adds the multiple of 1024 that brings week closest to the current BeiDou week w from the system
// clock; the result lies between w - 511 and w + 512. For w = 1030 and week = 6, (1024 + 512) /
// 1024 rounds down to 1, giving 1030.
int adjbdtweek(int week) {
    int w = 0;
    time2bdt(gpst2bdt(utc2gpst(timeget())), &w);
    if (w < 1) w = 1;
    return week + 1024 * floorDiv(w - week + 512, 1024);
}

// Returns 0 for a type without a layout and -1 for a frame that is too short; otherwise the result
// of the decoder. The length is tested before any field is read.
int decode_ephemeris(RtcmControl* rtcm, int type) {
    const Layout* l = layoutOf(type);
    if (!l) return 0;
    Values v;
    if (rtcm->frameLength < l->minLength || !readFields(rtcm, *l, v)) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    return type == 1020 ? decodeGlo(rtcm, v) : decodeKepler(rtcm, *l, v);
}

// Returns 1 when the message was written and 0 otherwise. The caller must have ephemerisSatellite
// set to a satellite whose record is stored.
int encode_ephemeris(RtcmControl* rtcm, int type, int sync) {
    const Layout* l = layoutOf(type);
    if (!l) return 0;
    int sat = rtcm->ephemerisSatellite;
    if (type == 1019 || type == 1020)
        trace(3, "encode_type%d: sync=%d sat=%d\n", type, sync, sat);
    else
        trace(3, "encode_type%d: sync=%d\n", type, sync);
    int prn = 0;
    // A satellite number out of range gives system 0, which matches no layout. The comparison also
    // stops SBAS records that arrived in a 1019 from being sent as one.
    int sys = (sat >= 1 && sat <= kMaxSat) ? satsys(sat, &prn) : 0;
    if (sys != l->sys) return 0;
    bool ok = type == 1020 ? encodeGlo(rtcm, *l, sat, prn) : encodeKepler(rtcm, *l, sat, prn);
    return ok ? 1 : 0;
}
