/*
 * Brings up the two PB sides, numbered 0 and 1: sets the board's pins, copies the program image
 * from flash to each side through the FPGA stream, starts both and sets up their registers.
 * ReloadPB runs the whole sequence: load and verify side 0, then side 1, release both, wait until
 * each reports running, then initialise and enable interrupts. The shared pbLoaded flag carries
 * success from one stage to the next. The pin numbers are shared too and hold -1 until ZervaPinSet
 * picks them by board type, so that call must come before anything that drives the pins.
 */
#include "source/baseband_bringup.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "platform/gpio.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace {

// Number of stream slots ReloadPB searches; the board state's streams array must have at least
// this many.
constexpr int kHalStreams = 22;

std::atomic<int> g_testPin0{-1}, g_testPin1{-1}, g_resetPin{-1};
std::atomic<bool> g_clockSelectSet{false}, g_slaveResetSet{false};
uint32_t g_usrStatus[16];

struct PinRow {
    int testPin0, testPin1, resetPin;
};
// Board types 2-10, then every other type.
constexpr PinRow kPins[10] = {{91, 77, 119}, {91, 77, 119}, {91, 77, 119}, {91, 77, 119}, {91, 77, 119},
                              {87, 91, 113}, {91, 77, 119}, {87, 91, 113}, {87, 91, 113}, {91, 77, 119}};

// Without a board state the type is 0, which ZervaPinSet maps to the row for every other type.
int boardType() {
    RcvBoardState* s = Source_GetRcvState();
    return s ? static_cast<int>(s->boardType) : 0;
}

void output(int line, int level) {
    vxbGpioAlloc(line);
    vxbGpioSetDir(line, GPIO_DIR_OUTPUT);
    vxbGpioSetValue(line, level);
}

// Sends a four-byte word, low byte first, of which only the low byte of value is used: 0 holds the
// side in reset, 1 lets it run. A short write counts as failure.
bool writeRun(Stream* fpga, uint32_t value, int pb) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), 0, 0, 0};
    return Str_Write(fpga, b, 4, PB_RUN_WORD, pb) == 4;
}

// Frees the two load buffers on every path.
struct Buffers {
    uint8_t* program = static_cast<uint8_t*>(std::malloc(BOARD_PB_SIZE));
    uint8_t* check = static_cast<uint8_t*>(std::malloc(BOARD_PB_SIZE));
    ~Buffers() {
        std::free(program);
        std::free(check);
    }
};

// At most two attempts, and the second repeats the whole load, settings and flash read included.
bool loadOne(Stream* fpga, int pb, bool retryText) {
    if (LoadFpgaIni(fpga, pb) >= 0) return true;
    if (retryText) trace(1, pb == 0 ? "PB_%d:     Retry.\n" : "PB_%d:     Retry\n", pb);
    return LoadFpgaIni(fpga, pb) >= 0;
}

}  // namespace

void ZervaPins(int pins[3]) {
    pins[0] = g_testPin0.load();
    pins[1] = g_testPin1.load();
    pins[2] = g_resetPin.load();
}

int ZervaPinSet(int type) {
    // Type 2 takes row 0 and type 10 row 8; anything outside 2-10 falls to row 9, so the index
    // never leaves the table.
    const PinRow& r = kPins[type >= 2 && type <= 10 ? type - 2 : 9];
    g_testPin0.store(r.testPin0);
    g_testPin1.store(r.testPin1);
    g_resetPin.store(r.resetPin);
    g_clockSelectSet.store(true);
    g_slaveResetSet.store(true);
    trace(0, "Zerva Pin Set %d\n", type);
    return 0;
}

int Zerva_SetTestMode(int level0, int level1) {
    output(g_testPin0.load(), level0);
    output(g_testPin1.load(), level1);
    return 0;
}

