/*
 * Builds and releases the buffers of a stream port and tracks where the pieces waiting in its send
 * ring begin and end. Piece ends are running byte positions: MarksPut advances head, and MarksTail
 * subtracts the ring's fill from it, so positions hold only while every ring write is matched by a
 * MarksPut of equal length. The rest is shared port support: bounded status text, tick
 * differences, time limits from settings, atomic flags and a hook table with fallbacks.
 */
#include "stream/port_io.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnss/gtime.h"
#include "gnss/rtcm.h"
#include "platform/settings.h"

// Clearing io first lets PortIoRelease undo a half-built port, but parts it still held would leak.
// The result is a step code for PortIoFailText; a failed marks allocation shares the send ring's
// code.
int PortIoCreate(PortIo* io) {
    std::memset(io, 0, sizeof(*io));
    io->sendRing = rngCreate(STR_SEND_RING);
    if (!io->sendRing) return PORTIO_SEND_RING;
    io->marks = static_cast<SendMarks*>(std::calloc(1, sizeof(SendMarks)));
    if (!io->marks) {
        PortIoRelease(io);
        return PORTIO_SEND_RING;
    }
    io->rxBuffer = static_cast<FBuffer*>(std::calloc(1, sizeof(FBuffer)));
    if (!io->rxBuffer) {
        PortIoRelease(io);
        return PORTIO_RX_ALLOC;
    }
    if (FBufferCreate(io->rxBuffer, STR_RX_BUFFER) != 0) {
        PortIoRelease(io);
        return PORTIO_RX_RING;
    }
    io->rtcm = static_cast<RtcmControl*>(std::malloc(sizeof(RtcmControl)));
    if (!io->rtcm) {
        PortIoRelease(io);
        return PORTIO_RTCM_ALLOC;
    }
    if (init_rtcm(io->rtcm) != 1) {
        std::free(io->rtcm);  // init_rtcm released its own parts
        // Must be null before the release, which would otherwise free the record a second time.
        io->rtcm = nullptr;
        PortIoRelease(io);
        return PORTIO_RTCM_INIT;
    }
    Str_InitRtcmSta(io->rtcm);
    return PORTIO_OK;
}

void PortIoRelease(PortIo* io) {
    if (!io) return;
    if (io->rtcm) {
        free_rtcm(io->rtcm);
        std::free(io->rtcm);
        io->rtcm = nullptr;
    }
    if (io->rxBuffer) {
        FBufferDelete(io->rxBuffer);
        FBufferDeleteAll(io->rxBuffer);
        io->rxBuffer = nullptr;
    }
    rngDelete(io->sendRing);
    io->sendRing = nullptr;
    std::free(io->marks);
    io->marks = nullptr;
}

namespace {
uint64_t MarkAt(const SendMarks* m, int i) {
    return m->ends[(m->first + i) % STR_SEND_MARKS];
}
// The first mark not below pos (count when none).
int FirstAtLeast(const SendMarks* m, uint64_t pos) {
    int lo = 0, hi = m->count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (MarkAt(m, mid) >= pos)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}
}  // namespace

void MarksPut(SendMarks* m, int length) {
    if (!m || length <= 0) return;
    m->head += static_cast<uint64_t>(length);
    // With the table full, the boundary before the new piece is lost: a newest end of 500 and a
    // piece of 40 leave one end at 540, counted as one piece.
    if (m->count == STR_SEND_MARKS) {
        m->ends[(m->first + m->count - 1) % STR_SEND_MARKS] = m->head;  // merges with the newest
        return;
    }
    m->ends[(m->first + m->count) % STR_SEND_MARKS] = m->head;
    ++m->count;
}

uint64_t MarksTail(SendMarks* m, const Rng* ring) {
    if (!m) return 0;
    const uint64_t held = static_cast<uint64_t>(rngNBytes(ring));
    const uint64_t tail = m->head >= held ? m->head - held : 0;
    while (m->count > 0 && MarkAt(m, 0) <= tail) {
        // This end leaves the table but may still be the start of the piece at the tail, so it is
        // kept aside.
        m->passed = MarkAt(m, 0);
        m->first = (m->first + 1) % STR_SEND_MARKS;
        --m->count;
    }
    if (m->passed > tail) m->passed = tail;
    return tail;
}

uint64_t MarksEndAfter(const SendMarks* m, uint64_t pos) {
    if (!m) return pos;
    // Searching from pos + 1 finds an end strictly beyond pos: with ends 100 and 250, pos 100
    // gives 250.
    const int i = FirstAtLeast(m, pos + 1);
    return i < m->count ? MarkAt(m, i) : m->head;
}

bool MarksAtStart(const SendMarks* m, uint64_t pos) {
    if (!m || pos >= m->head || pos == m->passed) return true;
    const int i = FirstAtLeast(m, pos);
    return i < m->count && MarkAt(m, i) == pos;
}

