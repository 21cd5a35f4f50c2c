// The argument grammar table and the frequency-set readers and checks of the
// settings parsers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "ptl/command_args.h"
#include "ptl/command_settings.h"
#include "ptl/command_tables.h"

namespace {

// The target the rules write into through offsetof, with one member per storage kind. A rule's
// store kind has to match the type of the member at its offset, as the reader sees only an untyped
// pointer.
struct Rec {
    int32_t row;
    double number;
    uint16_t small;
    char text[8];
};

// Reads the words after a command word with the given rules.
int Read(const std::string& args, const ArgRule* rules, int n, Rec* rec, char* error, int* read) {
    // NVTInit takes the first word as the command, so the dummy CMD is needed to make the reading
    // start at the first argument.
    const std::string line = "CMD " + args + "\r\n";
    NvtParse p;
    // -99 lies outside the results under test, -1 for accepted and -2 for refused, so a failed
    // setup cannot pass for either.
    if (NVTInit(&p, line.data(), static_cast<int>(line.size())) != eNvtOK) return -99;
    return NVTReadArgs(&p, rules, n, rec, error, read);
}

TEST(ArgumentGrammar, RowsOfEveryKindWithTheirMessages) {
    // The first rule has firstRow 1: LOW is in the table but is refused as invalid, and the stored
    // number stays the table row, so MID gives 1 and HIGH gives 2.
    const char* const kWords[3] = {"LOW", "MID", "HIGH"};
    // clang-format off
    const ArgRule rules[] = {
        {.kind = kArgKeyword, .table = kWords, .rows = 3, .firstRow = 1, .store = kStoreI32, .offset = offsetof(Rec, row), .empty = "Empty level", .invalid = "Invalid level"},
        {.kind = kArgAtof, .lo = 0, .hi = 10, .bounds = kBoundLoExcl | kBoundHiIncl | kBoundInt, .store = kStoreF64, .offset = offsetof(Rec, number), .empty = "Empty count", .invalid = "Invalid count"},
        {.kind = kArgUnsigned, .lo = 0, .hi = 65535, .bounds = kBoundHiIncl, .optional = 1, .store = kStoreU16, .offset = offsetof(Rec, small), .invalid = "Invalid port"},
        {.kind = kArgText, .lo = 1, .hi = 4, .optional = 1, .store = kStoreText, .offset = offsetof(Rec, text), .room = 8, .invalid = "Invalid id"},
    };
    // clang-format on
    struct Case {
        // One argument line and the state it must leave. The last four members are expected after
        // a refusal too, because arguments are stored one by one as they are read.
        std::string args;
        int result, read;
        std::string error;
        int32_t row;
        double number;
        uint16_t small;
        std::string text;
    };
    // Traces of the rules: 10.9 is cut to 10 before the bounds are tested, so it passes a limit of
    // 10, while 0.9 becomes 0 and fails the exclusive lower bound. "HIGH 3 65536" is refused at
    // the port, but row 2 and number 3 are already in the record. Optional arguments that are
    // absent keep their zero and do not count in read.
    const Case cases[] = {
        {"", -2, 0, "Empty level", 0, 0, 0, ""},
        {"low 3", -2, 0, "Invalid level", 0, 0, 0, ""},  // row 0 is outside the accepted rows
        {"mid", -2, 0, "Empty count", 1, 0, 0, ""},
        {"HIGH 0.9", -2, 0, "Invalid count", 2, 0, 0, ""},  // (int) 0.9 is 0: not above 0
        {"HIGH 10.9", -1, 2, "", 2, 10, 0, ""},
        {"HIGH 11", -2, 0, "Invalid count", 2, 0, 0, ""},
        {"HIGH 3x", -2, 0, "Invalid count", 2, 0, 0, ""},  // ATOF refuses the text
        {"HIGH 3 2101abc", -1, 3, "", 2, 3, 2101, ""},     // digits up to the first other character
        {"HIGH 3 65536", -2, 0, "Invalid port", 2, 3, 0, ""},
        {"HIGH 3 x ABCD", -1, 4, "", 2, 3, 0, "ABCD"},  // no digits reads 0
        {"HIGH 3 1 ABCDE", -2, 0, "Invalid id", 2, 3, 1, ""},
    };
    for (const Case& c : cases) {
        // A zeroed record for each case, so that a member the reader never reached compares as 0
        // or empty.
        Rec rec{};
        char error[kNvtErrorText] = {};
        int read = -1;
        EXPECT_EQ(Read(c.args, rules, 4, &rec, error, &read), c.result) << c.args;
        EXPECT_EQ(std::string(error), c.error) << c.args;
        // The number of arguments read is checked only for accepted lines.
        if (c.result == -1) {
            EXPECT_EQ(read, c.read) << c.args;
        }
        EXPECT_EQ(rec.row, c.row) << c.args;
        EXPECT_EQ(rec.number, c.number) << c.args;
        EXPECT_EQ(rec.small, c.small) << c.args;
        EXPECT_EQ(std::string(rec.text), c.text) << c.args;
    }
    // Absolute bounds.
    const ArgRule absRule{.kind = kArgAtof,
                          .hi = 90,
                          .bounds = kBoundAbs | kBoundHiIncl,
                          .store = kStoreF64,
                          .offset = offsetof(Rec, number),
                          .invalid = "Invalid angle"};
    // With kBoundAbs the size of the number is compared and the sign ignored, so the single limit
    // of 90 also covers the negative side: -90 passes and -91 does not.
    for (const auto& [w, ok] :
         {std::pair<std::string, bool>{"-90", true}, {"90.0001", false}, {"-91", false}}) {
        double v = 0;
        EXPECT_EQ(NVTArgNumber(absRule, w.c_str(), &v), ok ? 1 : 0) << w;
    }
}

// Names may follow each other directly or with commas between them, in either case of letters, and
// empty fields are skipped. Where one name begins another the longer one must win: "L1L1C" is 0x8
// for L1 plus 0x10000 for L1C.
TEST(FrequencySets, SignalListsAndTheirSeparators) {
    struct Case {
        std::string text;
        int result;
        uint32_t mask;
    };
    const Case cases[] = {
        {"B1IL1G1E1", -1, 0x289},      {"b1i,l1,g1", -1, 0x89}, {"L1L1C", -1, 0x10008},
        {"B1IB2IB3IB2A", -1, 0x4007},  {"E5BE5A", -1, 0xC00},   {"NONE", -1, 0},
        {"L1,,G1", -1, 0x88},          {"L3", -2, 0},           {"L", -2, 0},
        {std::string(46, 'A'), -2, 0}, {"L1X", -2, 0},
    };
    for (const Case& c : cases) {
        // The odd start value proves that the mask is written on refusal as well: "L1X" starts
        // with a good name and still ends with mask 0.
        uint32_t mask = 123;
        EXPECT_EQ(ExtFREQ(c.text.c_str(), &mask), c.result) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
    }
    char text[128];
    // The names come out in a fixed order that is not the order of the bits: L1C is bit 16 but
    // stands right after L1, which is bit 3.
    GetFreqStr(0x1FFFF, text);
    EXPECT_STREQ(text, "B1IB2IB3IB1CB2AB2BL1L1CL2CL2PL5G1G2E1E5BE5AI5");
    // text still holds the long list, so this also shows that a zero mask writes an empty string.
    GetFreqStr(0, text);
    EXPECT_STREQ(text, "");
    // Unlike the signal names, each system name has a space in front, so the text starts with one.
    GetSysStr(0x7F, text);
    EXPECT_STREQ(text, " GPS GLONASS GALILEO BEIDOU QZSS SBAS IRNSS");
}

// The tests run in the order compatibility, first frequency, conflicts, and only the first failure
// is reported. The mask with L1, L1C, E1 and 0x100 for system 0 has a conflict as well, yet the
// message is the one about compatibility.
TEST(FrequencySets, ChecksInOrderFirstFailureDecides) {
    struct Case {
        uint32_t mask;
        int system;           // row of m_pSysName
        std::string message;  // empty: accepted
    };
    // 0x57FB is a wide mask that passes because it leaves out one member of each conflicting set:
    // it has B1I, B2I and B2A but not B3I (0x4), L1 without L1C (0x10000), no B2B (0x8000), and
    // 0x400 without 0x800.
    const Case cases[] = {
        {0x200, 0, "~~~Frequence are not compatible with System.\r\n"},  // E1 for GPS
        {0x8, 10, "~~~Frequence are not compatible with System.\r\n"},   // L1 for BDS-2
        {0x2, 11, "~~~Frequence are not compatible with System.\r\n"},   // B2I for BDS-3
        {0x80, 2, ""},                                                   // SBAS: no test
        {0x10, 0, "~~~Must Contain First Frequence.\r\n"},
        {0x10, 2, "~~~Must Contain First Frequence.\r\n"},  // also without the compatibility test
        {0x100, 7, "~~~Must Contain First Frequence.\r\n"},
        {0x400, 7, "~~~Must Contain First Frequence.\r\n"},
        {0x4000, 7, "~~~Must Contain First Frequence.\r\n"},
        {0x10008, 7, "Conflict freqs: L1 and L1C\r\n"},
        {0xC001, 7, "Conflict freqs: B2A and B2B\r\n"},
        {0x4007, 7, "Conflict freqs: B2 and B3 and B2A\r\n"},
        {0x8007, 7, "Conflict freqs: B2 and B3 and B2B\r\n"},
        {0xE00, 7, "Conflict freqs: E5A and E5B\r\n"},
        {0x10008 | 0x200 | 0x100, 0, "~~~Frequence are not compatible with System.\r\n"},
        {0x57FB, 7, ""},
        {0xA05, 7, ""},
        {0x2001 | 0x4000, 11, ""},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since an accepted mask must leave the message empty and an old
        // text would hide that.
        char message[kNvtErrorText] = {};
        EXPECT_EQ(CheckObsFreqs(c.mask, c.system, message), c.message.empty() ? 1 : 0) << std::hex << c.mask;
        EXPECT_EQ(std::string(message), c.message) << std::hex << c.mask;
    }
}

TEST(BoardRecord, EncodesLittleEndianFieldByField) {
    BoardInfo b{};
    b.type = 0x01020304;
    // Exactly 12 characters without a terminating zero, so the field has to be handled by length
    // and not as a string.
    std::memcpy(b.batch, "ABCDEFGHIJKL", 12);
    uint8_t out[20];
    BoardInfo_Encode(b, out);
    // The type 0x01020304 starts with its lowest byte, the batch follows at offset 4, and the last
    // four bytes are zero because the record was zeroed before it was filled.
    const uint8_t want[20] = {4,   3,   2,   1,   'A', 'B', 'C', 'D', 'E', 'F',
                              'G', 'H', 'I', 'J', 'K', 'L', 0,   0,   0,   0};
    EXPECT_EQ(std::memcmp(out, want, 20), 0);
    BoardInfo back{};
    // Decoding must undo the encoding, which catches the case where both agree on the layout but
    // one drops a field.
    BoardInfo_Decode(out, &back);
    EXPECT_EQ(back.type, b.type);
    EXPECT_EQ(std::memcmp(back.batch, b.batch, 12), 0);
}

}  // namespace