// Sets the clock select and test pins first, so their levels already stand when reset is released.
// Both reset lines are made outputs before either is pulled low, then held low together for at
// least 1 ms.
void ZervaReset_Hard() {
    ZervaPinSet(boardType());
    trace(0, "Zerva Reset\n");
    output(PB_CLOCK_SELECT_PIN, 1);
    output(g_testPin0.load(), 0);
    output(g_testPin1.load(), 0);
    const int reset = g_resetPin.load();
    vxbGpioAlloc(reset);
    vxbGpioSetDir(reset, GPIO_DIR_OUTPUT);
    vxbGpioAlloc(PB_SLAVE_RESET_PIN);
    vxbGpioSetDir(PB_SLAVE_RESET_PIN, GPIO_DIR_OUTPUT);
    vxbGpioSetValue(reset, 0);
    vxbGpioSetValue(PB_SLAVE_RESET_PIN, 0);
    msleep_enough(1);
    vxbGpioSetValue(reset, 1);
    vxbGpioSetValue(PB_SLAVE_RESET_PIN, 1);
}

// Steps 0 and 1 stop sides 0 and 1; after a 1 ms pause steps 2 and 3 start them again. A failed
// write returns at once, so sides already stopped stay stopped.
int ZervaReset_Soft(Stream* fpga) {
    static const char* const kFail[4] = {"PB 0 reset to 0 failed\n", "PB 1 reset to 0 failed\n",
                                         "PB 0 reset to 1 failed\n", "PB 1 reset to 1 failed\n"};
    for (int step = 0; step < 4; ++step) {
        if (step == 2) msleep_enough(1);
        if (!writeRun(fpga, step < 2 ? 0 : 1, step % 2)) {
            trace(1, "%s", kFail[step]);
            return -1;
        }
    }
    return 0;
}

// Loads and verifies one side: settings, flash read, stop, write, read back, compare. It returns 0
// or -1 and never starts the side; after a failure past the stop, the side is still held. Without
// a board state the settings are skipped but the image is loaded all the same.
int LoadFpgaIni(Stream* fpga, int pb) {
    if (!fpga || fpga->state != 1 || fpga->type != STR_FPGA || (pb != 0 && pb != 1)) return -1;
    RcvBoardState* s = Source_GetRcvState();
    if (s) {
        const SourceServices* svc = Source_Services();
        // The slave frequencies and slave mode apply only to side 1 in hardware mode 1. Without
        // the service the mode is 0 and both sides are set as master.
        const int hwMode = svc->hardwareMode ? svc->hardwareMode() : 0;
        if (s->config) {
            const FrequencySetting& f = s->config->freq;
            PtlBpSetFREQ(pb == 1 && hwMode == 1 ? f.slave : f.master,
                         static_cast<uint32_t>(s->config->navSys), pb);
        }
        PtlBp_SetSingleAnt(pb == 1 && s->antennaMode != 0, pb);
        PtlBp_SetMSMode(pb == 1 && hwMode == 1 ? 1 : 0, pb);
        if (s->boardType == 9 || s->boardType == 10) PtlBp_SetSlaveFlag(pb);
    }
    Buffers buf;
    if (!buf.program || !buf.check) {
        trace(0, "PB_%d:     Memalloc Err\n", pb + 1);
        return -1;
    }
    uint8_t head[4];
    flash_read(head, BOARD_PB_OFFSET, sizeof head);  // result not used
    if (flash_read(buf.program, BOARD_PB_OFFSET, BOARD_PB_SIZE) < 0) {
        trace(0, "PB_%d:     Flash Read Err\n", pb + 1);
        return -1;  // an unread buffer is never loaded
    }
    // The side must be held before its image is overwritten; otherwise it would be running while
    // the program changes under it.
    if (!writeRun(fpga, 0, pb)) {
        trace(0, "PB_%d:     Reset Err\n", pb + 1);
        return -1;
    }
    if (Str_Write(fpga, buf.program, BOARD_PB_SIZE, 0, pb) != static_cast<int>(BOARD_PB_SIZE)) {
        trace(0, "PB_%d:     Load Err\n", pb + 1);
        return -1;
    }
    // Str_Read takes the side by pointer, so it gets a copy and pb stays as passed for the traces
    // below.
    int side = pb;
    if (Str_Read(fpga, buf.check, BOARD_PB_SIZE, 0, &side) != static_cast<int>(BOARD_PB_SIZE)) {
        trace(0, "PB_%d:     Check Err, total %d err bytes\n", pb, 1);
        return -1;  // a read-back that came short verifies nothing
    }
    for (uint32_t i = 0; i < BOARD_PB_SIZE; ++i) {
        // The first difference ends the check, which is why the total traced is 1.
        if (buf.program[i] != buf.check[i]) {
            trace(0, "PB_%d:     Check Err, Addr %d %x != %x\n", pb, static_cast<int>(i), buf.program[i],
                  buf.check[i]);
            trace(0, "PB_%d:     Check Err, total %d err bytes\n", pb, 1);
            return -1;
        }
    }
    GB_GetStatus()->pbLoaded.store(1);
    trace(0, "PB_%d:     Init Done\n", pb);
    return 0;
}

