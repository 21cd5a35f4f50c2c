/*
 * Writes one complete log frame, as text or as bytes, into the caller's buffer. Each log writer
 * lets its header writer fill the front, appends the fields behind it and closes with a CRC over
 * what is already there. The binary payload length is known only once the fields are written, so
 * it is patched into the header before the CRC is taken. A field added to one form has to be added
 * to the other by hand, as they share no field list.
 */
#include "ptl/agric_log.h"

#include <cstdio>
#include <cstring>

#include "ptl/wire.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"

namespace {

// Cuts to whole milliseconds: 1.2345 gives 1234. Going through int64_t keeps a negative value
// defined, since converting a negative double straight to an unsigned type is not.
uint32_t MsOf(double seconds) {
    return static_cast<uint32_t>(static_cast<int64_t>(seconds * 1000.0));
}

// Scales by a million and keeps the low 16 bits, so larger delays wrap: 0.125 becomes 125000,
// which is sent as 59464.
uint16_t DelayOf(double delay) {
    return static_cast<uint16_t>(static_cast<int64_t>(delay * 1000000.0) & 0xFFFF);
}

// Both headers carry the magnitude only, so -18 and 18 look the same to a receiver.
unsigned LeapOf(const LogHeaderInfo* hd) {
    return static_cast<unsigned>(hd->leapSeconds < 0 ? -hd->leapSeconds : hd->leapSeconds);
}

double D(float v) {
    return static_cast<double>(v);
}

}  // namespace

// There is no size parameter: out must have room for kNovatelHeaderTextMax characters. A header
// that would be cut short returns 0, as does the short form.
int PtlVadarodOut_SetVadarodHeaderA(char* out, const char* name, const LogHeaderInfo* hd) {
    if (!out || !name || !verifyHD(hd) || hd->isShort) return 0;
    int n = std::snprintf(out, kNovatelHeaderTextMax, "#%.*s,%d,%s,%s,%u,%llu,%u,%u,%d,%u;", kNovatelNameMax,
                          name, static_cast<int>(static_cast<uint8_t>(hd->idle)), "GPS",
                          hd->timeStatus > 6 ? "FINE" : "UNKNOWN", static_cast<unsigned>(hd->week),
                          static_cast<unsigned long long>(static_cast<int64_t>(hd->seconds * 1000.0)),
                          static_cast<unsigned>(hd->reserved), 1u, static_cast<int>(LeapOf(hd)),
                          static_cast<unsigned>(DelayOf(hd->outputDelay)));
    // snprintf returns the length it wanted to write, so a value at or above the limit means the
    // text was cut.
    return n > 0 && n < kNovatelHeaderTextMax ? n : 0;
}

int PtlVadarodOut_SetVadarodHeaderB(uint8_t* out, int size, const LogHeaderInfo* hd) {
    if (!(out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd))) {
        OruLogTrace(0, __FILE__, __LINE__,
                    "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN) && verifyHD(hd)");
        return kLogRefused;
    }
    if (hd->isShort) return 0;
    WireWriter w{out, size};
    // The last u16 here, at byte offset 6, holds the place of the payload length, which the log
    // writer fills in later.
    w.u8(0xAA).u8(0x44).u8(0xB5).u8(static_cast<uint8_t>(hd->idle)).u16(hd->messageId).u16(0);
    w.u8(1).u8(hd->timeStatus > 6 ? 1 : 0).u16(hd->week).u32(MsOf(hd->seconds)).u32(0);
    w.u8(1).u8(static_cast<uint8_t>(LeapOf(hd))).u16(DelayOf(hd->outputDelay));
    // The count is in bits: 24 bytes give 192.
    return w.ok ? w.n * 8 : kLogRefused;
}

