/*
 * Carries out the maintenance commands: clearing navigation data, restoring defaults, saving,
 * board switches, data jobs and self-test results. Most switches live in the receiver state, where
 * setters write them through Store and printers read them back through Load, while almanac changes
 * are made under SettingsLock. Ephemerides are not held here: a clear pushes a block of zeros over
 * shared memory and, once that succeeded, signals the main application. Dispatcher cases parse the
 * line, call a setter and answer with a prompt; the hooks in maint_rows do the same step for table
 * rows, whose records arrive already parsed. Resets and reboots issue their OK prompt before the
 * reboot call.
 */
#include "hal/command/maint_commands.h"
#include "hal/command/port_commands.h"

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gnss/gnss_types.h"
#include "gnss/satno.h"
#include "hal/command/command_dispatch.h"
#include "hal/command/command_helpers.h"
#include "hal/command/command_settings.h"
#include "hal/command/hooks.h"
#include "hal/command/reboot.h"
#include "hal/command/state.h"
#include "hal/storage/navfiles.h"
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
#include "platform/netfs.h"
#include "hal/storage/file_task.h"
#include "hal/storage/dataopt.h"
#include "hal/storage/ftp.h"
#include "hal/storage/storage.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "ptl/command_tables.h"
#include "rcv/glo_bias.h"
#include "runtime/checksum.h"
#include "runtime/trace.h"

namespace {

using namespace command_helpers;

// These sizes are the payload lengths pushed with message 6, so they must agree with what the
// receiving side expects for each kind of record.
constexpr int kEphSize = 288;
constexpr int kGloEphSize = 168;
constexpr int kIonUtcSize = 4320;
constexpr const char* kBistNum = "/tffs1/BIST.num";
constexpr const char* kBistInfo = "/tffs1/BIST.info";
// The longest OK prompt ("<OK\r\n[THISPORT]\r\n") the BIST lines must leave room for.
constexpr int kLongestOkPrompt = 17;

// Turns a board path into the path used on this platform. The result can be empty, which
// ClearAllEphAlm and SetBIST test before they touch the file.
std::string Host(const char* boardPath) {
    return platformMapPath(std::string(boardPath));
}

// One shared, read-only block of zeros serves every clear. It has to stay at least as long as the
// longest length pushed from it, or the push would read past its end.
const uint8_t* Zeros() {
    static const uint8_t zeros[HAL_NAV_BLOCK_SIZE] = {};
    return zeros;
}

}  // namespace

// ---- clearing ----

int ClearEph(int sat) {
    int prn = 0;
    const int sys = satsys(sat, &prn);
    // A satellite number that belongs to no system counts as nothing to do and returns 0, so loops
    // over all numbers can call this freely.
    if (sys == 0) return 0;
    // GLONASS records are addressed by the number within the system and have their own shorter
    // size; the other systems use the overall satellite number.
    const int pushed = sys == SYS_GLO ? ProcSHM_Push_Msg(6, prn, Zeros(), kGloEphSize)
                                      : ProcSHM_Push_Msg(6, sat, Zeros(), kEphSize);
    // Only a result of 1 means the block was queued. On any other result the main application is
    // not signalled, since there would be nothing new for it to read.
    if (pushed != 1) return pushed;
    return KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 100);
}

// The system is compared for equality, so pass a single system and not a mask of several. Results
// of the individual clears are dropped and the return is 0 in every case.
int ClearAllEph(int systemBit) {
    for (int sat = 1; sat <= MAXSAT; ++sat) {
        if (satsys(sat, nullptr) == systemBit) ClearEph(sat);
    }
    return 0;
}

int ClearAlm(int sat) {
    HalCommandState* h = CommandState(GetGlobalHal());
    // Satellite numbers start at 1 and rows at 0, so satellite 1 uses row 0 and HAL_ALMANAC_NUM is
    // the last number accepted. The test must come before the index is formed.
    if (!h || sat < 1 || sat > HAL_ALMANAC_NUM) return -1;
    std::lock_guard<std::mutex> g(SettingsLock());
    std::memset(h->almanac[sat - 1], 0xFF, HAL_ALMANAC_SIZE);
    return 0;
}

