/*
 * Turns a log record into an ASCII, abbreviated or binary frame and reads binary frames back,
 * driven by a table of fields instead of code per log. Both encoders check their arguments and the
 * record's table indexes, have the header written by the PtlNovatelOut functions, walk the fields
 * and then end the frame. The decoder reads the header first, because it decides where the body
 * starts, and then walks the same table. The order of the table is therefore the order on the
 * wire. Nothing is kept between calls.
 */
#include "ptl/log_codec.h"

#include <cstdio>
#include <cstring>

#include "ptl/log_text.h"
#include "ptl/wire.h"
#include "runtime/trace.h"

namespace {

const uint8_t* At(const void* record, uint16_t offset) {
    return static_cast<const uint8_t*>(record) + offset;
}

// Copies bytes instead of casting the pointer, so a field may sit at an offset that is not aligned
// for T. The size of the record is unknown here: the field table must keep offset plus sizeof(T)
// inside it.
template <typename T>
T Get(const void* record, uint16_t offset) {
    T v;
    std::memcpy(&v, At(record, offset), sizeof v);
    return v;
}

template <typename T>
void Put(void* record, uint16_t offset, T v) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &v, sizeof v);
}

// Integer value of an integer record field (status and type indexes included).
int64_t IntOf(const LogField& f, const void* record) {
    // I32 keeps its sign, so an index of -1 stays -1 and the range check can catch it. Kinds that
    // hold no integer give 0, which lets the binary encoder call this for real and text fields
    // before it looks at their wire kind.
    switch (f.rec) {
        case FieldRec::U8:
            return Get<uint8_t>(record, f.offset);
        case FieldRec::U16:
            return Get<uint16_t>(record, f.offset);
        case FieldRec::U32:
            return Get<uint32_t>(record, f.offset);
        case FieldRec::I32:
            return Get<int32_t>(record, f.offset);
        default:
            return 0;
    }
}

double RealOf(const LogField& f, const void* record) {
    if (f.rec == FieldRec::None) return 0.0;  // a constant field: binary 0
    // Every kind but None and F32 is read as an eight-byte double, so a field sent as F32 or F64
    // needs a real record kind or None.
    return f.rec == FieldRec::F32 ? static_cast<double>(Get<float>(record, f.offset))
                                  : Get<double>(record, f.offset);
}

// Keeps the low bits that fit the field: a wire value of 4294967295 put into an I32 field becomes
// -1, which undoes the encoder's cast of -1 to uint32_t.
void PutInt(const LogField& f, void* record, int64_t v) {
    switch (f.rec) {
        case FieldRec::U8:
            Put<uint8_t>(record, f.offset, static_cast<uint8_t>(v));
            break;
        case FieldRec::U16:
            Put<uint16_t>(record, f.offset, static_cast<uint16_t>(v));
            break;
        case FieldRec::U32:
            Put<uint32_t>(record, f.offset, static_cast<uint32_t>(v));
            break;
        case FieldRec::I32:
            Put<int32_t>(record, f.offset, static_cast<int32_t>(v));
            break;
        default:
            break;
    }
}

