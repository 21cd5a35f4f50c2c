/*
 * Packs controller records into binary frames with an AA 44 12 header, a little-endian body and a
 * CRC-32, unpacks such frames, and prints the status record as text. One BodyField table per
 * record drives both WriteFrame and ReadFrame, so the two directions share a single body layout.
 * Writing must go header, body, body length, CRC, because the CRC covers all that precedes it.
 * Reading takes values from fixed positions and does not itself compare the sync, the stored
 * length or the CRC. The status text is built whole in a buffer and then traced line by line.
 */
#include "ptl/mcu_frames.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nav/bitfuncs.h"
#include "ptl/config_logs.h"  // McuStatusInfo
#include "ptl/wire.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"

namespace {

// The trace lines carry this name, which differs from the path of the file.
constexpr const char* kSource = "ptl/PtlSTM32";

// These are trace text only and nothing evaluates them, so they have to be changed together with
// the tests they describe.
constexpr const char* kWriterRefusal = "(pData != NULL) && (maxByteLen >= MAX_FRAME_LEN)";
constexpr const char* kWriterRefusalP = "(pData != NULL) && (maxByteLen >= MAX_FRAME_LEN) && (p != NULL)";
constexpr const char* kReaderRefusal = "(pData != NULL) && (maxByteLen >= HEADER_LEN) && (p != NULL)";

// Callers pass their own __LINE__, so the trace tells which test failed, and return the result
// directly.
int Refuse(int line, const char* text) {
    OruLogTrace(0, kSource, line, "%s\n", text);
    return MCU_REFUSED;
}

// One body field: `count` values of `width` bytes at `offset` in the record; the
// body holds them back to back, each least significant byte first.
struct BodyField {
    // Width and count are 8 bits wide, so an array of more than 255 bytes cannot be one entry; the
    // braces in the macros make such a constant a compile error.
    uint16_t offset;
    uint8_t width;
    uint8_t count;
};

// For one scalar member. ValueAt and StoreAt handle widths of 1, 2, 4 and 8, so the member's type
// must have one of these sizes.
#define MCU_FIELD(T, member)                      \
    BodyField {                                   \
        offsetof(T, member), sizeof(T::member), 1 \
    }
// For byte arrays: each byte is a value of its own, so the bytes travel in memory order. sizeof
// counts the whole array, which makes this work for the two-dimensional bestSignal as well.
#define MCU_BYTES(T, member)                      \
    BodyField {                                   \
        offsetof(T, member), 1, sizeof(T::member) \
    }

// In each table the order of the entries is the order on the wire, whatever the order or padding
// in the struct. The frame head is not listed, since it travels in the header.
constexpr BodyField kCtrlBody[] = {MCU_FIELD(McuCtrlInfo, command), MCU_FIELD(McuCtrlInfo, value)};
constexpr BodyField kPowerBody[] = {MCU_FIELD(McuPowerInfo, onOff)};
constexpr BodyField kFeedBody[] = {MCU_FIELD(McuFeedInfo, feed)};
constexpr BodyField kBoardBody[] = {
    MCU_BYTES(McuBoardParam, boardId), MCU_BYTES(McuBoardParam, sn),    MCU_BYTES(McuBoardParam, fpgaVer),
    MCU_BYTES(McuBoardParam, armVer),  MCU_BYTES(McuBoardParam, pbVer), MCU_FIELD(McuBoardParam, value),
};
constexpr BodyField kStatusBody[] = {
    MCU_BYTES(McuStatusInfo, boardId),
    MCU_BYTES(McuStatusInfo, idBlock),
    MCU_BYTES(McuStatusInfo, fpgaVersion),
    MCU_BYTES(McuStatusInfo, armVersion),
    MCU_BYTES(McuStatusInfo, basebandVersion),
    MCU_BYTES(McuStatusInfo, idTail),
    MCU_FIELD(McuStatusInfo, ppsMMcu),
    MCU_FIELD(McuStatusInfo, ppsSMcu),
    MCU_FIELD(McuStatusInfo, secondCounter),
    MCU_FIELD(McuStatusInfo, ppsBias),
    MCU_BYTES(McuStatusInfo, bestSignal),
    MCU_FIELD(McuStatusInfo, posSats),
    MCU_FIELD(McuStatusInfo, posType),
    MCU_FIELD(McuStatusInfo, lat),
    MCU_FIELD(McuStatusInfo, lon),
    MCU_FIELD(McuStatusInfo, height),
    MCU_FIELD(McuStatusInfo, diffAge),
    MCU_FIELD(McuStatusInfo, headingSats),
    MCU_FIELD(McuStatusInfo, headingType),
    MCU_FIELD(McuStatusInfo, heading),
    MCU_FIELD(McuStatusInfo, pitch),
    MCU_FIELD(McuStatusInfo, baseline),
    MCU_FIELD(McuStatusInfo, fpgaTemp),
    MCU_FIELD(McuStatusInfo, voltage),
    MCU_FIELD(McuStatusInfo, current),
    MCU_FIELD(McuStatusInfo, resetCur),
    MCU_FIELD(McuStatusInfo, rfmVcc),
    MCU_FIELD(McuStatusInfo, rfsVcc),
    MCU_FIELD(McuStatusInfo, nMaster),
    MCU_FIELD(McuStatusInfo, nSlave),
    MCU_FIELD(McuStatusInfo, temperStm32),
};
static_assert(sizeof(McuSignalInfo) == 3);

// Being constexpr, it lets the assertions below check the tables at compile time; taking the array
// by reference lets the compiler supply N.
template <size_t N>
constexpr int BodyLength(const BodyField (&fields)[N]) {
    int n = 0;
    for (const BodyField& f : fields) n += f.width * f.count;
    return n;
}
// An entry added, dropped or resized fails here, before it can change the frame format unnoticed.
// With 28 header bytes and 4 CRC bytes the frames are 37 bytes for control, 33 for power and feed,
// 98 for the board and 192 for status.
static_assert(BodyLength(kCtrlBody) == 5 && BodyLength(kPowerBody) == 1 && BodyLength(kFeedBody) == 1);
static_assert(BodyLength(kBoardBody) == 66 && BodyLength(kStatusBody) == 160);

// One value of `width` bytes of the record, as an unsigned number.
uint64_t ValueAt(const uint8_t* rec, int width) {
    // Copies the bit pattern, so floats and doubles pass through unconverted, and memcpy avoids
    // any alignment demand on rec. Negative numbers are not sign-extended: a 16-bit -2 gives
    // 0xFFFE, enough because only width bytes are sent.
    switch (width) {
        case 1:
            return rec[0];
        case 2: {
            uint16_t v;
            std::memcpy(&v, rec, 2);
            return v;
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, rec, 4);
            return v;
        }
        default: {
            uint64_t v;
            std::memcpy(&v, rec, 8);
            return v;
        }
    }
}

