/*
 * Applies receiver settings and prints them back as reply text. Both sides work on the shared
 * state behind GetGlobalHal: single values go through relaxed atomic access, values of several
 * parts are copied under SettingsLock, and the solution and the bias table are used under the
 * state lock. Printers append to the caller's text and return a character count, while setters
 * that can refuse put a message in the error buffer and return eNvtERR. Some setters also pass the
 * new value on to shared memory, the settings file or flash. A group of entry points keeps nothing
 * and answers with a constant.
 */
#include "hal/command/command_settings.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/coord.h"
#include "gnss/projection.h"
#include "hal/base/board_identity.h"
#include "hal/command/command_dispatch.h"
#include "hal/command/state.h"
#include "ins/ins_context.h"
#include "ins/imu_temp.h"
#include "source/baseband_bringup.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "source/board_state.h"
#include "source/bus_access.h"
#include "source/clock_steering.h"
#include "source/event_timer.h"
#include "source/imu.h"
#include "source/imu_chips.h"
#include "source/rf_chips.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "ipc/kxipc.h"
#include "platform/board.h"
#include "ptl/command_tables.h"
#include "runtime/trace.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Multiplying by this turns radians into degrees, and dividing turns degrees into radians.
constexpr double kR2D = 180.0 / kPi;
constexpr int kReplyText = 8192;  // printers append while the reply stays below this

