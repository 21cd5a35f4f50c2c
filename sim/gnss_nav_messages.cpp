#include "sim/gnss_nav_messages.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "gnss/bits.h"
#include "gnss/gtime.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"

namespace {

constexpr double kPi = 3.1415926535898;  // the value the interface documents use for scaling
constexpr double P2(int n) {
    double v = 1.0;
    for (; n > 0; n--) v *= 2.0;
    for (; n < 0; n++) v *= 0.5;
    return v;
}

// ---- bit lists ----

struct Bits {
    uint8_t b[320] = {};
    int n = 0;
    void push(int v) { b[n++] = static_cast<uint8_t>(v & 1); }
};

void PutBits(uint8_t* bits, int pos, int width, uint64_t value) {
    for (int i = 0; i < width; i++) bits[pos + i] = static_cast<uint8_t>((value >> (width - 1 - i)) & 1);
}

void FromBytes(const uint8_t* bytes, int nbits, uint8_t* bits) {
    for (int i = 0; i < nbits; i++) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
}

void ToBytes(const uint8_t* bits, int nbits, uint8_t* bytes) {
    std::memset(bytes, 0, static_cast<size_t>((nbits + 7) / 8));
    for (int i = 0; i < nbits; i++)
        if (bits[i]) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
}

// ---- field tables ----

enum FieldKind { kUnsigned, kTwos, kSignMagnitude };

struct Field {
    const char* name;
    int pos[2];    // bit positions of the pieces, most significant piece first
    int width[2];  // 0: no second piece
    FieldKind kind;
    double scale;  // 0: a raw integer
};

struct Value {
    const char* name;
    double v;
};

// Writes every field whose value is given; a value is broadcast to its scale.
template <size_t NF>
void FillN(uint8_t* bits, const Field (&fields)[NF], const Value* values, size_t nv) {
    for (const Field& f : fields) {
        const Value* val = nullptr;
        for (size_t i = 0; i < nv; i++)
            if (std::strcmp(values[i].name, f.name) == 0) val = &values[i];
        if (!val) continue;
        const int n = f.width[0] + f.width[1];
        const long long raw = std::llround(f.scale != 0.0 ? val->v / f.scale : val->v);
        const uint64_t mask = n >= 64 ? ~0ULL : (1ULL << n) - 1;
        uint64_t u = static_cast<uint64_t>(raw) & mask;
        if (f.kind == kSignMagnitude)
            u = (raw < 0 ? 1ULL << (n - 1) : 0) | (static_cast<uint64_t>(raw < 0 ? -raw : raw) & (mask >> 1));
        if (f.width[1] == 0) {
            PutBits(bits, f.pos[0], f.width[0], u);
        } else {
            PutBits(bits, f.pos[0], f.width[0], u >> f.width[1]);
            PutBits(bits, f.pos[1], f.width[1], u & ((1ULL << f.width[1]) - 1));
        }
    }
}
template <size_t NF, size_t NV>
void Fill(uint8_t* bits, const Field (&fields)[NF], const Value (&values)[NV]) {
    FillN(bits, fields, values, NV);
}

#define U(name, p, w, s) \
    { name, {p, 0}, {w, 0}, kUnsigned, s }
#define S(name, p, w, s) \
    { name, {p, 0}, {w, 0}, kTwos, s }
#define M(name, p, w, s) \
    { name, {p, 0}, {w, 0}, kSignMagnitude, s }
#define U2(name, p1, w1, p2, w2, s) \
    { name, {p1, p2}, {w1, w2}, kUnsigned, s }
#define S2(name, p1, w1, p2, w2, s) \
    { name, {p1, p2}, {w1, w2}, kTwos, s }

// GPS/QZSS LNAV (bit positions within the 240 data bits).
const Field kLnavHead[] = {U("pre", 0, 8, 0), U("tow", 24, 17, 0), U("id", 43, 3, 0)};
const Field kLnavSf1[] = {
    U("week10", 48, 10, 0),    U("code", 58, 2, 1),        U("ura", 60, 4, 1),
    U("health", 64, 6, 1),     U("iodc_hi", 70, 2, 0),     U("flag", 72, 1, 1),
    S("tgd", 160, 8, P2(-31)), U("iodc_lo", 168, 8, 0),    U("toc", 176, 16, 16.0),
    S("af2", 192, 8, P2(-55)), S("af1", 200, 16, P2(-43)), S("af0", 216, 22, P2(-31)),
};
const Field kLnavSf2[] = {
    U("iode", 48, 8, 1),
    S("crs", 56, 16, P2(-5)),
    S("deln", 72, 16, P2(-43) * kPi),
    S("M0", 88, 32, P2(-31) * kPi),
    S("cuc", 120, 16, P2(-29)),
    U("e", 136, 32, P2(-33)),
    S("cus", 168, 16, P2(-29)),
    U("sqrtA", 184, 32, P2(-19)),
    U("toes", 216, 16, 16.0),
    U("fit", 232, 1, 0),
};
const Field kLnavSf3[] = {
    S("cic", 48, 16, P2(-29)),         S("OMG0", 64, 32, P2(-31) * kPi),
    S("cis", 96, 16, P2(-29)),         S("i0", 112, 32, P2(-31) * kPi),
    S("crc", 144, 16, P2(-5)),         S("omg", 160, 32, P2(-31) * kPi),
    S("OMGd", 192, 24, P2(-43) * kPi), U("iode", 216, 8, 1),
    S("idot", 224, 14, P2(-43) * kPi),
};
const Field kLnavPage[] = {U("dataid", 48, 2, 0), U("svid", 50, 6, 0)};
const Field kLnavIonUtc[] = {
    S("a0", 56, 8, P2(-30)),   S("a1", 64, 8, P2(-27)),   S("a2", 72, 8, P2(-24)),  S("a3", 80, 8, P2(-24)),
    S("b0", 88, 8, P2(11)),    S("b1", 96, 8, P2(14)),    S("b2", 104, 8, P2(16)),  S("b3", 112, 8, P2(16)),
    S("A1", 120, 24, P2(-50)), S("A0", 144, 32, P2(-30)), U("tot", 176, 8, 4096.0), U("WNt", 184, 8, 1),
    S("dtLS", 192, 8, 1),      U("WNLSF", 200, 8, 1),     U("DN", 208, 8, 1),       S("dtLSF", 216, 8, 1),
};

// BeiDou D1 (bit positions within the 300-bit page layout).
const Field kBdsHead[] = {U("pre", 0, 11, 0), U("fraid", 15, 3, 0), U2("sow", 18, 8, 30, 12, 0)};
const Field kBdsSf1[] = {
    U("SatH1", 42, 1, 1),
    U("AODC", 43, 5, 1),
    U("URAI", 48, 4, 1),
    U("WN", 60, 13, 0),
    U2("toc", 73, 9, 90, 8, 8.0),
    S("TGD1", 98, 10, 1e-10),
    S2("TGD2", 108, 4, 120, 6, 1e-10),
    S("a0", 126, 8, P2(-30)),
    S("a1", 134, 8, P2(-27)),
    S("a2", 150, 8, P2(-24)),
    S("a3", 158, 8, P2(-24)),
    S2("b0", 166, 6, 180, 2, P2(11)),
    S("b1", 182, 8, P2(14)),
    S("b2", 190, 8, P2(16)),
    S2("b3", 198, 4, 210, 4, P2(16)),
    S("af2", 214, 11, P2(-66)),
    S2("af0", 225, 7, 240, 17, P2(-33)),
    S2("af1", 257, 5, 270, 17, P2(-50)),
    U("AODE", 287, 5, 1),
};
const Field kBdsSf2[] = {
    S2("deln", 42, 10, 60, 6, P2(-43) * kPi),
    S2("cuc", 66, 16, 90, 2, P2(-31)),
    S2("M0", 92, 20, 120, 12, P2(-31) * kPi),
    U2("e", 132, 10, 150, 22, P2(-33)),
    S("cus", 180, 18, P2(-31)),
    S2("crc", 198, 4, 210, 14, P2(-6)),
    S2("crs", 224, 8, 240, 10, P2(-6)),
    U2("sqrtA", 250, 12, 270, 20, P2(-19)),
    U("toe_hi", 290, 2, 0),
};
const Field kBdsSf3[] = {
    U2("toe_lo", 42, 10, 60, 5, 0),
    S2("i0", 65, 17, 90, 15, P2(-31) * kPi),
    S2("cic", 105, 7, 120, 11, P2(-31)),
    S2("OMGd", 131, 11, 150, 13, P2(-43) * kPi),
    S2("cis", 163, 9, 180, 9, P2(-31)),
    S2("idot", 189, 13, 210, 1, P2(-43) * kPi),
    S2("OMG0", 211, 21, 240, 11, P2(-31) * kPi),
    S2("omg", 251, 11, 270, 21, P2(-31) * kPi),
};

// BeiDou D2 subframe 1 (GEO satellites): an ephemeris spread over pages 1-10, a
// quantity in up to four pieces (page, bit within the page's 304-bit slot, width),
// most significant piece first, running on into the next page where it is split.
struct D2Piece {
    int page, pos, width;
};
struct D2Field {
    const char* name;
    D2Piece pieces[4];  // width 0: no further piece
    FieldKind kind;
    double scale;  // 0: a raw integer
};
const D2Field kBdsD2Sf1[] = {
    {"SatH1", {{1, 46, 1}}, kUnsigned, 1},
    {"AODC", {{1, 47, 5}}, kUnsigned, 1},
    {"URAI", {{1, 60, 4}}, kUnsigned, 1},
    {"WN", {{1, 64, 13}}, kUnsigned, 0},
    {"toc", {{1, 77, 5}, {1, 90, 12}}, kUnsigned, 8.0},
    {"TGD1", {{1, 102, 10}}, kTwos, 1e-10},
    {"TGD2", {{1, 120, 10}}, kTwos, 1e-10},
    {"a0", {{2, 46, 6}, {2, 60, 2}}, kTwos, P2(-30)},
    {"a1", {{2, 62, 8}}, kTwos, P2(-27)},
    {"a2", {{2, 70, 8}}, kTwos, P2(-24)},
    {"a3", {{2, 78, 4}, {2, 90, 4}}, kTwos, P2(-24)},
    {"b0", {{2, 94, 8}}, kTwos, P2(11)},
    {"b1", {{2, 102, 8}}, kTwos, P2(14)},
    {"b2", {{2, 110, 2}, {2, 120, 6}}, kTwos, P2(16)},
    {"b3", {{2, 126, 8}}, kTwos, P2(16)},
    {"af0", {{3, 100, 12}, {3, 120, 12}}, kTwos, P2(-33)},
    {"af1", {{3, 132, 4}, {4, 46, 6}, {4, 60, 12}}, kTwos, P2(-50)},
    {"af2", {{4, 72, 10}, {4, 90, 1}}, kTwos, P2(-66)},
    {"AODE", {{4, 91, 5}}, kUnsigned, 1},
    {"deln", {{4, 96, 16}}, kTwos, P2(-43) * kPi},
    {"cuc", {{4, 120, 14}, {5, 46, 4}}, kTwos, P2(-31)},
    {"M0", {{5, 50, 2}, {5, 60, 22}, {5, 90, 8}}, kTwos, P2(-31) * kPi},
    {"cus", {{5, 98, 14}, {5, 120, 4}}, kTwos, P2(-31)},
    {"e", {{5, 124, 10}, {6, 46, 6}, {6, 60, 16}}, kUnsigned, P2(-33)},
    {"sqrtA", {{6, 76, 6}, {6, 90, 22}, {6, 120, 4}}, kUnsigned, P2(-19)},
    {"cic", {{6, 124, 10}, {7, 46, 6}, {7, 60, 2}}, kTwos, P2(-31)},
    {"cis", {{7, 62, 18}}, kTwos, P2(-31)},
    {"toe", {{7, 80, 2}, {7, 90, 15}}, kUnsigned, 8.0},
    {"i0", {{7, 105, 7}, {7, 120, 14}, {8, 46, 6}, {8, 60, 5}}, kTwos, P2(-31) * kPi},
    {"crc", {{8, 65, 17}, {8, 90, 1}}, kTwos, P2(-6)},
    {"crs", {{8, 91, 18}}, kTwos, P2(-6)},
    {"OMGd", {{8, 109, 3}, {8, 120, 16}, {9, 46, 5}}, kTwos, P2(-43) * kPi},
    {"OMG0", {{9, 51, 1}, {9, 60, 22}, {9, 90, 9}}, kTwos, P2(-31) * kPi},
    {"omg", {{9, 99, 13}, {9, 120, 14}, {10, 46, 5}}, kTwos, P2(-31) * kPi},
    {"idot", {{10, 51, 1}, {10, 60, 13}}, kTwos, P2(-43) * kPi},
};

// Writes the pieces on page `page` of every D2 quantity whose value is given.
template <size_t NV>
void FillD2(uint8_t* bits, int page, const Value (&values)[NV]) {
    for (const D2Field& f : kBdsD2Sf1) {
        const Value* val = nullptr;
        for (const Value& v : values)
            if (std::strcmp(v.name, f.name) == 0) val = &v;
        if (!val) continue;
        int n = 0;
        for (const D2Piece& p : f.pieces) n += p.width;
        const long long raw = std::llround(f.scale != 0.0 ? val->v / f.scale : val->v);
        const uint64_t u = static_cast<uint64_t>(raw) & ((1ULL << n) - 1);
        int below = n;
        for (const D2Piece& p : f.pieces) {
            if (p.width == 0) break;
            below -= p.width;
            if (p.page == page) PutBits(bits, p.pos, p.width, (u >> below) & ((1ULL << p.width) - 1));
        }
    }
}

// Galileo I/NAV words (bit positions within the 128-bit word).
const Field kGalType[] = {U("type", 0, 6, 0)};
const Field kGalW0[] = {U("time", 6, 2, 0), U("WN", 96, 12, 0), U("TOW", 108, 20, 0)};
const Field kGalW1[] = {U("iod1", 6, 10, 0), U("toes", 16, 14, 60.0), S("M0", 30, 32, P2(-31) * kPi),
                        U("e", 62, 32, P2(-33)), U("sqrtA", 94, 32, P2(-19))};
const Field kGalW2[] = {U("iod2", 6, 10, 0), S("OMG0", 16, 32, P2(-31) * kPi), S("i0", 48, 32, P2(-31) * kPi),
                        S("omg", 80, 32, P2(-31) * kPi), S("idot", 112, 14, P2(-43) * kPi)};
const Field kGalW3[] = {U("iod3", 6, 10, 0),
                        S("OMGd", 16, 24, P2(-43) * kPi),
                        S("deln", 40, 16, P2(-43) * kPi),
                        S("cuc", 56, 16, P2(-29)),
                        S("cus", 72, 16, P2(-29)),
                        S("crc", 88, 16, P2(-5)),
                        S("crs", 104, 16, P2(-5)),
                        U("sisa", 120, 8, 1)};
const Field kGalW4[] = {U("iod4", 6, 10, 0),       U("svid", 16, 6, 0),      S("cic", 22, 16, P2(-29)),
                        S("cis", 38, 16, P2(-29)), U("tocs", 54, 14, 60.0),  S("af0", 68, 31, P2(-34)),
                        S("af1", 99, 21, P2(-46)), S("af2", 120, 6, P2(-59))};
const Field kGalW5[] = {S("bgd1", 47, 10, P2(-32)), S("bgd2", 57, 10, P2(-32)), U("e5bhs", 67, 2, 0),
                        U("e1bhs", 69, 2, 0),       U("e5bdvs", 71, 1, 0),      U("e1bdvs", 72, 1, 0)};
// Almanac words: three satellites' sets run across word types 7-10.
const Field kGalW7[] = {U("IODa", 6, 4, 0),
                        U("WNa", 10, 2, 0),
                        U("toa", 12, 10, 600.0),
                        U("svid1", 22, 6, 0),
                        S("dA1", 28, 13, P2(-9)),
                        U("e1", 41, 11, P2(-16)),
                        S("omg1", 52, 16, P2(-15) * kPi),
                        S("di1", 68, 11, P2(-14) * kPi),
                        S("OMG01", 79, 16, P2(-15) * kPi),
                        S("OMGd1", 95, 11, P2(-33) * kPi),
                        S("M01", 106, 16, P2(-15) * kPi)};
const Field kGalW8[] = {U("IODa", 6, 4, 0),
                        S("af01", 10, 16, P2(-19)),
                        S("af11", 26, 13, P2(-38)),
                        U("hs1", 41, 2, 1),
                        U("svid2", 43, 6, 0),
                        S("dA2", 49, 13, P2(-9)),
                        U("e2", 62, 11, P2(-16)),
                        S("omg2", 73, 16, P2(-15) * kPi),
                        S("di2", 89, 11, P2(-14) * kPi),
                        S("OMG02", 100, 16, P2(-15) * kPi),
                        S("OMGd2", 116, 11, P2(-33) * kPi)};
const Field kGalW9[] = {U("IODa", 6, 4, 0),
                        U("WNa2", 10, 2, 0),
                        U("toa2", 12, 10, 600.0),
                        S("M02", 22, 16, P2(-15) * kPi),
                        S("af02", 38, 16, P2(-19)),
                        S("af12", 54, 13, P2(-38)),
                        U("hs2", 69, 2, 1),
                        U("svid3", 71, 6, 0),
                        S("dA3", 77, 13, P2(-9)),
                        U("e3", 90, 11, P2(-16)),
                        S("omg3", 101, 16, P2(-15) * kPi),
                        S("di3", 117, 11, P2(-14) * kPi)};
const Field kGalW10[] = {U("IODa", 6, 4, 0),
                         S("OMG03", 10, 16, P2(-15) * kPi),
                         S("OMGd3", 26, 11, P2(-33) * kPi),
                         S("M03", 37, 16, P2(-15) * kPi),
                         S("af03", 53, 16, P2(-19)),
                         S("af13", 69, 13, P2(-38)),
                         U("hs3", 84, 2, 1)};

// GLONASS strings (bit positions within the 85 bits, b85 at 0; the string number at 1).
const Field kGloNum[] = {U("num", 1, 4, 0)};
const Field kGloS1[] = {U("P1", 7, 2, 1),
                        U("hh", 9, 5, 0),
                        U("mm", 14, 6, 0),
                        U("half", 20, 1, 0),
                        M("vx", 21, 24, P2(-20) * 1e3),
                        M("ax", 45, 5, P2(-30) * 1e3),
                        M("x", 50, 27, P2(-11) * 1e3)};
const Field kGloS2[] = {U("Bn", 5, 3, 1),
                        U("P2", 8, 1, 1),
                        U("tb", 9, 7, 1),
                        M("vy", 21, 24, P2(-20) * 1e3),
                        M("ay", 45, 5, P2(-30) * 1e3),
                        M("y", 50, 27, P2(-11) * 1e3)};
const Field kGloS3[] = {U("P3", 5, 1, 1),
                        M("gamma", 6, 11, P2(-40)),
                        U("P", 18, 2, 1),
                        U("ln", 20, 1, 1),
                        M("vz", 21, 24, P2(-20) * 1e3),
                        M("az", 45, 5, P2(-30) * 1e3),
                        M("z", 50, 27, P2(-11) * 1e3)};
const Field kGloS4[] = {M("tau", 5, 22, P2(-30)), M("dtau", 27, 5, P2(-30)), U("En", 32, 5, 1),
                        U("P4", 51, 1, 1),        U("FT", 52, 4, 1),         U("n", 70, 5, 1),
                        U("M", 75, 2, 1)};
const Field kGloS5[] = {U("NA", 5, 11, 1), M("tauc", 16, 32, P2(-31)), U("N4", 49, 5, 1),
                        M("taugps", 54, 22, P2(-30))};

// Almanac pages.  LNAV subframe 4 and 5 almanac pages (SV ids 1-32) and the page-25
// words; the 24-bit angles wrap as the field does (a whole circle is 2 semicircles).
const Field kLnavAlm[] = {
    U("e", 56, 16, P2(-21)),
    U("toa", 72, 8, 4096.0),
    S("di", 80, 16, P2(-19) * kPi),
    S("OMGd", 96, 16, P2(-38) * kPi),
    U("health", 112, 8, 1),
    U("sqrtA", 120, 24, P2(-11)),
    S("OMG0", 144, 24, P2(-23) * kPi),
    S("omg", 168, 24, P2(-23) * kPi),
    S("M0", 192, 24, P2(-23) * kPi),
    S2("af0", 216, 8, 235, 3, P2(-20)),
    S("af1", 224, 11, P2(-38)),
};
const Field kLnavAlmRef[] = {U("toa", 56, 8, 4096.0), U("WNa", 64, 8, 0)};
// BeiDou almanac page (D1 subframe 4 pages 1-24 and 5 pages 1-6 and 11-23, D2 subframe
// 5 pages 37-60, 95-100 and 103-115), the page number in word 2.
const Field kBdsPage[] = {U("pnum", 43, 7, 0)};
const Field kBdsAlm[] = {
    U2("sqrtA", 50, 2, 60, 22, P2(-11)),
    S("af1", 90, 11, P2(-38)),
    S("af0", 101, 11, P2(-20)),
    S2("OMG0", 120, 22, 150, 2, P2(-23) * kPi),
    U("e", 152, 17, P2(-21)),
    S2("di", 169, 3, 180, 13, P2(-19) * kPi),
    U("toa", 193, 8, 4096.0),
    S2("OMGd", 201, 1, 210, 16, P2(-38) * kPi),
    S2("omg", 226, 6, 240, 18, P2(-23) * kPi),
    S2("M0", 258, 4, 270, 20, P2(-23) * kPi),
    U("AmEpID", 290, 2, 0),
};
// D1 subframe 5 page 8 (D2 page 36): WNa and toa (the health words before them 0).
const Field kBdsAlmRef[] = {U("WNa", 189, 8, 0), U2("toa", 197, 5, 210, 3, 4096.0)};
// D1 subframe 5 page 24 (D2 page 116): the group (AmID) of the extended health words.
const Field kBdsAmId[] = {U("AmID", 215, 2, 0)};
// GLONASS almanac strings: the even string (6-14) and the odd one after it (7-15).
const Field kGloAlmEven[] = {U("Cn", 5, 1, 1),
                             U("Mn", 6, 2, 1),
                             U("nA", 8, 5, 1),
                             M("tauA", 13, 10, P2(-18)),
                             M("lambda", 23, 21, P2(-20) * kPi),
                             M("di", 44, 18, P2(-20) * kPi),
                             U("eps", 62, 15, P2(-20))};
const Field kGloAlmOdd[] = {M("omg", 5, 16, P2(-15) * kPi),
                            U("tlambda", 21, 21, P2(-5)),
                            M("dT", 42, 22, P2(-9)),
                            M("dTdot", 64, 7, P2(-14)),
                            S("Hn", 71, 5, 1),
                            U("ln", 76, 1, 1)};

#undef U
#undef M
#undef S
#undef U2
#undef S2

// ---- channel coding ----

// (32,26) parity of the LNAV word: data bits (1-based) of each equation and whether
// D29* (true) or D30* enters it.
struct ParityRow {
    bool d29;
    uint32_t mask;  // bit 23 - (i - 1) for data bit i
};
constexpr uint32_t M(std::initializer_list<int> idx) {
    uint32_t m = 0;
    for (int i : idx) m |= 1u << (24 - i);
    return m;
}
constexpr ParityRow kParity[6] = {
    {true, M({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23})},
    {false, M({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24})},
    {true, M({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22})},
    {false, M({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23})},
    {false, M({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24})},
    {true, M({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24})},
};

int Parity(uint32_t v) {
    return __builtin_popcount(v) & 1;
}

uint32_t LnavParity(uint32_t d, int d29s, int d30s) {
    uint32_t p = 0;
    for (const ParityRow& r : kParity)
        p = p << 1 | static_cast<uint32_t>((r.d29 ? d29s : d30s) ^ Parity(d & r.mask));
    return p;
}

// A field's value back from the bits, at its scale (the inverse of FillN).
template <size_t NF>
double ReadField(const uint8_t* bits, const Field (&fields)[NF], const char* name) {
    for (const Field& f : fields) {
        if (std::strcmp(f.name, name) != 0) continue;
        uint64_t u = 0;
        for (int piece = 0; piece < 2; piece++)
            for (int i = 0; i < f.width[piece]; i++) u = (u << 1) | bits[f.pos[piece] + i];
        const int n = f.width[0] + f.width[1];
        long long raw = static_cast<long long>(u);
        if (f.kind == kTwos && (u >> (n - 1)) & 1) raw -= 1LL << n;
        if (f.kind == kSignMagnitude && (u >> (n - 1)) & 1)
            raw = -static_cast<long long>(u & ((1ULL << (n - 1)) - 1));
        return f.scale != 0.0 ? static_cast<double>(raw) * f.scale : static_cast<double>(raw);
    }
    return 0.0;
}

NavMsgBytes Pack(const Bits& sym, int type, int number) {
    uint32_t words[13] = {};
    for (int k = 0; k < 320 && k < sym.n; k++)
        if (sym.b[k]) words[12 - k / 32] |= 1u << (31 - k % 32);
    NavMsgBytes m{};
    for (int i = 3; i < 13; i++)
        for (int j = 0; j < 4; j++)
            m[static_cast<size_t>(4 * i + j)] = static_cast<uint8_t>(words[i] >> (8 * j));
    m[4] = static_cast<uint8_t>(number & 0xFF);
    m[7] = static_cast<uint8_t>(type);
    return m;
}

void Bch15(const uint8_t* info11, uint8_t* check4) {
    uint8_t reg[15] = {};
    std::memcpy(reg, info11, 11);
    static const uint8_t g[5] = {1, 0, 0, 1, 1};
    for (int i = 0; i < 11; i++)
        if (reg[i])
            for (int j = 0; j < 5; j++) reg[i + j] ^= g[j];
    std::memcpy(check4, reg + 11, 4);
}

// Rate 1/2, K = 7, generators 171 and 133 (octal) over the current bit and the six before.
void ConvEncode(const uint8_t* in, int n, bool invertG2, uint8_t* out) {
    unsigned reg = 0;
    for (int i = 0; i < n; i++) {
        reg = ((reg >> 1) | (static_cast<unsigned>(in[i]) << 6)) & 0x7F;
        out[2 * i] = static_cast<uint8_t>(Parity(reg & 0171));
        out[2 * i + 1] = static_cast<uint8_t>(Parity(reg & 0133) ^ (invertG2 ? 1 : 0));
    }
}

}  // namespace

