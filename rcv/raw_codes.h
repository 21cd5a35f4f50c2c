// Observation code numbers (the code table of gnss/satno.h) that the raw-format
// decoders write; tests check each against code2obs.
#pragma once

#include <cstdint>

constexpr uint8_t kCode1C = 1, kCode1P = 2, kCode1L = 8, kCode1B = 11;
constexpr uint8_t kCode2C = 14, kCode2D = 15, kCode2S = 16, kCode2L = 17, kCode2X = 18, kCode2P = 19;
constexpr uint8_t kCode5I = 24, kCode5Q = 25, kCode5X = 26, kCode7I = 27, kCode7Q = 28;
constexpr uint8_t kCode8Q = 38, kCode2I = 40, kCode6I = 42, kCode3Q = 45, kCode1I = 47;