// The reverse of ValueAt. Narrowing into a variable of the field's own size first makes memcpy
// take the right bytes whatever the byte order of the processor.
void StoreAt(uint8_t* rec, int width, uint64_t value) {
    switch (width) {
        case 1:
            rec[0] = static_cast<uint8_t>(value);
            return;
        case 2: {
            uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(rec, &v, 2);
            return;
        }
        case 4: {
            uint32_t v = static_cast<uint32_t>(value);
            std::memcpy(rec, &v, 4);
            return;
        }
        default:
            std::memcpy(rec, &value, 8);
            return;
    }
}

// Appends a field of `bytes` bytes through the bit packer, least significant byte first.
bool CatLe(uint8_t* data, int* fill, int capacity, uint64_t value, int bytes) {
    // Shifts out the lowest byte first, so 0x1234 in two bytes is written as 34 12. The fill
    // position counts bits and stays advanced past the bytes already written when a later one
    // fails, so a failed frame has to be dropped.
    for (int i = 0; i < bytes; ++i) {
        if (Bit_CatUData(data, *fill, capacity, static_cast<uint32_t>((value >> (8 * i)) & 0xFF), 8) != 0)
            return false;
        *fill += 8;
    }
    return true;
}

// The frame head of a record: its `head`, or the status record's first 16 bytes
// (laid out as McuFrameHead).
template <typename Rec>
McuFrameHead HeadOf(const Rec* p) {
    return p->head;
}
// For equally good matches the compiler prefers this plain function to the template, so WriteFrame
// can call HeadOf for the status record without a special case.
McuFrameHead HeadOf(const McuStatusInfo* p) {
    static_assert(sizeof(McuFrameHead) == 16);
    McuFrameHead h;
    std::memcpy(&h, p, sizeof h);
    return h;
}
template <typename Rec>
void SetHead(Rec* p, const McuFrameHead& h) {
    p->head = h;
}
// The cast to void* marks the raw byte copy over part of the record as intended.
void SetHead(McuStatusInfo* p, const McuFrameHead& h) {
    std::memcpy(static_cast<void*>(p), &h, sizeof h);
}

