/*
 * Feeds a RINEX observation stream, from single bytes or a file, to input_rinex_stream with raw's
 * own buffers.
 */
#include "rcv/rinex_stream.h"

#include "gnss/rinex.h"
#include "runtime/trace.h"

static_assert(kRawBuffBytes >= kRnxStreamLine, "the frame buffer holds one RINEX stream line");

int input_rinex(RawState* raw, uint8_t data) {
    return input_rinex_stream(&raw->rinexstate, raw->buff, &raw->nbyte, data, &raw->obs, &raw->time,
                              &raw->nav);
}

int input_rinexf(RawState* raw, FILE* fp) {
    trace(4, "input_rinexf:\n");
    for (int i = 0; i < kRnxStreamLine; i++) {
        int c = std::fgetc(fp);
        if (c == EOF) return -2;
        int r = input_rinex(raw, static_cast<uint8_t>(c));
        // Stopping at once lets the caller read raw->obs before further bytes change it.
        if (r) return r;
    }
    return 0;
}
