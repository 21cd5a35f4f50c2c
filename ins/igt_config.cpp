/*
 * Builds the configuration of the INS engine in two stages. First, igt_ins_config fills the
 * caller's structure from constant tables, chosen by IMU id and device mode, and from fixed
 * defaults. The setters then change single inputs such as lever arms, mounting angles and enabled
 * update kinds. Finally ins_igt_config_init derives matrices, points and masks from those inputs;
 * it has to run again after a setter call, because the setters do not refresh derived fields.
 * kf_init_ix turns the resulting filter options into a state layout. No state is kept here beyond
 * the caller's structures.
 */
#include "ins/igt_config.h"

#include <cmath>
#include <cstring>

#include "runtime/trace.h"
#include "ins/igt_cmn.h"
#include "ins/igt_matrix.h"
#include "ins/ins_context.h"
#include "ins/mat3.h"

namespace {

using mat3::Copy;

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;
// 180 * 3600 / pi, so dividing by it turns arc-seconds into radians: 3600 arc-seconds (one degree)
// become 0.0174533.
constexpr double kArcSecPerRad = 206264.806247;

// One row of the built-in IMU model table.
struct ImuModelRow {
    int id;
    const char* name;
    double rate;
    double gyroScale, accScale;
    uint8_t gyroIncrement, accIncrement;
    int32_t timeOptions;
    double timeOffset = 0.0, timeModulus = 0.0;
    double counterScale = 0.0;  // < 0: 1 / rate
    int32_t counterStep, counterModulus;
    int32_t axes[3];
    int32_t code;
    double angleA, angleB;  // rad
    bool mode3Axes012 = false;
    bool adis16505 = false;  // 200 Hz in device mode 103; axes 0, 1, 2 in device mode 2
};

constexpr double kAdisOffset = -0.00020037;
constexpr double kBig = 4294967295.0;  // 2^32 - 1

// clang-format off
const ImuModelRow kImuModels[] = {
    {.id = 1, .name = "G320", .rate = 125, .gyroScale = 1.7044230976507127e-11, .accScale = 2.39420166015625e-10, .gyroIncrement = 1, .accIncrement = 1, .timeOptions = 0, .counterStep = 1, .counterModulus = 0, .axes = {0, 1, 2}, .code = -1, .angleA = 0.2, .angleB = 0.1 * kD2R},
    {.id = 11, .name = "G325", .rate = 125, .gyroScale = 1.3264502315156905e-08, .accScale = 5.985504150390626e-08, .gyroIncrement = 0, .accIncrement = 0, .timeOptions = 1, .timeOffset = -3.7e-07, .counterScale = 1.6e-05, .counterStep = 500, .counterModulus = 62500, .axes = {3, 4, 2}, .code = -1, .angleA = 0.1 * kD2R, .angleB = 0.1 * kD2R},
    {.id = 12, .name = "G365", .rate = 125, .gyroScale = 4.035088525633557e-09, .accScale = 5.985504150390626e-08, .gyroIncrement = 0, .accIncrement = 0, .timeOptions = 4, .counterScale = 1.6e-05, .counterStep = 500, .counterModulus = 62500, .axes = {3, 4, 2}, .code = 6, .angleA = 0.1 * kD2R, .angleB = 0.2 * kD2R, .mode3Axes012 = true},
    {.id = 13, .name = "G370", .rate = 125, .gyroScale = 4.035088525633557e-09, .accScale = 5.985504150390626e-08, .gyroIncrement = 0, .accIncrement = 0, .timeOptions = 4, .counterScale = 1.6e-05, .counterStep = 500, .counterModulus = 62500, .axes = {3, 4, 2}, .code = 7, .angleA = 0.1 * kD2R, .angleB = 0.1 * kD2R, .mode3Axes012 = true},
    {.id = 14, .name = "G354", .rate = 125, .gyroScale = 4.261057744126781e-09, .accScale = 2.992752075195313e-08, .gyroIncrement = 0, .accIncrement = 0, .timeOptions = 1, .timeOffset = -3.7e-07, .counterScale = 2.133e-05, .counterStep = 375, .counterModulus = 46882, .axes = {3, 4, 2}, .code = 5, .angleA = 0.1 * kD2R, .angleB = 0.3 * kD2R, .mode3Axes012 = true},
    {.id = 15, .name = "SGPM02", .rate = 100, .gyroScale = 4.16118920324881e-09, .accScale = 1.4963760375976563e-07, .gyroIncrement = 0, .accIncrement = 0, .timeOptions = 1, .counterStep = 0, .counterModulus = 0, .axes = {4, 0, 2}, .code = -2, .angleA = 0.1 * kD2R, .angleB = 0.1 * kD2R},
    {.id = 21, .name = "ADIS16465-2", .rate = 200, .gyroScale = 5.8516723170686385e-09, .accScale = 4.6566128730773926e-08, .gyroIncrement = 1, .accIncrement = 1, .timeOptions = 11, .timeOffset = kAdisOffset, .timeModulus = 0.0005, .counterScale = 0.005, .counterStep = 1, .counterModulus = 65536, .axes = {3, 1, 5}, .code = -1, .angleA = 0.1 * kD2R, .angleB = 0.1 * kD2R},
    {.id = 22, .name = "ADIS16467-1", .rate = 200, .gyroScale = 2.9258361585343192e-09, .accScale = 1.862645149230957e-07, .gyroIncrement = 1, .accIncrement = 1, .timeOptions = 11, .timeOffset = kAdisOffset, .timeModulus = 0.0005, .counterScale = 0.005, .counterStep = 1, .counterModulus = 65536, .axes = {3, 1, 5}, .code = -1, .angleA = 0.1 * kD2R, .angleB = 0.1 * kD2R},
    {.id = 23, .name = "ADIS16495-1", .rate = 200, .gyroScale = 2.9258361585343192e-09, .accScale = 4.6566128730773926e-08, .gyroIncrement = 1, .accIncrement = 1, .timeOptions = 11, .timeOffset = kAdisOffset, .timeModulus = 0.00025, .counterScale = 0.005, .counterStep = 1, .counterModulus = 65536, .axes = {1, 0, 5}, .code = -1, .angleA = 0.1 * kD2R, .angleB = 0.1 * kD2R},
    {.id = 24, .name = "ADIS16505-1", .rate = 100, .gyroScale = 2.9258361585343192e-09, .accScale = 4.6566128730773926e-08, .gyroIncrement = 1, .accIncrement = 1, .timeOptions = 11, .timeOffset = kAdisOffset, .timeModulus = 0.0005, .counterScale = -1.0, .counterStep = 1, .counterModulus = 65536, .axes = {1, 0, 5}, .code = 3, .angleA = 0.1 * kD2R, .angleB = 0.1 * kD2R, .adis16505 = true},
    {.id = 25, .name = "ADIS16505-2", .rate = 100, .gyroScale = 5.8516723170686385e-09, .accScale = 4.6566128730773926e-08, .gyroIncrement = 1, .accIncrement = 1, .timeOptions = 11, .timeOffset = kAdisOffset, .timeModulus = 0.0005, .counterScale = -1.0, .counterStep = 1, .counterModulus = 65536, .axes = {1, 0, 5}, .code = 3, .angleA = 0.1 * kD2R, .angleB = 0.5 * kD2R, .adis16505 = true},
    {.id = 31, .name = "IIM46234", .rate = 125, .gyroScale = 16.755160819145562 / kBig, .accScale = 156.8 / kBig, .gyroIncrement = 0, .accIncrement = 0, .timeOptions = 1, .timeOffset = -3.7e-07, .counterStep = 1, .counterModulus = 256, .axes = {0, 4, 5}, .code = 4, .angleA = 0.1 * kD2R, .angleB = 0.3 * kD2R},
    {.id = 41, .name = "ASM330LHH", .rate = 104.8, .gyroScale = 0.00015271630954950385, .accScale = 0.0011964113, .gyroIncrement = 0, .accIncrement = 0, .timeOptions = 1, .counterStep = 1, .counterModulus = 0, .axes = {3, 4, 2}, .code = -2, .angleA = 0.5 * kD2R, .angleB = 2.0 * kD2R},
    {.id = 51, .name = "SCHA634", .rate = 100, .gyroScale = 3.328951362599048e-09, .accScale = 3.05071567298197e-08, .gyroIncrement = 0, .accIncrement = 0, .timeOptions = 1, .timeOffset = -0.001, .counterStep = 0, .counterModulus = 0, .axes = {1, 0, 2}, .code = -2, .angleA = 0.1 * kD2R, .angleB = 0.4 * kD2R},
};
// clang-format on

// IMU id of IMU types 1-14.
constexpr int kTypeToId[14] = {22, 23, 24, 31, 14, 12, 13, 1, 11, 21, 25, 41, 51, 15};

// Device codes beyond modes 1-3 with built-in tables.  Their angles and arms
// are zero (no source gives them); those that set angles carry deviations of
// 0.01 rad and source 3.
struct DeviceRow {
    int code;
    bool setsAngles;
};
constexpr DeviceRow kDevices[] = {{101, false}, {102, false}, {103, true}, {111, false}, {112, false},
                                  {231, true},  {232, true},  {233, true}, {261, true},  {262, true},
                                  {263, true},  {1001, true}, {1002, true}};

// Returns null for a code that is not listed. Modes 1 to 3 are not in the table either, so callers
// return for them before the lookup and do not log a false warning.
const DeviceRow* findDevice(int code) {
    for (const DeviceRow& d : kDevices)
        if (d.code == code) return &d;
    return nullptr;
}

void warnNoImuId() {
    if (gettracelevel() >= 1) trace(1, "-1.0: Warning - Config: No IMU ID\n");
}

void warnNoDevice() {
    if (gettracelevel() >= 2) OruLog(2, "Warning - Config: No Device ID");
}

// euler2ctm yields the body-to-local rotation, and the in-place transpose turns it into the
// opposite direction. The Cbv and Cbu matrices of igt_config_init_vehicle are built this way.
void transposedCtm(const double* euler, double* C) {
    euler2ctm(euler, C);
    matT_r(C, 3, 3);
}

// point = arm + c (frame non-zero) or M arm + c (frame 0).
void placePoint(const double* arm, int32_t frame, const double* M, const double* c, double* point) {
    // The local copy holds the complete rotated arm before the first element of the result is
    // written.
    double p[3];
    if (frame != 0)
        Copy(p, arm);
    else
        matmul_r("NN", 3, 1, 3, 1.0, 0.0, M, arm, p);
    for (int i = 0; i < 3; ++i) point[i] = p[i] + c[i];
}

// Null inputs leave the stored values alone, so a caller can change the arm and keep its
// deviations, or the reverse. The set_la_ functions still mark the source as 4 when the arm is
// null.
void setArm(double* dst, double* dstSd, const double* arm, const double* sd) {
    if (arm) Copy(dst, arm);
    if (dstSd && sd) Copy(dstSd, sd);
}

}  // namespace

