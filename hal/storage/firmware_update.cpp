// Update mode and the frame decoder.  One mutex serialises every entry point:
// the receive tasks (tRecv, tRecvPrio), the FTP firmware download and the
// time-out watch (tUpdWatch) reach them.  Lock order: the decoder's lock, then
// the watch's own.
#include "hal/storage/firmware_update.h"

#include <mbedtls/aes.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gnss/bits.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "ptl/maint_commands.h"
#include "hal/storage/state.h"
#include "hal/output/send.h"
#include "hal/storage/update_shared.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "platform/periph.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "source/bus_access.h"
#include "source/event_timer.h"
#include "source/imu.h"

namespace {

constexpr const char* kSrc = "hal/ProcUpdate";
constexpr int kTypeSlot = MAX_APP_LEN - 1;  // where the type byte is held
constexpr int64_t kReportUs = 1000000;

// The bytes of a frame over a sliding window of the time-out's length, in
// kRateSlices slices: from the frame's first byte on, every window must bring the
// minimum rate's worth, so that a trickle ends update mode one window after it
// began, however long the frame says it is.
constexpr int kRateSlices = 10;
struct RateWindow {
    bool armed = false;               // the frame's first byte came
    int64_t start = 0;                // tick of that byte
    int64_t sliceUs = 1;              // a slice's length
    int64_t sliceEnd = 0;             // tick where the current slice ends
    int slice = 0;                    // the current slice
    int64_t bytes[kRateSlices] = {};  // bytes taken per slice
};

void ArmWindow(RateWindow* w, int64_t now, int64_t windowUs) {
    *w = RateWindow{};
    w->armed = true;
    w->start = now;
    w->sliceUs = std::max<int64_t>(windowUs / kRateSlices, 1);
    w->sliceEnd = now + w->sliceUs;
}

// Moves the window on to `now`: the slices it passed start empty.
void RollWindow(RateWindow* w, int64_t now) {
    if (!w->armed || now < w->sliceEnd) return;
    const int64_t steps = (now - w->sliceEnd) / w->sliceUs + 1;
    for (int64_t i = 0; i < std::min<int64_t>(steps, kRateSlices); ++i) {
        w->slice = (w->slice + 1) % kRateSlices;
        w->bytes[w->slice] = 0;
    }
    w->sliceEnd += steps * w->sliceUs;
}

// Bytes in the window (the current slice and the ones before it: at least
// kRateSlices - 1 slices of time).
int64_t WindowBytes(const RateWindow& w) {
    int64_t sum = 0;
    for (int64_t b : w.bytes) sum += b;
    return sum;
}

struct UpdateModule {
    std::unique_ptr<uint8_t[]> buff;    // m_pBuff: the frame from its length field on
    std::unique_ptr<uint8_t[]> verify;  // m_pVerifyBuff
    int index = -1;                     // m_Index
    uint32_t length = 0;                // m_length
    int burnstat = 1;                   // m_burnstat
    int lastRecv = 1;                   // m_lastRecv
    int64_t lastTick = 0;               // m_lastTick
    int64_t lastByteTick = 0;           // tick of entry or of the last byte taken
    RateWindow rate;                    // the frame's bytes over the last time-out
    int lastInstall = -1;
    HalStorageState* hal = nullptr;
};

// The time-out watch: one task per update mode, ending with it.  A session
// number tells the task whether the update it watches still runs.
struct Watch {
    std::mutex m;
    std::condition_variable cv;
    long session = 0;
    TASK_ID task = TASK_ID_ERROR;
};
Watch& W() {
    static Watch& w = *new Watch;  // a task may still look at it while the program ends
    return w;
}
void EndWatch() {
    {
        std::lock_guard lk(W().m);
        ++W().session;
    }
    W().cv.notify_all();
}

std::recursive_mutex g_lock;  // the installer reports from inside ProcUpdate_Update
UpdateModule g_m;
std::atomic<UpdateSentenceSink> g_sink{nullptr};
std::mutex g_trailLock;
std::vector<std::string> g_trail;

int32_t LoadWord(const int32_t& w) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(w)).load();
}
void StoreWord(int32_t& w, int32_t v) {
    std::atomic_ref<int32_t>(w).store(v);
}

int TargetOf(HalStorageState* hal) {
    return hal ? LoadWord(hal->firmwareUpdate) - 1 : -1;
}