// Stores one field without tearing, but gives no order between two fields, so values that must
// agree belong under SettingsLock instead. T is deduced from both arguments, so the value must
// have the field's exact type; hence the casts at the callers.
template <class T>
void Put(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <class T>
T Get(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

// Appends a formatted line to the reply while it stays below 8,192 characters.
__attribute__((format(printf, 2, 3))) int Append(char* reply, const char* format, ...) {
    if (!reply) return 0;
    // The reply must already be terminated and its buffer must hold kReplyText bytes, since only
    // the text found in it tells where to append.
    const size_t held = strnlen(reply, kReplyText);
    if (held >= static_cast<size_t>(kReplyText)) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(reply + held, kReplyText - held, format, args);
    va_end(args);
    // vsnprintf returns the full length of the line even when it was cut. With 8190 characters
    // held, a 10-character line stores one character and still counts as 10.
    return n < 0 ? 0 : n;
}

// Lets a handler record its message and fail in a single return statement.
int Refuse(char* error, const char* text) {
    NVTSetError(error, text);
    return eNvtERR;
}

HalState* Hal() {
    return GetGlobalHal();
}

// Holds the receiver state's lock (binary, not re-entrant) for a scope.
struct StateLock {
    // A null state gives a null lock, and then both the take and the give are skipped. As the lock
    // is not re-entrant, no code inside the scope may take it again.
    explicit StateLock(HalState* h) : lock(h ? h->stateLock : nullptr) {
        if (lock) semTake(lock, WAIT_FOREVER);
    }
    ~StateLock() {
        if (lock) semGive(lock);
    }
    // A copy would give the semaphore a second time when it is destroyed.
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    SEM_ID lock;
};

}  // namespace

// ==== satellite selection and cut-offs ====

void SetElvThreshold(double degrees) {
    if (HalState* h = Hal()) Put(h->config.elevationMask, degrees);
    // Shared memory gets the new mask even when there is no state to store it in. The value stays
    // in degrees in both places.
    ProcSHM_UpdateElmin(degrees);
}
double GetElvThreshold() {
    HalState* h = Hal();
    return h ? Get(h->config.elevationMask) : 0.0;
}
int LogElvThreshold(char* reply) {
    return Append(reply, "ECUTOFF %.3f\n", GetElvThreshold());
}
void SetSnrThreshold(double mask) {
    if (HalState* h = Hal()) Put(h->config.snrMask, mask);
}
double GetSnrThreshold() {
    HalState* h = Hal();
    return h ? Get(h->config.snrMask) : 0.0;
}
int LogSnrThreshold(char* reply) {
    return Append(reply, "SNRCUTOFF %.3f\n", GetSnrThreshold());
}

// State 0 clears the system's bit in navSys and state 2 sets it; other states are refused. A
// system outside 0 to 6 maps to no bit, so the mask keeps its value and the answer is still OK.
int AssignAll(int system, int state, char* error) {
    // The bits do not follow the system numbers: system 1 is 0x04 and system 2 is 0x02. Clearing
    // system 1 in a mask of 0x07 leaves 0x03.
    static constexpr int32_t kBit[7] = {0x01, 0x04, 0x02, 0x08, 0x20, 0x10, 0x40};
    const int32_t bit = system >= 0 && system <= 6 ? kBit[system] : 0;
    HalState* h = Hal();
    if (state != 0 && state != 2) return Refuse(error, "Invalid state");
    if (h) {
        const int32_t mask = Get(h->config.navSys);
        Put(h->config.navSys, state == 0 ? (mask & ~bit) : (mask | bit));
    }
    return eNvtOK;
}
int Assign(const AssignRecord*) {
    return eNvtOK;
}
int UnAssign(int) {
    return eNvtOK;
}
int UnAssignAll(int) {
    return eNvtOK;
}
// Only checks the system number; no lock-out is stored. SetUnLockOutSys shares the check so that
// both commands refuse the same numbers.
int SetLockOutSys(int system, char* error) {
    return system > 5 ? Refuse(error, "Invalid System;") : eNvtOK;
}
int SetUnLockOutSys(int system, char* error) {
    return SetLockOutSys(system, error);
}
int SetLockOut(int, char* error) {
    return Refuse(error, "Invalid Prn;");
}
int SetUnLockOut(int, char* error) {
    return Refuse(error, "Invalid Prn;");
}
int SetUnLockOutAll() {
    return eNvtOK;
}

// ==== position, datum and correction models ====

namespace {
// Copies the three coordinates under the lock, so a reader holding SettingsLock cannot see a mix
// of old and new ones.
void StoreBase(HalState* h, const double* xyz) {
    if (!h) return;
    std::lock_guard<std::mutex> g(SettingsLock());
    std::memcpy(h->config.basePos, xyz, sizeof h->config.basePos);
}
// All three parts must be tiny. Latitude 0, longitude 0 and height 10 still count as a real
// position.
bool NearZero(const double* v) {
    return std::fabs(v[0]) <= 1e-6 && std::fabs(v[1]) <= 1e-6 && std::fabs(v[2]) <= 1e-6;
}
// Takes latitude and longitude in radians and height in metres. An all-zero input is stored as a
// zero vector meaning no base; converting it would instead give a point on the equator, about 6378
// km from the Earth's centre.
void StoreGeodetic(HalState* h, const double* pos) {
    double r[3] = {0, 0, 0};
    if (!NearZero(pos)) pos2ecef(pos, r);
    StoreBase(h, r);
}
}  // namespace

// Sets the base position from the latest solution, clears it, or takes it from the record,
// depending on the type. The default case uses f->v as it stands, without the degree conversion
// that SetFixPosDatum does.
int SetFix(const FixRecord* f, char* error) {
    HalCommandState* h = CommandState(Hal());
    switch (f->type) {
        case 0: {  // AUTO: the latest solution
            double pos[3] = {0, 0, 0};
            if (h) {
                semTake(h->stateLock, WAIT_FOREVER);
                Solution s;
                // The whole solution is copied under the lock so that status and coordinates
                // belong to the same result; the conversion then runs with the lock released.
                std::memcpy(&s, h->solution, sizeof s);
                semGive(h->stateLock);
                if (s.stat != 0 && s.stat != 7) ecef2pos(s.rr, pos);
            }
            // A latitude of exactly zero stands for no usable solution. It covers a missing state
            // as well as status 0 or 7, as pos then keeps its initial zeros.
            if (pos[0] == 0.0) return Refuse(error, "POSITION UNKNOWN.");
            double r[3];
            pos2ecef(pos, r);
            StoreBase(h, r);
            return eNvtOK;
        }
        case 1:
            return Refuse(error, "mode not supported.");
        case 2: {
            const double zero[3] = {0, 0, 0};
            StoreBase(h, zero);
            return eNvtOK;
        }
        default:
            StoreGeodetic(h, f->v);
            return eNvtOK;
    }
}

// Types up to 1 carry degrees and metres, so a latitude of 45 is passed on as 0.7854 radians and
// the height is left alone. Type 2 clears the base, and higher types are refused.
int SetFixPosDatum(const FixRecord* f, char* error) {
    HalState* h = Hal();
    if (f->type <= 1) {
        const double pos[3] = {f->v[0] * kPi / 180.0, f->v[1] * kPi / 180.0, f->v[2]};
        StoreGeodetic(h, pos);
        return eNvtOK;
    }
    if (f->type == 2) {
        const double zero[3] = {0, 0, 0};
        StoreBase(h, zero);
        return eNvtOK;
    }
    return Refuse(error, "Error Datum.");
}

void SetCtlGPSRefWeek(int week) {
    if (HalState* h = Hal()) Put(h->config.gpsRefWeek, static_cast<int32_t>(week));
}
int LogCtlGPSRefWeek(char* reply) {
    HalState* h = Hal();
    return Append(reply, "GPSREFWEEK %d\r\n", h ? Get(h->config.gpsRefWeek) : 0);
}
// The caller must supply as many values as config.ionoArgs holds, because the size of the copy
// comes from the field.
void SetIonoArgs(const double* args) {
    HalState* h = Hal();
    if (!h) return;
    std::lock_guard<std::mutex> g(SettingsLock());
    std::memcpy(h->config.ionoArgs, args, sizeof h->config.ionoArgs);
}
int LogIonoArgs(char* reply) {
    HalState* h = Hal();
    double v[4] = {};
    if (h) {
        std::lock_guard<std::mutex> g(SettingsLock());
        // Copied out first so that the lock is not held while the text is formatted.
        std::memcpy(v, h->config.ionoArgs, sizeof v);
    }
    return Append(reply, "SETIONOARGS %.1f %.1f %.1f %.1f\r\n", v[0], v[1], v[2], v[3]);
}

int SetAddGloIFB(const GloIfbEntry* entry, char* error) {
    HalCommandState* h = CommandState(Hal());
    if (!h) return eNvtOK;
    // Declared outside the block so that the state lock is released before the refusal text is
    // built.
    int stored;
    {
        StateLock g(h);  // the bias installers read the table under the state lock
        stored = ProcIni_Add_GloIFB(&h->rcv.gloIfbTable, *entry);
    }
    if (stored) return eNvtOK;
    // A full table: refused with the name rather than answered OK.
    char text[kNvtErrorText];
    std::snprintf(text, sizeof text, "Input GloIFB Fail: %s", entry->name);
    return Refuse(error, text);
}

// Without a name, lists the stored names one per line. With a name, prints each matching entry
// followed by its bias values. The state lock is held throughout, so the table cannot change under
// the loop for code that honours that lock.
int LogAddGloIFB(char* reply, const char* name) {
    HalCommandState* h = CommandState(Hal());
    if (!h) return 0;
    StateLock g(h);
    int n = 0;
    // The stored count is limited to the table's size, so a bad count cannot take the loop past
    // the last row.
    const int count = std::min<int>(std::max<int>(h->rcv.gloIfbTable.count, 0), kGloIfbEntries);
    for (int i = 0; i < count; ++i) {
        const GloIfbEntry& e = h->rcv.gloIfbTable.rows[i];
        char shown[64];
        std::snprintf(shown, sizeof shown, "%s", e.name);
        // In the list the first space of a name is shown as a tilde, which changes only the local
        // copy.
        if (char* b = std::strchr(shown, ' ')) *b = '~';
        if (!name || !*name) {
            n += Append(reply, "%s\r\n", shown);
            continue;
        }
        const size_t len = strnlen(e.name, sizeof e.name);
        // The comparison runs over the stored name's length, so an entry ABC matches a request for
        // ABCD, but an entry ABCD does not match a request for ABC.
        if (std::strncmp(e.name, name, len) != 0) continue;
        n += Append(reply, "%s\r\n", e.name);
        // An entry with useCpb set prints one line of cpb values in place of the four bias lines.
        if (e.useCpb) {
            for (double v : e.cpb) n += Append(reply, " %.4f", v);
            n += Append(reply, "\r\n");
            continue;
        }
        // Bias rows come out in this order, not in index order, and row 2 is not printed.
        static constexpr int kRows[4] = {3, 4, 0, 1};
        for (int row : kRows) {
            for (double v : e.bias[row]) n += Append(reply, " %.3f", v);
            n += Append(reply, "\r\n");
        }
    }
    return n;
}

// Selector -1 prints degrees and height, 1 and 4 print the stored Earth-centred coordinates, and
// other selectors add nothing.
int LogRefStation(char* reply, int selector) {
    double r[3];
    GetBasePosition(r);
    if (selector == -1) {
        double pos[3] = {0, 0, 0};
        // A zero vector has no meaningful latitude or longitude, so it skips the conversion and an
        // unset base prints as zeros.
        if (std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) > 1e-6) ecef2pos(r, pos);
        return Append(reply, "RefStation: %.8f %.8f %.3f\r\n", pos[0] * kR2D, pos[1] * kR2D, pos[2]);
    }
    if (selector == 1 || selector == 4)
        return Append(reply, "RefStation: %.3lf %.3lf %.3lf\r\n", r[0], r[1], r[2]);
    return 0;
}

