// The CAN message databases as tables: per message its length and its signals.
// Each signal row is (message, name, byte of the most significant bit, bit number
// of that bit in its byte (7 = top), length in bits, raw type, factor, offset,
// range kind, lowest raw, highest raw).  Range kind CAN_ANY accepts every raw
// value of the type, CAN_LIM the closed interval [lowest, highest].
//
// All signals are big-endian: from the most significant bit downwards, bits 7 to
// 0 inside each byte and on into the next byte.  Every record type, pack/unpack
// function and per-signal encode/decode/range function of ptl/can_codecs.h is
// expanded from these rows.
#pragma once

// ---- signal lists (a list takes the row macro and the message name) ----

#define CAN_SIGS_ASENSING_INS_STD(S, m)                                     \
    S(m, ins_std_lat, 0, 7, 16, uint16_t, 0.001, 0, CAN_ANY, 0, 0)          \
    S(m, ins_std_lon, 2, 7, 16, uint16_t, 0.001, 0, CAN_ANY, 0, 0)          \
    S(m, ins_std_locat_height, 4, 7, 16, uint16_t, 0.001, 0, CAN_ANY, 0, 0) \
    S(m, ins_std_heading, 6, 7, 16, uint16_t, 0.01, 0, CAN_ANY, 0, 0)

// The offset puts raw 0 at -360, and the highest accepted raw 65534 decodes to 65534 x 0.010986 -
// 360 = 359.957; 65535 is outside the interval. Angle 0 encodes as 360 / 0.010986 = 32768.98, cut
// to 32768, which decodes to -0.0108, so zero does not survive a round trip exactly. Bytes 6 and 7
// carry no signal.
#define CAN_SIGS_ASENSING_INS_HEADING_PITCH_ROLL(S, m)                           \
    S(m, ins_pitch_angle, 0, 7, 16, uint16_t, 0.010986, -360, CAN_LIM, 0, 65534) \
    S(m, ins_roll_angle, 2, 7, 16, uint16_t, 0.010986, -360, CAN_LIM, 0, 65534)  \
    S(m, ins_heading_angle, 4, 7, 16, uint16_t, 0.010986, -360, CAN_LIM, 0, 65534)

// Unsigned raw with offset -250: raw 0 is -250 and raw 65534 is about 249.979. A rate of 0 gives
// 250 / 0.0076293 = 32768.4, sent as 32768 and decoded as about -0.003.
#define CAN_SIGS_ASENSING_INS_GYRO(S, m)                                     \
    S(m, ins_gyro_x, 0, 7, 16, uint16_t, 0.0076293, -250, CAN_LIM, 0, 65534) \
    S(m, ins_gyro_y, 2, 7, 16, uint16_t, 0.0076293, -250, CAN_LIM, 0, 65534) \
    S(m, ins_gyro_z, 4, 7, 16, uint16_t, 0.0076293, -250, CAN_LIM, 0, 65534)

// The factor is exactly 1/8192, so zero is hit exactly: (0 + 4) x 8192 = 32768. A value of 1
// becomes 40960, and the highest accepted raw 65527 decodes to about 3.9989.
#define CAN_SIGS_ASENSING_INS_ACC(S, m)                                         \
    S(m, ins_acc_x, 0, 7, 16, uint16_t, 0.0001220703125, -4, CAN_LIM, 0, 65527) \
    S(m, ins_acc_y, 2, 7, 16, uint16_t, 0.0001220703125, -4, CAN_LIM, 0, 65527) \
    S(m, ins_acc_z, 4, 7, 16, uint16_t, 0.0001220703125, -4, CAN_LIM, 0, 65527)

// Both signals share one offset and interval: raw 0 is -180 and raw 3600000000 is +180. The upper
// bound needs the full unsigned 32 bits, since a signed 32-bit raw type ends at 2147483647.
// Example: 30 becomes (30 + 180) x 10000000 = 2100000000.
#define CAN_SIGS_ASENSING_INS_LATITUDE_LONGITUDE(S, m)                          \
    S(m, ins_latitude, 0, 7, 32, uint32_t, 1e-07, -180, CAN_LIM, 0, 3600000000) \
    S(m, ins_longitude, 4, 7, 32, uint32_t, 1e-07, -180, CAN_LIM, 0, 3600000000)