// ---- construction ----

int hardware_etype2info(int type, DeviceInfo* header, int flag) {
    // Types outside 1 to 14 give -1. Type 6, for example, reads entry 5 of the table and gives id
    // 12, the G365 row. The id is returned even when no header is supplied.
    const int id = type >= 1 && type <= 14 ? kTypeToId[type - 1] : -1;
    if (!header) return id;
    *header = DeviceInfo{};
    // Flag 1 selects device mode 1 and every other flag mode 2; the unmodified flag is stored
    // beside it.
    header->mode = flag == 1 ? 1 : 2;
    header->flag = flag;
    header->imuId = id;
    return id;
}

// The structure is reset before the header is read, so header must not point at config->info: its
// content would be gone before the copy. The type is handed back unchanged, even for a null
// config.
int igt_ins_config(ins_config* config, int type, const DeviceInfo* header) {
    if (!config) return type;
    *config = ins_config{};
    if (header) config->info = *header;
    return ins_config_init(config, type, header);
}

// Does not reset the whole structure and does not store the header; igt_ins_config does both. With
// a null header the mode and IMU id are 0, which match no table row, so the loaders log their
// warnings and the IMU id ends as -1.
int ins_config_init(ins_config* config, int type, const DeviceInfo* header) {
    if (!config) return type;
    const int mode = header ? header->mode : 0;
    hardware_load_imu_model(&config->imu, header ? header->imuId : 0, mode);
    config_vehicle_init(&config->vehicle, mode);
    config_lever_arm_init(&config->arms, header);
    config_tuning_init(&config->tuning);
    config_period_init(&config->period);
    config_process_init(&config->process);
    // Set after hardware_load_imu_model, which resets the whole IMU model and would wipe the type.
    config->imu.type = type;
    return type;
}

