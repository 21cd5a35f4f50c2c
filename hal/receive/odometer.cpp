/*
 * Brings odometer input in three forms (pulse count, CAN wheel speed list, finished record) into
 * one DmiRecord with six inputs and a bit per input that has data. ProcRcv_DMI_Process builds the
 * record from the enabled settings, queues it for output if asked, and passes it to
 * ProcRcv_DMI_DataProcess, which turns each present input into a speed packet on the shared
 * channel. The source-code table decides scale and gear, and also whether a source gives packets
 * at all. CAN probe requests take a separate path to the output task.
 */
#include "hal/receive/odometer.h"

#include <atomic>
#include <cstring>

#include "gnss/gtime.h"
#include "hal/base/board_identity.h"
#include "hal/base/data_queue.h"
#include "hal/receive/state.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "ipc/kxipc.h"
#include "platform/clock.h"
#include "ptl/sensor_records.h"
#include "runtime/trace.h"
#include "source/baseband_protocol.h"
#include "source/board_periph.h"
#include "stream/can.h"

namespace {

constexpr double kPerKmh = 0.2777777777777778;  // km/h -> m/s, applied last
// A row without a gear rule holds this in reverse and both forward bounds, so ordinary gear words
// such as 0 or 4 match nothing and the gear stays 0.
constexpr int kNoGear = -1000000;               // a gear word no rule names

// One row of the source-code table: the codes first..last share the kind, the
// scale and the gear rule; pos[i] is the position code of code first + i.
struct SourceRow {
    // The rows cover 0 to 64 without gap or overlap. A row may span at most six codes, because pos
    // is indexed by the distance from first; 14..19 already uses all six.
    int first, last;
    int kind;
    int8_t pos[6];
    bool packet;  // the codes give speed packets
    double a, b;  // speed = (v x a) x b, then x kPerKmh when kmh
    bool kmh;
    int reverse;               // g giving gear -1
    int forwardLo, forwardHi;  // g in this range gives gear 1
};

// clang-format off
constexpr SourceRow kSources[] = {
    {.first = 0, .last = 0, .kind = 1, .pos = {}, .packet = false, .a = 1, .b = 1, .kmh = false, .reverse = kNoGear, .forwardLo = kNoGear, .forwardHi = kNoGear},
    {.first = 1, .last = 1, .kind = 2, .pos = {}, .packet = false, .a = 1, .b = 1, .kmh = false, .reverse = kNoGear, .forwardLo = kNoGear, .forwardHi = kNoGear},
    {.first = 2, .last = 3, .kind = 0, .pos = {}, .packet = false, .a = 1, .b = 1, .kmh = false, .reverse = kNoGear, .forwardLo = kNoGear, .forwardHi = kNoGear},
    {.first = 4, .last = 5, .kind = 2, .pos = {}, .packet = true, .a = 1, .b = 1, .kmh = true, .reverse = kNoGear, .forwardLo = kNoGear, .forwardHi = kNoGear},
    {.first = 6, .last = 9, .kind = 5, .pos = {-2, -1, 2, 1}, .packet = true, .a = 0.02, .b = 1, .kmh = false, .reverse = kNoGear, .forwardLo = kNoGear, .forwardHi = kNoGear},
    {.first = 10, .last = 13, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.06875, .b = 1, .kmh = true, .reverse = 2, .forwardLo = 4, .forwardHi = 4},
    {.first = 14, .last = 19, .kind = 5, .pos = {-2, 2, -1, 1, -1, 1}, .packet = true, .a = 0.0625, .b = 1, .kmh = true, .reverse = kNoGear, .forwardLo = kNoGear, .forwardHi = kNoGear},
    {.first = 20, .last = 23, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.00390625, .b = 1, .kmh = true, .reverse = kNoGear, .forwardLo = kNoGear, .forwardHi = kNoGear},
    {.first = 24, .last = 27, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.01, .b = 1, .kmh = true, .reverse = 2, .forwardLo = 4, .forwardHi = 4},
    {.first = 28, .last = 31, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.01, .b = 0.335, .kmh = false, .reverse = 2, .forwardLo = 4, .forwardHi = 4},
    {.first = 32, .last = 35, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.01, .b = 1, .kmh = true, .reverse = 3, .forwardLo = 1, .forwardHi = 1},
    {.first = 36, .last = 36, .kind = 5, .pos = {}, .packet = true, .a = 0.05625, .b = 1, .kmh = true, .reverse = 187, .forwardLo = 17, .forwardHi = 17},
    {.first = 37, .last = 40, .kind = 5, .pos = {}, .packet = true, .a = 0.00863, .b = 1, .kmh = false, .reverse = 2, .forwardLo = 4, .forwardHi = 4},
    {.first = 41, .last = 44, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.03125, .b = 1, .kmh = true, .reverse = 2, .forwardLo = 4, .forwardHi = 4},
    {.first = 45, .last = 48, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.0075, .b = 1, .kmh = true, .reverse = kNoGear, .forwardLo = kNoGear, .forwardHi = kNoGear},
    {.first = 49, .last = 52, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.05625, .b = 1, .kmh = true, .reverse = 2, .forwardLo = 1, .forwardHi = 1},
    {.first = 53, .last = 56, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.05625, .b = 1, .kmh = true, .reverse = 7, .forwardLo = 5, .forwardHi = 5},
    {.first = 57, .last = 60, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.01, .b = 1, .kmh = true, .reverse = 1, .forwardLo = 3, .forwardHi = 7},
    {.first = 61, .last = 64, .kind = 5, .pos = {-2, 2, -1, 1}, .packet = true, .a = 0.01, .b = 1, .kmh = true, .reverse = 1, .forwardLo = 3, .forwardHi = 3},
};
// clang-format on

const SourceRow* RowOf(int source) {
    for (const SourceRow& r : kSources) {
        if (source >= r.first && source <= r.last) return &r;
    }
    // Reached for negative codes and those above 64; callers have to expect null.
    return nullptr;
}

template <class T>
T Load(T& word) {
    // Each load is whole but unordered, so two settings words read one after the other are not a
    // snapshot of a single moment.
    return std::atomic_ref<T>(word).load(std::memory_order_relaxed);
}

}  // namespace

