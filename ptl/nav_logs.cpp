/*
 * Turns satellite ephemerides, almanacs, ionosphere and UTC terms and reference station data into
 * receiver logs, as text or binary frames, and reads several of the binary frames back. Most
 * encoders check their arguments, map the satellite number to a PRN, copy the record into a plain
 * body struct and hand that to the log codec with a table naming a text format and a wire type per
 * field. The decoders run the same tables the other way and rebuild times, satellite number and
 * derived terms from the body. Almanac lists and the station log bypass the tables and write their
 * values one by one. File-level data is constant, so calls share no state.
 */
#include "ptl/nav_logs.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "ptl/log_codec.h"
#include "ptl/log_text.h"
#include "ptl/wire.h"
#include "runtime/trace.h"

namespace {

using F = FieldRec;
using S = FieldShow;
using W = FieldWire;

// Byte offset of a body member, narrowed to the 16 bits a table entry holds. The tables find their
// values through these offsets, so the members of a body may be reordered freely, while the order
// of the table entries fixes the order in the log.
#define AT(rec, member) static_cast<uint16_t>(offsetof(rec, member))
// The same for element i of an array member. The step is sizeof(double), so it fits arrays of
// double and no other element type: pos[2] lies 16 bytes past pos[0].
#define AT_I(rec, member, i) static_cast<uint16_t>(offsetof(rec, member) + (i) * sizeof(double))

constexpr double kGm = 3.986005e14;  // Earth's gravitational constant of the mean-motion formula
// Result of the ephemeris encoders when the record's satellite is not of the log's system. It
// differs from the 0 of a refused text call, so a caller looping over mixed satellites can tell a
// skipped one from bad arguments.
constexpr int kEphOtherSystem = -2;

// ---- bodies: the log's fields in log order, converted from the record ----

// GPSEPHEM; QZSSEPHEMERIS adds the fit flag.
struct GpsEphBody {
    // Held in host layout, with whatever padding the compiler adds, so the struct must not be
    // copied whole into a frame. On the wire the fields are packed: tow follows prn directly at
    // body byte 4.
    uint32_t prn;
    double tow;
    uint32_t health, iode1, iode2, week, zweek;
    // Here a is the semi-major axis itself. The BeiDou and Galileo bodies carry its square root
    // instead, so their conversions take a root and a square that these do not need.
    double toe, a, dn, m0, ecc, omega, cuc, cus, crc, crs, cic, cis, i0, idot, omega0, omegaDot;
    uint32_t iodc;
    double toc, tgd, af0, af1, af2;
    // The corrected mean motion is kept twice because text and binary logs carry different
    // precision: the text prints the full double, the frame gets the value rounded to a multiple
    // of 1e-13. Both are outputs; the decoder does not use them, since the axis and dn already
    // determine the motion.
    double nText;    // as computed
    double nBinary;  // rounded to 1e-13
    // The square of the accuracy in metres. Index 3 is about 5.66 m and is stored as about 32; the
    // decoder takes the root before it looks the index up again.
    double ura;      // variance, m2
    int32_t fit;
};

// Each entry is one field of the log, in log order. An entry with no wire type is text only
// (nText, the three closing zeros), the one with no format is binary only (nBinary), and a Literal
// prints its format string as it stands and sends wireConst. Inserting, removing or retyping an
// entry shifts what follows it in the frame, so the static_asserts below have to agree.
constexpr LogField kGpsEphFields[] = {
    {.format = "%u", .rec = F::U32, .offset = AT(GpsEphBody, prn), .wire = W::U32},
    {.format = "%.1lf", .rec = F::F64, .offset = AT(GpsEphBody, tow), .wire = W::F64},
    {.format = "%u", .rec = F::U32, .offset = AT(GpsEphBody, health), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = AT(GpsEphBody, iode1), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = AT(GpsEphBody, iode2), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = AT(GpsEphBody, week), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = AT(GpsEphBody, zweek), .wire = W::U32},
    {.format = "%.1lf", .rec = F::F64, .offset = AT(GpsEphBody, toe), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, a), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, dn), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, m0), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(GpsEphBody, ecc), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, omega), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, cuc), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, cus), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GpsEphBody, crc), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GpsEphBody, crs), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, cic), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, cis), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(GpsEphBody, i0), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, idot), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, omega0), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GpsEphBody, omegaDot), .wire = W::F64},
    {.format = "%u", .rec = F::U32, .offset = AT(GpsEphBody, iodc), .wire = W::U32},
    {.format = "%.1lf", .rec = F::F64, .offset = AT(GpsEphBody, toc), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, tgd), .wire = W::F64},
    {.format = "%.5e", .rec = F::F64, .offset = AT(GpsEphBody, af0), .wire = W::F64},
    {.format = "%.5e", .rec = F::F64, .offset = AT(GpsEphBody, af1), .wire = W::F64},
    {.format = "%.5lf", .rec = F::F64, .offset = AT(GpsEphBody, af2), .wire = W::F64},
    {.format = "TRUE", .show = S::Literal, .wire = W::U32, .wireConst = 1},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GpsEphBody, nText)},
    {.rec = F::F64, .offset = AT(GpsEphBody, nBinary), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GpsEphBody, ura), .wire = W::F64},
    // QZSSEPHEMERIS only
    {.format = "%d", .rec = F::I32, .offset = AT(GpsEphBody, fit), .wire = W::U32},
    {.format = "0", .show = S::Literal},
    {.format = "0", .show = S::Literal},
    {.format = "0", .show = S::Literal},
};
// Entries belonging to GPSEPHEM, up to and including ura. The four after them are for the QZSS
// log, which uses the whole table. A field added to the common part must raise this count too, or
// GPSEPHEM loses its last field.
constexpr int kGpsEphFieldCount = 33;

// Body of BDSEPHEMERIS. Unlike the GPS body it holds the accuracy in metres rather than squared,
// two group delays, toc and toe as whole seconds of the BeiDou week, and the root of the
// semi-major axis.
struct BdsEphBody {
    uint32_t prn, week;
    double ura;
    uint32_t health;
    double tgd1, tgd2;
    uint32_t aodc, toc;
    double af0, af1, af2;
    uint32_t aode, toe;
    double rootA, ecc, omega, dn, m0, omega0, omegaDot, i0, idot, cuc, cus, crc, crs, cic, cis;
};

// Seven 4-byte and twenty-one 8-byte fields give 28 + 168 = 196 body bytes. The clock terms come
// before the orbit here, the reverse of the GPS table, so the two cannot be merged even though the
// names match.
constexpr LogField kBdsEphFields[] = {
    {.format = "%u", .rec = F::U32, .offset = AT(BdsEphBody, prn), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = AT(BdsEphBody, week), .wire = W::U32},
    {.format = "%.2lf", .rec = F::F64, .offset = AT(BdsEphBody, ura), .wire = W::F64},
    {.format = "%u", .rec = F::U32, .offset = AT(BdsEphBody, health), .wire = W::U32},
    {.format = "%.2e", .rec = F::F64, .offset = AT(BdsEphBody, tgd1), .wire = W::F64},
    {.format = "%.2e", .rec = F::F64, .offset = AT(BdsEphBody, tgd2), .wire = W::F64},
    {.format = "%u", .rec = F::U32, .offset = AT(BdsEphBody, aodc), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = AT(BdsEphBody, toc), .wire = W::U32},
    {.format = "%.8e", .rec = F::F64, .offset = AT(BdsEphBody, af0), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(BdsEphBody, af1), .wire = W::F64},
    {.format = "%.8lf", .rec = F::F64, .offset = AT(BdsEphBody, af2), .wire = W::F64},
    {.format = "%u", .rec = F::U32, .offset = AT(BdsEphBody, aode), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = AT(BdsEphBody, toe), .wire = W::U32},
    {.format = "%.6lf", .rec = F::F64, .offset = AT(BdsEphBody, rootA), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(BdsEphBody, ecc), .wire = W::F64},
    {.format = "%.9lf", .rec = F::F64, .offset = AT(BdsEphBody, omega), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(BdsEphBody, dn), .wire = W::F64},
    {.format = "%.9lf", .rec = F::F64, .offset = AT(BdsEphBody, m0), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(BdsEphBody, omega0), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(BdsEphBody, omegaDot), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(BdsEphBody, i0), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(BdsEphBody, idot), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(BdsEphBody, cuc), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(BdsEphBody, cus), .wire = W::F64},
    {.format = "%.7lf", .rec = F::F64, .offset = AT(BdsEphBody, crc), .wire = W::F64},
    {.format = "%.7lf", .rec = F::F64, .offset = AT(BdsEphBody, crs), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(BdsEphBody, cic), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(BdsEphBody, cis), .wire = W::F64},
};

// GALEPHEMERIS and GALINAVEPHEMERIS share the body.
struct GalEphBody {
    uint32_t prn;
    // Health and data-validity values are unpacked from one health word and held as 32-bit
    // integers, though the tables send them as single bytes. The body has no week number, which is
    // why the decoded times need one from elsewhere.
    uint32_t e1bHealth, e5bHealth, e1bDvs, e5bDvs, sisa;
    uint32_t iodNav;
    int32_t t0e, t0c;
    double rootA, dn, m0, ecc, omega, cuc, cus, crc, crs, cic, cis, i0, idot, omega0, omegaDot;
    double af0, af1, af2, bgdA, bgdB;
};