void config_dmi_wheel_init(DmiWheelConfig* wheels) {
    if (wheels) *wheels = DmiWheelConfig{};
}

void hardware_load_imu_model(ImuModel* model, int id, int mode) {
    if (!model) return;
    *model = ImuModel{};
    const ImuModelRow* row = nullptr;
    // The loop runs on after a match, so the last matching row would win; ids in the table have to
    // stay unique.
    for (const ImuModelRow& r : kImuModels)
        if (r.id == id) row = &r;
    if (!row) {
        // An unknown id leaves a freshly reset model marked with id -1, so callers can recognise
        // the failure although nothing is returned.
        model->id = -1;
        warnNoImuId();
        return;
    }
    model->id = row->id;
    // strncpy adds no terminator when the name fills the allowed length. The final byte is never
    // written here and keeps its value from the reset above.
    std::strncpy(model->name, row->name, sizeof model->name - 1);
    model->code = row->code;
    // Must come before the interval, which is its reciprocal. Ids 24 and 25 run at 200 Hz in mode
    // 103, giving 0.005 s, and at the table's 100 Hz otherwise, giving 0.01 s.
    model->rate = row->adis16505 && mode == 103 ? 200.0 : row->rate;
    model->interval = 1.0 / model->rate;
    model->gyroIncrement = row->gyroIncrement;
    model->accIncrement = row->accIncrement;
    model->gyroScale = row->gyroScale;
    model->accScale = row->accScale;
    model->timeOptions = row->timeOptions;
    model->timeOffset = row->timeOffset;
    model->timeModulus = row->timeModulus;
    // A negative table value asks for the reciprocal of the table rate: ids 24 and 25 hold -1,
    // which becomes 1 / 100 = 0.01.
    model->counterScale = row->counterScale < 0.0 ? 1.0 / row->rate : row->counterScale;
    model->counterStep = row->counterStep;
    model->counterModulus = row->counterModulus;
    model->angleA = row->angleA;
    model->angleB = row->angleB;
    // Two cases replace the table's axis order by 0, 1, 2: ids 12, 13 and 14 in mode 3, and ids 24
    // and 25 in mode 2. Id 12 in mode 1 therefore keeps 3, 4, 2.
    const bool identityAxes = (row->mode3Axes012 && mode == 3) || (row->adis16505 && mode == 2);
    for (int i = 0; i < 3; ++i) model->axes[i] = identityAxes ? i : row->axes[i];
}