NavMsgBytes NavMsg_Lnav(const uint8_t frame[30], int number) {
    Bits s;
    int d29s = 0, d30s = 0;
    for (int w = 0; w < 10; w++) {
        uint32_t d = static_cast<uint32_t>(frame[3 * w]) << 16 |
                     static_cast<uint32_t>(frame[3 * w + 1]) << 8 | frame[3 * w + 2];
        if (w == 1 || w == 9) {
            for (uint32_t t = 0; t < 4; t++) {
                d = (d & ~3u) | t;
                if ((LnavParity(d, d29s, d30s) & 3u) == 0) break;
            }
        }
        const uint32_t p = LnavParity(d, d29s, d30s);
        const uint32_t sent = d30s ? (~d & 0xFFFFFFu) : d;
        for (int i = 23; i >= 0; i--) s.push(static_cast<int>(sent >> i));
        for (int i = 5; i >= 0; i--) s.push(static_cast<int>(p >> i));
        d29s = static_cast<int>(p >> 1 & 1);
        d30s = static_cast<int>(p & 1);
    }
    for (int i = 7; i >= 0; i--) s.push(0x8B >> i);  // the next subframe's preamble
    return Pack(s, 1, number);
}

NavMsgBytes NavMsg_Bds(const uint8_t frame[38], bool d2, int number) {
    uint8_t info[304];
    FromBytes(frame, 300, info);
    Bits s;
    uint8_t w1[30];
    std::memcpy(w1, info, 30);
    Bch15(w1 + 15, w1 + 26);
    for (uint8_t b : w1) s.push(b);
    for (int w = 1; w < 10; w++) {
        const uint8_t* word = info + 30 * w;
        uint8_t a[15], b[15];
        std::memcpy(a, word, 11);
        std::memcpy(b, word + 11, 11);
        Bch15(a, a + 11);
        Bch15(b, b + 11);
        for (int i = 0; i < 15; i++) {
            s.push(a[i]);
            s.push(b[i]);
        }
    }
    return Pack(s, d2 ? 23 : 22, number);
}

