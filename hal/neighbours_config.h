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

// The entry of tUpload.  Stand-in: waits, polling every 200 ms, for the run flag to clear.
void ProcUpload_Main(HalState* hal);
// Starts "tNFS".  Stand-in: marks the SD card present when its directory exists
// and spawns a task that waits for the run flag to clear.
void Test_NFSRoutine(HalState* hal);


// Starts firmware-update mode with this port and output target; -1 when an update
// is already set up.  Stand-in: records (port, target) and traces "Update Process
// Init\n"; 0 the first time, -1 afterwards; nothing is diverted to an updater.
int ProcUpdate_Init(HalState* hal, int port, int target);
// Feeds one chunk of a firmware-update transfer to the updater.  Stand-in: keeps
// a copy of every chunk (ProcUpdate_TakeChunks); 0.
int ProcUpdate_Update(HalState* hal, const char* bytes, int length, int flag);
// ---- stand-in only ----
std::vector<std::string> ProcUpdate_TakeChunks();
struct UpdateStart {
    int port, target;
};
std::vector<UpdateStart> ProcUpdate_TakeStarts();
void ProcUpdate_ResetForTest();  // forgets that an update was started

// The DATAOPT queue of the upload task: at most nine 44-byte requests, under
// its own lock.  Push: non-zero when queued, 0 when full.  Pop: with remove,
// the oldest (1) or nothing (0); without, up to size / 44 requests, oldest
// first, their count.  Reset: clears the receiver state's DATAOPT busy flag and
// empties the queue.
int ProcUpload_DataOpt_Push(const void* request, int size);
int ProcUpload_DataOpt_Pop(void* buffer, int size, int remove);
void ProcUpload_DataOpt_Reset();
// The recording directory whose time span covers the time ("yyyy/mm/dd
// hh:mm:ss"), -1 when none.  Stand-in: the spans come from the setting
// "upload.spans", entries "n,yyyy/mm/dd-hh:mm:ss,yyyy/mm/dd-hh:mm:ss" joined by ";".
int ProcUpload_GetDataNum(const void* dataList, const char* time);
// The recording list (recorded data sets with their start and end texts), null
// when the receiver has none.  Stand-in: the list given to
// ProcUpload_SetRecordingList (stand-in only, copied), none at start.
struct RawDataList;
const RawDataList* ProcUpload_GetRecordingList();
void ProcUpload_SetRecordingList(const RawDataList* list);
// Closes every RAM-disk log file and starts the next of each.  Stand-in: counted; 0.
int ProcLogMsg_LocalFileAllNew();
int ProcLogMsg_LocalFileAllNewCount();  // stand-in only
// Fetches the firmware by FTP (the fetch verifies the image before installing
// it); 0 installed, non-zero failed.  Stand-in: records (port, target); the
// setting "ftpc.fail" set to 1 makes it fail.
int ProcFTPC_UpdateFirmware(int port, int target, char* reply);
std::vector<UpdateStart> ProcFTPC_TakeCalls();  // stand-in only
// Removes a tree of the board's file systems (below the data root); 0, or the
// error number (ENOENT for a missing tree, EINVAL for a refused path).
int xdelete(const char* boardPath);
