// Setters, printers and cases of the INS commands, the INSCONFIG content and
// the IMU type getter.
//
// Where the settings live: the receiver state's copy of ins_config (inside the
// configuration block) holds what SAVECONFIG writes and what the engine starts
// from; the running engine's navigation context holds the running ins_config.
// Fields of the copy without a place of their own in the engine's layout:
// alignment velocity (process word at +32, a double the engine does not read),
// thresholds (process word at +48), INS centre (the IMU centre offset of the
// lever arms), axis mapping (the IMU model's three axis codes).
//
// Thread safety: the copy is written and read under SettingsLock(); every
// access to the running record takes its nav_context lock briefly; the byte
// switches of the receiver state go through std::atomic_ref.  Without a
// running engine SETINSROTATION and INSCALIBRATE answer the ERROR prompt with
// an empty text; the other commands still change the copy.
#pragma once

#include <cstdint>

#include "hal/base/settings_view.h"  // GetInsConfig
#include "ptl/ins_commands.h"

struct CommandCall;

int SetInsTranslation(InsTranslationRequest request, char* text);
int SetInsRotation(InsRotationRequest request, char* text);
int SetAlignmentVel(char* text, double speed);
int SetCalibrationVel(char* text, double speed);
int SetInsProfile(int row, char* text);
int SetInsSelfCheck(int on, char* text);
int SetInsAutoMeasure(int measure, int on, char* text);
int SetInsUpdate(int update, int on, char* text);
int SetInsType(int type, char* text);
int SetAlignmentMode(int mode, char* text);
int SetInsAxis(const int32_t* axes, char* text);
int SetInsCenter(double x, double y, double z, char* text);
int SetInsThresholds(int threshold, char* text);
int SetRawImuOut(int on);
int SetINSIGNOREGNSS(int on);
int SetINSCALIREADY(int type, int on);
int SetInsReset();

int LogInsTranslation(char* text);
int LogInsRotation(char* text);
int LogAlignmentVel(char* text);
int LogCalibrationVel(char* text);
int LogInsThresholds(char* text);
int LogAlignmentMode(char* text);
int LogInsProfile(char* text);
int LogInsSelfCheck(char* text);
int LogInsAutoMeasure(char* text);
int LogInsUpdate(char* text);
int LogInsType(char* text);
int LogInsAxis(char* text);
int LogInsCenter(char* text);
int LogRawImuOut(char* text);
int LogINSIGNOREGNSS(char* text);
int LogINSCALIREADY(char* text);

// The IMU type of the receiver state, -1 without one.
int GetInsType();

// Cases of the dispatcher.
int ProcCmd_InsCalibrate(const CommandCall& call);
int ProcCmd_InsZupt(const CommandCall& call);
int ProcCmd_InsReset(const CommandCall& call);

// Setter hooks of the table rows: (record, error text, reply).
namespace ins_rows {
int Translation(const void* r, char* e, char* reply);
int Rotation(const void* r, char* e, char* reply);
int AlignmentVel(const void* r, char* e, char* reply);
int CalibrationVel(const void* r, char* e, char* reply);
int Profile(const void* r, char* e, char* reply);
int SelfCheck(const void* r, char* e, char* reply);
int AutoMeasure(const void* r, char* e, char* reply);
int Update(const void* r, char* e, char* reply);
int Type(const void* r, char* e, char* reply);
int AlignmentMode(const void* r, char* e, char* reply);
int Axis(const void* r, char* e, char* reply);
int Center(const void* r, char* e, char* reply);
int Thresholds(const void* r, char* e, char* reply);
int RawImuOut(const void* r, char* e, char* reply);
int IgnoreGnss(const void* r, char* e, char* reply);
int CaliReady(const void* r, char* e, char* reply);
}  // namespace ins_rows