// Returns the frame length in bytes, or MCU_REFUSED. The data buffer may already be partly written
// when a later step refuses.
template <typename Rec, size_t N>
int WriteFrame(uint8_t* data, int maxByteLen, const Rec* p, const BodyField (&body)[N], const char* refusal) {
    if (!(data != nullptr && maxByteLen >= MCU_MAX_FRAME_LEN && p != nullptr))
        return Refuse(__LINE__, refusal);
    const McuFrameHead head = HeadOf(p);
    const int n = SetPtlHeaderB(data, maxByteLen, &head);
    if (n < 0) return MCU_REFUSED;
    // SetPtlHeaderB counts in bits; the body writer starts at a byte, so the header must end on
    // one: 224 / 8 = 28.
    if (n % 8 != 0) return Refuse(__LINE__, "((n % 8) == 0)");
    const auto* rec = reinterpret_cast<const uint8_t*>(p);
    WireWriter w{data + n / 8, maxByteLen - n / 8};
    for (const BodyField& f : body)
        for (int k = 0; k < f.count; ++k) w.le(ValueAt(rec + f.offset + k * f.width, f.width), f.width);
    // The room for the 4 CRC bytes is checked here, since they are stored directly below and not
    // through the bounded writer.
    if (!w.ok || n / 8 + w.n + 4 > maxByteLen) return MCU_REFUSED;
    const int length = n / 8 + w.n;
    // The header was written with body length 0 because the length is known only now. It has to be
    // patched before the CRC is taken; the 160 bytes of a status body give A0 00.
    data[8] = static_cast<uint8_t>(w.n);
    data[9] = static_cast<uint8_t>(w.n >> 8);
    // Covers header and body, for a status frame bytes 0 to 187, and is stored least significant
    // byte first in the 4 bytes after them.
    const uint32_t crc = CalculateBlockCRC32(static_cast<uint32_t>(length), data);
    for (int i = 0; i < 4; ++i) data[length + i] = static_cast<uint8_t>(crc >> (8 * i));
    return length + 4;
}

// For at most 4 bytes. The cast comes before the shift because a byte would otherwise be promoted
// to int, where shifting by 24 can reach the sign bit.
uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

