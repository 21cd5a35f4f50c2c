/*
 * Encodes the IOSTATS, LOGSTATS, LOGLIST, VERSION and SATVIS logs as text, and the last three also
 * as binary frames with matching decoders. A text encoder passes TextRefused, opens the log with
 * LogText::Framed, adds the body, then ends with close() for a non-zero form or length() for form
 * 0. A binary encoder goes through BinaryStart, writes its fields in wire order and ends in
 * BinaryEnd. A decoder must read the header into hd before BodyOf can find the body, then reads
 * the fields in the order its encoder wrote them, so each such pair has to change together.
 */
#include "ptl/status_logs.h"

#include <cstring>

#include "ptl/command_tables.h"
#include "ptl/log_text.h"
#include "ptl/wire.h"
#include "runtime/trace.h"

namespace {

// True when a text encoder must give up; its callers then return 0, where the binary encoders give
// -97.
bool TextRefused(const char* out, int size, const LogHeaderInfo* hd, const void* rec) {
    return !out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || !rec;
}

// Traces the failed condition and gives -97, so a caller can refuse in one return statement.
// __LINE__ expands here and not at the caller, so the condition text is what tells one refusal
// from another.
int Refuse(const char* condition) {
    OruLogTrace(0, __FILE__, __LINE__, "%s", condition);
    return -97;
}

// Writes the binary header; the writer positioned after it (ok false when refused).
WireWriter BinaryStart(uint8_t* out, int size, const LogHeaderInfo* hd) {
    // The header encoder reports its length in bits while the writer counts bytes: a result of 224
    // starts the body at byte 28.
    const int bits = PtlNovatelOut_SetNovatelHeaderB(out, size, hd);
    WireWriter w{out, size, bits > 0 ? bits / 8 : 0};
    // A refused header is carried in ok, so the encoders write their fields without a check of
    // their own and BinaryEnd turns the failure into -97.
    if (bits <= 0) w.ok = false;
    return w;
}

// Must come after the last body field, because w.n is taken here as the length of header plus
// body. Its result, from CloseB, is what the encoder returns.
int BinaryEnd(const WireWriter& w, const LogHeaderInfo* hd) {
    if (!w.ok) return -97;
    return PtlNovatelOut_CloseB(w.data, w.n, w.capacity, hd->isShort);
}

// The body reader after a binary header read back into hd.
WireReader BodyOf(const uint8_t* frame, int length, const LogHeaderInfo* hd) {
    // isShort is only meaningful once PtlNovatelOut_GetNovatelHeaderB has filled hd; called
    // earlier, this would place the body by a stale flag.
    const int at = hd->isShort ? SHORT_HEADER_LEN : HEADER_LEN;
    WireReader r{frame, length, at};
    return r;
}

// A fixed-width text field of n bytes (at most 32): the text's first n bytes, the
// rest zero.
void Chars(WireWriter& w, const char* text, int n) {
    // The zeroed buffer supplies the padding, and strnlen stops at n, so a text that fills its
    // field needs no terminator. "ABC" with n = 16 gives three letters and 13 zero bytes.
    char buf[32] = {};
    std::memcpy(buf, text, strnlen(text, static_cast<size_t>(n)));
    w.bytes(buf, n);
}

// Reads n bytes from the wire into a field of room bytes and keeps it NUL-terminated. With n = 16,
// a room of 17 takes all 16 bytes and the cleared last byte ends the text; a room of 16 takes 15,
// leaving the last byte zero.
void Chars(WireReader& r, char* text, int n, int room) {
    char buf[32] = {};
    r.take(buf, n);
    std::memset(text, 0, static_cast<size_t>(room));
    std::memcpy(text, buf, static_cast<size_t>(n < room ? n : room - 1));
}

const char* TrueFalse(uint32_t v) {
    return v ? "TRUE" : "FALSE";
}

const char* const kComponentType[4] = {"UNKNOWN", "GPSCARD", "CONTROLLER", "ENCLOSURE"};
// A type outside 0..3, negative ones included, reads as UNKNOWN instead of indexing past the
// table.
const char* ComponentName(int32_t t) {
    return t >= 0 && t < 4 ? kComponentType[t] : "UNKNOWN";
}

// Maps format 0 to 0x40, 1 to 0x20 and anything else to 0. PtlNovatelOut_GetLoglistB holds the
// inverse, where 0 comes back as format 2.
uint8_t MessageType(uint8_t format) {
    return format == 0 ? 0x40 : format == 1 ? 0x20 : 0x00;
}

}  // namespace

