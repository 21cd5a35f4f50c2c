/*
 * Turns solution, satellite and time records into NovAtel-style log frames, as "#" ASCII, "<"
 * abbreviated text or binary, and reads the binary forms back except RANGECMP. Logs of fixed
 * length are constexpr field tables that the log codec walks for text, binary and decoding alike,
 * so one row settles all three. Logs that carry a list are written by hand: check the arguments,
 * start the frame, add the fixed fields and then the entries, and close it with EndText or
 * EndBinary. Their decoders clear the outputs, read the header to find where the body starts, and
 * turn wire codes back into table indexes. The shared state is constant: the name and code tables,
 * which encoders and decoders must both follow.
 */
#include "ptl/solution_logs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "gnss/satno.h"
#include "ptl/log_codec.h"
#include "ptl/log_text.h"
#include "ptl/wire.h"
#include "runtime/trace.h"

// Indexed by the system number of the records (0 GPS to 6 NavIC), in step with sysValue below.
// kSysTableNum also sizes the two reject tables, which have seven rows for a different reason, so
// a new system cannot be added by raising that constant alone.
const char sysName[kSysTableNum][16] = {"GPS", "GLONASS", "SBAS", "Galileo", "BEIDOU", "QZSS", "NAVIC"};
// Wire code of the system at the same index: Galileo is index 3 in a record but 5 in a binary
// frame. GetSATVIS2B holds its own inverse of this table, which must change along with it.
const uint32_t sysValue[kSysTableNum] = {0, 1, 2, 5, 6, 7, 9};
// Reject reasons by status index; the text logs print these names and the binary logs send the
// code at the same index of rejectTypeB. Status 3, for example, is ELEVATIONERROR in text and 6 on
// the wire.
const char rejectTypeA[kSysTableNum][16] = {"GOOD",    "BADHEALTH", "OLDEPHEMERIS", "ELEVATIONERROR", "OBSL2",
                                            "UNKNOWN", "NA"};
// The decoders search this table for a received code, so the codes must stay distinct or two
// reasons would decode to the lower index.
const uint32_t rejectTypeB[kSysTableNum] = {0, 1, 2, 6, 13, 15, 99};
// The TIME table names this array with a hand-written nameCount of 5, which has to follow a change
// of length here.
const char* const m_ClkModelStatus[5] = {"VALID", "CONVERGING", "ITERATING", "INVALID", "ERROR"};

namespace {

// Degrees per radian, 180/pi.
constexpr double kR2D = 57.29577951308232;

// ---- the flat logs, as rows of the log codec ----

using F = FieldRec;
using S = FieldShow;
using W = FieldWire;

// Offsets are narrowed to 16 bits for the field table, so a member used here must start below byte
// 65536 of its record.
#define AT(rec, member) static_cast<uint16_t>(offsetof(rec, member))

// These texts are what the trace prints when the arguments are refused; the test itself is code,
// so editing a text changes the trace and not the check. The second differs from this one in
// spacing alone.
constexpr const char* kCheckB = "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)";
constexpr const char* kCheckBSpaced =
    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)";

// Rows shared by BESTVEL and PSRVEL, whose one difference is the text format of the last field.
// The record holds no solution status, so the first row is a constant: SOL_COMPUTED in text and 0
// on the wire. Row order is wire order, so moving a row changes the frame.
#define VEL_FIELDS(RESERVED)                                                                           \
    {                                                                                                  \
        {.format = "SOL_COMPUTED", .show = S::Literal, .wire = W::U32, .wireConst = 0},                \
            {.format = "%s",                                                                           \
             .show = S::PosType,                                                                       \
             .rec = F::I32,                                                                            \
             .offset = AT(BestVelocity, velType),                                                      \
             .wire = W::U32},                                                                          \
            {.format = "%.3lf", .rec = F::F32, .offset = AT(BestVelocity, latency), .wire = W::F32},   \
            {.format = "%.3lf", .rec = F::F32, .offset = AT(BestVelocity, age), .wire = W::F32},       \
            {.format = "%.4lf", .rec = F::F64, .offset = AT(BestVelocity, horSpeed), .wire = W::F64},  \
            {.format = "%.6lf", .rec = F::F64, .offset = AT(BestVelocity, track), .wire = W::F64},     \
            {.format = "%.4lf", .rec = F::F64, .offset = AT(BestVelocity, vertSpeed), .wire = W::F64}, \
            {.format = RESERVED, .rec = F::F32, .offset = AT(BestVelocity, reserved), .wire = W::F32}, \
    }

constexpr LogField kBestVelFields[] = VEL_FIELDS("%.1lf");
// Prints the reserved value without decimals where BESTVEL prints one; the wire rows are the same,
// which lets GetPsrVelB reuse the BESTVEL decoder.
constexpr LogField kPsrVelFields[] = VEL_FIELDS("%.0lf");
#undef VEL_FIELDS
// Two U32 (8), three F32 (12) and three F64 (24) make 44. The assert guards the literal bodyLength
// in the descriptions below, which is written separately and must be changed with it.
static_assert(LogCodec_WireBytes(kBestVelFields, std::size(kBestVelFields)) == 44);

// The rows before the point where HEADING and HEADING2 part. The "0.0" row is a reserved float
// with no member behind it, yet it must stay, because it holds four bytes on the wire and a column
// in the text. The station id is a five-byte text member but takes four characters on the wire.
#define HEADING_HEAD                                                                                      \
    {.format = "%s",                                                                                      \
     .show = S::SolStat,                                                                                  \
     .rec = F::I32,                                                                                       \
     .offset = AT(HeadingInfo, solStatus),                                                                \
     .wire = W::U32},                                                                                     \
        {.format = "%s",                                                                                  \
         .show = S::PosType,                                                                              \
         .rec = F::I32,                                                                                   \
         .offset = AT(HeadingInfo, posType),                                                              \
         .wire = W::U32},                                                                                 \
        {.format = "%.9lf", .rec = F::F32, .offset = AT(HeadingInfo, length), .wire = W::F32},            \
        {.format = "%.9lf", .rec = F::F32, .offset = AT(HeadingInfo, heading), .wire = W::F32},           \
        {.format = "%.9lf", .rec = F::F32, .offset = AT(HeadingInfo, pitch), .wire = W::F32},             \
        {.format = "0.0", .show = S::Literal, .wire = W::F32},                                            \
        {.format = "%.9lf", .rec = F::F32, .offset = AT(HeadingInfo, headingSigma), .wire = W::F32},      \
        {.format = "%.9lf", .rec = F::F32, .offset = AT(HeadingInfo, pitchSigma), .wire = W::F32}, {      \
        .format = "", .show = S::Quoted, .rec = F::Text, .offset = AT(HeadingInfo, roverId), .length = 5, \
        .wire = W::Chars4                                                                                 \
    }
