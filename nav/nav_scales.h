// Scale factors of the broadcast navigation fields: exact powers of two.
#pragma once

// Multiplying a field's raw integer by one of these gives its physical value, as in 100 * P2_5 =
// 3.125. The hexadecimal form 0x1p-n states the binary exponent directly, so no decimal rounding
// enters the constant.
constexpr double P2_4 = 0x1p-4;
constexpr double P2_5 = 0x1p-5;
constexpr double P2_6 = 0x1p-6;
constexpr double P2_9 = 0x1p-9;
constexpr double P2_10 = 0x1p-10;
constexpr double P2_11 = 0x1p-11;
constexpr double P2_14 = 0x1p-14;
constexpr double P2_15 = 0x1p-15;
constexpr double P2_16 = 0x1p-16;
constexpr double P2_18 = 0x1p-18;
constexpr double P2_19 = 0x1p-19;
constexpr double P2_20 = 0x1p-20;
constexpr double P2_21 = 0x1p-21;
constexpr double P2_23 = 0x1p-23;
constexpr double P2_24 = 0x1p-24;
constexpr double P2_27 = 0x1p-27;
constexpr double P2_28 = 0x1p-28;
constexpr double P2_29 = 0x1p-29;
constexpr double P2_30 = 0x1p-30;
constexpr double P2_31 = 0x1p-31;
constexpr double P2_32 = 0x1p-32;
constexpr double P2_33 = 0x1p-33;
constexpr double P2_34 = 0x1p-34;
constexpr double P2_38 = 0x1p-38;
constexpr double P2_40 = 0x1p-40;
constexpr double P2_41 = 0x1p-41;
// For angles and their rates the scaled result is still in semicircles, and the decoder multiplies
// by kNavPi as well.
constexpr double P2_43 = 0x1p-43;
constexpr double P2_46 = 0x1p-46;
constexpr double P2_50 = 0x1p-50;
constexpr double P2_55 = 0x1p-55;
constexpr double P2_59 = 0x1p-59;
constexpr double P2_66 = 0x1p-66;
