/*
 * Builds and reads the frame headers of the logs, closes finished frames with their CRC, and holds
 * the tables that tie status and type indexes to names and binary codes. A frame is made in three
 * steps: a header function writes the start, the caller appends the body, and a close function
 * completes it. The binary close also goes back into the header to set the body length, so it has
 * to run last. Header facts pass through verifyHD before they are written, which keeps the time
 * status inside its tables.
 */
#include "ptl/log_frame.h"

#include "ptl/command_tables.h"

#include <cstdio>
#include <cstring>

#include "gnss/gtime.h"
#include "ptl/wire.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"

const char sNVTTimeStatus[kTimeStatusNum][32] = {
    "UNKNOWN",       "APPROXIMATE", "COARSEADJUSTING",    "COARSE",       "COARSESTEERING", "FREEWHEELING",
    "FINEADJUSTING", "FINE",        "FINEBACKUPSTEERING", "FINESTEERING", "SATTIME",
};
// Runs parallel to sNVTTimeStatus: index 7 is FINE in text and 160 in binary. The codes are
// distinct, so the header reader can turn them back into one index.
const uint8_t bNVTTimeStatus[kTimeStatusNum] = {20, 60, 80, 100, 120, 130, 140, 160, 170, 180, 200};

const char posVelT[kPosTypeNum][32] = {
    "NONE",     "SINGLE",           "PSRDIFF",      "",     "NARROW_INT", "NARROW_FLOAT", "PROPAGATED",
    "FIXEDPOS", "DOPPLER_VELOCITY", "WAAS",         "PPP",  "NONE",       "INS_PSRSP",    "INS_PSRDIFF",
    "",         "INS_RTKFIXED",     "INS_RTKFLOAT", "NONE",
};
// Same row order as posVelT, so a row must be added or moved in both. Code 0 is shared by several
// rows and cannot be turned back into one certain index.
const uint8_t pvtSta[kPosTypeNum] = {0, 16, 17, 0, 50, 34, 19, 1, 8, 18, 69, 0, 53, 54, 0, 56, 55, 0};

const char solStatusA[kSolStatusNum][32] = {
    "SOL_COMPUTED", "INSUFFICIENT_OBS", "SINGULARITY", "VARIANCE", "RESIDUALS", "PENDING", "INVALID_FIX",
};
// Parallel to solStatusA: VARIANCE is index 3 and code 8.
const uint8_t solStatusB[kSolStatusNum] = {0, 1, 3, 8, 9, 18, 19};

namespace {

int32_t MsOfWeek(double seconds) {
    // Adding 0.5 before the truncating cast rounds a non-negative time to the nearest millisecond:
    // 1.2346 s gives 1235.1 and then 1235. A full week, 604,800,000 ms, fits int32_t.
    return static_cast<int32_t>(seconds * 1000.0 + 0.5);
}

}  // namespace

const char* PtlNovatelOut_PortName(int portId) {
    return GetEECHOStr(portId);
}

uint8_t PtlNovatelOut_PortCode(int portId) {
    return static_cast<uint8_t>(GetEECHOHex(portId) & 0xFF);
}

int verifyHD(const LogHeaderInfo* hd) {
    // The field is unsigned, so one upper bound is enough; 10 is the last row of the time status
    // tables.
    return hd && hd->timeStatus <= 10 ? 1 : 0;
}

const char* PtlNovatelOut_GetTimeStatusStr(int index) {
    return index >= 0 && index < kTimeStatusNum ? sNVTTimeStatus[index] : "";
}

// Goes from quality to a row of pvtSta and then to its code: quality 1 takes row 4 and returns 50.
// A quality outside 0 to 7 returns -1.
int PVBExhchange(int quality) {
    static constexpr int kIndex[8] = {0, 4, 5, 9, 2, 1, 10, 6};
    if (quality < 0 || quality > 7) return -1;
    return pvtSta[kIndex[quality]];
}

// Takes a position type index and returns its binary code from pvtSta, not a solution status; an
// index outside the table gives 0.
int PtlNovatelOut_GetSolStatus(int posTypeIndex) {
    return posTypeIndex >= 0 && posTypeIndex < kPosTypeNum ? pvtSta[posTypeIndex] : 0;
}

