/*
 * Encodes and decodes inertial, odometer and mark-time logs. For most of them a constexpr field
 * table gives each column's text format, place in the record and wire type, and a description
 * built from it by Desc drives the shared codec, so text, binary and decoding follow one layout.
 * Odometer records are first flattened into a DmiView, because their mask words are packed from
 * several members. KXRAWIMU, the $GPIMU sentence and the decoding of KXRAWDMI are written out by
 * hand. Success codes differ: the binary decoders return 0, the $GPIMU one returns -1.
 */
#include "ptl/imu_logs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "runtime/checksum.h"
#include "ptl/log_codec.h"
#include "ptl/wire.h"
#include "runtime/trace.h"

namespace {

using F = FieldRec;
using S = FieldShow;
using W = FieldWire;

#define AT(rec, m) static_cast<uint16_t>(offsetof(rec, m))
// Locates element i of an array member; t has to be the element type. For value[2] in DmiView this
// gives 4 + 2 * 4 = 12.
#define AT_I(rec, m, i, t) static_cast<uint16_t>(offsetof(rec, m) + (i) * sizeof(t))
#define AXIS(i) \
    { .format = "%d", .rec = F::I32, .offset = AT_I(RawImuRecord, count, i, int32_t), .wire = W::U32 }
#define AXES AXIS(0), AXIS(1), AXIS(2), AXIS(3), AXIS(4), AXIS(5)

// Rows stand in wire order, so moving one changes the log. The record's 16-bit week is widened to
// 32 bits on the wire: 4 + 8 + 4 + 6 * 4 = 40 bytes.
constexpr LogField kRawImu[] = {
    {.format = "%d", .rec = F::U16, .offset = AT(RawImuRecord, week), .wire = W::U32},
    {.format = "%.9f", .rec = F::F64, .offset = AT(RawImuRecord, sow), .wire = W::F64},
    {.format = "%08x", .rec = F::I32, .offset = AT(RawImuRecord, status), .wire = W::U32},
    AXES};
// The week stays 16 bits here, which makes room for the info and type bytes: 1 + 1 + 2 + 8 + 4 +
// 24 is again 40.
constexpr LogField kRawImuX[] = {
    {.format = "%02x", .rec = F::U8, .offset = AT(RawImuRecord, info), .wire = W::U8},
    {.format = "%d", .rec = F::U8, .offset = AT(RawImuRecord, imuType), .wire = W::U8},
    {.format = "%d", .rec = F::U16, .offset = AT(RawImuRecord, week), .wire = W::U16},
    {.format = "%.9f", .rec = F::F64, .offset = AT(RawImuRecord, sow), .wire = W::F64},
    {.format = "%08x", .rec = F::I32, .offset = AT(RawImuRecord, status), .wire = W::U32},
    AXES};
// One 32-bit week and seven doubles: 4 + 7 * 8 = 60 bytes.
constexpr LogField kCorrImu[] = {
    {.format = "%d", .rec = F::I32, .offset = AT(CorrImuRecord, week), .wire = W::U32},
    {.format = "%.9f", .rec = F::F64, .offset = AT(CorrImuRecord, sow), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = AT_I(CorrImuRecord, gyro, 0, double), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = AT_I(CorrImuRecord, gyro, 1, double), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = AT_I(CorrImuRecord, gyro, 2, double), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = AT_I(CorrImuRecord, accel, 0, double), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = AT_I(CorrImuRecord, accel, 1, double), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = AT_I(CorrImuRecord, accel, 2, double), .wire = W::F64}};

// The odometer bodies read from a flat view of the record.
struct DmiView {
    uint32_t count;
    int32_t value[6];
    // Depends on the view: for RAWDMI four presence bits with the second values packed above them,
    // for KXRAWDMI the presence word as it stands.
    uint32_t mask;
    // Four bits per channel, channel i at bit 4 * i; filled for KXRAWDMI only.
    uint32_t types;
};
#define DVAL(i) \
    { .format = "%d", .rec = F::I32, .offset = AT_I(DmiView, value, i, int32_t), .wire = W::U32 }
constexpr LogField kRawDmi[] = {
    DVAL(0),
    DVAL(1),
    DVAL(2),
    DVAL(3),
    {.format = "%08X", .rec = F::U32, .offset = AT(DmiView, mask), .wire = W::U32}};
constexpr LogField kKxRawDmi[] = {
    {.format = "%d", .rec = F::U32, .offset = AT(DmiView, count), .wire = W::U32},
    DVAL(0),
    DVAL(1),
    DVAL(2),
    DVAL(3),
    DVAL(4),
    DVAL(5),
    {.format = "%08X", .rec = F::U32, .offset = AT(DmiView, mask), .wire = W::U32},
    {.format = "%08X", .rec = F::U32, .offset = AT(DmiView, types), .wire = W::U32}};
#undef DVAL

// clang-format off
constexpr LogField kMarkTime[] = {
    {.format = "%d", .rec = F::I32, .offset = AT(MarkTimeRecord, week), .wire = W::U32},
    {.format = "%.9f", .rec = F::F64, .offset = AT(MarkTimeRecord, sow), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(MarkTimeRecord, clockOffset), .wire = W::F64},
    {.format = "%.9e", .rec = F::F64, .offset = AT(MarkTimeRecord, clockOffsetSd), .wire = W::F64},
    {.format = "%.9f", .rec = F::F64, .offset = AT(MarkTimeRecord, utcOffset), .wire = W::F64},
    {.format = "%s", .show = S::Name, .rec = F::I32, .offset = AT(MarkTimeRecord, clockStatus), .wire = W::U32, .names = m_ClkModelStatus, .nameCount = kClkModelStatusNum}
};
// clang-format on
#undef AT
#undef AT_I
#undef AXES
#undef AXIS

// A row added, dropped or given a wire type of another size stops the build here instead of
// shifting the later fields of a frame.
static_assert(LogCodec_WireBytes(kRawImu, std::size(kRawImu)) == 40);
static_assert(LogCodec_WireBytes(kRawImuX, std::size(kRawImuX)) == 40);
static_assert(LogCodec_WireBytes(kCorrImu, std::size(kCorrImu)) == 60);
static_assert(LogCodec_WireBytes(kRawDmi, std::size(kRawDmi)) == 20);
static_assert(LogCodec_WireBytes(kKxRawDmi, std::size(kKxRawDmi)) == 36);
static_assert(LogCodec_WireBytes(kMarkTime, std::size(kMarkTime)) == 40);

// N comes from the array itself, so row count and body length cannot drift from the table. The
// description refers to the table, which therefore needs static storage.
template <size_t N>
constexpr LogDescription Desc(const LogField (&f)[N], const char* lead, const char* end, const char* checkB,
                              const char* checkD, int minLength) {
    return {.fields = f,
            .count = static_cast<int>(N),
            .bodyLength = LogCodec_WireBytes(f, N),
            .abbrevLead = lead,
            .binaryCheck = checkB,
            .decodeCheck = checkD,
            .abbrevEnd = end,
            .minLength = minLength};
}

constexpr const char* kDmiCheckB =
    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && pRawDMI != NULL";
// 56 is a 12-byte short header, 40 body bytes and a 4-byte CRC. A long-header frame needs more,
// which DecodeWhole checks once the header is known.
const LogDescription kDescRawImu =
    Desc(kRawImu, "<     ", nullptr, "(pData != NULL) && (pRawImu != NULL)",
         "(pData != NULL) && (maxByteLen >= 56) && (hd != NULL) && (pRawImu != NULL)", 56);
const LogDescription kDescRawImuX =
    Desc(kRawImuX, "<     ", nullptr, "(pData != NULL) && (pRawImu != NULL)",
         "(pData != NULL) && (maxByteLen >= 56) && (hd != NULL) && (pRawImu != NULL)", 56);
const LogDescription kDescCorrImu =
    Desc(kCorrImu, "<    ", nullptr,
         "(pData != NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && (pCorrImuData != NULL)",
         "(pData != NULL) && (maxByteLen >= 76) && (hd != NULL) && (pCorrImuData != NULL)", 76);
// RAWDMI's frame is 28 + 20 + 4 = 52 bytes: that is its minimum.
const LogDescription kDescRawDmi =
    Desc(kRawDmi, "<    ", "", kDmiCheckB,
         "(pData != NULL) && (maxByteLen >= 52) && (hd != NULL) && (pRawDMI != NULL)", 52);
// 60 fits a long-header frame with four values: 28 + 4 + 16 + 8 + 4. The table describes six, so
// it serves the encoders, while the decoder works out the size from the count in the frame.
const LogDescription kDescKxRawDmi =
    Desc(kKxRawDmi, "<    ", "", kDmiCheckB,
         "(pData != NULL) && (maxByteLen >= 60) && (hd != NULL) && (pRawDMI != NULL)", 60);
const LogDescription kDescMarkTime =
    Desc(kMarkTime, "<    ", "", "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)",
         "(pData != NULL) && (maxByteLen >= 56) && (hd != NULL) && (pMarkTime != NULL)", 56);

// A null hd picks the long names, so names can be chosen before the codec checks its arguments.
LogNames Names(const LogHeaderInfo* hd, LogNames longNames, LogNames shortNames) {
    return hd && hd->isShort ? shortNames : longNames;
}

// Decodes and insists on the whole frame behind the header it has.
int DecodeWhole(const LogDescription& d, const uint8_t* frame, int length, LogHeaderInfo* hd, void* rec,
                int size) {
    // Reading hd below relies on a 0 result meaning that the codec accepted it. rec must point at
    // size bytes of plain data, as a refusal wipes it with memset.
    const int r = LogCodec_DecodeBinary(d, frame, length, hd, rec, size);
    if (r != 0) return r;
    // The minimum in the description may assume the short header. A 60-byte RAWIMU frame passes
    // 56, yet with the 28-byte header it needs 28 + 40 + 4 = 72 and is refused here.
    if (length < (hd->isShort ? SHORT_HEADER_LEN : HEADER_LEN) + d.bodyLength + 4) {
        *hd = LogHeaderInfo{};
        std::memset(rec, 0, static_cast<size_t>(size));
        return kLogRefused;
    }
    return 0;
}

DmiView RawDmiView(const DmiRecord& r) {
    DmiView v{};
    for (int i = 0; i < 4; ++i) v.value[i] = r.value[i];
    // Bits 0-3 are the presence flags, then come four bits per second value. present 0xF with
    // second {1, 0, 2, 0} gives 0x0000201F. Each second value must be below 16, or it would run
    // into the next channel's bits.
    v.mask = (r.present & 0xF) | static_cast<uint32_t>(r.second[0]) << 4 |
             static_cast<uint32_t>(r.second[1]) << 8 | static_cast<uint32_t>(r.second[2]) << 12 |
             static_cast<uint32_t>(r.second[3]) << 16;
    return v;
}

DmiView KxRawDmiView(const DmiRecord& r) {
    DmiView v{};
    v.count = 6;
    for (int i = 0; i < 6; ++i) {
        v.value[i] = r.value[i];
        // second {1, 2, 0, 0, 0, 3} packs to 0x00300021; here too each value must fit four bits.
        v.types |= static_cast<uint32_t>(r.second[i]) << (4 * i);
    }
    v.mask = r.present;
    return v;
}

}  // namespace

