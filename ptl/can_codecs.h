// CAN message codecs of the databases asensing, can10 and can20.  Every message
// has a record `<message>_t` with one field of its raw type per signal and
//   int <message>_pack(uint8_t* dst, const <message>_t* src, size_t size);
//       -22 when the room is below the message length or a pointer is null
//       (nothing written); else the message bytes (uncovered bits 0), length;
//   int <message>_unpack(<message>_t* dst, const uint8_t* src, size_t size);
//       -22 when fewer bytes than the message length; else 0;
// and per signal
//   <raw type> <message>_<signal>_encode(double physical);  toward zero; non-finite 0
//   double     <message>_<signal>_decode(<raw type> raw);    raw x factor + offset
//   bool       <message>_<signal>_is_in_range(<raw type> raw);
// all expanded from the tables of ptl/can_codec_tables.h.  Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ptl/can_codec_tables.h"

// ---- the engine the expanded functions share ----
// A message of up to 8 bytes as a 64-bit word: byte 0 in the top 8 bits.  A signal
// whose most significant bit is bit `bit` (7..0) of byte `byte` and that is `len`
// bits long sits at shift 64 - (8 x byte + 7 - bit + len) of that word.
constexpr int CanSignalShift(int byte, int bit, int len) {
    return 64 - (8 * byte + 7 - bit + len);
}
uint64_t CanCodec_Load(const uint8_t* src, int length);
void CanCodec_Store(uint8_t* dst, int length, uint64_t word);
uint64_t CanCodec_Get(uint64_t word, int shift, int len);                // raw bits, zero-extended
uint64_t CanCodec_Put(uint64_t word, int shift, int len, uint64_t raw);  // the raw value's low bits
int64_t CanCodec_SignExtend(uint64_t raw, int len);
// (physical - offset) / factor toward zero: non-finite 0, clamped to the 64-bit
// range first; for an unsigned raw type a negative result gives 0.
int64_t CanCodec_ToRawSigned(double physical, double factor, double offset);
uint64_t CanCodec_ToRawUnsigned(double physical, double factor, double offset);

// ---- records and functions of every message ----
#define CAN_FIELD_(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) type name;
#define CAN_DECL_SIGNAL_(m, name, byte, bit, len, type, factor, offset, kind, lo, hi) \
    type m##_##name##_encode(double value);                                           \
    double m##_##name##_decode(type value);                                           \
    bool m##_##name##_is_in_range(type value);
#define CAN_DECL_MESSAGE_(m, length, SIGS)                                  \
    struct m##_t {                                                          \
        SIGS(CAN_FIELD_, m)                                                 \
    };                                                                      \
    constexpr int m##_LENGTH = length;                                      \
    int m##_pack(uint8_t* dst_p, const struct m##_t* src_p, size_t size);   \
    int m##_unpack(struct m##_t* dst_p, const uint8_t* src_p, size_t size); \
    SIGS(CAN_DECL_SIGNAL_, m)

CAN_MESSAGES(CAN_DECL_MESSAGE_)

#undef CAN_FIELD_
#undef CAN_DECL_SIGNAL_
#undef CAN_DECL_MESSAGE_