// Every status and type index of the record lies inside its table.
bool IndexesValid(const LogDescription& d, const void* record) {
    // The encoders index the name and code tables without another check, so this has to pass
    // before either of them touches a field.
    for (int i = 0; i < d.count; ++i) {
        const LogField& f = d.fields[i];
        int64_t v = f.show == FieldShow::SolStat || f.show == FieldShow::PosType ? IntOf(f, record) : 0;
        if (f.show == FieldShow::SolStat && (v < 0 || v >= kSolStatusNum)) return false;
        if (f.show == FieldShow::PosType && (v < 0 || v >= kPosTypeNum)) return false;
        if (f.show == FieldShow::Name && (IntOf(f, record) < 0 || IntOf(f, record) >= f.nameCount))
            return false;
    }
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The formats come from the field table, out of the compiler's sight, so each must match the type
// passed here: double for F32 and F64, int for I32, unsigned for U8, U16 and U32.
void ShowField(LogText& t, const LogField& f, const void* record) {
    switch (f.show) {
        case FieldShow::Literal:
            // Going through "%s" keeps a percent sign in the literal as plain text.
            t.add("%s", f.format);
            return;
        case FieldShow::SolStat:
            t.add("%s", solStatusA[IntOf(f, record)]);
            return;
        case FieldShow::PosType:
            t.add("%s", posVelT[IntOf(f, record)]);
            return;
        case FieldShow::Name:
            t.add("%s", f.names[IntOf(f, record)]);
            return;
        case FieldShow::Quoted: {
            const char* s = reinterpret_cast<const char*>(At(record, f.offset));
            // Bounded by f.length, so a text that fills its field without a terminator prints
            // whole and the bytes after it stay unread.
            t.add("\"%.*s\"", static_cast<int>(strnlen(s, f.length)), s);
            return;
        }
        case FieldShow::Value:
            break;
    }
    switch (f.rec) {
        case FieldRec::F32:
        case FieldRec::F64:
            t.add(f.format, RealOf(f, record));
            return;
        case FieldRec::I32:
            t.add(f.format, static_cast<int>(IntOf(f, record)));
            return;
        case FieldRec::U8:
        case FieldRec::U16:
        case FieldRec::U32:
            t.add(f.format, static_cast<unsigned>(IntOf(f, record)));
            return;
        default:
            t.add("%s", "");
            return;
    }
}
#pragma GCC diagnostic pop

}  // namespace

int LogCodec_EncodeText(const LogDescription& d, const LogNames& names, char* out, int size,
                        const LogHeaderInfo* hd, const void* record, int format) {
    // The header writers below are not told the buffer size, which is why the capacity is tested
    // before they run.
    if (!out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || !record || !IndexesValid(d, record))
        return 0;
    const bool ascii = format != 0;
    LogText t{out, size};
    t.n = ascii ? PtlNovatelOut_SetNovatelHeaderA(out, names.ascii, hd)
                : PtlNovatelOut_SetNovatelHeaderAA(out, names.abbrev, hd);
    if (t.n <= 0) return 0;
    if (!ascii) t.add("%s", d.abbrevLead);
    bool first = true;
    for (int i = 0; i < d.count; ++i) {
        const LogField& f = d.fields[i];
        // Binary-only fields are skipped before the separator is written, so they leave no empty
        // column. An abbrevGap on the first shown field has no effect.
        if (!f.format) continue;
        if (!first) t.add("%s", ascii ? "," : f.abbrevGap ? "  " : " ");
        first = false;
        ShowField(t, f, record);
    }
    if (!t.ok) return 0;
    // Only the ASCII form gets a checksum; the abbreviated form just ends with its line end.
    if (ascii) return PtlNovatelOut_CloseA(out, t.n, size);
    t.add("%s", d.abbrevEnd ? d.abbrevEnd : "\r\n");
    return t.ok ? t.n : 0;
}

int LogCodec_EncodeBinary(const LogDescription& d, uint8_t* out, int size, const LogHeaderInfo* hd,
                          const void* record) {
    if (!(out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && record != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", d.binaryCheck);
        return kLogRefused;
    }
    if (!IndexesValid(d, record)) return kLogRefused;
    int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, hd);
    if (bits < 0) return bits;
    // The header writer returns bits: 224 / 8 = 28 puts the first body byte right after a long
    // header.
    WireWriter w{out, size, bits / 8};
    for (int i = 0; i < d.count; ++i) {
        const LogField& f = d.fields[i];
        int64_t iv = f.rec == FieldRec::None ? f.wireConst : IntOf(f, record);
        // The record holds a table index and the wire carries its code: solution status index 3
        // goes out as 8, position type index 4 as 50.
        if (f.show == FieldShow::SolStat) iv = solStatusB[iv];
        if (f.show == FieldShow::PosType) iv = pvtSta[iv];
        switch (f.wire) {
            case FieldWire::None:
                break;
            case FieldWire::U8:
                w.u8(static_cast<uint8_t>(iv));
                break;
            case FieldWire::U16:
                w.u16(static_cast<uint16_t>(iv));
                break;
            case FieldWire::U32:
                w.u32(static_cast<uint32_t>(iv));
                break;
            case FieldWire::F32:
                w.f32(static_cast<float>(RealOf(f, record)));
                break;
            case FieldWire::F64:
                w.f64(RealOf(f, record));
                break;
            case FieldWire::Chars4: {
                // Zero-filled so that a shorter text is padded: "AB" goes out as A, B, 0, 0. A
                // text of four characters has no terminator on the wire.
                char c[4] = {};
                const char* s = reinterpret_cast<const char*>(At(record, f.offset));
                std::memcpy(c, s, strnlen(s, f.length < 4 ? f.length : 4));
                w.bytes(c, 4);
                break;
            }
        }
    }
    if (!w.ok) return kLogRefused;
    // Must follow the last field, since the body length and the CRC depend on all bytes before
    // them.
    return PtlNovatelOut_CloseB(out, w.n, size, hd->isShort);
}

