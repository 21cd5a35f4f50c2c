// Setters, printers and getters of the receiver settings: satellite selection
// and cut-offs, base position and correction models, RTK and solution settings,
// rates and frequency sets, the SET command, the board information and the
// small questions other parts ask about the settings.
//
// Thread safety: scalar settings are written and read through std::atomic_ref
// (a receive task writes, other tasks read); the multi-word settings (base
// position, projection, datum shift, heading offsets, GLONASS bias table, board
// record) are written and copied under one settings lock (SettingsLock).
#pragma once

#include <cstdint>
#include <mutex>

#include "gnss/gnss_types.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"

// ---- satellite selection and cut-offs ----
void SetElvThreshold(double degrees);
double GetElvThreshold();
int LogElvThreshold(char* reply);
void SetSnrThreshold(double mask);
double GetSnrThreshold();
int LogSnrThreshold(char* reply);
int AssignAll(int system, int state, char* error);
int Assign(const AssignRecord* record);
int UnAssign(int channel);
int UnAssignAll(int system);
int SetLockOutSys(int system, char* error);
int SetUnLockOutSys(int system, char* error);
int SetLockOut(int prn, char* error);
int SetUnLockOut(int prn, char* error);
int SetUnLockOutAll();

// ---- position, datum and correction models ----
int SetFix(const FixRecord* record, char* error);
int SetFixPosDatum(const FixRecord* record, char* error);
void SetCtlGPSRefWeek(int week);
int LogCtlGPSRefWeek(char* reply);
void SetIonoArgs(const double* args);
int LogIonoArgs(char* reply);
int SetAddGloIFB(const GloIfbEntry* entry, char* error);
int LogAddGloIFB(char* reply, const char* name);
int LogRefStation(char* reply, int selector);
int LogShitfDatum(char* reply);
int LogInertial(int port);
int LogPosOffset(int port);
int LogDatum(int port);
int LogParaCheck(int port);
void SetBasePosition(double lat, double lon, double height);
int SetNearPos();
int GetPosRef();
int GetCodeSmooth();
int GetGpsL2Code();
int GetBitInverse();
void SetGpsL2Code(int code);
int SetPosRef(int datum);
int SetApproxPos(const void* record);
int SetApproxTime(const void* record);
int SetBaseRecvType(const void* record);
int SetUtcLeapSec(const void* record);
int SetIonoType(int type);
int SetTropType(int type);
int SetForceGpsL2Code(int code);
int SetCodeSmooth(const void* record);
int SetBitInverse(int on);

// ---- RTK and solution ----
void SetRTKType(int type);
int LogRTKType(char* text);
void SetSingleAntMode(uint8_t flag);
int LogSingleAntMode(char* text);
void SetRTKTimeOut(uint16_t seconds);
int GetRTKTimeOut();
int LogRTKTimeOut(char* reply);
void SetGloModear(int mode);
int GetGloModear();
int LogGloModear(char* reply);
void SetBaseLine(const BaseLineRecord* record);
int LogBaseLine(char* reply);
void SetQualityCheck(const QualityCheckRecord* record);
int LogQualityCheck(const QualityCheckRecord* record, char* reply);
int GetQualityCheck(int kind);
void SetCheckClkBias(int on);
int LogCheckClkBias(char* reply);
void SetPosMode(int mode);
int LogPosMode(char* text);
void SetPosSmooth(int seconds);
void SetAvrSmooth(int seconds);
void SetVelSmooth(double seconds);
void SetOutputFixDelay(int seconds);
int LogPosSmooth(char* reply);
int LogAvrSmooth(char* reply);
int LogVelSmooth(char* reply);
int LogOutputFixDelay(char* reply);
void SetOutputSource(int source);
int LogOutputSource(char* reply);
void SetHeadingOffset(float heading, float pitch);
int LogHeadingOffset(char* reply);
void SetHeadingVel(double degrees);
int LogHeadingVel(char* reply);
void SetEnuResetThreshold(double threshold);
int LogEnuResetThreshold(char* reply);
int SetDGPSTXID(int type, const char* id, char* error);
int LogDGPSTXID(char* reply);
int SetRtkDynamics(int mode);
int SetRTKQuality(int level);
int GetRTKQuality();
int SetRTKCorrections(const RtkCorrectionsRecord* record, int port);
int SetCors(const CorsRecord* record);
int SetObsFreq(int rate);
int LogRTKConfig(char* reply);
int LogNAVSYS(char* reply);
// The board's maximum observation rate: 10 Hz on board-model rows 3, 4 and 6, else 5 Hz.
int GetMaxObsFreq();

