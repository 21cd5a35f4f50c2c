/*
 * Turns an INS record or an IMU sample into runs of fixed-size CAN frames in a caller's buffer.
 * Each packager checks its arguments, fills one message record after another and hands it with its
 * pack function to FrameRoom, which encodes the frame and advances the byte count that is finally
 * returned. The CAN 1.0 set scales by hand through Field, while the asensing sets use the
 * generated encoders with their offsets. The INS packagers also take satellite data from the RNSS
 * context, read once per call.
 */
#include "ptl/can_output.h"

#include <cmath>
#include <cstring>

#include "ptl/can_codecs.h"
#include "ptl/ins_logs.h"
#include "ptl/log_frame.h"
#include "ptl/position_logs.h"
#include "ptl/rnss_sentence.h"
#include "stream/can.h"

namespace {

// Degrees per radian; the record's angles and rates are multiplied by it before scaling.
constexpr double kR2D = 57.29577951308232;

// Toward zero into a 64-bit value (non-finite 0, clamped); the field keeps the low bits.
template <typename T>
T Field(double v) {
    // Converting NaN or an infinity to an integer is undefined, so these leave as 0 before the
    // cast.
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    int64_t x;
    if (v >= 9223372036854775807.0)
        x = INT64_MAX;
    else if (v <= -9223372036854775808.0)
        x = INT64_MIN;
    else
        x = static_cast<int64_t>(v);
    // Going through uint64_t makes the narrowing a plain cut to the low bits: 70000 in a uint16_t
    // field gives 4464, and -1 gives 65535. Callers must therefore keep values within the field's
    // range themselves.
    return static_cast<T>(static_cast<uint64_t>(x));
}

// Writes whole frames into a room; counts the bytes written.
struct FrameRoom {
    // Borrowed from the caller and never freed here; `used` is both the byte count and the offset
    // of the next frame.
    uint8_t* room;
    int size;
    int used = 0;

    bool fits() const { return used + CAN_OUT_FRAME <= size; }

    // Packs one message with its codec into the next frame; false when it did not fit.
    template <typename Msg, typename Pack>
    bool put(uint32_t id, const Msg& msg, Pack pack) {
        // A refused frame leaves `used` unchanged. As all frames have the same size, once one does
        // not fit the later ones do not either, so a small room receives the first frames of the
        // sequence and no gaps.
        if (!fits()) return false;
        CanFrame f{};
        f.id = id;
        const int n = pack(f.data, &msg, sizeof f.data);
        if (n < 0) return false;
        f.length = static_cast<uint8_t>(n);
        // The encoder gets no room size, so the check in fits() is what keeps the write inside the
        // buffer.
        CanFrameEncode(&f, room + used);
        used += CAN_OUT_FRAME;
        return true;
    }
};

double Pt(const InsPvaRecord* r, int which) {
    return InsPva_Point(r, which);
}

}  // namespace