// Raw 0 is -100 and the highest accepted raw 65533 decodes to about 99.987. Standing still is sent
// as 32768 (100 / 0.0030517 = 32768.6, truncated), not as 0, so a zeroed record means -100 on all
// three axes.
#define CAN_SIGS_ASENSING_INS_SPEED(S, m)                                       \
    S(m, ins_east_spd, 0, 7, 16, uint16_t, 0.0030517, -100, CAN_LIM, 0, 65533)  \
    S(m, ins_north_spd, 2, 7, 16, uint16_t, 0.0030517, -100, CAN_LIM, 0, 65533) \
    S(m, ins_to_ground_spd, 4, 7, 16, uint16_t, 0.0030517, -100, CAN_LIM, 0, 65533)

// Height 0 is raw 10000000, and the interval covers -10000 to +10000. The time has factor 1 and no
// offset, so its encoder does no scaling and the caller must pass the value in the unit that goes
// on the bus.
#define CAN_SIGS_ASENSING_INS_HEIGHT_AND_TIME(S, m)                                 \
    S(m, ins_locat_height, 0, 7, 32, uint32_t, 0.001, -10000, CAN_LIM, 0, 20000000) \
    S(m, ins_time, 4, 7, 32, uint32_t, 1, 0, CAN_ANY, 0, 0)

// Every signal is one unscaled byte. Bytes 5 and 6 belong to no signal: pack sends them as 0 and
// unpack ignores them, which is why ins_status sits at byte 7 and not right after ins_car_status.
#define CAN_SIGS_ASENSING_INS_DATA_INFO(S, m)                         \
    S(m, ins_gps_flag_pos, 0, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0)     \
    S(m, ins_num_sv, 1, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0)           \
    S(m, ins_gps_flag_heading, 2, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0) \
    S(m, ins_gps_age, 3, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0)          \
    S(m, ins_car_status, 4, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0)       \
    S(m, ins_status, 7, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0)

// Three 20-bit signals: bytes 0-2.4, 2.3-4.0, 5-7.4.
#define CAN_SIGS_TRIPLE20(S, m, a, b, c, type, factor, lo, hi) \
    S(m, a, 0, 7, 20, type, factor, 0, CAN_LIM, lo, hi)        \
    S(m, b, 2, 3, 20, type, factor, 0, CAN_LIM, lo, hi)        \
    S(m, c, 5, 7, 20, type, factor, 0, CAN_LIM, lo, hi)

// The signed raw type makes unpack sign-extend the 20 bits, so 0xFFFFF reads as -1 and decodes to
// -0.01. The interval of 50000 either way stands for -500 to +500. By the shift rule the three
// signals sit at shifts 44, 24 and 4, leaving the low four bits of byte 7 at 0.
#define CAN_SIGS_ANG_RATE_VEHICLE(S, m) \
    CAN_SIGS_TRIPLE20(S, m, ang_rate_x, ang_rate_y, ang_rate_z, int32_t, 0.01, -50000, 50000)
// Same layout as the angular rates but a step of 0.0001, so the interval stands for -8 to +8; raw
// 10000 decodes to 1.
#define CAN_SIGS_ACCEL_VEHICLE(S, m) \
    CAN_SIGS_TRIPLE20(S, m, accel_x, accel_y, accel_z, int32_t, 0.0001, -80000, 80000)
#define CAN_SIGS_ACCEL_IMU_RAW(S, m) \
    CAN_SIGS_TRIPLE20(S, m, accel_raw_x, accel_raw_y, accel_raw_z, int32_t, 0.0001, -5000000, 5000000)
