// Bring-up of the two baseband processors: resets, loading and checking the 32 KiB
// program from the SPI flash, starting them, setting them up for operation, and
// the soft reset, halt and reload used after time errors, by the board test and
// by the shell.  The start-up order itself belongs to the stream start-up.
#pragma once

#include <cstdint>

struct Stream;

constexpr int PB_CLOCK_SELECT_PIN = 117;
constexpr int PB_SLAVE_RESET_PIN = 106;
constexpr uint32_t PB_RUN_WORD = 0x1FFFC;
constexpr uint32_t PB_RUNNING_WORD = 0x806C;
constexpr uint32_t PB_RUNNING = 0x5AA5;
constexpr int PB_RUN_POLLS = 100001;

// The three pins chosen by the board type: test pin 0, test pin 1, master reset (-1 until set).
void ZervaPins(int pins[3]);

int ZervaPinSet(int boardType);
int Zerva_SetTestMode(int level0, int level1);
void ZervaReset_Hard();
int ZervaReset_Soft(Stream* fpga);
int LoadFpgaIni(Stream* fpga, int pb);
int ZervaReset_AfterLoad(Stream* fpga);
int Zerva_WaitPBRuning(Stream* fpga, int pb);
int ProcBpIntEnable(int on, int pb);
void initPB(int pb);
int Reset();
void HaltPB(int pb);
int SoftResetPB(int pb);
int ReloadPB();
double GetFpgaTemp();
uint32_t* GetUsrStatus();