void Emit(const char* data, int count, int target) {
    if (UpdateSentenceSink sink = g_sink.load()) {
        sink(data, count, target);
    } else {
        ProcPackDist_WriteData(data, count, target, 0);
    }
}

void Send(int target, int kind, double a, double b, double c) {
    const BdawsRecord r{.kind = kind, .a = a, .b = b, .c = c};
    output_bdaws(target, &r);
}

int Count() {
    return (g_m.index + 2) % MAX_APP_LEN;
}

uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool HexKey(const char* key, uint8_t out[16]) {
    const std::string text = platformSetting(key);
    if (text.size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        unsigned v = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1 || !std::isxdigit(text[2 * i]) ||
            !std::isxdigit(text[2 * i + 1]))
            return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// AES-128 CFB-128 decryption in place; false without a provisioned key.
bool Decrypt(uint8_t* data, size_t length) {
    uint8_t key[16], iv[16];
    if (!HexKey("update.aes_key", key) || !HexKey("update.aes_iv", iv)) return false;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    size_t off = 0;
    const bool ok = mbedtls_aes_setkey_enc(&aes, key, 128) == 0 &&
                    mbedtls_aes_crypt_cfb128(&aes, MBEDTLS_AES_DECRYPT, length, &off, iv, data, data) == 0;
    mbedtls_aes_free(&aes);
    std::memset(key, 0, sizeof key);
    return ok;
}

void SetPriority(const char* task, int priority) {
    TASK_ID id = taskNameToId(task);
    if (id == TASK_ID_ERROR) return;
    taskPrioritySet(id, priority);
    UpdateShared_Note("priority %s %d", task, priority);
}

void PinGroup4(int function) {
    if (GetBoardHWType() != 9) return;
    if (PinMuxDevice* d = pinMuxAcquire("pinmux", 4)) {
        vxbPinMuxEnableById(d, function);
        pinMuxRelease(d);
    }
    UpdateShared_Note("pinmux 4 %d", function);
}

void Interrupts(HalState* hal, int open) {
    const bool imu = !open || LoadWord(hal->config.imuType) != -1;
    for (int i = 0; i < HAL_STREAM_NUM; ++i) {
        const int type = LoadWord(hal->streams[i].type);
        void* object = hal->streams[i].object;
        if (type == STR_FPGA) {
            FpgaObject* o = static_cast<FpgaObject*>(object);
            open ? FPGA_IntOpen(o) : FPGA_IntClose(o);
            UpdateShared_Note("%s baseband %d", open ? "open" : "close", i);
        } else if (type == STR_IMU && imu) {
            ImuObject* o = static_cast<ImuObject*>(object);
            open ? IMU_IntOpen(o) : IMU_IntClose(o);
            UpdateShared_Note("%s imu %d", open ? "open" : "close", i);
        }
    }
    open ? EventIn_IntOpen(GetEventInInfoPtr()) : EventIn_IntClose(GetEventInInfoPtr());
    UpdateShared_Note("%s event", open ? "open" : "close");
}

// Drops the decoder's state and stops the watch (the lock held).
void ResetUpdate(HalStorageState* hal) {
    g_m.buff.reset();
    g_m.verify.reset();
    StoreWord(hal->firmwareUpdate, 0);
    StoreWord(hal->updateState, -1);
    g_m.burnstat = 1;
    g_m.index = -1;
    g_m.hal = nullptr;  // no reports outside update mode
    EndWatch();
}

// Leaves update mode (the lock held).
void Leave(HalStorageState* hal) {
    if (!g_m.buff && LoadWord(hal->firmwareUpdate) == 0) return;
    ResetUpdate(hal);
    Interrupts(hal, 1);
    FeedWatchDog(5);
    UpdateShared_Note("watchdog feed");
    SetPriority("tRecv", 111);
    SetPriority("tSend", 100);
    PinGroup4(1);
    OruLogTrace(1, kSrc, __LINE__, "Update Porcess Reset\n");
}

// The progress sentence; stalled (b = 1) when asked and no byte came since the
// last report.
int Progress(int target, bool mayStall, bool force) {
    const int64_t now = tickgetus();
    if (!force && now - g_m.lastTick <= kReportUs) return 0;
    const int count = Count();
    if (mayStall && count == g_m.lastRecv) {
        Send(target, 11, count, 1, 0);
        return -1;
    }
    Send(target, 11, count, 0, 0);
    g_m.lastRecv = count;
    g_m.lastTick = now;
    return 0;
}

// Ends the frame with its final sentence and leaves update mode.
void Finish(HalStorageState* hal, int target, int kind, double a, double b, double c) {
    Send(target, kind, a, b, c);
    Leave(hal);
    OruLog(1, "@@@Reset:0\n");
}

// Checks the eight length bytes; L, or 0 for a header to refuse.
uint32_t CheckHeader() {
    const int type = g_m.buff[kTypeSlot] & 0x7F;
    if (type < 16 || type > 30) {
        OruLogTrace(1, kSrc, __LINE__, "Unknown type %d\r\n", type);
        return 0;
    }
    uint32_t length = Be32(&g_m.buff[0]);
    const uint32_t complement = Be32(&g_m.buff[4]);
    if (length != ~complement) {
        OruLog(1, "Mismatch len %08x %08x\r\n", length, complement);
        length = 0;
    }
    if (length == 0) {
        OruLogTrace(1, kSrc, __LINE__, "(m_length = OruCheckLength(m_pBuff)) > 0");
        return 0;
    }
    if (length >= static_cast<uint32_t>(MAX_APP_LEN)) {
        OruLogTrace(1, kSrc, __LINE__, "m_length<MAX_APP_LEN");
        return 0;
    }
    if (length <= 12) {
        OruLogTrace(1, kSrc, __LINE__, "m_length>12");
        return 0;
    }
    return length;
}

// A complete frame: CRC, decryption, installation.
void Complete(HalStorageState* hal, int target, int backup) {
    const uint32_t L = g_m.length;
    uint8_t* body = &g_m.buff[8];
    const uint32_t bodyLen = L - 12;
    const uint32_t got = rtk_crc24q(body, static_cast<int>(bodyLen));
    const uint32_t sent =
        static_cast<uint32_t>(body[bodyLen]) << 16 | body[bodyLen + 1] << 8 | body[bodyLen + 2];
    g_m.lastInstall = 0;
    if (got != sent) {
        OruLog(1, "Update CRC Err calculated %x != recieved %x\n", got, sent);
        OruLogTrace(1, kSrc, __LINE__, "OruCheckCrc(&m_pBuff[8], m_length-12)");
        Finish(hal, target, 10, L, 0, 0);
        return;
    }
    const uint8_t typeByte = g_m.buff[kTypeSlot];
    bool ok = true;
    if (typeByte & 0x80) {
        ok = Decrypt(body, bodyLen);
        if (!ok) OruLogTrace(1, kSrc, __LINE__, "update key missing, frame not decrypted\n");
    }
    OruLog(1, "Crc OK.\n");
    OruLog(1, "Begin to write...\n");
    OruLog(1, "Recved:%d\n", Count());
    Progress(target, true, true);
    if (ok) ok = NandBurn(typeByte & 0x7F, g_m.buff.get(), backup) == 1;
    if (!ok) {
        OruLogTrace(1, kSrc, __LINE__, "OruSave(bBackup)");
        if (g_m.burnstat == 1) g_m.burnstat = 0;  // refused or failed, not "another board"
    }
    g_m.lastInstall = ok ? 1 : 0;
    Finish(hal, target, 10, L, 1, g_m.burnstat);
}

// Leaves update mode with the failure sentence once no byte has come for the
// time-out, or once a frame has come for a whole window (the time-out's length)
// and the last window brought less than the minimum byte rate's worth (so that
// a trickle of bytes cannot hold the port, whatever length the frame declares).
// Ends when the update it was started for ends.
void WatchTask(long session, long, long, long, long, long, long, long, long, long) {
    const int seconds = ProcUpdate_TimeoutSeconds();
    const int64_t limit = static_cast<int64_t>(seconds) * 1000000;
    const int64_t rate = ProcUpdate_MinByteRate();
    // What a window must bring: the rate over the slices it surely covers.
    const int64_t least = rate * limit * (kRateSlices - 1) / kRateSlices / 1000000;
    for (;;) {
        {
            std::unique_lock lk(W().m);
            W().cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return W().session != session; });
            if (W().session != session) return;
        }
        std::lock_guard lk(g_lock);
        {
            std::lock_guard wl(W().m);
            if (W().session != session) return;
        }
        if (!g_m.buff || !g_m.hal) continue;
        const int64_t now = tickgetus();
        RollWindow(&g_m.rate, now);
        const bool silent = now - g_m.lastByteTick > limit;
        const int64_t recent = WindowBytes(g_m.rate);
        const bool slow = g_m.rate.armed && now - g_m.rate.start >= limit && recent < least;
        if (!silent && !slow) continue;
        HalStorageState* hal = g_m.hal;
        const int target = TargetOf(hal);
        if (silent)
            OruLogTrace(1, kSrc, __LINE__, "Update time-out: no byte for %d s\n", seconds);
        else
            OruLogTrace(1, kSrc, __LINE__,
                        "Update time-out: frame bytes in the last %d s: %lld, below %lld a second\n", seconds,
                        static_cast<long long>(recent), static_cast<long long>(rate));
        Finish(hal, target, 10, 0, 0, 0);
        return;
    }
}

