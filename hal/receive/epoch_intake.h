// tFPGA, the baseband interrupt task: at each master interrupt it reads and
// acknowledges the interrupt flag words, takes the epoch's observation blocks of
// the master and (two antennas) of the slave, checks their timing, keeps the two
// basebands coarsely aligned and queues the pair to tOBS (data queue 1001); it
// reads the flagged navigation messages into data queue 1003 for tNAV.  Until
// MainApp is ready it only acknowledges the interrupts.
//
// The same file holds the receivers' time reset (ProcRcv_ResetTime) and the
// navigation-time pick (GetTimeFromNav).
//
// Shared words: the receiver-state words that tFPGA, tOBS and the clock steering
// share (alignment state, counters, coarse-adjust flag, delays, time-status
// bytes, time-verified flag) are read and written through std::atomic_ref.  The
// module statics below (last block time, delays, coarse-test memory) belong to
// tFPGA alone.
#pragma once

#include <cstdint>

#include "gnss/gnss_types.h"
#include "source/baseband_records.h"

struct HalState;
struct RawState;
struct Stream;
struct FpgaObject;

constexpr uint32_t kIntFlagAddress = 0x1FC00;
constexpr uint32_t kObsSecondAddress = 0x8404;  // an observation block's second, then its fraction
constexpr int kIntFlagWords = 5;
constexpr uint32_t kIntFlagMask = 0x85;  // bits 0, 2 and 7 of flag word 0
constexpr int kNavChannels = 72;

// The record of data queue 1001 (69,192 bytes).
struct RawObsEpoch {
    uint64_t tick;  // tickgetus just before the master block was read
    ObsBlock master;
    ObsBlock slave;
};
static_assert(sizeof(RawObsEpoch) == kRawObsRecordSize && offsetof(RawObsEpoch, master) == 8);

// One epoch's intake record (kept on the task stack, cleared at every interrupt).
struct EpochTicks {
    uint64_t masterTick;
    uint64_t slaveTick;
    int32_t masterValid;
    int32_t slaveValid;
};

// Body of tFPGA; 0 when the run flag falls, at once when the basebands are not
// loaded or no baseband stream is open.
int ProcRcv_FPGA_Thread(HalState* hal);
// Reads and acknowledges one side's flag words and re-arms its interrupt line:
// 0, or -1 (side 1 with one antenna, a read or write shortfall).
int ProcRcv_FpgaIntRead(HalState* hal, int streamIndex, int side, uint32_t flags[kIntFlagWords],
                        uint64_t* tick);
// Reads one side's observation block: 1 usable, 0 not (side 1 with one antenna,
// read failure, repeat, off the grid).
int ProcRcv_GetObs(HalState* hal, ObsBlock* block, Stream* stream, EpochTicks* ticks, int side);
// Master/slave epoch matching and coarse time alignment: 1 queue the pair, 0 drop
// the epoch; the slave interrupt delay (s) goes to *delay and to the receiver state.
int PreProcessZerva(HalState* hal, ObsBlock pair[2], FpgaObject* object, int masterValid, int slaveValid,
                    uint64_t masterTick, uint64_t slaveTick, double* delay);
// Time reset of the basebands: bit 0 the master, bit 1 the slave.  raw is the
// master's decoder state (null: that of the open baseband stream).
void ProcRcv_ResetTime(HalState* hal, RawState* raw, int flags);
// 1 with the navigation time in *out, or 0 (none, or both candidates fresh).
int GetTimeFromNav(const RawState* raw, GnssTime* out);
// Master/slave epoch monitor (nothing calls it): a reverse code 0, 1 or 2.
int CheckMonitor(int mode, HalState* hal, int side, const ObsBlock pair[2], double x, FpgaObject* object,
                 int masterValid, int slaveValid, const uint64_t P[2], const uint64_t Q[2], int streamIndex);
// 1 when a stream in state 1 transmits in interface mode 17 (FPGA), else 0.
int ProcRcv_IsOutRaw(HalState* hal);

// The first open baseband stream (state 1, type 16): its index, or -1.
int ProcRcv_FpgaStreamIndex(HalState* hal);
// Back to the module's start (tFPGA's statics); for tests.
void ProcRcv_IntakeReset();
