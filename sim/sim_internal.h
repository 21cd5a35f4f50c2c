// What the parts of the simulated board tell each other.
#pragma once

#include <cstdint>
#include <mutex>

// A GPIO output line was driven (the reset pins stop the basebands).
void simPinDriven(int line, int level);
// The level a device puts on a GPIO input line (the basebands' interrupt lines);
// dueUs: when the baseband's epoch that raises it was due (it may be put out
// late), from which a watched line's lateness counts (-1: no epoch).
void simPinInput(int line, int level, int64_t dueUs = -1);
// A rising edge on an input line that came at platform time dueUs (earlier than
// now when its maker was late), then the line back low: a short pulse.
void simPinPulse(int line, int64_t dueUs);
// GPIO lines back to power-up.
void simGpioReset();
// Writes the reference program into the flash file when its area is blank.
void simFlashEnsureProgram(bool madeNow);
// A GPIO output line was driven: the RF chips' bit-banged lines and the power-off lines.
void simRfPinDriven(int line, int level);
void simPeriphPinDriven(int line, int level);
// A transfer to an IMU device (5-10): true when an attached chip took it (data
// filled for a read), false for a plain register file.  trueFraction: the
// fraction of the current true second.
bool simImuTransfer(char op, int device, uint32_t address, uint8_t* data, uint32_t length,
                    double trueFraction);
void simImuReset();
// A frame written to an RF chip's SPI device (3 or 4).
void simRfSpiWrite(int chip, uint32_t address, const uint8_t* data, uint32_t length);
void simRfReset();
// The group enabled on a pin-multiplexer device (-1: none).
int simPinMuxGroup(const char* name, int unit);
// Runs a routine of another device (a timer) on the interrupt dispatcher thread.
void simDispatch(void (*fn)(void*), void* arg);
// The host thread id of the interrupt dispatcher (0 before it started).
int simGpioDispatcherTid();
// An interrupt routine is connected to the line and was enabled since: the
// module serves the line's device.
bool simGpioServed(int line);
// A level line's last edge came enabled and its routine has not started or is
// running, the dispatcher runnable now and run less than ranBelowNs since the
// edge: the host keeps the interrupt back, not another routine.
bool simGpioRoutineKeptOff(int line, int64_t ranBelowNs);
// What the dispatcher is doing ("in line 104's routine", "in another device's
// call", "between routines") and the lines whose routines are due.
void simGpioDispatcherDoing(char* out, size_t size);
// A host thread of this process as the kernel's scheduler saw it: the time it
// ran and the time it waited runnable for a processor (both ns since it
// started; a wait still going on is counted once it ends), and whether it is
// runnable now.  Its waits for the board's own locks (simLockAsBoard) count as
// waits for a processor, the one going on too.  False when unknown.
struct SimThreadTimes {
    int64_t ranNs = 0;
    int64_t waitedNs = 0;
    bool runnable = false;
    uint64_t majorFaults = 0;  // pages it waited to have read in from a disk, so far
    uint64_t minorFaults = 0;  // pages it faulted on that needed no disk, so far
};
bool simThreadTimes(int tid, SimThreadTimes* out);
// What a host thread of this process waits on now, as a line of text for the
// board's list of the module's own losses: its state letter (S asleep, D in the
// kernel without interruption, R runnable), the kernel routine it sleeps in, the
// system call it is in with that call's first argument (a lock's address, a
// descriptor), and with `since` (a reading of its times) its major and minor
// page faults since then.  Empty when unknown.
void simThreadWait(int tid, const SimThreadTimes* since, char* out, size_t size);
// Takes lk's mutex, one of the board's own (its bus, a chip's registers), for
// the calling thread.  A wait for it is the board's holder kept off the host's
// processor, not the caller's doing: simThreadTimes counts it as time waited
// runnable, and the caller as runnable while it lasts.
void simLockAsBoard(std::unique_lock<std::mutex>& lk);
// The board's lock m taken that way, held until the result goes.
std::unique_lock<std::mutex> simBoardLock(std::mutex& m);
// Names one of the board's locks for simThreadWait: a thread asleep on it is
// shown waiting on that name rather than an address.
void simNameBoardLock(std::mutex* m, const char* name);
// The board itself was kept off the host's processor from fromUs to toUs
// (platform time: its IMU edge thread skipped samples, or its watch thread woke
// that late): a module delay over the same span was the host's.
void simNoteBoardStall(int64_t fromUs, int64_t toUs);
// The longest such stall within fromUs..toUs (the part inside), us; 0 when none.
int64_t simBoardStalledWithin(int64_t fromUs, int64_t toUs);
// Timers back to power-up; their expiries due by nowUs (manual time).
void simTimerReset();
void simTimerAdvance(int64_t nowUs);