// ---- IOSTATS and LOGSTATS ----

int PtlNovatelOut_SetIOSTATSA(char* out, int size, const LogHeaderInfo* hd, const IoStatsRecord* rec,
                              int form) {
    if (TextRefused(out, size, hd, rec)) return 0;
    // Clamped to 0..kIoStatsPortMax, which bounds the loops below; the clamped value is also the
    // count printed, so it agrees with the entries that follow.
    const int n = rec->count < 0 ? 0 : rec->count > kIoStatsPortMax ? kIoStatsPortMax : rec->count;
    LogText t = LogText::Framed(out, size, hd, "IOSTATSA", "IOSTATS", form);
    if (form) {
        t.add("%.3f,%d,", rec->upTime, n);
        // The comma after the count already separates the first entry, so only later entries bring
        // their own. The precision in %.8s stops the name at eight bytes.
        for (int i = 0; i < n; ++i)
            t.add("%s%.8s,%d,%d", i ? "," : "", rec->port[i].name, static_cast<int>(rec->port[i].received),
                  static_cast<int>(rec->port[i].sent));
        return t.close();
    }
    t.add("<    %14.3f %d\r\n", rec->upTime, n);
    // %5.8s pads a short port name to five columns and cuts a long one at eight characters.
    for (int i = 0; i < n; ++i)
        t.add("<      %5.8s %10d %10d\r\n", rec->port[i].name, static_cast<int>(rec->port[i].received),
              static_cast<int>(rec->port[i].sent));
    return t.length();
}

int PtlNovatelOut_SetLOGSTATSA(char* out, int size, const LogHeaderInfo* hd, const LogStatsRecord* rec,
                               int form) {
    if (TextRefused(out, size, hd, rec)) return 0;
    // The same clamp as in IOSTATS: a negative count prints as 0 with no entries, and one too
    // large stops at kLogStatsRingMax.
    const int n = rec->count < 0 ? 0 : rec->count > kLogStatsRingMax ? kLogStatsRingMax : rec->count;
    LogText t = LogText::Framed(out, size, hd, "LOGSTATSA", "LOGSTATS", form);
    if (form) {
        t.add("%.3f,%d,", rec->upTime, n);
        for (int i = 0; i < n; ++i)
            t.add("%s%.16s,0x%X,%d,%d", i ? "," : "", rec->ring[i].task, rec->ring[i].taskId,
                  rec->ring[i].waiting, rec->ring[i].size);
        return t.close();
    }
    t.add("<    %14.3f %d\r\n", rec->upTime, n);
    // The name is left-aligned in 15 columns but may run to 16 characters, in which case the rest
    // of its line moves one column right.
    for (int i = 0; i < n; ++i)
        t.add("<      %-15.16s tid = 0x%8X size = %d/%d\r\n", rec->ring[i].task, rec->ring[i].taskId,
              rec->ring[i].waiting, rec->ring[i].size);
    return t.length();
}

// ---- LOGLIST ----

