/*
 * Turns raw GPS, BeiDou and GLONASS navigation data into text or binary logs, and reads most of
 * the binary ones back. A text encoder checks its arguments, opens a LogText with the log's
 * header, appends fields and hex data, and closes through Finish. A binary encoder runs the same
 * course through BeginB, a WireWriter and FinishB, while decoders first pass DecodeHead and then
 * read what they need behind the header. Nothing is kept between calls. A refused text log returns
 * 0 and a refused binary call returns kLogRefused, so callers must test the two forms differently.
 */
#include "ptl/raw_nav_logs.h"

#include <cstdio>
#include <cstring>

#include "ptl/log_text.h"
#include "ptl/wire.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"

namespace {

// Bytes as hex digits.
void Hex(LogText& t, const uint8_t* data, int len, bool upper = false) {
    for (int i = 0; i < len; ++i) t.add(upper ? "%02X" : "%02x", data[i]);
}

// The buffer must hold MAX_NOVATEL_FRAME_LEN bytes even when the log itself would be much shorter,
// so a tightly sized buffer is refused.
bool ArgsOk(const void* out, int size, const LogHeaderInfo* hd, const void* record) {
    return out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && record != nullptr;
}

// Starts a text log: the ASCII header with the name and "A", or the abbreviated one.
bool Begin(LogText& t, const char* name, const LogHeaderInfo* hd, bool ascii) {
    // Named returns a fresh LogText that replaces t, so t only has to bring the buffer and its
    // size; anything appended before this point would be forgotten.
    t = LogText::Named(t.out, t.size, hd, name, ascii);
    return t.ok;
}

// Ends a text log: the CRC trailer for the ASCII form (upper-case digits for RAWALM).
int Finish(LogText& t, bool ascii, bool upperCrc = false) {
    // Appends go unchecked in the encoders, so an earlier failure surfaces here as 0. The
    // abbreviated form carries no CRC and ends as it stands.
    if (!t.ok) return 0;
    if (!ascii) return t.n;
    if (!upperCrc) return PtlNovatelOut_CloseA(t.out, t.n, t.size);
    // The trailer takes 11 characters: the asterisk, eight hex digits, CR and LF.
    if (t.n + 11 > t.size) return 0;
    // The CRC leaves out the first character, the sync mark, and must be taken before the asterisk
    // is appended, hence n - 1 characters starting at offset 1.
    const uint32_t crc = CalculateCRC32_Vadarod(reinterpret_cast<const uint8_t*>(t.out) + 1, t.n - 1);
    t.add("*%08X\r\n", crc);
    return t.ok ? t.n : 0;
}

// Starts a binary frame (always the long header); the writer behind it, or a failed one.
WireWriter BeginB(uint8_t* out, int size, const LogHeaderInfo* hd) {
    // Works on a copy because the caller's header is const. Forcing the long form keeps the body
    // at HEADER_LEN, where the decoders look for it.
    LogHeaderInfo h = *hd;
    h.isShort = 0;
    // The header encoder reports its length in bits, with zero or less meaning failure. Encoders
    // chain their fields without testing the writer, and the ok flag set here is examined in
    // FinishB.
    const int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, &h);
    WireWriter w{out, size, bits > 0 ? bits / 8 : 0};
    w.ok = bits > 0;
    return w;
}

int FinishB(const WireWriter& w, int size) {
    return w.ok ? PtlNovatelOut_CloseB(w.data, w.n, size, 0) : kLogRefused;
}

int Refused(const char* check) {
    OruLogTrace(0, __FILE__, __LINE__, "%s", check);
    return kLogRefused;
}

// Rounds to the nearest millisecond. The product 1.005 * 1000 comes out slightly below 1005 in
// binary floating point, and plain truncation would yield 1004.
uint32_t Milliseconds(double seconds) {
    return static_cast<uint32_t>(static_cast<int64_t>(seconds * 1000.0 + 0.5));
}