int PtlNovatelOut_SolStatB2Index(int code) {
    for (int i = 0; i < kSolStatusNum; ++i)
        if (solStatusB[i] == code) return i;
    // An unlisted code, such as 2, falls back to index 5, PENDING.
    return 5;
}

void GetPcTime(GnssTime* t) {
    if (t) *t = utc2gpst(timeget());
}

// The text buffer must hold kNovatelHeaderTextMax bytes, as no size is passed in. The caller
// appends the body at the returned length.
int PtlNovatelOut_SetNovatelHeaderA(char* text, const char* name, const LogHeaderInfo* hd) {
    if (!text || !name || !verifyHD(hd)) return 0;
    int n;
    if (hd->isShort) {
        n = std::snprintf(text, kNovatelHeaderTextMax, "%%%.*s,%u,%.3lf;", kNovatelNameMax, name,
                          static_cast<unsigned>(hd->week), hd->seconds);
    } else {
        n = std::snprintf(text, kNovatelHeaderTextMax, "#%.*s,%s,%d,%.1f,%s,%u,%.3lf,%08x,%04x,%d;",
                          kNovatelNameMax, name, PtlNovatelOut_PortName(hd->port), hd->sequence,
                          static_cast<double>(hd->idle), sNVTTimeStatus[hd->timeStatus],
                          static_cast<unsigned>(hd->week), hd->seconds, hd->rxStatus,
                          static_cast<unsigned>(hd->reserved), hd->swVersion);
    }
    // snprintf returns the length the full text would need, so a value at or above the limit means
    // the header was cut, and it is refused.
    return n > 0 && n < kNovatelHeaderTextMax ? n : 0;
}

int PtlNovatelOut_SetNovatelHeaderAA(char* text, const char* name, const LogHeaderInfo* hd) {
    if (!text || !name || !verifyHD(hd)) return 0;
    int n;
    if (hd->isShort) {
        n = std::snprintf(text, kNovatelHeaderTextMax, "<%.*s %u %.3lf\r\n", kNovatelNameMax, name,
                          static_cast<unsigned>(hd->week), hd->seconds);
    } else {
        n = std::snprintf(text, kNovatelHeaderTextMax, "<%.*s %s %d %.1f %s %u %.3lf %08x %04x %d\r\n",
                          kNovatelNameMax, name, PtlNovatelOut_PortName(hd->port), hd->sequence,
                          static_cast<double>(hd->idle), sNVTTimeStatus[hd->timeStatus],
                          static_cast<unsigned>(hd->week), hd->seconds, hd->rxStatus,
                          static_cast<unsigned>(hd->reserved), hd->swVersion);
    }
    // The header ends with its own line break, so the body starts on a new line.
    return n > 0 && n < kNovatelHeaderTextMax ? n : 0;
}

int PtlNovatelOut_SetNovatelHeaderB(uint8_t* data, int maxByteLen, const LogHeaderInfo* hd) {
    if (!(data != nullptr && maxByteLen >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd))) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(pData!=NULL) && (maxByteLen>=MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)");
        return kLogRefused;
    }
    WireWriter w{data, maxByteLen};
    if (hd->isShort) {
        // The 14 only holds the place of the body length, which PtlNovatelOut_CloseB writes into
        // this byte.
        w.u8(0xAA).u8(0x44).u8(0x13).u8(14);
        w.u16(hd->messageId).u16(hd->week).i32(MsOfWeek(hd->seconds));
        return w.ok ? SHORT_HEADER_LEN * 8 : kLogRefused;
    }
    w.u8(0xAA).u8(0x44).u8(0x12).u8(HEADER_LEN);
    // The u16(0) lands at bytes 8 and 9, where PtlNovatelOut_CloseB later writes the body length.
    w.u16(hd->messageId).u8(0).u8(PtlNovatelOut_PortCode(hd->port)).u16(0).u16(hd->sequence);
    // Idle is sent in steps of one half: 45.5 goes out as 91, and the reader multiplies by 0.5.
    // Values above 127.5 do not fit the byte.
    w.u8(static_cast<uint8_t>(static_cast<double>(hd->idle) * 2.0));
    w.u8(bNVTTimeStatus[hd->timeStatus]).u16(hd->week).i32(MsOfWeek(hd->seconds));
    w.u32(hd->rxStatus).u16(hd->reserved).u16(hd->swVersion);
    return w.ok ? HEADER_LEN * 8 : kLogRefused;
}

