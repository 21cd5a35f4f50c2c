// Packagers of the receiver status, list, port and data-list logs: they gather
// what the log shows from the receiver state, the streams, the subscription list,
// the trace rings and the data-operation service, and call the log's encoder.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "hal/base/board_identity.h"
#include "hal/base/settings_view.h"
#include "hal/output/state.h"
#include "hal/output/hooks.h"
#include "hal/output/schedule.h"
#include "hal/output/pack.h"
#include "hal/output/status_pack.h"
#include "platform/clock.h"
#include "ptl/log_records.h"
#include "ptl/port_logs.h"
#include "ptl/rnss_codec.h"
#include "ptl/status_logs.h"
#include "runtime/dlink.h"
#include "runtime/rng.h"
#include "runtime/trace.h"
#include "stream/stream.h"
#include "platform/task_block.h"

namespace {

constexpr int kCapacity = MAX_NOVATEL_FRAME_LEN;  // what the encoders are given
constexpr int kBinary = 2;

// A null subscription counts as not binary, so the text-only packagers test the pointer before
// they ask this.
bool IsBinary(const LogSubscription* sub) {
    return sub && sub->format == kBinary;
}

// The tick count is taken as milliseconds: 12,345 ticks give 12.345 s.
double UpTime() {
    return tickget() * 0.001;
}

// Received and sent counters of a stream; false for a type without them.
bool Counters(Stream& s, uint32_t* received, uint32_t* sent) {
    // A memory port keeps its counters in its own object, so it is answered before the general
    // port lookup. On a false return neither output has been written.
    if (s.type == STR_MEMBUF) {
        const auto* m = static_cast<const MemoryPort*>(s.object);
        if (!m) return false;
        *received = static_cast<uint32_t>(m->received);
        *sent = static_cast<uint32_t>(m->sent);
        return true;
    }
    if (s.type == STR_FILE || s.type == STR_FPGA || s.type == STR_IMU) return false;
    const PortIo* io = Str_PortIo(&s);
    if (!io) return false;
    *received = static_cast<uint32_t>(io->received);
    *sent = static_cast<uint32_t>(io->sent);
    return true;
}

// Null for a family without a printed name; IOSTATS uses that to leave the slot out.
const char* FamilyPrefix(int family) {
    switch (family) {
        case HAL_FAMILY_SERIAL:
            return "COM";
        case HAL_FAMILY_NET:
            return "ICOM";
        case HAL_FAMILY_NTRIP:
            return "NCOM";
        case HAL_FAMILY_CAN:
            return "CCOM";
        case HAL_FAMILY_MEM:
            return "MCOM";
        default:
            return nullptr;
    }
}

// The stream of port `index` of a family, or null.
Stream* StreamOf(HalState* hal, int index, int family) {
    // The port number passes through two lookups, family and index to port type, then type to
    // stream slot. The range test keeps a failed lookup from indexing the stream array.
    const int slot = ProcHal_TypeId2Stream(ProcHal_ComIndex2Type(index, family));
    return hal && slot >= 0 && slot < HAL_STREAM_NUM ? &hal->streams[slot] : nullptr;
}

// Port id and modes of a port that resolves to a stream; 0 (THISPORT, NONE) otherwise.
template <typename Entry>
void PortFacts(HalState* hal, int index, int family, Entry* e) {
    // Cleared first, so a port that is absent or whose stream state is not 1 leaves defined zeros
    // in the entry.
    e->portId = e->inMode = e->outMode = 0;
    Stream* s = StreamOf(hal, index, family);
    if (!s || s->state != 1) return;
    e->portId = s->portId;
    e->inMode = s->rxMode;
    e->outMode = s->txMode;
}

// Recording list stand-in of the data-operation service.
RawDataList g_noList{};

}  // namespace

// ---- receiver status: I/O, log statistics, log list, version ----

