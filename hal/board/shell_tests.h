// The engineer's hardware and timing tests run by name from the module shell
// ("Test_FPGA_RANGE 0x100, 4, 0": comma-separated integers, decimal or 0x hex,
// texts in double quotes).  They print to the console descriptor.
//
// Shared state: the receivers' stop request is an atomic; the 64 KiB test
// buffers are thread-local (the commands run in the calling task).
#pragma once

#include <cstdint>
#include <string>

constexpr int SHELL_TEST_BUFFER = 64 * 1024;  // each of the two test buffers

// Runs the named test with the shell's argument text: 1 with *value set when
// the name is a test command (its arguments refused or not), 0 when it is not.
int ShellTestExec(const std::string& name, const std::string& arguments, long* value);
// The names, for the shell's help line.
std::string ShellTestNames();

int Test_Flash(int device, uint32_t address, int length);
int Test_FlashErase(int device, uint32_t address, int length);
int Test_FPGA_RANGE(uint32_t address, int length, int pb);
int Test_FPGA(int mode, int startLength, int step);
int Test_GetTime();
int Test_ImuRead();
int Test_RAMDISK(int mode, int startLength);
int Test_SDCARD_RW(int size, int fixed, int bufferSize);
int Test_I2C(int reg, int length);
int Test_ADC(int channel);
int Test_ThermalSensor(int delayTicks, int count);
int Test_TaskDelay(int microseconds);
int Test_nssleep(int nanoseconds);
int Test_GetFirmwareInfo();
int Test_Uart_Send(int port, int pauseUs);
int Test_Uart_Recv();
int Test_Tcp_Udp_Send(int kind, const char* endPoint, int pauseUs);
int Test_Tcp_Udp_Recv(int kind);
int Test_PinMUX();
int Test_GetEventTime(int input, int pb);
int Test_PBLoad();
int CopyFile();
int Test_FileReadandUnzip();
// Register bits, only inside the secure block's window (physical 0x020CC000,
// 16 KiB, word-aligned); other addresses are refused (-1).
int SetBit(uint32_t address, uint32_t bits);
int ClrBit(uint32_t address, uint32_t bits);
int Test_SpiClk(uint32_t address, uint32_t bits);

constexpr int UNZIP_FILE_MAX = 16 * 1024 * 1024;  // the compressed file's bound
// Test seam: passes of Test_FileReadandUnzip and the pause between them (2,000, 100 ms).
void ShellTest_SetUnzipPasses(int passes, int pauseMs);

// The 300-character INSPVAXA line the latency senders repeat.
const std::string& ShellTest_SampleLine();
// Test seams: asks running receivers to end (they otherwise run on), and clears
// the request; the count of receivers running.
void ShellTest_StopReceivers(bool stop);
int ShellTest_ReceiversRunning();
