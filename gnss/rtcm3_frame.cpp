// RTCM codec record set-up and RTCM 3 framing: byte-by-byte synchronisation with resynchronisation
// inside the buffered bytes after a CRC failure, and the frame generator.
#include <cstdlib>
#include <cstring>

#include "gnss/bits.h"
#include "gnss/rtcm3_internal.h"
#include "runtime/trace.h"

namespace {

constexpr uint8_t kPreamble = 0xD3;

// Length field of a candidate frame starting at p (3 bytes available).
inline int lengthField(const uint8_t* p) {
    return ((p[1] & 0x03) << 8) | p[2];
}

inline bool crcMatches(const uint8_t* p, int frameLength) {
    uint32_t crc = rtk_crc24q(p, frameLength);
    const uint8_t* c = p + frameLength;
    return crc == ((static_cast<uint32_t>(c[0]) << 16) | (static_cast<uint32_t>(c[1]) << 8) | c[2]);
}

// Moves the bytes from `from` to the front of the frame buffer.
void keepFrom(RtcmControl* rtcm, int from) {
    int n = rtcm->frameBytes - from;
    if (n > 0 && from > 0) memmove(rtcm->frameBuffer, rtcm->frameBuffer + from, static_cast<size_t>(n));
    rtcm->frameBytes = n > 0 ? n : 0;
}

// A frame with a good CRC lies at the front of the buffer: decode it, remember it, and keep whatever
// follows it from its first preamble on.
int finishFrame(RtcmControl* rtcm) {
    int total = rtcm->frameLength + 3;
    int result = decode_rtcm3(rtcm);
    memcpy(rtcm->lastFrame, rtcm->frameBuffer, static_cast<size_t>(total));
    rtcm->lastFrameLength = total;
    if (rtcm->frameBytes <= total) {
        rtcm->frameBytes = 0;
        return result;
    }
    const uint8_t* rest = rtcm->frameBuffer + total;
    const void* hit = memchr(rest, kPreamble, static_cast<size_t>(rtcm->frameBytes - total));
    if (!hit) {
        rtcm->frameBytes = 0;
        return result;
    }
    keepFrom(rtcm, static_cast<int>(static_cast<const uint8_t*>(hit) - rtcm->frameBuffer));
    if (rtcm->frameBytes >= 3) rtcm->frameLength = lengthField(rtcm->frameBuffer) + 3;
    return result;
}

// After a CRC failure of the frame at the front: look for the next candidate from position `start`.
int resync(RtcmControl* rtcm, int start) {
    uint8_t* buf = rtcm->frameBuffer;
    int end = rtcm->frameBytes;
    for (int i = start; i < end; i++) {
        const void* hit = memchr(buf + i, kPreamble, static_cast<size_t>(end - i));
        if (!hit) break;
        i = static_cast<int>(static_cast<const uint8_t*>(hit) - buf);
        int avail = end - i;
        if (avail < 3) {
            keepFrom(rtcm, i);
            return 0;
        }
        int n = lengthField(buf + i);
        if (avail < n + 6) {
            keepFrom(rtcm, i);
            rtcm->frameLength = n + 3;
            return 0;
        }
        if (crcMatches(buf + i, n + 3)) {
            keepFrom(rtcm, i);
            rtcm->frameLength = n + 3;
            return finishFrame(rtcm);
        }
    }
    rtcm->frameBytes = 0;
    return 0;
}

// The frame at the front of the buffer is complete: check its CRC at once and decode it, or look for
// the next candidate inside the buffered bytes.  Kept out of line, so that the byte path stays a few
// instructions.
__attribute__((noinline)) int frameComplete(RtcmControl* rtcm) {
    if (crcMatches(rtcm->frameBuffer, rtcm->frameLength)) return finishFrame(rtcm);
    trace(2, "rtcm3 parity error: len=%d\n", rtcm->frameLength);
    return resync(rtcm, 1);
}

// One byte of the stream; the frame it completes is checked and decoded out of line.
inline int addByte(RtcmControl* rtcm, uint8_t data) {
    int n = rtcm->frameBytes;
    if (n <= 0 || n >= kRtcmFrameBufferSize) {
        // idle (a count outside the buffer can only come from a caller's write; start over)
        rtcm->frameBytes = 0;
        if (data != kPreamble) return 0;
        rtcm->frameBuffer[0] = data;
        rtcm->frameBytes = 1;
        return 0;
    }
    rtcm->frameBuffer[n++] = data;
    rtcm->frameBytes = n;
    if (n == 3) rtcm->frameLength = lengthField(rtcm->frameBuffer) + 3;
    if (n < 3 || n < rtcm->frameLength + 3) return 0;
    return frameComplete(rtcm);
}

// The byte with its trace line, apart from the byte path so that path saves no registers.
__attribute__((noinline)) int tracedByte(RtcmControl* rtcm, uint8_t data) {
    trace(5, "input_rtcm3: data=%02x\n", data);
    return addByte(rtcm, data);
}

}  // namespace