NavMsgBytes NavMsg_GalPart(const uint8_t part[15], int number) {
    uint8_t in[120] = {};
    FromBytes(part, 114, in);
    uint8_t coded[240];
    ConvEncode(in, 120, true, coded);
    Bits s;
    for (int i = 0; i < 50; i++) s.push(0);
    static const uint8_t kSync[10] = {0, 1, 0, 1, 1, 0, 0, 0, 0, 0};
    for (uint8_t b : kSync) s.push(b);
    // Written by columns into 8 rows x 30 columns, read by rows.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 30; c++) s.push(coded[c * 8 + r]);
    return Pack(s, 9, number);
}

void NavFrame_LnavEph(const Ephemeris& e, int sfid, int towCount, uint8_t frame[30]) {
    uint8_t bits[240] = {};
    const Value head[] = {
        {"pre", 0x8B}, {"tow", static_cast<double>(towCount)}, {"id", static_cast<double>(sfid)}};
    Fill(bits, kLnavHead, head);
    const Value v[] = {
        {"week10", static_cast<double>(e.week % 1024)},
        {"code", static_cast<double>(e.code)},
        {"ura", static_cast<double>(e.uraIndex)},
        {"health", static_cast<double>(e.health)},
        {"iodc_hi", static_cast<double>(e.iodc >> 8)},
        {"iodc_lo", static_cast<double>(e.iodc & 255)},
        {"flag", static_cast<double>(e.flag)},
        {"tgd", e.groupDelay[0]},
        {"toc", time2gpst(e.toc, nullptr)},
        {"af2", e.af2},
        {"af1", e.af1},
        {"af0", e.af0},
        {"iode", static_cast<double>(e.iode)},
        {"crs", e.crs},
        {"deln", e.meanMotionDelta},
        {"M0", e.meanAnomaly},
        {"cuc", e.cuc},
        {"e", e.eccentricity},
        {"cus", e.cus},
        {"sqrtA", std::sqrt(e.semiMajorAxis)},
        {"toes", e.toeSeconds},
        {"fit", e.fitInterval == 4.0 ? 0.0 : 1.0},
        {"cic", e.cic},
        {"OMG0", e.ascendingNode},
        {"cis", e.cis},
        {"i0", e.inclination},
        {"crc", e.crc},
        {"omg", e.perigee},
        {"OMGd", e.ascendingNodeRate},
        {"idot", e.inclinationRate},
    };
    if (sfid == 1) Fill(bits, kLnavSf1, v);
    if (sfid == 2) Fill(bits, kLnavSf2, v);
    if (sfid == 3) Fill(bits, kLnavSf3, v);
    ToBytes(bits, 240, frame);
}

