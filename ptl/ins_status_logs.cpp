/*
 * Turns INS calibration status, update status, configuration and self-check records into text or
 * binary logs, and reads the first three back from binary. The two fixed-layout records are
 * described by field tables that the shared log codec walks; the update status changes one table
 * row for its binary form. The configuration, with its two counted lists, and the self-check are
 * written field by field, their text going through a bounded appender that stops at the first
 * overflow. In those hand-written encoders the header comes first, because its length tells where
 * the body starts, and the ASCII and binary forms are closed only after the whole body is known to
 * have fitted. Nothing is kept between calls.
 */
#include "ptl/ins_status_logs.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "ptl/command_tables.h"
#include "ptl/log_codec.h"
#include "ptl/position_logs.h"
#include "ptl/wire.h"
#include "runtime/trace.h"

// The status number is the row index, so the order is part of the format. Besides INSCALSTATUS,
// the table names the source of each INSCONFIG entry and the self-check's RBVStatus through
// CalName; a moved row changes all three.
const char* const m_insCalStatus[kInsCalStatusNum] = {
    "",      "FROM_NVM",      "CALIBRATING",    "CALIBRATED",         "FROM_COMMAND",
    "RESET", "FROM_DUAL_ANT", "INS_CONVERGING", "INSUFFICIENT_SPEED", "HIGH_ROTATION"};

namespace {

using F = FieldRec;
using S = FieldShow;
using W = FieldWire;

const char* const kCalibType[3] = {"ANT1", "ALIGN", "RBV"};
const char* const pDMIUptStr[8] = {"INACTIVE", "ACTIVE",        "USED",     "RESERVED",
                                   "BAD_MISC", "HIGH_ROTATION", "DISABLED", "ZUPT"};
// The record's headingStatus selects the row by number, so HEADING_UPDATE_BAD_MISC has to stay at
// index 5.
const char* const pHeadingUptStr[6] = {"INACTIVE", "ACTIVE", "USED", "", "", "HEADING_UPDATE_BAD_MISC"};

// Field offsets are narrowed to 16 bits, so a record described with these macros has to stay below
// 65536 bytes.
#define AT(rec, m) static_cast<uint16_t>(offsetof(rec, m))
// Offset of element i of an array member. In InsCalStatusLog, deviation starts at 16, so
// deviation[1] of type float gives 16 + 1 * 4 = 20.
#define AT_I(rec, m, i, t) static_cast<uint16_t>(offsetof(rec, m) + (i) * sizeof(t))
#define CALF(m, i) \
    { .format = "%.4f", .rec = F::F32, .offset = AT_I(InsCalStatusLog, m, i, float), .wire = W::F32 }
// clang-format off
constexpr LogField kCal[] = {
    {.format = "%s", .show = S::Name, .rec = F::U32, .offset = AT(InsCalStatusLog, offsetType), .wire = W::U32, .names = kCalibType, .nameCount = 3},
    CALF(offset, 0),
    CALF(offset, 1),
    CALF(offset, 2),
    CALF(deviation, 0),
    CALF(deviation, 1),
    CALF(deviation, 2),
    {.format = "%s", .show = S::Name, .rec = F::U32, .offset = AT(InsCalStatusLog, status), .wire = W::U32, .names = m_insCalStatus, .nameCount = kInsCalStatusNum},
    {.format = "%d", .rec = F::U32, .offset = AT(InsCalStatusLog, updates), .wire = W::U32}
};
// clang-format on
#undef CALF
// Takes a ready offset rather than a member name, so that array elements can be passed through
// AT_I. The record side is signed, the wire side a 32-bit word.
#define UW(m, fmt) \
    { .format = fmt, .rec = F::I32, .offset = m, .wire = W::U32 }
// clang-format off
constexpr LogField kUpd[] = {
    {.format = "%s", .show = S::PosType, .rec = F::I32, .offset = AT(InsUpdateStatusRecord, solutionType), .wire = W::U32},
    UW(AT_I(InsUpdateStatusRecord, zero0, 0, int32_t), "%d"),
    UW(AT_I(InsUpdateStatusRecord, zero0, 1, int32_t), "%d"),
    UW(AT_I(InsUpdateStatusRecord, zero0, 2, int32_t), "%d"),
    {.format = "%s", .show = S::Name, .rec = F::I32, .offset = AT(InsUpdateStatusRecord, dmiStatus), .wire = W::U32, .names = pDMIUptStr, .nameCount = 8},
    {.format = "%s", .show = S::Name, .rec = F::I32, .offset = AT(InsUpdateStatusRecord, headingStatus), .wire = W::U32, .names = pHeadingUptStr, .nameCount = 6},
    {.format = "%08x", .rec = F::U32, .offset = AT(InsUpdateStatusRecord, usedUpdates), .wire = W::U32},
    {.format = "%08x", .rec = F::U32, .offset = AT(InsUpdateStatusRecord, updateOptions), .wire = W::U32},
    UW(AT_I(InsUpdateStatusRecord, zero1, 0, int32_t), "%d"),
    UW(AT_I(InsUpdateStatusRecord, zero1, 1, int32_t), "%d")
};
// clang-format on
#undef UW
#undef AT
#undef AT_I
// Nine fields of 4 bytes. This ties the table to the 36 in kDescCal: a row added to kCal stops the
// build until the lengths are looked at again.
static_assert(LogCodec_WireBytes(kCal, std::size(kCal)) == 36);

// minLength is the 36-byte body plus 32 bytes of framing, a 28-byte header and a 4-byte CRC. The
// same 68 is spelled out in the decodeCheck text, so the numbers have to change together.
const LogDescription kDescCal{
    .fields = kCal,
    .count = static_cast<int>(std::size(kCal)),
    .bodyLength = 36,
    .abbrevLead = "<    ",
    .binaryCheck = "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)",
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 68) && (hd != NULL) && (pStatus != NULL)",
    .abbrevEnd = nullptr,
    .minLength = 68};
