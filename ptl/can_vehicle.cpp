/*
 * Turns raw vehicle CAN frames into wheel-speed samples by table lookup, and supplies the receive
 * filters and the OBD speed request that go with them. A protocol number indexes two parallel
 * tables, one of filters and one of decoders; most decoders are thin wrappers that hand their
 * make's table to one shared routine. That routine either stores a gear code in the make's atomic
 * or stamps the last stored code on the samples of a speed frame, so a gear frame has to arrive
 * before the speeds it should label. The per-signal functions at the end read the same tables but
 * keep no state and scale the raw values to physical speeds.
 */
#include "ptl/can_vehicle.h"

#include <atomic>
#include <cstring>

namespace {

// ---- receive filters ----

constexpr uint32_t kMask11 = 0x7FF;
constexpr uint32_t kMask29 = 0x1FFFFFFF;

struct FilterSet {
    const uint32_t* ids;
    int count;
    int group = 1;  // pairs written only together (ISO 15765: its 11-bit and its 29-bit pair)
};

// The order matters: entries are written two at a time, so the 11-bit pair and the 29-bit pair
// must each stay adjacent and start at an even index.
constexpr uint32_t kIdsIso[] = {0x7E8, 0x7E9, 0x18DAF110, 0x18DAF11E};
constexpr uint32_t kIdsBenz[] = {0xA1, 0xA3};
constexpr uint32_t kIdsByd[] = {0x122, 0x35C};
constexpr uint32_t kIdsCidi[] = {0x18FEBF0B, 0x18F00503};
constexpr uint32_t kIdsCidiPrecise[] = {0x18FE6E0B, 0x18F00503};
constexpr uint32_t kIdsHuawei[] = {0x403, 0x404, 0x402};
constexpr uint32_t kIdsBaidu[] = {0x6A, 0x67};
constexpr uint32_t kIdsNeolix[] = {0x350, 0x351};
constexpr uint32_t kIdsGeely[] = {0x249, 0x218};
constexpr uint32_t kIdsWestwell[] = {0x348, 0x34A, 0x1F5};
constexpr uint32_t kIdsGolf[] = {0xB2};
constexpr uint32_t kIdsMeituan[] = {0x305, 0x306, 0x100};
constexpr uint32_t kIdsHongqiH9[] = {0x3A4, 0x3A1};
constexpr uint32_t kIdsHongqiEhs3[] = {0x68D, 0x68F};

// The size comes from the array type, so adding an identifier needs no count change. The result
// only points at the array, which must therefore outlive it, as the namespace-scope tables do.
template <size_t N>
constexpr FilterSet Set(const uint32_t (&ids)[N], int group = 1) {
    return {ids, static_cast<int>(N), group};
}

// Index = protocol number; protocols 0-3 have no vehicle filters.
constexpr FilterSet kFilters[CAN_PTL_HONGQI_EHS3 + 1] = {
    {},
    {},
    {},
    {},
    Set(kIdsIso, 2),
    Set(kIdsBenz),
    Set(kIdsByd),
    Set(kIdsCidi),
    Set(kIdsCidiPrecise),
    Set(kIdsHuawei),
    Set(kIdsBaidu),
    Set(kIdsNeolix),
    Set(kIdsGeely),
    Set(kIdsWestwell),
    Set(kIdsWestwell),
    Set(kIdsGolf),
    Set(kIdsMeituan),
    Set(kIdsHongqiH9),
    Set(kIdsHongqiEhs3),
};

// Bytes are placed by shifting, so the output is little-endian whatever the byte order of the
// host, and the room needs no alignment.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes 8 bytes per identifier and stops before a group that would not fit whole. With 24 bytes
// of room the ISO set (groups of 2, 16 bytes each) gives 16 bytes, while a set with groups of 1
// gives up to 24. With 8 bytes of room the ISO set gives 0.
int WritePairs(const FilterSet& set, void* room, int roomSize) {
    if (!room || roomSize < 8) return 0;
    uint8_t* p = static_cast<uint8_t*>(room);
    int n = 0;
    for (int i = 0; i < set.count && n + 8 * set.group <= roomSize; i += set.group) {
        for (int k = 0; k < set.group; ++k, n += 8) {
            PutLe32(p + n, set.ids[i + k]);
            // The frame format is inferred from the value: above 0x7FF an identifier cannot be an
            // 11-bit one. Both masks cover the whole identifier, so a filter matches exactly one.
            PutLe32(p + n + 4, set.ids[i + k] > 0x7FF ? kMask29 : kMask11);
        }
    }
    return n;
}

}  // namespace

// Only a null pointer is an error (-1). An unknown protocol, one without filters or too little
// room still returns 0, so the caller has to look at *written to learn whether there is anything
// to install.
int PtlCAN_GetRcvFilter(int protocol, void* room, int roomSize, int* written) {
    if (!room || !written) return -1;
    *written = 0;
    if (protocol < 0 || protocol > CAN_PTL_HONGQI_EHS3) return 0;
    *written = WritePairs(kFilters[protocol], room, roomSize);
    return 0;
}

