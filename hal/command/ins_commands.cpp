/*
 * Changes and prints the settings of the inertial engine and handles its calibrate, zero-update
 * and reset commands. Most settings live in the stored configuration behind SettingsLock, while
 * the running engine holds its own configuration behind the context's lock, reached through
 * OnRunning. Some setters write only one of the two, others write both and then pass the flags on
 * to shared memory. The two locks are taken one after the other here, never nested. The hooks at
 * the end unpack a parsed record and call the matching setter, which puts any refusal message into
 * the reply text.
 */
#include "hal/command/ins_commands.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "hal/command/command_dispatch.h"
#include "hal/command/command_helpers.h"
#include "hal/command/command_settings.h"
#include "hal/command/state.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "ins/igt_config.h"
#include "ins/ins_assist.h"
#include "ins/ins_result.h"
#include "ipc/kxipc.h"
#include "ptl/command_tables.h"

namespace {

using namespace command_helpers;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 57.29577951308232;

// Returns a reference to the stored configuration, not a copy, so the caller must hold
// SettingsLock for as long as it uses the result.
ins_config& Copy(HalState* h) {
    return h->config.insConfig;
}

// A message of a refusing setter, written into the reply text.
int Refuse(char* text, const char* message) {
    // Overwrites the text from its start, and a null text still gives eNvtERR, so callers can
    // return this result directly.
    if (text) std::snprintf(text, kTextLimit, "%s", message);
    return eNvtERR;
}

// Appends a line while the text stays below 8,192 characters; the length added.
[[gnu::format(printf, 2, 3)]] int Append(char* text, const char* format, ...) {
    if (!text) return 0;
    // The text must already hold a terminated string, because the new line goes after what is
    // there.
    const size_t held = strnlen(text, kTextLimit);
    char line[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // A line is added whole or not at all, with room kept for the terminator. With 8,190
    // characters held, a line of 1 character fits and a line of 2 is dropped with 0 returned.
    if (n <= 0 || held + static_cast<size_t>(n) >= static_cast<size_t>(kTextLimit)) return 0;
    std::memcpy(text + held, line, static_cast<size_t>(n) + 1);
    return n;
}

// Runs f on the running context under its lock; false without one.
template <class F>
bool OnRunning(HalState* h, F&& f) {
    nav_context* ctx = h ? h->ins : nullptr;
    if (!ctx) return false;
    // f runs with the context's lock held, and std::mutex is not recursive, so f must not call
    // anything that takes this lock again.
    std::lock_guard<std::mutex> g(ctx->lock);
    f(*ctx);
    return true;
}

}  // namespace

// ---- setters ----

int SetInsTranslation(InsTranslationRequest t, char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    for (int i = 0; i < 3; ++i) {
        // The comparisons are negated so that NaN, which fails every comparison, is refused as
        // well. An offset of -100 passes and 100.5 does not; a deviation must lie between 0 and
        // 10.
        if (!(std::fabs(t.offset[i]) <= 100.0) || !(t.sd[i] >= 0.0 && t.sd[i] <= 10.0))
            return Refuse(text, "Invalid Paras");
    }
    if (t.frame != 0 && t.frame != 1) return Refuse(text, "Invalid Frame");
    if (t.type < 0 || t.type > 7) return Refuse(text, "Invalid Type");  // DMI5 and DMI6 are not kept
    // Locked only after all checks, so a refused request never touches the stored arms.
    std::lock_guard<std::mutex> g(SettingsLock());
    LeverArmConfig* arms = &Copy(h).arms;
    switch (t.type) {
        case 0:
            set_la_ant(arms, t.offset, t.sd, t.frame);
            break;
        case 1:
            set_la_ant2(arms, t.offset, t.sd, t.frame);
            break;
        case 2:
            // The user arm has no standard deviation: t.sd had to pass the range check above but
            // is not kept, and LogInsTranslation prints none for this type.
            set_la_user(arms, t.offset, t.frame);
            break;
        case 3:
            set_la_nhc(arms, t.offset, t.sd, t.frame);
            break;
        default:
            // Types 4 to 7 are the wheel arms and become wheel indexes 0 to 3, so type 6 sets
            // wheel 2. The type check above keeps the index in that range.
            set_la_wheel(arms, t.type - 4, t.offset, t.sd, t.frame);
            break;
    }
    return eNvtOK;
}

int SetInsRotation(InsRotationRequest r, char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    // The request is ordered x, y, z, and only x is limited to 90 degrees; y and z may reach 180.
    // The negated form refuses NaN too.
    if (!(std::fabs(r.angle[0]) <= 90.0) || !(std::fabs(r.angle[1]) <= 180.0) ||
        !(std::fabs(r.angle[2]) <= 180.0))
        return Refuse(text, "Invalid Paras");
    for (double sd : r.sd) {
        if (!(sd >= 0.0 && sd <= 45.0)) return Refuse(text, "Invalid Paras");
    }
    if (r.type != 0 && r.type != 1) return Refuse(text, "Invalid TYPE");
    const double k = kPi / 180.0;
    // The engine wants radians with the first two axes swapped. A request of 10, 20, 30 degrees
    // becomes about 0.349, 0.175, 0.524. LogInsRotation undoes both steps, so a change of order
    // here must be made there as well.
    const double angles[3] = {r.angle[1] * k, r.angle[0] * k, r.angle[2] * k};  // y, x, z
    const double sd[3] = {r.sd[1] * k, r.sd[0] * k, r.sd[2] * k};
    // The rotation goes only into the running engine's configuration, not into the stored one,
    // which is why a missing engine is an error here and not in the other setters.
    const bool running = OnRunning(h, [&](nav_context& c) {
        if (r.type == 0) {
            set_re_rbv(&c.config.vehicle, angles, sd);
        } else {
            // This rotation takes no deviations, so r.sd is checked but dropped; the printer fills
            // those columns with zeros.
            set_re_rbu(&c.config.vehicle, angles);
        }
    });
    return running ? eNvtOK : eNvtERR;  // no engine: the ERROR prompt with an empty text
}

int SetAlignmentVel(char* text, double speed) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    // Exactly 0.5 is accepted, and the negated test also refuses NaN.
    if (!(speed >= 0.5)) return Refuse(text, "Invalid Vel");
    std::lock_guard<std::mutex> g(SettingsLock());
    // The speed is kept in unused32, which is in use despite its name: LogAlignmentVel reads it
    // back. The same goes for unused48 and the INS thresholds.
    Copy(h).process.unused32 = speed;
    return eNvtOK;
}