template <typename Rec, size_t N>
int ReadFrame(const uint8_t* data, int byteLen, Rec* p, const BodyField (&body)[N]) {
    if (!(data != nullptr && byteLen >= MCU_HEADER_LEN && p != nullptr))
        return Refuse(__LINE__, kReaderRefusal);
    const int kBody = BodyLength(body);
    // Tested before the record is touched, so a short frame leaves it as it was. The 4 CRC bytes
    // are not counted: header and body are enough to read.
    if (byteLen < MCU_HEADER_LEN + kBody) return Refuse(__LINE__, "(maxByteLen >= HEADER_LEN + body length)");
    // Clears padding and the members the frame does not carry. It must come before SetHead, whose
    // values it would otherwise erase.
    std::memset(p, 0, sizeof *p);
    McuFrameHead head{};
    // The positions mirror the order of writes in SetPtlHeaderB: id at 4, port at 7, week at 14,
    // milliseconds at 16, the two reserved bytes at 24 and 25.
    head.messageId = static_cast<uint16_t>(Le(data + 4, 2));
    head.port = data[7];
    head.week = static_cast<uint16_t>(Le(data + 14, 2));
    head.milliseconds = Le(data + 16, 4);
    head.reserved[0] = data[24];
    head.reserved[1] = data[25];
    SetHead(p, head);
    auto* rec = reinterpret_cast<uint8_t*>(p);
    int at = MCU_HEADER_LEN;
    // The position in the frame advances by the width of each value and never by struct offsets.
    // The length test above already covers the whole walk.
    for (const BodyField& f : body) {
        for (int k = 0; k < f.count; ++k, at += f.width) {
            uint64_t v = 0;
            // Assembled in 64 bits here because Le stops at 32 and the body may hold 8-byte
            // values.
            for (int i = 0; i < f.width; ++i) v |= static_cast<uint64_t>(data[at + i]) << (8 * i);
            StoreAt(rec + f.offset + k * f.width, f.width, v);
        }
    }
    return 0;
}

}  // namespace

// Returns the header length in bits, 224 for the 28 bytes, not in bytes. The body length is left 0
// for WriteFrame to fill in.
int SetPtlHeaderB(uint8_t* data, int maxByteLen, const McuFrameHead* hd) {
    if (!(data != nullptr && maxByteLen >= MCU_HEADER_LEN && hd != nullptr))
        return Refuse(__LINE__, "(pData != NULL) && (maxByteLen >= HEADER_LEN) && (hd != NULL)");
    // The bit packer measures position and capacity in bits.
    const int cap = maxByteLen * 8;
    int fill = 0;
    // Sync and header length most significant bit first; the rest as stored.
    if (Bit_CatUData(data, fill, cap, 0xAA4412u, 24) != 0) return kBitErrCapacity;
    fill += 24;
    if (Bit_CatUData(data, fill, cap, MCU_HEADER_LEN, 8) != 0) return kBitErrCapacity;
    fill += 8;
    // The layout depends on && running strictly left to right; it also stops at the first write
    // that fails. The zeros hold the places of header fields that this sender does not use.
    const bool ok = CatLe(data, &fill, cap, hd->messageId, 2) && CatLe(data, &fill, cap, 0, 1) &&
                    CatLe(data, &fill, cap, hd->port, 1) && CatLe(data, &fill, cap, 0, 2) &&  // body length
                    CatLe(data, &fill, cap, 0, 2) && CatLe(data, &fill, cap, 0, 1) &&  // sequence, idle
                    CatLe(data, &fill, cap, 0, 1) && CatLe(data, &fill, cap, hd->week, 2) &&  // time status
                    CatLe(data, &fill, cap, hd->milliseconds, 4) && CatLe(data, &fill, cap, 0, 4) &&
                    CatLe(data, &fill, cap, hd->reserved[0], 1) &&
                    CatLe(data, &fill, cap, hd->reserved[1], 1) &&
                    CatLe(data, &fill, cap, 0, 2);  // software version
    return ok ? fill : kBitErrCapacity;
}

int PtlSTM32_SetCtrl(uint8_t* data, int maxByteLen, const McuCtrlInfo* p) {
    if (!data || maxByteLen < MCU_MAX_FRAME_LEN) return Refuse(__LINE__, kWriterRefusal);
    return WriteFrame(data, maxByteLen, p, kCtrlBody, kWriterRefusal);
}
int PtlSTM32_SetPowerOnOff(uint8_t* data, int maxByteLen, const McuPowerInfo* p) {
    if (!data || maxByteLen < MCU_MAX_FRAME_LEN) return Refuse(__LINE__, kWriterRefusal);
    return WriteFrame(data, maxByteLen, p, kPowerBody, kWriterRefusal);
}
int PtlSTM32_SetFeed(uint8_t* data, int maxByteLen, const McuFeedInfo* p) {
    return WriteFrame(data, maxByteLen, p, kFeedBody, kWriterRefusalP);
}
int PtlSTM32_SetBoardParam(uint8_t* data, int maxByteLen, const McuBoardParam* p) {
    return WriteFrame(data, maxByteLen, p, kBoardBody, kWriterRefusalP);
}
int PtlSTM32_SetStatInfo(uint8_t* data, int maxByteLen, const McuStatusInfo* p) {
    return WriteFrame(data, maxByteLen, p, kStatusBody, kWriterRefusalP);
}

