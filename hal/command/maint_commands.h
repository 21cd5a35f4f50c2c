// Setters, printers and cases of the maintenance and diagnostic commands, the
// clearing routines FRESET uses, the CPU idle value of the log headers and a
// few small routines.
//
// Thread safety: the switches and levels of the receiver state are written and
// read through std::atomic_ref; the CPU idle value is an atomic; the pushes
// into shared channel 6 hold its named mutex; the DATAOPT queue has its own
// lock (hal/storage/dataopt.h).
#pragma once

#include <cstdint>

#include "hal/base/settings_view.h"  // SetCpuIdlt, GetCpuIdlt
#include "ptl/maint_commands.h"

struct CommandCall;

// ---- setters ----
void BoardReset(int delay);
// FRESET's work for the target, then the navigation data saved and the reboot.
[[noreturn]] void BoardDefaultSet(int target);
// The target work and the navigation-data save of BoardDefaultSet, without the reboot.
void BoardDefaultApply(int target);
int SaveConfig(char* message);  // -1, or -2 with the file store's message
void SetQualityLevel(int level);
int SetTraceLevel(int own, int app);
void SetCheckMode(int on);
void SetProbeOut(int on);
void SetAutoSelfCheck(int on, int level);
void SetShift2Mid(int on, double offset);
void SetStorageDev(int device);
void SetImuFilter(int on);
int SetDATAOPT(const DataOptRequest* request, char* reply);
int SetFTPC(const FtpcRequest* request, int port, int target, char* reply);
int SetBIST(int operation, char* reply);

// ---- printers (write from the start of the text) ----
int LogTraceLevel(char* text);
int LogQualityLevel(char* text);
int LogTestMode(char* text);
int LogCheckMode(char* text);
int LogProbeOut(char* text);
int LogAutoSelfCheck(char* text);
int LogShift2Mid(char* text);
int LogStorageDev(char* text);
int LogImuFilter(char* text);
// BIST SHOW: the count line, then the burn-in record's "#" lines as long as
// the reply with its OK prompt stays below the 8,320 bytes the prompt allows.
int LogBISTRLT(char* text);

// ---- clearing (through shared channel 6) ----
int ClearEph(int sat);
int ClearAllEph(int systemBit);
int ClearAlm(int sat);
int ClearAllAlm(int systemBit);
int ClearAllEphAlm();
int ClearIonUtc();
int ClearGloIFB();
int ClearGloKVal();

// ---- small routines ----
int GetMaskBitNum(uint32_t mask, int n);
int GetNFSFILE();

// ---- dispatcher cases ----
int ProcCmd_Reset(const CommandCall& call);
int ProcCmd_Reboot(const CommandCall& call);
int ProcCmd_FReset(const CommandCall& call);
int ProcCmd_NvmRestore(const CommandCall& call);
int ProcCmd_RedirectConsole(const CommandCall& call);
int ProcCmd_SaveConfig(const CommandCall& call);
int ProcCmd_SaveEphData(const CommandCall& call);
int ProcCmd_GetNfsFile(const CommandCall& call);
int ProcCmd_DataOpt(const CommandCall& call);
int ProcCmd_Ftpc(const CommandCall& call);
int ProcCmd_Bist(const CommandCall& call);
int ProcCmd_BoardTest(const CommandCall& call);

namespace maint_rows {
int QualityLevel(const void* r, char* e, char* reply);
int TraceLevel(const void* r, char* e, char* reply);
int TestMode(const void* r, char* e, char* reply);
int CheckMode(const void* r, char* e, char* reply);
int ProbeOut(const void* r, char* e, char* reply);
int AutoSelfCheck(const void* r, char* e, char* reply);
int Shift2Mid(const void* r, char* e, char* reply);
int StorageDev(const void* r, char* e, char* reply);
int ImuFilter(const void* r, char* e, char* reply);
}  // namespace maint_rows
