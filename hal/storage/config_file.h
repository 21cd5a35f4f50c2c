// The configuration file "/ram0/cnf.ini" and its overlay "/ram0/cnf_.ini": the
// loader that reads them into the receiver state at start-up, the saver that
// rebuilds them from it, the start-up defaults and factory presets, the INS and
// filter sections, the GLONASS bias table and the IMU calibration file.
//
// Every section is one table of keys (key, write form, field, acceptance rule,
// fallback) walked by the loader and by the saver.  Replayed sections ([Port],
// [Log], [Eth], [CAN], the DMI keys) go through the command parsers.
//
// Thread safety: the loader runs before the task set exists; the savers run in
// the task that executes the command and read the subscription list under its
// lock; the IMU calibration table (HalReceiveState::imuCalTable) is written and read
// between ImuCalTable_Lock and ImuCalTable_Unlock, the guard the IMU compensation tries.
#pragma once

#include <cstdint>
#include <mutex>

struct HalState;
struct IniTree;
struct SerialPortSetting;
struct CanComSetting;
struct DmiConfig;
struct GloIfbTable;
struct GloIfbRow;
struct ins_config;
struct DBLink;

constexpr const char* kCnfPath = "/ram0/cnf.ini";
constexpr const char* kCnfOverlayPath = "/ram0/cnf_.ini";
constexpr const char* kImuCaliPath = "/tffs0/imucali.ini";
constexpr int kCnfCommandBuf = 8192;  // a replayed command line
constexpr int kImuCaliRows = 34;
constexpr int kImuCaliCols = 25;

// ---- loading (file to receiver state) ----
int ProcIni_Load(HalState* hal);                        // cnf.ini, then the overlay; 0
int ProcIni_LoadFile(HalState* hal, const char* path);  // -1 unreadable, else 0
// A list key of exactly n numbers into values; 0, or -1 (values untouched).
int ProcIni_Load_Data(IniTree* tree, const char* section, const char* key, double* values, int n);

// ---- value checks ----
int ProcIni_CheckObsFreq(int rate);
int ProcIni_CheckPvtFreq(int rate);
int ProcIni_CheckIMUType(int type);
int ProcIni_CheckComConfig(const SerialPortSetting* setting);  // 0 valid, -1 not
int ProcIni_CheckCANComConfig(const CanComSetting* setting);
int ProcIni_CheckEndPoint(const char* text);  // "a.b.c.d:port" or ":port"
int ProcIni_CheckDMIConfig(const DmiConfig* dmi);
int ProcIni_CheckIP();
int ProcIni_CheckPort();

// ---- saving (receiver state to file) ----
// Rebuilds cnf.ini and hands it to the file store; 0, or -1 (store refused or
// no tree).  info: optional 64-byte text buffer handed to the store.
int ProcIni_Save(HalState* hal, char* info);
// Section savers: with a tree they change it and give 0; with none they
// rewrite "/ram0/cnf.ini" (not stored), -1 when no tree could be made.
int ProcIni_SavePort(HalState* hal, IniTree* tree);
int ProcIni_SaveEthernet(HalState* hal, IniTree* tree);
int ProcIni_SaveDBL(HalState* hal, IniTree* tree, DBLink* list);
int ProcIni_Save_RTKConfig(HalState* hal, IniTree* tree);
int ProcIni_Save_TrackConfig(HalState* hal, IniTree* tree);
int ProcIni_Save_INSConfig(HalState* hal, IniTree* tree);
int ProcIni_Save_CANPortConfig(HalState* hal, IniTree* tree);
int ProcIni_Save_GloIFB(HalState* hal, IniTree* tree);
int ProcIni_SaveHalPara(HalState* hal, IniTree* tree);
// Reads (write 0) or writes (write 1) one key of an INI file at a board path.
int ProcIni_HandlePara(int write, const char* path, const char* section, const char* key, char* buffer,
                       int length);

// ---- defaults and presets ----
void ProcIni_Default(HalState* hal);
void ProcIni_Config_Default(HalState* hal, int preset);
void ProcIni_PortConfig_Default(HalState* hal);
void ProcIni_PortConfig_Default_DL(HalState* hal);
void ProcIni_LogConfig_Default(HalState* hal);
void ProcIni_LogConfig_Default_DL(HalState* hal);
void ProcIni_EthConfig_Default(HalState* hal, int dhcp);
void ProcIni_RtkConfig_Default(HalState* hal, int dhcp);
void ProcIni_TrkConfig_Default(HalState* hal);
void ProcIni_GloIFB_Default(HalState* hal);
void ProcIni_HalPara_Default(HalState* hal);
void ProcIni_INSConfig_Default(HalState* hal);
void ProcIni_ImuDefault(ins_config* config, int mode, int imuType);

// ---- INS sections, GLONASS bias table, IMU calibration ----
int ProcIni_Load_INSConfig(ins_config* config, const char* path);  // null: cnf.ini
int ProcIni_Load_KFConfig(ins_config* config, const char* path);
int ProcIni_Add_GloIFB(GloIfbTable* table, GloIfbRow entry);
int ProcIni_Load_ImuCali(HalState* hal);
int ProcIni_Save_ImuCali(HalState* hal);
int cmp_imucali(const void* a, const void* b);
