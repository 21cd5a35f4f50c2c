// The receiver state as the data path sees it: HalReceiveState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a receive
// function reaches its members from the HalState* it is handed with ReceiveState().
#pragma once

#include <mutex>

#include "gnss/gnss_types.h"
#include "hal/vehicle/state.h"
#include "ins/imu_temp.h"
#include "rcv/glo_bias.h"

// The time of the latest decoded epoch: written by the observation task and
// read by every other task, so the pair is kept under its own small lock (a
// leaf: nothing else is taken while it is held) and a reader never sees the
// seconds of one epoch with the fraction of another.  Reads and writes look
// like a plain GnssTime.
class EpochTimeCell {
  public:
    EpochTimeCell() = default;
    EpochTimeCell(const EpochTimeCell&) = delete;
    EpochTimeCell& operator=(const EpochTimeCell&) = delete;
    EpochTimeCell& operator=(const GnssTime& t) {
        std::lock_guard<std::mutex> hold(lock_);
        value_ = t;
        return *this;
    }
    GnssTime get() const {
        std::lock_guard<std::mutex> hold(lock_);
        return value_;
    }
    operator GnssTime() const { return get(); }

  private:
    mutable std::mutex lock_;
    GnssTime value_{};
};

constexpr int kRtcmBaseHistory = 7;
constexpr int kOutputFlagRawData = 6;  // outputFlags: some port transmits raw data

// The receiver-state fields of the RTCM input (hal/receive/rtcm_in.h).
struct RtcmInputState {
    ObsEpoch baseEpoch;                   // the channel-4 record, rebuilt by ProcRtcmIn_InputObs
    int32_t positionStationId;            // station id of the last station-position message
    int32_t pushedStationId;              // station id of the last base epoch pushed
    double basePosition[3];               // latest base position (ECEF, m)
    double history[kRtcmBaseHistory][3];  // newest first
    int32_t movingBase;                   // 1 when the base position keeps changing
    int32_t baseObsCount;                 // base_obs_count: new base observations of the last epoch
};

struct HalReceiveState : HalVehicleState {
    // Receive tasks.
    uint8_t rcvFdSet[256];      // the main receive task's descriptor set
    uint8_t rcvPrioFdSet[256];  // the priority receive task's set
    int32_t maxFd;              // highest descriptor of the open streams

    // The latest solution (written by the output task under the state lock).
    uint8_t solution[HAL_SOLUTION_COPY_SIZE];
    uint8_t solution2[HAL_SOLUTION_COPY_SIZE];
    // The last GNSS solution epoch (same writer and lock): the latest record that
    // has a position or lies on the grid of the position interval.  A record
    // between two position epochs (the observations come faster than the
    // positions) carries no position and is no loss of GNSS: the INS logs' GNSS
    // position type stays the last epoch's.
    struct GnssEpoch {
        GnssTime time;
        int32_t stat;         // position quality (0 none)
        int32_t headingStat;  // heading quality
    } lastGnss;

    // Settings kept outside the shared block.
    double rawInterval;  // raw-data frame interval (s)
    int32_t checkMode;

    // Settings after the configuration block.
    RcvSettings rcv;  // observation-correction settings: GLONASS bias sets and table, nfreq

    // Navigation data kept for the navigation files.
    alignas(8) uint8_t almanac[HAL_ALMANAC_NUM][HAL_ALMANAC_SIZE];  // holds 198 Almanac

    int32_t firmwareUpdate;  // non-zero while a firmware update runs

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
    int32_t insStatus;    // INS status of the latest INS record built (KXSTATUS)

    // RTCM input: the base epoch of channel 4, the station ids and the base-position history.
    RtcmInputState rtcmIn;
};

inline HalReceiveState* ReceiveState(HalState* hal) {
    return static_cast<HalReceiveState*>(hal);
}
inline const HalReceiveState* ReceiveState(const HalState* hal) {
    return static_cast<const HalReceiveState*>(hal);
}
