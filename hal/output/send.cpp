#include "hal/output/send.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "hal/base/state.h"
#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "ipc/config_block.h"
#include "ptl/command_settings.h"
#include "ptl/port_commands.h"
#include "ptl/sensor_records.h"
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "ptl/maint_commands.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/receive/receive_task.h"
#include "hal/base/task_loop.h"
#include "ipc/kxipc.h"
#include "platform/clock.h"
#include "platform/task_block.h"
#include "runtime/trace.h"
#include "stream/stream.h"

namespace {

// One pending wake-up per send task (0 tSend, 1 tSendNoDelay) and stream.
std::atomic<uint8_t> g_pending[2][HAL_STREAM_NUM];

// A signal that could not be sent (the task not registered yet, at start-up)
// leaves the flag clear again, so that the next packet tries once more.
void Wake(int noDelay, int slot) {
    std::atomic<uint8_t>& pending = g_pending[noDelay ? 1 : 0][slot];
    if (pending.exchange(1, std::memory_order_acq_rel) != 0) return;
    if (KXIPC_SendSig(0, noDelay ? kSendNoDelaySignal : kSendSignal, slot) != 0)
        pending.store(0, std::memory_order_release);
}

bool Open(const Stream& s) {
    return s.state == 1;
}

// A port whose output takes logs and frames: not joined by TRANS, no WIND echo.
bool Free(HalState* hal, const Stream& s) {
    return !ProcRcv_IsTransMode(hal, s.portId) && s.echo == 0;
}

// A stream whose output waits in a send ring of its own.
bool HasRing(const Stream& s) {
    return Open(s) && s.type != STR_FPGA && s.type != STR_IMU && s.type != STR_MEMBUF;
}

void SendTask(HalState* hal, int sig, const char* name) {
    LogAdd(0, 64 * 1024);
    trace(1, "%s 0x%x\n", name, static_cast<unsigned>(taskIdSelf()));
    const int which = sig == kSendNoDelaySignal ? 1 : 0;
    // Streams whose device took nothing: tried again at their tick (ms), 0 none.
    uint32_t retryAt[HAL_STREAM_NUM] = {};
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    while (HalTaskRunning(hal)) {
        bool retrying = false;
        for (uint32_t t : retryAt) retrying = retrying || t != 0;
        timespec ts = retrying ? timespec{0, kSendRetryMs * 1000000L} : timespec{1, 0};
        siginfo_t info{};
        int got = sigtimedwait(&set, &info, &ts);
        if (!HalTaskRunning(hal)) break;
        if (got == sig) {
            const int value = info.si_value.sival_int;
            const int slot = value & 0xFFFF;
            if (slot < HAL_STREAM_NUM) {
                g_pending[which][slot].store(0, std::memory_order_release);
                retryAt[slot] = ProcSend_Send(hal, slot, (value >> 16) & 0xFFFF) > 0
                                    ? static_cast<uint32_t>(tickget()) + kSendRetryMs
                                    : 0;
            }
        }
        const uint32_t now = static_cast<uint32_t>(tickget());
        if (got != sig && !retrying && which == 0) {
            // A quiet second: tSend also serves rings whose wake-up never came
            // (queued before the send tasks could be signalled).
            for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
                if (retryAt[slot] == 0 && HasRing(hal->streams[slot]) &&
                    Str_GetSendBufFreeBytes(&hal->streams[slot]) > 0 && ProcSend_Send(hal, slot, 0) > 0)
                    retryAt[slot] = now + kSendRetryMs;
            }
        }
        for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
            if (retryAt[slot] == 0 || static_cast<int32_t>(now - retryAt[slot]) < 0) continue;
            retryAt[slot] = ProcSend_Send(hal, slot, 0) > 0 ? now + kSendRetryMs : 0;
        }
    }
    LogDelete(0);
    trace(1, "Exit Send\n");
}

}  // namespace

namespace {

// Queues the bytes on the stream and wakes its send task.
void Push(HalState* hal, int slot, int client, const void* data, int count, int noDelay) {
    Stream* s = &hal->streams[slot];
    if (!Open(*s)) return;
    if (Str_PackPushWhole(s, client, data, count) == 0) {
        if (s->type == STR_MEMBUF) return;  // its buffer is read by others; no send task
        if (s->type != STR_FPGA && s->type != STR_IMU) {
            Str_DropQueued(s);  // the tail of a packet already on its way stays
            trace(1, "Stream %s send buffer full, flush it now\n", GetEECHOStr(s->portId));
        }
    }
    Wake(noDelay, slot);
}

// What a task holding its writes queued for one stream and client, in order.
constexpr int kHeldBytes = 16 * 1024;
struct HeldWrites {
    HalState* hal = nullptr;
    int slot = 0, client = -1, noDelay = 0, used = 0;
    char data[kHeldBytes];
};
thread_local bool t_holding = false;

HeldWrites* Held() {
    static thread_local TaskBlock<HeldWrites> block;
    return block.get();
}

void PushHeld() {
    HeldWrites* h = Held();
    if (!h || h->used == 0) return;
    const int used = h->used;
    h->used = 0;
    Push(h->hal, h->slot, h->client, h->data, used, h->noDelay);
}

}  // namespace

