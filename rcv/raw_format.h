// Raw-format dispatch and the contract every raw-format decoder follows.
//
// Formats 2-18, each named by the display-name table formatstrs
// (gnss/formatstrs.h) and decoded in its own file of rcv/ (the inputs of its row
// in kRawFormats name it).
//
// Each format has a byte input (raw, byte) and a file input (raw, FILE*); the
// dispatch walks one table of those pairs indexed by format - 2.  A row that is
// empty answers like a format outside the table: 0 from input_raw, -2 from
// input_rawf.  A new format fills its row in kRawFormats (raw_format.cpp) and
// adds its first byte to the fuzz target (tests/rcv/fuzz).
//
// Result codes of the decoders: -2 end of file or short read (file inputs),
// -1 bad frame (checksum, length, unknown content), 0 nothing to hand on,
// 1 observation epoch in raw->obs, 2 ephemeris stored (raw->ephsat), 3 SBAS
// message in raw->sbasmsg (OEM4: also a BeiDou almanac), 4 BeiDou ionosphere,
// 5 station data, 9 ionosphere/UTC, 32 RINEX header complete, 45 station
// position, 46 station antenna offset, 83 tracking status into raw->obs.
//
// How a decoder is built from the helpers below:
//  - RawFrameLayout describes the sync pattern, the length field and the trailer;
//    RawInputByte / RawInputFile are the byte and file inputs over it, and call
//    the format's frame decoder with raw->buff holding raw->len bytes (plus the
//    trailer) once a whole frame is in.
//  - The frame decoder reads every field through a RawFieldReader bounded by the
//    frame; a message whose reader failed is refused with its length trace and
//    -1 before anything is stored.
//  - RawHasOpt tests a "-" flag of the option text; RawMsgType writes the
//    message-type text only while raw->outtype is on, never past its 256 bytes.
//  - RawStoreEph applies the "-EPHALL" rule to a decoded ephemeris.
// Decoders allocate nothing and keep no state outside their RawState, so any
// number of inputs may run side by side, one RawState each.
#pragma once

#include <cstdint>
#include <cstdio>

#include "rcv/raw_state.h"

constexpr int kRawFormatFirst = 2;
constexpr int kRawFormatLast = 18;

using RawByteInput = int (*)(RawState* raw, uint8_t data);
using RawFileInput = int (*)(RawState* raw, FILE* fp);

struct RawFormatRow {
    int format;          // its name: formatstrs[format]
    RawByteInput input;  // null: the format has no decoder yet
    RawFileInput inputf;
};

// Feeds one byte to the decoder of format; 0 for a format without a decoder.
int input_raw(RawState* raw, int format, uint8_t data);
// Reads one message of format from fp; -2 for a format without a decoder.
int input_rawf(RawState* raw, int format, FILE* fp);
// The row of a format (null outside 2-18).
const RawFormatRow* Raw_FormatRow(int format);

// ---------------------------------------------------------------------------------------------
// Bounded field reader over one frame.  Offsets are from the frame start; a field
// that does not lie wholly inside [0, len) reads 0 and marks the reader failed.

class RawFieldReader {
  public:
    RawFieldReader(const uint8_t* frame, int len, bool bigEndian = false)
        : p_(frame), len_(len < 0 ? 0 : len), be_(bigEndian) {}
    uint8_t u1(int off) { return static_cast<uint8_t>(get(off, 1)); }
    int8_t i1(int off) { return static_cast<int8_t>(get(off, 1)); }
    uint16_t u2(int off) { return static_cast<uint16_t>(get(off, 2)); }
    int16_t i2(int off) { return static_cast<int16_t>(get(off, 2)); }
    uint32_t u4(int off) { return static_cast<uint32_t>(get(off, 4)); }
    int32_t i4(int off) { return static_cast<int32_t>(get(off, 4)); }
    float r4(int off);
    double r8(int off);
    // Copies n bytes (zeros when they do not lie in the frame).
    void bytes(int off, uint8_t* out, int n);
    bool has(int off, int n) const { return off >= 0 && n >= 0 && off <= len_ - n; }
    bool ok() const { return ok_; }
    int len() const { return len_; }
    const uint8_t* data() const { return p_; }

  private:
    uint64_t get(int off, int n);
    const uint8_t* p_;
    int len_;
    bool be_;
    bool ok_ = true;
};

// Bounded field writer over an output frame of cap bytes; a field that does not
// fit is not written and marks the writer failed.