// Appends bits most significant first.
struct BitCat {
    // The caller must supply enough room, as add has no bounds check.
    uint8_t* out;
    int bits = 0;
    void add(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            const int byte = bits / 8, bit = 7 - bits % 8;
            // Each byte is cleared when its top bit is reached, so the buffer may start
            // uninitialised and unused low bits of the last byte end up zero. Bytes beyond the
            // last one touched keep their old content.
            if (bit == 7) out[byte] = 0;
            if ((value >> i) & 1u) out[byte] = static_cast<uint8_t>(out[byte] | (1u << bit));
            ++bits;
        }
    }
};

// Joins four stored bytes, most significant first, into one value. The casts keep the shift by 24
// out of signed arithmetic.
uint32_t Word(const NavDataMsg* m, int i) {
    return static_cast<uint32_t>(m->words[i][0]) << 24 | static_cast<uint32_t>(m->words[i][1]) << 16 |
           static_cast<uint32_t>(m->words[i][2]) << 8 | m->words[i][3];
}

constexpr const char* kSubCheck =
    "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pNavDataMsg!=NULL)";
constexpr const char* kGloCheck =
    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pGLO != NULL)";

// Decodes the header of a frame into cleared outputs; false (trace first) when refused.
bool DecodeHead(const uint8_t* frame, int length, int minimum, LogHeaderInfo* hd, void* record,
                size_t recordSize, const char* check) {
    // A refusal here leaves both outputs untouched, since clearing starts only after the pointers
    // and the length have been checked.
    if (!(frame && length >= minimum && hd && record)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s", check);
        return false;
    }
    *hd = LogHeaderInfo{};
    // The record is wiped as plain bytes, so record types passed here must stay free of
    // constructors, virtual functions and owning members.
    std::memset(record, 0, recordSize);
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) == 0) return true;
    *hd = LogHeaderInfo{};
    // The header decoder may have filled some fields before failing, so they are cleared again.
    // This path writes no trace itself.
    return false;
}

}  // namespace

// A GPS word sits in the low 30 bits. Shifting by 6 drops its parity and the mask keeps the 24
// data bits, so ten words give 240 bits, exactly 30 bytes.
void RawNav_GpsSubframeBits(const NavDataMsg* msg, uint8_t* out30) {
    BitCat b{out30};
    for (int i = 0; i < 10; ++i) b.add(Word(msg, i) >> 6 & 0xFFFFFFu, 24);
}

// The first BeiDou word has 26 data bits and 4 parity bits, the other nine have 22 and 8. That
// makes 26 + 9 * 22 = 224 bits, exactly 28 bytes.
void RawNav_BdsSubframeBits(const NavDataMsg* msg, uint8_t* out28) {
    BitCat b{out28};
    b.add(Word(msg, 0) >> 4 & 0x3FFFFFFu, 26);
    for (int i = 1; i < 10; ++i) b.add(Word(msg, i) >> 8 & 0x3FFFFFu, 22);
}

// ---- RAWGPSSUBFRAME ----

int PtlNovatelOut_SetRawGpsSubframeA(char* out, int size, const LogHeaderInfo* hd, const NavDataMsg* msg,
                                     int form) {
    if (!ArgsOk(out, size, hd, msg)) return 0;
    uint8_t data[30];
    RawNav_GpsSubframeBits(msg, data);
    const bool ascii = form != 0;
    LogText t{out, size};
    if (!Begin(t, "RAWGPSSUBFRAME", hd, ascii)) return 0;
    t.add(ascii ? "%u,%u,%u," : "<    %u %u %u ", msg->channel, msg->prn, msg->subframeId);
    Hex(t, data, 30);
    // The channel number closes the log as well as opening it, and the binary form repeats it in
    // the same way.
    t.add(ascii ? ",%u" : " %u", msg->channel);
    return Finish(t, ascii);
}

