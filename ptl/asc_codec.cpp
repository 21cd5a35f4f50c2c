/*
 * Builds and splits comma-separated text sentences, with one writer state and one reader state per
 * thread. Writing runs from Asc_SetInit(1) through one call per field to a tail function, which
 * adds a checksum of the text so far and copies the sentence out. Reading runs from Asc_GetInit
 * through one call per field, in sentence order, with Asc_GetStatus telling whether all of them
 * succeeded. A failed field clears that state's ok flag, and later field calls then do nothing
 * until the next init. A sentence must be built or read on a single thread.
 */
#include "ptl/asc_codec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/checksum.h"

namespace {

constexpr int kGetCopyChars = 256;  // characters of a sentence taken by Asc_GetInit

// pos stays within 0 to kAscBufSize, and the extra byte holds the NUL. A new thread starts with ok
// at 0, so fields are refused until Asc_SetInit(1).
struct AscWriter {
    char buf[kAscBufSize + 1];  // the sentence, NUL after the last byte
    int pos;
    int ok;
};

struct AscReader {
    char work[kAscBufSize];  // at most 511 characters and a NUL
    int next;                // where the next field search starts
    int ok;
};

// Each task builds and reads its own sentences.
thread_local AscWriter t_writer{};
thread_local AscReader t_reader{};

// Checks the room for text and comma together before copying, so a refused field leaves the
// sentence as it was. Clearing ok is left to the caller.
bool WriterAppend(const char* text, int n, bool comma) {
    AscWriter& w = t_writer;
    if (n < 0 || w.pos + n + (comma ? 1 : 0) > kAscBufSize) return false;
    std::memcpy(w.buf + w.pos, text, static_cast<size_t>(n));
    w.pos += n;
    if (comma) w.buf[w.pos++] = ',';
    w.buf[w.pos] = '\0';
    return true;
}

// Formats one value with a caller's format into out; the length, or -1 when the
// result does not fit.
template <class T>
int FormatValue(char* out, int size, const char* format, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(out, static_cast<size_t>(size), format, value);
#pragma GCC diagnostic pop
    // size counts the NUL, so a result of exactly size characters has already been cut.
    return (n < 0 || n >= size) ? -1 : n;
}

// "<integer format>+<fraction format>+": the integer part truncated toward zero, then
// the absolute remainder from its decimal point on; a remainder printed as 1 carries.
int FormatDouble(char* out, int size, const char* format, double x) {
    // With "%d+%.2f+", 5.999 splits into 5 and "1.00"; the 1 carries, and "6" plus ".00" gives
    // "6.00". The second plus may be missing.
    const char* plus = std::strchr(format, '+');
    if (!plus) return -1;
    char intFmt[64];
    char fracFmt[64];
    size_t intLen = static_cast<size_t>(plus - format);
    const char* fracStart = plus + 1;
    const char* fracEnd = std::strchr(fracStart, '+');
    size_t fracLen = fracEnd ? static_cast<size_t>(fracEnd - fracStart) : std::strlen(fracStart);
    if (intLen >= sizeof(intFmt) || fracLen >= sizeof(fracFmt)) return -1;
    std::memcpy(intFmt, format, intLen);
    intFmt[intLen] = '\0';
    std::memcpy(fracFmt, fracStart, fracLen);
    fracFmt[fracLen] = '\0';
    // The integer part goes through an int format; leave room for the carry.
    if (!std::isfinite(x) || std::fabs(x) >= 2147483647.0) return -1;

    int i = static_cast<int>(x);
    char frac[kAscBufSize + 1];
    // The fraction format must print its digit first, with no padding or sign, because the carry
    // test reads frac[0] and the copy below drops just that one character.
    int fracN = FormatValue(frac, sizeof(frac), fracFmt, std::fabs(x - i));
    if (fracN < 0) return -1;
    if (frac[0] == '1') i += x > 0 ? 1 : -1;
    int n = 0;
    // An integer part of 0 prints no sign, so -0.25 gets its minus here. For -0.999 at two
    // decimals the carry has made i -1, which prints its own sign.
    if (x > -1 && x < 0 && i == 0) out[n++] = '-';
    int intN = FormatValue(out + n, size - n, intFmt, i);
    if (intN < 0) return -1;
    n += intN;
    // A format without decimals, such as "%.0f", yields a single character and adds nothing: 12.75
    // becomes "13".
    if (fracN > 1) {
        if (n + fracN - 1 >= size) return -1;
        std::memcpy(out + n, frac + 1, static_cast<size_t>(fracN - 1));
        n += fracN - 1;
    }
    out[n] = '\0';
    return n;
}

// Appends "*", the digits and CR LF and copies the sentence out.
int FinishTail(char* dest, const char* digits) {
    AscWriter& w = t_writer;
    int n = static_cast<int>(std::strlen(digits));
    // The 3 stands for '*', CR and LF. The caller has worked out its digits by now, so the
    // checksum does not cover the tail.
    if (!dest || w.pos + 3 + n > kAscBufSize) {
        w.ok = 0;
        return 0;
    }
    w.buf[w.pos++] = '*';
    std::memcpy(w.buf + w.pos, digits, static_cast<size_t>(n));
    w.pos += n;
    w.buf[w.pos++] = '\r';
    w.buf[w.pos++] = '\n';
    w.buf[w.pos] = '\0';
    // No NUL is copied, so callers must use the returned length; dest needs room for up to
    // kAscBufSize bytes.
    std::memcpy(dest, w.buf, static_cast<size_t>(w.pos));
    return w.pos;
}

bool IsSeparator(char c) {
    return c == '$' || c == ',' || c == '*';
}

// The next field of the work copy, or null when none is left.
char* NextField() {
    // A run of separators is skipped as one, so an empty field would vanish here; Asc_GetInit
    // prevents that by filling it in. The separator after a field is overwritten with NUL, and the
    // returned pointer lies in the work copy, valid until the next Asc_GetInit. CR and LF are not
    // separators, so a field after '*' keeps them.
    AscReader& r = t_reader;
    int i = r.next;
    while (r.work[i] != '\0' && IsSeparator(r.work[i])) ++i;
    if (r.work[i] == '\0') {
        r.next = i;
        return nullptr;
    }
    char* field = r.work + i;
    while (r.work[i] != '\0' && !IsSeparator(r.work[i])) ++i;
    if (r.work[i] != '\0') r.work[i++] = '\0';
    r.next = i;
    return field;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Leading decimal digits (with an optional sign) into a 32-bit word; a "-" gives the
// two's complement.  False when there is no digit or the magnitude exceeds 32 bits.
bool ParseDecimal32(const char* s, uint32_t* out) {
    // Parsing stops at the first other character, so "12.7" gives 12; "-5" gives 0xFFFFFFFB.
    bool neg = false;
    if (*s == '-' || *s == '+') neg = *s++ == '-';
    uint64_t v = 0;
    const char* start = s;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + static_cast<uint64_t>(*s - '0');
        // Testing after each digit keeps v small enough that the 64-bit product cannot overflow,
        // however long the digit string is.
        if (v > 0xFFFFFFFFull) return false;
    }
    if (s == start) return false;
    *out = neg ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
    return true;
}

bool ParseHex32(const char* s, uint32_t* out) {
    // The prefix is skipped only when a hex digit follows; a bare "0x" therefore reads as the
    // digit 0.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && HexDigit(s[2]) >= 0) s += 2;
    uint64_t v = 0;
    const char* start = s;
    for (int d; (d = HexDigit(*s)) >= 0; ++s) {
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    if (s == start) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// ---- writer ----

void Asc_SetInit(int mode) {
    // Any mode other than 1 keeps the text already written but refuses further fields.
    AscWriter& w = t_writer;
    if (mode == 1) {
        std::memset(w.buf, 0, sizeof(w.buf));
        w.pos = 0;
        w.ok = 1;
    } else {
        w.ok = 0;
    }
}

void Asc_SetOruTpye(const void* value, int type, const char* format) {
    AscWriter& w = t_writer;
    if (!value || !w.ok) {
        w.ok = 0;
        return;
    }
    // The low four bits of type choose the conversion, and kAscComma asks for a comma after the
    // field. Numbers are copied out with memcpy, so value need not be aligned.
    const bool comma = (type & kAscComma) != 0;
    char field[kAscBufSize + 1];
    int n = -1;
    switch (type & 0x0F) {
        case kAscS32: {
            int32_t v;
            std::memcpy(&v, value, sizeof(v));
            if (!format) break;
            // The sign is written by hand and the format sees the magnitude, so a width counts
            // digits only: -42 with "%05d" gives "-00042", not "-0042".
            if (v < 0) {
                field[0] = '-';
                uint32_t magnitude = 0u - static_cast<uint32_t>(v);
                int m = FormatValue(field + 1, sizeof(field) - 1, format, magnitude);
                n = m < 0 ? -1 : m + 1;
            } else {
                n = FormatValue(field, sizeof(field), format, v);
            }
            break;
        }
        case kAscU32: {
            uint32_t v;
            std::memcpy(&v, value, sizeof(v));
            if (format) n = FormatValue(field, sizeof(field), format, v);
            break;
        }
        case kAscF64: {
            double v;
            std::memcpy(&v, value, sizeof(v));
            // This format is the two-part one described at FormatDouble, not a plain printf
            // format.
            if (format) n = FormatDouble(field, sizeof(field), format, v);
            break;
        }
        case kAscChar:
            field[0] = *static_cast<const char*>(value);
            n = 1;
            break;
        case kAscStr: {
            const char* text = static_cast<const char*>(value);
            // Looking one character past the limit tells a text that is too long from one that
            // just fits; the former leaves n at -1 and fails.
            size_t len = strnlen(text, kAscBufSize + 1);
            if (len <= kAscBufSize) {
                std::memcpy(field, text, len);
                n = static_cast<int>(len);
            }
            break;
        }
        case kAscU64: {
            unsigned long long v;
            std::memcpy(&v, value, sizeof(v));
            if (format) n = FormatValue(field, sizeof(field), format, v);
            break;
        }
        default:
            // An unknown type still keeps the field count: its comma is written.
            if (comma) WriterAppend("", 0, true);
            w.ok = 0;
            return;
    }
    // n is still -1 when a needed format was null or the value did not fit.
    if (n < 0 || !WriterAppend(field, n, comma)) w.ok = 0;
}

// The suffix of this and the next five functions selects nothing; the type argument alone decides
// the conversion.
void Asc_SetOruTpyeS32(const void* value, int type, const char* format) {
    Asc_SetOruTpye(value, type, format);
}
void Asc_SetOruTpyeU32(const void* value, int type, const char* format) {
    Asc_SetOruTpye(value, type, format);
}
void Asc_SetOruTpyeF64(const void* value, int type, const char* format) {
    Asc_SetOruTpye(value, type, format);
}
void Asc_SetOruTpyeCHR(const void* value, int type, const char* format) {
    Asc_SetOruTpye(value, type, format);
}
void Asc_SetOruTpyeSTR(const void* value, int type, const char* format) {
    Asc_SetOruTpye(value, type, format);
}
void Asc_SetOruTpyeORG(const void* value, int type, const char* format) {
    Asc_SetOruTpye(value, type, format);
}

// Writes "I," for branch 0 and "Q," for 1, and returns the length so far, comma included; 0 means
// failure.
int Asc_SetBranchTpye(int branch) {
    AscWriter& w = t_writer;
    if (!w.ok || w.pos > kAscBufSize || (branch != 0 && branch != 1) ||
        !WriterAppend(branch == 0 ? "I" : "Q", 1, true)) {
        w.ok = 0;
        return 0;
    }
    return w.pos;
}

int Asc_SetCrcTail(char* dest) {
    const AscWriter& w = t_writer;
    unsigned x = 0;
    // Starts at 1 to leave out the leading character: "$AB" gives 0x41 ^ 0x42, written as "*03".
    for (int i = 1; i < w.pos; ++i) x ^= static_cast<uint8_t>(w.buf[i]);
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02X", x);
    return FinishTail(dest, digits);
}

int Asc_SetCrc32Tail(char* dest) {
    const AscWriter& w = t_writer;
    // Covers the same range as the XOR tail. The test keeps w.pos - 1 from wrapping when nothing
    // has been written.
    uint32_t crc = w.pos > 1 ? CalculateBlockCRC32(static_cast<uint32_t>(w.pos - 1),
                                                   reinterpret_cast<const uint8_t*>(w.buf + 1))
                             : 0;
    char digits[9];
    std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(crc));
    return FinishTail(dest, digits);
}

// Unlike the other two tails, this one includes the first character. Words are read low byte first
// and swapped at the end, so the digits follow text order: "$ABC" gives 24414243.
int Asc_SetCrcXor32Tail(char* dest) {
    const AscWriter& w = t_writer;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(w.buf);
    uint32_t x = 0;
    int k = 0;
    for (; k + 4 <= w.pos; k += 4)
        x ^= static_cast<uint32_t>(b[k]) | static_cast<uint32_t>(b[k + 1]) << 8 |
             static_cast<uint32_t>(b[k + 2]) << 16 | static_cast<uint32_t>(b[k + 3]) << 24;
    if (k < w.pos) {
        // The last one to three bytes, first byte most significant, each sign-extended.
        uint32_t last = 0;
        for (int j = 0; k + j < w.pos; ++j)
            last |= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b[k + j])))
                    << (24 - 8 * j);
        // For "$ABCD" the leftover D enters as 0x44000000, which the swap moves to the last two
        // digits, giving 24414207.
        x ^= last;
    }
    x = __builtin_bswap32(x);
    char digits[9];
    std::snprintf(digits, sizeof(digits), "%08X", static_cast<unsigned>(x));
    return FinishTail(dest, digits);
}

