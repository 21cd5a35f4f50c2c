#include "hal/receive/receive_task.h"

#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hal/base/board_identity.h"
#include "hal/receive/state.h"
#include "hal/base/task_loop.h"
#include "hal/receive/hooks.h"
#include "hal/receive/update_divert.h"
#include "hal/receive/rtcm_in.h"
#include "hal/receive/shared_words.h"
#include "runtime/dlink.h"
#include "platform/os.h"
#include "ptl/command_parse.h"
#include "ptl/command_tables.h"
#include "runtime/fbuffer.h"
#include "runtime/os_wrap.h"
#include "runtime/trace.h"
#include "stream/can.h"
#include "stream/ntrip.h"
#include "stream/serial.h"
#include "stream/stream.h"
#include "stream/tcpip.h"

namespace {

constexpr int kSelectSliceMs = 100;  // select waits in slices, so that a stop is seen soon

// Per slot (and, for a TCP server, per client slot: index 1 + client): the line
// buffer whose unfinished line grew past the longest line; its bytes are dropped
// up to and including the next LF.  A reopened port (a new line buffer) or a
// client port's new connection starts clean.  Each slot is served by one receive
// task at a time.
std::atomic<FBuffer*> g_skipLine[HAL_STREAM_NUM][1 + TCP_CLIENT_SLOTS];

// Per slot: counts the closes of the port by a command (ProcRcv_StreamClosed).
std::atomic<uint32_t> g_reopened[HAL_STREAM_NUM];

TcpServer* ServerOf(Stream* s) {
    if (!s->object) return nullptr;
    const StrReceiveRow& kind = Str_ReceiveRow(s);
    return kind.server ? kind.server(s->object) : nullptr;
}

void AddFd(uint8_t* set, int fd) {
    if (fd >= 0 && fd < 2048) set[fd / 8] = static_cast<uint8_t>(set[fd / 8] | (1u << (fd % 8)));
}

// The descriptors the stream adds to a set: those its port left in the record
// (Str_ReadFds), so that neither a rebuild nor a readiness test waits for a
// stream's I/O lock or reads a port object another task changes.
void AddStream(HalReceiveState* hal, Stream* s, uint8_t* set) {
    if (s->type == STR_SERIAL && s->portId == hal->canComPort) return;  // the CAN converter reads it
    int fds[STR_READ_FDS];
    const int n = Str_ReadFds(s, fds, STR_READ_FDS);
    for (int i = 0; i < n; ++i) AddFd(set, fds[i]);
}

// Whether select found one of the stream's descriptors ready.
bool Ready(Stream* s, fd_set* set) {
    int fds[STR_READ_FDS];
    const int n = Str_ReadFds(s, fds, STR_READ_FDS);
    for (int i = 0; i < n; ++i) {
        if (fds[i] >= 0 && fds[i] < FD_SETSIZE && FD_ISSET(fds[i], set)) return true;
    }
    return false;
}

bool Restricted(const Stream* s) {
    return s->rxMode == kModeNone || s->rxMode == kModeRtcm || s->rxMode == kModeRtcmV3;
}

// Replies and relayed bytes go out through the output side's writers.
void WriteTarget(const char* data, int count, int target) {
    if (const auto write = ProcRcv_Hooks().writeTarget) write(data, count, target, 0);
}
void WritePort(HalState* hal, int portId, const char* data, int count) {
    if (const auto write = ProcRcv_Hooks().writePort) write(hal, portId, data, count, 0);
}

// What DispatchLines leaves behind it.
enum class Lines { kDone, kStopped, kReopened };

// Hands every complete line of the buffer to the command layer.  kStopped when
// a refused line on a restricted port ended the chunk; kReopened when a command
// closed or reopened the port itself (ICOMCONFIG or NTRIPCONFIG on their own
// port): its line buffer went with its old object, so nothing more is read from it.
Lines DispatchLines(Stream* s, int index, FBuffer* fb, int target, bool interpret) {
    char line[kRcvLineMax];
    char reply[kReplySize];
    reply[0] = 0;
    const int restricted = Restricted(s) ? 1 : 0;
    const uint32_t opened = g_reopened[index].load(std::memory_order_acquire);
    const RcvHooks& hooks = ProcRcv_Hooks();
    // The replies of the pass go out together, with one wake-up of the writer.
    struct HeldWrites {
        void (*hold)(int);
        explicit HeldWrites(void (*h)(int)) : hold(h) {
            if (hold) hold(1);
        }
        ~HeldWrites() {
            if (hold) hold(0);
        }
        HeldWrites(const HeldWrites&) = delete;
        HeldWrites& operator=(const HeldWrites&) = delete;
    } held(hooks.holdWrites);
    while (FBufferHasLine(fb) == 1) {
        const int n = FBufferPop(fb, line, sizeof line);  // a longer line is dropped whole
        if (n < kRcvLineMin || !interpret) continue;
        if (line[0] == '$') {
            if (hooks.sentenceCommand) hooks.sentenceCommand(line, n, s->portId, target, reply, kReplySize);
            continue;
        }
        const int r = hooks.textCommand
                          ? hooks.textCommand(line, n, s->portId, target, reply, kReplySize, restricted)
                          : 0;
        if (restricted && r == eNvtERR) return Lines::kStopped;
        if (reply[0]) WriteTarget(reply, static_cast<int>(strnlen(reply, kReplySize)), target);
        if (g_reopened[index].load(std::memory_order_acquire) != opened) return Lines::kReopened;
    }
    return Lines::kDone;
}

constexpr int kRelayPiece = 4096;  // bytes relayed or echoed at once

int32_t LoadWord(int32_t& w) {
    return std::atomic_ref<int32_t>(w).load();
}

// Pushes the chunk into the line buffer and hands it on in pieces of at most
// 4,096 bytes; a piece holding `stop` ends the mode: the port gets the OK prompt
// and `end` runs.  `send` takes every other piece.
template <class Send, class End>
void Relay(Stream* s, FBuffer* fb, const char* chunk, int n, int target, const char* stop, Send send,
           End end) {
    int left = n;
    const char* p = chunk;
    const size_t stopLen = std::strlen(stop);
    while (left > 0 || FBufferHasData(fb) > 0) {
        if (left > 0) {
            const int pushed = FBufferPush(fb, p, left);
            if (pushed > 0) {
                p += pushed;
                left -= pushed;
            }
        }
        char piece[kRelayPiece];
        const int got = FBufferPopBytes(fb, piece, sizeof piece);
        if (got <= 0) break;
        if (memmem(piece, static_cast<size_t>(got), stop, stopLen)) {
            char reply[64];
            const int r = std::snprintf(reply, sizeof reply, "<OK\r\n[%s]\r\n", GetEECHOStr(s->portId));
            WriteTarget(reply, r, target);
            end();
            return;
        }
        send(piece, got);
    }
}

// Step 6: the TRANS pair copies what either port receives to the other.
bool PassThrough(HalReceiveState* hal, Stream* s, FBuffer* fb, const char* chunk, int n, int target) {
    if (!ProcRcv_IsTransMode(hal, s->portId)) return false;
    const int a = LoadWord(hal->transPort[0]), b = LoadWord(hal->transPort[1]);
    const int peer = a == s->portId ? b : a;
    if (peer <= 0) return true;
    Relay(
        s, fb, chunk, n, target, "TRANS OFF",
        [&](const char* piece, int count) { WritePort(hal, peer, piece, count); },
        [&] {
            std::atomic_ref<int32_t>(hal->transPort[0]).store(0);
            std::atomic_ref<int32_t>(hal->transPort[1]).store(0);
        });
    return true;
}

// Step 7: a port in WIND mode gets back what it sends.
bool Echo(HalState* hal, Stream* s, FBuffer* fb, const char* chunk, int n, int target) {
    if (LoadWord(s->echo) == 0) return false;
    Relay(
        s, fb, chunk, n, target, "WIND OFF",
        [&](const char* piece, int count) { WritePort(hal, s->portId, piece, count); },
        [&] { std::atomic_ref<int32_t>(s->echo).store(0); });
    return true;
}

}  // namespace

