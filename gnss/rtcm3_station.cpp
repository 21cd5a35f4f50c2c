// RTCM 3 station messages: reference position (1005, 1006), antenna and receiver descriptors (1007,
// 1008, 1033), text (1029, decoded only) and GLONASS code-phase biases (1230).
#include <cmath>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/rtcm3_internal.h"
#include "runtime/trace.h"

namespace {

// Buffers for these texts need one more byte for the terminator.
constexpr int kMaxText = 31;  // characters kept of each descriptor

// Reads a counted text: keeps its first 31 characters (terminated in `out`) and moves past all of it.
int readText(RtcmBitReader& r, char* out) {
    // Returns the transmitted length, not the kept one, because the caller checks it against the
    // frame size. A count of 40 keeps 31 characters, skips 72 bits and returns 40.
    int n = static_cast<int>(r.u(8));
    int keep = n < kMaxText ? n : kMaxText;
    for (int i = 0; i < keep; i++) out[i] = static_cast<char>(r.u(8));
    out[keep] = '\0';
    r.skip(8 * (n - keep));
    return n;
}

void writeText(RtcmBitWriter& w, const char* text, size_t cap) {
    // strnlen stops at the size of the field, so a text that fills its array without a terminator
    // is not read past its end.
    int n = static_cast<int>(strnlen(text, cap));
    if (n > kMaxText) n = kMaxText;
    w.u(8, static_cast<uint32_t>(n));
    for (int i = 0; i < n; i++) w.u(8, static_cast<uint8_t>(text[i]));
}

}  // namespace

// A 1005 frame is exactly 24+12+12+6+4+38+2+38+2+38 = 176 bits, or 22 bytes. 1006 adds a 16-bit
// antenna height, giving 24 bytes, and may be longer.
int decode_type1005(RtcmControl* rtcm, int type) {
    bool withHeight = type == 1006;
    if ((!withHeight && rtcm->frameLength != 22) || (withHeight && rtcm->frameLength < 24)) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    RtcmBitReader r = rtcm3Reader(rtcm);
    r.skip(12);
    int staid = static_cast<int>(r.u(12));
    int itrf = static_cast<int>(r.u(6));
    r.skip(4);
    // Coordinates are 38-bit signed counts of 0.1 mm. One Earth radius is about 6.4E10 such steps,
    // beyond 32 bits, hence int64_t.
    int64_t x = r.s38();
    r.skip(2);
    int64_t y = r.s38();
    r.skip(2);
    int64_t z = r.s38();
    int height = withHeight ? static_cast<int>(r.u(16)) : 0;
    if (!r.ok()) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    double pos[3] = {x * 0.0001, y * 0.0001, z * 0.0001};
    // The geodetic conversion serves only the description, which is produced even if the station
    // id is rejected just below.
    if (rtcm->describeMessages) {
        double llh[3];
        ecef2pos(pos, llh);
        if (withHeight)
            rtcmDescribe(rtcm, " staid=%4d pos=%.8f %.8f %.3f anth=%.3f", staid, llh[0] * 180.0 / M_PI,
                         llh[1] * 180.0 / M_PI, llh[2], height * 0.0001);
        else
            rtcmDescribe(rtcm, " staid=%4d pos=%.8f %.8f %.3f", staid, llh[0] * 180.0 / M_PI,
                         llh[1] * 180.0 / M_PI, llh[2]);
    }
    // Tested before anything is stored, so a message from another station leaves the station
    // record unchanged.
    if (!test_staid(rtcm, staid)) return -1;
    StationInfo& st = rtcm->station;
    st.deltaType = withHeight ? 1 : 0;
    for (int i = 0; i < 3; i++) {
        st.referencePosition[i] = pos[i];
        st.antennaDelta[i] = 0.0;
    }
    // For 1005 `height` is 0, so an antenna height left by an earlier 1006 is cleared.
    st.antennaHeight = height * 0.0001;
    st.itrfYear = itrf;
    return 5;
}