#define CAN_FILTER_FN(name, ids)                               \
    int PtlCAN_GetRcvFilter_##name(void* room, int roomSize) { \
        return WritePairs(Set(ids), room, roomSize);           \
    }
int PtlCAN_GetRcvFilter_ISO15765(void* room, int roomSize) {
    return WritePairs(Set(kIdsIso, 2), room, roomSize);
}
CAN_FILTER_FN(BENZ, kIdsBenz)
CAN_FILTER_FN(BYD, kIdsByd)
CAN_FILTER_FN(CIDI, kIdsCidi)
CAN_FILTER_FN(CIDI_Precise, kIdsCidiPrecise)
CAN_FILTER_FN(HUAWEI, kIdsHuawei)
CAN_FILTER_FN(BAIDU, kIdsBaidu)
CAN_FILTER_FN(NEOLIX, kIdsNeolix)
CAN_FILTER_FN(GEELY, kIdsGeely)
CAN_FILTER_FN(WESTWELL, kIdsWestwell)
CAN_FILTER_FN(GOLF, kIdsGolf)
CAN_FILTER_FN(MEITUAN, kIdsMeituan)
CAN_FILTER_FN(HONGQI_H9, kIdsHongqiH9)
CAN_FILTER_FN(HONGQI_EHS3, kIdsHongqiEhs3)
#undef CAN_FILTER_FN

// ---- the speed probe ----

int can_vehicle_speed_probe_pack_iso15765(uint8_t* data, int size) {
    if (!data || size < 8) return -22;
    // The first byte is the ISO 15765 single-frame length: two meaningful bytes follow, the
    // service and the PID. The rest is padding up to 8.
    const uint8_t request[8] = {0x02, 0x01, 0x0D, 0, 0, 0, 0, 0};
    std::memcpy(data, request, 8);
    return 8;
}

int PtlCAN_GetProbeData_IOS15765(uint8_t* room, int roomSize) {
    // All or nothing: the two requests are written together or not at all.
    if (!room || roomSize < 32) return 0;
    // The same request goes out once with the 11-bit and once with the 29-bit broadcast
    // identifier, because a vehicle may answer to either addressing form. The answers carry the
    // identifiers of the ISO filter set.
    const uint32_t ids[2] = {0x7DF, 0x18DB33F1u | CANFRAME_EXT};
    uint8_t* p = room;
    for (int i = 0; i < 2; ++i) {
        CanFrame f{};
        f.id = ids[i];
        f.length = 8;
        can_vehicle_speed_probe_pack_iso15765(f.data, 8);
        CanFrameEncode(&f, p + 16 * i);
    }
    return 32;
}

int PtlCAN_GetProbeData(int protocol, uint8_t* room, int roomSize) {
    return protocol == CAN_PTL_ISO15765 ? PtlCAN_GetProbeData_IOS15765(room, roomSize) : 0;
}

// ---- decoders ----

