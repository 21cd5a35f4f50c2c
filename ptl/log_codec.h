// One engine for the logs that are a flat list of fields: a description of the log
// (its names and, per field, where it sits in the record, how the text forms print
// it and how the binary form carries it) is walked by the ASCII, abbreviated and
// binary encoders and by the binary decoder alike.
#pragma once

#include <cstdint>

#include "ptl/log_frame.h"

// How a record field is held.
enum class FieldRec : uint8_t { None, U8, U32, I32, F32, F64, Text, U16 };
// How the text forms show it: the value through the format, the name of a
// solution-status or position-type index, the text between double quotes, or the
// format itself as a literal, or the name of an index into the field's own name
// table (names / nameCount).
enum class FieldShow : uint8_t { Value, SolStat, PosType, Quoted, Literal, Name };
// How the binary body carries it (status and type fields carry their binary codes).
enum class FieldWire : uint8_t { None, U8, U16, U32, F32, F64, Chars4 };

struct LogField {
    const char* format = nullptr;  // printf conversion, or the literal (Literal); null: binary only
    FieldShow show = FieldShow::Value;
    FieldRec rec = FieldRec::None;  // None: no record field (a literal or a constant)
    uint16_t offset = 0;            // in the record
    uint8_t length = 0;             // characters of a Text field
    FieldWire wire = FieldWire::None;
    uint32_t wireConst = 0;              // the binary value of a field without a record field
    bool abbrevGap = false;              // the abbreviated form puts two blanks before it
    const char* const* names = nullptr;  // Name: the table of the index
    uint8_t nameCount = 0;
};

struct LogDescription {
    const LogField* fields;
    int count;
    int bodyLength;                   // binary body bytes
    const char* abbrevLead;           // what the abbreviated body line begins with ("<    ")
    const char* binaryCheck;          // the trace text of a refused binary encoder call
    const char* decodeCheck;          // the trace text of a refused decoder call
    const char* abbrevEnd = nullptr;  // what ends the abbreviated body (null: CR LF)
    int minLength = 0;                // shortest frame the decoder reads (0: the whole frame)
};

struct LogNames {
    const char* ascii;   // "BESTPOSA"
    const char* abbrev;  // "BESTPOS"
};

// Bytes of the binary body a field table describes.
constexpr int LogCodec_WireBytes(const LogField* f, int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        switch (f[i].wire) {
            case FieldWire::U8:
                sum += 1;
                break;
            case FieldWire::U16:
                sum += 2;
                break;
            case FieldWire::U32:
            case FieldWire::F32:
            case FieldWire::Chars4:
                sum += 4;
                break;
            case FieldWire::F64:
                sum += 8;
                break;
            case FieldWire::None:
                break;
        }
    }
    return sum;
}

// ASCII (format non-zero) or abbreviated (format 0) frame; its length, 0 when refused
// (missing argument, capacity below 8,192, time status above 10, an index outside
// its table).
int LogCodec_EncodeText(const LogDescription& d, const LogNames& names, char* out, int size,
                        const LogHeaderInfo* hd, const void* record, int format);
// Binary frame; its length with the CRC, -97 when refused.
int LogCodec_EncodeBinary(const LogDescription& d, uint8_t* out, int size, const LogHeaderInfo* hd,
                          const void* record);
// Binary frame back into header facts and record (both cleared first); 0, or -97
// (missing argument, a frame shorter than the log, a refused header, a code in
// neither table).  The CRC is not checked.  The body is read after the short header
// when the frame has one; a binary float32 goes into a float or a double field.
int LogCodec_DecodeBinary(const LogDescription& d, const uint8_t* frame, int length, LogHeaderInfo* hd,
                          void* record, int recordSize);