// Prints the shift that SetPara stores for sub-command 6.
int LogShitfDatum(char* reply) {
    HalCommandState* h = CommandState(Hal());
    double d[3] = {};
    if (h) {
        std::lock_guard<std::mutex> g(SettingsLock());
        std::memcpy(d, h->datumShift, sizeof d);
    }
    return Append(reply, "ShiftDatum :%.3lf %.3lf %.3lf;\r\n", d[0], d[1], d[2]);
}
int LogInertial(int) {
    return 0;
}
int LogPosOffset(int) {
    return 0;
}
int LogDatum(int) {
    return 0;
}
int LogParaCheck(int) {
    return 0;
}

// Angles are in radians. Three zeros clear the base, as StoreGeodetic does not convert them.
void SetBasePosition(double lat, double lon, double height) {
    const double pos[3] = {lat, lon, height};
    StoreGeodetic(Hal(), pos);
}
int SetNearPos() {
    return 1;
}
int GetPosRef() {
    return 0;
}
int GetCodeSmooth() {
    return 0;
}
int GetGpsL2Code() {
    return 0;
}
int GetBitInverse() {
    return 0;
}
// The setters from here to SetBitInverse accept their argument and store nothing, so the getters
// above keep answering 0 whatever was set.
void SetGpsL2Code(int) {}
int SetPosRef(int) {
    return eNvtOK;
}
int SetApproxPos(const void*) {
    return eNvtOK;
}
int SetApproxTime(const void*) {
    return eNvtOK;
}
int SetBaseRecvType(const void*) {
    return eNvtOK;
}
int SetUtcLeapSec(const void*) {
    return eNvtOK;
}
int SetIonoType(int) {
    return eNvtOK;
}
int SetTropType(int) {
    return eNvtOK;
}
int SetForceGpsL2Code(int) {
    return eNvtOK;
}
int SetCodeSmooth(const void*) {
    return eNvtOK;
}
int SetBitInverse(int) {
    return eNvtOK;
}