// Takes and releases the settings lock once per satellite through ClearAlm, so this must not be
// called with that lock held: a std::mutex cannot be taken twice by one thread.
int ClearAllAlm(int systemBit) {
    for (int sat = 1; sat <= MAXSAT; ++sat) {
        if (satsys(sat, nullptr) == systemBit) ClearAlm(sat);
    }
    return 0;
}

// The return value tells only how the push and signal went. The almanac table and the backup files
// are cleared even when the push failed or no receiver state exists.
int ClearAllEphAlm() {
    int r = ProcSHM_Push_Msg(6, 0, Zeros(), HAL_NAV_BLOCK_SIZE);
    if (r == 1) r = KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 100);
    if (HalCommandState* h = CommandState(GetGlobalHal())) {
        std::lock_guard<std::mutex> g(SettingsLock());
        std::memset(h->almanac, 0, sizeof h->almanac);
    }
    // The backups start-up falls back to when the file store cannot restore.
    for (const char* path : {"/tffs1/eph.dat", "/tffs1/alm.dat"}) {
        // An empty mapped path is skipped, and a file that does not exist is no error because the
        // result of the removal is ignored.
        const std::string host = Host(path);
        if (!host.empty()) std::remove(host.c_str());
    }
    return r;
}

// Uses the same message and index 0 as ClearAllEphAlm; the block length and the signal value are
// what differ between the two.
int ClearIonUtc() {
    const int r = ProcSHM_Push_Msg(6, 0, Zeros(), kIonUtcSize);
    if (r != 1) return r;
    return KXIPC_SendSig(1, KXIPC_SIG_MAINAPP, 299);
}

int ClearGloIFB() {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h) return -1;
    {
        // The inner block ends the lock before the save, so the lock is not held during file work.
        std::lock_guard<std::mutex> g(SettingsLock());
        kavex_getdefaultifb(&h->rcv.gloIfbTable, 1);
    }
    return ProcIni_Save(h, nullptr);
}

int ClearGloKVal() {
    return 0;
}

// ---- restart and defaults ----

void BoardReset(int) {}

// Does the work of one reset target without rebooting. Without a receiver state nothing is cleared
// or saved.
void BoardDefaultApply(int target) {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h) return;
    auto almanacs = [h](int sys) {
        // Held across the whole loop, which is why the rows are filled directly here: ClearAlm
        // takes the same lock and would block.
        std::lock_guard<std::mutex> g(SettingsLock());
        for (int sat = 1; sat <= MAXSAT; ++sat) {
            if (satsys(sat, nullptr) == sys) std::memset(h->almanac[sat - 1], 0xFF, HAL_ALMANAC_SIZE);
        }
    };
    auto ephemerides = [](int sys) {
        for (int sat = 1; sat <= MAXSAT; ++sat) {
            if (satsys(sat, nullptr) == sys) ClearEph(sat);
        }
    };
    // The four configuration targets differ in the selector given to ProcIni_Config_Default and
    // are each followed by a save. Only the standard one also drops ephemerides, almanacs and
    // ionosphere/UTC data; the other targets leave the configuration alone, except the IFB one,
    // which reloads and saves that table.
    switch (target) {
        case kFResetStandard:
            ProcIni_Config_Default(h, -1);
            ClearAllEphAlm();
            ClearIonUtc();
            ProcIni_Save(h, nullptr);
            break;
        case kFResetCommand:
            ProcIni_Config_Default(h, 0);
            ProcIni_Save(h, nullptr);
            break;
        case kFResetBatchTest:
            ProcIni_Config_Default(h, 2);
            ProcIni_Save(h, nullptr);
            break;
        case kFResetTolvan:
            ProcIni_Config_Default(h, 3);
            ProcIni_Save(h, nullptr);
            break;
        case kFResetGpsEphem:
            ephemerides(SYS_GPS);
            break;
        case kFResetGloEphem:
            ephemerides(SYS_GLO);
            break;
        case kFResetQzssEphem:
            ephemerides(SYS_QZS);
            break;
        case kFResetBdsEphem:
            ephemerides(SYS_CMP);
            break;
        case kFResetGpsAlmanac:
            almanacs(SYS_GPS);
            break;
        case kFResetGloAlmanac:
            almanacs(SYS_GLO);
            break;
        case kFResetQzssAlmanac:
            almanacs(SYS_QZS);
            break;
        case kFResetBdsAlmanac:
            almanacs(SYS_CMP);
            break;
        case kFResetEphAlm:
            ClearAllEphAlm();
            break;
        case kFResetIonUtc:
            ClearIonUtc();
            break;
        case kFResetGloIfb:
            ClearGloIFB();
            break;
        default:
            break;  // no target work
    }
    // Both calls run after every target, unknown ones included, so they must stay behind the
    // switch to act on the state after clearing.
    ProcHal_SaveEph(h, 1, 1);
    ProcHal_SaveAlm(h, nullptr, 0, 1, 1);
}