// Ten 4-byte fields make the 40-byte body, and 32 bytes of framing bring the shortest frame to 72.
// A new row in kUpd means changing bodyLength, minLength and the number inside decodeCheck.
const LogDescription kDescUpd{
    .fields = kUpd,
    .count = static_cast<int>(std::size(kUpd)),
    .bodyLength = 40,
    .abbrevLead = "<    ",
    .binaryCheck = "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)",
    .decodeCheck = "(pData != NULL) && (maxByteLen >= 72) && (hd != NULL) && (pStatus != NULL)",
    .abbrevEnd = nullptr,
    .minLength = 72};

// Appends printf output within the capacity; false once it does not fit.
struct Text {
    char* out;
    int size;
    // Characters written so far and also the place of the next write. A caller sets it to the
    // header length before the first add.
    int n;
    // Once false it stays false, so a caller can chain many adds and test it once at the end.
    bool ok = true;
    // The attribute counts the hidden this as argument 1, which makes fmt number 2 and the values
    // start at 3.
    __attribute__((format(printf, 2, 3))) void add(const char* fmt, ...) {
        if (!ok) return;
        va_list a;
        va_start(a, fmt);
        int w = std::vsnprintf(out + n, static_cast<size_t>(size - n), fmt, a);
        va_end(a);
        // vsnprintf returns the length it wanted, without the terminator. With 10 bytes left, 9
        // characters fit, while 10 are refused because the terminator needs the last byte. n is
        // not advanced then, so it still marks the end of the last complete piece.
        if (w < 0 || w >= size - n) {
            ok = false;
            return;
        }
        n += w;
    }
};

// The index is unsigned, so a negative status cast by the caller becomes a huge number and takes
// the error name instead of reading before the table.
const char* CalName(uint32_t i) {
    return i < kInsCalStatusNum ? m_insCalStatus[i] : "eNvtERR";
}

}  // namespace

int PtlNovatelOut_SetInsCalStatusa(char* out, int size, const LogHeaderInfo* hd, const InsCalStatusLog* rec,
                                   int form) {
    return LogCodec_EncodeText(kDescCal, {"INSCALSTATUSA", "INSCALSTATUS"}, out, size, hd, rec, form);
}
int PtlNovatelOut_SetInsCalStatusb(uint8_t* out, int size, const LogHeaderInfo* hd,
                                   const InsCalStatusLog* rec) {
    return LogCodec_EncodeBinary(kDescCal, out, size, hd, rec);
}
int PtlNovatelOut_GetInsCalStatusb(const uint8_t* frame, int length, LogHeaderInfo* hd,
                                   InsCalStatusLog* rec) {
    return LogCodec_DecodeBinary(kDescCal, frame, length, hd, rec, sizeof *rec);
}