// Returns the bytes written, a multiple of CAN_OUT_FRAME and at most 11 frames; 0 for a null
// argument or a room below one frame. The results of put are ignored on purpose of the byte count:
// a caller learns of dropped frames only by comparing the returned length. The order of the calls
// decides which messages survive in a short room.
int PtlCAN_Package_CAN_1_0(const InsPvaRecord* r, uint8_t* room, int roomSize) {
    if (!r || !room || roomSize < CAN_OUT_FRAME) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    FrameRoom out{room, roomSize};

    // The codec's factor is 0.001, so the seconds are multiplied by 1000: 345600.25 becomes
    // 345600250.
    can10_time_t time{.gps_week = Field<uint16_t>(r->week), .gps_time = Field<uint32_t>(r->sow * 1000)};
    out.put(800, time, can10_time_pack);

    // The record supplies the state and the position type, the context the satellite counts;
    // entries 0 and 1 of epochObs fill the first and second count.
    can10_ins_status_t st{
        .system_state = static_cast<uint8_t>(r->insStatus & 0xFF),
        .gps_num_sats_used = Field<uint8_t>(ctx.posSatsUsed),
        .satellite_status = Field<uint8_t>(PtlNovatelOut_GetSolStatus(PVRTK2INSExchange(r->posType))),
        .gps_num_sats2_used = Field<uint8_t>(ctx.headingSatsUsed),
        .gps_age = 0,
        .gps_num_sats = Field<uint8_t>(ctx.epochObs[0]),
        .gps_num_sats2 = Field<uint8_t>(ctx.epochObs[1]),
    };
    out.put(803, st, can10_ins_status_pack);

    // Radians to degrees, then to steps of 1e-07: 0.5 rad is 28.6478897565 degrees and is sent as
    // 286478897.
    can10_latitude_longitude_t ll{.pos_lat = Field<int32_t>(Pt(r, kPtLat) * kR2D * 1e7),
                                  .pos_lon = Field<int32_t>(Pt(r, kPtLon) * kR2D * 1e7)};
    out.put(804, ll, can10_latitude_longitude_pack);

    // Thousandths, truncated: 12.3456 becomes 12345.
    can10_altitude_t alt{.pos_alt = Field<int32_t>(Pt(r, kPtHgt) * 1000)};
    out.put(805, alt, can10_altitude_pack);

    // The east sigma comes from the longitude deviation and the north sigma from the latitude one,
    // so the order differs from the position message. The table's factor is 1, hence no
    // multiplication.
    can10_pos_sigma_t ps{.pos_e_sigma = Field<uint16_t>(Pt(r, kPtLonSd)),
                         .pos_nsigma = Field<uint16_t>(Pt(r, kPtLatSd)),
                         .pos_usigma = Field<uint16_t>(Pt(r, kPtHgtSd))};
    out.put(806, ps, can10_pos_sigma_pack);

    const double ve = Pt(r, kPtVelE), vn = Pt(r, kPtVelN), vu = Pt(r, kPtVelU);
    // The total is rounded to float before scaling, which can change the last digit after
    // truncation. Components 3, 4 and 0 give 5, sent as 500.
    const float speed = static_cast<float>(std::sqrt(ve * ve + vn * vn + vu * vu));
    can10_velocity_level_t vel{.vel_e = Field<int16_t>(ve * 100),
                               .vel_n = Field<int16_t>(vn * 100),
                               .vel_u = Field<int16_t>(vu * 100),
                               .vel = Field<int16_t>(static_cast<double>(speed) * 100)};
    out.put(807, vel, can10_velocity_level_pack);

    can10_velocity_level_sigma_t vs{.vel_e_sigma = Field<uint16_t>(Pt(r, kPtVelESd) * 100),
                                    .vel_n_sigma = Field<uint16_t>(Pt(r, kPtVelNSd) * 100),
                                    .vel_u_sigma = Field<uint16_t>(Pt(r, kPtVelUSd) * 100),
                                    .vel_sigma = 0};
    out.put(808, vs, can10_velocity_level_sigma_pack);

    // 10000 undoes the table's factor of 0.0001. Field yields 32 bits, of which the pack function
    // sends the low 20.
    can10_accel_vehicle_t acc{.accel_x = Field<int32_t>(r->specificForce[0] * 10000),
                              .accel_y = Field<int32_t>(r->specificForce[1] * 10000),
                              .accel_z = Field<int32_t>(r->specificForce[2] * 10000)};
    out.put(809, acc, can10_accel_vehicle_pack);

    // The heading field is unsigned and Field does not clamp at 0, so the azimuth has to be
    // non-negative: -1 degree would go out as 65436. Pitch and roll are signed and may be
    // negative.
    can10_heading_pitch_roll_t att{.angle_heading = Field<uint16_t>(Pt(r, kPtAzimuth) * kR2D * 100),
                                   .angle_pitch = Field<int16_t>(Pt(r, kPtPitch) * kR2D * 100),
                                   .angle_roll = Field<int16_t>(Pt(r, kPtRoll) * kR2D * 100)};
    out.put(810, att, can10_heading_pitch_roll_pack);

    can10_heading_pitch_roll_sigma_t as{
        .angle_heading_sigma = Field<uint16_t>(Pt(r, kPtAzimuthSd) * kR2D * 100),
        .angle_pitch_sigma = Field<uint16_t>(Pt(r, kPtPitchSd) * kR2D * 100),
        .angle_roll_sigma = Field<uint16_t>(Pt(r, kPtRollSd) * kR2D * 100)};
    out.put(811, as, can10_heading_pitch_roll_sigma_pack);

    // Radians per second become hundredths of a degree per second: 0.1 is 5.7296 degrees and is
    // sent as 572.
    can10_ang_rate_vehicle_t rate{.ang_rate_x = Field<int32_t>(r->angularRate[0] * kR2D * 100),
                                  .ang_rate_y = Field<int32_t>(r->angularRate[1] * kR2D * 100),
                                  .ang_rate_z = Field<int32_t>(r->angularRate[2] * kR2D * 100)};
    out.put(812, rate, can10_ang_rate_vehicle_pack);
    return out.used;
}