// Table of GALEPHEMERIS. The literals hold places in the log for values the record does not
// supply: the entries at health, validity and accuracy send one byte of zero each, and the block
// before t0c sends a 4-byte and three 8-byte zeros. Dropping one would move the fields behind it.
constexpr LogField kGalEphFields[] = {
    {.format = "%u", .rec = F::U32, .offset = AT(GalEphBody, prn), .wire = W::U32},
    {.format = "FALSE", .show = S::Literal, .wire = W::U32, .wireConst = 0},
    {.format = "TRUE", .show = S::Literal, .wire = W::U32, .wireConst = 1},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, e1bHealth), .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, e5bHealth), .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, e1bDvs), .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, e5bDvs), .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, sisa), .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, iodNav), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(GalEphBody, t0e), .wire = W::U32},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, rootA), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, dn), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, m0), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(GalEphBody, ecc), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, omega), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, cuc), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, cus), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GalEphBody, crc), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GalEphBody, crs), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, cic), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, cis), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(GalEphBody, i0), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, idot), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, omega0), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GalEphBody, omegaDot), .wire = W::F64},
    {.format = "0", .show = S::Literal, .wire = W::U32},
    {.format = "0", .show = S::Literal, .wire = W::F64},
    {.format = "0", .show = S::Literal, .wire = W::F64},
    {.format = "0", .show = S::Literal, .wire = W::F64},
    {.format = "%d", .rec = F::I32, .offset = AT(GalEphBody, t0c), .wire = W::U32},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, af0), .wire = W::F64},
    {.format = "%.5e", .rec = F::F64, .offset = AT(GalEphBody, af1), .wire = W::F64},
    {.format = "%.5e", .rec = F::F64, .offset = AT(GalEphBody, af2), .wire = W::F64},
    {.format = "%.5lf", .rec = F::F64, .offset = AT(GalEphBody, bgdA), .wire = W::F64},
    {.format = "%.5lf", .rec = F::F64, .offset = AT(GalEphBody, bgdB), .wire = W::F64},
};

// Table of GALINAVEPHEMERIS, reading the same body in another order. E5b health comes before E1B,
// iodNav takes two bytes instead of four, and m0 leads the orbit terms with rootA fourth. A change
// to GalEphBody therefore has to be checked against both tables.
constexpr LogField kGalInavFields[] = {
    {.format = "%u", .rec = F::U32, .offset = AT(GalEphBody, prn), .wire = W::U32},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, e5bHealth), .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, e5bDvs), .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, e1bHealth), .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, e1bDvs), .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, iodNav), .wire = W::U16},
    {.format = "%d", .rec = F::U32, .offset = AT(GalEphBody, sisa), .wire = W::U8},
    {.format = "1", .show = S::Literal, .wire = W::U8, .wireConst = 1},
    {.format = "%d", .rec = F::I32, .offset = AT(GalEphBody, t0e), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(GalEphBody, t0c), .wire = W::U32},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, m0), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, dn), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, ecc), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = AT(GalEphBody, rootA), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, i0), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, idot), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, omega0), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GalEphBody, omega), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = AT(GalEphBody, omegaDot), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, cuc), .wire = W::F64, .abbrevGap = true},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, cus), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, crc), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, crs), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, cic), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, cis), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, af0), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, af1), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, af2), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, bgdA), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GalEphBody, bgdB), .wire = W::F64},
};

// Body of GLOEPHEMERIS. sloto and freqo are offset so that they stay non-negative, etime is in
// milliseconds of the GPS week, and issue and tk come from seconds of the GLONASS day. health and
// flags are two parts of the record's one flags word.
struct GloEphBody {
    uint32_t sloto, freqo, satType, eweek, etime, toffset, nt, issue, health;
    double pos[3], vel[3], acc[3];
    double tau, dtau, gamma;
    uint32_t tk;
    int32_t p, ft, age, flags;
};

// The first entries mix 2-byte, 1-byte and 4-byte fields and add up to 28 bytes before pos[0];
// twelve doubles and five 4-byte integers follow, 28 + 96 + 20 = 144. Positions, velocities and
// accelerations are laid out as three whole triples, not interleaved by axis.
constexpr LogField kGloEphFields[] = {
    {.format = "%hu", .rec = F::U32, .offset = AT(GloEphBody, sloto), .wire = W::U16},
    {.format = "%hu", .rec = F::U32, .offset = AT(GloEphBody, freqo), .wire = W::U16},
    {.format = "%d", .rec = F::U32, .offset = AT(GloEphBody, satType), .wire = W::U8},
    {.format = "61", .show = S::Literal, .wire = W::U8, .wireConst = 61},
    {.format = "%hu", .rec = F::U32, .offset = AT(GloEphBody, eweek), .wire = W::U16},
    {.format = "%u", .rec = F::U32, .offset = AT(GloEphBody, etime), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = AT(GloEphBody, toffset), .wire = W::U32},
    {.format = "%hu", .rec = F::U32, .offset = AT(GloEphBody, nt), .wire = W::U16},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "0", .show = S::Literal, .wire = W::U8},
    {.format = "%u", .rec = F::U32, .offset = AT(GloEphBody, issue), .wire = W::U32},
    {.format = "%d", .rec = F::U32, .offset = AT(GloEphBody, health), .wire = W::U32},
    {.format = "%.16e", .rec = F::F64, .offset = AT_I(GloEphBody, pos, 0), .wire = W::F64},
    {.format = "%.16e", .rec = F::F64, .offset = AT_I(GloEphBody, pos, 1), .wire = W::F64},
    {.format = "%.16e", .rec = F::F64, .offset = AT_I(GloEphBody, pos, 2), .wire = W::F64},
    {.format = "%.16e", .rec = F::F64, .offset = AT_I(GloEphBody, vel, 0), .wire = W::F64},
    {.format = "%.16e", .rec = F::F64, .offset = AT_I(GloEphBody, vel, 1), .wire = W::F64},
    {.format = "%.16e", .rec = F::F64, .offset = AT_I(GloEphBody, vel, 2), .wire = W::F64},
    {.format = "%.17e", .rec = F::F64, .offset = AT_I(GloEphBody, acc, 0), .wire = W::F64},
    {.format = "%.17e", .rec = F::F64, .offset = AT_I(GloEphBody, acc, 1), .wire = W::F64},
    {.format = "%.17e", .rec = F::F64, .offset = AT_I(GloEphBody, acc, 2), .wire = W::F64},
    {.format = "%.17e", .rec = F::F64, .offset = AT(GloEphBody, tau), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(GloEphBody, dtau), .wire = W::F64},
    {.format = "%.17e", .rec = F::F64, .offset = AT(GloEphBody, gamma), .wire = W::F64},
    {.format = "%u", .rec = F::U32, .offset = AT(GloEphBody, tk), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(GloEphBody, p), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(GloEphBody, ft), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(GloEphBody, age), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(GloEphBody, flags), .wire = W::U32},
};

// IonUtcBody comes from the header, so callers may fill it themselves or through
// NavLog_IonUtcBodyOf. Alpha and beta take 64 bytes, the two integers and two doubles of the UTC
// polynomial 24, and the five leap-second integers 20, together 108.
constexpr LogField kIonUtcFields[] = {
    {.format = "%.15e", .rec = F::F64, .offset = AT_I(IonUtcBody, alpha, 0), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = AT_I(IonUtcBody, alpha, 1), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = AT_I(IonUtcBody, alpha, 2), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = AT_I(IonUtcBody, alpha, 3), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = AT_I(IonUtcBody, beta, 0), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = AT_I(IonUtcBody, beta, 1), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = AT_I(IonUtcBody, beta, 2), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = AT_I(IonUtcBody, beta, 3), .wire = W::F64},
    {.format = "%d", .rec = F::U32, .offset = AT(IonUtcBody, utcWeek), .wire = W::U32},
    {.format = "%d", .rec = F::U32, .offset = AT(IonUtcBody, tot), .wire = W::U32},
    {.format = "%.16e", .rec = F::F64, .offset = AT(IonUtcBody, a0), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(IonUtcBody, a1), .wire = W::F64},
    {.format = "%d", .rec = F::U32, .offset = AT(IonUtcBody, wnLsf), .wire = W::U32},
    {.format = "%d", .rec = F::U32, .offset = AT(IonUtcBody, dn), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(IonUtcBody, deltaTls), .wire = W::U32},
    {.format = "%d", .rec = F::I32, .offset = AT(IonUtcBody, deltaTlsf), .wire = W::U32},
    {.format = "%d", .rec = F::U32, .offset = AT(IonUtcBody, deltaTutc), .wire = W::U32},
};

#undef AT
#undef AT_I

// These strings are only the text traced on a refusal; the tests themselves stand in ArgsOk and
// the decoders. The names in them (pData, pEph and so on) need not match parameters here, but a
// changed length limit has to be changed in both places.
constexpr const char* kCheckEph =
    "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pEph!=NULL)";
constexpr const char* kCheckEphSpaced =
    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pEph != NULL)";
constexpr const char* kDecode256 = "(pData != NULL) && (maxByteLen >= 256) && (hd != NULL) && (pEph != NULL)";

// An ephemeris log: its abbreviated body opens with "<    " and ends with LF.
constexpr LogDescription EphLog(const LogField* fields, size_t count, const char* binaryCheck,
                                const char* decodeCheck, int minLength = 0) {
    // The body length is computed from the table, so it follows a table edit by itself. minLength
    // 0 means that Decode derives the shortest frame from the body length.
    return {
        .fields = fields,
        .count = static_cast<int>(count),
        .bodyLength = LogCodec_WireBytes(fields, static_cast<int>(count)),
        .abbrevLead = "<    ",
        .binaryCheck = binaryCheck,
        .decodeCheck = decodeCheck,
        .abbrevEnd = "\n",
        .minLength = minLength,
    };
}

