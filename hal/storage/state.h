// The receiver state as storage sees it: HalStorageState adds the members that
// this room is the lowest to use to the record of the room below.  The one
// object made at start-up is the whole record (hal/hal_state.h), so a storage
// function reaches its members from the HalState* it is handed with StorageState().
#pragma once

#include "hal/output/state.h"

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
