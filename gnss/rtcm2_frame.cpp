// RTCM 2 data link: word assembly from the 6-of-8 byte stream with preamble search and parity
// checks, and the message generator.
#include <cstring>

#include "gnss/bits.h"
#include "gnss/rtcm2.h"
#include "runtime/trace.h"

namespace {

constexpr uint8_t kPreamble = 0x66;
constexpr int kHeaderBytes = 6;  // two header words of 3 data bytes

// End of a frame or of a failed word: back to preamble search, keeping D29*/D30* of the last word.
void resync(RtcmControl* rtcm) {
    rtcm->frameBytes = 0;
    rtcm->rtcm2Word &= 3u;
}

}  // namespace

int input_rtcm2(RtcmControl* rtcm, uint8_t data) {
    trace(5, "input_rtcm2: data=%02x\n", data);
    if ((data & 0xC0) != 0x40) return 0;  // not a 6-of-8 byte

    // A frame is at least 60 bits, so at most one completes in a byte; the bits after it still belong to
    // the next frame's preamble and are shifted in before the result goes back.
    int ret = 0;
    for (int i = 0; i < 6; i++) {
        uint32_t& word = rtcm->rtcm2Word;
        word = (word << 1) | ((data >> i) & 1u);

        if (rtcm->frameBytes == 0) {
            uint8_t preamble = static_cast<uint8_t>(word >> 22);
            if (word & 0x40000000u) preamble ^= 0xFF;
            if (preamble != kPreamble) continue;
            if (!decode_word(word, rtcm->frameBuffer)) continue;
            rtcm->frameBytes = 3;
            rtcm->frameBits = 0;
            continue;
        }
        if (++rtcm->frameBits < 30) continue;
        rtcm->frameBits = 0;

        if (!decode_word(word, rtcm->frameBuffer + rtcm->frameBytes)) {
            trace(2, "rtcm2 partity error: i=%d word=%08x\n", i, word);
            resync(rtcm);
            continue;
        }
        rtcm->frameBytes += 3;
        if (rtcm->frameBytes == kHeaderBytes)
            rtcm->frameLength = (rtcm->frameBuffer[5] >> 3) * 3 + kHeaderBytes;
        if (rtcm->frameBytes < rtcm->frameLength) continue;
        resync(rtcm);
        ret = decode_rtcm2(rtcm);
    }
    return ret;
}

int input_rtcm2f(RtcmControl* rtcm, FILE* fp) {
    trace(4, "input_rtcm2f: data=%02x\n", 0);
    for (int i = 0; i < 4096; i++) {
        int c = fgetc(fp);
        if (c == EOF) return -2;
        int ret = input_rtcm2(rtcm, static_cast<uint8_t>(c));
        if (ret) return ret;
    }
    return 0;
}

int gen_rtcm2(RtcmControl* rtcm, int type, int sync) {
    trace(4, "gen_rtcm2: type=%d sync=%d\n", type, sync);
    rtcm->frameBytes = rtcm->frameBits = rtcm->frameLength = 0;
    setbitu(rtcm->frameBuffer, 0, 8, kPreamble);
    rtcm->frameBits = 8;

    if (!encode_rtcm2(rtcm, type, sync)) {
        rtcm->frameBits = 0;
        return 0;
    }
    // The transmitted bytes are whole already; padding keeps the generator's contract.
    rtcm->frameBits = (rtcm->frameBits + 7) / 8 * 8;
    rtcm->frameLength = rtcm->frameBits / 8;
    if (rtcm->frameBits < 1344) {
        rtcm->frameBytes = rtcm->frameLength;
        return 1;
    }
    trace(2, "generate rtcm 2 message length error len=%d\n", rtcm->frameLength);
    rtcm->frameBits = rtcm->frameLength = 0;
    return 0;
}
