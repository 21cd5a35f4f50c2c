// The simulated vehicle's wheels: the speeds of its four wheels from the same
// truth the sky and the IMU see (sim/vehicle_sim.h), and the wheel-speed and
// gear frames a car of a given make puts on its CAN bus for them.
//
// Geometry: the antenna (the vehicle's reference point) sits above the middle of
// the rear axle; the wheels are SIM_WHEEL_TRACK apart left to right and the front
// axle SIM_WHEEL_BASE ahead of the rear one.  A wheel's speed is the horizontal
// speed of its contact point (the rear wheels roll straight, the front ones are
// steered along their own velocity), negative when the point moves backwards.
//
// The makes are rows of one table (by the CAN protocol number of the module's
// CCOM ports): each row places every wheel's raw value, validity bit and
// direction code in the bytes of the make's speed frames, and its gear in the
// make's gear frame, as the make's decoder reads them.  Raw values are the
// speeds in the make's unit, rounded, and held below the make's largest valid
// value.
//
// The board drive (BoardSim_Wheels*) sends the frames in real time from a node
// on each controller whose make the caller's selector names, at the make's
// rates on the vehicle's time grid; a drive that comes up to 100 ms late sends
// the frames due back to back, one later than that passes over them (counted).
// Thread-safe.
#pragma once

#include <cstdint>

#include "platform/can_socket.h"
#include "sim/imu_gen.h"
#include "sim/vehicle_sim.h"

constexpr double SIM_WHEEL_TRACK = 1.6;  // m, left to right
constexpr double SIM_WHEEL_BASE = 2.8;   // m, rear axle to front axle

enum SimWheel { SIM_WHEEL_FL, SIM_WHEEL_FR, SIM_WHEEL_RL, SIM_WHEEL_RR, SIM_WHEEL_FRONT };

// Speeds of the four wheels (front left, front right, rear left, rear right), m/s.
struct SimWheelSpeeds {
    double speed[4];
};
// The wheels of the truth; mount is the trajectory's IMU-to-vehicle rotation.
void SimWheels_Speeds(const ImuGenTruth& truth, const double mount[9], SimWheelSpeeds* out);
// The wheels of the vehicle at a GPS time.
void SimWheels_At(const SimVehicle& vehicle, GnssTime t, SimWheelSpeeds* out);

// One wheel's place in a speed frame: raw = (b[hi] & hiMask) * hiScale + (b[lo] >> loShift).
struct SimWheelField {
    int8_t wheel;  // SimWheel (SIM_WHEEL_FRONT: the mean of the front wheels)
    int8_t hi, lo;
    uint8_t hiMask = 0xFF;
    int16_t hiScale = 256;
    uint8_t loShift = 0;
    int8_t validByte = -1;  // -1: no validity bit
    uint8_t validMask = 0;
    bool validSet = true;  // valid when the bit is set (else when clear)
    int8_t codeByte = -1;  // -1: no per-wheel direction code
    uint8_t codeShift = 0, codeMask = 0;
    int32_t largest = -1;  // largest valid raw value (-1: all the field holds)
};
struct SimWheelFrame {
    uint32_t id;  // with CANFRAME_EXT for a 29-bit identifier
    int count;
    SimWheelField wheel[4];
    bool checkByte = false;  // b7 = ~(b0 ^ ... ^ b6)
};
struct SimGearFrame {
    uint32_t id;  // 0: the make sends none
    int8_t byte;
    uint8_t shift, mask;
};
struct SimWheelMake {
    int protocol;      // CAN protocol number of the CCOM port
    const char* name;  // its CCOMCONFIG name
    double unit;       // m/s of one raw unit
    int32_t forward;   // gear or direction code going forward
    int32_t reverse;   // and backing
    // Speed frames at 50 Hz and gear frames at 10 Hz: the pace of a car's chassis bus.
    int speedPeriodMs = 20;  // speed frames every
    int gearPeriodMs = 100;  // gear frame every
    SimWheelFrame frames[2];
    int frameCount;
    SimGearFrame gear;
};

// The row of a protocol; null when the board has no car of that make.
const SimWheelMake* SimWheels_Make(int protocol);
// Every row, in protocol order.
const SimWheelMake* SimWheels_Makes(int* count);
// The make's speed frames for the speeds (direction from the mean speed's sign);
// the frames written (at most room).
int SimWheels_SpeedFrames(const SimWheelMake& make, const SimWheelSpeeds& speeds, CanFrame* out, int room);
// The make's gear frame: 1, or 0 for a make without one.
int SimWheels_GearFrame(const SimWheelMake& make, bool backing, CanFrame* out);

// ---- the board's cars ----
struct SimWheelsDriveConfig {
    SimVehicle vehicle;
    // The make (CAN protocol number) on a controller 0 or 1 now; 0 for none.
    // Asked about every 200 ms, from the drive's thread.
    int (*make)(int controller) = nullptr;
};
void BoardSim_WheelsStart(const SimWheelsDriveConfig& config);
void BoardSim_WheelsStop();
struct SimWheelsCounts {
    long speedFrames = 0;  // sent
    long gearFrames = 0;
    long skipped = 0;          // ticks passed over for being far behind
    int protocol[2] = {0, 0};  // the make last sent on each controller
};
SimWheelsCounts BoardSim_WheelsCounts();
