// Viterbi decoder of the rate 1/2, constraint length 7 convolutional code with the
// generators 171 and 133 (octal), on 8-bit soft symbols (0 a certain 0, 255 a
// certain 1).  Per block: init_viterbi27_port, one update_viterbi27_blk_port,
// chainback_viterbi27_port.
//
// Shared tables: the branch table Branchtab27 and the byte-parity table Partab are
// filled once under std::call_once, so decoders may be made in several tasks at
// the same time; set_viterbi27_polynomial_port refills the branch table (nothing
// calls it while decoders run).  Init counts the fillings (atomic).
#pragma once

#include <atomic>
#include <cstdint>

// One decision entry: a decision bit per state, state s in bit s mod 32 of word s / 32.
struct Viterbi27Decision {
    uint32_t w[2];
};

struct Viterbi27Decoder {
    uint32_t metricsA[64];
    uint32_t metricsB[64];
    Viterbi27Decision* current;  // where the next bit step's decisions go
    uint32_t* oldMetrics;
    uint32_t* newMetrics;
    Viterbi27Decision* decisions;  // capacity + 6 entries
    int capacity;                  // bit steps the decoder was made for
};

constexpr int kViterbiPolyA = 0x4F;  // 171 octal, bit order reversed
constexpr int kViterbiPolyB = 0x6D;  // 133 octal, bit order reversed

extern uint8_t Branchtab27[64];
extern std::atomic<int> Init;
extern uint8_t Partab[256];
extern std::atomic<int> P_init;

Viterbi27Decoder* create_viterbi27_port(int capacity);
int init_viterbi27_port(Viterbi27Decoder* vp, int startState);
// -1 for a null decoder or a block that would run past the decision array (nothing written).
int update_viterbi27_blk_port(Viterbi27Decoder* vp, const uint8_t* syms, int nbits);
// -1 for a null decoder or a bit count above the decoder's capacity (nothing written).
int chainback_viterbi27_port(Viterbi27Decoder* vp, uint8_t* data, int nbits, unsigned endstate);
void delete_viterbi27_port(Viterbi27Decoder* vp);
void set_viterbi27_polynomial_port(int polyA, int polyB);

int parityb(uint8_t x);
void partab_init();

// The same add-compare-select as update_viterbi27_blk_port written as a loop over the
// states; kept as the reference of the benchmark.
int update_viterbi27_blk_loop(Viterbi27Decoder* vp, const uint8_t* syms, int nbits);
