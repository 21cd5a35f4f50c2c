/*
 * Turns the simulated vehicle's truth into the speeds of four wheels and packs them into the CAN
 * frames of a chosen make. A constant table holds one row per make, and one generic packer serves
 * every row, so a new make is normally a new row and no new code. A background thread drives this
 * in real time: it counts 10 ms ticks from the vehicle's origin, asks now and then which make each
 * controller has, computes the speeds for the tick and sends the frames that are due. The thread,
 * its stop flag and its counters live in one shared object, and the start and stop calls are
 * serialised by its mutex.
 */
#include "sim/wheel_sim.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <mutex>
#include <thread>

#include "gnss/gtime.h"
#include "sim/board_bus.h"
#include "sim/canbus.h"

namespace {

constexpr double kKmh = 1.0 / 3.6;  // m/s of 1 km/h

// Field shapes as the makes lay their wheels out.
constexpr SimWheelField Le(int wheel, int lo) {
    return {.wheel = static_cast<int8_t>(wheel),
            .hi = static_cast<int8_t>(lo + 1),
            .lo = static_cast<int8_t>(lo)};
}
// hiMask keeps only the bits of byte hi that belong to the speed, so the bits above it stay free
// for other fields. The two bytes may come in either order, as the rows below show.
constexpr SimWheelField Be(int wheel, int hi, int lo, uint8_t mask) {
    return {.wheel = static_cast<int8_t>(wheel),
            .hi = static_cast<int8_t>(hi),
            .lo = static_cast<int8_t>(lo),
            .hiMask = mask};
}
// With set false the bit means "valid" when clear. PutField then writes nothing for it and relies
// on the frame having been zeroed.
constexpr SimWheelField Valid(SimWheelField f, int byte, uint8_t mask, bool set = true) {
    f.validByte = static_cast<int8_t>(byte);
    f.validMask = mask;
    f.validSet = set;
    return f;
}
// The direction code is masked first and shifted after, so mask is given unshifted: mask 3 with
// shift 4 lands in bits 4-5.
constexpr SimWheelField Code(SimWheelField f, int byte, uint8_t shift, uint8_t mask) {
    f.codeByte = static_cast<int8_t>(byte);
    f.codeShift = shift;
    f.codeMask = mask;
    return f;
}
constexpr SimWheelField Largest(SimWheelField f, int32_t largest) {
    f.largest = largest;
    return f;
}
// BYD: 12 bits, the top nibble beside the four validity bits of byte 1 (clear:
// valid); 0xFFF means no value.
constexpr SimWheelField Byd(int wheel, int lo, uint8_t flag) {
    // The 12 bits could hold 4095, which is the no-value mark, so speeds stop at 4094, about 281.5
    // km/h at 0.06875 km/h a unit.
    return Largest(Valid(Be(wheel, lo + 1, lo, 0x0F), 1, flag, false), 0xFFE);
}
// J1939 precise: 1/256 km/h little-endian, a high byte from 0xFB on means no value.
constexpr SimWheelField Precise(int wheel, int lo) {
    // 0xFAFF is 64255 units, just under 251 km/h; one more would carry the high byte to 0xFB.
    return Largest(Le(wheel, lo), 0xFAFF);
}
// Meituan: 11 bits, eight in byte hi and three at the top of the next byte,
// which also holds the validity bit 0x10 and the direction code in bits 0-1.
constexpr SimWheelField Meituan(int wheel, int hi) {
    SimWheelField f = Be(wheel, hi, hi + 1, 0xFF);
    // Worked example: 10.1 m/s at 0.015625 m/s a unit is 646 units. Byte hi takes 646 / 8 = 80
    // (0x50); the remainder 6 shifted up by 5 is 0xC0. With the validity bit 0x10 and the forward
    // code 1 the next byte becomes 0xD1.
    f.hiScale = 8;
    f.loShift = 5;
    return Code(Valid(f, hi + 1, 0x10), hi + 1, 0, 3);
}

enum { FL = SIM_WHEEL_FL, FR = SIM_WHEEL_FR, RL = SIM_WHEEL_RL, RR = SIM_WHEEL_RR, FRONT = SIM_WHEEL_FRONT };
constexpr uint32_t kExt = CANFRAME_EXT;

// One row per make the board can be; frames at the make's default pace.
constexpr SimWheelMake kMakes[] = {
    {.protocol = 5,
     .name = "BENZ",
     .unit = 0.02,
     .forward = 0,
     .reverse = 0,
     .frames = {{.id = 0xA1, .count = 2, .wheel = {Be(FL, 3, 2, 0x3F), Be(RL, 6, 5, 0x3F)}},
                {.id = 0xA3, .count = 2, .wheel = {Be(FR, 3, 2, 0x3F), Be(RR, 6, 5, 0x3F)}}},
     .frameCount = 2,
     .gear = {}},
    {.protocol = 6,
     .name = "BYD",
     .unit = 0.06875 * kKmh,
     .forward = 4,
     .reverse = 2,
     .frames = {{.id = 0x122,
                 .count = 4,
                 .wheel = {Byd(FL, 0, 0x20), Byd(FR, 2, 0x10), Byd(RL, 4, 0x80), Byd(RR, 6, 0x40)}}},
     .frameCount = 1,
     .gear = {0x35C, 1, 0, 7}},
    {.protocol = 8,
     .name = "J1939WSPD_PRECISE",
     .unit = kKmh / 256.0,
     .forward = 0,
     .reverse = 0,
     .frames = {{.id = 0x18FE6E0B | kExt,
                 .count = 4,
                 .wheel = {Precise(FL, 0), Precise(FR, 2), Precise(RL, 4), Precise(RR, 6)}}},
     .frameCount = 1,
     .gear = {}},
    {.protocol = 9,
     .name = "HUAWEI",
     .unit = 0.01 * kKmh,
     .forward = 4,
     .reverse = 2,
     .frames = {{.id = 0x403,
                 .count = 2,
                 .wheel = {Valid(Be(FL, 2, 3, 0xFF), 1, 1), Valid(Be(FR, 6, 7, 0xFF), 5, 1)}},
                {.id = 0x404,
                 .count = 2,
                 .wheel = {Valid(Be(RL, 2, 3, 0xFF), 1, 1), Valid(Be(RR, 6, 7, 0xFF), 5, 1)}}},
     .frameCount = 2,
     .gear = {0x402, 0, 4, 0x0F}},
    {.protocol = 10,
     .name = "BAIDU",
     .unit = 0.01 * 0.335,
     .forward = 4,
     .reverse = 2,
     .frames = {{.id = 0x6A, .count = 4, .wheel = {Le(FL, 0), Le(FR, 2), Le(RL, 4), Le(RR, 6)}}},
     .frameCount = 1,
     .gear = {0x67, 0, 0, 7}},
    {.protocol = 11,
     .name = "NEOLIX",
     .unit = 0.01 * kKmh,
     .forward = 1,
     .reverse = 3,
     .frames = {{.id = 0x350,
                 .count = 2,
                 .wheel = {Code(Valid(Be(FL, 2, 3, 0x7F), 2, 0x80), 6, 4, 3),
                           Code(Valid(Be(FR, 4, 5, 0x7F), 4, 0x80), 6, 6, 3)},
                 .checkByte = true},
                {.id = 0x351,
                 .count = 2,
                 .wheel = {Code(Valid(Be(RL, 2, 3, 0x7F), 2, 0x80), 6, 4, 3),
                           Code(Valid(Be(RR, 4, 5, 0x7F), 4, 0x80), 6, 6, 3)},
                 .checkByte = true}},
     .frameCount = 2,
     .gear = {}},
    {.protocol = 12,
     .name = "GEELY",
     .unit = 0.05625 * kKmh,
     .forward = 0x11,
     .reverse = 0xBB,
     .frames = {{.id = 0x249, .count = 1, .wheel = {Be(FRONT, 1, 0, 0x1F)}}},
     .frameCount = 1,
     .gear = {0x218, 2, 0, 0xFF}},
    {.protocol = 13,
     .name = "WESTWELL",
     .unit = 0.00863,
     .forward = 4,
     .reverse = 2,
     .frames = {{.id = 0x348, .count = 2, .wheel = {Be(FL, 0, 1, 0x3F), Be(FR, 2, 3, 0x3F)}},
                {.id = 0x34A, .count = 2, .wheel = {Be(RL, 0, 1, 0x3F), Be(RR, 2, 3, 0x3F)}}},
     .frameCount = 2,
     .gear = {0x1F5, 3, 0, 0x0F}},
    {.protocol = 14,
     .name = "MALIBU",
     .unit = 0.03125 * kKmh,
     .forward = 4,
     .reverse = 2,
     .frames = {{.id = 0x348, .count = 2, .wheel = {Be(FL, 0, 1, 0x3F), Be(FR, 2, 3, 0x3F)}},
                {.id = 0x34A, .count = 2, .wheel = {Be(RL, 0, 1, 0x3F), Be(RR, 2, 3, 0x3F)}}},
     .frameCount = 2,
     .gear = {0x1F5, 3, 0, 0x0F}},
    {.protocol = 15,
     .name = "GOLF",
     .unit = 0.0075 * kKmh,
     .forward = 0,
     .reverse = 0,
     .frames = {{.id = 0xB2, .count = 4, .wheel = {Le(FL, 4), Le(FR, 6), Le(RL, 0), Le(RR, 2)}}},
     .frameCount = 1,
     .gear = {}},
    {.protocol = 16,
     .name = "MEITUAN",
     .unit = 0.05625 * kKmh,
     .forward = 1,
     .reverse = 2,
     .frames = {{.id = 0x305, .count = 2, .wheel = {Meituan(FL, 0), Meituan(FR, 2)}},
                {.id = 0x306, .count = 2, .wheel = {Meituan(RL, 0), Meituan(RR, 2)}}},
     .frameCount = 2,
     .gear = {}},
    {.protocol = 17,
     .name = "HONGQI_H9",
     .unit = 0.01 * kKmh,
     .forward = 3,
     .reverse = 1,
     .frames = {{.id = 0x3A4,
                 .count = 4,
                 .wheel = {Be(FL, 1, 0, 0x7F), Be(FR, 3, 2, 0x7F), Be(RL, 5, 4, 0x7F), Be(RR, 7, 6, 0x7F)}}},
     .frameCount = 1,
     .gear = {0x3A1, 5, 4, 0x0F}},
    {.protocol = 18,
     .name = "HONGQI_EHS3",
     .unit = 0.01 * kKmh,
     .forward = 3,
     .reverse = 1,
     .frames = {{.id = 0x68D, .count = 4, .wheel = {Le(FL, 0), Le(FR, 2), Le(RL, 4), Le(RR, 6)}}},
     .frameCount = 1,
     .gear = {0x68F, 0, 0, 7}},
};

// Packs the magnitude of one wheel's speed, its validity bit and its direction code. Everything is
// ORed in because fields share bytes, so b must be zeroed before the first field and each field
// written once per frame. The sign of speed is dropped; direction travels only in code.
void PutField(const SimWheelField& f, double speed, int32_t code, uint8_t* b, double unit) {
    // The largest number the bits can hold: 0x3F * 256 + 255 = 16383 for a 14-bit field, 255 * 8 +
    // 7 = 2047 for an 11-bit one. It is the limit when the row sets none.
    const int32_t full = f.hiMask * f.hiScale + (0xFF >> f.loShift);
    const int32_t largest = f.largest >= 0 ? f.largest : full;
    const double units = std::fabs(speed) / unit;
    // The limit is tested on the double, before rounding, so a huge speed never reaches the
    // conversion to int32_t, and a fast wheel sticks at the top value instead of wrapping to a
    // small one.
    const int32_t raw = units >= largest ? largest : static_cast<int32_t>(std::lround(units));
    b[f.hi] = static_cast<uint8_t>(b[f.hi] | ((raw / f.hiScale) & f.hiMask));
    b[f.lo] = static_cast<uint8_t>(b[f.lo] | (((raw % f.hiScale) << f.loShift) & 0xFF));
    if (f.validByte >= 0 && f.validSet) b[f.validByte] = static_cast<uint8_t>(b[f.validByte] | f.validMask);
    if (f.codeByte >= 0)
        b[f.codeByte] = static_cast<uint8_t>(b[f.codeByte] | ((code & f.codeMask) << f.codeShift));
}

// The sign of this mean decides forward or backing for the speed frames and the gear frame alike,
// so the two agree within a tick.
double Mean(const SimWheelSpeeds& s) {
    return (s.speed[0] + s.speed[1] + s.speed[2] + s.speed[3]) / 4.0;
}

}  // namespace

