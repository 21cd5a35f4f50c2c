// The IMU: the chip found when the IMU stream (type 17) opens, its set-up, one
// sample per data-ready interrupt into an ImuSample, and the clock model that
// stamps it.  The data-ready line is also wired to an event input of the master
// baseband; about once a second its latched receiver time is compared with the
// processor tick of the same edge, and between those anchors the tick plus the
// learned offset gives the time.  Other modules turn ticks into receiver time
// through GetArmClockPara / GetTimeByArmClock.
//
// IMU types: -1 none, 0 try every chip (request), 1 ADIS16467, 3 ADIS16505/24501,
// 4 packet chip, 5/6/7/9 Epson, 10 ADIS16465, 12 ST, 13 external "$GPIMU"
// sentences (board type 9), 14 Epson 42-byte burst.
//
// Threads: the probe and set-up run in the task that opens the stream, the reads
// in the IMU read task.  The clock model is written by the read task under
// m_lock; GetArmClockPara takes it without waiting and gives up when busy.
#pragma once

#include <atomic>
#include <cstdint>

#include "gnss/gnss_types.h"
#include "platform/os.h"
#include "source/imu_sample.h"

struct StreamTypeOps;

// The IMU stream object (type 17).
struct ImuObject {
    int32_t line;                // data-ready GPIO line
    SEM_ID sem;                  // given by vxbIMUIsr
    std::atomic<uint64_t> tick;  // tickgetus of the last data-ready edge, stored before the give
    int32_t word;                // 0
    uint8_t flag;                // copy of the receiver state's expanded-detection byte
    // tickgetus when the read task last enabled the interrupt (0: not yet): an
    // edge that came while it was disabled is served at once then.
    std::atomic<uint64_t> enabledAt;
};

// What the edge timing takes from the stream.
struct ImuStreamRecord {
    uint64_t drTick;  // data-ready tick, microseconds
    int pb;           // baseband whose event latch serves (0, the master)
    int input;        // its event input: 1 in expanded detection, 0 otherwise
    // Tick at which the read of the chip began (0: when the edge time is asked).
    uint64_t readTick = 0;
    // Tick at which the interrupt was last enabled before the stamp (0: unknown).
    uint64_t enableTick = 0;
};

// The IMU type's name ("DISABLE" for -1, "UNKNOWN" for 0 and anything unknown).
const char* ImuTypeName(int type);

int ImuInit(int requested);
ImuObject* Open_IMU();
void Close_IMU(ImuObject* object);
void IMU_IntEnable(ImuObject* object);
void IMU_IntOpen(ImuObject* object);
void IMU_IntClose(ImuObject* object);
void vxbIMUIsr(void* object);
const StreamTypeOps* IMU_StreamOps();

int ImuProbe(int board, int expanded, int requested);
// The board's registration: told before every probe of the board type, the
// detection variant and the type asked for (null: nobody).
using ImuProbeObserver = void (*)(int board, int expanded, int requested);
void ImuSetProbeObserver(ImuProbeObserver observer);
int ImuGetExpandFlag();
void ImuPrepare(int board, int expanded, int type);
void ImuRstPinSet(int board, int expanded);
void ImuPinMuxSet(int expanded, int type);
void ImuSetPage(int page);
void ImuRest();
int ImuGetType();    // mImuType
int ImuRstPinGet();  // nImuRstPin

void ImuSetTorPara(double seconds);
uint64_t ImuGetTor();     // IMUTor, us
uint64_t ImuGetUptGap();  // TimeUptGap, us

// 0: a new sample; 1: the sample the last read already gave (a chip that
// numbers its samples showed the same number: not to be passed on); else the
// chip driver's failure.
int ImuGetMeas(ImuSample* sample, int filter);
void ImuGetEventTime(GnssTime* out, const ImuStreamRecord* stream);

// A line per IMU sample for studying losses on a busy host, kept out of the
// normal path: with the environment variable RCV_IMU_SAMPLE_LOG naming a file,
// the read task and the processing task append there what each sample became
// (prefixed with the processor tick, us).  Without it nothing is written.
bool ImuSampleLogOn();
void ImuSampleLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

int GetArmClockPara(int64_t tick, double* offset, double* rate);
int GetTimeByArmClock(int64_t tick, GnssTime* out);

// ---- test hooks ----
struct ImuClockState {
    int64_t timeOffset;  // mTimeOffset, us
    uint64_t lastTick;   // tick of the last anchor, us
    double k;            // m_K, us per second
    uint32_t num;        // m_nNum
    uint64_t lastDr;     // mLastImuDR
};
// Loads (makes m_lock when missing) or reads the clock model.
void ImuClock_Load(const ImuClockState& state);
ImuClockState ImuClock_Get();
// Back to module load: type -1, no reset line, default tolerances, empty model.
void Imu_ResetForTest();
// The waits of the reset pulse and the chip commands (null: sleep).
void Imu_SetWaitForTest(void (*wait)(int ms));
void Imu_Wait(int ms);