// ==== RTK and solution ====

int GetMaxObsFreq() {
    int row = 0;
    ProcHal_GetBoardModelType(&row);
    return (row == 3 || row == 4 || row == 6) ? 10 : 5;
}

// Switches between base (1) and rover (other values), then saves the result. The antenna mode and
// the observation interval follow from the type, so they are set first and the file is written
// from the stored fields.
void SetRTKType(int type) {
    HalState* h = Hal();
    if (!h) return;
    Put(h->config.rtkMode, static_cast<int32_t>(type));
    if (type == 1) {
        Put(h->board->antennaMode, uint8_t{1});
        Corvel_ShutDown(1);
        // A base runs at 2 Hz, hence 0.5 s. If the rate check fails, the earlier interval stays in
        // force and is the one saved below.
        if (ProcIni_CheckObsFreq(2) == 0) Put(h->config.obsInterval, 0.5);
    } else {
        Put(h->board->antennaMode, uint8_t{0});
        const int rate = GetMaxObsFreq();
        // A rover gets the board's highest rate: 10 gives an interval of 0.1 s and 5 gives 0.2 s.
        if (ProcIni_CheckObsFreq(rate) == 0) Put(h->config.obsInterval, 1.0 / rate);
    }
    char value[32];
    std::snprintf(value, sizeof value, "%d", type);
    ProcIni_HandlePara(1, "/ram0/cnf.ini", "RTK", "rtktype", value, static_cast<int>(std::strlen(value)));
    std::snprintf(value, sizeof value, "%d", Get(h->board->antennaMode));
    ProcIni_HandlePara(1, "/ram0/cnf.ini", "Hal", "singleant", value, static_cast<int>(std::strlen(value)));
    const double interval = Get(h->config.obsInterval);
    // The file holds a rate, not an interval, so 0.2 s is saved as 5. Rounding absorbs the
    // floating-point error that a plain cast could turn into a rate one too low, and an interval
    // of 0 is saved as 0 instead of being divided by.
    std::snprintf(value, sizeof value, "%d",
                  interval > 0 ? static_cast<int>(std::lround(1.0 / interval)) : 0);
    ProcIni_HandlePara(1, "/ram0/cnf.ini", "RTK", "obsfreq", value, static_cast<int>(std::strlen(value)));
    // Runs once after all three keys are in the /ram0 file. A failure is only traced; the new
    // settings stay active and the caller is not told.
    if (UpdateRomFile("/ram0/cnf.ini", 0) < 0) trace(1, "UpdateRomFile %s failed\n", "/ram0/cnf.ini");
}

int LogRTKType(char* text) {
    HalState* h = Hal();
    return Append(text, "RTKTYPE %s\n", h && Get(h->config.rtkMode) == 1 ? "BASE" : "ROVER");
}

// Changes the running mode without saving it, unlike SetRTKType. Flag 1 also calls
// Corvel_ShutDown; going back to 0 changes only the field.
void SetSingleAntMode(uint8_t flag) {
    if (HalState* h = Hal()) Put(h->board->antennaMode, flag);
    if (flag == 1) Corvel_ShutDown(1);
}

int LogSingleAntMode(char* text) {
    HalState* h = Hal();
    // The sense is reversed: a non-zero antennaMode means single antenna, so dual antenna power
    // reads OFF.
    return Append(text, "DUALANTENNAPOWER %s\n", h && Get(h->board->antennaMode) != 0 ? "OFF" : "ON");
}

void SetRTKTimeOut(uint16_t seconds) {
    if (HalState* h = Hal()) Put(h->config.rtkTimeout, static_cast<double>(seconds));
}
int GetRTKTimeOut() {
    HalState* h = Hal();
    return h ? static_cast<int>(Get(h->config.rtkTimeout)) : 0;
}
int LogRTKTimeOut(char* reply) {
    return Append(reply, "RTKTIMEOUT %d\n", GetRTKTimeOut());
}
void SetGloModear(int mode) {
    if (HalState* h = Hal()) Put(h->config.gloAmbMode, static_cast<int32_t>(mode));
}
int GetGloModear() {
    HalState* h = Hal();
    return h ? Get(h->config.gloAmbMode) : 0;
}
int LogGloModear(char* reply) {
    return Append(reply, "GLOMODEAR %s\n", GetArMode(GetGloModear()));
}

// Switching off changes only the flag, so the last length and deviation are kept and still passed
// to shared memory.
void SetBaseLine(const BaseLineRecord* b) {
    HalState* h = Hal();
    if (!h) return;
    double values[2];
    uint8_t on;
    {
        std::lock_guard<std::mutex> g(SettingsLock());
        h->config.baselineFlag = b->on;
        if (b->on) {
            h->config.baseline[0] = b->length;
            h->config.baseline[1] = b->deviation;
        }
        on = h->config.baselineFlag;
        // Flag and values are copied under the lock as a matching set, and the shared memory
        // update runs after the lock is released.
        std::memcpy(values, h->config.baseline, sizeof values);
    }
    ProcSHM_UpdateBaseLine(on, values);
}

