// The production board test: the sixteen tests a test station runs through the
// BOARDTEST command or, for the fixture position, through the UDP service on
// port 29785, and the burn-in mode that appends one result line per boot to
// "/tffs1/BIST.info".  Every reply line is "#...*crc32\r\n", the CRC over the
// text after "#".
//
// Shared state: the fixture flag and the PPS test line are atomics; the PPS test
// semaphore and tick are written by the PPS test (one at a time, under a lock)
// and its interrupt routine; the blink semaphore is guarded by a lock.
#pragma once

#include <cstdint>

struct BoardTestRequest;
struct HalState;

constexpr int BOARDTEST_UDP_PATH_PORT = 95321;  // taken modulo 65,536: UDP port 29785
constexpr int BOARDTEST_REPLY_MIN = 4096;       // reply buffer a caller provides

struct BoardLocation {
    int32_t fixture;   // 1 when GPIO 30 read low
    int32_t position;  // 1-16, 0 off the fixture
};

// Runs the request's test and writes its lines into reply (may be null for the
// tests that trace); -2 without a request, -1 otherwise.
int ProcBoardTest_Processing(const BoardTestRequest* request, char* reply);
// Starts the UDP service on the board types that have it: 0 when it runs or the
// board has none, -1 when its port could not be opened (the receiver then runs
// without it).
int ProcBoardTest_Init();
// The service's UDP port: the setting "boardtest.udp_port", the fixture's 29785 by default.
int ProcBoardTest_UdpPort();
int ProcBoardTest_Main(HalState* hal);
// Stops the UDP service task and closes its port (module end and tests).
void ProcBoardTest_DeInit();
int ProcBIST_Init();
int ProcBoardTest_OnBoardCheck();

int ProcBoardTest_LocationInfo(char* reply);
int GetBoardLocation(BoardLocation* location);
int ProcBoardTest_Serial(int port, char* reply);
int TestSerialOnce(int port, int reconfigure, char* text);
int ProcBoardTest_PPS(char* reply);
int InitPPSTest();
int StartPPSTest(char* reply);
void DeInitPPSTest();
void PPSTestIsr(void* arg);
// An edge of the PPS loop-back counts when its level changed and it came 99,000
// to 101,000 us after the previous one.
bool PPSEdgeGood(int previousLevel, int level, uint64_t gapUs);
int ProcBoardTest_PowerFeedBack(char* reply);
void InitFeedBackTest();
void DeInitFeedBackTest();
int ProcBoardTest_ZervaRam(char* reply);
int TestZervaRam(int pb, char* text);
int ProcBoardTest_SysHalt();
int ProcBoardTest_SysResume();
int ProcBoardTest_BoardLock();
int ProcBoardTest_BoardUnlock();
void ProcBoardTest_BoardLockRoutine();
int ProcBoardTest_CorvelLockStat(char* reply);
int ProcBoardTest_SelfTest(char* reply);
int ProcBoardTest_SelfCheck(char* reply);
int ProcBoardTest_ClkOut(const BoardTestRequest* request);
int ProcBoardTest_NormalTest(const BoardTestRequest* request, char* reply);
int ProcBoardTest_IMUTest(const BoardTestRequest* request, char* reply);
int ProcBoardTest_CAN(char* reply);

// Appends "*%08x\r\n" with the CRC-32 of text after its first character; the
// new length.  `size` bounds the whole text.
int BoardTest_Seal(char* text, int size);

// Test seams: the waits of 1 s before tests (ms), and whether a blink runs.
void BoardTest_SetSettleMs(int ms);
bool BoardTest_BlinkRunning();
// Whether a PPS test waits for its edges (its interrupt is on).
bool BoardTest_PpsArmed();
// Edges the PPS tests have read so far.
int BoardTest_PpsEdgesTaken();