// Eight one-byte rows common to both heading logs, kept apart from the head so that HEADING2 can
// put the master id between them. The last four print in hexadecimal, and extStatus alone is
// padded to two digits.
#define HEADING_TAIL                                                                            \
    {.format = "%u", .rec = F::U8, .offset = AT(HeadingInfo, nTracked), .wire = W::U8},         \
        {.format = "%u", .rec = F::U8, .offset = AT(HeadingInfo, nSolution), .wire = W::U8},    \
        {.format = "%u", .rec = F::U8, .offset = AT(HeadingInfo, nObs), .wire = W::U8},         \
        {.format = "%u", .rec = F::U8, .offset = AT(HeadingInfo, nMulti), .wire = W::U8},       \
        {.format = "%x", .rec = F::U8, .offset = AT(HeadingInfo, source), .wire = W::U8},       \
        {.format = "%02x", .rec = F::U8, .offset = AT(HeadingInfo, extStatus), .wire = W::U8},  \
        {.format = "%x", .rec = F::U8, .offset = AT(HeadingInfo, galBdsMask), .wire = W::U8}, { \
        .format = "%x", .rec = F::U8, .offset = AT(HeadingInfo, gpsGloMask), .wire = W::U8      \
    }

// Head 36 bytes (two U32, six F32, four characters) plus tail 8 gives the 44 asserted below.
constexpr LogField kHeadingFields[] = {HEADING_HEAD, HEADING_TAIL};
// The master id adds four bytes after the rover id, which shifts the tail: a HEADING2 body read
// with the HEADING table would take the id for the satellite counts.
constexpr LogField kHeading2Fields[] = {HEADING_HEAD,
                                        {.format = "",
                                         .show = S::Quoted,
                                         .rec = F::Text,
                                         .offset = AT(HeadingInfo, masterId),
                                         .length = 5,
                                         .wire = W::Chars4},
                                        HEADING_TAIL};
#undef HEADING_HEAD
#undef HEADING_TAIL
static_assert(LogCodec_WireBytes(kHeadingFields, std::size(kHeadingFields)) == 44);
static_assert(LogCodec_WireBytes(kHeading2Fields, std::size(kHeading2Fields)) == 48);

// Indexed by utcStatus; the last row of kTimeFields repeats the length 3 as nameCount.
constexpr const char* kUtcStatus[3] = {"INVALID", "VALID", "WARNING"};
// clang-format off
constexpr LogField kTimeFields[] = {
    {.format = "%s", .show = S::Name, .rec = F::U32, .offset = AT(TimeInfo, clockStatus), .wire = W::U32, .names = m_ClkModelStatus, .nameCount = 5},
    {.format = "%.9e", .rec = F::F64, .offset = AT(TimeInfo, offset), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(TimeInfo, offsetStd), .wire = W::F64},
    {.format = "%.11lf", .rec = F::F64, .offset = AT(TimeInfo, utcOffset), .wire = W::F64},
    {.format = "%d", .rec = F::U32, .offset = AT(TimeInfo, year), .wire = W::U32},
    {.format = "%d", .rec = F::U8, .offset = AT(TimeInfo, month), .wire = W::U8},
    {.format = "%d", .rec = F::U8, .offset = AT(TimeInfo, day), .wire = W::U8},
    {.format = "%d", .rec = F::U8, .offset = AT(TimeInfo, hour), .wire = W::U8},
    {.format = "%d", .rec = F::U8, .offset = AT(TimeInfo, minute), .wire = W::U8},
    {.format = "%d", .rec = F::U32, .offset = AT(TimeInfo, ms), .wire = W::U32},
    {.format = "%s", .show = S::Name, .rec = F::U32, .offset = AT(TimeInfo, utcStatus), .wire = W::U32, .names = kUtcStatus, .nameCount = 3},
};
// clang-format on
static_assert(LogCodec_WireBytes(kTimeFields, std::size(kTimeFields)) == 44);
#undef AT

constexpr LogDescription kBestVel{
    .fields = kBestVelFields,
    .count = static_cast<int>(std::size(kBestVelFields)),
    .bodyLength = 44,
    .abbrevLead = "<    ",
    .binaryCheck = kCheckB,
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 76) && (hd != NULL) && (pBest != NULL)",
};
constexpr LogDescription kPsrVel{
    .fields = kPsrVelFields,
    .count = static_cast<int>(std::size(kPsrVelFields)),
    .bodyLength = 44,
    .abbrevLead = "<    ",
    .binaryCheck = kCheckB,
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 76) && (hd != NULL) && (pBest != NULL)",
};
// Indexed by the variant argument: 0 is HEADING, 1 is HEADING2. The decode text covers both
// lengths through headingType*4, 76 for the first and 80 for the second.
constexpr LogDescription kHeading[2] = {
    {
        .fields = kHeadingFields,
        .count = static_cast<int>(std::size(kHeadingFields)),
        .bodyLength = 44,
        .abbrevLead = "<    ",
        .binaryCheck = kCheckBSpaced,
        .decodeCheck =
            "(pData != NULL) && (maxByteLen >= 76 + headingType*4) && (hd != NULL) && (pHeading != NULL)",
    },
    {
        .fields = kHeading2Fields,
        .count = static_cast<int>(std::size(kHeading2Fields)),
        .bodyLength = 48,
        .abbrevLead = "<    ",
        .binaryCheck = kCheckBSpaced,
        .decodeCheck =
            "(pData != NULL) && (maxByteLen >= 76 + headingType*4) && (hd != NULL) && (pHeading != NULL)",
    },
};
// The one description here that sets minLength. Its 72 agrees with the limit in the decode text
// and is the 44-byte body behind a 28-byte long header, without the four CRC bytes that the 76 of
// the velocity logs includes.
constexpr LogDescription kTime{
    .fields = kTimeFields,
    .count = static_cast<int>(std::size(kTimeFields)),
    .bodyLength = 44,
    .abbrevLead = "< ",
    .binaryCheck =
        "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pTime != NULL)",
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 72) && (hd != NULL) && (pTime != NULL)",
    .minLength = 72,
};