// Passing the count instead of the array's size cuts the table off before the QZSS entries. The
// frame is 28 + 224 + 4 = 256 bytes, the number quoted in the decoder's check text.
constexpr LogDescription kGpsEph = EphLog(kGpsEphFields, kGpsEphFieldCount, kCheckEph, kDecode256);
// The whole table adds the 4-byte fit flag, so a frame is 28 + 228 + 4 = 260 bytes. The explicit
// minimum of 256 replaces the derived one in Decode, so a length from 256 to 259 passes that gate
// and goes on to the codec.
constexpr LogDescription kQzssEph =
    EphLog(kGpsEphFields, std::size(kGpsEphFields), kCheckEphSpaced, kDecode256, 256);
// 228 is the header's 28 bytes, the 196 of the body and the 4-byte checksum.
constexpr LogDescription kBdsEph =
    EphLog(kBdsEphFields, std::size(kBdsEphFields), kCheckEph,
           "(pData != NULL) && (maxByteLen >= 228) && (hd != NULL) && (pEph != NULL)");
// The decoders' minimum is the frame itself (a 256-byte minimum would refuse every
// real frame of these two logs).
constexpr LogDescription kGalEph =
    EphLog(kGalEphFields, std::size(kGalEphFields), kCheckEphSpaced,
           "(pData != NULL) && (maxByteLen >= 252) && (hd != NULL) && (pEph != NULL)");
// Same conversions as the log above but a 184-byte body, hence 28 + 184 + 4 = 216.
constexpr LogDescription kGalInav =
    EphLog(kGalInavFields, std::size(kGalInavFields), kCheckEphSpaced,
           "(pData != NULL) && (maxByteLen >= 216) && (hd != NULL) && (pEph != NULL)");
// The check text also names the two extra outputs of the GLONASS reader, the time offset and the
// day number. That reader tests kGloEphFrameLen itself and does not go through Decode; 28 + 144 +
// 4 gives the 176 quoted here.
constexpr LogDescription kGloEph =
    EphLog(kGloEphFields, std::size(kGloEphFields),
           "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pGLO!=NULL)",
           "(pData != NULL) && (maxByteLen >= 176) && (hd != NULL) && (pGLO != NULL) && (offs != NULL) && "
           "(NA != NULL)");
// Written out rather than built by EphLog because its abbreviated text has no closing line feed.
// The literal body length is held to the table by the static_assert for kIonUtcFields; 28 + 108 +
// 4 = 140.
constexpr LogDescription kIonUtc{
    .fields = kIonUtcFields,
    .count = static_cast<int>(std::size(kIonUtcFields)),
    .bodyLength = 108,
    .abbrevLead = "<    ",
    .binaryCheck = "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pIU !=NULL)",
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 140) && (hd != NULL) && (pIU != NULL)",
    .abbrevEnd = "",
};

// Pins each table to its wire size at compile time, so an entry lost, added or given the wrong
// width stops the build instead of shifting fields in a frame. For GPS: 8 integers of 4 bytes and
// 24 doubles, 32 + 192 = 224.
static_assert(LogCodec_WireBytes(kGpsEphFields, kGpsEphFieldCount) == 224);
static_assert(LogCodec_WireBytes(kGpsEphFields, std::size(kGpsEphFields)) == 228);
static_assert(LogCodec_WireBytes(kBdsEphFields, std::size(kBdsEphFields)) == 196);
static_assert(LogCodec_WireBytes(kGalEphFields, std::size(kGalEphFields)) == 220);
static_assert(LogCodec_WireBytes(kGalInavFields, std::size(kGalInavFields)) == 184);
static_assert(LogCodec_WireBytes(kGloEphFields, std::size(kGloEphFields)) == 144);
static_assert(LogCodec_WireBytes(kIonUtcFields, std::size(kIonUtcFields)) == 108);

// Upper limits in metres of accuracy indices 0 to 14, in rising order, which the first-match
// search in NavLog_UraIndex relies on. Anything above the last limit is index 15.
constexpr double kUraBounds[15] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24,  48,
                                   96,  192, 384,  768,  1536, 3072,  6144};

// Shared gate of the encoders. The same minimum buffer size is asked for text and binary, however
// short the log turns out. It has to pass before hd or the record is dereferenced, as PrnOf's
// argument and LongHeader do.
bool ArgsOk(const void* out, int size, const LogHeaderInfo* hd, const void* record) {
    return out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && record != nullptr;
}

// The binary forms of these logs always carry the long header.
LogHeaderInfo LongHeader(const LogHeaderInfo* hd) {
    // Works on a copy because the caller's header is const and may be used again for a text log,
    // where isShort is left as given.
    LogHeaderInfo h = *hd;
    h.isShort = 0;
    return h;
}

// PRN of a record of `sys`, 0 when it belongs to another system.
int PrnOf(int sat, int sys) {
    int prn = 0;
    // Zero can stand for "another system" because the callers test the result as a flag and go on
    // only with a non-zero PRN.
    return satsys(sat, &prn) == sys ? prn : 0;
}

double GpsSeconds(GnssTime t) {
    // Seconds of the GPS week; the null pointer drops the week number. The logs that use this
    // carry the week in a field of its own or not at all.
    return time2gpst(t, nullptr);
}

// Corrected mean motion in rad/s: the root of GM over the cubed axis, plus the broadcast
// correction. An axis of 26,560,000 m gives about 1.4586e-4. An axis of 0 gives infinity and a
// negative one NaN, both of which NavLog_RoundedN turns into a finite number for the frame.
double MeanMotion(const Ephemeris& e) {
    return std::sqrt(kGm / (e.semiMajorAxis * e.semiMajorAxis * e.semiMajorAxis)) + e.meanMotionDelta;
}

// The orbit and clock terms the GPS, BeiDou and Galileo bodies carry under the same
// names, copied as they are both ways.
template <typename Body>
constexpr std::pair<double Ephemeris::*, double Body::*> kOrbitTerms[] = {
    {&Ephemeris::meanMotionDelta, &Body::dn},
    {&Ephemeris::meanAnomaly, &Body::m0},
    {&Ephemeris::eccentricity, &Body::ecc},
    {&Ephemeris::perigee, &Body::omega},
    {&Ephemeris::cuc, &Body::cuc},
    {&Ephemeris::cus, &Body::cus},
    {&Ephemeris::crc, &Body::crc},
    {&Ephemeris::crs, &Body::crs},
    {&Ephemeris::cic, &Body::cic},
    {&Ephemeris::cis, &Body::cis},
    {&Ephemeris::inclination, &Body::i0},
    {&Ephemeris::inclinationRate, &Body::idot},
    {&Ephemeris::ascendingNode, &Body::omega0},
    {&Ephemeris::ascendingNodeRate, &Body::omegaDot},
    {&Ephemeris::af0, &Body::af0},
    {&Ephemeris::af1, &Body::af1},
    {&Ephemeris::af2, &Body::af2},
};

// Copies the shared terms by walking a list of member-pointer pairs built for the given body type.
// Since OrbitFromBody walks the same list, a term added there is handled in both directions and
// for all three bodies, provided each has a member of that name.
template <typename Body>
void OrbitToBody(const Ephemeris& e, Body* b) {
    for (const auto& [eph, body] : kOrbitTerms<Body>) b->*body = e.*eph;
}

template <typename Body>
void OrbitFromBody(const Body& b, Ephemeris* e) {
    for (const auto& [eph, body] : kOrbitTerms<Body>) e->*eph = b.*body;
}

// Fills the body that GPSEPHEM and QZSSEPHEMERIS share; the caller has already checked the system
// and supplies the PRN. The body is cleared first, so a member not set here goes out as zero.
void GpsBodyOf(const Ephemeris& e, int prn, GpsEphBody* b) {
    *b = GpsEphBody{};
    b->prn = static_cast<uint32_t>(prn);
    b->tow = GpsSeconds(e.ttr);
    // Widened through 16 bits so that a negative health keeps its bit pattern: -1 becomes 65535,
    // not 4294967295.
    b->health = static_cast<uint16_t>(e.health);
    // The record has one issue number and one week, so both log fields of each pair receive the
    // same value. The decoder reads back iode1 and week and ignores the twins.
    b->iode1 = b->iode2 = static_cast<uint32_t>(e.iode);
    b->week = b->zweek = static_cast<uint32_t>(e.week);
    b->toe = e.toeSeconds;
    b->a = e.semiMajorAxis;
    OrbitToBody(e, b);
    b->iodc = static_cast<uint32_t>(e.iodc);
    b->toc = GpsSeconds(e.toc);
    b->tgd = e.groupDelay[0];
    b->nText = MeanMotion(e);
    // Rounded from the value the text prints, so the two forms of the log differ by no more than
    // the rounding unless the limit in NavLog_RoundedN applies.
    b->nBinary = NavLog_RoundedN(b->nText);
    const double ura = NavLog_UraMetres(e.uraIndex);
    b->ura = ura * ura;
    // The record's interval in hours shrinks to a flag: 4.0 and 2.0 both give 1, and 0 gives 0.
    // The limit of 0.1 avoids comparing a double with exactly zero.
    b->fit = e.fitInterval > 0.1 ? 1 : 0;
}