// ---- raw and corrected IMU ----

int PtlNovatelOut_SetRAWIMUA(char* out, int size, const LogHeaderInfo* hd, const RawImuRecord* rec,
                             int form) {
    return LogCodec_EncodeText(kDescRawImu, Names(hd, {"RAWIMUA", "RAWIMU"}, {"RAWIMUSA", "RAWIMUS"}), out,
                               size, hd, rec, form);
}
int PtlNovatelOut_SetRAWIMUB(uint8_t* out, int size, const LogHeaderInfo* hd, const RawImuRecord* rec) {
    return LogCodec_EncodeBinary(kDescRawImu, out, size, hd, rec);
}
int PtlNovatelOut_GetRAWIMUB(const uint8_t* frame, int length, LogHeaderInfo* hd, RawImuRecord* rec) {
    return DecodeWhole(kDescRawImu, frame, length, hd, rec, sizeof *rec);
}
int PtlNovatelOut_SetRAWIMUXA(char* out, int size, const LogHeaderInfo* hd, const RawImuRecord* rec,
                              int form) {
    return LogCodec_EncodeText(kDescRawImuX, Names(hd, {"RAWIMUXA", "RAWIMUX"}, {"RAWIMUSXA", "RAWIMUSX"}),
                               out, size, hd, rec, form);
}
int PtlNovatelOut_SetRAWIMUXB(uint8_t* out, int size, const LogHeaderInfo* hd, const RawImuRecord* rec) {
    return LogCodec_EncodeBinary(kDescRawImuX, out, size, hd, rec);
}
int PtlNovatelOut_GetRAWIMUXB(const uint8_t* frame, int length, LogHeaderInfo* hd, RawImuRecord* rec) {
    return DecodeWhole(kDescRawImuX, frame, length, hd, rec, sizeof *rec);
}
int PtlNovatelOut_SetCORRIMUDATAA(char* out, int size, const LogHeaderInfo* hd, const CorrImuRecord* rec,
                                  int form) {
    return LogCodec_EncodeText(kDescCorrImu,
                               Names(hd, {"CORRIMUDATAA", "CORRIMUDATA"}, {"CORRIMUDATASA", "CORRIMUDATAS"}),
                               out, size, hd, rec, form);
}
int PtlNovatelOut_SetCORRIMUDATAB(uint8_t* out, int size, const LogHeaderInfo* hd, const CorrImuRecord* rec) {
    return LogCodec_EncodeBinary(kDescCorrImu, out, size, hd, rec);
}
int PtlNovatelOut_GetCORRIMUDATAB(const uint8_t* frame, int length, LogHeaderInfo* hd, CorrImuRecord* rec) {
    return DecodeWhole(kDescCorrImu, frame, length, hd, rec, sizeof *rec);
}