int PtlNovatelOut_GetNovatelHeaderB(const uint8_t* data, int maxByteLen, LogHeaderInfo* hd) {
    if (!(data != nullptr && maxByteLen >= HEADER_LEN && hd != nullptr)) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(pData != NULL) && (maxByteLen >= HEADER_LEN) && (hd != NULL)");
        return kLogRefused;
    }
    *hd = LogHeaderInfo{};
    WireReader r{data, maxByteLen};
    // The third byte alone selects the layout. The short one has no port, sequence or status, so
    // those stay zero.
    if (data[2] == 0x13) {
        hd->isShort = 1;
        r.skip(4);
        hd->messageId = r.u16();
        hd->week = r.u16();
        hd->seconds = r.i32() / 1000.0;
        return 0;
    }
    r.skip(4);
    hd->messageId = r.u16();
    r.skip(1);
    int port = GetEECHOType(r.u8());
    if (port == 24) return kLogRefused;
    hd->port = static_cast<uint8_t>(port);
    r.skip(2);
    hd->sequence = r.u16();
    hd->idle = static_cast<float>(r.u8() * 0.5);
    uint8_t code = r.u8();
    int status = -1;
    for (int i = 0; i < kTimeStatusNum; ++i)
        if (bNVTTimeStatus[i] == code) status = i;
    // A refusal here leaves the message id, port, sequence and idle already filled in, so hd is
    // only usable when 0 is returned.
    if (status < 0) return kLogRefused;
    hd->timeStatus = static_cast<uint32_t>(status);
    hd->week = r.u16();
    hd->seconds = r.i32() / 1000.0;
    hd->rxStatus = r.u32();
    hd->reserved = r.u16();
    hd->swVersion = r.u16();
    return 0;
}

// Writes just four lead bytes and returns their size in bits, 4 * 8 = 32. A short header writes
// nothing and returns 0.
int PtlKavexOut_SetKavexHeaderB(uint8_t* data, int maxByteLen, const LogHeaderInfo* hd) {
    if (!(data != nullptr && maxByteLen >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd))) {
        OruLogTrace(0, __FILE__, __LINE__, "%s",
                    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)");
        return kLogRefused;
    }
    if (hd->isShort) return 0;
    WireWriter w{data, maxByteLen};
    w.u8(0xAA).u8(0x22).u8(0xAA).u8(0x55);
    return 32;
}

int PtlNovatelOut_CloseA(char* text, int length, int capacity) {
    if (!text || length < 1 || length + 11 > capacity) return 0;
    // The CRC leaves out the leading '#' or '%' and ends before the '*'. The tail is 1 + 8 + 2 =
    // 11 characters.
    uint32_t crc = CalculateCRC32_Vadarod(reinterpret_cast<const uint8_t*>(text) + 1, length - 1);
    int n = std::snprintf(text + length, static_cast<size_t>(capacity - length), "*%08x\r\n", crc);
    return n == 11 ? length + n : 0;
}

int PtlNovatelOut_CloseB(uint8_t* data, int n, int capacity, int isShort) {
    if (!data || n < (isShort ? SHORT_HEADER_LEN : HEADER_LEN) || n + 4 > capacity) return kLogRefused;
    if (isShort) {
        // The short header has a single byte for the body length, so a longer body is refused
        // instead of being cut to its low bits.
        if (n - SHORT_HEADER_LEN > 255) return kLogRefused;
        data[3] = static_cast<uint8_t>(n - SHORT_HEADER_LEN);
    } else {
        WireWriter len{data + 8, 2};
        len.u16(static_cast<uint16_t>(n - HEADER_LEN));
    }
    // Taken after the length is in place, because the CRC covers the whole header from its first
    // byte. With a long header and n = 100, the length field is 72 and the finished frame has 104
    // bytes.
    uint32_t crc = CalculateCRC32_Vadarod(data, n);
    WireWriter tail{data + n, 4};
    tail.u32(crc);
    return n + 4;
}