// The readers do not compare the message id with the record they fill, so a longer frame of
// another kind would also be read. Choose the reader with PtlSTM32_GetFrameID first.
int PtlSTM32_GetCtrl(const uint8_t* data, int byteLen, McuCtrlInfo* p) {
    return ReadFrame(data, byteLen, p, kCtrlBody);
}
int PtlSTM32_GetPowerOnOff(const uint8_t* data, int byteLen, McuPowerInfo* p) {
    return ReadFrame(data, byteLen, p, kPowerBody);
}
int PtlSTM32_GetFeed(const uint8_t* data, int byteLen, McuFeedInfo* p) {
    return ReadFrame(data, byteLen, p, kFeedBody);
}
int PtlSTM32_GetBoardParam(const uint8_t* data, int byteLen, McuBoardParam* p) {
    return ReadFrame(data, byteLen, p, kBoardBody);
}
int PtlSTM32_GetStatInfo(const uint8_t* data, int byteLen, McuStatusInfo* p) {
    return ReadFrame(data, byteLen, p, kStatusBody);
}

// Asks for a whole header although only bytes 4 and 5 are read, the place where SetPtlHeaderB puts
// the id.
int PtlSTM32_GetFrameID(const uint8_t* data, int byteLen) {
    if (!(data != nullptr && byteLen >= MCU_HEADER_LEN))
        return Refuse(__LINE__, "(pData != NULL) && (maxByteLen >= HEADER_LEN)");
    return static_cast<int>(Le(data + 4, 2));
}

namespace {
// A text field of fixed size as a terminated string.
template <typename C, size_t N>
const char* Text(const C (&field)[N], char (&out)[N + 1]) {
    // The field may use all N characters and have no zero of its own. The N + 1 in the parameter
    // type makes a buffer of the wrong size fail to compile.
    std::memcpy(out, field, N);
    out[N] = 0;
    return out;
}
}  // namespace