// Rotates velocity from ECEF to the IMU's body axes and then through mount to the vehicle's, does
// the same for the body rate, and adds the turn's share at each wheel. Example: 10 m/s forward
// while turning left at 0.5 rad/s gives 9.6 m/s rear left, 10.4 rear right, and front left
// hypot(-1.4, 9.6) = 9.70.
void SimWheels_Speeds(const ImuGenTruth& truth, const double mount[9], SimWheelSpeeds* out) {
    double vb[3], v[3], w[3];
    for (int i = 0; i < 3; ++i)  // C is body to ECEF: its transpose takes ECEF to body
        vb[i] = truth.C[0 + i] * truth.vel[0] + truth.C[3 + i] * truth.vel[1] + truth.C[6 + i] * truth.vel[2];
    for (int i = 0; i < 3; ++i) {
        v[i] = mount[3 * i] * vb[0] + mount[3 * i + 1] * vb[1] + mount[3 * i + 2] * vb[2];
        // rateEb goes through mount alone, without the C step, since it is already given along the
        // body axes.
        w[i] = mount[3 * i] * truth.rateEb[0] + mount[3 * i + 1] * truth.rateEb[1] +
               mount[3 * i + 2] * truth.rateEb[2];
    }
    // Contact points from the reference point, vehicle frame (x right, y forward).
    const double half = SIM_WHEEL_TRACK / 2.0;
    // The order must match SimWheel (front left, front right, rear left, rear right), because k
    // also indexes speed[].
    const double at[4][2] = {{-half, SIM_WHEEL_BASE}, {half, SIM_WHEEL_BASE}, {-half, 0.0}, {half, 0.0}};
    for (int k = 0; k < 4; ++k) {
        // v + w x p with p in the vehicle's plane
        const double vx = v[0] - w[2] * at[k][1];
        const double vy = v[1] + w[2] * at[k][0];
        const double s = std::hypot(vx, vy);
        // hypot loses the sign, so the forward component gives it back. A wheel moving purely
        // sideways counts as forward.
        out->speed[k] = vy < 0.0 ? -s : s;
    }
}