// ---- KXRAWIMU ----

int GetKXRawImuInfo(const ImuSample* s, KxRawImuRecord* r) {
    // The normal return is the INS flags, so 0 can mean a null argument or a sample with no flag
    // set.
    if (!s || !r) return 0;
    *r = KxRawImuRecord{};
    r->imuType = s->imuType;
    r->status = s->auxStatus;
    r->week = static_cast<int16_t>(s->week);
    r->sow = s->sow;
    for (int i = 0; i < 3; ++i) {
        r->words[i] = s->gyro[i];
        r->words[3 + i] = s->accel[i];
    }
    r->words[9] = s->temperature;
    r->words[10] = static_cast<int32_t>(s->counter);
    // Words 6 to 8 and 11 get no value in this function and keep the zeros of the reset above.
    r->words[12] = static_cast<int32_t>(s->insActive);
    r->words[13] = static_cast<int32_t>(s->insFlags);
    return static_cast<int>(s->insFlags);
}

namespace {

// Fields are written one by one, not copied from the struct: the 8-byte time follows the 2-byte
// week at body offset 10, where a struct would normally have padding.
bool KxBody(WireWriter& w, const KxRawImuRecord& r) {
    w.u32(static_cast<uint32_t>(r.imuType)).u32(r.status).u16(static_cast<uint16_t>(r.week)).f64(r.sow);
    for (int32_t v : r.words) w.u32(static_cast<uint32_t>(v));
    return w.ok;
}

// The CRC covers the first n bytes, header included, and is placed directly after them.
int AppendCrc(uint8_t* out, int n, int size) {
    if (n + 4 > size) return 0;
    WireWriter w{out, size, n};
    w.u32(CalculateCRC32_Vadarod(out, n));
    return w.ok ? w.n : 0;
}

}  // namespace

