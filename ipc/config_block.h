// The configuration block that the shared block carries: laid out here, where the
// shared block is, and held by the receiver state, which copies it to MainApp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ipc/ins_records.h"

// The configuration block: copied whole to the start of the shared block and
// exchanged with MainApp, so every member sits at a fixed offset.
constexpr int HAL_CONFIG_SIZE = 3944;
constexpr int HAL_INS_CONFIG_SIZE = 2424;
constexpr int HAL_SAVED_ALIGN_SIZE = 288;
constexpr int HAL_KF_ASSIST_OFFSET = 2660;  // the last word of the INS configuration

// Signal selection of the two basebands: the combined mask of each (the OR of its
// seven words) and seven words per baseband, indexed GPS, GLONASS, Galileo, QZSS,
// BeiDou (BDS-2), NavIC, BDS-3.
struct FrequencySetting {
    uint32_t combined[2];  // +0 master, +4 slave
    uint32_t master[7];    // +8 .. +32
    uint32_t slave[7];     // +36 .. +60
};
static_assert(sizeof(FrequencySetting) == 64 && std::is_standard_layout_v<FrequencySetting>);

struct HalConfigBlock {
    double posInterval;  // +0   position interval, s (1 / PVTFREQ)
    double obsInterval;  // +8   observation interval, s
    int32_t rtkMode;     // +16  0 rover, 1 base
    uint8_t reserved20[4];
    double basePos[3];      // +24  base-station position
    FrequencySetting freq;  // +48 signal selection of the master and the slave baseband
    int32_t gpsRefWeek;     // +112
    int32_t navSys;         // +116 navigation-system selection
    int32_t posMode[2];     // +120 position mode (0 SINGLE .. 4 MOVEB); +124 unused
    double elevationMask;   // +128 degrees
    double snrMask;         // +136
    double rtkTimeout;      // +144 RTK time-out: largest age difference of base and rover observations, s
    uint8_t baselineFlag;   // +152 baseline constraint on
    uint8_t reserved153[7];
    double baseline[2];    // +160, +168 the two baseline values
    int32_t gloAmbMode;    // +176 GLONASS ambiguity mode
    uint8_t qualityCheck;  // +180 bit 0 position, bit 1 orientation
    uint8_t clkBiasCheck;  // +181 0 off, 1 on
    uint8_t qualityLevel;  // +182
    uint8_t reserved183;
    int32_t posSmooth;   // +184 position smoothing window, s
    int32_t avrSmooth;   // +188 attitude smoothing window, s
    double velSmooth;    // +192 velocity smoothing window, s
    double ionoArgs[4];  // +200 the ionosphere model's four arguments
    int32_t imuType;     // +232 -1 none
    uint8_t reserved236[4];
    ins_config insConfig;                      // +240; its assist flags (+2660) the filter assistance
    uint8_t savedAlign[HAL_SAVED_ALIGN_SIZE];  // +2664 the saved alignment record
    uint8_t insConfig2[432];                   // +2952 filled at INS start-up
    uint8_t insConfig3[184];                   // +3384 filled at INS start-up
    DmiWheelConfig odoWheel;                   // +3568 odometer wheel settings
    int32_t appTraceLevel;                     // +3928 MainApp's trace level
    int32_t insHwOption;                       // +3932 set to 2 at start-up
    int32_t veskSource;                        // +3936 1 when the output source is 3
    uint8_t bdsObsCodes[3];                    // +3940 BeiDou observation codes of the three slots
    uint8_t reserved3943;
};
static_assert(sizeof(HalConfigBlock) == HAL_CONFIG_SIZE && std::is_standard_layout_v<HalConfigBlock>);
static_assert(offsetof(HalConfigBlock, obsInterval) == 8 && offsetof(HalConfigBlock, rtkMode) == 16 &&
              offsetof(HalConfigBlock, basePos) == 24 && offsetof(HalConfigBlock, freq) == 48 &&
              offsetof(HalConfigBlock, freq.master[6]) == 80 &&
              offsetof(HalConfigBlock, freq.slave[6]) == 108 && offsetof(HalConfigBlock, gpsRefWeek) == 112 &&
              offsetof(HalConfigBlock, navSys) == 116 && offsetof(HalConfigBlock, posMode) == 120 &&
              offsetof(HalConfigBlock, elevationMask) == 128);
static_assert(offsetof(HalConfigBlock, posInterval) == 0 && offsetof(HalConfigBlock, snrMask) == 136 &&
              offsetof(HalConfigBlock, rtkTimeout) == 144 && offsetof(HalConfigBlock, clkBiasCheck) == 181 &&
              offsetof(HalConfigBlock, posSmooth) == 184 && offsetof(HalConfigBlock, avrSmooth) == 188 &&
              offsetof(HalConfigBlock, velSmooth) == 192 && offsetof(HalConfigBlock, ionoArgs) == 200 &&
              offsetof(HalConfigBlock, freq.combined[1]) == 52 &&
              offsetof(HalConfigBlock, freq.master) == 56 && offsetof(HalConfigBlock, freq.slave) == 84);
static_assert(offsetof(HalConfigBlock, baselineFlag) == 152 && offsetof(HalConfigBlock, baseline) == 160 &&
              offsetof(HalConfigBlock, gloAmbMode) == 176 && offsetof(HalConfigBlock, qualityCheck) == 180 &&
              offsetof(HalConfigBlock, qualityLevel) == 182 && offsetof(HalConfigBlock, imuType) == 232 &&
              offsetof(HalConfigBlock, insConfig) == 240 &&
              offsetof(HalConfigBlock, insConfig) + HAL_INS_CONFIG_SIZE - 4 == HAL_KF_ASSIST_OFFSET &&
              sizeof(ins_config) == HAL_INS_CONFIG_SIZE &&
              offsetof(HalConfigBlock, insConfig.process.assistFlags) == HAL_KF_ASSIST_OFFSET);
static_assert(offsetof(HalConfigBlock, savedAlign) == 2664 && offsetof(HalConfigBlock, insConfig2) == 2952 &&
              offsetof(HalConfigBlock, insConfig3) == 3384 && offsetof(HalConfigBlock, odoWheel) == 3568 &&
              offsetof(HalConfigBlock, appTraceLevel) == 3928 &&
              offsetof(HalConfigBlock, insHwOption) == 3932 && offsetof(HalConfigBlock, veskSource) == 3936 &&
              offsetof(HalConfigBlock, bdsObsCodes) == 3940);