// Starts both sides, and is meant for when both images are in place. If side 1 fails, side 0 has
// already been started.
int ZervaReset_AfterLoad(Stream* fpga) {
    if (!writeRun(fpga, 1, 0)) {
        trace(1, "PB 0 reset to 1 failed\n");
        return -1;
    }
    if (!writeRun(fpga, 1, 1)) {
        trace(1, "PB 1 reset to 1 failed\n");
        return -1;
    }
    trace(1, "PB reset to 1 OK\n");
    return 0;
}

// Polls up to PB_RUN_POLLS times, pausing between polls. A short read is just a poll that did not
// succeed.
int Zerva_WaitPBRuning(Stream* fpga, int pb) {
    int side = pb;
    for (int i = 0; i < PB_RUN_POLLS; ++i) {
        uint8_t b[4] = {};
        // Bytes arrive low first: 78 56 34 12 reads as 0x12345678. The top byte is widened to
        // unsigned so that shifting it by 24 cannot run into the sign bit of int.
        if (Str_Read(fpga, b, 4, PB_RUNNING_WORD, &side) == 4 &&
            (b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24)) == PB_RUNNING) {
            trace(0, "PB %d load config OK\n", pb);
            return 0;
        }
        usleep_enough(1);
    }
    trace(0, "PB %d load config failed\n", pb);
    return -1;
}

int ProcBpIntEnable(int on, int pb) {
    return PtlBpSetIER(0, on ? 1 : 0, pb);
}

// Sets one side's pins, events and observation interval; other side numbers are ignored. Event 0
// is set up only on side 0 and only when the configuration names an IMU type, since -1 stands for
// none.
void initPB(int pb) {
    if (pb != 0 && pb != 1) return;
    RcvBoardState* s = Source_GetRcvState();
    const int imuType = s && s->config ? s->config->imuType : -1;
    if (pb == 0) {
        PtlBp_SetGPIOType(1, 0, 1, 0);
        PtlBp_SetGPIOType(3, 1, 0, 0);
        const int type = boardType();
        // GPIO 5 is switched to the event role only when the board has an IMU and neither the
        // board type nor the IMU type is one of those excluded.
        const bool eventPin = !(s && s->noImu) && type != 10 && type != 16 && type != 17 && imuType != 14;
        PtlBp_SetGPIOType(5, eventPin ? 1 : 0, eventPin ? 1 : 0, 0);
        PtlBp_SetGPIOType(6, 1, 0, 0);
        if (imuType != -1) {
            PtlBp_InitEvent(0, 0, 0);
            msleep_enough(10);
        }
        PtlBp_InitEvent(1, 0, 0);
    } else {
        PtlBp_SetGPIOType(1, 0, 0, 1);
        if (s && s->antennaMode) PtlBp_SetGPIOType(2, 0, 0, 1);
        PtlBp_SetGPIOType(3, 0, 0, 1);
        PtlBp_SetGPIOType(5, 0, 0, 1);
        PtlBp_SetGPIOType(6, 1, 0, 1);
    }
    const double interval = s && s->config ? s->config->obsInterval : 0.0;
    // The interval goes in as hundredths, with the fraction cut off: 1.0 becomes 100. Without a
    // configuration it is 0.
    PtlBpSetOICR(static_cast<uint32_t>(interval * 100.0), pb);
    if (auto reset = Source_Services()->ptimeReset) reset(pb);
    const uint8_t none[PB_E1_PRNS] = {};
    PtlBp_SetE1Code(none, pb);
}

