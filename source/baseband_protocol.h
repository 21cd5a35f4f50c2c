// The register protocol of the two baseband processors (master 0, slave 1): the
// command/acknowledge hand-shake, the registers with their scaling and limits,
// the time counter, the observation block, navigation messages, event latches
// and outputs, and the Galileo E1 code upload.  Every function takes the
// baseband index last (pb); an index other than 0 or 1 moves nothing (getters
// give 0, setters -1).
//
// Locking: each setter holds its baseband's re-entrant setter lock for the whole
// hand-shake, its writes and its command bit, so setters of two tasks on one
// baseband never interleave (a read-modify-write of the command word cannot drop
// another setter's bit).  BoardStatus words are atomics; the counts-per-second
// history and the event readers' last TICs sit under a lock of their own; the E1
// slot table under the setter lock of its baseband.
#pragma once

#include <atomic>
#include <cstdint>

#include "gnss/gnss_types.h"
#include "source/baseband_records.h"

constexpr uint32_t PB_TMCR_NOMINAL = 0x124F1388;
constexpr uint32_t PB_COUNTS_PER_SECOND = 46875000;
constexpr int PB_HANDSHAKE_POLLS = 15000;
constexpr int PB_OBS_RAW_RECORDS = 168;
constexpr int PB_RAW_RECORD_SIZE = 52;
constexpr int PB_E1_SLOTS = 20;
constexpr int PB_E1_PRNS = 36;
constexpr int PB_E1_WORDS = 128;

// The board status block.
struct BoardStatus {
    uint8_t configure[32];          // configuration area; byte 0 the NMEA version
    std::atomic<int32_t> timeHold;  // non-zero suspends clock and PPS steering
    std::atomic<int32_t> ppsOut;    // last state given to GB_Set1ppsPulse
    std::atomic<uint32_t> outputUori;
    std::atomic<int32_t> pbLoaded;  // 1 once the basebands' program was loaded and verified
    std::atomic<double> ppsBias;    // filtered PPS bias, s
};

// One reading of a baseband's time counter.
struct TicTime {
    uint16_t week;  // BeiDou week (14 bits)
    uint16_t spare;
    uint32_t second;    // second of week
    uint16_t fraction;  // 1e-4 s
    uint16_t zero;
};
static_assert(sizeof(TicTime) == 12);
bool operator==(const TicTime& a, const TicTime& b);

// Register block of PtlBpGetREG / PtlBpSetREG.
struct BpRegBlock {
    uint32_t nAddress;
    uint32_t nBytes;  // at most 128
    uint32_t data[32];
};

BoardStatus* GB_GetStatus();
void GB_Set1ppsPulse(int state);
void GB_ClearConfigure();
uint8_t GB_GetNMEAVer();
uint32_t GB_IsOutputUori();
void GB_SetOutputUori(uint32_t value);

// Hand-shake alone: 0 when the loaded flag is clear, else the command bits still pending.
uint32_t PtlBp_CheckACK(int pb);

// One parameter register of a command group: the group's hand-shake, the write,
// the command bit (the time-adjust register of the clock steering): 0, or -1
// when the hand-shake gave up.
int PtlBp_SetParameter(uint32_t bit, uint32_t reg, uint32_t value, int pb);

int PtlBpSetTIC(uint32_t week, uint32_t second, uint32_t fraction, int pb);
int PtlBp_SetTMCR(uint32_t value, int pb);
int PtlBp_SetPPS_OUT_EN(int on, int pb);
int PtlBp_Set1PPSOPP(int widthMs, int pb);
int PtlBp_Get1PPSOPP(int pb);
int PtlBp_UpdatePPSTMCR(uint32_t countsPerSecond, int pb);
int PtlBpResetPPS(int pb);
int PtlBpSetOICR(uint32_t code, int pb);
int PtlBpSetResetClock(int pb);
int PtlBp_SetEventTMCR(int output, uint32_t countsPerSecond, uint32_t periodNs, int pb);
int PtlBp_SetEventLevelEnable(int output, int level, int on, int pb);
int PtlBp_SetEventOPP(int output, uint32_t widthNs, int pb);
int PtlBp_InitEvent(int output, int unused, int pb);
int PtlBp_ScheduleEvent(int pb);
int PtlBpSetTicNum(int pb, double seconds);
int PtlBp_SetSatVis(const uint8_t table[256], int pb);
int PtlBp_SetE1Code(const uint8_t visibility[PB_E1_PRNS], int pb);
int PtlBpSetFREQ(const uint32_t words[7], uint32_t systemMask, int pb);
int PtlBp_SetSingleAnt(int flag, int pb);
int PtlBp_SetMSMode(uint32_t value, int pb);
int PtlBp_SetSlaveFlag(int pb);
int PtlBp_SetSpeed(int pb, double speed);
int PtlBp_SetPPSDIFF(int pb, double a, double b, double c);
int PtlBpSetIER(int flag, uint32_t value, int pb);
uint32_t PtlBpGetIER(int flag, int pb);
uint32_t PtlBpGetIFR(int word, int pb);
uint32_t PtlBpGetIFCR(int word, int pb);
int PtlBpSetIFCR(int word, uint32_t value, int pb);
int PtlBp_SetGPIOType(int pin, int type, int direction, int pb);
int PtlBp_SetGPIO(int pin, int level, int pb);
int PtlBp_RadioSetEnable(int radio, int on, int pb);
int PtlBp_RadioGetEnable(int radio, int pb);
int PtlBpGetREG(BpRegBlock* block, int pb);
int PtlBpSetREG(const BpRegBlock* block, int pb);