// Uses kUpd unchanged, so the solution type goes through the PosType display here, unlike in the
// two binary functions below.
int PtlNovatelOut_SetInsUpdateStatusa(char* out, int size, const LogHeaderInfo* hd,
                                      const InsUpdateStatusRecord* rec, int form) {
    return LogCodec_EncodeText(kDescUpd, {"INSUPDATESTATUSA", "INSUPDATESTATUS"}, out, size, hd, rec, form);
}
int PtlNovatelOut_SetInsUpdateStatusb(uint8_t* out, int size, const LogHeaderInfo* hd,
                                      const InsUpdateStatusRecord* rec) {
    // The binary form carries the solution type as its index (11-17), not a code.
    if (!rec) return LogCodec_EncodeBinary(kDescUpd, out, size, hd, nullptr);
    // kUpd is constant and shared with the text form, so the change is made in a local copy. The
    // description points into this array and must not outlive the call.
    LogField fields[std::size(kUpd)];
    std::copy(std::begin(kUpd), std::end(kUpd), fields);
    // Relies on solutionType being row 0 of kUpd; a row put before it would switch the wrong
    // field.
    fields[0].show = S::Value;
    LogDescription d = kDescUpd;
    d.fields = fields;
    return LogCodec_EncodeBinary(d, out, size, hd, rec);
}
int PtlNovatelOut_GetInsUpdateStatusb(const uint8_t* frame, int length, LogHeaderInfo* hd,
                                      InsUpdateStatusRecord* rec) {
    LogField fields[std::size(kUpd)];
    std::copy(std::begin(kUpd), std::end(kUpd), fields);
    // Mirrors the encoder's change. Both sides have to treat row 0 as a plain number, or an index
    // written by one would be taken for a code by the other.
    fields[0].show = S::Value;
    LogDescription d = kDescUpd;
    d.fields = fields;
    return LogCodec_DecodeBinary(d, frame, length, hd, rec, sizeof *rec);
}

// ---- INSCONFIG ----

int PtlNovatelOut_SetInsConfiga(char* out, int size, const LogHeaderInfo* hd, const InsConfigReport* c,
                                int form) {
    if (!out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || !c) return 0;
    const bool ascii = form != 0;
    Text t{out, size, 0};
    // The header writer fills the start of the buffer and returns its length, from which the
    // appends go on. Zero or less means there is no header, and the log is refused.
    t.n = ascii ? PtlNovatelOut_SetNovatelHeaderA(out, "INSCONFIGA", hd)
                : PtlNovatelOut_SetNovatelHeaderAA(out, "INSCONFIG", hd);
    if (t.n <= 0) return 0;
    // Limits both the printed count and the loop, so the two agree: a count of 12 prints 10
    // followed by ten entries.
    const uint32_t nt = c->translationCount <= 10 ? c->translationCount : 10;
    const uint32_t nr = c->rotationCount <= 10 ? c->rotationCount : 10;
    const char* imu = GetImuName(static_cast<int>(c->imuType) + 1);
    if (ascii) {
        // ROVER and FALSE are literals here; the binary form sends the two fixedText words in the
        // same positions. reserved2 is printed as a signed 16-bit value, so 65535 appears as -1.
        t.add("%s,%d,%d,%d,%s,%08x,%s,%s,%s,%08x,%d,%d,%d,%d,%d,%d,%d,%d,%d,", imu, c->mapping, c->alignVel,
              c->heaveWindow, GetInsProfile(static_cast<int>(c->profile)), c->updates,
              GetAlignMode(static_cast<int>(c->alignMode)), "ROVER", "FALSE", c->reserved0, c->reserved1[0],
              c->reserved1[1], static_cast<int16_t>(c->reserved2), c->reserved3[0], c->reserved3[1],
              c->reserved3[2], c->reserved3[3], c->reserved3[4], c->reserved3[5]);
        t.add("%d,", static_cast<int>(nt));
        for (uint32_t i = 0; i < nt; ++i) {
            const InsConfigTranslation& e = c->translation[i];
            t.add("%s,%s,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%s,", GetTransType(static_cast<int>(e.type)),
                  GetTransFrame(static_cast<int>(e.frame)), e.offset[0], e.offset[1], e.offset[2], e.sd[0],
                  e.sd[1], e.sd[2], CalName(e.source));
        }
        t.add("%d,", static_cast<int>(nr));
        for (uint32_t i = 0; i < nr; ++i) {
            const InsConfigRotation& e = c->rotation[i];
            t.add("%s,%s,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%s,", GetRotationType(static_cast<int>(e.type)),
                  GetTransFrame(static_cast<int>(e.frame)), e.angle[0], e.angle[1], e.angle[2], e.sd[0],
                  e.sd[1], e.sd[2], CalName(e.source));
        }
        // Tested before closing, because after an overflow t.n still marks a valid end and the
        // trailer would seal a log with fields missing.
        if (!t.ok) return 0;
        return PtlNovatelOut_CloseA(out, t.n - 1, size);  // the trailer takes the last comma's place
    }
    // Same values in the same order as the ASCII body, split into lines of 12 and 7. Each line
    // carries its own lead and line end, and this form returns without a closing call.
    t.add("<    %s %d %d %d %s %08x %s %s %s %08x %d %d\r\n<    %d %d %d %d %d %d %d\r\n", imu, c->mapping,
          c->alignVel, c->heaveWindow, GetInsProfile(static_cast<int>(c->profile)), c->updates,
          GetAlignMode(static_cast<int>(c->alignMode)), "ROVER", "FALSE", c->reserved0, c->reserved1[0],
          c->reserved1[1], static_cast<int16_t>(c->reserved2), c->reserved3[0], c->reserved3[1],
          c->reserved3[2], c->reserved3[3], c->reserved3[4], c->reserved3[5]);
    t.add("<    %d\r\n", static_cast<int>(nt));
    for (uint32_t i = 0; i < nt; ++i) {
        const InsConfigTranslation& e = c->translation[i];
        t.add("<    %s %s %.4f %.4f %.4f %.4f %.4f %.4f %s\r\n", GetTransType(static_cast<int>(e.type)),
              GetTransFrame(static_cast<int>(e.frame)), e.offset[0], e.offset[1], e.offset[2], e.sd[0],
              e.sd[1], e.sd[2], CalName(e.source));
    }
    t.add("<    %d\r\n", static_cast<int>(nr));
    for (uint32_t i = 0; i < nr; ++i) {
        const InsConfigRotation& e = c->rotation[i];
        t.add("<    %s %s %.4f %.4f %.4f %.4f %.4f %.4f %s\r\n", GetRotationType(static_cast<int>(e.type)),
              GetTransFrame(static_cast<int>(e.frame)), e.angle[0], e.angle[1], e.angle[2], e.sd[0], e.sd[1],
              e.sd[2], CalName(e.source));
    }
    return t.ok ? t.n : 0;
}

