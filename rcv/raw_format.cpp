/*
 * Sends bytes or files to the decoder of a numbered raw format and supplies the framing, field
 * access and storing rules that decoders share. The shared inputs hunt for a sync pattern, take
 * the length from the header, gather the rest of the frame and then call the decoder. Progress
 * lives in the caller's state: nbyte is zero while hunting and otherwise counts the bytes held in
 * buff, and len holds once the header is complete. Fields are read through a bounded reader whose
 * failure flag sticks, so one check after many reads is enough.
 */
#include "rcv/raw_format.h"
#include "rcv/kavex_frame.h"

#include <cstdarg>
#include <cstring>

#include "gnss/paths.h"  // input_lexr, input_lexrf
#include "rcv/binex.h"
#include "rcv/cmr.h"
#include "rcv/crescent.h"
#include "rcv/gw10.h"
#include "rcv/javad.h"
#include "rcv/nvs.h"
#include "rcv/oem3.h"
#include "rcv/oem4.h"
#include "rcv/rinex_stream.h"
#include "rcv/rt17.h"
#include "rcv/sbf.h"
#include "rcv/skytraq.h"
#include "rcv/ss2.h"
#include "rcv/tersus.h"
#include "rcv/ubx.h"
#include "runtime/trace.h"

namespace {

// One row per format 2-18, in order (its name is formatstrs[format]); an empty
// row has no decoder yet.
// clang-format off
constexpr RawFormatRow kRawFormats[kRawFormatLast - kRawFormatFirst + 1] = {
    {.format = 2, .input = input_oem4, .inputf = input_oem4f},
    {.format = 3, .input = input_oem3, .inputf = input_oem3f},
    {.format = 4, .input = input_ubx, .inputf = input_ubxf},
    {.format = 5, .input = input_ss2, .inputf = input_ss2f},
    {.format = 6, .input = input_cres, .inputf = input_cresf},
    {.format = 7, .input = input_stq, .inputf = input_stqf},
    {.format = 8, .input = input_gw10, .inputf = input_gw10f},
    {.format = 9, .input = input_javad, .inputf = input_javadf},
    {.format = 10, .input = input_nvs, .inputf = input_nvsf},
    {.format = 11, .input = input_bnx, .inputf = input_bnxf},
    {.format = 12, .input = input_rt17, .inputf = input_rt17f},
    {.format = 13, .input = input_sbf, .inputf = input_sbff},
    {.format = 14, .input = input_cmr, .inputf = input_cmrf},
    {.format = 15, .input = input_tersus, .inputf = input_tersusf},
    {.format = 16, .input = input_kavex, .inputf = input_kavexf},
    {.format = 17, .input = input_lexr, .inputf = input_lexrf},
    {.format = 18, .input = input_rinex, .inputf = input_rinexf},
};
// clang-format on

constexpr bool RowsInFormatOrder() {
    // Runs at compile time, so a row added out of place stops the build instead of sending a
    // format to the wrong decoder.
    for (int i = 0; i <= kRawFormatLast - kRawFormatFirst; i++) {
        if (kRawFormats[i].format != kRawFormatFirst + i) return false;
    }
    return true;
}
static_assert(RowsInFormatOrder(), "kRawFormats is looked up by format - kRawFormatFirst");

// Ascending limits in metres; RawUraIndex relies on this order when it counts the limits exceeded.
constexpr double kUraLimits[] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                                 96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};

// The early return covers a text with no space for another character, and keeps the unsigned room
// - at from wrapping. Otherwise vsnprintf cuts and terminates the text.
void MsgTypeAt(RawState* raw, size_t at, const char* format, va_list ap) {
    constexpr size_t room = sizeof raw->msgtype;
    if (at >= room - 1) return;
    std::vsnprintf(raw->msgtype + at, room - at, format, ap);
}

}  // namespace

const RawFormatRow* Raw_FormatRow(int format) {
    if (format < kRawFormatFirst || format > kRawFormatLast) return nullptr;
    // Format 12, for example, gives index 10, the input_rt17 row.
    return &kRawFormats[format - kRawFormatFirst];
}

int input_raw(RawState* raw, int format, uint8_t data) {
    trace(5, "input_raw: format=%d data=0x%02x\n", format, data);
    const RawFormatRow* row = Raw_FormatRow(format);
    if (!row || !row->input) return 0;
    return row->input(raw, data);
}

int input_rawf(RawState* raw, int format, FILE* fp) {
    trace(4, "input_rawf: format=%d\n", format);
    const RawFormatRow* row = Raw_FormatRow(format);
    // This is also the end-of-file result, so a loop that reads until -2 ends at once for a format
    // without a decoder.
    if (!row || !row->inputf) return -2;
    return row->inputf(raw, fp);
}

// ---------------------------------------------------------------------------------------------