int PtlNovatelOut_SetRawGpsSubframeB(uint8_t* out, int size, const LogHeaderInfo* hd, const NavDataMsg* msg) {
    if (!ArgsOk(out, size, hd, msg)) return Refused(kSubCheck);
    // The 30 data bytes travel in a 32-byte field. The initialiser supplies two zero bytes of
    // padding, which keep the closing channel on a four-byte boundary.
    uint8_t data[32] = {};
    RawNav_GpsSubframeBits(msg, data);
    WireWriter w = BeginB(out, size, hd);
    w.u32(msg->channel).u32(msg->prn).u32(msg->subframeId).bytes(data, 32).u32(msg->channel);
    return FinishB(w, size);
}

int PtlNovatelOut_GetRawGpsSubframeB(const uint8_t* frame, int length, LogHeaderInfo* hd, NavDataMsg* msg) {
    return DecodeHead(frame, length, kRawGpsSubframeFrameLen, hd, msg, sizeof *msg,
                      "(pData != NULL) && (maxByteLen >= 80) && (hd != NULL) && (pNavDataMsg != NULL)")
               ? 0
               : kLogRefused;
}

// ---- BDSRAWNAVSUBFRAME ----

int PtlNovatelOut_SetBdsRawNavSubframeA(char* out, int size, const LogHeaderInfo* hd, const NavDataMsg* msg,
                                        int form) {
    if (!ArgsOk(out, size, hd, msg)) return 0;
    uint8_t data[28];
    RawNav_BdsSubframeBits(msg, data);
    const bool ascii = form != 0;
    LogText t{out, size};
    if (!Begin(t, "BDSRAWNAVSUBFRAME", hd, ascii)) return 0;
    // The signal name is fixed text, whatever the message holds. The binary form writes 0 in the
    // same position.
    t.add(ascii ? "%u,%u,%s,%u," : "<    %u %u %s %u ", msg->channel, msg->prn, "B1D1", msg->subframeId);
    Hex(t, data, 28);
    return Finish(t, ascii);
}

int PtlNovatelOut_SetBdsRawNavSubframeB(uint8_t* out, int size, const LogHeaderInfo* hd,
                                        const NavDataMsg* msg) {
    if (!ArgsOk(out, size, hd, msg)) return Refused(kSubCheck);
    uint8_t data[28];
    RawNav_BdsSubframeBits(msg, data);
    WireWriter w = BeginB(out, size, hd);
    w.u32(msg->channel).u32(msg->prn).u32(0).u32(msg->subframeId).bytes(data, 28);
    return FinishB(w, size);
}

int PtlNovatelOut_GetBdsRawNavSubframeB(const uint8_t* frame, int length, LogHeaderInfo* hd,
                                        NavDataMsg* msg) {
    return DecodeHead(frame, length, kBdsRawNavSubframeFrameLen, hd, msg, sizeof *msg,
                      "(pData != NULL) && (maxByteLen >= 76) && (hd != NULL) && (pNavDataMsg != NULL)")
               ? 0
               : kLogRefused;
}

// ---- RAWEPHEM ----

int PtlNovatelOut_SetRawEphemA(char* out, int size, const LogHeaderInfo* hd, const RawEphemeris* raw,
                               int form) {
    if (!ArgsOk(out, size, hd, raw)) return 0;
    const bool ascii = form != 0;
    LogText t{out, size};
    if (!Begin(t, "RAWEPHEM", hd, ascii)) return 0;
    // No separator follows the third number because every subframe brings its own in the loop
    // below.
    t.add(ascii ? "%u,%u,%u" : "<    %u %u %u", raw->prn, raw->week, raw->seconds);
    for (const auto& sf : raw->subframes) {
        t.add(ascii ? "," : " ");
        Hex(t, sf, 30);
    }
    return Finish(t, ascii);
}

int PtlNovatelOut_SetRawEphemB(uint8_t* out, int size, const LogHeaderInfo* hd, const RawEphemeris* raw) {
    if (!ArgsOk(out, size, hd, raw))
        return Refused(
            "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pRaw != NULL)");
    WireWriter w = BeginB(out, size, hd);
    // The three 30-byte subframes are copied as one run, which relies on their lying back to back
    // in the record. The body is 12 + 90 = 102 bytes, and with header and CRC the frame is 134.
    w.u32(raw->prn).u32(raw->week).u32(raw->seconds).bytes(raw->subframes, 90);
    return FinishB(w, size);
}