int PtlNovatelPackage_IOSTATS(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    HalState* hal = GetGlobalHal();
    if (!sub || !out || !hal || IsBinary(sub)) return 0;
    // Kept per thread rather than on the stack, so it still holds the previous call's values and
    // has to be cleared before use.
    static thread_local IoStatsRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.upTime = UpTime();
    for (int slot = 2; slot < HAL_STREAM_NUM && rec.count < kIoStatsPortMax; ++slot) {
        Stream& s = hal->streams[slot];
        if (s.state != 1) continue;
        int index = 0;
        const char* prefix = FamilyPrefix(ProcHal_StreamIndex2Type(slot, &index));
        // The entry is filled in place, but the count moves on after both checks have passed. A
        // stream without a prefix or counters therefore leaves no gap: the next stream takes the
        // same entry.
        IoStatsRecord::Port& p = rec.port[rec.count];
        if (!prefix || !Counters(s, &p.received, &p.sent)) continue;
        // The index is zero-based and is printed as one digit: serial index 0 gives COM1, net
        // index 2 gives ICOM3, and an index of 9 would print as 0.
        std::snprintf(p.name, sizeof p.name, "%.4s%u", prefix, static_cast<unsigned>(index + 1) % 10u);
        ++rec.count;
    }
    return PtlNovatelOut_SetIOSTATSA(out, kCapacity, head, &rec, sub->format);
}

int PtlNovatelPackage_LOGSTATS(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    if (!sub || !out || IsBinary(sub)) return 0;
    static thread_local TaskBlock<LogStatsRecord> held;
    // The record lives in a block held per thread; without the block there is nothing to fill, and
    // 0 tells the caller to send nothing.
    if (!held.get()) return 0;
    LogStatsRecord& rec = *held.get();
    std::memset(&rec, 0, sizeof rec);
    rec.upTime = UpTime();
    if (LogLink* list = LogLink_Get()) {
        // Held for the whole walk, because the node links, names and rings are read directly from
        // the shared list. It is released before the encoder runs.
        std::lock_guard<std::recursive_mutex> hold(*list->lock);
        // The walk starts behind the head node and ends at the first node not in use, so nodes
        // after such a node are not reported. Rings beyond kLogStatsRingMax are left out.
        for (LogNode* n = list->head->next; n && n->inUse && rec.count < kLogStatsRingMax; n = n->next) {
            LogStatsRecord::Ring& r = rec.ring[rec.count++];
            std::snprintf(r.task, sizeof r.task, "%.15s", n->taskName);
            r.taskId = static_cast<uint32_t>(n->taskId);
            // A node without a ring reports 0 waiting bytes but still shows its configured size.
            r.waiting = n->ring ? rngNBytes(n->ring) : 0;
            r.size = n->ringSize;
        }
    }
    return PtlNovatelOut_SetLOGSTATSA(out, kCapacity, head, &rec, sub->format);
}

