// The shared part of the one global receiver state, made once at start-up by
// ProcHal_Init and reached through GetGlobalHal (hal/base/global_hal.h).
// HalState is made of the records many rooms use: the ports, the settings, the
// board and its time, and what the tasks meet by (with the module's lock
// order).  The port numberings are in port_numbers.h.  Each room above extends
// HalState with its own record (hal/<room>/state.h) and the whole record is the
// top's (hal/hal_state.h).  The board's record (RcvBoardState, with the time
// status) is held by pointer, so only the files that read or write it include
// source/board_state.h.
#pragma once

#include <cstdint>

#include "gnss/records.h"
#include "hal/base/global_hal.h"
#include "hal/base/port_numbers.h"
#include "ipc/config_block.h"
#include "platform/os.h"
#include "ptl/port_commands.h"
#include "stream/stream.h"

struct DataQueue;
struct nav_context;
struct RcvBoardState;  // source/board_state.h

// ---- The ports: their streams, one per slot, and the null device ----

struct HalPorts {
    Stream streams[HAL_STREAM_NUM];
    int nullFd;  // the null device, where the console goes when no port is given
};

// Highest descriptor over the open streams, -1 when there is none.
int ProcHal_GetMaxFd(const HalPorts* ports);

// ---- The settings the rooms share: those kept outside the shared block, the
// configuration block copied to MainApp and those after it ----

struct HalSettings {
    // Settings kept outside the shared block.
    uint8_t rawRate;  // raw-data frame rate (Hz, 1-20)
    int32_t testMode;
    int32_t testModePort;
    EthSetting eth;  // eth0 and the network services

    HalConfigBlock config;  // copied to MainApp

    // Settings after the configuration block.
    DmiSetting dmi[6];            // DMI1-DMI6
    SatSearchSettings satSearch;  // search-table settings (section "Track")
    int32_t insRate;              // INS output rate (Hz)
};

// ---- The board and its time: identity and version words, what the board
// hardware reads and writes (with the receiver's time status), monitoring and
// the solution history ----

struct HalBoardTime {
    // Board identity and version words.
    int32_t boardType;  // 1-33, 0 unknown
    char batchNumber[16];
    uint8_t halVersion[4];
    uint8_t solutionVersion[4];  // MainApp's; first byte non-zero: MainApp runs
    uint8_t kernelVersion[4];
    uint8_t webServerVersion[4];
    uint8_t webPageVersion[4];
    uint8_t bootRomVersion[4];
    char boardModel[4];

    int32_t solHistory[HAL_SOL_HISTORY];  // newest first, -1 empty

    // Board monitoring.
    int thermalFd;  // the processor's thermal sensor, -1 when not open
    float cpuIdle;  // percent, from MainApp's processor load

    // What the board hardware reads and writes (antenna mode, slave alignment
    // state, versions, event outputs, time status), handed down at start-up.
    // The master's last time status byte (board->timeStatus[0], written each
    // epoch by the observation task) is the receiver's time-load state: 0-1
    // unknown, 2 coarse, 3 and above fine.  The record is the whole state's
    // (HalModuleState::boardRecord), so only the files that read or write it
    // include its header.
    RcvBoardState* board;
};

// ---- What the tasks run and meet by: the run flag, the data queues, the
// locks, the wake semaphores and the navigation context ----

struct HalSync {
    int32_t runFlag;       // 1 while the module runs; every task loop tests it
    DataQueue* dataQueue;  // the data-queue block

    // Locks.  Lock order of the module, outermost first:
    //   1. the baseband stream's I/O lock (Str_Lock, stream/stream.h),
    //   2. the lock of the master and slave raw decoder states of its object
    //      (FPGA_RawLock, source/bus_access.h),
    //   3. stateLock, 4. handOverLock,
    //   5. the I/O lock of any other stream (one at a time),
    //   6. leaf locks: the epoch time's and those of the layers below (trace rings,
    //      the board's bus).
    // A task holding one of them takes only locks further down the list: tOBS
    // decodes observation blocks under the decoders' lock and then takes stateLock
    // and handOverLock; tNAV decodes navigation messages under the decoders' lock
    // and gives it before it takes handOverLock, under which it copies ephemerides
    // into the RTCM ports' records (their stream locks); tFPGA holds the baseband
    // stream's lock for each transfer only and never waits for the decoders' lock,
    // so a stalled decoder cannot make it miss the board's next epoch; the receive
    // tasks rebuild their descriptor sets under stateLock, so they read descriptors
    // through Str_MaxFd, which takes no lock.
    SEM_ID stateLock;     // binary, priority-ordered, created full
    SEM_ID handOverLock;  // binary, first-in first-out, created full

    SEM_ID semObs;  // wake semaphores: counting, first-in first-out, initial 0
    SEM_ID semNav;
    SEM_ID semImu;

    nav_context* ins;
};

struct HalState : HalPorts, HalSettings, HalBoardTime, HalSync {};

// Makes the state (cleared, solution history -1, data queues, locks, wake
// semaphores, the log-subscription list, the null device); null on failure.
// The object it returns is the whole record of hal/hal_state.h, so the
// function is defined at the top of the module; no room calls it.
HalState* ProcHal_Init();
// Sets up the shared part of a state just made and cleared (all but its
// allocation, for ProcHal_Init): 0, or -1 with nothing of it left made.
int ProcHal_SetUpShared(HalState* hal);

int ProcHal_DataReady();
int ProcHal_UpdateFDSet();
int ProcHal_IsEmptyFd();

// Shell test: pushes a fixed observation epoch (with a counter) into shared
// channel 0, signals MainApp with 48/0, traces and sleeps one second.
void ProcHAL_Test();