// The three messages share a beginning and each longer one appends texts, so one routine reads
// them all. Everything goes into locals first, and the station record changes only after the
// length and station id checks.
int decode_type1007(RtcmControl* rtcm, int type) {
    RtcmBitReader r = rtcm3Reader(rtcm);
    r.skip(12);
    int staid = static_cast<int>(r.u(12));
    char des[kMaxText + 1], sno[kMaxText + 1] = "", rec[kMaxText + 1] = "", ver[kMaxText + 1] = "",
                                           rsn[kMaxText + 1] = "";
    int total = readText(r, des);
    int setup = static_cast<int>(r.u(8));
    // Fixed bits without the characters: 24+12+12, the descriptor's 8-bit count and the 8-bit
    // setup id make 64. Each further text adds 8 for its count, giving 72 for 1008 and 96 for
    // 1033.
    int need = 64;
    if (type == 1008 || type == 1033) {
        total += readText(r, sno);
        need = 72;
    }
    if (type == 1033) {
        total += readText(r, rec);
        total += readText(r, ver);
        total += readText(r, rsn);
        need = 96;
    }
    // `total` also includes characters that readText dropped. A 1033 with 40 characters in all
    // needs 96 + 320 = 416 bits, or 52 bytes.
    if (!r.ok() || need + 8 * total > rtcm->frameLength * 8) {
        trace(2, "rtcm3 %d length error: len=%d\n", type, rtcm->frameLength);
        return -1;
    }
    rtcmDescribe(rtcm, " staid=%4d", staid);
    if (!test_staid(rtcm, staid)) return -1;

    StationInfo& st = rtcm->station;
    // Copies all 32 bytes of the local buffer, so each destination field must be at least that
    // large.
    memcpy(st.antennaDescriptor, des, sizeof(des));
    st.antennaSetupId = setup;
    memcpy(st.antennaSerial, sno, sizeof(sno));
    if (type == 1033) {
        memcpy(st.receiverType, rec, sizeof(rec));
        memcpy(st.receiverFirmware, ver, sizeof(ver));
        memcpy(st.receiverSerial, rsn, sizeof(rsn));
        trace(3, "rtcm3 1033: ant=%s:%s rec=%s:%s:%s\n", des, sno, rec, ver, rsn);
        return 42;
    }
    return 5;
}

// The text is UTF-8: the second count (code units) is its length in bytes, the first counts characters.
// A text longer than messageText holds is cut back to a whole character.
int decode_type1029(RtcmControl* rtcm) {
    // The fields before the text take 24+12+12+16+17+7+8 = 96 bits, which is 12 bytes; the text
    // therefore starts at byte 12 of the frame.
    if (rtcm->frameLength < 12) {
        trace(2, "rtcm3 1029 length error: len=%d\n", rtcm->frameLength);
        return -1;
    }
    RtcmBitReader r = rtcm3Reader(rtcm);
    r.skip(12);
    int staid = static_cast<int>(r.u(12));
    r.skip(16 + 17);  // modified Julian day, seconds of day
    int nchar = static_cast<int>(r.u(7));
    int units = static_cast<int>(r.u(8));
    int bytes = nchar > units ? nchar : units;  // a character takes at least one code unit
    if (!r.ok() || 96 + 8 * bytes > rtcm->frameLength * 8) {
        trace(2, "rtcm3 1029 length error: len=%d nchar=%d\n", rtcm->frameLength, nchar);
        return -1;
    }
    // Hides the 31-character limit of the descriptors within this function. messageText needs room
    // for one byte more, the terminator.
    constexpr int kMaxText = 126;
    int keep = units < kMaxText ? units : kMaxText;
    // Byte 12 + keep is the first one dropped. With 130 bytes of text and a three-byte character
    // at offsets 125-127, offset 126 is a continuation byte, so keep falls to 125 and the whole
    // character is left out.
    if (keep < units) {
        // back to the first byte of the character that the cut would split (continuation bytes 10xxxxxx)
        while (keep > 0 && (rtcm->frameBuffer[12 + keep] & 0xC0) == 0x80) keep--;
    }
    for (int i = 0; i < keep; i++) rtcm->messageText[i] = static_cast<char>(r.u(8));
    rtcm->messageText[keep] = '\0';
    // The station id is only reported here; unlike the other station messages, the text is
    // accepted from any station.
    rtcmDescribe(rtcm, " staid=%4d text=%s", staid, rtcm->messageText);
    return 0;
}

int decode_type1230(RtcmControl* rtcm) {
    RtcmBitReader r = rtcm3Reader(rtcm);
    r.skip(12);
    int staid = static_cast<int>(r.u(12));
    int indicator = static_cast<int>(r.u(1));
    r.skip(3);
    int mask = static_cast<int>(r.u(4));
    // Each set mask bit announces one 16-bit bias after the 56 fixed bits. A mask of 1010 means
    // two biases and a frame of exactly 88 bits, or 11 bytes.
    int nbias = __builtin_popcount(static_cast<unsigned>(mask));
    if (!r.ok() || rtcm->frameLength * 8 != 56 + 16 * nbias) {
        trace(2, "rtcm3 1230 length error: len=%d\n", rtcm->frameLength);
        return -1;
    }
    double bias[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 4; i++) {
        // The highest mask bit belongs to index 0. Biases that were not sent take no bits in the
        // frame and stay 0.
        if (!((mask >> (3 - i)) & 1)) continue;
        int v = r.s(16);
        // The most negative 16-bit value does not count as a measurement and is stored as 0; other
        // values are in steps of 0.02 m.
        bias[i] = v == -32768 ? 0.0 : v * 0.02;
    }
    if (!r.ok()) return -1;
    rtcmDescribe(rtcm, " glonass code-phase biases %d =%.3f %.3f %.3f %.3f", indicator, bias[0], bias[1],
                 bias[2], bias[3]);
    if (!test_staid(rtcm, staid)) return -1;
    for (int i = 0; i < 4; i++) rtcm->station.gloCodePhaseBias[i] = bias[i];
    rtcm->station.gloCodePhaseAligned = indicator;
    return 32;
}