// Serves both binary and text subscriptions. Without a list or its lock, the log is still built,
// with no entries.
int PtlNovatelPackage_LOGLIST(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    if (!sub || !out) return 0;
    static thread_local TaskBlock<LoglistRecord> held;
    if (!held.get()) return 0;
    LoglistRecord& rec = *held.get();
    std::memset(&rec, 0, sizeof rec);
    DBLink* list = DBLink_Get();
    if (list && list->lock) {
        if (semTake(list->lock, WAIT_FOREVER) != OK) {
            trace(1, "semTake fail\n");
            return 0;
        }
        // Port slots COM1 .. MCOM6, each with its subscriptions in list order.
        for (int slot = 2; slot < HAL_STREAM_NUM && rec.count < kLoglistMax; ++slot) {
            int index = 0;
            const int family = ProcHal_StreamIndex2Type(slot, &index);
            // Slot to family and index, then back to the port id, which is the value the
            // subscriptions carry.
            const int portId = ProcHal_ComIndex2Type(index, family);
            const int n = dlink_size(list);
            // The list is scanned once per slot, which groups the output by port while keeping
            // list order within a port. Two subscriptions on COM1 with one on COM2 between them
            // come out as COM1, COM1, COM2.
            for (int i = 0; i < n && rec.count < kLoglistMax; ++i) {
                const LogSubscription* e = dlink_get(list, i);
                if (!e || e->port != portId) continue;
                LoglistEntry& x = rec.entry[rec.count++];
                x.port = e->port;
                x.logIndex = e->logIndex;
                x.format = e->format;
                x.trigger = e->trigger;
                // Period and offset are stored in thousandths and reported as fractions: 200
                // becomes 0.2.
                x.period = e->period / 1000.0;
                x.offset = e->offset / 1000.0;
                x.hold = e->hold;
            }
        }
        // The lock is given back before encoding: the encoder works on the copied entries and does
        // not hold up tasks that change the list.
        if (semGive(list->lock) != OK) trace(1, "semGive fail\n");
    }
    if (IsBinary(sub))
        return PtlNovatelOut_SetLoglistB(reinterpret_cast<uint8_t*>(out), kCapacity, head, &rec);
    return PtlNovatelOut_SetLoglistA(out, kCapacity, head, &rec, sub->format);
}

int PtlNovatelPackage_VERSION(const LogSubscription* sub, char* out, const LogHeaderInfo*) {
    if (!sub || !out || sub->format != 0) return 0;
    // Starts zeroed, so a field that its getter leaves alone stays zero in the sentence.
    RnssVersion v{};
    GetFirmVer(v.firmware, 0);
    GetFpgaVer(v.fpga);
    GetArmVer(v.arm);
    GetPbVer(v.baseband);
    GetSolvVer(v.positioning);
    GetKernelVer(v.kernel);
    GetWebSvrVer(v.webServer);
    GetWebSockVer(v.webSocket);
    GetBootromVer(v.bootRom);
    return PtlRN_SetVER(out, kCapacity, &v);
}

// ---- network and port configuration, data lists, stored files ----

int PtlNovatelPackage_IPSTATUS(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    if (!sub || !out || IsBinary(sub)) return 0;
    EthStatus eth{};
    GetEthConfig(&eth);
    IpStatusRecord rec{};
    // One interface is reported, of kind 0, with its IPv4 address, mask and gateway copied as four
    // raw bytes; the DNS list is empty.
    rec.interfaceCount = 1;
    rec.iface[0].kind = 0;
    std::memcpy(rec.iface[0].address, eth.address, 4);
    std::memcpy(rec.iface[0].netmask, eth.netmask, 4);
    std::memcpy(rec.iface[0].gateway, eth.gateway, 4);
    rec.dnsCount = 0;
    return PtlNovatelOut_SetIPSTATUSA(out, kCapacity, head, &rec, sub->format);
}

int PtlNovatelPackage_COMCONFIG(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    // The cast keeps a null pointer null, so the test of hal after it still catches a missing
    // state.
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sub || !out || !hal || IsBinary(sub)) return 0;
    ComConfigEntry e[4]{};
    for (int i = 0; i < 4; ++i) {
        e[i].baud = hal->serial[i].baud;
        e[i].dataBits = hal->serial[i].dataBits;
        e[i].stopBits = hal->serial[i].stopBits;
        e[i].parity = hal->serial[i].parity;
        // The line settings come from the stored configuration and these facts from the live
        // stream. A port that is not open therefore still shows its baud rate, with port id and
        // modes 0.
        PortFacts(hal, i, HAL_FAMILY_SERIAL, &e[i]);
    }
    return PtlNovatelOut_SetCOMCONFIGA(out, kCapacity, head, e, 4, sub->format);
}

