/*
 * Checks a writer of comma-separated sentences, the matching field reader and some byte and number
 * helpers. A writer test opens an empty sentence with Asc_SetInit(1), appends fields, and lets a
 * tail call copy the text out with its checksum. A reader test loads a sentence with Asc_GetInit
 * and then takes its fields from left to right. Writer and reader each keep hidden per-thread
 * state with an ok flag that a bad call clears, so the tests check that flag as well as the text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "ptl/asc_codec.h"

namespace {

// The sentence built so far, closed with the XOR tail.
std::string Close() {
    // The tail call still copies the partial sentence when the ok flag is clear, which the failure
    // tests rely on. A refused tail returns 0 and gives an empty string here.
    char out[kAscBufSize];
    int n = Asc_SetCrcTail(out);
    return std::string(out, static_cast<size_t>(n));
}

// The sentence without its tail ("*hh\r\n").
std::string Body() {
    // The tail is five characters long: the star, two digits, CR and LF. Anything shorter cannot
    // hold a tail and is returned as it is.
    std::string s = Close();
    return s.size() >= 5 ? s.substr(0, s.size() - 5) : s;
}

// 1 while the writer's set-ok flag is still set (probes with a branch field).
bool WriterOk() {
    // With the flag set, this probe also appends "I," to the sentence. With the flag clear it
    // returns 0 and leaves the text alone, so the failure tests can still compare the body
    // afterwards.
    return Asc_SetBranchTpye(0) != 0;
}

// The sign of a signed field is written apart from its digits. That is why -5 with "%03d" gives
// "-005" where printf would give "-05", and why INT32_MIN keeps its minus sign even with "%u".
TEST(AscWriter, FieldsOfEveryType) {
    int32_t neg = -5, pos = 42, minInt = INT32_MIN;
    uint32_t big = 0xFFFFFFFFu;
    uint64_t wide = 12345678901234567890ull;
    double half = -0.5;
    char ch = 'N';
    const char* text = "abc";
    struct Case {
        const void* value;
        int type;
        const char* format;
        const char* expect;
    } cases[] = {
        {&neg, kAscS32, "%d", "-5"},
        {&neg, kAscS32, "%03d", "-005"},
        {&pos, kAscS32 | kAscComma, "%d", "42,"},
        {&minInt, kAscS32, "%u", "-2147483648"},
        {&big, kAscU32, "%u", "4294967295"},
        {&big, kAscU32, "%08X", "FFFFFFFF"},
        {&wide, kAscU64, "%llu", "12345678901234567890"},
        {&half, kAscF64, "%d+%.6lf+", "-0.500000"},
        {&ch, kAscChar | kAscComma, nullptr, "N,"},
        {text, kAscStr, nullptr, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        Asc_SetInit(1);
        Asc_SetOruTpye(c.value, c.type, c.format);
        EXPECT_EQ(Body(), c.expect);
    }
}

// A double takes two formats, each ended by a plus sign: one for the whole part and one for the
// fraction. Rounding the fraction must carry into the whole part, so 0.9999999 becomes "1.000000".
// The sign survives even if all digits round to zero: -0.04 with one decimal gives "-00.0".
TEST(AscWriter, DoubleFormatPairs) {
    struct Case {
        double x;
        const char* format;
        const char* expect;
    } cases[] = {
        {1.5, "%d+%.6lf+", "1.500000"},
        {-1.5, "%d+%.6lf+", "-1.500000"},
        {0.9999999, "%d+%.6lf+", "1.000000"},
        {-0.9999999, "%d+%.6lf+", "-1.000000"},
        {-2.0000001, "%d+%.6lf+", "-2.000000"},
        {0.0, "%d+%.6lf+", "0.000000"},
        {12.25, "%03d+%.2lf+", "012.25"},
        {-0.04, "%02d+%.1lf+", "-00.0"},
        {7.6, "%d+%.0lf+", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Asc_SetInit(1);
        Asc_SetOruTpyeF64(&c.x, kAscF64, c.format);
        EXPECT_EQ(Body(), c.expect);
    }

    // Against the C library's rounding of the whole value.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (int k = 0; k < 2000; ++k) {
        // Odd rounds keep values up to a million; even rounds shrink them to between -1 and 1,
        // where the whole part is 0 and the minus sign cannot come from it.
        double x = dist(rng) / (k % 2 ? 1.0 : 1e6);
        char expect[64];
        std::snprintf(expect, sizeof(expect), "%.6f", x);
        Asc_SetInit(1);
        Asc_SetOruTpyeF64(&x, kAscF64, "%d+%.6lf+");
        ASSERT_EQ(Body(), expect) << x;
    }
}

// Every case starts from "$A,", so the expected text shows exactly what the bad call added. Only
// the unknown type with the comma bit adds something: its separator, giving "$A,,". The value 3e9
// fails because its whole part exceeds 2147483647.
TEST(AscWriter, FailuresClearTheFlagAndAppendNothing) {
    int32_t one = 1;
    double huge = 3e9;
    double small = 1.5;
    double nan = std::nan("");
    std::string longText(kAscBufSize + 1, 'x');
    struct Case {
        const char* name;
        const void* value;
        int type;
        const char* format;
        const char* expect;
    } cases[] = {
        {"null value", nullptr, kAscS32 | kAscComma, "%d", "$A,"},
        {"unknown type keeps its comma", &one, 6 | kAscComma, "%d", "$A,,"},
        {"unknown type without comma", &one, 15, "%d", "$A,"},
        {"text longer than the buffer", longText.c_str(), kAscStr, nullptr, "$A,"},
        {"double beyond an int", &huge, kAscF64, "%d+%.6lf+", "$A,"},
        {"not a number", &nan, kAscF64, "%d+%.6lf+", "$A,"},
        {"format pair without +", &small, kAscF64, "%d", "$A,"},
        {"null format", &one, kAscU32, nullptr, "$A,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asc_SetInit(1);
        Asc_SetOruTpyeSTR("$A", kAscStr | kAscComma, nullptr);
        Asc_SetOruTpye(c.value, c.type, c.format);
        Asc_SetOruTpyeS32(&one, kAscS32, "%d");  // refused: the flag is clear
        // The probe has to find the flag clear before the body is read; otherwise its own "I,"
        // would show up in the text.
        EXPECT_FALSE(WriterOk());
        EXPECT_EQ(Body(), c.expect);
    }

    // Asc_SetInit(0) drops the open sentence and refuses later fields until the next
    // Asc_SetInit(1).
    Asc_SetInit(1);
    Asc_SetInit(0);
    Asc_SetOruTpye(&one, kAscS32, "%d");
    EXPECT_EQ(Body(), "");
}

TEST(AscWriter, BranchesAndTails) {
    Asc_SetInit(1);
    Asc_SetOruTpyeSTR("$X", kAscStr | kAscComma, nullptr);
    // The return value is the sentence length so far: three characters of "$X," plus two of "I,"
    // make 5, and the next branch makes 7.
    EXPECT_EQ(Asc_SetBranchTpye(0), 5);
    EXPECT_EQ(Asc_SetBranchTpye(1), 7);
    EXPECT_EQ(Body(), "$X,I,Q,");
    // An unknown branch number appends nothing and clears the flag, so the valid branch after it
    // is refused too.
    EXPECT_EQ(Asc_SetBranchTpye(2), 0);
    EXPECT_EQ(Asc_SetBranchTpye(0), 0);  // flag now clear

    // A published NMEA example and its checksum.
    const char* fields[] = {"$GPGGA", "123519", "4807.038", "N",    "01131.000", "E", "1", "08",
                            "0.9",    "545.4",  "M",        "46.9", "M",         "",  ""};
    Asc_SetInit(1);
    // The last field goes without a comma. Since the last two fields are empty, the sentence ends
    // in "M,," before the star.
    for (size_t i = 0; i < std::size(fields); ++i)
        Asc_SetOruTpyeSTR(fields[i], kAscStr | (i + 1 < std::size(fields) ? kAscComma : 0), nullptr);
    EXPECT_EQ(Close(), "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");

    // CRC-32 of the bytes after the first (values from python3-crcmod).
    struct Tail {
        const char* body;
        int (*fn)(char*);
        const char* expect;
    } tails[] = {
        {"$GPGGA,1", Asc_SetCrc32Tail, "$GPGGA,1*78852BBE\r\n"},
        {"$KSXT,1.5,N", Asc_SetCrc32Tail, "$KSXT,1.5,N*5AEB0807\r\n"},
        // Word XOR: whole groups little-endian, the rest first byte high, sign-extended.
        {"$AB", Asc_SetCrcXor32Tail, "$AB*00424124\r\n"},
        {"$ABCD", Asc_SetCrcXor32Tail, "$ABCD*24414207\r\n"},
        {"$ABC\x01\xE9", Asc_SetCrcXor32Tail, "$ABC\x01\xE9*2441ABBC\r\n"},
    };
    // The word XOR includes the "$" and prints its low byte first. For "$AB" the leftover bytes
    // form 0x24414200, printed as 00424124. For "$ABCD" the group 0x43424124 XOR 0x44000000 is
    // 0x07424124, printed as 24414207. In the last case 0xE9 sign-extends to 0xFFE90000, which
    // swallows the 0x01 above it when the two are ORed.
    for (const Tail& t : tails) {
        Asc_SetInit(1);
        Asc_SetOruTpyeSTR(t.body, kAscStr, nullptr);
        char out[kAscBufSize];
        int n = t.fn(out);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), t.expect);
    }

    EXPECT_EQ(Asc_SetCrcTail(nullptr), 0);
    EXPECT_FALSE(WriterOk());

    // A sentence filling the buffer leaves no room for a tail: refused, never overrun.
    std::string full(kAscBufSize - 2, 'x');
    Asc_SetInit(1);
    Asc_SetOruTpyeSTR(full.c_str(), kAscStr, nullptr);
    char out[kAscBufSize];
    EXPECT_EQ(Asc_SetCrcTail(out), 0);
    Asc_SetInit(1);
    // Text of exactly kAscBufSize characters fails in the field call itself, which shows as the
    // branch probe returning 0.
    Asc_SetOruTpyeSTR(std::string(kAscBufSize, 'x').c_str(), kAscStr, nullptr);
    EXPECT_TRUE(Asc_SetBranchTpye(0) == 0);
}

TEST(AscReader, FieldsOfEveryTypeAndEmptyFields) {
    ASSERT_EQ(Asc_GetInit("$GPGGA,123519,4807.038,N,,E,-5,abc,FF,7F,80*47\r\n"), 1);
    uint32_t u = 7;
    double d = 0;
    char c = 0;
    char s[kAscBufSize] = {};
    // The second argument is the type code, whatever the function is called: 0 and 1 read
    // integers, 2 a double, 3 a character and 4 text. Each call uses up one field.
    Asc_GetOruTypeU32(&u, 1);
    EXPECT_EQ(u, 123519u);
    Asc_GetOruTypeF64(&d, 2);
    EXPECT_DOUBLE_EQ(d, 4807.038);
    Asc_GetOruTypeCHR(&c, 3);
    EXPECT_EQ(c, 'N');
    Asc_GetOruTypeU32(&u, 0);
    EXPECT_EQ(u, 0u);  // the empty field reads as "0"
    Asc_GetOruTypeSTR(s, 4);
    EXPECT_STREQ(s, "E");
    Asc_GetOruTypeS32(&u, 0);
    // Code 0 accepts a sign, so "-5" arrives in the unsigned variable as its two's complement bit
    // pattern.
    EXPECT_EQ(u, 0xFFFFFFFBu);
    EXPECT_EQ(Asc_GetStatus(), 1);

    Asc_GetOruTypeU32(&u, 1);  // "abc" is not a number
    EXPECT_EQ(Asc_GetStatus(), 0);
    // A failed read leaves the destination as it was, here still holding the previous field.
    EXPECT_EQ(u, 0xFFFFFFFBu);

    // Two empty fields before "*": "0" each; one read further gives the checksum text.
    ASSERT_EQ(Asc_GetInit("$X,5,,*3C\r\n"), 1);
    // Starting from -1 proves that the empty fields really write a zero.
    int32_t v = -1;
    for (int want : {5, 0, 0}) {
        Asc_GetOruTypeS32(&v, 1);
        EXPECT_EQ(v, want);
    }
    Asc_GetOruTypeSTR(s, 4);
    // Only the two checksum digits are compared; what follows them in the field is left open.
    EXPECT_EQ(std::string(s).substr(0, 2), "3C");
    EXPECT_EQ(Asc_GetStatus(), 1);
    Asc_GetOruTypeSTR(s, 4);
    EXPECT_EQ(Asc_GetStatus(), 0);

    // Mode 1 reads the hex digits as unsigned. Mode 0 sign-extends from the given width, so "80"
    // at 8 bits is 0x80 - 0x100 = -128, while "7F" stays 127. The result is both returned and
    // stored.
    ASSERT_EQ(Asc_GetInit("$X,FF,7F,80,1A2B,8000"), 1);
    int32_t h = 0;
    EXPECT_EQ(Asc_GetHexType(&h, 1, 0), 255);
    EXPECT_EQ(Asc_GetHexType(&h, 0, 8), 127);
    EXPECT_EQ(Asc_GetHexType(&h, 0, 8), -128);
    EXPECT_EQ(h, -128);
    EXPECT_EQ(Asc_GetHexType(&h, 1, 16), 0x1A2B);
    EXPECT_EQ(Asc_GetHexType(&h, 0, 16), -32768);
    EXPECT_EQ(Asc_GetStatus(), 1);
    EXPECT_EQ(Asc_GetHexType(&h, 1, 0), 0);  // no field left
    EXPECT_EQ(Asc_GetStatus(), 0);
}

TEST(AscReader, BadCallsClearTheFlag) {
    uint32_t u = 0;
    int32_t h = 0;
    struct Case {
        const char* name;
        void (*call)(uint32_t*, int32_t*);
    } cases[] = {
        {"null destination", [](uint32_t*, int32_t*) { Asc_GetOruType(nullptr, 1); }},
        {"type above 4", [](uint32_t* u, int32_t*) { Asc_GetOruType(u, 5); }},
        {"negative type", [](uint32_t* u, int32_t*) { Asc_GetOruType(u, -1); }},
        {"hex mode 2", [](uint32_t*, int32_t* h) { Asc_GetHexType(h, 2, 8); }},
        {"hex mode 0 width 0", [](uint32_t*, int32_t* h) { Asc_GetHexType(h, 0, 0); }},
        {"hex width 33", [](uint32_t*, int32_t* h) { Asc_GetHexType(h, 0, 33); }},
        {"hex null destination", [](uint32_t*, int32_t*) { Asc_GetHexType(nullptr, 1, 8); }},
        {"number beyond 32 bits",
         [](uint32_t* u, int32_t*) {
             // The first read uses up the "1" so that the second one meets 99999999999, which is
             // above 4294967295.
             Asc_GetOruType(u, 1);
             Asc_GetOruType(u, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Asc_GetInit("$X,1,99999999999"), 1);
        c.call(&u, &h);
        EXPECT_EQ(Asc_GetStatus(), 0);
    }
    // Once clear, the flag stays clear even for a good field.
    Asc_GetOruType(&u, 1);
    EXPECT_EQ(Asc_GetStatus(), 0);

    EXPECT_EQ(Asc_GetInit(nullptr), 0);
    EXPECT_EQ(Asc_GetStatus(), 0);
}

TEST(AscReader, WorkCopyIsBounded) {
    // 300 commas: every one but the last is followed by a comma and gains a "0"; the
    // copy stops after 256 characters and the work copy after 511.
    std::string commas(300, ',');
    ASSERT_EQ(Asc_GetInit(commas.c_str()), 1);
    // The copy holds 256 commas and 255 inserted zeros, which is exactly 511 characters.
    int fields = 0;
    uint32_t u = 1;
    // The status flag is the only sign that the fields have run out, so it is tested before the
    // value is counted.
    for (;;) {
        Asc_GetOruTypeU32(&u, 1);
        if (!Asc_GetStatus()) break;
        EXPECT_EQ(u, 0u);
        ++fields;
    }
    EXPECT_EQ(fields, 254);  // 255 fields of "0", the first taken as the sentence name

    // A field beyond character 256 is not seen.
    std::string late = "$X," + std::string(260, 'a') + ",5";
    // "$X," takes three of the 256 copied characters, which leaves 253 of the letters and cuts off
    // the ",5".
    ASSERT_EQ(Asc_GetInit(late.c_str()), 1);
    char s[kAscBufSize];
    Asc_GetOruTypeSTR(s, 4);
    EXPECT_EQ(std::string(s), std::string(253, 'a'));
    Asc_GetOruTypeU32(&u, 1);
    EXPECT_EQ(Asc_GetStatus(), 0);
}

TEST(AscCodec, EachTaskHasItsOwnStates) {
    Asc_SetInit(1);
    Asc_SetOruTpyeSTR("$MAIN", kAscStr | kAscComma, nullptr);
    ASSERT_EQ(Asc_GetInit("$M,1,2"), 1);
    std::string other;
    // The second thread leaves its own writer closed and its reader failed. With shared state, the
    // half-built "$MAIN," and the unread fields 1 and 2 would be lost. The join also makes it safe
    // to read the captured string.
    std::thread t([&] {
        Asc_SetInit(1);
        Asc_SetOruTpyeSTR("$OTHER", kAscStr, nullptr);
        other = Body();
        Asc_SetInit(0);
        Asc_GetInit(nullptr);
    });
    t.join();
    EXPECT_EQ(other, "$OTHER");
    Asc_SetOruTpyeSTR("x", kAscStr, nullptr);
    EXPECT_EQ(Body(), "$MAIN,x");
    uint32_t a = 0, b = 0;
    Asc_GetOruTypeU32(&a, 1);
    Asc_GetOruTypeU32(&b, 1);
    EXPECT_EQ(Asc_GetStatus(), 1);
    EXPECT_EQ(a + b, 3u);
}

TEST(AscCodec, ChecksumAndConversions) {
    const char* gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    // The count includes the "$", but the XOR starts after it, so a count of 1 covers nothing and
    // gives 0.
    EXPECT_EQ(Asc_GetCRC(gga, static_cast<int>(std::string(gga).find('*'))), 0x47);
    EXPECT_EQ(Asc_GetCRC(nullptr, 10), 0);
    EXPECT_EQ(Asc_GetCRC("$A", 1), 0);

    const uint8_t bytes[] = {0x0A, 0xFF};
    char text[8] = {};
    EXPECT_EQ(Asc_U8toChar(bytes, text, 2), 4);
    EXPECT_STREQ(text, "0AFF");
    EXPECT_EQ(Asc_U8toChar(bytes, text, 0), 0);
    EXPECT_EQ(Asc_U8toChar(nullptr, text, 2), 0);
    uint8_t out[4] = {};
    // The colon is skipped and lower-case digits are accepted, so five characters give two bytes.
    EXPECT_EQ(Asc_ChartoU8("0a:ff", out, 5), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(Asc_ChartoU8("0a", out, 0), 0);
    EXPECT_EQ(Asc_ChartoU8(nullptr, out, 2), 0);

    // Mode 1 keeps the value to the given decimals and mode 0 returns what is left over. Both are
    // then moved by 1e-10 away from zero, and a zero input moves down. The tolerance of 1e-13 is
    // tight enough to check that shift itself.
    EXPECT_NEAR(Asc_GetFree(0, 2, 1.2345), 0.0045 + 1e-10, 1e-13);
    EXPECT_NEAR(Asc_GetFree(1, 2, 1.2345), 1.23 + 1e-10, 1e-13);
    EXPECT_NEAR(Asc_GetFree(1, 2, -1.2345), -1.23 - 1e-10, 1e-13);
    EXPECT_NEAR(Asc_GetFree(0, 0, 0.0), -1e-10, 1e-13);
}

}  // namespace