int LogCodec_DecodeBinary(const LogDescription& d, const uint8_t* frame, int length, LogHeaderInfo* hd,
                          void* record, int recordSize) {
    // With a bodyLength of 72 and no minLength, the frame must have at least 28 + 72 + 4 = 104
    // bytes.
    const int frameLength = d.minLength > 0 ? d.minLength : HEADER_LEN + d.bodyLength + 4;
    if (!(frame != nullptr && length >= frameLength && hd != nullptr && record != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", d.decodeCheck);
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    // A refusal after this point leaves the outputs cleared or partly filled, so a caller must not
    // use them unless the result is 0.
    std::memset(record, 0, static_cast<size_t>(recordSize));
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) return kLogRefused;
    // The body follows the header the frame carries: 28 bytes, or 12 for the short one.
    const int headerLen = hd->isShort ? SHORT_HEADER_LEN : HEADER_LEN;
    // For a 104-byte long frame with a 72-byte body the limit is min(72, 76) = 72, which keeps the
    // CRC from being read as fields.
    WireReader r{frame + headerLen, d.bodyLength < length - headerLen ? d.bodyLength : length - headerLen};
    for (int i = 0; i < d.count; ++i) {
        const LogField& f = d.fields[i];
        int64_t iv = 0;
        switch (f.wire) {
            case FieldWire::None:
                continue;
            case FieldWire::U8:
                iv = r.u8();
                break;
            case FieldWire::U16:
                iv = r.u16();
                break;
            case FieldWire::U32:
                iv = r.u32();
                break;
            // Real and text fields are stored inside the switch and continue past the integer
            // steps that follow it.
            case FieldWire::F32: {
                float v = r.f32();
                if (f.rec == FieldRec::F32) Put<float>(record, f.offset, v);
                if (f.rec == FieldRec::F64) Put<double>(record, f.offset, static_cast<double>(v));
                continue;
            }
            case FieldWire::F64: {
                double v = r.f64();
                if (f.rec == FieldRec::F64) Put<double>(record, f.offset, v);
                continue;
            }
            case FieldWire::Chars4: {
                char c[4];
                r.take(c, 4);
                if (f.rec == FieldRec::Text) std::memcpy(static_cast<uint8_t*>(record) + f.offset, c, 4);
                continue;
            }
        }
        if (f.show == FieldShow::SolStat || f.show == FieldShow::PosType) {
            const uint8_t* codes = f.show == FieldShow::SolStat ? solStatusB : pvtSta;
            const int num = f.show == FieldShow::SolStat ? kSolStatusNum : kPosTypeNum;
            int index = -1;
            // The lowest matching index wins. This matters for code 0, which stands in several
            // rows of pvtSta: position type index 11 goes out as 0 and comes back as index 0.
            for (int k = 0; k < num && index < 0; ++k)
                if (codes[k] == iv) index = k;
            if (index < 0) return kLogRefused;
            iv = index;
        }
        // A constant field is read only to move the reader on; its value is neither stored nor
        // compared with wireConst.
        if (f.rec != FieldRec::None) PutInt(f, record, iv);
    }
    return r.ok ? 0 : kLogRefused;
}
