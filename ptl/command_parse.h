// The word reader of command lines and the small readers every command parser
// shares: word matching, the strict number reader ATOF, the dotted address
// reader ParseIP and the command lookup.
//
// A parse works on its own copy of the line (NvtParse, on the caller's stack)
// and keeps its own position in it, so parses in different tasks never share a
// tokenizer.  Words are separated by runs of spaces, CR and LF; commas and tabs
// are ordinary characters.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

constexpr int kNvtFrameMax = 8192;  // longest command line
constexpr int kNvtWord = 512;       // a word field; longer words are cut to 511
constexpr int kNvtErrorText = 128;  // error text of a reply; messages of at most 127

// Command-layer results.
constexpr int eNvtOK = -1;
constexpr int eNvtERR = -2;
constexpr int eNvtNOLF = -3;
constexpr int eNvtEMPTY = -4;

// One parse: the copy of the line and the position of the next word.
struct NvtParse {
    char buffer[kNvtFrameMax + 1];
    int length;
    int position;
};

// Copies the line (at most 8,192 bytes), fills the log-name copy when not done
// yet and takes the command word.  -1, or -2 for a missing parse or line, a
// length outside 1-8,192 or a line without a word.
int NVTInit(NvtParse* parse, const char* line, int length);
// The next word into `word` (kNvtWord bytes, zero-terminated): -1, or -2 when
// no word is left.
int NVTGetStr(NvtParse* parse, char* word);

// Row of the first row equal to the upper-cased word; -2 for an empty word or no
// equal row.  The word is not changed.
int CompareStr(const char* word, const char* const* table, int rows);

// An index of a name table, built once, for the tables looked up per line (the
// command, log, port and log-group names): Find gives exactly what CompareStr
// gives over the same rows, by one hash probe instead of a walk of the table.
// The table's texts must outlive the index and not change.
class NameIndex {
  public:
    NameIndex(const char* const* table, int rows);
    int Find(const char* word) const;

  private:
    struct Entry {
        std::string_view name;  // empty: a free slot
        int row = -1;
    };
    static uint32_t Hash(std::string_view name);
    std::vector<Entry> slots_;  // open addressing; of equal names only the first row
    uint32_t mask_ = 0;
};

// Upper-cases ASCII letters in place; the length.
int ToUpperWord(char* text);
int ExtractParity(char* word);         // "N" 0, "E" 1, "O" 2, else -2
int ExtractHandshake(char* word);      // "N" 0, "XON" 1, "CTS" 2, else -2
int ExtractOnOff(char* word);          // "OFF" 0, "ON" 1, else -2
int ExtractTrigger(const char* word);  // row of m_pTrigger, else -2

// 1 with the value written, 0 refused (value untouched), -1 for a missing text
// or value place.  `length` bytes of the zero-padded field are examined.  With
// an exponent letter the mantissa holds at most 15 characters, the exponent at
// most 7, and the exponent lies within -128..127.
int ATOF(const char* text, int length, double* value);
// -1 with the four address bytes written in order, or -2 (earlier bytes may be
// written).  The text is upper-cased in place.
int ParseIP(char* text, uint8_t* address);

// The command row of the line's first word, or -2: the error text becomes
// "Invalid Message ID" for an unknown word and is left alone for a missing line,
// a length outside 1-8,192 or a line without a word.
int NVTGetFrameID(const char* line, int length, char* error);
const char* NVTGetFrameStr(int row);  // "eNvtERR" outside 0-166
int CheckFreq();                      // 1

// Copies at most 127 characters of a message into an error text.
void NVTSetError(char* error, const char* message);