// Rebuilds the record from a decoded body. The caller has cleared the record, so what the body
// lacks stays zero, such as the fit interval of a GPS frame.
void EphOfGpsBody(const GpsEphBody& b, int sat, Ephemeris* e) {
    e->sat = static_cast<int16_t>(sat);
    const int week = static_cast<int>(b.week);
    e->week = week;
    // Reception time, toe and toc are each rebuilt as seconds within the one week the body
    // carries. That holds when the three lie in the same GPS week.
    e->ttr = gpst2time(week, b.tow);
    e->toeSeconds = b.toe;
    e->toe = gpst2time(week, b.toe);
    e->toc = gpst2time(week, b.toc);
    e->health = static_cast<int16_t>(b.health);
    e->iode = static_cast<int32_t>(b.iode1);
    e->iodc = static_cast<int32_t>(b.iodc);
    // The body has metres squared, so the root comes first: 32 gives 5.66 m, which is above 4.85
    // and within 6.85, so index 3, as it was before encoding. A negative variance gives NaN, which
    // passes no limit and ends as index 15.
    e->uraIndex = NavLog_UraIndex(std::sqrt(b.ura));
    e->semiMajorAxis = b.a;
    OrbitFromBody(b, e);
    e->groupDelay[0] = b.tgd;
}

// Fills the BeiDou body. The week is taken from the record as it is, while toc is converted from
// GPS time to BeiDou time; EphOfBdsBody accordingly reads the week as a BeiDou week.
void BdsBodyOf(const Ephemeris& e, int prn, BdsEphBody* b) {
    *b = BdsEphBody{};
    b->prn = static_cast<uint32_t>(prn);
    b->week = static_cast<uint32_t>(e.week);
    b->ura = NavLog_UraMetres(e.uraIndex);
    b->health = static_cast<uint16_t>(e.health);
    b->tgd1 = e.groupDelay[0];
    b->tgd2 = e.groupDelay[1];
    b->aodc = static_cast<uint32_t>(e.iodc);
    // Cuts the fraction off and goes through a signed 64-bit integer, because converting a
    // negative double straight to an unsigned type is undefined in C++. With the detour -1.0 wraps
    // to 4294967295 on every platform. toe below is treated alike.
    b->toc = static_cast<uint32_t>(static_cast<int64_t>(time2bdt(gpst2bdt(e.toc), nullptr)));
    b->aode = static_cast<uint32_t>(e.iode);
    b->toe = static_cast<uint32_t>(static_cast<int64_t>(e.toeSeconds));
    b->rootA = std::sqrt(e.semiMajorAxis);
    OrbitToBody(e, b);
}

// Fills the body of both Galileo logs. The single health word is split into its signal parts here,
// and EphOfGalBody puts them together at the same bit positions.
void GalBodyOf(const Ephemeris& e, int prn, GalEphBody* b) {
    *b = GalEphBody{};
    const auto h = static_cast<uint16_t>(e.health);
    b->prn = static_cast<uint32_t>(prn);
    // Bit 0 is the E1B validity, bits 1-2 the E1B health, bit 6 the E5b validity and bits 7-8 the
    // E5b health. A word of 0x143 gives validity 1 and health 1 for E1B, and validity 1 and health
    // 2 for E5b.
    b->e1bHealth = (h >> 1) & 3u;
    b->e5bHealth = (h >> 7) & 3u;
    b->e1bDvs = h & 1u;
    b->e5bDvs = (h >> 6) & 1u;
    // Cut to 8 bits because both tables send it as a single byte; text and binary then show the
    // same value.
    b->sisa = static_cast<uint8_t>(e.uraIndex);
    b->iodNav = static_cast<uint32_t>(e.iode);
    b->t0e = static_cast<int32_t>(e.toeSeconds);
    // Whole seconds of the GPS week, with the fraction dropped. The week of toc is not kept, as
    // the body has no place for it.
    b->t0c = static_cast<int32_t>(GpsSeconds(e.toc));
    b->rootA = std::sqrt(e.semiMajorAxis);
    OrbitToBody(e, b);
    b->bgdA = e.groupDelay[0];
    b->bgdB = e.groupDelay[1];
}

void EphOfGalBody(const GalEphBody& b, int sat, Ephemeris* e) {
    e->sat = static_cast<int16_t>(sat);
    // Inverse of the split in GalBodyOf: 1, 1 << 1, 1 << 6 and 2 << 7 add up to 0x143 again. The
    // masks keep an oversized byte from a frame out of its neighbours' bits. Bits 3 to 5 and those
    // above 8 are not in the log and come back as zero.
    e->health = static_cast<int16_t>((b.e1bDvs & 1u) | (b.e1bHealth & 3u) << 1 | (b.e5bDvs & 1u) << 6 |
                                     (b.e5bHealth & 3u) << 7);
    e->uraIndex = static_cast<int32_t>(b.sisa);
    e->iode = static_cast<int32_t>(b.iodNav);
    e->toeSeconds = b.t0e;
    // With no week in the body both times are placed in GPS week 0, and the record's week stays 0.
    // A caller that needs absolute times has to supply the week itself, and must not compare these
    // with times from other decoders as they stand.
    e->toe = gpst2time(0, b.t0e);
    e->toc = gpst2time(0, b.t0c);
    e->semiMajorAxis = b.rootA * b.rootA;
    OrbitFromBody(b, e);
    e->groupDelay[0] = b.bgdA;
    e->groupDelay[1] = b.bgdB;
}

// GLONASS time (UTC + 3 h) of a GPS time.
GnssTime GloTime(GnssTime t) {
    return timeadd(gpst2utc(t), 10800.0);
}

// Whole seconds since midnight in GLONASS time. time2sec splits the time into the start of its day
// and the seconds after it; only the latter is wanted here, while the reader uses the former.
uint32_t GloSecondsOfDay(GnssTime t) {
    GnssTime day;
    const double s = time2sec(GloTime(t), &day);
    return static_cast<uint32_t>(s);
}

// Fills the GLONASS body. The offset and day number are not part of the ephemeris record, so the
// caller passes them in and they are stored unchanged.
void GloBodyOf(const GloEphemeris& g, int offs, int dayNumber, GloEphBody* b) {
    *b = GloEphBody{};
    // Slot 1 is sent as 38 and slot 24 as 61. The reader subtracts 37 and finds the satellite from
    // the slot alone, so slot and satellite number of the record must agree.
    b->sloto = static_cast<uint32_t>(g.slot + 37);
    // Moves the signed channel number into the non-negative range: channel -7 is sent as 0 and
    // channel 6 as 13.
    b->freqo = static_cast<uint32_t>(g.frequency + 7);
    b->satType = static_cast<uint8_t>(g.satType);
    int week = 0;
    const double sow = time2gpst(g.toe, &week);
    b->eweek = static_cast<uint32_t>(week);
    // Milliseconds of the GPS week. A full week is 604,800,000, which fits 32 bits; fractions of a
    // millisecond are cut off.
    b->etime = static_cast<uint32_t>(static_cast<int64_t>(sow * 1000.0));
    b->toffset = static_cast<uint32_t>(offs);
    b->nt = static_cast<uint32_t>(dayNumber);
    // Number of the quarter hour of the GLONASS day that toe falls in: 01:15:00 is second 4500,
    // and 4500 / 900 = 5.
    b->issue = GloSecondsOfDay(g.toe) / 900u;
    // The flags word is divided between two fields: the bits from 5 up go here, the low four into
    // flags. A word of 0x2B gives health 1 and flags 0xB. Bit 4 is in neither field, so it does
    // not survive a round trip.
    b->health = static_cast<uint32_t>(g.flags) >> 5;
    for (int i = 0; i < 3; ++i) {
        b->pos[i] = g.position[i];
        b->vel[i] = g.velocity[i];
        b->acc[i] = g.acceleration[i];
    }
    b->tau = g.tauN;
    b->dtau = g.dTauN;
    b->gamma = g.gammaN;
    b->tk = GloSecondsOfDay(g.tof);
    b->p = g.mode;
    b->ft = g.accuracyIndex;
    b->age = g.age;
    b->flags = g.flags & 0xF;
}

// A GPS body plus the fit flag. The flag returns as 4 hours or 0, so an interval of 2 hours that
// was encoded as 1 is read back as 4.
void EphOfQzssBody(const GpsEphBody& b, int sat, Ephemeris* e) {
    EphOfGpsBody(b, sat, e);
    e->fitInterval = b.fit != 0 ? 4.0 : 0.0;
}

// Rebuilds the record from a BeiDou body. toeSeconds keeps the BeiDou seconds of week as sent,
// while toe and toc are converted to GPS time like the times of the other systems. The reception
// time is not in the log and stays cleared.
void EphOfBdsBody(const BdsEphBody& b, int sat, Ephemeris* e) {
    const int week = static_cast<int>(b.week);
    e->sat = static_cast<int16_t>(sat);
    e->week = week;
    e->uraIndex = NavLog_UraIndex(b.ura);
    e->health = static_cast<int16_t>(b.health);
    e->groupDelay[0] = b.tgd1;
    e->groupDelay[1] = b.tgd2;
    e->iodc = static_cast<int32_t>(b.aodc);
    e->toc = bdt2gpst(bdt2time(week, b.toc));
    e->iode = static_cast<int32_t>(b.aode);
    e->toeSeconds = b.toe;
    e->toe = bdt2gpst(bdt2time(week, b.toe));
    e->semiMajorAxis = b.rootA * b.rootA;
    OrbitFromBody(b, e);
}

// An ephemeris log of one system: its description, names and the conversions
// between the record and the log's body.
template <typename Body>
struct EphLogKind {
    // A reference rather than a copy; it points to the constant descriptions above, which live as
    // long as the program.
    const LogDescription& desc;
    LogNames names;
    int sys;
    // The two conversions are plain function pointers so that one set of templates serves five
    // logs. toBody expects a PRN already checked against sys, and fromBody expects a cleared
    // record and a valid satellite number.
    void (*toBody)(const Ephemeris&, int prn, Body*);
    void (*fromBody)(const Body&, int sat, Ephemeris*);
};