// ---- reader ----

int Asc_GetInit(const char* sentence) {
    AscReader& r = t_reader;
    r.next = 0;
    r.work[0] = '\0';
    if (!sentence) {
        r.ok = 0;
        return 0;
    }
    // Empty fields become "0" so that every field keeps its place when split.
    int n = 0;
    // At most kGetCopyChars characters of the source are taken; the inserted zeros come on top,
    // within the size of the work copy.
    for (int i = 0; i < kGetCopyChars && sentence[i] != '\0' && n < kAscBufSize - 1; ++i) {
        r.work[n++] = sentence[i];
        char following = sentence[i + 1];
        // Turns "$X,,5,*" into "$X,0,5,0*". A comma that ends the string without a '*' gets no
        // zero.
        if (sentence[i] == ',' && (following == ',' || following == '*') && n < kAscBufSize - 1)
            r.work[n++] = '0';
    }
    r.work[n] = '\0';
    r.ok = 1;
    // The result is ignored, so a sentence without a name still returns 1 and the first field read
    // fails instead.
    NextField();  // the sentence name
    return 1;
}

// On failure dest is left untouched. Each successful call uses up one field, so fields cannot be
// skipped or read twice without a new Asc_GetInit.
void Asc_GetOruType(void* dest, int type) {
    AscReader& r = t_reader;
    if (!dest || !r.ok || type < 0 || type > 4) {
        r.ok = 0;
        return;
    }
    const char* field = NextField();
    if (!field) {
        r.ok = 0;
        return;
    }
    switch (type) {
        case 0:
        // Both types store the same 32 bits: "-1" read as unsigned is 0xFFFFFFFF, and "4294967295"
        // read as signed is -1.
        case 1: {
            uint32_t v;
            if (!ParseDecimal32(field, &v)) {
                r.ok = 0;
                return;
            }
            std::memcpy(dest, &v, sizeof(v));
            break;
        }
        case 2: {
            char* end = nullptr;
            double v = std::strtod(field, &end);
            // No characters consumed means no number; text after a valid number is ignored.
            if (end == field) {
                r.ok = 0;
                return;
            }
            std::memcpy(dest, &v, sizeof(v));
            break;
        }
        case 3:
            *static_cast<char*>(dest) = field[0];
            break;
        // Type 4 copies the whole field, so dest needs room for up to 512 bytes, NUL included.
        default:
            std::strcpy(static_cast<char*>(dest), field);  // a field has at most 511 characters
            break;
    }
}

