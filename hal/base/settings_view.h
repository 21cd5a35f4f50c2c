// The settings every room reads and the command layer writes: the settings lock
// of the multi-word settings, the base position, the rates, the version words,
// the time-load state.  Scalars are read through std::atomic_ref; the base
// position is copied under SettingsLock.
#pragma once

#include <mutex>

struct HalConfigBlock;

struct EthStatus;
struct InsConfigReport;

std::mutex& SettingsLock();

void GetBasePosition(double* xyz);

// Version texts: the firmware's (which: 0 the module's), and the eight-digit
// hexadecimal words of the module, baseband processor, FPGA, MainApp, kernel,
// web server, web page and boot ROM.  eNvtOK.
int GetFirmVer(char* text, int which);
int GetArmVer(char* text);
int GetPbVer(char* text);
int GetFpgaVer(char* text);
int GetSolvVer(char* text);
int GetKernelVer(char* text);
int GetWebSvrVer(char* text);
int GetWebSockVer(char* text);
int GetBootromVer(char* text);

// Rates (Hz) of the solution, the observations, the raw data frames, the INS
// output and the IMU; 0 without state.  The IMU type, -1 without state.
int GetSolveFreq();
int GetObsFreq();
int GetFPGARawFreq();
int GetInsFreq();
int GetImuFreq();
int GetImuType();
// The master's last time status byte, written each epoch by the observation task.
int GetTickLoadFlag();
// The processor idle share MainApp reports (percent), kept for the logs.
void SetCpuIdlt(double percent);
double GetCpuIdlt();
// The INSCONFIG content from the INS configuration (zeroed first); 1.
int GetInsConfig(InsConfigReport* report);
// The Ethernet address, mask, gateway and mode; eNvtOK, eNvtERR for a null status.
int GetEthConfig(EthStatus* status);
// The frequency set of a baseband (0 master, 1 slave): the combined mask split
// into the per-system masks, and the per-system masks joined into the combined one.
void DecomposeAllSys(HalConfigBlock* config, int baseband);
void ComposeAllSys(HalConfigBlock* config, int baseband);
// The test mode and its port.
void SetTestMode(int on, int port);
