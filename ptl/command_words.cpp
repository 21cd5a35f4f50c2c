/*
 * Starts a parse and drives a whole rule table over one line, folding the outcome into a single
 * status code.
 */
#include "ptl/command_words.h"

#include "runtime/trace.h"

namespace cmdw {

bool Begin(NvtParse* p, const char* line, int length, char* error, const char* file, int at) {
    if (NVTInit(p, line, length) == eNvtOK) return true;
    OruLogTrace(0, file, at, "NVTInit(pMal, pData, maxBytelen) == eNvtOK");
    NVTSetError(error, "");
    return false;
}

int ReadLine(const char* line, int length, void* record, char* error, const ArgRule* rules, int count) {
    NvtParse p;
    if (!Begin(&p, line, length, error, "ptl/command_words", __LINE__)) return eNvtERR;
    int read = 0;
    if (NVTReadArgs(&p, rules, count, record, error, &read) == eNvtERR) return eNvtERR;
    // The count test comes before rules[0] because an empty table has no first row.
    if (read == 0 && count > 0 && rules[0].optional) return eNvtEMPTY;
    return eNvtOK;
}

}  // namespace cmdw