int MarksCount(const SendMarks* m, uint64_t from, uint64_t to) {
    if (!m || to <= from) return 0;
    // Counts piece starts from from up to but excluding to. With passed 0 and ends 100, 250 and
    // 400, the range 0 to 250 gives 1 - 0 + 1 = 2, the pieces starting at 0 and 100.
    return FirstAtLeast(m, to) - FirstAtLeast(m, from) + (from == m->passed ? 1 : 0);
}

void MarksCut(SendMarks* m, Rng* ring, uint64_t end) {
    if (!m || !ring || end >= m->head) return;
    // Taken before head moves, because the tail is derived from head.
    const uint64_t tail = MarksTail(m, ring);
    if (end < tail) end = tail;
    // With read index 90, size 100, tail 1000 and end 1030, the write index becomes 120 % 100 =
    // 20, keeping 30 bytes.
    ring->writeIndex = (ring->readIndex + static_cast<int>(end - tail)) % ring->dataSize;
    m->head = end;
    while (m->count > 0 && MarkAt(m, m->count - 1) > end) --m->count;
}

const char* PortIoFailText(int step) {
    switch (step) {
        case PORTIO_SEND_RING:
            return "sendRng create";
        case PORTIO_RX_ALLOC:
            return "rcvRng malloc";
        case PORTIO_RX_RING:
            return "rcvRng create";
        case PORTIO_RTCM_ALLOC:
            return "rtcm malloc";
        case PORTIO_RTCM_INIT:
            return "rtcm init";
        default:
            return "";
    }
}

StatText::StatText(char* text, bool append) : base(text), used(0) {
    if (!base) return;
    if (append)
        used = strnlen(base, STR_STAT_LEN - 1);
    else
        base[0] = 0;
}

void StatText::add(const char* format, ...) {
    if (!base) return;
    used = strnlen(base, STR_STAT_LEN - 1);  // others may have appended meanwhile
    if (used + 1 >= static_cast<size_t>(STR_STAT_LEN)) return;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(base + used, STR_STAT_LEN - used, format, ap);
    va_end(ap);
    if (n < 0) return;
    used += static_cast<size_t>(n);
    // vsnprintf returns the untruncated length, so used is pulled back to the terminator.
    if (used >= static_cast<size_t>(STR_STAT_LEN)) used = STR_STAT_LEN - 1;
}

void SetMessage(char* message, const char* format, ...) {
    if (!message) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, STR_MSG_LEN, format, ap);
    va_end(ap);
}

bool StateTextHead(char* text, const char* kind, int state) {
    if (!text) return false;
    StatText t(text);
    t.add("%s:\n", kind);
    t.add("  state   = %d\n", state);
    return state != 0;
}

int32_t TickNow() {
    return static_cast<int32_t>(tickget());
}

int32_t TickSince(int32_t tick) {
    // Unsigned subtraction survives counter wrap: from tick -5 to 10 gives 15.
    return static_cast<int32_t>(tickget() - static_cast<uint32_t>(tick));
}

namespace {
int32_t Limit(const char* key, int32_t def) {
    long v = platformSettingInt(key, def);
    // Zero, negative and oversized settings fall back to the default.
    return v > 0 && v <= INT32_MAX ? static_cast<int32_t>(v) : def;
}
}  // namespace

int32_t TcpIdleLimitMs() {
    return Limit("stream.tcp_idle_ms", 300000);
}
int32_t TcpInactivityMs() {
    return Limit("stream.tcp_inactivity_ms", 60000);
}
int32_t TcpReconnectMs() {
    return Limit("stream.tcp_reconnect_ms", 1000);
}

void RaiseFlag(int32_t* flag) {
    __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
}

int32_t TakeFlag(int32_t* flag) {
    // Reading and clearing in one step keeps a concurrent raise from being lost; repeated raises
    // before a take merge into one.
    return __atomic_exchange_n(flag, 0, __ATOMIC_ACQ_REL);
}

namespace {
// Only the pointer is stored, so the table must outlive its use.
std::atomic<const StreamHooks*> g_streamHooks{nullptr};
}  // namespace

void Str_RegisterHooks(const StreamHooks* hooks) {
    g_streamHooks.store(hooks, std::memory_order_release);
}

int Str_InitRtcmSta(RtcmControl* rtcm) {
    const StreamHooks* h = g_streamHooks.load(std::memory_order_acquire);
    return h && h->initRtcmSta ? h->initRtcmSta(rtcm) : 0;
}

const char* Str_PortName(int portId) {
    const StreamHooks* h = g_streamHooks.load(std::memory_order_acquire);
    if (h && h->portName) return h->portName(portId);
    // The fallback name lasts until the same thread's next fallback call.
    thread_local char name[16];
    std::snprintf(name, sizeof name, "PORT%d", portId);
    return name;
}
