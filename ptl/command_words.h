// Small helpers the parsers of the INS, maintenance and no-effect commands
// share: starting a parse, refusing with a message, building argument rows and
// reading one word at a time.
#pragma once

#include <cstddef>
#include <cstring>

#include "ptl/command_args.h"
#include "ptl/command_parse.h"

namespace cmdw {

// The parse of the line, or false with an empty message (traced).
bool Begin(NvtParse* p, const char* line, int length, char* error, const char* file, int at);

inline int Refuse(char* error, const char* message) {
    NVTSetError(error, message);
    return eNvtERR;
}

// The next word, or false when none is left.
inline bool Next(NvtParse* p, char* word) {
    return NVTGetStr(p, word) == eNvtOK;
}

inline ArgRule Keyword(const char* const* table, int rows, const char* empty, const char* invalid,
                       ArgStore store = kStoreI32, uint16_t offset = 0, int first = 0, int last = -1) {
    return ArgRule{.kind = kArgKeyword,
                   .table = table,
                   .rows = rows,
                   .firstRow = first,
                   .lastRow = last,
                   .store = store,
                   .offset = offset,
                   .empty = empty,
                   .invalid = invalid};
}

inline ArgRule Number(double lo, double hi, uint8_t bounds, const char* empty, const char* invalid,
                      ArgStore store = kStoreNone, uint16_t offset = 0, uint8_t optional = 0,
                      ArgKind kind = kArgAtof) {
    return ArgRule{.kind = kind,
                   .lo = lo,
                   .hi = hi,
                   .bounds = bounds,
                   .optional = optional,
                   .store = store,
                   .offset = offset,
                   .empty = empty,
                   .invalid = invalid};
}

inline ArgRule Text(size_t lo, size_t hi, const char* empty, const char* invalid, uint16_t offset,
                    uint16_t room, uint8_t optional = 0) {
    return ArgRule{.kind = kArgText,
                   .lo = static_cast<double>(lo),
                   .hi = static_cast<double>(hi),
                   .optional = optional,
                   .store = kStoreText,
                   .offset = offset,
                   .room = room,
                   .empty = empty,
                   .invalid = invalid};
}

inline ArgRule Optional(ArgRule r) {
    r.optional = 1;
    return r;
}

constexpr uint8_t kIncl = kBoundLoIncl | kBoundHiIncl;
constexpr uint8_t kAbsIncl = kBoundAbs | kBoundHiIncl;

// Reads the rows from a fresh parse of the line; -4 when the first row is
// optional and its word is missing.
int ReadLine(const char* line, int length, void* record, char* error, const ArgRule* rules, int count);

template <size_t N>
int ReadLine(const char* line, int length, void* record, char* error, const ArgRule (&rules)[N]) {
    return ReadLine(line, length, record, error, rules, static_cast<int>(N));
}

}  // namespace cmdw