int SetCalibrationVel(char* text, double speed) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    if (!(speed >= 0.5)) return Refuse(text, "Invalid Vel");
    std::lock_guard<std::mutex> g(SettingsLock());
    set_rbv_vel(&Copy(h).tuning, speed);
    return eNvtOK;
}

int SetInsProfile(int row, char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    // The command's row number and the stored profile code are different numberings. A negative
    // code means the row has no profile; LogInsProfile converts back before it looks up the name.
    const int code = ins_eprofile2InsProfile(row);
    if (code < 0) return Refuse(text, "Invalid Profile");
    std::lock_guard<std::mutex> g(SettingsLock());
    Copy(h).process.profile = code;
    return eNvtOK;
}

int SetInsSelfCheck(int on, char*) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    // Holds the word that is published at the end: the stored flags at first, replaced by the
    // engine's own flags if an engine is running.
    int32_t flags = 0;
    {
        std::lock_guard<std::mutex> g(SettingsLock());
        uint32_t& f = Copy(h).process.assistFlags;
        f = on ? (f | ASSIST_SELF_CHECK) : (f & ~ASSIST_SELF_CHECK);
        flags = static_cast<int32_t>(f);
    }
    OnRunning(h, [&](nav_context& c) {
        ProcessConfig& pc = c.config.process;
        if (on) {
            self_check_enable(&pc);
            // Turning the check on in vehicle mode 1 also starts the calibration and clears the
            // earlier results, unless bit 0x02 is already set. A repeated ON with that bit set
            // therefore does not restart it.
            if (pc.vehicleMode == 1 && !(pc.assistFlags & 0x02u)) {
                assist_calibrate_rbv_enable(&c.assist, &pc.assistFlags, 2, 0.0);
                result_self_check_reset(&c.result.selfCheckValue);
                result_rtk_status_reset(&c.result);
            }
        } else {
            self_check_disable(&pc);
        }
        // Read after the calls above, since they receive the configuration or its flags by address
        // and may have changed them.
        flags = static_cast<int32_t>(pc.assistFlags);
    });
    // Published after both locks are released, so neither is held during the shared-memory update.
    ProcSHM_UpdateKfAssist(flags);
    return eNvtOK;
}

