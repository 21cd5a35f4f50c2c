// The argument grammar of the command parsers: a command's arguments as a table
// of rows, one row per word, walked by one reader.
//
// A row says what the word is (a keyword of a table, an ATOF number, a number of
// the C library's decimal reader, an unsigned decimal, a text of bounded
// length), which values it admits, where the value goes in the parser's record
// and which message a missing or refused word gives.  A row marked optional ends
// the reading with success when its word is missing; every later row is then
// left as the record had it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ptl/command_parse.h"

enum ArgKind : uint8_t {
    kArgKeyword,   // row of `table` (case-insensitive); the row number is the value
    kArgAtof,      // strict number (ATOF); a refused text is invalid
    kArgCNumber,   // the C library's decimal reader, no check
    kArgUnsigned,  // unsigned decimal: digits up to the first other character (none reads 0)
    kArgText,      // a text of `lo`..`hi` characters, copied with its terminator
};

// Bounds of a number row (combine): the value, or with kBoundInt the value
// truncated toward zero, or with kBoundAbs its absolute value, is compared.
enum ArgBound : uint8_t {
    kBoundLoIncl = 1,  // value >= lo
    kBoundLoExcl = 2,  // value > lo
    kBoundHiIncl = 4,  // value <= hi
    kBoundHiExcl = 8,  // value < hi
    kBoundAbs = 16,    // compare |value|
    kBoundInt = 32,    // compare and store (int) value
};

enum ArgStore : uint8_t { kStoreNone, kStoreI32, kStoreU8, kStoreU16, kStoreF64, kStoreF32, kStoreText };

struct ArgRule {
    ArgKind kind = kArgAtof;
    const char* const* table = nullptr;  // keyword rows
    int rows = 0;
    int firstRow = 0;  // keyword rows accepted: firstRow..lastRow (lastRow -1: all)
    int lastRow = -1;
    double lo = 0, hi = 0;  // number bounds, or the text length bounds
    uint8_t bounds = 0;
    uint8_t optional = 0;
    ArgStore store = kStoreNone;
    uint16_t offset = 0;       // where the value goes in the record
    uint16_t room = 0;         // bytes of a text field
    const char* empty = "";    // message of a missing word
    const char* invalid = "";  // message of a refused word
};

// Reads the rows in turn from the parse's next word.  -1 when every required row
// was read (the rows read in `read`, when given), -2 with the row's message.
int NVTReadArgs(NvtParse* parse, const ArgRule* rules, int count, void* record, char* error,
                int* read = nullptr);

// One word as a number row would read it: 1 with the value, 0 refused.
int NVTArgNumber(const ArgRule& rule, const char* word, double* value);
// An unsigned decimal: the digits up to the first other character, 0 without digits.
uint32_t NVTUnsigned(const char* word);
// A number truncated toward zero, held within 64 bits (NaN reads 0): the
// integer conversion every parser uses, so an out-of-range number never
// overflows a conversion.
int64_t NVTToInteger(double v);
// The strict number of a word, 1 with the value or 0.
int NVTAtofWord(const char* word, double* value);
