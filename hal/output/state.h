// The receiver state as the output side sees it: HalOutputState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a output
// function reaches its members from the HalState* it is handed with OutputState().
#pragma once

#include <atomic>

#include "hal/receive/state.h"
#include "ptl/command_settings.h"

struct HalOutputState : HalReceiveState {
    int32_t solSatCount;  // satellites used by the latest solution (output task; atomic_ref)

    // Settings kept outside the shared block.
    int32_t diffStationId;
    ProjectionSetting projection;  // SET PJKPARA
    double datumShift[3];          // SET SHIFTDATUM: ECEF translation before the projection (m)
    double headingOffset;          // HEADINGOFFSET, degrees
    double pitchOffset;            // degrees
    double headingVel;             // HEADINGVEL, radians
    double enuResetThreshold;      // ENURESETTHRESHOLD
    int32_t outputSource;          // 0 RAW, 1 KF, 2 INS, 3 VESK
    SerialPortSetting serial[4];   // COM1-COM4
    NetPortSetting net[4];         // ICOM1-ICOM4
    CanComSetting canPort[4];      // CCOM1-CCOM4 (controllers and nodes: CAN_GetSettings())

    // Board identity and version words.
    uint16_t firmwareNumber;  // version x 100

    // Further runtime members.
    double cpuTemperature;  // filtered processor temperature (deg C): BoardTemperature()
    int32_t dataOptState;

    // Board monitoring.
    double antennaVolt[2];  // supply of antenna 1 and 2, refreshed by the voltage monitor

    // Output side (packing tasks, solution step, send path).
    uint32_t workFreq[2];    // frequency sets (WORKFREQS) of the master and the slave baseband
    int32_t refStationId;    // printed as the station id of the position logs
    int32_t obsCount[2];     // master and slave observations of the latest solution
    uint8_t posCheck;        // the position-check flag
    double fixDelayAcc;      // the output fix delay's accumulator (s)
    int32_t fixDelay;        // OUTPUTFIXDELAY, whole seconds
    int8_t utcMinusGps;      // UTC - GPS (s), refreshed once a second
    int32_t noSolSeconds;    // whole seconds without solution
    uint32_t secondsSeen;    // whole seconds counted by the solution step (the steering seconds; atomic)
    double surveyedBase[3];  // self-surveyed base position (ECEF)
    uint8_t autoSelfCheck;   // SETAUTOSELFCHECK
    double insInterval;      // INS output interval (s)

    // INS and maintenance switches (written by the receive tasks, read by others:
    // accessed through std::atomic_ref).
    uint8_t shift2Mid;           // SHIFT2MID switch
    double shift2MidOffset;      // SHIFT2MID offset, m
    int32_t autoSelfCheckLevel;  // SETAUTOSELFCHECK error level (0-255)
    // Board identity read by the status logs (KXCONFIG, KXSTATUS, BCONFIG): the
    // 16-byte board identifier and the identifier block; zero until the board
    // support fills them.  The settings flag of KXSTATUS (0 until set).
    uint8_t boardId[16];
    uint8_t idBlock[32];
    uint8_t settingsFlag;
};

inline HalOutputState* OutputState(HalState* hal) {
    return static_cast<HalOutputState*>(hal);
}
inline const HalOutputState* OutputState(const HalState* hal) {
    return static_cast<const HalOutputState*>(hal);
}

// The filtered processor temperature, written by the storage task once a pass and
// read by the packing tasks: every access goes through these.
inline double BoardTemperature(const HalOutputState* hal) {
    return std::atomic_ref<double>(const_cast<double&>(hal->cpuTemperature)).load();
}
inline void SetBoardTemperature(HalOutputState* hal, double celsius) {
    std::atomic_ref<double>(hal->cpuTemperature).store(celsius);
}