constexpr EphLogKind<GpsEphBody> kGpsLog{.desc = kGpsEph,
                                         .names = {"GPSEPHEMA", "GPSEPHEM"},
                                         .sys = SYS_GPS,
                                         .toBody = GpsBodyOf,
                                         .fromBody = EphOfGpsBody};
// Differs from the GPS entry in the longer table, the system and the decoder that also reads the
// fit flag. Encoding is shared, since GpsBodyOf fills the flag for both.
constexpr EphLogKind<GpsEphBody> kQzssLog{.desc = kQzssEph,
                                          .names = {"QZSSEPHEMERISA", "QZSSEPHEMERIS"},
                                          .sys = SYS_QZS,
                                          .toBody = GpsBodyOf,
                                          .fromBody = EphOfQzssBody};
constexpr EphLogKind<BdsEphBody> kBdsLog{.desc = kBdsEph,
                                         .names = {"BDSEPHEMERISA", "BDSEPHEMERIS"},
                                         .sys = SYS_CMP,
                                         .toBody = BdsBodyOf,
                                         .fromBody = EphOfBdsBody};
constexpr EphLogKind<GalEphBody> kGalLog{.desc = kGalEph,
                                         .names = {"GALEPHEMERISA", "GALEPHEMERIS"},
                                         .sys = SYS_GAL,
                                         .toBody = GalBodyOf,
                                         .fromBody = EphOfGalBody};
// Uses the same system and conversions as GALEPHEMERIS; the description alone changes the layout
// of the log.
constexpr EphLogKind<GalEphBody> kGalInavLog{.desc = kGalInav,
                                             .names = {"GALINAVEPHEMERISA", "GALINAVEPHEMERIS"},
                                             .sys = SYS_GAL,
                                             .toBody = GalBodyOf,
                                             .fromBody = EphOfGalBody};

// Common steps of an ephemeris log: refusal, system, body, engine.
template <typename Body>
int EncodeText(const EphLogKind<Body>& k, char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph,
               int form) {
    // A refused text log gives 0, which reads as "nothing written". The check comes first because
    // the lines below dereference the record.
    if (!ArgsOk(out, size, hd, eph)) return 0;
    const int prn = PrnOf(eph->sat, k.sys);
    if (!prn) return kEphOtherSystem;
    Body b;
    k.toBody(*eph, prn, &b);
    return LogCodec_EncodeText(k.desc, k.names, out, size, hd, &b, form);
}

// Binary counterpart of EncodeText. The long header is forced here, after the checks, so the
// caller's isShort has no effect on the frame.
template <typename Body>
int EncodeBinary(const EphLogKind<Body>& k, uint8_t* out, int size, const LogHeaderInfo* hd,
                 const Ephemeris* eph) {
    // The refusal is left to the codec: it receives the caller's arguments with a null record, and
    // its result is returned. This way the binary logs share the refusal of the codec and its
    // check text instead of repeating it here.
    if (!ArgsOk(out, size, hd, eph)) return LogCodec_EncodeBinary(k.desc, out, size, hd, nullptr);
    const int prn = PrnOf(eph->sat, k.sys);
    if (!prn) return kEphOtherSystem;
    Body b;
    k.toBody(*eph, prn, &b);
    const LogHeaderInfo h = LongHeader(hd);
    return LogCodec_EncodeBinary(k.desc, out, size, &h, &b);
}

// Decodes the body, maps the PRN back; clears the outputs on any failure.
template <typename Body>
int Decode(const EphLogKind<Body>& k, const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph) {
    const LogDescription& d = k.desc;
    // The derived minimum counts the long header, the body and the checksum, for Galileo 28 + 220
    // + 4 = 252. A call refused at this point returns before anything is written, so header and
    // record keep their old contents.
    if (!(frame && length >= (d.minLength ? d.minLength : HEADER_LEN + d.bodyLength + 4) && hd && eph)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", d.decodeCheck);
        return kLogRefused;
    }
    // Cleared before decoding, since the fromBody functions set just the fields the log carries.
    // It also means that a failure below leaves an empty record.
    std::memset(eph, 0, sizeof *eph);
    Body b;
    if (LogCodec_DecodeBinary(d, frame, length, hd, &b, static_cast<int>(sizeof b)) == 0) {
        // The body's PRN counts within the system, and the record needs the program-wide satellite
        // number. A PRN that satno cannot map is treated like a damaged frame: nothing is copied
        // and the header is reset as well.
        const int sat = satno(k.sys, static_cast<int>(b.prn));
        if (sat > 0) {
            k.fromBody(b, sat, eph);
            return 0;
        }
    }
    *hd = LogHeaderInfo{};
    return kLogRefused;
}

}  // namespace

// Nominal accuracy in metres of an index. Up to 5 the value grows by the root of two per step,
// beyond that it doubles: 0 gives 2, 3 gives 5.66, 5 gives 11.3, 6 gives 16 and 15 gives 8192.
// Each value for 0 to 15 lies within its own limit in kUraBounds, so NavLog_UraIndex returns the
// same index.
double NavLog_UraMetres(int index) {
    return index <= 5 ? std::pow(2.0, 1.0 + index / 2.0) : std::pow(2.0, index - 2.0);
}

int NavLog_UraIndex(double metres) {
    for (int i = 0; i < 15; ++i)
        if (metres <= kUraBounds[i]) return i;
    return 15;
}

// Rounds a mean motion to whole units of 1e-13 through a 32-bit count, as a scaled integer field
// would hold it. For 1.4586e-4 the count is about 1,458,600,000, within range; the largest value
// it can return is about 2.147e-4.
double NavLog_RoundedN(double n) {
    const double scaled = n * 1e13 + 0.5;
    int32_t count;
    // NaN has to be caught before the range tests, since it fails both comparisons and would reach
    // the cast, which is undefined for it. Values outside the 32-bit range, infinities included,
    // are held at its ends for the same reason.
    if (std::isnan(scaled))
        count = 0;
    else if (scaled >= 2147483647.0)
        count = 2147483647;
    else if (scaled <= -2147483648.0)
        count = -2147483647 - 1;
    else
        count = static_cast<int32_t>(scaled);
    return count / 1e13;
}

// Whole days from 1 January of the latest leap year, counting that day as 0. 1 March 2024 gives 60
// and 1 January 2025 gives 366. The time is taken in the scale it arrives in; no shift to UTC or
// GLONASS time happens here, so the caller chooses where the day begins.
int NavLog_GloDayNumber(GnssTime tof) {
    // Civil calendar of the whole days since 1970 (proleptic Gregorian), so that the
    // count holds past 2099 too.
    auto floorDiv = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    // Rounds down where C++ division would round toward zero, so a time before 1970 falls on the
    // right day: second -1 is day -1, not day 0.
    const int64_t days = floorDiv(tof.time, 86400);
    // Shifts the origin to 1 March of year 0. With years starting in March the leap day is the
    // last day of a year, which keeps the month arithmetic below free of special cases.
    const int64_t z = days + 719468;
    // The calendar repeats after 400 years or 146097 days. For 1 March 2024, day 19783 becomes z =
    // 739251, era 5 and day 8766 of the era.
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Year within the era; the three corrections take out the leap days that dividing by 365 would
    // count as part of a year. Day 8766 gives (8766 - 6) / 365 = 24, and the next line then gives
    // day 0 of that March year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March, 0 to 11. The values 10 and 11 are January and February, which
    // belong to the next civil year, so the line below adds one for them.
    const int64_t mp = (5 * doy + 2) / 153;
    int64_t year = yoe + era * 400 + (mp >= 10 ? 1 : 0);
    auto leap = [](int64_t y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); };
    while (!leap(year)) --year;
    // Days from 1970-01-01 to 1 January of that year.
    const int64_t y = year - 1;
    // 365 days a year since 1970 plus the leap days in between. 492, 19 and 4 are the multiples of
    // 4, 100 and 400 up to 1969. For 2024, y is 2023: 19710 + 13 - 1 + 1 = 19723, and 19783 -
    // 19723 = 60.
    const int64_t startDays =
        365 * (y - 1969) + (floorDiv(y, 4) - 492) - (floorDiv(y, 100) - 19) + (floorDiv(y, 400) - 4);
    // The subtraction is done in integer seconds and only the small difference becomes a double,
    // so the fraction in sec keeps its precision.
    const double diff = static_cast<double>(tof.time - startDays * 86400) + tof.sec;
    return static_cast<int>(diff / 86400.0);
}

// ---- GPS ----

int PtlNovatelOut_SetGpsEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph, int form) {
    // The wrappers from here to the Galileo logs pick the log and leave the work to the templates.
    // The text forms return 0 on bad arguments and kEphOtherSystem for a satellite of another
    // system; form chooses between the two text styles.
    return EncodeText(kGpsLog, out, size, hd, eph, form);
}

int PtlNovatelOut_SetGpsEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph) {
    return EncodeBinary(kGpsLog, out, size, hd, eph);
}

int PtlNovatelOut_GetGpsEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph) {
    return Decode(kGpsLog, frame, length, hd, eph);
}

// ---- QZSS ----

int PtlNovatelOut_SetQzssEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph, int form) {
    return EncodeText(kQzssLog, out, size, hd, eph, form);
}

int PtlNovatelOut_SetQzssEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph) {
    return EncodeBinary(kQzssLog, out, size, hd, eph);
}

int PtlNovatelOut_GetQzssEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph) {
    // The record comes back as from a GPS frame, with the satellite looked up among the QZSS
    // numbers and the fit interval set from the flag.
    return Decode(kQzssLog, frame, length, hd, eph);
}