int PtlNovatelOut_SetLoglistA(char* out, int size, const LogHeaderInfo* hd, const LoglistRecord* rec,
                              int form) {
    if (TextRefused(out, size, hd, rec)) return 0;
    const int n = rec->count < 0 ? 0 : rec->count > kLoglistMax ? kLoglistMax : rec->count;
    LogText t = LogText::Framed(out, size, hd, "LOGLISTA", "LOGLIST", form);
    // The length past which no more entries are added, keeping 80 bytes in reserve for the ASCII
    // form and 70 for the abbreviated one.
    const int limit = size - (form ? 80 : 70);
    t.add(form ? "%d," : "<    %d\r\n", rec->count);
    for (int i = 0; i < n && t.ok; ++i) {
        const LoglistEntry& e = rec->entry[i];
        const char* port = GetEECHOStr(e.port);
        const char* name = GetCOMType(e.logIndex, e.format);
        const char* trig = GetCOMTrigger(e.trigger);
        const char* hold = e.hold ? "HOLD" : "NOHOLD";
        if (form)
            t.add("%s%s,%s,%s,%.6lf,%.6lf,%s", i ? "," : "", port, name, trig, e.period, e.offset, hold);
        else
            t.add("<      %s %s %s %.6lf %.6lf %s\r\n", port, name, trig, e.period, e.offset, hold);
        // Tested after the entry is added, so the entry that crosses the limit stays and the later
        // ones are dropped. This is not a failure: the text is still finished and its length
        // returned.
        if (t.n > limit) {
            trace(1, "loglist overflow.\n");
            break;
        }
    }
    return form ? t.close() : t.length();
}

int PtlNovatelOut_SetLoglistB(uint8_t* out, int size, const LogHeaderInfo* hd, const LoglistRecord* rec) {
    if (!(out && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && rec))
        return Refuse(
            "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && pList != NULL");
    // The clamped n is both written and looped over, so a reader finds as many entries as the
    // count announces.
    const int n = rec->count < 0 ? 0 : rec->count > kLoglistMax ? kLoglistMax : rec->count;
    WireWriter w = BinaryStart(out, size, hd);
    w.u32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        const LoglistEntry& e = rec->entry[i];
        // Each entry takes 32 bytes (4 + 2 + 1 + 1 + 4 + 8 + 8 + 4). The zero after the message
        // type is the byte the decoder stores in reserved.
        w.u32(static_cast<uint32_t>(GetEECHOHex(e.port)))
            .u16(static_cast<uint16_t>(getComID(e.logIndex)))
            .u8(MessageType(e.format))
            .u8(0)
            .u32(static_cast<uint32_t>(e.trigger))
            .f64(e.period)
            .f64(e.offset)
            .u32(static_cast<uint32_t>(e.hold));
    }
    return BinaryEnd(w, hd);
}

int PtlNovatelOut_GetLoglistB(const uint8_t* frame, int length, LogHeaderInfo* hd, LoglistRecord* rec) {
    if (!(frame && length >= 68 && hd && rec))
        return Refuse("(pData != NULL) && (maxByteLen >= 68) && (hd != NULL) && (pList != NULL)");
    // Cleared before the header is parsed, so a bad header leaves an empty list. A refusal by the
    // argument check above returns earlier and leaves rec untouched.
    std::memset(rec, 0, sizeof *rec);
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) return -97;
    WireReader r = BodyOf(frame, length, hd);
    const uint32_t n = r.u32();
    // The count comes from the frame, so it has to be bounded before it indexes rec->entry.
    if (n > kLoglistMax) return -97;
    for (uint32_t i = 0; i < n; ++i) {
        LoglistEntry& e = rec->entry[i];
        const uint32_t code = r.u32();
        // Turns the wire's port code into the record's port number, for example 0xBA0 into 4. An
        // unlisted code does not fail; it becomes port 7.
        e.port = code == 0x20     ? 1
                 : code == 0x40   ? 2
                 : code == 0x60   ? 3
                 : code == 0xBA0  ? 4
                 : code == 0x17A0 ? 5
                 : code == 0x18A0 ? 6
                                  : 7;
        // The record holds a table row, not the message ID. One ID without a row rejects the whole
        // list.
        const int row = getComIndex(r.u16());
        if (row < 0) return -97;
        e.logIndex = static_cast<uint16_t>(row);
        // Undoes MessageType. The byte must match exactly, so a type with further bits set is
        // rejected.
        const uint8_t type = r.u8();
        if (type == 0)
            e.format = 2;
        else if (type == 0x40)
            e.format = 0;
        else if (type == 0x20)
            e.format = 1;
        else
            return -97;
        e.reserved = r.u8();
        e.trigger = static_cast<int32_t>(r.u32());
        e.period = r.f64();
        e.offset = r.f64();
        e.hold = static_cast<int32_t>(r.u32());
    }
    // A frame too short for its count is caught here, after the loop. The count is stored only
    // past this test, so -97 leaves it at 0 even when some entries were filled.
    if (!r.ok) return -97;
    rec->count = static_cast<int32_t>(n);
    return 0;
}

