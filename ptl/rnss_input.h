// Input $-sentences: the identification of a command sentence and the reading of
// the one known, CTR.
#pragma once

#include <cstdint>

constexpr int kRnssInputMax = 1024;  // longest CTR sentence

// The CTR fields after the sentence id.
struct CtrRecord {
    uint32_t mode;     // request code
    uint32_t subMode;  // sub-code
    double value;
};

// Row of the input id table whose three characters equal the sentence's
// characters 3-5 (upper-cased; characters past the text's end count as zero
// bytes): 0 CTR, 1 three zero bytes; -7 no row; -1 (traced) for a null text.
int PtlRN_GetFrameID(const char* sentence);
// Constant head text of an id table row ("CTR" for 0); "UnKnown" outside 0-2.
const char* PtlRN_GetSentHead(int index);
// 0 when request code, sub-code and value were read; -5 for a length above
// 1,024; -1 for a null text or record, or a missing field (traced).
int PtlRN_GetCTR(const char* sentence, int length, CtrRecord* record);