int init_rtcm(RtcmControl* rtcm) {
    trace(3, "init_rtcm:\n");
    memset(rtcm, 0, sizeof(*rtcm));
    rtcm->observations.data = static_cast<ObsData*>(calloc(kRtcmMaxObs, sizeof(ObsData)));
    rtcm->navigation.eph = static_cast<Ephemeris*>(calloc(kRtcmNEph, sizeof(Ephemeris)));
    rtcm->navigation.geph = static_cast<GloEphemeris*>(calloc(kRtcmNGeph, sizeof(GloEphemeris)));
    if (!rtcm->observations.data || !rtcm->navigation.eph || !rtcm->navigation.geph) {
        free_rtcm(rtcm);
        return 0;
    }
    rtcm->observations.capacity = kRtcmMaxObs;
    rtcm->navigation.n = rtcm->navigation.nmax = kRtcmNEph;
    rtcm->navigation.ng = rtcm->navigation.ngmax = kRtcmNGeph;
    for (int i = 0; i < kRtcmNEph; i++) clearEphemeris(&rtcm->navigation.eph[i]);
    for (int i = 0; i < kRtcmNGeph; i++) clearGloEphemeris(&rtcm->navigation.geph[i]);
    return 1;
}

void free_rtcm(RtcmControl* rtcm) {
    trace(3, "free_rtcm:\n");
    free(rtcm->observations.data);
    free(rtcm->navigation.eph);
    free(rtcm->navigation.geph);
    rtcm->observations.data = nullptr;
    rtcm->navigation.eph = nullptr;
    rtcm->navigation.geph = nullptr;
    rtcm->observations.count = rtcm->observations.capacity = 0;
    rtcm->navigation.n = rtcm->navigation.nmax = 0;
    rtcm->navigation.ng = rtcm->navigation.ngmax = 0;
}

int input_rtcm3(RtcmControl* rtcm, uint8_t data) {
    if (traceOn(5)) return tracedByte(rtcm, data);
    return addByte(rtcm, data);
}

int input_rtcm3f(RtcmControl* rtcm, FILE* fp) {
    trace(4, "input_rtcm3f: data=%02x\n", 0);
    for (int i = 0; i < 4096; i++) {
        int c = fgetc(fp);
        if (c == EOF) return -2;
        int ret = input_rtcm3(rtcm, static_cast<uint8_t>(c));
        if (ret) return ret;
    }
    return 0;
}

int gen_rtcm3(RtcmControl* rtcm, int type, int sync) {
    trace(4, "gen_rtcm3: type=%d sync=%d\n", type, sync);
    rtcm->frameBytes = rtcm->frameBits = rtcm->frameLength = 0;
    rtcm->frameBuffer[0] = kPreamble;
    rtcm->frameBuffer[1] = 0;
    rtcm->frameBuffer[2] = 0;
    rtcm->frameBits = 24;

    if (encode_rtcm3(rtcm, type, sync) <= 0) {
        rtcm->frameBits = 0;
        return 0;
    }
    // pad with zero bits to a whole byte
    RtcmBitWriter w(rtcm->frameBuffer, kRtcmFrameBufferSize * 8, rtcm->frameBits);
    w.zeros((8 - (rtcm->frameBits & 7)) & 7);
    rtcm->frameBits = w.pos();
    rtcm->frameLength = rtcm->frameBits / 8;

    if (rtcm->frameBits >= 8 * (3 + kRtcm3MaxPayload + 1)) {
        trace(2, "generate rtcm 3 message length error len=%d\n", rtcm->frameLength - 3);
        rtcm->frameBits = rtcm->frameLength = 0;
        return 0;
    }
    int payload = rtcm->frameLength - 3;
    rtcm->frameBuffer[1] = static_cast<uint8_t>((payload >> 8) & 0x03);
    rtcm->frameBuffer[2] = static_cast<uint8_t>(payload & 0xFF);
    uint32_t crc = rtk_crc24q(rtcm->frameBuffer, rtcm->frameLength);
    rtcm->frameBuffer[rtcm->frameLength] = static_cast<uint8_t>(crc >> 16);
    rtcm->frameBuffer[rtcm->frameLength + 1] = static_cast<uint8_t>(crc >> 8);
    rtcm->frameBuffer[rtcm->frameLength + 2] = static_cast<uint8_t>(crc);
    rtcm->frameBytes = rtcm->frameLength + 3;
    return 1;
}