void Asc_GetOruTypeS32(void* dest, int type) {
    Asc_GetOruType(dest, type);
}
void Asc_GetOruTypeU32(void* dest, int type) {
    Asc_GetOruType(dest, type);
}
void Asc_GetOruTypeF64(void* dest, int type) {
    Asc_GetOruType(dest, type);
}
void Asc_GetOruTypeCHR(void* dest, int type) {
    Asc_GetOruType(dest, type);
}
void Asc_GetOruTypeSTR(void* dest, int type) {
    Asc_GetOruType(dest, type);
}

// Mode 0 reads a two's complement number of width bits, and the field must fit that width; mode 1
// keeps the 32 bits as they are and ignores width. Failure returns 0, which is also a valid value,
// so Asc_GetStatus has to tell them apart.
int32_t Asc_GetHexType(void* dest, int mode, int width) {
    AscReader& r = t_reader;
    if (!r.ok || !dest || (mode != 0 && mode != 1) || (mode == 0 && (width < 1 || width > 32))) {
        r.ok = 0;
        return 0;
    }
    const char* field = NextField();
    uint32_t v;
    if (!field || !ParseHex32(field, &v)) {
        r.ok = 0;
        return 0;
    }
    int64_t value = v;
    // With width 8, "FF" has its top bit set and becomes 255 - 256 = -1, while "7F" stays 127. The
    // 64-bit type makes the shift by 32 valid.
    if (mode == 0 && (v >> (width - 1)) != 0) value -= int64_t{1} << width;
    int32_t result = static_cast<int32_t>(value);
    std::memcpy(dest, &result, sizeof(result));
    return result;
}

