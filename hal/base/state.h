// The shared part of the one global receiver state, made once at start-up by
// ProcHal_Init and reached through GetGlobalHal, and the three numberings of
// the ports.  HalState holds the members the bottom room or many rooms use;
// each room above extends it with its own record (hal/<room>/state.h) and the
// whole record is the top's (hal/hal_state.h).
//
// Port numberings:
//   slot  port          family code        port id
//   0     FPGA          16                 11
//   1     IMU           17                 12
//   2-5   COM1-COM4     1 (index 0-3)      1-4
//   6-9   ICOM1-ICOM4   4 (index 0-3)      5-8
//   10-11 NCOM1-NCOM2   7 (index 0-1)      9-10
//   12-15 CCOM1-CCOM4   15 (index 0-3)     13-16
//   16-21 MCOM1-MCOM6   14 (index 0-5)     17-22
// Port id 24 means no port.  Output targets: below 22 a slot; the clients of a
// TCP server slot have the targets 22 + 32 x slot + client (client 0-31).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "gnss/gnss_types.h"
#include "gnss/records.h"
#include "ipc/config_block.h"
#include "ins/imu_temp.h"
#include "ipc/lte_queue.h"
#include "platform/os.h"
#include "rcv/glo_bias.h"
#include "ptl/command_settings.h"
#include "ptl/port_commands.h"
#include "source/board_state.h"
#include "stream/stream.h"

struct DataQueue;

struct nav_context;

constexpr int HAL_STREAM_NUM = 22;
constexpr int HAL_PORT_NONE = 24;        // port id of no port
constexpr int HAL_CLIENTS_PER_SVR = 32;  // clients of one TCP server slot
// The output target of client 0-31 of the TCP server in a slot: after the slots' own.
constexpr int HalClientTarget(int slot, int client) {
    return HAL_STREAM_NUM + HAL_CLIENTS_PER_SVR * slot + client;
}
constexpr int HAL_TARGET_MAX = HalClientTarget(HAL_STREAM_NUM - 1, HAL_CLIENTS_PER_SVR - 1);  // 725

// Family codes of the port table (the stream types that serve each family by default).
constexpr int HAL_FAMILY_SERIAL = 1;
constexpr int HAL_FAMILY_NET = 4;
constexpr int HAL_FAMILY_NTRIP = 7;
constexpr int HAL_FAMILY_MEM = 14;
constexpr int HAL_FAMILY_CAN = 15;
constexpr int HAL_FAMILY_FPGA = 16;
constexpr int HAL_FAMILY_IMU = 17;

constexpr int HAL_SOLUTION_COPY_SIZE = 688;  // leading part of MainApp's solution record
constexpr int HAL_SOL_HISTORY = 100;
constexpr int HAL_NAV_BLOCK_SIZE = 65880;
constexpr int HAL_ALMANAC_NUM = 198;
constexpr int HAL_ALMANAC_SIZE = 112;

struct HalState {
    // Every task.
    int32_t runFlag;  // 1 while the module runs; every task loop tests it

    Stream streams[HAL_STREAM_NUM];
    DataQueue* dataQueue;  // the data-queue block

    // Settings kept outside the shared block.
    uint8_t rawRate;  // raw-data frame rate (Hz, 1-20)
    int32_t testMode;
    int32_t testModePort;
    EthSetting eth;  // eth0 and the network services

    HalConfigBlock config;  // copied to MainApp

    // Settings after the configuration block.
    DmiSetting dmi[6];  // DMI1-DMI6

    // Locks and shared records.  Lock order of the module, outermost first:
    //   1. the baseband stream's I/O lock (Str_Lock, stream/stream.h), which also
    //      guards the master and slave raw decoder states of its object,
    //   2. stateLock, 3. handOverLock,
    //   4. the I/O lock of any other stream (one at a time),
    //   5. leaf locks: the epoch time's and those of the layers below (trace rings,
    //      the board's bus).
    // A task holding one of them takes only locks further down the list: tOBS
    // decodes observation blocks under the baseband stream's lock and then takes
    // stateLock and handOverLock; tNAV decodes navigation messages under the
    // baseband stream's lock and gives it before it takes handOverLock, under which
    // it copies ephemerides into the RTCM ports' records (their stream locks); the
    // receive tasks rebuild their descriptor sets under stateLock, so they read
    // descriptors through Str_MaxFd, which takes no lock.
    SEM_ID stateLock;     // binary, priority-ordered, created full
    SEM_ID handOverLock;  // binary, first-in first-out, created full
    nav_context* ins;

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

    // Further runtime members.
    SEM_ID semObs;  // wake semaphores: counting, first-in first-out, initial 0
    SEM_ID semNav;
    SEM_ID semImu;
    int nullFd;  // the null device, where the console goes when no port is given

    // Board monitoring.
    int thermalFd;  // the processor's thermal sensor, -1 when not open

    // What the board hardware reads and writes (antenna mode, slave alignment
    // state, versions, event outputs, time status), handed down at start-up.
    // The master's last time status byte (board.timeStatus[0], written each
    // epoch by the observation task) is the receiver's time-load state: 0-1
    // unknown, 2 coarse, 3 and above fine.
    RcvBoardState board;

    // Output side (packing tasks, solution step, send path).
    float cpuIdle;                // percent, from MainApp's processor load
    SatSearchSettings satSearch;  // search-table settings (section "Track")
    int32_t insRate;              // INS output rate (Hz)
};

HalState* GetGlobalHal();
extern HalState* g_pHal;

// Makes the state (cleared, solution history -1, data queues, locks, wake
// semaphores, the log-subscription list, the null device); null on failure.
// The object it returns is the whole record of hal/hal_state.h, so the
// function is defined at the top of the module; no room calls it.
HalState* ProcHal_Init();
// Sets up the shared part of a state just made and cleared (all but its
// allocation, for ProcHal_Init): 0, or -1 with nothing of it left made.
int ProcHal_SetUpShared(HalState* hal);

// Port numbering conversions.
int ProcHal_StreamIndex2Type(int slot, int* index);
int ProcHal_ComIndex2Type(int index, int family);
int ProcHal_TypeId2Stream(int portId);
int ProcHal_UUID2Stream(int target, int* client);
// Output target of a port: the slot, or 22 + 32 x slot + client for a TCP server
// (type 3); -1 for other types, a slot outside 0-21 or a client outside 0-31.
int ProcHal_Stream2UUID(int streamType, int slot, int client);

// Highest descriptor over the open streams, -1 when there is none.
int ProcHal_GetMaxFd(HalState* hal);

int ProcHal_DataReady();
int ProcHal_UpdateFDSet();
int ProcHal_IsEmptyFd();

// Shell test: pushes a fixed observation epoch (with a counter) into shared
// channel 0, signals MainApp with 48/0, traces and sleeps one second.
void ProcHAL_Test();
