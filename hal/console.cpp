/*
 * Moves the module's console between the serial ports and the null device, checks supply voltages,
 * reports start-up faults, writes a summary file and refreshes the output flags and odometer
 * counts in the receiver state. A console move and the ending of its shell share one shell pointer
 * under one mutex, while a port changes hands through its stream's state word: 1 while the module
 * uses it, 0 while the console does. The voltage check runs from a table of ranges per board group
 * and ends in a power-off when a value is outside. The functions working on the receiver state do
 * nothing useful until that state exists, so they test for it first.
 */
#include "hal/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gnss/gtime.h"
#include "hal/hal_state.h"
#include "hal/board/board_test.h"
#include "hal/board/status_led.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/command/command_settings.h"
#include "hal/command/port_commands.h"
#include "hal/command/maint_commands.h"
#include "hal/receive/odometer.h"
#include "hal/receive/epoch_intake.h"
#include "hal/receive/receive_task.h"
#include "hal/receive/shared_words.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "runtime/os_wrap.h"
#include "hal/shell.h"
#include "runtime/trace.h"
#include "platform/public_task.h"
#include "platform/settings.h"
#include "platform/board.h"
#include "stream/serial.h"
#include "platform/task_block.h"

const char* const kAdcChannelNames[ADC_CHANNELS] = {"VCC_1V20", "VCC_1V35", "VCC_1V80", "VCC_3V10",
                                                    "KD_ANT",   "KD_ANT1",  "KD_ANT2"};

namespace {

// COM1 to COM4 are streams 2 to 5, so index 1 (COM2) is streams[3].
constexpr int kComFirstSlot = 2;

// The console shell the module made on a serial port, and the shell last
// started by a console move (the first shell of the program until then).
std::mutex g_consoleMutex;
// Read and written only under g_consoleMutex; null while no serial port has a console shell.
ModuleShell* g_consoleShell = nullptr;

bool boardIn(int type, std::initializer_list<int> types) {
    for (int t : types) {
        if (t == type) return true;
    }
    return false;
}

// Gives -1 for a stream that is not serial or has no port object, so callers must rule out a
// negative descriptor before comparing.
int serialFd(Stream* s) {
    if (s->type != STR_SERIAL || !s->object) return -1;
    return GetFd_Serial(static_cast<SerialPort*>(s->object));
}

// Terminal options: 0 none (raw, as the module uses its ports), 0x7F the full
// set of an interactive console (line editing, echo, line-end mapping).
void setTerminal(int fd, int options) {
    termios tio{};
    // The null device is not a terminal, so a console move to it leaves here without changing
    // anything.
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) return;
    if (options == 0) {
        cfmakeraw(&tio);
    } else {
        // These flags are added to the current settings; the other modes that cfmakeraw cleared
        // stay as they are.
        tio.c_lflag |= ICANON | ECHO | ECHOE;
        tio.c_iflag |= ICRNL;
        tio.c_oflag |= OPOST | ONLCR;
    }
    tcsetattr(fd, TCSANOW, &tio);
}

// Terminates before releasing, because the release gives up the object the termination still
// needs. Runs either as a task of its own or directly in the caller.
void shellEndTask(void* arg) {
    ModuleShell* old = static_cast<ModuleShell*>(arg);
    ShellTerminate(old);
    ShellRelease(old);
}