// Starts from a reset structure with all sources at 1, so angles set earlier are lost. Modes 1 to
// 3 and unlisted codes stop there, the latter with a warning. Listed codes that set angles get
// source 3, zero angles and deviations of 0.01 rad, about 0.57 degrees.
void hardware_load_vehicle_model(VehicleConfig* vehicle, int mode) {
    if (!vehicle) return;
    *vehicle = VehicleConfig{};
    vehicle->rbvSource = 1;
    vehicle->rbuSource = 1;
    vehicle->auxSource = 1;
    vehicle->rbuCode = 0.0;
    if (mode >= 1 && mode <= 3) return;
    const DeviceRow* d = findDevice(mode);
    if (!d) {
        warnNoDevice();
        return;
    }
    if (d->setsAngles) {
        for (int i = 0; i < 3; ++i) {
            vehicle->rbvDevice[i] = 0.0;
            vehicle->rbvDeviceSd[i] = 0.01;
        }
        vehicle->rbvSource = 3;
    }
}

void config_vehicle_init(VehicleConfig* vehicle, int mode) {
    if (!vehicle) return;
    hardware_load_vehicle_model(vehicle, mode);
    for (double& a : vehicle->rbu) a = 0.0;
}

// Resets every arm and marks its source as 1, while the set_la_ functions mark theirs as 4. Frame
// 1 means that placePoint adds the arm without rotating it.
void hardware_load_lever_arm(LeverArmConfig* arms, int mode) {
    if (!arms) return;
    *arms = LeverArmConfig{};
    arms->ant1Source = arms->ant2Source = 1;
    arms->ant1Frame = arms->ant2Frame = 1;
    arms->userSource = arms->userFrame = 1;
    arms->nhcSource = arms->nhcFrame = 1;
    for (int w = 0; w < INS_WHEELS; ++w) arms->wheelSource[w] = arms->wheelFrame[w] = 1;
    arms->extSource = arms->extFrame = 1;
    arms->userKind = 0;
    // Covers mode 3, the device codes and also mode 0, which stands in for a null header. Both
    // antennas then count as source 4 with deviations of 0.03, although no arm has been entered.
    if (mode != 1 && mode != 2) {
        arms->ant1Source = arms->ant2Source = 4;
        for (int i = 0; i < 3; ++i) arms->ant1Sd[i] = arms->ant2Sd[i] = 0.03;
    }
    if (mode >= 1 && mode <= 3) return;
    if (!findDevice(mode)) warnNoDevice();
    // Built-in antenna arms (and the code-231 centre offset) of the device
    // codes are zero.
}

// A null header loads the defaults of mode 0 and skips the centre offset. The offset depends on
// the IMU id only in mode 1, where ids without a branch keep the value left by the reset.
void config_lever_arm_init(LeverArmConfig* arms, const DeviceInfo* header) {
    if (!arms) return;
    hardware_load_lever_arm(arms, header ? header->mode : 0);
    if (!header) return;
    double* c = arms->centreOffset;
    if (header->mode == 2 || header->mode == 3) {
        c[0] = c[1] = c[2] = 0.0;
    } else if (header->mode == 1) {
        const int id = header->imuId;
        if (id >= 12 && id <= 14) {
            c[0] = -0.00101, c[1] = -0.03288, c[2] = 0.00037;
        } else if (id == 24 || id == 25) {
            c[0] = 0.02352, c[1] = -0.02758, c[2] = -0.00128;
        } else if (id == 31) {
            c[0] = 11.48509, c[1] = -7.57058, c[2] = 4.81037;  // as the table lists it
        }
    }
}