void NavFrame_LnavIonUtc(const double ion[8], const UtcParams& u, int towCount, int dataId,
                         uint8_t frame[30]) {
    uint8_t bits[240] = {};
    const Value head[] = {{"pre", 0x8B},
                          {"tow", static_cast<double>(towCount)},
                          {"id", 4},
                          {"dataid", static_cast<double>(dataId)},
                          {"svid", 56}};
    Fill(bits, kLnavHead, head);
    Fill(bits, kLnavPage, head);
    const Value v[] = {
        {"a0", ion[0]},      {"a1", ion[1]},
        {"a2", ion[2]},      {"a3", ion[3]},
        {"b0", ion[4]},      {"b1", ion[5]},
        {"b2", ion[6]},      {"b3", ion[7]},
        {"A1", u.utcDrift},  {"A0", u.utcBias},
        {"tot", u.refTime},  {"WNt", std::fmod(u.refWeek, 256.0)},
        {"dtLS", u.leapNow}, {"WNLSF", std::fmod(u.leapWeek, 256.0)},
        {"DN", u.leapDay},   {"dtLSF", u.leapFuture},
    };
    Fill(bits, kLnavIonUtc, v);
    ToBytes(bits, 240, frame);
}

void NavFrame_LnavDummy(int sfid, int towCount, uint8_t frame[30]) {
    uint8_t bits[240] = {};
    const Value head[] = {{"pre", 0x8B},
                          {"tow", static_cast<double>(towCount)},
                          {"id", static_cast<double>(sfid)},
                          {"dataid", 1},
                          {"svid", sfid == 4 ? 57.0 : 0.0}};
    Fill(bits, kLnavHead, head);
    Fill(bits, kLnavPage, head);
    ToBytes(bits, 240, frame);
}

