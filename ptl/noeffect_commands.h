// The commands the receiver accepts without effect: each line is read word by
// word against its grammar (one table of rows, a row per word), a wrong or
// missing word is refused with its message, and a good line changes nothing.
// EXTERNALCLOCK, PROFILE, GGAQUALITY and ECHO's optional port are read by hand.
#pragma once

#include "ptl/command_args.h"

// One word of a grammar: how it is read, and when.  A word with `after` >= 0
// is read only when the keyword word `after` took one of the rows in `rows`;
// an optional word that is missing ends the line.
struct NoEffectWord {
    ArgRule rule;
    int after = -1;
    uint32_t rows = 0;
    bool (*accept)(double value) = nullptr;  // a further test of a number
};

struct NoEffectGrammar {
    int row;  // command row
    const char* name;
    const NoEffectWord* words;
    int count;
    int (*custom)(const char* line, int length, void* record, char* error);  // read by hand
};

constexpr int kNoEffectNum = 38;
extern const NoEffectGrammar kNoEffectGrammar[kNoEffectNum];

// Reads the line of the command row against its grammar: -1 accepted, -2
// refused with the message.  The record is not used.
int NVTGetNoEffectRow(int row, const char* line, int length, void* record, char* error);
template <int Row>
int NVTGetNoEffect(const char* line, int length, void* record, char* error) {
    return NVTGetNoEffectRow(Row, line, length, record, error);
}

int NVTGetECHO(const char* line, int length, void* record, char* error);
int NVTGetEXTERNALCLOCK(const char* line, int length, void* record, char* error);
int NVTGetPROFILE(const char* line, int length, void* record, char* error);
int NVTGetGGAQUALITY(const char* line, int length, void* record, char* error);
