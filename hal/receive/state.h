// The receiver state as the data path sees it: HalReceiveState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a receive
// function reaches its members from the HalState* it is handed with ReceiveState().
#pragma once

#include "hal/vehicle/state.h"

struct HalReceiveState : HalVehicleState {
    // Receive tasks.
    uint8_t rcvFdSet[256];      // the main receive task's descriptor set
    uint8_t rcvPrioFdSet[256];  // the priority receive task's set
    int32_t maxFd;              // highest descriptor of the open streams

    // The latest solution (written by the output task under the state lock).
    uint8_t solution[HAL_SOLUTION_COPY_SIZE];
    uint8_t solution2[HAL_SOLUTION_COPY_SIZE];

    // Settings kept outside the shared block.
    double rawInterval;  // raw-data frame interval (s)
    int32_t checkMode;

    // Settings after the configuration block.
    RcvSettings rcv;  // observation-correction settings: GLONASS bias sets and table, nfreq

    // Navigation data kept for the navigation files.
    alignas(8) uint8_t almanac[HAL_ALMANAC_NUM][HAL_ALMANAC_SIZE];  // holds 198 Almanac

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
    int32_t firmwareUpdate;

    EpochTimeCell epochTime;  // time of the latest decoded epoch

    // Further runtime members.
    int32_t mainAppReady;  // 1 after the start-up exchange with MainApp
    uint8_t probeOutput;
    ImuCalTable imuCalTable;  // "imucali.ini" calibration points, written under ImuCalTable_Lock

    // Navigation files.
    int32_t navPendingCount;  // ephemerides received since the last save (navigation path)
    GnssTime navPendingTime;  // epoch time of the first of them

    // Board monitoring.
    uint8_t outputFlags[7];  // INS output groups 3, 2, 5, 4; odometer input; raw odometer; raw data
    uint32_t dmiCount;       // odometer samples (counted by the odometer input)

    // Output side (packing tasks, solution step, send path).
    uint8_t visSolution[HAL_SOLUTION_COPY_SIZE];  // solution copy for the satellite visibility
    SatVis2Record satVis2[kSatVis2Systems];       // visibility by system, rebuilt by CalcSatVis2

    // Receive task.
    int32_t transPort[2];  // TRANS pass-through pair (port ids); active while both are 1 or more
    int32_t updateState;   // firmware-update state: an update runs while it is 24 or less

    // Epoch intake and hand-over (tFPGA, tOBS and the clock steering share these
    // words without a lock: every access goes through std::atomic_ref, whole words).
    double filteredDelay;       // filtered slave delay (s), 0 until the first non-zero delay
    int32_t delayJumps;         // jumps of more than 20 ns since the filter restarted
    int32_t masterFailCount;    // consecutive epochs without a usable master block
    int32_t slaveMissingCount;  // consecutive epochs without a valid slave block
    int32_t slaveResetCount;    // slave resets for missing blocks since the last valid one
    uint8_t coarseAdjust;       // the coarse test found a bad adjustment this epoch
    // INS and maintenance switches (written by the receive tasks, read by others:
    // accessed through std::atomic_ref).
    uint8_t rawImuOut;    // RAWIMUOUT
    uint8_t imuFilterOn;  // SETIMUFILTER

    // RTCM input: the base epoch of channel 4, the station ids and the base-position history.
    RtcmInputState rtcmIn;
};

inline HalReceiveState* ReceiveState(HalState* hal) {
    return static_cast<HalReceiveState*>(hal);
}
inline const HalReceiveState* ReceiveState(const HalState* hal) {
    return static_cast<const HalReceiveState*>(hal);
}