void config_tuning_init(TuningConfig* t) {
    if (!t) return;
    *t = TuningConfig{};
    t->heaveWindow = 20;
    t->kineticWindow = 10;
    t->odoWindow = 5;
    t->smootherQ0 = 1e-05;
    t->smootherQ1 = 6e-05;
    t->smootherR = 0.0025;
    t->rotMeasMaxAngle = 0.002;
    t->unused1840 = 10;
    // The long decimals among these limits are round degree values written in radians:
    // 8.726646259971648 is 500 degrees, 3.490658503988659 is 200 degrees and 0.008726646259971648
    // is half a degree. Keep full precision when changing one.
    t->gyroLimit = 8.726646259971648;
    t->accLimit = 100.0;
    t->gyroJumpLimit = 3.490658503988659;
    t->accJumpLimit = 50.0;
    t->maxCounterRepairs = 20;
    t->maxInterpolated = 20;
    t->straightSpeedRatio = 0.5;
    t->straightAngleLimit = 0.017453292519943295;
    t->straightEulerMax = 0.008726646259971648;
    t->straightRateMax = 0.008726646259971648;
    t->calGoodEpochs = 1000.0;
    t->calMaxSignalAge = 1.0;
    t->calMinQuality = 10.0;
    t->calMinStraight = 10.0;
    t->calMinSpeed = 0.5;
    t->calMaxRate = 0.008726646259971648;
    t->calMaxSd[0] = 0.05;
    t->calMaxSd[1] = 0.03;
    t->calMaxSd[2] = 0.01;
    t->calOutlierAngle = 0.3490658503988659;
    t->calSampleLimit = 10000;
    t->calAngleLimit = 0.008726646259971648;
    t->assistInitSd = 0.7853981633974483;
    t->unused2024 = 0.08726646259971647;
    t->rotMeasMinRate = 0.5;
    t->rotMeasStill[0] = t->rotMeasStill[1] = 0.02;
    t->rotMeasMaxFilter = 0.08726646259971647;
    t->contCalSamples = 500;
    t->oneShotCalSamples = 3000;
    t->oneShotOutlierRatio = 0.5;
    t->minSmoothSteps = 30;
    t->minSmoothDuration = 0.3;
    t->sdGrowth = 0.5;
    t->statusSelfCheckLimit = 50.0;
    t->statusInitSeconds = 20.0;
    t->statusSdNorm2 = 2.0;
    t->statusAttSd2 = 0.03490658503988659;
    t->statusSdNorm6 = 3.0;
    t->statusSignalLimit = 300;
    t->statusHoldCount = 2;
    t->statusGoodAttSd = 0.008726646259971648;
    t->statusGoodSd = 0.5;
    t->statusTriple12Limit = 8.726646259971648e-05;
    t->statusTriple13Limit = 0.02;
    t->statusGoodSignals = 5.0;
    t->outMaxDistance = 1.0;
    t->selfCheckInit = 10.0;
    t->selfCheckStep = 0.01;
}

// Unlike its neighbours this function does not reset the structure first; it writes the
// propagation period and every update period, and leaves other content as it was.
void config_period_init(PeriodConfig* period) {
    if (!period) return;
    period->propagate = 0.5;
    for (double& u : period->update) u = 1.0;
}

void config_process_init(ProcessConfig* p) {
    if (!p) return;
    *p = ProcessConfig{};
    p->timeMode = 2;
    p->profile = 1;
    p->alignMode = 3;
    p->unused32 = 2.0;
    p->resultOption = 3;
    // A starting value only: igt_config_init_process recomputes the mask from alignMode. Mode 3
    // with profile 1 yields 0x407 again, less the dual-antenna bit when the baseline is too short.
    p->alignMask = 0x407;
    p->filterOptions = 0x7FF;
    p->enabledKinds = 0xFFFF;
    p->unused60 = 0x180;
    p->unused76 = 127;
    // Bits 13 and 14 are set in this value (0x6000 of 0x6FFB), so filter options 0x200 and 0x400
    // stay on by default as long as the NHC kind is enabled.
    p->filterUpdateOptions = 0x6FFB;
    p->cacheMode = 20;
    p->assistFlags = 1;
}

int hardware_load_error_model(int id, ImuErrorModel* gyro, ImuErrorModel* acc) {
    // Gyro angles in arc-seconds (per hour for the instability, per root hour
    // for the random walk); no source gives the values, so they are zero.
    struct Row {
        int id;
        double gyroArcSec[15];
        double acc[15];
    };
    static const Row kRows[] = {{1, {}, {}},  {11, {}, {}}, {12, {}, {}}, {13, {}, {}}, {14, {}, {}},
                                {15, {}, {}}, {21, {}, {}}, {23, {}, {}}, {24, {}, {}}, {25, {}, {}},
                                {31, {}, {}}, {41, {}, {}}, {51, {}, {}}};
    // Both outputs are reset before the search, so an id without a row returns -1 and leaves reset
    // models, not old ones. Either pointer may be null when only one model is wanted.
    if (gyro) *gyro = ImuErrorModel{};
    if (acc) *acc = ImuErrorModel{};
    for (const Row& r : kRows) {
        if (r.id != id) continue;
        if (gyro) {
            // Fills the structure as fifteen consecutive doubles starting at bias; the
            // static_assert after this function guards that layout size.
            double* g = &gyro->bias[0];
            for (int i = 0; i < 15; ++i) g[i] = r.gyroArcSec[i] / kArcSecPerRad;
        }
        if (acc) std::memcpy(&acc->bias[0], r.acc, sizeof r.acc);
        return 0;
    }
    warnNoImuId();
    return -1;
}
// Adding or removing a field breaks the build here, a reminder that the fifteen-value rows and the
// copies in hardware_load_error_model have to change with it.
static_assert(sizeof(ImuErrorModel) == 15 * sizeof(double));

