// The engineer's hardware and timing tests run by name from the module shell
// ("Test_FPGA_RANGE 0x100, 4, 0": comma-separated integers, decimal or 0x hex,
// texts in double quotes).  They print to the console descriptor.
//
// Shared state: the receivers' stop request and the network port are atomics; the 64 KiB test
// buffers are thread-local (the commands run in the calling task); the
// baseband stream the tests leave open is made once (a function-local static);
// the receiver states of Test_IntHal and Test_Select are listed under a lock.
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

// Commands that start tasks or build a receiver state of their own.
struct FpgaObject;
struct Stream;
// Starts "Test_FPGA_R&W" (Test_FPGA (mode, start length, 0)) and "CopyFile" side by side.
int Test_vxSpi(int mode, int startLength);
// Serves the record's master interrupts (flags read, cleared, line re-enabled)
// until the stop seam; the interrupts served.  The shell passes the open
// baseband stream's record.
int FpgaThread(FpgaObject* record);
// Random bytes into baseband 0's memory, then its program reloaded, up to 1,000
// times (stops at the first failed load); then its interrupts enabled.
int Test_Int();
// Only where the module does not run: a receiver state with the default
// streams, and "FPGARcv" running the baseband interrupt task on it (run flag
// set) or "tRecv" running the port input task (run flag clear).
int Test_IntHal();
int Test_Select();
// A fake decoded epoch (second word 217,500) on data queue 1000, signal 49 (1000).
int Test_Put();
// Echoes "/ttyS1" at 460,800 baud until a chunk starts with "#" (not echoed), a
// read error, the end of the line or the stop seam; the bytes echoed.
int Test_Serial(int unused1, int unused2, int unused3, int openMode);
// 100 socket opens and closes and 100 look-ups of the test address (setting
// "memalloc_test_address", added to the module's host table when absent), with
// memory reports around each.
int Test_memAlloc();

// The baseband stream ("/spiflash1") the shell's tests open and leave open.
Stream* ShellTest_Baseband();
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
// Test seams: asks running receivers and network senders to end (they otherwise
// run on), and clears the request; the count of receivers running.
void ShellTest_StopReceivers(bool stop);
int ShellTest_ReceiversRunning();
bool ShellTest_StopRequested();
// Test seam: the port Test_Tcp_Udp_Recv serves (2222; 0 brings that back).
void ShellTest_SetNetPort(int port);
// Test seams: the passes of Test_Int (1,000); ends the tasks of Test_IntHal and
// Test_Select and releases their states (the count released).
void ShellTest_SetIntPasses(int passes);
int ShellTest_EndStates();