// The work has to be finished before the reboot call, since the saved configuration and data are
// what the next start reads.
void BoardDefaultSet(int target) {
    BoardDefaultApply(target);
    ProcHal_SysReboot("FRESET\n");
}

// ---- settings ----

int SaveConfig(char* message) {
    // Translates the save result, where 0 means success, into the command codes. Any text the save
    // produces goes to the caller's message buffer.
    return ProcIni_Save(GetGlobalHal(), message) == 0 ? eNvtOK : eNvtERR;
}

void SetQualityLevel(int level) {
    // Stored as one byte, so only the low 8 bits survive: 256 would become 0.
    if (HalState* h = GetGlobalHal()) Store(h->config.qualityLevel, static_cast<uint8_t>(level));
}

// The first level applies to this process at once; the second is handed over through shared memory
// for the application, and only that second step decides the return value.
int SetTraceLevel(int own, int app) {
    tracelevel(own);
    return ProcSHM_UpdateTraceLevel(app);
}

void SetCheckMode(int on) {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h) return;
    const uint8_t v = on ? 1 : 0;
    Store(h->board->checkMode, v);
    Store(h->checkMode, static_cast<int32_t>(v));
    // The condition reads as (check mode on, or an IMU type other than -1). Turning check mode off
    // therefore leaves the LED enabled on a receiver with an IMU.
    Store(h->board->ledEnable, static_cast<uint8_t>(v || Load(h->config.imuType) != -1 ? 1 : 0));
}

void SetProbeOut(int on) {
    if (HalCommandState* h = CommandState(GetGlobalHal()))
        Store(h->probeOutput, static_cast<uint8_t>(on ? 1 : 0));
}

// Switching off also resets the level to 0. Switching on keeps the low 8 bits of the level, so 300
// is stored as 300 & 0xFF = 44.
void SetAutoSelfCheck(int on, int level) {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h) return;
    Store(h->autoSelfCheckLevel, static_cast<int32_t>(on ? (level & 0xFF) : 0));
    Store(h->autoSelfCheck, static_cast<uint8_t>(on ? 1 : 0));
}

// The offset is written even when switching off, unlike the level in SetAutoSelfCheck, so
// LogShift2Mid still prints it afterwards.
void SetShift2Mid(int on, double offset) {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h) return;
    Store(h->shift2MidOffset, offset);
    Store(h->shift2Mid, static_cast<uint8_t>(on ? 1 : 0));
}

void SetStorageDev(int device) {
    if (HalCommandState* h = CommandState(GetGlobalHal()))
        Store(h->storageDevice, static_cast<int32_t>(device));
}

void SetImuFilter(int on) {
    if (HalCommandState* h = CommandState(GetGlobalHal()))
        Store(h->imuFilterOn, static_cast<uint8_t>(on ? 1 : 0));
}