// Matches whole names, case-sensitively, and returns 0 for null or an unknown name. The result
// suits hardware_etype2info: "G370" gives type 7, which maps to id 13, while type 0 maps to -1.
int hardware_GetType(const char* name) {
    struct Name {
        const char* name;
        int type;
    };
    static const Name kNames[] = {
        {"ADIS16465-2", 10}, {"ADIS16465", 10}, {"ADIS16467-1", 1}, {"ADIS16467", 1},
        {"ADIS16495-1", 2},  {"ADIS16495", 2},  {"ADIS16505-1", 3}, {"ADIS16505", 3},
        {"G320", 8},         {"EG320", 8},      {"G365", 6},        {"EG365", 6},
        {"G370", 7},         {"EG370", 7},      {"G325", 9},        {"EG325", 9}};
    if (!name) return 0;
    for (const Name& n : kNames)
        if (std::strcmp(n.name, name) == 0) return n.type;
    return 0;
}

// Start values for time comparisons: -1.0 lies before any non-negative time, and 1e100 lies after
// any GPS time in seconds.
double time_init(int direction) {
    return direction ? 1e100 : -1.0;
}

// ---- derived fields ----

void ins_igt_config_init(nav_context* context) {
    if (!context) return;
    ins_config& c = context->config;
    // The order matters. The lever arms are rotated with the Cbv computed by the vehicle step, and
    // the process step needs the baseline flag computed by the lever-arm step.
    igt_config_init_vehicle(&c.vehicle);
    igt_config_init_lever_arm(&c.arms, &c.vehicle);
    igt_config_init_process(&c.process, c.arms.flags);
}

void igt_config_init_vehicle(VehicleConfig* v) {
    if (!v) return;
    transposedCtm(v->rbvDevice, v->Cbv);
    // Codes 1 and 2 overwrite the stored angles with zeros, so with source 4 Cbu becomes the
    // identity. Other codes leave the angles as they were set.
    if (v->rbuCode == 1.0 || v->rbuCode == 2.0)
        for (double& a : v->rbu) a = 0.0;
    // Without source 4 both matrices come from rbvDevice, so Cbu equals Cbv and the product Cvu =
    // Cbu * transpose(Cbv) below is the identity apart from rounding.
    transposedCtm(v->rbuSource == 4 ? v->rbu : v->rbvDevice, v->Cbu);
    matmul_r("NT", 3, 3, 3, 1.0, 0.0, v->Cbu, v->Cbv, v->Cvu);
    // With source 4 the result is transpose(R(aux)) * R(rbvDevice), which combines the auxiliary
    // angles with the mounting angles; otherwise the auxiliary angles are used alone.
    if (v->auxSource == 4) {
        double A[9], D[9];
        euler2ctm(v->aux, A);
        euler2ctm(v->rbvDevice, D);
        matmul_r("TN", 3, 3, 3, 1.0, 0.0, A, D, v->Caux);
    } else {
        transposedCtm(v->aux, v->Caux);
    }
}

void igt_config_init_lever_arm(LeverArmConfig* a, const VehicleConfig* v) {
    if (!a || !v) return;
    const double* M = v->Cbv;
    // Kinds 5 and 4 take over the arm of the second or first antenna together with its frame, and
    // kind 3 puts the user point on the centre. These cases overwrite the stored user arm, so
    // returning to an own arm needs a new set_la_user call. Other kinds keep the arm as stored.
    switch (a->userKind) {
        case 5:
            Copy(a->user, a->ant2);
            a->userFrame = a->ant2Frame;
            break;
        case 4:
            Copy(a->user, a->ant1);
            a->userFrame = a->ant1Frame;
            break;
        case 3:
            a->user[0] = a->user[1] = a->user[2] = 0.0;
            a->userFrame = 1;
            break;
        default:
            break;
    }
    // The rotated centre offset is added to every point below, so it has to be computed first.
    matmul_r("NN", 3, 1, 3, 1.0, 0.0, M, a->centreOffset, a->centre);
    const double* c = a->centre;
    placePoint(a->ant1, a->ant1Frame, M, c, a->ant1Point);
    placePoint(a->ant2, a->ant2Frame, M, c, a->ant2Point);
    placePoint(a->user, a->userFrame, M, c, a->userPoint);
    const double zero[3] = {0.0, 0.0, 0.0};
    // The stored arm counts only with source 4; otherwise the point falls on the centre. The wheel
    // and external arms below are used whatever their source.
    placePoint(a->nhcSource == 4 ? a->nhc : zero, a->nhcFrame, M, c, a->nhcPoint);
    for (int w = 0; w < INS_WHEELS; ++w) placePoint(a->wheel[w], a->wheelFrame[w], M, c, a->wheelPoint[w]);
    placePoint(a->ext, a->extFrame, M, c, a->extPoint);
    // Needs both antenna points in place. The baseline written here supplies the length and,
    // through it, bit 4 of the flags.
    dualla2rotation(a->ant1Point, a->ant2Point, a->baseline, a->baselineAttitude, a->Cbaseline);
    const double* b = a->baseline;
    a->baselineLength = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    auto length = [](const double* p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); };
    // Rebuilt from zero, so a shortened arm loses its bit on the next run. The lengths are those
    // of the points, centre offset included: a point at [0.06, 0.08, 0] has length 0.1 and is
    // right at the limit.
    a->flags = 0;
    if (length(a->ant1Point) >= 0.1) a->flags |= 1;
    if (length(a->ant2Point) >= 0.1) a->flags |= 2;
    if (a->baselineLength >= 0.1) a->flags |= 4;
}