int ProcRcv_Stream(HalState* state, int index, int* client) {
    HalReceiveState* hal = ReceiveState(state);
    if (client) *client = -1;
    if (!hal || index < 0 || index >= HAL_STREAM_NUM) return -1;
    Stream* s = &hal->streams[index];
    char chunk[kRcvChunk];
    int from = -1;
    const int n = Str_Read(s, chunk, sizeof chunk, 0, &from);
    const StrReceiveRow& kind = Str_ReceiveRow(s);
    if (kind.clientLines && client) *client = from;
    // A changed connection rebuilds the set; the chunk read with it (a server
    // accepts and reads in one call) is still handled.
    if (Str_IsNetNeedUpdate(s, 0)) {
        // A client port's new connection starts clean; a server's clients have
        // line buffers of their own (emptied for each new connection below).
        if (!ServerOf(s)) g_skipLine[index][0].store(nullptr, std::memory_order_relaxed);
        ProcRcv_UpdateFdSet(hal, 1);
    }
    if (n <= 0) return -3;

    FBuffer* fb = Str_CommandLines(s);
    if (!fb) return 0;
    int target = index;
    std::atomic<FBuffer*>* skipLine = &g_skipLine[index][0];
    if (kind.clientLines) {
        if (from < 0 || from >= TCP_CLIENT_SLOTS) return 0;
        target = HalClientTarget(index, from);
        // Each client assembles its own lines; replies and logs still go to all.
        bool fresh = false;
        fb = kind.clientLines(s->object, from, &fresh);
        if (!fb) return 0;
        skipLine = &g_skipLine[index][1 + from];
        if (fresh) skipLine->store(nullptr, std::memory_order_relaxed);
    }

    // A port in firmware-update mode feeds the frame decoder; what follows a
    // finished frame goes the usual way.
    const int taken = ProcRcv_UpdateDivert(hal, target, chunk, n);
    if (taken >= n) return 0;
    // While an update belongs to another port, the chunk is dropped.
    if (taken == 0 && std::atomic_ref<int32_t>(hal->firmwareUpdate).load() > 0) return 0;
    const char* rest = chunk + taken;
    const int restCount = n - taken;

    // TRANS pass-through and WIND echo take the chunk whole.
    if (PassThrough(hal, s, fb, rest, restCount, target) || Echo(hal, s, fb, rest, restCount, target))
        return 0;

    // RTCM: the decoder sees the bytes first; the lines then still go to the interpreter.
    if (s->rxMode == kModeRtcm || s->rxMode == kModeRtcmV3 || s->rxMode == kModeAuto) {
        PortIo* io = Str_PortIo(s);
        if (io && io->rtcm)
            ProcRcv_Rtcm(hal, io->rtcm, reinterpret_cast<const uint8_t*>(rest), restCount, target,
                         &io->stash);
    }

    // Lines: a line longer than the longest line is dropped whole, up to its LF.
    const bool interpret = !(index == 3 && GetBoardHWType() == 9);
    const char* p = rest;
    int left = restCount;
    while (left > 0) {
        if (skipLine->load(std::memory_order_relaxed) == fb) {
            const void* lf = std::memchr(p, '\n', static_cast<size_t>(left));
            if (!lf) return 0;
            const int skip = static_cast<int>(static_cast<const char*>(lf) - p) + 1;
            p += skip;
            left -= skip;
            skipLine->store(nullptr, std::memory_order_relaxed);
            continue;
        }
        const int pushed = FBufferPush(fb, p, left);
        if (pushed <= 0) {
            FBufferFlush(fb);
            return 0;
        }
        p += pushed;
        left -= pushed;
        const Lines done = DispatchLines(s, index, fb, target, interpret);
        if (done == Lines::kReopened) return 0;  // the rest of the chunk was for the old port
        if (done == Lines::kStopped) {
            FBufferFlush(fb);  // the rest of the chunk goes, its reply too
            return 0;
        }
        if (fb->ring && rngNBytes(fb->ring) > kRcvLineMax) {
            FBufferFlush(fb);
            skipLine->store(fb, std::memory_order_relaxed);
        }
    }
    return 0;
}