void SimWheels_At(const SimVehicle& vehicle, GnssTime t, SimWheelSpeeds* out) {
    ImuGenTruth truth;
    SimVehicle_Truth(vehicle, t, &truth);
    SimWheels_Speeds(truth, vehicle.trajectory.mount, out);
}

// The pointer is into the constant table and stays valid for the whole run; the drive compares
// these addresses to notice a change of make.
const SimWheelMake* SimWheels_Make(int protocol) {
    for (const SimWheelMake& m : kMakes)
        if (m.protocol == protocol) return &m;
    return nullptr;
}

const SimWheelMake* SimWheels_Makes(int* count) {
    if (count) *count = static_cast<int>(std::size(kMakes));
    return kMakes;
}

// Builds each frame from zero, fills its wheels and adds the check byte where the make has one.
// All wheels get one direction code, taken from the mean, even if a single wheel has the other
// sign in a tight turn. Standing still counts as forward. When room is smaller than the make's
// frame count, the later frames are left out.
int SimWheels_SpeedFrames(const SimWheelMake& make, const SimWheelSpeeds& speeds, CanFrame* out, int room) {
    const bool backing = Mean(speeds) < 0.0;
    const int32_t code = backing ? make.reverse : make.forward;
    int n = 0;
    for (int i = 0; i < make.frameCount && n < room; ++i) {
        const SimWheelFrame& fr = make.frames[i];
        CanFrame f{};
        f.id = fr.id;
        f.length = 8;
        for (int k = 0; k < fr.count; ++k) {
            const SimWheelField& w = fr.wheel[k];
            const double s = w.wheel == SIM_WHEEL_FRONT
                                 ? (speeds.speed[SIM_WHEEL_FL] + speeds.speed[SIM_WHEEL_FR]) / 2.0
                                 : speeds.speed[w.wheel];
            PutField(w, s, code, f.data, make.unit);
        }
        // Must come after all the fields, since it covers bytes 0-6 as finally packed.
        if (fr.checkByte) {
            uint8_t x = 0;
            for (int b = 0; b < 7; ++b) x ^= f.data[b];
            f.data[7] = static_cast<uint8_t>(~x);
        }
        out[n++] = f;
    }
    return n;
}

