/*
 * Converts CAN records to and from message bytes by way of one 64-bit word. Packing ORs each raw
 * field into a zeroed word at the shift CanSignalShift gives and then stores the leading bytes;
 * unpacking loads the word, cuts each field out and extends its sign where the raw type is signed.
 * Scaling is a separate step: callers encode before packing and decode after unpacking, and
 * neither direction consults the range functions. The macros at the end turn the message table
 * into the public functions.
 */
#include "ptl/can_codecs.h"

#include <cmath>
#include <type_traits>

// Left-aligns short messages, so a signal keeps its shift rule whatever the length: bytes 12 34
// (hex) give 0x1234 in the top 16 bits and zeros below.
uint64_t CanCodec_Load(const uint8_t* src, int length) {
    uint64_t w = 0;
    for (int i = 0; i < length && i < 8; ++i) w |= static_cast<uint64_t>(src[i]) << (56 - 8 * i);
    return w;
}

void CanCodec_Store(uint8_t* dst, int length, uint64_t word) {
    for (int i = 0; i < length && i < 8; ++i) dst[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
}

namespace {
// Shifting a 64-bit value by 64 is undefined, so the full-width signals of can20_latitude and
// can20_longitude need their own case.
constexpr uint64_t Mask(int len) {
    return len >= 64 ? ~0ULL : ((1ULL << len) - 1);
}
}  // namespace

uint64_t CanCodec_Get(uint64_t word, int shift, int len) {
    return (word >> shift) & Mask(len);
}

// ORs without clearing, so the target bits must still be 0: pack starts from an empty word and the
// rows of one message must not overlap.
uint64_t CanCodec_Put(uint64_t word, int shift, int len, uint64_t raw) {
    return word | ((raw & Mask(len)) << shift);
}

// Flipping the sign bit and subtracting it carries the sign upwards. For 20 bits, 0xFFFFF becomes
// 0x7FFFF, and minus 0x80000 that is -1; 5 becomes 0x80005 and returns to 5.
int64_t CanCodec_SignExtend(uint64_t raw, int len) {
    if (len >= 64) return static_cast<int64_t>(raw);
    const uint64_t top = 1ULL << (len - 1);
    raw &= Mask(len);
    return static_cast<int64_t>((raw ^ top) - top);
}

namespace {
// The scaled value truncated toward zero, inside [-2^63, 2^63); NaN and infinities 0.
double Scaled(double physical, double factor, double offset) {
    const double x = std::trunc((physical - offset) / factor);
    return std::isfinite(x) ? x : 0.0;
}
}  // namespace

int64_t CanCodec_ToRawSigned(double physical, double factor, double offset) {
    const double x = Scaled(physical, factor, offset);
    // As a double this bound rounds to 2^63, the first value the cast could not represent, so the
    // comparison has to include equality.
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);
}

uint64_t CanCodec_ToRawUnsigned(double physical, double factor, double offset) {
    const double x = Scaled(physical, factor, offset);
    if (x <= 0) return 0;
    if (x >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(x);
}

namespace {
// Values too large for a narrow raw type wrap instead of saturating: 70 at factor 0.001 is 70000,
// which a uint16_t keeps as 4464.
template <typename T>
T ToRaw(double physical, double factor, double offset) {
    // The raw type keeps the low bits of the 64-bit value.
    if constexpr (std::is_signed_v<T>)
        return static_cast<T>(static_cast<uint64_t>(CanCodec_ToRawSigned(physical, factor, offset)));
    else
        return static_cast<T>(CanCodec_ToRawUnsigned(physical, factor, offset));
}

template <typename T>
T FromBits(uint64_t raw, int len) {
    if constexpr (std::is_signed_v<T>)
        return static_cast<T>(CanCodec_SignExtend(raw, len));
    else
        return static_cast<T>(raw);
}

// The range-kind words of the table become these flags, so they must be defined before the table
// is expanded below.
constexpr bool kAny = true;
constexpr bool kLim = false;
#define CAN_ANY kAny
#define CAN_LIM kLim

template <typename T>
bool InRange(T v, bool any, long long lo, long long hi) {
    if (any) return true;
    using W = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
    // Bounds arrive as signed 64-bit numbers; the unsigned branch converts them so that both sides
    // compare as unsigned.
    if constexpr (std::is_signed_v<T>)
        return static_cast<W>(v) >= lo && static_cast<W>(v) <= hi;
    else
        return static_cast<W>(v) >= static_cast<unsigned long long>(lo) &&
               static_cast<W>(v) <= static_cast<unsigned long long>(hi);
}
}  // namespace

#define CAN_PACK_ONE_(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) \
    w = CanCodec_Put(w, CanSignalShift(byte, bit, len), len, static_cast<uint64_t>(src_p->name));
#define CAN_UNPACK_ONE_(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) \
    dst_p->name = FromBits<type>(CanCodec_Get(w, CanSignalShift(byte, bit, len), len), len);
#define CAN_DEF_SIGNAL_(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) \
    type m##_##name##_encode(double value) {                                         \
        return ToRaw<type>(value, factor, offset);                                   \
    }                                                                                \
    double m##_##name##_decode(type value) {                                         \
        return static_cast<double>(value) * (factor) + (offset);                     \
    }                                                                                \
    bool m##_##name##_is_in_range(type value) {                                      \
        return InRange<type>(value, kind, lo, hi);                                   \
    }
// The word is complete before anything is stored, and just `length` bytes of the destination are
// written; a larger buffer keeps its remaining bytes.
#define CAN_DEF_MESSAGE_(m, length, SIGS)                                       \
    int m##_pack(uint8_t* dst_p, const struct m##_t* src_p, size_t size) {      \
        if (!dst_p || !src_p || size < static_cast<size_t>(length)) return -22; \
        uint64_t w = 0;                                                         \
        SIGS(CAN_PACK_ONE_, m)                                                  \
        CanCodec_Store(dst_p, length, w);                                       \
        return length;                                                          \
    }                                                                           \
    int m##_unpack(struct m##_t* dst_p, const uint8_t* src_p, size_t size) {    \
        if (!dst_p || !src_p || size < static_cast<size_t>(length)) return -22; \
        const uint64_t w = CanCodec_Load(src_p, length);                        \
        SIGS(CAN_UNPACK_ONE_, m)                                                \
        return 0;                                                               \
    }                                                                           \
    SIGS(CAN_DEF_SIGNAL_, m)

// Expanded outside the unnamed namespace, so the functions link with their declarations in the
// header.
CAN_MESSAGES(CAN_DEF_MESSAGE_)
