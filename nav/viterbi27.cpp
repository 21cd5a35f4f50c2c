// Viterbi decoder, K = 7, rate 1/2, 64 states, no renormalisation (metrics grow by
// at most 510 per bit step).
#include "nav/viterbi27.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

uint8_t Branchtab27[64];
std::atomic<int> Init{0};
uint8_t Partab[256];
std::atomic<int> P_init{0};

namespace {

std::once_flag g_partabOnce;
std::once_flag g_branchOnce;

// XOR-folds the upper halves down until the low byte holds the XOR of all four bytes. Its parity
// equals that of the whole word, so the 256-entry table is enough.
int parity32(uint32_t x) {
    x ^= x >> 16;
    x ^= x >> 8;
    return parityb(static_cast<uint8_t>(x));
}

// Entry 32 * k + s is the symbol polynomial k expects when state s shifts in a 0 bit. For s = 1, 2
// & 0x4F leaves one bit, so entry 1 is 255; 2 & 0x6D is 0, so entry 33 is 0. A negative polynomial
// uses its magnitude as the mask and inverts the output.
void fillBranchtab(int polyA, int polyB) {
    const int polys[2] = {polyA, polyB};
    for (int k = 0; k < 2; k++) {
        const uint32_t mag = static_cast<uint32_t>(polys[k] < 0 ? -polys[k] : polys[k]);
        for (int s = 0; s < 32; s++) {
            const int p = parity32((2u * s) & mag) ^ (polys[k] < 0 ? 1 : 0);
            Branchtab27[32 * k + s] = p ? 255 : 0;
        }
    }
    // Counted after the table is complete; a nonzero count makes the first create skip the default
    // fill.
    Init.fetch_add(1);
}

}  // namespace

void partab_init() {
    for (int i = 0; i < 256; i++) {
        int cnt = 0;
        for (int b = i; b; b >>= 1) cnt ^= b & 1;
        Partab[i] = static_cast<uint8_t>(cnt);
    }
    P_init.store(1);
}

int parityb(uint8_t x) {
    // A table already filled by a direct partab_init call is left as it is.
    std::call_once(g_partabOnce, [] {
        if (!P_init.load()) partab_init();
    });
    return Partab[x];
}

void set_viterbi27_polynomial_port(int polyA, int polyB) {
    fillBranchtab(polyA, polyB);
}

Viterbi27Decoder* create_viterbi27_port(int capacity) {
    if (capacity < 0) return nullptr;
    // Polynomials set before the first decoder is created survive, because the default fill
    // happens only while Init is still 0.
    std::call_once(g_branchOnce, [] {
        if (Init.load() == 0) fillBranchtab(kViterbiPolyA, kViterbiPolyB);
    });
    auto* vp = static_cast<Viterbi27Decoder*>(calloc(1, sizeof(Viterbi27Decoder)));
    if (!vp) return nullptr;
    // The six extra entries hold the steps of the K - 1 tail bits, so even capacity 0 allocates a
    // usable array.
    vp->decisions =
        static_cast<Viterbi27Decision*>(calloc(static_cast<size_t>(capacity) + 6, sizeof(Viterbi27Decision)));
    if (!vp->decisions) {
        free(vp);
        return nullptr;
    }
    vp->capacity = capacity;
    init_viterbi27_port(vp, 0);
    return vp;
}

// Starts a new block on the same storage. The 63-point handicap favours the start state without
// excluding the others. metricsB needs no reset, since each step writes all 64 new metrics before
// they are read.
int init_viterbi27_port(Viterbi27Decoder* vp, int startState) {
    if (!vp) return -1;
    for (int i = 0; i < 64; i++) vp->metricsA[i] = 63;
    vp->oldMetrics = vp->metricsA;
    vp->newMetrics = vp->metricsB;
    vp->current = vp->decisions;
    vp->metricsA[startState & 63] = 0;
    return 0;
}

namespace {

inline bool blockFits(const Viterbi27Decoder* vp, int nbits) {
    // Steps accumulate over successive calls until the next init. With capacity 100 and 100 steps
    // used, 6 more fit and 7 do not.
    const long used = vp->current - vp->decisions;
    return nbits >= 0 && used + nbits <= static_cast<long>(vp->capacity) + 6;
}

}  // namespace

// States i and i + 32 both lead to 2i and 2i + 1. Flipping the oldest or newest bit inverts both
// symbols, so the four branches cost metric or 510 - metric; this needs both end taps in each
// polynomial. After init in state 0, symbols 10 and 20 give i = 0 a metric of 30: state 0 takes 30
// over 543, state 1 takes 93 over 480 and sets its decision bit. Ties keep predecessor i, and the
// signed difference still orders metrics across an unsigned wrap.
#define V27_BFLY(i)                                                                            \
    do {                                                                                       \
        const uint32_t metric = static_cast<uint32_t>((bt[i] ^ sym0) + (bt[32 + (i)] ^ sym1)); \
        uint32_t m0 = oldm[i] + metric;                                                        \
        uint32_t m1 = oldm[(i) + 32] + (510 - metric);                                         \
        uint32_t dec = static_cast<int32_t>(m0 - m1) > 0;                                      \
        newm[2 * (i)] = dec ? m1 : m0;                                                         \
        d.w[(2 * (i)) / 32] |= dec << ((2 * (i)) & 31);                                        \
        m0 -= (metric + metric - 510);                                                         \
        m1 += (metric + metric - 510);                                                         \
        dec = static_cast<int32_t>(m0 - m1) > 0;                                               \
        newm[2 * (i) + 1] = dec ? m1 : m0;                                                     \
        d.w[(2 * (i) + 1) / 32] |= dec << ((2 * (i) + 1) & 31);                                \
    } while (0)