namespace {

// One remembered gear per make (written by the receive task of its port).
std::atomic<int32_t> g_gearByd{0}, g_gearJ1939{0}, g_gearHuawei{0}, g_gearBaidu{0}, g_gearGeely{0},
    g_gearWestwell{0}, g_gearMalibu{0}, g_gearHongqi{0};

// kBitSet and kBitClear test validMask in validByte. kHighBelowFB ignores the mask and compares
// the whole byte, following the J1939 rule that a high byte from 0xFB up carries no measurement.
enum Valid : uint8_t { kAlways, kBitSet, kBitClear, kHighBelowFB };

// One wheel of a speed frame: value = (b[hi] & hiMask) x hiScale + (b[lo] >> loShift);
// appended when the validity test passes and the value is not `invalid`; the gear
// is the remembered one unless codeByte >= 0 (then (b[codeByte] >> codeShift) & codeMask).
struct Wheel {
    int8_t source;
    int8_t hi, lo;
    uint8_t hiMask = 0xFF;
    int16_t hiScale = 256;
    uint8_t loShift = 0;
    Valid valid = kAlways;
    int8_t validByte = 0;
    uint8_t validMask = 0;
    // A raw value is never negative, so -1 switches this test off.
    int32_t invalid = -1;
    int8_t codeByte = -1;
    uint8_t codeShift = 0, codeMask = 0;
};

// Room for four wheels at most; the six-wheel J1939 frame does not fit this form and is decoded by
// hand in can_j1939_decode.
struct SpeedFrame {
    uint32_t id;
    int count;
    Wheel wheel[4];
};

// The code is (data[byte] >> shift) & mask.
struct GearFrame {
    uint32_t id;
    int8_t byte;
    uint8_t shift, mask;
};

// A make that lists gear frames must also supply the atomic: Decode stores through it without a
// null check.
struct Make {
    const SpeedFrame* frames;
    int frameCount;
    const GearFrame* gears;
    int gearCount;
    std::atomic<int32_t>* gear;  // null: gear 0
};

// Plain 16-bit value with the low byte first, all bits used and no validity test.
constexpr Wheel LeWheel(int source, int lo) {
    return {.source = static_cast<int8_t>(source),
            .hi = static_cast<int8_t>(lo + 1),
            .lo = static_cast<int8_t>(lo)};
}
// Both byte positions are given explicitly, so despite the name this serves either byte order:
// Be(6, 3, 2, 0x3F) has its high byte after the low one. The mask strips flag bits that share the
// high byte with the value.
constexpr Wheel Be(int source, int hi, int lo, uint8_t mask) {
    return {.source = static_cast<int8_t>(source),
            .hi = static_cast<int8_t>(hi),
            .lo = static_cast<int8_t>(lo),
            .hiMask = mask};
}
constexpr Wheel Flagged(Wheel w, Valid v, int byte, uint8_t mask) {
    w.valid = v;
    w.validByte = static_cast<int8_t>(byte);
    w.validMask = mask;
    return w;
}
// Gives the wheel a code of its own from the speed frame, which then replaces the remembered gear
// in its sample.
constexpr Wheel Coded(Wheel w, int byte, uint8_t shift, uint8_t mask) {
    w.codeByte = static_cast<int8_t>(byte);
    w.codeShift = shift;
    w.codeMask = mask;
    return w;
}
// A 12-bit value whose fault flag sits in the upper half of byte 1, whichever wheel it belongs to;
// a set flag or the value 0xFFF drops the wheel. Bytes 0x10, 0x02 at the wheel's place give 0x210
// = 528. The 0x0F mask is what keeps the flags in byte 1 out of the first wheel's value.
constexpr Wheel BydWheel(int source, int lo, uint8_t flag) {
    Wheel w = Flagged(Be(source, lo + 1, lo, 0x0F), kBitClear, 1, flag);
    w.invalid = 0xFFF;
    return w;
}
// An 11-bit value: eight bits from the first byte and the top three of the second, whose lower
// bits hold the validity flag and the direction code. Bytes 0x12, 0x51 give 18 x 8 + 2 = 146,
// valid because bit 0x10 is set, with code 1.
constexpr Wheel MeituanWheel(int source, int hi) {
    Wheel w = Be(source, hi, hi + 1, 0xFF);
    w.hiScale = 8;
    w.loShift = 5;
    return Coded(Flagged(w, kBitSet, hi + 1, 0x10), hi + 1, 0, 3);
}
constexpr Wheel PreciseWheel(int source, int lo) {
    return Flagged(LeWheel(source, lo), kHighBelowFB, lo + 1, 0);
}

constexpr SpeedFrame kBenz[] = {
    {0xA1, 2, {Be(6, 3, 2, 0x3F), Be(7, 6, 5, 0x3F)}},
    {0xA3, 2, {Be(8, 3, 2, 0x3F), Be(9, 6, 5, 0x3F)}},
};
constexpr SpeedFrame kByd[] = {
    {0x122, 4, {BydWheel(10, 0, 0x20), BydWheel(11, 2, 0x10), BydWheel(12, 4, 0x80), BydWheel(13, 6, 0x40)}},
};
constexpr GearFrame kBydGear[] = {{0x35C, 1, 0, 7}};
constexpr SpeedFrame kJ1939Precise[] = {
    {0x18FE6E0B, 4, {PreciseWheel(20, 0), PreciseWheel(21, 2), PreciseWheel(22, 4), PreciseWheel(23, 6)}},
};
constexpr GearFrame kJ1939Gear[] = {{0x18F00503, 3, 0, 0xFF}};
constexpr SpeedFrame kHuawei[] = {
    {0x403, 2, {Flagged(Be(24, 2, 3, 0xFF), kBitSet, 1, 1), Flagged(Be(25, 6, 7, 0xFF), kBitSet, 5, 1)}},
    {0x404, 2, {Flagged(Be(26, 2, 3, 0xFF), kBitSet, 1, 1), Flagged(Be(27, 6, 7, 0xFF), kBitSet, 5, 1)}},
};
constexpr GearFrame kHuaweiGear[] = {{0x402, 0, 4, 0x0F}};
constexpr SpeedFrame kBaidu[] = {{0x6A, 4, {LeWheel(28, 0), LeWheel(29, 2), LeWheel(30, 4), LeWheel(31, 6)}}};
constexpr GearFrame kBaiduGear[] = {{0x67, 0, 0, 7}};
// The top bit of each high byte is the validity flag, hence the 0x7F mask on the value. Byte 6
// holds a two-bit direction per wheel, bits 4-5 for the first and bits 6-7 for the second, so this
// make needs no remembered gear.
constexpr SpeedFrame kNeolix[] = {
    {0x350,
     2,
     {Coded(Flagged(Be(32, 2, 3, 0x7F), kBitSet, 2, 0x80), 6, 4, 3),
      Coded(Flagged(Be(33, 4, 5, 0x7F), kBitSet, 4, 0x80), 6, 6, 3)}},
    {0x351,
     2,
     {Coded(Flagged(Be(34, 2, 3, 0x7F), kBitSet, 2, 0x80), 6, 4, 3),
      Coded(Flagged(Be(35, 4, 5, 0x7F), kBitSet, 4, 0x80), 6, 6, 3)}},
};
constexpr SpeedFrame kGeely[] = {{0x249, 1, {Be(36, 1, 0, 0x1F)}}};
constexpr GearFrame kGeelyGear[] = {{0x218, 2, 0, 0xFF}};
constexpr SpeedFrame kWestwell[] = {
    {0x348, 2, {Be(37, 0, 1, 0x3F), Be(38, 2, 3, 0x3F)}},
    {0x34A, 2, {Be(39, 0, 1, 0x3F), Be(40, 2, 3, 0x3F)}},
};
constexpr SpeedFrame kMalibu[] = {
    {0x348, 2, {Be(41, 0, 1, 0x3F), Be(42, 2, 3, 0x3F)}},
    {0x34A, 2, {Be(43, 0, 1, 0x3F), Be(44, 2, 3, 0x3F)}},
};
// Shared by the Westwell and Malibu tables, but each make stores the code in its own atomic, so
// one never labels the other's samples.
constexpr GearFrame kWestwellGear[] = {{0x1F5, 3, 0, 0x0F}};
// The wheels are not in byte order: the first two source codes come from bytes 4-7, the last two
// from bytes 0-3.
constexpr SpeedFrame kGolf[] = {{0xB2, 4, {LeWheel(45, 4), LeWheel(46, 6), LeWheel(47, 0), LeWheel(48, 2)}}};
constexpr SpeedFrame kMeituan[] = {
    {0x305, 2, {MeituanWheel(49, 0), MeituanWheel(50, 2)}},
    {0x306, 2, {MeituanWheel(51, 0), MeituanWheel(52, 2)}},
};
// Two models in one table, told apart by identifier alone. Protocols 17 and 18 therefore run the
// same decoder and share one remembered gear.
constexpr SpeedFrame kHongqi[] = {
    {0x3A4, 4, {Be(57, 1, 0, 0x7F), Be(58, 3, 2, 0x7F), Be(59, 5, 4, 0x7F), Be(60, 7, 6, 0x7F)}},
    {0x68D, 4, {LeWheel(61, 0), LeWheel(62, 2), LeWheel(63, 4), LeWheel(64, 6)}},
};
constexpr GearFrame kHongqiGear[] = {{0x3A1, 5, 4, 0x0F}, {0x68F, 0, 0, 7}};

template <size_t N, size_t G>
constexpr Make MakeOf(const SpeedFrame (&f)[N], const GearFrame (&g)[G], std::atomic<int32_t>* gear) {
    return {f, static_cast<int>(N), g, static_cast<int>(G), gear};
}
// For makes without a gear frame: the gear count of 0 skips the gear search in Decode, and the
// null atomic makes the samples carry gear 0 unless a wheel has its own code.
template <size_t N>
constexpr Make MakeOf(const SpeedFrame (&f)[N]) {
    return {f, static_cast<int>(N), nullptr, 0, nullptr};
}

const Make kMakeBenz = MakeOf(kBenz);
const Make kMakeByd = MakeOf(kByd, kBydGear, &g_gearByd);
const Make kMakeJ1939Precise = MakeOf(kJ1939Precise, kJ1939Gear, &g_gearJ1939);
const Make kMakeHuawei = MakeOf(kHuawei, kHuaweiGear, &g_gearHuawei);
const Make kMakeBaidu = MakeOf(kBaidu, kBaiduGear, &g_gearBaidu);
const Make kMakeNeolix = MakeOf(kNeolix);
const Make kMakeGeely = MakeOf(kGeely, kGeelyGear, &g_gearGeely);
const Make kMakeWestwell = MakeOf(kWestwell, kWestwellGear, &g_gearWestwell);
const Make kMakeMalibu = MakeOf(kMalibu, kWestwellGear, &g_gearMalibu);
const Make kMakeGolf = MakeOf(kGolf);
const Make kMakeMeituan = MakeOf(kMeituan);
const Make kMakeHongqi = MakeOf(kHongqi, kHongqiGear, &g_gearHongqi);

// Once the list is full, further samples are dropped silently. Callers must reset count first,
// since samples are added behind those already there.
void Append(CanWheelSpeedList* list, int source, int32_t value, int32_t gear) {
    const int n = list->count;
    if (n >= CAN_WSPD_SAMPLES) return;
    list->source[n] = source;
    list->reserved[n] = 0;
    list->sample[n].value = value;
    list->sample[n].gear = gear;
    list->count = static_cast<uint8_t>(n + 1);
}

bool WheelValid(const Wheel& w, const uint8_t* b, int32_t value) {
    if (w.invalid >= 0 && value == w.invalid) return false;
    switch (w.valid) {
        case kBitSet:
            return (b[w.validByte] & w.validMask) != 0;
        case kBitClear:
            return (b[w.validByte] & w.validMask) == 0;
        case kHighBelowFB:
            return b[w.validByte] < 0xFB;
        default:
            return true;
    }
}

void SpeedSamples(const SpeedFrame& f, const uint8_t* b, int32_t gear, CanWheelSpeedList* list) {
    for (int i = 0; i < f.count; ++i) {
        const Wheel& w = f.wheel[i];
        // The high part is masked before scaling, so flag bits never reach the value. The largest
        // result, 255 x 256 + 255 = 65535, fits easily.
        const int32_t value = (b[w.hi] & w.hiMask) * w.hiScale + (b[w.lo] >> w.loShift);
        if (!WheelValid(w, b, value)) continue;
        const int32_t code = w.codeByte >= 0 ? (b[w.codeByte] >> w.codeShift) & w.codeMask : gear;
        Append(list, w.source, value, code);
    }
}

// Gear frames are looked up first and produce no samples. For example BYD frame 0x35C with byte 1
// = 0x04 stores 4, and each sample of the next 0x122 frame then carries gear 4. Before the first
// gear frame the code is 0. The argument check comes before count is cleared, so a rejected call
// leaves the list as it was.
int Decode(const Make& make, uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    if (!data || !list || length < 8) return -22;
    list->count = 0;
    for (int i = 0; i < make.gearCount; ++i) {
        const GearFrame& g = make.gears[i];
        if (g.id != id) continue;
        // Relaxed order is enough: the code is a single independent value, and no other data is
        // published through it.
        make.gear->store((data[g.byte] >> g.shift) & g.mask, std::memory_order_relaxed);
        return 0;
    }
    for (int i = 0; i < make.frameCount; ++i) {
        if (make.frames[i].id != id) continue;
        const int32_t gear = make.gear ? make.gear->load(std::memory_order_relaxed) : 0;
        SpeedSamples(make.frames[i], data, gear, list);
        return list->count;
    }
    return 0;
}

}  // namespace

