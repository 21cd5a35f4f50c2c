/*
 * Splits a private copy of a command line into words and turns single words into table rows,
 * numbers or address bytes. NVTInit has to come first: it copies the line and steps past the
 * command word, so that the following NVTGetStr calls deliver the arguments one by one from the
 * stored position. Names are looked up either by the linear walk of CompareStr or through a
 * NameIndex, which NVTGetFrameID uses on the raw line without needing an NvtParse.
 */
#include "ptl/command_parse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ptl/command_tables.h"
#include "runtime/trace.h"

namespace {

bool IsDelim(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Takes the next word of [text, text + length) from *pos into word (cut to
// kNvtWord - 1 characters); false when none is left.
bool NextWord(const char* text, int length, int* pos, char* word) {
    int p = *pos;
    while (p < length && (IsDelim(text[p]) || text[p] == 0)) {
        // Moving the position to the end makes later calls report "no word" as well, instead of
        // reading on behind the zero byte.
        if (text[p] == 0) {  // the copy ends at its first zero byte
            *pos = length;
            return false;
        }
        ++p;
    }
    if (p >= length) {
        *pos = length;
        return false;
    }
    int n = 0;
    while (p < length && text[p] != 0 && !IsDelim(text[p])) {
        // Characters beyond the limit are dropped but still consumed, so the tail of an overlong
        // word does not come back as the next word.
        if (n < kNvtWord - 1) word[n++] = text[p];
        ++p;
    }
    word[n] = 0;
    *pos = p;
    return true;
}

}  // namespace

void NVTSetError(char* error, const char* message) {
    if (!error) return;
    std::strncpy(error, message ? message : "", kNvtErrorText - 1);
    error[kNvtErrorText - 1] = 0;
}

int NVTInit(NvtParse* parse, const char* line, int length) {
    if (!parse || !line || length < 1 || length > kNvtFrameMax) return eNvtERR;
    // Clears one byte more than the line holds, which terminates the copy; at the longest length
    // of 8192 that is the last byte of the buffer.
    std::memset(parse->buffer, 0, static_cast<size_t>(length) + 1);
    std::memcpy(parse->buffer, line, static_cast<size_t>(length));
    parse->length = length;
    parse->position = 0;
    NVTFillCOMType();
    char word[kNvtWord];
    return NextWord(parse->buffer, parse->length, &parse->position, word) ? eNvtOK : eNvtERR;
}

int NVTGetStr(NvtParse* parse, char* word) {
    if (!parse || !word) return eNvtERR;
    if (!NextWord(parse->buffer, parse->length, &parse->position, word)) {
        word[0] = 0;
        return eNvtERR;
    }
    return eNvtOK;
}

// Only the word is upper-cased, so a table row containing lower-case letters can't match. Null and
// empty rows are skipped but keep their number.
int CompareStr(const char* word, const char* const* table, int rows) {
    if (!word || !word[0] || !table) return eNvtERR;
    char upper[kNvtWord];
    int n = 0;
    for (; word[n] && n < kNvtWord - 1; ++n) upper[n] = Upper(word[n]);
    upper[n] = 0;
    for (int i = 0; i < rows; ++i) {
        if (table[i] && table[i][0] && std::strcmp(upper, table[i]) == 0) return i;
    }
    return eNvtERR;
}

uint32_t NameIndex::Hash(std::string_view name) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

NameIndex::NameIndex(const char* const* table, int rows) {
    // A power of two lets mask_ replace a modulo, and at least twice as many slots as rows
    // guarantees a free slot, which is what ends the probe loops here and in Find. 100 rows give
    // 256 slots.
    size_t size = 8;
    while (size < 2 * static_cast<size_t>(std::max(rows, 0))) size *= 2;
    slots_.resize(size);
    mask_ = static_cast<uint32_t>(size - 1);
    for (int i = 0; table && i < rows; ++i) {
        if (!table[i] || !table[i][0]) continue;
        const std::string_view name(table[i]);
        for (uint32_t at = Hash(name) & mask_;; at = (at + 1) & mask_) {
            Entry& e = slots_[at];
            if (e.name.empty()) {
                // The entry holds a view of the table's own text, not a copy.
                e = Entry{name, i};
                break;
            }
            if (e.name == name) break;  // the first row of equal names stays
        }
    }
}

int NameIndex::Find(const char* word) const {
    if (!word || !word[0]) return eNvtERR;
    char upper[kNvtWord];
    int n = 0;
    for (; word[n] && n < kNvtWord - 1; ++n) upper[n] = Upper(word[n]);
    const std::string_view key(upper, static_cast<size_t>(n));
    for (uint32_t at = Hash(key) & mask_;; at = (at + 1) & mask_) {
        const Entry& e = slots_[at];
        // Entries are not removed, so a free slot on the probe path proves that the name is
        // absent.
        if (e.name.empty()) return eNvtERR;
        if (e.name == key) return e.row;
    }
}

int ToUpperWord(char* text) {
    if (!text) return 0;
    int n = 0;
    for (; text[n]; ++n) text[n] = Upper(text[n]);
    return n;
}

int ExtractParity(char* word) {
    static const char* const k[] = {"N", "E", "O"};
    ToUpperWord(word);
    return CompareStr(word, k, 3);
}

int ExtractHandshake(char* word) {
    static const char* const k[] = {"N", "XON", "CTS"};
    ToUpperWord(word);
    return CompareStr(word, k, 3);
}

int ExtractOnOff(char* word) {
    static const char* const k[] = {"OFF", "ON"};
    ToUpperWord(word);
    return CompareStr(word, k, 2);
}

int ExtractTrigger(const char* word) {
    return CompareStr(word, m_pTrigger, kTriggerNum);
}

int ATOF(const char* text, int length, double* value) {
    if (!text || !value) {
        OruLogTrace(0, "ptl/command_parse", __LINE__, "pSrc != NULL && pV != NULL");
        return -1;
    }
    if (length < 1) {
        *value = 0.0;
        return 1;
    }
    bool allZero = true;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        const bool ok =
            (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e' || c == 0;
        if (!ok) return 0;
        if (c != '0' && c != '.' && c != 0) allZero = false;
    }
    // Zero is settled here because the branch without an exponent treats a zero result as a
    // failure. "0.00", "." and a field of zero bytes give 0.0.
    if (allZero) {
        *value = 0.0;
        return 1;
    }
    // The text up to its terminating zero (within the examined bytes).
    int end = 0;
    while (end < length && text[end]) ++end;
    int ePos = -1, eCount = 0;
    for (int i = 0; i < end; ++i) {
        if (text[i] == 'E' || text[i] == 'e') {
            ++eCount;
            ePos = i;
        }
    }
    if (eCount > 1) return 0;
    char work[64];
    if (eCount == 0) {
        // The standard reading of the longest leading number; a long text is cut
        // to what a double can carry anyway.
        const int n = end < static_cast<int>(sizeof work) - 1 ? end : static_cast<int>(sizeof work) - 1;
        std::memcpy(work, text, static_cast<size_t>(n));
        work[n] = 0;
        const double v = std::strtod(work, nullptr);
        // strtod also returns zero when it finds no number, as in "+-", so zero is refused; "-0"
        // is refused with it, because its sign cleared allZero.
        if (v == 0.0) return 0;
        *value = v;
        return 1;
    }
    const int mantLen = ePos;
    const int expLen = end - ePos - 1;
    // Both sides of the exponent letter need text: "E5" and "5E" are refused, while "1.5E3" has a
    // mantissa of 3 characters and an exponent of 1 and gives 1500.
    if (mantLen < 1 || expLen < 1) return 0;
    if (mantLen > 15 || expLen > 7) return 0;
    int dots = 0;
    for (int i = 0; i < mantLen; ++i) dots += text[i] == '.';
    if (dots > 1) return 0;
    for (int i = ePos + 1; i < end; ++i) {
        if (text[i] == '.') return 0;
    }
    std::memcpy(work, text, static_cast<size_t>(mantLen));
    work[mantLen] = 0;
    const double mant = std::strtod(work, nullptr);
    std::memcpy(work, text + ePos + 1, static_cast<size_t>(expLen));
    work[expLen] = 0;
    const long exponent = std::strtol(work, nullptr, 10);
    if (exponent < -128 || exponent > 127) return 0;
    *value = mant * std::pow(10.0, static_cast<double>(exponent));
    return 1;
}

int ParseIP(char* text, uint8_t* address) {
    if (!text || !address) return eNvtERR;
    if (ToUpperWord(text) == 0) return eNvtERR;
    const char* fields[4];
    int lengths[4];
    int count = 0;
    const char* p = text;
    while (count < 4) {
        const char* dot = std::strchr(p, '.');
        const int n = dot ? static_cast<int>(dot - p) : static_cast<int>(std::strlen(p));
        // field below has 32 bytes, so 31 characters still leave room for the terminator.
        if (n > 31) return eNvtERR;
        fields[count] = p;
        lengths[count] = n;
        ++count;
        if (!dot) break;
        p = dot + 1;
        // "1.2.3." stops with three fields and is refused, whereas an empty field in the middle is
        // kept with length 0, which ATOF reads as 0: "1..2.3" gives 1.0.2.3.
        if (*p == 0) break;  // the text ends right after a "."
    }
    if (count < 4) return eNvtERR;
    for (int i = 0; i < 4; ++i) {
        char field[32];
        std::memcpy(field, fields[i], static_cast<size_t>(lengths[i]));
        field[lengths[i]] = 0;
        double v = 0.0;
        if (ATOF(field, lengths[i], &v) != 1) return eNvtERR;
        // A field may carry an exponent and so a fraction: "25E-1" is 2.5 and is stored as 2.
        const double t = std::trunc(v);
        if (!(t >= 0.0 && t <= 255.0)) return eNvtERR;
        address[i] = static_cast<uint8_t>(t);
    }
    return eNvtOK;
}

int NVTGetFrameID(const char* line, int length, char* error) {
    if (!line || length <= 0 || length > kNvtFrameMax) {
        OruLogTrace(0, "ptl/command_parse", __LINE__,
                    "pData != NULL && bytelen > 0 && bytelen <= MAX_NOVATEL_FRAME_LEN");
        return eNvtERR;
    }
    int pos = 0;
    char word[kNvtWord];
    if (!NextWord(line, length, &pos, word)) return eNvtERR;
    // Built on the first call that reaches this line and then shared; Find does not modify it.
    static const NameIndex commands(m_pCommandName, kCommandNum);
    const int row = commands.Find(word);
    if (row < 0) {
        NVTSetError(error, m_pNvtErrorType[kErrInvalidMessageId]);
        return eNvtERR;
    }
    return row;
}

const char* NVTGetFrameStr(int row) {
    return row >= 0 && row < kCommandNum ? m_pCommandName[row] : "eNvtERR";
}

int CheckFreq() {
    return 1;
}