// ---- the hand-written parts: lists ----

bool TextArgsOk(const void* out, int size, const LogHeaderInfo* hd, const void* rec) {
    // Asks for room for the largest frame, whatever this record would need, so a buffer that might
    // just hold a short log is still refused. Unlike the binary path, a refusal leaves no trace.
    return out && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && rec;
}

// Starts a text frame: the "#" header (format non-zero) or the "<" header.
LogText StartText(char* out, int size, const LogHeaderInfo* hd, const char* ascii, const char* abbrev,
                  int format) {
    return LogText::Framed(out, size, hd, ascii, abbrev, format);
}

// Ends it: the CRC trailer of the ASCII form; 0 when anything did not fit.
int EndText(const LogText& t, int format) {
    return format ? t.close() : t.length();
}

// Starts a binary frame: the writer behind the header, or !ok when refused.
WireWriter StartBinary(uint8_t* out, int size, const LogHeaderInfo* hd, const char* check, bool argsOk) {
    // argsOk carries the caller's own null test, so a null record gives a writer that is not ok.
    // Callers therefore test w.ok before they look into the record.
    if (!(out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && argsOk)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", check);
        return WireWriter{nullptr, 0, 0, false};
    }
    // From here on the buffer holds a header. A caller that refuses its record later leaves those
    // bytes behind, so the buffer means nothing unless the encoder reports success.
    int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, hd);
    if (bits < 0) return WireWriter{nullptr, 0, 0, false};
    // The header length comes back in bits while the writer counts bytes; a 28-byte header is 224
    // bits and sets the writer to position 28. A partial byte would put the body at the wrong
    // place.
    if (bits % 8 != 0) {
        OruLogTrace(0, __FILE__, __LINE__, "((n %% 8) == 0)");
        return WireWriter{nullptr, 0, 0, false};
    }
    return WireWriter{out, size, bits / 8};
}

int EndBinary(WireWriter& w, const LogHeaderInfo* hd) {
    // The writer's flag is tested once here, so encoders can chain their writes without checking
    // them one by one; a failed write shows up as a refusal of the whole frame.
    if (!w.ok) return kLogRefused;
    return PtlNovatelOut_CloseB(w.data, w.n, w.capacity, hd->isShort);
}

// Opens a frame for a decoder: the header read back and a reader on the body.
bool StartDecode(const uint8_t* frame, int length, LogHeaderInfo* hd, WireReader* r) {
    // The header must be read first, because isShort decides how many bytes to skip to reach the
    // body.
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) return false;
    // The reader is given the rest of the frame, trailing CRC bytes included, so its remaining
    // size is not the body length alone.
    const int h = hd->isShort ? SHORT_HEADER_LEN : HEADER_LEN;
    *r = WireReader{frame + h, length - h};
    return true;
}

// Inverse of a code table: the index of the first match, or -1 for an unknown code. Callers must
// test for -1 before using the result as an index.
int IndexOf(const uint32_t* codes, int n, uint32_t code) {
    for (int i = 0; i < n; ++i)
        if (codes[i] == code) return i;
    return -1;
}

// The same search for byte tables. The received code stays 32 bits wide in the comparison, so 256
// does not pass for 0.
int IndexOf8(const uint8_t* codes, int n, uint32_t code) {
    for (int i = 0; i < n; ++i)
        if (codes[i] == code) return i;
    return -1;
}

// The GLONASS frequency suffix of a PRN: "+k" or "-k", nothing for 0.
void FreqSuffix(LogText& t, int freq) {
    if (freq == 0) return;
    // A negative number brings its own sign, so just the plus is spelled out. The suffix joins the
    // PRN without a separator: PRN 5 with -2 reads "5-2", with 3 it reads "5+3". Channel 0 leaves
    // a bare PRN.
    t.add(freq > 0 ? "+%d" : "%d", freq);
}

// ---- DOP ----

int DopA(char* out, int size, const LogHeaderInfo* hd, const DopInfo* d, int format, const char* a,
         const char* aa, uint32_t room) {
    // The order matters: count is read after TextArgsOk has ruled out a null record. room is the
    // limit of the particular log, and a longer list is refused rather than cut short.
    if (!TextArgsOk(out, size, hd, d) || d->count > room) return 0;
    LogText t = StartText(out, size, hd, a, aa, format);
    t.add(format ? "%.4lf,%.4lf,%.4lf,%.4lf,%.4lf,%.1lf,%u" : "<    %.4lf %.4lf %.4lf %.4lf %.4lf %.1lf %u",
          static_cast<double>(d->gdop), static_cast<double>(d->pdop), static_cast<double>(d->hdop),
          static_cast<double>(d->htdop), static_cast<double>(d->tdop), static_cast<double>(d->elevMask),
          d->count);
    // In ASCII the separator leads each number, so an empty list ends cleanly after the count; the
    // abbreviated line gets its line end after the loop for the same reason.
    for (uint32_t i = 0; i < d->count; ++i) t.add(format ? ",%u" : " %u", d->sats[i]);
    if (!format) t.add("\r\n");
    return EndText(t, format);
}

int DopB(uint8_t* out, int size, const LogHeaderInfo* hd, const DopInfo* d, uint32_t room,
         const char* check) {
    WireWriter w = StartBinary(out, size, hd, check, d != nullptr);
    // If d is null, w.ok is already false and count is not touched.
    if (!w.ok || d->count > room) return kLogRefused;
    w.f32(d->gdop).f32(d->pdop).f32(d->hdop).f32(d->htdop).f32(d->tdop).f32(d->elevMask).u32(d->count);
    for (uint32_t i = 0; i < d->count; ++i) w.u32(d->sats[i]);
    return EndBinary(w, hd);
}