// ---- BeiDou ----

int PtlNovatelOut_SetBdsEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph, int form) {
    return EncodeText(kBdsLog, out, size, hd, eph, form);
}

int PtlNovatelOut_SetBdsEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph) {
    return EncodeBinary(kBdsLog, out, size, hd, eph);
}

int PtlNovatelOut_GetBdsEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph) {
    return Decode(kBdsLog, frame, length, hd, eph);
}

// ---- Galileo ----

int PtlNovatelOut_SetGalEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph, int form) {
    return EncodeText(kGalLog, out, size, hd, eph, form);
}

int PtlNovatelOut_SetGalEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph) {
    return EncodeBinary(kGalLog, out, size, hd, eph);
}

int PtlNovatelOut_GetGalEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph) {
    // Toe and toc of the result lie in GPS week 0, as they do for the INAV log below.
    return Decode(kGalLog, frame, length, hd, eph);
}

int PtlNovatelOut_SetGalINavEphA(char* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph,
                                 int form) {
    return EncodeText(kGalInavLog, out, size, hd, eph, form);
}

int PtlNovatelOut_SetGalINavEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const Ephemeris* eph) {
    return EncodeBinary(kGalInavLog, out, size, hd, eph);
}

int PtlNovatelOut_GetGalINavEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, Ephemeris* eph) {
    return Decode(kGalInavLog, frame, length, hd, eph);
}

// ---- GLONASS ----

int PtlNovatelOut_SetGloEphA(char* out, int size, const LogHeaderInfo* hd, const GloEphemeris* eph, int offs,
                             int dayNumber, int form) {
    // Follows the steps of EncodeText without the template, since the GLONASS record is of another
    // type and two more values have to reach the body.
    if (!ArgsOk(out, size, hd, eph)) return 0;
    // The PRN serves only as a test of the system; the slot in the log comes from the record's own
    // slot field.
    if (!PrnOf(eph->sat, SYS_GLO)) return kEphOtherSystem;
    GloEphBody b;
    GloBodyOf(*eph, offs, dayNumber, &b);
    return LogCodec_EncodeText(kGloEph, {"GLOEPHEMERISA", "GLOEPHEMERIS"}, out, size, hd, &b, form);
}

int PtlNovatelOut_SetGloEphB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloEphemeris* eph,
                             int offs, int dayNumber) {
    // The codec makes the refusal, as in the ephemeris template; the checks must come before
    // LongHeader reads the header.
    if (!ArgsOk(out, size, hd, eph)) return LogCodec_EncodeBinary(kGloEph, out, size, hd, nullptr);
    if (!PrnOf(eph->sat, SYS_GLO)) return kEphOtherSystem;
    GloEphBody b;
    GloBodyOf(*eph, offs, dayNumber, &b);
    const LogHeaderInfo h = LongHeader(hd);
    return LogCodec_EncodeBinary(kGloEph, out, size, &h, &b);
}

int PtlNovatelOut_GetGloEphB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloEphemeris* eph,
                             int* offs, int* NA) {
    // The two extra outputs are required as well. A call refused here leaves the outputs as they
    // were; past this point the record, offset and day number are zero until a frame has been
    // decoded.
    if (!(frame && length >= kGloEphFrameLen && hd && eph && offs && NA)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", kGloEph.decodeCheck);
        return kLogRefused;
    }
    *eph = GloEphemeris{};
    *offs = 0;
    *NA = 0;
    GloEphBody b;
    if (LogCodec_DecodeBinary(kGloEph, frame, length, hd, &b, sizeof b) != 0) return kLogRefused;
    // Converted to a signed integer before the subtraction, so that a value below 37 becomes a
    // negative slot instead of a huge unsigned one. satno then decides whether the slot exists,
    // and if not the header is cleared too. The channel number is restored in the same way.
    const int slot = static_cast<int>(b.sloto) - 37;
    const int sat = satno(SYS_GLO, slot);
    if (sat <= 0) {
        *hd = LogHeaderInfo{};
        return kLogRefused;
    }
    eph->sat = static_cast<int16_t>(sat);
    eph->slot = static_cast<int16_t>(slot);
    eph->frequency = static_cast<int32_t>(b.freqo) - 7;
    eph->satType = static_cast<int32_t>(b.satType);
    eph->toe = gpst2time(static_cast<int>(b.eweek), b.etime / 1000.0);
    *offs = static_cast<int>(b.toffset);
    *NA = static_cast<int>(b.nt);
    // The frame time: Tk seconds into the GLONASS day of toe.
    GnssTime day;
    // Only the day is kept: the start of the GLONASS day that contains toe, still on the clock
    // three hours ahead of UTC.
    time2sec(GloTime(eph->toe), &day);
    // Taking off 10800 s brings the sum back to UTC before the change to GPS time. The constant is
    // a double, so tk may be smaller: 3600 - 10800 = -7200 is 22:00 UTC of the day before, where
    // an unsigned subtraction would wrap.
    eph->tof = utc2gpst(timeadd(day, b.tk - 10800.0));
    // Joins the two parts that GloBodyOf separated: 0xB with 1 << 5 gives 0x2B.
    eph->flags = b.flags | static_cast<int32_t>(b.health << 5);
    for (int i = 0; i < 3; ++i) {
        eph->position[i] = b.pos[i];
        eph->velocity[i] = b.vel[i];
        eph->acceleration[i] = b.acc[i];
    }
    eph->tauN = b.tau;
    eph->dTauN = b.dtau;
    eph->gammaN = b.gamma;
    eph->mode = b.p;
    eph->accuracyIndex = b.ft;
    eph->age = b.age;
    return 0;
}

// ---- IONUTC ----

void NavLog_IonUtcBodyOf(const IonUtcRecord* r, IonUtcBody* b) {
    *b = IonUtcBody{};
    // A missing record yields a body of zeros, not a refusal, so a log can still be written from
    // it.
    if (!r) return;
    for (int i = 0; i < 4; ++i) {
        // The eight ionosphere terms lie in one array, the four alphas first and the four betas
        // after them.
        b->alpha[i] = r->ionGps[i];
        b->beta[i] = r->ionGps[4 + i];
    }
    const UtcParams& u = r->utcGps;
    // Week and second counts pass through a signed 64-bit integer, so that a negative value wraps
    // modulo 2^32 in a defined way. deltaTutc has no source in the record and keeps the zero from
    // the clearing above.
    b->utcWeek = static_cast<uint32_t>(static_cast<int64_t>(u.refWeek));
    b->tot = static_cast<uint32_t>(static_cast<int64_t>(u.refTime));
    b->a0 = u.utcBias;
    b->a1 = u.utcDrift;
    b->wnLsf = static_cast<uint32_t>(static_cast<int64_t>(u.leapWeek));
    b->dn = static_cast<uint32_t>(static_cast<int64_t>(u.leapDay));
    b->deltaTls = static_cast<int32_t>(u.leapNow);
    b->deltaTlsf = static_cast<int32_t>(u.leapFuture);
}

int PtlNovatelOut_SetIonUtcA(char* out, int size, const LogHeaderInfo* hd, const IonUtcBody* body, int form) {
    // No check is made here, as nothing is dereferenced; the codec gets the arguments as they
    // came.
    return LogCodec_EncodeText(kIonUtc, {"IONUTCA", "IONUTC"}, out, size, hd, body, form);
}

int PtlNovatelOut_SetIonUtcB(uint8_t* out, int size, const LogHeaderInfo* hd, const IonUtcBody* body) {
    // Needed here, unlike in the text form, because LongHeader reads the header before the codec
    // sees it.
    if (!ArgsOk(out, size, hd, body)) return LogCodec_EncodeBinary(kIonUtc, out, size, hd, nullptr);
    const LogHeaderInfo h = LongHeader(hd);
    return LogCodec_EncodeBinary(kIonUtc, out, size, &h, body);
}

int PtlNovatelOut_GetIonUtcB(const uint8_t* frame, int length, LogHeaderInfo* hd, IonUtcBody* body) {
    return LogCodec_DecodeBinary(kIonUtc, frame, length, hd, body, sizeof *body);
}

// ---- almanac lists ----