int can_iso15765_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    if (!data || !list || length < 8) return -22;
    int source;
    if (id == 0x7E8 || id == 0x18DAF110)
        source = 4;
    else if (id == 0x7E9 || id == 0x18DAF11E)
        source = 5;
    else
        return 0;
    list->count = 0;
    // An OBD answer repeats the PID in byte 2 and holds the one-byte speed in byte 3. An answer to
    // a different PID leaves the list empty. No gear is known here, so it is 0.
    if (data[2] == 0x0D) Append(list, source, data[3], 0);
    return list->count;
}

int can_benz_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeBenz, id, data, length, list);
}
int can_byd_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeByd, id, data, length, list);
}

int can_j1939_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    if (!data || !list || length < 8) return -22;
    // Only the axle-plus-offsets frame is handled below. The precise speed frame and the gear
    // frame go through the table, so both J1939 protocols share this decoder and its gear.
    if (id != 0x18FEBF0B) return Decode(kMakeJ1939Precise, id, data, length, list);
    list->count = 0;
    // The wheel bytes are only offsets from the axle speed, so without a usable axle speed no
    // wheel can be computed.
    if (data[1] >= 0xFB) return 0;
    const double axle = (data[0] | data[1] << 8) / 256.0;
    const int32_t gear = g_gearJ1939.load(std::memory_order_relaxed);
    for (int i = 0; i < 6; ++i) {
        const uint8_t r = data[2 + i];
        // One unusable offset skips only its own wheel; the source code follows the byte position,
        // so the other wheels keep theirs.
        if (r >= 0xFB) continue;
        // An offset step is 1/16 km/h with zero at byte 125, and the sample is in 1/16 km/h. Axle
        // bytes 0x00, 0x0A give 2560 / 256 = 10 km/h; an offset byte of 127 adds 0.125, so the
        // sample is 10.125 x 16 = 162. Near standstill the result can be negative: axle 0 with
        // offset byte 0 gives -125.
        Append(list, 14 + i, static_cast<int32_t>((r * 0.0625 - 7.8125 + axle) * 16), gear);
    }
    return list->count;
}