int SetInsAutoMeasure(int measure, int on, char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    // Measure 0 uses bit 0x10 and any other value bit 0x20; LogInsAutoMeasure tests the same two
    // bits.
    const uint32_t bit = measure == 0 ? 0x10u : 0x20u;
    uint32_t flags = 0;
    {
        std::lock_guard<std::mutex> g(SettingsLock());
        uint32_t& f = Copy(h).process.assistFlags;
        // Only one measurement may be on at a time. With 0x10 set, starting either measure is
        // refused until the first is switched off; switching off is never refused. The early
        // return releases the lock through the guard.
        if (on && (f & 0x30u)) return Refuse(text, "Repeat Start");
        f = on ? (f | bit) : (f & ~bit);
        flags = f;
    }
    // The engine gets the whole flag word as just stored, not only the changed bit.
    OnRunning(h, [&](nav_context& c) { c.config.process.assistFlags = flags; });
    ProcSHM_UpdateKfAssist(static_cast<int32_t>(flags));
    return eNvtOK;
}

int SetInsUpdate(int, int, char*) {
    return GetGlobalHal() ? eNvtOK : eNvtERR;  // accepted; the enabled updates stay
}

int SetInsType(int type, char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    // The type is one less than its row in the name table, so -1 means row 0. The accepted types
    // are -1, 0, 3 to 7 and 12 to 14; LogInsType adds the 1 back to find the name.
    const int row = type + 1;
    const bool ok = row == 0 || row == 1 || (row >= 4 && row <= 8) || (row >= 13 && row <= 15);
    if (!ok) return Refuse(text, "Invalid IMUTYPE");
    Store(h->config.imuType, static_cast<int32_t>(type));
    return eNvtOK;
}

int SetAlignmentMode(int mode, char*) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    std::lock_guard<std::mutex> g(SettingsLock());
    Copy(h).process.alignMode = mode;
    return eNvtOK;
}

int SetInsAxis(const int32_t*, char*) {
    return eNvtERR;  // the axis mapping is fixed by the IMU model
}

int SetInsCenter(double x, double y, double z, char*) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    std::lock_guard<std::mutex> g(SettingsLock());
    // All three coordinates are written under one lock, so LogInsCenter cannot print a mix of old
    // and new values.
    double* c = Copy(h).arms.centreOffset;
    c[0] = x;
    c[1] = y;
    c[2] = z;
    return eNvtOK;
}

int SetInsThresholds(int threshold, char*) {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    std::lock_guard<std::mutex> g(SettingsLock());
    Copy(h).process.unused48 = threshold;
    return eNvtOK;
}

int SetRawImuOut(int on) {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h) return eNvtERR;
    Store(h->rawImuOut, static_cast<uint8_t>(on ? 1 : 0));
    return eNvtOK;
}

int SetINSIGNOREGNSS(int on) {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h) return eNvtERR;
    const uint8_t v = on ? 1 : 0;
    // Stored for the printer and then sent to shared memory, both as 0 or 1 whatever nonzero value
    // came in.
    Store(h->insIgnoreGnss, v);
    ProcSHM_UpdateINSIGNOREGNSS(v);
    return eNvtOK;
}