// Despite the A in its name this writes a binary frame, and it takes only form 0.
int PtlKavexOut_SetKXRAWIMUA(uint8_t* out, int size, const LogHeaderInfo* hd, const KxRawImuRecord* rec,
                             int form) {
    if (form != 0 || !out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || !rec) return 0;
    // The header call reports its length in bits and a refusal as a negative number; the writer
    // counts bytes, hence the division.
    const int bits = PtlKavexOut_SetKavexHeaderB(out, size, hd);
    if (bits < 0) return 0;
    WireWriter w{out, size, bits / 8};
    if (!KxBody(w, *rec)) return 0;
    return AppendCrc(out, w.n, size);
}

int PtlKavexOut_SetKXRAWIMUB(uint8_t* out, int size, const LogHeaderInfo* hd, const KxRawImuRecord* rec) {
    if (!(out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && rec != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && (pBYRawImu "
                    "!= NULL))");
        return kLogRefused;
    }
    // The id and the long-header flag are forced on a copy, so the caller's header cannot change
    // the kind of frame and is not altered itself.
    LogHeaderInfo h = *hd;
    h.messageId = 10086;
    h.isShort = 0;
    const int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, &h);
    if (bits < 0) return kLogRefused;
    WireWriter w{out, size, bits / 8};
    if (!KxBody(w, *rec)) return kLogRefused;
    return PtlNovatelOut_CloseB(out, w.n, size, 0);
}