// Versions come from side 0 and are stored high byte first, so 0x01020304 becomes 1, 2, 3, 4.
// Interrupts are left to the caller, and the result is always 1.
int Reset() {
    const uint32_t fpga = PtlBp_GetFPGAVer(0);
    const uint32_t pbv = PtlBp_GetPBVer(0);
    if (RcvBoardState* s = Source_GetRcvState()) {
        for (int i = 0; i < 4; ++i) {
            s->fpgaVersion[i] = static_cast<uint8_t>(fpga >> (24 - 8 * i));
            s->pbVersion[i] = static_cast<uint8_t>(pbv >> (24 - 8 * i));
        }
    }
    initPB(0);
    initPB(1);
    return 1;
}

void HaltPB(int pb) {
    FPGA_WriteReg(PB_RUN_WORD, 0, pb);
}

// Restarts a side with the image it already holds. Interrupts come on last, after initPB has set
// the registers; only the result of that last step is returned.
int SoftResetPB(int pb) {
    FPGA_WriteReg(PB_RUN_WORD, 0, pb);
    msleep_enough(1);
    FPGA_WriteReg(PB_RUN_WORD, 1, pb);
    initPB(pb);
    return ProcBpIntEnable(1, pb);
}

int ReloadPB() {
    RcvBoardState* s = Source_GetRcvState();
    Stream* fpga = nullptr;
    // A missing board state also ends with no stream found, so s is known to be non-null in
    // everything after the check below.
    for (int i = 0; s && s->streams && i < kHalStreams && !fpga; ++i) {
        if (s->streams[i].type == STR_FPGA) fpga = &s->streams[i];
    }
    if (!fpga) {
        trace(1, "STR_FPGA not Found\n");
        return -1;
    }
    BoardStatus* st = GB_GetStatus();
    st->pbLoaded.store(0);
    if (!loadOne(fpga, 0, true)) {
        trace(1, "PB_%d:      load fail.\n", 0);
        return -1;
    }
    if (st->pbLoaded.load() == 1) {
        st->pbLoaded.store(0);
        if (!loadOne(fpga, 1, true)) {
            trace(1, "PB_%d:      load fail.\n", 1);
            return -1;
        }
    }
    if (st->pbLoaded.load() == 1) {
        // Cleared again while the start is pending, so a side that never reports running leaves
        // the flag at 0. It returns to 1 only once both run.
        st->pbLoaded.store(0);
        if (ZervaReset_AfterLoad(fpga) != 0 || Zerva_WaitPBRuning(fpga, 0) != 0 ||
            Zerva_WaitPBRuning(fpga, 1) != 0)
            return -1;
        st->pbLoaded.store(1);
    }
    Reset();
    const SourceServices* svc = Source_Services();
    ProcBpIntEnable(1, 0);
    s->timeStatus[0] = 0;
    ProcBpIntEnable(1, 1);
    s->timeVerified = 0;
    // The field is a plain int32_t, so other threads must also go through atomic_ref for this
    // store to be atomic with respect to them.
    std::atomic_ref<int32_t>(s->slaveAlignState).store(0);
    s->timeStatus[1] = 0;
    // The hooks are optional and are called only when set.
    if (svc->setPPSAdjustStatus) svc->setPPSAdjustStatus(0);
    GB_Set1ppsPulse(0);
    if (svc->clkLoopFilterReset) svc->clkLoopFilterReset(1);
    return 0;
}

// Converts the low 16 bits to degrees Celsius: 0x9800 is 0.59375 of full scale, or 299.24 K, about
// 26.1 degrees.
double GetFpgaTemp() {
    return (PtlBp_GetFPGATemp(0) & 0xFFFF) * 503.975 / 65536.0 - 273.15;
}

// Hands out the 16-word static array itself, valid for the whole run; what callers write is seen
// by all of them, and no lock guards it.
uint32_t* GetUsrStatus() {
    return g_usrStatus;
}
