// Recording to SD card or NFS (task tNFS), the rolling local log files on the
// RAM disk, and the storage test routines of the shell.
//
// Settings: "storage.pass_ms" (the pass period of tNFS, default 1000), the NFS
// identity "nfs.machine" / "nfs.uid" / "nfs.gid" (defaults "W8", 1000, 200).
#pragma once

#include <cstdint>

struct HalState;
struct MemoryPort;
struct FBuffer;

constexpr int STORAGE_SD = 2;
constexpr int STORAGE_NFS = 1;

// ---- storage task ----
int Test_NFSRoutine(HalState* hal);  // spawns tNFS; its task id (TASK_ID_ERROR when the spawn failed)
void ProcLogMsg_NFSServiceRoutine(HalState* hal);
void ProcLogMsg_SDCardService(HalState* hal);
void ProcLogMsg_NFSService(HalState* hal);
int ProcLogMsg_CreateStorageDir(int device);
void DeleteRedundantDir(int device);
void ProcLogMsg_MCOMBuf2Server(int device);
int MountNfs(const char* address);
void SyncConfigFile(const char* directory);
int MkDir(const char* path);
int IsDirExist(const char* path);
int UsrRamDisk_Init();
int GetNFSMountStat();
void TemperatureMonitorRoutine(HalState* hal);

// Memory ports MCOM1-MCOM6 (index 0-5) for other modules of the board.
MemoryPort* GetMemBuf(int index);
int GetMComSendLine(int index, char* text, int limit);
int GetMComSendData(int index, void* data, int limit);
FBuffer* GetMCOMFrameBuf(int index, int which);

// The current recording directory of a device ("" when none), copied out.
void ProcLogMsg_CurrentDir(int device, char out[256]);
// Forgets the current directories and the mount state (tests).
void ProcLogMsg_ResetState();

// ---- local log files ----
enum LocalFileSlot { kLocalLog = 0, kLocalFpga, kLocalAscii, kLocalWeb, kLocalBin, kLocalEc20, kLocalSlots };
int ProcLogMsg_Msg2LocalFile(int slot, const void* data, int length);
int ProcLogMsg_LocalFileCreate(int slot, int n);
int ProcLogMsg_LocalFileAllNew();
void ProcLogMsg_LocalFileCloseAll();  // closes every slot's file (tests, exit)
int Test_LogMsg();
void Test_LogMSg1();
void Test_LogMSg2();
int Test_NfsWrite();
