// Inertial-navigation services, as far as start-up needs them before that
// subsystem is built.  Each is the least the caller needs; the INS subsystem
// replaces this file.
#pragma once

#include <cstdint>

constexpr int INS_CONFIG_SIZE = 2424;
constexpr int INS_WORKING_SIZE = 3696;  // IMU-type word to the end of the wheel settings

// The INS record made at INS start-up.  Stand-in: the configuration copy and the
// transfer record's place.
struct nav_context {
    uint8_t config[INS_CONFIG_SIZE];
    void* transfer;  // shared channel 2
};

// Stand-ins: store nothing beyond what is named.
void PostProc_InitKf(double interval);
void hardware_etype2info(int imuType, int32_t* hardware, int32_t option);  // hardware: three words
void igt_ins_config(void* insConfig, int imuType, const int32_t* hardware);
void config_dmi_wheel_init(void* wheel);
// Makes the INS record from the configuration (2,424 bytes); null without memory.
nav_context* nav_proc_init_ins(const void* insConfig);
// Releases a record made by nav_proc_init_ins.
void nav_proc_free_ins(nav_context* ins);
// Clears the five new-data flags of the transfer record.  Stand-in: clears the record.
void igt_transfer_init(void* transfer);
