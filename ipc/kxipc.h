// The link with MainApp: the shared block "/myshm", eight named mutexes (one
// per channel), the message queue "/myMSGQ" and real-time signals 48 to 53.
//
// KXIPC_ functions own the objects (create, attach, remove, lock, signal);
// ProcSHM_ functions lay out the block and move records through its channels.
// Every object name goes through platformIpcName, so runs with different IPC
// tags never meet.
//
// Task ids for signals.  The id stored for a signal (in the block for 48-51,
// here for 52 and 53) is the process id of the program whose task waits for it.
// Both programs block 48-53 in every thread and each signal number has exactly
// one waiting task per program, so a signal queued to the process (sigqueue)
// reaches that task; one that arrives while the task is busy stays pending for
// its next wait.  (The kernel id of any thread of that program works as well:
// Linux delivers a signal queued to a thread id to the thread group.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ipc/config_block.h"
#include "ipc/ins_records.h"
#include "runtime/rng.h"

// ---- the shared block ----

constexpr int SHM_SIZE = 801336;

enum ShmChannel {
    SHM_CH_OBS = 0,   // rover epochs, 20 x 17,504            "/SEM_OBS"
    SHM_CH_LOG = 1,   // MainApp trace text, 131,072 bytes    "/SEM_LOG"
    SHM_CH_IMU = 2,   // igt_transfer in place                "/SEM_IMU"
    SHM_CH_DMI = 3,   // odometer speed, 512 x 32             "/SEM_DMI"
    SHM_CH_RTCM = 4,  // one base epoch + station status      "/SEM_RTCM"
    SHM_CH_RTK = 5,   // solutions, 5 x 42,464                "/SEM_RTK"
    SHM_CH_NAV = 6,   // navigation block                     "/SEM_NAV"
    SHM_CH_PARA = 7,  // configuration, settings, flags       "/SEM_PARA"
};
constexpr int SHM_SEM_NUM = 8;

constexpr int SHM_OBS_SIZE = 17504;
constexpr int SHM_OBS_SLOTS = 20;
constexpr int SHM_LOG_CAPACITY = 131072;
constexpr int SHM_IGT_SIZE = 3888;
constexpr int SHM_DMI_SIZE = 32;
constexpr int SHM_DMI_SLOTS = 512;
constexpr int SHM_RTK_SIZE = 42464;
constexpr int SHM_RTK_SLOTS = 5;
constexpr int SHM_NAV_SIZE = 65880;
constexpr int SHM_EPH_SIZE = 288;
constexpr int SHM_EPH_NUM = 198;
constexpr int SHM_GEPH_SIZE = 168;
constexpr int SHM_GEPH_NUM = 27;
constexpr int SHM_GEPH_OFFSET = 57024;
constexpr int SHM_IONUTC_SIZE = 4320;
constexpr int SHM_IONUTC_OFFSET = 61560;
constexpr int SHM_STA_SIZE = 96;
constexpr int SHM_SAVED_ALIGN_OFFSET = 2664;

// Base-station status of channel 4.
struct ShmStationStatus {
    char text[64];       // first text of the station's description, NUL-padded
    double position[3];  // reference position, ECEF m
    int32_t stationId;
    int32_t status;  // status word given by the RTCM input
};
static_assert(sizeof(ShmStationStatus) == SHM_STA_SIZE && std::is_standard_layout_v<ShmStationStatus>);
static_assert(offsetof(ShmStationStatus, position) == 64 && offsetof(ShmStationStatus, stationId) == 88 &&
              offsetof(ShmStationStatus, status) == 92);

struct ShmBlock {
    HalConfigBlock config;                  // 0     configuration copy
    int32_t pidMainApp;                     // 3944  id signalled with 48 (MainApp)
    int32_t pidPack;                        // 3948  49 (tPack)
    int32_t pidSend;                        // 3952  50 (tSend)
    int32_t pidFile;                        // 3956  51 (tFile)
    SrRng logRng;                           // 3960  channel 1 header
    PackRng obsRng;                         // 3992  channel 0 header
    PackRng rtkRng;                         // 4024  channel 5 header
    PackRng dmiRng;                         // 4056  channel 3 header
    uint8_t logData[SHM_LOG_CAPACITY + 1];  // 4088  channel 1 data
    uint8_t reserved135161[7];
    uint8_t obsData[SHM_OBS_SLOTS * SHM_OBS_SIZE];  // 135168 channel 0 data
    uint8_t navBlock[SHM_NAV_SIZE];                 // 485248 channel 6
    igt_transfer igtTransfer;                       // 551128 channel 2
    uint8_t dmiData[SHM_DMI_SLOTS * SHM_DMI_SIZE];  // 555016 channel 3 data
    uint8_t baseEpoch[SHM_OBS_SIZE];                // 571400 channel 4
    uint8_t rtkData[SHM_RTK_SLOTS * SHM_RTK_SIZE];  // 588904 channel 5 data
    ShmStationStatus station;                       // 801224 base-station status
    uint8_t solVersion[4];                          // 801320 MainApp's version word
    uint8_t veskFinish;                             // 801324 RTK engine finished
    uint8_t kfFinish;                               // 801325 filter finished
    uint8_t getUpt;                                 // 801326 update record taken
    uint8_t getAlign;                               // 801327 align record taken
    uint8_t insIgnoreGnss;                          // 801328 INS ignores GNSS
    uint8_t reserved801329[7];
};
static_assert(sizeof(igt_transfer) == SHM_IGT_SIZE);
static_assert(sizeof(ShmBlock) == SHM_SIZE && std::is_standard_layout_v<ShmBlock>);
static_assert(offsetof(ShmBlock, pidMainApp) == 3944 && offsetof(ShmBlock, pidPack) == 3948 &&
              offsetof(ShmBlock, pidSend) == 3952 && offsetof(ShmBlock, pidFile) == 3956);