void ProcPackDist_Send2Stream(HalState* hal, int slot, int client, const void* data, int count, int noDelay) {
    if (!hal || !data || count < 1 || slot < 0 || slot >= HAL_STREAM_NUM) return;
    if (!t_holding) return Push(hal, slot, client, data, count, noDelay);
    // A held write joins the task's earlier ones when it goes to the same place;
    // anything else first sends those on, so that the task's bytes keep their order.
    HeldWrites* h = count <= kHeldBytes && HasRing(hal->streams[slot]) ? Held() : nullptr;
    if (h && h->used > 0 &&
        (h->hal != hal || h->slot != slot || h->client != client || h->noDelay != noDelay ||
         h->used + count > kHeldBytes))
        PushHeld();
    if (!h) {
        PushHeld();
        return Push(hal, slot, client, data, count, noDelay);
    }
    if (h->used == 0) {
        h->hal = hal;
        h->slot = slot;
        h->client = client;
        h->noDelay = noDelay;
    }
    std::memcpy(h->data + h->used, data, static_cast<size_t>(count));
    h->used += count;
}

int ProcPackDist_Send2AllStream(HalState* hal, const char* data, int count) {
    if (!hal || !data || count < 1) return 0;
    int n = 0;
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        if (!Open(hal->streams[slot])) continue;
        ProcPackDist_Send2Stream(hal, slot, -1, data, count, 0);
        ++n;
    }
    return n;
}

int ProcPackDist_Dist(HalState* hal, int outputMode, const void* data, int count, int noDelay) {
    if (!hal || !data || count < 1) return 0;
    int n = 0;
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        const Stream& s = hal->streams[slot];
        if (!Open(s) || s.txMode != outputMode || !Free(hal, s)) continue;
        ProcPackDist_Send2Stream(hal, slot, -1, data, count, noDelay);
        ++n;
    }
    return n;
}

void ProcPackDist_WriteData(const void* data, int count, int target, int noDelay) {
    int client = -1;
    int slot = ProcHal_UUID2Stream(target, &client);
    if (slot < 0) return;
    ProcPackDist_Send2Stream(GetGlobalHal(), slot, client, data, count, noDelay);
}

void ProcPackDist_WritePort(HalState* hal, int portId, const void* data, int count, int noDelay) {
    if (!hal) return;
    for (int slot = 0; slot < HAL_STREAM_NUM; ++slot) {
        if (Open(hal->streams[slot]) && hal->streams[slot].portId == portId)
            ProcPackDist_Send2Stream(hal, slot, -1, data, count, noDelay);
    }
}

void ProcPackDist_HoldWakes(int hold) {
    if (hold == 0) PushHeld();
    t_holding = hold != 0;
}

void ProcPackDist_EmptyPort(HalState* hal, int portId) {
    if (!hal) return;
    for (Stream& s : hal->streams)
        if (Open(s) && s.portId == portId) Str_Flush(&s, 1);
}

int ProcPackDist_GetInsPackDelay() {
    return 0;
}

int ProcSend_GetInsOutPutDelay() {
    return 0;
}

int ProcSend_Send(HalState* hal, int slot, int /*client*/) {
    if (!hal || slot < 0 || slot >= HAL_STREAM_NUM) return 0;
    Stream* s = &hal->streams[slot];
    if (!Str_GetSendBuf(s)) return 0;
    for (;;) {
        if (!Open(*s)) {
            // A closed stream's ring is gone with it; nothing waits.
            return 0;
        }
        const int room = Str_GetTxBufFreeBytes(s);
        const int moved = Str_SendPiece(s);
        ProcRcv_WatchSockets(hal, s);  // a client this write accepted, even with nothing moved
        const int left = Str_GetSendBufFreeBytes(s);
        if (left == 0) return 0;
        if (moved == 0) return left;  // the device took nothing: try again shortly
        if (s->type == STR_SERIAL && room < STR_SEND_PIECE) return left;
    }
}

void ProcSend_Main(HalState* hal) {
    SendTask(hal, kSendSignal, "ProcSend_Main");
}

void ProcSend_NoDelay(HalState* hal) {
    SendTask(hal, kSendNoDelaySignal, "ProcSend_NoDelay");
}
