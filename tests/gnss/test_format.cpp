/*
 * Checks a small printf family that hands its output to a callback one character at a time. A
 * helper gathers those characters in a string, so padding, integer limits and malformed formats
 * can be compared as plain text. The last test uses the registered callback, which is shared state
 * and has to be cleared before its target string goes out of scope.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>

#include "gnss/format.h"

namespace {

void append(void* p, char c) {
    static_cast<std::string*>(p)->push_back(c);
}

std::string fmt(const char* f, ...) {
    std::string out;
    va_list va;
    va_start(va, f);
    tfp_format(&out, append, f, va);
    va_end(va);
    return out;
}

TEST(Format, Conversions) {
    EXPECT_EQ(fmt("%02d", 5), "05");
    EXPECT_EQ(fmt("%02d", 123), "123");
    EXPECT_EQ(fmt("%03d", 120), "120");
    EXPECT_EQ(fmt("%d|%5d|%d", 0, -12, 7), "0|  -12|7");
    EXPECT_EQ(fmt("%04d", -5), "00-5");  // zeros go before the sign
    EXPECT_EQ(fmt("%d", INT_MIN), "-2147483648");
    EXPECT_EQ(fmt("%d", INT_MAX), "2147483647");
    EXPECT_EQ(fmt("%u", 4294967295u), "4294967295");
    EXPECT_EQ(fmt("%x %X %08x", 255u, 255u, 0xBEEFu), "ff FF 0000beef");
    // A zero flag does not change text padding: ab in width 5 gets three spaces either way.
    EXPECT_EQ(fmt("%5s|%05s|%s", "ab", "ab", ""), "   ab|   ab|");
    // The int 0x142 is cut to its low byte 0x42, which is B in ASCII.
    EXPECT_EQ(fmt("%c%c", 65, 0x142), "AB");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("%-5d|%d", 7), "5d|7");  // unknown conversion takes no argument
    EXPECT_EQ(fmt("abc%"), "abc");
    EXPECT_EQ(fmt("abc%0"), "abc");
    EXPECT_EQ(fmt("%s", static_cast<const char*>(nullptr)), "");
}

// Pointers are read at their full width: text arguments mixed with integers
// keep every later argument in place.
TEST(Format, MixedWidthArguments) {
    std::string heap1 = std::string(40, 'x'), heap2 = "tail";
    EXPECT_EQ(fmt("%s %d %s %c %u", heap1.c_str(), -7, heap2.c_str(), 'z', 9u), heap1 + " -7 tail z 9");
    char buf[64];
    tfp_sprintf(buf, "%s=%03d", "G", 4);
    EXPECT_STREQ(buf, "G=004");
}

TEST(Format, RegisteredCallback) {
    tfp_printf("dropped %d\n", 1);  // nothing registered: discarded, no crash
    std::string out;
    init_printf(&out, append);
    tfp_printf("%s-%d", "sat", 12);
    init_printf(nullptr, nullptr);
    tfp_printf("after");
    EXPECT_EQ(out, "sat-12");
}

}  // namespace