namespace {

// Writes one list entry of 36 bytes: type code, frame, three values, three deviations and source.
// It is a template because translations and rotations are separate types; the values come in as a
// pointer since one names them offset and the other angle. Doubles are narrowed to float, so a
// decoded value has only float precision.
template <typename E>
void Entry(WireWriter& w, const E& e, int code, const double* xyz) {
    w.u32(static_cast<uint32_t>(code)).u32(e.frame);
    for (int k = 0; k < 3; ++k) w.f32(static_cast<float>(xyz[k]));
    for (int k = 0; k < 3; ++k) w.f32(static_cast<float>(e.sd[k]));
    w.u32(e.source);
}

}  // namespace

int PtlNovatelOut_SetInsConfigb(uint8_t* out, int size, const LogHeaderInfo* hd, const InsConfigReport* c) {
    if (!(out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && c != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)");
        return kLogRefused;
    }
    // The header length comes back in bits, negative on failure. A 28-byte header gives 224, and
    // 224 / 8 is where the body starts.
    const int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, hd);
    if (bits < 0) return kLogRefused;
    const uint32_t nt = c->translationCount <= 10 ? c->translationCount : 10;
    const uint32_t nr = c->rotationCount <= 10 ? c->rotationCount : 10;
    WireWriter w{out, size, bits / 8};
    // The fixed part takes 60 bytes up to the translation count. Order and widths have to match
    // PtlNovatelOut_GetInsConfigb, whose length checks are built on these sizes.
    w.u32(c->imuType).u8(c->mapping).u8(c->alignVel).u16(c->heaveWindow).u32(c->profile).u32(c->updates);
    w.u32(c->alignMode).u32(c->fixedText[0]).u32(c->fixedText[1]).u32(c->reserved0);
    w.u8(c->reserved1[0]).u8(c->reserved1[1]).u16(c->reserved2);
    for (int32_t v : c->reserved3) w.u32(static_cast<uint32_t>(v));
    w.u32(nt);
    for (uint32_t i = 0; i < nt; ++i)
        Entry(w, c->translation[i], GetTransTypeNovatelB(static_cast<int>(c->translation[i].type)),
              c->translation[i].offset);
    w.u32(nr);
    for (uint32_t i = 0; i < nr; ++i)
        Entry(w, c->rotation[i], GetRotationTypeNovatelB(static_cast<int>(c->rotation[i].type)),
              c->rotation[i].angle);
    // One test covers all the writes above, so an incomplete body is never closed into a frame.
    if (!w.ok) return kLogRefused;
    return PtlNovatelOut_CloseB(out, w.n, size, 0);
}