int SetINSCALIREADY(int, int on) {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h) return eNvtERR;
    const uint8_t v = on ? 1 : 0;
    // Repeating the current value ends here, so the engine's ignore settings are touched only when
    // the value changes.
    if (Load(h->calibReady) == v) return eNvtOK;
    Store(h->calibReady, v);
    OnRunning(h,
              [&](nav_context& c) { set_upt_ignore(&c.config.process, UPT_NHC | UPT_DMI | UPT_VEC_DIR, v); });
    return eNvtOK;
}

int SetInsReset() {
    HalState* h = GetGlobalHal();
    if (!h) return eNvtERR;
    // Only marks the state under the engine's lock; no resetting is done in this call. Without an
    // engine there is nothing to mark and the result is still eNvtOK.
    OnRunning(h, [](nav_context& c) { c.ins.procState = INS_PROC_RESET; });
    return eNvtOK;
}

// ---- printers ----

int LogInsTranslation(char* text) {
    HalState* h = GetGlobalHal();
    if (!h || !text) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    const LeverArmConfig& a = Copy(h).arms;
    // Adds up what Append really wrote; a line that did not fit counts 0. Only the two antenna
    // arms and the user arm are printed, not the arms of types 3 to 7.
    int n = 0;
    n += Append(text, "SETINSTRANSLATION %s %.4f %.4f %.4f %.4f %.4f %.4f %s;\n", GetTransType(0), a.ant1[0],
                a.ant1[1], a.ant1[2], a.ant1Sd[0], a.ant1Sd[1], a.ant1Sd[2], GetTransFrame(a.ant1Frame));
    n += Append(text, "SETINSTRANSLATION %s %.4f %.4f %.4f %.4f %.4f %.4f %s;\n", GetTransType(1), a.ant2[0],
                a.ant2[1], a.ant2[2], a.ant2Sd[0], a.ant2Sd[1], a.ant2Sd[2], GetTransFrame(a.ant2Frame));
    n += Append(text, "SETINSTRANSLATION %s %.4f %.4f %.4f;\n", GetTransType(2), a.user[0], a.user[1],
                a.user[2]);
    return n;
}

int LogInsRotation(char* text) {
    HalState* h = GetGlobalHal();
    if (!h || !text) return 0;
    VehicleConfig v{};
    // The running engine comes first because SetInsRotation writes only there; the stored vehicle
    // settings serve when no engine runs. Copying into v lets the text be formatted with no lock
    // held.
    if (!OnRunning(h, [&](nav_context& c) { v = c.config.vehicle; })) {
        std::lock_guard<std::mutex> g(SettingsLock());
        v = Copy(h).vehicle;
    }
    const double* a = v.rbvCommand;  // y, x, z
    const double* s = v.rbvCommandSd;
    // Index 1 is printed before index 0 to return to the command's x, y, z order: stored values of
    // 20, 10, 30 degrees, held in radians, print as 10, 20, 30.
    int n = Append(text, "SETINSROTATION %s %.4f %.4f %.4f %.4f %.4f %.4f;\n", GetRotationType(0),
                   a[1] * kRadToDeg, a[0] * kRadToDeg, a[2] * kRadToDeg, s[1] * kRadToDeg, s[0] * kRadToDeg,
                   s[2] * kRadToDeg);
    n += Append(text, "SETINSROTATION %s %.4f %.4f %.4f %.4f %.4f %.4f;\n", GetRotationType(1),
                v.rbu[1] * kRadToDeg, v.rbu[0] * kRadToDeg, v.rbu[2] * kRadToDeg, 0.0, 0.0, 0.0);
    return n;
}

int LogAlignmentVel(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    return Append(text, "SETALIGNMENTVEL %.3f\n", Copy(h).process.unused32);
}

int LogCalibrationVel(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    return Append(text, "SETCALIBRATIONVEL %.3f\n", Copy(h).tuning.calMinSpeed);
}