int can_huawei_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeHuawei, id, data, length, list);
}
int can_baidu_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeBaidu, id, data, length, list);
}

int can_neolix_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    if (!data || !list || length < 8) return -22;
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i) x ^= data[i];
    // Byte 7 must be the complement of the XOR of bytes 0-6. The cast is needed because ~x is
    // computed as int: for x = 0 it is -1, which would never equal the byte 0xFF. A failed check
    // counts as a frame without samples, not as an error.
    if ((id == 0x350 || id == 0x351) && data[7] != static_cast<uint8_t>(~x)) {
        list->count = 0;
        return 0;
    }
    return Decode(kMakeNeolix, id, data, length, list);
}

int can_geely_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeGeely, id, data, length, list);
}
int can_westwell_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeWestwell, id, data, length, list);
}
int can_malibu_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeMalibu, id, data, length, list);
}
int can_golf_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeGolf, id, data, length, list);
}
int can_meituan_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeMeituan, id, data, length, list);
}
int can_hongqi_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    return Decode(kMakeHongqi, id, data, length, list);
}

int can_haomo_decode(uint32_t id, const uint8_t* data, int length, CanWheelSpeedList* list) {
    if (!data || !list || length < 8) return -22;
    list->count = 0;
    // The wheels reach up to byte 44, so the usual 8-byte minimum is not enough. The dispatch
    // table has no entry for this decoder, and the dispatcher passes at most 8 data bytes, so it
    // has to be called directly.
    if (id != 0x13B || length < 64) return 0;
    const int at[4] = {1, 3, 41, 43};
    // A 13-bit value, high byte first; the top three bits of that byte are dropped. Bytes 0x21,
    // 0x10 give 1 x 256 + 16 = 272.
    for (int i = 0; i < 4; ++i) Append(list, 53 + i, (data[at[i]] & 0x1F) * 256 + data[at[i] + 1], 0);
    return list->count;
}