void igt_config_init_process(ProcessConfig* p, uint32_t leverArmFlags) {
    if (!p) return;
    // The profile decides whether NHC is enabled, overriding an earlier set_upt_obs for that kind.
    // This switch runs first because alignment mode 3 and the filter options below depend on its
    // result.
    switch (p->profile) {
        case 1:
        case 33:
        case 101:
            p->vehicleMode = 1;
            p->enabledKinds |= UPT_NHC;
            break;
        case 2:
        case 34:
            p->vehicleMode = 2;
            p->enabledKinds &= ~UPT_NHC;
            break;
        default:
            p->vehicleMode = 0;
            p->enabledKinds &= ~UPT_NHC;
            break;
    }
    // ZARU and ZPV follow ZUPT in both directions, so switching one of them alone through
    // set_upt_obs does not survive this step.
    if (p->enabledKinds & UPT_ZUPT)
        p->enabledKinds |= UPT_ZARU | UPT_ZPV;
    else
        p->enabledKinds &= ~(UPT_ZARU | UPT_ZPV);

    switch (p->alignMode) {
        case 0:
        case 5:
            p->alignMask = 0x003;
            break;
        case 2:
            p->alignMask = 0x004;
            break;
        case 3:
            // Only vehicle mode 1 gets the low two bits, 0x003, in addition to 0x404. Modes 0 and
            // 5 use those two bits alone, and mode 1 or an unknown mode clears the mask.
            p->alignMask = p->vehicleMode == 1 ? 0x407 : 0x404;
            break;
        case 4:
            p->alignMask = 0x404;
            break;
        default:
            p->alignMask = 0;
            break;
    }
    // Flag 4 is set only for a baseline of at least 0.1; without it dual-antenna alignment is
    // removed, whatever the mode selected.
    if (!(leverArmFlags & 4)) p->alignMask &= ~UPT_DUAL_ANT;

    if (!(p->enabledKinds & UPT_DUAL_ANT)) p->filterOptions &= ~0x80u;
    if (p->enabledKinds & UPT_DMI) p->filterOptions |= 0x100u;
    // Options 0x200 and 0x400 each need NHC plus their own bit, 13 or 14, in filterUpdateOptions.
    // Both are set or cleared on every run, so values written to them directly do not last.
    const bool nhc = (p->enabledKinds & UPT_NHC) != 0;
    if (nhc && (p->filterUpdateOptions & (1u << 13)))
        p->filterOptions |= 0x200u;
    else
        p->filterOptions &= ~0x200u;
    if (nhc && (p->filterUpdateOptions & (1u << 14)))
        p->filterOptions |= 0x400u;
    else
        p->filterOptions &= ~0x400u;
    // Removed unconditionally, so enabling this kind through set_upt_obs has no effect after the
    // derivation.
    p->enabledKinds &= ~UPT_VEC_DIR;
}

// Maps fixed state numbers to positions in a packed filter vector and returns its length. Slots 32
// to 37 exist only with option 0x100 and slot 31 only with 0x80: neither gives 37 states, 0x80
// alone 38, 0x100 alone 43, both 44. The array needs INS_STATE_MAX entries. Pass the options left
// by igt_config_init_process, so that the layout matches the enabled kinds.
int kf_init_ix(int32_t* ix, uint32_t filterOptions) {
    if (!ix) return 0;
    // Absent states keep index 0, which is also the valid position of state 0. Callers have to
    // test the option bits, not the index, to learn whether a state exists.
    for (int i = 0; i < INS_STATE_MAX; ++i) ix[i] = 0;
    for (int i = 0; i <= 18; ++i) ix[i] = i;
    int a = 19;
    // The six optional states are placed at 19 to 24, ahead of slots 19 to 30, which then start at
    // 25 instead of 19.
    if (filterOptions & 0x100u) {
        for (int i = 0; i < 6; ++i) ix[32 + i] = 19 + i;
        a = 25;
    }
    for (int i = 0; i < 8; ++i) ix[19 + i] = a + i;
    for (int i = 0; i < 4; ++i) ix[27 + i] = a + 8 + i;
    int b = a + 12;
    if (filterOptions & 0x80u) {
        ix[31] = a + 12;
        b = a + 13;
    }
    // The last block follows whatever came before: it starts at 31 with no optional states and at
    // 38 with all of them.
    for (int i = 0; i < 6; ++i) ix[38 + i] = b + i;
    return b + 6;
}

// ---- setters ----

int set_la_ant(LeverArmConfig* a, const double* arm, const double* sd, int frame) {
    if (!a) return -1;
    setArm(a->ant1, a->ant1Sd, arm, sd);
    a->ant1Frame = frame;
    a->ant1Source = 4;
    return 0;
}