namespace {

// Log name for an almanac message number, used when the caller of AlmanacListText gives none. An
// unknown number gives null, and the list is then refused with 0.
const char* AlmanacName(int messageId) {
    switch (messageId) {
        case 73:
            return "ALMANAC";
        case 718:
            return "GLOALMANAC";
        case 1120:
            return "GALALMANAC";
        case 1346:
            return "QZSSALMANAC";
        case 1584:
            return "BDSALMANAC";
        default:
            return nullptr;
    }
}

// An almanac list in text: the count, then a row a satellite. QZSS rows end with the
// PRN-page health and the health; the others with the SV configuration, the health and
// two zeros.  `name` null: the name of the header's message.
int AlmanacListText(char* out, int size, const LogHeaderInfo* hd, const Almanac* list, int count, int form,
                    const char* name, bool qzss) {
    // An empty list may come with a null pointer, since no row is read then; a negative count is
    // treated as empty further down.
    if (!out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || (!list && count > 0)) return 0;
    if (!name) name = AlmanacName(hd->messageId);
    if (!name) return 0;
    if (count < 0) count = 0;
    const bool ascii = form != 0;
    // LogText keeps the write position and the ok flag, so the adds below need no check of their
    // own. The row loop looks at ok and stops once the text has failed.
    LogText t = LogText::Named(out, size, hd, name, form);
    t.add(ascii ? "%d," : "<     %d\r\n", count);
    for (int i = 0; i < count && t.ok; ++i) {
        const Almanac& a = list[i];
        int prn = 0;
        // Only the PRN is used; the system is not compared with the log's name, so the caller has
        // to pass a list of one system.
        satsys(a.sat, &prn);
        t.add(ascii ? "%u,%u,%.1f,%.6e,%.8e,%.7e,%.7e,%.7e,%.8e,%.8e,%.8e,%.7e,%.8e,"
                    : "<          %u %u %.1f %.6e %.8e %.7e %.7e %.7e %.8e %.8e %.8e %.7e %.8e ",
              static_cast<unsigned>(prn), static_cast<unsigned>(a.week), a.toaSeconds, a.eccentricity,
              a.ascendingNodeRate, a.ascendingNode, a.perigee, a.meanAnomaly, a.af0, a.af1, 0.0,
              a.semiMajorAxis, a.inclination);
        const char* sep = ascii ? "," : " ";
        // Each abbreviated row ends its line. In ASCII the rows run on and a comma separates them,
        // except after the last: of two rows the first ends in a comma and the second in nothing,
        // ready for the closing.
        const char* end = !ascii ? "\r\n" : i + 1 < count ? "," : "";
        const auto health = static_cast<uint16_t>(a.health);
        if (qzss)
            t.add("%u%s%u%s", 0u, sep, static_cast<unsigned>(health), end);
        else
            t.add("%u%s%u%s%u%s%u%s", static_cast<unsigned>(a.svConfig), sep, 0u, sep, health & 0xFFu, sep,
                  0u, end);
    }
    // Only the ASCII form needs closing; the abbreviated text is complete after its last row.
    return ascii ? t.close() : t.length();
}

}  // namespace

int PtlNovatelOut_SetALMANACA(char* out, int size, const LogHeaderInfo* hd, const Almanac* list, int count,
                              int form) {
    return AlmanacListText(out, size, hd, list, count, form, nullptr, false);
}

// ---- BDSIONO ----

namespace {

// Satellite id and eight ionosphere coefficients of one BDSIONO log, 4 + 64 bytes on the wire. The
// first four coefficients print in exponent form, the last four with one decimal.
struct BdsIonoBody {
    int32_t id;
    double coeff[8];
};

#define IONO_AT(i) static_cast<uint16_t>(offsetof(BdsIonoBody, coeff) + (i) * sizeof(double))
// clang-format off
constexpr LogField kBdsIonoFields[] = {
    {.format = "%d", .rec = F::I32, .offset = static_cast<uint16_t>(offsetof(BdsIonoBody, id)), .wire = W::U32},
    {.format = "%.15e", .rec = F::F64, .offset = IONO_AT(0), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = IONO_AT(1), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = IONO_AT(2), .wire = W::F64},
    {.format = "%.15e", .rec = F::F64, .offset = IONO_AT(3), .wire = W::F64},
    {.format = "%.1lf", .rec = F::F64, .offset = IONO_AT(4), .wire = W::F64},
    {.format = "%.1lf", .rec = F::F64, .offset = IONO_AT(5), .wire = W::F64},
    {.format = "%.1lf", .rec = F::F64, .offset = IONO_AT(6), .wire = W::F64},
    {.format = "%.1lf", .rec = F::F64, .offset = IONO_AT(7), .wire = W::F64},
};
// clang-format on
#undef IONO_AT
static_assert(LogCodec_WireBytes(kBdsIonoFields, std::size(kBdsIonoFields)) == 68);

constexpr LogDescription kBdsIono{
    .fields = kBdsIonoFields,
    .count = static_cast<int>(std::size(kBdsIonoFields)),
    .bodyLength = 68,
    .abbrevLead = "<    ",
    .binaryCheck =
        "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pIon != NULL)",
    .decodeCheck =
        "(pData != NULL) && (maxByteLen >= 100) && (hd != NULL) && (nSatId != NULL) && (pIon != NULL)",
    .abbrevEnd = "",
};

// Copies 64 bytes, so ion must point to eight doubles. Both encoders test it for null before
// calling.
BdsIonoBody IonoBody(int satId, const double* ion) {
    BdsIonoBody b{};
    b.id = satId;
    std::memcpy(b.coeff, ion, sizeof b.coeff);
    return b;
}

}  // namespace

int PtlNovatelOut_SetBdsIonoA(char* out, int size, const LogHeaderInfo* hd, int satId, const double* ion,
                              int form) {
    // Only ion is tested here because IonoBody reads it at once; the other arguments go to the
    // codec unexamined.
    if (!ion) return 0;
    const BdsIonoBody b = IonoBody(satId, ion);
    return LogCodec_EncodeText(kBdsIono, {"BDSIONOA", "BDSIONO"}, out, size, hd, &b, form);
}

int PtlNovatelOut_SetBdsIonoB(uint8_t* out, int size, const LogHeaderInfo* hd, int satId, const double* ion) {
    if (!ArgsOk(out, size, hd, ion)) return LogCodec_EncodeBinary(kBdsIono, out, size, hd, nullptr);
    const BdsIonoBody b = IonoBody(satId, ion);
    const LogHeaderInfo h = LongHeader(hd);
    return LogCodec_EncodeBinary(kBdsIono, out, size, &h, &b);
}

int PtlNovatelOut_GetBdsIonoB(const uint8_t* frame, int length, LogHeaderInfo* hd, int* nSatId,
                              uint8_t* pIon) {
    if (!(frame && length >= kBdsIonoFrameLen && hd && nSatId && pIon)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", kBdsIono.decodeCheck);
        return kLogRefused;
    }
    *nSatId = 0;
    // pIon is a byte buffer of at least 64 bytes, the size of the eight coefficients.
    std::memset(pIon, 0, 64);
    BdsIonoBody b;
    if (LogCodec_DecodeBinary(kBdsIono, frame, length, hd, &b, sizeof b) != 0) return kLogRefused;
    *nSatId = b.id;
    // The coefficients are handed over as the bytes of the frame, beginning at 28 + 4 = 32, not as
    // decoded doubles. The decoded body supplies just the satellite id and the codec's verdict on
    // the frame.
    std::memcpy(pIon, frame + HEADER_LEN + 4, 64);
    return 0;
}

// ---- BDSALMANAC, one satellite ----

namespace {

// Body of a one-satellite BDSALMANAC. deltaI receives the almanac's inclination unchanged and
// returns it the same way; toa is in whole seconds.
struct BdsAlmBody {
    uint32_t prn, week, toa;
    double rootA, ecc, omega, m0, omega0, omegaDot, deltaI, a0, a1;
    uint32_t health;
};

#define ALM_AT(member) static_cast<uint16_t>(offsetof(BdsAlmBody, member))
constexpr LogField kBdsAlmFields[] = {
    {.format = "%u", .rec = F::U32, .offset = ALM_AT(prn), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = ALM_AT(week), .wire = W::U32},
    {.format = "%u", .rec = F::U32, .offset = ALM_AT(toa), .wire = W::U32},
    {.format = "%.6f", .rec = F::F64, .offset = ALM_AT(rootA), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = ALM_AT(ecc), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = ALM_AT(omega), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = ALM_AT(m0), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = ALM_AT(omega0), .wire = W::F64},
    {.format = "%.8e", .rec = F::F64, .offset = ALM_AT(omegaDot), .wire = W::F64},
    {.format = "%.10e", .rec = F::F64, .offset = ALM_AT(deltaI), .wire = W::F64},
    {.format = "%.6e", .rec = F::F64, .offset = ALM_AT(a0), .wire = W::F64},
    {.format = "%.5e", .rec = F::F64, .offset = ALM_AT(a1), .wire = W::F64},
    {.format = "%u", .rec = F::U32, .offset = ALM_AT(health), .wire = W::U32},
};
#undef ALM_AT
// Keeps the literal body length in the description below true: 4 integers and 9 doubles, 16 + 72 =
// 88, and 28 + 88 + 4 = 120 for the frame.
static_assert(LogCodec_WireBytes(kBdsAlmFields, std::size(kBdsAlmFields)) == 88);

constexpr LogDescription kBdsAlm{
    .fields = kBdsAlmFields,
    .count = static_cast<int>(std::size(kBdsAlmFields)),
    .bodyLength = 88,
    .abbrevLead = "< ",
    .binaryCheck =
        "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pAlm != NULL)",
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 120) && (hd != NULL) && (pAlm != NULL)",
};

// The terms the body carries as the almanac keeps them.
constexpr std::pair<double Almanac::*, double BdsAlmBody::*> kBdsAlmTerms[] = {
    {&Almanac::eccentricity, &BdsAlmBody::ecc},
    {&Almanac::perigee, &BdsAlmBody::omega},
    {&Almanac::meanAnomaly, &BdsAlmBody::m0},
    {&Almanac::ascendingNode, &BdsAlmBody::omega0},
    {&Almanac::ascendingNodeRate, &BdsAlmBody::omegaDot},
    {&Almanac::inclination, &BdsAlmBody::deltaI},
    {&Almanac::af0, &BdsAlmBody::a0},
    {&Almanac::af1, &BdsAlmBody::a1},
};

// Builds the body for both encoders. The system satsys reports is not used, so the caller has to
// pass a BeiDou almanac. The root of the axis is undone by squaring in the reader.
BdsAlmBody AlmBody(const Almanac& a) {
    BdsAlmBody b{};
    int prn = 0;
    satsys(a.sat, &prn);
    b.prn = static_cast<uint32_t>(prn);
    b.week = static_cast<uint32_t>(a.week);
    // Drops the fraction through a signed integer first, so that a small negative time wraps in a
    // defined way.
    b.toa = static_cast<uint32_t>(static_cast<int32_t>(a.toaSeconds));
    b.rootA = std::sqrt(a.semiMajorAxis);
    for (const auto& [alm, body] : kBdsAlmTerms) b.*body = a.*alm;
    // Only the low eight bits of the health word are logged; 0x1FF is sent as 255.
    b.health = static_cast<uint16_t>(a.health) & 0xFFu;
    return b;
}

}  // namespace