// A newly added remembered gear must be listed here too, or it survives the reset. The gears are
// cleared one after another, so a frame decoded meanwhile can set one again.
void PtlCAN_ResetGears() {
    for (auto* g : {&g_gearByd, &g_gearJ1939, &g_gearHuawei, &g_gearBaidu, &g_gearGeely, &g_gearWestwell,
                    &g_gearMalibu, &g_gearHongqi})
        g->store(0);
}

// ---- dispatch ----

namespace {
using Decoder = int (*)(uint32_t, const uint8_t*, int, CanWheelSpeedList*);
// Index = protocol number, in step with kFilters: a decoder sees only what the filter of the same
// index lets in. Protocols 13 and 14 share filters and bit layout, and need separate decoders only
// for their source codes and gears.
constexpr Decoder kDecoders[CAN_PTL_HONGQI_EHS3 + 1] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    can_iso15765_decode,
    can_benz_decode,
    can_byd_decode,
    can_j1939_decode,
    can_j1939_decode,
    can_huawei_decode,
    can_baidu_decode,
    can_neolix_decode,
    can_geely_decode,
    can_westwell_decode,
    can_malibu_decode,
    can_golf_decode,
    can_meituan_decode,
    can_hongqi_decode,
    can_hongqi_decode,
};
}  // namespace

// The length argument is the size of the frame record, not of its data; the data length is
// frame->length, cut to 8. A frame with fewer data bytes reaches the decoder and comes back as
// -22, so the result can be negative.
int PtlCAN_UnpackData(int protocol, const CanFrame* frame, int length, CanWheelSpeedList* list) {
    if (length != 16 || !frame || !list) return 0;
    if (protocol < 0 || protocol > CAN_PTL_HONGQI_EHS3 || !kDecoders[protocol]) return 0;
    return kDecoders[protocol](frame->id, frame->data, frame->length > 8 ? 8 : frame->length, list);
}

// ---- per-signal functions ----

