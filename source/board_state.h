// What the board-hardware layer reads and writes of the receiver state, as one
// record that the receiver state holds and start-up hands down
// (Source_SetRcvState), and the services of the layers above that it calls
// through a table start-up fills (Source_RegisterServices).
#pragma once

#include <cstdint>

#include "ipc/config_block.h"

struct Stream;

// One event (frequency) output: period and pulse width in ns, switch and polarity.
struct FreqOutSetting {
    uint32_t period;
    uint32_t width;
    uint8_t enable;
    uint8_t polarity;
    uint8_t reserved[2];
};
static_assert(sizeof(FreqOutSetting) == 12);

struct RcvBoardState {
    uint32_t boardType;      // board hardware type (0 when the board record has none)
    char batch[12];          // batch number of the board record
    uint8_t fpgaVersion[4];  // FPGA version word, most significant byte first
    uint8_t pbVersion[4];    // baseband version word, most significant byte first
    uint8_t antennaMode;     // non-zero: single antenna (the slave serves no second antenna)
    uint8_t noImu;           // 1 when no IMU stream opened
    // Written by one task while others read them: accessed through std::atomic_ref.
    uint8_t sdReady;    // the SD card was probed (and repaired) and is usable
    uint8_t ledEnable;  // antenna and differential LEDs are driven (IMU open, board test, SETCHECKMODE)
    uint8_t imuExpand;  // expanded IMU detection (ImuGetExpandFlag), through std::atomic_ref
    uint8_t imuFilter;  // IMU spike filter (SETIMUFILTER, "ImuFilter"), through std::atomic_ref
    FreqOutSetting freqOut[2];
    // The words below marked "other tasks" are written and read by several tasks
    // (baseband, observation and output tasks): every access goes through
    // std::atomic_ref, a whole word at a time.
    uint8_t timeStatus[2];       // master's and slave's last time-status bytes (other tasks)
    int32_t timeVerified;        // receiver time checked against navigation data
    int32_t slaveAlignState;     // 0-6 (other tasks)
    uint8_t checkMode;           // CHECKMODE: the PPS output stays on whatever the error
    int32_t ppsOffsetNs = -800;  // PPS offset of the ADJUST1PPS setting, ns
    double slaveDelay;           // slave interrupt delay, s, slave minus master (other tasks)
    HalConfigBlock* config;      // signal words, system mask, observation interval, IMU type
    Stream* streams;             // the 22 stream records
};

// Hands the record down (null: none; the functions then act as without a receiver state).
void Source_SetRcvState(RcvBoardState* state);
RcvBoardState* Source_GetRcvState();

// Services of the layers above.  A member left null acts as a neutral answer
// (mode 0, model row 0, nothing done).
struct SourceServices {
    int (*hardwareMode)();            // GetHardwareMode
    int (*singleAntMode)();           // GetSingleAntMode
    int (*boardModelType)(int* row);  // ProcHal_GetBoardModelType
    int (*ptimeReset)(int pb);        // PTime_Reset: nominal time-mark counter
    int (*setPPSAdjustStatus)(int status);
    int (*clkLoopFilterReset)(int filter);
    // The INS-processing word of the INS navigation context's configuration copy
    // (1 runs the INS): get gives -1 while there is no context.
    int (*insGetProcessing)();
    int (*insSetProcessing)(int on);
};
void Source_RegisterServices(const SourceServices* services);
const SourceServices* Source_Services();