class RawFieldWriter {
  public:
    RawFieldWriter(uint8_t* frame, int cap, bool bigEndian = false)
        : p_(frame), cap_(cap < 0 ? 0 : cap), be_(bigEndian) {}
    void u1(int off, uint32_t v) { put(off, 1, v); }
    void u2(int off, uint32_t v) { put(off, 2, v); }
    void u4(int off, uint32_t v) { put(off, 4, v); }
    void i4(int off, int32_t v) { put(off, 4, static_cast<uint32_t>(v)); }
    void r4(int off, float v);
    void r8(int off, double v);
    void zero(int off, int n);
    bool ok() const { return ok_; }

  private:
    void put(int off, int n, uint64_t v);
    uint8_t* p_;
    int cap_;
    bool be_;
    bool ok_ = true;
};

// ---------------------------------------------------------------------------------------------
// Frame reader skeleton shared by the binary formats.

struct RawFrameLayout {
    uint8_t sync[4];                       // sync pattern
    int syncLen;                           // 1-4
    int headLen;                           // bytes up to the end of the length field
    int (*frameLen)(const uint8_t* buff);  // frame length (without trailer) from the first headLen bytes
    int minLen, maxLen;                    // accepted frame lengths, inclusive
    int trailer;                           // checksum bytes behind the frame length
    const char* lengthError;               // level-2 trace with %d = the frame length
    int fileBound;                         // bytes a file input hunts before it returns 0
};

// Shifts data into the sync window at buff[0..n-1]; true when the window matches.
bool RawSyncWindow(uint8_t* buff, const uint8_t* sync, int n, uint8_t data);
// Byte input: 0 while a frame grows, -1 for a refused length, else decode(raw).
int RawInputByte(RawState* raw, uint8_t data, const RawFrameLayout& layout, int (*decode)(RawState*));
// File input: one frame per call; 0 after layout.fileBound bytes without sync, -2 at
// end of file or on a short read, -1 for a refused length, else decode(raw).
int RawInputFile(RawState* raw, FILE* fp, const RawFrameLayout& layout, int (*decode)(RawState*));

// ---------------------------------------------------------------------------------------------
// Options, message-type text, ephemeris store rule, URA.

// True when the option text (at most its 256 bytes) holds flag.
bool RawHasOpt(const char* opt, const char* flag);
inline bool RawHasOpt(const RawState* raw, const char* flag) {
    return RawHasOpt(raw->opt, flag);
}
// Replaces (RawMsgType) or extends (RawMsgTypeAdd) the message-type text; only
// while raw->outtype is non-zero; cut at the text's 256 bytes.
void RawMsgType(RawState* raw, const char* format, ...) __attribute__((format(printf, 2, 3)));
void RawMsgTypeAdd(RawState* raw, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Without "-EPHALL", an ephemeris that `same` marks as the stored one gives 0 and
// changes nothing; else it replaces slot eph.sat - 1, raw->ephsat is set and the
// result is 2.
int RawStoreEph(RawState* raw, const Ephemeris& eph, bool same);
// The same rule for GLONASS slot geph.sat's slot number - 1.
int RawStoreGeph(RawState* raw, const GloEphemeris& geph, int slot, bool same);

// URA index of a URA value in metres: the number of the limits 2.4 .. 6144 m exceeded.
int RawUraIndex(double ura);

// One orbit or clock field of an ephemeris in a frame: byte offset (from the base
// the caller gives), width, the member it fills and its scale.  SqrtA8 reads the
// square root of the semi-major axis as 8 bytes and stores its square.
enum class RawEphWidth : uint8_t { R4, R8, SqrtA8 };
struct RawEphField {
    int off;
    RawEphWidth width;
    double Ephemeris::*field;
    double scale = 1.0;
};
// Fills the members of eph that rows name, reading each at base + its offset.
void RawReadEphFields(RawFieldReader& rd, int base, const RawEphField* rows, int n, Ephemeris* eph);
template <int N>
void RawReadEphFields(RawFieldReader& rd, int base, const RawEphField (&rows)[N], Ephemeris* eph) {
    RawReadEphFields(rd, base, rows, N, eph);
}

// The tracking status word of the OEM4 family: tracking state (bits 0-4), phase
// lock (10), parity (11), code lock (12), half cycle (28); the system value (bits
// 16-18) picks a row of `systems`, whose signal types (bits 21-25) give the code
// and slot.  The slot, or -1 with a level-2 trace ("<name> unknown system",
// "<name> signal type error") for a system or signal not in the table.
struct RawSignalEntry {
    int8_t type;
    uint8_t code;
    int8_t slot;
};
struct RawSystemEntry {
    int sys;
    const RawSignalEntry* sigs;
    int n;
};
int RawDecodeTrackStat(const char* name, const RawSystemEntry* systems, int nsystems, uint32_t stat, int* sys,
                       int* code, int* track, int* plock, int* clock, int* parity, int* halfc);