// ---- $GPIMU ----

int PtlKavexPackage_GPIMU(const ImuSample* s, char* out) {
    if (!s || !out) return 0;
    // The limit keeps 8 bytes back for a tail of 6: asterisk, two digits, CR, LF and the
    // terminating null. No size is passed in, so out must hold MAX_NOVATEL_FRAME_LEN bytes.
    const int n = std::snprintf(
        out, MAX_NOVATEL_FRAME_LEN - 8,
        "$GPIMU,%.9f,%05d,%08X,%08X,%08X,%08X,%08X,%08X,%d,%.9f,%d,%d,%d,%d,%d,%2X,%08X,%08X", s->readTick,
        static_cast<int>(s->counter), static_cast<unsigned>(s->gyro[0]), static_cast<unsigned>(s->gyro[1]),
        static_cast<unsigned>(s->gyro[2]), static_cast<unsigned>(s->accel[0]),
        static_cast<unsigned>(s->accel[1]), static_cast<unsigned>(s->accel[2]), s->week, s->sow, s->spareA,
        s->procDelay, s->spareB, s->spareC, static_cast<int>(s->insFlags), static_cast<unsigned>(s->imuType),
        static_cast<unsigned>(s->temperature), s->auxStatus);
    // snprintf returns the length it wanted, so a value at or above the limit means a truncated
    // sentence, which is refused.
    if (n <= 0 || n >= MAX_NOVATEL_FRAME_LEN - 8) return 0;
    // XOR of the characters between the dollar sign and the asterisk, both left out.
    uint8_t sum = 0;
    if (n >= 2)
        for (int i = 1; i < n; ++i) sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(out[i]));
    std::snprintf(out + n, 6, "*%02X\r\n", sum);
    return n + 5;
}