namespace {
// Appends formatted lines to a text; what does not fit is left out.
struct LineSink {
    // The unnamed first argument is accepted and ignored, so calls have the same form as trace(2,
    // ...).
    char* out;
    int size;
    int used = 0;
    void operator()(int, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        va_list ap;
        va_start(ap, format);
        const int n = std::vsnprintf(out + used, static_cast<size_t>(size - used), format, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, so a cut line is seen by n reaching the room
        // left. With size 10, used 6 and an 8-character line, 3 characters fit and used becomes 9;
        // later lines then have room only for the zero.
        if (n > 0) used = n < size - used ? used + n : size - 1;
    }
};
}  // namespace

int PtlSTM32_StatInfoText(const McuStatusInfo* p, char* out, int size) {
    // At least one byte is needed for the terminating zero.
    if (!p || !out || size < 1) return -1;
    LineSink line{out, size};
    line(2, "--------------------------------------------\n");
    char id[33];
    // Each call writes two digits and a zero that the next call overwrites; 16 bytes need 32 + 1
    // characters.
    for (int i = 0; i < 16; ++i) std::snprintf(id + 2 * i, 3, "%02X", p->boardId[i]);
    line(2, "board_id:    %s\n", id);
    // Each buffer is one longer than its field, as Text requires.
    char sn[33], fpga[5], arm[5], pb[7], sum[5];
    line(2, "sn:          %s\n", Text(p->idBlock, sn));
    line(2, "fpga_ver:    %s\n", Text(p->fpgaVersion, fpga));
    line(2, "arm_ver:     %s\n", Text(p->armVersion, arm));
    line(2, "pb_ver:      %s\n", Text(p->basebandVersion, pb));
    line(2, "checksum:    %s\n", Text(p->idTail, sum));
    line(2, "pps_m_mcu:   %d\n", p->ppsMMcu);
    line(2, "pps_s_mcu:   %d\n", p->ppsSMcu);
    line(2, "pps:         %u\n", p->secondCounter);
    line(2, "freq_bias:   %.2f\n", static_cast<double>(p->ppsBias));
    // Row i names bestSignal[i]. If MCU_SIGNALS grows, a name has to be added, or the new row is a
    // null pointer.
    static const char* const kNames[MCU_SIGNALS] = {"B1", "B2", "B3", "L1", "L2", "L5", "G1", "G2"};
    for (int i = 0; i < MCU_SIGNALS; ++i) {
        // Labels padded to the width of the others ("B1_PRN:      ").
        line(2, "%s_PRN:      %d\n", kNames[i], p->bestSignal[i][0]);
        line(2, "%s_CNR:      %d\n", kNames[i], p->bestSignal[i][1]);
        line(2, "%s_CNR_S:    %d\n", kNames[i], p->bestSignal[i][2]);
    }
    line(2, "sol_pos_num: %d\n", p->posSats);
    line(2, "pos_stat:    %d\n", p->posType);
    line(2, "lat:         %.8f\n", p->lat);
    line(2, "lon:         %.8f\n", p->lon);
    line(2, "hgt:         %.4f\n", static_cast<double>(p->height));
    line(2, "diff:        %d\n", p->diffAge);
    line(2, "sol_head_num:%d\n", p->headingSats);
    line(2, "head_stat:   %d\n", p->headingType);
    line(2, "heading:     %.2f\n", static_cast<double>(p->heading));
    line(2, "pitch:       %.2f\n", static_cast<double>(p->pitch));
    line(2, "base_line:   %.2f\n", static_cast<double>(p->baseline));
    line(2, "temper_mcu:  %d\n", p->fpgaTemp);
    // These five values are held in hundredths, so 1234 prints as 12.34; dividing by a double
    // keeps the fraction.
    line(2, "voltage:     %.2f\n", p->voltage / 100.0);
    line(2, "current:     %.2f\n", p->current / 100.0);
    line(2, "reset_cur:   %.2f\n", p->resetCur / 100.0);
    line(2, "rfm_vcc:     %.2f\n", p->rfmVcc / 100.0);
    line(2, "rfs_vcc:     %.2f\n", p->rfsVcc / 100.0);
    line(2, "sat_num_m:   %d\n", p->nMaster);
    line(2, "sat_num_s:   %d\n", p->nSlave);
    // Held in tenths, unlike the values above: 253 prints as 25.3.
    line(2, "temper_stm32:%.1f\n", p->temperStm32 / 10.0);
    line(2, "********************************************\n");
    // The length without the terminating zero; for a text that was cut, size - 1.
    return line.used;
}

int PtlSTM32_LogStatInfo(const McuStatusInfo* p) {
    if (!p) return Refuse(__LINE__, "(p != NULL)");
    char text[4096];
    const int n = PtlSTM32_StatInfoText(p, text, sizeof text);
    // One trace line per field.
    for (int at = 0; at < n;) {
        const char* nl = static_cast<const char*>(std::memchr(text + at, '\n', static_cast<size_t>(n - at)));
        // The + 1 keeps the newline with its line. A last piece without a newline, as a cut text
        // can have, runs to the end, so each pass advances and the loop ends.
        const int len = nl ? static_cast<int>(nl - (text + at)) + 1 : n - at;
        // The precision prints one line from the middle of the buffer without copying it. The text
        // goes in as an argument and not as the format, because the identity strings in it may
        // contain '%'.
        trace(2, "%.*s", len, text + at);
        at += len;
    }
    return 0;
}