// Leaves out untouched when it returns 0. The code is masked and then shifted: code 4 with mask
// 0x0F and shift 4 gives the byte 0x40.
int SimWheels_GearFrame(const SimWheelMake& make, bool backing, CanFrame* out) {
    if (!make.gear.id || !out) return 0;
    CanFrame f{};
    f.id = make.gear.id;
    f.length = 8;
    const int32_t code = backing ? make.reverse : make.forward;
    f.data[make.gear.byte] = static_cast<uint8_t>((code & make.gear.mask) << make.gear.shift);
    *out = f;
    return 1;
}

// ---- the board's cars ----

namespace {

constexpr int kTickMs = 10;         // the drive's grid; every make's periods are multiples of it
constexpr long kCatchUpTicks = 10;  // late by more than this: the ticks between are passed over

// State shared by the drive's thread and its callers. The mutex guards only the thread handle and
// the start and stop steps; the counters are atomics so that they can be read while the thread
// runs.
struct Drive {
    std::mutex m;  // start and stop
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<long> speedFrames{0}, gearFrames{0}, skipped{0};
    std::atomic<int> protocol[2] = {0, 0};
};

Drive& D() {
    // Allocated once and never freed: destroying a std::thread that is still joinable at exit
    // would end the process through std::terminate.
    static Drive* d = new Drive;
    return *d;
}

// Tick k falls on a period of ms (k may be negative before the vehicle's start).
bool Due(long k, int ms) {
    const long n = ms / kTickMs;
    // A period under two ticks is due on every tick, which also keeps a zero n away from the
    // modulo. A 20 ms period gives n = 2, so even ticks; 100 ms gives every tenth.
    return n <= 1 || ((k % n) + n) % n == 0;
}

struct Car {
    int node = -1;
    const SimWheelMake* make = nullptr;
};

// Sends what is due on one tick. The time comes from the tick number and not from the clock, so a
// frame sent late still carries the speeds of the moment it was due.
void sendTick(const SimWheelsDriveConfig& c, Car* cars, long tick) {
    Drive& d = D();
    GnssTime t = timeadd(c.vehicle.origin, tick * kTickMs / 1000.0);
    SimWheelSpeeds speeds{};
    bool haveSpeeds = false;
    for (int ctl = 0; ctl < 2; ++ctl) {
        Car& car = cars[ctl];
        if (!car.make) continue;
        // The node is opened only once a make is named, and a failed open is tried again on the
        // next tick.
        if (car.node < 0) car.node = canbusNodeOpen(ctl);
        if (car.node < 0) continue;
        // Computed at most once per tick, so both controllers report the same speeds.
        if (!haveSpeeds) {
            SimWheels_At(c.vehicle, t, &speeds);
            haveSpeeds = true;
        }
        // Two is also the size of a make's frames array and the room passed below; the three must
        // grow together.
        CanFrame frames[2];
        if (Due(tick, car.make->speedPeriodMs)) {
            const int n = SimWheels_SpeedFrames(*car.make, speeds, frames, 2);
            for (int i = 0; i < n; ++i) d.speedFrames.fetch_add(canbusNodeSend(car.node, &frames[i]));
        }
        if (Due(tick, car.make->gearPeriodMs) && SimWheels_GearFrame(*car.make, Mean(speeds) < 0.0, frames))
            d.gearFrames.fetch_add(canbusNodeSend(car.node, &frames[0]));
    }
}

// The drive's thread. It works on its own copy of the config, so the caller's may go away after
// the start. Each pass compares the newest tick due with k, the next one to send, then sleeps or
// sends exactly one tick.
void run(SimWheelsDriveConfig c) {
    Drive& d = D();
    Car cars[2];
    long k = -1, asked = -1000;
    while (!d.stop.load()) {
        const double now = timediff(BoardSim_TrueGpsTime(), c.vehicle.origin);
        // The small addend lets a tick count as due when rounding left the quotient a hair below a
        // whole number.
        const long due = static_cast<long>(std::floor(now * 1000.0 / kTickMs + 1e-9));
        // While k is negative it is taken afresh on every pass, so sending begins with a whole
        // tick at or after the origin. Started at 5.237 s, due is 523 and the first tick is 524,
        // at 5.24 s.
        if (k < 0) {
            k = due + 1;
        } else if (due > k + kCatchUpTicks) {  // far behind: on with the newest tick due
            // Example: with k at 100 and due at 115, 15 ticks are counted as skipped and 115 is
            // sent. With due at 110, all of 100 to 110 still go out.
            d.skipped.fetch_add(due - k);
            k = due;
        }  // a little late: the ticks due go out back to back, as a bus queue would send them
        const double wait = static_cast<double>(k) * kTickMs / 1000.0 - now;
        // Sleeps are cut to 50 ms so that the stop flag is seen soon; the extra microsecond makes
        // up for the truncation, so the thread does not wake just short of the tick.
        if (wait > 0) {
            ::usleep(static_cast<useconds_t>(std::min(wait, 0.05) * 1e6) + 1);
            continue;
        }
        // Every 20 ticks. The start value of asked lies far enough back that the first tick sent
        // always asks.
        if (k - asked >= 200 / kTickMs) {
            asked = k;
            for (int ctl = 0; ctl < 2; ++ctl) {
                const SimWheelMake* m = c.make ? SimWheels_Make(c.make(ctl)) : nullptr;
                // A node already open is kept when the make changes or goes away; nodes are closed
                // only when the thread ends.
                if (m != cars[ctl].make) {
                    cars[ctl].make = m;
                    d.protocol[ctl].store(m ? m->protocol : 0);
                }
            }
        }
        sendTick(c, cars, k++);
    }
    for (Car& car : cars)
        if (car.node >= 0) canbusNodeClose(car.node);
}

}  // namespace