#define CAN_SIGS_ANG_RATE_RAW_IMU(S, m) \
    CAN_SIGS_TRIPLE20(S, m, ang_rate_raw_x, ang_rate_raw_y, ang_rate_raw_z, int32_t, 0.01, -50000, 50000)
// An unsigned raw type, so unpack zero-extends the 20 bits and no value comes out negative. The
// field names match the 16-bit sigma list below, but the step is 0.0001 instead of 0.01: 1.5 is
// raw 15000 here and raw 150 there, so raw values cannot be copied between the two records.
#define CAN20_SIGS_HEADING_PITCH_ROLL_SIGMA(S, m)                                                          \
    CAN_SIGS_TRIPLE20(S, m, angle_heading_sigma, angle_pitch_sigma, angle_roll_sigma, uint32_t, 0.0001, 0, \
                      3600000)
#define CAN20_SIGS_POS_SIGMA(S, m) \
    CAN_SIGS_TRIPLE20(S, m, pos_e_sigma, pos_nsigma, pos_usigma, uint32_t, 0.0001, 0, 10000000)

// Three 16-bit signals fill a message of 6 bytes. The interval 0 to 36000 stands for 0 to 360 in
// steps of 0.01.
#define CAN_SIGS_HEADING_PITCH_ROLL_SIGMA(S, m)                               \
    S(m, angle_heading_sigma, 0, 7, 16, uint16_t, 0.01, 0, CAN_LIM, 0, 36000) \
    S(m, angle_pitch_sigma, 2, 7, 16, uint16_t, 0.01, 0, CAN_LIM, 0, 36000)   \
    S(m, angle_roll_sigma, 4, 7, 16, uint16_t, 0.01, 0, CAN_LIM, 0, 36000)

// Heading is unsigned, 0 to 360, while pitch and roll are signed, -90 to 90 and -180 to 180. Both
// databases expand this list, so a change here alters the can10 and the can20 message together.
#define CAN_SIGS_HEADING_PITCH_ROLL(S, m)                               \
    S(m, angle_heading, 0, 7, 16, uint16_t, 0.01, 0, CAN_LIM, 0, 36000) \
    S(m, angle_pitch, 2, 7, 16, int16_t, 0.01, 0, CAN_LIM, -9000, 9000) \
    S(m, angle_roll, 4, 7, 16, int16_t, 0.01, 0, CAN_LIM, -18000, 18000)

// The factor is a parameter because the two databases lay the message out alike and differ only in
// resolution. Every 16-bit raw is accepted, so the factor alone sets the largest value.
#define CAN_SIGS_VELOCITY_LEVEL_SIGMA(S, m, factor)                 \
    S(m, vel_e_sigma, 0, 7, 16, uint16_t, factor, 0, CAN_ANY, 0, 0) \
    S(m, vel_n_sigma, 2, 7, 16, uint16_t, factor, 0, CAN_ANY, 0, 0) \
    S(m, vel_u_sigma, 4, 7, 16, uint16_t, factor, 0, CAN_ANY, 0, 0) \
    S(m, vel_sigma, 6, 7, 16, uint16_t, factor, 0, CAN_ANY, 0, 0)
// CAN_MESSAGES hands a list just the row macro and the message name, so this wrapper binds the
// factor. At 0.01 the signals reach 655.35.
#define CAN10_SIGS_VELOCITY_LEVEL_SIGMA(S, m) CAN_SIGS_VELOCITY_LEVEL_SIGMA(S, m, 0.01)
// Ten times finer than the can10 variant, with a reach of only 65.535.
#define CAN20_SIGS_VELOCITY_LEVEL_SIGMA(S, m) CAN_SIGS_VELOCITY_LEVEL_SIGMA(S, m, 0.001)

// The week fills bytes 0 and 1, the time bytes 2 to 5 in thousandths. A full week is 604800 s, raw
// 604800000, which fits the unsigned 32 bits.
#define CAN_SIGS_TIME(S, m)                                 \
    S(m, gps_week, 0, 7, 16, uint16_t, 1, 0, CAN_ANY, 0, 0) \
    S(m, gps_time, 2, 7, 32, uint32_t, 0.001, 0, CAN_ANY, 0, 0)