void StartWatch() {
    long session;
    {
        std::lock_guard lk(W().m);
        session = ++W().session;
    }
    const TASK_ID id = taskSpawn("tUpdWatch", 120, 0, 64 * 1024, WatchTask, session);
    if (id == TASK_ID_ERROR) OruLogTrace(1, kSrc, __LINE__, "update time-out watch not started\n");
    std::lock_guard lk(W().m);
    W().task = id;
}

}  // namespace

int ProcUpdate_TimeoutSeconds() {
    const long s = platformSettingInt("update.timeout_s", UPDATE_TIMEOUT_DEFAULT_S);
    return s >= 1 && s <= 86400 ? static_cast<int>(s) : UPDATE_TIMEOUT_DEFAULT_S;
}

int ProcUpdate_MinByteRate() {
    const long r = platformSettingInt("update.min_bytes_per_s", UPDATE_MIN_RATE_DEFAULT);
    return r >= 1 && r <= MAX_APP_LEN ? static_cast<int>(r) : UPDATE_MIN_RATE_DEFAULT;
}

// ---- shared with the installer ----

void UpdateShared_SetBurnStat(int status) {
    g_m.burnstat = status;
}
uint8_t* UpdateShared_VerifyBuffer() {
    return g_m.verify.get();
}
void UpdateShared_Report(int kind, double a, double b, double c) {
    if (!g_m.buff || !g_m.hal) return;
    const int target = TargetOf(g_m.hal);
    if (target >= 0) Send(target, kind, a, b, c);
}
void UpdateShared_Note(const char* format, ...) {
    char text[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::lock_guard lk(g_trailLock);
    if (g_trail.size() < 1024) g_trail.emplace_back(text);
}

std::vector<std::string> ProcUpdate_TakeTrail() {
    std::lock_guard lk(g_trailLock);
    std::vector<std::string> out;
    out.swap(g_trail);
    return out;
}

void ProcUpdate_SetSentenceSink(UpdateSentenceSink sink) {
    g_sink.store(sink);
}

int ProcUpdate_LastInstall() {
    std::lock_guard lk(g_lock);
    return g_m.lastInstall;
}

// ---- sentences ----

int output_bdaws(int target, const BdawsRecord* record) {
    if (!record) return 0;
    char text[1024];
    int n = std::snprintf(text, sizeof text, "$%s,%d,", "BDAWS", record->kind);
    n += std::snprintf(text + n, sizeof text - n, "%d,%d,%d", static_cast<int>(record->a),
                       static_cast<int>(record->b), static_cast<int>(record->c));
    uint8_t x = 0;
    for (int i = 1; i < n; ++i) x ^= static_cast<uint8_t>(text[i]);
    n += std::snprintf(text + n, sizeof text - n, "*%02X%c%c", x, '\r', '\n');
    Emit(text, n, target);
    sleepms(10);
    return n;
}

int SendUpdateAws(int target, int stalled, int force) {
    std::lock_guard lk(g_lock);
    return Progress(target, stalled != 0, force != 0);
}

// ---- update mode ----

int ProcUpdate_Init(HalState* state, int port, int target) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return -1;
    std::lock_guard lk(g_lock);
    if (LoadWord(hal->firmwareUpdate) != 0) return -1;
    g_m.hal = hal;
    Interrupts(hal, 0);
    CancelWatchDog();
    UpdateShared_Note("watchdog cancel");
    SetTestMode(1, -1);
    UpdateShared_Note("test mode on -1");
    SetPriority("tRecv", 17);
    SetPriority("tSend", 16);
    PinGroup4(0);

    g_m.buff.reset(new (std::nothrow) uint8_t[MAX_APP_LEN]);
    const char* fail = nullptr;
    if (!g_m.buff || platformSettingInt("update.fail_alloc", 0) == 1) {
        fail = "Update malloc fail. 1\n";
    } else {
        g_m.verify.reset(new (std::nothrow) uint8_t[MAX_APP_LEN]);
        if (!g_m.verify || platformSettingInt("update.fail_alloc", 0) == 2) fail = "malloc fail. 2\n";
    }
    if (fail) {
        g_m.buff.reset();
        g_m.verify.reset();
        trace(1, "%s", fail);
        Send(target, 10, 0, 0, 0);
        Emit(fail, static_cast<int>(std::strlen(fail)), target);
        StoreWord(hal->firmwareUpdate, target + 1);  // so that leaving undoes the steps above
        Leave(hal);
        return -1;
    }
    g_m.burnstat = 1;
    g_m.index = -1;
    g_m.length = 0;
    g_m.lastRecv = 1;
    g_m.lastTick = tickgetus();
    g_m.lastInstall = -1;
    StoreWord(hal->updateState, port);
    StoreWord(hal->firmwareUpdate, target + 1);
    g_m.lastByteTick = g_m.lastTick;
    g_m.rate = RateWindow{};
    StartWatch();
    Send(target, 11, 0, 0, 0);
    char crc[BOARD_FIRMWARE_CRC_TEXT];
    const int n = OutFirmwareCrc(crc);
    if (n > 0) Emit(crc, std::min(n, BOARD_FIRMWARE_CRC_TEXT - 1), target);
    OruLogTrace(1, kSrc, __LINE__, "Update Process Init\n");
    return 0;
}