void ProcRcv_StreamClosed(int index) {
    if (index >= 0 && index < HAL_STREAM_NUM) g_reopened[index].fetch_add(1, std::memory_order_acq_rel);
}

int PorcRcv_GetStreamPrio(Stream* stream) {
    HalState* hal = GetGlobalHal();
    if (!stream || !hal) return -1;
    for (const DmiSetting& d : hal->dmi) {
        if (std::atomic_ref<int32_t>(const_cast<int32_t&>(d.on)).load() &&
            std::atomic_ref<int32_t>(const_cast<int32_t&>(d.port)).load() == stream->portId)
            return 1;
    }
    if (GetBoardHWType() == 9) return stream->portId == 3 ? 1 : 0;
    return 0;
}

int ProcRcv_UpdateFdSet(HalState* shared, int withPriority) {
    HalReceiveState* hal = ReceiveState(shared);
    if (!hal) return -1;
    if (hal->stateLock && semTake(hal->stateLock, WAIT_FOREVER) != OK) consolePerror("semTake fail");
    std::memset(hal->rcvFdSet, 0, sizeof hal->rcvFdSet);
    if (withPriority) std::memset(hal->rcvPrioFdSet, 0, sizeof hal->rcvPrioFdSet);
    for (Stream& s : hal->streams) {
        if (s.state != 1) continue;
        if (PorcRcv_GetStreamPrio(&s) == 1) {
            if (withPriority) AddStream(hal, &s, hal->rcvPrioFdSet);
        } else {
            AddStream(hal, &s, hal->rcvFdSet);
        }
    }
    hal->maxFd = ProcHal_GetMaxFd(hal);
    const int maxFd = hal->maxFd;
    if (hal->stateLock && semGive(hal->stateLock) != OK) consolePerror("semGive fail");
    StrFdShow();
    trace(1, "FDSET:  MaxFd = %d\n", maxFd);
    return 0;
}