// Folds the INS status into three codes: 1, 9 and 10 give 1; 2, 3, 6 and 7 give 2; everything else
// gives 0. The range test comes before the lookup, so negative or large states do not index
// outside the table.
int PtlCAN_AsensingInsStatus(int32_t insStatus) {
    static constexpr int kMap[11] = {0, 1, 2, 2, 0, 0, 2, 2, 0, 1, 1};
    return insStatus >= 1 && insStatus <= 10 ? kMap[insStatus] : 0;
}

// Emits up to six frames, ids 0x502 to 0x507, with the same argument rules and return value as the
// CAN 1.0 packager. The encoders divide by the table's factor after removing the offset, so values
// are passed in physical units, not pre-scaled.
int PtlCAN_Package_Asensing_INS(const InsPvaRecord* r, uint8_t* room, int roomSize) {
    if (!r || !room || roomSize < CAN_OUT_FRAME) return 0;
    RnssContext ctx;
    PtlRnss_GetContext(&ctx);
    FrameRoom out{room, roomSize};

    asensing_ins_heading_pitch_roll_t att{
        .ins_pitch_angle = asensing_ins_heading_pitch_roll_ins_pitch_angle_encode(Pt(r, kPtPitch) * kR2D),
        .ins_roll_angle = asensing_ins_heading_pitch_roll_ins_roll_angle_encode(Pt(r, kPtRoll) * kR2D),
        .ins_heading_angle =
            asensing_ins_heading_pitch_roll_ins_heading_angle_encode(Pt(r, kPtAzimuth) * kR2D)};
    out.put(0x502, att, asensing_ins_heading_pitch_roll_pack);

    // The height encoder adds the 10000 offset itself, so height 0 is sent as 10000000. The time
    // signal has factor 1, so the conversion to milliseconds must happen here.
    asensing_ins_height_and_time_t ht{
        .ins_locat_height = asensing_ins_height_and_time_ins_locat_height_encode(Pt(r, kPtHgt)),
        .ins_time = asensing_ins_height_and_time_ins_time_encode(r->sow * 1000)};
    out.put(0x503, ht, asensing_ins_height_and_time_pack);

    asensing_ins_latitude_longitude_t ll{
        .ins_latitude = asensing_ins_latitude_longitude_ins_latitude_encode(Pt(r, kPtLat) * kR2D),
        .ins_longitude = asensing_ins_latitude_longitude_ins_longitude_encode(Pt(r, kPtLon) * kR2D)};
    out.put(0x504, ll, asensing_ins_latitude_longitude_pack);

    // The vertical speed changes sign: the record counts upwards, the message downwards. Climbing
    // at 2 gives (-2 + 100) / 0.0030517, sent as 32113, below the 32768 of level motion.
    asensing_ins_speed_t sp{
        .ins_east_spd = asensing_ins_speed_ins_east_spd_encode(Pt(r, kPtVelE)),
        .ins_north_spd = asensing_ins_speed_ins_north_spd_encode(Pt(r, kPtVelN)),
        .ins_to_ground_spd = asensing_ins_speed_ins_to_ground_spd_encode(-Pt(r, kPtVelU))};
    out.put(0x505, sp, asensing_ins_speed_pack);

    // These signals have factor 1 and one byte each, so the correction age loses its fraction: 3.7
    // is sent as 3.
    asensing_ins_data_info_t info{
        .ins_gps_flag_pos = asensing_ins_data_info_ins_gps_flag_pos_encode(PVBExhchange(r->gnssStatus)),
        .ins_num_sv = asensing_ins_data_info_ins_num_sv_encode(ctx.trackedSats),
        .ins_gps_flag_heading =
            asensing_ins_data_info_ins_gps_flag_heading_encode(PVBExhchange(r->gnssStatus2)),
        .ins_gps_age = asensing_ins_data_info_ins_gps_age_encode(ctx.correctionAge),
        .ins_car_status = 0,
        .ins_status = asensing_ins_data_info_ins_status_encode(PtlCAN_AsensingInsStatus(r->insStatus))};
    out.put(0x506, info, asensing_ins_data_info_pack);

    // Only the heading deviation is an angle in radians and needs converting; the three position
    // deviations go to their encoders unchanged.
    asensing_ins_std_t sd{
        .ins_std_lat = asensing_ins_std_ins_std_lat_encode(Pt(r, kPtLatSd)),
        .ins_std_lon = asensing_ins_std_ins_std_lon_encode(Pt(r, kPtLonSd)),
        .ins_std_locat_height = asensing_ins_std_ins_std_locat_height_encode(Pt(r, kPtHgtSd)),
        .ins_std_heading = asensing_ins_std_ins_std_heading_encode(Pt(r, kPtAzimuthSd) * kR2D)};
    out.put(0x507, sd, asensing_ins_std_pack);
    return out.used;
}