int PtlNovatelOut_GetRawEphemB(const uint8_t* frame, int length, LogHeaderInfo* hd, RawEphemeris* raw) {
    if (!DecodeHead(frame, length, kRawEphemFrameLen, hd, raw, sizeof *raw,
                    "(pData != NULL) && (maxByteLen >= 134) && (hd != NULL) && (pRaw != NULL)"))
        return kLogRefused;
    // The reader's span still includes the CRC, but the length check has already guaranteed the
    // 102 body bytes, so the reads stop before it.
    WireReader r{frame + HEADER_LEN, length - HEADER_LEN};
    raw->prn = r.u32();
    raw->week = r.u32();
    raw->seconds = r.u32();
    r.take(raw->subframes, 90);
    return 0;
}

// ---- BD2RAWEPHEMB ----

int PtlNovatelOut_SetBD2RawEphemB(uint8_t* out, int size, const LogHeaderInfo* hd, int prn,
                                  const uint8_t* subframes, uint32_t word1, uint32_t word2) {
    if (!ArgsOk(out, size, hd, subframes))
        return Refused(
            "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pSubFrm!=NULL)");
    // The caller must provide this many blocks, spaced kBd2SubframeBlock bytes apart. Ten
    // subframes are written either way, the missing ones as zeros, so the body length does not
    // depend on the satellite.
    const int filled = prn >= 6 && prn <= 58 ? 3 : 10;  // D1 (MEO, IGSO) or D2 (GEO)
    WireWriter w = BeginB(out, size, hd);
    w.u32(static_cast<uint32_t>(prn)).u32(word1).u32(word2);
    for (int s = 0; s < 10; ++s) {
        for (int k = 0; k < 10; ++k) {
            uint32_t word = 0;
            if (s < filled) {
                const uint8_t* block = subframes + s * kBd2SubframeBlock;
                for (int b = 0; b < 30; ++b) {
                    // Words are packed at 30 bits without gaps, so they rarely start on a byte.
                    // Word 1 begins at bit 30, which is byte 3 with a right shift of 1.
                    const int pos = k * 30 + b;
                    word = word << 1 | ((block[pos / 8] >> (7 - pos % 8)) & 1u);
                }
            }
            // The 30 bits stay right-aligned with two zero bits on top, and go out as explicit
            // bytes, most significant first, instead of through u32.
            const uint8_t be[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                   static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
            w.bytes(be, 4);
        }
    }
    return FinishB(w, size);
}

// ---- RAWALM ----

int PtlNovatelOut_SetRawAlmA(char* out, int size, const LogHeaderInfo* hd, const RawAlmanacSet* alm,
                             int form) {
    // The count bounds the loop over a fixed array, so an oversized one is refused before anything
    // is written.
    if (!ArgsOk(out, size, hd, alm) || alm->count > kRawAlmanacMax) return 0;
    const bool ascii = form != 0;
    LogText t{out, size};
    if (!Begin(t, "RAWALM", hd, ascii)) return 0;
    t.add(ascii ? "%u,%.3lf,%u" : "<    %u %.3lf %u", alm->week, alm->seconds, alm->count);
    for (uint32_t i = 0; i < alm->count; ++i) {
        // The abbreviated form puts each almanac entry on a line of its own, with the line break
        // in front so that none trails the last entry.
        t.add(ascii ? ",%hu," : "\r\n<      %hu ", alm->entries[i].id);
        Hex(t, alm->entries[i].data, 30, true);
    }
    return Finish(t, ascii, true);
}

int PtlNovatelOut_SetRawAlmB(uint8_t* out, int size, const LogHeaderInfo* hd, const RawAlmanacSet* alm) {
    if (!ArgsOk(out, size, hd, alm))
        return Refused(
            "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && (pRawAlm != NULL)");
    // An excessive count is refused without a trace, unlike bad arguments.
    if (alm->count > kRawAlmanacMax) return kLogRefused;
    WireWriter w = BeginB(out, size, hd);
    w.u32(alm->week).u32(Milliseconds(alm->seconds)).u32(alm->count);
    for (uint32_t i = 0; i < alm->count; ++i) w.u16(alm->entries[i].id).bytes(alm->entries[i].data, 30);
    return FinishB(w, size);
}

int PtlNovatelOut_GetRawAlmB(const uint8_t* frame, int length, LogHeaderInfo* hd, RawAlmanacSet* alm) {
    // The shortest frame is one without entries (44 bytes).
    if (!DecodeHead(frame, length, HEADER_LEN + 12 + 4, hd, alm, sizeof *alm,
                    "(pData != NULL) && (maxByteLen >= 44) && (hd != NULL) && (pRawAlm != NULL)"))
        return kLogRefused;
    // The span excludes the four CRC bytes, so they can never be counted as room for entries.
    WireReader r{frame + HEADER_LEN, length - HEADER_LEN - 4};
    const uint32_t week = r.u32();
    const uint32_t ms = r.u32();
    const uint32_t count = r.u32();
    // Each entry takes 32 bytes, a 2-byte id and 30 of data. A 108-byte frame leaves 108 - 28 - 4
    // - 12 = 64 bytes, so a count of 2 passes and 3 is refused. Surplus bytes are tolerated.
    if (count > kRawAlmanacMax || static_cast<int64_t>(count) * 32 > r.size - r.n) {
        *hd = LogHeaderInfo{};
        return kLogRefused;
    }
    // Fields are stored only after the count has passed, so a refused frame leaves the almanac
    // zeroed.
    alm->week = week;
    alm->seconds = ms / 1000.0;
    alm->count = count;
    for (uint32_t i = 0; i < count; ++i) {
        alm->entries[i].id = r.u16();
        r.take(alm->entries[i].data, 30);
    }
    return 0;
}

// ---- GLONASS strings ----

namespace {

// Selects the field layout in the shared text, binary and decode routines. A new kind needs a case
// in all three, plus its fixed length in GloDecode.
enum class GloLog { Frame, Ephem, Alm };

void Strings(LogText& t, const GloRawFrame* glo, bool ascii) {
    for (uint32_t i = 0; i < glo->count; ++i) {
        if (ascii) {
            t.add(",");
        } else {
            // The field line written by GloText already ends with a line break, so only the second
            // and later strings need one in front.
            if (i) t.add("\r\n");
            t.add("<      ");
        }
        Hex(t, glo->strings[i].data, 11);
        t.add(ascii ? ",%u" : " %u", glo->strings[i].extra);
    }
}

int GloText(GloLog log, char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo, int form) {
    if (!ArgsOk(out, size, hd, glo) || glo->count > kGloRawStringMax) return 0;
    const bool ascii = form != 0;
    LogText t{out, size};
    switch (log) {
        case GloLog::Frame:
            if (!Begin(t, "GLORAWFRAME", hd, ascii)) return 0;
            // The channel is passed twice to fill two separate fields, as in the binary layout.
            t.add(ascii ? "%u,%u,%u,%u,%.3lf,%u,%u,%u" : "<    %u %u %u %u %.3lf %u %u %u\r\n", glo->frame,
                  glo->slotPlus37, glo->freqPlus7, glo->week, glo->seconds, glo->channel, glo->channel,
                  glo->count);
            break;
        case GloLog::Ephem:
            if (!Begin(t, "GLORAWEPHEM", hd, ascii)) return 0;
            t.add(ascii ? "%hu,%hu,%u,%u,%.3lf,%u" : "<    %hu %hu %u %u %.3lf %u\r\n", glo->slotPlus37,
                  glo->freqPlus7, glo->channel, glo->week, glo->seconds, glo->count);
            break;
        case GloLog::Alm:
            if (!Begin(t, "GLORAWALM", hd, ascii)) return 0;
            t.add(ascii ? "%u,%.3lf,%u" : "<    %u %.3lf %u\r\n", glo->week, glo->seconds, glo->count);
            break;
    }
    Strings(t, glo, ascii);
    return Finish(t, ascii);
}

int GloBinary(GloLog log, uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo) {
    if (!ArgsOk(out, size, hd, glo)) return Refused(kGloCheck);
    if (glo->count > kGloRawStringMax) return kLogRefused;
    WireWriter w = BeginB(out, size, hd);
    const uint32_t ms = Milliseconds(glo->seconds);
    switch (log) {
        case GloLog::Frame:
            w.u32(glo->frame)
                .u16(glo->slotPlus37)
                .u16(glo->freqPlus7)
                .u32(glo->week)
                .u32(ms)
                .u32(glo->channel);
            w.u32(glo->channel).u32(glo->count);
            break;
        case GloLog::Ephem:
            w.u16(glo->slotPlus37)
                .u16(glo->freqPlus7)
                .u32(glo->channel)
                .u32(glo->week)
                .u32(ms)
                .u32(glo->count);
            break;
        case GloLog::Alm:
            w.u32(glo->week).u32(ms).u32(glo->count);
            break;
    }
    // Every string takes 12 bytes, 11 of data and the extra byte; GloDecode uses the same 12 to
    // check the count.
    for (uint32_t i = 0; i < glo->count; ++i) w.bytes(glo->strings[i].data, 11).u8(glo->strings[i].extra);
    return FinishB(w, size);
}

int GloDecode(GloLog log, const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo) {
    // The shortest frame is one without strings.
    const int fixed = log == GloLog::Frame ? 28 : log == GloLog::Ephem ? 20 : 12;
    const char* check =
        log == GloLog::Frame   ? "(pData != NULL) && (maxByteLen >= 60) && (hd != NULL) && (pGLO != NULL)"
        : log == GloLog::Ephem ? "(pData != NULL) && (maxByteLen >= 52) && (hd != NULL) && (pGLO != NULL)"
                               : "(pData != NULL) && (maxByteLen >= 44) && (hd != NULL) && (pGLO != NULL)";
    // The minimum is header, fixed fields and CRC. For the frame log that is 28 + 28 + 4 = 60
    // bytes, the figure quoted in its trace text.
    if (!DecodeHead(frame, length, HEADER_LEN + fixed + 4, hd, glo, sizeof *glo, check)) return kLogRefused;
    WireReader r{frame + HEADER_LEN, length - HEADER_LEN - 4};
    // Decoding goes into a local record that is copied out only once the count is accepted, so a
    // refused frame leaves the caller's record zeroed.
    GloRawFrame g{};
    uint32_t ms = 0;
    switch (log) {
        case GloLog::Frame:
            g.frame = r.u32();
            g.slotPlus37 = r.u16();
            g.freqPlus7 = r.u16();
            g.week = r.u32();
            ms = r.u32();
            r.u32();  // the first channel field; the second one is kept
            g.channel = r.u32();
            break;
        case GloLog::Ephem:
            g.slotPlus37 = r.u16();
            g.freqPlus7 = r.u16();
            g.channel = r.u32();
            g.week = r.u32();
            ms = r.u32();
            break;
        case GloLog::Alm:
            g.week = r.u32();
            ms = r.u32();
            break;
    }
    g.seconds = ms / 1000.0;
    g.count = r.u32();
    // The first test keeps the loop inside the strings array, the second inside the frame. With 24
    // bytes left after the fixed fields, a count of 2 passes and 3 is refused.
    if (g.count > kGloRawStringMax || static_cast<int64_t>(g.count) * 12 > r.size - r.n) {
        *hd = LogHeaderInfo{};
        return kLogRefused;
    }
    for (uint32_t i = 0; i < g.count; ++i) {
        r.take(g.strings[i].data, 11);
        g.strings[i].extra = r.u8();
    }
    *glo = g;
    return 0;
}

}  // namespace

// This and the following eight entry points only choose the log kind; checks and layout live in
// GloText, GloBinary and GloDecode.
int PtlNovatelOut_SetGloRawFrameA(char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo,
                                  int form) {
    return GloText(GloLog::Frame, out, size, hd, glo, form);
}
int PtlNovatelOut_SetGloRawFrameB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo) {
    return GloBinary(GloLog::Frame, out, size, hd, glo);
}
int PtlNovatelOut_GetGloRawFrameB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo) {
    return GloDecode(GloLog::Frame, frame, length, hd, glo);
}
int PtlNovatelOut_SetGloRawEphemA(char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo,
                                  int form) {
    return GloText(GloLog::Ephem, out, size, hd, glo, form);
}
int PtlNovatelOut_SetGloRawEphemB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo) {
    return GloBinary(GloLog::Ephem, out, size, hd, glo);
}
int PtlNovatelOut_GetGloRawEphemB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo) {
    return GloDecode(GloLog::Ephem, frame, length, hd, glo);
}
int PtlNovatelOut_SetGloRawAlmA(char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo,
                                int form) {
    return GloText(GloLog::Alm, out, size, hd, glo, form);
}
int PtlNovatelOut_SetGloRawAlmB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo) {
    return GloBinary(GloLog::Alm, out, size, hd, glo);
}
int PtlNovatelOut_GetGloRawAlmB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo) {
    return GloDecode(GloLog::Alm, frame, length, hd, glo);
}

