/*
 * Identifies an incoming sentence by its characters 3 to 5 and reads the fields of a CTR sentence
 * into a record. The row found by PtlRN_GetFrameID also indexes the head texts. PtlRN_GetCTR
 * parses its own copy and does not check the id, so the caller identifies the sentence first.
 */
#include "ptl/rnss_input.h"

#include <cstring>

#include "ptl/asc_codec.h"
#include "runtime/trace.h"

namespace {

// The input id table: the id and a blank, then two rows of zero bytes.
constexpr char m_pBd2Id[3][4] = {{'C', 'T', 'R', ' '}, {0, 0, 0, 0}, {0, 0, 0, 0}};
constexpr const char* kHeads[3] = {"CTR", "", ""};

}  // namespace

int PtlRN_GetFrameID(const char* sentence) {
    if (!sentence) {
        OruLogTrace(0, "ptl/PtlRNSS", __LINE__, "pData != NULL");
        return -1;
    }
    char id[3] = {0, 0, 0};
    bool ended = false;
    for (int i = 0; i < 6; ++i) {
        // Once the terminator is seen no later byte is read, so short text is allowed: $CC gives
        // three zero bytes and row 1, while $ccctr gives row 0.
        if (!ended && sentence[i] == 0) ended = true;
        if (i >= 3) {
            const char c = ended ? 0 : sentence[i];
            id[i - 3] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    for (int row = 0; row < 3; ++row) {
        if (std::memcmp(id, m_pBd2Id[row], 3) == 0) return row;
    }
    return -7;
}

const char* PtlRN_GetSentHead(int index) {
    return index >= 0 && index < 3 ? kHeads[index] : "UnKnown";
}

int PtlRN_GetCTR(const char* sentence, int length, CtrRecord* record) {
    if (!sentence || !record) return -1;
    if (length > kRnssInputMax) return -5;
    if (length < 0) return -1;
    char copy[kRnssInputMax + 1];
    std::memcpy(copy, sentence, static_cast<size_t>(length));
    copy[length] = 0;
    // The fields end at the checksum mark: its digits are no field.
    if (char* star = std::strchr(copy, '*')) *star = 0;
    Asc_GetInit(copy);
    // The fields go into a local first, so a failed read leaves the caller's record untouched.
    CtrRecord r{};
    Asc_GetOruTypeU32(&r.mode, kAscU32);
    Asc_GetOruTypeU32(&r.subMode, kAscU32);
    Asc_GetOruTypeF64(&r.value, kAscF64);
    if (!Asc_GetStatus()) {
        OruLogTrace(0, "ptl/PtlRNSS", __LINE__, "Asc_GetStatus()");
        return -1;
    }
    *record = r;
    return 0;
}