int LogBaseLine(char* reply) {
    HalState* h = Hal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    if (!h->config.baselineFlag) return Append(reply, "SETBASELINE OFF\n");
    return Append(reply, "SETBASELINE ON %.3f %.3f\n", h->config.baseline[0], h->config.baseline[1]);
}

// Kind 0 owns bit 0 and kind 1 owns bit 1: with bits at 1, switching kind 1 on gives 3. Other
// kinds change no bit, but the current bits are still sent to shared memory.
void SetQualityCheck(const QualityCheckRecord* q) {
    HalState* h = Hal();
    if (!h) return;
    uint8_t bits = Get(h->config.qualityCheck);
    if (q->kind == 0 || q->kind == 1) {
        const uint8_t bit = static_cast<uint8_t>(1u << q->kind);
        bits = q->state ? static_cast<uint8_t>(bits | bit) : static_cast<uint8_t>(bits & ~bit);
        Put(h->config.qualityCheck, bits);
    }
    ProcSHM_UpdateQualityCheck(bits);
}

// Kind -1 prints both lines.
int LogQualityCheck(const QualityCheckRecord* q, char* reply) {
    const int bits = GetQualityCheck(0) | GetQualityCheck(1);
    int n = 0;
    if (q->kind == 0 || q->kind == -1) n += Append(reply, "QUALITYCHECK POS %s\n", (bits & 1) ? "ON" : "OFF");
    if (q->kind == 1 || q->kind == -1) n += Append(reply, "QUALITYCHECK ORI %s\n", (bits & 2) ? "ON" : "OFF");
    return n;
}

// Returns the bit in its place, not 0 or 1: kind 1 yields 2 when on. LogQualityCheck relies on
// this to rebuild the mask with an OR.
int GetQualityCheck(int kind) {
    HalState* h = Hal();
    if (!h || (kind != 0 && kind != 1)) return 0;
    return Get(h->config.qualityCheck) & (1 << kind);
}

void SetCheckClkBias(int on) {
    if (HalState* h = Hal()) Put(h->config.clkBiasCheck, static_cast<uint8_t>(on ? 1 : 0));
}
int LogCheckClkBias(char* reply) {
    HalState* h = Hal();
    return Append(reply, "CHECKCLKBIAS %s\r\n", GetONOFF(h ? Get(h->config.clkBiasCheck) : 0));
}
void SetPosMode(int mode) {
    if (HalState* h = Hal()) Put(h->config.posMode[0], static_cast<int32_t>(mode));
}
int LogPosMode(char* text) {
    HalState* h = Hal();
    return Append(text, "POSMODE %s\n", GetPosModeStr(h ? Get(h->config.posMode[0]) : 0));
}
void SetPosSmooth(int s) {
    if (HalState* h = Hal()) Put(h->config.posSmooth, static_cast<int32_t>(s));
}
void SetAvrSmooth(int s) {
    if (HalState* h = Hal()) Put(h->config.avrSmooth, static_cast<int32_t>(s));
}
void SetVelSmooth(double s) {
    if (HalState* h = Hal()) Put(h->config.velSmooth, s);
}
// The delay sits in HalCommandState, not in config, so it is reached through CommandState.
void SetOutputFixDelay(int s) {
    if (HalCommandState* h = CommandState(Hal())) Put(h->fixDelay, static_cast<int32_t>(s));
}
int LogPosSmooth(char* reply) {
    HalState* h = Hal();
    return Append(reply, "POSSMOOTH %d\r\n", h ? Get(h->config.posSmooth) : 0);
}
int LogAvrSmooth(char* reply) {
    HalState* h = Hal();
    return Append(reply, "AVRSMOOTH %d\r\n", h ? Get(h->config.avrSmooth) : 0);
}
int LogVelSmooth(char* reply) {
    HalState* h = Hal();
    return Append(reply, "VELSMOOTH %.1f\r\n", h ? Get(h->config.velSmooth) : 0.0);
}
int LogOutputFixDelay(char* reply) {
    HalCommandState* h = CommandState(Hal());
    return Append(reply, "OUTPUTFIXDELAY %d\r\n", h ? Get(h->fixDelay) : 0);
}
void SetOutputSource(int source) {
    if (HalCommandState* h = CommandState(Hal())) Put(h->outputSource, static_cast<int32_t>(source));
}
int LogOutputSource(char* reply) {
    HalCommandState* h = CommandState(Hal());
    return Append(reply, "OutputSource: %s\r\n", GetOutputSourceStr(h ? Get(h->outputSource) : 0));
}
// Heading and pitch are written under one lock so that LogHeadingOffset cannot print a
// half-updated pair.
void SetHeadingOffset(float heading, float pitch) {
    HalCommandState* h = CommandState(Hal());
    if (!h) return;
    std::lock_guard<std::mutex> g(SettingsLock());
    h->headingOffset = heading;
    h->pitchOffset = pitch;
}
int LogHeadingOffset(char* reply) {
    HalCommandState* h = CommandState(Hal());
    double v[2] = {};
    if (h) {
        std::lock_guard<std::mutex> g(SettingsLock());
        v[0] = h->headingOffset;
        v[1] = h->pitchOffset;
    }
    return Append(reply, "HeadingOffset: %.3f %.3f\r\n", v[0], v[1]);
}
// Stored in radians: 90 becomes 1.5708, and LogHeadingVel turns it back into 90.000.
void SetHeadingVel(double degrees) {
    if (HalCommandState* h = CommandState(Hal())) Put(h->headingVel, degrees / kR2D);
}
int LogHeadingVel(char* reply) {
    HalCommandState* h = CommandState(Hal());
    return Append(reply, "HeadingVel: %.3f\r\n", h ? Get(h->headingVel) * kR2D : 0.0);
}
void SetEnuResetThreshold(double t) {
    if (HalCommandState* h = CommandState(Hal())) Put(h->enuResetThreshold, t);
}
int LogEnuResetThreshold(char* reply) {
    HalCommandState* h = CommandState(Hal());
    return Append(reply, "ENURESETTHRESHOLD %.3f\n", h ? Get(h->enuResetThreshold) : 0.0);
}