int SetDATAOPT(const DataOptRequest* request, char* reply) {
    HalCommandState* h = CommandState(GetGlobalHal());
    if (!h || !request) return eNvtERR;
    // Read once at entry. Query and terminate are answered whatever its value; every other
    // operation is refused while a job is running.
    const bool busy = Load(h->dataOptState) != 0;
    switch (request->operation) {
        case kDataOptQuery:
            Write(reply, "DATAOPT %s\n", busy ? "Busy" : "Idle");
            return eNvtOK;
        case kDataOptTerminate:
            // The state is set to idle before the queue is reset.
            Store(h->dataOptState, 0);
            ProcUpload_DataOpt_Reset();
            return eNvtOK;
        default:
            break;
    }
    if (busy) {
        Write(reply, "Data Opt in Processing");
        return eNvtERR;
    }
    // Works on a copy because the number may be filled in from the time, and the caller's request
    // is const.
    DataOptRequest r = *request;
    switch (r.operation) {
        case kDataOptRefresh:
            return eNvtOK;
        case kDataOptDelete: {
            // A time names the directory whose span covers it, as for the uploads.
            if (r.number == -1) {
                // A number of -1 means the request names a time instead. A negative lookup result
                // ends the command before a path is built or a job is queued.
                r.number = ProcUpload_GetDataNum(nullptr, r.time);
                if (r.number < 0) {
                    Write(reply, "Invalid time, no data matched\n");
                    return eNvtERR;
                }
            }
            uint8_t oldest[kDataOptRequestSize];
            DataOptRequest first{};
            // Deletion is refused only if a queued request was obtained, it decodes, and it names
            // the same number. An empty queue lets the deletion go on.
            if (ProcUpload_DataOpt_Pop(oldest, sizeof oldest, 0) == 1 &&
                DataOptRequest_Decode(oldest, sizeof oldest, &first) && first.number == r.number) {
                Write(reply, "Data num %d in Processing", r.number);
                return eNvtERR;
            }
            // The path is built from the number alone, under the data root.
            char path[64];
            // Number 12 gives /sd0a/sd~12. The longest int needs 11 characters, so the 64-byte
            // buffer cannot cut the path short.
            std::snprintf(path, sizeof path, "/sd0a/sd~%d", r.number);
            const int err = xdelete(path);
            if (err != 0) {
                Write(reply, "Data %s delete fail 0x%X\n", path, static_cast<unsigned>(err));
                return eNvtERR;
            }
            return eNvtOK;
        }
        case kDataOptNfsUpload:
        case kDataOptFtpUpload: {
            if (r.number == -1) {
                r.number = ProcUpload_GetDataNum(nullptr, r.time);
                if (r.number < 0) {
                    Write(reply, "Invalid time, no data matched\n");
                    return eNvtERR;
                }
            }
            uint8_t bytes[kDataOptRequestSize];
            // An upload is only queued here, in its encoded form; OK means it was accepted, not
            // that any data has been sent. Encoding failure and a push result of 0 give the same
            // answer.
            if (!DataOptRequest_Encode(r, bytes, sizeof bytes) ||
                ProcUpload_DataOpt_Push(bytes, sizeof bytes) == 0) {
                Write(reply, "Data Opt add failed\n");
                return eNvtERR;
            }
            return eNvtOK;
        }
        default:
            return eNvtERR;
    }
}

// Operation 0 stores the server address and port; any other value starts a firmware update. A
// failed update is told in the reply text, while the return value remains eNvtOK.
int SetFTPC(const FtpcRequest* request, int port, int target, char* reply) {
    if (!request || !GetGlobalHal()) return eNvtERR;
    if (request->operation == 0) {
        SetFTPConfig(request->address, request->port);
    } else if (ProcFTPC_UpdateFirmware(port, target, reply) != 0) {
        // The update may already have written to the reply, so the message is appended. The
        // remaining size is kTextLimit minus the text held; when that is 0, snprintf writes
        // nothing.
        const size_t held = strnlen(reply, kTextLimit);
        std::snprintf(reply + held, kTextLimit - held, "Update Firmware Failed\n");
    }
    return eNvtOK;
}