// Signed 16 bits at 0.01 reach from -327.68 to 327.67. The kind CAN_ANY makes the range functions
// return true for every raw value, so they cannot reveal a speed that was cut to 16 bits earlier.
#define CAN_SIGS_VELOCITY_LEVEL(S, m)                      \
    S(m, vel_e, 0, 7, 16, int16_t, 0.01, 0, CAN_ANY, 0, 0) \
    S(m, vel_n, 2, 7, 16, int16_t, 0.01, 0, CAN_ANY, 0, 0) \
    S(m, vel_u, 4, 7, 16, int16_t, 0.01, 0, CAN_ANY, 0, 0) \
    S(m, vel, 6, 7, 16, int16_t, 0.01, 0, CAN_ANY, 0, 0)

// Factor 1 keeps whole units only: the encoder turns 1.8 into 1 and anything from 0 up to but
// below 1 into 0.
#define CAN10_SIGS_POS_SIGMA(S, m)                                \
    S(m, pos_e_sigma, 0, 7, 16, uint16_t, 1, 0, CAN_LIM, 0, 1000) \
    S(m, pos_nsigma, 2, 7, 16, uint16_t, 1, 0, CAN_LIM, 0, 1000)  \
    S(m, pos_usigma, 4, 7, 16, uint16_t, 1, 0, CAN_LIM, 0, 1000)

// One signed 32-bit signal fills the whole 4-byte message; at 0.001 it reaches about 2147483
// either way.
#define CAN_SIGS_ALTITUDE(S, m) S(m, pos_alt, 0, 7, 32, int32_t, 0.001, 0, CAN_ANY, 0, 0)

// Signed raw without an offset: 32 bits at 1e-07 reach about 214.7 either way, enough for
// longitudes up to 180. The asensing position list uses an unsigned raw with offset -180 instead,
// so the two raw forms differ.
#define CAN_SIGS_LATITUDE_LONGITUDE(S, m)                     \
    S(m, pos_lat, 0, 7, 32, int32_t, 1e-07, 0, CAN_ANY, 0, 0) \
    S(m, pos_lon, 4, 7, 32, int32_t, 1e-07, 0, CAN_ANY, 0, 0)

// Only the two state bytes are limited, to 0 through 9. gps_age is the one two-byte signal and
// takes bytes 4 and 5, so raw 250 there means 2.5.
#define CAN_SIGS_INS_STATUS(S, m)                                   \
    S(m, system_state, 0, 7, 8, uint8_t, 1, 0, CAN_LIM, 0, 9)       \
    S(m, gps_num_sats_used, 1, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0)  \
    S(m, satellite_status, 2, 7, 8, uint8_t, 1, 0, CAN_LIM, 0, 9)   \
    S(m, gps_num_sats2_used, 3, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0) \
    S(m, gps_age, 4, 7, 16, uint16_t, 0.01, 0, CAN_ANY, 0, 0)       \
    S(m, gps_num_sats, 6, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0)       \
    S(m, gps_num_sats2, 7, 7, 8, uint8_t, 1, 0, CAN_ANY, 0, 0)

// One signal covers all 64 bits, giving shift 0 and the full-width cases of the mask and the sign
// extension. Raw 9000000000 stands for 90 and no longer fits 32 bits, hence the 64-bit raw type.
#define CAN20_SIGS_LATITUDE(S, m) \
    S(m, pos_lat2, 0, 7, 64, int64_t, 1e-08, 0, CAN_LIM, -9000000000LL, 9000000000LL)
// Same layout with twice the interval: raw 18000000000 stands for 180.
#define CAN20_SIGS_LONGITUDE(S, m) \
    S(m, pos_lon2, 0, 7, 64, int64_t, 1e-08, 0, CAN_LIM, -18000000000LL, 18000000000LL)

// ---- messages: (name, length in bytes, signal list) ----