int LogInsThresholds(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    return Append(text, "INSTHRESHOLDS %s\n", GetInsThresholdsStr(Copy(h).process.unused48));
}

int LogAlignmentMode(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    return Append(text, "SETALIGNMENTMODE %s\n", GetAlignMode(Copy(h).process.alignMode));
}

int LogInsProfile(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    return Write(text, "SETINSPROFILE %s\n", GetInsProfile(ins_InsProfile2eprofile(Copy(h).process.profile)));
}

int LogInsSelfCheck(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    return Write(text, "INSSELFCHECK %s\n",
                 GetONOFF(Copy(h).process.assistFlags & ASSIST_SELF_CHECK ? 1 : 0));
}

int LogInsAutoMeasure(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    const uint32_t f = Copy(h).process.assistFlags;
    return Write(text, "INSAUTOMEASURE %s %s;\r\nINSAUTOMEASURE %s %s;\r\n", GetMeasureType(0),
                 GetONOFF(f & 0x10u ? 1 : 0), GetMeasureType(1), GetONOFF(f & 0x20u ? 1 : 0));
}

int LogInsUpdate(char* text) {
    HalState* h = GetGlobalHal();
    if (!h || !text) return 0;
    uint32_t mask = 0;
    {
        std::lock_guard<std::mutex> g(SettingsLock());
        mask = Copy(h).process.enabledKinds;
    }
    // Ties each printed name to its bit in enabledKinds. A set bit without a row, such as 0x10, is
    // not shown.
    struct Bit {
        uint32_t bit;
        const char* name;
    };
    static const Bit kBits[] = {{0x01, "POS"},  {0x02, "VEL"}, {0x04, "ALIGN"},
                                {0x08, "ZUPT"}, {0x20, "ADR"}, {0x40, "DMI"}};
    // n serves as both the length and the next write position, so this relies on Write starting at
    // the beginning of text and returning its length. A mask of 0x05 then adds POS and ALIGN.
    int n = Write(text, "INSUPDATE: \r\n");
    for (const Bit& b : kBits) {
        if (mask & b.bit)
            n += std::snprintf(text + n, static_cast<size_t>(kTextLimit - n), "   %s\r\n", b.name);
    }
    return n;
}

int LogInsType(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    return Write(text, "SETINSTYPE %s\r\n", GetImuName(Load(h->config.imuType) + 1));
}

int LogInsAxis(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    const int32_t* a = Copy(h).imu.axes;
    // The stored axes count from 0 and the command's from 1, so 0, 1, 2 prints as 1 2 3.
    return Write(text, "SETINSAXIS %d %d %d\n", a[0] + 1, a[1] + 1, a[2] + 1);
}

int LogInsCenter(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    std::lock_guard<std::mutex> g(SettingsLock());
    const double* c = Copy(h).arms.centreOffset;
    return Write(text, "SETINSCENTER %.3f %.3f %.3f\n", c[0], c[1], c[2]);
}

int LogRawImuOut(char* text) {
    HalCommandState* h = CommandState(GetGlobalHal());
    return h ? Write(text, "RAWIMUOUT %s", GetONOFF(Load(h->rawImuOut))) : 0;
}

int LogINSIGNOREGNSS(char* text) {
    HalCommandState* h = CommandState(GetGlobalHal());
    return h ? Write(text, "INSIGNOREGNSS %s", GetONOFF(Load(h->insIgnoreGnss))) : 0;
}

int LogINSCALIREADY(char* text) {
    HalCommandState* h = CommandState(GetGlobalHal());
    return h ? Write(text, "INSCALIREADY RBV %s\n", GetONOFF(Load(h->calibReady))) : 0;
}

// ---- INSCONFIG and the IMU type ----

int GetInsType() {
    HalState* h = GetGlobalHal();
    // The result -1 has two meanings: no HAL exists, or the stored type is -1, which SetInsType
    // accepts as row 0.
    return h ? Load(h->config.imuType) : -1;
}

// ---- dispatcher cases ----