int Asc_GetStatus() {
    return t_reader.ok;
}

// Matches Asc_SetCrcTail when length stops just before the '*'. It needs no reader state, and 0
// can be a real checksum as well as the answer to bad arguments.
int Asc_GetCRC(const char* sentence, int length) {
    if (!sentence || length < 2) return 0;
    unsigned x = 0;
    for (int i = 1; i < length; ++i) x ^= static_cast<uint8_t>(sentence[i]);
    return static_cast<int>(x);
}

// ---- conversions ----

int Asc_U8toChar(const uint8_t* bytes, char* text, int n) {
    if (!bytes || !text || n < 1) return 0;
    return ORUByte2HexStr(bytes, text, n);
}

int Asc_ChartoU8(const char* text, uint8_t* bytes, int length) {
    if (!text || !bytes || length < 1) return 0;
    return ORUHexStr2Byte(text, bytes, length);
}

double Asc_GetFree(int mode, int digits, double x) {
    double s = std::pow(10.0, digits);
    double k = std::trunc(x * s);
    double r = mode == 0 ? (x * s - k) / s : k / s;
    // The small offset away from zero keeps a quotient that falls just below its decimal value
    // from losing a digit if it is truncated again.
    return x > 0 ? r + 1e-10 : r - 1e-10;
}