// The type only selects the id range: below 4096 for type 3, below 1024 for type 0. An id of 1024
// thus passes with type 3 and is refused with type 0. The number alone is stored, not the type.
int SetDGPSTXID(int type, const char* id, char* error) {
    const uint32_t v = NVTUnsigned(id);
    uint32_t limit = 0;
    if (type == 3)
        limit = 4096;
    else if (type == 0)
        limit = 1024;
    else
        return Refuse(error, "Invalid Type;");
    if (v >= limit) return Refuse(error, "Invalid ID;");
    if (HalCommandState* h = CommandState(Hal())) Put(h->diffStationId, static_cast<int32_t>(v));
    return eNvtOK;
}
int LogDGPSTXID(char* reply) {
    HalCommandState* h = CommandState(Hal());
    return Append(reply, "DGPSTXID %d\r\n", h ? Get(h->diffStationId) : 0);
}
int SetRtkDynamics(int) {
    return eNvtOK;
}
int SetRTKQuality(int) {
    return eNvtOK;
}
int GetRTKQuality() {
    return 0;
}
int SetRTKCorrections(const RtkCorrectionsRecord*, int) {
    return eNvtOK;
}
int SetCors(const CorsRecord*) {
    return eNvtOK;
}

// Stores the rate as an interval in seconds, so an accepted rate of 5 becomes 0.2. Nothing is
// saved to the settings file here, and a missing state is an error rather than OK.
int SetObsFreq(int rate) {
    HalState* h = Hal();
    if (!h || ProcIni_CheckObsFreq(rate) != 0) return eNvtERR;
    Put(h->config.obsInterval, 1.0 / rate);
    return eNvtOK;
}

int LogNAVSYS(char* reply) {
    HalState* h = Hal();
    char text[96];
    GetSysStr(h ? static_cast<uint32_t>(Get(h->config.navSys)) : 0u, text);
    return Append(reply, "NAVSYS:    %s\r\n", text);
}

// Reports frequencies of baseband 0 only. LogNAVSYS appends its line last, and its count is added
// to the total.
int LogRTKConfig(char* reply) {
    HalCommandState* h = CommandState(Hal());
    if (!h) return 0;
    char freq[128];
    GetFreqStr(Get(h->config.freq.combined[0]), freq);
    int n = Append(reply, "RTK Type:      %s\r\n", Get(h->config.rtkMode) == 1 ? "BASE" : "ROVER");
    n += Append(reply, "DualAnt:       %s\r\n", Get(h->board->antennaMode) == 0 ? "TRUE" : "FALSE");
    n += Append(reply, "OBS Intr:      %.2f\r\n", Get(h->config.obsInterval));
    n += Append(reply, "FPGARaw Freq:  %.2f\r\n", Get(h->rawInterval));
    n += Append(reply, "RTK Freq:      %s\r\n", freq);
    n += Append(reply, "Elev Mask:     %.1f deg\r\n", Get(h->config.elevationMask));
    n += Append(reply, "Snr Mask:      %.1f\r\n", Get(h->config.snrMask));
    return n + LogNAVSYS(reply);
}

// ==== rates, frequency sets and SET ====

void SetPosFreqs(int system, uint32_t mask, int baseband) {
    HalState* h = Hal();
    if (!h || baseband < 0 || baseband > 1) return;
    std::lock_guard<std::mutex> g(SettingsLock());
    // System 7 means all systems: the combined mask is set and then split into the per-system
    // slots.
    if (system == 7) {
        Put(h->config.freq.combined[baseband], mask);
        DecomposeAllSys(&h->config, baseband);
        return;
    }
    const int slot = novatelSysIndex(system);
    if (slot < 0 || system == 4) return;  // SBAS and the others store nothing
    uint32_t* s = baseband == 0 ? h->config.freq.master : h->config.freq.slave;
    Put(s[slot], mask);
    ComposeAllSys(&h->config, baseband);
}

uint32_t GetPosFreqs() {
    HalState* h = Hal();
    return h ? Get(h->config.freq.combined[0]) : 0u;
}