// The frame's length depends on two counts stored inside it, so the length is checked in three
// steps: the fixed part, then the translations, then the rotations. Each count is trusted for
// reading only after its check has passed.
int PtlNovatelOut_GetInsConfigb(const uint8_t* frame, int length, LogHeaderInfo* hd, InsConfigReport* c) {
    // 92 is the 28-byte header, 60 bytes of fixed fields and the 4-byte translation count, which
    // is as far as the reads go before the next check.
    if (!(frame != nullptr && length >= 92 && hd != nullptr && c != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(pData != NULL) && (maxByteLen >= 92) && (hd != NULL) && (pConfig != NULL)");
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    // Leaves zeros in the fields that are not read back and in the list entries beyond the
    // received count.
    std::memset(c, 0, sizeof *c);
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) return kLogRefused;
    WireReader r{frame + HEADER_LEN, length - HEADER_LEN};
    c->imuType = r.u32();
    c->mapping = r.u8();
    c->alignVel = r.u8();
    c->heaveWindow = r.u16();
    c->profile = r.u32();
    c->updates = r.u32();
    c->alignMode = r.u32();
    c->fixedText[0] = r.u32();
    c->fixedText[1] = r.u32();
    c->reserved0 = r.u32();
    c->reserved1[0] = r.u8();
    c->reserved1[1] = r.u8();
    // 2 bytes and 6 * 4 bytes. They still have to be consumed, or the translation count would be
    // read from the wrong place.
    uint8_t skip[26];
    r.take(skip, sizeof skip);  // the 16-bit value and the six words are not read back
    const uint32_t nt = r.u32();
    // The last 4 bytes are the rotation count read after the list: with nt = 2 the frame needs 92
    // + 72 + 4 = 168. The product is taken in 64 bits; in 32 bits a count of 119304648 would wrap
    // to 32 and pass.
    if (length < 92 + static_cast<int64_t>(nt) * 36 + 4) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", "(maxByteLen >= 92 + pConfig->nNumTrans*36 + 4)");
        return kLogRefused;
    }
    c->translationCount = nt;
    for (uint32_t i = 0; i < nt; ++i) {
        InsConfigTranslation e{};
        // The type is kept as the code on the wire, which the encoder got from
        // GetTransTypeNovatelB; it is not mapped back here.
        e.type = r.u32();
        e.frame = r.u32();
        for (double& v : e.offset) v = r.f32();
        for (double& v : e.sd) v = r.f32();
        e.source = r.u32();
        // Entries past the tenth are read but dropped. Stopping the loop at ten would leave the
        // reader inside the list, and the rotation count would come from a translation entry.
        if (i < 10) c->translation[i] = e;
    }
    const uint32_t nr = r.u32();
    // Adds the second list and the 4-byte CRC behind it: nt = 2 and nr = 1 need 168 + 36 + 4 =
    // 208.
    if (length < 92 + static_cast<int64_t>(nt) * 36 + 4 + static_cast<int64_t>(nr) * 36 + 4) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(maxByteLen >= 92 + pConfig->nNumTrans * 36 + 4 + pConfig->nNumRotation * 36 + 4)");
        return kLogRefused;
    }
    c->rotationCount = nr;
    for (uint32_t i = 0; i < nr; ++i) {
        InsConfigRotation e{};
        e.type = r.u32();
        e.frame = r.u32();
        for (double& v : e.angle) v = r.f32();
        for (double& v : e.sd) v = r.f32();
        e.source = r.u32();
        if (i < 10) c->rotation[i] = e;
    }
    // Brings the counts down to what was stored, so a caller can loop over them. It waits until
    // here because the checks and loops need the counts as received.
    if (c->translationCount > 10) c->translationCount = 10;
    if (c->rotationCount > 10) c->rotationCount = 10;
    return r.ok ? 0 : kLogRefused;
}

// ---- INSSELFCHECK ----

namespace {

// Maps the solution quality code to a position-type index first, then to its name. An index
// outside the table on either side gives the error name.
const char* PosTypeName(int quality) {
    const int index = PVExhchange(quality);
    return index >= 0 && index < kPosTypeNum ? posVelT[index] : "eNvtERR";
}

const char* Good(bool ok) {
    return ok ? "OK" : "BAD";
}

}  // namespace