// Operation 0 prints the stored result, 1 removes both files, and 2 prepares a new run by removing
// the details and writing -1 as the number.
int SetBIST(int operation, char* reply) {
    if (!GetGlobalHal()) return eNvtERR;
    const std::string num = Host(kBistNum);
    const std::string info = Host(kBistInfo);
    switch (operation) {
        case 0:
            LogBISTRLT(reply);
            return eNvtOK;
        case 1:
            std::remove(info.c_str());
            std::remove(num.c_str());
            return eNvtOK;
        case 2: {
            std::remove(info.c_str());
            FILE* f = num.empty() ? nullptr : std::fopen(num.c_str(), "w");
            if (!f) {
                Write(reply, "%s open err %s\n", kBistNum, std::strerror(errno));
                return eNvtERR;
            }
            // The -1 is not zero, so LogBISTRLT will print BISTNUM,-1 and still look for detail
            // lines until another number is written.
            std::fprintf(f, "%d\n", -1);
            std::fclose(f);
            return eNvtOK;
        }
        default:
            return eNvtERR;
    }
}

// ---- printers ----

int LogTraceLevel(char* text) {
    // Starts at 0 so that a defined value is printed even if the load leaves it untouched.
    int app = 0;
    ProcSHM_LoadTraceLevel(&app);
    return Write(text, "TRACELEVEL %d %d\n", gettracelevel(), app);
}

int LogQualityLevel(char* text) {
    HalState* h = GetGlobalHal();
    return h ? Write(text, "QUALITYLEVEL %d\n", Load(h->config.qualityLevel)) : 0;
}

int LogTestMode(char* text) {
    HalState* h = GetGlobalHal();
    if (!h) return 0;
    const int port = Load(h->testModePort);
    const int n = Write(text, "SETTESTMODE %s ", GetONOFF(Load(h->testMode) ? 1 : 0));
    // The second part is written at the end of the first. For port 0 the format has no conversion,
    // so the port name passed along is ignored, as printf allows for surplus arguments.
    return n + Write(text + n, port == 0 ? "NONE\n" : "%s\n", GetEECHOStr(port));
}

int LogCheckMode(char* text) {
    HalState* h = GetGlobalHal();
    return h ? Write(text, "SETCHECKMODE %s\n", GetONOFF(Load(h->board->checkMode) ? 1 : 0)) : 0;
}

int LogProbeOut(char* text) {
    HalCommandState* h = CommandState(GetGlobalHal());
    return h ? Write(text, "SETPROBEOUT %s\n", GetONOFF(Load(h->probeOutput) ? 1 : 0)) : 0;
}

int LogAutoSelfCheck(char* text) {
    HalCommandState* h = CommandState(GetGlobalHal());
    return h ? Write(text, "SETAUTOSELFCHECK %s %d\n", GetONOFF(Load(h->autoSelfCheck) ? 1 : 0),
                     Load(h->autoSelfCheckLevel))
             : 0;
}

int LogShift2Mid(char* text) {
    HalCommandState* h = CommandState(GetGlobalHal());
    return h ? Write(text, "SETSHIFT2MID %s %.3f\n", GetONOFF(Load(h->shift2Mid) ? 1 : 0),
                     Load(h->shift2MidOffset))
             : 0;
}

int LogStorageDev(char* text) {
    HalCommandState* h = CommandState(GetGlobalHal());
    return h ? Write(text, "MSG STORAGE DEV %s", GetStorageDevName(Load(h->storageDevice))) : 0;
}

int LogImuFilter(char* text) {
    HalCommandState* h = CommandState(GetGlobalHal());
    return h ? Write(text, "ImuFilter %s\n", GetONOFF(Load(h->imuFilterOn) ? 1 : 0)) : 0;
}