// Consumes two symbol bytes per bit step, so syms must hold 2 * nbits bytes.
int update_viterbi27_blk_port(Viterbi27Decoder* vp, const uint8_t* syms, int nbits) {
    if (!vp || !blockFits(vp, nbits)) return -1;
    uint8_t bt[64];
    memcpy(bt, Branchtab27, sizeof bt);
    while (nbits-- > 0) {
        Viterbi27Decision& d = *vp->current;
        // The butterflies only OR bits in, so decisions left from an earlier block must be cleared
        // first.
        d.w[0] = d.w[1] = 0;
        const uint8_t sym0 = *syms++, sym1 = *syms++;
        const uint32_t* oldm = vp->oldMetrics;
        uint32_t* newm = vp->newMetrics;
        V27_BFLY(0);
        V27_BFLY(1);
        V27_BFLY(2);
        V27_BFLY(3);
        V27_BFLY(4);
        V27_BFLY(5);
        V27_BFLY(6);
        V27_BFLY(7);
        V27_BFLY(8);
        V27_BFLY(9);
        V27_BFLY(10);
        V27_BFLY(11);
        V27_BFLY(12);
        V27_BFLY(13);
        V27_BFLY(14);
        V27_BFLY(15);
        V27_BFLY(16);
        V27_BFLY(17);
        V27_BFLY(18);
        V27_BFLY(19);
        V27_BFLY(20);
        V27_BFLY(21);
        V27_BFLY(22);
        V27_BFLY(23);
        V27_BFLY(24);
        V27_BFLY(25);
        V27_BFLY(26);
        V27_BFLY(27);
        V27_BFLY(28);
        V27_BFLY(29);
        V27_BFLY(30);
        V27_BFLY(31);
        vp->current++;
        // Swapping the pointers makes this step's results the next step's input without copying 64
        // metrics.
        uint32_t* t = vp->oldMetrics;
        vp->oldMetrics = vp->newMetrics;
        vp->newMetrics = t;
    }
    return 0;
}

int update_viterbi27_blk_loop(Viterbi27Decoder* vp, const uint8_t* syms, int nbits) {
    if (!vp || !blockFits(vp, nbits)) return -1;
    // Reads the shared table in place, so it must not be refilled during the block.
    const uint8_t* bt = Branchtab27;
    while (nbits-- > 0) {
        Viterbi27Decision& d = *vp->current;
        d.w[0] = d.w[1] = 0;
        const uint8_t sym0 = *syms++, sym1 = *syms++;
        const uint32_t* oldm = vp->oldMetrics;
        uint32_t* newm = vp->newMetrics;
        for (int i = 0; i < 32; i++) V27_BFLY(i);
        vp->current++;
        uint32_t* t = vp->oldMetrics;
        vp->oldMetrics = vp->newMetrics;
        vp->newMetrics = t;
    }
    return 0;
}

#undef V27_BFLY

// Walks the decisions backwards from endstate. It relies on nbits + 6 steps having been run since
// init, because the decision of step k + 6 reveals bit k as it leaves the six-bit state.
int chainback_viterbi27_port(Viterbi27Decoder* vp, uint8_t* data, int nbits, unsigned endstate) {
    if (!vp || nbits < 0 || nbits > vp->capacity) return -1;
    if (nbits == 0) return 0;
    // The state sits in the top six bits of a byte, so two older results stay below it and a full
    // output byte builds up.
    uint32_t state = (endstate % 64) << 2;
    for (int k = nbits - 1; k >= 0; k--) {
        const Viterbi27Decision& d = vp->decisions[k + 6];
        const uint32_t s = state >> 2;
        const uint32_t b = (d.w[s / 32] >> (s % 32)) & 1u;
        state = ((state >> 1) | (b << 7)) & 0xFFu;
        // Each byte is rewritten until k reaches its multiple of 8, leaving the earliest bit in
        // the top position. With nbits = 12, data[1] ends with bits 8 to 11 on top and four bits
        // of endstate below.
        data[k >> 3] = static_cast<uint8_t>(state);
    }
    return 0;
}

void delete_viterbi27_port(Viterbi27Decoder* vp) {
    if (!vp) return;
    // The array goes first, since its only pointer is inside the decoder.
    free(vp->decisions);
    free(vp);
}