// The two forms carry different content. The ASCII body is a plain list of numbers and is the one
// with checkWords; the lever arm, diagram and RBV results appear only in the labelled lines of the
// abbreviated form.
int PtlNovatelOut_SetInsSelfChecka(char* out, int size, const LogHeaderInfo* hd, const InsSelfCheckReport* r,
                                   int form) {
    if (!out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || !r) return 0;
    Text t{out, size, 0};
    if (form != 0) {
        t.n = PtlNovatelOut_SetNovatelHeaderA(out, "INSSELFCHECKA", hd);
        if (t.n <= 0) return 0;
        t.add("%d,%.3f,", hd->week, hd->seconds);
        t.add("%d,%d,%d,%d,", r->rtkQuality, r->dualAntQuality, r->ant1Sats, r->ant2Sats);
        for (int32_t v : r->checkWords) t.add("%d,", v);
        t.add("%d,", r->checkCount);
        for (int32_t v : r->checkTranslation) t.add("%d,", v);
        for (int32_t v : r->checkRotation) t.add("%d,", v);
        // Nine constant zeros that no record field feeds. They hold their places in the list, and
        // dropping one would shift every status value after it.
        for (int i = 0; i < 9; ++i) t.add("0,");
        // status1 is printed before status2, although the record stores them the other way round.
        for (int32_t v : r->status1) t.add("%d,", v);
        for (int32_t v : r->status2) t.add("%d,", v);
        if (!t.ok) return 0;
        return PtlNovatelOut_CloseA(out, t.n - 1, size);
    }
    t.n = PtlNovatelOut_SetNovatelHeaderAA(out, "INSSELFCHECK", hd);
    if (t.n <= 0) return 0;
    const double* a = r->leverArm;
    const double* s = r->leverArmSd;
    t.add("<    ANT1: %s\r\n", Good(r->ant1Good > 0));
    t.add("<    ANT2: %s\r\n", Good(r->ant2Good > 0));
    t.add("<    Ant1NSat: %d\r\n", r->ant1Sats);
    t.add("<    Ant2NSat: %d\r\n", r->ant2Sats);
    t.add("<    RTKStatus: %s\r\n", PosTypeName(r->rtkQuality));
    t.add("<    DualAntStatus: %s\r\n", PosTypeName(r->dualAntQuality));
    // Needs both flags: a lever arm that is set but not consistent is reported as BAD.
    t.add("<    LeverArm: %s\r\n", Good(r->leverArmSet > 0 && r->leverArmConsistent > 0));
    t.add("<    LeverArmValue: %.3f %.3f %.3f %.3f %.3f %.3f\r\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    t.add("<    LeverArmUncertainty: %.3f %.3f %.3f %.3f %.3f %.3f\r\n", s[0], s[1], s[2], s[3], s[4], s[5]);
    // The length is bounded by the array, so a diagram that fills all 128 bytes without a
    // terminator is not read past its end. No line end is added, since the diagram brings its own.
    t.add("<    %.*s", static_cast<int>(strnlen(r->diagram, sizeof r->diagram)), r->diagram);
    t.add("<    RBV: %s\r\n", Good(r->rbvCalibrated > 0));
    // A status of -1 turns into 4294967295 in the cast, fails the row test in CalName and prints
    // eNvtERR.
    t.add("<    RBVStatus: %s\r\n", CalName(static_cast<uint32_t>(r->rbvStatus)));
    t.add("<    RBVValue: %.3f %.3f %.3f\r\n", r->rbv[0], r->rbv[1], r->rbv[2]);
    t.add("<    RBVUncertainty: %.3f %.3f %.3f\r\n", r->rbvSd[0], r->rbvSd[1], r->rbvSd[2]);
    t.add("<    CheckCount: %d\r\n", r->checkCount);
    const int32_t* c = r->checkTranslation;
    t.add("<    CheckTranslation: %d %d %d %d %d %d %d\r\n", c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
    t.add("<    CheckRotation: %d %d\r\n", r->checkRotation[0], r->checkRotation[1]);
    const int32_t* s1 = r->status1;
    t.add("<    Status1: %d %d %d %d %d %d %d %d\r\n", s1[0], s1[1], s1[2], s1[3], s1[4], s1[5], s1[6],
          s1[7]);
    const int32_t* s2 = r->status2;
    t.add("<    Status2: %d %d %d %d %d\r\n", s2[0], s2[1], s2[2], s2[3], s2[4]);
    return t.ok ? t.n : 0;
}