int ProcRcv_WatchSockets(HalState* state, Stream* s) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal || !s || LoadWord(s->state) != 1 || !Str_IsNet(s, 3)) return 0;
    int fds[STR_READ_FDS];
    const int n = Str_ReadFds(s, fds, STR_READ_FDS);
    auto in = [](const uint8_t* set, int fd) { return (set[fd / 8] & (1u << (fd % 8))) != 0; };
    bool missing = false;
    if (hal->stateLock) semTake(hal->stateLock, WAIT_FOREVER);
    for (int i = 0; i < n && !missing; ++i)
        missing = fds[i] >= 0 && fds[i] < FD_SETSIZE && !in(hal->rcvFdSet, fds[i]) &&
                  !in(hal->rcvPrioFdSet, fds[i]);
    if (hal->stateLock) semGive(hal->stateLock);
    if (!missing) return 0;
    ProcRcv_UpdateFdSet(hal, PorcRcv_GetStreamPrio(s) == 1 ? 1 : 0);
    return 1;
}

int ProcRcv_IsTransMode(HalState* state, int port) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal) return 0;
    const int a = std::atomic_ref<int32_t>(hal->transPort[0]).load();
    const int b = std::atomic_ref<int32_t>(hal->transPort[1]).load();
    if (a < 1 || b < 1) return 0;
    return port == a || port == b ? 1 : 0;
}

