/*
 * Feeds a RINEX observation stream byte by byte into a decoder state. streamState finds or makes
 * the stream's own state, input_rinex passes it on with the line buffer and output fields of raw,
 * and input_rinexf repeats that from a file.
 */
#include "rcv/rinex_input.h"

#include <cstdlib>

#include "runtime/trace.h"
#include "gnss/rinex.h"

namespace {

// The node of the RINEX block: the list link first, so free_raw releases it.
struct RinexStreamNode {
    RinexNode link;
    RinexStreamState state;
};
// The casts between RinexNode and RinexStreamNode hold only while link is the first member.
static_assert(offsetof(RinexStreamNode, link) == 0);

RinexStreamState* streamState(RawState* raw) {
    auto* node = reinterpret_cast<RinexStreamNode*>(raw->rinexstate.head);
    if (!node) {
        node = static_cast<RinexStreamNode*>(calloc(1, sizeof(RinexStreamNode)));
        if (!node) return nullptr;
        node->link.next = nullptr;
        raw->rinexstate.head = &node->link;
    }
    return &node->state;
}

}  // namespace

int input_rinex(RawState* raw, uint8_t data) {
    RinexStreamState* st = streamState(raw);
    if (!st) {
        trace(2, "input_rinex: memory allocation error\n");
        return -1;
    }
    int nbyte = raw->nbyte;
    const int ret = input_rinex_stream(st, raw->buff, &nbyte, data, &raw->obs, &raw->time, &raw->nav);
    raw->nbyte = nbyte;
    return ret;
}

int input_rinexf(RawState* raw, FILE* fp) {
    trace(4, "input_rinexf:\n");
    // The bound returns control even without a result, so on 0 the caller simply calls again.
    for (int i = 0; i < kRnxStreamLine; i++) {
        const int c = fgetc(fp);
        if (c == EOF) return -2;
        const int ret = input_rinex(raw, static_cast<uint8_t>(c));
        if (ret) return ret;
    }
    return 0;
}
