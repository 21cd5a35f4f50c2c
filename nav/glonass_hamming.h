// The GLONASS string check: seven check sums and the overall parity over the 85
// bits b85..b1 of a string (b85, the idle bit, sent first; b8..b1 the check bits).
// Masks are over the string laid out from its first bit: string bit i is b(85 - i),
// bit i at bit 7 - i mod 8 of byte i / 8 (or bit 31 - i mod 32 of word i / 32).
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace glonass_hamming {

// Data bits b9..b85 in each check sum c1..c7 (interface control document table).
inline constexpr std::initializer_list<int> kSums[7] = {
    {9,  10, 12, 13, 15, 17, 19, 20, 22, 24, 26, 28, 30, 32, 34, 35, 37, 39, 41, 43, 45,
     47, 49, 51, 53, 55, 57, 59, 61, 63, 65, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84},
    {9,  11, 12, 14, 15, 18, 19, 21, 22, 25, 26, 29, 30, 33, 34, 36, 37, 40, 41, 44, 45,
     48, 49, 52, 53, 56, 57, 60, 61, 64, 65, 67, 68, 71, 72, 75, 76, 79, 80, 83, 84},
    {10, 11, 12, 16, 17, 18, 19, 23, 24, 25, 26, 31, 32, 33, 34, 38, 39, 40, 41, 46,
     47, 48, 49, 54, 55, 56, 57, 62, 63, 64, 65, 69, 70, 71, 72, 77, 78, 79, 80, 85},
    {13, 14, 15, 16, 17, 18, 19, 27, 28, 29, 30, 31, 32, 33, 34, 42, 43, 44, 45, 46,
     47, 48, 49, 58, 59, 60, 61, 62, 63, 64, 65, 73, 74, 75, 76, 77, 78, 79, 80},
    {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 50, 51, 52,
     53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 81, 82, 83, 84, 85},
    {35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
     51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65},
    {66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85},
};

// Row k (0-6) covers check bit b(k + 1) and its data bits; row 7 all 85 bits.
constexpr std::array<std::array<uint8_t, 12>, 8> makeMasks() {
    std::array<std::array<uint8_t, 12>, 8> m{};
    auto set = [&m](int row, int b) {
        const int i = 85 - b;
        m[row][i / 8] = static_cast<uint8_t>(m[row][i / 8] | (0x80 >> (i % 8)));
    };
    for (int k = 0; k < 7; k++) {
        set(k, k + 1);
        for (int b : kSums[k]) set(k, b);
    }
    for (int b = 1; b <= 85; b++) set(7, b);
    return m;
}

inline constexpr auto kMasks = makeMasks();

}  // namespace glonass_hamming