// Voltage ranges by board group: 0 types 2 and 3, 1 type 4, 2 types 7, 9 and 10.
struct VoltRow {
    // Index into kAdcChannelNames and the channel number given to ProcHal_GetADCVolt.
    int channel;
    double lo[3], hi[3];
    const char* text[3];  // null: not checked in that group
};
// The ranges printed in these texts are plain characters, separate from the limits compared in
// kVoltRows; change both together or the report will contradict the decision.
constexpr char kAnt23[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 4.02 - 5.42 V)\n";
constexpr char kAnt[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 4.14 - 5.48 V)\n";
constexpr char k1V20a[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 0.99 - 1.26 V\n";
constexpr char k1V20b[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 0.99 - 1.36 V\n";
constexpr char k1V35[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 1.21 - 1.50 V\n";
constexpr char k1V80a[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 1.65 - 1.96 V\n";
constexpr char k1V80b[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 1.55 - 2.02 V\n";
constexpr char k3V10a[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 3.05 - 3.20 V\n";
constexpr char k3V10b[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 2.75 - 3.40 V\n";
constexpr char k3V10c[] = "Volt Monitor: %-9s %.3lf V (Normal Range: 2.93 - 3.58 V\n";

// In report order.  The antenna lower bound on types 2 and 3 is the printed 4.02 V.
const VoltRow kVoltRows[] = {
    {5, {4.02, 4.14, 4.14}, {5.42, 5.48, 5.48}, {kAnt23, kAnt, kAnt}},
    {6, {4.02, 4.14, 4.14}, {5.42, 5.48, 5.48}, {kAnt23, kAnt, kAnt}},
    {4, {4.02, 4.14, 4.14}, {5.42, 5.48, 5.48}, {kAnt23, kAnt, kAnt}},
    {0, {0.99, 0.99, 0.99}, {1.26, 1.36, 1.36}, {k1V20a, k1V20b, k1V20b}},
    {1, {1.21, 0, 0}, {1.50, 0, 0}, {k1V35, nullptr, nullptr}},
    {2, {1.65, 1.55, 1.55}, {1.96, 2.02, 2.02}, {k1V80a, k1V80b, k1V80b}},
    {3, {3.05, 2.75, 2.93}, {3.20, 3.40, 3.58}, {k3V10a, k3V10b, k3V10c}},
};

// Turns a board type into the column of kVoltRows; -1 means the board has no ranges and is not
// checked.
int voltGroup(int boardType) {
    if (boardIn(boardType, {2, 3})) return 0;
    if (boardType == 4) return 1;
    if (boardIn(boardType, {7, 9, 10})) return 2;
    return -1;
}

}  // namespace

// Works in a fixed order: give the old port back, claim the new one, switch the descriptor, then
// replace the shell. The mutex is held throughout, so two moves cannot interleave.
int ProcHal_RedirectConsole(int index) {
    if (index < -1 || index > 3) return -1;
    HalState* hal = GetGlobalHal();
    if (!hal) return -1;
    std::lock_guard<std::mutex> lk(g_consoleMutex);

    // A serial port that holds the console goes back to the module.
    const int current = consoleFd();
    for (int i = 0; i < 4; ++i) {
        Stream* s = &hal->streams[kComFirstSlot + i];
        // Without the test for a negative descriptor, a console of -1 would match every stream
        // that is not serial.
        if (current < 0 || serialFd(s) != current) continue;
        Str_Lock(s);
        StoreWord(s->state, 1);  // the receive tasks read it without the lock
        setTerminal(current, 0);
        Str_Unlock(s);
    }

    int fd = hal->nullFd;
    if (index >= 0) {
        Stream* s = &hal->streams[kComFirstSlot + index];
        Str_Lock(s);
        // Only a port in state 1 can be claimed. Moving to the port that already holds the console
        // still works, since the loop above has just set it back to 1.
        fd = s->state == 1 ? serialFd(s) : -1;
        if (fd >= 0) StoreWord(s->state, 0);  // the module no longer reads or writes it
        Str_Unlock(s);
        if (fd < 0) return -1;
    }
    consoleFdSet(fd);
    // Comes after both state words have changed, so the update sees the returned port as well as
    // the claimed one.
    ProcRcv_UpdateFdSet(hal, 0);
    setTerminal(fd, 0x7F);

    ModuleShell* last = g_consoleShell ? g_consoleShell : shellFirst();
    consolePrintf("Shell restart, last shell = %lx task = %lx.\n", reinterpret_cast<unsigned long>(last),
                  static_cast<unsigned long>(ShellTaskGet(last) == TASK_ID_ERROR ? 0 : ShellTaskGet(last)));
    // Only a shell on a serial port is made: a shell reading the null device would
    // end at once.  The standard-input and control-socket shells stay as they are.
    ModuleShell* fresh = nullptr;
    if (index >= 0) {
        fresh = ShellCreate(fd, fd, false, "tShellCon");
        if (!fresh) return -1;
    }
    // The pointer is replaced before the old shell is ended, and the ending goes to a separate
    // task so that this call need not carry it out while holding the mutex. If that task cannot be
    // created, the shell is ended here instead.
    ModuleShell* old = g_consoleShell;
    g_consoleShell = fresh;
    if (old && CreateThreadEx("tShellEnd", 100, 0, 4096, shellEndTask, old) == TASK_ID_ERROR) {
        shellEndTask(old);
    }
    return 0;
}

// Ends the shell in the calling thread, so it has been released on return. The pointer is cleared
// first, and a second call finds nothing to do.
void ProcHal_ConsoleShellEnd() {
    std::lock_guard<std::mutex> lk(g_consoleMutex);
    if (ModuleShell* old = g_consoleShell) {
        g_consoleShell = nullptr;
        shellEndTask(old);
    }
}

void VoltMonitorShow() {
    HalState* hal = GetGlobalHal();
    int type = hal ? hal->boardType : 0;
    for (int ch = 0; ch < ADC_CHANNELS; ++ch) {
        // The same board types have no VCC_1V35 range in kVoltRows.
        if (ch == 1 && boardIn(type, {4, 7, 9, 10})) continue;
        trace(0, "Volt Monitor: %-9s %.3lf\n", kAdcChannelNames[ch], ProcHal_GetADCVolt(ch));
    }
}

// Returns 0 in every case; an abnormal voltage shows only through the report and the power-off.
int ProcHal_VoltMonitor() {
    HalModuleState* hal = ModuleState(GetGlobalHal());
    if (!hal) return 0;
    // Stored before the group test, so the antenna voltages are refreshed on boards without ranges
    // too.
    hal->antennaVolt[0] = ProcHal_GetADCVolt(5);
    hal->antennaVolt[1] = ProcHal_GetADCVolt(6);
    const int g = voltGroup(hal->boardType);
    if (g < 0) return 0;
    char report[1024];
    int len = 0;
    bool normal = true;
    for (const VoltRow& row : kVoltRows) {
        if (!row.text[g]) continue;
        double v = ProcHal_GetADCVolt(row.channel);
        // The limits themselves count as normal. For example, 1.30 V on VCC_1V20 is abnormal on
        // type 2 (above 1.26) but normal on type 4 (up to 1.36).
        if (v < row.lo[g] || v > row.hi[g]) normal = false;
        int n =
            std::snprintf(report + len, sizeof report - len, row.text[g], kAdcChannelNames[row.channel], v);
        // snprintf returns the length the full text would have had, so the sum is capped at 1023
        // to keep the next write inside the buffer.
        if (n > 0) len = std::min<int>(len + n, sizeof report - 1);
    }
    // Lines are collected for normal channels too, so a report that does go out shows every
    // channel checked on this board.
    if (normal) return 0;
    int n =
        std::snprintf(report + len, sizeof report - len, "ADC Detect Abnormal Volt, Shut Down System Now\n");
    if (n > 0) len = std::min<int>(len + n, sizeof report - 1);
    ProcPackDist_Send2AllStream(hal, report, len);
    // Leaves the report 100 ms to go out, as nothing more can be sent once the power is off.
    mssleep(100);
    PMIC_POWOFF();
    return 0;
}

// Returns 0 when a fault was found and described, -1 when there is none to report. Only the first
// fault is given, and text needs room for at least 19 bytes, the longer message with its
// terminator.
int ProcHal_GetRebootMsg(char* text) {
    if (!text || !GetGlobalHal()) return -1;
    if (!GB_GetStatus()->pbLoaded) {
        std::strcpy(text, "PB Load Failed\n");
        return 0;
    }
    if (publicTaskOpen("/tMainApp") <= 0) {
        std::strcpy(text, "/tMainApp Run Err\n");
        return 0;
    }
    return -1;
}

int ProcHal_GenSummaryInfoFile() {
    HalState* hal = GetGlobalHal();
    if (!hal) return -1;
    struct Texts {
        char piece[4096];
        char part[4096];
    };
    // Each thread has its own pair of texts, kept between calls.
    static thread_local TaskBlock<Texts> held;
    if (!held.get()) return -1;
    const char* path = "/ram0/SummaryInfo.txt";
    std::string host = platformMapPath(path);
    // The file is opened for appending, so without this removal each summary would be added after
    // the previous one.
    std::remove(host.c_str());
    FILE* f = std::fopen(host.c_str(), "a+");
    if (!f) {
        trace(1, "File %s Open Failed\n", path);
        return -1;
    }
    char(&piece)[4096] = held.get()->piece;
    char(&part)[4096] = held.get()->part;
    auto put = [&](int n) {
        // A piece longer than its 4 KiB text was cut there: write what it holds.
        if (n < 0) n = 0;
        // For example, a 4,090-character part under the WORKFREQ-MASTER heading makes 4,107
        // characters; snprintf returns that number, but piece holds only 4,095.
        if (n > static_cast<int>(sizeof piece) - 1) n = static_cast<int>(sizeof piece) - 1;
        size_t w = std::fwrite(piece, 1, static_cast<size_t>(n), f);
        if (w != static_cast<size_t>(n)) {
            trace(1, "File %s Write Err %d < %d\n", path, static_cast<int>(w), n);
            return false;
        }
        return true;
    };
    // The first failed write clears ok, which skips the later sections but still reaches the
    // close.
    bool ok = true;
    int n = LogBoardInfo(piece);
    ok = put(n);
    if (ok) {
        char ver[17] = {};
        GetFirmVer(ver, 0);
        ok = put(std::snprintf(piece, sizeof piece, "\n%s\n%s\n\n", "Firmware Vesion", ver));
    }
    if (ok) {
        LogRTKType(part);
        ok = put(std::snprintf(piece, sizeof piece, "\n%s", part));
    }
    if (ok) {
        LogPosFreqs(part, 0);
        ok = put(std::snprintf(piece, sizeof piece, "\n%s\n%s", "WORKFREQ-MASTER", part));
    }
    if (ok && GetHardwareMode() == 1) {
        LogPosFreqs(part, 1);
        ok = put(std::snprintf(piece, sizeof piece, "\n%s\n%s", "WORKFREQ-SLAVE", part));
    }
    if (ok) {
        LogIPConfig(part);
        ok = put(std::snprintf(piece, sizeof piece, "\n%s", part));
    }
    // fclose writes out what is still buffered, so a full disk may show only here; it stands first
    // in the expression so that it runs even after an earlier failure.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : -1;
}

void ProcHal_UpdateOutputState() {
    HalModuleState* hal = ModuleState(GetGlobalHal());
    if (!hal) return;
    // The position is the flag's index and the value is the group asked for: outputFlags[2], for
    // instance, follows group 5. Reordering the list would change what readers of the flags see.
    static const int kGroups[4] = {3, 2, 5, 4};
    // Read by tFPGA, the IMU tasks and the odometer's readers without a lock.
    for (int i = 0; i < 4; ++i)
        StoreWord(hal->outputFlags[i], ProcOutCtl_GetInsOutputState(24, kGroups[i]) ? 1 : 0);
    StoreWord(hal->outputFlags[4], ProcRcv_IsDMIEnabled(hal, -1) ? 1 : 0);
    StoreWord(hal->outputFlags[5], ProcOutCtl_GetRawDMIOutputState(24) ? 1 : 0);
    StoreWord(hal->outputFlags[kOutputFlagRawData], ProcRcv_IsOutRaw(hal) ? 1 : 0);
}

// Clears the odometer count once it has stood still between two calls. With a count of 5 and 3
// seen, this call records 5; if the count is still 5 at the next call, both go to 0. The result
// therefore depends on how often this is called.
void ProcHal_UpdateDMIState() {
    HalModuleState* hal = ModuleState(GetGlobalHal());
    if (!hal) return;
    if (hal->dmiCount == hal->dmiCountSeen) {
        hal->dmiCount = 0;
        hal->dmiCountSeen = 0;
    } else {
        hal->dmiCountSeen = hal->dmiCount;
    }
}