void BoardSim_WheelsStart(const SimWheelsDriveConfig& config) {
    // Done before taking the lock, because the stop call locks the same non-recursive mutex.
    // Assigning to a std::thread that is still joinable would terminate the process. The counters
    // are not cleared and run on from an earlier drive.
    BoardSim_WheelsStop();
    Drive& d = D();
    std::lock_guard<std::mutex> lk(d.m);
    d.stop.store(false);
    d.thread = std::thread(run, config);
}

// Does nothing when no drive runs. Otherwise it waits for the thread to finish its tick or its
// sleep. The config's make function runs on that thread and must not call this, or the thread
// would wait for itself.
void BoardSim_WheelsStop() {
    Drive& d = D();
    std::lock_guard<std::mutex> lk(d.m);
    if (!d.thread.joinable()) return;
    d.stop.store(true);
    d.thread.join();
}

// Each value is read on its own, so a snapshot taken during a tick may mix counts from before and
// after a send.
SimWheelsCounts BoardSim_WheelsCounts() {
    Drive& d = D();
    SimWheelsCounts c;
    c.speedFrames = d.speedFrames.load();
    c.gearFrames = d.gearFrames.load();
    c.skipped = d.skipped.load();
    for (int i = 0; i < 2; ++i) c.protocol[i] = d.protocol[i].load();
    return c;
}