void ProcUpdate_Reset(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    std::lock_guard lk(g_lock);
    Leave(hal);
}

void ProcUpdate_Release(HalState* state) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return;
    TASK_ID watch = TASK_ID_ERROR;
    {
        std::lock_guard lk(g_lock);
        if (g_m.hal != hal && LoadWord(hal->firmwareUpdate) == 0) return;
        ResetUpdate(hal);
        std::lock_guard wl(W().m);
        watch = W().task;
    }
    if (watch != TASK_ID_ERROR && watch != taskIdSelf()) taskWaitEnd(watch, sysClkRateGet());
}

int ProcUpdate_Update(HalState* state, const uint8_t* bytes, int count, int backup) {
    HalStorageState* hal = StorageState(state);
    if (!hal) return 0;
    std::lock_guard lk(g_lock);
    const int target = TargetOf(hal);
    if (target < 0 || !g_m.buff) return 0;
    if (!bytes || count < 0) count = 0;
    if (count > 0) {
        g_m.lastByteTick = tickgetus();
        if (!g_m.rate.armed)
            ArmWindow(&g_m.rate, g_m.lastByteTick, ProcUpdate_TimeoutSeconds() * int64_t{1000000});
        RollWindow(&g_m.rate, g_m.lastByteTick);
        g_m.rate.bytes[g_m.rate.slice] += count;
    }
    for (int i = 0; i < count; ++i) {
        if (g_m.index == -1) {
            g_m.buff[kTypeSlot] = bytes[i];
            g_m.index = kTypeSlot;
            continue;
        }
        const int pos = (g_m.index + 1) % MAX_APP_LEN;
        if (pos >= kTypeSlot) {
            OruLogTrace(1, kSrc, __LINE__, "m_Index<MAX_APP_LEN-1");
            Finish(hal, target, 10, 0, 0, 0);
            return i + 1;
        }
        g_m.buff[pos] = bytes[i];
        g_m.index = pos;
        if (pos == 7) {
            g_m.length = CheckHeader();
            if (g_m.length == 0) {
                Finish(hal, target, 10, 0, 0, 0);
                return i + 1;
            }
        }
        if (pos >= 7 && static_cast<uint32_t>(pos) == g_m.length - 2) {
            Complete(hal, target, backup);
            return i + 1;
        }
    }
    Progress(target, true, false);
    return count;
}