void NavFrame_BdsD1Eph(const Ephemeris& e, int fraid, int sow, const double* ion, uint8_t frame[38]) {
    uint8_t bits[304] = {};
    const Value head[] = {
        {"pre", 0x712}, {"fraid", static_cast<double>(fraid)}, {"sow", static_cast<double>(sow)}};
    Fill(bits, kBdsHead, head);
    int week = 0;
    time2bdt(gpst2bdt(e.ttr), &week);
    const double toe8 = std::floor(e.toeSeconds / 8.0);
    const double zero[8] = {};
    const double* a = ion ? ion : zero;
    const Value v[] = {
        {"SatH1", static_cast<double>(e.health)},
        {"AODC", static_cast<double>(e.iodc)},
        {"URAI", static_cast<double>(e.uraIndex)},
        {"WN", static_cast<double>(week)},
        {"toc", time2bdt(gpst2bdt(e.toc), nullptr)},
        {"TGD1", e.groupDelay[0]},
        {"TGD2", e.groupDelay[1]},
        {"af2", e.af2},
        {"af0", e.af0},
        {"af1", e.af1},
        {"AODE", static_cast<double>(e.iode)},
        {"deln", e.meanMotionDelta},
        {"cuc", e.cuc},
        {"M0", e.meanAnomaly},
        {"e", e.eccentricity},
        {"cus", e.cus},
        {"crc", e.crc},
        {"crs", e.crs},
        {"sqrtA", std::sqrt(e.semiMajorAxis)},
        {"toe_hi", std::floor(toe8 / 32768.0)},
        {"toe_lo", std::fmod(toe8, 32768.0)},
        {"i0", e.inclination},
        {"cic", e.cic},
        {"OMGd", e.ascendingNodeRate},
        {"cis", e.cis},
        {"idot", e.inclinationRate},
        {"OMG0", e.ascendingNode},
        {"omg", e.perigee},
        {"a0", a[0]},
        {"a1", a[1]},
        {"a2", a[2]},
        {"a3", a[3]},
        {"b0", a[4]},
        {"b1", a[5]},
        {"b2", a[6]},
        {"b3", a[7]},
    };
    if (fraid == 1) Fill(bits, kBdsSf1, v);
    if (fraid == 2) Fill(bits, kBdsSf2, v);
    if (fraid == 3) Fill(bits, kBdsSf3, v);
    ToBytes(bits, 304, frame);
}

void NavEph_BdsD1Broadcast(Ephemeris* eph) {
    // Reference times back onto the 8 s grid, the orbit and the clock carried along.
    const double mu = 3.986004418e14, a = eph->semiMajorAxis;  // CGCS2000
    const double n = a > 0.0 ? std::sqrt(mu / (a * a * a)) + eph->meanMotionDelta : 0.0;
    const double dte = eph->toeSeconds - 8.0 * std::floor(eph->toeSeconds / 8.0);
    eph->toeSeconds -= dte;
    eph->toe = timeadd(eph->toe, -dte);
    eph->meanAnomaly -= n * dte;
    eph->ascendingNode -= eph->ascendingNodeRate * dte;
    eph->inclination -= eph->inclinationRate * dte;
    const double tocs = time2bdt(gpst2bdt(eph->toc), nullptr);
    const double dtc = tocs - 8.0 * std::floor(tocs / 8.0);
    eph->toc = timeadd(eph->toc, -dtc);
    eph->af1 -= 2.0 * eph->af2 * dtc;
    eph->af0 -= eph->af1 * dtc + eph->af2 * dtc * dtc;
    // Every quantity as subframes 1-3 carry it.
    uint8_t frame[38], sf[3][304];
    for (int k = 0; k < 3; k++) {
        NavFrame_BdsD1Eph(*eph, k + 1, 0, nullptr, frame);
        FromBytes(frame, 304, sf[k]);
    }
    eph->health = static_cast<int16_t>(ReadField(sf[0], kBdsSf1, "SatH1"));
    eph->iodc = static_cast<int32_t>(ReadField(sf[0], kBdsSf1, "AODC"));
    eph->uraIndex = static_cast<int32_t>(ReadField(sf[0], kBdsSf1, "URAI"));
    // The group delays in whole 0.1 ns as the receiver reads them.
    eph->groupDelay[0] = std::round(ReadField(sf[0], kBdsSf1, "TGD1") / 1e-10) * 0.1 * 1e-9;
    eph->groupDelay[1] = std::round(ReadField(sf[0], kBdsSf1, "TGD2") / 1e-10) * 0.1 * 1e-9;
    eph->af2 = ReadField(sf[0], kBdsSf1, "af2");
    eph->af0 = ReadField(sf[0], kBdsSf1, "af0");
    eph->af1 = ReadField(sf[0], kBdsSf1, "af1");
    eph->iode = static_cast<int32_t>(ReadField(sf[0], kBdsSf1, "AODE"));
    eph->meanMotionDelta = ReadField(sf[1], kBdsSf2, "deln");
    eph->cuc = ReadField(sf[1], kBdsSf2, "cuc");
    eph->meanAnomaly = ReadField(sf[1], kBdsSf2, "M0");
    eph->eccentricity = ReadField(sf[1], kBdsSf2, "e");
    eph->cus = ReadField(sf[1], kBdsSf2, "cus");
    eph->crc = ReadField(sf[1], kBdsSf2, "crc");
    eph->crs = ReadField(sf[1], kBdsSf2, "crs");
    const double sqrtA = ReadField(sf[1], kBdsSf2, "sqrtA");
    eph->semiMajorAxis = sqrtA * sqrtA;
    eph->inclination = ReadField(sf[2], kBdsSf3, "i0");
    eph->cic = ReadField(sf[2], kBdsSf3, "cic");
    eph->ascendingNodeRate = ReadField(sf[2], kBdsSf3, "OMGd");
    eph->cis = ReadField(sf[2], kBdsSf3, "cis");
    eph->inclinationRate = ReadField(sf[2], kBdsSf3, "idot");
    eph->ascendingNode = ReadField(sf[2], kBdsSf3, "OMG0");
    eph->perigee = ReadField(sf[2], kBdsSf3, "omg");
}

void NavFrame_BdsD2Eph(const Ephemeris& e, int page, int sow, const double* ion, uint8_t frame[38]) {
    uint8_t bits[304] = {};
    const Value head[] = {{"pre", 0x712}, {"fraid", 1}, {"sow", static_cast<double>(sow)}};
    Fill(bits, kBdsHead, head);
    PutBits(bits, 42, 4, static_cast<uint64_t>(page));
    int week = 0;
    time2bdt(gpst2bdt(e.ttr), &week);
    const double zero[8] = {};
    const double* a = ion ? ion : zero;
    const Value v[] = {
        {"SatH1", static_cast<double>(e.health)},
        {"AODC", static_cast<double>(e.iodc)},
        {"URAI", static_cast<double>(e.uraIndex)},
        {"WN", static_cast<double>(week)},
        {"toc", time2bdt(gpst2bdt(e.toc), nullptr)},
        {"TGD1", e.groupDelay[0]},
        {"TGD2", e.groupDelay[1]},
        {"a0", a[0]},
        {"a1", a[1]},
        {"a2", a[2]},
        {"a3", a[3]},
        {"b0", a[4]},
        {"b1", a[5]},
        {"b2", a[6]},
        {"b3", a[7]},
        {"af0", e.af0},
        {"af1", e.af1},
        {"af2", e.af2},
        {"AODE", static_cast<double>(e.iode)},
        {"deln", e.meanMotionDelta},
        {"cuc", e.cuc},
        {"M0", e.meanAnomaly},
        {"cus", e.cus},
        {"e", e.eccentricity},
        {"sqrtA", std::sqrt(e.semiMajorAxis)},
        {"cic", e.cic},
        {"cis", e.cis},
        {"toe", std::floor(e.toeSeconds / 8.0) * 8.0},
        {"i0", e.inclination},
        {"crc", e.crc},
        {"crs", e.crs},
        {"OMGd", e.ascendingNodeRate},
        {"OMG0", e.ascendingNode},
        {"omg", e.perigee},
        {"idot", e.inclinationRate},
    };
    FillD2(bits, page, v);
    ToBytes(bits, 304, frame);
}