int PtlVadarodOut_SetAGRICA(char* out, int size, const LogHeaderInfo* hd, const AgricInfo* a, int format) {
    if (!out || size < MAX_NOVATEL_FRAME_LEN || !verifyHD(hd) || !a || format == 0) return 0;
    int n = PtlVadarodOut_SetVadarodHeaderA(out, "AGRICA", hd);
    if (n <= 0) return 0;
    // The tag in the struct has no terminating NUL, so it is copied into a zeroed five-byte array
    // for %s.
    char tag[5] = {};
    std::memcpy(tag, a->tag, 4);
    // The arguments must follow the format string field by field. The three-element baseline,
    // deviation and velocity arrays go out with element 1 first, then 0 and 2, while ecef and
    // ecefVel keep their stored order.
    const int w = std::snprintf(
        out + n, static_cast<size_t>(size - n),
        "%s,%u,%u,%u,%u,%u,%u,%u,%d,%d,%d,%d,%d,"
        "%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,"
        "%.4f,%.4f,%.4f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,"
        "%.11f,%.11f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,"
        "%.11f,%.11f,%.4f,%.11f,%.11f,%.4f,"
        "%d,%.3f,%.6f,%.6f,%.6f,%.6f,"
        "%u,%u,%u,%u",
        tag, a->length, a->year, a->month, a->day, a->hour, a->minute, a->second, a->posStatus, a->headStatus,
        a->nGps, a->nBds, a->nGlo, D(a->baseline[1]), D(a->baseline[0]), D(a->baseline[2]), D(a->posSigma[1]),
        D(a->posSigma[0]), D(a->posSigma[2]), D(a->heading), D(a->pitch), D(a->roll), D(a->speed),
        D(a->vel[1]), D(a->vel[0]), D(a->vel[2]), D(a->velSigma[1]), D(a->velSigma[0]), D(a->velSigma[2]),
        a->lat, a->lon, a->hgt, a->ecef[0], a->ecef[1], a->ecef[2], D(a->posSigma2[1]), D(a->posSigma2[0]),
        D(a->posSigma2[2]), D(a->ecefVel[0]), D(a->ecefVel[1]), D(a->ecefVel[2]), a->baseLat, a->baseLon,
        a->baseHgt, a->slaveLat, a->slaveLon, a->slaveHgt, static_cast<int>(a->gpsMs), D(a->diffAge),
        D(a->speedHeading), D(a->undulation), D(a->headingSigma), D(a->pdop), a->reserved[0], a->reserved[1],
        a->reserved[2], a->reserved[3]);
    if (w < 0 || n + w + 11 > size) return 0;
    n += w;
    // The leading '#' is left out of the CRC, and the '*' is not yet written, so neither is
    // covered.
    const uint32_t crc = CalculateCRC32_Vadarod(reinterpret_cast<const uint8_t*>(out) + 1, n - 1);
    return n + std::snprintf(out + n, static_cast<size_t>(size - n), "*%08x\r\n", crc);
}

int PtlVadarodOut_SetAGRICB(uint8_t* out, int size, const LogHeaderInfo* hd, const AgricInfo* a) {
    if (!(out != nullptr && size >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && a != nullptr)) {
        OruLogTrace(
            0, __FILE__, __LINE__,
            "(pData != NULL) && (maxByteLen >= MAX_NOVATEL_FRAME_LEN && verifyHD(hd) && (pAGRIC != NULL))");
        return kLogRefused;
    }
    const int bits = PtlVadarodOut_SetVadarodHeaderB(out, size, hd);
    // A short header gives 0 bits and is refused here too, because this log has no short form.
    if (bits <= 0) return kLogRefused;
    if (bits % 8 != 0) {
        OruLogTrace(0, __FILE__, __LINE__, "((n %% 8) == 0)");
        return kLogRefused;
    }
    // Starts behind the header just written, at byte 24.
    WireWriter w{out, size, bits / 8};
    w.bytes(a->tag, 4).u8(a->length).u8(a->year).u8(a->month).u8(a->day).u8(a->hour).u8(a->minute).u8(
        a->second);
    w.u8(a->posStatus).u8(a->headStatus).u8(a->nGps).u8(a->nBds).u8(a->nGlo);
    // Same element order as the text form: 1, 0, 2.
    w.f32(a->baseline[1]).f32(a->baseline[0]).f32(a->baseline[2]);
    w.f32(a->posSigma[1]).f32(a->posSigma[0]).f32(a->posSigma[2]);
    w.f32(a->heading).f32(a->pitch).f32(a->roll).f32(a->speed);
    w.f32(a->vel[1]).f32(a->vel[0]).f32(a->vel[2]);
    w.f32(a->velSigma[1]).f32(a->velSigma[0]).f32(a->velSigma[2]);
    w.f64(a->lat).f64(a->lon).f64(a->hgt).f64(a->ecef[0]).f64(a->ecef[1]).f64(a->ecef[2]);
    w.f32(a->posSigma2[1]).f32(a->posSigma2[0]).f32(a->posSigma2[2]);
    w.f32(a->ecefVel[0]).f32(a->ecefVel[1]).f32(a->ecefVel[2]);
    w.f64(a->baseLat).f64(a->baseLon).f64(a->baseHgt).f64(a->slaveLat).f64(a->slaveLon).f64(a->slaveHgt);
    w.u32(a->gpsMs).f32(a->diffAge).f32(a->speedHeading).f32(a->undulation).f32(a->headingSigma).f32(a->pdop);
    // The four reserved bytes go out twice to fill eight bytes, where the text form prints them
    // once as four numbers. They bring the payload to 232 bytes and the frame to 256 before the
    // CRC.
    w.bytes(a->reserved, 4).bytes(a->reserved, 4);
    if (!w.ok || w.n + 4 > size) return kLogRefused;
    // Patches the payload length, 256 - 24 = 232, over the placeholder. This has to come before
    // the CRC, which covers the header as well.
    WireWriter len{out + 6, 2};
    len.u16(static_cast<uint16_t>(w.n - kAgricHeaderLen));
    // Unlike the text form, the CRC starts at the very first byte; its four bytes complete the
    // 260.
    w.u32(CalculateCRC32_Vadarod(out, w.n));
    return w.ok ? w.n : kLogRefused;
}