// Sends a single string, always strings[0], and ignores the record's count.
int PtlNovatelOut_SetGloRawStringA(char* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo,
                                   int form) {
    if (!ArgsOk(out, size, hd, glo)) return 0;
    const bool ascii = form != 0;
    LogText t{out, size};
    if (!Begin(t, "GLORAWSTRING", hd, ascii)) return 0;
    // The record stores both numbers with an offset that keeps them non-negative, and this log
    // sends them without it. A slotPlus37 of 45 prints as 8, and a freqPlus7 of 3 prints as -4,
    // which is why the frequency is narrowed to a signed type.
    const int slot = static_cast<uint8_t>(glo->slotPlus37 - 37);
    const int freq = static_cast<int8_t>(glo->freqPlus7 - 7);
    t.add(ascii ? "%d,%d," : "<    %d %d ", slot, freq);
    Hex(t, glo->strings[0].data, 11);
    t.add(ascii ? ",%u" : " %u", glo->strings[0].extra);
    return Finish(t, ascii);
}

int PtlNovatelOut_SetGloRawStringB(uint8_t* out, int size, const LogHeaderInfo* hd, const GloRawFrame* glo) {
    if (!ArgsOk(out, size, hd, glo)) return Refused(kGloCheck);
    WireWriter w = BeginB(out, size, hd);
    // A negative frequency number goes out as its two's complement byte: freqPlus7 of 3 gives -4,
    // written as 0xFC.
    w.u8(static_cast<uint8_t>(glo->slotPlus37 - 37)).u8(static_cast<uint8_t>(glo->freqPlus7 - 7));
    w.bytes(glo->strings[0].data, 11).u8(glo->strings[0].extra);
    return FinishB(w, size);
}

int PtlNovatelOut_GetGloRawStringB(const uint8_t* frame, int length, LogHeaderInfo* hd, GloRawFrame* glo) {
    if (!DecodeHead(frame, length, HEADER_LEN + 14 + 4, hd, glo, sizeof *glo,
                    "(pData != NULL) && (maxByteLen >= 46) && (hd != NULL) && (pGLO != NULL)"))
        return kLogRefused;
    // The body is exactly 14 bytes: slot, frequency, 11 data bytes and the extra byte. Nothing
    // else in the record is set, so count stays 0 although strings[0] is filled.
    WireReader r{frame + HEADER_LEN, 14};
    glo->slotPlus37 = static_cast<uint16_t>(r.u8() + 37);
    // The signed cast must come before the offset is added. Byte 0xFC then reads as -4 and gives
    // 3, where an unsigned reading would give 259.
    glo->freqPlus7 = static_cast<uint16_t>(static_cast<int8_t>(r.u8()) + 7);
    r.take(glo->strings[0].data, 11);
    glo->strings[0].extra = r.u8();
    return 0;
}