// ---- VERSION ----

int PtlNovatelOut_SetVersionA(char* out, int size, const LogHeaderInfo* hd, const VersionRecord* v,
                              int form) {
    if (TextRefused(out, size, hd, v)) return 0;
    LogText t = LogText::Framed(out, size, hd, "VERSIONA", "VERSION", form);
    const char* texts[7] = {v->model, v->serial, v->hardware, v->software, v->boot, v->date, v->time};
    // Paired by index with texts, and the same widths as in the binary form. They serve as the
    // precision of %.*s, which keeps a field without a terminator from being read past its end.
    const int widths[7] = {16, 16, 16, 16, 16, 12, 12};
    if (form) {
        // The text states 1 whatever v->components holds, matching the single component printed
        // after it; the binary form writes v->components.
        t.add("%d,%s", 1, ComponentName(v->type));
        for (int i = 0; i < 7; ++i) t.add(",\"%.*s\"", widths[i], texts[i]);
        return t.close();
    }
    t.add("<    %d\r\n<      %s", 1, ComponentName(v->type));
    for (int i = 0; i < 7; ++i) t.add(" \"%.*s\"", widths[i], texts[i]);
    t.add("\r\n");
    return t.length();
}

int PtlNovatelOut_SetVersionB(uint8_t* out, int size, const LogHeaderInfo* hd, const VersionRecord* v) {
    if (!(out && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && v))
        return Refuse("(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd) && pVer!=NULL");
    WireWriter w = BinaryStart(out, size, hd);
    // The body has a fixed 112 bytes: two 4-byte integers, five texts of 16 and two of 12.
    w.u32(static_cast<uint32_t>(v->components)).u32(static_cast<uint32_t>(v->type));
    Chars(w, v->model, 16);
    Chars(w, v->serial, 16);
    Chars(w, v->hardware, 16);
    Chars(w, v->software, 16);
    Chars(w, v->boot, 16);
    Chars(w, v->date, 12);
    Chars(w, v->time, 12);
    return BinaryEnd(w, hd);
}

int PtlNovatelOut_GetVersionB(const uint8_t* frame, int length, LogHeaderInfo* hd, VersionRecord* v) {
    if (!(frame && length >= 144 && hd && v))
        return Refuse("(pData != NULL) && (maxByteLen >= 144) && (hd != NULL) && (pVer != NULL)");
    std::memset(v, 0, sizeof *v);
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) return -97;
    WireReader r = BodyOf(frame, length, hd);
    v->components = static_cast<int32_t>(r.u32());
    v->type = static_cast<int32_t>(r.u32());
    // The first number is the width on the wire and must match the encoder; sizeof is the room in
    // the record, which decides whether the last character fits beside the terminator.
    Chars(r, v->model, 16, sizeof v->model);
    Chars(r, v->serial, 16, sizeof v->serial);
    Chars(r, v->hardware, 16, sizeof v->hardware);
    Chars(r, v->software, 16, sizeof v->software);
    Chars(r, v->boot, 16, sizeof v->boot);
    Chars(r, v->date, 12, sizeof v->date);
    Chars(r, v->time, 12, sizeof v->time);
    // Reads are checked once for the whole body, so v may be partly filled on -97 and is to be
    // used only after 0.
    return r.ok ? 0 : -97;
}

// ---- SATVIS ----