int DopDecode(const uint8_t* frame, int length, LogHeaderInfo* hd, DopInfo* d, uint32_t room,
              const char* check) {
    // 60 is a 28-byte long header, the 28 bytes of fixed DOP fields and a 4-byte CRC, that is, a
    // frame with no satellites.
    if (!(frame != nullptr && length >= 60 && hd != nullptr && d != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", check);
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    *d = DopInfo{};
    WireReader r{nullptr, 0};
    if (!StartDecode(frame, length, hd, &r)) return kLogRefused;
    d->gdop = r.f32();
    d->pdop = r.f32();
    d->hdop = r.f32();
    d->htdop = r.f32();
    d->tdop = r.f32();
    d->elevMask = r.f32();
    const uint32_t n = r.u32();
    // n comes from the frame, so it is held to room before it sizes the loop or the array. The
    // extra 4 leave space for the CRC behind the list: with 10 satellites, 44 bytes must remain. A
    // refusal clears the record again but leaves the decoded header in hd.
    if (!r.ok || n > room || static_cast<int64_t>(r.size) - r.n < 4 * static_cast<int64_t>(n) + 4) {
        *d = DopInfo{};
        return kLogRefused;
    }
    d->count = n;
    for (uint32_t i = 0; i < n; ++i) d->sats[i] = r.u32();
    return r.ok ? 0 : kLogRefused;
}

// ---- RANGECMP ----

// Integer part of v in 64 bits (saturated; 0 for NaN).
int64_t Trunc64(double v) {
    // NaN is the one value unequal to itself. The tests come before the cast because converting a
    // double outside the int64_t range is undefined in C++; 9.2e18 lies just inside the limit of
    // about 9.223e18.
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Writes the low `len` bits of v at bit `pos` (bit 0: least significant bit of byte 0).
void PutBits(uint8_t* rec, int pos, int len, uint64_t v) {
    // Bits go out lowest first and may cross bytes: position 60 with length 36 starts at bit 4 of
    // byte 7 and ends with byte 11. Bits of v above len are dropped, so a negative number passed
    // as uint64_t keeps its two's complement form in the field. Zeros are written as well as ones,
    // so a field can be overwritten. len must not exceed 64.
    for (int i = 0; i < len; ++i) {
        const int b = pos + i;
        const uint8_t bit = static_cast<uint8_t>(1u << (b % 8));
        if ((v >> i) & 1)
            rec[b / 8] |= bit;
        else
            rec[b / 8] &= static_cast<uint8_t>(~bit);
    }
}

// Packs one signal of one satellite into the compressed range record. The fields join without gaps
// from bit 0 to bit 191, 24 bytes in total, so changing a length means moving what follows.
void RangeCmpRecord(const ObsData& o, int slot, int prn, uint8_t rec[kRangeCmpRecordLen]) {
    std::memset(rec, 0, kRangeCmpRecordLen);
    // snr counts quarter units, so 160 stands for 40.0.
    const double cno = o.snr[slot] * 0.25;
    // Without a signal strength both deviation codes stay at 15, which also keeps the division
    // below away from zero.
    int psrCode = 15, adrCode = 15;
    if (cno > 0) {
        // The deviation is modelled from signal strength, not measured: 0.3 at 40 and growing as
        // the signal weakens. At 10 it is 1.2, which gives pseudorange code 7 and, from 1.2 * 5.12
        // - 1 = 5.144, carrier code 5.
        const double sigma = 0.3 / (cno / 40.0);
        psrCode = StdPsr2Code(sigma);
        adrCode = static_cast<int>(Trunc64(sigma * 512.0 / 100.0 - 1.0) & 0xF);
    }
    // Five bits cover 20 to 51 in whole steps: 35.75 becomes 15. Both ends are clamped, since a
    // larger number would lose its top bits in the field.
    const int cnoCode = cno < 20.0 ? 0 : cno > 51.0 ? 31 : static_cast<int>(cno - 20.0);
    PutBits(rec, 0, 32, o.trackStatus[slot]);
    // Signed, in steps of 1/256: a Doppler of -1 is stored as -256 in 28-bit two's complement.
    PutBits(rec, 32, 28, static_cast<uint64_t>(Trunc64(o.doppler[slot] * 256.0)));
    // Steps of 1/128; 36 bits hold ranges below 536870912, far beyond the roughly 20000000 m of a
    // GPS range.
    PutBits(rec, 60, 36, static_cast<uint64_t>(Trunc64(o.range[slot] * 128.0)));
    // The phase changes sign and is reduced modulo 2^23, so that after the factor 256 it stays
    // within a signed 32-bit field. fmod keeps the sign of its first argument: a phase of
    // 8388609.5 leaves -1.5 and is stored as -384. A reader has to restore the lost multiples of
    // 8388608 from the range.
    PutBits(rec, 96, 32, static_cast<uint64_t>(Trunc64(std::fmod(-o.phase[slot], 8388608.0) * 256.0)));
    PutBits(rec, 128, 4, static_cast<uint64_t>(psrCode));
    PutBits(rec, 132, 4, static_cast<uint64_t>(adrCode));
    PutBits(rec, 136, 8, static_cast<uint64_t>(prn));
    // Steps of 1/32; the 21 bits hold lock times below 65536.
    PutBits(rec, 144, 21, static_cast<uint64_t>(Trunc64(o.lockTime[slot] * 32.0)));
    PutBits(rec, 165, 5, static_cast<uint64_t>(cnoCode));
    // The offset makes the GLONASS channels non-negative: -7 becomes 0 and 6 becomes 13. It is
    // added for other systems too, where channel 0 gives 7.
    PutBits(rec, 170, 6, static_cast<uint64_t>(o.gloChannel + 7));
    PutBits(rec, 176, 8, o.trackByteA[slot]);
    PutBits(rec, 184, 8, o.trackByteB[slot]);
}

}  // namespace

// ---- velocity and heading ----

int PtlNovatelOut_SetBestVela(char* out, int size, const LogHeaderInfo* hd, const BestVelocity* vel,
                              int format, int variant) {
    // variant 1 picks the BESTGNSSVEL names and other values fall back to BESTVEL, so the index
    // stays in range.
    static constexpr LogNames kNames[2] = {{"BESTVELA", "BESTVEL"}, {"BESTGNSSVELA", "BESTGNSSVEL"}};
    return LogCodec_EncodeText(kBestVel, kNames[variant == 1 ? 1 : 0], out, size, hd, vel, format);
}

// Takes no variant, because the table writes no log name; what tells BESTGNSSVEL from BESTVEL in
// binary has to come from hd.
int PtlNovatelOut_SetBestVelb(uint8_t* out, int size, const LogHeaderInfo* hd, const BestVelocity* vel) {
    return LogCodec_EncodeBinary(kBestVel, out, size, hd, vel);
}

int PtlNovatelOut_SetPsrVelA(char* out, int size, const LogHeaderInfo* hd, const BestVelocity* vel,
                             int format) {
    return LogCodec_EncodeText(kPsrVel, {"PSRVELA", "PSRVEL"}, out, size, hd, vel, format);
}

int PtlNovatelOut_SetPsrVelB(uint8_t* out, int size, const LogHeaderInfo* hd, const BestVelocity* vel) {
    return LogCodec_EncodeBinary(kPsrVel, out, size, hd, vel);
}

int PtlNovatelOut_GetBestVelb(const uint8_t* frame, int length, LogHeaderInfo* hd, BestVelocity* vel) {
    return LogCodec_DecodeBinary(kBestVel, frame, length, hd, vel, sizeof(BestVelocity));
}

int PtlNovatelOut_GetPsrVelB(const uint8_t* frame, int length, LogHeaderInfo* hd, BestVelocity* vel) {
    // Works because both velocity logs have the same wire rows. A wire change to just one of them
    // would need a decoder of its own here.
    return PtlNovatelOut_GetBestVelb(frame, length, hd, vel);
}

int PtlNovatelOut_SetHeadinga(char* out, int size, const LogHeaderInfo* hd, const HeadingInfo* h, int format,
                              int variant) {
    static constexpr LogNames kNames[2] = {{"HEADINGA", "HEADING"}, {"HEADING2A", "HEADING2"}};
    const int v = variant == 1 ? 1 : 0;
    return LogCodec_EncodeText(kHeading[v], kNames[v], out, size, hd, h, format);
}

int PtlNovatelOut_SetHeadingb(uint8_t* out, int size, const LogHeaderInfo* hd, const HeadingInfo* h,
                              int variant) {
    return LogCodec_EncodeBinary(kHeading[variant == 1 ? 1 : 0], out, size, hd, h);
}

// The variant must be the one the frame was encoded with, as it selects the 44- or 48-byte layout;
// it is not taken from the frame here.
int PtlNovatelOut_GetHeadingb(const uint8_t* frame, int length, LogHeaderInfo* hd, HeadingInfo* h,
                              int variant) {
    return LogCodec_DecodeBinary(kHeading[variant == 1 ? 1 : 0], frame, length, hd, h, sizeof(HeadingInfo));
}

// ---- DOP, ENU average, satellite list ----

int PtlNovatelOut_SetRtkDopA(char* out, int size, const LogHeaderInfo* hd, const DopInfo* dop, int format) {
    return DopA(out, size, hd, dop, format, "RTKDOPA", "RTKDOP", kRtkDopMax);
}

int PtlNovatelOut_SetRtkDopB(uint8_t* out, int size, const LogHeaderInfo* hd, const DopInfo* dop) {
    return DopB(
        out, size, hd, dop, kRtkDopMax,
        "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && pRtkDop != NULL");
}

int PtlNovatelOut_SetPsrDopA(char* out, int size, const LogHeaderInfo* hd, const DopInfo* dop, int format) {
    return DopA(out, size, hd, dop, format, "PSRDOPA", "PSRDOP", kPsrDopMax);
}

int PtlNovatelOut_SetPsrDopB(uint8_t* out, int size, const LogHeaderInfo* hd, const DopInfo* dop) {
    return DopB(out, size, hd, dop, kPsrDopMax,
                "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && pBest != NULL");
}

int PtlNovatelOut_GetRtkDopB(const uint8_t* frame, int length, LogHeaderInfo* hd, DopInfo* dop) {
    return DopDecode(frame, length, hd, dop, kRtkDopMax,
                     "(pData != NULL) && (maxByteLen >= 60) && (hd != NULL) && (pRtkDop != NULL)");
}

int PtlNovatelOut_GetPsrDopB(const uint8_t* frame, int length, LogHeaderInfo* hd, DopInfo* dop) {
    return DopDecode(frame, length, hd, dop, kPsrDopMax,
                     "(pData != NULL) && (maxByteLen >= 60) && (hd != NULL) && (pBest != NULL)");
}

// Exists as ASCII text alone, hence the fixed format of 1. The first two v3 values are converted
// from radians to degrees; the v1 and v2 values go out as they are.
int PtlNovatelOut_SetEnuAvr(char* out, int size, const LogHeaderInfo* hd, const EnuAverage* e) {
    if (!TextArgsOk(out, size, hd, e)) return 0;
    LogText t = StartText(out, size, hd, "ENUAVR", "ENUAVR", 1);
    t.add("%.4lf,%.4lf,%.4lf,%.4lf,%.4lf,%.4lf,%.4lf,%.4lf,%d", e->v1[0], e->v1[1], e->v1[2], e->v2[0],
          e->v2[1], e->v2[2], e->v3[0] * kR2D, e->v3[1] * kR2D, e->count);
    return EndText(t, 1);
}

namespace {
// system and status index the name and code tables without a further check, so this must pass
// before an encoder uses them. Both are unsigned, so an upper limit is enough.
bool BestSatsValid(const BestSats* s) {
    if (s->count > kBestSatsMax) return false;
    for (uint32_t i = 0; i < s->count; ++i)
        if (s->entries[i].system >= kSysTableNum || s->entries[i].status >= kSysTableNum) return false;
    return true;
}
// Sets bit k when flags[k] is non-zero: flags 1, 0, 1 give 5. The value stays within 0 to 7, which
// is why the text form can print seven zeros and one digit. The decoder gives back flags of 0 or
// 1, whatever non-zero value was encoded.
uint32_t MaskOf(const BestSatsEntry& e) {
    return (e.flags[0] ? 1u : 0u) + (e.flags[1] ? 2u : 0u) + (e.flags[2] ? 4u : 0u);
}
}  // namespace

int PtlNovatelOut_SetBestSatsA(char* out, int size, const LogHeaderInfo* hd, const BestSats* s, int format) {
    if (!TextArgsOk(out, size, hd, s)) return 0;
    // A bad list gives kLogRefused, while the argument check above gives 0; a caller has to allow
    // for both.
    if (!BestSatsValid(s)) return kLogRefused;
    LogText t = StartText(out, size, hd, "BESTSATSA", "BESTSATS", format);
    t.add(format ? "%u" : "<    %u\r\n", s->count);
    for (uint32_t i = 0; i < s->count; ++i) {
        const BestSatsEntry& e = s->entries[i];
        // An entry is built in three pieces so that the frequency suffix can follow the PRN
        // directly, as in ",GLONASS,5-2,GOOD,00000003".
        t.add(format ? ",%s,%u" : "<      %s %u", sysName[e.system], static_cast<unsigned>(e.prn));
        FreqSuffix(t, e.gloFreq);
        t.add(format ? ",%s,0000000%u" : " %s 0000000%u\r\n", rejectTypeA[e.status], MaskOf(e));
    }
    return EndText(t, format);
}

int PtlNovatelOut_SetBestSatsB(uint8_t* out, int size, const LogHeaderInfo* hd, const BestSats* s) {
    WireWriter w = StartBinary(
        out, size, hd,
        "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pBest != NULL)",
        s != nullptr);
    // The record is checked after the header has been written, but before count or an entry
    // reaches the frame.
    if (!w.ok || !BestSatsValid(s)) return kLogRefused;
    w.u32(s->count);
    for (uint32_t i = 0; i < s->count; ++i) {
        const BestSatsEntry& e = s->entries[i];
        w.u32(sysValue[e.system])
            .u16(e.prn)
            .u16(static_cast<uint16_t>(e.gloFreq))
            .u32(rejectTypeB[e.status])
            .u32(MaskOf(e));
    }
    return EndBinary(w, hd);
}

int PtlNovatelOut_GetBestSatsB(const uint8_t* frame, int length, LogHeaderInfo* hd, BestSats* s) {
    // 52 is a 28-byte long header, the 4-byte count, one 16-byte entry and a 4-byte CRC.
    if (!(frame != nullptr && length >= 52 && hd != nullptr && s != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__,
                    "(pData != NULL) && (maxByteLen >= 52) && (hd != NULL) && (pBest != NULL)");
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    *s = BestSats{};
    WireReader r{nullptr, 0};
    if (!StartDecode(frame, length, hd, &r)) return kLogRefused;
    const uint32_t n = r.u32();
    // Keeps a count taken from the frame from running past the entries array.
    if (n > kBestSatsMax) return kLogRefused;
    for (uint32_t i = 0; i < n; ++i) {
        BestSatsEntry& e = s->entries[i];
        const int sys = IndexOf(sysValue, kSysTableNum, r.u32());
        e.prn = r.u16();
        e.gloFreq = static_cast<int16_t>(r.u16());
        const int st = IndexOf(rejectTypeB, kSysTableNum, r.u32());
        const uint32_t mask = r.u32();
        // One unknown system or reject code, or a frame that ends early, discards the whole list,
        // so the caller does not get a partly filled record.
        if (!r.ok || sys < 0 || st < 0) {
            *s = BestSats{};
            return kLogRefused;
        }
        e.system = static_cast<uint32_t>(sys);
        e.status = static_cast<uint32_t>(st);
        for (int k = 0; k < 3; ++k) e.flags[k] = static_cast<uint8_t>((mask >> k) & 1);
    }
    // Set after the loop, so count does not cover entries that have not been decoded.
    s->count = n;
    return 0;
}

// ---- TRACKSTAT ----

namespace {
// Checks what the encoders use as an index: solStatus and posType, which are signed and need both
// limits, and the reject reason of each entry.
bool TrackStatValid(const TrackStatInfo* p) {
    if (p->solStatus < 0 || p->solStatus >= kSolStatusNum || p->posType < 0 || p->posType >= kPosTypeNum)
        return false;
    if (p->count > kTrackStatMax) return false;
    for (uint32_t i = 0; i < p->count; ++i)
        if (p->entries[i].reject >= kSysTableNum) return false;
    return true;
}
}  // namespace

int PtlNovatelOut_SetTRACKSTATA(char* out, int size, const LogHeaderInfo* hd, const TrackStatInfo* p,
                                int format, int group) {
    static constexpr LogNames kNames[3] = {
        {"TRACKSTATA", "TRACKSTAT"}, {"TRACKSTATA_1", "TRACKSTAT_1"}, {"TRACKSTATA_2", "TRACKSTAT_2"}};
    // group indexes kNames, so its range is tested here along with the record; p is examined after
    // TextArgsOk has excluded null.
    if (!TextArgsOk(out, size, hd, p) || group < 0 || group > 2 || !TrackStatValid(p)) return 0;
    LogText t = StartText(out, size, hd, kNames[group].ascii, kNames[group].abbrev, format);
    t.add(format ? "%s,%s,%.1lf,%d," : "<    %s %s %.1lf %d\r\n", solStatusA[p->solStatus],
          posVelT[p->posType], static_cast<double>(p->cutoff), static_cast<int>(p->count));
    for (uint32_t i = 0; i < p->count; ++i) {
        const TrackStatEntry& e = p->entries[i];
        // The fixed part already ends in a comma, so the separator starts with the second entry.
        if (format && i) t.add(",");
        t.add(format ? "%d,%d,%08x,%.3lf,%.3lf,%.3lf,%.3lf,%.3lf,%s,%.3lf"
                     : "<      %d %d %08x %.3lf %.3lf %.3lf %.3lf %.3lf %s %.3lf\r\n",
              e.prn, e.gloFreq, e.trackStatus, e.psr, static_cast<double>(e.doppler),
              static_cast<double>(e.cno), static_cast<double>(e.lockTime), static_cast<double>(e.residual),
              rejectTypeA[e.reject], static_cast<double>(e.weight));
    }
    return EndText(t, format);
}

int PtlNovatelOut_SetTRACKSTATB(uint8_t* out, int size, const LogHeaderInfo* hd, const TrackStatInfo* p,
                                int group) {
    WireWriter w = StartBinary(out, size, hd, kCheckB, p != nullptr);
    if (!w.ok || !TrackStatValid(p)) return kLogRefused;
    // Byte 6 of the long header is the message type, whose low bits tell the measurement source;
    // the OR keeps its other bits. This must come before EndBinary, because the CRC of a NovAtel
    // frame covers the header too.
    out[6] = static_cast<uint8_t>(out[6] | (group & 3));
    w.u32(solStatusB[p->solStatus]).u32(pvtSta[p->posType]).f32(p->cutoff).u32(p->count);
    for (uint32_t i = 0; i < p->count; ++i) {
        const TrackStatEntry& e = p->entries[i];
        w.u16(static_cast<uint16_t>(e.prn))
            .u16(static_cast<uint16_t>(e.gloFreq))
            .u32(e.trackStatus)
            .f64(e.psr);
        w.f32(e.doppler).f32(e.cno).f32(e.lockTime).f32(e.residual).u32(rejectTypeB[e.reject]).f32(e.weight);
    }
    return EndBinary(w, hd);
}

int PtlNovatelOut_GetTRACKSTATB(const uint8_t* frame, int length, LogHeaderInfo* hd, TrackStatInfo* p) {
    if (!(frame != nullptr && length >= 88 && hd != nullptr && p != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__,
                    "(pData != NULL) && (maxByteLen >= 88) && (hd != NULL) && (pTRA != NULL)");
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    std::memset(p, 0, sizeof *p);
    WireReader r{nullptr, 0};
    if (!StartDecode(frame, length, hd, &r)) return kLogRefused;
    // Codes are turned into indexes at once but stored after the test below, so on a refusal there
    // p is still zero from the memset.
    const int st = IndexOf8(solStatusB, kSolStatusNum, r.u32());
    const int type = IndexOf8(pvtSta, kPosTypeNum, r.u32());
    const float cutoff = r.f32();
    const uint32_t n = r.u32();
    // An entry takes 40 bytes, so three of them need 120 bytes left. The length is proved before
    // the loop, and the 64-bit product cannot wrap.
    if (!r.ok || st < 0 || type < 0 || n > kTrackStatMax ||
        static_cast<int64_t>(r.size - r.n) < 40 * int64_t{n})
        return kLogRefused;
    p->solStatus = st;
    p->posType = type;
    p->cutoff = cutoff;
    for (uint32_t i = 0; i < n; ++i) {
        TrackStatEntry& e = p->entries[i];
        e.prn = static_cast<int16_t>(r.u16());
        e.gloFreq = static_cast<int16_t>(r.u16());
        e.trackStatus = r.u32();
        e.psr = r.f64();
        e.doppler = r.f32();
        e.cno = r.f32();
        e.lockTime = r.f32();
        e.residual = r.f32();
        const int rej = IndexOf(rejectTypeB, kSysTableNum, r.u32());
        e.weight = r.f32();
        // The weight has been read by now, but an unknown reject code voids the whole record,
        // entries already decoded included.
        if (rej < 0) {
            std::memset(p, 0, sizeof *p);
            return kLogRefused;
        }
        e.reject = static_cast<uint32_t>(rej);
    }
    p->count = n;
    return r.ok ? 0 : kLogRefused;
}

// ---- RANGECMP ----

int StdPsr2Code(double sigma) {
    struct Row {
        double above;
        int code;
    };
    static constexpr Row kRows[] = {
        {152, 15},  {76, 14},  {38, 13},  {19, 12},   {9.5, 11},  {4.75, 10}, {3.375, 9}, {1.281, 8},
        {0.854, 7}, {0.57, 6}, {0.38, 5}, {0.253, 4}, {0.169, 3}, {0.113, 2}, {0.075, 1}, {0.05, 0},
    };
    // The first limit that sigma exceeds wins: 0.3 is not above 0.38 but is above 0.253, so it
    // gets code 4. The comparison is strict, so 0.38 itself also gets 4. A value that exceeds no
    // limit, NaN included, falls through to 15.
    for (const Row& r : kRows)
        if (sigma > r.above) return r.code;
    return 15;
}

int PtlNovatelOut_SetRangeCmpB(uint8_t* out, int size, const LogHeaderInfo* hd, const ObsData* obs, int count,
                               int variant) {
    // A null obs is accepted when count is zero or less, so an epoch without observations still
    // gives a valid frame with a record count of 0.
    WireWriter w = StartBinary(
        out, size, hd, "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (p!=NULL)",
        obs != nullptr || count <= 0);
    if (!w.ok) return kLogRefused;
    if (variant == 1) out[6] = static_cast<uint8_t>(out[6] | 1);
    // The number of records is known after filtering, so a zero holds its place. w.n counts from
    // the start of the frame, header included, which makes countAt an offset into out.
    const int countAt = w.n;
    w.u32(0);
    uint32_t records = 0;
    for (int i = 0; i < count && obs; ++i) {
        const ObsData& o = obs[i];
        int prn = 0;
        const int sys = satsys(o.sat, &prn);
        // variant 0 takes the observations of receiver 1, and variant 1 those of receiver 2. A
        // satellite number that satsys cannot place is skipped.
        if (o.receiver != variant + 1 || sys == 0) continue;
        // NovAtel numbers GLONASS satellites from 38, so slot 1 becomes 38 and slot 24 becomes 61.
        if (sys == SYS_GLO) prn += 37;
        for (int slot = 0; slot < 3; ++slot) {
            // An empty slot has a range near zero. The negated comparison also drops NaN, which "<
            // 1.0" would let through.
            if (!(std::fabs(o.range[slot]) >= 1.0)) continue;
            // The 4 bytes are kept free for the CRC. The break leaves the slot loop only, but w.n
            // no longer grows, so later satellites stop at the same test and the count still
            // matches the records written.
            if (w.n + kRangeCmpRecordLen + 4 > w.capacity) break;  // full: the records so far go out
            uint8_t rec[kRangeCmpRecordLen];
            RangeCmpRecord(o, slot, prn, rec);
            w.bytes(rec, kRangeCmpRecordLen);
            ++records;
        }
    }
    // A second writer of just four bytes fills in the count without moving w, and before EndBinary
    // closes the frame over it.
    WireWriter patch{out + countAt, 4};
    patch.u32(records);
    return EndBinary(w, hd);
}

// ---- TIME ----

int PtlNovatelOut_SetTIMEA(char* out, int size, const LogHeaderInfo* hd, const TimeInfo* t, int format) {
    return LogCodec_EncodeText(kTime, {"TIMEA", "TIME"}, out, size, hd, t, format);
}

int PtlNovatelOut_SetTIMEB(uint8_t* out, int size, const LogHeaderInfo* hd, const TimeInfo* t) {
    return LogCodec_EncodeBinary(kTime, out, size, hd, t);
}

int PtlNovatelOut_GetTIMEB(const uint8_t* frame, int length, LogHeaderInfo* hd, TimeInfo* t) {
    return LogCodec_DecodeBinary(kTime, frame, length, hd, t, sizeof(TimeInfo));
}

// ---- SATVIS2 ----

namespace {
// system indexes sysName and sysValue, and count drives the entry loops; both are signed, so
// negative values are excluded too.
bool SatVisValid(const SatVis2Record* v) {
    return v->system >= 0 && v->system < kSysTableNum && v->count >= 0 && v->count <= kSatVis2Max;
}
}  // namespace

int PtlNovatelOut_SetSATVIS2A(char* out, int size, const LogHeaderInfo* hd, const SatVis2Record* v,
                              int format) {
    if (!TextArgsOk(out, size, hd, v) || !SatVisValid(v)) return 0;
    LogText t = StartText(out, size, hd, "SATVIS2A", "SATVIS2", format);
    // The flags print as TRUE for non-zero values, while the binary form sends the numbers
    // unchanged. The record's own week and seconds are not printed; the time of the log is the one
    // in hd.
    t.add(format ? "%s,%s,%s,%u" : "<    %s %s %s %u\r\n", sysName[v->system], v->visible ? "TRUE" : "FALSE",
          v->almanacComplete ? "TRUE" : "FALSE", static_cast<unsigned>(v->count));
    for (int i = 0; i < v->count; ++i) {
        const SatVis2Entry& e = v->entries[i];
        t.add(format ? ",%u" : "<      %u", static_cast<unsigned>(e.prn));
        FreqSuffix(t, e.gloFreq);
        t.add(format ? ",%u,%.1lf,%.1lf,%.3lf,%.3lf" : " %u %.1lf %.1lf %.3lf %.3lf\r\n", e.health,
              e.elevation, e.azimuth, e.trueDoppler, e.appDoppler);
    }
    return EndText(t, format);
}

int PtlNovatelOut_SetSATVIS2B(uint8_t* out, int size, const LogHeaderInfo* hd, const SatVis2Record* v) {
    WireWriter w = StartBinary(out, size, hd, kCheckBSpaced, v != nullptr);
    // w.ok comes first because it is false for a null v, which SatVisValid would dereference.
    if (!w.ok || !SatVisValid(v)) return kLogRefused;
    w.u32(sysValue[v->system])
        .u32(static_cast<uint32_t>(v->visible))
        .u32(static_cast<uint32_t>(v->almanacComplete));
    w.u32(static_cast<uint32_t>(v->count));
    for (int i = 0; i < v->count; ++i) {
        const SatVis2Entry& e = v->entries[i];
        w.u16(e.prn).u16(static_cast<uint16_t>(e.gloFreq)).u32(e.health).f64(e.elevation).f64(e.azimuth);
        w.f64(e.trueDoppler).f64(e.appDoppler);
    }
    return EndBinary(w, hd);
}

int PtlNovatelOut_GetSATVIS2B(const uint8_t* frame, int length, LogHeaderInfo* hd, SatVis2Record* v) {
    // 88 is a 28-byte long header, 16 bytes of fixed fields, one 40-byte entry and a 4-byte CRC.
    if (!(frame != nullptr && length >= 88 && hd != nullptr && v != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__,
                    "(pData != NULL) && (maxByteLen >= 88) && (hd != NULL) && (p != NULL)");
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    std::memset(v, 0, sizeof *v);
    WireReader r{nullptr, 0};
    if (!StartDecode(frame, length, hd, &r)) return kLogRefused;
    // Inverse of sysValue for codes below 8: 5, 6 and 7 lead back to Galileo, BeiDou and QZSS.
    // NavIC has code 9, past the end of the table, and gets its index 6 from the fallback below.
    // Unassigned codes also become 6, where the BESTSATS decoder refuses them.
    static constexpr int kIndexOfCode[8] = {0, 1, 2, 6, 6, 3, 4, 5};
    const uint32_t code = r.u32();
    const int32_t visible = r.i32();
    const int32_t complete = r.i32();
    const uint32_t n = r.u32();
    // Tests the count against the array and then against the bytes left, at 40 per entry, before v
    // is filled; a refusal here leaves v zeroed, though hd already holds the header.
    if (!r.ok || n > kSatVis2Max || static_cast<int64_t>(r.size - r.n) < 40 * int64_t{n}) return kLogRefused;
    v->system = code < 8 ? kIndexOfCode[code] : 6;
    v->visible = visible;
    v->almanacComplete = complete;
    // The body has no time of its own, so the record takes it from the frame header.
    v->week = hd->week;
    v->seconds = hd->seconds;
    for (uint32_t i = 0; i < n; ++i) {
        SatVis2Entry& e = v->entries[i];
        e.prn = r.u16();
        e.gloFreq = static_cast<int16_t>(r.u16());
        e.health = r.u32();
        e.elevation = r.f64();
        e.azimuth = r.f64();
        e.trueDoppler = r.f64();
        e.appDoppler = r.f64();
    }
    v->count = static_cast<int32_t>(n);
    return r.ok ? 0 : kLogRefused;
}