// Prints the number line with its checksum, then copies detail lines from the info file as far as
// they fit. Returns the number of characters in the text, or 0 for a null buffer.
int LogBISTRLT(char* text) {
    if (!text) return 0;
    // Stays 0 when the file is missing, empty or does not begin with a number, and then only the
    // first line is printed.
    int count = 0;
    if (FILE* f = std::fopen(Host(kBistNum).c_str(), "r")) {
        char first[64] = "";
        if (std::fgets(first, sizeof first, f)) count = std::atoi(first);
        std::fclose(f);
    }
    char body[64];
    const int b = std::snprintf(body, sizeof body, "BISTNUM,%d", count);
    // The checksum covers the body alone, for example BISTNUM,3, without the leading # or the *
    // that separates them.
    const uint32_t crc =
        CalculateBlockCRC32(static_cast<uint32_t>(b), reinterpret_cast<const uint8_t*>(body));
    int n = Write(text, "#%s*%08x\r\n", body, crc);
    if (count == 0) return n;
    FILE* f = std::fopen(Host(kBistInfo).c_str(), "r");
    if (!f) return n;
    // The dispatcher keeps the printed lines only while they and the prompt stay
    // below 8,320 bytes: a line is added only while that holds.
    const int room = kReplyMin - kLongestOkPrompt;
    char line[2048];
    // fgets hands over at most 2047 characters at a time, so a longer line arrives in pieces.
    while (std::fgets(line, sizeof line, f)) {
        const int len = static_cast<int>(strnlen(line, sizeof line));
        // Accepts only whole lines that start with # and end in a newline. This drops blank lines,
        // a last line without newline and the first piece of an overlong one.
        if (len < 2 || line[0] != '#' || line[len - 1] != '\n') continue;
        // Skips the line instead of stopping, so a shorter line further down can still be added.
        if (n + len >= room) continue;
        // The extra byte copies the terminating zero, which keeps the text a valid string after
        // each line; the next line then overwrites it.
        std::memcpy(text + n, line, static_cast<size_t>(len) + 1);
        n += len;
    }
    std::fclose(f);
    return n;
}

// ---- small routines ----

int GetMaskBitNum(uint32_t mask, int n) {
    int count = 0;
    // Counts the set bits among the lowest n. For mask 0x2D and n = 4, bits 0, 2 and 3 are set,
    // giving 3. The limit of 32 is needed because shifting a 32-bit value by 32 or more is
    // undefined.
    for (int i = 0; i < n && i < 32; ++i) count += (mask >> i) & 1u;
    return count;
}

int GetNFSFILE() {
    return ProcLogMsg_LocalFileAllNew();
}

// ---- dispatcher cases ----

