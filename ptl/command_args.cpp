/*
 * Walks a table of argument rows over the words of a parse, converting and checking a word by its
 * row's kind before storing the value at the row's byte offset in the record. NVTReadArgs drives
 * the walk and stops at the first refusal, so the rows before it have already changed the record.
 * Numbers go through NVTArgNumber, and the integer stores narrow them through NVTToInteger.
 */
#include "ptl/command_args.h"

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

// Reads "12ab" as 12 and "-5" as 0, since the loop stops at the first non-digit. The sum wraps at
// 32 bits: "4294967296" gives 0.
uint32_t NVTUnsigned(const char* word) {
    uint32_t v = 0;
    for (const char* p = word; *p >= '0' && *p <= '9'; ++p) v = v * 10u + static_cast<uint32_t>(*p - '0');
    return v;
}

int NVTAtofWord(const char* word, double* value) {
    const int n = static_cast<int>(strnlen(word, kNvtWord));
    return ATOF(word, n, value) == 1 ? 1 : 0;
}

int NVTArgNumber(const ArgRule& r, const char* word, double* value) {
    double v = 0;
    switch (r.kind) {
        case kArgAtof:
            if (!NVTAtofWord(word, &v)) return 0;
            break;
        case kArgCNumber:
            v = std::strtod(word, nullptr);
            break;
        case kArgUnsigned:
            v = NVTUnsigned(word);
            break;
        default:
            return 0;
    }
    // Truncation comes before the tests, so -0.5 against an inclusive lower bound of 0 passes as
    // zero.
    if (r.bounds & kBoundInt) v = std::trunc(v);
    const double c = (r.bounds & kBoundAbs) ? std::fabs(v) : v;
    // The comparisons are written negated so that a NaN, which strtod can return for a kArgCNumber
    // word, fails whichever bound is set.
    if ((r.bounds & kBoundLoIncl) && !(c >= r.lo)) return 0;
    if ((r.bounds & kBoundLoExcl) && !(c > r.lo)) return 0;
    if ((r.bounds & kBoundHiIncl) && !(c <= r.hi)) return 0;
    if ((r.bounds & kBoundHiExcl) && !(c < r.hi)) return 0;
    *value = v;
    return 1;
}

int64_t NVTToInteger(double v) {
    if (!(v == v)) return 0;  // NaN
    // 9.2e18 lies just under 2^63 (about 9.223e18), which keeps the cast below in range; a double
    // outside the range would make it undefined.
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

namespace {

int32_t ToInt32(double v) {
    const int64_t x = NVTToInteger(v);
    return x > INT32_MAX ? INT32_MAX : (x < INT32_MIN ? INT32_MIN : static_cast<int32_t>(x));
}

void Store(const ArgRule& r, void* record, double v, const char* text) {
    if (!record || r.store == kStoreNone) return;
    unsigned char* at = static_cast<unsigned char*>(record) + r.offset;
    switch (r.store) {
        case kStoreI32: {
            const int32_t x = ToInt32(v);
            std::memcpy(at, &x, sizeof x);
            break;
        }
        case kStoreU8: {
            const uint8_t x = static_cast<uint8_t>(NVTToInteger(v));
            std::memcpy(at, &x, sizeof x);
            break;
        }
        case kStoreU16: {
            const uint16_t x = static_cast<uint16_t>(NVTToInteger(v));
            std::memcpy(at, &x, sizeof x);
            break;
        }
        case kStoreF64:
            std::memcpy(at, &v, sizeof v);
            break;
        case kStoreF32: {
            const float x = static_cast<float>(v);
            std::memcpy(at, &x, sizeof x);
            break;
        }
        case kStoreText: {
            // `room` counts the terminator: 32 allows 31 characters and the zero written after
            // them.
            const size_t n = strnlen(text, r.room ? r.room - 1u : 0u);
            std::memcpy(at, text, n);
            at[n] = 0;
            break;
        }
        default:
            break;
    }
}

}  // namespace

int NVTReadArgs(NvtParse* parse, const ArgRule* rules, int count, void* record, char* error, int* read) {
    char word[kNvtWord];
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const ArgRule& r = rules[i];
        if (NVTGetStr(parse, word) != eNvtOK) {
            if (r.optional) break;
            NVTSetError(error, r.empty);
            return eNvtERR;
        }
        double v = 0;
        bool ok = false;
        switch (r.kind) {
            case kArgKeyword: {
                const int row = CompareStr(word, r.table, r.rows);
                // CompareStr's -2 for an unknown word falls below firstRow and is refused here.
                ok = row >= r.firstRow && (r.lastRow < 0 || row <= r.lastRow);
                v = row;
                break;
            }
            case kArgText: {
                const double n = static_cast<double>(strnlen(word, kNvtWord));
                ok = n >= r.lo && n <= r.hi;
                break;
            }
            default:
                ok = NVTArgNumber(r, word, &v) == 1;
                break;
        }
        if (!ok) {
            NVTSetError(error, r.invalid);
            return eNvtERR;
        }
        // Stored after the check, so a refused word leaves its own field unchanged.
        Store(r, record, v, word);
        ++done;
    }
    if (read) *read = done;
    return eNvtOK;
}
