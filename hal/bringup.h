// Start-up steps that turn the empty receiver state into a configured receiver:
// the configuration sources, the 22 streams with the baseband bring-up, the INS
// side, the base-station data of the streams' RTCM records, and the tear-down
// at exit.
#pragma once

#include <cstdint>

#include "hal/base/board_identity.h"

struct HalState;
struct RtcmControl;
struct ins_config;

extern const int kDefaultStreamKinds[22];
extern const char* const kDefaultStreamPaths[22];

int ProcHal_InitOpt(HalState* hal);
// Opens the streams and brings the baseband and the board services up; the
// number of streams opened.
int ProcHal_StreamInit(HalState* hal, const int* kinds, const char* const* paths);
// Path (128 bytes) and kind of a port from the configuration; 0, or -1 when the
// port has no usable setting.
int ProcHal_GetStrPath(HalState* hal, int family, int index, char* path, int* kind);
int ProcHal_INS_Init(HalState* hal);
// The INS configuration start-up makes for an engine IMU type (3 reads as 11)
// and hardware option: the model and its defaults, then the configuration file.
void ProcHal_InsDefaults(int type, int hwOption, ins_config* insConfig);
int ProcHal_INS_DeInit(HalState* hal);
void ProcHal_StreamDeInit(HalState* hal);
void ProcHal_DeInit(HalState* hal);
void ProcHal_SET_FPGA_PS_POR(int level);
// Hands the board-hardware record of the state down (board type and batch, the
// configuration block, the streams) and makes it the one the board layer uses.
void ProcHal_HandDownBoard(HalState* hal);