int set_la_ant2(LeverArmConfig* a, const double* arm, const double* sd, int frame) {
    if (!a) return -1;
    setArm(a->ant2, a->ant2Sd, arm, sd);
    a->ant2Frame = frame;
    a->ant2Source = 4;
    return 0;
}

int set_la_user(LeverArmConfig* a, const double* arm, int frame) {
    if (!a) return -1;
    setArm(a->user, nullptr, arm, nullptr);
    a->userFrame = frame;
    // Kind 0 keeps igt_config_init_lever_arm from replacing this arm with an antenna arm or zero.
    a->userKind = 0;
    a->userSource = 4;
    return 0;
}

int set_la_nhc(LeverArmConfig* a, const double* arm, const double* sd, int frame) {
    if (!a) return -1;
    setArm(a->nhc, a->nhcSd, arm, sd);
    a->nhcFrame = frame;
    a->nhcSource = 4;
    return 0;
}

int set_la_wheel(LeverArmConfig* a, int wheel, const double* arm, const double* sd, int frame) {
    // Wheels are numbered from 0 to INS_WHEELS - 1; another number is refused before any array is
    // touched.
    if (!a || wheel < 0 || wheel >= INS_WHEELS) return -1;
    setArm(a->wheel[wheel], a->wheelSd[wheel], arm, sd);
    a->wheelFrame[wheel] = frame;
    a->wheelSource[wheel] = 4;
    return 0;
}

int set_la_ext(LeverArmConfig* a, const double* arm, const double* sd, int frame) {
    if (!a) return -1;
    setArm(a->ext, a->extSd, arm, sd);
    a->extFrame = frame;
    a->extSource = 4;
    return 0;
}

int set_la_user_point(LeverArmConfig* a, int kind) {
    if (!a) return -1;
    // Stored unchecked; only kinds 3, 4 and 5 have an effect in igt_config_init_lever_arm. A later
    // set_la_user puts it back to 0, so the last of the two calls decides.
    a->userKind = kind;
    a->userSource = 4;
    return 0;
}

int set_re_rbu(VehicleConfig* v, const double* angles) {
    if (!v) return -1;
    if (angles) Copy(v->rbu, angles);
    // Clears a code from set_re_rbu_rotate, since code 1 or 2 would make igt_config_init_vehicle
    // zero these angles.
    v->rbuCode = 0.0;
    v->rbuSource = 4;
    return 0;
}

int set_re_rbu_rotate(VehicleConfig* v, double code) {
    if (!v) return -1;
    v->rbuCode = code;
    v->rbuSource = 4;
    return 0;
}

int set_re_rbv(VehicleConfig* v, const double* angles, const double* sd) {
    if (!v) return -1;
    // The angles go to the command fields and leave rbvDevice alone, from which
    // igt_config_init_vehicle builds its matrices.
    setArm(v->rbvCommand, v->rbvCommandSd, angles, sd);
    v->rbvSource = 4;
    return 0;
}

int set_align_mode(ProcessConfig* p, int mode) {
    if (!p) return -1;
    p->alignMode = mode;
    return 0;
}

int set_info_id(DeviceInfo* h, int mode, int flag, int id) {
    if (!h) return -1;
    // Changes the header only. The IMU, vehicle and lever-arm tables chosen by mode and id are not
    // loaded again.
    h->mode = mode;
    h->flag = flag;
    h->imuId = id;
    return 0;
}

int set_upt_obs(ProcessConfig* p, uint32_t kinds, int on) {
    // Accepts exactly 0 or 1 and changes nothing otherwise, whereas set_upt_ignore treats every
    // non-zero value as on.
    if (!p || (on != 0 && on != 1)) return -1;
    if (on)
        p->enabledKinds |= kinds;
    else
        p->enabledKinds &= ~kinds;
    return 0;
}

int set_solution_status(ProcessConfig* p, int status) {
    if (!p) return -1;
    p->solutionStatusOption = status;
    return 0;
}

// Keeps its own mask, which igt_config_init_process does not touch, so an ignored kind stays
// ignored when the enabled kinds are derived again.
int set_upt_ignore(ProcessConfig* p, uint32_t kinds, int on) {
    if (!p) return -1;
    if (on)
        p->ignoredKinds |= kinds;
    else
        p->ignoredKinds &= ~kinds;
    return 0;
}

// Call this and the three switches below after config_process_init, which sets assistFlags back to
// 1 and discards earlier changes.
int assist_offset_enable(ProcessConfig* p) {
    if (!p) return -1;
    flag_on(&p->assistFlags, ASSIST_ENU_OFFSET);
    return 0;
}

int assist_offset_disable(ProcessConfig* p) {
    if (!p) return -1;
    flag_off(&p->assistFlags, ASSIST_ENU_OFFSET);
    return 0;
}

int self_check_enable(ProcessConfig* p) {
    if (!p) return -1;
    flag_on(&p->assistFlags, ASSIST_SELF_CHECK);
    return 0;
}

int self_check_disable(ProcessConfig* p) {
    if (!p) return -1;
    flag_off(&p->assistFlags, ASSIST_SELF_CHECK);
    return 0;
}