int PtlNovatelOut_SetBDSALMANACA(char* out, int size, const LogHeaderInfo* hd, const Almanac* alm, int form) {
    if (!ArgsOk(out, size, hd, alm)) return 0;
    const BdsAlmBody b = AlmBody(*alm);
    return LogCodec_EncodeText(kBdsAlm, {"BDSALMANACA", "BDSALMANAC"}, out, size, hd, &b, form);
}

int PtlNovatelOut_SetBDSALMANACB(uint8_t* out, int size, const LogHeaderInfo* hd, const Almanac* alm) {
    if (!ArgsOk(out, size, hd, alm)) return LogCodec_EncodeBinary(kBdsAlm, out, size, hd, nullptr);
    const BdsAlmBody b = AlmBody(*alm);
    const LogHeaderInfo h = LongHeader(hd);
    return LogCodec_EncodeBinary(kBdsAlm, out, size, &h, &b);
}

int PtlNovatelOut_GetBDSALMANACB(const uint8_t* frame, int length, LogHeaderInfo* hd, Almanac* alm) {
    // Outputs are left alone on this refusal. Afterwards the almanac is cleared first, so a frame
    // the codec rejects leaves it empty.
    if (!(frame && length >= kBdsAlmanacFrameLen && hd && alm)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", kBdsAlm.decodeCheck);
        return kLogRefused;
    }
    *alm = Almanac{};
    BdsAlmBody b;
    if (LogCodec_DecodeBinary(kBdsAlm, frame, length, hd, &b, sizeof b) != 0) return kLogRefused;
    // The result of satno is stored without a test, whereas the ephemeris decoders reject a PRN
    // they cannot map; a caller should look at sat before using the entry.
    alm->sat = static_cast<int16_t>(satno(SYS_CMP, static_cast<int>(b.prn)));
    alm->week = static_cast<int32_t>(b.week);
    alm->toaSeconds = b.toa;
    alm->semiMajorAxis = b.rootA * b.rootA;
    for (const auto& [almanac, body] : kBdsAlmTerms) alm->*almanac = b.*body;
    alm->health = static_cast<int16_t>(b.health);
    return 0;
}

// ---- REFSTATIONINFO ----

int PtlNovatelOut_SetRefStationInfoa(char* out, int size, const LogHeaderInfo* hd, const RtcmControl* rtcm,
                                     int form) {
    // Station log from the RTCM decoder's state. It is formatted directly, without a field table,
    // because it mixes numbers with quoted strings.
    if (!ArgsOk(out, size, hd, rtcm)) return 0;
    const bool ascii = form != 0;
    const char* name = "REFSTATIONINFO";
    int n = ascii ? PtlNovatelOut_SetNovatelHeaderA(out, name, hd)
                  : PtlNovatelOut_SetNovatelHeaderAA(out, name, hd);
    if (n <= 0) return 0;
    const StationInfo& st = rtcm->station;
    double pos[3];
    // Earth-centred coordinates become latitude, longitude and height. The angles are in radians,
    // hence the factor 180 / pi in the output; the height stays in metres.
    ecef2pos(st.referencePosition, pos);
    constexpr double kDeg = 57.29577951308232;
    // The strings are printed with a precision found by strnlen, so an unterminated receiver type
    // or serial is read for at most 64 bytes. The lead "<    " belongs to the abbreviated form
    // only.
    const int w = std::snprintf(
        out + n, static_cast<size_t>(size - n), "%s%.9f,%.9f,%.4f,%s,%.3f,%d,%s,\"%d\",\"%.*s\",\"%.*s\"",
        ascii ? "" : "<    ", pos[0] * kDeg, pos[1] * kDeg, pos[2], "WGS84", st.antennaHeight,
        rtcm->stationHealth, "RTCMV3", rtcm->stationId, static_cast<int>(strnlen(st.receiverType, 64)),
        st.receiverType, static_cast<int>(strnlen(st.receiverSerial, 64)), st.receiverSerial);
    // snprintf returns the length the full text would have had. A value that reaches the space
    // left means the text was cut, and a cut log is reported as 0 rather than returned.
    if (w < 0 || w >= size - n) return 0;
    n += w;
    return ascii ? PtlNovatelOut_CloseA(out, n, size) : n;
}

// ---- QZSSALMANAC, a list ----

int PtlNovatelOut_SetQZSSALMANACA(char* out, int size, const LogHeaderInfo* hd, const Almanac* list,
                                  int count, int form) {
    // The fixed name makes the result independent of the message number in the header, and the
    // flag selects the shorter QZSS row ending.
    return AlmanacListText(out, size, hd, list, count, form, "QZSSALMANAC", true);
}

int PtlNovatelOut_SetQZSSALMANACB(uint8_t* out, int size, const LogHeaderInfo* hd, const Almanac* list,
                                  int count) {
    // A null list is accepted when count is zero or less, which writes a frame holding just the
    // count.
    if (!(out && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && (list || count <= 0))) {
        OruLogTrace(
            0, __FILE__, __LINE__, "%s",
            "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pAlm != NULL)");
        return kLogRefused;
    }
    if (count < 0) count = 0;
    const LogHeaderInfo h = LongHeader(hd);
    const int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, &h);
    if (bits < 0) return kLogRefused;
    // The header writer returns bits, so the division gives the byte where the body starts. The
    // size check above covers the header; the rows depend on the count: three satellites need 28 +
    // 4 + 3 * 104 + 4 = 348 bytes.
    WireWriter w{out, size, bits / 8};
    w.u32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        const Almanac& a = list[i];
        int prn = 0;
        satsys(a.sat, &prn);
        // One row is 104 bytes: four 4-byte integers and eleven doubles. The reader uses that
        // number to test the count and reads the fields in this order, so a change here has to be
        // made there too.
        w.u32(static_cast<uint32_t>(prn))
            .u32(static_cast<uint32_t>(a.week))
            .f64(a.toaSeconds)
            .f64(a.eccentricity);
        w.f64(a.ascendingNodeRate)
            .f64(a.ascendingNode)
            .f64(a.perigee)
            .f64(a.meanAnomaly)
            .f64(a.af0)
            .f64(a.af1);
        w.f64(0.0)
            .f64(a.semiMajorAxis)
            .f64(a.inclination)
            .u32(0)
            .u32(static_cast<uint16_t>(a.health) & 0xFFu);
    }
    // The writer's ok flag gathers the outcome of the whole chain, so one test before the closing
    // replaces a check after each field.
    if (!w.ok) return kLogRefused;
    return PtlNovatelOut_CloseB(out, w.n, size, 0);
}

int PtlNovatelOut_GetQZSSALMANACB(const uint8_t* frame, int length, LogHeaderInfo* hd, Almanac* list,
                                  int* count) {
    // The shortest frame is the empty list (36 bytes).
    constexpr int kMinimum = HEADER_LEN + 4 + 4;
    // Both outputs and the header are required, and list must have room for at least one entry,
    // since the first is cleared even when the frame turns out empty. To take any accepted frame
    // it needs kQzssAlmanacMax entries.
    if (!(frame && length >= kMinimum && hd && list && count)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(pData != NULL) && (maxByteLen >= 36) && (hd != NULL) && (pAlm != NULL)");
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    *count = 0;
    *list = Almanac{};
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) {
        *hd = LogHeaderInfo{};
        return kLogRefused;
    }
    // Unlike this program's writer, which sends the long header, the reader also accepts a short
    // one. The last four bytes, the checksum, are kept out of the range to be parsed.
    const int headerLen = hd->isShort ? SHORT_HEADER_LEN : HEADER_LEN;
    WireReader r{frame + headerLen, length - headerLen - 4};
    const int32_t n = r.i32();
    // An empty list is a success: the count is 0 and the header stays filled.
    if (n <= 0) return 0;
    // Tests the count from the frame before any row is stored, against the list's limit and
    // against the bytes left after the count. Two rows need 208 bytes, so a long-header frame of
    // 244. The product is taken in 64 bits so that a large count cannot overflow and pass.
    if (n > kQzssAlmanacMax || static_cast<int64_t>(n) * 104 > r.size - r.n) {
        *hd = LogHeaderInfo{};
        return kLogRefused;
    }
    for (int i = 0; i < n; ++i) {
        Almanac& a = list[i];
        a = Almanac{};
        // Each read moves the reader on, so the order of these statements is the order of the
        // fields in the frame. The fields without a place in the record are still read, because
        // skipping one would shift those behind it.
        a.sat = static_cast<int16_t>(satno(SYS_QZS, static_cast<int>(r.u32())));
        a.week = static_cast<int32_t>(r.u32());
        a.toaSeconds = r.f64();
        a.eccentricity = r.f64();
        a.ascendingNodeRate = r.f64();
        a.ascendingNode = r.f64();
        a.perigee = r.f64();
        a.meanAnomaly = r.f64();
        a.af0 = r.f64();
        a.af1 = r.f64();
        r.f64();  // corrected mean motion, always 0
        a.semiMajorAxis = r.f64();
        a.inclination = r.f64();
        r.u32();  // PRN-page health
        a.health = static_cast<int16_t>(r.u32());
    }
    *count = n;
    return 0;
}
