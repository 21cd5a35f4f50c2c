// Configuration and storage services, as far as start-up and the navigation
// files need them before that subsystem is built.  Each is the least the caller
// needs; the configuration and storage subsystem replaces this file.
//
// Until the configuration file is read, ProcIni_Load takes the few settings the
// run command and the tests need from named settings (platformSetting):
//   cnf.com<1-4>   "baud,databits,parity,stopbits" (parity N, O or E), e.g. "115200,8,N,1"
//   cnf.icom<1-4>  "tcp <end point>", "udp <end point>" or "off"
//   cnf.testmode   COM port number 1-4 that takes the console on a watchdog expiry (test mode)
//   cnf.imutype    IMU type (-1 none)
//   cnf.mode.<port> receive and transmit interface modes of a port, e.g. cnf.mode.icom1 "AUTO AUTO"
#pragma once

#include <cstdint>
#include <vector>

struct HalState;
struct HalSerialSetting;
struct HalCanPortSetting;

// The entry of tFile: on signal 51 writes the queued FileWriteRequest records
// (ProcFile_Process); at its end writes what is still queued.
void ProcFile_Main(HalState* hal);
// Writes every queued request: the data, then the 16-byte current epoch time;
// reads back when asked; copies to the file store (store copy 1) or to "/tffs1"
// (store copy 0); releases each request's buffer.  The number of files written.
int ProcFile_Process(HalState* hal);
// The entry of tUpload.  Stand-in: waits, polling every 200 ms, for the run flag to clear.
void ProcUpload_Main(HalState* hal);
// Starts "tNFS".  Stand-in: marks the SD card present when its directory exists
// and spawns a task that waits for the run flag to clear.
void Test_NFSRoutine(HalState* hal);

// Rate checks: 0 within 1-10 Hz (position) or 2-100 Hz (observations), else -1
// after the trace line "SetPvtFreq:%d;" / "SetObsFreq:%d;" at level 2.
int ProcIni_CheckPvtFreq(int rate);
int ProcIni_CheckObsFreq(int rate);
// Stores a GLONASS bias entry: replaces the entry of the same name, else appends
// while fewer than 20 are in use; a full table traces "Input GloIFB Fail: %s".
// 1 stored, 0 refused.
struct GloIfbTable;
struct GloIfbRow;
int ProcIni_Add_GloIFB(GloIfbTable* table, const GloIfbRow* entry);
// Writes (write = 1) one key of one section of an INI file at a board path,
// rewriting the file; 0 done, -1 failed.
int ProcIni_HandlePara(int write, const char* path, const char* section, const char* key, const char* value,
                       int length);

void ProcIni_Default(HalState* hal);
void ProcIni_Load(HalState* hal);
int ProcIni_CheckComConfig(const HalSerialSetting* setting);  // 0 valid, -1 not
int ProcIni_CheckEndPoint(const char* endPoint);              // "host:port" or ":port"
int ProcIni_CheckCANComConfig(const HalCanPortSetting* setting);
void ProcIni_ImuDefault(void* insConfig, int which, int imuType);
void ProcIni_Load_INSConfig(void* working, int which);
void ProcIni_Load_KFConfig(void* working, int which);

// Starts firmware-update mode with this port and output target; -1 when an update
// is already set up.  Stand-in: records (port, target) and traces "Update Process
// Init\n"; 0 the first time, -1 afterwards; nothing is diverted to an updater.
int ProcUpdate_Init(HalState* hal, int port, int target);
// ---- stand-in only ----
struct UpdateStart {
    int port, target;
};
std::vector<UpdateStart> ProcUpdate_TakeStarts();
void ProcUpdate_ResetForTest();  // forgets that an update was started
