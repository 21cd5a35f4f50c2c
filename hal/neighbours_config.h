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
struct SerialPortSetting;
struct CanComSetting;

// The entry of tFile: on signal 51 writes the queued FileWriteRequest records
// (ProcFile_Process); at its end writes what is still queued.
void ProcFile_Main(HalState* hal);
// Writes every queued request: the data, then the 16-byte current epoch time;
// reads back when asked; copies to the file store (store copy 1) or to "/tffs1"
// (store copy 0); releases each request's buffer.  The number of files written.
int ProcFile_Process(HalState* hal);
// Test_NFSRoutine (tNFS): hal/storage/storage.h.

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

// Rewrites the section "Eth" of the configuration from the Ethernet settings:
// "eth" = "DHCP" or "STATIC <address> <netmask> <gateway>", and "DNS", "NFS"
// ("%d.%d.%d.%d") and "FTP" ("%d.%d.%d.%d %d") only for addresses not all zero.
// With a null tree it reads "/ram0/cnf.ini" (or starts an empty one) and writes
// it back.  0, or -1 when no configuration could be had or written.
struct IniTree;
int ProcIni_SaveEthernet(HalState* hal, IniTree* tree);
void ProcIni_Default(HalState* hal);
void ProcIni_Load(HalState* hal);
int ProcIni_CheckComConfig(const SerialPortSetting* setting);  // 0 valid, -1 not
int ProcIni_CheckEndPoint(const char* endPoint);              // "host:port" or ":port"
int ProcIni_CheckCANComConfig(const CanComSetting* setting);
void ProcIni_ImuDefault(void* insConfig, int which, int imuType);
void ProcIni_Load_INSConfig(void* working, int which);
void ProcIni_Load_KFConfig(void* working, int which);

// Firmware-update mode: hal/storage/firmware_update.h.

// ---- maintenance services (the least the maintenance commands need) ----
// Loads the configuration defaults of a preset (0 rover, 1 base, 2 rover with
// DHCP, 3 the alternate port and log set; -1 keeps the RTK type).  Stand-in:
// records the preset and applies ProcIni_Default (rover, or base for preset 1).
void ProcIni_Config_Default(HalState* hal, int preset);
int ProcIni_LastPreset();  // stand-in only: the last preset, -2 before any
// Rebuilds "/ram0/cnf.ini" and hands it to the file store; 0, or -1 with a
// message.  Stand-in: writes the few keys the stand-ins hold ([RTK] rtktype,
// qualitylevel, haltrace, apptrace; [Hal] TestMode, ProbeOut, AutoSelfCheck,
// StorageDev, Shift2Mid, ImuFilter), then UpdateRomFile; the setting
// "cnf.savefail" (a message text) makes it fail with that message.
int ProcIni_Save(HalState* hal, char* message);

// The DATAOPT queue, the recorded-data list and tUpload: hal/storage/dataopt.h.
// ProcLogMsg_LocalFileAllNew (GETNFSFILE): hal/storage/storage.h.
// ProcFTPC_UpdateFirmware (FTPC): hal/storage/ftp.h.
// Removes a tree of the board's file systems (below the data root); 0, or the
// error number (ENOENT for a missing tree, EINVAL for a refused path).
int xdelete(const char* boardPath);