namespace {

// Uses the same wheel descriptions as the live decoding, but keeps invalid wheels in their slots
// with valid 0 instead of leaving them out. The identifier is not passed in, so the caller must
// have picked the frame that matches this make.
int UnpackWheels(const SpeedFrame& f, const uint8_t* b, int length, CanWheelSignals* s) {
    if (!s || !b || length < 8) return -22;
    *s = CanWheelSignals{};
    s->wheels = f.count;
    for (int i = 0; i < f.count; ++i) {
        const Wheel& w = f.wheel[i];
        s->raw[i] = (b[w.hi] & w.hiMask) * w.hiScale + (b[w.lo] >> w.loShift);
        s->valid[i] = WheelValid(w, b, s->raw[i]) ? 1 : 0;
        s->code[i] = w.codeByte >= 0 ? (b[w.codeByte] >> w.codeShift) & w.codeMask : 0;
    }
    return 0;
}

// raw x factor per wheel; a direction code `negative` (> 0) turns the speed negative.
int DecodeWheels(const CanWheelSignals* s, double factor, CanWheelSpeeds* out, int negative = -1) {
    if (!s || !out) return -22;
    *out = CanWheelSpeeds{};
    out->wheels = s->wheels;
    bool any = false;
    // The second bound keeps a wheel count set by the caller inside the arrays.
    for (int i = 0; i < s->wheels && i < CAN_SIGNAL_WHEELS; ++i) {
        out->valid[i] = s->valid[i];
        // The speed is filled in for invalid wheels as well, so valid[i] has to be checked before
        // use. With factor 0.05625 and negative = 2, raw 146 gives 8.2125, or -8.2125 when the
        // code is 2. The default of -1 turns the sign rule off.
        out->speed[i] = s->raw[i] * factor * (negative >= 0 && s->code[i] == negative ? -1 : 1);
        any = any || s->valid[i];
    }
    return any ? 0 : CAN_SPEED_NONE_VALID;
}

// These frames have no validity bit of their own, so a frame of sufficient length always counts as
// valid.
int UnpackGear(const GearFrame& g, const uint8_t* b, int length, CanGearSignal* out) {
    if (!out || !b || length < 8) return -22;
    out->code = (b[g.byte] >> g.shift) & g.mask;
    out->valid = 1;
    return 0;
}

// A null pointer, an invalid signal and a code that is neither of the two all give 0, so the
// caller cannot tell them apart.
int MapGear(const CanGearSignal* g, int forward, int reverse) {
    if (!g || !g->valid) return 0;
    return g->code == forward ? 1 : g->code == reverse ? -1 : 0;
}

int AsSent(const CanGearSignal* g) {
    return g ? g->code : 0;
}

constexpr SpeedFrame kHongqiH9 = kHongqi[0];
constexpr SpeedFrame kHongqiEhs3 = kHongqi[1];
// The first wheel's direction bits of frame 0x350, read as a gear.
constexpr GearFrame kNeolixCode = {0x350, 6, 4, 3};

}  // namespace

// __VA_OPT__ adds the comma only when a direction code follows the factor; of the makes below,
// only Meituan passes one. For makes with two speed frames the first one's layout is used, and it
// holds for the second as well, since they differ only in identifier and source codes.
#define CAN_SPEED_DEF(make, frame, factor, ...)                                                  \
    int can_##make##_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length) { \
        return UnpackWheels(frame, data, length, s);                                             \
    }                                                                                            \
    int can_##make##_vehicle_speed_decode(const CanWheelSignals* s, CanWheelSpeeds* out) {       \
        return DecodeWheels(s, factor, out __VA_OPT__(, ) __VA_ARGS__);                          \
    }
// The last number is the physical value of one raw step: BYD raw 528 gives 528 x 0.06875 = 36.3.
CAN_SPEED_DEF(byd, kByd[0], 0.06875)
CAN_SPEED_DEF(j1939_precise, kJ1939Precise[0], 1.0 / 256)
CAN_SPEED_DEF(huawei, kHuawei[0], 0.01)
CAN_SPEED_DEF(baidu, kBaidu[0], 0.01)
CAN_SPEED_DEF(geely, kGeely[0], 0.05625)
CAN_SPEED_DEF(westwell, kWestwell[0], 0.00863)
CAN_SPEED_DEF(malibu, kMalibu[0], 0.003125)
CAN_SPEED_DEF(meituan, kMeituan[0], 0.05625, 2)
CAN_SPEED_DEF(hongqi_h9, kHongqiH9, 0.01)
CAN_SPEED_DEF(hongqi_ehs3, kHongqiEhs3, 0.01)
#undef CAN_SPEED_DEF

int can_neolix_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length) {
    if (!s || !data || length < 8) return -22;
    uint8_t x = 0;
    for (int i = 0; i < 7; ++i) x ^= data[i];
    // Here a wrong check byte is an error and leaves the output untouched, while can_neolix_decode
    // reports an empty list.
    if (data[7] != static_cast<uint8_t>(~x)) return -22;
    return UnpackWheels(kNeolix[0], data, length, s);
}
int can_neolix_vehicle_speed_decode(const CanWheelSignals* s, CanWheelSpeeds* out) {
    // No direction code is passed, so the speeds stay unsigned; the direction remains available in
    // code[].
    return DecodeWheels(s, 0.01, out);
}

int can_golf_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length) {
    return UnpackWheels(kGolf[0], data, length, s);
}
int can_golf_vehicle_speed_decode(const CanWheelSignals* s, CanWheelSpeeds* out) {
    DecodeWheels(s, 0.0075, out);
    return -22;  // as the make's set has it: the speeds are given, the result says none
}