uint32_t PtlBp_GetFPGAVer(int pb);
uint32_t PtlBp_GetPBVer(int pb);
uint32_t PtlBp_GetFPGATemp(int pb);
uint32_t PtlBp_GetOverTime(int pb);
uint32_t PtlBp_GetTimeMend(int pb);
int PtlBpGetRuning(int pb);
uint32_t PtlBp_GetEventNum(int counter, int pb);
int PtlBpGetMsg(int channel, NavMessage* message, int pb);
uint32_t PtlBp_GetTmcr(int pb);

// 0, or -1 (record cleared) when the 12 bytes did not come.
int PtlBpReadTic(TicTime* tic, int pb);
int PtlBp_GetTrueTic(TicTime* tic, int pb);
uint32_t PtlBpGetPPSDiff(int pb);
double PtlBpGetPPSDiffF64(int pb);

// Fills the first 17,312 bytes of the block: 0, or -1 when the records came short.
int PtlBpGetOBS(ObsBlock* block, int pb);
// 288 raw records (14,976 bytes) into the block's master area; sets the count.
void PtlBpParseOBS(const uint8_t* raw, ObsBlock* block);

GnssTime PtlBp_GetEventTime(GnssTime* out, int input, const TicTime* tic, int pb);
GnssTime PtlBp_GetEventTime_Imu(GnssTime* out, int input, const TicTime* tic, uint32_t latch, int pb);
extern std::atomic<int32_t> g_eventindelay;  // ns added to event times (shell only)

void PtlBp_SetPPSTMCR_Single(uint32_t countsPerSecond, int pb);
void PtlBp_SetPPSTMCR(uint32_t countsPerSecond);
void PtlBp_SetPPSALIGNTMCR(uint32_t master, uint32_t slave);
// The counts-per-second history: previous and latest values written (0 before).
void PtlBp_GetPPSTMCRHistory(uint32_t* previous, uint32_t* latest);
void PtlBp_ResetPPSTMCRHistory();

// The Galileo slot table of a baseband (20 PRNs, 0 empty); ResetE1Slots empties both.
void PtlBp_GetE1Slots(int pb, uint8_t slots[PB_E1_SLOTS]);
void PtlBp_ResetE1Slots();
// The Galileo E1-B primary code of PRN 1-36: 128 words, first chip in the top bit.
extern const uint32_t m_pE1CODE[PB_E1_PRNS][PB_E1_WORDS];

// Functions without effect.
int PtlBpSetACQ(int pb);
int PtlBpGetASTR(int pb);
int PtlBpGetACQUsedTime(int pb);
int PtlBpSetRDAR(int pb);
int PtlBpGetQZSSNav(int pb);
int PtlBpSetPrmReset(int pb);
int PtlBpClearPBReload(int pb);
int PtlBpSetChlReset(int pb);
int PtlBp_GetMax2769(int pb);
int PtlBp_GetGPIO(int pb);
int PtlBpReadTicInt(int value, int pb);
int PtlBp_GetLoopStateRegister(int value, int pb);
int PtlBp_ReadLRSRegister(int value, int pb);
int PtlBp_SetFrameHead(int value, int pb);
int PtlBp_SetFrameHeadValid(int value, int pb);
int PtlBp_SetL2PTime(int value, int pb);
void PtlBpSetBaseAddress(uint32_t address);
uint32_t PtlBpGetBaseAddress();