uint64_t RawFieldReader::get(int off, int n) {
    // Nothing sets ok_ back to true, so a later good read cannot hide an earlier failed one.
    if (!has(off, n)) {
        ok_ = false;
        return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
        uint64_t b = p_[off + i];
        // Bytes 0x12 0x34 give 0x1234 in big-endian order and 0x3412 in little-endian. The 64-bit
        // b keeps its bits through the largest shift, 56 for an 8-byte field.
        v |= be_ ? b << (8 * (n - 1 - i)) : b << (8 * i);
    }
    return v;
}

// The value is assembled as an integer first and its bits are then copied, so neither the host's
// byte order nor the field's alignment matters.
float RawFieldReader::r4(int off) {
    uint32_t u = u4(off);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

double RawFieldReader::r8(int off) {
    uint64_t u = get(off, 8);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

void RawFieldReader::bytes(int off, uint8_t* out, int n) {
    if (!has(off, n)) {
        ok_ = false;
        // Clearing out keeps stale bytes from the caller; the test on n keeps a negative count
        // from turning into a huge size_t.
        if (n > 0) std::memset(out, 0, static_cast<size_t>(n));
        return;
    }
    std::memcpy(out, p_ + off, static_cast<size_t>(n));
}

void RawFieldWriter::put(int off, int n, uint64_t v) {
    // Comparing with cap_ - n avoids the overflow that off + n could reach. A field that straddles
    // the end is dropped whole, not cut.
    if (off < 0 || off > cap_ - n) {
        ok_ = false;
        return;
    }
    // Only the low n bytes of v are kept: with n = 2, 0x1234 is written as 12 34 big-endian and 34
    // 12 little-endian.
    for (int i = 0; i < n; i++) p_[off + i] = static_cast<uint8_t>(v >> (8 * (be_ ? n - 1 - i : i)));
}

void RawFieldWriter::r4(int off, float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    put(off, 4, u);
}

void RawFieldWriter::r8(int off, double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    put(off, 8, u);
}

void RawFieldWriter::zero(int off, int n) {
    if (off < 0 || n < 0 || off > cap_ - n) {
        ok_ = false;
        return;
    }
    std::memset(p_ + off, 0, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------------------------

bool RawSyncWindow(uint8_t* buff, const uint8_t* sync, int n, uint8_t data) {
    // Sliding by one byte instead of restarting finds overlapping candidates: for a pattern A B,
    // the stream A A B matches at its third byte.
    for (int i = 0; i < n - 1; i++) buff[i] = buff[i + 1];
    buff[n - 1] = data;
    for (int i = 0; i < n; i++) {
        if (buff[i] != sync[i]) return false;
    }
    return true;
}

namespace {

// Frame length from the header, or -1 (traced) when it cannot be taken.
int TakeLength(RawState* raw, const RawFrameLayout& layout) {
    int len = layout.frameLen(raw->buff);
    // The trailer counts towards the buffer bound, so neither input can write past buff while it
    // collects the rest of the frame.
    if (len < layout.minLen || len > layout.maxLen || len + layout.trailer > kRawBuffBytes) {
        trace(2, layout.lengthError, len);
        raw->nbyte = 0;
        return -1;
    }
    raw->len = len;
    return len;
}

}  // namespace

int RawInputByte(RawState* raw, uint8_t data, const RawFrameLayout& layout, int (*decode)(RawState*)) {
    // An nbyte outside the buffer is treated like zero, so the hunt restarts rather than storing
    // out of range.
    if (raw->nbyte <= 0 || raw->nbyte >= kRawBuffBytes) {
        raw->nbyte = 0;
        if (RawSyncWindow(raw->buff, layout.sync, layout.syncLen, data)) raw->nbyte = layout.syncLen;
        return 0;
    }
    raw->buff[raw->nbyte++] = data;
    // The length is taken exactly once, when the header completes. As a byte is appended before
    // this test, headLen must be larger than syncLen.
    if (raw->nbyte == layout.headLen) {
        if (TakeLength(raw, layout) < 0) return -1;
    }
    // Until the header is complete raw->len may still belong to the previous frame, hence the
    // first test. With headLen 6, len 20 and trailer 2, decoding starts at byte 22.
    if (raw->nbyte < layout.headLen || raw->nbyte < raw->len + layout.trailer) return 0;
    // Reset before decoding so the next byte starts a new hunt whatever the decoder returns; the
    // decoder gets the frame size from raw->len.
    raw->nbyte = 0;
    return decode(raw);
}

int RawInputFile(RawState* raw, FILE* fp, const RawFrameLayout& layout, int (*decode)(RawState*)) {
    raw->nbyte = 0;  // a file input reads whole frames: it always starts hunting
    for (int i = 0;; i++) {
        int c = std::fgetc(fp);
        if (c == EOF) return -2;
        if (RawSyncWindow(raw->buff, layout.sync, layout.syncLen, static_cast<uint8_t>(c))) break;
        // The window stays in buff after this return, so a sync pattern split between two calls
        // can still match.
        if (i + 1 >= layout.fileBound) return 0;
    }
    int head = layout.headLen - layout.syncLen;
    if (std::fread(raw->buff + layout.syncLen, 1, static_cast<size_t>(head), fp) <
        static_cast<size_t>(head)) {
        raw->nbyte = 0;
        return -2;
    }
    raw->nbyte = layout.headLen;
    if (TakeLength(raw, layout) < 0) return -1;
    // Zero or negative when the header already covers the whole frame and its trailer; then
    // nothing more is read.
    int rest = raw->len + layout.trailer - layout.headLen;
    if (rest > 0 && std::fread(raw->buff + layout.headLen, 1, static_cast<size_t>(rest), fp) <
                        static_cast<size_t>(rest)) {
        raw->nbyte = 0;
        return -2;
    }
    raw->nbyte = 0;
    return decode(raw);
}

// ---------------------------------------------------------------------------------------------

bool RawHasOpt(const char* opt, const char* flag) {
    if (!opt || !flag) return false;
    // The 256 limit covers an option text without a terminator. The flag matches anywhere in the
    // text, and the loop bound keeps memcmp inside the measured length.
    size_t n = strnlen(opt, 256), m = std::strlen(flag);
    if (m == 0 || m > n) return false;
    for (size_t i = 0; i + m <= n; i++) {
        if (opt[i] == flag[0] && std::memcmp(opt + i, flag, m) == 0) return true;
    }
    return false;
}

void RawMsgType(RawState* raw, const char* format, ...) {
    if (!raw->outtype) return;
    va_list ap;
    va_start(ap, format);
    MsgTypeAt(raw, 0, format, ap);
    va_end(ap);
}

void RawMsgTypeAdd(RawState* raw, const char* format, ...) {
    if (!raw->outtype) return;
    va_list ap;
    va_start(ap, format);
    MsgTypeAt(raw, strnlen(raw->msgtype, sizeof raw->msgtype), format, ap);
    va_end(ap);
}

int RawStoreEph(RawState* raw, const Ephemeris& eph, bool same) {
    if (eph.sat < 1 || eph.sat > kMaxSat || !raw->nav.eph) return -1;
    // Leaves raw->ephsat as it was, so that field names a new ephemeris only when the result is 2.
    if (same && !RawHasOpt(raw, "-EPHALL")) return 0;
    raw->nav.eph[eph.sat - 1] = eph;
    raw->ephsat = eph.sat;
    return 2;
}

int RawStoreGeph(RawState* raw, const GloEphemeris& geph, int slot, bool same) {
    if (slot < 1 || slot > kNSatGlo || !raw->nav.geph) return -1;
    if (same && !RawHasOpt(raw, "-EPHALL")) return 0;
    // The slot picks the array entry, while ephsat reports the satellite number carried in the
    // ephemeris.
    raw->nav.geph[slot - 1] = geph;
    raw->ephsat = geph.sat;
    return 2;
}

// Out-of-range fields store 0 in eph and mark rd failed, so the caller must check rd.ok() before
// storing eph.
void RawReadEphFields(RawFieldReader& rd, int base, const RawEphField* rows, int n, Ephemeris* eph) {
    for (int i = 0; i < n; i++) {
        const RawEphField& f = rows[i];
        double v;
        switch (f.width) {
            case RawEphWidth::R4:
                v = rd.r4(base + f.off) * f.scale;
                break;
            case RawEphWidth::R8:
                v = rd.r8(base + f.off) * f.scale;
                break;
            default: {
                double sqrtA = rd.r8(base + f.off);
                // The scale is not applied here: a root of 5153.6 gives about 26559593.
                v = sqrtA * sqrtA;
            }
        }
        eph->*f.field = v;
    }
}

// A value equal to a limit does not exceed it: 2.4 gives 0, 3.0 gives 1 and 7000 gives 15.
int RawUraIndex(double ura) {
    int i = 0;
    for (double limit : kUraLimits) {
        if (ura > limit) i++;
    }
    return i;
}

int RawDecodeTrackStat(const char* name, const RawSystemEntry* systems, int nsystems, uint32_t stat, int* sys,
                       int* code, int* track, int* plock, int* clock, int* parity, int* halfc) {
    *track = static_cast<int>(stat & 0x1F);
    *plock = (stat >> 10) & 1;
    *parity = (stat >> 11) & 1;
    *clock = (stat >> 12) & 1;
    *halfc = (stat >> 28) & 1;
    // For stat 0xA20404 the system value is 2, the signal type 5, the tracking state 4 and the
    // phase lock 1.
    const int satsysv = static_cast<int>((stat >> 16) & 7);
    const int sigtype = static_cast<int>((stat >> 21) & 0x1F);
    *sys = SYS_NONE;
    *code = 0;
    if (satsysv >= nsystems) {
        trace(2, "%s unknown system: sys=%d\n", name, satsysv);
        return -1;
    }
    const RawSystemEntry& s = systems[satsysv];
    *sys = s.sys;
    for (int i = 0; i < s.n; i++) {
        if (s.sigs[i].type == sigtype) {
            *code = s.sigs[i].code;
            return s.sigs[i].slot;
        }
    }
    // Here sys already holds the system found but code is still 0, so the caller must go by the
    // result.
    trace(2, "%s signal type error: sys=%d sigtype=%d\n", name, satsysv, sigtype);
    return -1;
}
