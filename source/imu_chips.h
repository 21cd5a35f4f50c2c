// Drivers of the IMU chips that have more than a register burst: the ST six-axis
// chip (type 12, a FIFO batch, optionally a second chip on the next device), the
// packet chip (type 4, framed commands and stream packets over SPI), the Epson
// 42-byte checksummed burst (type 14) and the external IMU's "$GPIMU" sentences
// (type 13, board type 9).  Each read fills the chip fields of an ImuSample and
// returns 0, or -1 when the sample must be dropped; imu.cpp adds the time stamps.
//
// All chip access goes through IMU_Read / IMU_Write on the device ImuPrepare
// chose.  The driver state is touched by the opening task, then by the IMU read
// task only.
#pragma once

#include <cstdint>

#include "source/imu_sample.h"

// ---- ST (type 12) ----
int ProcST_GetType();
void ProcST_SoftReset();
int ProcST_Init(int fifo);
int ProcST_GetMeas(ImuSample* sample, int filter);
int ProcST_FilterMeas(const int16_t* samples, int count, int16_t previous, int previousValid, double* mean,
                      int axis);
uint8_t ProcST_GetRegVal(uint8_t reg, int chip);
void ProcST_SetRegVal(uint8_t reg, uint8_t value, int chip);
int ProcST_TAGParityCheck(uint8_t tag);
double ProcST_AcclCvt(int32_t word);
double ProcST_GyroCvt(int32_t word);
double ProcST_TempCvt(int32_t word);

// Driver state for tests.
struct ImuStState {
    int dualImu, fifo, odr, wtm, thresDiff, thresMax;
    uint32_t count;
    uint64_t lastTick;
    int16_t temp;
    int valid;
    int16_t last[2];
};
ImuStState ProcST_State();
void ProcST_ResetForTest();

// ---- packet chip (type 4) ----
constexpr int TDK_XFER_LEN = 20;   // every command goes out as a 20-byte transfer
constexpr int TDK_REPLY_MAX = 64;  // the reply buffer
constexpr uint8_t TDK_CMD_READ = 0x11, TDK_CMD_WRITE = 0x12, TDK_CMD_STREAM_ON = 0x27,
                  TDK_CMD_STREAM_OFF = 0x28;
constexpr uint8_t TDK_TYPE_STREAM = 0xAB;
constexpr int TDK_STREAM_LEN = 46;

int ProcTDK_GetType();
int ProcTDK_SetSampleDiv(int divider);
int ProcTDK_SetOutDataFormat(int value);
int ProcTDK_GetOutDataFormat();
int ProcTDK_SetOutDataMode(int value);
int ProcTDK_GetOutDataMode();
int ProcTDK_SetSyncMode(int value);
void ProcTDK_StreamingControl(int on);
int ProcTDK_SendCMDPacket(uint8_t command, int xferLength, uint8_t reg, int count, int zero,
                          const uint8_t* data);
int ProcTDK_RecvCMDPacket(uint8_t type, int length);
int ProcTDK_RecvStreamPacket();
int ProcTDK_CheckRecvPacket(uint8_t type);
int ProcTDK_GetMeas(ImuSample* sample);
void ProcTDK_Init();
double ProcTDK_AcclCvt(int32_t word);
double ProcTDK_GyroCvt(int32_t word);
double ProcTDK_TempCvt(int32_t word);
// The frame builder alone: the frame's bytes into out (at least 20 bytes); its
// length, or -1 for a command or count it cannot frame.
int ProcTDK_BuildFrame(uint8_t command, uint8_t reg, int count, const uint8_t* data, uint8_t* out);
// The text of the last failed reply check ("" after a good one), for tests.
const char* ProcTDK_CheckText();
// The reply buffer and the bytes last read into it (tests).
const uint8_t* ProcTDK_Reply(int* length);

// ---- Epson burst (type 14) ----
constexpr int SGPM02_BURST_LEN = 42;
int ProcEpsonSGPM02_GetMeas(ImuSample* sample);

// ---- external IMU (type 13) ----
// The "$GPIMU" sentence source: the lines of COM3 and the sentence reader, filled
// by the layers above at start-up.  popLine gives the next complete line's length
// (at most size bytes copied), 0 when none is waiting, -1 when the port is missing.
struct ImuSentenceOps {
    int (*popLine)(int portId, char* buffer, int size);
    int (*parse)(ImuSample* sample, const char* line, int length);  // PtlKavexDepack_GPIMU: -1 parsed
};
void Imu_RegisterSentenceOps(const ImuSentenceOps* ops);
int ProcMurataSCHA634_GetMeas(ImuSample* sample);

int Spi_Xfer_Test(int cs);