// Source 11 with v 1000 and g 4 gives 1000 x 0.06875 = 68.75 km/h, about 19.10 m/s, and gear 1.
// The speed keeps the sign of v; reverse shows only in the gear. On false neither output is
// written, and either pointer may be null.
bool DmiSpeedOf(int source, int32_t v, int32_t g, double* speed, int32_t* gear) {
    const SourceRow* r = RowOf(source);
    if (!r || !r->packet) return false;
    double s = static_cast<double>(v) * r->a;
    // Only the row 28..31 has a second factor: v 1000 gives 10 x 0.335 = 3.35 m/s.
    if (r->b != 1.0) s *= r->b;
    if (r->kmh) s *= kPerKmh;
    int32_t gr = 0;
    // For sources 57..60, g 1 gives -1, g 3 to 7 gives 1, and g 2 falls through to 0.
    if (g == r->reverse)
        gr = -1;
    else if (g >= r->forwardLo && g <= r->forwardHi)
        gr = 1;
    if (speed) *speed = s;
    if (gear) *gear = gr;
    return true;
}

// Source 8 lies in the row starting at 6, so the pair becomes kind 5 and pos[2] = 2. An unknown
// code leaves both words 0 and still returns 0; only a null pair is an error.
int ProcRcv_DMI_SourceExchange(int source, int32_t* pair) {
    if (!pair) return -1;
    pair[0] = pair[1] = 0;
    const SourceRow* r = RowOf(source);
    if (!r) return 0;
    pair[0] = r->kind;
    pair[1] = r->pos[source - r->first];
    return 0;
}

int ProcRcv_IsDMIEnabled(HalState* hal, int source) {
    if (!hal) return 0;
    for (const DmiSetting& d : hal->dmi) {
        // atomic_ref needs a non-const object, hence the casts; the words are only read. A source
        // of -1 accepts an enabled input with any source.
        if (Load(const_cast<int32_t&>(d.on)) &&
            (source == -1 || Load(const_cast<int32_t&>(d.source)) == source))
            return 1;
    }
    return 0;
}

