// The receiver state as storage sees it: HalStorageState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a storage
// function reaches its members from the HalState* it is handed with StorageState().
#pragma once

#include "hal/output/state.h"
#include "ipc/lte_queue.h"

// The last known solution kept by the configuration file.
struct LastPosition {
    int32_t week;
    int32_t seconds;  // whole GPS seconds of week
    int32_t status;   // 0: none stored
    double ecef[3];   // m
    double drift;     // receiver clock drift, m/s
};

// Values of the [INS] and [KF] sections that the INS configuration record has no field for.
struct InsFileSettings {
    double alignVel;     // m/s, at least 0.5
    double timeouts[6];  // tor_prgt, tor_gnss, tor_dual_ant, tor_zupt, tor_nhc, tor_phase
    uint8_t debug, reverse, delayRevert;
    int32_t onlyStatus;
    int32_t sfSet;         // sf_accel was read
    double kf[7][3];       // init_sd_bg, init_sd_ba, noise_psd_pos, _vel, _att, _bg, _ba
    int32_t kfSet;         // bit i: kf[i] read
    int32_t dmiMode[4];    // dmi_mode (written only)
    int32_t dmiTarget[4];  // dmi_target (written only)
};

struct HalStorageState : HalOutputState {
    // Settings kept outside the shared block.
    NtripConfig ntrip[2];  // NCOM1-NCOM2, as NTRIPCONFIG gave them

    // Navigation data kept for the navigation files.
    alignas(8) uint8_t ephBlock[HAL_NAV_BLOCK_SIZE];  // holds a NavBlock

    // Further runtime members.
    int32_t storageDevice;
    LteSettings lte;  // LTE modem settings and status

    // Navigation files.
    GnssTime navSavedTime;  // trailer of the loaded eph.dat, then the time of each save
    uint8_t ephSaved;       // an ephemeris save was made
    uint8_t almSaved;       // an almanac save was made
    GnssTime almSavedTime;  // time of the last almanac save

    // Configuration-file settings that no command record holds.
    uint32_t trackSys;  // tracked systems: GPS 0x01, SBAS 0x02, GLONASS 0x04, Galileo 0x08, QZSS 0x10, BeiDou
                        // 0x20, NavIC 0x40
    uint8_t exsat[7][8];  // locked-out satellites of GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS, NavIC (byte 0
                          // first)
    LastPosition lastPos;     // last known solution ([RTK] last_pos)
    int32_t ec20Mode;         // LTE modem mode 0-3
    InsFileSettings insFile;  // [INS]/[KF] values outside ins_config
};

inline HalStorageState* StorageState(HalState* hal) {
    return static_cast<HalStorageState*>(hal);
}
inline const HalStorageState* StorageState(const HalState* hal) {
    return static_cast<const HalStorageState*>(hal);
}
