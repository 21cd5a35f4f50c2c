// Configuration and storage services, as far as start-up and the navigation
// files need them before that subsystem is built.  Each is the least the caller
// needs; the configuration and storage subsystem replaces this file.
//
// The configuration file itself (loading, saving, defaults) is hal/storage/config_file.h
// and the file task hal/storage/file_task.h, which this header includes for its callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"

struct HalState;
struct SerialPortSetting;
struct CanComSetting;

// tNFS (Test_NFSRoutine) and the local logs: hal/storage/storage.h.  Firmware-update
// mode: hal/storage/firmware_update.h.  The DATAOPT queue, the recorded-data list
// and tUpload: hal/storage/dataopt.h.  ProcFTPC_UpdateFirmware: hal/storage/ftp.h.

// Closes (open 0) or reopens (open 1) an interrupt for firmware-update mode:
// kind 0 the baseband interrupt of stream slot, 1 the IMU interrupt of stream
// slot, 2 the event-input interrupt (slot -1).  Stand-in: does nothing (the
// update mode's trail records the call).
void ProcUpdate_BoardInterrupt(int kind, int slot, int open);

// Removes a tree of the board's file systems (below the data root); 0, or the
// error number (ENOENT for a missing tree, EINVAL for a refused path).
int xdelete(const char* boardPath);