// Reads the pulse counter and its event time and feeds them in as a pulse record. The hardware is
// left alone unless an enabled input uses source 0, and the result of the processing is not
// returned.
int ProcRcv_DMICNT(HalState* hal) {
    if (!hal || !ProcRcv_IsDMIEnabled(hal, 0)) return 0;
    const int variant = ProcHal_GetBoardModelType(nullptr);
    int pb = 0, input = 1;
    if (variant >= 9 && variant <= 13) {
        // Variants 9 to 13 need the pin mux set before the reads and use the other pb and input
        // numbers. The same pb goes to all three reads, so tic, event time and count come from one
        // selection.
        VxPinMux_DevPinMuxSet(2, 0);
        pb = 1;
        input = 0;
    }
    TicTime tic{};
    // The tic has to be read first, since the event time is worked out with it.
    PtlBp_GetTrueTic(&tic, pb);
    DmiPulseCount rec{};
    PtlBp_GetEventTime(&rec.time, input, &tic, pb);
    rec.count = static_cast<int32_t>(PtlBp_GetEventNum(3, pb));
    ProcRcv_DMI_Process(&rec, static_cast<int>(sizeof rec), DMI_FORM_PULSE);
    return 0;
}

namespace {
std::atomic<DmiCanObserver> g_canObserver{nullptr};
}  // namespace

void ProcRcv_DMI_SetCanObserverForTest(DmiCanObserver observer) {
    g_canObserver.store(observer);
}

// Returns 0 once a record is accepted, and -1 for a null record, a disabled output, a size that
// does not fit the form, or data that matches no enabled input.
int ProcRcv_DMI_Process(const void* record, int size, int form) {
    // The observer runs ahead of the output checks, so a test sees CAN lists even when the
    // receiver would refuse them.
    if (DmiCanObserver seen = g_canObserver.load();
        seen && record && form == DMI_FORM_CAN && size == static_cast<int>(sizeof(CanWheelSpeedList))) {
        CanWheelSpeedList list;
        std::memcpy(&list, record, sizeof list);
        seen(list);
    }
    DmiRecord d{};
    HalReceiveState* hal = ReceiveState(GetGlobalHal());
    if (!record || !hal || Load(hal->outputFlags[4]) == 0) return -1;
    if (form == DMI_FORM_PULSE && size == static_cast<int>(sizeof(DmiPulseCount))) {
        DmiPulseCount p;
        std::memcpy(&p, record, sizeof p);
        d.time = p.time;
        for (int k = 0; k < 6; ++k) {
            // One counter serves every enabled input with source 0, so the loop does not stop at
            // the first match as the CAN branch does.
            if (!Load(hal->dmi[k].on) || Load(hal->dmi[k].source) != 0) continue;
            d.value[k] = p.count;
            d.present |= 1u << k;
        }
        if (!d.present) return -1;
    } else if (form == DMI_FORM_WHOLE && size == static_cast<int>(sizeof(DmiRecord))) {
        // A finished record is taken as it is, present bits included, without a look at the input
        // settings.
        std::memcpy(&d, record, sizeof d);
    } else if (form == DMI_FORM_CAN && size == static_cast<int>(sizeof(CanWheelSpeedList))) {
        CanWheelSpeedList list;
        std::memcpy(&list, record, sizeof list);
        d.time = list.time;
        d.rxTick = static_cast<uint64_t>(list.tick);
        // The value area holds 12 samples: a larger count is bounded there.
        const int count = list.count > CAN_WSPD_SAMPLES ? CAN_WSPD_SAMPLES : list.count;
        // A negative count gets past this test, but the loop then does not run and the empty
        // present mask gives -1 below.
        if (count == 0) return -1;
        for (int i = 0; i < count; ++i) {
            for (int k = 0; k < 6; ++k) {
                // A sample goes to the lowest matching input only: with inputs 1 and 3 both on
                // source 12, input 3 gets nothing. If the list holds that source twice, the later
                // sample overwrites the earlier.
                if (!Load(hal->dmi[k].on) || Load(hal->dmi[k].source) != list.source[i]) continue;
                d.value[k] = list.sample[i].value;
                d.second[k] = list.sample[i].gear;
                d.source[k] = list.source[i];
                d.present |= 1u << k;
                break;
            }
        }
        if (!d.present) return -1;
    } else {
        return -1;
    }
    // Flag 5 controls only this queue, while flag 4 above gates all processing. The push comes
    // before ProcRcv_DMI_DataProcess stamps procTick.
    if (Load(hal->outputFlags[5]) &&
        ProcDATA_Push_Msg(hal->dataQueue, kDataQueueDmiId, &d, static_cast<int>(sizeof d)) == 1)
        KXIPC_SendSig(0, KXIPC_SIG_PACK_NODELAY, kDataQueueDmiId);
    ProcRcv_DMI_DataProcess(&d);
    return 0;
}