void NavFrame_GalWord(const Ephemeris& e, int type, int gstWeek, int tow, uint8_t word[16]) {
    uint8_t bits[128] = {};
    const Value t[] = {{"type", static_cast<double>(type)}};
    Fill(bits, kGalType, t);
    int prn = 0;
    satsys(e.sat, &prn);
    const double iod = e.iode;
    const Value v[] = {
        {"time", 2},
        {"WN", static_cast<double>(gstWeek)},
        {"TOW", static_cast<double>(tow)},
        {"iod1", iod},
        {"toes", e.toeSeconds},
        {"M0", e.meanAnomaly},
        {"e", e.eccentricity},
        {"sqrtA", std::sqrt(e.semiMajorAxis)},
        {"iod2", iod},
        {"OMG0", e.ascendingNode},
        {"i0", e.inclination},
        {"omg", e.perigee},
        {"idot", e.inclinationRate},
        {"iod3", iod},
        {"OMGd", e.ascendingNodeRate},
        {"deln", e.meanMotionDelta},
        {"cuc", e.cuc},
        {"cus", e.cus},
        {"crc", e.crc},
        {"crs", e.crs},
        {"sisa", static_cast<double>(e.uraIndex)},
        {"iod4", iod},
        {"svid", static_cast<double>(prn)},
        {"cic", e.cic},
        {"cis", e.cis},
        {"tocs", time2gst(e.toc, nullptr)},
        {"af0", e.af0},
        {"af1", e.af1},
        {"af2", e.af2},
        {"bgd1", e.groupDelay[0]},
        {"bgd2", e.groupDelay[1]},
    };
    switch (type) {
        case 0:
            Fill(bits, kGalW0, v);
            break;
        case 1:
            Fill(bits, kGalW1, v);
            break;
        case 2:
            Fill(bits, kGalW2, v);
            break;
        case 3:
            Fill(bits, kGalW3, v);
            break;
        case 4:
            Fill(bits, kGalW4, v);
            break;
        case 5:
            Fill(bits, kGalW5, v);
            break;
        default:
            break;
    }
    ToBytes(bits, 128, word);
}

void NavFrame_GalParts(const uint8_t word[16], uint8_t even[15], uint8_t odd[15]) {
    uint8_t w[128];
    FromBytes(word, 128, w);
    uint8_t e[114] = {}, o[114] = {};
    std::memcpy(e + 2, w, 112);  // even/odd 0, page type 0
    o[0] = 1;
    std::memcpy(o + 2, w + 112, 16);  // the rest of the word; reserved bits 0
    // CRC-24Q over four zero bits, the even part and the odd part's first 82 bits.
    uint8_t crcBits[200] = {};
    std::memcpy(crcBits + 4, e, 114);
    std::memcpy(crcBits + 118, o, 82);
    uint8_t crcBytes[25];
    ToBytes(crcBits, 200, crcBytes);
    PutBits(o, 82, 24, rtk_crc24q(crcBytes, 25));
    ToBytes(e, 114, even);
    ToBytes(o, 114, odd);
}

namespace {

constexpr double kSqrtANominal = 5440.588203494177;  // sqrt(29,600,000 m)
constexpr double kInclNominal = 0.9773843811168267;  // 56 degrees

// A value held at a signed field's scale, wrapped into its width.
double Held(double v, double scale, int bits) {
    long long q = std::llround(v / scale);
    const long long span = 1LL << bits;
    q = ((q % span) + span) % span;
    if (q >= span / 2) q -= span;
    return static_cast<double>(q) * scale;
}

}  // namespace

void NavAlm_Galileo(const Ephemeris& e, Almanac* a) {
    std::memset(a, 0, sizeof *a);
    int prn = 0;
    satsys(e.sat, &prn);
    a->sat = e.sat;
    a->system = static_cast<uint8_t>(SYS_GAL);
    a->prn = static_cast<uint8_t>(prn);
    int week = 0;
    a->toaSeconds = std::floor(time2gpst(e.toe, &week) / 600.0) * 600.0;
    a->week = week;
    a->toa = gpst2time(week, a->toaSeconds);
    const double sqrtA = kSqrtANominal + Held(std::sqrt(e.semiMajorAxis) - kSqrtANominal, P2(-9), 13);
    a->semiMajorAxis = sqrtA * sqrtA;
    a->eccentricity = std::llround(e.eccentricity / P2(-16)) * P2(-16);
    a->perigee = Held(e.perigee, P2(-15) * kPi, 16);
    a->inclination = Held(e.inclination - kInclNominal, P2(-14) * kPi, 11) + kInclNominal;
    a->ascendingNode = Held(e.ascendingNode, P2(-15) * kPi, 16);
    a->ascendingNodeRate = Held(e.ascendingNodeRate, P2(-33) * kPi, 11);
    a->meanAnomaly = Held(e.meanAnomaly, P2(-15) * kPi, 16);
    a->af0 = Held(e.af0, P2(-19), 16);
    a->af1 = Held(e.af1, P2(-38), 13);
}

void NavFrame_GalAlmWord(const Almanac* const sats[3], int type, int iodA, uint8_t word[16]) {
    uint8_t bits[128] = {};
    const Value t[] = {{"type", static_cast<double>(type)}};
    Fill(bits, kGalType, t);
    static const char* const kNames[3][11] = {
        {"svid1", "dA1", "e1", "omg1", "di1", "OMG01", "OMGd1", "M01", "af01", "af11", "hs1"},
        {"svid2", "dA2", "e2", "omg2", "di2", "OMG02", "OMGd2", "M02", "af02", "af12", "hs2"},
        {"svid3", "dA3", "e3", "omg3", "di3", "OMG03", "OMGd3", "M03", "af03", "af13", "hs3"},
    };
    const Almanac* head = nullptr;
    for (int k = 2; k >= 0; k--)
        if (sats[k]) head = sats[k];
    Value v[3 * 11 + 5] = {};
    int n = 0;
    v[n++] = {"IODa", static_cast<double>(iodA)};
    v[n++] = {"WNa", head ? static_cast<double>(head->week & 3) : 0.0};
    v[n++] = {"toa", head ? head->toaSeconds : 0.0};
    v[n++] = {"WNa2", head ? static_cast<double>(head->week & 3) : 0.0};
    v[n++] = {"toa2", head ? head->toaSeconds : 0.0};
    for (int k = 0; k < 3; k++) {
        const Almanac* a = sats[k];
        const char* const* nm = kNames[k];
        if (!a) {
            v[n++] = {nm[0], 0.0};  // SVID 0: no almanac in this place
            continue;
        }
        const double vals[11] = {static_cast<double>(a->prn),
                                 std::sqrt(a->semiMajorAxis) - kSqrtANominal,
                                 a->eccentricity,
                                 a->perigee,
                                 a->inclination - kInclNominal,
                                 a->ascendingNode,
                                 a->ascendingNodeRate,
                                 a->meanAnomaly,
                                 a->af0,
                                 a->af1,
                                 static_cast<double>(a->health)};
        for (int i = 0; i < 11; i++) v[n++] = {nm[i], vals[i]};
    }
    switch (type) {
        case 7:
            FillN(bits, kGalW7, v, static_cast<size_t>(n));
            break;
        case 8:
            FillN(bits, kGalW8, v, static_cast<size_t>(n));
            break;
        case 9:
            FillN(bits, kGalW9, v, static_cast<size_t>(n));
            break;
        case 10:
            FillN(bits, kGalW10, v, static_cast<size_t>(n));
            break;
        default:
            break;
    }
    ToBytes(bits, 128, word);
}