// Writes the fields in the order and widths that decode_type1005 reads. frameBits is set only when
// all writes succeeded.
int encode_type1005(RtcmControl* rtcm, int type, int sync) {
    trace(3, "encode_type%d: sync=%d\n", type, sync);
    const StationInfo& st = rtcm->station;
    RtcmBitWriter w = rtcm3Writer(rtcm, 24);
    w.u(12, static_cast<uint32_t>(type));
    w.u(12, static_cast<uint32_t>(rtcm->stationId));
    w.u(6, 0);  // ITRF realisation year
    w.u(1, 1);  // GPS
    w.u(1, 1);  // GLONASS
    w.u(1, 0);  // Galileo
    w.u(1, 0);  // reference-station indicator
    w.s38(rtcmRoundI(st.referencePosition[0] / 0.0001));
    w.u(1, 1);  // single receiver oscillator
    w.u(1, 0);  // reserved
    w.s38(rtcmRoundI(st.referencePosition[1] / 0.0001));
    w.u(2, 0);  // quarter cycle indicator
    w.s38(rtcmRoundI(st.referencePosition[2] / 0.0001));
    if (type == 1006) {
        double h = st.antennaHeight;
        // The limit 6.5535 m is 65535 steps of 0.1 mm, the largest value of the 16-bit field. A
        // height outside the range, or NaN, which fails both comparisons, is traced and sent as 0
        // while the message still goes out.
        uint32_t field = 0;
        if (h >= 0.0 && h <= 6.5535)
            field = static_cast<uint32_t>(rtcmRoundI(h / 0.0001));
        else
            trace(2, "antenna height error: h=%.4f\n", h);
        w.u(16, field);
    }
    if (!w.ok()) return 0;
    rtcm->frameBits = w.pos();
    return 1;
}

// The texts must follow the order in which decode_type1007 reads them. Each is cut to 31
// characters by writeText, so the decoder's buffers hold them completely.
int encode_type1007(RtcmControl* rtcm, int type, int sync) {
    trace(3, "encode_type%d: sync=%d\n", type, sync);
    const StationInfo& st = rtcm->station;
    RtcmBitWriter w = rtcm3Writer(rtcm, 24);
    w.u(12, static_cast<uint32_t>(type));
    w.u(12, static_cast<uint32_t>(rtcm->stationId));
    writeText(w, st.antennaDescriptor, sizeof(st.antennaDescriptor));
    w.u(8, static_cast<uint32_t>(st.antennaSetupId));
    if (type == 1008 || type == 1033) writeText(w, st.antennaSerial, sizeof(st.antennaSerial));
    if (type == 1033) {
        writeText(w, st.receiverType, sizeof(st.receiverType));
        writeText(w, st.receiverFirmware, sizeof(st.receiverFirmware));
        writeText(w, st.receiverSerial, sizeof(st.receiverSerial));
    }
    if (!w.ok()) return 0;
    rtcm->frameBits = w.pos();
    return 1;
}

int encode_type1230(RtcmControl* rtcm, int sync) {
    trace(3, "encode_type1230: sync=%d\n", sync);
    const StationInfo& st = rtcm->station;
    RtcmBitWriter w = rtcm3Writer(rtcm, 24);
    // The mask precedes the biases in the message, so it is built first. Biases of practically
    // zero are left out, which the decoder reads back as 0.
    int mask = 0;
    for (int i = 0; i < 4; i++)
        if (std::fabs(st.gloCodePhaseBias[i]) > 1E-9) mask |= 1 << (3 - i);
    w.u(12, 1230);
    w.u(12, static_cast<uint32_t>(rtcm->stationId));
    w.u(1, st.gloCodePhaseAligned ? 1 : 0);
    w.u(3, 0);
    w.u(4, static_cast<uint32_t>(mask));
    for (int i = 0; i < 4; i++) {
        if (!((mask >> (3 - i)) & 1)) continue;
        // truncation toward zero; the tiny margin keeps a bias decoded from the field (a multiple of
        // 0.02 m that is not exact in binary) on its own value
        double v = st.gloCodePhaseBias[i] / 0.02;
        // A bias of 0.05 m gives 2.5 and is sent as 2 (0.04 m); -0.05 m is sent as -2. A bias
        // smaller than one step, such as 0.01 m, still has its mask bit set and is sent as 0.
        v = v < 0.0 ? std::ceil(v - 1E-6) : std::floor(v + 1E-6);
        w.s(16, static_cast<int64_t>(v));
    }
    if (!w.ok()) return 0;
    rtcm->frameBits = w.pos();
    return 1;
}