int PtlNovatelOut_SetSATVISA(char* out, int size, const LogHeaderInfo* hd, const SatvisRecord* s, int form) {
    if (TextRefused(out, size, hd, s)) return 0;
    // The count is unsigned, so only the upper bound needs a clamp.
    const uint32_t n = s->count > kSatvisMax ? kSatvisMax : s->count;
    LogText t = LogText::Framed(out, size, hd, "SATVISA", "SATVIS", form);
    if (form) {
        t.add("%s,%s,%u", TrueFalse(s->visValid), TrueFalse(s->almanacUsed), s->count);
        for (uint32_t i = 0; i < n; ++i) {
            const SatvisRecord::Sat& e = s->sat[i];
            t.add(",%u", e.prn);
            t.add(",%d,%u,%.1lf,%.1lf,%.3lf,%.3lf", e.frequency, e.health, e.elevation, e.azimuth,
                  e.theoreticalDoppler, e.apparentDoppler);
        }
        return t.close();
    }
    t.add("<    %s %s %u\r\n", TrueFalse(s->visValid), TrueFalse(s->almanacUsed), s->count);
    for (uint32_t i = 0; i < n; ++i) {
        const SatvisRecord::Sat& e = s->sat[i];
        // The line break goes before every entry but the first, so a list with entries ends
        // without one, unlike the other abbreviated logs here.
        if (i) t.add("\r\n");
        t.add("<      %u", e.prn);
        t.add(" %d %u %.1lf %.1lf %.3lf %.3lf", e.frequency, e.health, e.elevation, e.azimuth,
              e.theoreticalDoppler, e.apparentDoppler);
    }
    return t.length();
}

int PtlNovatelOut_SetSATVISB(uint8_t* out, int size, const LogHeaderInfo* hd, const SatvisRecord* s) {
    if (!(out && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && s))
        return Refuse("(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)");
    // Too many satellites refuse the binary log, whereas the text form cuts its list at
    // kSatvisMax. The loop below can therefore use s->count directly.
    if (s->count > kSatvisMax) return -97;
    WireWriter w = BinaryStart(out, size, hd);
    w.u32(s->visValid).u32(s->almanacUsed).u32(s->count);
    for (uint32_t i = 0; i < s->count; ++i) {
        const SatvisRecord::Sat& e = s->sat[i];
        // The signed frequency travels as its 16-bit pattern: -7 goes out as 0xFFF9, and the
        // decoder's int16_t cast makes it -7 again. Each satellite takes 40 bytes, so three of
        // them give a body of 12 + 120 = 132.
        w.u16(e.prn).u16(static_cast<uint16_t>(e.frequency)).u32(e.health);
        w.f64(e.elevation).f64(e.azimuth).f64(e.theoreticalDoppler).f64(e.apparentDoppler);
    }
    return BinaryEnd(w, hd);
}

int PtlNovatelOut_GetSATVISB(const uint8_t* frame, int length, LogHeaderInfo* hd, SatvisRecord* s) {
    if (!(frame && length >= 84 && hd && s))
        return Refuse("(pData != NULL) && (maxByteLen >= 84) && (hd != NULL) && (p != NULL)");
    std::memset(s, 0, sizeof *s);
    if (PtlNovatelOut_GetNovatelHeaderB(frame, length, hd) != 0) return -97;
    WireReader r = BodyOf(frame, length, hd);
    s->visValid = r.u32();
    s->almanacUsed = r.u32();
    const uint32_t n = r.u32();
    // Rejected before the loop, since a larger count would write past s->sat.
    if (n > kSatvisMax) return -97;
    for (uint32_t i = 0; i < n; ++i) {
        SatvisRecord::Sat& e = s->sat[i];
        e.prn = r.u16();
        e.frequency = static_cast<int16_t>(r.u16());
        e.health = r.u32();
        e.elevation = r.f64();
        e.azimuth = r.f64();
        e.theoreticalDoppler = r.f64();
        e.apparentDoppler = r.f64();
    }
    if (!r.ok) return -97;
    // Set last, so a truncated frame returns -97 with a count of 0, although the two flags and
    // some satellites may already be filled.
    s->count = n;
    return 0;
}