#define CAN_MESSAGES(M)                                                             \
    M(asensing_ins_std, 8, CAN_SIGS_ASENSING_INS_STD)                               \
    M(asensing_ins_heading_pitch_roll, 8, CAN_SIGS_ASENSING_INS_HEADING_PITCH_ROLL) \
    M(asensing_ins_gyro, 8, CAN_SIGS_ASENSING_INS_GYRO)                             \
    M(asensing_ins_acc, 8, CAN_SIGS_ASENSING_INS_ACC)                               \
    M(asensing_ins_latitude_longitude, 8, CAN_SIGS_ASENSING_INS_LATITUDE_LONGITUDE) \
    M(asensing_ins_speed, 8, CAN_SIGS_ASENSING_INS_SPEED)                           \
    M(asensing_ins_height_and_time, 8, CAN_SIGS_ASENSING_INS_HEIGHT_AND_TIME)       \
    M(asensing_ins_data_info, 8, CAN_SIGS_ASENSING_INS_DATA_INFO)                   \
    M(can10_ang_rate_vehicle, 8, CAN_SIGS_ANG_RATE_VEHICLE)                         \
    M(can10_heading_pitch_roll_sigma, 6, CAN_SIGS_HEADING_PITCH_ROLL_SIGMA)         \
    M(can10_heading_pitch_roll, 6, CAN_SIGS_HEADING_PITCH_ROLL)                     \
    M(can10_accel_vehicle, 8, CAN_SIGS_ACCEL_VEHICLE)                               \
    M(can10_velocity_level_sigma, 8, CAN10_SIGS_VELOCITY_LEVEL_SIGMA)               \
    M(can10_time, 6, CAN_SIGS_TIME)                                                 \
    M(can10_velocity_level, 8, CAN_SIGS_VELOCITY_LEVEL)                             \
    M(can10_pos_sigma, 6, CAN10_SIGS_POS_SIGMA)                                     \
    M(can10_altitude, 4, CAN_SIGS_ALTITUDE)                                         \
    M(can10_latitude_longitude, 8, CAN_SIGS_LATITUDE_LONGITUDE)                     \
    M(can10_ins_status, 8, CAN_SIGS_INS_STATUS)                                     \
    M(can10_accel_imu_raw, 8, CAN_SIGS_ACCEL_IMU_RAW)                               \
    M(can10_ang_rate_raw_imu, 8, CAN_SIGS_ANG_RATE_RAW_IMU)                         \
    M(can20_latitude, 8, CAN20_SIGS_LATITUDE)                                       \
    M(can20_longitude, 8, CAN20_SIGS_LONGITUDE)                                     \
    M(can20_heading_pitch_roll_sigma, 8, CAN20_SIGS_HEADING_PITCH_ROLL_SIGMA)       \
    M(can20_velocity_level_sigma, 8, CAN20_SIGS_VELOCITY_LEVEL_SIGMA)               \
    M(can20_pos_sigma, 8, CAN20_SIGS_POS_SIGMA)                                     \
    M(can20_ang_rate_vehicle, 8, CAN_SIGS_ANG_RATE_VEHICLE)                         \
    M(can20_heading_pitch_roll, 6, CAN_SIGS_HEADING_PITCH_ROLL)                     \
    M(can20_accel_vehicle, 8, CAN_SIGS_ACCEL_VEHICLE)                               \
    M(can20_time, 6, CAN_SIGS_TIME)                                                 \
    M(can20_velocity_level, 8, CAN_SIGS_VELOCITY_LEVEL)                             \
    M(can20_altitude, 4, CAN_SIGS_ALTITUDE)                                         \
    M(can20_latitude_longitude, 8, CAN_SIGS_LATITUDE_LONGITUDE)                     \
    M(can20_ins_status, 8, CAN_SIGS_INS_STATUS)                                     \
    M(can20_accel_imu_raw, 8, CAN_SIGS_ACCEL_IMU_RAW)                               \
    M(can20_ang_rate_raw_imu, 8, CAN_SIGS_ANG_RATE_RAW_IMU)