int LogPosFreqs(char* text, int baseband) {
    HalState* h = Hal();
    if (!h || baseband < 0 || baseband > 1) return 0;
    const uint32_t* s = baseband == 0 ? h->config.freq.master : h->config.freq.slave;
    struct Line {
        const char* format;
        int slot;  // -1 the combined mask
    };
    // Slot numbers follow the storage order, not the print order, so BEIDOU3 reads slot 6 but
    // comes before QZSS in slot 3. Each format must hold exactly one string field.
    static constexpr Line kLines[8] = {{"WORKFREQS: %s\r\n", -1}, {"GPS:       %s\r\n", 0},
                                       {"Glonass:   %s\r\n", 1},  {"Galileo:   %s\r\n", 2},
                                       {"BEIDOU2:   %s\r\n", 4},  {"BEIDOU3:   %s\r\n", 6},
                                       {"QZSS:      %s\r\n", 3},  {"IRNSS:     %s\r\n", 5}};
    int n = 0;
    char names[128];
    for (const Line& l : kLines) {
        GetFreqStr(l.slot < 0 ? h->config.freq.combined[baseband] : s[l.slot], names);
        n += Append(text, l.format, names);
    }
    return n;
}

int SetSolveFreq(int rate) {
    HalState* h = Hal();
    if (!h || ProcIni_CheckPvtFreq(rate) != 0) return eNvtERR;
    Put(h->config.posInterval, 1.0 / rate);
    return eNvtOK;
}

// The rate and its interval are stored together: 20 gives 0.05 s. Rates outside 1 to 20 are
// refused, which also keeps 0 out of the division.
int SetFPGARawFreq(uint8_t rate) {
    HalCommandState* h = CommandState(Hal());
    if (!h || rate < 1 || rate > 20) return eNvtERR;
    Put(h->rawRate, rate);
    Put(h->rawInterval, 1.0 / rate);
    return eNvtOK;
}

// Routes one SET request by its sub-command. Values are checked before they are stored, and a
// refusal leaves the earlier setting in place.
int SetPara(SetParaRequest r, char* error) {
    HalCommandState* h = CommandState(Hal());
    if (!h) return Refuse(error, "Invalid Para;");
    switch (r.sub) {
        case 0: {
            // A and 1/F must be above 0: the projection divides by both.
            if (!(r.pjk[0] > 0) || !(r.pjk[1] > 0)) return Refuse(error, "Invalid Para");
            {
                std::lock_guard<std::mutex> g(SettingsLock());
                // The values are matched by position, so their order must follow the member order
                // of ProjectionSetting.
                h->projection = ProjectionSetting{r.pjk[0], r.pjk[1], r.pjk[2], r.pjk[3],
                                                  r.pjk[4], r.pjk[5], r.pjk[6], r.value};
            }
            // pjk[1] holds 1/F and is inverted for the call: 298.257 becomes about 0.0033528.
            // SettingsLock has already been released here.
            SetCoordinatePara(0, r.pjk[0], 1.0 / r.pjk[1], r.pjk[4], r.pjk[5], r.pjk[6]);
            return eNvtOK;
        }
        case 1:  // the whole value is checked, not its low 8 bits
            return SetSolveFreq(r.value) == eNvtOK ? eNvtOK : Refuse(error, "Invalid Para;");
        case 3:
            return SetObsFreq(r.value) == eNvtOK ? eNvtOK : Refuse(error, "Invalid Para;");
        case 6: {
            std::lock_guard<std::mutex> g(SettingsLock());
            std::memcpy(h->datumShift, r.xyz, sizeof h->datumShift);
            return eNvtOK;
        }
        case 9:
            // Checked before the cast to 8 bits, where 257 would turn into 1 and pass the range
            // test in SetFPGARawFreq.
            if (r.value < 1 || r.value > 20) return Refuse(error, "Invalid Para;");
            return SetFPGARawFreq(static_cast<uint8_t>(r.value)) == eNvtOK ? eNvtOK
                                                                           : Refuse(error, "Invalid Para;");
        default:
            return Refuse(error, "Invalid Command;");
    }
}

int LogPJKPara(char* text) {
    HalCommandState* h = CommandState(Hal());
    ProjectionSetting p{};
    if (h) {
        std::lock_guard<std::mutex> g(SettingsLock());
        // The whole record is copied under the lock, so the printed parameters all come from the
        // same SET.
        p = h->projection;
    }
    return Append(text,
                  "PJK Paramter A:%.2lf; 1/F:%.9lf; B0:%.6lf; L0:%.6lf; N0:%.3lf; E0:%.3lf; SCALE:%.6lf; "
                  "HEIGHTMODE:%s;\r\n",
                  p.a, p.invF, p.b0, p.l0, p.n0, p.e0, p.scale, GetHeightModeStr(p.heightMode));
}

int GB_WorkMode2WorkObsFreqs() {
    return 0;
}
int GB_WorkObsFreqs2WorkMode() {
    return 0;
}
int GB_GetDefaultObsFreqs() {
    return 0;
}
int SetWorkMode_Now() {
    return 0;
}
int GetWorkMode() {
    return 0;
}
int SetWorkFreq() {
    return 0;
}
void LogVerInfo() {}
void StartLogFpga() {}
void SetWorkMode() {}

// ==== board information and the settings store ====