// J1939: b0-b1 front axle, b2..b7 relative speeds of the six wheels.
int can_j1939_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length) {
    if (!s || !data || length < 8) return -22;
    *s = CanWheelSignals{};
    s->wheels = 6;
    s->axle = data[0] | data[1] << 8;
    for (int i = 0; i < 6; ++i) {
        s->raw[i] = data[2 + i];
        s->valid[i] = data[2 + i] <= 250 ? 1 : 0;
    }
    return 0;
}
int can_j1939_vehicle_speed_decode(const CanWheelSignals* s, CanWheelSpeeds* out) {
    if (!s || !out) return -22;
    *out = CanWheelSpeeds{};
    out->wheels = s->wheels;
    // 64255 is 0xFAFF, so this is the same limit as the high-byte test against 0xFB in
    // can_j1939_decode.
    if (s->axle > 64255) return -22;  // front axle not available: every wheel invalid
    const double axle = s->axle / 256.0;
    bool any = false;
    for (int i = 0; i < s->wheels && i < CAN_SIGNAL_WHEELS; ++i) {
        out->valid[i] = s->valid[i];
        // The result is in km/h, without the factor 16 of the live samples: axle 2560 and offset
        // byte 127 give 10.125.
        out->speed[i] = axle + s->raw[i] * 0.0625 - 7.8125;
        any = any || s->valid[i];
    }
    return any ? 0 : CAN_SPEED_NONE_VALID;
}

#define CAN_GEAR_UNPACK_DEF(make, frame)                                                      \
    int can_##make##_vehicle_gear_unpack(CanGearSignal* g, const uint8_t* data, int length) { \
        return UnpackGear(frame, data, length, g);                                            \
    }
CAN_GEAR_UNPACK_DEF(byd, kBydGear[0])
CAN_GEAR_UNPACK_DEF(j1939, kJ1939Gear[0])
CAN_GEAR_UNPACK_DEF(huawei, kHuaweiGear[0])
CAN_GEAR_UNPACK_DEF(baidu, kBaiduGear[0])
CAN_GEAR_UNPACK_DEF(neolix, kNeolixCode)
CAN_GEAR_UNPACK_DEF(geely, kGeelyGear[0])
CAN_GEAR_UNPACK_DEF(westwell, kWestwellGear[0])
CAN_GEAR_UNPACK_DEF(malibu, kWestwellGear[0])
CAN_GEAR_UNPACK_DEF(hongqi_h9, kHongqiGear[0])
CAN_GEAR_UNPACK_DEF(hongqi_ehs3, kHongqiGear[1])
#undef CAN_GEAR_UNPACK_DEF

int can_meituan_vehicle_gear_unpack(CanGearSignal* g, const uint8_t* data, int length) {
    if (!g || !data || length < 8) return -22;
    g->code = data[7] & 3;
    // Unlike the other makes, the frame says itself whether the code counts. The code is stored
    // either way, and MapGear gives 0 when the flag is clear.
    g->valid = (data[7] & 0x04) ? 1 : 0;
    return 0;
}

int can_byd_gear_decode(const CanGearSignal* g) {
    return AsSent(g);
}
int can_j1939_gear_decode(const CanGearSignal* g) {
    return AsSent(g);
}
int can_huawei_gear_decode(const CanGearSignal* g) {
    return AsSent(g);
}
int can_baidu_gear_decode(const CanGearSignal* g) {
    return AsSent(g);
}
int can_hongqi_h9_gear_decode(const CanGearSignal* g) {
    return AsSent(g);
}
int can_hongqi_ehs3_gear_decode(const CanGearSignal* g) {
    return AsSent(g);
}
int can_neolix_gear_decode(const CanGearSignal* g) {
    return MapGear(g, 1, 3);
}
int can_geely_vehicle_gear_decode(const CanGearSignal* g) {
    return MapGear(g, 0x11, 0xBB);
}
int can_westwell_vehicle_gear_decode(const CanGearSignal* g) {
    return MapGear(g, 4, 2);
}
int can_malibu_vehicle_gear_decode(const CanGearSignal* g) {
    return MapGear(g, 4, 2);
}
int can_meituan_gear_decode(const CanGearSignal* g) {
    return MapGear(g, 1, 2);
}

int can_benz_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length) {
    return UnpackWheels(kBenz[0], data, length, s);
}
int can_benz_vehicle_speed_decode(int value) {
    return value;
}

int caniso15765_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length) {
    if (!s || !data || length < 8) return -22;
    *s = CanWheelSignals{};
    s->wheels = 1;
    s->raw[0] = data[3];
    // The speed byte is copied even when the PID is a different one, so raw[0] means a speed only
    // while valid[0] is 1.
    s->valid[0] = data[2] == 0x0D ? 1 : 0;
    return 0;
}
int caniso15765_vehicle_speed_decode(int value) {
    return value;
}

int can_haomo_vehicle_speed_unpack(CanWheelSignals* s, const uint8_t* data, int length) {
    if (!s || !data || length < 64) return -22;
    *s = CanWheelSignals{};
    s->wheels = 4;
    const int at[4] = {1, 3, 41, 43};
    for (int i = 0; i < 4; ++i) {
        // The same bytes and mask as in can_haomo_decode; the two position lists have to be
        // changed together.
        s->raw[i] = (data[at[i]] & 0x1F) * 256 + data[at[i] + 1];
        s->valid[i] = 1;
    }
    return 0;
}