int PtlNovatelPackage_ICOMCONFIG(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sub || !out || !hal || IsBinary(sub)) return 0;
    IComConfigEntry e[4]{};
    for (int i = 0; i < 4; ++i) {
        // The whole setting is copied, so the encoder does not read the shared state while it
        // formats.
        e[i].net = hal->net[i];
        PortFacts(hal, i, HAL_FAMILY_NET, &e[i]);
    }
    return PtlNovatelOut_SetICOMCONFIGA(out, kCapacity, head, e, 4, sub->format);
}

int PtlNovatelPackage_CCOMCONFIG(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sub || !out || !hal || IsBinary(sub)) return 0;
    CComConfigEntry e[4]{};
    for (int i = 0; i < 4; ++i) {
        const CanComSetting& c = hal->canPort[i];
        e[i].node = c.node;
        e[i].pgn = c.pgn;
        e[i].sourceAddress = c.sourceAddress;
        e[i].priority = c.priority;
        e[i].j1939 = c.j1939;
        e[i].protocol = c.protocol;
        PortFacts(hal, i, HAL_FAMILY_CAN, &e[i]);
    }
    return PtlNovatelOut_SetCCOMCONFIGA(out, kCapacity, head, e, 4, sub->format);
}

// The receiver's recorded-data list as the log encoders take it; null when it has none yet.
static const RawDataList* RecordingList(RawDataList* room) {
    // The hook is optional. The caller provides the room and must keep it alive until the encoder
    // returns, since the list may lie in it.
    const auto list = ProcOut_Hooks().recordingList;
    return list ? list(room) : nullptr;
}

int PtlNovatelPackage_DATAOPTLIST(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    if (!sub || !out || IsBinary(sub)) return 0;
    uint8_t bytes[10 * kDataOptRequestSize];
    const auto pop = ProcOut_Hooks().dataOptPop;
    // The result is used as a number of requests, not bytes. Without the hook it is 0 and the log
    // shows no requests.
    const int n = pop ? pop(bytes, sizeof bytes, 0) : 0;
    DataOptRequest req[10]{};
    // Counts decoded requests separately from the position read: one that fails to decode does not
    // advance it, and the next one takes its place. If the second of three fails, req[0] and
    // req[1] hold the first and third.
    int count = 0;
    for (int i = 0; i < n && i < 10; ++i)
        if (DataOptRequest_Decode(bytes + i * kDataOptRequestSize, kDataOptRequestSize, &req[count])) ++count;
    RawDataList room;
    const RawDataList* list = RecordingList(&room);
    // The encoder is given an empty list in place of null here, while RAWDATALIST passes null
    // through together with a count of -1.
    return PtlNovatelOut_SetDATAOPTLISTA(out, kCapacity, head, req, count, list ? list : &g_noList,
                                         sub->format);
}

int PtlNovatelPackage_RAWDATALIST(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    HalOutputState* hal = OutputState(GetGlobalHal());
    if (!sub || !out || IsBinary(sub)) return 0;
    RawDataList room;
    const RawDataList* list = RecordingList(&room);
    const bool busy = hal && hal->dataOptState != 0;
    // A count of -1 stands for no usable list, either because a data operation is in progress or
    // because none was supplied. It differs from 0, a list that is present but empty.
    const int count = busy || !list ? -1 : list->count;
    return PtlNovatelOut_SetRAWDATALISTA(out, kCapacity, head, count, list, sub->format);
}

int PtlNovatelPackage_RefStation(const LogSubscription* sub, char* out, const LogHeaderInfo* head) {
    if (!sub || !out || IsBinary(sub)) return 0;
    double xyz[3];
    GetBasePosition(xyz);
    return PtlNovatelOut_SetRefStationA(out, kCapacity, head, xyz, sub->format);
}

// The subscription is ignored and the chunk goes to the encoder unchecked, so the caller must pass
// a valid chunk and buffer.
int PtlNovatelPackage_KXFILE(const KxFileChunk* chunk, const LogSubscription*, char* out,
                             const LogHeaderInfo* head) {
    return PtlNovatelOut_SetKXFILE(reinterpret_cast<uint8_t*>(out), kCapacity, head, chunk);
}