int UpdateFlashBoardInfo(const BoardInfo* info, char* reply) {
    HalState* h = Hal();
    uint8_t out[kBoardInfoSize], back[kBoardInfoSize] = {};
    BoardInfo_Encode(*info, out);
    // Flash has to be erased before it is written, as programming cannot turn cleared bits back
    // on.
    flash_erase(BOARD_INFO_OFFSET, BOARD_INFO_SECTOR);
    flash_write(out, BOARD_INFO_OFFSET, kBoardInfoSize);
    const bool read = flash_read(back, BOARD_INFO_OFFSET, kBoardInfoSize) >= 0;
    if (h) {
        BoardInfo got{};
        BoardInfo_Decode(back, &got);
        // The running record is taken from what was read back, not from the request, so memory
        // follows the flash contents even when the comparison below fails.
        TakeBoardRecord(h, got);
    }
    if (!read || std::memcmp(out, back, kBoardInfoSize) != 0) {
        Append(reply, "Flash info update err\n");
        return eNvtERR;
    }
    return eNvtOK;
}

// Both checks come before any flash access, so a refused record leaves the stored one intact.
// Types run up to 33.
int SetBoardInfo(const BoardInfo* info, char* reply) {
    if (info->type >= 34) {
        Append(reply, "Invalid Board Hw Type\n");
        return eNvtERR;
    }
    // The batch number must fill its field completely; a shorter one, with a zero byte inside the
    // field, is refused.
    if (strnlen(info->batch, sizeof info->batch) != sizeof info->batch) {
        Append(reply, "Invalid Batchnum\n");
        return eNvtERR;
    }
    return UpdateFlashBoardInfo(info, reply);
}

int LogBoardInfo(char* text) {
    HalState* h = Hal();
    // The stored batch has 12 characters and need not be terminated; the 13th byte here supplies
    // the end.
    char batch[13] = {};
    uint32_t type = 0;
    if (h) {
        std::lock_guard<std::mutex> g(SettingsLock());
        // This printer also corrects the shared state: a type above 33 is reset to 0 before it is
        // looked up and shown.
        if (h->board->boardType > 33) h->board->boardType = 0;
        type = h->board->boardType;
        std::memcpy(batch, h->board->batch, 12);
    }
    int n = Append(text, "BAORDINFO\n");
    n += Append(text, "Board HW Type: %s\n", GetBoardHWName(static_cast<int>(type)));
    return n + Append(text, "BatchNum:      %s\n", batch);
}

// Overwrites the text rather than appending, needs room for 6 bytes, and returns 0 instead of a
// character count.
int GetModelName(char* text) {
    std::strcpy(text, "KX440");
    return 0;
}
const char* GetBoardName() {
    return "Unknown";
}

void SetTickLoadFlag(int) {}
void SetTickLoadFlag_Force(int) {}
// Resets the caller's time to its default value and does not read a clock; a null pointer is
// ignored.
void GetCurTime(GnssTime* time) {
    if (time) *time = GnssTime{};
}

// From here to the end the setters drop their argument and the getters answer 0, so a value set
// here cannot be read back. GetUoriResultType is the exception.
void SetBasicType(int) {}
void SetDiffMode(int) {}
int GetDiffMode() {
    return 0;
}
void SetHeightMode(int) {}
int GetHeightMode() {
    return 0;
}
void SetInject(int) {}
int GetInject() {
    return 0;
}
void SetCoorDirect(int) {}
int GetCoorDirect() {
    return 0;
}
void SetUoriResultType(int) {}
// Hands the caller's own type back unchanged, independent of SetUoriResultType.
int GetUoriResultType(int type) {
    return type;
}
void SetLogLevel(int) {}
int GetLogLevel() {
    return 0;
}
void SetRtcmVer(int) {}
int GetRtcmVer() {
    return 0;
}
void SetMEMSEnable(int) {}
int GetMEMSEnable() {
    return 0;
}
void SetInjectDesign(int) {}
int GetInjectDesign() {
    return 0;
}
void SetBranchId(int) {}
int GetBranchId() {
    return 0;
}
void SetModeMSS(int) {}
int GetModeMSS() {
    return 0;
}
void SetFrqMSS(int) {}
int GetFrqMSS() {
    return 0;
}
void SetInitOK(int) {}
int GetInitOK() {
    return 0;
}
void SetCapTimeFlag(int) {}
int GetCapTimeFlag() {
    return 0;
}
void SetPCodeTest(int) {}
int GetPCodeTest() {
    return 0;
}
void SetRecvTIM(int) {}
int GetRecvTIM() {
    return 0;
}
void SetEnableCap(int) {}
int GetEnableCap() {
    return 0;
}
void SetManualCap(int) {}
int GetManualCap() {
    return 0;
}
void SetRFIC(int) {}
int GetRFIC() {
    return 0;
}
void Set3GEnable(int) {}
int Get3GEnable() {
    return 0;
}
void SetNTRIP(int) {}
int GetNTRIP() {
    return 0;
}
void SetOutNmeaAfterPos(int) {}
int GetOutNmeaAfterPos() {
    return 0;
}
void SetDefaultParaIndex(int) {}
int GetDefaultParaIndex() {
    return 0;
}