namespace {

// A field of at most `width` characters of `text`, ending at `stop`; false when the
// field is empty.
bool Field(const char*& p, const char* end, char stop, int width, char* out) {
    // Characters beyond width are dropped but still consumed, so the next field starts in the
    // right place. out needs width + 1 bytes.
    int n = 0;
    while (p < end && *p != stop) {
        if (n < width) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    if (p < end && *p == stop) ++p;
    return n > 0;
}

// Accepts the blank padding of the packer's %2X, where type 5 arrives as a blank and a 5, but
// refuses an empty field, trailing characters and values over 32 bits.
bool Hex(const char* text, uint32_t* v) {
    while (*text == ' ') ++text;
    char* end = nullptr;
    const unsigned long x = std::strtoul(text, &end, 16);
    if (end == text || *end != 0 || x > 0xFFFFFFFFul) return false;
    *v = static_cast<uint32_t>(x);
    return true;
}

}  // namespace

// Returns -1 for an accepted sentence and -2 for a refused one, so testing for a negative result
// does not tell them apart. length has to include the CR and LF, since the asterisk is expected
// five characters from the end.
int PtlKavexDepack_GPIMU(ImuSample* sample, const char* line, int length) {
    if (!sample || !line || length <= 80 || line[0] != '$' || line[length - 5] != '*') return -2;
    uint8_t sum = 0;
    for (int i = 1; i < length - 5; ++i) sum = static_cast<uint8_t>(sum ^ static_cast<uint8_t>(line[i]));
    char want[3];
    std::snprintf(want, sizeof want, "%02X", sum);
    if (line[length - 4] != want[0] || line[length - 3] != want[1]) {
        trace(1, "GPIMU: Depack crc err\n");
        return -2;
    }
    // Split the fields before anything is stored: name skipped, then 17 fields.
    static constexpr int kWidth[17] = {64, 32, 9, 9, 9, 9, 9, 9, 10, 64, 32, 32, 32, 32, 32, 4, 32};
    char f[17][65];
    const char* p = line;
    const char* end = line + length - 5;
    while (p < end && *p != ',') ++p;
    if (p >= end) return -2;
    ++p;
    // An empty field, such as two commas in a row, refuses the whole sentence.
    for (int i = 0; i < 17; ++i)
        if (!Field(p, end, i == 16 ? '*' : ',', kWidth[i], f[i])) return -2;
    uint32_t words[6], type = 0, temperature = 0;
    for (int k = 0; k < 6; ++k) {
        f[2 + k][8] = 0;  // eight hexadecimal digits
        if (!Hex(f[2 + k], &words[k])) return -2;
    }
    if (!Hex(f[15], &type) || type > 255) return -2;
    f[16][8] = 0;
    // The temperature field runs to the "*"; its first eight digits are the word.
    char* comma = std::strchr(f[16], ',');
    // Needed when the temperature has fewer than eight digits: the cut above then leaves the comma
    // and part of the next field in the text.
    if (comma) *comma = 0;
    if (!Hex(f[16], &temperature)) return -2;
    // Nothing from here on can refuse, so sample is written only after the checks above have
    // passed.
    sample->readTick = std::strtod(f[0], nullptr);
    sample->counter = static_cast<uint32_t>(std::strtol(f[1], nullptr, 10));
    for (int k = 0; k < 3; ++k) {
        // The hexadecimal words carry the sign bit: FFFFFFFE comes back as -2.
        sample->gyro[k] = static_cast<int32_t>(words[k]);
        sample->accel[k] = static_cast<int32_t>(words[3 + k]);
    }
    sample->week = static_cast<int32_t>(std::strtol(f[8], nullptr, 10));
    sample->sow = std::strtod(f[9], nullptr);
    sample->spareA = static_cast<int32_t>(std::strtol(f[10], nullptr, 10));
    sample->procDelay = static_cast<int32_t>(std::strtol(f[11], nullptr, 10));
    sample->spareB = static_cast<int32_t>(std::strtol(f[12], nullptr, 10));
    sample->spareC = static_cast<int32_t>(std::strtol(f[13], nullptr, 10));
    sample->auxStatus = static_cast<uint32_t>(std::strtoll(f[14], nullptr, 10));
    sample->imuType = static_cast<uint8_t>(type);
    sample->temperature = static_cast<int32_t>(temperature);
    return -1;
}

// ---- odometer ----

int PtlNovatelOut_SetRAWDMIA(char* out, int size, const LogHeaderInfo* hd, const DmiRecord* rec, int form) {
    // The view is built from *rec, so null has to be caught before the codec is called.
    if (!rec) return 0;
    const DmiView v = RawDmiView(*rec);
    return LogCodec_EncodeText(kDescRawDmi, {"RAWDMIA", "RAWDMI"}, out, size, hd, &v, form);
}
int PtlNovatelOut_SetRAWDMIB(uint8_t* out, int size, const LogHeaderInfo* hd, const DmiRecord* rec) {
    if (!rec) return LogCodec_EncodeBinary(kDescRawDmi, out, size, hd, nullptr);
    const DmiView v = RawDmiView(*rec);
    return LogCodec_EncodeBinary(kDescRawDmi, out, size, hd, &v);
}
int PtlNovatelOut_GetRAWDMIB(const uint8_t* frame, int length, LogHeaderInfo* hd, DmiRecord* rec) {
    DmiView v{};
    if (rec) *rec = DmiRecord{};
    // A null rec becomes a null target, which leaves the refusal to the codec and keeps the copy
    // below from being reached.
    const int r = DecodeWhole(kDescRawDmi, frame, length, hd, rec ? &v : nullptr, sizeof v);
    if (r != 0) return r;
    for (int i = 0; i < 4; ++i) rec->value[i] = v.value[i];
    rec->present = v.mask;
    return 0;
}
int PtlNovatelOut_SetKXRAWDMIA(char* out, int size, const LogHeaderInfo* hd, const DmiRecord* rec, int form) {
    if (!rec) return 0;
    const DmiView v = KxRawDmiView(*rec);
    return LogCodec_EncodeText(kDescKxRawDmi, {"KXRAWDMIA", "KXRAWDMI"}, out, size, hd, &v, form);
}
int PtlNovatelOut_SetKXRAWDMIB(uint8_t* out, int size, const LogHeaderInfo* hd, const DmiRecord* rec) {
    if (!rec) return LogCodec_EncodeBinary(kDescKxRawDmi, out, size, hd, nullptr);
    const DmiView v = KxRawDmiView(*rec);
    return LogCodec_EncodeBinary(kDescKxRawDmi, out, size, hd, &v);
}
// Written by hand because the number of values follows the count in the frame, while the codec's
// table has a fixed length.
int PtlNovatelOut_GetKXRAWDMIB(const uint8_t* frame, int length, LogHeaderInfo* hd, DmiRecord* rec) {
    if (!(frame != nullptr && length >= 60 && hd != nullptr && rec != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(pData != NULL) && (maxByteLen >= 60) && (hd != NULL) && (pRawDMI != NULL)");
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    *rec = DmiRecord{};
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) return kLogRefused;
    const int at = hd->isShort ? SHORT_HEADER_LEN : HEADER_LEN;
    // The count decides the frame length: behind the 28-byte header, 4 values need 28 + 4 + 16 + 8
    // + 4 = 60 bytes and 6 need 68.
    const uint32_t count = frame[at];
    // A count the record cannot hold, or a frame too short for it, is refused.
    if (count > 6 || length < at + 4 + 4 * static_cast<int>(count) + 8 + 4) {
        OruLogTrace(0, __FILE__, __LINE__, "KXRAWDMI: count %u in %d bytes\n", count, length);
        *hd = LogHeaderInfo{};
        return kLogRefused;
    }
    WireReader r{frame + at + 4, length - at - 4};
    // Channels from count upward keep the zeros of the reset.
    for (uint32_t i = 0; i < count; ++i) rec->value[i] = static_cast<int32_t>(r.u32());
    rec->present = r.u32();
    const uint32_t types = r.u32();
    // Reverses the packing of KxRawDmiView: 0x00300021 gives second {1, 2, 0, 0, 0, 3}.
    for (int i = 0; i < 6; ++i) rec->second[i] = static_cast<int32_t>((types >> (4 * i)) & 0xF);
    return r.ok ? 0 : kLogRefused;
}

// ---- MARKTIME ----

int PtlNovatelOut_SetMarkTimea(char* out, int size, const LogHeaderInfo* hd, const MarkTimeRecord* rec,
                               int form) {
    // The flag selects only the log name; the body is the same for both marks. rec is tested here
    // because this runs before the codec sees it.
    const bool mark2 = rec && rec->mark2;
    return LogCodec_EncodeText(
        kDescMarkTime, mark2 ? LogNames{"MARK2TIMEA", "MARK2TIME"} : LogNames{"MARKTIMEA", "MARKTIME"}, out,
        size, hd, rec, form);
}
int PtlNovatelOut_SetMarkTimeb(uint8_t* out, int size, const LogHeaderInfo* hd, const MarkTimeRecord* rec) {
    return LogCodec_EncodeBinary(kDescMarkTime, out, size, hd, rec);
}
int PtlNovatelOut_GetMarkTimeb(const uint8_t* frame, int length, LogHeaderInfo* hd, MarkTimeRecord* rec) {
    return DecodeWhole(kDescMarkTime, frame, length, hd, rec, sizeof *rec);
}