namespace {

// The loop of both receive tasks: tRecv over the normal set, tRecvPrio over the
// priority set (fewer types, a TCP client only when ready, no tick wait).
void ServeLoop(HalReceiveState* hal, bool prio) {
    const char* name = prio ? "ProcRcv_NoDelay" : "ProcRcv_Main";
    const uint8_t* bits = prio ? hal->rcvPrioFdSet : hal->rcvFdSet;
    const int rebuild = prio ? 1 : 0;
    bool rebuiltForClosed = false;  // the last pass rebuilt the set for a closed descriptor
    while (HalTaskRunning(hal)) {
        fd_set set;
        FD_ZERO(&set);
        int maxFd;
        if (hal->stateLock) semTake(hal->stateLock, WAIT_FOREVER);
        maxFd = hal->maxFd < FD_SETSIZE ? hal->maxFd : FD_SETSIZE - 1;
        for (int fd = 0; fd <= maxFd; ++fd) {
            if (bits[fd / 8] & (1u << (fd % 8))) FD_SET(fd, &set);
        }
        if (hal->stateLock) semGive(hal->stateLock);
        timeval tv{0, kSelectSliceMs * 1000};
        const int ready = ::select(maxFd + 1, &set, nullptr, nullptr, &tv);
        if (ready < 0) {
            const int e = errno;
            ProcRcv_UpdateFdSet(hal, rebuild);
            trace(1, "%s select error: %s, updating fdset now\n", name, std::strerror(e));
            // A descriptor closed by another task after the set was copied (a
            // client that left) is ordinary churn: the rebuilt set is served at
            // once, not a second later, which would hold every port's input.
            // A closed descriptor that stays in the set still waits the second.
            if (e == EBADF && !rebuiltForClosed) {
                rebuiltForClosed = true;
                continue;
            }
            rebuiltForClosed = false;
            HalTaskNap(hal, 1000);
            continue;
        }
        rebuiltForClosed = false;
        int served = 0;
        for (int slot = 0; slot < HAL_STREAM_NUM && HalTaskRunning(hal); ++slot) {
            Stream* s = &hal->streams[slot];
            if (LoadWord(s->state) != 1) continue;  // the console may take a serial port meanwhile
            int client = -1;
            int r = 0;
            bool ran = false;
            const StrReceiveRow& kind = Str_ReceiveRow(s);
            const StrReadWhen when = prio ? kind.priority : kind.normal;
            const bool polled = when == StrReadWhen::kEveryPass;
            switch (when) {
                case StrReadWhen::kWhenReady:
                    if (ready > 0 && Ready(s, &set)) {
                        r = ProcRcv_Stream(hal, slot, &client);
                        ran = true;
                        ++served;
                    }
                    break;
                case StrReadWhen::kEveryPass:
                    if (ready > 0 && Ready(s, &set)) ++served;
                    r = ProcRcv_Stream(hal, slot, &client);  // runs the connection handling
                    ran = true;
                    break;
                case StrReadWhen::kNever:
                    break;
            }
            // No bytes (-3) is the ordinary answer of a port polled in every pass.
            if (ran && r != 0 && !(polled && r == -3) && !kind.quietErrors &&
                (!kind.clientLines || client >= 1))
                trace(1, "ProcRcv_Stream %s err\n", s->path);
        }
        if (served < ready) {
            ProcRcv_UpdateFdSet(hal, rebuild);
            trace(1, "%s fd %d < %d, updating fdset now\n", name, served, ready);
        }
        if (!prio && std::atomic_ref<int32_t>(hal->firmwareUpdate).load() == 0) HalTaskNapTick(hal);
    }
}

}  // namespace

void StrFdShow() {
    HalReceiveState* hal = ReceiveState(GetGlobalHal());
    trace(1, "StrFdShow %s\n", GetThreadName());
    if (!hal) return;
    // The sets are read under the lock their writer holds; the trace runs after.
    char text[2][256] = {};
    if (hal->stateLock) semTake(hal->stateLock, WAIT_FOREVER);
    for (int which = 0; which < 2; ++which) {
        const uint8_t* set = which == 0 ? hal->rcvFdSet : hal->rcvPrioFdSet;
        int len = 0;
        for (int fd = 0; fd <= hal->maxFd && fd < 2048 && len < 255; ++fd) {
            if (!(set[fd / 8] & (1u << (fd % 8)))) continue;
            int n = std::snprintf(text[which] + len, sizeof text[which] - len, "%d ", fd);
            if (n < 0) break;
            len = std::min<int>(len + n, 255);
        }
    }
    if (hal->stateLock) semGive(hal->stateLock);
    trace(1, "Rcv_Main Fd: %s\n", text[0]);
    trace(1, "Rcv_NoDelay Fd: %s\n", text[1]);
}

int ProcRcv_Main(HalState* state) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal) return -1;
    LogAdd(0, 0x10000);
    trace(1, "ProcRcv_Main 0x%lx\n", static_cast<unsigned long>(api_gettid()));
    ProcRcv_UpdateFdSet(hal, 0);
    ServeLoop(hal, false);
    LogDelete(0);
    trace(1, "Exit Rcv\n");
    return 0;
}

int ProcRcv_NoDelay(HalState* state) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal) return -1;
    trace(1, "ProcRcv_NoDelay 0x%lx\n", static_cast<unsigned long>(api_gettid()));
    LogAdd(0, 0x4000);
    ProcRcv_UpdateFdSet(hal, 1);
    ServeLoop(hal, true);
    LogDelete(0);
    trace(1, "Exit ProcRcv_NoDelay\n");
    return 0;
}