// ---- rates, frequency sets and SET ----
void SetPosFreqs(int system, uint32_t mask, int baseband);
uint32_t GetPosFreqs();
int LogPosFreqs(char* text, int baseband);
int SetPara(SetParaRequest request, char* error);
int SetSolveFreq(int rate);
int SetFPGARawFreq(uint8_t rate);
int LogPJKPara(char* text);
int GB_WorkMode2WorkObsFreqs();
int GB_WorkObsFreqs2WorkMode();
int GB_GetDefaultObsFreqs();
int SetWorkMode_Now();
int GetWorkMode();
int SetWorkFreq();
void LogVerInfo();
void StartLogFpga();
void SetWorkMode();

// ---- board information and the settings store ----
int SetBoardInfo(const BoardInfo* info, char* reply);
int UpdateFlashBoardInfo(const BoardInfo* info, char* reply);
int LogBoardInfo(char* text);
int GetModelName(char* text);
const char* GetBoardName();
void SetTickLoadFlag(int state);
void SetTickLoadFlag_Force(int state);
void GetCurTime(GnssTime* time);
// Empty setting routines: setters store nothing, getters give 0.
void SetBasicType(int);
void SetDiffMode(int);
int GetDiffMode();
void SetHeightMode(int);
int GetHeightMode();
void SetInject(int);
int GetInject();
void SetCoorDirect(int);
int GetCoorDirect();
void SetUoriResultType(int);
int GetUoriResultType(int type);
void SetLogLevel(int);
int GetLogLevel();
void SetRtcmVer(int);
int GetRtcmVer();
void SetMEMSEnable(int);
int GetMEMSEnable();
void SetInjectDesign(int);
int GetInjectDesign();
void SetBranchId(int);
int GetBranchId();
void SetModeMSS(int);
int GetModeMSS();
void SetFrqMSS(int);
int GetFrqMSS();
void SetInitOK(int);
int GetInitOK();
void SetCapTimeFlag(int);
int GetCapTimeFlag();
void SetPCodeTest(int);
int GetPCodeTest();
void SetRecvTIM(int);
int GetRecvTIM();
void SetEnableCap(int);
int GetEnableCap();
void SetManualCap(int);
int GetManualCap();
void SetRFIC(int);
int GetRFIC();
void Set3GEnable(int);
int Get3GEnable();
void SetNTRIP(int);
int GetNTRIP();
void SetOutNmeaAfterPos(int);
int GetOutNmeaAfterPos();
void SetDefaultParaIndex(int);
int GetDefaultParaIndex();

// The dispatcher's cases of this family that need more than parser, setter and
// printer (the setting rows are in command_dispatch.cpp).
struct CommandCall;
int ProcCmd_QualityCheck(const CommandCall& call);
int ProcCmd_SetGloIfb(const CommandCall& call);
int ProcCmd_SetGnssIfb(const CommandCall& call);
int ProcCmd_GenerateRtkCorrections(const CommandCall& call);
int ProcCmd_UnlockoutAll(const CommandCall& call);
int ProcCmd_WorkFreqs(const CommandCall& call);
// Setter hooks of the table rows: (record, error text, reply).
namespace settings_rows {
int Elevation(const void* r, char* e, char* reply);
int ElevationF(const void* r, char* e, char* reply);
int Snr(const void* r, char* e, char* reply);
int AssignAllRow(const void* r, char* e, char* reply);
int AssignRow(const void* r, char* e, char* reply);
int UnAssignRow(const void* r, char* e, char* reply);
int UnAssignAllRow(const void* r, char* e, char* reply);
int LockOutRow(const void* r, char* e, char* reply);
int UnLockOutRow(const void* r, char* e, char* reply);
int LockOutSysRow(const void* r, char* e, char* reply);
int UnLockOutSysRow(const void* r, char* e, char* reply);
int Fix(const void* r, char* e, char* reply);
int FixPosDatum(const void* r, char* e, char* reply);
int RefWeek(const void* r, char* e, char* reply);
int IonoArgs(const void* r, char* e, char* reply);
int NoEffect(const void* r, char* e, char* reply);
int RtkType(const void* r, char* e, char* reply);
int DualAnt(const void* r, char* e, char* reply);
int RtkTimeOut(const void* r, char* e, char* reply);
int GloModear(const void* r, char* e, char* reply);
int BaseLine(const void* r, char* e, char* reply);
int CheckClkBias(const void* r, char* e, char* reply);
int PosMode(const void* r, char* e, char* reply);
int PosSmooth(const void* r, char* e, char* reply);
int AvrSmooth(const void* r, char* e, char* reply);
int VelSmooth(const void* r, char* e, char* reply);
int FixDelay(const void* r, char* e, char* reply);
int OutputSource(const void* r, char* e, char* reply);
int HeadingOffset(const void* r, char* e, char* reply);
int HeadingVel(const void* r, char* e, char* reply);
int EnuThreshold(const void* r, char* e, char* reply);
int DgpsTxId(const void* r, char* e, char* reply);
int Cors(const void* r, char* e, char* reply);
int Set(const void* r, char* e, char* reply);
int BoardInfoRow(const void* r, char* e, char* reply);
}  // namespace settings_rows