void NavFrame_GloEph(const GloEphemeris& g, int n, double tk, uint8_t str[11]) {
    uint8_t bits[88] = {};
    const Value num[] = {{"num", static_cast<double>(n)}};
    Fill(bits, kGloNum, num);
    const double tod = std::fmod(std::floor(tk / 30.0) * 30.0, 86400.0);
    const Value v[] = {
        {"P1", static_cast<double>(g.flags & 3)},
        {"hh", std::floor(tod / 3600.0)},
        {"mm", std::floor(std::fmod(tod, 3600.0) / 60.0)},
        {"half", std::fmod(tod, 60.0) >= 30.0 ? 1.0 : 0.0},
        {"vx", g.velocity[0]},
        {"ax", g.acceleration[0]},
        {"x", g.position[0]},
        {"Bn", static_cast<double>((g.flags >> 5) & 7)},
        {"P2", static_cast<double>((g.flags >> 2) & 1)},
        {"tb", static_cast<double>(g.iode)},
        {"vy", g.velocity[1]},
        {"ay", g.acceleration[1]},
        {"y", g.position[1]},
        {"P3", static_cast<double>((g.flags >> 3) & 1)},
        {"gamma", g.gammaN},
        {"P", static_cast<double>(g.mode)},
        {"ln", static_cast<double>((g.flags >> 8) & 1)},
        {"vz", g.velocity[2]},
        {"az", g.acceleration[2]},
        {"z", g.position[2]},
        {"tau", g.tauN},
        {"dtau", g.dTauN},
        {"En", static_cast<double>(g.age)},
        {"P4", static_cast<double>((g.flags >> 4) & 1)},
        {"FT", static_cast<double>(g.accuracyIndex)},
        {"n", static_cast<double>(g.slot)},
        {"M", static_cast<double>(g.satType)},
    };
    switch (n) {
        case 1:
            Fill(bits, kGloS1, v);
            break;
        case 2:
            Fill(bits, kGloS2, v);
            break;
        case 3:
            Fill(bits, kGloS3, v);
            break;
        case 4:
            Fill(bits, kGloS4, v);
            break;
        default:
            break;
    }
    ToBytes(bits, 85, str);
}

void NavFrame_GloTime(int dayNumber, double tauC, int fourYears, double tauGps, uint8_t str[11]) {
    uint8_t bits[88] = {};
    const Value v[] = {{"num", 5},
                       {"NA", static_cast<double>(dayNumber)},
                       {"tauc", tauC},
                       {"N4", static_cast<double>(fourYears)},
                       {"taugps", tauGps}};
    Fill(bits, kGloNum, v);
    Fill(bits, kGloS5, v);
    ToBytes(bits, 85, str);
}

NavMsgBytes NavMsg_Glo(const uint8_t str[11], int number) {
    uint8_t s[85];
    FromBytes(str, 85, s);
    // b(k) is s[85 - k].  Check bits b1-b7: the Hamming sums over the data bits b9-b85
    // numbered as Hamming positions (the powers of two left out); b8 the overall sum.
    uint8_t beta[8] = {};
    int pos = 2;
    for (int k = 9; k <= 85; k++) {
        do pos++;
        while ((pos & (pos - 1)) == 0);
        for (int c = 0; c < 7; c++)
            if (pos >> c & 1) beta[c] ^= s[85 - k];
    }
    uint8_t all = 0;
    for (int k = 9; k <= 85; k++) all ^= s[85 - k];
    for (int c = 0; c < 7; c++) {
        s[85 - (c + 1)] = beta[c];
        all ^= beta[c];
    }
    s[85 - 8] = all;
    // Relative code, each bit as a meander pair, then the time mark.
    Bits sym;
    uint8_t prev = 0;
    for (uint8_t b : s) {
        prev ^= b;
        sym.push(prev);
        sym.push(prev ^ 1);
    }
    static const char kTimeMark[] = "111110001101110101000010010110";
    for (const char* c = kTimeMark; *c; c++) sym.push(*c - '0');
    return Pack(sym, 20, number);
}

// ---- almanacs of GPS, BeiDou and GLONASS ----

namespace {

constexpr double kRefIncl = 0.94247779607694;  // 0.3 semicircles, as the receiver adds it back

// Mean anomaly of a true anomaly.
double MeanOf(double nu, double e) {
    const double E = 2.0 * std::atan(std::sqrt((1.0 - e) / (1.0 + e)) * std::tan(nu / 2.0));
    return E - e * std::sin(E);
}

bool BdsGeo(int prn) {
    return prn <= 5 || prn >= 59;
}

// The osculating Kepler orbit of an Earth-fixed state (m, m/s): semi-major axis,
// eccentricity, inclination, the node's longitude in the Earth-fixed frame at that
// moment, argument of perigee and mean anomaly (rad).
struct Osculating {
    double a, e, inc, node, omg, M;
};
Osculating OsculatingOf(const double* r, const double* vEcef, double mu, double we) {
    const double v[3] = {vEcef[0] - we * r[1], vEcef[1] + we * r[0], vEcef[2]};  // inertial
    const double h[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2], r[0] * v[1] - r[1] * v[0]};
    const double rn = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double hn = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
    Osculating o{};
    o.a = 1.0 / (2.0 / rn - v2 / mu);
    o.inc = std::acos(h[2] / hn);
    o.node = std::atan2(h[0], -h[1]);
    double ev[3];
    for (int i = 0; i < 3; i++) ev[i] = ((v2 - mu / rn) * r[i] - rv * v[i]) / mu;
    o.e = std::sqrt(ev[0] * ev[0] + ev[1] * ev[1] + ev[2] * ev[2]);
    const double nx = std::cos(o.node), ny = std::sin(o.node), si = std::sin(o.inc);
    const double u = std::atan2(r[2] / si, nx * r[0] + ny * r[1]);  // argument of latitude
    o.omg = o.e > 0.0 ? std::atan2(ev[2] / si, nx * ev[0] + ny * ev[1]) : 0.0;
    o.M = MeanOf(u - o.omg, o.e);
    return o;
}

// The inclination and eccentricity an almanac page's fields are relative to: GPS,
// BeiDou MEO and IGSO 0.3 semicircles, BeiDou GEO 0; QZSS 45 degrees and e 0.06, its
// GEO-type satellites (PRN 199-201) 0 and 0.
struct AlmRef {
    double incl, ecc;
};
AlmRef AlmRefOf(int sys, int prn) {
    if (sys == SYS_CMP) return {BdsGeo(prn) ? 0.0 : kRefIncl, 0.0};
    if (sys == SYS_QZS) return GetQzssSatType(prn) ? AlmRef{0.0, 0.0} : AlmRef{0.78539816339745, 0.06};
    return {kRefIncl, 0.0};
}

// The almanac values of a held record as the page fields take them.
std::vector<Value> AlmValues(const Almanac& a) {
    const AlmRef ref = AlmRefOf(a.system, a.prn);
    const double refIncl = ref.incl;
    return {{"e", a.eccentricity - ref.ecc},
            {"toa", a.toaSeconds},
            {"di", a.inclination - refIncl},
            {"OMGd", a.ascendingNodeRate},
            {"health", static_cast<double>(a.health)},
            {"sqrtA", std::sqrt(a.semiMajorAxis)},
            {"OMG0", a.ascendingNode},
            {"omg", a.perigee},
            {"M0", a.meanAnomaly},
            {"af0", a.af0},
            {"af1", a.af1}};
}

}  // namespace

