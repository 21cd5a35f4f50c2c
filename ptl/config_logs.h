// Receiver status and configuration logs: KXCONFIG, KXCHECK, KXSTATUS, HWMONITOR
// and INSPTNLPJK (text forms), and the status record of the auxiliary
// microcontroller (BCONFIG, McuStatusInfo).
//
// Encoders give the length written, 0 when refused (missing buffer, record or
// header facts, capacity below 8,192, time status above 10, or a form the log does
// not have).  Where a body ends with a comma the trailer takes its place.  No state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ptl/ins_commands.h"
#include "ptl/log_frame.h"

struct KxConfigRecord {
    double upTime;       // s
    char boardId[33];    // 32 upper-case hexadecimal characters
    int32_t week;        // GPS week of the current epoch
    double temperature;  // board temperature, deg C
    int32_t role;        // 1 rover
};

struct KxCheckRecord {
    int32_t upTime;
    int32_t week;
    double seconds;
    int32_t result[12];
};

struct KxStatusRecord {
    int32_t boardType;
    char firmware[65];
    char batch[14];
    uint32_t upTime;
    char boardId2[33];
    double temperature;
    double cpuLoad;
    double antennaVolt[2];
    int32_t nMaster, nSlave;
    uint32_t systemMask;
    uint32_t freqMask;
    int32_t rtkType;
    int32_t posType;      // position-type index of the position solution
    int32_t headingType;  // of the heading solution
    int32_t insStatus;
    uint32_t obsRate, solRate, rawRate, imuRate;
    uint32_t zero;
    uint32_t settingsFlag;
    uint32_t diffAge;
    int32_t baseObs;
    double lat, lon, height;  // degrees, m; 0 without a solution
    double baseline;          // m
    int32_t baseData;
    double headingBaseline;  // m
    double ppsBias;          // ns
    int32_t hwVersion;
    int32_t haveImu;  // 0: the INS group shows IMU type -1 and zeros
    InsConfigReport ins;
};

struct HwMonitorRecord {
    uint32_t count;       // 4
    uint32_t reading[4];  // type in bits 8-15, status in bits 0-7
    double value[4];
};

struct InsPtnlPjkRecord {
    int32_t week;
    double seconds;
    int32_t posType;    // GNSS position-type index
    int32_t insStatus;  // row of the INS status names
    double accel[3];    // m/s^2
    double rate[3];     // rad/s
    double lat, lon;    // degrees
    double height;      // above mean sea level, m
    double gridX, gridY;
    double ellHeight;  // m
    double vEast, vNorth, vDown;
    double azimuth, pitch, roll;  // degrees
};

// The status record of the auxiliary microcontroller (192 bytes).
#pragma pack(push, 1)
struct McuStatusInfo {
    uint16_t messageId;  // 4006
    uint8_t port;
    uint8_t pad3;
    uint16_t week;
    uint8_t pad6[2];
    uint32_t milliseconds;
    uint8_t zero12[2];
    uint8_t pad14[2];
    uint8_t boardId[16];
    uint8_t pad32;
    uint8_t idBlock[32];  // 20 bytes of the identifier block, then 12 zero bytes
    uint8_t pad65;
    uint8_t fpgaVersion[4];
    uint8_t pad70;
    uint8_t armVersion[4];
    uint8_t pad75;
    uint8_t basebandVersion[6];  // 4 bytes, then 2 zero bytes
    uint8_t pad82;
    uint8_t idTail[4];
    uint8_t pad87;
    int32_t ppsMMcu;  // the microcontroller's PPS words: 0 from the receiver
    int32_t ppsSMcu;
    uint32_t secondCounter;
    float ppsBias;             // s
    uint8_t bestSignal[8][3];  // PRN, master C/N0, slave C/N0
    uint8_t posSats;
    uint8_t posType;
    uint8_t pad130[6];
    double lat, lon;  // rad
    float height;     // m
    int16_t diffAge;
    uint8_t headingSats;
    uint8_t headingType;
    float heading;   // degrees 0-360
    float pitch;     // degrees
    float baseline;  // m
    int16_t fpgaTemp;
    uint16_t voltage;  // the microcontroller's supply readings (0.01 units): 0 from the receiver
    uint16_t current;
    uint16_t resetCur;
    uint16_t rfmVcc;
    uint16_t rfsVcc;
    uint8_t nMaster;
    uint8_t nSlave;
    int16_t temperStm32;  // the microcontroller's temperature (0.1 units): 0 from the receiver
    uint8_t pad188[4];
};
#pragma pack(pop)
static_assert(sizeof(McuStatusInfo) == 192 && std::is_standard_layout_v<McuStatusInfo>);
static_assert(offsetof(McuStatusInfo, week) == 4 && offsetof(McuStatusInfo, milliseconds) == 8 &&
              offsetof(McuStatusInfo, boardId) == 16 && offsetof(McuStatusInfo, idBlock) == 33 &&
              offsetof(McuStatusInfo, fpgaVersion) == 66 && offsetof(McuStatusInfo, armVersion) == 71 &&
              offsetof(McuStatusInfo, basebandVersion) == 76 && offsetof(McuStatusInfo, idTail) == 83 &&
              offsetof(McuStatusInfo, ppsMMcu) == 88 && offsetof(McuStatusInfo, secondCounter) == 96 &&
              offsetof(McuStatusInfo, ppsBias) == 100 && offsetof(McuStatusInfo, bestSignal) == 104 &&
              offsetof(McuStatusInfo, posSats) == 128 && offsetof(McuStatusInfo, lat) == 136 &&
              offsetof(McuStatusInfo, lon) == 144 && offsetof(McuStatusInfo, height) == 152 &&
              offsetof(McuStatusInfo, diffAge) == 156 && offsetof(McuStatusInfo, headingSats) == 158 &&
              offsetof(McuStatusInfo, heading) == 160 && offsetof(McuStatusInfo, pitch) == 164 &&
              offsetof(McuStatusInfo, baseline) == 168 && offsetof(McuStatusInfo, fpgaTemp) == 172 &&
              offsetof(McuStatusInfo, voltage) == 174 && offsetof(McuStatusInfo, nMaster) == 184 &&
              offsetof(McuStatusInfo, nSlave) == 185 && offsetof(McuStatusInfo, temperStm32) == 186);

// ASCII only (KXCHECK also for format 0, which gets the same ASCII log).
int PtlNovatelOut_SetKXCONFIG(char* out, int size, const LogHeaderInfo* hd, const KxConfigRecord* rec,
                              int form);
int PtlNovatelOut_SetKXCHECK(char* out, int size, const LogHeaderInfo* hd, const KxCheckRecord* rec);
int PtlNovatelOut_SetKXSTATUS(char* out, int size, const LogHeaderInfo* hd, const KxStatusRecord* rec,
                              int form);
// ASCII (form 1) or abbreviated (0).
int PtlNovatelOut_SetHwMonitorA(char* out, int size, const LogHeaderInfo* hd, const HwMonitorRecord* rec,
                                int form);
// ASCII only, with the short header ("%INSPTNLPJKSA").
int PtlNovatelOut_SetINSPTNLPJKA(char* out, int size, const LogHeaderInfo* hd, const InsPtnlPjkRecord* rec,
                                 int form);