static_assert(offsetof(ShmBlock, logRng) == 3960 && offsetof(ShmBlock, obsRng) == 3992 &&
              offsetof(ShmBlock, rtkRng) == 4024 && offsetof(ShmBlock, dmiRng) == 4056);
static_assert(offsetof(ShmBlock, logData) == 4088 && offsetof(ShmBlock, reserved135161) == 135161 &&
              offsetof(ShmBlock, obsData) == 135168 && offsetof(ShmBlock, navBlock) == 485248 &&
              offsetof(ShmBlock, igtTransfer) == 551128 && offsetof(ShmBlock, dmiData) == 555016 &&
              offsetof(ShmBlock, baseEpoch) == 571400 && offsetof(ShmBlock, rtkData) == 588904);
static_assert(offsetof(ShmBlock, station) == 801224 && offsetof(ShmBlock, solVersion) == 801320 &&
              offsetof(ShmBlock, veskFinish) == 801324 && offsetof(ShmBlock, kfFinish) == 801325 &&
              offsetof(ShmBlock, getUpt) == 801326 && offsetof(ShmBlock, getAlign) == 801327 &&
              offsetof(ShmBlock, insIgnoreGnss) == 801328);

// ---- objects ----

// Creates (1) or attaches to (0) the block, the mutexes and "/myMSGQ", in that
// order, stopping at the first failure (-1); then opens "/mqEC20", whose result
// is ignored.  0 on success.
int KXIPC_Init(int create);
// Removes the block, mutexes and queues of this tag, whoever made them (the
// creator's first act, under the tag's run lock).
void KXIPC_RemoveStale();
// Opens "/myshm" (mode 0600), sizes it (create 1) and maps it; 0 / -1.  An
// attach (create 0) never resizes: a block of another size is refused.
int KXIPC_Init_SHM(int create);
int KXIPC_Init_SEM(int create);
int KXIPC_Init_OneSem(int create, int index);
// Writes the mutex name of the index ("/SEM_OBS" ... "/SEM_PARA", at most 10
// characters and the NUL) into the buffer; 0, -1 for an index outside 0-7.
int KXIPC_GetSemName(int index, char* buffer);
int KXIPC_Sem_Wait(int index);  // 0 taken (waits forever), -1
int KXIPC_Sem_Post(int index);  // 0, -1

// "/myMSGQ": at most min(100, the system's limit) messages of 16 bytes,
// non-blocking.  Created with mode 0600 (setting "ipc_mode" widens it).
// Returns the descriptor, -1 on failure.
int KXIPC_Init_MSGQ(int create);
// Signal 49 to this program when a message arrives on the empty queue.  Fires
// once: the consumer re-arms it after each wake-up and then drains the queue.
int KXIPC_MSGQ_NOTIFY();
int KXIPC_MSGQ_SEND(const char* message, int length);  // 0 / -1, priority 1
// One message into the buffer (at most size bytes kept), without waiting:
// 0 received, -1 none or no queue.
int KXIPC_MSGQ_RECEIVE(char* buffer, int size);
int KXIPC_MSGQ_GETATT();  // messages waiting; 0 on failure or no queue

// Kind 1 sends to MainApp; kind 0 to this module's tasks, where signal 48
// becomes the decimal text of the value on "/myMSGQ".  Only signals 48-53.
// 0 sent, -1 not sent (nothing is sent to an unregistered id).  Kind 1 sends
// only to the id of the live program that announces "/tMainApp"; any other id
// in the block is skipped (traced once per id, counted).
int KXIPC_SendSig(int kind, int signal, int value);
constexpr int KXIPC_SIG_MAINAPP = 48;       // kind 1: a channel of the shared block for MainApp
constexpr int KXIPC_SIG_PACK = 49;          // kind 0: a record for tPack (the value names its queue)
constexpr int KXIPC_SIG_SEND = 50;          // kind 0: tSend
constexpr int KXIPC_SIG_FILE = 51;          // kind 0: tFile
constexpr int KXIPC_SIG_SEND_NODELAY = 52;  // kind 0: tSendNoDelay
constexpr int KXIPC_SIG_PACK_NODELAY = 53;  // kind 0: tPackNoDelay
uint32_t KXIPC_UnverifiedSignals();
// Channel code of a value sent with 48: 0-5 themselves, 100-299 -> 6 (sub
// value - 100), 300 and above -> 7 (sub value - 300), others 8.
int KXIPC_SigPara2DataType(int value, int* subValue);