// Emits up to two frames, acceleration first. Dividing by standard gravity gives the unit the
// acceleration codec works in: 9.80665 becomes 1 and is sent as (1 + 4) x 8192 = 40960.
int PtlCAN_Package_Asensing_IMU(const CanImuSample* s, uint8_t* room, int roomSize) {
    if (!s || !room || roomSize < CAN_OUT_FRAME) return 0;
    constexpr double kG = 9.80665;
    FrameRoom out{room, roomSize};
    asensing_ins_acc_t acc{.ins_acc_x = asensing_ins_acc_ins_acc_x_encode(s->accel[0] / kG),
                           .ins_acc_y = asensing_ins_acc_ins_acc_y_encode(s->accel[1] / kG),
                           .ins_acc_z = asensing_ins_acc_ins_acc_z_encode(s->accel[2] / kG)};
    out.put(0x500, acc, asensing_ins_acc_pack);
    asensing_ins_gyro_t gyro{.ins_gyro_x = asensing_ins_gyro_ins_gyro_x_encode(s->gyro[0] * kR2D),
                             .ins_gyro_y = asensing_ins_gyro_ins_gyro_y_encode(s->gyro[1] * kR2D),
                             .ins_gyro_z = asensing_ins_gyro_ins_gyro_z_encode(s->gyro[2] * kR2D)};
    out.put(0x501, gyro, asensing_ins_gyro_pack);
    return out.used;
}

// Fills the room with numbered frames of eight zero data bytes and returns the bytes written.
int PtlCAN_Package_Test(const InsPvaRecord* record, const void* second, uint8_t* room, int roomSize) {
    if (!record || !second || !room || roomSize < CAN_OUT_FRAME) return 0;
    int frames = 0;
    // Stops at the last whole frame that fits or after 256 frames, so the ids run from 0x200 to at
    // most 0x2FF.
    for (int used = 0; frames < 256 && used + CAN_OUT_FRAME <= roomSize; used += CAN_OUT_FRAME, ++frames) {
        CanFrame f{};
        f.id = 0x200u + static_cast<uint32_t>(frames);
        f.length = 8;
        CanFrameEncode(&f, room + used);
    }
    return frames * CAN_OUT_FRAME;
}