int ProcRcv_DMI_DataProcess(DmiRecord* record) {
    HalReceiveState* hal = ReceiveState(GetGlobalHal());
    if (!record || !hal) return -1;
    record->procTick = static_cast<uint64_t>(tickgetus());
    uint32_t sent = 0;
    for (int k = 0; k < 6; ++k) {
        if (!(record->present & (1u << k))) continue;
        DmiSpeedPacket p{};
        // Sources 0 to 3 give no packets, so a pulse count reaches the queue above but ends here.
        if (!DmiSpeedOf(record->source[k], record->value[k], record->second[k], &p.speed, &p.gear)) continue;
        p.time = record->time;
        p.input = k;
        // The level is tested before tracing so that the time string is not formatted when nobody
        // reads it.
        if (ProcSHM_Push_Msg(SHM_CH_DMI, 0, &p, static_cast<int>(sizeof p)) == 1 && gettracelevel() >= 3)
            trace(3, "DMI Data %s Source %d Speed %.4fm/s Gear %d\n", time_str(p.time, 2), k, p.speed,
                  p.gear);
        ++sent;
    }
    // Added once per record, as a single atomic step, so a reader does not see a partly counted
    // record.
    std::atomic_ref<uint32_t>(hal->dmiCount).fetch_add(sent, std::memory_order_relaxed);
    trace(3, "DMI Data %llu %llu %llu\n", static_cast<unsigned long long>(record->rxTick),
          static_cast<unsigned long long>(record->procTick), static_cast<unsigned long long>(tickgetus()));
    return 0;
}

// Only enabled inputs with source 4 on ports 13 to 16 are asked for probe data. A failed push is
// traced and the loop goes on with the next input.
int ProcRcv_SendProbeData(HalState* state) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal) return -1;
    if (!Load(hal->probeOutput)) return 0;
    int queued = 0;
    for (const DmiSetting& d : hal->dmi) {
        const int port = Load(const_cast<int32_t&>(d.port));
        if (!Load(const_cast<int32_t&>(d.on)) || Load(const_cast<int32_t&>(d.source)) != 4 || port < 13 ||
            port > 16)
            continue;
        CanProbeRequest req{};
        const int n = PtlCAN_GetProbeData(4, req.data, static_cast<int>(sizeof req.data));
        if (n < 1) continue;
        req.port = port;
        // req.count is held to 512 even if the call reports more.
        req.count = n > 512 ? 512 : n;
        if (ProcDATA_Push_Msg(hal->dataQueue, kDataQueueCanProbeId, &req, static_cast<int>(sizeof req)) == 1)
            ++queued;
        else
            trace(1, "ProcDATA_Push_Msg eHALDATASIG_CANPROBE err\n");
    }
    // One signal covers all requests queued in this call, so the receiver has to drain the queue
    // rather than take one item per signal.
    if (queued) KXIPC_SendSig(0, KXIPC_SIG_PACK, kDataQueueCanProbeId);
    return 0;
}