// Unlinks and unmaps the block, closes and unlinks the mutexes, "/myMSGQ" and
// "/mqEC20".  0, or -1 when the block could not be removed.
int KXIPC_DeInit();
int KXIPC_DeInit_SEM();
int KXIPC_DeInit_OneSem(int index);
int KXIPC_DeInit_MSGQ();

// ---- channels ----

// Records the base (-1 when not mapped); with create 1 zeroes the block and
// lays out the rings of channels 1, 0, 5 and 3.
int ProcSHM_Init(int create);
// Ring header (0, 1, 3, 5) or area (2, 4, 6) of a channel; null otherwise.
void* ProcSHM_GetRng(int channel);
// Packet channels (0, 3, 5): 1 stored, -1 wrong size.  Channel 1: bytes stored.
// Channel 4: 1, 0 for more than 17,504 bytes.  Channel 6: 1 when placed.
// 0 for a channel outside 0-6, when not mapped, and while no MainApp id is
// registered (channel 0 is then not even written).
int ProcSHM_Push_Msg(int channel, int index, const void* record, int length);
// Packet channels: 1 copied, 0 empty or buffer smaller than a slot.  Channel 1:
// bytes taken.  Channel 4: 1, 0 for more than 17,504 bytes.  Channel 6: 1 when
// the addressed record was copied.  0 otherwise.
int ProcSHM_Pop_Msg(int channel, int index, void* buffer, int length);
int ProcSHM_Num_Msg(int channel);  // packets (0, 3, 5) or bytes (1) held; else 0
// The ring headers of channels 0, 1, 3 and 5 are used only while their layout
// fields (slot count, slot size, data size, data offset) are what ProcSHM_Init
// laid out: otherwise the operation is refused (push -1 on a packet channel,
// else 0), traced once until the header is right again, and counted here.
uint32_t ProcSHM_HeaderFaults();

// Task ids: 48-51 in the block, 52 and 53 in this program; other signals ignored.
int ProcSHM_SetPid(int signal, long taskId);
// Kind 1: MainApp's id whatever the signal; kind 0: the ids of 49-53; else 0.
long ProcSHM_GetPid(int kind, int signal);

// Setting accessors.  Updates return 1 (0 when not mapped, nothing signalled);
// those marked signal MainApp with 48 after releasing the lock.  Loads copy
// the setting out and return 1, 0 when not mapped.
int ProcSHM_UpdateElmin(double elevationMask);  // 300
int ProcSHM_LoadElmin(double* elevationMask);
int ProcSHM_LoadNavSys(int32_t* systems);  // the navigation-system selection of the configuration copy
int ProcSHM_LoadPosInterval(
    double* interval);                    // the position interval (1 / PVTFREQ) of the configuration copy
int ProcSHM_UpdateTraceLevel(int level);  // 301
int ProcSHM_LoadTraceLevel(int* level);
int ProcSHM_UpdateKfAssist(int32_t assist);  // 302
int ProcSHM_LoadKfAssist(int32_t* assist);
int ProcSHM_UpdateBaseLine(uint8_t flag, const double* values);  // 303; values: two doubles
int ProcSHM_LoadBaseLine(uint8_t* flag, double* values);
int ProcSHM_UpdateQualityCheck(uint8_t bits);  // 304
int ProcSHM_LoadQualityCheck(uint8_t* bits);
int ProcSHM_UpdateSavedAlign(const void* record);  // 288 bytes
int ProcSHM_LoadSavedAlign(void* record);
int ProcSHM_UpdateSolVer(const void* version);  // 4 bytes
int ProcSHM_LoadSolVer(void* version);
int ProcSHM_UpdateINSIGNOREGNSS(uint8_t value);
uint8_t ProcSHM_LoadINSIGNOREGNSS();  // the byte, 0 when not mapped
// The four hand-shake bytes, without a lock; Loads give the byte (0 not mapped).
int ProcSHM_UpdateVeskFinish(uint8_t value);
uint8_t ProcSHM_LoadVeskFinish();
int ProcSHM_UpdateKfFinish(uint8_t value);
uint8_t ProcSHM_LoadKfFinish();
int ProcSHM_UpdateGetUpt(uint8_t value);
uint8_t ProcSHM_LoadGetUpt();
int ProcSHM_UpdateGetAlign(uint8_t value);
uint8_t ProcSHM_LoadGetAlign();
// Base-station status (96 bytes) under "/SEM_RTCM".  Writes the base-station status of channel 4 under its
// mutex: 1, 0 when the block is not mapped or the record is null.  (ProcSHM_UpdateSta, which fills it from a
// port's RTCM record, is in stream/shm_station.h.)
int ProcSHM_StoreSta(const ShmStationStatus* sta);
int ProcSHM_LoadSta(void* buffer);
