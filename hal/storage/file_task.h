// The file task "tFile": writes the files other tasks queue on data queue 1007
// (one request per signal 51), stamps each with the receiver time of the current
// epoch, and copies the navigation files "eph.dat" and "alm.dat" to permanent
// storage: through the board's file store, or by programming their areas of SPI
// flash device 0 in short steps timed between the baseband interrupts and the
// IMU samples.
//
// Threads: only tFile runs these (tests call them directly).  The interrupt ticks
// it reads are the atomics of the stream objects; the request buffers are the
// file-buffer pool's (hal/base/file_request.h); the test hooks are set before the
// task runs and read through an atomic pointer.
#pragma once

#include <cstdint>

struct HalState;

constexpr uint32_t kFileFlashBlock = 65536;  // one erase block
constexpr int kFileFlashPiece = 256;         // the most bytes one flash write takes
constexpr int kFileFlashImageExtra = 7;      // 4-byte length before, CRC-24Q after the file's bytes

// The body of "tFile": on each signal 51 handles one queued request, until the run
// flag falls; the buffers of requests still queued then are released unwritten.
void ProcFile_Main(HalState* hal);
// Takes one request from data queue 1007 and handles it (write, read-back, copy):
// 1 when a request was taken, 0 when the queue is empty.
int ProcFile_Process(HalState* hal);
// Programs the navigation file (update type 22 or 23) into its flash area as
// the image LE length, the bytes, CRC-24Q most significant byte first.  Success
// and failure are traced.
void ProcFile_UpdateFlash(const char* path);
// 0 when a flash erase or write may start now, -1 within 2 ms of an IMU sample or
// 20 ms of a baseband interrupt (or without a baseband stream).
int ProcFile_IsRightTime();
// (rand() mod |a - b| + min(a, b)) in 8 bits; (rand() + min(a, b)) when |a - b| is 0 in 8 bits.
uint8_t RandUByteRange(int a, int b);

// Test seams: the waits (taskDelay by default) and an observer called just
// before each erase ('e') or write ('w') of the flash.  Null: none.  The
// product fills neither: only tests set the table.
struct FileTaskHooks {
    // Filled with the test clock's nap (tests/hal/test_file_task.cpp) or a wait
    // that returns at once (tests/hal/test_navfiles.cpp).
    void (*sleepTicks)(int ticks);
    // Filled with the step recorder of tests/hal/test_file_task.cpp.
    void (*beforeFlash)(char op, uint32_t address, uint32_t length);
};
void ProcFile_SetHooksForTest(const FileTaskHooks* hooks);