int ProcCmd_InsCalibrate(const CommandCall& c) {
    InsCalibrateRequest r{};
    // The failures answer with different texts: the parser's message for a bad line, an empty text
    // without an engine, and "Invalid Cmd" when the engine refuses the request.
    if (NVTGetINSCALIBRATE(c.line, c.length, &r, c.error) == eNvtERR) {
        respondInstruct(c.reply, kRespondError, c.port, c.error);
        return eNvtERR;
    }
    nav_context* ctx = c.hal ? c.hal->ins : nullptr;
    if (!ctx) {  // no engine to calibrate
        respondInstruct(c.reply, kRespondError, c.port, "");
        return eNvtERR;
    }
    if (nav_ins_calibrate(ctx, r.type, r.trigger, r.value) != 0) {
        respondInstruct(c.reply, kRespondError, c.port, "Invalid Cmd");
        return eNvtERR;
    }
    respondInstruct(c.reply, kRespondOk, c.port, "");
    return eNvtOK;
}

int ProcCmd_InsZupt(const CommandCall&) {
    // The update is not carried out here; the request is handed on as a signal, and the case
    // reports eNvtOK.
    KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 305);
    return eNvtOK;
}

int ProcCmd_InsReset(const CommandCall&) {
    SetInsReset();
    return eNvtOK;
}

// ---- table hooks ----

namespace ins_rows {

// The setters of this family write their refusal message into the reply, so these hooks pass reply
// on and leave the error text unused.
int Translation(const void* r, char*, char* reply) {
    return SetInsTranslation(As<InsTranslationRequest>(r), reply);
}
int Rotation(const void* r, char*, char* reply) {
    return SetInsRotation(As<InsRotationRequest>(r), reply);
}
int AlignmentVel(const void* r, char*, char* reply) {
    // This setter and SetCalibrationVel take the text first and the value second, the reverse of
    // most setters here.
    return SetAlignmentVel(reply, As<NumberRecord>(r).value);
}
int CalibrationVel(const void* r, char*, char* reply) {
    return SetCalibrationVel(reply, As<NumberRecord>(r).value);
}
int Profile(const void* r, char*, char* reply) {
    return SetInsProfile(As<WordRecord>(r).value, reply);
}
int SelfCheck(const void* r, char*, char* reply) {
    return SetInsSelfCheck(As<WordRecord>(r).value, reply);
}
int AutoMeasure(const void* r, char*, char* reply) {
    const auto& s = As<InsSwitchRequest>(r);
    return SetInsAutoMeasure(s.which, s.on, reply);
}
int Update(const void* r, char*, char* reply) {
    const auto& s = As<InsSwitchRequest>(r);
    return SetInsUpdate(s.which, s.on, reply);
}
int Type(const void* r, char*, char* reply) {
    return SetInsType(As<WordRecord>(r).value, reply);
}
int AlignmentMode(const void* r, char*, char* reply) {
    return SetAlignmentMode(As<WordRecord>(r).value, reply);
}
int Axis(const void* r, char*, char* reply) {
    return SetInsAxis(As<InsAxisRequest>(r).axis, reply);
}
int Center(const void* r, char*, char* reply) {
    const auto& c = As<InsCenterRequest>(r);
    return SetInsCenter(c.xyz[0], c.xyz[1], c.xyz[2], reply);
}
int Thresholds(const void* r, char*, char* reply) {
    return SetInsThresholds(As<WordRecord>(r).value, reply);
}
// Takes no text at all, because the setter has no message to give: it fails only when there is no
// command state.
int RawImuOut(const void* r, char*, char*) {
    return SetRawImuOut(As<WordRecord>(r).value);
}
int IgnoreGnss(const void* r, char*, char*) {
    return SetINSIGNOREGNSS(As<WordRecord>(r).value);
}
int CaliReady(const void* r, char*, char*) {
    const auto& s = As<InsSwitchRequest>(r);
    // The setter ignores s.which, so only the on/off part of the record has an effect.
    return SetINSCALIREADY(s.which, s.on);
}

}  // namespace ins_rows