int ProcCmd_Reset(const CommandCall& c) {
    uint8_t delay = 0;
    // A parse error is answered before anything is changed, with the parser's own text.
    if (NVTGetReSet(c.line, c.length, &delay, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    // The prompt is issued first, as nothing can be answered once the reboot call is made. No
    // return statement follows that call, so it must stay last and must not come back.
    respondInstruct(c.reply, kRespondOk, c.port, "");
    BoardReset(delay);
    ProcHal_SysReboot("MANUAL RESET\n");
}

int ProcCmd_Reboot(const CommandCall& c) {
    respondInstruct(c.reply, kRespondOk, c.port, "");
    ProcHal_SysReboot("MANUAL REBOOT");
}

int ProcCmd_FReset(const CommandCall& c) {
    uint8_t target = 0;
    if (NVTGetFReset(c.line, c.length, &target, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    // The client gets OK for a valid target before the work starts, so a failure during clearing
    // or saving is not reported to it.
    respondInstruct(c.reply, kRespondOk, c.port, "");
    BoardDefaultSet(target);
}

// Takes no arguments and gives no prompt; it is the standard factory reset followed by the reboot.
int ProcCmd_NvmRestore(const CommandCall&) {
    BoardDefaultSet(kFResetStandard);
}

int ProcCmd_RedirectConsole(const CommandCall& c) {
    int32_t n = 0;
    const int r = NVTGetIntValue(c.line, c.length, &n, c.error);
    if (r == eNvtERR) return Reply(c, kRespondError, c.error, eNvtERR);
    // A command without a value means console 0; only a malformed value is an error.
    if (r == eNvtEMPTY) n = 0;
    // The hook is copied into a local before the test, so the pointer tested is the one called. A
    // missing hook and a negative result both give the same error.
    const auto redirect = ProcCmd_Hooks().redirectConsole;
    if (!redirect || redirect(n) < 0) return Reply(c, kRespondError, "Operation Failed.", eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

// Leaves the prompt to the caller: it returns the code and puts any save message in the error
// text.
int ProcCmd_SaveConfig(const CommandCall& c) {
    return SaveConfig(c.error);
}

int ProcCmd_SaveEphData(const CommandCall& c) {
    ProcHal_SaveEph(c.hal, 1, 1);
    return eNvtOK;
}

int ProcCmd_GetNfsFile(const CommandCall&) {
    GetNFSFILE();
    return eNvtERR;
}

int ProcCmd_DataOpt(const CommandCall& c) {
    DataOptRequest r{};
    if (NVTGetDATAOPT(c.line, c.length, &r, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    // SetDATAOPT has already put its explanation into the reply buffer, so the prompt itself
    // carries an empty text.
    if (SetDATAOPT(&r, c.reply) == eNvtERR) return Reply(c, kRespondError, "", eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int ProcCmd_Ftpc(const CommandCall& c) {
    FtpcRequest r{};
    if (NVTGetFTPC(c.line, c.length, &r, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    if (SetFTPC(&r, c.port, c.target, c.reply) == eNvtERR) return Reply(c, kRespondError, "", eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int ProcCmd_Bist(const CommandCall& c) {
    int32_t op = 0;
    if (NVTGetBIST(c.line, c.length, &op, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    if (SetBIST(op, c.reply) == eNvtERR) return Reply(c, kRespondError, "", eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

int ProcCmd_BoardTest(const CommandCall& c) {
    // Static storage keeps the request off the stack and gives each thread its own copy. It is
    // initialised once per thread and not per call, so it holds the previous contents until the
    // parser writes to it.
    static thread_local BoardTestRequest r;
    if (NVTGetBoardTest(c.line, c.length, &r, c.error) == eNvtERR)
        return Reply(c, kRespondError, c.error, eNvtERR);
    const auto test = ProcCmd_Hooks().boardTest;
    // Without an installed test hook the command fails with an empty error text.
    if (!test || test(&r, c.reply) == eNvtERR) return Reply(c, kRespondError, "", eNvtERR);
    return Reply(c, kRespondOk, "", eNvtOK);
}

namespace maint_rows {

// As in the other hooks below, the record is untyped and As reads it as the named type, so the
// table row must supply exactly that type. These hooks ignore the error text and reply and return
// eNvtOK, even when the setter found no receiver state.
int QualityLevel(const void* r, char*, char*) {
    SetQualityLevel(As<int32_t>(r));
    return eNvtOK;
}
int TraceLevel(const void* r, char*, char*) {
    const auto& t = As<TraceLevelRequest>(r);
    // The shared-memory result is dropped here, so a failed update of the application's level
    // still answers OK.
    SetTraceLevel(t.own, t.app);
    return eNvtOK;
}
int TestMode(const void* r, char*, char*) {
    const auto& t = As<SwitchPortRequest>(r);
    SetTestMode(t.on, t.port);
    return eNvtOK;
}
int CheckMode(const void* r, char*, char*) {
    SetCheckMode(As<int32_t>(r));
    return eNvtOK;
}
int ProbeOut(const void* r, char*, char*) {
    SetProbeOut(As<int32_t>(r));
    return eNvtOK;
}
int AutoSelfCheck(const void* r, char*, char*) {
    // The record carries the raw switch and level; limiting the level to 8 bits and clearing it on
    // switch-off are left to the setter.
    const auto& s = As<SwitchLevelRequest>(r);
    SetAutoSelfCheck(s.on, s.level);
    return eNvtOK;
}
int Shift2Mid(const void* r, char*, char*) {
    const auto& s = As<SwitchOffsetRequest>(r);
    SetShift2Mid(s.on, s.offset);
    return eNvtOK;
}
int StorageDev(const void* r, char*, char*) {
    SetStorageDev(As<int32_t>(r));
    return eNvtOK;
}
int ImuFilter(const void* r, char*, char*) {
    SetImuFilter(As<int32_t>(r));
    return eNvtOK;
}

}  // namespace maint_rows