void NavAlm_Kepler(const Ephemeris& e, int week, double toa, Almanac* a) {
    std::memset(a, 0, sizeof *a);
    int prn = 0;
    const int sys = satsys(e.sat, &prn);
    const bool bds = sys == SYS_CMP;
    const GnssTime at = bds ? bdt2gpst(bdt2time(week, toa)) : gpst2time(week, toa);
    const double mu = bds ? 3.986004418e14 : 3.986005e14;
    const double A = e.semiMajorAxis;
    const double n = A > 0.0 ? std::sqrt(mu / (A * A * A)) + e.meanMotionDelta : 0.0;
    const double dt = timediff(at, e.toe), dtc = timediff(at, e.toc);
    a->sat = e.sat;
    a->system = static_cast<uint8_t>(sys);
    a->prn = static_cast<uint8_t>(prn);
    a->week = week;
    a->toa = at;
    a->toaSeconds = toa;
    a->svConfig = bds ? 0 : 1;
    a->semiMajorAxis = A;
    a->eccentricity = e.eccentricity;
    a->inclination = e.inclination + e.inclinationRate * dt;
    a->ascendingNode = e.ascendingNode + e.ascendingNodeRate * dt;
    a->ascendingNodeRate = e.ascendingNodeRate;
    a->perigee = e.perigee;
    a->meanAnomaly = e.meanAnomaly + n * dt;
    a->af0 = e.af0 + e.af1 * dtc + e.af2 * dtc * dtc;
    a->af1 = e.af1 + 2.0 * e.af2 * dtc;
    if (bds && BdsGeo(prn)) {
        // A GEO's ephemeris is in the frame tilted by 5 degrees; its almanac is an
        // ordinary orbit: the osculating one at toa, node fixed in space.
        double r0[3], r1[3], dts[2], var = 0.0;
        eph2pos(timeadd(at, -0.5), &e, r0, dts, &var);
        eph2pos(timeadd(at, 0.5), &e, r1, dts, &var);
        const double r[3] = {(r0[0] + r1[0]) / 2, (r0[1] + r1[1]) / 2, (r0[2] + r1[2]) / 2};
        const double v[3] = {r1[0] - r0[0], r1[1] - r0[1], r1[2] - r0[2]};
        const Osculating o = OsculatingOf(r, v, mu, 7.292115e-5);
        a->semiMajorAxis = o.a;
        a->eccentricity = o.e;
        a->inclination = o.inc;
        a->ascendingNode = std::remainder(o.node + 7.292115e-5 * toa, 2.0 * 3.141592653589793);
        a->ascendingNodeRate = 0.0;
        a->perigee = o.omg;
        a->meanAnomaly = o.M;
    }
    // Every element as the page carries it.
    const AlmRef ref = AlmRefOf(sys, prn);
    const std::vector<Value> v = AlmValues(*a);
    uint8_t bits[304] = {};
    auto held = [&](const auto& fields) {
        FillN(bits, fields, v.data(), v.size());
        const double sqrtA = ReadField(bits, fields, "sqrtA");
        a->semiMajorAxis = sqrtA * sqrtA;
        a->eccentricity = ReadField(bits, fields, "e") + ref.ecc;
        a->inclination = ReadField(bits, fields, "di") + ref.incl;
        a->ascendingNode = ReadField(bits, fields, "OMG0");
        a->ascendingNodeRate = ReadField(bits, fields, "OMGd");
        a->perigee = ReadField(bits, fields, "omg");
        a->meanAnomaly = ReadField(bits, fields, "M0");
        a->af0 = ReadField(bits, fields, "af0");
        a->af1 = ReadField(bits, fields, "af1");
    };
    if (bds)
        held(kBdsAlm);
    else
        held(kLnavAlm);
}

void NavFrame_LnavAlm(const Almanac& alm, int sfid, int towCount, uint8_t frame[30]) {
    uint8_t bits[240] = {};
    const bool qzs = alm.system == SYS_QZS;
    const Value head[] = {{"pre", 0x8B},
                          {"tow", static_cast<double>(towCount)},
                          {"id", static_cast<double>(sfid)},
                          {"dataid", qzs ? 3.0 : 1.0},
                          {"svid", static_cast<double>(qzs ? alm.prn - 192 : alm.prn)}};
    Fill(bits, kLnavHead, head);
    Fill(bits, kLnavPage, head);
    const std::vector<Value> v = AlmValues(alm);
    FillN(bits, kLnavAlm, v.data(), v.size());
    ToBytes(bits, 240, frame);
}

void NavFrame_LnavAlmRef(int sfid, int dataId, int week, double toa, int towCount, uint8_t frame[30]) {
    uint8_t bits[240] = {};
    const Value head[] = {{"pre", 0x8B},
                          {"tow", static_cast<double>(towCount)},
                          {"id", static_cast<double>(sfid)},
                          {"dataid", static_cast<double>(dataId)},
                          {"svid", sfid == 4 ? 63.0 : 51.0},
                          {"toa", toa},
                          {"WNa", static_cast<double>(week % 256)}};
    Fill(bits, kLnavHead, head);
    Fill(bits, kLnavPage, head);
    if (sfid == 5) {
        Fill(bits, kLnavAlmRef, head);  // the health words of SVs 1-24 after them: 0, all good
    } else {
        for (int sv = 0; sv < 32; sv++) PutBits(bits, 56 + 4 * sv, 4, 1);  // configuration 1, no A-S
    }
    ToBytes(bits, 240, frame);
}

void NavFrame_BdsAlm(const Almanac* alm, int fraid, int page, int sow, int amEpId, uint8_t frame[38]) {
    uint8_t bits[304] = {};
    const Value head[] = {{"pre", 0x712},
                          {"fraid", static_cast<double>(fraid)},
                          {"sow", static_cast<double>(sow)},
                          {"pnum", static_cast<double>(page)},
                          {"AmEpID", static_cast<double>(amEpId)}};
    Fill(bits, kBdsHead, head);
    Fill(bits, kBdsPage, head);
    if (alm) {
        std::vector<Value> v = AlmValues(*alm);
        v.push_back(head[4]);
        FillN(bits, kBdsAlm, v.data(), v.size());
    }
    ToBytes(bits, 304, frame);
}

void NavFrame_BdsAlmRef(int fraid, int page, int sow, int week, double toa, int amId, uint8_t frame[38]) {
    uint8_t bits[304] = {};
    const Value head[] = {{"pre", 0x712},
                          {"fraid", static_cast<double>(fraid)},
                          {"sow", static_cast<double>(sow)},
                          {"pnum", static_cast<double>(page)},
                          {"WNa", static_cast<double>(week % 256)},
                          {"toa", toa},
                          {"AmID", static_cast<double>(amId)}};
    Fill(bits, kBdsHead, head);
    Fill(bits, kBdsPage, head);
    if (week >= 0) Fill(bits, kBdsAlmRef, head);
    if (amId > 0) Fill(bits, kBdsAmId, head);
    ToBytes(bits, 304, frame);
}

void NavAlm_Glonass(const GloEphemeris& g, GnssTime day, GloAlmanacWords* w) {
    constexpr double mu = 3.9860044e14, we = 7.292115e-5, twoPi = 2.0 * 3.141592653589793;
    const Osculating o = OsculatingOf(g.position, g.velocity, mu, we);
    const double T = twoPi * std::sqrt(o.a * o.a * o.a / mu);
    // Time since the last ascending node, then back to the day's first crossing.
    const double since = std::fmod(std::fmod(o.M - MeanOf(-o.omg, o.e), twoPi) + twoPi, twoPi) / twoPi * T;
    const double sod = timediff(g.toe, day) - since;
    const double first = sod - T * std::floor(sod / T);
    w->slot = g.slot;
    w->lambda = std::remainder(o.node + we * (since + sod - first), twoPi);
    w->tLambda = first;
    w->dT = T - 43200.0;
    w->inclination = o.inc;
    w->eccentricity = o.e;
    w->perigee = std::remainder(o.omg, twoPi);
    w->tau = g.tauN;
    w->channel = g.frequency;
}

void NavFrame_GloAlm(const GloAlmanacWords& a, int n, uint8_t str[11]) {
    uint8_t bits[88] = {};
    const Value v[] = {{"num", static_cast<double>(n)},
                       {"Cn", 1},
                       {"Mn", 1},
                       {"nA", static_cast<double>(a.slot)},
                       {"tauA", a.tau},
                       {"lambda", a.lambda},
                       {"di", a.inclination - 1.09955742875643},
                       {"eps", a.eccentricity},
                       {"omg", a.perigee},
                       {"tlambda", a.tLambda},
                       {"dT", a.dT},
                       {"dTdot", 0},
                       {"Hn", static_cast<double>(a.channel)},
                       {"ln", 0}};
    Fill(bits, kGloNum, v);
    if (a.slot > 0 && n % 2 == 0) Fill(bits, kGloAlmEven, v);
    if (a.slot > 0 && n % 2 == 1) Fill(bits, kGloAlmOdd, v);
    ToBytes(bits, 85, str);
}
